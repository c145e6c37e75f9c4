// wux_cfg_ini: configuration variables from host values, the environment and
// the installation's velmar.ini (read only when it is a regular file; one
// that is there but cannot be read is an internal error at lookup).
#include "wux_cfg_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "wux_gen.h"
#include "wux_msg.h"

namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, std::string> host_values;
  std::string ini_path;  // the file the ini cache was read from
  bool ini_loaded = false;
  std::map<std::string, std::string> ini_values;
  std::string ini_error;  // why the file could not be read; empty when it was (or is absent)
};

Store& store() {
  static auto* s = new Store();  // never destroyed: read during static destruction too
  return *s;
}

std::string trim(const std::string& text) { return gen_remove_leading_and_trailing_white_spaces(text); }

// The largest velmar.ini read: the bundled one has a few KB of NAME=VALUE
// lines; a larger file is no settings file, and is refused before a byte of
// it is read (it would be held in memory whole).
constexpr uint64_t kMaxSettingsFileSize = 1 << 20;

// Reads the whole settings file into `text`. A missing file is no settings
// (true, empty text); anything else that is not a readable regular file of
// at most kMaxSettingsFileSize bytes is an error, in `error`. The file is
// opened without blocking and checked on the open descriptor, so a FIFO (or
// a device) put there cannot hold the process, not even one swapped in after
// a check of the path.
bool read_settings_file(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    error = "Settings file " + path + " cannot be read: " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    error = "Settings file " + path + " cannot be read: " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "not a file";
    error = "Settings file " + path + " is " + kind + ", not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxSettingsFileSize) {
    error = "Settings file " + path + " has " + std::to_string(st.st_size) + " bytes, more than the " +
            std::to_string(kMaxSettingsFileSize) + " a settings file may have";
  } else {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof(chunk));
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        error = "Settings file " + path + " cannot be read: " + std::strerror(errno);
        break;
      }
      text.append(chunk, static_cast<size_t>(got));
      if (text.size() > kMaxSettingsFileSize) {
        error = "Settings file " + path + " grew past " + std::to_string(kMaxSettingsFileSize) +
                " bytes while it was read";
        break;
      }
    }
  }
  ::close(fd);
  return error.empty();
}

// Loads velmar.ini once per path; a file that cannot be read is remembered
// as such in ini_error. No installation root is no settings file (the values
// of the host and the environment still answer).
void read_ini_locked(Store& s) {
  const std::string root = gen_find_installation_root();
  std::string path = root.empty() ? std::string() : root + "/velmar.ini";
  if (!s.ini_loaded || s.ini_path != path) {
    s.ini_values.clear();
    s.ini_error.clear();
    s.ini_path = path;
    s.ini_loaded = true;
    std::string text;
    if (!path.empty() && read_settings_file(path, text, s.ini_error)) {
      std::istringstream in(text);
      std::string line;
      while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        if (key.empty()) continue;
        s.ini_values.emplace(key, trim(t.substr(eq + 1)));  // first definition wins
      }
    }
  }
}

// The same, with a file that cannot be read raised as an internal error by
// every lookup that reaches it.
void load_ini_locked(Store& s) {
  read_ini_locked(s);
  if (!s.ini_error.empty()) MSG_INTERNAL_ERROR::report(s.ini_error, "CFG_INI", __FILE__, __LINE__);
}

std::optional<std::string> lookup(const std::string& name) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto host = s.host_values.find(name);
  if (host != s.host_values.end()) return host->second;
  const char* env = std::getenv(name.c_str());
  if (env != nullptr) return std::string(env);
  load_ini_locked(s);
  auto ini = s.ini_values.find(name);
  if (ini != s.ini_values.end()) return ini->second;
  return std::nullopt;
}

}  // namespace

std::string cfg_get_value(const std::string& name) { return lookup(name).value_or(std::string()); }

bool cfg_has_value(const std::string& name) { return lookup(name).has_value(); }

std::string cfg_get_installation_value(const std::string& name) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  load_ini_locked(s);
  auto ini = s.ini_values.find(name);
  return ini != s.ini_values.end() ? ini->second : std::string();
}

bool cfg_has_host_value(const std::string& name) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.host_values.count(name) != 0;
}

int cfg_get_int_value(const std::string& name, int default_value) {
  auto value = lookup(name);
  if (!value) return default_value;
  std::string t = trim(*value);
  if (t.empty()) return default_value;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 0);
  if (errno != 0 || end == t.c_str() || *end != '\0' || v < INT_MIN || v > static_cast<long long>(UINT_MAX)) {
    return default_value;
  }
  return static_cast<int>(v);
}

bool cfg_is_on(const std::string& name, bool default_value) {
  auto value = lookup(name);
  if (!value) return default_value;
  std::string t = trim(*value);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "on" || t == "true" || t == "yes" || t == "1") return true;
  if (t == "off" || t == "false" || t == "no" || t == "0") return false;
  return default_value;
}

void cfg_set_value(const std::string& name, const std::string& value) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.host_values[name] = value;
}

void cfg_remove_value(const std::string& name) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.host_values.erase(name);
}

void cfg_clear_values() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.host_values.clear();
}

std::string cfg_settings_file_error() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  read_ini_locked(s);
  return s.ini_error;
}

void cfg_reload_ini() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.ini_loaded = false;
}
