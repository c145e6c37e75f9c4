// velmar_bitstream_firmware_packing: the finishing of a firmware image. IF
// actions join the actions they govern, the FIXED_ACTION grows by its digest
// table, the firmware is packed into 4 KB blocks and the table is filled with
// the digests of the blocks that follow.
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <memory>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format_detail.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::format_detail;

// ---------------------------------------------------------------------------
// Firmware packing.

void VELMAR_BITSTREAM_FORMAT::check_fixed_action_in_firmware(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                             uint32_t BLOCK_SIZE, bool test) {
  // Validates a firmware list before and during packing: the front block must be the CPU-routed,
  // hashable FIXED_ACTION block, and the count check below makes it the only one, so packing can
  // treat index 0 as the digest table's home.
  static const uint32_t FIXED_ACTION = action_code("FIXED_ACTION");
  VELMAR_CHECK(firmware.size(), "firmware.size()");
  const VELMAR_BITSTREAM_BLOCK& block = firmware.front();
  VELMAR_CHECK(block.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, "block.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
  // The digest table is written from byte 24 of this block, so a non-test header needs at least 24
  // bytes; test mode skips this and the header dword checks.
  VELMAR_CHECK(test || block.size >= 24, "test || block.size >= 24");
  VELMAR_CHECK(block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && block.hashable,
               "block.routing == FBGEN_BLOCK_ROUTING_TYPE1 && block.hashable");
  const bytes::reader action = block_bytes(block);
  VELMAR_CHECK(test || action.u32_at(0) == FIXED_ACTION, "test || get_dword(block.data) == FIXED_ACTION");
  VELMAR_CHECK(test || action.u32_at(4) == block.size, "test || get_dword(block.data + 4) == block.size");
  uint32_t fixed_action_count = 0;
  for (const auto& b : firmware) {
    // Every piece must fit in one packed block, since packing never splits a piece across blocks.
    VELMAR_CHECK(b.size <= BLOCK_SIZE, "block.size <= BLOCK_SIZE");
    VELMAR_CHECK_F(b.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || b.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK ||
                       b.type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK || b.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK ||
                       b.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                   "check_fixed_action_in_firmware() - Invaid block type 0x%08X", static_cast<unsigned>(b.type));
    if (b.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK) ++fixed_action_count;
  }
  VELMAR_CHECK(fixed_action_count == 1, "fixed_action_count == 1");
}

// Rebuilds the list so that each CPU IF_ACTION block absorbs the CPU actions that follow it. The
// number it absorbs is the u16 at offset 8. Non-CPU blocks pass through without using up that
// count.
void VELMAR_BITSTREAM_FORMAT::manager_if_blocks(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t BLOCK_SIZE) {
  static const uint32_t IF_ACTION = action_code("IF_ACTION");
  // The list is rebuilt from a copy so that clearing and appending to firmware does not disturb
  // the loop over the original blocks.
  std::vector<VELMAR_BITSTREAM_BLOCK> temp(firmware);
  firmware.clear();
  uint32_t if_action_count = 0;
  size_t if_start_index = 0;
  for (auto& block : temp) {
    VELMAR_CHECK(block.size > 0 && (block.size % 4) == 0, "temp.front().size > 0 && (temp.front().size % 4) == 0");
    const bool cpu = block.routing == FBGEN_BLOCK_ROUTING_TYPE1;
    const bytes::reader action = block_bytes(block);
    if (cpu && action.u32_at(0) == IF_ACTION) {
      VELMAR_CHECK(action.u32_at(4) == block.size, "temp.front().size == get_dword(temp.front().data + 4)");
      VELMAR_CHECK(block.size >= 12, "temp.front().size >= 12");
      VELMAR_CHECK(block.size <= BLOCK_SIZE, "temp.front().size <= BLOCK_SIZE");
      velmar::byte_cursor if_action(action, "IF_ACTION");
      if_action.seek(8, "governed action count");
      // Following CPU blocks are merged until this count reaches zero. Example: an IF block of 16
      // bytes with count 2, followed by CPU actions of 8 and 12 bytes, becomes one 36-byte block.
      if_action_count = if_action.read_u16("governed action count");
      if_start_index = firmware.size();
      firmware.push_back(block);
    } else if (cpu && if_action_count > 0) {
      VELMAR_CHECK(action.u32_at(4) == block.size, "temp.front().size == get_dword(temp.front().data + 4)");
      // This reference stays valid because this branch never appends to firmware.
      VELMAR_BITSTREAM_BLOCK& if_block = firmware.at(if_start_index);
      // The sum is widened to 64 bits so two large sizes cannot wrap past the limit check.
      VELMAR_CHECK(uint64_t(if_block.size) + block.size <= BLOCK_SIZE,
                   "(firmware.at(if_start_index).size + temp.front().size) <= BLOCK_SIZE");
      const uint32_t joined_size = if_block.size + block.size;
      uint8_t* joined = tracked_buffer_of(joined_size, {block_bytes(if_block), block_bytes(block)});
      release_block_data(if_block);
      release_block_data(block);
      if_block.data = joined;
      if_block.size = joined_size;
      --if_action_count;
    } else {
      firmware.push_back(block);
    }
  }
  // Only the most recent IF group is checked here: it must have received every action it governs.
  VELMAR_CHECK(if_action_count == 0, "if_action_count == 0");
}

// Simulates the packing done by firmware_resize_and_repack_data and returns the number of
// BLOCK_SIZE blocks it would produce. reserved is added to the first CPU block, which leaves room
// for a digest table of that many bytes.
uint32_t VELMAR_BITSTREAM_FORMAT::calculate_firmware_4k_block(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                              uint32_t reserved, uint32_t BLOCK_SIZE) {
  VELMAR_CHECK(firmware.size() && firmware.front().routing == FBGEN_BLOCK_ROUTING_TYPE1, "block_index > 0");
  uint32_t block_count = 0;
  uint64_t data_size = 0;  // fill of the running CPU block
  bool first = true;
  for (const auto& block : firmware) {
    // Non-CPU blocks do not close the running CPU block, so later CPU actions can still fill it,
    // the same as in the repack step.
    if (block.routing == FBGEN_BLOCK_ROUTING_TYPE1) {
      if (first) {
        data_size = uint64_t(block.size) + reserved;
        first = false;
      } else {
        VELMAR_CHECK(data_size <= BLOCK_SIZE, "data_size <= BLOCK_SIZE");
        if (data_size + block.size <= BLOCK_SIZE) {
          data_size += block.size;
          continue;
        }
        // Example with BLOCK_SIZE 4096: CPU blocks of 3000 and 1000 bytes share a fill of 4000. A
        // further 200-byte block does not fit, so it closes that block and starts a new fill of
        // 200.
        ++block_count;
        data_size = block.size;
      }
      VELMAR_CHECK_F(data_size <= BLOCK_SIZE, "Size %d exceed maximum block size of %d", static_cast<int>(data_size),
                     static_cast<int>(BLOCK_SIZE));
    } else {
      VELMAR_CHECK(block.size == BLOCK_SIZE, "block.size == BLOCK_SIZE");
      ++block_count;
    }
  }
  // The open CPU block still counts as one block if it holds any data.
  return block_count + (data_size > 0 ? 1 : 0);
}

void VELMAR_BITSTREAM_FORMAT::firmware_update_fixed_action_prep(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                                ZUL_COMMON_XML_ENUM hash, uint32_t indent,
                                                                uint32_t BLOCK_SIZE, uint32_t HASH_BYTE, bool test) {
  (void)hash;
  // The table holds one entry for each block after the first, and its size can push the count up.
  // So the count is taken first without a table, then again with the table reserved, and once more
  // if the count changed.
  const uint32_t pre_block_count = calculate_firmware_4k_block(firmware, 0, BLOCK_SIZE);
  // A positive count keeps pre_block_count - 1 from wrapping below zero.
  VELMAR_CHECK(pre_block_count > 0, "pre_block_count > 0");
  uint32_t post_block_count = calculate_firmware_4k_block(firmware, HASH_BYTE * (pre_block_count - 1), BLOCK_SIZE);
  if (post_block_count != pre_block_count) {
    post_block_count = calculate_firmware_4k_block(firmware, HASH_BYTE * (post_block_count - 1), BLOCK_SIZE);
  }
  VELMAR_CHECK(post_block_count > 0, "post_block_count > 0");
  // A single block has nothing to hash, so the FIXED_ACTION is left unchanged.
  if (post_block_count < 2) return;

  record_message(nullptr, 0, indent == 0xFFFFFFFFu ? 0 : indent, "Update FIXED action");
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, test);
  VELMAR_BITSTREAM_BLOCK& fixed = firmware.front();
  // Example: post_block_count 4 with HASH_BYTE 32 reserves 96 bytes, enough for three entries.
  const uint32_t table = HASH_BYTE * (post_block_count - 1);
  const uint32_t new_size = fixed.size + table;
  uint8_t* grown = tracked_buffer_of(new_size, {block_bytes(fixed)});
  release_block_data(fixed);
  fixed.data = grown;
  fixed.size = new_size;
  // The size at offset 4 and the entry count at offset 12 are written only when the block is big
  // enough to hold both dwords.
  if (new_size >= 16) {
    write_u32_into(fixed, 4, new_size);
    write_u32_into(fixed, 12, post_block_count - 1);
  }
}

void VELMAR_BITSTREAM_FORMAT::firmware_resize_and_repack_data(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                              uint32_t BLOCK_SIZE) {
  VELMAR_CHECK(firmware.size(), "firmware.size()");
  // Any block size other than 4096 uses the relaxed test checks.
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, BLOCK_SIZE != 4096);
  std::vector<VELMAR_BITSTREAM_BLOCK> temp(firmware);
  firmware.clear();
  const size_t none = SIZE_MAX;
  // An index is kept instead of a reference because push_back can reallocate firmware.
  size_t open_block = none;  // index of the open CPU block
  uint32_t cpu_data_index = 0;
  for (auto& piece : temp) {
    VELMAR_CHECK(piece.size > 0 && piece.size <= BLOCK_SIZE, "temp.front().size > 0 && temp.front().size <= BLOCK_SIZE");
    if (piece.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK || piece.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      VELMAR_CHECK(!piece.pause_point, "!temp.front().pause_point");
      bool started = false;
      // A CPU piece that already fills a whole block is kept as it is and closes the open block.
      if (piece.size == BLOCK_SIZE) {
        open_block = none;
        firmware.push_back(piece);
        started = true;
      } else if (open_block != none && uint64_t(cpu_data_index) + piece.size <= BLOCK_SIZE) {
        VELMAR_CHECK(cpu_data_index <= BLOCK_SIZE, "cpu_data_index <= BLOCK_SIZE");
        write_into(firmware[open_block], cpu_data_index, block_bytes(piece));
        cpu_data_index += piece.size;
        release_block_data(piece);
      } else {
        // When a piece does not fit, a new block is opened. Its first piece sits at offset 0, and
        // cpu_data_index marks where the next piece will be written.
        uint8_t* buffer = tracked_buffer_of(BLOCK_SIZE, {block_bytes(piece)});
        cpu_data_index = piece.size;
        firmware.emplace_back(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, BLOCK_SIZE, buffer, false, "");
        open_block = firmware.size() - 1;
        release_block_data(piece);
        started = true;
      }
      // Blocks that begin with an ordinary action carry plain firmware data.
      if (started && piece.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
        firmware.back().set_type(VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK);
      }
    } else if (piece.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || piece.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK ||
               piece.type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK) {
      // DC0, DC1 and HPS data blocks must already be full size. They are passed through without
      // closing the open CPU block.
      VELMAR_CHECK_F(piece.size == BLOCK_SIZE, "Type %03X should be 0x%08X size, but found 0x%08X size",
                     static_cast<unsigned>(piece.data_type), static_cast<unsigned>(BLOCK_SIZE),
                     static_cast<unsigned>(piece.size));
      firmware.push_back(piece);
    } else {
      VELMAR_FAIL(
          "temp.front().type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || temp.front().type == "
          "VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK || temp.front().type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK");
    }
  }
  record_message(nullptr, 0, 2, "Packing %d block(s) to become %d 4K-Block(s)", static_cast<int>(temp.size()),
                 static_cast<int>(firmware.size()));
}

void VELMAR_BITSTREAM_FORMAT::firmware_update_fixed_action(const uint8_t* source, uint8_t* destination,
                                                           ZUL_COMMON_XML_ENUM hash, bool test, uint32_t index) {
  // Test mode writes an 8-byte entry holding the block index and a fixed marker, which matches the
  // 8-byte HASH_BYTE used in test mode.
  if (test) {
    bytes::writer entry(destination, 8);
    entry.u32(index);
    entry.u32(0x12345678);
    return;
  }
  const bool sha384 = hash == ZUL_COMMON_XML_ENUM_SHA_384;
  // The digest always covers 4096 bytes, which is the non-test block size.
  const std::unique_ptr<uint8_t[]> digest(block_digest(source, 4096, sha384));
  VELMAR_CHECK(digest != nullptr, "digest != NULL");
  // A SHA-384 digest is 48 bytes and a SHA-256 digest is 32. The copy is capped at 48, the size of
  // the caller's entry buffer.
  std::memcpy(destination, digest.get(), std::min<uint32_t>(sha384 ? 48 : 32, 48));
}

void VELMAR_BITSTREAM_FORMAT::firmware_update_fixed_action_final(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware,
                                                                 ZUL_COMMON_XML_ENUM hash, uint32_t indent,
                                                                 uint32_t BLOCK_SIZE, uint32_t HASH_BYTE, bool test) {
  (void)indent;
  // After repacking, every block is full, so this count with no reserve should equal the list
  // length. The check at the end enforces this.
  const uint32_t block_count = calculate_firmware_4k_block(firmware, 0, BLOCK_SIZE);
  const uint32_t expected_block_count = DWORD(firmware.size());
  if (block_count > 1) {
    for (const auto& block : firmware) VELMAR_CHECK(block.size == BLOCK_SIZE, "(*i).size == BLOCK_SIZE");
    // Each entry is made aside and written into the table from byte 24.
    VELMAR_CHECK(HASH_BYTE <= 48, "HASH_BYTE <= 48");
    uint8_t entry[48] = {};
    for (uint32_t i = 1; i < firmware.size(); ++i) {
      firmware_update_fixed_action(firmware[i].data, entry, hash, test, i);
      // Entry i goes at byte 24 + (i-1)*HASH_BYTE of the front block. Example: with HASH_BYTE 32,
      // the entry for block 3 starts at byte 88.
      write_into(firmware.front(), 24 + uint64_t(i - 1) * HASH_BYTE, bytes::reader(entry, HASH_BYTE));
    }
  }
  VELMAR_CHECK(block_count == expected_block_count, "block_count == expected_block_count");
}

void VELMAR_BITSTREAM_FORMAT::finalize_firmware(std::vector<VELMAR_BITSTREAM_BLOCK>& firmware, uint32_t indent,
                                                ZUL_COMMON_XML_ENUM hash, bool test) {
  VELMAR_CHECK(hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384,
               "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384");
  // Test mode uses small 64-byte blocks and 8-byte entries so the packing can be run without real
  // digests.
  const uint32_t BLOCK_SIZE = test ? 64 : 4096;
  const uint32_t HASH_BYTE = test ? 8 : hash_byte_of(hash);
  check_fixed_action_in_firmware(firmware, BLOCK_SIZE, test);
  // IF groups are merged before the blocks are counted, because merging changes the sizes being
  // packed.
  manager_if_blocks(firmware, BLOCK_SIZE);
  const uint32_t firmware_count = DWORD(firmware.size());
  firmware_update_fixed_action_prep(firmware, hash, indent, BLOCK_SIZE, HASH_BYTE, test);
  // The prep step may only enlarge the front block, never add or remove blocks.
  VELMAR_CHECK(firmware_count == DWORD(firmware.size()), "firmware_count == DWORD(firmware.size())");
  firmware_resize_and_repack_data(firmware, BLOCK_SIZE);
  // Digests are written last, after every block's bytes are final.
  firmware_update_fixed_action_final(firmware, hash, indent, BLOCK_SIZE, HASH_BYTE, test);
}
