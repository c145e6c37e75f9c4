// bytes: the shared byte layer of the library and the platform stand-ins.
//
// Every binary layout of the system is little-endian. This header holds the
// one set of little-endian loads and stores, a reader over a byte range in
// the manner of a bounds-checked byte string (every read either succeeds or
// returns false and leaves the reader unchanged; nothing is ever read past the
// end) and a writer that appends to a growing vector or fills a fixed range
// and refuses what does not fit. Parsers of outside input read through
// `reader` (or a layer over it that raises its own errors); no parser does
// pointer arithmetic of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bytes {

// ----- little-endian loads and stores ---------------------------------------
// The caller guarantees that the width lies inside its buffer; any alignment.
inline uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t load_u64(const uint8_t* p) {
  return static_cast<uint64_t>(load_u32(p)) | static_cast<uint64_t>(load_u32(p + 4)) << 32;
}
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void store_u64(uint8_t* p, uint64_t v) {
  store_u32(p, static_cast<uint32_t>(v));
  store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ----- reader -----------------------------------------------------------------
// A view of [data, data + size) with a position. Reads advance only when they
// succeed. Copyable: a copy is an independent look-ahead.
class reader {
 public:
  reader() = default;
  reader(const uint8_t* data, size_t size) : m_data(data), m_size(data == nullptr ? 0 : size) {}
  explicit reader(const std::vector<uint8_t>& v) : reader(v.data(), v.size()) {}
  explicit reader(std::string_view s) : reader(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  size_t position() const { return m_pos; }
  size_t remaining() const { return m_size - m_pos; }
  bool empty() const { return m_pos == m_size; }
  bool has(size_t count) const { return count <= remaining(); }
  // The unread bytes (valid while the underlying buffer lives).
  const uint8_t* current() const { return m_data + m_pos; }

  bool u8(uint8_t& out) { return fixed(1, [&](const uint8_t* p) { out = p[0]; }); }
  bool u16(uint16_t& out) { return fixed(2, [&](const uint8_t* p) { out = load_u16(p); }); }
  bool u32(uint32_t& out) { return fixed(4, [&](const uint8_t* p) { out = load_u32(p); }); }
  bool u64(uint64_t& out) { return fixed(8, [&](const uint8_t* p) { out = load_u64(p); }); }

  std::optional<uint8_t> u8() { return get<uint8_t>(&reader::u8); }
  std::optional<uint16_t> u16() { return get<uint16_t>(&reader::u16); }
  std::optional<uint32_t> u32() { return get<uint32_t>(&reader::u32); }
  std::optional<uint64_t> u64() { return get<uint64_t>(&reader::u64); }

  // Copies `count` bytes out.
  bool copy(void* out, size_t count) {
    return fixed(count, [&](const uint8_t* p) {
      if (count != 0) std::memcpy(out, p, count);
    });
  }
  // Points at `count` bytes in place.
  bool take(size_t count, const uint8_t*& out) {
    return fixed(count, [&](const uint8_t* p) { out = p; });
  }
  bool skip(size_t count) {
    return fixed(count, [](const uint8_t*) {});
  }
  // A reader over the next `count` bytes; this one advances past them.
  bool sub(size_t count, reader& out) {
    return fixed(count, [&](const uint8_t* p) { out = reader(p, count); });
  }
  // A reader over bytes [offset, offset + count) of the whole range, the
  // position untouched (for layouts that point at their parts by offset).
  bool slice(size_t offset, size_t count, reader& out) const {
    if (offset > m_size || count > m_size - offset) return false;
    out = reader(m_data + offset, count);
    return true;
  }
  // Moves to an absolute offset within the range (the end included).
  bool seek(size_t offset) {
    if (offset > m_size) return false;
    m_pos = offset;
    return true;
  }
  // Reads a 32-bit word at an absolute offset without moving.
  std::optional<uint32_t> u32_at(size_t offset) const {
    if (offset > m_size || 4 > m_size - offset) return std::nullopt;
    return load_u32(m_data + offset);
  }

 private:
  template <class F>
  bool fixed(size_t count, F&& f) {
    if (!has(count)) return false;
    f(m_data + m_pos);
    m_pos += count;
    return true;
  }
  template <class T>
  std::optional<T> get(bool (reader::*read)(T&)) {
    T v{};
    if (!(this->*read)(v)) return std::nullopt;
    return v;
  }

  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;
};

// ----- writer -----------------------------------------------------------------
// Appends little-endian values. Over a vector it grows (up to `limit` bytes);
// over a fixed range it refuses what does not fit. A refused write changes
// nothing and returns false.
class writer {
 public:
  explicit writer(std::vector<uint8_t>& out, size_t limit = SIZE_MAX) : m_vec(&out), m_limit(limit) {}
  writer(uint8_t* data, size_t size) : m_fixed(data), m_limit(size) {}

  size_t position() const { return m_vec != nullptr ? m_vec->size() : m_pos; }
  // Zero when a vector handed in already holds `limit` bytes or more.
  size_t remaining() const { return position() >= m_limit ? 0 : m_limit - position(); }

  bool u8(uint8_t v) { return put(&v, 1); }
  bool u16(uint16_t v) {
    uint8_t b[2];
    store_u16(b, v);
    return put(b, 2);
  }
  bool u32(uint32_t v) {
    uint8_t b[4];
    store_u32(b, v);
    return put(b, 4);
  }
  bool u64(uint64_t v) {
    uint8_t b[8];
    store_u64(b, v);
    return put(b, 8);
  }
  bool put(const void* p, size_t count) {
    if (count > remaining()) return false;
    if (count == 0) return true;
    if (m_vec != nullptr) {
      const auto* b = static_cast<const uint8_t*>(p);
      m_vec->insert(m_vec->end(), b, b + count);
    } else {
      std::memcpy(m_fixed + m_pos, p, count);
      m_pos += count;
    }
    return true;
  }
  bool put(std::string_view s) { return put(s.data(), s.size()); }
  bool fill(uint8_t value, size_t count) {
    if (count > remaining()) return false;
    if (m_vec != nullptr) {
      m_vec->insert(m_vec->end(), count, value);
    } else {
      std::memset(m_fixed + m_pos, value, count);
      m_pos += count;
    }
    return true;
  }
  // Overwrites a 32-bit word already written (length fields filled in last).
  bool patch_u32(size_t offset, uint32_t v) {
    if (offset > position() || 4 > position() - offset) return false;
    store_u32((m_vec != nullptr ? m_vec->data() : m_fixed) + offset, v);
    return true;
  }

 private:
  std::vector<uint8_t>* m_vec = nullptr;
  uint8_t* m_fixed = nullptr;
  size_t m_pos = 0;
  size_t m_limit = SIZE_MAX;
};

// Moves `count` bytes from offset `from` to offset `to` inside a buffer of
// `size` bytes (the ranges may overlap). False, with nothing moved, when
// either range passes the end.
inline bool move_within(uint8_t* base, size_t size, size_t from, size_t to, size_t count) {
  if (from > size || count > size - from || to > size || count > size - to) return false;
  if (count != 0) std::memmove(base + to, base + from, count);
  return true;
}
// Sets `count` bytes at `at` inside a buffer of `size` bytes; false, with
// nothing written, when the range passes the end.
inline bool fill_within(uint8_t* base, size_t size, size_t at, uint8_t value, size_t count) {
  if (at > size || count > size - at) return false;
  if (count != 0) std::memset(base + at, value, count);
  return true;
}

}  // namespace bytes
