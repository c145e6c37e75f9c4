// wux_fio: the suite's file-system helpers and path object.
#pragma once

#include <cstdio>
#include <string>

class FIO_FILE_SYSTEM {
 public:
  static bool exists(const std::string& path);
  // Opens with the C run-time modes ("r", "rb", "w", "a", ...); null on failure.
  static FILE* fopen(const std::string& path, const char* mode);
  // Removes a file; true when it is gone.
  static bool remove(const std::string& path);
  static std::string get_current_directory();
  static bool is_directory(const std::string& path);
};

// A path split into folder, stem and extension.
class FIO_PATH {
 public:
  FIO_PATH() = default;
  explicit FIO_PATH(const std::string& path) : m_path(path) {}
  const std::string& str() const { return m_path; }
  // Folder part, ending with the separator; empty when the path has none.
  std::string folder() const;
  // File name with its extension.
  std::string filename() const;
  // File name without its extension.
  std::string stem() const;
  // Extension without the dot; empty when there is none.
  std::string extension() const;
  // Replaces the extension (given without the dot; empty removes it).
  void extension(const std::string& new_extension);

 private:
  std::string m_path;
};

// The absolute form of a path (made against the current directory); the
// suite's full UNC path on other systems.
std::string fio_get_unc_full_path(const std::string& path);
