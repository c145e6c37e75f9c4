// Tests of giving a design image's memory back as its blocks are used: which
// pages go back (only those no block holds, never one shared with a block
// still needed), holds, blocks read back from the file and checked, a file
// changed meanwhile, and the readers on which it has no effect.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sof_image_test_support.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_image_pages.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;

constexpr size_t kPage = 4096;

class ImagePagesTest : public velmar_test::VelmarTest {};

std::vector<uint8_t> bytes_of(const VELMAR_SOF_DATA& block) { return {block.data, block.data + block.size}; }

bool all_are(const uint8_t* bytes, size_t size, uint8_t value) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

TEST_F(ImagePagesTest, Crc32cIsTheCastagnoliCrc) {
  const std::string check = "123456789";
  EXPECT_EQ(velmar::image_pages::crc32c(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
  EXPECT_EQ(velmar::image_pages::crc32c(nullptr, 0), 0u);
  // Lengths around the eight-byte steps agree with a byte-at-a-time reference.
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t size : {1u, 7u, 8u, 9u, 16u, 23u, 40u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
      crc ^= bytes[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    EXPECT_EQ(velmar::image_pages::crc32c(bytes.data(), size), ~crc) << size;
  }
}

// Three blocks over 64 pages of one array: A ends and B begins inside page 20,
// B and C meet at page 40, and the array's first and last pages are shared
// with bytes outside every block.
TEST_F(ImagePagesTest, OnlyPagesThatNoBlockHoldsGoBack) {
  const size_t size = 64 * kPage;
  uint8_t* raw = velmar::make_tracked_array_for_overwrite<uint8_t>(size + kPage).release();
  // Page-aligned start of the blocks' area inside the array.
  uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kPage - 1) & ~(kPage - 1));
  std::memset(raw, 0xAB, size + kPage);
  std::shared_ptr<uint8_t> array(raw, VELMAR_IMAGE_ARRAY_DELETER{raw, size + kPage});
  auto block = [&](size_t from, size_t to) {
    return std::make_unique<VELMAR_SOF_DATA>("core", "cram", "k" + std::to_string(from), "N/A", 0, 0, 32, 1,
                                             std::shared_ptr<uint8_t>(array, base + from),
                                             static_cast<uint32_t>(to - from));
  };
  auto a = block(1 * kPage + 100, 20 * kPage + 50);
  auto b = block(20 * kPage + 50, 40 * kPage);
  auto c = block(40 * kPage, 60 * kPage + 10);
  const uint8_t* const a_bytes = a->data;
  const uint32_t a_size = a->size;
  // A block of its own array (somewhere else on the heap) is no part of the image's pages.
  const std::vector<uint8_t> own_bytes(3 * kPage, 0xCD);
  VELMAR_SOF_DATA own("core", "cram", "own", "N/A", 0, 0, 32, 1, static_cast<uint32_t>(own_bytes.size()),
                      own_bytes.data());
  {
    VELMAR_IMAGE_PAGES pages(array, {&own, a.get(), b.get(), c.get()});
    pages.let_go(&own, true);
    EXPECT_FALSE(own.released);
    // Held twice: the first let-go keeps it.
    pages.hold(a.get());
    pages.hold(a.get());
    pages.let_go(a.get(), true);
    EXPECT_FALSE(a->released);
    pages.let_go(a.get(), true);
    ASSERT_TRUE(a->released);
    EXPECT_EQ(a->data, nullptr);
    EXPECT_EQ(a->image_bytes, nullptr);
    EXPECT_EQ(a->image_offset, static_cast<uint64_t>(a_bytes - raw));
    pages.flush();
    // Pages 2 to 19 were A's alone; page 1 is shared with bytes before A, page 20 with B.
    EXPECT_EQ(pages.returned_bytes(), 18 * kPage);
    EXPECT_TRUE(all_are(base + 2 * kPage, 18 * kPage, 0));
    EXPECT_TRUE(all_are(base + kPage, kPage, 0xAB));
    EXPECT_TRUE(all_are(base + 20 * kPage, kPage, 0xAB));
    EXPECT_NE(a->image_crc, velmar::image_pages::crc32c(a_bytes, a_size)) << "taken before the pages went";

    // Not used: a hold that ends without use keeps the block.
    pages.hold(c.get());
    pages.let_go(c.get(), false);
    EXPECT_FALSE(c->released);
    // A block that leaves is never let go.
    pages.keep(b.get());
    pages.let_go(b.get(), true);
    EXPECT_FALSE(b->released);
    EXPECT_TRUE(all_are(b->data, b->size, 0xAB));
    pages.let_go(c.get(), true);
    pages.flush();
    // C's pages 40 to 59 (page 60 lies partly outside the blocks).
    EXPECT_EQ(pages.returned_bytes(), 38 * kPage);
    EXPECT_TRUE(all_are(b->data, b->size, 0xAB));
    EXPECT_TRUE(all_are(base + 60 * kPage, kPage, 0xAB));
    EXPECT_TRUE(all_are(own.data, own.size, 0xCD));
  }
  // The blocks gave their shares up: B's is the last besides this one.
  EXPECT_EQ(array.use_count(), 2);
}

class ReleasedReaderTest : public ImagePagesTest {
 protected:
  // Four blocks of 32 KB each.
  std::string image() {
    const std::string grid =
        "grid { cnt_name: \"core\" x_count: 4 y_count: 1 section { id: 2 data_name: \"eram\" rows: 1024 "
        "bits_per_row: 256 data { count { start: 3 } } } } ";
    return build_test_image(bk4_description(grid), temp_dir() + "big.sof");
  }
  static std::vector<VELMAR_SOF_DATA*> big_blocks(VELMAR_SOF_READER& reader) {
    std::vector<VELMAR_SOF_DATA*> blocks;
    for (VELMAR_SOF_DATA* block : *reader.get_data_list()) {
      if (block->size == 32768) blocks.push_back(block);
    }
    return blocks;
  }
};

TEST_F(ReleasedReaderTest, UsedBlocksAreReadBackFromTheFileWhenAskedForAgain) {
  const std::string path = image();
  VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
  std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
  ASSERT_EQ(blocks.size(), 4u);
  std::vector<std::vector<uint8_t>> before;
  for (const VELMAR_SOF_DATA* block : blocks) before.push_back(bytes_of(*block));
  reader.release_after_use();

  for (VELMAR_SOF_DATA* block : blocks) {
    reader.hold_data(block);
    reader.release_data(block);
    EXPECT_TRUE(block->released);
  }
  // One block by its key; then all of them through a copy of the reader.
  VELMAR_SOF_DATA* again = reader.get_data(blocks[1]->sof_key, blocks[1]->data_name);
  ASSERT_EQ(again, blocks[1]);
  EXPECT_FALSE(again->released);
  EXPECT_EQ(again->image_bytes, nullptr);  // an array of its own now
  EXPECT_EQ(bytes_of(*again), before[1]);
  VELMAR_SOF_READER copy(reader);
  std::vector<VELMAR_SOF_DATA*> copied = big_blocks(copy);
  ASSERT_EQ(copied.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bytes_of(*copied[i]), before[i]) << i;
    EXPECT_FALSE(blocks[i]->released) << i;
  }
}

TEST_F(ReleasedReaderTest, AFileChangedMeanwhileIsRefused) {
  const std::string path = image();
  VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
  std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
  ASSERT_EQ(blocks.size(), 4u);
  reader.release_after_use();
  reader.release_data(blocks[0]);
  reader.release_data(blocks[3]);
  ASSERT_TRUE(blocks[0]->released);
  const uint64_t offset = blocks[0]->image_offset;
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset + 100));
    file.put(static_cast<char>(0x5A ^ 0xFF));
  }
  EXPECT_EQ(internal_error_of([&] { reader.get_data(blocks[0]->sof_key, blocks[0]->data_name); }),
            "design image " + path + " changed while it was read (the 32768 bytes of a data block at offset " +
                std::to_string(offset) + " differ)");
  EXPECT_TRUE(blocks[0]->released) << "still let go: asking again reads again";

  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(blocks[3]->image_offset + 10)), 0);
  EXPECT_NE(internal_error_of([&] {
              reader.get_data(blocks[3]->sof_key, blocks[3]->data_name);
            }).find("is shorter than when it was read"),
            std::string::npos);
}

TEST_F(ReleasedReaderTest, ReadersWhoseBytesAreNotTheFilesKeepTheirBlocks) {
  const std::string path = image();
  // Swizzled while read: the bytes in memory are not the file's.
  {
    VELMAR_SOF_READER reader(path, "", "", true, false, false, 1, nullptr);
    std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
    ASSERT_FALSE(blocks.empty());
    reader.release_after_use();
    reader.release_data(blocks[0]);
    EXPECT_FALSE(blocks[0]->released);
  }
  // A share of the image held outside the reader: its memory is never returned.
  {
    VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
    std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
    std::shared_ptr<uint8_t> elsewhere = blocks[2]->image_bytes;
    reader.release_after_use();
    reader.release_data(blocks[0]);
    EXPECT_FALSE(blocks[0]->released);
  }
  // Changed after the mode was on (inverted): what was let go comes back first, nothing is let go after.
  {
    VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
    std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
    const std::vector<uint8_t> first = bytes_of(*blocks[0]);
    reader.release_after_use();
    reader.release_data(blocks[0]);
    ASSERT_TRUE(blocks[0]->released);
    reader.invert_data();
    ASSERT_FALSE(blocks[0]->released);
    EXPECT_EQ(blocks[0]->data[0], static_cast<uint8_t>(~first[0]));
    reader.release_data(blocks[1]);
    EXPECT_FALSE(blocks[1]->released);
  }
}

}  // namespace
