// velmar_family_var1_sector_data: the sector data that the family assembler
// hands to the generator. For one sector of the current data kind it sizes
// the data from the generator's block parameters, takes the bytes from a
// pattern, a data file or the design image (swizzling CRAM when asked), and
// sets the sector's parameter block; it also holds the frame ranges of PR
// and ASIC sectors and the generation windows of the others. The family
// classes call create_sector_data from their assign_sector_channels hook.
// The data groups that collect the sectors of a section pass are in
// velmar_family_var1_data_groups.cpp.
#include <algorithm>
#include <cstring>
#include <memory>

#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/assembler/velmar_family_var1_detail.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/description/velmar_xml_elements.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common_xml.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_python.h"

namespace {

using velmar::assembler_detail::debug_line;
using velmar::assembler_detail::is_one_of;
using velmar::assembler_detail::kS4Modes;

// Names for which create_sector_data takes the path through create_mmbus_sector_data, together
// with REGSCAN. get_mmbus_sector_data also accepts these names, besides REGSCAN, BRAM and XCVR.
bool is_mmbus_related_data_name(const std::string& name) {
  return is_one_of(name, {"HIP_MMBUS", "EHIP_MMBUS", "MMBUS2", "AIBAUX_REFCLK"});
}

// A zero-filled array of `size` bytes registered with the tracker.
uint8_t* new_tracked_array(uint32_t size) {
  // The trailing () zero-initialises every byte, so any tail a caller leaves unwritten reads as
  // zero. A requested size of 0 still allocates one byte, so the tracker and the release path get
  // a real array.
  auto* data = new uint8_t[size == 0 ? 1 : size]();
  VELMAR_TRACK_ARRAY(data);
  return data;
}

}  // namespace

// ---------------------------------------------------------------------------
// The sector's parameter block and geometry.

FBGEN_IBLOCK* VELMAR_FAMILY_VAR1::configure_data_block(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                                       const VELMAR_SECTOR_RECORD& info_attribute) {
  // configure_data_block fetches the generator's sector block named after the counter plus
  // "_ARRAY" at the sector's x and y. It then fills that block's manager parameters from the
  // settings and the generator. Every sector-data path calls it before attaching bytes.
  VELMAR_CHECK(m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL,
               "m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
  VELMAR_CHECK(m_generator != nullptr && setting != nullptr, "m_generator != nullptr && setting != nullptr");
  FBGEN_IBLOCK* block =
      m_generator->get_sector_block(m_cnt_name + "_ARRAY", info_attribute.xy_address.x, info_attribute.xy_address.y);
  VELMAR_CHECK(block != nullptr, "block != nullptr");
  VELMAR_CHECK(block->get_owner() != nullptr && block->get_owner()->get_mgr_param() != nullptr,
               "block->get_owner() != nullptr && block->get_owner()->get_mgr_param() != nullptr");
  FBGEN_MGR_PARAM* param = block->get_owner()->get_mgr_param();
  const FBGEN_MGR_PARAM* generator = m_generator->get_mgr_param();
  const auto& a = setting->attribute;
  // 1 only for the SDM bitstream format; any other format writes 0.
  param->bk_format_flag = a.bitstream_format == ZUL_COMMON_XML_ENUM_SDM ? 1 : 0;
  // The mode value is the position of the enable_s4 enum's name in kS4Modes, narrowed to a byte.
  param->bk_s4_mode = static_cast<uint8_t>(
      VELMAR_COMMON::convert_string_to_linear_index(true, __FILE__, __LINE__, zul_xml_enum_name(a.enable_s4), kS4Modes));
  // The dummy flag is set only when s4 is not OFF and dummy_s4 is set. A dummy request with s4 OFF
  // gives 0.
  param->bk_s4_dummy = a.enable_s4 != ZUL_COMMON_XML_ENUM_OFF && a.dummy_s4 ? 1 : 0;
  // Without compression, bk_2d_compression is left untouched. Its bits are only ever OR'd in
  // below, never cleared.
  if (a.compression) {
    const ZUL_COMMON_XML_ENUM mode = a.two_d_compression;
    // The range test relies on the enum order: every value from ON up to CRAM_ONLY_SEMI_ADVANCE_ON
    // counts as a CRAM compression mode.
    if (m_uppercase_data_name == "CRAM" && mode >= ZUL_COMMON_XML_ENUM_ON &&
        mode <= ZUL_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ADVANCE_ON) {
      const bool target = mode == ZUL_COMMON_XML_ENUM_TARGET_ON || mode == ZUL_COMMON_XML_ENUM_SEMI_TARGET_ON ||
                          mode == ZUL_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON ||
                          mode == ZUL_COMMON_XML_ENUM_CRAM_ONLY_SEMI_TARGET_ON;
      const bool advance = mode == ZUL_COMMON_XML_ENUM_ADVANCE_ON || mode == ZUL_COMMON_XML_ENUM_SEMI_ADVANCE_ON ||
                           mode == ZUL_COMMON_XML_ENUM_CRAM_ONLY_ADVANCE_ON ||
                           mode == ZUL_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ADVANCE_ON;
      // The value is OR'd, so bits already set stay. Target modes give 9, advance modes 17, and
      // any other in-range mode 1. For example, CRAM_ONLY_SEMI_TARGET_ON ORs in 9.
      param->bk_2d_compression |= target ? 9 : advance ? 17 : 1;
    } else if (m_uppercase_data_name == "ERAM" &&
               ((mode >= ZUL_COMMON_XML_ENUM_ON && mode <= ZUL_COMMON_XML_ENUM_SEMI_ADVANCE_ON) ||
                (mode >= ZUL_COMMON_XML_ENUM_ERAM_ONLY_ON && mode <= ZUL_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON))) {
      const bool target = mode == ZUL_COMMON_XML_ENUM_TARGET_ON || mode == ZUL_COMMON_XML_ENUM_SEMI_TARGET_ON ||
                          mode == ZUL_COMMON_XML_ENUM_ERAM_ONLY_TARGET_ON ||
                          mode == ZUL_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON;
      // ERAM has no advance value: an advance mode inside the ERAM ranges ORs in 2, just like
      // plain ON.
      param->bk_2d_compression |= target ? 10 : 2;
    }
  }
  // gzip store needs compression as well as gzip_store_mode. Either one missing gives 0.
  param->bk_gzip_store = a.compression && a.gzip_store_mode ? 1 : 0;
  get_family_flag(param->bk_family_flag, a.compression, a.gzip_vantor_mode == ZUL_XML_BOOL_TRUE);
  // The remaining fields are copied from the generator-wide parameters, so each sector block
  // agrees with the generator on family, PR, ASIC, SDM and voltage settings.
  param->bk_cnoc_test_mode = generator->bk_cnoc_test_mode;
  param->pr_mode = generator->pr_mode;
  param->bk_family = generator->bk_family;
  param->bk_one_cnoc_mode = a.one_cnoc_mode ? 1 : 0;
  param->bk_asic_mode = generator->bk_asic_mode;
  param->bk_sdm_full = generator->bk_sdm_full;
  param->bk_cram_high_voltage = generator->bk_cram_high_voltage;
  return block;
}

// get_block_geometry returns three values through its out-parameters: frames as the row count,
// bits per frame, and padding per frame. It reads them from the arguments of the current kind's
// block and, for chained kinds, from the top parameter block.
void VELMAR_FAMILY_VAR1::get_block_geometry(FBGEN_IBLOCK* block, FBGEN_IBLOCK* top_param_block,
                                            const VELMAR_SECTOR_RECORD& info_attribute, uint32_t index,
                                            uint32_t& frames, uint32_t& bits, uint32_t& padding) {
  VELMAR_CHECK(block != nullptr && top_param_block != nullptr, "block != nullptr && top_param_block != nullptr");
  // The kind's own block is found under the same owner, by uppercase data name at index 0.
  FBGEN_IBLOCK* iblock =
      block->get_owner() == nullptr ? nullptr : block->get_owner()->get_block(m_uppercase_data_name, 0);
  VELMAR_CHECK(iblock != nullptr, "iblock != nullptr");
  // All three outputs are reset first. The BBUS and CSR branches accumulate into bits and padding
  // through add_chain.
  frames = 0;
  bits = 0;
  padding = 0;
  // Chains of whole bytes: a chain that is not a byte multiple is padded to one.
  auto add_chain = [&](uint32_t size) {
    bits += size;
    if (size % 8 != 0) padding += 8 - size % 8;
  };
  // This is a row-major index into the per-sector arrays, with index being the counter's max_x
  // passed by the caller. For x=2, y=3 and max_x=5 it is 17.
  const uint32_t row = info_attribute.xy_address.y * index + info_attribute.xy_address.x;
  const std::string& kind = m_uppercase_data_name;
  if (kind == "CRAM" || kind == "CRAM_HIPI") {
    // CRAM kinds take their frame and bit counts directly and have no padding.
    frames = iblock->get_arg("CRAM_FRAME_COUNT", 0);
    bits = iblock->get_arg("CRAM_BIT_COUNT", 0);
  } else if (kind == "ERAM") {
    frames = iblock->get_arg("ERAM_ROW_COUNT", 0);
    bits = iblock->get_arg("ERAM_COL_COUNT", 0);
  } else if (kind == "BBUS") {
    // BBUS is one frame. BBUS_BIT_COUNT is used as the number of chains, and each chain's size is
    // read from this sector's row of BBUS_CHAIN_SIZES.
    frames = 1;
    const uint32_t chains = iblock->get_arg("BBUS_BIT_COUNT", 0);
    for (uint32_t i = 0; i < chains; ++i) add_chain(top_param_block->get_arg_2d("BBUS_CHAIN_SIZES", row, i));
  } else if (is_one_of(kind, {"IO_CSR", "AIB_CSR", "TASKEL_CSR", "UIB_CSR", "UIB_BBUS", "DIB_BBUS", "ESRAM_BBUS"})) {
    frames = 1;
    // The CSR kinds are one frame with one chain per CSR_OFFSETS entry. Example: four offsets with
    // the sector's IOSSM_AUX_MASTER entry at 0 give three chains.
    uint32_t count = iblock->get_arg_count("CSR_OFFSETS");
    // The last CSR chain belongs to the auxiliary master, absent where its flag is 0.
    if (count > 0 && top_param_block->get_arg_count("IOSSM_AUX_MASTER") > 0 &&
        top_param_block->get_arg("IOSSM_AUX_MASTER", row) == 0) {
      --count;
    }
    for (uint32_t i = 0; i < count; ++i) add_chain(iblock->get_arg("CSR_OFFSETS", i));
  } else {
    // Any other data kind fails here, so the callers only reach this function for CRAM, ERAM, BBUS
    // and the CSR-style kinds.
    VELMAR_FAIL_F("Unsupported data type %s", kind.c_str());
  }
}

void VELMAR_FAMILY_VAR1::print_data_info(const char* verb, uint32_t x, uint32_t y, uint32_t rows, uint32_t cols,
                                         uint32_t pad) {
  // Messages are written only by the standalone executable. The level is 2 when debug level 1 is
  // enabled, and 1 otherwise.
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  record_message(nullptr, 0, VELMAR_SETTING_MGR::is_debug_enable(1) ? 2 : 1,
                 "%s %s data for %s_%s_%s, x=%d, y=%d, row=%d, col=%d, pad=%d%s", verb, m_uppercase_data_name.c_str(),
                 m_family_tag.c_str(), m_lowercase_data_name.c_str(), m_sector_type_name.c_str(), static_cast<int>(x),
                 static_cast<int>(y), static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(pad),
                 m_channel_text.c_str());
}

// ---------------------------------------------------------------------------
// One sector's data.

FBGEN_IBLOCK* VELMAR_FAMILY_VAR1::create_sector_data(FBGEN_IBLOCK* top_param_block,
                                                     ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                                     VELMAR_SECTOR_RECORD& info_attribute,
                                                     const std::string& data_sof_label,
                                                     const std::string& data_second_sof_label, uint32_t& frames,
                                                     bool regscan_allowed, bool secondary) {
  VELMAR_CHECK(top_param_block != nullptr && setting != nullptr, "top_param_block != nullptr && setting != nullptr");
  // A second image label is only meaningful for CRAM, the one kind that builds secondary data.
  VELMAR_CHECK(data_second_sof_label.empty() || m_uppercase_data_name == "CRAM",
               "data_second_sof_label.empty() || m_uppercase_data_name == \"CRAM\"");
  // create_sector_data dispatches on the current data kind to one of three builders. It records
  // every block it returns in m_golden_blocks, keeping the kind and the numeric type next to the
  // block.
  const uint32_t data_type = convert_data_name_to_type(m_uppercase_data_name);
  const std::string& kind = m_uppercase_data_name;
  FBGEN_IBLOCK* block = nullptr;
  if (kind == "BRAM" || kind == "XCVR") {
    block = create_record_sector_data(setting, info_attribute, data_sof_label, regscan_allowed, data_type);
    // The record path is the only one that returns null, which happens when the source gave no
    // words. Such a sector is not added to m_golden_blocks.
    if (block == nullptr) return nullptr;
  } else if (is_mmbus_related_data_name(kind) || kind == "REGSCAN") {
    // The mmbus-style names and REGSCAN are word streams taken from a pattern, a file or a
    // design-image slice, not framed data.
    block = create_mmbus_sector_data(setting, info_attribute, data_sof_label, regscan_allowed, data_type);
  } else {
    // Every other kind is framed. frames receives the row count, or the ERAM-specific count, for
    // the caller's frame-range checks.
    block = create_frame_sector_data(top_param_block, setting, info_attribute, data_sof_label, data_second_sof_label,
                                     frames, secondary, data_type);
  }
  m_golden_blocks.push_back({block, kind, data_type});
  return block;
}

void VELMAR_FAMILY_VAR1::announce_sector_data(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t depth) const {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  // depth is passed as the message level, so callers choose how verbose the announcement is.
  record_message(nullptr, 0, depth, "Create %s data for %s_%s_%s, x=%d, y=%d%s", m_uppercase_data_name.c_str(),
                 m_family_tag.c_str(), m_lowercase_data_name.c_str(), m_sector_type_name.c_str(),
                 static_cast<int>(info_attribute.xy_address.x), static_cast<int>(info_attribute.xy_address.y),
                 m_channel_text.c_str());
}

FBGEN_IBLOCK* VELMAR_FAMILY_VAR1::sector_data_block(FBGEN_IBLOCK* block) {
  // The kind's data block lives under the same owner as the configured sector block. A missing one
  // is reported as a kind the generator does not support.
  FBGEN_IBLOCK* iblock = block->get_owner() == nullptr ? nullptr : block->get_owner()->get_block(m_uppercase_data_name, 0);
  VELMAR_CHECK_F(iblock != nullptr, "%s block is not supported by FBGEN yet", m_uppercase_data_name.c_str());
  return iblock;
}

void VELMAR_FAMILY_VAR1::queue_sector_data_block(FBGEN_IBLOCK* iblock) {
  // Blocks are handed to the thread manager only when more than one thread is configured. They are
  // keyed by counter name and sector type name.
  if (m_argument->thread_count > 1) {
    m_thread_mgr.add_block(MEM_DETAIL::stl_raw_sprintf("%s_%s", m_cnt_name.c_str(), m_sector_type_name.c_str()),
                           iblock);
  }
}

FBGEN_IBLOCK* VELMAR_FAMILY_VAR1::create_record_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                                            VELMAR_SECTOR_RECORD& info_attribute,
                                                            const std::string& data_sof_label, bool regscan_allowed,
                                                            uint32_t data_type) {
  // create_record_sector_data builds BRAM and XCVR data: the bytes are a sequence of
  // variable-length records, and each record becomes one chunk.
  announce_sector_data(info_attribute, 2);
  // data_size goes in as the requested word count and comes back as the word count actually
  // produced.
  uint32_t words = info_attribute.data_size;
  uint8_t* user_data = get_mmbus_sector_data(nullptr, info_attribute.data_source, info_attribute, data_sof_label,
                                             info_attribute.sof_label, words, regscan_allowed, nullptr, nullptr);
  info_attribute.data_size = words;
  // An empty source is not an error here. The array is released and null is returned before
  // configure_data_block runs, so no parameter block is touched.
  if (words == 0) {
    VELMAR_RELEASE_ARRAY(user_data);
    return nullptr;
  }
  // The array is kept in m_kept_arrays so it stays alive as long as the block refers to it.
  m_kept_arrays.push_back(user_data);
  FBGEN_IBLOCK* block = configure_data_block(setting, info_attribute);
  VELMAR_CHECK(block != nullptr, "block != nullptr");
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    record_message(nullptr, 0, VELMAR_SETTING_MGR::is_debug_enable(2) ? 4 : 3, "Data size: %d DWORD",
                   static_cast<int>(words));
  }
  FBGEN_IBLOCK* iblock = sector_data_block(block);
  iblock->set_data(data_type, user_data, words * 32, nullptr);
  queue_sector_data_block(iblock);
  // The data is organised in records (a u32 header whose low 16 bits n give
  // n x 8 + 8 bytes): one chunk of n x 2 + 2 words per record.
  const uint32_t user_data_bit_size = words * 32;
  std::vector<uint32_t> chunks;
  uint32_t idx = 0;
  // The walk moves header by header. A header whose low 16 bits are 3 yields a chunk of 8 words
  // and advances idx by 32 bytes.
  while (idx < words * 4) {
    // The header itself must lie inside the data before it is read.
    VELMAR_CHECK(idx + 4 <= words * 4, "idx + 4 <= size * 4");
    const uint32_t n = get_dword(user_data + idx) & 0xFFFF;
    chunks.push_back(n * 2 + 2);
    idx += n * 8 + 8;
  }
  // The records must end exactly at the end of the data. A last record that claims more bytes than
  // remain leaves idx past the end and fails here.
  VELMAR_CHECK(user_data_bit_size == (idx * 8), "user_data_bit_size == (idx * 8)");
  iblock->set_chunk_sizes(chunks.data(), static_cast<uint32_t>(chunks.size()));
  return block;
}

FBGEN_IBLOCK* VELMAR_FAMILY_VAR1::create_mmbus_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                                           VELMAR_SECTOR_RECORD& info_attribute,
                                                           const std::string& data_sof_label, bool regscan_allowed,
                                                           uint32_t data_type) {
  // The block is configured before the bytes are fetched because get_mmbus_sector_data may need it
  // to look up SOF_OFFSETS for the slice it copies.
  FBGEN_IBLOCK* block = configure_data_block(setting, info_attribute);
  VELMAR_CHECK(block != nullptr, "block != nullptr");
  announce_sector_data(info_attribute, VELMAR_SETTING_MGR::is_debug_enable(2) ? 3 : 2);
  std::string frame_size;
  std::string delay;
  // Only REGSCAN asks for the frame-size and delay header lines of a data file. The other names
  // pass null and skip the header read.
  const bool regscan = m_uppercase_data_name == "REGSCAN";
  uint32_t words = info_attribute.data_size;
  uint8_t* user_data =
      get_mmbus_sector_data(block, info_attribute.data_source, info_attribute, data_sof_label, info_attribute.sof_label,
                            words, regscan_allowed, regscan ? &frame_size : nullptr, regscan ? &delay : nullptr);
  info_attribute.data_size = words;
  // Any non-null array is kept before the check below, so the array is owned even when the check
  // rejects the data.
  if (user_data != nullptr) m_kept_arrays.push_back(user_data);
  // Unlike the record path, an empty result is an error for mmbus data and REGSCAN.
  VELMAR_CHECK(user_data != nullptr && info_attribute.data_size > 0,
               "user_data != nullptr && info_attribute.data_size > 0");
  const uint32_t user_data_bit_size = words * 32;
  FBGEN_IBLOCK* iblock = sector_data_block(block);
  iblock->set_data(data_type, user_data, user_data_bit_size, nullptr);
  queue_sector_data_block(iblock);
  // The REGSCAN layout is applied after set_data, so the chunk sizes and the delay act on the data
  // block just filled.
  if (regscan) apply_regscan_layout(iblock, info_attribute, frame_size, delay, user_data_bit_size);
  return block;
}

// apply_regscan_layout sets the REGSCAN chunk sizes and delay. The strings are taken by value, so
// a sector-record value can replace the one read from the file without touching the caller's copy.
void VELMAR_FAMILY_VAR1::apply_regscan_layout(FBGEN_IBLOCK* iblock, const VELMAR_SECTOR_RECORD& info_attribute,
                                              std::string frame_size, std::string delay,
                                              uint32_t user_data_bit_size) {
  // A non-empty value on the sector record overrides the one read from the data file's header.
  if (!info_attribute.frame_size.empty()) frame_size = info_attribute.frame_size;
  if (!info_attribute.delay.empty()) delay = info_attribute.delay;
  if (!frame_size.empty()) {
    std::vector<uint32_t> sizes;
    uint64_t total_size = 0;
    // The frame size is a comma-separated list of word counts. Example: "4,4,8" totals 16 words,
    // which must match 512 bits of data.
    for (const std::string& piece : ZUL_COMMON::split_string(frame_size, ",")) {
      bool ok = false;
      const uint32_t value = ZUL_COMMON::convert_string_to_dword(piece, true, ok);
      VELMAR_CHECK_F(ok, "Invalid frame size %s of REGSCAN data", piece.c_str());
      sizes.push_back(value);
      total_size += value;
    }
    // The sum is kept in 64 bits, so the check compares the true total, which may exceed 32 bits,
    // with the data's bit size.
    VELMAR_CHECK(user_data_bit_size == (total_size * 32), "user_data_bit_size == (total_size * 32)");
    // The sizes are copied into an array held in m_run_arrays, which stores raw bytes, hence the
    // byte-pointer cast for tracking.
    auto* chunk_sizes = new uint32_t[sizes.size() == 0 ? 1 : sizes.size()]();
    std::copy(sizes.begin(), sizes.end(), chunk_sizes);
    // Kept as bytes with the run's arrays: freed with them after the pass.
    auto* kept = reinterpret_cast<uint8_t*>(chunk_sizes);
    VELMAR_TRACK_ARRAY(kept);
    m_run_arrays.push_back(kept);
    iblock->set_chunk_sizes(chunk_sizes, static_cast<uint32_t>(sizes.size()));
  }
  if (!delay.empty()) {
    bool ok = false;
    // The delay text is trimmed of surrounding white space and of a // comment before it is
    // converted to a word.
    const uint32_t value = ZUL_COMMON::convert_string_to_dword(
        ZUL_COMMON::get_rid_header_and_trailer_white_space_and_comment(delay, "//"), true, ok);
    VELMAR_CHECK_F(ok, "Invalid delay %s of REGSCAN data", delay.c_str());
    iblock->set_delay(value);
  }
}

FBGEN_IBLOCK* VELMAR_FAMILY_VAR1::create_frame_sector_data(FBGEN_IBLOCK* top_param_block,
                                                           ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                                           VELMAR_SECTOR_RECORD& info_attribute,
                                                           const std::string& data_sof_label,
                                                           const std::string& data_second_sof_label, uint32_t& frames,
                                                           bool secondary, uint32_t data_type) {
  // create_frame_sector_data sizes framed data from the block geometry. It takes the bytes from
  // the design image when they can be used as they are, and otherwise fills a fresh zeroed buffer.
  // For CRAM it may also build a secondary buffer.
  const std::string& kind = m_uppercase_data_name;
  const uint32_t x = info_attribute.xy_address.x;
  const uint32_t y = info_attribute.xy_address.y;
  FBGEN_IBLOCK* block = configure_data_block(setting, info_attribute);
  VELMAR_CHECK(block != nullptr, "block != nullptr");
  VELMAR_CHECK(m_database != nullptr && m_database->get_current_cnt_sector_info() != nullptr,
               "m_database->get_cnt_sector_info() != nullptr");
  uint32_t bits = 0;
  uint32_t padding = 0;
  uint32_t rows = 0;
  // The counter's max_x is the stride for get_block_geometry's row index into per-sector parameter
  // arrays.
  get_block_geometry(block, top_param_block, info_attribute, m_database->get_current_cnt_sector_info()->max_x, rows,
                     bits, padding);
  print_data_info("Create", x, y, rows, bits, padding);
  // Example: 3 rows of 13 bits with 3 bits of padding give 48 bits, so size is (48+31)/32*4 = 8
  // bytes. The check keeps total_bits non-zero and leaves room for the round-up.
  const uint64_t total_bits = uint64_t{padding + bits} * rows;
  VELMAR_CHECK(total_bits > 0 && total_bits <= 0xFFFFFFFFull - 31, "total_bits > 0");
  const uint32_t size = static_cast<uint32_t>((total_bits + 31) / 32 * 4);
  // A null result means the bytes cannot come straight from the image, either because of the
  // pattern or because swizzling is needed. The buffer is then filled here.
  const uint8_t* user_data =
      image_sector_bytes(info_attribute, size, rows, bits, padding, total_bits, data_sof_label, block);
  if (user_data == nullptr) {
    uint8_t* copy = new_tracked_array(size);
    m_kept_arrays.push_back(copy);
    fill_sector_data(info_attribute.data_source, &copy, size, rows, bits, padding, info_attribute, data_sof_label,
                     info_attribute.sof_label);
    user_data = copy;
  }
  frames = rows;
  // ERAM frames are recomputed by integer division. Example: 40960 bits in 1 row gives 2 frames. A
  // total below 20480 gives 0.
  if (kind == "ERAM") frames = bits * rows / 20480;
  uint8_t* second = nullptr;
  // An explicit second label argument wins over the one on the sector record.
  const std::string second_label =
      !data_second_sof_label.empty() ? data_second_sof_label : info_attribute.second_sof_label;
  const ZUL_COMMON_XML_ENUM pattern = info_attribute.data_source.data_pattern;
  // Secondary data is built only for CRAM, only when the caller asks for it, and only when the
  // source is a design image, since DAT, FIX and RANDOM are excluded.
  if (kind == "CRAM" && secondary && !second_label.empty() && pattern != ZUL_COMMON_XML_ENUM_DAT &&
      pattern != ZUL_COMMON_XML_ENUM_FIX && pattern != ZUL_COMMON_XML_ENUM_RANDOM) {
    print_data_info("Create secondary", x, y, rows, bits, padding);
    second = new_tracked_array(size);
    m_kept_arrays.push_back(second);
    fill_sector_data(info_attribute.data_source, &second, size, rows, bits, padding, info_attribute,
                     data_second_sof_label, info_attribute.second_sof_label);
  }
  FBGEN_IBLOCK* iblock = sector_data_block(block);
  // second is null unless the secondary branch ran. The bit size is the padded total, not the
  // padded byte count.
  iblock->set_data(data_type, user_data, static_cast<uint32_t>(total_bits), second);
  queue_sector_data_block(iblock);
  return block;
}

// ---------------------------------------------------------------------------
// Where the bytes come from.

void VELMAR_FAMILY_VAR1::fill_sector_data(VELMAR_DATA_PATTERN& pattern, uint8_t** data, uint32_t size, uint32_t rows,
                                          uint32_t cols, uint32_t pad, const VELMAR_SECTOR_RECORD& info_attribute,
                                          const std::string& label, const std::string& second_label) {
  VELMAR_CHECK(data != nullptr && (*data) != nullptr, "data != nullptr && (* data) != nullptr");
  // Example: 3 rows of 13 bits plus 3 bits of padding is 48 bits, which is 2 words or 8 bytes.
  const uint64_t bits = uint64_t{rows} * (uint64_t{cols} + pad);
  const uint64_t words = (bits + 31) / 32;
  const uint64_t data_dword_aligned_size = words * 4;
  uint8_t* buffer = *data;
  // Only the generated patterns write whole words, so only they need the buffer to cover the
  // word-aligned size.
  if (pattern.data_pattern == ZUL_COMMON_XML_ENUM_FIX || pattern.data_pattern == ZUL_COMMON_XML_ENUM_RANDOM) {
    // The caller's buffer holds whole words of the data.
    VELMAR_CHECK(data_dword_aligned_size <= size, "data_dword_aligned_size <= size");
  }
  if (pattern.data_pattern == ZUL_COMMON_XML_ENUM_FIX) {
    debug_line(2, 4, "Fix data ...");
    // Each word gets the current value, and then the value grows by incr. Starting at 0x10 with
    // incr 1, the words are 0x10, 0x11, and so on, and pattern.value is left at the next value.
    for (uint64_t i = 0; i < words; ++i) {
      put_dword(buffer + i * 4, pattern.value);
      pattern.value += pattern.incr;
    }
  } else if (pattern.data_pattern == ZUL_COMMON_XML_ENUM_RANDOM) {
    debug_line(2, 4, "Random data ...");
    for (uint64_t i = 0; i < words; ++i) put_dword(buffer + i * 4, ZUL_COMMON::get_random_dword());
  } else if (pattern.data_pattern == ZUL_COMMON_XML_ENUM_DAT) {
    uint32_t bit_count = 0;
    std::unique_ptr<uint8_t[]> temp(read_dat_file_data(info_attribute, bit_count, nullptr, nullptr));
    VELMAR_CHECK(temp != nullptr, "temp != nullptr");
    // A short file leaves the rest of the buffer zero.
    const uint64_t copy_bits = std::min<uint64_t>({bit_count, bits, uint64_t{size} * 8});
    std::memcpy(buffer, temp.get(), static_cast<size_t>((copy_bits + 7) / 8));
  } else {
    // In the image path, the checked block's bytes are copied in. The swizzle then runs on the
    // buffer through its address, over the block's size in bits, with a selector chosen by kind.
    const VELMAR_SOF_DATA* sof_data = checked_image_block(info_attribute, size, rows, cols, pad, label, second_label);
    if (sof_data->size > 0) std::memcpy(buffer, sof_data->data, sof_data->size);
    if (swizzles_image_data()) {
      const uint32_t selector = m_uppercase_data_name == "CRAM" ? 37 : 65;
      VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(data, sof_data->size * 8, true, selector, m_sector_type_name,
                                                  m_argument->family_pcf, m_argument->device_pcf);
    }
  }
}

bool VELMAR_FAMILY_VAR1::swizzles_image_data() const {
  // Swizzling happens only with the BA_ON setting and only for the CRAM kinds. All other kinds
  // keep the image bytes in their original order.
  return m_swizzle_sof == ZUL_COMMON_XML_ENUM_BA_ON &&
         (m_uppercase_data_name == "CRAM" || m_uppercase_data_name == "CRAM_HIPI");
}

// image_sector_bytes returns image bytes the generator can read directly, or a zero-padded copy.
// It returns null when the bytes must be generated or swizzled, and the caller then fills them.
const uint8_t* VELMAR_FAMILY_VAR1::image_sector_bytes(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t size,
                                                      uint32_t rows, uint32_t cols, uint32_t pad, uint64_t bits,
                                                      const std::string& label, FBGEN_IBLOCK* sector_block) {
  const ZUL_COMMON_XML_ENUM pattern = info_attribute.data_source.data_pattern;
  if (pattern == ZUL_COMMON_XML_ENUM_FIX || pattern == ZUL_COMMON_XML_ENUM_RANDOM ||
      pattern == ZUL_COMMON_XML_ENUM_DAT || swizzles_image_data()) {
    return nullptr;
  }
  VELMAR_SOF_READER* reader = nullptr;
  VELMAR_SOF_DATA* sof_data =
      checked_image_block(info_attribute, size, rows, cols, pad, label, info_attribute.sof_label, &reader);
  // The generator reads the bytes of the bit count and never writes them.
  // A reader that lets its blocks' bytes go once used holds them until the
  // sector block's groups are cut; otherwise the share keeps the image's
  // bytes alive until the pass's blocks are done with them, whatever happens
  // to the reader meanwhile.
  if (sof_data->image_bytes != nullptr && uint64_t{sof_data->size} >= (bits + 7) / 8) {
    if (sector_block != nullptr && reader != nullptr && reader->hold_data(sof_data)) {
      // The hold is recorded per sector block, together with its reader, so it can be given up
      // when that block's groups are cut.
      m_image_uses[sector_block].push_back({reader, sof_data});
    } else {
      m_kept_image_bytes.push_back(sof_data->image_bytes);
    }
    return sof_data->data;
  }
  // A block of its own array, or one shorter than the bit count (the missing
  // tail reads as zeros), is copied.
  uint8_t* copy = new_tracked_array(size);
  m_kept_arrays.push_back(copy);
  if (sof_data->size > 0) std::memcpy(copy, sof_data->data, sof_data->size);
  return copy;
}

// checked_image_block finds the design-image block for this sector and checks it against the
// expected geometry. It fails on any mismatch and can hand back the reader it used.
VELMAR_SOF_DATA* VELMAR_FAMILY_VAR1::checked_image_block(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t size,
                                                         uint32_t rows, uint32_t cols, uint32_t pad,
                                                         const std::string& label, const std::string& second_label,
                                                         VELMAR_SOF_READER** reader) {
  // This is the frame size rounded up to whole words, in bytes, computed in 64 bits.
  const uint64_t data_dword_aligned_size = (uint64_t{rows} * (uint64_t{cols} + pad) + 31) / 32 * 4;
  // The image key is built from the family PCF, counter name, lowercase data name and the sector's
  // address.
  const std::string sof_key = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(
      m_argument->family_pcf, m_cnt_name, m_lowercase_data_name, info_attribute.xy_address);
  VELMAR_SOF_READER* sof = get_sof_reader_by_label(label, second_label, false, false);
  VELMAR_CHECK(sof != nullptr, "sof != nullptr");
  debug_line(2, 3, "Get data from SOF: %s", sof_key.c_str());
  VELMAR_SOF_DATA* sof_data = sof->get_data(sof_key);
  const auto& xy = info_attribute.xy_address;
  VELMAR_CHECK_F(sof_data != nullptr,
                 "Could not locate %s data from %s SSM X%dY%d (CNOC X%dY%d) - expect %s exist in SOF",
                 m_uppercase_data_name.c_str(), m_cnt_name.c_str(), static_cast<int>(xy.x), static_cast<int>(xy.y),
                 static_cast<int>(xy.cnoc_x), static_cast<int>(xy.cnoc_y), sof_key.c_str());
  // Position, width and height must all agree with the description. Width is compared against cols
  // plus pad, so the image stores the padded frames.
  VELMAR_CHECK_F(sof_data->x == xy.x, "SOF x index and NPCF x index mismatch: %d vs %d",
                 static_cast<int>(sof_data->x), static_cast<int>(xy.x));
  VELMAR_CHECK_F(sof_data->y == xy.y, "SOF y index and NPCF y index mismatch: %d vs %d",
                 static_cast<int>(sof_data->y), static_cast<int>(xy.y));
  VELMAR_CHECK_F(uint64_t{sof_data->col} == uint64_t{cols} + pad,
                 "SOF col data and NPCF col data mismatch: %d vs (%d + %d)", static_cast<int>(sof_data->col),
                 static_cast<int>(cols), static_cast<int>(pad));
  VELMAR_CHECK_F(sof_data->row == rows, "SOF row data and NPCF row data mismatch: %d vs %d",
                 static_cast<int>(sof_data->row), static_cast<int>(rows));
  // The block may fall short of the word-aligned size by at most 3 bytes. For an 8-byte aligned
  // size, blocks of 5 to 8 bytes pass.
  VELMAR_CHECK(data_dword_aligned_size >= sof_data->size && (data_dword_aligned_size - sof_data->size) <= 3,
               "data_dword_aligned_size >= sof_data->size && (data_dword_aligned_size - sof_data->size) <= 3");
  VELMAR_CHECK(sof_data->size <= size, "sof_data->size <= size");
  // The reader is returned only on request. image_sector_bytes needs it to place a hold on the
  // block.
  if (reader != nullptr) *reader = sof;
  return sof_data;
}

// get_mmbus_sector_data returns a fresh tracked array for word-stream kinds. Sources are tried in
// order: FIX or RANDOM, then a data file, then BRAM/XCVR records, then a slice of a design-image
// block. data_size goes in as the requested word count and comes back as the words produced.
uint8_t* VELMAR_FAMILY_VAR1::get_mmbus_sector_data(FBGEN_IBLOCK* block, const VELMAR_DATA_PATTERN& pattern,
                                                   const VELMAR_SECTOR_RECORD& info_attribute,
                                                   const std::string& label, const std::string& second_label,
                                                   uint32_t& data_size, bool regscan_allowed, std::string* frame_size,
                                                   std::string* delay) {
  const std::string& name = m_uppercase_data_name;
  VELMAR_CHECK(is_mmbus_related_data_name(name) || name == "REGSCAN" || name == "BRAM" || name == "XCVR",
               "is_mmbus_related_data_name(m_uppercase_data_name) || m_uppercase_data_name == \"REGSCAN\" || "
               "m_uppercase_data_name == \"BRAM\" || m_uppercase_data_name == \"XCVR\"");
  if (pattern.data_pattern == ZUL_COMMON_XML_ENUM_FIX || pattern.data_pattern == ZUL_COMMON_XML_ENUM_RANDOM) {
    VELMAR_CHECK(data_size > 0, "auto_gen_data_size > 0");
    // The bound keeps data_size * 4 within 32 bits.
    VELMAR_CHECK(data_size <= 0x3FFFFFFF, "auto_gen_data_size <= 0x3FFFFFFF");
    uint8_t* data = new_tracked_array(data_size * 4);
    // A copy: the caller's pattern does not advance on this path.
    VELMAR_DATA_PATTERN copy = pattern;
    // The stream is shaped as one row of data_size * 32 bits with no padding, so the fill covers
    // exactly the array.
    fill_sector_data(copy, &data, data_size * 4, 1, data_size * 32, 0, info_attribute, label, second_label);
    return data;
  }
  if (pattern.data_pattern == ZUL_COMMON_XML_ENUM_DAT) {
    uint32_t bit_count = 0;
    std::unique_ptr<uint8_t[]> temp(read_dat_file_data(info_attribute, bit_count, frame_size, delay));
    VELMAR_CHECK(temp != nullptr && bit_count > 0, "temp != nullptr && bit_count > 0");
    // Example: a 70-bit file gives 3 words, a 12-byte array and a 9-byte copy. The last 3 bytes
    // stay zero.
    data_size = static_cast<uint32_t>((uint64_t{bit_count} + 31) / 32);
    uint8_t* data = new_tracked_array(data_size * 4);
    std::memcpy(data, temp.get(), (uint64_t{bit_count} + 7) / 8);
    return data;
  }
  // REGSCAN can only come from the design image when the caller allows it, which
  // create_channel_sector_data does for the ASIC section only.
  VELMAR_CHECK(name != "REGSCAN" || regscan_allowed,
               "REGSCAN info does not exist in SOF file, you need to use FIX, RANDOM or DAT data pattern for now");
  if (name == "BRAM" || name == "XCVR") {
    std::vector<uint8_t> chunks;
    get_viarom_chunks(chunks, name, label, second_label);
    // data_size is zeroed first, so an empty result reports 0 words and the record path returns
    // null.
    data_size = 0;
    if (chunks.empty()) return nullptr;
    VELMAR_CHECK(chunks.size() <= 0xFFFFFFF0u, "chunks.size() <= 0xFFFFFFF0");
    // The byte count is rounded up to words. Example: 10 bytes give 3 words, with the last 2 bytes
    // zero.
    data_size = static_cast<uint32_t>((chunks.size() + 3) / 4);
    uint8_t* data = new_tracked_array(data_size * 4);
    std::memcpy(data, chunks.data(), chunks.size());
    return data;
  }
  const auto& xy = info_attribute.xy_address;
  const std::string sof_key = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(
      m_argument->family_pcf, m_cnt_name, m_lowercase_data_name, xy);
  VELMAR_SOF_READER* sof = get_sof_reader_by_label(label, second_label, false, false);
  VELMAR_CHECK(sof != nullptr, "sof != nullptr");
  debug_line(2, 3, "Get data from SOF: %s", sof_key.c_str());
  VELMAR_SOF_DATA* sof_data = sof->get_data(sof_key);
  VELMAR_CHECK_F(sof_data != nullptr, "Could not locate %s data from %s SSM X%dY%d (CNOC X%dY%d)", name.c_str(),
                 m_cnt_name.c_str(), static_cast<int>(xy.x), static_cast<int>(xy.y), static_cast<int>(xy.cnoc_x),
                 static_cast<int>(xy.cnoc_y));
  // The block must be a non-empty whole number of words, so both the whole-block size and any
  // slice stay word-aligned.
  VELMAR_CHECK(sof_data->size > 0 && (sof_data->size % sizeof(DWORD)) == 0,
               "sof_data->size > 0 && (sof_data->size % sizeof(DWORD)) == 0");
  uint32_t offset = 0;
  uint32_t size = sof_data->size;
  // REGSCAN takes the whole block. The other names may take a sub-range chosen by the sector's die
  // type.
  if (name != "REGSCAN") get_mmbus_data_offset_and_size(block, info_attribute, sof_data->size, offset, size);
  VELMAR_CHECK(size <= sof_data->size, "size <= sof_data->size");
  VELMAR_CHECK(offset < sof_data->size, "offset < sof_data->size");
  VELMAR_CHECK((offset % 4) == 0, "(offset % 4) == 0");
  VELMAR_CHECK(size > 0 && (size % 4) == 0, "size > 0 && (size % 4) == 0");
  // The placement's own checks keep offset + size inside the block.
  VELMAR_CHECK(uint64_t{offset} + size <= sof_data->size, "offset + size <= sof_data->size");
  // Only the slice is copied, so the returned array does not depend on the image block's lifetime.
  uint8_t* data = new_tracked_array(size);
  std::memcpy(data, sof_data->data + offset, size);
  data_size = size / 4;
  return data;
}

// get_mmbus_data_offset_and_size chooses the byte range of the image block by the sector's
// fbgen_type from the die table. Types 1 and 2 (HIP_MMBUS) and types 5 to 7 (MMBUS2) take the
// whole block. Types 3 and 4 take a range from the kind block's SOF_OFFSETS.
void VELMAR_FAMILY_VAR1::get_mmbus_data_offset_and_size(FBGEN_IBLOCK* block, const VELMAR_SECTOR_RECORD& info_attribute,
                                                        uint32_t size, uint32_t& offset, uint32_t& length) {
  const auto& xy = info_attribute.xy_address;
  VELMAR_CHECK(m_die_info != nullptr && xy.x < m_die_info->MAX_TASKEL_X && xy.y < m_die_info->MAX_TASKEL_Y,
               "m_die_info != nullptr && xy_address.x < m_die_info->MAX_TASKEL_X && xy_address.y < "
               "m_die_info->MAX_TASKEL_Y");
  // The address bounds checked above make this lookup stay within the die table.
  const uint32_t type = m_die_info->taskel_die[xy.x][xy.y].fbgen_type;
  const std::string& name = m_uppercase_data_name;
  if (type == 1 || type == 2) {
    VELMAR_CHECK(name == "HIP_MMBUS", "m_uppercase_data_name == \"HIP_MMBUS\"");
    offset = 0;
    length = size;
    return;
  }
  if (type == 5 || type == 6 || type == 7) {
    VELMAR_CHECK(name == "MMBUS2", "m_uppercase_data_name == \"MMBUS2\"");
    offset = 0;
    length = size;
    return;
  }
  // Only types 3 and 4 remain. Each one restricts which data names are accepted.
  VELMAR_CHECK(type == 3 || type == 4,
               "m_die_info->taskel_die[xy_address.x][xy_address.y].fbgen_type == 5 || "
               "m_die_info->taskel_die[xy_address.x][xy_address.y].fbgen_type == 6 || "
               "m_die_info->taskel_die[xy_address.x][xy_address.y].fbgen_type == 7");
  if (type == 3) {
    VELMAR_CHECK(ZUL_COMMON::compare_strings(name, {"HIP_MMBUS", "EHIP_MMBUS"}),
                 "ZUL_COMMON::compare_strings(m_uppercase_data_name, { \"HIP_MMBUS\", \"EHIP_MMBUS\" })");
  } else {
    VELMAR_CHECK(ZUL_COMMON::compare_strings(name, {"MMBUS2", "AIBAUX_REFCLK"}),
                 "ZUL_COMMON::compare_strings(m_uppercase_data_name, { \"MMBUS2\", \"AIBAUX_REFCLK\" })");
  }
  // The SOF_OFFSETS range needs the configured block, which is why create_mmbus_sector_data
  // configures it before fetching the data.
  FBGEN_IBLOCK* iblock =
      block == nullptr || block->get_owner() == nullptr ? nullptr : block->get_owner()->get_block(name, 0);
  VELMAR_CHECK_F(iblock != nullptr, "Fail to get iblock of %s when determine get_mmbus_data_offset_and_size()",
                 name.c_str());
  VELMAR_CHECK(iblock->get_arg_width("SOF_OFFSETS") >= 3 && iblock->get_arg_size("SOF_OFFSETS") >= 3,
               "iblock->get_arg_width(\"SOF_OFFSETS\") >= 3 && iblock->get_arg_size(\"SOF_OFFSETS\") >= 3");
  // Row 0 of SOF_OFFSETS holds a start word, an inclusive end word and a word offset added to the
  // start.
  const uint32_t start = iblock->get_arg_2d("SOF_OFFSETS", 0, 0);
  const uint32_t end = iblock->get_arg_2d("SOF_OFFSETS", 0, 1);
  const uint32_t word_offset = iblock->get_arg_2d("SOF_OFFSETS", 0, 2);
  const std::string prefix = MEM_DETAIL::stl_raw_sprintf(
      "Invalid SOF_OFFSETS for data %s in AIB TASKEL X%dY%d (type 3) => Start %d, End %d, Offset %d (DWORD)\n    ",
      name.c_str(), static_cast<int>(xy.x), static_cast<int>(xy.y), static_cast<int>(start), static_cast<int>(end),
      static_cast<int>(word_offset));
  VELMAR_CHECK_F(end >= start, "%s[End must be equal or great than start]", prefix.c_str());
  // Example: start 2, end 5 and offset 1 give a length of 16 bytes at byte 12. The block must then
  // be at least 28 bytes.
  const uint64_t byte_length = (uint64_t{end} - start) * 4 + 4;
  const uint64_t byte_offset = (uint64_t{start} + word_offset) * 4;
  VELMAR_CHECK_F(byte_offset < size, "%s[Start address %d must be less than data size %d (BYTE)]", prefix.c_str(),
                 static_cast<int>(byte_offset), static_cast<int>(size));
  VELMAR_CHECK_F(byte_offset + byte_length <= size, "%s[End address %d must be less than data size %d (BYTE)",
                 prefix.c_str(), static_cast<int>(byte_offset + byte_length - 1), static_cast<int>(size));
  offset = static_cast<uint32_t>(byte_offset);
  length = static_cast<uint32_t>(byte_length);
}

// ---------------------------------------------------------------------------
// Data files.

uint8_t* VELMAR_FAMILY_VAR1::read_dat_file_data(const VELMAR_SECTOR_RECORD& info_attribute, uint32_t& bit_count,
                                                std::string* frame_size, std::string* delay) {
  bit_count = 0;
  const auto& xy = info_attribute.xy_address;
  const std::string sof_key = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(
      m_argument->family_pcf, m_cnt_name, m_lowercase_data_name, xy);
  std::string directory;
  if (m_input_file != nullptr && !m_input_file->dat_directory.empty() && m_input_file->dat_directory[0] != nullptr) {
    directory = m_input_file->dat_directory[0]->get_value_text();
  }
  // In this order; binary for the first and third name, text for the others.
  const std::string names[4] = {
      sof_key + ".bin", sof_key + ".dat",
      MEM_DETAIL::stl_raw_sprintf("x%d_y%d.%s", static_cast<int>(xy.x), static_cast<int>(xy.y),
                                  m_lowercase_data_name.c_str()),
      MEM_DETAIL::stl_raw_sprintf("%s_x%d_y%d.dat", m_lowercase_data_name.c_str(), static_cast<int>(xy.x),
                                  static_cast<int>(xy.y))};
  std::string paths[4];
  for (int i = 0; i < 4; ++i) paths[i] = directory.empty() ? names[i] : directory + "/" + names[i];
  int chosen = -1;
  for (int i = 0; i < 4 && chosen < 0; ++i) {
    if (FIO_FILE_SYSTEM::exists(paths[i])) chosen = i;
  }
  // If none of the four files exists, the error lists all the paths that were tried.
  VELMAR_CHECK_F(chosen >= 0, "%s, %s, %s and %s do not exist", paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                 paths[3].c_str());
  if (VELMAR_SETTING_MGR::is_standalone_exe() && VELMAR_SETTING_MGR::is_debug_enable(1)) {
    record_message(nullptr, 0, 3, "Read %s ...", paths[chosen].c_str());
  }
  std::string unreadable;
  // Indexes 0 and 2, the .bin file and the name with the data name as extension, are parsed as
  // binary. Any parse problem is returned as text and turned into a failure.
  uint8_t* data = ZUL_COMMON::parse_icd_file(paths[chosen], chosen == 0 || chosen == 2, bit_count, &unreadable);
  VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
  // The header read is a no-op when the caller passes no frame-size pointer.
  read_dat_file_header(paths[chosen], frame_size, delay);
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  return data;
}

// read_dat_file_header looks for "// Frame Size:" and "// Delay:" lines in a data file. The two
// out-pointers must be both set or both null; with both null it returns at once.
void VELMAR_FAMILY_VAR1::read_dat_file_header(const std::string& filename, std::string* frame_size,
                                              std::string* delay) {
  if (frame_size != nullptr) {
    VELMAR_CHECK(delay != nullptr, "delay != nullptr");
  } else {
    VELMAR_CHECK(delay == nullptr, "delay == nullptr");
    return;
  }
  // Both outputs are cleared, so a file without header lines yields empty strings and
  // apply_regscan_layout skips that setting.
  frame_size->clear();
  delay->clear();
  std::vector<std::string> input;
  VELMAR_CHECK(ZUL_COMMON::zul_open_input_file(filename.c_str(), input, 0, false),
               "ZUL_COMMON::zul_open_input_file(filename.c_str(), input, 0, false)");
  // Only the first two lines are scanned. A header line further down is ignored.
  for (size_t i = 0; i < 2 && i < input.size(); ++i) {
    const std::string& line = input[i];
    // The line must be longer than the prefix, so the value is non-empty. The value is kept with
    // any leading space, and the same key may not appear twice.
    if (line.size() > 14 && line.compare(0, 14, "// Frame Size:") == 0) {
      VELMAR_CHECK((*frame_size).empty(), "(*frame_size).empty()");
      *frame_size = line.substr(14);
    } else if (line.size() > 9 && line.compare(0, 9, "// Delay:") == 0) {
      VELMAR_CHECK((*delay).empty(), "(*delay).empty()");
      *delay = line.substr(9);
    }
  }
}

// ---------------------------------------------------------------------------
// Frame ranges.

void VELMAR_FAMILY_VAR1::set_active_frame_ranges(FBGEN_IBLOCK* generator_data,
                                                 ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info,
                                                 ZUL_COMMON_XML_ENUM default_opcode, uint32_t direction,
                                                 uint32_t counts[2], uint32_t frame, const std::string& label,
                                                 const std::string& second_label) {
  // set_active_frame_ranges attaches the info's active frame ranges to the kind's data block for
  // the PR and ASIC sections. It checks each range against the frame count and against the ranges
  // before it, then advances the group counter for the direction.
  const std::string& kind = m_uppercase_data_name;
  VELMAR_CHECK(kind == "CRAM" || kind == "CRAM_HIPI" || kind == "ERAM",
               "m_uppercase_data_name == \"CRAM\" || m_uppercase_data_name == \"CRAM_HIPI\" || "
               "m_uppercase_data_name == \"ERAM\"");
  VELMAR_CHECK(info != nullptr && generator_data != nullptr && counts != nullptr && direction < 2,
               "info != nullptr && generator_data != nullptr && counts != nullptr && direction < 2");
  VELMAR_CHECK(info->active.size() > 0, "info->active.size() > 0");
  // Active ranges and a generation window cannot both be given for one sector.
  VELMAR_CHECK(info->is_attribute_empty("gen_start_frame"), "info->is_attribute_empty(\"gen_start_frame\")");
  VELMAR_CHECK(info->is_attribute_empty("gen_end_frame"), "info->is_attribute_empty(\"gen_end_frame\")");
  // A bitline_opcode on the info overrides the caller's default. Either one is mapped to its
  // numeric value through the BITLINE_OPCODE category.
  const ZUL_COMMON_XML_ENUM opcode = info->is_attribute_empty("bitline_opcode") ? default_opcode
                                                                                 : info->attribute.bitline_opcode;
  const uint32_t code = get_category_enum_value_by_xml_enum("BITLINE_OPCODE", opcode);
  // The ranges go to the sector's data of the kind.
  FBGEN_IBLOCK* iblock =
      generator_data->get_owner() == nullptr ? generator_data : generator_data->get_owner()->get_block(kind, 0);
  VELMAR_CHECK(iblock != nullptr, "iblock != nullptr");
  // The flag is false only for ERAM outside the HERONDALE family format.
  const bool flag = !(kind == "ERAM" && m_generator->get_mgr_param()->bk_family != FBGEN_BK_FAMILY_FORMAT_HERONDALE);
  const auto& xy = info->attribute.xy_address;
  bool first = true;
  for (auto active = info->active.begin(); active != info->active.end(); ++active) {
    // Both ends must be below the frame count produced for the sector.
    VELMAR_CHECK((*active)->attribute.start_frame < frame && (*active)->attribute.end_frame < frame,
                 "(* active)->attribute.start_frame < frame && (* active)->attribute.end_frame < frame");
    check_pr_frame_overlap((*active)->attribute.start_frame, (*active)->attribute.end_frame, first, xy.x, xy.y,
                           xy.cnoc_x, xy.cnoc_y, second_label.empty() ? label : second_label);
    // Only the first range clears the overlap list, so ranges are compared within one info and
    // never across sectors.
    first = false;
    // counts[direction] is used as the group index for every range of this info, and is raised
    // only after all of them are added.
    iblock->add_active_frame_range((*active)->attribute.start_frame, (*active)->attribute.end_frame, direction,
                                   counts[direction], code, kind, flag);
  }
  // The counter moves on once per info, and the new pair of counts is checked by
  // check_pr_sector_grouping.
  ++counts[direction];
  check_pr_sector_grouping(counts[0], counts[1]);
}

// set_generation_frame_range writes the info's generation window into the owner's manager
// parameters for CRAM kinds or ERAM. Other kinds write nothing.
void VELMAR_FAMILY_VAR1::set_generation_frame_range(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info,
                                                    FBGEN_IBLOCK* generator_data, uint32_t frame) {
  VELMAR_CHECK(info != nullptr && generator_data != nullptr, "info != nullptr && generator_data != nullptr");
  const uint32_t start = info->attribute.gen_start_frame;
  const uint32_t end = info->attribute.gen_end_frame;
  // An invalid window is no error: it is ignored.
  if (start == DWORD(-1) || end == DWORD(-1) || end < start || end >= frame || frame < 2) return;
  FBGEN_IGEN* owner = generator_data->get_owner();
  FBGEN_MGR_PARAM* param = owner == nullptr ? nullptr : owner->get_mgr_param();
  VELMAR_CHECK(param != nullptr, "param != nullptr");
  if (m_uppercase_data_name == "CRAM" || m_uppercase_data_name == "CRAM_HIPI") {
    param->bk_cram_gen_start_frame = start;
    param->bk_cram_gen_end_frame = end;
  } else if (m_uppercase_data_name == "ERAM") {
    param->bk_eram_gen_start_frame = start;
    param->bk_eram_gen_end_frame = end;
  }
}

// check_pr_frame_overlap keeps the inclusive ranges seen so far for the current info in
// m_pr_frame_ranges. It fails when a new range shares any frame with an earlier one.
void VELMAR_FAMILY_VAR1::check_pr_frame_overlap(uint32_t start, uint32_t end, bool first, uint32_t x, uint32_t y,
                                                uint32_t cnoc_x, uint32_t cnoc_y, const std::string& label) {
  VELMAR_CHECK(start <= end, "start <= end");
  if (first) m_pr_frame_ranges.clear();
  for (const auto& [s, e] : m_pr_frame_ranges) {
    // The four tests together detect any shared frame of two closed ranges. Example: 3 to 5 and 5
    // to 8 overlap on frame 5, while 3 to 5 and 6 to 8 do not.
    const bool overlap = (s <= start && start <= e) || (s <= end && end <= e) || (start <= s && s <= end) ||
                         (start <= e && e <= end);
    VELMAR_CHECK_F(!overlap,
                   "PR %s data (label: %s) has active frame overlapping at X%dY%d (CNOC X%dY%d) - (%d - %d) overlap "
                   "with (%d - %d)",
                   m_uppercase_data_name.c_str(), label.c_str(), static_cast<int>(x), static_cast<int>(y),
                   static_cast<int>(cnoc_x), static_cast<int>(cnoc_y), static_cast<int>(start), static_cast<int>(end),
                   static_cast<int>(s), static_cast<int>(e));
  }
  // The range is recorded only after it passes, so a failing range is not added.
  m_pr_frame_ranges.emplace_back(start, end);
}

// ---------------------------------------------------------------------------
// Block-RAM and transceiver data of structured-ASIC design images.

VELMAR_FAMILY_VAR1::VELMAR_VIAROM_RECORD VELMAR_FAMILY_VAR1::build_viarom_record(VELMAR_SOF_READER* sof) {
  // build_viarom_record gathers BRAM and XCVR initialisation data from the image's cpinfo, cpbram
  // and cpxcvr messages. A missing message leaves its fields empty and, in the standalone
  // executable, warns.
  VELMAR_CHECK(sof != nullptr, "sof != nullptr");
  VELMAR_VIAROM_RECORD record;
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  if (const PB::CPINFO* cpinfo = sof->get_cpinfo()) {
    record.bram_csv = cpinfo->bram_init().bram_csv();
    // Maps are keyed by instance, so a later entry for the same instance replaces an earlier one.
    for (const auto& memory : cpinfo->bram_init().memories()) record.bram_memories[memory.instance()] = memory.contents();
    record.xcvr_csv = cpinfo->xcvr_init().xcvr_csv();
    for (const auto& memory : cpinfo->xcvr_init().memories()) record.xcvr_memories[memory.instance()] = memory.contents();
  } else if (standalone) {
    record_message(nullptr, 1, 0, "BRAM is skipped, cannot locate cpinfo data");
  }
  if (const PB::CPBRAM* cpbram = sof->get_cpbram()) {
    for (const auto& o : cpbram->overrides()) record.bram_overrides[o.instance()] = o.contents();
  } else if (standalone) {
    record_message(nullptr, 1, 0, "bRAM is skipped, cannot locate cpbram data");
  }
  if (const PB::CPXCVR* cpxcvr = sof->get_cpxcvr()) {
    for (const auto& o : cpxcvr->overrides()) record.xcvr_overrides[o.instance()] = o.contents();
  } else if (standalone) {
    record_message(nullptr, 1, 0, "XCVR is skipped, cannot locate cpxcvr data");
  }
  return record;
}

void VELMAR_FAMILY_VAR1::get_viarom_chunks(std::vector<uint8_t>& chunks, const std::string& data_name,
                                           const std::string& label, const std::string& second_label) {
  VELMAR_CHECK(data_name == "BRAM" || data_name == "XCVR", "data_name == \"BRAM\" || data_name == \"XCVR\"");
  // The same label-based reader lookup as the image path picks which image supplies the records.
  VELMAR_SOF_READER* sof = get_sof_reader_by_label(label, second_label, false, false);
  VELMAR_CHECK(sof != nullptr, "sof != nullptr");
  const VELMAR_VIAROM_RECORD record = build_viarom_record(sof);
  uint32_t unused = 0;
  // The script is a name only: the bridge answers it natively.
  chunks = ZUL_PYTHON_MGR::get_nwfmt_data("nwfmt_interface.pyc", data_name == "BRAM" ? "get_bram_chunks" : "get_xcvr_chunks",
                                          record.bram_csv, record.bram_memories, record.bram_overrides,
                                          record.xcvr_csv, record.xcvr_memories, record.xcvr_overrides, unused);
}

void VELMAR_FAMILY_VAR1::get_viarom_hash_and_size(std::vector<uint8_t>& hash, ZUL_COMMON_XML_ELEMENT* action,
                                                  uint32_t& size) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // Only a verify-hash action is accepted. Its target chooses between bram and xcvr.
  auto* verify = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION*>(action);
  VELMAR_CHECK(verify != nullptr, "action is a VERIFY_HASH_ACTION");
  const std::string& target = verify->attribute.target;
  VELMAR_CHECK_F(target == "bram" || target == "xcvr", "Unsupported target: %s", target.c_str());
  VELMAR_CHECK(m_zulio_sof_reader != nullptr, "m_zulio_sof_reader != nullptr");
  // The records come from m_zulio_sof_reader, not from a label lookup, so that reader must exist
  // before this is called.
  const VELMAR_VIAROM_RECORD record = build_viarom_record(m_zulio_sof_reader);
  // The hash bytes are returned in hash, and size is filled through the same bridge call.
  hash = ZUL_PYTHON_MGR::get_nwfmt_data("nwfmt_interface.pyc",
                                        target == "bram" ? "get_bram_hash_and_size" : "get_xcvr_hash_and_size",
                                        record.bram_csv, record.bram_memories, record.bram_overrides,
                                        record.xcvr_csv, record.xcvr_memories, record.xcvr_overrides, size);
}

// ---------------------------------------------------------------------------
// The per-sector steps of the family channel hooks.

VELMAR_SECTOR_INFO* VELMAR_FAMILY_VAR1::resolve_channel_sector(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info,
                                                               VELMAR_CNT_SECTOR_INFO* layout,
                                                               std::string& first_type_name, bool warn_mixed) {
  // resolve_channel_sector positions the database on the info's address and checks that it is on
  // the caller's counter layout. It returns the current sector and sets m_sector_type_name for
  // later messages and thread keys.
  VELMAR_CHECK(info != nullptr && m_database != nullptr, "info != nullptr && m_database != nullptr");
  // check_address_xy decides whether the info's address is read as x and y, which
  // get_xy_address_info then uses to select the current sector.
  const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
  m_database->get_xy_address_info(by_xy, &info->attribute.xy_address, m_cnt_name);
  VELMAR_CNT_SECTOR_INFO* current = m_database->get_current_cnt_sector_info();
  VELMAR_CHECK(current != nullptr && current->cnt_info->name == m_cnt_name,
               "m_database->get_cnt_sector_info()->cnt_info->key == m_cnt_name");
  VELMAR_SECTOR_INFO* sector_info = m_database->get_current_sector();
  VELMAR_CHECK(sector_info != nullptr, "sector_info != NULL");
  VELMAR_CHECK(layout == current, "cnt_sector_info == m_database->get_cnt_sector_info()");
  // The sector type indexes the counter's type-name list, so it must be in range.
  VELMAR_CHECK(DWORD(sector_info->sector_type) < (layout->cnt_info->type.size()),
               "DWORD(sector_info->sector_type) < (cnt_sector_info->cnt_info->type.size())");
  const std::string& type_name = layout->cnt_info->type[sector_info->sector_type];
  // The first call in a group fills first_type_name, and later sectors are compared against it.
  if (first_type_name.empty()) {
    first_type_name = type_name;
    VELMAR_CHECK(!first_type_name.empty(), "!sector_type_name.empty()");
  }
  m_sector_type_name = type_name;
  // Only the standalone executable warns about mixed sector types, and BBUS is never warned about.
  if (warn_mixed && m_uppercase_data_name != "BBUS" && type_name != first_type_name &&
      VELMAR_SETTING_MGR::is_standalone_exe()) {
    record_message(nullptr, 1, 0, "SECTOR {x, y, type} => {%d, %d, %s} is grouped with SECTOR (%s) of different type",
                   static_cast<int>(sector_info->x), static_cast<int>(sector_info->y), type_name.c_str(),
                   first_type_name.c_str());
  }
  return sector_info;
}

void VELMAR_FAMILY_VAR1::create_channel_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                                    ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info,
                                                    FBGEN_IBLOCK* top_param_block,
                                                    ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                                    FBGEN_IGROUP* group, uint32_t channel, uint32_t pr_counts[2]) {
  // create_channel_sector_data builds one sector's data, adds it to the group under the channel,
  // and then sets either a generation window or active frame ranges, depending on the section.
  VELMAR_CHECK(data != nullptr && group != nullptr && m_tracker != nullptr,
               "data != nullptr && group != nullptr && m_tracker != nullptr");
  const std::string& section = m_tracker->bitstream_type_name;
  const std::string& kind = m_uppercase_data_name;
  // Whole-sector sections build secondary CRAM data and use a generation window. Examples: PR with
  // pr_mode NONE, and REGSCAN in ASIC.
  const bool whole = is_one_of(section, {"IO", "CORE", "HPIO", "DCIO", "HPS", "TEST"}) ||
                     (section == "PR" && data->attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE) ||
                     (section == "ASIC" && kind == "REGSCAN");
  uint32_t frames = 0;
  // REGSCAN may come from the design image only in the ASIC section. whole is passed as the
  // secondary flag.
  FBGEN_IBLOCK* block = create_sector_data(top_param_block, settings, info->attribute, data->attribute.sof_label,
                                           data->attribute.second_sof_label, frames, section == "ASIC", whole);
  VELMAR_CHECK(block != nullptr, "block != nullptr");
  group->add_direction_block(block, channel);
  add_group_sector(group, block);
  if (whole) {
    // A whole sector may not carry a bitline opcode. The frames count from the build bounds the
    // generation window.
    VELMAR_CHECK(data->attribute.bitline_opcode == ZUL_COMMON_XML_ENUM__INVALID__,
                 "data->attribute.bitline_opcode == ZUL_COMMON_XML_ENUM__INVALID__");
    set_generation_frame_range(info, block, frames);
  } else if ((section == "PR" || section == "ASIC") && (kind == "CRAM" || kind == "ERAM")) {
    // ERAM ranges always use LUT2_A as the default opcode, while CRAM uses the data's own
    // bitline_opcode. The channel selects the direction counter in pr_counts.
    set_active_frame_ranges(block, info, kind == "CRAM" ? data->attribute.bitline_opcode : ZUL_COMMON_XML_ENUM_LUT2_A,
                            channel, pr_counts, frames, data->attribute.sof_label, data->attribute.second_sof_label);
  } else {
    // Any other combination fails. Example: BBUS in a PR section with a pr_mode other than NONE.
    VELMAR_FAIL_F("Unknown main section type %s + data type %s", section.c_str(), kind.c_str());
  }
}
