// Sector data files: the binary and text forms of parse_icd_file and the
// text that print_bin_text_file writes (read back unchanged).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "velmar_test_support.h"
#include "zul_common.h"

namespace {

using Bytes = std::vector<uint8_t>;

class IcdFileTest : public velmar_test::VelmarTest {
 protected:
  // Gives the first bits/8 bytes. When parse_icd_file returns null it gives the marker FF FF FF,
  // so any refusal compares equal to that marker.
  Bytes parse(const std::string& path, bool binary, uint32_t& bits) {
    std::unique_ptr<uint8_t[]> data(ZUL_COMMON::parse_icd_file(path, binary, bits));
    return data == nullptr ? Bytes{0xFF, 0xFF, 0xFF} : Bytes(data.get(), data.get() + bits / 8);
  }
};

TEST_F(IcdFileTest, TextAndBinaryForms) {
  uint32_t bits = 0;
  const std::string text = write_file("a.dat", "// Frame Size: 2\n\n0x01020304 // first\n  A0B0C0D0\n");
  // Text words are stored lowest byte first, so 0x01020304 gives 4 3 2 1. The 0x prefix, leading
  // spaces, comments and the blank line are passed over, and two words make 64 bits.
  EXPECT_EQ(parse(text, false, bits), (Bytes{4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0}));
  EXPECT_EQ(bits, 64u);
  // Read in binary form, the same file gives all of its 49 bytes as they are.
  EXPECT_EQ(parse(text, true, bits).size(), 49u);
  EXPECT_EQ(parse(write_file("bad.dat", "0102030\n"), false, bits), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(parse(write_file("tail.dat", "01020304 x\n"), false, bits), (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(parse(temp_dir() + "none", true, bits), (Bytes{0xFF, 0xFF, 0xFF}));
  // A refusal also leaves bits at 0.
  EXPECT_EQ(bits, 0u);

  const Bytes data = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(ZUL_COMMON::print_bin_text_file(temp_dir() + "out.img", data.data(), 6));
  // Six written bytes read back in the same order, padded with zeros to a whole eight-byte pair of
  // words.
  EXPECT_EQ(parse(temp_dir() + "out.img", false, bits), (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_FALSE(ZUL_COMMON::print_bin_text_file(temp_dir() + "no/such/folder/out.img", data.data(), 6));
  // A write that fails keeps the file it would have replaced.
  const std::string before = awkward_files::contents(temp_dir() + "out.img");
  const Bytes big(4096, 7);
  bool written = true;
  {
    // With the size limit at 1024 bytes, writing 4096 bytes fails, and out.img must keep its
    // earlier contents.
    awkward_files::file_size_limit limit(1024);
    written = ZUL_COMMON::print_bin_text_file(temp_dir() + "out.img", big.data(), 4096);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(awkward_files::contents(temp_dir() + "out.img"), before);
}

}  // namespace
