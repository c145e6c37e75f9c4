// wux_kfz: std::istream / std::ostream over a std::filebuf.
#include "wux_kfz.h"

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
    : std::istream(nullptr) {
  rdbuf(&m_buf);
  if (m_buf.open(path, to_openmode(mode, std::ios::in)) == nullptr) setstate(std::ios::failbit);
  else clear();
}

KFZ_ZOFSTREAM::KFZ_ZOFSTREAM(const std::string& path, unsigned mode, char* /*buffer*/, unsigned /*buffer_size*/)
    : std::ostream(nullptr) {
  rdbuf(&m_buf);
  if (m_buf.open(path, to_openmode(mode, std::ios::out)) == nullptr) setstate(std::ios::failbit);
  else clear();
}

bool KFZ_ZOFSTREAM::close() {
  bool ok = good();
  flush();
  ok = ok && good();
  if (m_buf.close() == nullptr) ok = false;
  if (!ok) setstate(std::ios::failbit);
  return ok;
}
