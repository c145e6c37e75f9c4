// Tests of a reader whose data blocks let go of their bytes once used and
// read them back from the image file when asked for again: holds, bytes that
// come back the same, a file changed meanwhile, the readers and blocks on
// which it has no effect, and blocks read back from their own file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sof_image_test_support.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_image_blocks.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;

std::vector<uint8_t> bytes_of(const VELMAR_SOF_DATA& block) { return {block.data, block.data + block.size}; }

TEST(ImageBlocksCrc, IsTheCastagnoliCrc) {
  const std::string check = "123456789";
  EXPECT_EQ(velmar::image_blocks::crc32c(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
  EXPECT_EQ(velmar::image_blocks::crc32c(nullptr, 0), 0u);
  // Lengths around the eight-byte steps and the three-lane rounds (3 KB)
  // agree with a byte-at-a-time reference.
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11 + (i >> 8));
  for (size_t size : {1u, 7u, 8u, 9u, 16u, 23u, 40u, 3071u, 3072u, 3073u, 6144u, 9999u, 10000u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
      crc ^= bytes[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    EXPECT_EQ(velmar::image_blocks::crc32c(bytes.data(), size), ~crc) << size;
  }
}

// Images read for one bitstream each, as the program's create reads them.
class ImageBlocksTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_one_use_images(true);
  }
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
  // Where a block's bytes lie in its image file, while it has them.
  static uint64_t offset_of(const VELMAR_SOF_DATA& block) {
    const auto* array = std::get_deleter<VELMAR_IMAGE_ARRAY_DELETER>(block.image_bytes);
    return array == nullptr ? UINT64_MAX : array->file_offset + static_cast<uint64_t>(block.data - array->begin);
  }
  // A block used once: held, then released.
  static void use(VELMAR_SOF_READER& reader, VELMAR_SOF_DATA* block) {
    ASSERT_TRUE(reader.hold_data(block));
    reader.release_data(block);
  }
};

TEST_F(ImageBlocksTest, UsedBlocksLetGoAndComeBackTheSameWhenAskedFor) {
  const std::string path = image();
  // Read otherwise, the blocks share the whole image, which none lets go.
  VELMAR_SETTING_MGR::set_one_use_images(false);
  {
    VELMAR_SOF_READER whole(path, "", "", false, false, false, 1, nullptr);
    whole.release_after_use();
    EXPECT_FALSE(whole.hold_data(big_blocks(whole)[0]));
  }
  VELMAR_SETTING_MGR::set_one_use_images(true);
  VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
  std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
  ASSERT_EQ(blocks.size(), 4u);
  std::vector<std::vector<uint8_t>> before;
  for (const VELMAR_SOF_DATA* block : blocks) before.push_back(bytes_of(*block));
  for (const VELMAR_SOF_DATA* block : blocks) EXPECT_NE(block->data, nullptr) << "nothing goes before it is used";

  // Held twice: the first release keeps the bytes, the second lets them go,
  // and the array with them.
  const std::weak_ptr<uint8_t> array = blocks[1]->image_bytes;
  ASSERT_TRUE(reader.hold_data(blocks[1]));
  ASSERT_TRUE(reader.hold_data(blocks[1]));
  reader.release_data(blocks[1]);
  EXPECT_NE(blocks[1]->data, nullptr);
  reader.release_data(blocks[1]);
  EXPECT_EQ(blocks[1]->data, nullptr);
  EXPECT_EQ(blocks[1]->image_bytes, nullptr);
  EXPECT_TRUE(array.expired());
  // A lookup for the key alone leaves the bytes in the file; asking for the block reads them back.
  EXPECT_EQ(reader.find_data(blocks[1]->sof_key, blocks[1]->data_name), blocks[1]);
  EXPECT_EQ(blocks[1]->data, nullptr);
  VELMAR_SOF_DATA* again = reader.get_data(blocks[1]->sof_key, blocks[1]->data_name);
  ASSERT_EQ(again, blocks[1]);
  ASSERT_NE(again->data, nullptr);
  EXPECT_EQ(bytes_of(*again), before[1]);
  // Read back, it is used and let go again like the first time.
  use(reader, blocks[1]);
  EXPECT_EQ(blocks[1]->data, nullptr);

  // A copy of the reader has every block's bytes.
  use(reader, blocks[2]);
  VELMAR_SOF_READER copy(reader);
  std::vector<VELMAR_SOF_DATA*> copied = big_blocks(copy);
  ASSERT_EQ(copied.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bytes_of(*copied[i]), before[i]) << i;

  // A block that leaves the reader keeps its bytes for its new owner.
  use(reader, blocks[3]);
  const std::string name = blocks[3]->data_name;
  std::vector<velmar::tracked_ptr<VELMAR_SOF_DATA>> taken;
  while (VELMAR_SOF_DATA* block = reader.take_data(name)) taken.emplace_back(block);
  ASSERT_EQ(taken.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_NE(taken[i]->data, nullptr) << i;
    EXPECT_EQ(bytes_of(*taken[i]), before[i]) << i;
  }
}

TEST_F(ImageBlocksTest, AFileChangedOrCutMeanwhileIsRefused) {
  const std::string path = image();
  VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
  std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
  ASSERT_EQ(blocks.size(), 4u);
  const uint64_t offset = offset_of(*blocks[0]);
  const uint64_t last = offset_of(*blocks[3]);
  ASSERT_NE(offset, UINT64_MAX);
  for (VELMAR_SOF_DATA* block : blocks) use(reader, block);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset + 100));
    const char was = static_cast<char>(file.get());
    file.seekp(static_cast<std::streamoff>(offset + 100));
    file.put(static_cast<char>(was ^ 0x20));
  }
  EXPECT_EQ(internal_error_of([&] { reader.get_data(blocks[0]->sof_key, blocks[0]->data_name); }),
            "design image \"" + path + "\" changed while it was read (the 32768 bytes of a data block at offset " +
                std::to_string(offset) + " differ)");
  EXPECT_EQ(blocks[0]->data, nullptr) << "nothing used: asking again reads again";
  // An unchanged block of the same file still comes back.
  EXPECT_NE(reader.get_data(blocks[1]->sof_key, blocks[1]->data_name)->data, nullptr);

  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(last + 10)), 0);
  EXPECT_NE(internal_error_of([&] {
              reader.get_data(blocks[3]->sof_key, blocks[3]->data_name);
            }).find("is shorter than when it was read"),
            std::string::npos);
}

TEST_F(ImageBlocksTest, ReadersWhoseBytesAreNotTheFilesKeepTheirBlocks) {
  const std::string path = image();
  // Swizzled while read: the bytes in memory are not the file's.
  {
    VELMAR_SOF_READER reader(path, "", "", true, false, false, 1, nullptr);
    std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
    ASSERT_FALSE(blocks.empty());
      EXPECT_FALSE(reader.hold_data(blocks[0]));
    EXPECT_NE(blocks[0]->data, nullptr);
  }
  // Changed in place after the mode was on (inverted): every block has its
  // bytes first, and none lets them go afterwards.
  {
    VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
    std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
    const std::vector<uint8_t> first = bytes_of(*blocks[0]);
      use(reader, blocks[0]);
    ASSERT_EQ(blocks[0]->data, nullptr);
    reader.invert_data();
    ASSERT_NE(blocks[0]->data, nullptr);
    EXPECT_EQ(blocks[0]->data[0], static_cast<uint8_t>(~first[0]));
    EXPECT_FALSE(reader.hold_data(blocks[1]));
    EXPECT_NE(blocks[1]->data, nullptr);
  }
  // Bytes set by hand are the block's own, not the file's.
  {
    VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
    std::vector<VELMAR_SOF_DATA*> blocks = big_blocks(reader);
      const std::vector<uint8_t> mine(blocks[2]->size, 0x5A);
    blocks[2]->set_data(blocks[2]->size, mine.data());
    EXPECT_FALSE(reader.hold_data(blocks[2]));
    EXPECT_EQ(bytes_of(*blocks[2]), mine);
  }
}

// A block taken from a reader of another file and added here is read back
// from its own file, which stays open when that reader is gone and its path
// no longer names it.
TEST_F(ImageBlocksTest, ABlockFromAnotherFileIsReadBackFromItsOwnFile) {
  const std::string path = image();
  const std::string other = temp_dir() + "other.sof";
  std::filesystem::copy_file(path, other);
  VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
  velmar::tracked_ptr<VELMAR_SOF_DATA> moved;
  {
    VELMAR_SOF_READER source(other, "", "", false, false, false, 1, nullptr);
    moved.reset(source.take_data("eram"));
  }
  ASSERT_NE(moved, nullptr);
  const std::vector<uint8_t> moved_bytes = bytes_of(*moved);
  VELMAR_SOF_DATA* const block = moved.release();
  reader.add_data(block);
  use(reader, block);
  ASSERT_EQ(block->data, nullptr);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);  // this reader's file holds nothing now
  std::filesystem::remove(other);
  ASSERT_TRUE(reader.hold_data(block));
  EXPECT_EQ(bytes_of(*block), moved_bytes);
  reader.release_data(block);
}

}  // namespace
