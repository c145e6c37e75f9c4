// Tests of the PTAG container codec (zul_pof_container): the writer against
// bytes spelled by the shared builder, the whole-container reading of the
// structure library with its exact texts, the field reader's refusals, and
// the file-type and record-id tables.
#include "zul_pof_container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ptag_builder.h"

namespace {

using velmar_test::kCpsfType;
using velmar_test::kPmsfType;
using velmar_test::kSof1Type;
using velmar_test::kSofType;
using velmar_test::le16;
using velmar_test::le32;
using velmar_test::ptag_container;
using velmar_test::ptag_crc;

// The expected layout is a 6-byte type, a little-endian 2-byte version and a 4-byte record count
// of 3, which includes the terminator. Each record is a 2-byte id and a 4-byte length followed by
// its data. The terminator is id 8 with length 2, and its CRC closes the file.
TEST(PtagContainer, WriterMakesTheKnownBytes) {
  zul_pof::container in;
  in.file_type = kCpsfType;
  in.file_version = 0x0304;
  // The explicit length 2 keeps the embedded NUL byte in the data.
  in.records = {{3, "c"}, {0x013A, std::string("\x00\xFF", 2)}};
  // The explicit length of 33 is needed because the literal holds NULs: 12 header bytes, 7 for
  // record 3, 8 for record 0x013A and 6 for the terminator head.
  std::string expected(
      "CPSF\0\0"
      "\x04\x03"
      "\x03\x00\x00\x00"
      "\x03\x00\x01\x00\x00\x00"
      "c"
      "\x3A\x01\x02\x00\x00\x00"
      "\x00\xFF"
      "\x08\x00\x02\x00\x00\x00",
      33);
  // The CRC covers all 33 bytes, the terminator's head included, and is appended little-endian.
  expected += le16(ptag_crc(expected));
  EXPECT_EQ(zul_pof::build_container(in), expected);

  zul_pof::container back;
  std::string error;
  ASSERT_TRUE(zul_pof::parse_container(expected, back, error)) << error;
  EXPECT_EQ(back.file_type, kCpsfType);
  EXPECT_EQ(back.file_version, 0x0304);
  // The parsed records equal the two written ones, so parse_container drops the terminator.
  EXPECT_EQ(back.records, in.records);
}

TEST(PtagContainer, WholeReadRefusesEveryDefectWithItsText) {
  const std::string good = ptag_container(kSofType, {{1, "AB"}});
  std::string bad_crc = good;
  // Byte 18 is the first data byte: a 12-byte header plus a 6-byte record head.
  bad_crc[18] ^= 0x01;  // a byte of the record data
  // The expected text pairs the CRC of the altered bytes with the stored CRC, read little-endian
  // from the last two bytes.
  char crc_text[80];
  std::snprintf(crc_text, sizeof(crc_text), "CRC 0x%04X does not match the stored 0x%04X",
                ptag_crc(bad_crc.substr(0, bad_crc.size() - 2)),
                unsigned(uint8_t(bad_crc[bad_crc.size() - 2]) | uint8_t(bad_crc.back()) << 8));
  // The header is built by hand with version 1 and a count of 2, so the records after it can be
  // malformed.
  const std::string header2 = kSofType + le16(1) + le32(2);
  struct failure_case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // good is 28 bytes, so 19 falls below the 20-byte minimum of a 12-byte header plus an 8-byte
  // terminator. In "record head cut short", the next record starts at 12 + 8 = 20 with only 5
  // bytes left for a 6-byte head. "count off" expects 2 records because the terminator is counted.
  const std::vector<failure_case> cases = {
      {"shorter than a header and a terminator", good.substr(0, 19),
       "the file has 19 bytes, fewer than a header and a terminator (20)"},
      {"unknown type", std::string("XYZ\0\0\0", 6) + good.substr(6), "unknown file type"},
      {"record head cut short", header2 + le16(1) + le32(2) + "AB" + le16(5) + std::string("\x01\x00\x00", 3),
       "record at offset 20 is cut short"},
      {"id 0", ptag_container(kSofType, {{0, "AB"}}), "record at offset 12 has id 0 and length 2"},
      {"length 0", ptag_container(kSofType, {{5, ""}}), "record at offset 12 has id 5 and length 0"},
      {"data past the end", header2 + le16(5) + le32(100) + "abcdefgh",
       "record 5 at offset 12 has 100 bytes but only 8 remain"},
      {"terminator of three bytes", ptag_container(kSofType, 1, 2, {{1, "AB"}, {8, "abc"}}, false),
       "terminator at offset 20 is not the last 8 bytes"},
      {"terminator before a record", ptag_container(kSofType, 1, 3, {{8, "xy"}, {1, "AB"}}),
       "terminator at offset 12 is not the last 8 bytes"},
      {"crc mismatch", bad_crc, crc_text},
      {"no terminator", ptag_container(kSofType, 1, 2, {{1, "AB"}, {5, "xyzw"}}, false), "no terminator record"},
      {"count off", ptag_container(kSofType, 1, 4, {{1, "AB"}}), "the header counts 4 records but the file holds 2"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    zul_pof::container out;
    std::string error;
    EXPECT_FALSE(zul_pof::parse_container(c.bytes, out, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(PtagContainer, FieldReaderConsumesNothingWhenABitIsMissing) {
  const std::string bytes = ptag_container(kPmsfType, {{2, "dev"}});
  // Cut inside the record's head, inside its data, and just before the terminator.
  for (size_t cut : {size_t(13), size_t(17), size_t(20)}) {
    SCOPED_TRACE(cut);
    zul_pof::container_reader in{bytes::reader(std::string_view(bytes).substr(0, cut))};
    uint8_t type[zul_pof::kFileTypeSize];
    uint16_t version = 0;
    uint32_t count = 0;
    ASSERT_TRUE(in.file_type(type) && in.file_version(version) && in.record_count(count));
    zul_pof::container_reader::record record;
    const bool whole = in.next_record(record);
    // A whole record needs byte 21: the 6-byte head at 12 plus 3 data bytes.
    EXPECT_EQ(whole, cut >= 21);
    // A refused record leaves the position at its own start, 12, right after the header.
    EXPECT_EQ(in.position(), 12u);
    EXPECT_FALSE(in.at_end());
  }

  zul_pof::container_reader in{bytes::reader(bytes)};
  uint8_t type[zul_pof::kFileTypeSize];
  uint16_t version = 0;
  uint32_t count = 0;
  ASSERT_TRUE(in.file_type(type) && in.file_version(version) && in.record_count(count));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(type), sizeof(type)), kPmsfType);
  // The count of 2 is the "dev" record plus the terminator.
  EXPECT_EQ(count, 2u);
  zul_pof::container_reader::record record;
  ASSERT_TRUE(in.next_record(record));
  EXPECT_EQ(record.offset, 12u);
  EXPECT_EQ(record.id, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data.data()), record.data.size()), "dev");
  ASSERT_TRUE(in.next_record(record));
  // The terminator comes back as an ordinary record, and at_end only holds once it has been read.
  EXPECT_EQ(record.id, zul_pof::kTerminatorPtag);
  EXPECT_TRUE(in.at_end());
  // The terminator's CRC covers every byte before its data, its own head included.
  EXPECT_EQ(in.crc_before(record.data), ptag_crc(bytes.substr(0, bytes.size() - 2)));
  // The stored CRC is the terminator's 2 data bytes, read little-endian.
  EXPECT_EQ(in.crc_before(record.data), bytes::load_u16(record.data.data()));
}

TEST(PtagContainer, FileTypesAndTheirExtensions) {
  struct type_case {
    std::string bytes;
    const char* text;
    const char* extension;
  };
  // SOF and SOF_1 are distinct type bytes that share the .sof extension.
  const type_case cases[] = {
      {kSofType, "SOF", ".sof"},
      {kSof1Type, "SOF_1", ".sof"},
      {kPmsfType, "PMSF", ".pmsf"},
      {kCpsfType, "CPSF", ".cpsf"},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(zul_pof::file_type_bytes(c.text), c.bytes);
    EXPECT_EQ(zul_pof::file_type_text(c.bytes), c.text);
    // The extension match is exact and case-sensitive: ".SOF" fits no type, and ".pof" fits none
    // of these four.
    for (const char* extension : {".sof", ".pmsf", ".cpsf", ".SOF", ".pof"}) {
      EXPECT_EQ(zul_pof::file_type_fits_extension(c.bytes, extension), std::string(extension) == c.extension)
          << extension;
    }
  }
  // An unknown text gives empty bytes, and unknown bytes give empty text; case is not folded.
  EXPECT_EQ(zul_pof::file_type_bytes("sof"), "");  // texts are exact
  EXPECT_EQ(zul_pof::file_type_text(std::string("SOF\0\0", 5)), "");
  // A non-zero byte after "SOF" does not match any table entry.
  EXPECT_EQ(zul_pof::file_type_text(std::string("SOF\0\0\x01", 6)), "");
}

}  // namespace
