// velmar_cli_common: what every command of the stand-alone program shares:
// the usage and refusal lines with their exit codes, option values, numbers
// and hexadecimal byte strings of the command line, and files written for
// the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velmar_commands.h"
#include "zul_common.h"

namespace velmar_tool {

int usage(const command& c, const std::string& text) {
  std::fprintf(stderr, "velmar %s: %s\n%s", c.name, text.c_str(), c.usage);
  return kUsage;
}

int refuse(const command& c, const std::string& text) {
  std::fprintf(stderr, "velmar %s: %s\n", c.name, text.c_str());
  return kRefused;
}

bool take_value(const std::vector<std::string>& args, size_t& i, std::string& out) {
  if (i + 1 >= args.size()) return false;
  out = args[++i];
  return true;
}

bool parse_number(const std::string& text, uint32_t& value) {
  bool ok = false;
  value = ZUL_COMMON::convert_string_to_dword(text, true, ok);
  return ok;
}

bool parse_hex_bytes(const std::string& text, size_t size, std::vector<uint8_t>& out) {
  if (text.size() != 2 * size) return false;
  out.assign(size, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    if (nibble < 0) return false;
    out[i / 2] = static_cast<uint8_t>(out[i / 2] << 4 | nibble);
  }
  return true;
}

std::string write_private_file(const std::string& path, const uint8_t* data, size_t size) {
  // Created with mode 0600; an existing file is tightened to 0600 before
  // anything is written into it, and a symbolic link is not followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create \"" + path + "\": " + std::strerror(errno);
  std::string error;
  if (::fchmod(fd, 0600) != 0) error = "cannot restrict \"" + path + "\" to mode 0600: " + std::strerror(errno);
  size_t written = 0;
  while (error.empty() && written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write \"" + path + "\": " + std::strerror(errno);
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error.empty()) error = "cannot write \"" + path + "\": " + std::strerror(errno);
  if (!error.empty()) ::unlink(path.c_str());
  return error;
}

}  // namespace velmar_tool
