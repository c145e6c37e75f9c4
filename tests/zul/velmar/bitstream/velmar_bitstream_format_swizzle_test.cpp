// The data swizzle: the bit moves of each swizzle type, row by row, read
// from a sector table of a temporary installation, and the checks that
// refuse a table or a buffer before (or while) bits move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar_test_support.h"
#include "wux_gen.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Each table() call rewrites the same file, so within one test the latest table replaces the
// earlier one, and swizzle() and refusal() read whichever table was written last.
class SwizzleTest : public velmar_test::VelmarTest {
 protected:
  // A braskel sector table "tt" of `rows` rows of `width` bits whose swizzle
  // list (selector 37) is `entries` (offset, type pairs).
  void table(uint32_t rows, uint32_t width, const std::string& entries) {
    write_file("programmer/bk_sector_tt.voq",
               "name: \"bk_sector_tt\"\ndevice_info {\n  parameter { id: 5 group: 37 value: [" +
                   std::to_string(rows) + "] }\n  parameter { id: 6 group: 37 value: [" + std::to_string(width) +
                   "] }\n  argument { id: 32 group: 37 width: 2 value: [" + entries + "] }\n}\n");
    // The installation root is pointed at the temporary directory only after the file is written,
    // so the next swizzle finds this table.
    gen_set_installation_root(temp_dir());
  }
  void swizzle(Bytes& data, bool forward, const std::string& family = "braskel") {
    uint8_t* p = data.data();
    // The buffer goes in as a pointer to its pointer with its size in bits, so 16 bytes become
    // 128. Selector 37 matches the group of the table entries and "tt" is the table name. The
    // braskel family reads the bk_ file, and the herondale test shows its hd_ file.
    VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(&p, static_cast<uint32_t>(data.size() * 8), forward, 37, "tt", family,
                                                "");
  }
  std::string refusal(Bytes& data, bool forward = true, const std::string& family = "braskel") {
    return internal_error_of([&] { swizzle(data, forward, family); });
  }
};

// Bits count from the least significant bit of byte 0. Bit 12 sets mask 0x10 in byte 1, so bits 8
// and 72 give 0x01 in bytes 1 and 9.
Bytes with_bits(size_t bytes, std::initializer_list<uint32_t> bits) {
  Bytes data(bytes);
  for (uint32_t bit : bits) data[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  return data;
}

// Every row gets the same entry, so a bit in row 1 is its row-0 position plus 64, and 72 is bit 8
// of row 1. Types 1 and 2 copy and leave the source bits set. Types 0, 4 and 5 move or swap.
TEST_F(SwizzleTest, TypesMoveTheirBitsInEveryRow) {
  struct Case {
    const char* name;
    const char* entries;
    bool forward;
    std::initializer_list<uint32_t> before;
    std::initializer_list<uint32_t> after;
  };
  // Two rows of 64 bits; the entry at offset 8 works on bits 8.. of each row.
  const Case cases[] = {
      {"type 5 forward: bit 0 ends at bit 4", "8, 5", true, {8, 72}, {12, 76}},
      {"type 5 reverse restores bit 0", "8, 5", false, {12, 76}, {8, 72}},
      {"type 1 forward copies 32, 33 to 3, 4", "0, 1", true, {32, 33, 64 + 32}, {3, 4, 32, 33, 64 + 3, 64 + 32}},
      {"type 1 reverse copies 3, 4 to 32, 33", "0, 1", false, {3, 64 + 4}, {3, 32, 64 + 4, 64 + 33}},
      {"type 2 forward copies 60, 61 to 0, 1", "0, 2", true, {61}, {1, 61}},
      {"type 3 changes nothing", "0, 3", true, {0, 5, 63}, {0, 5, 63}},
      {"type 4 swaps 0/56 and 1/57", "0, 4", true, {0, 57}, {1, 56}},
      {"type 0 forward", "0, 0", true, {5}, {3}},
  };
  // The table is rewritten for each case, and each case starts from fresh 16-byte data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table(2, 64, c.entries);
    Bytes data = with_bits(16, c.before);
    swizzle(data, c.forward);
    EXPECT_EQ(data, with_bits(16, c.after));
  }
}

TEST_F(SwizzleTest, ReverseUndoesForwardForTheSwapTypes) {
  table(1, 64, "0, 0, 8, 5, 0, 4");
  const Bytes original = {0x5A, 0xC3, 0x96, 0x0F, 0xF0, 0x33, 0x81, 0x7E};
  Bytes data = original;
  swizzle(data, true);
  // This check that the forward pass changed the bytes keeps the round trip from passing when
  // nothing moved.
  EXPECT_NE(data, original);
  swizzle(data, false);
  EXPECT_EQ(data, original);
}

// One row of 8 bits with type 5 at offset 0 moves bit 0 to bit 4, so 0x01 becomes 0x10.
TEST_F(SwizzleTest, HerondaleReadsItsOwnTable) {
  write_file("programmer/hd_sector_tt.voq",
             "name: \"hd_sector_tt\"\ndevice_info {\n  parameter { id: 5 group: 37 value: [1] }\n"
             "  parameter { id: 6 group: 37 value: [8] }\n  argument { id: 32 group: 37 width: 2 value: [0, 5] }\n}\n");
  gen_set_installation_root(temp_dir());
  Bytes data = {0x01};
  swizzle(data, true, "herondale");
  EXPECT_EQ(data, Bytes{0x10});
}

TEST_F(SwizzleTest, RefusalsNameTheirCheck) {
  table(2, 64, "60, 4");
  Bytes data(16, 0);
  data[0] = 1;
  // The touched bit 60 + 57 lies past the 128 bits.
  EXPECT_EQ(refusal(data), "bit1 < max_bit");

  // 15 bytes hold 120 bits, short of two 64-bit rows, and the message states rows x width =
  // available bits. The data left unchanged shows the size check runs before any copy.
  table(2, 64, "0, 1");
  Bytes short_data = with_bits(15, {32});
  EXPECT_EQ(refusal(short_data), "2 x 64 = 120");
  EXPECT_EQ(short_data, with_bits(15, {32})) << "no bit moves before the size check";

  // Type 1 at offset 63 reads bits 95 and 96 (63 + 32, 63 + 33), past the 64 bits of the single
  // row.
  table(1, 64, "63, 1");
  Bytes copy_past(8, 0);
  EXPECT_EQ(refusal(copy_past), "src < max_bit");

  // The table has no swizzle for type 6, and the cinderpeak family is refused by name; both use
  // the same one-byte buffer.
  table(1, 8, "0, 6");
  Bytes one = {0x01};
  EXPECT_EQ(refusal(one), "Unsupported swizzling of type 6");
  EXPECT_EQ(refusal(one, true, "cinderpeak"), "Unsupported family (cinderpeak) for data swizzling");

  // Three tables follow: one without the width parameter (id 6), then an entry list of width 3,
  // then entries in group 65, where selector 37 finds none.
  write_file("programmer/bk_sector_tt.voq", "name: \"bk_sector_tt\"\ndevice_info { parameter { id: 5 group: 37 value: [1] } }\n");
  EXPECT_EQ(refusal(one), "parameter != NULL");
  write_file("programmer/bk_sector_tt.voq",
             "name: \"bk_sector_tt\"\ndevice_info { parameter { id: 5 group: 37 value: [1] }\n"
             "parameter { id: 6 group: 37 value: [8] }\nargument { id: 32 group: 37 width: 3 value: [0, 5, 0] } }\n");
  EXPECT_EQ(refusal(one), "arg_width == 2");
  write_file("programmer/bk_sector_tt.voq",
             "name: \"bk_sector_tt\"\ndevice_info { parameter { id: 5 group: 37 value: [1] }\n"
             "parameter { id: 6 group: 37 value: [8] }\nargument { id: 32 group: 65 width: 2 value: [0, 5] } }\n");
  EXPECT_EQ(refusal(one), "swap_idx_arg != NULL");

  // The pointer checks come before the table lookup. With a null *data even the unknown table
  // "nope" reports the data check, and only a real byte lets the lookup reach pcf_info.
  uint8_t* none = nullptr;
  EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(&none, 8, true, 37, "tt", "braskel", ""); }),
            "(* data) != NULL");
  EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(nullptr, 8, true, 37, "tt", "braskel", ""); }),
            "data != NULL");
  EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(&none, 8, true, 37, "nope", "braskel", ""); }),
            "(* data) != NULL");
  uint8_t byte = 0;
  uint8_t* p = &byte;
  EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(&p, 8, true, 37, "nope", "braskel", ""); }),
            "pcf_info != NULL");
}

}  // namespace
