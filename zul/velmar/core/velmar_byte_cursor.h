// velmar_byte_cursor: the library's layer over the shared byte reader, for
// every parser of outside input (RBF, PTAG, key and chain files, PEM, CERT,
// writeback and firmware images). Reads never pass the end: a short read is an
// internal error that names the field, the offset and the sizes. Code that
// must decide on its own what a short read means uses `bytes::reader` itself
// (`reader()` hands out the one underneath).
#pragma once

#include <cstdint>
#include <string>

#include "bytes.h"
#include "velmar/core/velmar.h"

namespace velmar {

class byte_cursor {
 public:
  byte_cursor(const uint8_t* data, size_t size, std::string what = "buffer")
      : m_in(data, size), m_what(std::move(what)) {}
  byte_cursor(bytes::reader in, std::string what) : m_in(in), m_what(std::move(what)) {}

  size_t position() const { return m_in.position(); }
  size_t size() const { return m_in.size(); }
  size_t remaining() const { return m_in.remaining(); }
  bool empty() const { return m_in.empty(); }
  const uint8_t* current() const { return m_in.current(); }
  const bytes::reader& reader() const { return m_in; }

  // True when `count` more bytes can be read.
  bool has(size_t count) const { return m_in.has(count); }

  uint8_t read_u8(const char* field) { return must(m_in.u8(), 1, field); }
  uint16_t read_u16(const char* field) { return must(m_in.u16(), 2, field); }
  uint32_t read_u32(const char* field) { return must(m_in.u32(), 4, field); }
  uint64_t read_u64(const char* field) { return must(m_in.u64(), 8, field); }
  // Copies `count` bytes out and advances.
  void read_bytes(uint8_t* out, size_t count, const char* field) {
    if (!m_in.copy(out, count)) short_read(count, field);
  }
  // Points at `count` bytes in place and advances.
  const uint8_t* take(size_t count, const char* field) {
    const uint8_t* p = nullptr;
    if (!m_in.take(count, p)) short_read(count, field);
    return p;
  }
  void skip(size_t count, const char* field) {
    if (!m_in.skip(count)) short_read(count, field);
  }
  // A cursor over the next `count` bytes; this one advances past them.
  byte_cursor sub(size_t count, const char* field) {
    bytes::reader part;
    if (!m_in.sub(count, part)) short_read(count, field);
    return byte_cursor(part, m_what + "." + field);
  }
  // Moves to an absolute offset within the buffer.
  void seek(size_t offset, const char* field) {
    if (!m_in.seek(offset)) {
      VELMAR_FAIL_F("%s: %s at offset %zu is past the end (size %zu)", m_what.c_str(), field, offset, m_in.size());
    }
  }

 private:
  template <class T>
  T must(std::optional<T> v, size_t count, const char* field) const {
    if (!v) short_read(count, field);
    return *v;
  }
  [[noreturn]] void short_read(size_t count, const char* field) const {
    VELMAR_FAIL_F("%s: %s needs %zu bytes at offset %zu, but only %zu remain (size %zu)", m_what.c_str(), field,
                  count, m_in.position(), m_in.remaining(), m_in.size());
  }

  bytes::reader m_in;
  std::string m_what;
};

}  // namespace velmar
