// velmar_bitstream_aes_walk: the walk over the actions of an action block
// that finds the AES-governed ones (sector-group, set-up and HPS download
// actions), the bytes encryption adds to each and where their AES fields go;
// and the classification of the next block of a raw bitstream by its first
// action.
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <vector>

#include "velmar/bitstream/velmar_bitstream_format_detail.h"
#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::format_detail;

// ---------------------------------------------------------------------------
// AES regions of action blocks.

namespace {

// The AES walk of one governed action, over a cursor of exactly the action's
// bytes; each returns the bytes encryption will add to the action and fills
// the action's record when one is given.

// SECTOR_GROUP_ACTION: two channel parts (DC0, DC1), each a 12-byte header,
// its decompression-thread and template records and, with templates and the
// AES flag set, its AES field; then the bit map of one bit per block, which
// encryption widens to two.
uint32_t walk_sector_group(velmar::byte_cursor& action, uint32_t block_count, uint32_t aes, bool map_growth,
                           VELMAR_BITSTREAM_AES_INFO* record) {
  const uint64_t action_size = action.size();
  uint32_t reserve = 0;
  if (record != nullptr) record->data_type = VELMAR_BITSTREAM_CONFIG_DATA;
  uint64_t current_index = velmar::aes_action::header_size;
  for (int part = 0; part < 2; ++part) {
    VELMAR_CHECK((current_index + 12) < action_size, "(current_index + 12) < action_size");
    action.seek(current_index, "channel part");
    const uint64_t decmp_threads = action.read_u32("decompression thread count");
    const uint32_t counts = action.read_u32("template counts");
    const uint64_t templates = counts & 0xFF;
    const uint64_t test_templates = (counts >> 8) & 0xFF;
    VELMAR_CHECK(decmp_threads == 0 || (templates + test_templates) > 0, "(templates + test_templates)");
    current_index += 12;
    VELMAR_CHECK((current_index + (decmp_threads * 17 * 4)) < action_size,
                 "(current_index + (decmp_threads * 17 * 4)) < action_size");
    current_index += decmp_threads * 17 * 4;
    VELMAR_CHECK((current_index + ((templates + test_templates) * 6 * 4)) < action_size,
                 "(current_index + ((templates + test_templates) * 6 * 4)) < action_size");
    current_index += (templates + test_templates) * 6 * 4;
    const bool has_template = (templates + test_templates) > 0;
    if (record != nullptr) record->offset.push_back(has_template ? static_cast<uint32_t>(current_index) : 0);
    if (has_template) {
      if (aes == 1) {
        VELMAR_CHECK((current_index + 16) < action_size, "(current_index + 16) < action_size");
        current_index += 16;
      } else {
        reserve += 16;
      }
    }
  }
  const uint64_t map_words = (uint64_t(block_count) + 31) / 32;
  current_index += map_words * 4;
  VELMAR_CHECK_F(current_index == action_size, "Sector Group action size: expect %d but found %d",
                 static_cast<int>(current_index), static_cast<int>(action_size));
  if (aes == 0 && map_growth) {
    reserve += static_cast<uint32_t>(((2 * uint64_t(block_count) + 31) / 32) * 4 - map_words * 4);
  }
  return reserve;
}

// SETUP_DECOMP_ACTION: 24 bytes, 40 with its AES field at byte 24.
uint32_t walk_setup_decomp(const velmar::byte_cursor& action, uint32_t aes, VELMAR_BITSTREAM_AES_INFO* record) {
  const uint64_t action_size = action.size();
  if (record != nullptr) {
    record->data_type = VELMAR_BITSTREAM_SETUP_DATA;
    record->offset.push_back(velmar::aes_action::aes_field_at);
  }
  if (aes == 1) {
    VELMAR_CHECK(action_size == 40, "action_size == 40");
    return 0;
  }
  VELMAR_CHECK(action_size == 24, "action_size == 24");
  return 16;
}

// HPS_DOWNLOAD_ACTION: the address count at byte 16, the AES field (when
// present) at byte 24, then 8 bytes per address.
uint32_t walk_hps_download(velmar::byte_cursor& action, uint32_t aes, VELMAR_BITSTREAM_AES_INFO* record) {
  const uint64_t action_size = action.size();
  if (record != nullptr) {
    record->data_type = VELMAR_BITSTREAM_HPS_DATA;
    record->offset.push_back(velmar::aes_action::aes_field_at);
  }
  action.seek(16, "address count");
  const uint64_t address_count = action.read_u32("address count");
  if (aes == 1) {
    VELMAR_CHECK((40 + (address_count * 8)) == action_size, "(40 + (address_count * 8)) == action_size");
    return 0;
  }
  VELMAR_CHECK((24 + (address_count * 8)) == action_size, "(24 + (address_count * 8)) == action_size");
  return 16;
}

// The bytes from the cursor to its end must all be zero.
void check_zero_tail(velmar::byte_cursor& tail, const char* text) {
  while (!tail.empty()) VELMAR_CHECK(tail.read_u8("zero tail") == 0, text);
}

}  // namespace

uint32_t VELMAR_BITSTREAM_FORMAT::analyze_aes_info(VELMAR_BITSTREAM_BLOCK& block, bool map_growth,
                                                   std::vector<VELMAR_BITSTREAM_AES_INFO>* aes_info) {
  VELMAR_CHECK(block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, "block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK");
  VELMAR_CHECK(block.data != nullptr, "block.data != NULL");
  VELMAR_CHECK(block.size > 0 && (block.size % 4) == 0, "block.size > 0 && (block.size % 4) == 0");
  static const uint32_t SECTOR_GROUP_ACTION = action_code("SECTOR_GROUP_ACTION");
  static const uint32_t SETUP_DECOMP_ACTION = action_code("SETUP_DECOMP_ACTION");
  static const uint32_t HPS_DOWNLOAD_ACTION = action_code("HPS_DOWNLOAD_ACTION");

  velmar::byte_cursor walk(block.data, block.size, "action block");
  uint32_t reserve = 0;
  while (!walk.empty()) {
    const size_t index = walk.position();
    const uint32_t code = walk.read_u32("action code");
    if (code == 0) {
      // The end of the action list: the rest of the block is zero.
      check_zero_tail(walk, "*temp == 0");
      break;
    }
    const uint32_t action_size = walk.read_u32("action size");
    VELMAR_CHECK(action_size >= 8 && (action_size % 4) == 0, "action_size >= 8 && (action_size % 4) == 0");
    VELMAR_CHECK(uint64_t(index) + action_size <= block.size, "(index + action_size) <= block.size");
    walk.seek(index, "action");
    velmar::byte_cursor action = walk.sub(action_size, "action");
    if (code != SECTOR_GROUP_ACTION && code != SETUP_DECOMP_ACTION && code != HPS_DOWNLOAD_ACTION) continue;

    // The header every governed action shares.
    VELMAR_CHECK(action_size >= velmar::aes_action::header_size, "action_size >= 24");
    action.seek(velmar::aes_action::block_count_at, "block count");
    const uint32_t block_count = action.read_u32("block count");
    VELMAR_CHECK(block_count > 0, "block_count > 0");
    action.seek(velmar::aes_action::aes_flag_at, "AES flag");
    const uint32_t aes = action.read_u32("AES flag");
    VELMAR_CHECK(aes == 0 || aes == 1, "aes == 0 || aes == 1");
    VELMAR_BITSTREAM_AES_INFO* record = nullptr;
    if (aes_info != nullptr) {
      aes_info->push_back(VELMAR_BITSTREAM_AES_INFO{});
      record = &aes_info->back();
      record->aes = aes == 1;
      record->block_count = block_count;
      record->pointer = block.data + index;  // index + action_size lies inside the block (checked above)
      record->action_code = code;
    }
    if (code == SECTOR_GROUP_ACTION) {
      reserve += walk_sector_group(action, block_count, aes, map_growth, record);
    } else if (code == SETUP_DECOMP_ACTION) {
      reserve += walk_setup_decomp(action, aes, record);
    } else {
      reserve += walk_hps_download(action, aes, record);
    }
  }
  VELMAR_CHECK(walk.empty(), "index == block.size");
  return reserve;
}

uint32_t VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(const std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info) {
  uint32_t fields = 0;
  for (const VELMAR_BITSTREAM_AES_INFO& record : aes_info) {
    if (record.aes) continue;
    for (uint32_t offset : record.offset) fields += offset != 0 ? 1 : 0;
  }
  return fields;
}

VELMAR_BISTREAM_BLOCK_TYPE VELMAR_BITSTREAM_FORMAT::retrieve_next_block_info(
    const uint8_t* data, uint32_t BLOCK_SIZE, std::vector<const uint8_t*>& hash_pointers, uint32_t HASH_BYTE,
    uint32_t& firmware_blocks, uint32_t& upgrade_blocks, uint32_t& key_blocks, uint32_t& key_challenge_blocks,
    std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info) {
  static const uint32_t FIXED_ACTION = action_code("FIXED_ACTION");
  static const uint32_t UPGRADE_ACTION = action_code("UPGRADE_ACTION");
  static const uint32_t KEYS_ACTION = action_code("KEYS_ACTION");
  static const uint32_t KEY_CHALLENGE_ACTION = action_code("KEY_CHALLENGE_ACTION");
  VELMAR_CHECK(data != nullptr && (BLOCK_SIZE % 4) == 0, "data != NULL && BLOCK_SIZE >= 0 && (BLOCK_SIZE % 4) == 0");
  VELMAR_CHECK(firmware_blocks == 0, "firmware_blocks == 0");
  VELMAR_CHECK(upgrade_blocks == 0, "upgrade_blocks == 0");
  VELMAR_CHECK(key_blocks == 0, "key_blocks == 0");
  VELMAR_CHECK(key_challenge_blocks == 0, "key_challenge_blocks == 0");
  VELMAR_CHECK(aes_info.size() == 0, "aes_info.size() == 0");
  velmar::byte_cursor cursor(data, BLOCK_SIZE, "bitstream block");
  const uint32_t code = cursor.read_u32("action code");
  const uint32_t size = cursor.read_u32("action size");
  VELMAR_CHECK(size <= BLOCK_SIZE, "size <= BLOCK_SIZE");

  VELMAR_BISTREAM_BLOCK_TYPE result;
  if (code == FIXED_ACTION) {
    cursor.seek(12, "firmware block count");
    firmware_blocks = cursor.read_u32("firmware block count");
    VELMAR_CHECK(HASH_BYTE == 32 || HASH_BYTE == 48, "HASH_BYTE == 32 || HASH_BYTE == 48");
    // The digest table is read later through these pointers: it must lie in the block.
    VELMAR_CHECK_F(24 + uint64_t(firmware_blocks) * HASH_BYTE <= BLOCK_SIZE,
                   "FIXED_ACTION lists %u firmware block digests of %u bytes from byte 24, past the block size of %u",
                   static_cast<unsigned>(firmware_blocks), static_cast<unsigned>(HASH_BYTE),
                   static_cast<unsigned>(BLOCK_SIZE));
    std::vector<const uint8_t*> pointers;
    cursor.seek(24, "firmware block digest");
    for (uint32_t i = 0; i < firmware_blocks; ++i) pointers.push_back(cursor.take(HASH_BYTE, "firmware block digest"));
    hash_pointers.insert(hash_pointers.begin(), pointers.begin(), pointers.end());
    return VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK;
  } else if (code == UPGRADE_ACTION) {
    upgrade_blocks = cursor.read_u32("upgrade block count");
    VELMAR_CHECK(upgrade_blocks > 0, "upgrade_blocks > 0");
    result = VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK;
  } else if (code == KEYS_ACTION) {
    VELMAR_CHECK(size == velmar::keys_action::action_size, "size == 32");
    key_blocks = 1;
    result = VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK;
  } else if (code == KEY_CHALLENGE_ACTION) {
    VELMAR_CHECK(size == velmar::key_challenge_action::action_size, "size == 32");
    key_challenge_blocks = 1;
    result = VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK;
  } else {
    VELMAR_BITSTREAM_BLOCK temp(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, BLOCK_SIZE, const_cast<uint8_t*>(data), false,
                                "");
    analyze_aes_info(temp, false, &aes_info);
    return VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
  }
  cursor.seek(size, "zero tail");
  check_zero_tail(cursor, "data[size] == 0");
  return result;
}
