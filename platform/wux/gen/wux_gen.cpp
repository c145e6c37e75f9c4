// wux_gen: folders of the installation and general string helpers.
#include "wux_gen.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex g_root_mutex;
std::string g_root_override;

std::string strip_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}
}  // namespace

std::string gen_get_installation_root() {
  {
    std::lock_guard<std::mutex> lock(g_root_mutex);
    if (!g_root_override.empty()) return g_root_override;
  }
  const char* home = std::getenv("VELMAR_HOME");
  if (home != nullptr && *home != '\0') return strip_trailing_separator(home);
  return strip_trailing_separator(VELMAR_SOURCE_DATA_DIR);
}

void gen_set_installation_root(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  g_root_override = root.empty() ? std::string() : strip_trailing_separator(root);
}

std::string gen_get_device_db_fullpath() { return gen_get_installation_root() + "/devdb"; }

std::string gen_get_module_path() { return gen_get_installation_root() + "/bin/"; }

std::string gen_get_temp_path() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::string gen_create_temp_file_with_extension(const std::string& folder, const std::string& name,
                                                const std::string& extension) {
  std::string dir = folder.empty() ? gen_get_temp_path() : folder;
  if (dir.back() != '/') dir += '/';
  std::string pattern = dir + name + "XXXXXX";
  int suffix = 0;
  if (!extension.empty()) {
    pattern += "." + extension;
    suffix = static_cast<int>(extension.size() + 1);
  }
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = mkstemps(buffer.data(), suffix);
  if (fd < 0) return std::string();
  close(fd);
  return std::string(buffer.data());
}

std::string gen_create_temp_file(const std::string& folder, const std::string& name) {
  return gen_create_temp_file_with_extension(folder, name, "");
}

std::string gen_remove_leading_and_trailing_white_spaces(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

int gen_strcmp(const std::string& a, const std::string& b) { return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1); }

int gen_strnicmp(const std::string& a, const std::string& b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int ca = i < a.size() ? std::tolower(static_cast<unsigned char>(a[i])) : 0;
    int cb = i < b.size() ? std::tolower(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

int gen_stricmp(const std::string& a, const std::string& b) {
  return gen_strnicmp(a, b, std::max(a.size(), b.size()) + 1);
}
