// wux_kfz: the suite's binary file streams, standard streams over a file.
#pragma once

#include <fstream>
#include <istream>
#include <ostream>
#include <string>

// Open-mode bits as the suite passes them (0x21 = in | binary, 0x22 = out | binary).
enum : unsigned {
  KFZ_MODE_IN = 0x01,
  KFZ_MODE_OUT = 0x02,
  KFZ_MODE_APPEND = 0x08,
  KFZ_MODE_TRUNC = 0x10,
  KFZ_MODE_BINARY = 0x20,
};

class KFZ_ZIFSTREAM : public std::istream {
 public:
  // buffer and buffer_size are accepted for the suite's signature; the stream buffers by itself.
  KFZ_ZIFSTREAM(const std::string& path, unsigned mode = KFZ_MODE_IN | KFZ_MODE_BINARY, char* buffer = nullptr,
                unsigned buffer_size = 0);
  bool is_open() const { return m_buf.is_open(); }

 private:
  std::filebuf m_buf;
};

class KFZ_ZOFSTREAM : public std::ostream {
 public:
  KFZ_ZOFSTREAM(const std::string& path, unsigned mode = KFZ_MODE_OUT | KFZ_MODE_BINARY, char* buffer = nullptr,
                unsigned buffer_size = 0);
  bool is_open() const { return m_buf.is_open(); }
  // Flushes and closes; false when a write or the close failed.
  bool close();

 private:
  std::filebuf m_buf;
};
