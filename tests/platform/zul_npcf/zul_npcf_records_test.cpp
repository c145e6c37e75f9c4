// Tests of the writeback geometry (ZUL_DEV_INFO) of the device database and
// of the records of an embedded bitstream: known bytes, round trips, and
// refused bytes.
#include <gtest/gtest.h>

#include "devdb_test_support.h"
#include "ptag_builder.h"
#include "velmar_test_support.h"
#include "zul_npcf.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::le32;

// Reinterprets the string's characters as the unsigned bytes the readers take, so one helper feeds
// both the writer output and the hand-built byte strings back in.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// Narrows the length to the 32-bit size the reader functions take; the records built here are a
// few dozen bytes, far inside that range.
uint32_t size_of(const std::string& s) { return static_cast<uint32_t>(s.size()); }
// Turns writer output into a string so it compares directly against concatenations of le32(...)
// and literal text, and prints readably on failure.
std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class ZulNpcfRecordsTest : public velmar_test::VelmarTest {};

TEST_F(ZulNpcfRecordsTest, BundledWritebackGeometryOfCp1) {
  velmar_test::use_bundled_installation();
  ZUL_DEV_INFO info;
  // The bundled CP1 record is read without any snippet database, so these values come straight
  // from the installed device database.
  ASSERT_TRUE(NPCF_DATA_SERVER::read_zul_device_info("CP1", info));
  EXPECT_EQ(info.sector_x_count, 3u);
  EXPECT_EQ(info.sector_y_count, 2u);
  // Five, not six: the 3 by 2 grid has one empty place, and the map holds only sectors that are
  // present.
  ASSERT_EQ(info.sectors.size(), 5u);  // the grid has no sector at x2 y1
  EXPECT_EQ(info.sectors.count(0x21), 0u);
  // In these keys x is the upper hex digit and y the lower, so 0x20 is x2 y0 and 0x21 would be x2
  // y1.
  const ZUL_DEV_SECTOR& sector = info.sectors.at(0x20);  // x2 y0
  EXPECT_EQ(sector.unique_sector.regscan_dword_size, 8u);
  EXPECT_EQ(sector.unique_sector.cram_col, 32u);
  EXPECT_EQ(sector.unique_sector.cram_row, 8u);
  EXPECT_EQ(sector.unique_sector.eram_col, 80u);
  // Register map entries pack two numbers in one word: here 17 in the upper 16 bits and 3 in the
  // lower, that is 0x110003.
  EXPECT_EQ(sector.register_map.at(2), 17u << 16 | 3);
  // TBLK entries are 64 bits wide: 40 in the upper 32 bits, 8 in the lower.
  EXPECT_EQ(sector.tblk_map.at(1), uint64_t(40) << 32 | 8);
  EXPECT_EQ(sector.lutram_map.at(1), 4u << 16 | 16);
  ASSERT_EQ(info.lutram_bits.size(), 32u);
  EXPECT_EQ(info.lutram_bits[9], 1u << 16 | 5);
  EXPECT_EQ(info.masks.at("LUTRAM").size(), 32u);
  // A name with no writeback geometry and a name that is not in the database both give false
  // instead of raising an error.
  EXPECT_FALSE(NPCF_DATA_SERVER::read_zul_device_info("hd1", info));
  EXPECT_FALSE(NPCF_DATA_SERVER::read_zul_device_info("nothing", info));
}

TEST_F(ZulNpcfRecordsTest, GeometryThatBreaksItsRulesIsRefused) {
  const struct {
    std::string sectors;
    std::string error;
  } cases[] = {
      {"sector { x: 2 y: 0 }", "sector x2 y0 is outside the sector counts"},
      {"sector { x: 0 y: 0 } sector { x: 0 y: 0 }", "sector x0 y0 appears twice"},
      {"sector { x: 0 y: 0 reg { index: 1 dword: 70000 } }", "sector x0 y0 register dword 70000 does not fit 16 bits"},
      {"sector { x: 1 y: 0 tblk { index: 3 } tblk { index: 3 } }", "sector x1 y0 tblk 3 appears twice"},
  };
  for (const auto& c : cases) {
    // Each case builds a one-NPCF database with a 2 by 1 grid, so the valid places are x0 y0 and
    // x1 y0 only, and 70000 is above 65535, the largest 16-bit dword.
    velmar_test::use_device_database(temp_dir(), "npcf { name: \"wbdev\" zul_dev_info { sector_x_count: 2 sector_y_count: 1 " +
                                                     c.sectors + " } }");
    ZUL_DEV_INFO info;
    // Every refusal carries the prefix naming the NPCF, followed by the rule that was broken.
    EXPECT_EQ(internal_error_of([&] { NPCF_DATA_SERVER::read_zul_device_info("wbdev", info); }),
              "Writeback geometry of NPCF wbdev: " + c.error);
  }
}

TEST_F(ZulNpcfRecordsTest, VersionAndBitstreamRecordsHaveTheirLayout) {
  ZUL_VELMAR_BITSTEAM_VERSION version;
  version.version = 1;
  version.suite_version = 0x19010000;
  version.text = "ab";
  version.list = {"x"};
  const std::string version_bytes = text_of(NPCF_DATA_SERVER::write_velmar_bitstream_version(version));
  // Layout: version, suite version, text length then text, list count, then each item as its
  // length and its bytes; here "ab" has length 2 and the one item "x" has length 1.
  EXPECT_EQ(version_bytes, le32(1) + le32(0x19010000) + le32(2) + "ab" + le32(1) + le32(1) + "x");
  ZUL_VELMAR_BITSTEAM_VERSION back;
  NPCF_DATA_SERVER::read_velmar_bitstream_version(bytes_of(version_bytes), size_of(version_bytes), back);
  EXPECT_EQ(back.version, 1);
  EXPECT_EQ(back.suite_version, 0x19010000u);
  EXPECT_EQ(back.text, "ab");
  EXPECT_EQ(back.list, std::vector<std::string>{"x"});

  ZUL_VELMAR_BITSTEAM bitstream;
  bitstream.set(0, bytes_of("dev"), 3);
  bitstream.set(2, bytes_of("io"), 2);
  const std::string bitstream_bytes = text_of(NPCF_DATA_SERVER::write_velmar_bitstream(bitstream));
  // Six length-prefixed pairs in index order; the unset pairs 1, 3, 4 and 5 are written as length
  // 0 with no bytes.
  EXPECT_EQ(bitstream_bytes, le32(3) + "dev" + le32(0) + le32(2) + "io" + le32(0) + le32(0) + le32(0));
  ZUL_VELMAR_BITSTEAM read;
  // Pair 1 is preset to show that reading replaces every pair: a pair of length 0 in the bytes
  // comes back with a null data pointer.
  read.set(1, bytes_of("stale"), 5);
  NPCF_DATA_SERVER::read_velmar_bitstream(bytes_of(bitstream_bytes), size_of(bitstream_bytes), read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.pairs[0].data), read.pairs[0].size), "dev");
  EXPECT_EQ(read.pairs[1].data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.pairs[2].data), read.pairs[2].size), "io");
}

TEST_F(ZulNpcfRecordsTest, DeviceInformationRoundTrips) {
  ZUL_VELMAR_DEVICE_INFO info;
  info.device_pcf = "bk4";
  info.family_pcf = "braskel";
  info.support_velmar = true;
  info.spare_2 = 7;
  info.family_variant = {"BRASKEL", "BRASKEL_UIB"};
  info.device_name = "BK4SAMPLE-F1";
  info.comment = "c";
  info.byte_values["asic"] = 2;
  info.dword_values["crc"] = 0xDEADBEEF;
  info.string_values["zky"] = "k.zky";
  info.enum_values["prog_mode"] = 3;
  info.bytes_values["design_hash"] = {0, 1, 2};
  info.vid_incomplete = true;
  info.reason_type = 5;
  info.reason = "invalid";
  info.msg = "m";
  info.firmware_name_width = 32;
  info.firmware_list = {{"a", "b"}};
  const std::vector<uint8_t> bytes = NPCF_DATA_SERVER::write_velmar_device_info(info);
  ZUL_VELMAR_DEVICE_INFO back;
  NPCF_DATA_SERVER::read_velmar_device_info(bytes.data(), static_cast<uint32_t>(bytes.size()), back);
  // Writing the read-back record again must give identical bytes, which checks every field, the
  // maps included, not just the ones compared below.
  EXPECT_EQ(NPCF_DATA_SERVER::write_velmar_device_info(back), bytes);
  EXPECT_EQ(back.family_variant, info.family_variant);
  EXPECT_EQ(back.bytes_values, info.bytes_values);
  EXPECT_EQ(back.firmware_list, info.firmware_list);
  EXPECT_TRUE(back.vid_incomplete);
  EXPECT_EQ(back.spare_2, 7u);
}

TEST_F(ZulNpcfRecordsTest, BytesThatDoNotHoldTheLayoutAreRefused) {
  // A 16-byte record whose text and list are both empty; passing size - 1 leaves only 3 bytes for
  // the list count at offset 12.
  const std::string version = le32(1) + le32(2) + le32(0) + le32(0);
  // A count of 0x40000000 items cannot fit in the 0 bytes that remain, so it is refused before
  // anything is read.
  const std::string huge_count = le32(1) + le32(2) + le32(0) + le32(0x40000000);
  // The text length of 100 runs past the 2 bytes that follow offset 8 in this 14-byte record.
  const std::string long_text = le32(1) + le32(2) + le32(100) + "ab";
  ZUL_VELMAR_BITSTEAM_VERSION v;
  EXPECT_EQ(internal_error_of([&] {
              NPCF_DATA_SERVER::read_velmar_bitstream_version(bytes_of(version), size_of(version) - 1, v);
            }),
            "VELMAR_VERSION record of 15 bytes: the list count at offset 12 does not fit");
  EXPECT_EQ(internal_error_of([&] {
              NPCF_DATA_SERVER::read_velmar_bitstream_version(bytes_of(huge_count), size_of(huge_count), v);
            }),
            "VELMAR_VERSION record of 16 bytes: the list count at offset 12 does not fit");
  EXPECT_EQ(internal_error_of([&] {
              NPCF_DATA_SERVER::read_velmar_bitstream_version(bytes_of(long_text), size_of(long_text), v);
            }),
            "VELMAR_VERSION record of 14 bytes: the text at offset 8 does not fit");
  const std::string extra = version + "!";
  EXPECT_EQ(internal_error_of([&] {
              NPCF_DATA_SERVER::read_velmar_bitstream_version(bytes_of(extra), size_of(extra), v);
            }),
            "VELMAR_VERSION record of 17 bytes: 1 byte(s) follow the last field at offset 16");

  ZUL_VELMAR_BITSTEAM b;
  // Five zero-length pairs fill 20 bytes; the error counts pairs from 1, so the missing sixth pair
  // is reported as "pair 6" at offset 20.
  const std::string five_pairs = le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
  EXPECT_EQ(internal_error_of([&] {
              NPCF_DATA_SERVER::read_velmar_bitstream(bytes_of(five_pairs), size_of(five_pairs), b);
            }),
            "VELMAR record of 20 bytes: pair 6 at offset 20 does not fit");

  ZUL_VELMAR_DEVICE_INFO d;
  // The first dword is the layout version, and only version 1 is accepted.
  const std::string other_layout = le32(2);
  EXPECT_EQ(internal_error_of([&] {
              NPCF_DATA_SERVER::read_velmar_device_info(bytes_of(other_layout), size_of(other_layout), d);
            }),
            "Device information record has layout version 2, expected 1");
  // A null pointer with size 0 is refused as well; only the presence of some message is checked
  // here.
  EXPECT_NE(internal_error_of([&] { NPCF_DATA_SERVER::read_velmar_device_info(nullptr, 0, d); }), "");
}

}  // namespace
