// zul_common: messages and recorded notifications. Nothing is mailed: a
// notification is kept in memory and, when an outbox file is configured,
// appended to it for whoever reads mail on the stand-in's behalf. The outbox
// stands in for the mail system, so only the installation names it.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "wux_cfg_ini.h"
#include "wux_gen.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_common_access.h"

namespace {
std::mutex g_msg_mutex;
std::vector<ZUL_COMMON_MSG_RECORD>* g_capture = nullptr;
std::atomic<bool> g_log_to_stderr{false};
std::atomic<uint64_t> g_warnings{0};
ZUL_COMMON_MSG::sink g_sink = nullptr;  // guarded by g_msg_mutex

bool is_warning(uint32_t kind) { return kind == 1 || kind == 5; }
bool is_error(uint32_t kind) { return kind == 3 || kind == 7; }

// Writes one line to `out` (standard error when the log goes there), or
// hands it to the host's sink; the caller holds the lock. The line and its
// end go in one write, so that an unbuffered stream gets one system call
// per line and lines of processes sharing it do not interleave.
void write_line(uint32_t kind, const std::string& line, FILE* out) {
  if (g_sink != nullptr) {
    g_sink(kind, line);
    return;
  }
  if (g_log_to_stderr) out = stderr;
  const std::string whole = line + '\n';
  std::fwrite(whole.data(), 1, whole.size(), out);
  std::fflush(out);
}

std::mutex g_notification_mutex;
std::vector<ZUL_COMMON_NOTIFICATION> g_notifications;
}  // namespace

std::string ZUL_COMMON_MSG::format_line(uint32_t kind, uint32_t indentation, const std::string& text) {
  std::string indent(2u * std::min<uint32_t>(indentation, 64), ' ');
  switch (kind) {
    case 0:
      return "Info: " + indent + text;
    case 1:
    case 5:
      return "Warning: " + text;
    case 2:
    case 6:
      return "Info: " + indent + text;
    case 3:
    case 7:
      return "Error: " + text;
    default:
      return text;
  }
}

void ZUL_COMMON_MSG::vprint_msg(uint32_t kind, uint32_t indentation, const char* format, va_list args) {
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  if (is_warning(kind)) ++g_warnings;
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  if (g_capture != nullptr) {
    g_capture->push_back({kind, indentation, text});
    return;
  }
  write_line(kind, format_line(kind, indentation, text), is_error(kind) ? stderr : stdout);
}

void ZUL_COMMON_MSG::print_plain(uint32_t kind, const std::string& line) {
  if (is_warning(kind)) ++g_warnings;
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  write_line(kind, line, stdout);
}

void ZUL_COMMON_MSG::set_log_to_stderr(bool on) { g_log_to_stderr = on; }


uint64_t ZUL_COMMON_MSG::get_warning_count() { return g_warnings; }

ZUL_COMMON_MSG::sink ZUL_COMMON_MSG::set_sink(sink to) {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  const sink previous = g_sink;
  g_sink = to;
  return previous;
}

void ZUL_COMMON_MSG::print_msg(uint32_t kind, uint32_t indentation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint_msg(kind, indentation, format, args);
  va_end(args);
}

std::vector<ZUL_COMMON_MSG_RECORD>* ZUL_COMMON_MSG::set_capture(std::vector<ZUL_COMMON_MSG_RECORD>* capture) {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  auto* previous = g_capture;
  g_capture = capture;
  return previous;
}

namespace {

// The outbox file the installation's velmar.ini names (a relative path is
// taken from the installation root); empty when it names none. A host value
// or the environment does not count: whoever may point the mail elsewhere
// receives the one-time passwords of others.
std::string mail_outbox() { return gen_get_installation_path(cfg_get_installation_value("VELMAR_MAIL_OUTBOX")); }

// Appends the whole text with one write to a file only its owner may read,
// never through a symbolic link (whoever put one there would read the
// passwords); else the reason.
std::string append_to_outbox(const std::string& path, const std::string& text) {
  const std::string name = "the outbox \"" + path + "\"";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int cause = errno;
    struct stat status {};
    if (cause == ELOOP && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      return name + " is a symbolic link, which is not followed";
    }
    return "cannot write " + name + ": " + std::strerror(cause);
  }
  struct stat status {};
  std::string failure;
  if (::fstat(fd, &status) != 0) {
    failure = "cannot write " + name + ": " + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    failure = name + " is not a regular file";
  } else if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    failure = "cannot make " + name + " private: " + std::strerror(errno);
  }
  size_t done = 0;
  while (failure.empty() && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = "cannot write " + name + ": " + std::strerror(n < 0 ? errno : EIO);
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && failure.empty()) failure = "cannot write " + name + ": " + std::strerror(errno);
  return failure;
}

}  // namespace

bool ZUL_COMMON::send_auto_email_file(const std::vector<ZUL_COMMON_INI_EMAIL_ADDR_ENUM>& recipients,
                                      const std::string& subject, const std::string& body, bool /*flag*/,
                                      const std::string& /*attachment*/, const std::vector<std::string>& users,
                                      const std::vector<std::string>& /*others*/, std::string* failure) {
  std::lock_guard<std::mutex> lock(g_notification_mutex);
  const std::string outbox = mail_outbox();
  if (outbox.empty()) {
    g_notifications.push_back({recipients, subject, body});
    return true;
  }
  // The installation's alone, like the outbox: a domain of the caller's would send
  // the one-time passwords of others to addresses of its choosing.
  const std::string domain = cfg_get_installation_value("VELMAR_MAIL_DOMAIN");
  std::string mail = "From: velmar\nGroups:";
  for (auto group : recipients) mail += " " + std::to_string(static_cast<uint32_t>(group));
  mail += "\nTo:";
  for (const auto& user : users) mail += " " + user + (domain.empty() ? "" : "@" + domain);
  mail += "\nSubject: " + subject + "\n\n" + body + "\n.\n";
  const std::string unwritten = append_to_outbox(outbox, mail);
  OPENSSL_cleanse(mail.data(), mail.size());  // the body may hold a one-time password
  if (failure != nullptr) *failure = unwritten;
  return unwritten.empty();
}

std::vector<ZUL_COMMON_NOTIFICATION> ZUL_COMMON::get_notifications() {
  std::lock_guard<std::mutex> lock(g_notification_mutex);
  return g_notifications;
}

void ZUL_COMMON::clear_notifications() {
  std::lock_guard<std::mutex> lock(g_notification_mutex);
  g_notifications.clear();
}
