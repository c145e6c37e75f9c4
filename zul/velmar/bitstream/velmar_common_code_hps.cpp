// velmar_common_code_hps: the HPS_DOWNLOAD_ACTION encoder and the bootloader
// reader. The action loads pieces of data (files, or the design image's HPS
// handoff, bootloader and DDR items) into the HPS on-chip RAM (OCRAM): each
// piece gets a range that starts on the unit and is a multiple of it; the
// pieces are concatenated in range order, zlib-compressed and cut into data
// blocks for the caller, and the action lists the ranges.
//
// HPS_DOWNLOAD_ACTION: 0 code, 4 size (24 + 8R), 8 number of compressed data
// blocks, 12 flags (0), 16 R, 20 AES key select (0), then R pairs (address,
// length).
#include <algorithm>
#include <cstring>
#include <memory>

#include "bytes.h"
#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_npcf.h"
#include "zulio_hex_reader.h"

namespace {

// The OCRAM end values are exclusive upper bounds. An address must be strictly below the end, and
// a range may reach it exactly.
constexpr uint32_t OCRAM_END = 0xFFE40000;
constexpr uint32_t OCRAM_END_CINDERPEAK = 0xFFE60000;
constexpr int HPS_COMPRESSION_LEVEL = 8;
constexpr uint32_t BOOTLOADER_UNIT = 8;

uint32_t ocram_end_of(const std::string& family) {
  // Only the exact family name "cinderpeak" gets the other bound. Every other family, including an
  // empty one, uses OCRAM_END.
  return family == "cinderpeak" ? OCRAM_END_CINDERPEAK : OCRAM_END;
}

// The file's data runs as (address, bytes) pieces; false when unreadable.
bool read_hex_runs(const std::string& path, const std::vector<ZULIO_HEX_RUN>*& runs, ZULIO_HEX_READER& reader) {
  // The callers keep `reader` alive for as long as they walk `runs`.
  reader.set_file(path);
  if (!reader.read_hex_file(false, false)) return false;
  runs = reader.get_hex_vec();
  return true;
}

using HPS_DATA = ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DATA;

// Adds the pieces of a file source: the whole data of a ".dat" or ".bin"
// file (extension 1 or 2), or every run of a ".hex" or ".ihex" file at its
// own address.
template <class AddPiece>
void add_hps_file_pieces(HPS_DATA* hps, uint32_t extension, const AddPiece& add_piece) {
  // For a file source, `value` holds the file path, and the extension index chooses how to read
  // it: 1 is .dat, 2 is .bin, 3 or 4 is hex.
  const std::string& source = hps->value;
  VELMAR_CHECK_F(FIO_FILE_SYSTEM::exists(source), "File %s does not exist", source.c_str());
  if (extension <= 2) {
    uint32_t current_size = 0;
    std::string unreadable;
    std::unique_ptr<uint8_t[]> current_data(
        extension == 1 ? ZUL_COMMON::convert_dat_to_rbf(source, current_size, &unreadable)
                       : ZUL_COMMON::zul_open_input_bin_file(source, current_size, ZUL_COMMON::kMaxInputFileSize,
                                                             "data file", unreadable));
    VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
    VELMAR_CHECK(current_data != nullptr && current_size > 0, "current_data != nullptr && current_size > 0");
    // The piece goes to the element's address. A non-zero element size fixes the range length in
    // place of the data length.
    add_piece(hps->attribute.address, current_data.get(), current_size, hps->attribute.size);
  } else {
    // Hex runs carry their own addresses and lengths, so a fixed size has no single piece to apply
    // to and must be zero.
    VELMAR_CHECK(hps->attribute.size == 0, "hps->attribute.size == 0");
    ZULIO_HEX_READER reader;
    const std::vector<ZULIO_HEX_RUN>* hex_vec = nullptr;
    VELMAR_CHECK_F(read_hex_runs(source, hex_vec, reader), "Fail to read hex file %s: %s", source.c_str(),
                   reader.get_reason().c_str());
    VELMAR_CHECK(hex_vec != nullptr, "hex_vec != nullptr");
    for (const ZULIO_HEX_RUN& run : *hex_vec) {
      // A run covers bytes first through last, both inclusive. For example, first 0x10, last 0x1F
      // and base B give 16 bytes at B + 0x10.
      add_piece(run.first + run.base, run.bytes.data(), run.last - run.first + 1, 0);
    }
  }
}

// Adds the pieces of a design-image item ("SOF:HPS_HANDOFF",
// "SOF:HPS_BOOTLOADER" or one of the DDR items) through the caller's callbacks.
template <class AddPiece>
void add_hps_image_pieces(HPS_DATA* hps, VELMAR_HPS_HANDOFF_CALLBACK handoff, VELMAR_HPS_DDR_CALLBACK ddr,
                          VELMAR_HPS_BOOTLOADER_CALLBACK bootloader, void* context, const AddPiece& add_piece) {
  const std::string& source = hps->value;
  VELMAR_CHECK(handoff != nullptr, "get_handoff_binary_from_sof != nullptr");
  VELMAR_CHECK(context != nullptr, "ptr != nullptr");
  // Split by hand: "SOF:" followed by nothing must count as two parts no more than "SOF" does.
  std::vector<std::string> sof_info;
  // The string is split on every colon. "SOF:HPS_HANDOFF" gives {"SOF", "HPS_HANDOFF"}, "SOF:"
  // gives {"SOF", ""}, and "A:B:C" gives three parts, which the size check rejects.
  for (size_t from = 0;;) {
    const size_t colon = source.find(':', from);
    sof_info.push_back(source.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  VELMAR_CHECK(sof_info.size() == 2, "sof_info.size() == 2");
  const std::string& item = sof_info.back();
  // An empty item after the colon fails here, as does any prefix other than "SOF".
  VELMAR_CHECK(sof_info.front() == "SOF" &&
                   (item == "HPS_HANDOFF" || item == "HPS_BOOTLOADER" || item == "DDR_IMEM_2D" ||
                    item == "DDR_DMEM_2D" || item == "DDR_IMEM" || item == "DDR_DMEM" || item == "DDR_HANDOFF"),
               "sof_info.front() == \"SOF\" && (sof_info.back() == \"HPS_HANDOFF\" || sof_info.back() == "
               "\"HPS_BOOTLOADER\" || sof_info.back() == \"DDR_IMEM_2D\" || sof_info.back() == \"DDR_DMEM_2D\" || "
               "sof_info.back() == \"DDR_IMEM\" || sof_info.back() == \"DDR_DMEM\" || sof_info.back() == "
               "\"DDR_HANDOFF\")");
  if (item == "HPS_HANDOFF") {
    uint32_t current_size = 0;
    const uint8_t* current_data = handoff(current_size, context);
    VELMAR_CHECK(current_data != nullptr && current_size > 0, "current_data != nullptr && current_size > 0");
    add_piece(hps->attribute.address, current_data, current_size, hps->attribute.size);
  } else if (item == "HPS_BOOTLOADER") {
    VELMAR_CHECK(bootloader != nullptr, "No callback function to get bootloader from SOF");
    std::vector<ZUL_VELMAR_BOOTLOADER*>* records = bootloader(context);
    VELMAR_CHECK(records != nullptr, "bootloader != nullptr");
    // Each bootloader record becomes its own piece at its own load address. Every record shares
    // the element's fixed size, so all of them get ranges of the same length when that size is
    // set.
    for (ZUL_VELMAR_BOOTLOADER* record : *records) {
      VELMAR_CHECK(record != nullptr && record->data != nullptr && record->size > 0,
                   "bootloader->data != nullptr && bootloader->size > 0");
      add_piece(record->load_address, record->data, record->size, hps->attribute.size);
    }
  } else {
    VELMAR_CHECK(ddr != nullptr, "No callback function to get ddr handoff from SOF");
    uint32_t current_size = 0;
    // The DDR callback receives the item name, so one callback serves all five DDR items.
    const uint8_t* current_data = ddr(current_size, context, item);
    VELMAR_CHECK(current_data != nullptr && current_size > 0, "current_data != nullptr && current_size > 0");
    add_piece(hps->attribute.address, current_data, current_size, hps->attribute.size);
  }
}

// Compresses the concatenated pieces and cuts them into new tracked
// block_size arrays appended to `hps_data`; returns the compressed size.
uint32_t compress_hps_data(const std::vector<uint8_t>& concatenation, uint32_t block_size,
                           std::vector<uint8_t*>& hps_data) {
  uint32_t compressed_size = 0;
  std::unique_ptr<uint8_t[]> compressed_hps_data(ZUL_COMMON::zlib_compress(
      concatenation.data(), static_cast<uint32_t>(concatenation.size()), compressed_size, HPS_COMPRESSION_LEVEL));
  VELMAR_CHECK(compressed_hps_data != nullptr && compressed_size > 0,
               "compressed_hps_data != nullptr && compressed_size > 0");
  // The block count rounds up. For example, 1000 compressed bytes with 256-byte blocks give 4
  // blocks.
  const uint32_t block_count = (compressed_size + block_size - 1) / block_size;
  for (uint32_t i = 0; i < block_count; ++i) {
    // The parentheses zero-fill the block, so the tail of the last block is zeros. In the example
    // above, it holds 232 data bytes and 24 zeros.
    auto* block = new uint8_t[block_size]();
    VELMAR_TRACK_ARRAY(block);
    const uint32_t offset = i * block_size;
    // The offset is below compressed_size on every pass, so the subtraction cannot wrap.
    std::memcpy(block, compressed_hps_data.get() + offset, std::min(block_size, compressed_size - offset));
    hps_data.push_back(block);
  }
  return compressed_size;
}

}  // namespace

void VELMAR_COMMON_ACTION::check_hps_address_range(std::vector<uint32_t>& addrs, std::vector<uint32_t>& sizes,
                                                   uint32_t address, uint32_t data_size, uint32_t fixed_size,
                                                   uint32_t ocram_start, uint32_t ocram_end, uint32_t unit) {
  // The start must lie inside the window [ocram_start, ocram_end).
  VELMAR_CHECK_F(address >= ocram_start && address < ocram_end, "Valid address range is 0x%08X - 0x%08X, but found 0x%08X",
                 ocram_start, ocram_end, address);
  VELMAR_CHECK(unit > 0, "UNIT_SIZE > 0");
  VELMAR_CHECK((address % unit) == 0, "(addr % UNIT_SIZE) == 0");
  VELMAR_CHECK(data_size > 0, "data_size > 0");
  // The range length is the fixed size when one is given, otherwise the data length, rounded up to
  // the unit. For example, 20 bytes with unit 16 give 32, and a fixed size of 64 gives 64 whatever
  // the data length.
  const uint64_t wanted = fixed_size != 0 ? fixed_size : data_size;
  const uint64_t size = (wanted + unit - 1) / unit * unit;
  // The whole range must fit the window, not only its length.
  VELMAR_CHECK(static_cast<uint64_t>(address) + size <= ocram_end, "(OCRAM_START_ADDR + size) <= OCRAM_END_ADDR_PLUS_ONE");
  const uint32_t last = static_cast<uint32_t>(address + size - 1);
  for (size_t i = 0; i < addrs.size(); ++i) {
    const uint32_t old_last = addrs[i] + sizes[i] - 1;
    // Both ends are inclusive. With an existing range 0x100–0x11F, a new range starting at 0x120
    // passes, while one starting at 0x110 fails.
    VELMAR_CHECK_F(address > old_last || last < addrs[i], "Address (0x%08X - 0x%08X) overlap with (0x%08X - 0x%08X)",
                   address, last, addrs[i], old_last);
  }
  // Ranges are recorded in call order, not sorted. sizes.back() is the rounded length that the
  // caller's next step uses.
  addrs.push_back(address);
  sizes.push_back(static_cast<uint32_t>(size));
}

void VELMAR_COMMON_ACTION::push_hps_concatenate_data(std::vector<uint8_t>& concatenation, const uint8_t* data,
                                                     uint32_t data_size, uint32_t range_length, uint32_t unit) {
  // The data is cut to the range length when a fixed size is smaller than the data, or padded with
  // zeros when it is larger. For example, 20 bytes in a 32-byte range give 20 data bytes and 12
  // zeros.
  const uint32_t kept = std::min(data_size, range_length);
  concatenation.insert(concatenation.end(), data, data + kept);
  concatenation.insert(concatenation.end(), range_length - kept, 0);
  // Every range length is a multiple of the unit, so the concatenation stays aligned after each
  // piece.
  VELMAR_CHECK((concatenation.size() % unit) == 0, "(concatenate_data.size() % UNIT_SIZE) == 0");
}

uint32_t VELMAR_COMMON_ACTION::create_hps_download_action(
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION* action, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
    std::vector<uint8_t*>& hps_data, VELMAR_HPS_HANDOFF_CALLBACK handoff, VELMAR_HPS_DDR_CALLBACK ddr,
    VELMAR_HPS_BOOTLOADER_CALLBACK bootloader, void* context, const std::string& family, uint32_t block_size,
    uint32_t ocram_start) {
  // At least one data element is required, and the output block list must start empty, because new
  // blocks are appended to it.
  VELMAR_CHECK(action != nullptr && action->hps_data.size() && hps_data.size() == 0,
               "action != nullptr && action->hps_data.size() && hps_data.size() == 0");
  const uint32_t ocram_end = ocram_end_of(family);
  VELMAR_CHECK(ocram_start < ocram_end, "OCRAM_START_ADDR < OCRAM_END_ADDR_PLUS_ONE");
  VELMAR_CHECK(block_size > 0, "block_size > 0");
  // The alignment unit comes from configuration, with 16 as the default. It must be a positive
  // multiple of 8.
  const int unit_value = cfg_get_int_value("HPS_DOWNLOAD_DATA_BYTE_ALIGNMENT_SIZE", 16);
  VELMAR_CHECK(unit_value > 0 && (unit_value % 8) == 0, "UNIT_SIZE > 0 && (UNIT_SIZE % 8) == 0");
  const uint32_t unit = static_cast<uint32_t>(unit_value);

  std::vector<uint32_t> addrs;
  std::vector<uint32_t> sizes;
  std::vector<uint8_t> concatenation;
  // The range is checked and recorded before the data is pushed, because the push reads the length
  // just recorded through sizes.back().
  auto add_piece = [&](uint32_t address, const uint8_t* data, uint32_t data_size, uint32_t fixed_size) {
    check_hps_address_range(addrs, sizes, address, data_size, fixed_size, ocram_start, ocram_end, unit);
    push_hps_concatenate_data(concatenation, data, data_size, sizes.back(), unit);
  };
  static const std::vector<std::string> file_extensions = {".dat", ".bin", ".hex", ".ihex"};
  for (HPS_DATA* hps : action->hps_data) {
    VELMAR_CHECK(hps != nullptr && hps->value.size(), "hps != nullptr && hps->value.size()");
    // An extension index of 0 means the value is not a file name, so it is treated as a
    // design-image item such as "SOF:HPS_HANDOFF".
    const uint32_t extension = ZUL_COMMON::match_extension(hps->value, file_extensions);
    if (extension != 0) {
      add_hps_file_pieces(hps, extension, add_piece);
    } else {
      add_hps_image_pieces(hps, handoff, ddr, bootloader, context, add_piece);
    }
  }
  VELMAR_CHECK(concatenation.size() > 0 && (concatenation.size() % unit) == 0,
               "concatenate_data.size() > 0 && (concatenate_data.size() % UNIT_SIZE) == 0");
  VELMAR_CHECK(addrs.size() > 0 && addrs.size() == sizes.size(), "addrs.size() > 0 && addrs.size() == sizes.size()");

  const uint32_t compressed_size = compress_hps_data(concatenation, block_size, hps_data);
  // This is the same rounding compress_hps_data used, so it equals the number of blocks it
  // appended.
  const uint32_t block_count = (compressed_size + block_size - 1) / block_size;

  const uint32_t range_count = static_cast<uint32_t>(addrs.size());
  const uint32_t code = get_category_enum_value_by_xml_enum("ACTION", action->info.sub_class_type);
  // The block size is 24 + 8R bytes. For example, two ranges give 40. The code and the size words
  // come from create_bitstream_action_block, and the writes below fill the rest.
  bytes::writer out =
      create_bitstream_action_block(bitstream, code, 24 + 8 * range_count, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  out.u32(block_count);
  // The flags word is written as zero.
  out.u32(0);
  out.u32(range_count);
  // The AES key select word is written as zero.
  out.u32(0);
  // The ranges are written as (address, length) pairs in the order the pieces were added, matching
  // their order in the concatenation.
  for (uint32_t i = 0; i < range_count; ++i) {
    out.u32(addrs[i]);
    out.u32(sizes[i]);
  }
  // The caller receives the compressed size. The blocks themselves reach it through hps_data.
  return compressed_size;
}

std::string VELMAR_COMMON_ACTION::get_bootloader(const std::string& path, std::vector<ZUL_VELMAR_BOOTLOADER*>& bootloader,
                                                 const std::string& family, uint32_t ocram_start) {
  VELMAR_CHECK(ZUL_COMMON::match_extension(path, {".hex", ".ihex"}) != 0, "Bootloader hex must have hex extension");
  VELMAR_CHECK(bootloader.size() == 0, "bootloader.size() == 0");
  ZULIO_HEX_READER reader;
  const std::vector<ZULIO_HEX_RUN>* hex_vec = nullptr;
  // The reader's line and reason follow the path, e.g. ": line 7: checksum 0x3C, expected 0x3D".
  if (!read_hex_runs(path, hex_vec, reader)) return "Fail to read hex file " + path + ": " + reader.get_reason();
  VELMAR_CHECK(hex_vec != nullptr, "hex_vec != nullptr");
  std::vector<uint32_t> addrs;
  std::vector<uint32_t> sizes;
  const uint32_t ocram_end = ocram_end_of(family);
  std::vector<std::unique_ptr<ZUL_VELMAR_BOOTLOADER>> records;
  for (const ZULIO_HEX_RUN& run : *hex_vec) {
    const uint32_t size = run.last - run.first + 1;
    // Bootloader runs use an 8-byte unit. Every run must start on a multiple of 8 inside the OCRAM
    // window and must not overlap an earlier run.
    check_hps_address_range(addrs, sizes, run.first + run.base, size, 0, ocram_start, ocram_end, BOOTLOADER_UNIT);
    auto record = std::make_unique<ZUL_VELMAR_BOOTLOADER>();
    record->load_address = run.first + run.base;
    record->size = size;
    // Each record receives its own copy of the run's bytes, so it stays valid after the reader is
    // destroyed.
    record->data = new uint8_t[size];
    std::memcpy(record->data, run.bytes.data(), size);
    records.push_back(std::move(record));
  }
  // Records reach the caller's vector only after every run has been read and checked.
  for (auto& record : records) bootloader.push_back(record.release());
  return "";
}
