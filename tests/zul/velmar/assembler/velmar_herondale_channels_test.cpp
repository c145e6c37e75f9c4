// The herondale channel hook: a data element's sectors are created in
// CNOC-slot order, each entry marked with its slot's direction and its
// sequence, on the channel of its slot (device "hd9" with CRAM data blocks).
#include <gtest/gtest.h>

#include "channel_test_support.h"
#include "zul_fbgen_generator.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::xy;

// hd9 with a CRAM block of 4 frames of 32 bits for its "fs" (1), "apls" (2) and "afs" (3) sectors.
std::string snippet() {
  std::string kinds;
  for (int type = 1; type <= 3; ++type) {
    kinds += "  fbgen_sector_kind { array: \"SECTOR_ARRAY\" type_index: " + std::to_string(type) +
             " block { name: \"CRAM\" arg { name: \"CRAM_FRAME_COUNT\" value: 4 }"
             " arg { name: \"CRAM_BIT_COUNT\" value: 32 } } }\n";
  }
  std::string hd9 = velmar_test::herondale_snippet();
  return hd9.substr(0, hd9.rfind('}')) + kinds + "}\n";
}

class HerondaleChannelsTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_device_database(temp_dir(), snippet(), true);
    argument = velmar_test::make_argument("hd9");
    hd = std::make_unique<velmar_test::ChannelVariant<VELMAR_HERONDALE>>(argument.get());
  }
  void TearDown() override {
    hd.reset();
    VelmarTest::TearDown();
  }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<velmar_test::ChannelVariant<VELMAR_HERONDALE>> hd;
};

TEST_F(HerondaleChannelsTest, Style5EntriesGoInSlotOrderOnTheirSlotsChannels) {
  hd->prepare("SECTOR", "CRAM", "CORE");
  auto data = velmar_test::fix_data(ZUL_COMMON_XML_ENUM_CRAM, {xy(1, 1), xy(2, 1), xy(1, 2)});
  std::unique_ptr<FBGEN_IGROUP> group = hd->assign(data.get());

  struct Expected {
    uint32_t coordinate;
    ZUL_COMMON_XML_ENUM dir;
    uint32_t sequence;
  };
  const Expected expected[] = {{xy(1, 1), ZUL_COMMON_XML_ENUM_WEST, 0},
                               {xy(2, 1), ZUL_COMMON_XML_ENUM_EAST, 2},
                               {xy(1, 2), ZUL_COMMON_XML_ENUM_WEST, 1}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& a = data->info[i]->attribute;
    EXPECT_EQ(xy(a.xy_address.x, a.xy_address.y), expected[i].coordinate);
    EXPECT_EQ(a.cnoc_dir, expected[i].dir) << i;
    EXPECT_EQ(a.group_sector_sequence, expected[i].sequence) << i;
  }
  // Processing order: x1y1, x1y2 on DC0, then x2y1 on DC1; 16 bytes each.
  std::vector<uint32_t> order;
  for (const auto& golden : hd->get_golden_blocks()) {
    auto* sector = dynamic_cast<zul_fbgen::SectorBlock*>(golden.block);
    ASSERT_NE(sector, nullptr);
    order.push_back(xy(sector->x(), sector->y()));
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{xy(1, 1), xy(1, 2), xy(2, 1)}));
  EXPECT_EQ(group->get_channel_data_size(0), 32u);
  EXPECT_EQ(group->get_channel_data_size(1), 16u);
}

TEST_F(HerondaleChannelsTest, SectionDecidesBetweenWholeAndActiveRanges) {
  // An FBRC section has neither; a PR section's CRAM needs ACTIVE ranges.
  struct Case {
    const char* section;
    const char* text;
  };
  const Case cases[] = {{"FBRC", "Unknown main section type FBRC + data type CRAM"},
                        {"PR", "info->active.size() > 0"},
                        {"IO", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    hd->prepare("SECTOR", "CRAM", c.section);
    // Clearing the marks walks every CNT and leaves none current: pick it again.
    hd->get_database()->clear_sector_data_marks();
    hd->get_database()->find_cnt_with_data("CRAM");
    auto data = velmar_test::fix_data(ZUL_COMMON_XML_ENUM_CRAM, {xy(1, 1)});
    data->write_attribute_enum("bitline_opcode", ZUL_COMMON_XML_ENUM_LUT2_A);
    if (std::string(c.section) == "IO") data = velmar_test::fix_data(ZUL_COMMON_XML_ENUM_CRAM, {xy(1, 1)});
    EXPECT_EQ(internal_error_of([&] { hd->assign(data.get()); }), c.text);
  }
}

}  // namespace
