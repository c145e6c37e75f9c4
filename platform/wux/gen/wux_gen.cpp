// wux_gen: folders of the installation and general string helpers.
#include "wux_gen.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "wux_gen_root.h"
#include "wux_msg.h"

namespace {

// The roots named from outside. Function-local, so that a program's
// start-up registration (gen_set_default_installation_root) finds them made
// whatever the order in which static objects start.
struct root_names {
  std::mutex mutex;
  std::string override_root;
  std::string default_root;
};

root_names& names() {
  static auto* n = new root_names();  // never destroyed: read during static destruction too
  return *n;
}

std::string strip_trailing_separator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder of the bundled installation that belongs to the library file:
// the installed data's place seen from the installed library's folder. The
// real file counts: a link to the library elsewhere still finds the data
// installed with it.
std::filesystem::path data_folder_beside(const std::string& library_file) {
  if (library_file.empty()) return {};
  std::error_code ec;
  const std::filesystem::path library = std::filesystem::canonical(library_file, ec);
  if (ec) return {};
  return (library.parent_path() / VELMAR_DATA_FROM_LIBRARY_DIR).lexically_normal();
}

// The bundled installation beside the loaded library, looked for once: the
// library does not move while it is loaded.
const std::string& root_beside_loaded_library() {
  static const std::string root = gen_installation_root_beside(gen_loaded_library_file());
  return root;
}

}  // namespace

std::string gen_loaded_library_file() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&gen_loaded_library_file), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0) {
    return {};
  }
  // Linked into the program itself (the map's name is empty): dli_fname is
  // then the program's argv[0], which may be relative to any folder.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
  }
  // A library found through a relative search path has a name relative to
  // the folder the process was in when it was loaded: no safe base.
  if (info.dli_fname == nullptr || info.dli_fname[0] != '/') return {};
  return info.dli_fname;
}

std::string gen_installation_root_beside(const std::string& library_file) {
  const std::filesystem::path folder = data_folder_beside(library_file);
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_regular_file(folder / "velmar.ini", ec)) return {};
  const std::filesystem::path root = std::filesystem::canonical(folder, ec);
  return ec ? std::string() : root.string();
}

std::string gen_find_installation_root() {
  {
    root_names& n = names();
    std::lock_guard<std::mutex> lock(n.mutex);
    if (!n.override_root.empty()) return n.override_root;
  }
  const char* home = std::getenv("VELMAR_HOME");
  if (home != nullptr && *home != '\0') return strip_trailing_separator(home);
  if (!root_beside_loaded_library().empty()) return root_beside_loaded_library();
  root_names& n = names();
  std::lock_guard<std::mutex> lock(n.mutex);
  return n.default_root;
}

namespace {

std::string no_root_text() {
  const std::filesystem::path beside = data_folder_beside(gen_loaded_library_file());
  const std::string where = beside.empty() ? "the library's own file is unknown, so nothing beside it was looked at"
                                           : beside.string() + " holds no velmar.ini";
  return "No installation root: VELMAR_HOME is not set and " + where + "; set VELMAR_HOME to the installation folder";
}

}  // namespace

std::string gen_get_installation_root() {
  std::string root = gen_find_installation_root();
  if (root.empty()) MSG_INTERNAL_ERROR::report(no_root_text(), "GEN", __FILE__, __LINE__);
  return root;
}

std::string gen_get_installation_path(const std::string& named) {
  if (named.empty() || named.front() == '/') return named;
  return gen_get_installation_root() + "/" + named;
}

std::string gen_installation_error() {
  const std::string root = gen_find_installation_root();
  if (root.empty()) return no_root_text();
  bool overridden = false;
  {
    root_names& n = names();
    std::lock_guard<std::mutex> lock(n.mutex);
    overridden = !n.override_root.empty();
  }
  const char* home = std::getenv("VELMAR_HOME");
  const std::string named = "The installation folder " + root +
                            (!overridden && home != nullptr && *home != '\0' ? " (VELMAR_HOME)" : std::string());
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return named + " does not exist or is not a folder";
  if (!std::filesystem::is_regular_file(std::filesystem::path(root) / "velmar.ini", ec)) {
    return named + " holds no velmar.ini: it is not an installation";
  }
  // Every device fact comes from the device database: without it nearly
  // every run would fail at its first look-up.
  if (!std::filesystem::is_directory(gen_get_device_db_fullpath(), ec)) {
    return named + " holds no device database folder devdb: it is not a whole installation";
  }
  return std::string();
}

void gen_set_installation_root(const std::string& root) {
  root_names& n = names();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.override_root = root.empty() ? std::string() : strip_trailing_separator(root);
}

void gen_set_default_installation_root(const std::string& root) {
  root_names& n = names();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.default_root = root.empty() ? std::string() : strip_trailing_separator(root);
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
  return std::string(gen_trimmed(text));
}

std::string_view gen_trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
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
