// The HEX-record reader: data records gathered into runs (split where the
// offsets jump or the base changes), both address-record kinds, and the
// refusals of malformed files, each named with the file and line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velmar_test_support.h"
#include "zulio_hex_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string record(uint8_t type, uint16_t offset, const Bytes& data, int checksum_delta = 0) {
  Bytes r = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), type};
  r.insert(r.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(static_cast<uint8_t>(-sum + checksum_delta));
  std::string line = ":";
  char digits[3];
  for (uint8_t b : r) {
    std::snprintf(digits, sizeof(digits), "%02x", b);
    line += digits;
  }
  return line + "\r\n";
}
const std::string END = record(1, 0, {});

class HexReader : public velmar_test::VelmarTest {
 protected:
  bool read(const std::string& text, bool ignore_checksum = false, bool allow_overlap = false) {
    path = write_file("f.hex", text);
    reader.set_file(path);
    return reader.read_hex_file(ignore_checksum, allow_overlap);
  }
  std::string path;
  ZULIO_HEX_READER reader;
};

TEST_F(HexReader, RunsOfConsecutiveBytes) {
  ASSERT_TRUE(read(record(4, 0, {0xFF, 0xE0}) + record(0, 0x10, {1, 2}) + record(0, 0x12, {3}) +
                   record(0, 0x20, {4}) + record(2, 0, {0x10, 0x00}) + record(0, 0x20, {5, 6}) +
                   record(5, 0, {0, 0, 0, 0}) + END))
      << reader.get_error();
  const auto* runs = reader.get_hex_vec();
  ASSERT_NE(runs, nullptr);
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[0].first, 0x10u);
  EXPECT_EQ((*runs)[0].last, 0x12u);
  EXPECT_EQ((*runs)[0].base, 0xFFE00000u);
  EXPECT_EQ((*runs)[0].bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ((*runs)[1].first, 0x20u);
  // A segment record: base = value << 4.
  EXPECT_EQ((*runs)[2].base, 0x10000u);
  EXPECT_EQ((*runs)[2].bytes, (Bytes{5, 6}));
}

TEST_F(HexReader, MalformedFiles) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // after "<path>"
  } cases[] = {
      {"no colon", "0000000\n" + END, ", line 1: record does not start with ':'"},
      {"odd digits", ":0000000\n" + END, ", line 1: record of 7 hex digits (at least 10, an even number)"},
      {"bad digit", ":00000001FG\n", ", line 1: character that is no hex digit"},
      {"count", ":0300000001FC\n" + END, ", line 1: byte count 3 but 1 data bytes"},
      {"checksum", record(0, 0, {1}, 1) + END, ", line 1: checksum does not match"},
      {"no end", record(0, 0, {1}), ": no end-of-file record"},
      {"after end", END + record(0, 0, {1}), ", line 2: record after the end-of-file record"},
      {"overlap", record(0, 0, {1, 2}) + record(0, 1, {3}) + END, ", line 2: data overlap earlier data"},
      {"type", record(6, 0, {}) + END, ", line 1: unknown record type 6"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read(c.text)) << c.name;
    EXPECT_EQ(reader.get_error(), path + c.error) << c.name;
    EXPECT_EQ(reader.get_hex_vec(), nullptr) << c.name;
  }
  EXPECT_TRUE(read(record(0, 0, {1}, 1) + END, true));
  EXPECT_TRUE(read(record(0, 0, {1, 2}) + record(0, 1, {3}) + END, false, true));
  reader.set_file(temp_dir() + "/none.hex");
  EXPECT_FALSE(reader.read_hex_file(false, false));
  EXPECT_EQ(reader.get_error(), "hex file \"" + temp_dir() + "/none.hex\" does not exist");
}

}  // namespace
