// velmar_fuse_info: "velmar fuse-info", the root-key fuse value of a key
// file. A key-chain file (".zky") holds only public keys: its fuse text (the
// root-key digest as little-endian words "%08X") is printed. An
// encryption-key file (".zek") holds a secret root key: its password is read
// from a file or from the terminal with echo off, never from the command
// line, and the key is written only to a new file of mode 0600 that replaces
// the output in one step (no descriptor opened on the old output ever sees
// it), never printed. Every copy of the password and the key this program
// makes is wiped before its memory is given back.
//
// What the program can see is checked before the library is called: each
// input is a regular file within its format's bound (a FIFO is refused, not
// waited on), the output is none of the inputs and can be written. A refusal
// of the library (a damaged key file, a wrong password) is one line after
// "velmar fuse-info: " with exit 1, never an internal error.
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar_commands.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace velmar_tool {

const char* const kFuseInfoUsage =
    "Usage: velmar fuse-info KEY.zky\n"
    "       velmar fuse-info [--password-file FILE] -o OUTPUT KEY.zek\n"
    "\n"
    "For a key-chain file (.zky), prints the fuse text of its root key.\n"
    "For an encryption-key file (.zek), writes its root key as 64 hexadecimal\n"
    "digits to OUTPUT, a file only its owner may read (mode 0600); the key is\n"
    "never printed. The password is the first line of the password file, or is\n"
    "asked on the terminal; it is never taken from the command line.\n"
    "A .zky has at most 3744 bytes, a .zek 144 or 176, a password file at most\n"
    "1024; each must be a regular file.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE          where the root key of a .zek goes\n"
    "  --password-file FILE       read the .zek password from the file's first line\n"
    "  -h, --help                 print this help and exit\n";

namespace {

const command kFuseInfo{"fuse-info", kFuseInfoUsage};

// Bounds of the inputs, from their formats: a key chain of at most 3744
// bytes, an encryption-key file of 144 or 176 bytes, and a password file that
// holds one short line.
constexpr uint64_t kZkyMaxSize = 3744;
constexpr uint64_t kZekSize = 144;
constexpr uint64_t kZekSizeWithChallenge = 176;
constexpr uint64_t kPasswordFileMaxSize = 1024;

// Turns the library's failures into exceptions for the length of a call (in
// stand-alone mode they would end the process with the failed condition),
// and puts the policy back however the call ends.
class failures_as_exceptions {
 public:
  failures_as_exceptions() : m_saved(VELMAR_SETTING_MGR::get_assertion()) { VELMAR_SETTING_MGR::set_assertion(false); }
  ~failures_as_exceptions() { VELMAR_SETTING_MGR::set_assertion(m_saved); }
  failures_as_exceptions(const failures_as_exceptions&) = delete;
  failures_as_exceptions& operator=(const failures_as_exceptions&) = delete;

 private:
  bool m_saved;
};

// Bytes of a password or key, wiped when they are dropped or grow.
class secret {
 public:
  secret() = default;
  ~secret() { wipe(); }
  secret(const secret&) = delete;
  secret& operator=(const secret&) = delete;
  void push(uint8_t byte) {
    if (m_size == m_capacity) grow();
    m_data[m_size++] = byte;
  }
  void pop() {
    if (m_size > 0) m_data[--m_size] = 0;
  }
  const uint8_t* data() const { return m_data.get(); }
  size_t size() const { return m_size; }
  std::string text() const { return std::string(reinterpret_cast<const char*>(m_data.get()), m_size); }

 private:
  void wipe() {
    if (m_data != nullptr) explicit_bzero(m_data.get(), m_capacity);
  }
  void grow() {
    const size_t capacity = m_capacity == 0 ? 64 : 2 * m_capacity;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]());
    for (size_t i = 0; i < m_size; ++i) bigger[i] = m_data[i];
    wipe();
    m_data = std::move(bigger);
    m_capacity = capacity;
  }
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// The first line of a password file (without its line end); empty on
// success, else the reason. Only a regular file of at most
// kPasswordFileMaxSize bytes is read.
std::string read_password_file(const std::string& path, secret& password) {
  uint64_t size = 0;
  std::string error;
  const int fd = FIO_FILE_SYSTEM::open_input(path, kPasswordFileMaxSize, "password file", size, error);
  if (fd < 0) return error;
  bool line_done = false;
  uint8_t buffer[256];
  uint64_t seen = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = "cannot read password file \"" + path + "\": " + std::strerror(errno);
    if (n <= 0) break;
    seen += static_cast<uint64_t>(n);
    for (ssize_t i = 0; i < n && !line_done; ++i) {
      if (buffer[i] == '\n') {
        line_done = true;
      } else {
        password.push(buffer[i]);
      }
    }
    if (line_done || seen > kPasswordFileMaxSize) break;
  }
  explicit_bzero(buffer, sizeof(buffer));
  ::close(fd);
  if (error.empty() && !line_done && seen > kPasswordFileMaxSize) {
    error = "password file \"" + path + "\" grew past " + std::to_string(kPasswordFileMaxSize) + " bytes while it was read";
  }
  if (password.size() > 0 && password.data()[password.size() - 1] == '\r') password.pop();
  if (error.empty() && password.size() == 0) {
    error = "password file \"" + path + "\" holds no password on its first line";
  }
  return error;
}

// Asks on the controlling terminal with echo off; false when there is none.
bool read_password_terminal(const std::string& key_file, secret& password) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string prompt = "Password of " + key_file + ": ";
  if (::write(fd, prompt.data(), prompt.size()) < 0) {
    ::close(fd);
    return false;
  }
  termios saved{};
  const bool is_terminal = ::tcgetattr(fd, &saved) == 0;
  if (is_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  uint8_t c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    password.push(c);
  }
  c = 0;
  if (is_terminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
  ::close(fd);
  return true;
}

// The fuse text of a digest: its little-endian words as "%08X", joined by blanks.
std::string fuse_text(const uint8_t* digest, uint32_t size) {
  std::string text;
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    char word[9];
    const uint32_t value = static_cast<uint32_t>(digest[i]) | static_cast<uint32_t>(digest[i + 1]) << 8 |
                           static_cast<uint32_t>(digest[i + 2]) << 16 | static_cast<uint32_t>(digest[i + 3]) << 24;
    std::snprintf(word, sizeof(word), "%08X", value);
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// Runs a library call with its failures as exceptions; empty when it
// returned, else the library's text.
template <class Call>
std::string library_refusal(Call&& call) {
  failures_as_exceptions scope;
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

int zky_fuse_info(const std::string& key_file) {
  const std::string refused = FIO_FILE_SYSTEM::check_input(key_file, kZkyMaxSize, ".zky file");
  if (!refused.empty()) return refuse(kFuseInfo, refused);
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> fuse;
  const std::string failure =
      library_refusal([&] { fuse.reset(VELMAR_MGR::get_zky_fuse_info(key_file, size)); });
  if (!failure.empty()) return refuse(kFuseInfo, "\"" + key_file + "\": " + failure);
  if (fuse == nullptr) return refuse(kFuseInfo, "\"" + key_file + "\" holds no key chain that can be read");
  std::printf("%s\n", fuse_text(fuse.get(), size).c_str());
  return kDone;
}

// The one line for a refusal of the library while it opened a ".zek": its
// own text, except for a wrong password, whose text carries two digests.
std::string zek_refusal(const std::string& key_file, const std::string& failure) {
  if (failure.rfind("Fail to challenge ZEK", 0) == 0) {
    return "the password does not open \"" + key_file + "\" (its challenge does not match)";
  }
  return "\"" + key_file + "\": " + failure;
}

int zek_root_key(const std::string& key_file, const std::string& output, const std::string& password_file) {
  uint64_t key_size = 0;
  std::string refused = FIO_FILE_SYSTEM::check_input(key_file, UINT64_MAX, ".zek file", &key_size);
  if (!refused.empty()) return refuse(kFuseInfo, refused);
  if (key_size != kZekSize && key_size != kZekSizeWithChallenge) {
    return refuse(kFuseInfo, ".zek file \"" + key_file + "\" has " + std::to_string(key_size) +
                                 " bytes; a .zek file has 144 or 176");
  }
  if (!password_file.empty()) {
    refused = FIO_FILE_SYSTEM::check_input(password_file, kPasswordFileMaxSize, "password file");
    if (!refused.empty()) return refuse(kFuseInfo, refused);
  }
  // The output is one of the inputs under another name (./x, a link, a hard link)?
  if (FIO_FILE_SYSTEM::same_file(output, key_file)) {
    return refuse(kFuseInfo, "the output \"" + output + "\" is the key file \"" + key_file + "\"; it would replace it");
  }
  if (!password_file.empty() && FIO_FILE_SYSTEM::same_file(output, password_file)) {
    return refuse(kFuseInfo,
                  "the output \"" + output + "\" is the password file \"" + password_file + "\"; it would replace it");
  }
  secret password;
  if (!password_file.empty()) {
    refused = read_password_file(password_file, password);
    if (!refused.empty()) return refuse(kFuseInfo, refused);
  } else if (!read_password_terminal(key_file, password)) {
    return refuse(kFuseInfo, "no terminal to ask the password on; give --password-file FILE");
  } else if (password.size() == 0) {
    return refuse(kFuseInfo, "no password given for \"" + key_file + "\"");
  }
  // The key goes to a new file created for this run alone (mode 0600) that
  // replaces the output only when it is whole: a process that opened the
  // old output beforehand never sees the key. Made once the password is in
  // (nothing is left beside the output when the prompt is abandoned), before
  // the key is opened.
  FIO_ATOMIC_FILE file;
  refused = file.open(output, 0600, true);
  if (!refused.empty()) return refuse(kFuseInfo, refused);
  uint32_t size = 0;
  uint8_t* key = nullptr;
  // The library wipes the password text it is handed.
  const std::string failure =
      library_refusal([&] { key = VELMAR_MGR::get_zek_fuse_info(key_file, password.text(), size); });
  struct wiped_key {
    uint8_t* data;
    uint32_t size;
    ~wiped_key() {
      if (data != nullptr) explicit_bzero(data, size);
      delete[] data;
    }
  } owner{key, size};
  if (!failure.empty()) return refuse(kFuseInfo, zek_refusal(key_file, failure));
  if (key == nullptr || size == 0) return refuse(kFuseInfo, "\"" + key_file + "\" gave no root key");
  secret hex;
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < size; ++i) {
    hex.push(static_cast<uint8_t>(kDigits[key[i] >> 4]));
    hex.push(static_cast<uint8_t>(kDigits[key[i] & 0xF]));
  }
  hex.push('\n');
  refused = file.write(hex.data(), hex.size());
  if (refused.empty()) refused = file.commit();
  if (!refused.empty()) return refuse(kFuseInfo, refused);
  std::printf("velmar fuse-info: wrote the root key of %s to %s (mode 0600)\n", key_file.c_str(), output.c_str());
  return kDone;
}

}  // namespace

int run_fuse_info(const std::vector<std::string>& args) {
  std::string key_file;
  std::string output;
  std::string password_file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kFuseInfoUsage, stdout);
      return kDone;
    } else if (arg == "-o" || arg == "--output") {
      if (!take_value(args, i, output) || output.empty()) return usage(kFuseInfo, arg + " needs a file name");
    } else if (arg == "--password-file") {
      if (!take_value(args, i, password_file) || password_file.empty()) {
        return usage(kFuseInfo, "--password-file needs a file name");
      }
    } else if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
      return usage(kFuseInfo, "a password is never taken from the command line; give --password-file FILE or "
                              "answer on the terminal");
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(kFuseInfo, "unknown option \"" + arg + "\"");
    } else if (!key_file.empty()) {
      return usage(kFuseInfo, "one key file only, got \"" + key_file + "\" and \"" + arg + "\"");
    } else {
      key_file = arg;
    }
  }
  if (key_file.empty()) return usage(kFuseInfo, "needs a key file");
  const uint32_t kind = ZUL_COMMON::match_extension(key_file, {".zky", ".zek"});
  if (kind == 0) return refuse(kFuseInfo, "key file \"" + key_file + "\" must end in .zky or .zek");
  if (kind == 1) {
    if (!output.empty() || !password_file.empty()) {
      return usage(kFuseInfo, "a .zky takes neither -o nor --password-file: its fuse text is printed");
    }
    return zky_fuse_info(key_file);
  }
  if (output.empty()) return usage(kFuseInfo, "a .zek needs -o FILE: its root key is written only to a file");
  return zek_root_key(key_file, output, password_file);
}

}  // namespace velmar_tool
