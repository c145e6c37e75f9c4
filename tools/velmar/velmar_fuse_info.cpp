// velmar_fuse_info: "velmar fuse-info", the root-key fuse value of a key
// file. A key-chain file (".zky") holds only public keys: its fuse text (the
// root-key digest as little-endian words "%08X") is printed. An
// encryption-key file (".zek") holds a secret root key: its password is read
// from a file or from the terminal with echo off, never from the command
// line, and the key is written only to an output file of mode 0600, never
// printed. Every copy of the password and the key this program makes is
// wiped before its memory is given back.
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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
    "\n"
    "Options:\n"
    "  -o, --output FILE          where the root key of a .zek goes\n"
    "  --password-file FILE       read the .zek password from the file's first line\n"
    "  -h, --help                 print this help and exit\n";

namespace {

const command kFuseInfo{"fuse-info", kFuseInfoUsage};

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

// The first line of a file (without its line end); false when unreadable.
bool read_password_file(const std::string& path, secret& password) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool line_done = false;
  uint8_t buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !line_done; ++i) {
      if (buffer[i] == '\n') {
        line_done = true;
      } else {
        password.push(buffer[i]);
      }
    }
    if (line_done) break;
  }
  explicit_bzero(buffer, sizeof(buffer));
  ::close(fd);
  if (password.size() > 0 && password.data()[password.size() - 1] == '\r') password.pop();
  return true;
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

int zky_fuse_info(const std::string& key_file) {
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> fuse(VELMAR_MGR::get_zky_fuse_info(key_file, size));
  if (fuse == nullptr) return refuse(kFuseInfo, "\"" + key_file + "\" holds no key chain that can be read");
  std::printf("%s\n", fuse_text(fuse.get(), size).c_str());
  return kDone;
}

int zek_root_key(const std::string& key_file, const std::string& output, const std::string& password_file) {
  secret password;
  if (!password_file.empty()) {
    if (!read_password_file(password_file, password)) {
      return refuse(kFuseInfo, "cannot read the password file \"" + password_file + "\"");
    }
  } else if (!read_password_terminal(key_file, password)) {
    return refuse(kFuseInfo, "no terminal to ask the password on; give --password-file FILE");
  }
  uint32_t size = 0;
  // The library wipes the password text it is handed.
  uint8_t* key = VELMAR_MGR::get_zek_fuse_info(key_file, password.text(), size);
  struct wiped_key {
    uint8_t* data;
    uint32_t size;
    ~wiped_key() {
      if (data != nullptr) explicit_bzero(data, size);
      delete[] data;
    }
  } owner{key, size};
  if (key == nullptr || size == 0) return refuse(kFuseInfo, "\"" + key_file + "\" gave no root key");
  secret hex;
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < size; ++i) {
    hex.push(static_cast<uint8_t>(kDigits[key[i] >> 4]));
    hex.push(static_cast<uint8_t>(kDigits[key[i] & 0xF]));
  }
  hex.push('\n');
  const std::string error = write_private_file(output, hex.data(), hex.size());
  if (!error.empty()) return refuse(kFuseInfo, error);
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
  if (!FIO_FILE_SYSTEM::exists(key_file)) return refuse(kFuseInfo, "key file \"" + key_file + "\" does not exist");
  if (kind == 1) {
    if (!output.empty() || !password_file.empty()) {
      return usage(kFuseInfo, "a .zky takes neither -o nor --password-file: its fuse text is printed");
    }
    return zky_fuse_info(key_file);
  }
  if (output.empty()) return usage(kFuseInfo, "a .zek needs -o FILE: its root key is written only to a file");
  if (output == key_file) return refuse(kFuseInfo, "the output \"" + output + "\" would replace the key file");
  return zek_root_key(key_file, output, password_file);
}

}  // namespace velmar_tool
