// Tests of the frame lists of a reader's CRAM and ERAM blocks, the raw
// handoff bytes and the adding of blocks.
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using frames = std::vector<std::pair<uint32_t, uint32_t>>;

class SofFramesTest : public velmar_test::VelmarTest {
 protected:
  // A reader of the family with one block of the given shape; `set` marks bytes non-zero.
  static frames frames_of(const std::string& family, const std::string& data_name, uint32_t rows, uint32_t col,
                          const std::vector<uint32_t>& set, std::string* error = nullptr) {
    VELMAR_SOF_DEVICE_INFO info;
    info.basic_info.family_pcf = family;
    VELMAR_SOF_READER reader(info);
    std::vector<uint8_t> bytes(static_cast<size_t>(rows) * col / 8);
    for (uint32_t b : set) bytes.at(b) = 0x10;
    reader.create_data("core", data_name, "key", "N/A", 0, 0, static_cast<int>(col), static_cast<int>(rows),
                       static_cast<uint32_t>(bytes.size()), bytes.data());
    std::string failure = internal_error_of([&] { reader.build_frame_lists(); });
    if (error != nullptr) *error = failure;
    return reader.get_data_list()->at(0)->active_frames;
  }
};

TEST_F(SofFramesTest, CramRowsAreFrames) {
  struct cram_case {
    std::string data_name;
    std::vector<uint32_t> bytes;  // 4 rows of 4 bytes
    frames expected;
  };
  const std::vector<cram_case> cases = {
      {"cram", {4, 11}, {{1, 2}}},
      {"cram", {0, 15}, {{0, 0}, {3, 3}}},
      {"cram", {}, {}},
      {"regscan", {3, 4, 8, 12}, {{0, 3}}},
      {"hipi", {12}, {{3, 3}}},
      {"mmbus", {0}, {}},  // no frame list for other data
  };
  for (const cram_case& c : cases) {
    SCOPED_TRACE(c.data_name);
    EXPECT_EQ(frames_of("braskel", c.data_name, 4, 32, c.bytes), c.expected);
  }
  std::string error;
  frames_of("braskel", "cram", 4, 12, {}, &error);
  EXPECT_EQ(error, "data->col > 0 && (data->col % 8) == 0");
}

TEST_F(SofFramesTest, EramFramesSkipTheFirstRowGroupExceptOnHerondale) {
  // 1024 rows of 80 bits: two row groups of two 40-bit frames. Frame 3 is the
  // second slice (bytes 5 to 9 of a row) of the second group (rows 512 to 1023).
  const uint32_t row_bytes = 10;
  const uint32_t frame3 = 700 * row_bytes + 7;
  EXPECT_EQ(frames_of("braskel", "eram", 1024, 80, {frame3}), (frames{{1, 1}}));
  EXPECT_EQ(frames_of("herondale", "eram", 1024, 80, {frame3}), (frames{{3, 3}}));
  EXPECT_EQ(frames_of("herondale", "region_mask_initialized_eram", 1024, 80, {2, frame3}), (frames{{0, 0}, {3, 3}}));
  // Frame 0 on braskel is skipped: it never shows.
  EXPECT_EQ(frames_of("braskel", "eram", 1024, 80, {2}), frames{});
  std::string error;
  frames_of("braskel", "eram", 1000, 80, {}, &error);
  EXPECT_EQ(error, "eram data row (1000) must be dividable by 512, col (80) must be dividable by 40");
}

TEST_F(SofFramesTest, FrameListsAreBuiltOnce) {
  VELMAR_SOF_READER reader;
  const uint8_t bytes[4] = {0, 1, 0, 0};
  reader.create_data("core", "cram", "k", "N/A", 0, 0, 8, 4, 4, bytes);
  reader.build_frame_lists();
  reader.get_data_list()->at(0)->data[3] = 1;
  reader.build_frame_lists();
  EXPECT_EQ(reader.get_data_list()->at(0)->active_frames, (frames{{1, 1}}));
}

TEST_F(SofFramesTest, AddedBlocks) {
  VELMAR_SOF_READER reader;
  const uint8_t bytes[2] = {1, 2};
  reader.create_data("core", "cram", "k", "N/A", 0, 0, 8, 2, 2, bytes);
  EXPECT_EQ(internal_error_of([&] { reader.create_data("core", "cram", "k", "N/A", 0, 0, 8, 2, 2, bytes); }),
            "get_data(t3, t2) == NULL");
  EXPECT_EQ(internal_error_of([&] { reader.create_data("core", "", "k", "N/A", 0, 0, 8, 2, 2, bytes); }),
            "t1.size() && t2.size() && t3.size() && t9 > 0 && t10 != NULL");
  reader.create_data("core", "mmbus", "k", "N/A", 0, 0, 8, 2, 2, bytes);  // same key, other data
  EXPECT_EQ(internal_error_of([&] { reader.add_data(nullptr); }), "data != NULL");
  EXPECT_EQ(reader.get_data("k")->data_name, "cram");
  EXPECT_EQ(reader.get_data("k", "mmbus")->data_name, "mmbus");
  EXPECT_EQ(reader.get_data("k", "eram"), nullptr);
  // A block whose rows need more bytes than it holds is refused, not read past.
  const uint8_t one[1] = {1};
  reader.create_data("core", "cram", "short", "N/A", 0, 0, 16, 4, 1, one);
  EXPECT_EQ(internal_error_of([&] { reader.build_frame_lists(); }), "short: 4 rows of 2 bytes do not fit in 1 bytes");
}

}  // namespace
