// The common library stand-in: strings, numbers, hex, CRCs, digests, encoded
// data, zip archives, numbered settings and thread slots.
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "wux_thr.h"
#include "zul_common.h"

namespace {

using velmar_test::VelmarTest;

// The nine digits 1 to 9, the usual check input for CRCs; 9 bytes are the 72 bits passed as the
// count to the bit-ranged CRCs below.
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(ZulCommonCrc, KnownAnswers) {
  // CRC-32/MPEG-2 register; its complement is CRC-32/BZIP2.
  EXPECT_EQ(ZUL_COMMON::msb_calculate_crc32(kCheck, 0, 72, 0xFFFFFFFF, 0x04C11DB7, true), 0x0376E6E7u);
  EXPECT_EQ(~ZUL_COMMON::msb_calculate_crc32(kCheck, 0, 72, 0xFFFFFFFF, 0x04C11DB7, true), 0xFC891918u);
  // Reflected: CRC-32 (zlib) and CRC-32C; bits counted from any bit, least significant first.
  EXPECT_EQ(ZUL_COMMON::lsb_calculate_crc32(kCheck, 0, 72, 0xFFFFFFFF, 0x04C11DB7, true, true), 0xCBF43926u);
  // Only the polynomial changes for CRC-32C.
  EXPECT_EQ(ZUL_COMMON::lsb_calculate_crc32(kCheck, 0, 72, 0xFFFFFFFF, 0x1EDC6F41, true, true), 0xE3069283u);
  uint8_t shifted[8];
  // shifted holds kCheck moved down by four bits, least significant first: shifted[0] = ('1' >> 4)
  // | ('2' << 4) = 0x03 | 0x20 = 0x23. So 64 bits from bit 4 of kCheck are the same bits as 64
  // bits from bit 0 of shifted, and both CRCs must agree.
  for (int i = 0; i < 8; ++i) shifted[i] = static_cast<uint8_t>((kCheck[i] >> 4) | (kCheck[i + 1] << 4));
  EXPECT_EQ(ZUL_COMMON::lsb_calculate_crc32(kCheck, 4, 64, 0x80000000, 0xC8DF352F, false, true),
            ZUL_COMMON::lsb_calculate_crc32(shifted, 0, 64, 0x80000000, 0xC8DF352F, false, true));
  // CRC-16, polynomial 0x1021 from 0xFFFF.
  EXPECT_EQ(ZUL_COMMON::calculate_sof_crc16(kCheck, 9, 0xFFFF, false), 0x29B1);
  // The last argument inverts the result: ~0x29B1 is 0xD64E.
  EXPECT_EQ(ZUL_COMMON::calculate_sof_crc16(kCheck, 9, 0xFFFF, true), static_cast<uint16_t>(~0x29B1));
  // Continued from a running value equals one pass.
  uint16_t part = ZUL_COMMON::calculate_sof_crc16(kCheck, 4, 0xFFFF, false);
  // The first 4 bytes give a running value that the remaining 5 continue from, ending at the same
  // 0x29B1 as one pass over all 9.
  EXPECT_EQ(ZUL_COMMON::calculate_sof_crc16(kCheck + 4, 5, part, false), 0x29B1);
}

// The CRC-16 runs sixteen bytes at a time with a tail: inputs longer than one
// step, of every length around it, and continued at every split give the
// values of a bit-at-a-time CRC (written out here).
TEST(ZulCommonCrc, Crc16OfLongInputsAndEverySplit) {
  std::vector<uint8_t> data(1000);
  // Byte i is i * 37 + 11 cut to 8 bits, e.g. byte 7 is 270 - 256 = 14; as 37 is odd the pattern
  // repeats only every 256 bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(ZUL_COMMON::calculate_sof_crc16(data.data(), 1000, 0xFFFF, false), 0x4B3F);
  // 13 bytes are fewer than one sixteen-byte step, so only the tail path runs.
  EXPECT_EQ(ZUL_COMMON::calculate_sof_crc16(data.data(), 13, 0xFFFF, false), 0xFF27);
  const std::vector<uint8_t> zeros(1000, 0x00), ones(1000, 0xFF);
  EXPECT_EQ(ZUL_COMMON::calculate_sof_crc16(zeros.data(), 1000, 0xFFFF, false), 0x05A3);
  EXPECT_EQ(ZUL_COMMON::calculate_sof_crc16(ones.data(), 1000, 0xFFFF, false), 0xF2F7);

  // Reference: each byte is XORed into the top of the 16-bit register, then eight shifts each XOR
  // in 0x1021 when the bit shifted out was set; there is no final inversion.
  auto bitwise = [](const uint8_t* p, size_t n, uint16_t r) {
    for (size_t i = 0; i < n; ++i) {
      r = static_cast<uint16_t>(r ^ (p[i] << 8));
      for (int k = 0; k < 8; ++k) r = static_cast<uint16_t>((r & 0x8000u) ? (r << 1) ^ 0x1021u : r << 1);
    }
    return r;
  };
  // Lengths 0 to 40 cover no data, a tail alone, one step with and without a tail, and two steps;
  // offset 3 starts off alignment, and 0x1D0F tests a start value other than 0xFFFF.
  for (size_t n = 0; n <= 40; ++n) {
    ASSERT_EQ(ZUL_COMMON::calculate_sof_crc16(data.data() + 3, n, 0x1D0F, false), bitwise(data.data() + 3, n, 0x1D0F))
        << n << " bytes";
  }
  // For split 0 the running value is the initial 0xFFFF itself. The final call inverts only its
  // result, so every split must give ~0x4B3F.
  for (size_t split = 0; split <= 40; ++split) {
    const uint16_t part = ZUL_COMMON::calculate_sof_crc16(data.data(), split, 0xFFFF, false);
    ASSERT_EQ(ZUL_COMMON::calculate_sof_crc16(data.data() + split, 1000 - split, part, true),
              static_cast<uint16_t>(~0x4B3F))
        << "split at " << split;
  }
}

TEST(ZulCommonCrc, BitRangesMatchABitByBitReference) {
  uint8_t data[37];
  for (size_t i = 0; i < sizeof(data); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  // Reference walks bit b from data[b / 8] at position 7 - b % 8, most significant first, and
  // feeds it into the top of the register with polynomial 0x04C11DB7 and no final inversion;
  // msb_calculate_crc32 with these arguments must match it.
  auto reference = [&](uint64_t first, uint64_t count) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint64_t b = first; b < first + count; ++b) {
      uint32_t in = (data[b / 8] >> (7 - b % 8)) & 1u;
      uint32_t top = (crc >> 31) ^ in;
      crc = (crc << 1) ^ (top ? 0x04C11DB7u : 0u);
    }
    return crc;
  };
  // Starts at and between byte boundaries, counts from none to 200 bits; the largest range ends at
  // bit 213, within the 296 bits of data.
  for (uint64_t first : {0u, 3u, 8u, 13u}) {
    for (uint64_t count : {0u, 1u, 7u, 8u, 100u, 200u}) {
      EXPECT_EQ(ZUL_COMMON::msb_calculate_crc32(data, first, count, 0xFFFFFFFF, 0x04C11DB7, true),
                reference(first, count))
          << first << "/" << count;
    }
  }
}

TEST(ZulCommonDigest, KnownAnswers) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // The digest comes back in a new[] buffer that the caller frees with delete[].
  uint8_t* sha = ZUL_COMMON::get_block_sha256(abc, 3);
  EXPECT_EQ(ZUL_COMMON::convert_byte_array_to_standard_hex_string(sha, 32, false),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  delete[] sha;
  uint8_t* sha384 = ZUL_COMMON::get_block_sha384(abc, 3);
  // Only the first 4 of the 48 SHA-384 digest bytes are compared, in upper-case hex.
  EXPECT_EQ(ZUL_COMMON::convert_byte_array_to_standard_hex_string(sha384, 4, true), "CB00753F");
  delete[] sha384;
  // RFC 4231 test case 2.
  const std::string key = "Jefe";
  const std::string data = "what do ya want for nothing?";
  uint8_t* mac = ZUL_COMMON::get_block_hmac256(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                               reinterpret_cast<const uint8_t*>(key.data()), 4);
  EXPECT_EQ(ZUL_COMMON::convert_byte_array_to_standard_hex_string(mac, 32, false),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  delete[] mac;
  uint8_t* sha512 = ZUL_COMMON::get_block_sha512(abc, 3);
  EXPECT_EQ(ZUL_COMMON::convert_byte_array_to_standard_hex_string(sha512, 64, false),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  delete[] sha512;
  // Random words: eight draws are not all the same.
  const uint32_t first = ZUL_COMMON::get_random_dword();
  bool differs = false;
  // The || stops calling once a draw differs, so at most seven more draws are taken.
  for (int i = 0; i < 7; ++i) differs = differs || ZUL_COMMON::get_random_dword() != first;
  EXPECT_TRUE(differs);
}

TEST(ZulCommonText, SplitCompareAndExtensions) {
  // By default pieces are trimmed of blanks and empty pieces dropped, so " a | b||c " gives three
  // pieces and the empty input gives none.
  EXPECT_EQ(ZUL_COMMON::split_string(" a | b||c ", "|"), (std::vector<std::string>{"a", "b", "c"}));
  // The fourth argument keeps empty pieces: "a||b" gives a, an empty piece and b.
  EXPECT_EQ(ZUL_COMMON::split_string("a||b", "|", false, true), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(ZUL_COMMON::split_string("", "|").empty());
  // The third argument makes the comparison case-sensitive, here for one string and for a list of
  // candidates.
  EXPECT_TRUE(ZUL_COMMON::compare_string("Braskel", "BRASKEL", false));
  EXPECT_FALSE(ZUL_COMMON::compare_string("Braskel", "BRASKEL", true));
  EXPECT_TRUE(ZUL_COMMON::compare_strings("hps", {"IO", "HPS"}, false));
  EXPECT_FALSE(ZUL_COMMON::compare_strings("hps", {"IO", "HPS"}, true));
  // The result is the 1-based position of the matching extension, matched regardless of case; 0
  // means none matched.
  EXPECT_EQ(ZUL_COMMON::match_extension("design.PMSF", {".sof", ".pmsf"}), 2u);
  EXPECT_EQ(ZUL_COMMON::match_extension("design.rbf", {".sof", ".pmsf"}), 0u);
  // Only the last path component is searched, so the dot in the folder "a.b" gives no extension.
  EXPECT_EQ(ZUL_COMMON::get_extension("/a.b/design.rbf"), ".rbf");
  EXPECT_EQ(ZUL_COMMON::get_extension("/a.b/design"), "");
  // Both backslash and slash end a folder name.
  EXPECT_EQ(ZUL_COMMON::get_filename("C:\\x\\y/z.cpp"), "z.cpp");
  // The old extension ".fw" matches ".FW" regardless of case and is replaced.
  EXPECT_EQ(ZUL_COMMON::change_extension("out.FW", ".fw", ".mfest"), "out.mfest");
  const uint8_t text[] = {'C', 'M', 'F', 0, 'X'};
  // Reading stops at the first NUL or at the given length, whichever comes first.
  EXPECT_EQ(ZUL_COMMON::get_null_termination_string(text, 5), "CMF");
  EXPECT_EQ(ZUL_COMMON::get_null_termination_string(text, 2), "CM");
  // The comment is cut from its marker on, then blanks at both ends; blanks inside stay. An empty
  // marker cuts no comment.
  EXPECT_EQ(ZUL_COMMON::get_rid_header_and_trailer_white_space_and_comment("  ** 0A ** // note ", "//"), "** 0A **");
  EXPECT_EQ(ZUL_COMMON::get_rid_header_and_trailer_white_space_and_comment(" a b ", ""), "a b");
}

TEST(ZulCommonText, Numbers) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // Decimal and 0x-prefixed hex in either case are read up to 0xFFFFFFFF; one more, a bare prefix,
  // trailing letters, a leading blank, a minus sign and the empty text are refused.
  const Case cases[] = {{"0", true, 0},          {"4294967295", true, 0xFFFFFFFF}, {"4294967296", false, 0},
                        {"0x1F", true, 31},      {"0XfF", true, 255},              {"0x", false, 0},
                        {"12a", false, 0},       {"", false, 0},                   {" 1", false, 0},
                        {"-1", false, 0},        {"0x100000000", false, 0}};
  for (const auto& c : cases) {
    // ok starts as the opposite of the expected result, so each case proves the call writes it.
    bool ok = !c.ok;
    uint32_t v = ZUL_COMMON::convert_string_to_dword(c.text, true, ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  bool ok = false;
  // With the second argument false the hex prefix is refused.
  ZUL_COMMON::convert_string_to_dword("0x10", false, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ZUL_COMMON::convert_string_to_qword("0x8000000000000001", true, ok), 0x8000000000000001ull);
  EXPECT_TRUE(ok);
  std::vector<std::vector<uint32_t>> groups;
  // Blanks, commas and semicolons all separate numbers, and 0x3 is read as hex; four numbers fill
  // two groups of two, while three leave a group short and the call fails.
  EXPECT_TRUE(ZUL_COMMON::get_dword_groups("0 1, 2;0x3", 2, groups));
  EXPECT_EQ(groups, (std::vector<std::vector<uint32_t>>{{0, 1}, {2, 3}}));
  EXPECT_FALSE(ZUL_COMMON::get_dword_groups("0 1 2", 2, groups));
}

TEST(ZulCommonText, Hex) {
  uint32_t size = 0;
  // The count 3 is the number of bytes the text must hold; the 0x prefix and either case are read,
  // and size reports the bytes made.
  uint8_t* bytes = ZUL_COMMON::convert_standard_hex_string_to_byte_array("0x0aFF10", 3, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(ZUL_COMMON::convert_byte_array_to_standard_hex_string(bytes, 3, true), "0AFF10");
  // The fourth argument reverses the byte order: 0A FF 10 is written "10ff0a".
  EXPECT_EQ(ZUL_COMMON::convert_byte_array_to_standard_hex_string(bytes, 3, false, true), "10ff0a");
  EXPECT_EQ(ZUL_COMMON::convert_byte_array_to_hex_string(bytes, 2, true, false), "0x0aff");
  delete[] bytes;
  // Four digits make two bytes where three are asked for, so nothing is returned; an odd digit
  // count and a non-hex digit are refused as well.
  EXPECT_EQ(ZUL_COMMON::convert_standard_hex_string_to_byte_array("0AFF", 3), nullptr);
  EXPECT_EQ(ZUL_COMMON::convert_standard_hex_string_to_byte_array("0AF", 0xFFFFFFFF), nullptr);
  EXPECT_EQ(ZUL_COMMON::convert_standard_hex_string_to_byte_array("0G", 1), nullptr);
  // Width counts hex digits, zero-padded in upper case, with or without the 0x prefix.
  EXPECT_EQ(ZUL_COMMON::convert_dword_to_hex_string(0x202A, 8, true), "0x0000202A");
  EXPECT_EQ(ZUL_COMMON::convert_dword_to_hex_string(0x2A, 4, false), "002A");
  // The prefixed text reads back as the same number, also at the top of the range.
  for (uint32_t value : {0x202Au, 0u, 0xFFFFFFFFu}) {
    bool ok = false;
    // The writer's prefixed upper-case text is read back by the dword reader, including 0xFFFFFFFF
    // at the top of the range.
    EXPECT_EQ(ZUL_COMMON::convert_string_to_dword(ZUL_COMMON::convert_dword_to_hex_string(value, 8, true), true, ok),
              value);
    EXPECT_TRUE(ok) << value;
  }
}

TEST(ZulCommonText, Versions) {
  // Major, minor and patch go to bits 24, 20 and 16: 17.1.3 packs to 0x11000000 | 0x00100000 |
  // 0x00030000 = 0x11130000.
  uint32_t v = ZUL_COMMON::get_keldran_version("17.1.3");
  EXPECT_EQ(v, (17u << 24) | (1u << 20) | (3u << 16));
  EXPECT_EQ(ZUL_COMMON::get_keldran_full_version_string(v), "17.1.3");
  // A part that is not a number gives 0.
  EXPECT_EQ(ZUL_COMMON::get_keldran_version("x.1"), 0u);
}

class ZulCommonData : public VelmarTest {};

TEST_F(ZulCommonData, EncodedStringsAndFilesRoundTrip) {
  for (const std::string& plain : std::vector<std::string>{"", "a", "bk4_cmf_prod_v1.2.zip", std::string(300, 'z')}) {
    // The encoded text must not contain the plain text, and decoding gives it back for every
    // length tried, up to 300 characters.
    std::string encoded = ZUL_COMMON_SECURITY::encode_string_data_string(plain);
    EXPECT_EQ(encoded.find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(ZUL_COMMON_SECURITY::decode_string_data_string(encoded), plain);
  }
  // Text that the encoder did not make decodes to an empty string, as does an encoded text with
  // one character changed.
  EXPECT_EQ(ZUL_COMMON_SECURITY::decode_string_data_string("plain text"), "");
  std::string tampered = ZUL_COMMON_SECURITY::encode_string_data_string("hello");
  tampered[3] = tampered[3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(ZUL_COMMON_SECURITY::decode_string_data_string(tampered), "");

  std::string content = "line one\nline two\n";
  // The encoded data is written to a file; decoding with the same key gives the content and status
  // 0, while another key or a path that does not exist gives an empty string and a non-zero
  // status.
  std::string path = write_file("data.txt", ZUL_COMMON_SECURITY::encode_data(content, "KEYTEXT"));
  int status = -1;
  EXPECT_EQ(ZUL_COMMON_SECURITY::decode_data_from_file(path, "KEYTEXT", status), content);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ZUL_COMMON_SECURITY::decode_data_from_file(path, "OTHERKEY", status), "");
  EXPECT_NE(status, 0);
  EXPECT_EQ(ZUL_COMMON_SECURITY::decode_data_from_file(temp_dir() + "missing", "KEYTEXT", status), "");
  EXPECT_NE(status, 0);
}

TEST_F(ZulCommonData, ZipEntriesInArchiveOrder) {
  std::string path = temp_dir() + "fw.zip";
  int error = 0;
  // The archive holds a file, a folder entry and an empty file; the last zip_source_buffer
  // argument 0 keeps libzip from freeing the literal buffers.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  const char* first = "first entry";
  zip_source_t* s1 = zip_source_buffer(z, first, std::strlen(first), 0);
  ASSERT_GE(zip_file_add(z, "b/one.bin", s1, ZIP_FL_ENC_UTF_8), 0);
  zip_dir_add(z, "empty", 0);
  zip_source_t* s2 = zip_source_buffer(z, "", 0, 0);
  ASSERT_GE(zip_file_add(z, "a.txt", s2, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(z), 0);

  std::vector<ZUL_COMMON_ZIP_FILE*> files;
  EXPECT_EQ(ZUL_COMMON_ZIP::get_files(path, files), "");
  // get_files returns the two file entries in archive order and leaves out the folder entry; its
  // error text is empty on success.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->name, "b/one.bin");
  EXPECT_EQ(files[0]->size, 11u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(files[0]->data)), "first entry");
  EXPECT_EQ(files[1]->size, 0u);
  // delete_files frees the entries and empties the vector.
  ZUL_COMMON_ZIP::delete_files(files);
  EXPECT_TRUE(files.empty());

  ZUL_COMMON_ZIP_FILE one("a.txt");
  // get_file fills the named entry; an error text comes back for a name not in the archive.
  EXPECT_EQ(ZUL_COMMON_ZIP::get_file(path, one), "");
  ZUL_COMMON_ZIP_FILE missing("nope");
  EXPECT_NE(ZUL_COMMON_ZIP::get_file(path, missing), "");
  // Reading a file that is not an archive gives an error text and no entries.
  EXPECT_NE(ZUL_COMMON_ZIP::get_files(write_file("bad.zip", "not a zip"), files), "");
  EXPECT_TRUE(files.empty());
}

TEST_F(ZulCommonData, NumberedSettingsComeFromTheConfigurationStore) {
  // Before the store holds a key, each getter returns the default it was given, or an empty string
  // for the encrypted string.
  EXPECT_EQ(ZUL_COMMON_INI::get_encrypted_string(5), "");
  EXPECT_EQ(ZUL_COMMON_INI::get_integer(2, 2000000), 2000000);
  EXPECT_TRUE(ZUL_COMMON_INI::get_encrypted_boolean(4, true));
  EXPECT_EQ(ZUL_COMMON_INI::get_string(1, "dflt"), "dflt");
  // Keys are named INI_<kind>_<number>, as the settings below show.
  cfg_set_value("INI_ENCRYPTED_STRING_5", "PROD");
  cfg_set_value("INI_INTEGER_2", "1000");
  // "off" reads as false, overriding the default true.
  cfg_set_value("INI_ENCRYPTED_BOOLEAN_4", "off");
  // A stored empty string is returned as it is, not replaced by the default.
  cfg_set_value("INI_STRING_1", "");
  cfg_set_value("INI_ENCRYPTED_TIMING_BOOLEAN_3", "on");
  EXPECT_EQ(ZUL_COMMON_INI::get_encrypted_string(5), "PROD");
  EXPECT_EQ(ZUL_COMMON_INI::get_integer(2, 2000000), 1000);
  EXPECT_FALSE(ZUL_COMMON_INI::get_encrypted_boolean(4, true));
  EXPECT_EQ(ZUL_COMMON_INI::get_string(1, "dflt"), "");
  EXPECT_TRUE(ZUL_COMMON_INI::get_encrypted_timing_boolean(3, false));
  EXPECT_EQ(ZUL_COMMON_INI::get_integer(1, 3), 3) << "the plain and encrypted numbers are separate";
}

TEST_F(ZulCommonData, PrintedLinesAndNotifications) {
  // Kind 0 is Info, 5 Warning and 7 Error. For Info the second argument widens the gap after the
  // colon: 0, 1 and 2 give 1, 3 and 5 blanks, as here and in the lines printed below.
  EXPECT_EQ(ZUL_COMMON_MSG::format_line(0, 2, "x"), "Info:     x");
  EXPECT_EQ(ZUL_COMMON_MSG::format_line(5, 2, "w"), "Warning: w");
  EXPECT_EQ(ZUL_COMMON_MSG::format_line(7, 0, "e"), "Error: e");
  use_installation({{"VELMAR_MAIL_OUTBOX", ""}});  // no outbox: the notification is kept in memory
  // One notification is recorded, with the subject given.
  ZUL_COMMON::send_auto_email_file({ZUL_COMMON_INI_EMAIL_ADDR_ENUM_DEVELOPERS}, "S", "B", true, "", {}, {});
  auto sent = ZUL_COMMON::get_notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, "S");
}

// A program that keeps standard output for its answers sends every printed
// line to standard error; the console lines of the library follow the same
// switch and are never captured.
TEST_F(ZulCommonData, PrintedLinesCanAllGoToStandardError) {
  // set_capture returns the list in use, which the restore struct puts back when the test ends,
  // even after a failed ASSERT returns early.
  auto* capture = ZUL_COMMON_MSG::set_capture(nullptr);  // print for real in this test
  const uint64_t warnings = ZUL_COMMON_MSG::get_warning_count();
  struct restore {
    std::vector<ZUL_COMMON_MSG_RECORD>* capture;
    ~restore() {
      ZUL_COMMON_MSG::set_log_to_stderr(false);
      ZUL_COMMON_MSG::set_capture(capture);
    }
  } back{capture};

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ZUL_COMMON_MSG::print_msg(0, 0, "info %d", 1);
  ZUL_COMMON_MSG::print_plain(0, "plain");
  ZUL_COMMON_MSG::print_msg(3, 0, "error");
  // By default info and plain lines go to standard output and errors to standard error.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Info: info 1\nplain\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: error\n");

  ZUL_COMMON_MSG::set_log_to_stderr(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ZUL_COMMON_MSG::print_msg(0, 1, "info");
  ZUL_COMMON_MSG::print_msg(1, 0, "warning");
  ZUL_COMMON_MSG::print_plain(1, "Critical Warning: plain");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Info:   info\nWarning: warning\nCritical Warning: plain\n");
  // The two lines of kind 1 count as warnings.
  EXPECT_EQ(ZUL_COMMON_MSG::get_warning_count() - warnings, 2u);

  // Console lines are never captured, so a host's console keeps them.
  std::vector<ZUL_COMMON_MSG_RECORD> records;
  // With a capture list the message goes into the list and is not printed; the plain line is still
  // printed.
  ZUL_COMMON_MSG::set_capture(&records);
  testing::internal::CaptureStderr();
  ZUL_COMMON_MSG::print_plain(0, "console");
  ZUL_COMMON_MSG::print_msg(0, 0, "captured");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "console\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "captured");
}

// A host's sink receives every line that would be written, with its kind,
// whatever the standard-error switch says; a capture list still
// takes the messages first, and the warnings are counted either way.
namespace {
// Lines handed to sink_line, in call order; the test clears it before use.
std::vector<std::pair<uint32_t, std::string>> g_sunk;
void sink_line(uint32_t kind, const std::string& line) { g_sunk.emplace_back(kind, line); }
}  // namespace

TEST_F(ZulCommonData, ASinkReceivesEveryLineWithItsKind) {
  auto* capture = ZUL_COMMON_MSG::set_capture(nullptr);
  struct restore {
    std::vector<ZUL_COMMON_MSG_RECORD>* capture;
    ~restore() {
      ZUL_COMMON_MSG::set_sink(nullptr);
      ZUL_COMMON_MSG::set_log_to_stderr(false);
      ZUL_COMMON_MSG::set_capture(capture);
    }
  } back{capture};
  g_sunk.clear();
  const uint64_t warnings = ZUL_COMMON_MSG::get_warning_count();
  // set_sink returns the sink it replaces; nullptr shows none was set.
  EXPECT_EQ(ZUL_COMMON_MSG::set_sink(&sink_line), nullptr);
  ZUL_COMMON_MSG::set_log_to_stderr(true);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ZUL_COMMON_MSG::print_msg(0, 1, "info %d", 1);
  ZUL_COMMON_MSG::print_msg(1, 0, "warning");
  ZUL_COMMON_MSG::print_plain(1, "Critical Warning: plain");
  ZUL_COMMON_MSG::print_msg(3, 0, "error");
  std::vector<ZUL_COMMON_MSG_RECORD> records;
  ZUL_COMMON_MSG::set_capture(&records);
  ZUL_COMMON_MSG::print_msg(5, 0, "captured");
  ZUL_COMMON_MSG::print_plain(0, "console");
  // With a sink set nothing reaches either stream, though the standard-error switch is on.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::vector<std::pair<uint32_t, std::string>> expected = {
      {0, "Info:   info 1"}, {1, "Warning: warning"}, {1, "Critical Warning: plain"}, {3, "Error: error"},
      {0, "console"}};
  // The captured kind-5 message is not among them, since the capture list took it; the plain
  // console line is.
  EXPECT_EQ(g_sunk, expected);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "captured");
  // Three warnings: the two kind-1 lines and the captured kind-5 message.
  EXPECT_EQ(ZUL_COMMON_MSG::get_warning_count() - warnings, 3u);
  EXPECT_EQ(ZUL_COMMON_MSG::set_sink(nullptr), &sink_line);
}

// Whole files are read only when regular and within their bound: a FIFO or a
// folder is refused at once, a huge sparse file from its size.
TEST_F(ZulCommonData, WholeFilesAreReadOnlyWhenRegularAndWithinTheirBound) {
  // size starts at 7 so each check shows it is written; unique_ptr<uint8_t[]> frees the buffer
  // with delete[].
  uint32_t size = 7;
  std::unique_ptr<uint8_t[]> data(ZUL_COMMON::zul_open_input_bin_file(write_file("f.bin", "abc"), size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data.get(), "abc", 3), 0);

  const std::string fifo = temp_dir() + "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = temp_dir() + "sparse";
  {
    std::ofstream touch(sparse);
  }
  // 5 << 30 bytes is 5368709120, set by truncate without writing data, so the file is sparse.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{5} << 30), 0);
  // A FIFO, a folder, the huge file, a path that does not exist and an empty file all give nullptr
  // and size 0.
  for (const std::string& path : {fifo, temp_dir(), sparse, temp_dir() + "missing", write_file("empty", "")}) {
    SCOPED_TRACE(path);
    size = 7;
    EXPECT_EQ(ZUL_COMMON::zul_open_input_bin_file(path, size), nullptr);
    EXPECT_EQ(size, 0u);
  }
}

// Atomic because the threads of the slots increment it concurrently.
std::atomic<int> g_slot_runs{0};
uint32_t slot_work(void*) {
  ++g_slot_runs;
  return 0;
}
// The exception is thrown inside a worker thread; wait_and_terminate_threads is expected to raise
// it in the caller.
uint32_t slot_fail(void*) { throw std::runtime_error("worker failed"); }

TEST(ZulCommonThread, SlotsRunEveryThreadAndCarryFailures) {
  const uint32_t count = 3;
  THR_THREAD_STRUCT** slots = ZUL_COMMON_THREAD::create_threads(count);
  for (int i = 0; i < 20; ++i) {
    // Twenty jobs share three slots, so slots are given out again; each returned index must be
    // below count and its slot empty.
    uint32_t active = ZUL_COMMON_THREAD::get_active_thread(slots, count, 1);
    ASSERT_LT(active, count);
    ASSERT_EQ(slots[active], nullptr);
    slots[active] = thr_thread_create(slot_work, nullptr, 0);
    ASSERT_NE(slots[active], nullptr);
  }
  // After the wait, all twenty runs have happened.
  ZUL_COMMON_THREAD::wait_and_terminate_threads(slots, count, true);
  EXPECT_EQ(g_slot_runs.load(), 20);

  slots = ZUL_COMMON_THREAD::create_threads(2);
  slots[0] = thr_thread_create(slot_fail, nullptr, 0);
  slots[1] = thr_thread_create(slot_work, nullptr, 0);
  // The failure of the first slot is raised from the wait even though the second slot's thread
  // succeeded.
  EXPECT_THROW(ZUL_COMMON_THREAD::wait_and_terminate_threads(slots, 2, true), std::runtime_error);
}

}  // namespace
