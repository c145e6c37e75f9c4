// wux_kfz: std::istream / std::ostream over a std::filebuf.
#include "wux_kfz.h"

#include <cstdint>

#include "wux_fio.h"

namespace {
std::ios::openmode to_openmode(unsigned mode, std::ios::openmode base) {
  std::ios::openmode m = base;
  if (mode & KFZ_MODE_BINARY) m |= std::ios::binary;
  if (mode & KFZ_MODE_APPEND) m |= std::ios::app;
  if (mode & KFZ_MODE_TRUNC) m |= std::ios::trunc;
  return m;
}
}  // namespace

KFZ_ZIFSTREAM::KFZ_ZIFSTREAM(const std::string& path, unsigned mode, char* /*buffer*/, unsigned /*buffer_size*/)
    : std::istream(nullptr), m_path(path) {
  rdbuf(&m_buf);
  // The file is checked first (without waiting on it): a file buffer would
  // wait for a writer to open a FIFO. Its size is for the reader to judge.
  m_error = FIO_FILE_SYSTEM::check_input(path, UINT64_MAX, "");
  if (m_error.empty() && m_buf.open(path, to_openmode(mode, std::ios::in)) == nullptr) {
    m_error = "cannot open \"" + path + "\"";
  }
  if (m_error.empty()) {
    clear();
  } else {
    setstate(std::ios::failbit);
  }
}

KFZ_ZOFSTREAM::KFZ_ZOFSTREAM(const std::string& path, unsigned mode, char* /*buffer*/, unsigned /*buffer_size*/)
    : std::ostream(nullptr) {
  rdbuf(&m_buf);
  open(path, mode);
}

KFZ_ZOFSTREAM::KFZ_ZOFSTREAM(std::nullptr_t, unsigned /*mode*/) : std::ostream(nullptr) {
  rdbuf(&m_buf);
  setstate(std::ios::failbit);
}

bool KFZ_ZOFSTREAM::open(const std::string& path, unsigned mode, bool /*create*/, char* /*buffer*/,
                         unsigned /*buffer_size*/, int /*permissions*/, bool /*share*/) {
  if (m_buf.is_open()) m_buf.close();
  m_path = path;
  if (m_buf.open(path, to_openmode(mode, std::ios::out)) == nullptr) {
    setstate(std::ios::failbit);
    return false;
  }
  clear();
  return true;
}

bool KFZ_ZOFSTREAM::close() {
  bool ok = good();
  flush();
  ok = ok && good();
  if (m_buf.close() == nullptr) ok = false;
  if (!ok) setstate(std::ios::failbit);
  return ok;
}
