// Tests of the cinderpeak family assembler's sector groups: one group per
// sector, row by row, whatever the style or group size, over a snippet device
// "cp9" (a 2 x 2 core grid) and the bundled CP1 (whose SDM stands at x2y1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "variant_test_support.h"
#include "velmar/assembler/velmar_cinderpeak.h"

namespace {

using velmar_test::GridSector;
using velmar_test::internal_error_of;
using velmar_test::xy;
using Groups = std::vector<std::vector<uint32_t>>;

// Each test in this fixture runs against a device database that holds only the snippet device cp9,
// written into the test's temporary directory.
class CinderpeakTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // The second entry is the only one that ends in 0, and x1y0 is the one sector the cnoc_only
    // case below drops.
    const std::vector<GridSector> grid = {{1, 6, 8, 0, 1}, {1, 18, 8, 0, 0}, {1, 6, 16, 0, 1}, {1, 18, 16, 0, 1}};
    // The snippet registers the device under the name cp9, which is the name VariantRun opens
    // below.
    velmar_test::use_device_database(
        temp_dir(), velmar_test::device_snippet(309, "CP9", "cinderpeak", "cp9", velmar_test::grid_block("SECTOR", 2, grid)),
        true);
  }
};

// Every style and group size gives single-sector groups in row order (x0y0, x1y0, x0y1, x1y1).
// This holds even for a filter listed out of order: {x1y1, x0y1} comes back as x0y1 then x1y1.
TEST_F(CinderpeakTest, OneGroupPerSectorRowByRow) {
  velmar_test::VariantRun<VELMAR_CINDERPEAK> run("cp9");
  const Groups all = {{xy(0, 0)}, {xy(1, 0)}, {xy(0, 1)}, {xy(1, 1)}};
  const struct {
    ZUL_COMMON_XML_ENUM kind;
    bool cnoc_only;
    uint32_t style;
    uint32_t group_size;
    std::vector<uint32_t> filter;
    Groups expected;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_BRAM, false, 0, 2, {}, all},
      {ZUL_COMMON_XML_ENUM_XCVR, false, 2, 2, {}, all},
      {ZUL_COMMON_XML_ENUM_BRAM, false, 1, 8, {}, all},
      // cnoc_only drops x1y0, which lacks the CNOC flag.
      {ZUL_COMMON_XML_ENUM_BRAM, true, 0, 2, {}, {{xy(0, 0)}, {xy(0, 1)}, {xy(1, 1)}}},
      {ZUL_COMMON_XML_ENUM_BRAM, false, 0, 2, {xy(1, 1)}, {{xy(1, 1)}}},
      {ZUL_COMMON_XML_ENUM_BRAM, false, 0, 2, {xy(1, 1), xy(0, 1)}, {{xy(0, 1)}, {xy(1, 1)}}},
  };
  for (const auto& c : cases) {
    // Only the kind, cnoc_only, style, filter and group size vary between cases. The streamed kind
    // and style name the failing case in the loop's output.
    EXPECT_EQ(run.assembler->auto_create_sector_groups(c.kind, true, c.cnoc_only, false, true, c.style, c.filter,
                                                       c.group_size, true),
              c.expected)
        << zul_xml_enum_name(c.kind) << " style " << c.style;
  }
  // A CRAM request on cp9 gets no groups: it stops at the internal check that the sector
  // information is present.
  EXPECT_EQ(internal_error_of([&] {
              run.assembler->auto_create_sector_groups(ZUL_COMMON_XML_ENUM_CRAM, false, false, false, false, 0, {}, 2,
                                                       false);
            }),
            "cnt_sector_info != nullptr");
  EXPECT_EQ(run.assembler->get_family_tag(), "cp");
}

// On the bundled CP1, a filter holding only the SDM's x2y1 gives no group at all, while no filter
// gives five groups.
TEST_F(CinderpeakTest, TheSdmIsNoSector) {
  // Replaces the snippet database with the bundled installation, so that cp1 can be opened.
  velmar_test::use_bundled_installation();
  velmar_test::VariantRun<VELMAR_CINDERPEAK> run("cp1");
  EXPECT_EQ(run.assembler->auto_create_sector_groups(ZUL_COMMON_XML_ENUM_BRAM, false, true, false, false, 0, {xy(2, 1)},
                                                     2, false),
            Groups{});
  EXPECT_EQ(run.assembler->auto_create_sector_groups(ZUL_COMMON_XML_ENUM_BRAM, false, true, false, false, 0, {}, 2, false)
                .size(),
            5u);
}

}  // namespace
