// velmar_bitstream_encryption_internal: helpers shared by the source units of
// the section encryption engine (run, regions, decryption): the block owner
// and the key-material hand-over, the bounded field reads of input blocks,
// the region-block sorting both walks use, and the message pieces that never
// show key bytes. Not for other callers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"

namespace velmar::encryption_detail {

using block_vector = std::vector<VELMAR_BITSTREAM_BLOCK>;

// The code of an action name in the category ACTION.
uint32_t action(const char* name);

// Unregisters, zeroes and frees a block's data (unless the tracker already
// freed it); clears the pointer.
void release_block(VELMAR_BITSTREAM_BLOCK& block);

// A block list that frees (and zeroes) the data of every block it still
// holds when it goes; a block moved elsewhere has its data pointer cleared.
struct owned_blocks {
  owned_blocks() = default;
  owned_blocks(const owned_blocks&) = delete;
  owned_blocks& operator=(const owned_blocks&) = delete;
  ~owned_blocks();
  void clear();
  // Drops the entries whose data moved elsewhere.
  void compact();
  block_vector list;
};

// The blocks the engine works on come from outside (a bitstream it is
// given), so their fields are read through a cursor over the block's own
// bytes: a block too short for a field is an internal error naming the
// block, the field, the offset and the size, never a read past its end.
inline velmar::byte_cursor block_cursor(const VELMAR_BITSTREAM_BLOCK& block, const char* what) {
  return velmar::byte_cursor(block.data, block.data == nullptr ? 0 : block.size, what);
}
inline uint32_t word_at(velmar::byte_cursor& in, uint32_t at, const char* field) {
  in.seek(at, field);
  return in.read_u32(field);
}
inline uint16_t half_at(velmar::byte_cursor& in, uint32_t at, const char* field) {
  in.seek(at, field);
  return in.read_u16(field);
}
// `count` bytes in place at `at`.
inline const uint8_t* bytes_at(velmar::byte_cursor& in, uint32_t at, uint32_t count, const char* field) {
  in.seek(at, field);
  return in.take(count, field);
}

// Appends a new 4096-byte zero block of the type (data registered) and returns its data.
uint8_t* append_block(block_vector& section, VELMAR_BISTREAM_BLOCK_TYPE type);

// Moves a registered array of key material (a result of
// VELMAR_COMMON_ENCRYPTION) into bytes that wipe themselves, and wipes and
// frees the array at once; empty for null.
inline velmar::secret_bytes take_secret_array(uint8_t*& p, uint32_t size) {
  velmar::secret_bytes out;
  // Sized, then one memcpy: assigning a range through the wiping allocator
  // copies byte by byte.
  if (p != nullptr) {
    out.resize(size);
    if (size != 0) std::memcpy(out.data(), p, size);
  }
  velmar::wipe_release_array(p, size);
  return out;
}

// "** ** ..." for `bytes` key bytes: how key bytes appear in messages.
std::string masked_key_text(uint32_t bytes);
// Bytes as "%02X %02X ..." (non-secret bytes only: IVs, challenge data).
std::string hex_line(const uint8_t* p, uint32_t count);

// The CNOC scrambling values a main descriptor may carry.
inline bool is_allowed_cnoc_scrambling(uint32_t v) {
  return v == 0 || v == 0xFFFFFFFF || v == 1 || v == 2 || v == 4 || v == 8 || v == 16 || v == 32 || v == 64;
}
inline constexpr const char* kCnocScramblingText =
    "m_cnoc_scrambling == 0 || m_cnoc_scrambling == 0xFFFFFFFF || m_cnoc_scrambling == 1 || m_cnoc_scrambling == 2 || "
    "m_cnoc_scrambling == 4 || m_cnoc_scrambling == 8 || m_cnoc_scrambling == 16 || m_cnoc_scrambling == 32 || "
    "m_cnoc_scrambling == 64";

// Sorts a data block of the open region into the DC0 or DC1 list by the
// region's data type (the caller then clears the block's data pointer).
void sort_region_block(VELMAR_BITSTREAM_BLOCK& block, const VELMAR_BITSTREAM_AES_INFO& info, block_vector& dc0,
                       block_vector& dc1);

}  // namespace velmar::encryption_detail
