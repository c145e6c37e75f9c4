// zul_common: paths, files, installation folders, the parts database and the patch log.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>

#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "zul_common.h"

namespace fs = std::filesystem;

namespace {
// Guards g_patch_log; check_patch_log and set_patch_log both take it, so a lookup never sees a log
// that is half replaced.
std::mutex g_patch_mutex;
// Key and value pairs in the order the host gave them. A key may appear several times, and
// check_patch_log tells its occurrences apart by a 0-based index.
std::vector<std::pair<std::string, std::string>> g_patch_log;

// The length check comes first so that substr never gets a start past the end of text. A suffix
// longer than the text gives false.
bool ends_with_ignoring_case(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  return ZUL_COMMON::compare_string(text.substr(text.size() - suffix.size()), suffix, false);
}
}  // namespace

// Takes the text after the last slash of either kind, so "a/b\\c.txt" gives "c.txt". A path ending
// in a slash gives an empty name, and a path with no slash is returned whole.
std::string ZUL_COMMON::get_filename(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Searches for the dot only inside the file name, so a dot in a folder such as "dir.v1/file" is
// not taken. The dot is kept in the result: "x/a.tar.gz" gives ".gz", and a name without a dot
// gives an empty string.
std::string ZUL_COMMON::get_extension(const std::string& path) {
  std::string name = get_filename(path);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Returns the 1-based position of the first extension the name ends with, so 0 means no match.
// Empty entries are skipped because they would match every name. For example, "top.bit" against
// {".rbt", ".bit"} gives 2.
uint32_t ZUL_COMMON::match_extension(const std::string& name, const std::vector<std::string>& extensions) {
  for (size_t i = 0; i < extensions.size(); ++i) {
    if (!extensions[i].empty() && ends_with_ignoring_case(name, extensions[i])) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

// Swaps the old extension only when the path ends with it; otherwise the new one is appended to
// the whole path. For example, ("a.rbt", ".rbt", ".bin") gives "a.bin" and ("a.txt", ".rbt",
// ".bin") gives "a.txt.bin".
std::string ZUL_COMMON::change_extension(const std::string& path, const std::string& old_extension,
                                         const std::string& new_extension) {
  if (!old_extension.empty() && ends_with_ignoring_case(path, old_extension)) {
    return path.substr(0, path.size() - old_extension.size()) + new_extension;
  }
  return path + new_extension;
}

void ZUL_COMMON::change_folder_slash(std::string& path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
}

// A path ending in a slash is taken as the folder itself; otherwise the folder part of the file
// path is used. A bare file name has no folder and counts as success. The result is whether the
// directory exists afterwards, so a folder that already exists also gives true.
bool ZUL_COMMON::create_folder(const std::string& path) {
  std::string p = path;
  change_folder_slash(p);
  std::string folder = (!p.empty() && p.back() == '/') ? p : FIO_PATH(p).folder();
  if (folder.empty()) return true;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

uint8_t* ZUL_COMMON::zul_open_input_bin_file(const std::string& path, uint32_t& size) {
  // The error text is dropped, so this caller sees a failure only through the returned pointer and
  // size.
  std::string error;
  return zul_open_input_bin_file(path, size, kMaxInputFileSize, "", error);
}

// size is zeroed first so that a failed read leaves 0. The limit is the smaller of max_size and
// kMaxInputFileSize, and the length is narrowed to 32 bits. The buffer came from a unique_ptr of
// an array and is released to the caller, who must free it with delete[].
uint8_t* ZUL_COMMON::zul_open_input_bin_file(const std::string& path, uint32_t& size, uint64_t max_size,
                                             const std::string& what, std::string& error) {
  size = 0;
  std::unique_ptr<uint8_t[]> data;
  uint64_t length = 0;
  error = FIO_FILE_SYSTEM::read_file(path, std::min(max_size, kMaxInputFileSize), what, data, length);
  size = static_cast<uint32_t>(length);
  return data.release();
}

// Returns false only when read_file reports an error, leaving lines empty. Trimming happens before
// the empty test, so when both options are set, lines of only white space are skipped.
bool ZUL_COMMON::zul_open_input_file(const std::string& path, std::vector<std::string>& lines, uint32_t /*flags*/,
                                     bool skip_empty, bool trim) {
  lines.clear();
  std::string text;
  if (!FIO_FILE_SYSTEM::read_file(path, kMaxInputFileSize, "", text).empty()) return false;
  std::istringstream in(std::move(text));
  std::string line;
  while (std::getline(in, line)) {
    // Dropping one trailing carriage return makes CRLF files give the same lines as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim) line = gen_remove_leading_and_trailing_white_spaces(line);
    if (skip_empty && line.empty()) continue;
    lines.push_back(line);
  }
  return true;
}

std::string ZUL_COMMON::zul_get_common_programmer() { return gen_get_installation_root() + "/programmer/"; }

std::string ZUL_COMMON::zul_get_unshipped_programmer(bool /*flag*/) {
  return gen_get_installation_root() + "/unshipped/";
}

// Empty when zul_parts.txt is not beside the module, so callers must test for an empty path.
std::string ZUL_COMMON::zul_try_get_zul_parts(bool /*flag*/) {
  std::string path = gen_get_module_path() + "zul_parts.txt";
  return FIO_FILE_SYSTEM::exists(path) ? path : std::string();
}

uint8_t* ZUL_COMMON::read_zul_parts(const std::string& path, uint32_t& size) { return zul_open_input_bin_file(path, size); }

// Example: with the log {(A,"1"), (B,"2"), (A,"3")}, key A at index 1 sets value to "3", sets
// count to 2 and returns true. An index past the last occurrence returns false and leaves value
// untouched.
bool ZUL_COMMON::check_patch_log(const std::string& key, uint32_t index, bool /*flag*/, std::string* value,
                                 uint32_t* count) {
  std::lock_guard<std::mutex> lock(g_patch_mutex);
  uint32_t seen = 0;
  bool found = false;
  for (const auto& [k, v] : g_patch_log) {
    if (k != key) continue;
    if (seen == index && !found) {
      if (value != nullptr) *value = v;
      found = true;
    }
    ++seen;
  }
  // A key the host did not set may come from the configuration store (one
  // entry, index 0): the settings file or the environment can name a patch.
  if (seen == 0) {
    std::string stored = cfg_get_value(key);
    if (!stored.empty()) {
      seen = 1;
      if (index == 0) {
        if (value != nullptr) *value = stored;
        found = true;
      }
    }
  }
  // The count is reported even when the index missed, so callers can learn how many entries exist.
  if (count != nullptr) *count = seen;
  return found;
}

// Replaces the whole log rather than appending to it.
void ZUL_COMMON::set_patch_log(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::lock_guard<std::mutex> lock(g_patch_mutex);
  g_patch_log = entries;
}
