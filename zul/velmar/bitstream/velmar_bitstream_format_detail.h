// velmar_bitstream_format_detail: the small block helpers that the units of
// VELMAR_BITSTREAM_FORMAT share (block record, hash chain, section and
// firmware packing, AES walk): action codes by name, digests, tracked data
// buffers, and bounded reads and writes of a block's bytes. Library-internal;
// not installed for hosts.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "bytes.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"

namespace velmar::format_detail {

// Action codes are never written as numbers: each is looked up by name in
// the ACTION category once, where it is first needed, and kept.
inline uint32_t action_code(const char* name) { return get_category_enum_value("ACTION", name); }

inline uint32_t hash_byte_of(ZUL_COMMON_XML_ENUM hash) { return hash == ZUL_COMMON_XML_ENUM_SHA_384 ? 48 : 32; }

// Digest of `size` bytes as a new[] array (32 or 48 bytes; null on failure).
inline uint8_t* block_digest(const uint8_t* data, uint32_t size, bool sha384) {
  return sha384 ? ZUL_COMMON::get_block_sha384(data, size) : ZUL_COMMON::get_block_sha256(data, size);
}

// First u32 of a block, 0 when it is shorter than 4 bytes.
inline uint32_t first_dword(const VELMAR_BITSTREAM_BLOCK& block) {
  return (block.data != nullptr && block.size >= 4) ? get_dword(block.data) : 0;
}

// A new zero-filled array of `size` bytes registered in the memory tracker.
inline uint8_t* new_tracked_buffer(uint32_t size) {
  auto* buffer = new (VELMAR_ZERO_TAG{}) uint8_t[size];
  VELMAR_TRACK_ARRAY(buffer);
  return buffer;
}

// Unregisters and frees a block's data buffer.
inline void release_block_data(VELMAR_BITSTREAM_BLOCK& block) {
  uint8_t* data = block.data;
  VELMAR_RELEASE_ARRAY(data);
  block.data = nullptr;
}

// ---------------------------------------------------------------------------
// Reading and filling blocks. Block bytes are read through the byte layer and
// written only at offsets checked against the block, so a malformed action
// block ends in an internal error, never in a read or write past its end.

// The bytes of a block, for reading.
inline bytes::reader block_bytes(const VELMAR_BITSTREAM_BLOCK& block) { return bytes::reader(block.data, block.size); }

// A new zero-filled tracked buffer of `size` bytes that starts with the given
// parts, back to back.
inline uint8_t* tracked_buffer_of(uint32_t size, std::initializer_list<bytes::reader> parts) {
  uint8_t* buffer = new_tracked_buffer(size);
  bytes::writer out(buffer, size);
  for (const bytes::reader& part : parts) {
    VELMAR_CHECK_F(out.put(part.data(), part.size()), "%zu bytes at byte %zu pass the end of a buffer of %u bytes",
                   part.size(), out.position(), static_cast<unsigned>(size));
  }
  return buffer;
}

// Copies bytes into a block at `offset`; the range must lie inside the block.
inline void write_into(VELMAR_BITSTREAM_BLOCK& block, uint64_t offset, bytes::reader source) {
  VELMAR_CHECK_F(offset <= block.size && source.size() <= block.size - offset,
                 "%zu bytes at byte %llu pass the end of a block of %u bytes", source.size(),
                 static_cast<unsigned long long>(offset), static_cast<unsigned>(block.size));
  if (source.size() != 0) std::memcpy(block.data + offset, source.data(), source.size());
}

inline void write_u32_into(VELMAR_BITSTREAM_BLOCK& block, uint64_t offset, uint32_t value) {
  uint8_t word[4];
  bytes::store_u32(word, value);
  write_into(block, offset, bytes::reader(word, 4));
}

}  // namespace velmar::format_detail
