// velmar_bitstream_analyzer_detail: what the analyser's source units share
// and nobody else uses: bounds-checked reads that end in an internal error
// naming the field, the progress lines of stand-alone mode, the release of
// a block's data, and the digests of a main section that the walk compares.
// The fixed places of the formats it reads are the layout headers'
// (core/velmar_*_layout.h, bitstream/velmar_*_layout.h).
// Included only by the analysis/*.cpp units.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/core/velmar.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "wux_mem.h"
#include "zul_common.h"

namespace velmar::analyzer_detail {

inline constexpr ZUL_COMMON_XML_ENUM kNoHash = static_cast<ZUL_COMMON_XML_ENUM>(0);

// Lines printed in stand-alone mode, or also at print level 0 when `also_print`.
inline bool shown(bool also_print) {
  return VELMAR_SETTING_MGR::is_standalone_exe() || (also_print && VELMAR_SETTING_MGR::is_print_enabled(0));
}

inline void info(bool also_print, uint32_t indentation, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline void info(bool also_print, uint32_t indentation, const char* format, ...) {
  if (!shown(also_print)) return;
  va_list args;
  va_start(args, format);
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  va_end(args);
  ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset() + indentation, "%s", text.c_str());
}

// The bytes [offset, offset + count) of a range, or the internal error naming them.
inline bytes::reader slice_of(const bytes::reader& whole, uint64_t offset, uint64_t count, const char* what) {
  bytes::reader part;
  if (offset > whole.size() || !whole.slice(static_cast<size_t>(offset), static_cast<size_t>(count), part)) {
    VELMAR_FAIL_F("%s: %llu bytes at offset %llu are past the end (size %zu)", what,
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset), whole.size());
  }
  return part;
}

inline uint32_t word_at(const bytes::reader& range, uint64_t offset, const char* what) {
  auto value = offset > range.size() ? std::nullopt : range.u32_at(static_cast<size_t>(offset));
  if (!value) {
    VELMAR_FAIL_F("%s at offset %llu is past the end (size %zu)", what, static_cast<unsigned long long>(offset),
                  range.size());
  }
  return *value;
}

// Unregisters and frees a block's data.
inline void release_block(VELMAR_BITSTREAM_BLOCK& block) {
  uint8_t* data = block.data;
  VELMAR_RELEASE_ARRAY(data);
  block.data = nullptr;
}

// The complemented CRC-32 (most significant bit first, polynomial
// 0x04C11DB7) of the first `count` bytes of a range.
inline uint32_t msb_crc(const bytes::reader& range, uint32_t count) {
  const bytes::reader body = slice_of(range, 0, count, "CRC range");
  return ~ZUL_COMMON::msb_calculate_crc32(body.data(), 0, uint64_t(count) * 8, 0xFFFFFFFF, 0x04C11DB7, true);
}

// The complemented CRC-32 of bytes 0 to 4091 of a 4 KB block.
inline uint32_t block_crc(const bytes::reader& block) { return msb_crc(block, velmar::block_stamp::crc_at); }

}  // namespace velmar::analyzer_detail

// The section hash and the block digests of a main section, as the walk
// compares them. Both are computed before the walk, so the walk checks
// exactly what it checked when it computed each one where it met it, in the
// same order and with the same messages, whatever the thread count.
struct VELMAR_BITSTREAM_ANALYZER::section_digests {
  section_digests() = default;
  section_digests(const section_digests&) = delete;
  section_digests& operator=(const section_digests&) = delete;
  // Copies not handed over (the walk failed) are not registered yet: plain delete.
  ~section_digests() {
    for (uint8_t* copy : copies) delete[] copy;
  }

  bool has_section_hash = false;
  uint32_t section_hash = 0;
  bool sha384 = false;
  uint32_t digest_size = 0;
  std::vector<uint8_t> blocks;  // the digest of block i at (i - 2) * digest_size, from block 2 on
  // When the blocks are kept: an unregistered copy of block i at i - 2, made
  // beside its digest (registered with the tracker on this thread when handed over).
  std::vector<uint8_t*> copies;

  // The digest of block `index` of the section, or null when none was computed.
  const uint8_t* of_block(uint32_t index) const {
    if (digest_size == 0 || index < 2) return nullptr;
    const size_t at = size_t(index - 2) * digest_size;
    return at + digest_size <= blocks.size() ? blocks.data() + at : nullptr;
  }
};
