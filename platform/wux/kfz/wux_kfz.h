// wux_kfz: the suite's binary file streams, standard streams over a file.
#pragma once

#include <cstddef>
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
  // buffer and buffer_size are accepted for the suite's signature; the stream
  // buffers by itself. Only a regular file is opened: a FIFO, a device or a
  // folder leaves the stream closed at once (never waited on), with the
  // reason in get_error().
  KFZ_ZIFSTREAM(const std::string& path, unsigned mode = KFZ_MODE_IN | KFZ_MODE_BINARY, char* buffer = nullptr,
                unsigned buffer_size = 0);
  bool is_open() const { return m_buf.is_open(); }
  // The path the stream was opened on.
  const std::string& get_path() const { return m_path; }
  // Why the stream is not open: one line naming the file; empty when it is.
  const std::string& get_error() const { return m_error; }

 private:
  std::filebuf m_buf;
  std::string m_path;
  std::string m_error;
};

class KFZ_ZOFSTREAM : public std::ostream {
 public:
  KFZ_ZOFSTREAM(const std::string& path, unsigned mode = KFZ_MODE_OUT | KFZ_MODE_BINARY, char* buffer = nullptr,
                unsigned buffer_size = 0);
  // A closed stream, opened later with open().
  KFZ_ZOFSTREAM(std::nullptr_t, unsigned mode);
  // Opens the file; true when it is open. create, permissions and share are
  // accepted for the suite's signature (files are created with the process's
  // default permissions); buffer and buffer_size as for the constructor.
  bool open(const std::string& path, unsigned mode = KFZ_MODE_OUT | KFZ_MODE_BINARY, bool create = true,
            char* buffer = nullptr, unsigned buffer_size = 0, int permissions = -1, bool share = true);
  bool is_open() const { return m_buf.is_open(); }
  // Flushes and closes; false when a write or the close failed.
  bool close();
  // The path the stream was opened on (empty while it was never opened).
  const std::string& get_path() const { return m_path; }

 private:
  std::filebuf m_buf;
  std::string m_path;
};
