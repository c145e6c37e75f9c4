// Sector-data expansion of the ASIC and PR sections from a labelled design
// image: the sectors holding data of the kind, grouped by the family hook,
// become one data element per group with an INFO per sector and an ACTIVE
// per range of filled frames; the sectors join the multicast filter list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expansion_test_support.h"
#include "velmar/image/velmar_sof_manager.h"
#include "velmar/image/velmar_sof_reader.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;
using velmar_test::xy;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t kFrames = 400;  // rows of one sector's CRAM block; a filled row is an active frame

class ImageExpansionTest : public velmar_test::ExpansionTest {
 protected:
  void SetUp() override {
    ExpansionTest::SetUp();
    input.reset(make_element(ZUL_COMMON_XML_ENUM_INPUT_FILE));
    assembler->m_input_file = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE*>(input.get());
    ASSERT_NE(assembler->m_input_file, nullptr);
    // The set lends the test's image to the label "A".
    assembler->m_sof_manager = velmar::make_tracked<VELMAR_SOF_MANAGER>("design.xml", "bk5", false).release();
    assembler->m_sof_manager->check_sof_definition("A", "a.sof", false, &image, false, "");
  }
  // A CRAM block of the sector whose rows in the ranges are filled.
  void cram(uint32_t word, const Ranges& ranges) {
    std::vector<uint8_t> bytes(kFrames * 4, 0);
    for (const auto& [first, last] : ranges) {
      for (uint32_t row = first; row <= last; ++row) bytes[row * 4] = 0x5A;
    }
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS address;
    address.x = word & 0xFFFF;
    address.y = word >> 16;
    const std::string key = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name("braskel", "SECTOR", "CRAM", address);
    image.create_data("core", "cram", key, "N/A", static_cast<int>(address.x), static_cast<int>(address.y), 32,
                      static_cast<int>(kFrames), static_cast<uint32_t>(bytes.size()), bytes.data());
  }
  static ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* cram_of(const std::vector<std::pair<const char*, const char*>>& attributes) {
    auto* data = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(ZUL_COMMON_XML_ENUM_CRAM);
    data->write_attribute_string("sof_label", "A");
    for (const auto& a : attributes) data->write_attribute_string(a.first, a.second);
    return data;
  }
  // Each made data element: its INFO sectors, each with its ACTIVE ranges.
  struct Made {
    std::vector<uint32_t> sectors;
    std::vector<Ranges> active;
  };
  static std::vector<Made> made_of(const ZUL_COMMON_XML_ELEMENT* section) {
    std::vector<Made> result;
    for (const ZUL_COMMON_XML_ELEMENT* child : section->get_childs()) {
      const auto* data = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
      if (data == nullptr) continue;
      Made made;
      for (const ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
        made.sectors.push_back(xy(info->attribute.xy_address.x, info->attribute.xy_address.y));
        Ranges ranges;
        for (const auto* active : info->active) ranges.emplace_back(active->attribute.start_frame, active->attribute.end_frame);
        made.active.push_back(ranges);
      }
      result.push_back(made);
    }
    return result;
  }
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> input;
  VELMAR_SOF_READER image;
};

TEST_F(ImageExpansionTest, AsicCramTwoGroupsOfThreeSectorsWithTheirActiveRanges) {
  const uint32_t s[] = {xy(0, 0), xy(1, 0), xy(0, 1), xy(1, 1), xy(2, 0), xy(2, 1)};
  for (uint32_t k = 0; k < 6; ++k) cram(s[k], {{96 + k, 100 + k}, {200, 300}});
  // The hook: first the kind's sectors, then their groups.
  assembler->answers = {{{s[0], s[1], s[2], s[3], s[4], s[5]}}, {{s[0], s[1], s[2]}, {s[3], s[4], s[5]}}};
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* source =
      cram_of({{"two_d_compression", "OFF"}, {"pr_mode", "DENSE"}, {"bitline_opcode", "LUT2_OR"}, {"interleave", "OFF"}});
  auto asic = section(ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, {source});
  assembler->auto_create_sector_data(asic.get(), false, false);

  ASSERT_EQ(kinds(asic.get()),
            (std::vector<ZUL_COMMON_XML_ENUM>{ZUL_COMMON_XML_ENUM_CRAM, ZUL_COMMON_XML_ENUM_CRAM, ZUL_COMMON_XML_ENUM_FLUSH}));
  const std::vector<Made> made = made_of(asic.get());
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].sectors, (std::vector<uint32_t>{s[0], s[1], s[2]}));
  EXPECT_EQ(made[1].sectors, (std::vector<uint32_t>{s[3], s[4], s[5]}));
  EXPECT_EQ(made[0].active[0], (Ranges{{96, 100}, {200, 300}}));
  EXPECT_EQ(made[1].active[2], (Ranges{{101, 105}, {200, 300}}));
  // The sectors are looked up from the back of the hook's list.
  ASSERT_EQ(assembler->group_calls.size(), 2u);
  EXPECT_EQ(assembler->group_calls[1].sector_filter, (std::vector<uint32_t>{s[5], s[4], s[3], s[2], s[1], s[0]}));
  EXPECT_EQ(assembler->m_pr_firmware_mcast_filter.back().size(), 6u);
  // Attributes go over; `interleave` as a value only, its text left empty.
  const auto* first = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(asic->get_childs()[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->attribute.sof_label, "A");
  EXPECT_EQ(first->attribute.pr_mode, ZUL_COMMON_XML_ENUM_DENSE);
  EXPECT_EQ(first->attribute.bitline_opcode, ZUL_COMMON_XML_ENUM_LUT2_OR);
  EXPECT_EQ(first->attribute.interleave, ZUL_XML_BOOL_FALSE);
  EXPECT_TRUE(first->is_attribute_empty("interleave"));
}

TEST_F(ImageExpansionTest, OnlySectorsWithActiveFramesAndSectorLevelPrHasNoRanges) {
  // (1, 0) holds no filled frame and (0, 1) no block at all.
  cram(xy(0, 0), {{96, 99}});
  cram(xy(1, 0), {});
  assembler->answers = {{{xy(0, 0), xy(1, 0)}}, {{xy(0, 0)}}};
  auto pr = section(ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, {cram_of({{"two_d_compression", "OFF"}, {"pr_mode", "NONE"}})});
  assembler->auto_create_pr_data(pr.get(), false, false);
  ASSERT_EQ(assembler->group_calls.size(), 2u);
  EXPECT_EQ(assembler->group_calls[1].sector_filter, (std::vector<uint32_t>{xy(0, 0)}));
  std::vector<Made> made = made_of(pr.get());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].sectors, (std::vector<uint32_t>{xy(0, 0)}));
  EXPECT_EQ(made[0].active, (std::vector<Ranges>{Ranges{}}));

  // A sector without a block: passed by in the ASIC section, refused in PR.
  assembler->m_pr_firmware_mcast_filter = {{}};
  assembler->group_calls.clear();
  assembler->answers = {{{xy(0, 0), xy(0, 1), xy(1, 0)}}, {{xy(0, 0)}}};
  auto asic = section(ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
                      {cram_of({{"two_d_compression", "OFF"}, {"pr_mode", "DENSE"}, {"bitline_opcode", "LUT2_OR"}})});
  assembler->auto_create_sector_data(asic.get(), false, false);
  ASSERT_EQ(assembler->group_calls.size(), 2u);
  EXPECT_EQ(assembler->group_calls[1].sector_filter, (std::vector<uint32_t>{xy(0, 0)}));
  made = made_of(asic.get());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].active, (std::vector<Ranges>{Ranges{{96, 99}}}));

  assembler->m_pr_firmware_mcast_filter = {{}};
  assembler->answers = {{{xy(0, 0), xy(0, 1)}}};
  auto missing = section(ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION,
                         {make_element(ZUL_COMMON_XML_ENUM_NOP),
                          cram_of({{"two_d_compression", "OFF"}, {"pr_mode", "NONE"}})});
  EXPECT_EQ(internal_error_of([&] { assembler->auto_create_pr_data(missing.get(), false, false); }),
            "allow_sof_data_not_exist");
}

}  // namespace
