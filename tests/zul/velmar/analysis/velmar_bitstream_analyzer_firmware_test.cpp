// SDM firmware files over files of the test builder: the three ways a file
// may start, the block types the manifest's routings give, the manifest's
// keys with their thresholds, warnings and refusals, the MFST block, the
// FIXED and upgrade actions, and the file's way through the file entry point.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;
using Blocks = std::vector<VELMAR_BITSTREAM_BLOCK>;
using bitstream_builder::firmware_spec;

// Fixture around analyze_firmware over files from bitstream_builder::firmware_file, with memory
// tracking on for each test.
class Firmware : public velmar_test::VelmarTest {
 protected:
  // The base set-up runs first, then memory tracking is switched on.
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  // Analyses a file; the error text, empty on success. The block types land in `types`.
  static std::string analyze(const Bytes& file, VELMAR_FIRMWARE_MFEST_INFO& info, bool manifest = true,
                             std::vector<uint32_t>* types = nullptr, std::vector<bool>* pauses = nullptr,
                             bool quiet = true) {
    Blocks blocks;
    // The loop below runs after the call whether it raised or not, so whatever blocks it left are
    // released.
    std::string error = internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_firmware(file.data(), static_cast<uint32_t>(file.size()), "braskel", blocks,
                                                  info, manifest, quiet);
    });
    // Each block's type and pause flag are read before its data is released. Passing null skips
    // that list.
    for (auto& block : blocks) {
      if (types != nullptr) types->push_back(block.type);
      if (pauses != nullptr) pauses->push_back(block.pause_point);
      VELMAR_RELEASE_ARRAY(block.data);
    }
    return error;
  }
  // For tests that look only at the error text; the manifest info is discarded.
  static std::string analyze(const Bytes& file) {
    VELMAR_FIRMWARE_MFEST_INFO info;
    return analyze(file, info);
  }
  // A default firmware_spec with only its manifest text replaced, so every other part of the file
  // stays the default the tests rely on.
  static Bytes with_manifest(const std::string& text) {
    firmware_spec shape;
    shape.manifest = text;
    return bitstream_builder::firmware_file(shape);
  }
};

TEST_F(Firmware, TheThreeStartsAndTheirBlockTypes) {
  struct Case {
    uint32_t blocks_to_hash;
    bool sha384;
    std::vector<uint32_t> routings;
    std::vector<uint32_t> types;
  };
  // The number of leading types equals blocks_to_hash: one 0x20103 for 1, two for 2, and 0x20105,
  // 0x20106, 0x20103 for 3. Each data block's type carries its routing in the upper half: routing
  // 2 gives 0x20004, 0 gives 0x00004 and 1 gives 0x10004. The MFST block adds no type.
  const std::vector<Case> cases = {
      {1, false, {2, 0, 1}, {0x20103, 0x20004, 0x00004, 0x10004}},
      {2, true, {1}, {0x20103, 0x20103, 0x10004}},
      {3, false, {0, 0}, {0x20105, 0x20106, 0x20103, 0x00004, 0x00004}},
  };
  for (const Case& c : cases) {
    firmware_spec shape;
    shape.blocks_to_hash = c.blocks_to_hash;
    shape.sha384 = c.sha384;
    shape.data_blocks = static_cast<uint32_t>(c.routings.size());
    shape.data_routings = c.routings;
    VELMAR_FIRMWARE_MFEST_INFO info;
    std::vector<uint32_t> types;
    // The blocks_to_hash value is streamed so that a failure names its case.
    ASSERT_EQ(analyze(bitstream_builder::firmware_file(shape), info, true, &types), "") << c.blocks_to_hash;
    EXPECT_EQ(types, c.types) << c.blocks_to_hash;
    // Here sha384 is 1 with SHA-384 digests and 0 with SHA-256.
    EXPECT_EQ(info.sha384, c.sha384 ? 1 : 0);
    EXPECT_EQ(info.name, "fw_test");
    EXPECT_EQ(info.firmware_id, 7u);
    EXPECT_EQ(info.jtagid, 0x043B41BBu);
    EXPECT_EQ(info.pcf_name, "bk4");
    EXPECT_EQ(info.blocks_to_hash, c.blocks_to_hash);
    // The manifest text is kept verbatim, equal to what the builder wrote for the same spec.
    EXPECT_EQ(info.mfest_string, bitstream_builder::firmware_manifest(shape));
  }
}

TEST_F(Firmware, AFixedActionWithoutDataListsNoHashes) {
  firmware_spec shape;
  shape.data_blocks = 0;
  const Bytes file = bitstream_builder::firmware_file(shape);
  // Two blocks: the FIXED block and the MFST block.
  ASSERT_EQ(file.size(), 8192u);
  // The FIXED size word at offset 4 is 24, a FIXED action with no digests after it. The
  // block-order test shows that sizes above 24 are shared out among the digests.
  ASSERT_EQ(bytes::load_u32(&file[4]), 24u);
  VELMAR_FIRMWARE_MFEST_INFO info;
  std::vector<uint32_t> types;
  ASSERT_EQ(analyze(file, info, true, &types), "");
  EXPECT_EQ(types, std::vector<uint32_t>{0x20103});
  // The manifest still lists one routing, although no data block follows.
  EXPECT_EQ(info.routings, std::vector<uint32_t>{2});
  // Neither 0 nor 1: with no data digests, the field takes 2.
  EXPECT_EQ(info.sha384, 2);
}

TEST_F(Firmware, ManifestKeysThresholdsAndWarnings) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  const std::string head = "[fw]\nFirmwareId=7\nDataRouting=2 2 2\n";
  VELMAR_FIRMWARE_MFEST_INFO info;
  // A JTAG id of three digits makes a line of 10 characters, not long enough to be read.
  ASSERT_EQ(analyze(with_manifest(head + "JTAGID=123\nBlocksToHash=1\n"), info, true, nullptr, nullptr, false), "");
  EXPECT_EQ(info.jtagid, 0u);
  EXPECT_EQ(capture().texts(1), std::vector<std::string>{"Cannot locate JTAG ID in MFEST info or it is in incorrect "
                                                         "format. You should regenerate your FW file."});
  capture().clear();
  ASSERT_EQ(analyze(with_manifest(head + "JTAGID=1234\nBlocksToHash=1\n"), info, true, nullptr, nullptr, false), "");
  EXPECT_EQ(info.jtagid, 1234u);
  EXPECT_TRUE(capture().texts(1).empty());

  // BlocksToHash: required with the manifest flag, else 1 with a warning.
  const Bytes without = with_manifest(head + "JTAGID=0x1234\n");
  // With the manifest flag set, the missing key is an error.
  EXPECT_EQ(analyze(without, info, true), "Cannot locate BlocksToHash in MFEST info. You should regenerate your FW file.");
  capture().clear();
  ASSERT_EQ(analyze(without, info, false, nullptr, nullptr, false), "");
  EXPECT_EQ(info.blocks_to_hash, 1u);
  EXPECT_EQ(capture().texts(1), std::vector<std::string>{"Cannot locate BlocksToHash in MFEST info. Force it to 1. You "
                                                         "should regenerate your FW file."});

  // Pause points mark the block they end; one that ends no block is left over.
  std::vector<bool> pauses;
  std::vector<uint32_t> types;
  // 8192 is the end of block 1 (bytes 4096 to 8191), so that block is flagged. 9000 falls inside
  // block 2 and ends no block, so it is only kept in pause_points.
  ASSERT_EQ(analyze(with_manifest(head + "PausePoints=8192 9000\nBlocksToHash=1\n"), info, true, &types, &pauses), "");
  EXPECT_EQ(pauses, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(info.pause_points, (std::vector<uint32_t>{8192, 9000}));
}

TEST_F(Firmware, ManifestRefusals) {
  struct Case {
    std::string manifest;
    std::string error;
  };
  // Each error is the failed check's text or its message. One worked case: "DataRouting=2 2" gives
  // two routings, so the rule wants 3 blocks, but the default file has 4. Other cases are a
  // routing of 3, over the allowed range; a key given twice, caught by its checked flag; a value
  // of spaces only; and BlocksToHash 3 on a file without an upgrade block.
  const std::vector<Case> cases = {
      {"[fw]\nFirmwareId=7\nDataRouting=2 3\nBlocksToHash=1\n",
       "ZUL_COMMON::convert_string_to_dword(routing_string) < DWORD(FBGEN_BLOCK_ROUTING_TYPE2)"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 2 2\n", "lines.size() >= 4"},
      {"fw\nFirmwareId=7\nDataRouting=2 2 2\nBlocksToHash=1\n",
       "m_mfest_info.name.size() >= 2 && m_mfest_info.name.front() == '[' && m_mfest_info.name.back() == ']'"},
      {"[fw]\nFirmwareId=7\nFirmwareId=7\nDataRouting=2 2 2\nBlocksToHash=1\n", "!checked[0]"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 2 2\nBlocksToHash=1\nPCFNAME=bk4\nPCFNAME=bk4\n", "!checked[5]"},
      {"[fw]\nFirmwareId=    \nDataRouting=2 2 2\nBlocksToHash=1\n", "!line.empty()"},
      {"[fw]\nJTAGID=0x1234\nDataRouting=2 2 2\nBlocksToHash=1\n", "checked[0] && checked[2]"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 2 2\nBlocksToHash=4\n",
       "m_mfest_info.blocks_to_hash == 1 || m_mfest_info.blocks_to_hash == 2 || m_mfest_info.blocks_to_hash == 3"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 2\nBlocksToHash=1\n",
       "(size / _4K_SIZE_) == DWORD(m_mfest_info.routings.size() + 1)"},
      {"[fw]\nFirmwareId=8\nDataRouting=2 2 2\nBlocksToHash=1\n", "MFST ID is 8, but FIXED action ID is 7"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 2 2\nBlocksToHash=3\n", "m_bitstream.at(0).type == "
                                                                   "VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK"},
      {"[fw]\nFirmwareId=seven\nDataRouting=2 2 2\nBlocksToHash=1\n",
       "MFEST value of FirmwareId= is not a number: \"seven\""},
  };
  for (const Case& c : cases) EXPECT_EQ(analyze(with_manifest(c.manifest)), c.error) << c.manifest;
}

TEST_F(Firmware, BlockOrderMfstBlockAndActions) {
  const Bytes sound = bitstream_builder::firmware_file(firmware_spec{});  // FIXED, 2 data, MFST
  ASSERT_EQ(sound.size(), 4u * 4096);
  // Builds the default file with (offset, byte) pokes applied. mfst_length stays -1 when a case
  // sets no length.
  auto poked = [](std::vector<std::pair<uint32_t, uint8_t>> pokes, int64_t mfst_length = -1) {
    firmware_spec shape;
    shape.pokes = std::move(pokes);
    shape.mfst_length = mfst_length;
    return bitstream_builder::firmware_file(shape);
  };
  firmware_spec no_data;
  no_data.data_blocks = 0;
  const Bytes fixed_only = bitstream_builder::firmware_file(no_data);  // FIXED of no data, MFST
  // Single blocks cut from the two files, so that files in any block order can be joined.
  const Bytes fixed(fixed_only.begin(), fixed_only.begin() + 4096);
  const Bytes mfst(fixed_only.begin() + 4096, fixed_only.end());
  const Bytes data(sound.begin() + 4096, sound.begin() + 2 * 4096);
  auto join = [](std::initializer_list<Bytes> blocks) {
    Bytes file;
    for (const Bytes& block : blocks) file.insert(file.end(), block.begin(), block.end());
    return file;
  };

  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  // A few cases rest on the layout: byte 4 holds the FIXED size, and 4*4096-1 is the last byte of
  // the MFST block, past the manifest text. A size of 104 passes the evenness check but gives
  // digests of neither 32 nor 48 bytes, and 4084 is the longest manifest accepted.
  const std::vector<Case> cases = {
      {"one block", Bytes(sound.begin(), sound.begin() + 4096),
       "Firmware data cannot be NULL (" + std::string("%p") + ")"},
      {"MFST first", join({mfst, fixed, mfst}), "In firmware file, first block can only be a FIXED block or Upgrade Block"},
      {"MFST in the middle", join({fixed, mfst, mfst}), "MFEST info can only exist at the end of the firmware file"},
      {"no MFST", join({fixed, data}), "There must be MFEST info at the end of the file"},
      {"FIXED at block 2", join({fixed, data, fixed, mfst}),
       "In firmware file, FIXED block must be first block or after Upgrade block and its data"},
      {"FIXED data still due", poked({{12, 4}}), "Expect 1 more FIXED data block(s) before the end of the firmware file"},
      {"a block no one announced", poked({{12, 1}}), "Block size is 2 but route size is 3"},
      {"length 4085", poked({}, 4085), "MFEST info length 4085 is above 4084 bytes"},
      {"length 0", poked({}, 0), "There must be manifest info"},
      {"a byte after the text", poked({{4 * 4096 - 1, 1}}), "MFST block remaining data after manifest info should be NULL"},
      {"data digest", poked({{4096 + 100, 0xEE}}), ""},
      {"FIXED size", poked({{4, 25}}), "(size - 24) % fixed_count == 0"},
      {"FIXED digest size", poked({{4, 104}}), "hash_byte == 32 || hash_byte == 48"},
  };
  for (const Case& c : cases) {
    const std::string error = analyze(c.file);
    // The message holds a formatted pointer, so only its start and a fixed part are compared.
    if (std::string(c.name) == "one block") {
      EXPECT_EQ(error.rfind("Firmware data cannot be NULL (", 0), 0u) << error;
      EXPECT_NE(error.find("multiple of 4K size and at least two block (4096 1 0) - one for FIXED and one for MFEST"),
                std::string::npos)
          << error;
    } else if (std::string(c.name) == "data digest") {
      EXPECT_EQ(error.rfind("verify_hash() sha256 mismatch ", 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST_F(Firmware, UpgradeActions) {
  // The default file for a blocks_to_hash value, with one 32-bit word overwritten at a byte
  // offset.
  auto broken = [](uint32_t blocks_to_hash, uint32_t offset, uint32_t word) {
    firmware_spec shape;
    shape.blocks_to_hash = blocks_to_hash;
    Bytes file = bitstream_builder::firmware_file(shape);
    bytes::store_u32(&file[offset], word);
    return file;
  };
  struct Case {
    Bytes file;
    std::string error;
  };
  // With 2, the UPGRADE action follows the 24-byte FIXED action in the first block, so its size
  // word is at 24 + 4 and its magic at 24 + 16. With 3 it starts the block with its magic at 16,
  // and its size of 24 starts the zero tail at byte 24. A size of 20 is under the minimum of 24.
  const std::vector<Case> cases = {
      {broken(2, 8, 9), "MFST ID is 7, but FIXED action ID is 9"},
      {broken(2, 24 + 16, 0x12345678), "get_dword(block.data + fixed_size + 16) == 0x6DABF6E8"},
      {broken(2, 24 + 4, 20), "upgrade_size >= 24 && (fixed_size + upgrade_size) <= _4K_SIZE_ && (upgrade_size % 4) == 0"},
      {broken(2, 100, 1), "block.data[index] == 0"},
      // The zero tail starts at the first byte after the UPGRADE action (24 + 24).
      {broken(2, 48, 1), "block.data[index] == 0"},
      {broken(3, 16, 0), "get_dword(block.data + 16) == 0x6DABF6E8"},
      {broken(3, 100, 1), "block.data[upgrade_size] == 0"},
      {broken(3, 24, 1), "block.data[upgrade_size] == 0"},
      {broken(3, 8, 2), "Block size is 3 but route size is 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(analyze(c.file), c.error);

  // A FIXED action filling the block but its last word leaves no room for an
  // UPGRADE action's size: the size rule refuses it, nothing past the block is read.
  Bytes last_word = broken(2, 4, 4092);
  bytes::store_u32(&last_word[4092], get_category_enum_value("ACTION", "UPGRADE_ACTION"));
  EXPECT_EQ(analyze(last_word),
            "upgrade_size >= 24 && (fixed_size + upgrade_size) <= _4K_SIZE_ && (upgrade_size % 4) == 0");
}

TEST_F(Firmware, FileEntryPointsTakeAFirmwareFileOnlyAsFirmware) {
  const Bytes file = bitstream_builder::firmware_file(firmware_spec{});
  const std::string path = write_file("fw.fw", std::string(file.begin(), file.end()));
  Blocks blocks;
  ZUL_COMMON_XML_ENUM hash{};
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(path, "braskel", 1, blocks, hash, true, true);
            }),
            "(file_type & 0xFFFFFFF4) == 0");
  EXPECT_TRUE(blocks.empty());
  // A bitstream is not a firmware file.
  const Bytes bitstream = bitstream_builder::build("section IO\naction").bytes;
  // The refusal does not start with "MFST", yet it is still an error.
  EXPECT_EQ(analyze(bitstream).rfind("MFST", 0), std::string::npos);
  EXPECT_NE(analyze(bitstream), "");
  // The form without blocks frees them itself.
  VELMAR_FIRMWARE_MFEST_INFO info;
  // The overload without a block vector.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_ANALYZER::analyze_firmware(file.data(), static_cast<uint32_t>(file.size()), "braskel",
                                                          info, true, true);
            }),
            "");
  // The default manifest gives three routings, each of them 2.
  EXPECT_EQ(info.routings, (std::vector<uint32_t>{2, 2, 2}));
}

}  // namespace
