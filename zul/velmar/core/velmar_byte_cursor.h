// velmar_byte_cursor: a bounds-checked reading cursor over a byte buffer, for
// every parser of outside input (RBF, PTAG, key and chain files, PEM, CERT,
// writeback and firmware images). Reads never pass the end: a short read is an
// internal error that names the field, the offset and the sizes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "velmar.h"

namespace velmar {

class byte_cursor {
 public:
  byte_cursor(const uint8_t* data, size_t size, std::string what = "buffer")
      : m_data(data), m_size(data == nullptr ? 0 : size), m_what(std::move(what)) {}

  size_t position() const { return m_pos; }
  size_t size() const { return m_size; }
  size_t remaining() const { return m_size - m_pos; }
  bool empty() const { return m_pos == m_size; }
  const uint8_t* current() const { return m_data + m_pos; }

  // True when `count` more bytes can be read.
  bool has(size_t count) const { return count <= remaining(); }

  uint8_t read_u8(const char* field) {
    need(1, field);
    return m_data[m_pos++];
  }
  uint16_t read_u16(const char* field) {
    need(2, field);
    uint16_t v = get_word(m_data + m_pos);
    m_pos += 2;
    return v;
  }
  uint32_t read_u32(const char* field) {
    need(4, field);
    uint32_t v = get_dword(m_data + m_pos);
    m_pos += 4;
    return v;
  }
  uint64_t read_u64(const char* field) {
    need(8, field);
    uint64_t v = get_qword(m_data + m_pos);
    m_pos += 8;
    return v;
  }
  // Copies `count` bytes out and advances.
  void read_bytes(uint8_t* out, size_t count, const char* field) {
    need(count, field);
    if (count != 0) std::memcpy(out, m_data + m_pos, count);
    m_pos += count;
  }
  // Points at `count` bytes in place and advances.
  const uint8_t* take(size_t count, const char* field) {
    need(count, field);
    const uint8_t* p = m_data + m_pos;
    m_pos += count;
    return p;
  }
  void skip(size_t count, const char* field) {
    need(count, field);
    m_pos += count;
  }
  // A cursor over the next `count` bytes; this one advances past them.
  byte_cursor sub(size_t count, const char* field) {
    const uint8_t* p = take(count, field);
    return byte_cursor(p, count, m_what + "." + field);
  }
  // Moves to an absolute offset within the buffer.
  void seek(size_t offset, const char* field) {
    if (offset > m_size) {
      VELMAR_FAIL_F("%s: %s at offset %zu is past the end (size %zu)", m_what.c_str(), field, offset, m_size);
    }
    m_pos = offset;
  }

 private:
  void need(size_t count, const char* field) const {
    if (count > remaining()) {
      VELMAR_FAIL_F("%s: %s needs %zu bytes at offset %zu, but only %zu remain (size %zu)", m_what.c_str(), field,
                    count, m_pos, remaining(), m_size);
    }
  }

  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  std::string m_what;
};

}  // namespace velmar
