// The block text dump: the lines of one 4 KB block (byte and bit mode), its
// read-back through the suite's ".dat" reader, refused writes, the hash-block
// comments and the firmware-name search.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "velmar_test_support.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;

// 4096 zero bytes with the given words written little-endian from offset 0; for example, 0x11
// becomes 11 00 00 00.
std::vector<uint8_t> block_of(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> block(4096, 0);
  size_t at = 0;
  for (uint32_t w : words) {
    for (int k = 0; k < 4; ++k) block[at++] = static_cast<uint8_t>(w >> (8 * k));
  }
  return block;
}

class TextDumpTest : public velmar_test::VelmarTest {
 protected:
  // The dump of one block as text.
  std::string dump(const std::vector<uint8_t>& block, const std::vector<std::string>* comments, bool bit_mode,
                   const std::string& info = "info") {
    // The same file is reused by each call, and the read-back test parses it with
    // convert_dat_to_rbf, so that test must dump before it reads.
    std::string path = temp_dir() + "dump.dat";
    FILE* out = std::fopen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    // In bit mode the block is described as 32768 bits and comments are indexed per bit; otherwise
    // they are indexed per byte.
    VELMAR_COMMON::print_debug_bitstream(out, comments != nullptr ? comments->data() : nullptr,
                                         bit_mode ? 32768 : 4096, block.data(), info, bit_mode);
    // Closing flushes the buffered text before the file is read back.
    std::fclose(out);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(TextDumpTest, LinesShowWordsMostSignificantByteFirst) {
  std::vector<uint8_t> block = block_of({0x62294895, 0x11, 0xA0B0C0D0});
  std::vector<std::string> l = lines(dump(block, nullptr, false));
  // 4096 bytes at 4 per word give 1024 lines, one word each.
  ASSERT_EQ(l.size(), 1024u);
  EXPECT_EQ(l[0], "62294895 // { info }");
  EXPECT_EQ(l[1], "00000011");
  EXPECT_EQ(l[2], "A0B0C0D0");
  EXPECT_EQ(l[1023], "00000000");

  std::vector<std::string> comments(4096);
  comments[0] = "FIXED_ACTION";
  comments[2] = "second";
  comments[5] = "size";
  l = lines(dump(block, &comments, false, "Block #0 (Firmware action) - Routing: CPU"));
  // Comments for the bytes of one word are joined with " + ", and the block info appears only on
  // the first line. Byte 5 falls in word 1, so "size" goes there.
  EXPECT_EQ(l[0], "62294895 // FIXED_ACTION + second { Block #0 (Firmware action) - Routing: CPU }");
  EXPECT_EQ(l[1], "00000011 // size");
}

TEST_F(TextDumpTest, BitModeIndexesCommentsByBit) {
  std::vector<uint8_t> block = block_of({0x62294895, 0x11});
  std::vector<std::string> comments(32768);
  comments[3] = "A";
  comments[33] = "B";
  std::vector<std::string> l = lines(dump(block, &comments, true));
  ASSERT_EQ(l.size(), 1024u);
  EXPECT_EQ(l[0], "62294895 // A { info }");
  EXPECT_EQ(l[1], "00000011 // B");
}

TEST_F(TextDumpTest, DumpReadsBackThroughTheDatReader) {
  std::vector<uint8_t> block(4096);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<std::string> comments(4096);
  comments[0] = "first";
  comments[4095] = "last";
  // Texts from the block itself (comment actions) may hold line breaks.
  comments[8] = "two\nlines\r";
  // substr(8) skips the eight hex digits. Line breaks in comment text are written as \x0A and
  // \x0D, so each word stays on one line and the reader can still parse the file.
  EXPECT_EQ(lines(dump(block, &comments, false))[2].substr(8), " // two\\x0Alines\\x0D");
  uint32_t size = 0;
  auto data = std::unique_ptr<uint8_t[]>(ZUL_COMMON::convert_dat_to_rbf(temp_dir() + "dump.dat", size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data.get(), data.get() + size), block);
}

TEST_F(TextDumpTest, RefusedArgumentsAndFailedWrites) {
  std::vector<uint8_t> block(4096);
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::print_debug_bitstream(stdout, nullptr, 4096, block.data(), "", false); }),
            "output != NULL && block_size == _4K_SIZE_ && data != NULL && block_info.size()");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::print_debug_bitstream(nullptr, nullptr, 4096, block.data(), "i", true); }),
            "output != NULL && block_size == (_4K_SIZE_ * 8) && data != NULL && block_info.size()");
  // Opening /dev/full succeeds, but every write to it fails. 9225 is 1024 lines of 8 digits plus a
  // newline (9216) plus " // { i }" (9) on the first line.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::print_debug_bitstream(full, nullptr, 4096, block.data(), "i", false); }),
            "Failed to write 9225 bytes of the debug dump");
  std::fclose(full);
}

TEST_F(TextDumpTest, HashBlockComments) {
  // Words are type 1, size 116 (a 16-byte header, three 32-byte hashes and 4 more bytes), hash
  // count and route count 5.
  auto hash_block = [](uint32_t count) { return block_of({1, 16 + 3 * 32 + 4, count, 5}); };
  std::string* comments = nullptr;
  // Returns the hash count and allocates the comment array, which the caller then owns; the next
  // line hands it to an owner so it is freed.
  EXPECT_EQ(VELMAR_COMMON::get_hash_block_debug_bitstream(&comments, 4096, hash_block(3).data(), 32), 3u);
  auto owner = velmar::adopt_tracked_array(comments);
  std::vector<std::pair<uint32_t, std::string>> got;
  for (uint32_t i = 0; i < 4096; ++i) {
    if (!comments[i].empty()) got.emplace_back(i, comments[i]);
  }
  // Hashes start at byte 16 and follow every 32 bytes; routes begin right after the third hash, at
  // 16 + 96 = 112.
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{{8, "Number of hashes 3"},
                                                                 {12, "Number of data routing 5"},
                                                                 {16, "Hash #0"},
                                                                 {48, "Hash #1"},
                                                                 {80, "Hash #2"},
                                                                 {112, "Routes"}}));
  struct Case {
    std::vector<uint8_t> block;
    std::string expected;
  } cases[] = {
      {hash_block(2), "((raw_hash_size - routing_data_byte)/ hash_byte_size) == count"},
      {block_of({2, 116, 3, 5}), "type == 1"},
      {block_of({1, 16, 3, 5}), "size > 16 && size <= _4K_SIZE_"},
      {block_of({1, 116, 0, 5}), "count > 0"},
      {block_of({1, 116, 3, 17}), "((raw_hash_size - routing_data_byte) % hash_byte_size) == 0"},
      {block_of({1, 20, 3, 100}), "((raw_hash_size - routing_data_byte) % hash_byte_size) == 0"},
  };
  for (const auto& c : cases) {
    std::string* out = nullptr;
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::get_hash_block_debug_bitstream(&out, 4096, c.block.data(), 32); }),
              c.expected);
  }
}

TEST_F(TextDumpTest, FirmwareNameSearch) {
  // A record of type 27 and size 8 holds no name, so the search returns an empty string.
  EXPECT_EQ(VELMAR_COMMON::search_firmware_name(block_of({27, 8}).data(), 4096), "");
  std::vector<uint8_t> comment = block_of({15, 24});
  std::string text = "NameHash:short";
  // A type-15 record whose text is not a name also returns an empty string.
  std::copy(text.begin(), text.end(), comment.begin() + 8);
  EXPECT_EQ(VELMAR_COMMON::search_firmware_name(comment.data(), 4096), "");
  std::vector<uint8_t> stray = block_of({27, 8});
  // Non-zero data after the records is refused, and the message gives its byte index.
  stray[4000] = 0x80;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::search_firmware_name(stray.data(), 4096); }),
            "Expect data at index 4000 is 0, but found 0x80");
  // A size of 4100 would run past the 4 KB block.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::search_firmware_name(block_of({27, 4100}).data(), 4096); }),
            "size >= 8 && (size % 4) == 0 && (byte + size) <= _4K_SIZE_");
  // Type 15 needs at least 12 bytes, so a size of 8 is refused.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::search_firmware_name(block_of({15, 8}).data(), 4096); }),
            "size >= 12");
}

}  // namespace
