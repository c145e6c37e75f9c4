// velmar_bitstream_encryption_plan: how an encryption grows a section, in one
// place for the engine that does it and for those who must know it before:
// the key data blocks and their slots (which the assembler's packing and the
// check of VELMAR_MGR::encrypt_bitstream replay over a section's action
// blocks), the data streams that key update lengthens, and the route bitmap
// of a sector group, which may gain one word per direction and no more.
// The walk over a whole plain bitstream that finds a sector group key update
// cannot grow that way is here too, so that the assembler's encrypted run and
// the encryption of an existing bitstream refuse it in the same words.
#include <string>
#include <vector>

#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_tables.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/crypto/velmar_bitstream_encryption_internal.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "wux_mem.h"
#include "zul_common.h"

#include "velmar/core/velmar_unit.h"

namespace md = velmar::main_descriptor;
namespace sdesc = velmar::section_descriptor;
namespace ka = velmar::keys_action;
namespace aa = velmar::aes_action;

// ---------------------------------------------------------------------------
// Key blocks.

uint32_t VELMAR_BITSTREAM_ENCRYPTION::key_block_size(uint32_t update_ratio) {
  uint32_t extra = 0;
  return VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(_4K_SIZE_, 2 * update_ratio, 256, extra, true);
}

uint32_t VELMAR_BITSTREAM_ENCRYPTION::key_slots_per_block(uint32_t update_ratio) {
  return key_block_size(update_ratio) / ka::key_slot_size;
}

uint32_t VELMAR_BITSTREAM_ENCRYPTION::key_block_region_slots(uint32_t update_ratio) {
  return key_slots_per_block(update_ratio) - 1;
}

uint32_t VELMAR_BITSTREAM_ENCRYPTION::first_key_block_region_slots(uint32_t update_ratio) {
  return key_block_region_slots(update_ratio) - 1;
}

VELMAR_BITSTREAM_ENCRYPTION::key_block_step VELMAR_BITSTREAM_ENCRYPTION::next_key_block_step(
    uint32_t remaining, int32_t section_key_count, int32_t needed) {
  if (static_cast<int64_t>(remaining) >= section_key_count) return key_block_step::fits;
  if (needed >= ACTION_BLOCK_KEY_BOUND) return key_block_step::refused;
  if (static_cast<int64_t>(remaining) >= needed) return key_block_step::fits;
  return key_block_step::new_block;
}

int64_t VELMAR_BITSTREAM_ENCRYPTION::find_unkeyable_action_block(const std::vector<uint32_t>& action_block_keys,
                                                                 uint32_t update_ratio) {
  // A section's keys are counted in 32 bits, as the engine counts them (a
  // key takes 16 bytes of a bitstream below 4 GB).
  int32_t section_key_count = 0;
  for (uint32_t keys : action_block_keys) section_key_count += static_cast<int32_t>(keys);
  uint32_t remaining = first_key_block_region_slots(update_ratio);
  for (size_t i = 0; i < action_block_keys.size(); ++i) {
    const int32_t needed = static_cast<int32_t>(action_block_keys[i]);
    if (needed == 0) continue;
    const key_block_step step = next_key_block_step(remaining, section_key_count, needed);
    if (step == key_block_step::refused) return static_cast<int64_t>(i);
    if (step == key_block_step::new_block) remaining = key_block_region_slots(update_ratio);
    remaining -= static_cast<uint32_t>(needed);
    section_key_count -= needed;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Data streams and route bitmaps.

uint32_t VELMAR_BITSTREAM_ENCRYPTION::route_bitmap_bytes(uint32_t blocks) {
  return static_cast<uint32_t>((uint64_t(blocks) + 31) / 32 * 4);
}

uint32_t VELMAR_BITSTREAM_ENCRYPTION::key_update_stream_size(uint32_t data_size, uint32_t blocks,
                                                             uint32_t update_ratio) {
  const uint32_t size = blocks * _4K_SIZE_;
  if (update_ratio == 0) return size;
  const uint32_t interval = 2 * update_ratio;
  uint32_t extra = 0;
  const uint32_t real_size = (data_size + 15) & ~15u;
  VELMAR_CHECK(real_size <= size, "real_size <= size");
  const uint32_t encryption_size =
      VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(real_size, interval, 256, extra);
  VELMAR_CHECK(encryption_size >= real_size, "encryption_size >= real_size");
  // The largest plaintext whose ciphertext fills the whole blocks of `bytes`.
  auto fit = [&](uint32_t bytes) {
    const uint32_t rounded = (bytes + _4K_SIZE_ - 1) / _4K_SIZE_ * _4K_SIZE_;
    const uint32_t decryption_size =
        VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(rounded, interval, 256, extra, true);
    VELMAR_CHECK(decryption_size <= rounded && decryption_size >= real_size,
                 "decryption_size <= encryption_size && decryption_size >= real_size");
    return decryption_size;
  };
  if (encryption_size > size) return fit(encryption_size);
  if (size != real_size) return fit(real_size);
  return size;
}

uint32_t VELMAR_BITSTREAM_ENCRYPTION::encrypted_stream_blocks(uint32_t data_size, uint32_t blocks,
                                                              uint32_t update_ratio) {
  if (update_ratio == 0) return blocks;
  uint32_t extra = 0;
  const uint32_t ciphertext = VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(
      key_update_stream_size(data_size, blocks, update_ratio), 2 * update_ratio, 256, extra);
  return static_cast<uint32_t>((uint64_t(ciphertext) + _4K_SIZE_ - 1) / _4K_SIZE_);
}

uint32_t VELMAR_BITSTREAM_ENCRYPTION::decrypted_stream_blocks(uint32_t blocks, uint32_t update_ratio) {
  if (update_ratio == 0 || blocks == 0) return blocks;
  // As the engine decrypts: the ciphertext of the largest plaintext that fits the blocks.
  uint32_t extra = 0;
  const uint32_t interval = 2 * update_ratio;
  const uint32_t plaintext = VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(
      VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(
          VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(blocks * _4K_SIZE_, interval, 256, extra, true),
          interval, 256, extra),
      interval, 256, extra, true);
  return static_cast<uint32_t>((uint64_t(plaintext) + _4K_SIZE_ - 1) / _4K_SIZE_);
}

bool VELMAR_BITSTREAM_ENCRYPTION::sector_group_fits(const sector_group_streams& group, uint32_t update_ratio) {
  // The engine's region step: a direction may move the block count only
  // one way (up encrypting, down decrypting), and the bitmap by one word.
  auto step = [](uint64_t& total, uint32_t before, uint32_t after, bool encrypting) {
    const uint64_t next = total - before + after;
    const bool way = encrypting ? next >= total : next <= total;
    const uint64_t words_from = (total + 31) / 32;
    const uint64_t words_to = (next + 31) / 32;
    const uint64_t moved = words_to > words_from ? words_to - words_from : words_from - words_to;
    total = next;
    return way && moved <= 1;
  };
  uint64_t total = group.block_count;
  if (total < uint64_t(group.dc0_blocks) + group.dc1_blocks) return false;
  const uint32_t dc0 = group.dc0_blocks == 0 ? 0
                                              : encrypted_stream_blocks(group.dc0_size, group.dc0_blocks, update_ratio);
  const uint32_t dc1 = group.dc1_blocks == 0 ? 0
                                              : encrypted_stream_blocks(group.dc1_size, group.dc1_blocks, update_ratio);
  bool fits = true;
  if (group.dc0_blocks != 0) fits = fits && step(total, group.dc0_blocks, dc0, true);
  if (group.dc1_blocks != 0) fits = fits && step(total, group.dc1_blocks, dc1, true);
  // And back: decryption walks the directions in the same order.
  if (group.dc0_blocks != 0) fits = fits && step(total, dc0, decrypted_stream_blocks(dc0, update_ratio), false);
  if (group.dc1_blocks != 0) fits = fits && step(total, dc1, decrypted_stream_blocks(dc1, update_ratio), false);
  return fits;
}

uint32_t VELMAR_BITSTREAM_ENCRYPTION::smallest_fitting_update_ratio(const sector_group_streams& group) {
  for (uint32_t ratio = 1; ratio <= 255; ratio = 2 * ratio + 1) {
    if (sector_group_fits(group, ratio)) return ratio;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The walk over a plain bitstream.

namespace {

using velmar::encryption_detail::block_cursor;
using velmar::encryption_detail::word_at;

// A sector group found by the walk, with where "velmar dump" shows it.
struct planned_group {
  std::string section;
  uint64_t block_number = 0;  // of its action block
  uint32_t byte = 0;          // of the action in that block
  uint32_t region_type = 0;   // the action's type word (CRAM, ERAM ...)
  VELMAR_BITSTREAM_ENCRYPTION::sector_group_streams streams;
};

bool is_hash_block(uint32_t t) {
  return t == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK || t == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
}

// The block types of a region's DC0 and DC1 streams (0: the region has none).
void stream_types(uint32_t data_type, uint32_t& dc0, uint32_t& dc1) {
  dc0 = 0;
  dc1 = 0;
  if (data_type == VELMAR_BITSTREAM_CONFIG_DATA) {
    dc0 = VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK;
    dc1 = VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK;
  } else if (data_type == VELMAR_BITSTREAM_SETUP_DATA) {
    dc0 = VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK;
    dc1 = VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK;
  } else if (data_type == VELMAR_BITSTREAM_HPS_DATA) {
    dc0 = VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK;
  }
}

// The data-info records of one plain section, consumed in the engine's order.
struct record_reader {
  const std::vector<VELMAR_ENCRYPTION_DATA_INFO>* records = nullptr;
  size_t next = 0;
  // The record of a stream of `blocks` blocks of the type; false when the
  // next record is not one (the engine refuses that itself).
  bool take(uint32_t type, uint32_t blocks, uint32_t& size) {
    if (records == nullptr || next >= records->size()) return false;
    const VELMAR_ENCRYPTION_DATA_INFO& record = (*records)[next];
    if (record.block_type != type || record.size == 0 ||
        (uint64_t(record.size) + _4K_SIZE_ - 1) / _4K_SIZE_ != blocks) {
      return false;
    }
    size = record.size;
    ++next;
    return true;
  }
};

// The sector groups of one plain section (its blocks after the descriptors,
// hash blocks left out, with their numbers), with the sizes of their
// streams; false when the section's regions and records do not agree.
bool plan_section(std::vector<VELMAR_BITSTREAM_BLOCK>& section, const std::vector<uint64_t>& numbers,
                  const std::string& name, record_reader& records, std::vector<planned_group>& groups) {
  static const uint32_t SECTOR_GROUP_ACTION = get_category_enum_value("ACTION", "SECTOR_GROUP_ACTION");
  std::vector<VELMAR_BITSTREAM_AES_INFO> regions;
  size_t region = 0;
  uint32_t left = 0;
  uint32_t dc0_blocks = 0;
  uint32_t dc1_blocks = 0;
  uint64_t action_number = 0;
  const uint8_t* action_block = nullptr;
  auto open = [&]() {
    left = region < regions.size() ? regions[region].block_count : 0;
    dc0_blocks = 0;
    dc1_blocks = 0;
  };
  for (size_t i = 0; i < section.size(); ++i) {
    VELMAR_BITSTREAM_BLOCK& block = section[i];
    const uint32_t t = block.type;
    if (t == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      if (region < regions.size()) return false;  // a region without all its data blocks
      regions.clear();
      region = 0;
      VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &regions);
      action_number = numbers[i];
      action_block = block.data;
      open();
      continue;
    }
    if (region >= regions.size()) continue;  // not a region's: the engine passes it or names it
    const VELMAR_BITSTREAM_AES_INFO& info = regions[region];
    uint32_t dc0_type = 0;
    uint32_t dc1_type = 0;
    stream_types(info.data_type, dc0_type, dc1_type);
    if (info.aes || (t != dc0_type && t != dc1_type)) return false;
    ++(t == dc0_type ? dc0_blocks : dc1_blocks);
    if (--left != 0) continue;
    VELMAR_BITSTREAM_ENCRYPTION::sector_group_streams streams;
    streams.block_count = info.block_count;
    streams.dc0_blocks = dc0_blocks;
    streams.dc1_blocks = dc1_blocks;
    if (dc0_blocks != 0 && !records.take(dc0_type, dc0_blocks, streams.dc0_size)) return false;
    if (dc1_blocks != 0 && !records.take(dc1_type, dc1_blocks, streams.dc1_size)) return false;
    if (info.action_code == SECTOR_GROUP_ACTION) {
      planned_group group;
      group.section = name;
      group.block_number = action_number;
      group.byte = static_cast<uint32_t>(info.pointer - action_block);
      velmar::byte_cursor in(info.pointer, aa::header_size, "sector group action");
      group.region_type = word_at(in, 16, "region type");
      group.streams = streams;
      groups.push_back(group);
    }
    ++region;
    open();
  }
  return region >= regions.size();
}

std::string refusal(const std::vector<planned_group>& groups, uint32_t update_ratio) {
  // Of the groups the ratio does not fit, the one that needs the largest
  // ratio is named, with the smallest ratio that fits them all.
  const planned_group* named = nullptr;
  uint32_t named_needs = 0;
  for (const planned_group& group : groups) {
    if (VELMAR_BITSTREAM_ENCRYPTION::sector_group_fits(group.streams, update_ratio)) continue;
    const uint32_t smallest = VELMAR_BITSTREAM_ENCRYPTION::smallest_fitting_update_ratio(group.streams);
    const uint32_t needs = smallest == 0 ? 256 : smallest;
    if (named == nullptr || needs > named_needs) {
      named = &group;
      named_needs = needs;
    }
  }
  if (named == nullptr) return std::string();
  uint32_t every = 0;
  for (uint32_t ratio = 1; ratio <= 255 && every == 0; ratio = 2 * ratio + 1) {
    bool all = true;
    for (const planned_group& group : groups) {
      if (!VELMAR_BITSTREAM_ENCRYPTION::sector_group_fits(group.streams, ratio)) {
        all = false;
        break;
      }
    }
    if (all) every = ratio;
  }
  const auto label = debug_region_labels.find(static_cast<int>(named->region_type));
  const std::string kind =
      label != debug_region_labels.end() && named->region_type != 0 ? label->second + " " : std::string();
  const std::string fits = every != 0
                               ? MEM_DETAIL::stl_raw_sprintf("the smallest update ratio that fits every sector group "
                                                             "is %u",
                                                             every)
                               : std::string("no update ratio fits every sector group but 0 (no key update)");
  return MEM_DETAIL::stl_raw_sprintf(
      "section %s cannot take key update at update ratio %u: its %ssector group at byte %u of action block #%llu "
      "(numbered from 0 as velmar dump numbers blocks) has %u data blocks, and key update at that ratio grows them "
      "by more than the one route-bitmap word per direction that the group's action can take; %s",
      named->section.c_str(), update_ratio, kind.c_str(), named->byte,
      static_cast<unsigned long long>(named->block_number), named->streams.block_count, fits.c_str());
}

}  // namespace

std::string VELMAR_BITSTREAM_ENCRYPTION::check_sector_group_growth(
    const std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>& lists, uint32_t update_ratio,
    const std::vector<VELMAR_ENCRYPTION_DATA_INFO>* data_info) {
  if (update_ratio == 0) return std::string();
  std::vector<planned_group> groups;
  size_t next_record = 0;  // in the caller's records
  std::vector<VELMAR_BITSTREAM_BLOCK> section;  // copies: the lists keep the data
  std::vector<uint64_t> numbers;
  std::string name;
  bool plain = false;
  bool matched = true;
  // One plain section's groups; a section that cannot be matched ends the
  // walk when the records are the caller's (where the next one starts is
  // then unknown).
  auto finish_section = [&]() {
    if (!plain || !matched) return;
    record_reader records;
    std::vector<VELMAR_ENCRYPTION_DATA_INFO> own;
    if (data_info != nullptr) {
      if (next_record >= data_info->size() ||
          (*data_info)[next_record].block_type != VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK) {
        matched = false;
        return;
      }
      records.records = data_info;
      records.next = next_record + 1;
    } else {
      read_encryption_data_info(section, own);
      if (own.empty()) return;
      records.records = &own;
    }
    if (!plan_section(section, numbers, name, records, groups)) {
      matched = data_info == nullptr;
      return;
    }
    if (data_info != nullptr) next_record = records.next;
  };
  uint64_t offset = 0;
  for (const std::vector<VELMAR_BITSTREAM_BLOCK>* list : lists) {
    if (list == nullptr) continue;
    for (const VELMAR_BITSTREAM_BLOCK& block : *list) {
      const uint64_t number = offset / _4K_SIZE_;
      offset += block.size;
      if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
        finish_section();
        section.clear();
        numbers.clear();
        plain = false;
        if (block.data == nullptr || block.size != _4K_SIZE_) continue;
        velmar::byte_cursor in = block_cursor(block, "main descriptor");
        in.seek(sdesc::type_at, "section type");
        name = ZUL_COMMON::get_null_termination_string(in.take(sdesc::type_size, "section type"), sdesc::type_size);
        plain = word_at(in, md::root_key_select_at, "root key select") == 0;
        continue;
      }
      if (!plain || is_hash_block(block.type) || block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) continue;
      section.push_back(block);
      numbers.push_back(number);
    }
  }
  finish_section();
  return refusal(groups, update_ratio);
}
