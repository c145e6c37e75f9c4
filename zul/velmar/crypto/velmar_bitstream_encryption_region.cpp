// velmar_bitstream_encryption_region: the encrypted regions of the engine. A
// SECTOR_GROUP_ACTION, SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION and the data
// blocks it governs on DC0 and DC1 form a region; each direction is encrypted
// under its own key, whose IV goes into the action (which grows by 16 bytes,
// and by 4 more when a sector group's route bitmap needs another word), and
// decryption undoes it. Every shift inside the 4 KB action block is bounds
// checked; a region that would overflow its block is refused, never split.
#include <cstring>

#include "bytes.h"
#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/crypto/velmar_bitstream_encryption_internal.h"
#include "velmar/core/velmar_common.h"

#include "velmar/core/velmar_unit.h"

using namespace velmar::encryption_detail;
namespace aa = velmar::aes_action;

namespace {

// Moves bytes inside the 4 KB action block; a range past the block is an internal error.
void shift_bytes(uint8_t* block_addr, uint32_t from, uint32_t to, uint32_t count) {
  // A false result from move_within fails the check with the byte count and both offsets, so no
  // move ever reaches past the 4 KB block.
  VELMAR_CHECK_F(bytes::move_within(block_addr, _4K_SIZE_, from, to, count),
                 "Action block shift of %u bytes from %u to %u passes the block size of %u", count, from, to,
                 _4K_SIZE_);
}
// Clears count bytes from offset at under the same block bound as shift_bytes. Here it clears the
// new bitmap word when an IV is inserted, and the freed block tail when one is removed.
void zero_bytes(uint8_t* block_addr, uint32_t at, uint32_t count) {
  VELMAR_CHECK_F(bytes::fill_within(block_addr, _4K_SIZE_, at, 0, count),
                 "Action block clear of %u bytes at %u passes the block size of %u", count, at, _4K_SIZE_);
}

// Cuts data into 4096-byte blocks of the type (the last zero-filled) and
// appends them. Each block is written whole here, so it is not zero-filled
// first: a region is most of a bitstream, and every pass over it counts.
void append_cut(block_vector& blocks, const uint8_t* data, uint32_t size, VELMAR_BISTREAM_BLOCK_TYPE type) {
  // Reserves one slot per started 4 KB block. For example, size 9000 gives (9000 + 4095) / 4096 =
  // 3 new blocks.
  blocks.reserve(blocks.size() + (size + _4K_SIZE_ - 1) / _4K_SIZE_);
  for (uint32_t at = 0; at < size; at += _4K_SIZE_) {
    velmar::tracked_ptr<uint8_t[]> block = velmar::make_tracked_array_for_overwrite<uint8_t>(_4K_SIZE_);
    // Every block but the last takes 4096 bytes. With size 9000 the last takes 9000 - 8192 = 808
    // bytes, and the memset below clears the other 3288.
    const uint32_t count = std::min<uint32_t>(_4K_SIZE_, size - at);
    std::memcpy(block.get(), data + at, count);
    std::memset(block.get() + count, 0, _4K_SIZE_ - count);
    // The descriptor is built from the raw pointer before release is called, so the tracked
    // pointer still holds the array while emplace_back runs. Each new block takes the type of the
    // data it was cut from.
    blocks.emplace_back(type, _4K_SIZE_, block.get(), false, "");
    block.release();
  }
}

// Makes room for a region's IV at `aes_offset` of the action at `position`
// (and for 4 more bytes of route bitmap at its end) and writes the IV. The
// action grows into the block's zero tail, which is checked first.
void insert_region_iv(uint8_t* block_addr, uint32_t position, uint32_t action_size, uint32_t aes_offset,
                      uint32_t extra_routing, const uint8_t* iv) {
  // The shifts below push exactly these 16 + extra_routing bytes off the block's end. Requiring
  // them to be zero means nothing but padding is lost. With extra_routing 4, bytes 4076 to 4095
  // are checked.
  for (uint32_t i = 0; i < 16 + extra_routing; ++i) {
    VELMAR_CHECK(block_addr[_4K_SIZE_ - i - 1] == 0, "block_addr[_4K_SIZE_ - i - 1] == 0");
  }
  // The grown action must end inside the block; checked before anything
  // moves, so that an action ending in the block's last 20 bytes is refused
  // with this text rather than by the shift that could not take place.
  VELMAR_CHECK(uint64_t(position) + action_size + 16 + extra_routing <= _4K_SIZE_,
               "(prev_size + action_size + 16 + extra_routing) <= _4K_SIZE_");
  // The action's end is taken before any shift, so both branches below measure from the action as
  // it was before this direction.
  const uint32_t action_end = position + action_size;
  // When a new bitmap word is needed, everything after the action first moves 20 bytes on. The
  // last 4 of the 20 freed bytes become the new zero bitmap word at the action's new end. Then the
  // action's bytes from aes_offset move 16 on into the other 16, opening the IV gap.
  if (extra_routing == 4) {
    // Moves every byte from the action's end up to the last 20 bytes of the block. The 20 bytes
    // that drop off are the zero tail checked above.
    shift_bytes(block_addr, action_end, action_end + 20, _4K_SIZE_ - 20 - action_end);
    zero_bytes(block_addr, action_end + 16, 4);
    // The aes_offset must lie strictly inside the action here, so the second shift has at least
    // one byte to move. locate_aes_action alone allows aes_offset to equal the action size.
    VELMAR_CHECK(action_size > aes_offset, "action_size > current_aes_offset");
    shift_bytes(block_addr, position + aes_offset, position + aes_offset + 16, action_size - aes_offset);
  } else {
    // Without a new bitmap word, one shift moves everything from the IV offset to the block's end
    // 16 bytes on. The action's tail and all later actions move together.
    shift_bytes(block_addr, position + aes_offset, position + aes_offset + 16, _4K_SIZE_ - 16 - position - aes_offset);
  }
  std::memcpy(block_addr + position + aes_offset, iv, 16);
  // The size field counts the IV and any new bitmap word. For example, a 64-byte action becomes 80
  // bytes, or 84 bytes with a new word.
  put_dword(block_addr + position + aa::size_at, action_size + 16 + extra_routing);
}

// The inverse: takes the IV (and 4 bytes of route bitmap) out of the action
// and clears the block's tail that this frees.
void remove_region_iv(uint8_t* block_addr, uint32_t position, uint32_t action_size, uint32_t aes_offset,
                      uint32_t extra_routing) {
  // The action_size passed in is the grown size, so action_end here is the end of the encrypted
  // action, IV and bitmap included.
  const uint32_t action_end = position + action_size;
  // With a bitmap word to drop, the bytes after the IV first close the 16-byte gap. Then
  // everything from the old end moves back 20 bytes. This overwrites the action's last 4 bytes,
  // which is its last bitmap word.
  if (extra_routing == 4) {
    VELMAR_CHECK(action_size > aes_offset, "action_size > current_aes_offset");
    shift_bytes(block_addr, position + aes_offset + 16, position + aes_offset, action_size - aes_offset - 16);
    shift_bytes(block_addr, action_end, action_end - 20, _4K_SIZE_ - action_end);
  } else {
    // Without a bitmap change, one shift closes the IV gap. All later actions in the block move
    // back 16 bytes with it.
    shift_bytes(block_addr, position + aes_offset + 16, position + aes_offset, _4K_SIZE_ - position - aes_offset - 16);
  }
  // The freed tail is cleared, so a later insert_region_iv on this block again finds the zero
  // bytes it requires.
  zero_bytes(block_addr, _4K_SIZE_ - 16 - extra_routing, 16 + extra_routing);
  put_dword(block_addr + position + aa::size_at, action_size - 16 - extra_routing);
}

}  // namespace

namespace velmar::encryption_detail {

// Routes one block of a region into the DC0 or DC1 list by the region's data type. A config region
// may fill both sides. A setup region may fill only one side: a DC0 block arriving after DC1
// blocks, or the reverse, fails. An HPS region takes DC0 blocks only, and any other data type
// fails.
void sort_region_block(VELMAR_BITSTREAM_BLOCK& block, const VELMAR_BITSTREAM_AES_INFO& info, block_vector& dc0,
                       block_vector& dc1) {
  const uint32_t t = block.type;
  if (info.data_type == VELMAR_BITSTREAM_CONFIG_DATA) {
    if (t == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK) {
      dc0.push_back(block);
    } else {
      VELMAR_CHECK(t == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK,
                   "section.front().type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK");
      dc1.push_back(block);
    }
  } else if (info.data_type == VELMAR_BITSTREAM_SETUP_DATA) {
    if (t == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK) {
      VELMAR_CHECK(dc1.size() == 0, "dc1_block.size() == 0");
      dc0.push_back(block);
    } else {
      VELMAR_CHECK(t == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
                   "section.front().type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK");
      VELMAR_CHECK(dc0.size() == 0, "dc0_block.size() == 0");
      dc1.push_back(block);
    }
  } else if (info.data_type == VELMAR_BITSTREAM_HPS_DATA) {
    VELMAR_CHECK(t == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, "section.front().type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK");
    VELMAR_CHECK(dc1.size() == 0, "dc1_block.size() == 0");
    dc0.push_back(block);
  } else {
    VELMAR_FAIL("aes_info.front().data_type == VELMAR_BITSTREAM_HPS_DATA");
  }
}

}  // namespace velmar::encryption_detail

// Takes each direction's IV offset within the action from the region's front AES info; 0 stands
// for a direction with no data. A config region carries two offsets, DC0 then DC1. A setup region
// carries one, given to whichever side has blocks. An HPS region carries one, for DC0. Any other
// data type leaves both offsets 0.
void VELMAR_BITSTREAM_ENCRYPTION::get_region_aes_offsets(const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info,
                                                         uint32_t& dc0_offset, uint32_t& dc1_offset,
                                                         const block_list& dc0, const block_list& dc1) {
  VELMAR_CHECK(aes_info.size() > 0 && aes_info.front().block_count == 0,
               "aes_info.size() > 0 && aes_info.front().block_count == 0");
  // At least one side must hold blocks; otherwise the setup case below could not pick a side.
  VELMAR_CHECK((dc0.size() + dc1.size()) > 0, "(dc0_blocks.size() + dc1_blocks.size()) > 0");
  dc0_offset = 0;
  dc1_offset = 0;
  const auto& info = aes_info.front();
  if (info.data_type == VELMAR_BITSTREAM_CONFIG_DATA) {
    VELMAR_CHECK(info.offset.size() == 2, "aes_info.front().offset.size() == 2");
    dc0_offset = info.offset[0];
    dc1_offset = info.offset[1];
  } else if (info.data_type == VELMAR_BITSTREAM_SETUP_DATA) {
    VELMAR_CHECK(info.offset.size() == 1, "aes_info.front().offset.size() == 1");
    if (dc0.size() > 0) {
      VELMAR_CHECK(dc1.size() == 0, "dc1_blocks.size() == 0");
      dc0_offset = info.offset[0];
    } else {
      VELMAR_CHECK(dc1.size() != 0, "dc1_blocks.size() != 0");
      dc1_offset = info.offset[0];
    }
  } else if (info.data_type == VELMAR_BITSTREAM_HPS_DATA) {
    VELMAR_CHECK(dc0.size() > 0 && dc1.size() == 0, "dc0_blocks.size() > 0 && dc1_blocks.size() == 0");
    VELMAR_CHECK(info.offset.size() == 1, "aes_info.front().offset.size() == 1");
    dc0_offset = info.offset[0];
  }
}

// Checks that the front AES info's action code matches its data type. It then finds the action
// inside the 4 KB block and reads the action's size. It returns the action pointer, its offset in
// the block, the bytes from the IV offset to the block end (remaining_size) and the bytes after
// the action (remaining_action_size). For example, position 64, size 48 and aes_offset 24 give
// 4008 and 3984.
uint8_t* VELMAR_BITSTREAM_ENCRYPTION::locate_aes_action(const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info,
                                                        uint8_t* block_addr, uint32_t aes_offset,
                                                        uint32_t& action_size, uint32_t& action_position,
                                                        uint32_t& remaining_size, uint32_t& remaining_action_size) {
  // Function-local statics, so each action code is looked up once, on the first call.
  static const uint32_t SECTOR_GROUP_ACTION = action("SECTOR_GROUP_ACTION");
  static const uint32_t SETUP_DECOMP_ACTION = action("SETUP_DECOMP_ACTION");
  static const uint32_t HPS_DOWNLOAD_ACTION = action("HPS_DOWNLOAD_ACTION");
  VELMAR_CHECK(aes_info.size() > 0, "aes_info.size() > 0");
  const auto& info = aes_info.front();
  if (info.action_code == SECTOR_GROUP_ACTION) {
    VELMAR_CHECK(info.data_type == VELMAR_BITSTREAM_CONFIG_DATA,
                 "aes_info.front().data_type == VELMAR_BITSTREAM_CONFIG_DATA");
  } else if (info.action_code == SETUP_DECOMP_ACTION) {
    VELMAR_CHECK(info.data_type == VELMAR_BITSTREAM_SETUP_DATA,
                 "aes_info.front().data_type == VELMAR_BITSTREAM_SETUP_DATA");
  } else if (info.action_code == HPS_DOWNLOAD_ACTION) {
    VELMAR_CHECK(info.data_type == VELMAR_BITSTREAM_HPS_DATA, "aes_info.front().data_type == VELMAR_BITSTREAM_HPS_DATA");
  } else {
    VELMAR_FAIL_F("Unsupported action 0x%08X for encryption/decryption", info.action_code);
  }
  uint8_t* action_pointer = info.pointer;
  // Together with the next check, the action must start within the block, so position lies in 0 to
  // 4095.
  VELMAR_CHECK(uintptr_t(action_pointer) >= uintptr_t(block_addr), "QWORD(action_pointer) >= QWORD(block_addr)");
  VELMAR_CHECK(uintptr_t(action_pointer) - uintptr_t(block_addr) < _4K_SIZE_,
               "(QWORD(action_pointer) - QWORD(block_addr)) < _4K_SIZE_");
  action_position = static_cast<uint32_t>(action_pointer - block_addr);
  // The action's start and size are both multiples of 4, which the dword reads and writes at fixed
  // field offsets depend on.
  VELMAR_CHECK((action_position % 4) == 0, "(prev_size % 4) == 0");
  velmar::byte_cursor in(block_addr, _4K_SIZE_, "AES action block");
  action_size = word_at(in, action_position + aa::size_at, "action size");
  VELMAR_CHECK((action_size % 4) == 0, "(action_size % 4) == 0");
  // Widened to 64 bits, so a huge size read from the block cannot wrap the sum and slip past the
  // bound.
  VELMAR_CHECK(uint64_t(action_position) + action_size <= _4K_SIZE_, "(prev_size + action_size) <= _4K_SIZE_");
  VELMAR_CHECK_F(aes_offset <= action_size, "AES offset %d exceeds action (%s) size of %d",
                 static_cast<int>(aes_offset), get_category_enum_name("ACTION", info.action_code, true).c_str(),
                 static_cast<int>(action_size));
  remaining_size = _4K_SIZE_ - action_position - aes_offset;
  remaining_action_size = _4K_SIZE_ - action_position - action_size;
  // The value is below 4096 unless position and size are both 0, so this refuses a zero-size
  // action at the block's start.
  VELMAR_CHECK(remaining_action_size < _4K_SIZE_, "remaining_action_size < _4K_SIZE_");
  return action_pointer;
}

// Copies one side's 4 KB blocks, in order, into a single buffer, releasing each block and clearing
// the list. It reports the side's block type and the byte count to transform. Normally that is
// blocks times 4096. When encrypting in update mode, the count comes from the front encryption
// data record instead, and that record is consumed, so records must come in the order the
// directions are encrypted.
velmar::registered_secret VELMAR_BITSTREAM_ENCRYPTION::collect_region_data(block_list& blocks, uint32_t data_type,
                                                                   uint32_t& size, VELMAR_BISTREAM_BLOCK_TYPE& type,
                                                                   bool encrypting, bool is_dc0) {
  VELMAR_CHECK(blocks.size() > 0, "blocks.size() > 0");
  VELMAR_CHECK(data_type == VELMAR_BITSTREAM_CONFIG_DATA || data_type == VELMAR_BITSTREAM_SETUP_DATA ||
                   data_type == VELMAR_BITSTREAM_HPS_DATA,
               "data_type == VELMAR_BITSTREAM_CONFIG_DATA || data_type == VELMAR_BITSTREAM_SETUP_DATA || data_type == "
               "VELMAR_BITSTREAM_HPS_DATA");
  const uint32_t count = static_cast<uint32_t>(blocks.size());
  size = count * _4K_SIZE_;
  // Update mode applies only when encrypting; on decryption the size stays at whole blocks.
  if (encrypting && m_update_ratio > 0) {
    VELMAR_CHECK(m_encryption_data_info != nullptr,
                 "The bitstream is missing important information to support update mode");
    VELMAR_CHECK(m_encryption_data_info->size(), "m_encryption_data_info->size()");
    const VELMAR_ENCRYPTION_DATA_INFO& record = m_encryption_data_info->front();
    VELMAR_CHECK(record.size, "m_encryption_data_info->front().size");
    const uint32_t rt = record.block_type;
    // The consumed record must describe this region's data type and side. An HPS record is
    // accepted for DC0 only.
    VELMAR_CHECK(
        (data_type == VELMAR_BITSTREAM_CONFIG_DATA && is_dc0 && rt == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK) ||
            (data_type == VELMAR_BITSTREAM_CONFIG_DATA && !is_dc0 && rt == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK) ||
            (data_type == VELMAR_BITSTREAM_SETUP_DATA && is_dc0 && rt == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK) ||
            (data_type == VELMAR_BITSTREAM_SETUP_DATA && !is_dc0 && rt == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK) ||
            (data_type == VELMAR_BITSTREAM_HPS_DATA && is_dc0 && rt == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK),
        "(data_type == VELMAR_BITSTREAM_CONFIG_DATA && is_dc0 && m_encryption_data_info->front().type == "
        "VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK) || (data_type == VELMAR_BITSTREAM_CONFIG_DATA && !is_dc0 && "
        "m_encryption_data_info->front().type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK) || (data_type == "
        "VELMAR_BITSTREAM_SETUP_DATA && is_dc0 && m_encryption_data_info->front().type == "
        "VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK) || (data_type == VELMAR_BITSTREAM_SETUP_DATA && !is_dc0 && "
        "m_encryption_data_info->front().type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK) || (data_type == "
        "VELMAR_BITSTREAM_HPS_DATA && is_dc0 && m_encryption_data_info->front().type == "
        "VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK)");
    // The record's size must need exactly as many blocks as the side holds. For example, a size of
    // 9000 requires exactly 3 blocks.
    VELMAR_CHECK((uint64_t(record.size) + _4K_SIZE_ - 1) / _4K_SIZE_ == count,
                 "((m_encryption_data_info->front().size + _4K_SIZE_ - 1)/_4K_SIZE_) == DWORD(blocks.size())");
    // The stream size can exceed the blocks' bytes, so the buffer below may be longer than the
    // copied data.
    size = key_update_stream_size(record.size, count, m_update_ratio);
    m_encryption_data_info->erase(m_encryption_data_info->begin());
  }
  const uint32_t rounded_blocks = (size + _4K_SIZE_ - 1) / _4K_SIZE_;
  VELMAR_CHECK(rounded_blocks >= count, "((size + _4K_SIZE_ - 1)/_4K_SIZE_) >= DWORD(blocks.size())");
  // Filled block by block, so not zero-filled first: a region is most of a
  // bitstream, and every pass over it counts. Only a tail past the blocks
  // (key update) is zeroed.
  const uint32_t buffer_size = rounded_blocks * _4K_SIZE_;
  // If rounded_blocks * 4096 wraps in 32 bits, the 64-bit product differs. For example, 1048576
  // blocks gives 4 GiB, which wraps to 0.
  VELMAR_CHECK(uint64_t(rounded_blocks) * _4K_SIZE_ == buffer_size, "region buffer size < 4 GB");
  uint8_t* buffer = new uint8_t[buffer_size];
  velmar::track_secret_array(buffer, buffer_size, __FILE__, __LINE__);
  velmar::registered_secret data(buffer, buffer_size);
  size_t filled = 0;
  // Data type, hashable flag and routing are checked on the front block only; the loop checks each
  // block's type and size.
  VELMAR_CHECK(blocks.front().data_type == data_type, "blocks.front().data_type == data_type");
  VELMAR_CHECK(blocks.front().hashable, "blocks.front().hashable");
  VELMAR_CHECK(blocks.front().routing == FBGEN_BLOCK_ROUTING_FIFO0 || blocks.front().routing == FBGEN_BLOCK_ROUTING_FIFO1,
               "blocks.front().routing == FBGEN_BLOCK_ROUTING_FIFO0 || blocks.front().routing == "
               "FBGEN_BLOCK_ROUTING_FIFO1");
  type = blocks.front().type;
  for (auto& block : blocks) {
    VELMAR_CHECK(block.type == type, "blocks.front().type == type");
    VELMAR_CHECK(block.size == _4K_SIZE_ && block.data != nullptr, "blocks.front().size == _4K_SIZE_");
    std::memcpy(buffer + filled, block.data, _4K_SIZE_);
    filled += _4K_SIZE_;
    // Each block is released right after its copy, so the list holds released entries until the
    // clear below.
    release_block(block);
  }
  // Clears only the bytes past the copied blocks. This is zero bytes unless update mode made the
  // size larger than the blocks.
  std::memset(buffer + filled, 0, buffer_size - filled);
  blocks.clear();
  return data;
}

// Walks a chain of actions that each start with a code dword and a size dword at +4. A zero code
// ends the chain, and every byte after it must be zero. Each action must be at least 8 bytes and
// end within size. A tail under 4 bytes reads as code 0, so it must be zero. A nonzero code with
// under 8 bytes left reads as size 0 and fails.
void VELMAR_BITSTREAM_ENCRYPTION::check_action_list(const uint8_t* data, uint32_t size) {
  VELMAR_CHECK(size <= _4K_SIZE_, "data_size <= _4K_SIZE_");
  uint32_t index = 0;
  while (index < size) {
    const uint32_t code = size - index >= 4 ? get_dword(data + index) : 0;
    if (code == 0) {
      for (uint32_t k = index; k < size; ++k) VELMAR_CHECK(data[k] == 0, "*temp == 0");
      return;
    }
    const uint32_t action_size = size - index >= 8 ? get_dword(data + index + 4) : 0;
    VELMAR_CHECK_F(action_size >= 8 && uint64_t(index) + action_size <= size, "Action %d: index %d, size %d, data size %d",
                   static_cast<int>(code), static_cast<int>(index), static_cast<int>(action_size),
                   static_cast<int>(size));
    index += action_size;
  }
}

// Moves the region's blocks into new_section, alternating one DC0 block and one DC1 block until
// both lists are empty. The data pointers move with them, and the source entries are nulled. For a
// config region, bit i of the action's route bitmap records the side of the i-th merged block: 1
// for DC1, 0 for DC0.
void VELMAR_BITSTREAM_ENCRYPTION::merge_region(block_list& new_section, block_list& dc0, block_list& dc1,
                                               std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, bool clear_tail) {
  const VELMAR_BITSTREAM_AES_INFO& info = aes_info.front();
  const bool bitmap = info.data_type == VELMAR_BITSTREAM_CONFIG_DATA;
  const uint32_t total = static_cast<uint32_t>(dc0.size() + dc1.size());
  uint8_t* map = nullptr;
  uint32_t map_size = 0;
  if (bitmap) {
    // The bitmap is the action's last words, one bit per merged block.
    const uint32_t action_size = get_dword(info.pointer + aa::size_at);
    // The bitmap's length follows the merged total, so a region whose total crossed a step needs
    // the word insert_region_iv already added.
    map_size = route_bitmap_bytes(total);
    VELMAR_CHECK(map_size <= action_size, "route bitmap inside the action");
    map = info.pointer + action_size - map_size;
  }
  uint32_t index = 0;
  auto take = [&](VELMAR_BITSTREAM_BLOCK& block, bool is_dc1) {
    new_section.push_back(block);
    block.data = nullptr;
    if (map != nullptr) {
      // Bits fill each byte from its low bit. For example, with 3 DC0 blocks and 1 DC1 block the
      // order is DC0, DC1, DC0, DC0, and map[0] gets bits 0 to 3 as 0, 1, 0, 0.
      const uint8_t bit = static_cast<uint8_t>(1u << (index % 8));
      if (is_dc1) {
        map[index / 8] |= bit;
      } else {
        map[index / 8] &= static_cast<uint8_t>(~bit);
      }
    }
    ++index;
  };
  // Once one side runs out, the loop takes the other side's remaining blocks one per pass.
  for (size_t i = 0, j = 0; i < dc0.size() || j < dc1.size();) {
    if (i < dc0.size()) take(dc0[i++], false);
    if (j < dc1.size()) take(dc1[j++], true);
  }
  // Clears every bit from the last merged block's index to the bitmap's end, so no bit past the
  // merged blocks keeps a value from an earlier layout. Decryption asks for this; encryption does
  // not.
  if (map != nullptr && clear_tail) {
    VELMAR_CHECK(index, "index");
    for (uint32_t k = index; k < map_size * 8; ++k) map[k / 8] &= static_cast<uint8_t>(~(1u << (k % 8)));
  }
  dc0.clear();
  dc1.clear();
}

// Encrypts a region's DC0 blocks, then its DC1 blocks, each under a newly derived key. The keys
// are pushed in that order and are the ones decryption takes from the front in the same order. It
// then merges the blocks into new_section, writes the merged count into the action and drops the
// front AES info, so the next region's info becomes the front.
void VELMAR_BITSTREAM_ENCRYPTION::encrypt_aes_region(block_list& new_section, block_list& dc0, block_list& dc1,
                                                     std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info,
                                                     uint32_t action_code, uint8_t* block_addr,
                                                     key_chain& keys) {
  VELMAR_CHECK(block_addr != nullptr, "block_pointer != NULL");
  // The key chain must start empty, so afterwards it holds exactly the keys of this region's
  // directions.
  VELMAR_CHECK(keys.size() == 0, "keys.size() == 0");
  uint32_t dc0_offset = 0;
  uint32_t dc1_offset = 0;
  get_region_aes_offsets(aes_info, dc0_offset, dc1_offset, dc0, dc1);
  const size_t original_block_size = new_section.size();
  const uint32_t data_type = aes_info.front().data_type;
  const bool had_dc0 = !dc0.empty();
  if (had_dc0) {
    VELMAR_CHECK(data_type == VELMAR_BITSTREAM_CONFIG_DATA || data_type == VELMAR_BITSTREAM_SETUP_DATA ||
                     data_type == VELMAR_BITSTREAM_HPS_DATA,
                 "aes_info.front().data_type == VELMAR_BITSTREAM_CONFIG_DATA || aes_info.front().data_type == "
                 "VELMAR_BITSTREAM_SETUP_DATA || aes_info.front().data_type == VELMAR_BITSTREAM_HPS_DATA");
    VELMAR_CHECK(dc0_offset != 0, "dc0_aes_offset != 0");
    // Each side's key is derived under a running index. The index advances only after that side's
    // data is processed, so each region's DC0 key gets the next DC0 number.
    keys.push_back(derive_key("ACTION", action_code, "", "DC0 #" + std::to_string(m_dc0_key_index)));
    VELMAR_CHECK(keys.back() != nullptr, "key");
    // DC1's offset is passed by reference, so inserting DC0's IV moves a nonzero DC1 offset 16
    // bytes on before DC1 is encrypted.
    process_region_data(dc0, region_direction::encrypt, keys.back().get(), nullptr, dc0_offset, dc1_offset, block_addr,
                        aes_info, false, true);
    ++m_dc0_key_index;
  } else {
    VELMAR_CHECK(dc0_offset == 0, "dc0_aes_offset == 0");
  }
  if (!dc1.empty()) {
    // Unlike DC0, DC1 data is refused for an HPS region.
    VELMAR_CHECK(data_type == VELMAR_BITSTREAM_CONFIG_DATA || data_type == VELMAR_BITSTREAM_SETUP_DATA,
                 "aes_info.front().data_type == VELMAR_BITSTREAM_CONFIG_DATA || aes_info.front().data_type == "
                 "VELMAR_BITSTREAM_SETUP_DATA");
    VELMAR_CHECK(dc1_offset != 0, "dc1_aes_offset != 0");
    keys.push_back(derive_key("ACTION", action_code, "", "DC1 #" + std::to_string(m_dc1_key_index)));
    VELMAR_CHECK(keys.back() != nullptr, "key");
    // Passing had_dc0 as other_done tells process_region_data whether DC0 already set the AES
    // flag.
    process_region_data(dc1, region_direction::encrypt, keys.back().get(), nullptr, dc1_offset, dc0_offset, block_addr,
                        aes_info, had_dc0, false);
    ++m_dc1_key_index;
  } else {
    VELMAR_CHECK(dc1_offset == 0, "dc1_aes_offset == 0");
  }
  merge_region(new_section, dc0, dc1, aes_info, false);
  VELMAR_CHECK(new_section.size() > original_block_size, "section.size() > original_block_size");
  // Overwrites the block count field with the number of blocks this merge added. For a sector
  // group, this replaces the value update_sector_group_count wrote.
  put_dword(aes_info.front().pointer + aa::block_count_at,
            static_cast<uint32_t>(new_section.size() - original_block_size));
  aes_info.erase(aes_info.begin());
}

// Reverses encrypt_aes_region: DC0 then DC1 is decrypted, each using the front key of keys, which
// process_region_data then erases. The blocks are merged with the route bitmap's tail cleared, the
// block count is rewritten, and the front AES info is dropped.
void VELMAR_BITSTREAM_ENCRYPTION::decrypt_aes_region(block_list& new_section, block_list& dc0, block_list& dc1,
                                                     std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info, key_list& keys,
                                                     uint8_t* block_addr) {
  VELMAR_CHECK(aes_info.size() > 0 && aes_info.front().block_count == 0,
               "aes_info.size() > 0 && aes_info.front().block_count == 0");
  VELMAR_CHECK(keys.size() > 0, "keys.size() > 0");
  uint32_t dc0_offset = 0;
  uint32_t dc1_offset = 0;
  get_region_aes_offsets(aes_info, dc0_offset, dc1_offset, dc0, dc1);
  const size_t original_block_size = new_section.size();
  const bool had_dc0 = !dc0.empty();
  if (had_dc0) {
    // DC1's offset is passed by reference, so removing DC0's IV first moves a nonzero DC1 offset
    // back 16 bytes.
    VELMAR_CHECK(dc0_offset != 0 && keys.size() > 0, "dc0_aes_offset != 0 && keys.size() > 0");
    process_region_data(dc0, region_direction::decrypt, nullptr, &keys, dc0_offset, dc1_offset, block_addr, aes_info,
                        false, true);
  } else {
    VELMAR_CHECK(dc0_offset == 0, "dc0_aes_offset == 0");
  }
  if (!dc1.empty()) {
    VELMAR_CHECK(dc1_offset != 0 && keys.size() > 0, "dc1_aes_offset != 0 && keys.size() > 0");
    process_region_data(dc1, region_direction::decrypt, nullptr, &keys, dc1_offset, dc0_offset, block_addr, aes_info,
                        had_dc0, false);
  } else {
    VELMAR_CHECK(dc1_offset == 0, "dc1_aes_offset == 0");
  }
  merge_region(new_section, dc0, dc1, aes_info, true);
  VELMAR_CHECK(new_section.size() > original_block_size, "section.size() > original_block_size");
  put_dword(aes_info.front().pointer + aa::block_count_at,
            static_cast<uint32_t>(new_section.size() - original_block_size));
  aes_info.erase(aes_info.begin());
}

// ---------------------------------------------------------------------------
// One direction of a region: its data blocks are replaced by their
// ciphertext (or plaintext), the action's AES flag is turned, a sector
// group's block count follows the new block count, and the action grows by
// the 16-byte IV (or shrinks by it) at the direction's AES offset, with 4
// more bytes of route bitmap when the block count crosses a 32-block step.

uint32_t VELMAR_BITSTREAM_ENCRYPTION::update_sector_group_count(uint8_t* action_pointer, region_direction direction,
                                                                uint32_t original_total_block, uint32_t blocks_before,
                                                                uint32_t blocks_after) {
  // Computed in 64 bits, so a shrink larger than the total shows up as negative instead of
  // wrapping. For example, a 40-block total whose side grows from 10 to 11 blocks becomes 41.
  const int64_t new_total = int64_t(original_total_block) + int64_t(blocks_after) - int64_t(blocks_before);
  uint32_t extra_routing = 0;
  if (direction == region_direction::encrypt) {
    VELMAR_CHECK(new_total >= original_total_block, "new_total_block >= original_total_block");
    // extra_routing is the growth in bitmap bytes between the old and the new total.
    extra_routing = route_bitmap_bytes(static_cast<uint32_t>(new_total)) - route_bitmap_bytes(original_total_block);
  } else {
    VELMAR_CHECK(new_total >= 0 && new_total <= original_total_block, "new_total_block <= original_total_block");
    extra_routing = route_bitmap_bytes(original_total_block) - route_bitmap_bytes(static_cast<uint32_t>(new_total));
  }
  // Only one extra bitmap word per direction is allowed. A change that spans more than one step
  // fails here before the block count is written.
  VELMAR_CHECK(extra_routing == 0 || extra_routing == 4, "extra_routing == 0 || extra_routing == 4");
  put_dword(action_pointer + aa::block_count_at, static_cast<uint32_t>(new_total));
  return extra_routing;
}

// Turns one side's blocks into their ciphertext, or back into plaintext, in place in the list. The
// side's data is gathered by collect_region_data, transformed as one array and cut back into 4 KB
// blocks of the same type. Encryption uses the given key. Decryption uses the front key of keys
// and the IV stored in the action.
void VELMAR_BITSTREAM_ENCRYPTION::transform_region_data(block_list& blocks, region_direction direction,
                                                        const VELMAR_KEY* key, const key_list* keys,
                                                        const uint8_t* action_pointer, uint32_t aes_offset,
                                                        uint32_t action_size, bool is_dc0, uint32_t data_type,
                                                        VELMAR_BISTREAM_BLOCK_TYPE& type) {
  const bool encrypting = direction == region_direction::encrypt;
  uint32_t indata_size = 0;
  velmar::registered_secret indata = collect_region_data(blocks, data_type, indata_size, type, encrypting, is_dc0);
  if (encrypting) {
    if (m_update_ratio == 0) {
      VELMAR_CHECK(indata.get() != nullptr && indata_size > 0 && (indata_size % _4K_SIZE_) == 0,
                   "indata != NULL && indata_size > 0 && (indata_size % _4K_SIZE_) == 0");
    } else {
      VELMAR_CHECK(indata.get() != nullptr && indata_size > 0, "indata != NULL && indata_size > 0");
    }
    uint32_t outdata_size = 0;
    // The output size comes back separately and need not equal the input size; append_cut cuts
    // whatever length is produced.
    uint8_t* encrypted = encrypt_array(indata.get(), indata_size, key, m_swizzle_format,
                                       m_inserted_key_swizzle_format, outdata_size);
    const velmar::registered_secret outdata(encrypted, outdata_size);
    VELMAR_CHECK(outdata.get() != nullptr && outdata_size > 0, "outdata != NULL");
    // The plaintext goes before the ciphertext's blocks are made.
    indata.reset();
    append_cut(blocks, outdata.get(), outdata_size, type);
    return;
  }
  // The IV is read from the action before the action shrinks.
  uint8_t iv[16];
  // The whole IV must lie inside the action as it stands before removal.
  VELMAR_CHECK(aes_offset + 16 <= action_size, "current_aes_offset + 16 <= action_size");
  std::memcpy(iv, action_pointer + aes_offset, 16);
  uint32_t outdata_size = 0;
  uint8_t* decrypted = VELMAR_COMMON_ENCRYPTION::decrypt(
      VELMAR_COMMON_AES_CTR_MODE, indata.get(), get_update_mode_fit_size(indata_size), keys->front().data(), 256, iv,
      16, outdata_size, 2 * m_update_ratio, true, m_swizzle_format, m_inserted_key_swizzle_format);
  const velmar::registered_secret outdata(decrypted, outdata_size);
  const bool made = outdata.get() != nullptr && outdata_size > 0;
  if (m_update_ratio == 0) {
    VELMAR_CHECK(made && (outdata_size % _4K_SIZE_) == 0,
                 "outdata != NULL && outdata_size > 0 && (outdata_size % _4K_SIZE_) == 0");
  } else {
    VELMAR_CHECK(made, "outdata != NULL && outdata_size > 0");
  }
  // The plaintext buffer of the input goes before the new blocks are made, as in the encrypting
  // branch.
  indata.reset();
  append_cut(blocks, outdata.get(), outdata_size, type);
}

// Processes one direction of a region and keeps the action block consistent with the result. It
// first checks that the AES flag fits the step: no direction done yet, or the other side already
// done. It then transforms the data, turns the flag and updates a sector group's block count. Next
// it inserts or removes the IV, moves the other side's IV offset and every later action's pointer,
// and rechecks the action chain. On decryption, it finally drops the key it used.
void VELMAR_BITSTREAM_ENCRYPTION::process_region_data(block_list& blocks, region_direction direction,
                                                      const VELMAR_KEY* key, key_list* keys,
                                                      uint32_t current_aes_offset, uint32_t& other_aes_offset,
                                                      uint8_t* block_addr,
                                                      std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info,
                                                      bool other_done, bool is_dc0) {
  static const uint32_t SECTOR_GROUP_ACTION = action("SECTOR_GROUP_ACTION");
  const bool encrypting = direction == region_direction::encrypt;
  if (encrypting) {
    VELMAR_CHECK(key != nullptr, "key != NULL");
  } else {
    VELMAR_CHECK(keys != nullptr && keys->size(), "keys.size()");
  }
  VELMAR_CHECK(current_aes_offset != 0, "current_aes_offset != 0");
  VELMAR_CHECK(block_addr != nullptr, "block_addr != NULL");
  VELMAR_CHECK(blocks.size() > 0 && aes_info.size() > 0, "blocks.size() > 0 && aes_info.size() > 0");
  uint32_t action_size = 0, position = 0, remaining_size = 0, remaining_action_size = 0;
  uint8_t* action_pointer = locate_aes_action(aes_info, block_addr, current_aes_offset, action_size, position,
                                              remaining_size, remaining_action_size);
  // The flag before this direction: set once the region is encrypted, by
  // the other direction's data when that came first.
  velmar::byte_cursor in(block_addr, _4K_SIZE_, "AES action block");
  const uint32_t flag = word_at(in, position + aa::aes_flag_at, "AES flag");
  // Encrypting first or decrypting second expects flag 0. Encrypting second or decrypting first
  // expects flag 1, because the other side has already set or cleared it.
  if (encrypting == other_done) {
    VELMAR_CHECK(flag == 1, "get_dword(action_pointer + 20) == 1");
  } else {
    VELMAR_CHECK(flag == 0, "get_dword(action_pointer + 20) == 0");
  }
  // The 16 IV bytes must fit between the IV offset and the block's end.
  VELMAR_CHECK(remaining_size >= 16, "remaining_size >= 16");

  const uint32_t blocks_before = static_cast<uint32_t>(blocks.size());
  VELMAR_BISTREAM_BLOCK_TYPE type = VELMAR_INVALID_BITSTREAM_BLOCK;
  transform_region_data(blocks, direction, key, keys, action_pointer, current_aes_offset, action_size, is_dc0,
                        aes_info.front().data_type, type);
  put_dword(action_pointer + aa::aes_flag_at, encrypting ? 1 : 0);

  uint32_t extra_routing = 0;
  if (aes_info.front().action_code == SECTOR_GROUP_ACTION) {
    // The count is read through the block before this direction changes it, so
    // original_total_block is the region's total before this side.
    const uint32_t count = word_at(in, position + aa::block_count_at, "block count");
    extra_routing = update_sector_group_count(action_pointer, direction, count, blocks_before,
                                              static_cast<uint32_t>(blocks.size()));
  }
  if (encrypting) {
    insert_region_iv(block_addr, position, action_size, current_aes_offset, extra_routing, key->iv);
  } else {
    remove_region_iv(block_addr, position, action_size, current_aes_offset, extra_routing);
  }
  // The other side's offset, when nonzero, moves by the IV's 16 bytes only. A bitmap word added or
  // removed at the action's end does not change it.
  if (other_aes_offset != 0) {
    if (encrypting) {
      VELMAR_CHECK((other_aes_offset % 4) == 0, "(possible_aes_offset_update % 4) == 0");
      other_aes_offset += 16;
    } else {
      VELMAR_CHECK(other_aes_offset > 16 && (other_aes_offset % 4) == 0,
                   "possible_aes_offset_update > 16 && (possible_aes_offset_update % 4) == 0");
      other_aes_offset -= 16;
    }
  }
  // Every later AES info's pointer moves with the shift: 16 bytes plus any bitmap word, forward
  // when encrypting and back when decrypting.
  for (size_t k = 1; k < aes_info.size(); ++k) {
    aes_info[k].pointer = encrypting ? aes_info[k].pointer + 16 + extra_routing
                                     : aes_info[k].pointer - 16 - extra_routing;
  }
  // Checks the chain from this action to the block end, so a shift that left the chain unreadable,
  // or nonzero bytes after it, fails here.
  check_action_list(action_pointer, _4K_SIZE_ - position);
  // The used key is erased, so the next direction or region decrypts with the following key.
  if (!encrypting) keys->erase(keys->begin());
}
