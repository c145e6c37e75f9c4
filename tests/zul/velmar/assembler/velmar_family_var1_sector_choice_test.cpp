// Sector choice of the family assembler's expansion on the bundled bk4: the
// CNT filter texts (data name, alternatives of type, variant or device, and
// listed coordinates; the CvP narrowing of a CvP periphery run) and the
// sector groups of a design image's frame data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "descriptor_test_support.h"
#include "velmar/device/velmar_database.h"
#include "velmar/image/velmar_sof_reader.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::xy;

class SectorChoiceTest : public velmar_test::DescriptorFixture {
 protected:
  void TearDown() override {
    cfg_remove_value("velmar_cvp_coords");
    DescriptorFixture::TearDown();
  }
  bool filter(const std::string& text, std::vector<uint32_t>& list) {
    list.clear();
    std::string cnt;
    return assembler->get_cnt_mcast_filter(text, list, cnt);
  }
};

// bk4's IO sectors x0..x3 have the types "1", "2", "2", "3".
TEST_F(SectorChoiceTest, FilterTextsNameTheMatchingSectors) {
  const struct {
    const char* text;
    bool matched;
    std::vector<uint32_t> list;
  } cases[] = {
      {"IO_CSR.t1|t2|t3", true, {}},  // every sector: the empty list
      {"IO_CSR.t2", true, {xy(1, 0), xy(2, 0)}},
      {"IO_CSR.t9", false, {}},
      {"IO_CSR.dBK4", true, {}},
      {"IO_CSR.dbk6", false, {}},
      {"IO_CSR.t2.2.1", true, {xy(2, 0), xy(1, 0)}},  // in the order of the parts
      {"IO_CSR.t2.0", false, {}},
      {"AIB_CSR.v0", true, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> list;
    std::string cnt;
    EXPECT_EQ(assembler->get_cnt_mcast_filter(c.text, list, cnt), c.matched) << c.text;
    EXPECT_EQ(list, c.list) << c.text;
  }
  std::vector<uint32_t> list;
  std::string cnt;
  assembler->get_cnt_mcast_filter("UIB_CSR.t1", list, cnt);
  EXPECT_EQ(cnt, "UIB");
}

TEST_F(SectorChoiceTest, BadFilterTextsAreRefused) {
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"IO_CSR", "IO_CSR should have two or more \".\" seperator"},
      {"IO_CSR.t", "type_variant_device.size()"},
      {"IO_CSR.x1", "is_type || is_variant || is_device"},
      {"IO_CSR.t2|q", "is_type || is_variant || is_device"},
      {"IO_CSR.t2.4", "(xy & 0xFFFF) < cnt_sector_info->max_x"},
      {"IO_CSR.t2.0x10000", "((xy >> 16) & 0xFFFF) < cnt_sector_info->max_y"},
      {"ESRAM_BBUS.t1", "cnt_sector_info != nullptr"},  // bk4 has no eSRAM
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> list;
    EXPECT_EQ(internal_error_of([&] { filter(c.text, list); }), c.error) << c.text;
  }
  std::vector<uint32_t> list = {1};
  std::string cnt;
  EXPECT_EQ(internal_error_of([&] { assembler->get_cnt_mcast_filter("IO_CSR.t1", list, cnt); }),
            "!type.empty() && mcast_filter.size() == 0");
}

// bk4's AIB sectors: row y0 of type "1", y1 "2", y2 "3".
TEST_F(SectorChoiceTest, CvpPeripheryKeepsOnlyTheCvpSector) {
  use_options("device { cvp_capable: true }");
  cfg_set_value("velmar_cvp_coords", "0x00020001");
  assembler->m_bitstream_condition = BITSTREAM_IS_PHASE1 | BITSTREAM_IS_CVP_CAPABLE;
  std::vector<uint32_t> list;
  EXPECT_TRUE(filter("AIB_CSR.t3", list));
  EXPECT_EQ(list, std::vector<uint32_t>{xy(1, 2)});
  EXPECT_FALSE(filter("AIB_CSR.t1", list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(filter("AIB_CSR.v0", list));  // every sector has variant 0
  EXPECT_EQ(list, std::vector<uint32_t>{xy(1, 2)});
  EXPECT_FALSE(filter("AIB_CSR.v3", list));
  // Listed coordinates decide instead of the CvP sector.
  EXPECT_TRUE(filter("AIB_CSR.t1.0", list));
  EXPECT_EQ(list, std::vector<uint32_t>{xy(0, 0)});
}

TEST_F(SectorChoiceTest, SectorGroupsOfDesignImageData) {
  VELMAR_SOF_READER sof;
  const std::vector<uint8_t> bytes(16, 1);
  auto add = [&](uint32_t x, uint32_t y, bool active) {
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS address;
    address.x = x;
    address.y = y;
    const std::string key = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name("braskel", "SECTOR", "CRAM", address);
    sof.create_data("core", "cram", key, "N/A", static_cast<int>(x), static_cast<int>(y), 0, 0, 16, bytes.data());
    if (active) sof.get_data(key)->active_frames.push_back({0, 3});
  };
  auto sectors_of = [](const std::vector<std::vector<uint32_t>>& groups) {
    std::vector<uint32_t> all;
    for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  std::vector<std::vector<uint32_t>> groups;
  // No data at all: no groups when missing data is allowed; refused for PR.
  assembler->get_sof_data_sector_groups(groups, ZUL_COMMON_XML_ENUM_ERAM, &sof, true, true, true, true);
  EXPECT_TRUE(groups.empty());
  EXPECT_EQ(internal_error_of([&] {
              assembler->get_sof_data_sector_groups(groups, ZUL_COMMON_XML_ENUM_CRAM, &sof, false, false, false, false);
            }),
            "allow_sof_data_not_exist");

  add(0, 0, true);
  add(1, 0, false);
  assembler->get_sof_data_sector_groups(groups, ZUL_COMMON_XML_ENUM_CRAM, &sof, false, false, true, false);
  EXPECT_EQ(sectors_of(groups), std::vector<uint32_t>{xy(0, 0)});
  assembler->get_sof_data_sector_groups(groups, ZUL_COMMON_XML_ENUM_CRAM, &sof, false, false, true, true);
  EXPECT_EQ(sectors_of(groups), (std::vector<uint32_t>{xy(0, 0), xy(1, 0)}));

  EXPECT_NE(internal_error_of([&] {
              assembler->get_sof_data_sector_groups(groups, ZUL_COMMON_XML_ENUM_IO_CSR, &sof, false, false, true, true);
            }).find("data_type == ZUL_COMMON_XML_ENUM_CRAM"),
            std::string::npos);
}

}  // namespace
