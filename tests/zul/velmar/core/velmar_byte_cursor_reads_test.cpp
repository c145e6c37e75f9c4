// The bounds-checked reading cursor.
#include <gtest/gtest.h>

#include "velmar/core/velmar_byte_cursor.h"
#include "velmar_test_support.h"

namespace {

class ByteCursorTest : public velmar_test::VelmarTest {};

TEST_F(ByteCursorTest, ReadsLittleEndianAndRefusesToPassTheEnd) {
  // Little-endian layout: 01 is the tag, 34 12 reads as 0x1234 and 78 56 34 12 as 0x12345678,
  // which leaves AA BB for the tail.
  const uint8_t bytes[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB};
  velmar::byte_cursor c(bytes, sizeof(bytes), "test.bin");
  EXPECT_EQ(c.read_u8("tag"), 0x01);
  EXPECT_EQ(c.read_u16("word"), 0x1234);
  EXPECT_EQ(c.read_u32("dword"), 0x12345678u);
  // sub takes the next two bytes and moves the parent past them, so the parent ends up empty; the
  // child's errors join its name to the parent's with a dot.
  velmar::byte_cursor rest = c.sub(2, "tail");
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(rest.read_u8("a"), 0xAA);
  // After one of the two tail bytes is read the offset is 1, so a two-byte read finds one byte
  // left and is refused.
  EXPECT_EQ(velmar_test::internal_error_of([&] { rest.read_u16("length"); }),
            "test.bin.tail: length needs 2 bytes at offset 1, but only 1 remain (size 2)");
  EXPECT_EQ(velmar_test::internal_error_of([&] { c.seek(10, "record"); }),
            "test.bin: record at offset 10 is past the end (size 9)");
  // A null buffer gives an empty cursor whatever size is passed.
  velmar::byte_cursor none(nullptr, 5);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
