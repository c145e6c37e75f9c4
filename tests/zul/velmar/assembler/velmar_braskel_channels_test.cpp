// The braskel channel hook over the bundled device "bk4": each sector's data
// goes to the channel of its CNOC column, and the per-direction limit of
// CRAM sectors holds outside TEST sections only.
#include <gtest/gtest.h>

#include "channel_test_support.h"
#include "velmar/assembler/velmar_braskel.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::xy;

class BraskelChannelsTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    argument = velmar_test::make_argument("bk4");
    bk = std::make_unique<velmar_test::ChannelVariant<VELMAR_BRASKEL>>(argument.get());
  }
  void TearDown() override {
    bk.reset();
    VelmarTest::TearDown();
  }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<velmar_test::ChannelVariant<VELMAR_BRASKEL>> bk;
};

TEST_F(BraskelChannelsTest, ThreeWestCramSectorsPassOnlyInTest) {
  // x0 of bk4 lies west of the SDM.
  const std::vector<uint32_t> west = {xy(0, 0), xy(0, 1), xy(0, 2)};
  struct Case {
    const char* section;
    const char* text;
  };
  const Case cases[] = {{"TEST", ""},
                        {"IO",
                         "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 "
                         "sectors, but detected 3 (WEST) sectors + 0 (EAST) sectors"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    bk->prepare("SECTOR", "CRAM", c.section);
    bk->get_generator()->get_mgr_param()->bk_cnoc_test_mode = 0;
    auto data = velmar_test::fix_data(ZUL_COMMON_XML_ENUM_CRAM, west);
    EXPECT_EQ(internal_error_of([&] { bk->assign(data.get()); }), c.text);
  }
}

TEST_F(BraskelChannelsTest, SectorsGoToTheChannelOfTheirColumn) {
  bk->prepare("SECTOR", "CRAM", "CORE");
  // x0y0 (cl, 64 frames of 1024 bits) west, x3y0 (cl) east.
  auto data = velmar_test::fix_data(ZUL_COMMON_XML_ENUM_CRAM, {xy(0, 0), xy(3, 0)});
  std::unique_ptr<FBGEN_IGROUP> group = bk->assign(data.get());
  EXPECT_EQ(group->get_channel_data_size(0), 8192u);
  EXPECT_EQ(group->get_channel_data_size(1), 8192u);
  ASSERT_EQ(bk->get_golden_blocks().size(), 2u);
  EXPECT_EQ(bk->get_golden_blocks()[0].name, "CRAM");
}

}  // namespace
