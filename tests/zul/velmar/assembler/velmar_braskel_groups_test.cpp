// Tests of the braskel family assembler: grouping styles, the automatic
// sector groups of styles 1 to 4 (with the sector-group table of "bk5"), and
// the per-direction limits of PR sectors and of a data element's sectors.
//
// The snippet devices "bk5" (which the sector-group table names) and "bk7"
// (which it does not) share one core grid (x across, y down; CNOC columns 8
// and 16 lie west of the SDM, 40 and 48 east):
//   y0: f1 | f1 | f1 | f1
//   y1: f1 | ir | f1 | pr
//   y2: f1 | pr | f1 | ir
//   y3: f1 | f1 | f1 | SDM
// The direction lists walk x outer, y inner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "variant_test_support.h"
#include "velmar/assembler/velmar_braskel.h"

namespace {

using velmar_test::GridSector;
using velmar_test::internal_error_of;
using velmar_test::xy;
using Groups = std::vector<std::vector<uint32_t>>;

constexpr uint32_t F1 = 2, IR = 5, PR = 12;

std::string core_grid() {
  const uint32_t types[4][4] = {{F1, F1, F1, F1}, {F1, IR, F1, PR}, {F1, PR, F1, IR}, {F1, F1, F1, F1}};
  const uint32_t columns[4] = {8, 16, 40, 48};
  std::vector<GridSector> sectors;
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) sectors.push_back({types[y][x], columns[x], 4 + 8 * y, 0, 1});
  }
  sectors.back() = {0, 63, 63, 0, 0};
  return velmar_test::grid_block("SECTOR", 4, sectors);
}

class BraskelTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    const std::string grid = core_grid();
    velmar_test::use_device_database(temp_dir(),
                                     velmar_test::device_snippet(905, "BK5", "braskel", "bk5", grid) +
                                         velmar_test::device_snippet(907, "BK7", "braskel", "bk7", grid),
                                     true);
  }
};

TEST_F(BraskelTest, GroupingStyleOfAKind) {
  velmar_test::VariantRun<VELMAR_BRASKEL> run("bk5");
  const struct {
    ZUL_COMMON_XML_ENUM kind;
    bool fine;
    uint32_t style;
    bool table;
    uint32_t expected;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_CRAM, true, 6, true, 6},      {ZUL_COMMON_XML_ENUM_BBUS, true, 0, true, 1},
      {ZUL_COMMON_XML_ENUM_BBUS, false, 0, true, 2},     {ZUL_COMMON_XML_ENUM_CRAM, false, 0, false, 3},
      {ZUL_COMMON_XML_ENUM_CRAM, false, 0, true, 4},     {ZUL_COMMON_XML_ENUM_DIB_BBUS, false, 0, false, 3},
      {ZUL_COMMON_XML_ENUM_ERAM, false, 0, true, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run.assembler->get_sector_grouping_style(c.kind, c.fine, c.style, c.table), c.expected)
        << zul_xml_enum_name(c.kind) << " " << c.fine << " " << c.style << " " << c.table;
  }
  EXPECT_EQ(internal_error_of([&] {
              run.assembler->get_sector_grouping_style(ZUL_COMMON_XML_ENUM_ESRAM_BBUS, false, 0, false);
            }),
            "Unsupported ESRAM_BBUS data for auto-creation");
}

TEST_F(BraskelTest, AutomaticGroupsByStyle) {
  const struct {
    const char* device;
    ZUL_COMMON_XML_ENUM kind;
    uint32_t style;
    bool table;
    std::vector<uint32_t> filter;
    Groups expected;
  } cases[] = {
      // Style 1: WEST and EAST alternate until one side runs out (W1, E1, W2, W3).
      {"bk5", ZUL_COMMON_XML_ENUM_CRAM, 1, false, {xy(0, 0), xy(0, 1), xy(0, 2), xy(2, 0)},
       {{xy(0, 0)}, {xy(2, 0)}, {xy(0, 1)}, {xy(0, 2)}}},
      // Style 3, group size 2, five WEST and three EAST of one type.
      {"bk5", ZUL_COMMON_XML_ENUM_CRAM, 3, false,
       {xy(0, 0), xy(0, 1), xy(0, 2), xy(0, 3), xy(1, 0), xy(2, 0), xy(2, 1), xy(2, 2)},
       {{xy(0, 0), xy(0, 1), xy(2, 0), xy(2, 1)}, {xy(0, 2), xy(0, 3), xy(2, 2)}, {xy(1, 0)}}},
      // Style 3 keeps the types apart.
      {"bk5", ZUL_COMMON_XML_ENUM_CRAM, 3, false, {xy(0, 0), xy(1, 1), xy(2, 0)},
       {{xy(0, 0), xy(2, 0)}, {xy(1, 1)}}},
      // BBUS (style 2): all in one group, WEST first.
      {"bk5", ZUL_COMMON_XML_ENUM_BBUS, 0, false, {xy(2, 0), xy(0, 0), xy(3, 1)},
       {{xy(0, 0), xy(2, 0), xy(3, 1)}}},
      // Style 4 on bk5: "ir" leads the shared groups, every "pr" sector is a group of its own after them.
      {"bk5", ZUL_COMMON_XML_ENUM_CRAM, 0, true, {},
       {{xy(1, 1), xy(0, 0), xy(3, 2), xy(2, 0)},
        {xy(0, 1), xy(0, 2), xy(2, 1), xy(2, 2)},
        {xy(0, 3), xy(1, 0), xy(2, 3), xy(3, 0)},
        {xy(1, 3)},
        {xy(1, 2)},
        {xy(3, 1)}}},
      // A type with EAST sectors only has no name through its WEST list: no record matches it.
      {"bk5", ZUL_COMMON_XML_ENUM_CRAM, 4, true, {xy(0, 0), xy(3, 1)}, {{xy(0, 0), xy(3, 1)}}},
      // A "pr" sector stays alone even when one shared group would take it.
      {"bk5", ZUL_COMMON_XML_ENUM_ERAM, 4, true, {xy(1, 2), xy(0, 0)}, {{xy(0, 0)}, {xy(1, 2)}}},
      // Style 4 without a table for the device or the family: style 3 over all types joined.
      {"bk7", ZUL_COMMON_XML_ENUM_CRAM, 0, true, {},
       {{xy(0, 0), xy(0, 1), xy(2, 0), xy(2, 1)},
        {xy(0, 2), xy(0, 3), xy(2, 2), xy(2, 3)},
        {xy(1, 0), xy(1, 3), xy(3, 0), xy(3, 2)},
        {xy(1, 1), xy(1, 2), xy(3, 1)}}},
  };
  for (const auto& c : cases) {
    velmar_test::VariantRun<VELMAR_BRASKEL> run(c.device);
    EXPECT_EQ(run.assembler->auto_create_sector_groups(c.kind, false, true, false, false, c.style, c.filter, 2, c.table),
              c.expected)
        << c.device << " " << zul_xml_enum_name(c.kind) << " style " << c.style;
  }
}

TEST_F(BraskelTest, AutomaticGroupErrors) {
  velmar_test::VariantRun<VELMAR_BRASKEL> run("bk5");
  EXPECT_EQ(internal_error_of([&] {
              run.assembler->auto_create_sector_groups(ZUL_COMMON_XML_ENUM_CRAM, false, true, false, false, 5, {}, 2,
                                                       false);
            }),
            "Unsupported CRAM data grouping style 5 for auto-creation");
  EXPECT_EQ(internal_error_of([&] {
              run.assembler->auto_create_sector_groups(ZUL_COMMON_XML_ENUM_ESRAM_BBUS, false, true, false, false, 0, {},
                                                       2, false);
            }),
            "m_current_cnt_sector_info != NULL");
}

TEST_F(BraskelTest, PrSectorsPerDirection) {
  velmar_test::VariantRun<VELMAR_BRASKEL> run("bk5");
  EXPECT_EQ(internal_error_of([&] { run.assembler->check_pr_sector_grouping(2, 2); }), "");
  EXPECT_EQ(internal_error_of([&] { run.assembler->check_pr_sector_grouping(3, 0); }),
            "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 2 sectors, but "
            "detected 3 (WEST) sectors + 0 (EAST) sectors");
  EXPECT_NE(internal_error_of([&] { run.assembler->check_pr_sector_grouping(1, 3); }), "");
}

TEST_F(BraskelTest, SectorLimitsOfADataElement) {
  const std::string cram =
      "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 sectors, but "
      "detected %d (WEST) sectors + %d (EAST) sectors";
  const struct {
    const char* section;
    const char* data;
    uint8_t test_mode;
    uint32_t two_d;
    uint32_t counts[4];
    std::string error;
  } cases[] = {
      {"TEST", "CRAM", 0, 0, {3, 3, 0, 0}, ""},
      {"IO", "CRAM", 0, 0, {3, 0, 0, 0},
       "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 sectors, but "
       "detected 3 (WEST) sectors + 0 (EAST) sectors"},
      {"PR", "ERAM", 0, 0, {2, 3, 0, 0},
       "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 sectors, but "
       "detected 2 (WEST) sectors + 3 (EAST) sectors"},
      {"CORE", "BBUS", 0, 0, {5, 5, 0, 0}, ""},
      {"TEST", "CRAM_HIPI", 1, 0, {2, 2, 2, 2}, ""},
      {"TEST", "CRAM", 1, 0, {2, 2, 2, 3},
       "Invalid grouping of CRAM/ERAM(non-2d)/CRAM_HIPI sectors in CNOC test mode, each direction can only have "
       "maximum of 2 sectors,\n but detected 2 (WEST), 2 (EAST), 2 (TEST_WEST) and 3 (TEST_EAST)"},
      {"TEST", "ERAM", 1, 1, {0, 3, 0, 0},
       "Invalid grouping of CRAM/ERAM(non-2d)/CRAM_HIPI sectors in CNOC test mode, each direction can only have "
       "maximum of 2 sectors,\n but detected 0 (WEST), 3 (EAST), 0 (TEST_WEST) and 0 (TEST_EAST)"},
      {"TEST", "ERAM", 1, 3, {1, 1, 1, 1}, ""},
      {"TEST", "ERAM", 1, 2, {1, 1, 2, 1},
       "Invalid grouping of ERAM(2d) sectors in CNOC test mode, each direction can only have maximum of 1 "
       "sectors,\n but detected 1 (WEST), 1 (EAST), 2 (TEST_WEST) and 1 (TEST_EAST)"},
  };
  velmar_test::VariantRun<VELMAR_BRASKEL> run("bk5");
  FBGEN_MGR_PARAM* param = run.assembler->get_generator()->get_mgr_param();
  for (const auto& c : cases) {
    run.assembler->start_section_tracker(c.section);
    run.assembler->m_uppercase_data_name = c.data;
    param->bk_cnoc_test_mode = c.test_mode;
    param->bk_2d_compression = c.two_d;
    EXPECT_EQ(internal_error_of([&] {
                run.assembler->check_sector_group_limits(c.counts[0], c.counts[1], c.counts[2], c.counts[3]);
              }),
              c.error)
        << c.section << " " << c.data << " test mode " << int(c.test_mode);
  }
}

}  // namespace
