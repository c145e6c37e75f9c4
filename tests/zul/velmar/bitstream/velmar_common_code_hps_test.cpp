// The HPS download action and the bootloader reader: ranges (unit, window,
// overlap, fixed size), the concatenation and its compressed blocks, the
// design-image items through the callbacks, and the HEX bootloader records.
#include <gtest/gtest.h>

#include <cstdio>

#include "action_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"
#include "zul_npcf.h"

namespace {

using namespace velmar_test;
using Download = ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION;
using HpsData = ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DATA;

constexpr uint32_t OCRAM = 0xFFE00000;

// Looks the action's number up by name in the ACTION category, so the expected headers follow the
// enum table.
uint32_t action_code_of(const std::string& name) { return get_category_enum_value("ACTION", name); }
// Reads the dword at byte 4 * index; past the end of the block it records a failure and returns 0.
uint32_t word_of(const VELMAR_BITSTREAM_BLOCK& block, uint32_t index) {
  EXPECT_LT(4 * index, block.size);
  return 4 * index < block.size ? get_dword(block.data + 4 * index) : 0;
}

// One HEX record line with its checksum.
std::string hex_record(uint8_t type, uint16_t offset, const Bytes& data) {
  // The record follows the Intel HEX layout: length, 16-bit offset high byte first, type, data,
  // then a checksum byte that makes the byte sum 0 mod 256. For example, :0100000001FF sums 1 + 1
  // = 2 before its checksum, so the right checksum is 0xFE.
  Bytes record = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), type};
  record.insert(record.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
  record.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  char digits[3];
  for (uint8_t b : record) {
    // Two uppercase hex digits per byte; digits holds those two and the terminating NUL.
    std::snprintf(digits, sizeof(digits), "%02X", b);
    line += digits;
  }
  return line + "\n";
}

// A HEX file placing each (address, bytes) run above the extended linear base of its address.
std::string hex_file(const std::vector<std::pair<uint32_t, Bytes>>& runs) {
  std::string text;
  for (const auto& [address, bytes] : runs) {
    // A type-4 record sets the upper 16 address bits, and the type-0 record carries the lower 16.
    // A run is never split, so it must stay within its 64 KiB segment and hold at most 255 bytes,
    // which is all the length byte can count.
    text += hex_record(4, 0, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)});
    text += hex_record(0, static_cast<uint16_t>(address), bytes);
  }
  // Type 1 ends the file.
  return text + hex_record(1, 0, {});
}

Bytes pattern(uint32_t size, uint8_t seed = 1) {
  Bytes out(size);
  // The bytes go up by 13 mod 256 from the seed: seed 1 gives 1, 14, 27, ...
  for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

// The callbacks receive only a void*, so the records they return live in these globals; TearDown
// deletes the bootloaders.
std::vector<ZUL_VELMAR_BOOTLOADER*> g_bootloaders;
std::vector<ZUL_VELMAR_BOOTLOADER*>* bootloader_callback(void*) { return &g_bootloaders; }
Bytes g_handoff;
// Reports the handoff size through the reference and returns the globals' bytes without copying
// them.
const uint8_t* handoff_callback(uint32_t& size, void*) {
  size = static_cast<uint32_t>(g_handoff.size());
  return g_handoff.data();
}

class HpsDownloadTest : public ActionTest {
 protected:
  void TearDown() override {
    for (uint8_t* block : hps_data) VELMAR_RELEASE_ARRAY(block);
    hps_data.clear();
    for (auto* b : g_bootloaders) delete b;
    g_bootloaders.clear();
    // Removing the alignment setting keeps a unit set in one test from leaking into the next.
    cfg_remove_value("HPS_DOWNLOAD_DATA_BYTE_ALIGNMENT_SIZE");
    ActionTest::TearDown();
  }
  Download* download(const std::vector<std::tuple<std::string, uint32_t, uint32_t>>& pieces) {
    auto* action = bare<Download>(ZUL_COMMON_XML_ENUM_HPS_DOWNLOAD_ACTION);
    for (const auto& [source, address, size] : pieces) {
      auto* data = loose<HpsData>(ZUL_COMMON_XML_ENUM_HPS_DATA);
      data->write_string(source);
      data->write_attribute_value("address", address);
      data->write_attribute_value("size", size);
      action->add_child(data);
    }
    return action;
  }
  // Frees the blocks of any earlier run first, so one test can call run several times. Passes no
  // DDR handoff callback and this as the callback data. The result is the length of the compressed
  // stream.
  uint32_t run(Download* action, const std::string& family = "braskel", uint32_t block_size = 4096) {
    for (uint8_t* block : hps_data) VELMAR_RELEASE_ARRAY(block);
    hps_data.clear();
    release_blocks();
    return VELMAR_COMMON_ACTION::create_hps_download_action(action, blocks, hps_data, &handoff_callback, nullptr,
                                                            &bootloader_callback, this, family, block_size, OCRAM);
  }
  std::string error_of(Download* action, const std::string& family = "braskel") {
    return internal_error_of([&] { run(action, family); });
  }
  std::string bin(const std::string& name, uint32_t size) {
    const Bytes data = pattern(size);
    return write_file(name, std::string(data.begin(), data.end()));
  }
  // The compressed bytes the blocks carry, cut to the returned size.
  Bytes compressed(uint32_t size) const {
    Bytes out;
    for (uint8_t* block : hps_data) out.insert(out.end(), block, block + 4096);
    out.resize(size);
    return out;
  }
  static Bytes zlib(const Bytes& data) {
    uint32_t size = 0;
    // Level 8 is the level the action compresses at, so the expected stream can be rebuilt byte
    // for byte.
    std::unique_ptr<uint8_t[]> out(ZUL_COMMON::zlib_compress(data.data(), static_cast<uint32_t>(data.size()), size, 8));
    return Bytes(out.get(), out.get() + size);
  }

  // Compressed blocks of the last run, owned by the fixture and freed with VELMAR_RELEASE_ARRAY.
  std::vector<uint8_t*> hps_data;
};

TEST_F(HpsDownloadTest, OneBinPiece) {
  const std::string path = bin("a.bin", 100);
  const uint32_t size = run(download({{path, OCRAM, 0}}));
  ASSERT_EQ(blocks.size(), 1u);
  // Header traced: action code, 32 bytes (24 plus 8 per piece), 1 compressed block, 0, 1 piece, 0,
  // then the piece's address and its size: 100 rounded up to the default 16-byte unit is 112.
  EXPECT_EQ(bytes_of(blocks[0]), le({action_code_of("HPS_DOWNLOAD_ACTION"), 32, 1, 0, 1, 0, OCRAM, 112}));
  // 100 data bytes and 12 zero bytes, compressed at level 8.
  Bytes concatenation = pattern(100);
  concatenation.resize(112, 0);
  ASSERT_EQ(hps_data.size(), 1u);
  EXPECT_EQ(compressed(size), zlib(concatenation));
}

TEST_F(HpsDownloadTest, FixedSizeAndUnit) {
  const std::string path = bin("a.bin", 100);
  // A size of 64 cuts the 100-byte file to its first 64 bytes, with no padding needed.
  uint32_t size = run(download({{path, OCRAM, 64}}));
  EXPECT_EQ(word_of(blocks[0], 7), 64u);
  EXPECT_EQ(compressed(size), zlib(pattern(64)));
  // With an 8-byte unit, OCRAM + 8 is aligned and 100 bytes round up to 104 instead of 112.
  cfg_set_value("HPS_DOWNLOAD_DATA_BYTE_ALIGNMENT_SIZE", "8");
  size = run(download({{path, OCRAM + 8, 0}}));
  EXPECT_EQ(word_of(blocks[0], 6), OCRAM + 8);
  EXPECT_EQ(word_of(blocks[0], 7), 104u);
  cfg_set_value("HPS_DOWNLOAD_DATA_BYTE_ALIGNMENT_SIZE", "12");
  // A unit of 12 is refused because it is not a multiple of 8.
  EXPECT_EQ(error_of(download({{path, OCRAM, 0}})), "UNIT_SIZE > 0 && (UNIT_SIZE % 8) == 0");
}

TEST_F(HpsDownloadTest, RangeRefusals) {
  const std::string path = bin("a.bin", 100);
  const std::string empty = write_file("empty.bin", "");
  const std::string overlap = "Address (0xFFE00060 - 0xFFE0008F) overlap with (0xFFE00000 - 0xFFE0006F)";
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> pieces;
    std::string family;
    // An empty error means that the case must pass.
    std::string error;
  } cases[] = {
      {"unaligned", {{path, OCRAM + 8, 0}}, "braskel", "(addr % UNIT_SIZE) == 0"},
      {"below the window", {{path, OCRAM - 16, 0}}, "braskel",
       "Valid address range is 0xFFE00000 - 0xFFE40000, but found 0xFFDFFFF0"},
      {"window end", {{path, 0xFFE40000, 0}}, "herondale",
       "Valid address range is 0xFFE00000 - 0xFFE40000, but found 0xFFE40000"},
      {"window end on cinderpeak", {{path, 0xFFE40000, 0}}, "cinderpeak", ""},
      // The range starts inside the window but runs past its end.
      {"range past the end", {{path, 0xFFE3FFF0, 0}}, "braskel", "(OCRAM_START_ADDR + size) <= OCRAM_END_ADDR_PLUS_ONE"},
      {"empty file", {{empty, OCRAM, 0}}, "braskel", "current_data != nullptr && current_size > 0"},
      {"missing file", {{temp_dir() + "/none.bin", OCRAM, 0}}, "braskel",
       "File " + temp_dir() + "/none.bin does not exist"},
      {"overlap by a unit", {{path, OCRAM, 0}, {path, OCRAM + 0x60, 48}}, "braskel", overlap},
      {"enclosure",
       {{path, OCRAM + 0x10, 16}, {path, OCRAM, 0}},
       "braskel",
       "Address (0xFFE00000 - 0xFFE0006F) overlap with (0xFFE00010 - 0xFFE0001F)"},
      {"neighbours", {{path, OCRAM, 0}, {path, OCRAM + 0x70, 0}}, "braskel", ""},
  };
  // The name is streamed with the failure, because the cases differ in more than their pieces.
  for (const Case& c : cases) EXPECT_EQ(error_of(download(c.pieces), c.family), c.error) << c.name;
}

TEST_F(HpsDownloadTest, DesignImageItems) {
  for (uint32_t i = 0; i < 3; ++i) {
    auto* record = new ZUL_VELMAR_BOOTLOADER();
    record->load_address = OCRAM + 0x100 * i;
    record->size = 20 + i;
    // The trailing () zero-fills the record's data.
    record->data = new uint8_t[record->size]();
    g_bootloaders.push_back(record);
  }
  g_handoff = pattern(40);
  // HPS_BOOTLOADER with address 0 expands into one piece for each bootloader record, at its load
  // address. So there are four pieces: three of 20 to 22 bytes that round to 32, and the 40-byte
  // handoff rounded to 48. The header is 24 + 8 * 4 bytes.
  run(download({{"SOF:HPS_BOOTLOADER", 0, 0}, {"SOF:HPS_HANDOFF", OCRAM + 0x1000, 0}}));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(bytes_of(blocks[0]), le({action_code_of("HPS_DOWNLOAD_ACTION"), 24 + 8 * 4, 1, 0, 4, 0, OCRAM, 32,
                                     OCRAM + 0x100, 32, OCRAM + 0x200, 32, OCRAM + 0x1000, 48}));
  // The DDR item is refused because run passes no DDR handoff callback.
  EXPECT_EQ(error_of(download({{"SOF:DDR_IMEM", OCRAM, 0}})), "No callback function to get ddr handoff from SOF");
  // Only the start of this message is fixed, so rfind at position 0 checks the prefix.
  EXPECT_EQ(error_of(download({{"SOF:OTHER", OCRAM, 0}})).rfind("sof_info.front() == \"SOF\"", 0), 0u);
  EXPECT_EQ(error_of(download({{"SOF:HPS_HANDOFF:X", OCRAM, 0}})), "sof_info.size() == 2");
  // Called directly to pass no handoff callback at all.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_ACTION::create_hps_download_action(download({{"SOF:HPS_HANDOFF", OCRAM, 0}}), blocks,
                                                               hps_data, nullptr, nullptr, nullptr, this, "braskel",
                                                               4096, OCRAM);
            }),
            "get_handoff_binary_from_sof != nullptr");
}

TEST_F(HpsDownloadTest, HexPieceAndCompressedBlocks) {
  const std::string path =
      write_file("boot.hex", hex_file({{OCRAM, pattern(200)}, {OCRAM + 0x10000, pattern(50, 7)}}));
  // The two HEX runs become two pieces: 200 bytes rounded to 208, and 50 rounded to 64.
  const uint32_t size = run(download({{path, 0, 0}}));
  EXPECT_EQ(bytes_of(blocks[0]),
            le({action_code_of("HPS_DOWNLOAD_ACTION"), 40, 1, 0, 2, 0, OCRAM, 208, OCRAM + 0x10000, 64}));
  // One byte more than a block: a second block holding that byte and zeros.
  const Bytes stream = compressed(size);
  // The stream is kept from the first run, because this run with a block size one below its length
  // frees and rebuilds hps_data. Header word 2 then counts two blocks.
  run(download({{path, 0, 0}}), "braskel", size - 1);
  ASSERT_EQ(hps_data.size(), 2u);
  EXPECT_EQ(word_of(blocks[0], 2), 2u);
  EXPECT_EQ(hps_data[1][0], stream.back());
  EXPECT_EQ(hps_data[1][1], 0);
  // A HEX piece takes its sizes from its records, so a fixed size is refused.
  EXPECT_EQ(error_of(download({{path, 0, 16}})), "hps->attribute.size == 0");
  // A broken record is named with its line and fault.
  const std::string broken = write_file("broken.hex", hex_record(0, 0, {1, 2}) + ":0100000001FF\n");
  EXPECT_EQ(error_of(download({{broken, 0, 0}})),
            "Fail to read hex file " + broken + ": line 2: checksum 0xFF, expected 0xFE");
}

class BootloaderTest : public ActionTest {
 protected:
  void TearDown() override {
    for (auto* b : list) delete b;
    list.clear();
    ActionTest::TearDown();
  }
  // Filled by get_bootloader and owned by the test; TearDown deletes each record.
  std::vector<ZUL_VELMAR_BOOTLOADER*> list;
};

TEST_F(BootloaderTest, RecordsFromHexRuns) {
  const std::string path = write_file("boot.ihex", hex_file({{OCRAM, pattern(10)}, {OCRAM + 0x20, pattern(8, 5)}}));
  // An empty string is success; each HEX run becomes one record at its own address.
  EXPECT_EQ(VELMAR_COMMON_ACTION::get_bootloader(path, list, "braskel", OCRAM), "");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->load_address, OCRAM);
  EXPECT_EQ(Bytes(list[0]->data, list[0]->data + list[0]->size), pattern(10));
  EXPECT_EQ(list[1]->load_address, OCRAM + 0x20);
  EXPECT_EQ(list[1]->size, 8u);
}

TEST_F(BootloaderTest, Refusals) {
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::get_bootloader("boot.bin", list, "braskel", OCRAM); }),
            "Bootloader hex must have hex extension");
  // Eight characters follow the colon, fewer than a minimal record needs.
  const std::string bad = write_file("bad.hex", ":0000000Z\n");
  EXPECT_EQ(VELMAR_COMMON_ACTION::get_bootloader(bad, list, "braskel", OCRAM),
            "Fail to read hex file " + bad + ": line 1: record of 8 hex digits (at least 10, an even number)");
  // A failed read leaves no partial records in the list.
  EXPECT_TRUE(list.empty());
  // A run starting on an odd address is refused by the 8-byte unit.
  const std::string odd = write_file("odd.hex", hex_file({{OCRAM + 4, pattern(8)}}));
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::get_bootloader(odd, list, "braskel", OCRAM); }),
            "(addr % UNIT_SIZE) == 0");
  EXPECT_TRUE(list.empty());
}

}  // namespace
