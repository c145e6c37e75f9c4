// wux_fio: file-system helpers over the C and C++ run-time.
#include "wux_fio.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool FIO_FILE_SYSTEM::exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

FILE* FIO_FILE_SYSTEM::fopen(const std::string& path, const char* mode) {
  if (path.empty() || mode == nullptr) return nullptr;
  return std::fopen(path.c_str(), mode);
}

bool FIO_FILE_SYSTEM::remove(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return !ec && !fs::exists(path, ec);
}

std::string FIO_FILE_SYSTEM::get_current_directory() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

bool FIO_FILE_SYSTEM::is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

namespace {
size_t name_start(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}
size_t dot_position(const std::string& path) {
  size_t start = name_start(path);
  size_t dot = path.find_last_of('.');
  return (dot == std::string::npos || dot < start) ? std::string::npos : dot;
}
}  // namespace

std::string FIO_PATH::folder() const { return m_path.substr(0, name_start(m_path)); }

std::string FIO_PATH::filename() const { return m_path.substr(name_start(m_path)); }

std::string FIO_PATH::stem() const {
  size_t start = name_start(m_path);
  size_t dot = dot_position(m_path);
  return dot == std::string::npos ? m_path.substr(start) : m_path.substr(start, dot - start);
}

std::string FIO_PATH::extension() const {
  size_t dot = dot_position(m_path);
  return dot == std::string::npos ? std::string() : m_path.substr(dot + 1);
}

void FIO_PATH::extension(const std::string& new_extension) {
  size_t dot = dot_position(m_path);
  if (dot != std::string::npos) m_path.erase(dot);
  if (!new_extension.empty()) m_path += (new_extension[0] == '.' ? "" : ".") + new_extension;
}

std::string fio_get_unc_full_path(const std::string& path) {
  std::error_code ec;
  auto p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}
