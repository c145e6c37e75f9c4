// The HEX-record reader: data records gathered into runs (split where the
// offsets jump or the base changes), both address-record kinds, the
// refusals of malformed files, each named with the file, the line and the
// fault, and of files that are no regular file or too large.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "velmar_test_support.h"
#include "zulio_hex_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one HEX record as text from the byte count, the big-endian 16-bit offset, the type, the
// data and a checksum that brings the sum of all bytes to zero mod 256. checksum_delta is added to
// break the checksum on purpose. For example, record(0, 1, {0x3C}) sums 01+00+01+00+3C = 0x3E,
// giving checksum 0xC2; with delta 1 it writes 0xC3, as the "checksum" case expects.
std::string record(uint8_t type, uint16_t offset, const Bytes& data, int checksum_delta = 0) {
  Bytes r = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), type};
  r.insert(r.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(static_cast<uint8_t>(-sum + checksum_delta));
  std::string line = ":";
  char digits[3];
  for (uint8_t b : r) {
    // digits has room for two hex digits and the terminator, so no byte is truncated; the digits
    // are lowercase.
    std::snprintf(digits, sizeof(digits), "%02x", b);
    line += digits;
  }
  // Lines end in CRLF, so the reader is exercised on '\r' before each newline.
  return line + "\r\n";
}
// Type 1 with no data, so its checksum is 0xFF.
const std::string END = record(1, 0, {});

class HexReader : public velmar_test::VelmarTest {
 protected:
  // The same reader is reused across calls, so a later read must replace the error and runs of an
  // earlier one.
  bool read(const std::string& text, bool ignore_checksum = false, bool allow_overlap = false) {
    path = write_file("f.hex", text);
    reader.set_file(path);
    return reader.read_hex_file(ignore_checksum, allow_overlap);
  }
  // Kept because every expected error begins with the path of the file just written.
  std::string path;
  ZULIO_HEX_READER reader;
};

TEST_F(HexReader, RunsOfConsecutiveBytes) {
  // Type 4 sets base 0xFFE00000 (value << 16). Bytes at 0x10, 0x11 and 0x12 join one run, and 0x20
  // starts a second because the offset jumps. The type 2 record starts a third run, and the type 5
  // record adds no data.
  ASSERT_TRUE(read(record(4, 0, {0xFF, 0xE0}) + record(0, 0x10, {1, 2}) + record(0, 0x12, {3}) +
                   record(0, 0x20, {4}) + record(2, 0, {0x10, 0x00}) + record(0, 0x20, {5, 6}) +
                   record(5, 0, {0, 0, 0, 0}) + END))
      << reader.get_error();
  const auto* runs = reader.get_hex_vec();
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[0].first, 0x10u);
  // last is inclusive: 0x10 + 3 bytes - 1.
  EXPECT_EQ((*runs)[0].last, 0x12u);
  EXPECT_EQ((*runs)[0].base, 0xFFE00000u);
  EXPECT_EQ((*runs)[0].bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ((*runs)[1].first, 0x20u);
  // A segment record: base = value << 4.
  EXPECT_EQ((*runs)[2].base, 0x10000u);
  EXPECT_EQ((*runs)[2].bytes, (Bytes{5, 6}));
}

// Line faults follow the path directly (" line N: ..."), while whole-file faults follow it after
// ": ".
TEST_F(HexReader, MalformedFilesAreNamedWithLineAndFault) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // after "<path>"
  } cases[] = {
      {"no colon", "0000000\n" + END, " line 1: record starts with '0', not ':'"},
      {"odd digits", ":0000000\n" + END, " line 1: record of 7 hex digits (at least 10, an even number)"},
      {"too short", ":00000001\n" + END, " line 1: record of 8 hex digits (at least 10, an even number)"},
      {"bad digit", ":00000001FG\n", " line 1: character 'G' at column 11 is no hex digit"},
      {"control character", "\n  :000000\x07" "1FF\n", " line 2: character 0x07 at column 10 is no hex digit"},
      {"count", ":0300000001FC\n" + END, " line 1: byte count 3 but 1 data bytes"},
      {"checksum", record(0, 0, {1}) + record(0, 1, {0x3C}, 1) + END, " line 2: checksum 0xC3, expected 0xC2"},
      {"address record size", record(4, 0, {0xFF}) + END,
       " line 1: address record (type 4) with 1 data bytes, expected 2"},
      {"type", record(6, 0, {}) + END, " line 1: unknown record type 6 (0 to 5)"},
      {"after end", END + "\n" + record(0, 0, {1}), " line 3: record after the end-of-file record of line 1"},
      {"overlap", record(0, 0, {1, 2}) + record(0, 1, {3}) + END,
       " line 2: data at 0x00000001 to 0x00000001 overlap earlier data at 0x00000000 to 0x00000001"},
      // Touching runs are one range; the overlap names it whole.
      {"overlap of joined runs", record(0, 0x10, {1}) + record(0, 0x11, {2}) + record(2, 0, {0, 1}) +
                                     record(0, 0, {3}) + END,
       " line 4: data at 0x00000010 to 0x00000010 overlap earlier data at 0x00000010 to 0x00000011"},
      {"no end", record(0, 0, {1}) + record(0, 1, {2}), ": no end-of-file record in its 2 lines"},
      {"empty", "", ": no end-of-file record in its 0 lines"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read(c.text)) << c.name;
    EXPECT_EQ(reader.get_error(), path + c.error) << c.name;
    // The reason is the error without path and separator: two characters are dropped for ": ", one
    // for the leading space.
    const std::string reason = c.error[0] == ':' ? c.error.substr(2) : c.error.substr(1);
    EXPECT_EQ(reader.get_reason(), reason) << c.name;
    // A failed read leaves no runs.
    EXPECT_EQ(reader.get_hex_vec(), nullptr) << c.name;
  }
  // With ignore_checksum, a checksum off by one is accepted.
  EXPECT_TRUE(read(record(0, 0, {1}, 1) + END, true));
  // With allow_overlap, the second record may rewrite byte 1. The empty error shows that success
  // clears the last failure's message.
  EXPECT_TRUE(read(record(0, 0, {1, 2}) + record(0, 1, {3}) + END, false, true));
  EXPECT_EQ(reader.get_error(), "");
}

// These are refused before any line is parsed, so error and reason are the same message, with no
// line number.
TEST_F(HexReader, OnlyARegularFileWithinTheBoundIsRead) {
  const std::string none = temp_dir() + "/none.hex";
  const std::string fifo = temp_dir() + "/fifo.hex";
  // Opening a FIFO for reading blocks until a writer appears, so it must be refused by its type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = write_file("huge.hex", END);
  // The expected message shows kMaxFileSize is 67108864, so this file is one byte over.
  std::filesystem::resize_file(huge, ZULIO_HEX_READER::kMaxFileSize + 1);  // sparse: nothing is written
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {none, "HEX file \"" + none + "\" does not exist"},
      {temp_dir(), "HEX file \"" + temp_dir() + "\" is a directory"},
      {fifo, "HEX file \"" + fifo + "\" is not a regular file"},
      {huge, "HEX file \"" + huge + "\" has 67108865 bytes, more than the 67108864 a HEX file may have"},
  };
  for (const Case& c : cases) {
    reader.set_file(c.path);
    // Both relaxations are off; they do not matter because nothing is parsed.
    EXPECT_FALSE(reader.read_hex_file(false, false)) << c.path;
    EXPECT_EQ(reader.get_error(), c.error);
    EXPECT_EQ(reader.get_reason(), c.error);
  }
}

}  // namespace
