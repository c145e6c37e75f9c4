// Tests of the data blocks that share a design image's bytes: which blocks
// refer to the image (or, read for one bitstream, to their section's own
// array) and which hold their own, blocks that outlive their
// reader, copies and replaced bytes, the tracker's count, and an image path
// that is not a regular file.
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sof_image_test_support.h"
#include "awkward_files_test_support.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_image_blocks.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;

class SofReaderSharedBytesTest : public velmar_test::VelmarTest {};

std::vector<uint8_t> bytes_of(const VELMAR_SOF_DATA& block) { return {block.data, block.data + block.size}; }

bool same_owner(const std::shared_ptr<uint8_t>& a, const std::shared_ptr<uint8_t>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

TEST_F(SofReaderSharedBytesTest, BlocksShareTheImageAndOutliveTheReader) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  const size_t tracked_before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  // The grid's two CRAM sections hold data; the added sector's is stored empty (all zero).
  const std::string path = build_test_image(
      bk4_description("sector { x: 0 y: 1 cnt_name: \"core\" "
                      "section { id: 1 data_name: \"cram\" rows: 4 bits_per_row: 32 } } "),
      temp_dir() + "a.sof");
  auto reader = std::make_unique<VELMAR_SOF_READER>(path, "", "", false, false, false, 1, nullptr);
  const std::vector<VELMAR_SOF_DATA*>& blocks = *reader->get_data_list();
  ASSERT_EQ(blocks.size(), 3u);
  std::vector<std::vector<uint8_t>> read;
  for (const VELMAR_SOF_DATA* block : blocks) read.push_back(bytes_of(*block));
  // In sector order: the sector stored empty comes first.
  EXPECT_EQ(blocks[0]->image_bytes, nullptr);  // an array of its own
  EXPECT_EQ(read[0], std::vector<uint8_t>(16, 0));
  ASSERT_NE(blocks[1]->image_bytes, nullptr);
  ASSERT_NE(blocks[2]->image_bytes, nullptr);
  EXPECT_EQ(blocks[1]->image_bytes.get(), blocks[1]->data);
  EXPECT_TRUE(same_owner(blocks[1]->image_bytes, blocks[2]->image_bytes));
  EXPECT_GE(std::abs(blocks[2]->data - blocks[1]->data), 16);  // apart in the image

  // A block taken out of the reader keeps the image's bytes after the reader is gone.
  velmar::adopt_tracked(reader->take_data("cram")).reset();  // the one stored empty
  velmar::tracked_ptr<VELMAR_SOF_DATA> taken = velmar::adopt_tracked(reader->take_data("cram"));
  ASSERT_NE(taken, nullptr);
  ASSERT_NE(taken->image_bytes, nullptr);
  reader.reset();
  EXPECT_EQ(bytes_of(*taken), read[1]);
  EXPECT_EQ(taken->image_bytes.use_count(), 1);

  // A copy holds its own bytes; replaced bytes give the share up.
  {
    VELMAR_SOF_DATA copy(*taken);
    EXPECT_EQ(copy.image_bytes, nullptr);
    EXPECT_NE(copy.data, taken->data);
    EXPECT_EQ(bytes_of(copy), read[1]);
  }
  const std::vector<uint8_t> fresh(16, 0x5A);
  taken->set_data(taken->size, fresh.data());
  EXPECT_EQ(taken->image_bytes, nullptr);
  EXPECT_EQ(bytes_of(*taken), fresh);
  taken.reset();
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), tracked_before);
}

// Read for one bitstream, each block shares the array its section was read
// into, which knows where its bytes lie in the file.
TEST_F(SofReaderSharedBytesTest, ReadForOneBitstreamEachSectionHasAnArrayOfItsOwn) {
  const std::string path = build_test_image(
      bk4_description("sector { x: 0 y: 1 cnt_name: \"core\" "
                      "section { id: 1 data_name: \"cram\" rows: 4 bits_per_row: 32 } } "),
      temp_dir() + "a.sof");
  VELMAR_SETTING_MGR::set_one_use_images(true);
  VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
  const std::vector<VELMAR_SOF_DATA*>& blocks = *reader.get_data_list();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]->image_bytes, nullptr);  // stored empty: an array of its own
  const std::string file = awkward_files::contents(path);
  for (size_t i : {1u, 2u}) {
    ASSERT_NE(blocks[i]->image_bytes, nullptr) << i;
    EXPECT_EQ(blocks[i]->image_bytes.get(), blocks[i]->data) << i;
    const auto* array = std::get_deleter<VELMAR_IMAGE_ARRAY_DELETER>(blocks[i]->image_bytes);
    ASSERT_NE(array, nullptr) << i;
    EXPECT_EQ(file.substr(static_cast<size_t>(array->file_offset), 16),
              std::string(reinterpret_cast<const char*>(blocks[i]->data), 16))
        << i;
  }
  EXPECT_FALSE(same_owner(blocks[1]->image_bytes, blocks[2]->image_bytes));
}

TEST_F(SofReaderSharedBytesTest, AfterAnInternalErrorTheTrackerFreesTheImageOnce) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  const std::string path = build_test_image(bk4_description(), temp_dir() + "a.sof");
  VELMAR_SOF_READER* reader =
      velmar::make_tracked<VELMAR_SOF_READER>(path, "", "", false, false, false, 1, nullptr).release();
  ASSERT_EQ(reader->get_data_list()->size(), 2u);
  velmar::tracked_ptr<VELMAR_SOF_DATA> taken = velmar::adopt_tracked(reader->take_data("cram"));
  ASSERT_NE(taken->image_bytes, nullptr);
  // What an internal error does: every tracked block is freed, the image's bytes among them.
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  taken.reset();  // freed with the rest: its owner finds that out and frees nothing twice
}

TEST_F(SofReaderSharedBytesTest, ChangesToSharedBlocksStayInTheirOwnBytes) {
  const std::string path = build_test_image(bk4_description(), temp_dir() + "a.sof");
  VELMAR_SOF_READER reader(path, "", "", false, false, false, 1, nullptr);
  VELMAR_SOF_READER copy(reader);
  reader.invert_data();
  const std::vector<VELMAR_SOF_DATA*>& inverted = *reader.get_data_list();
  const std::vector<VELMAR_SOF_DATA*>& kept = *copy.get_data_list();
  ASSERT_EQ(inverted.size(), 2u);
  for (size_t i = 0; i < inverted.size(); ++i) {
    ASSERT_EQ(inverted[i]->size, kept[i]->size);
    for (uint32_t b = 0; b < inverted[i]->size; ++b) {
      ASSERT_EQ(inverted[i]->data[b], static_cast<uint8_t>(~kept[i]->data[b])) << i << " byte " << b;
    }
  }
}

TEST_F(SofReaderSharedBytesTest, AnImagePathThatIsNotARegularFileIsRefusedNotWaitedOn) {
  // A FIFO without a writer would block a plain open for ever.
  const std::string fifo = temp_dir() + "pipe.sof";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  VELMAR_SOF_READER reader(fifo, "", "", false, false, false, 2, nullptr);
  EXPECT_EQ(reader.get_device_info()->error_info.reason, "corrupted");
  EXPECT_EQ(reader.get_device_info()->error_info.msg, "design image \"" + fifo + "\" is not a regular file");
  EXPECT_TRUE(reader.get_data_list()->empty());
}

}  // namespace
