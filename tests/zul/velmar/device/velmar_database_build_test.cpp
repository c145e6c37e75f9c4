// Tests of building the sector database over the generator: layouts and
// row-major records of the bundled devices of each family, skipped CNTs, the
// SDM and the west/east and test splits (bk_minichip included), the checks on
// the generator's answers, and the memory the database holds (its die grid
// included).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmar/device/velmar_database.h"
#include "velmar_database_test_support.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::array_text;
using velmar_test::internal_error_of;
using velmar_test::make_database;
using velmar_test::snippet_device;

class DatabaseBuildTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }

  // A braskel database (device "d", or `device`) over a snippet device.
  std::unique_ptr<VELMAR_DATABASE> snippet_database(const std::string& body, const std::string& device = "d",
                                                    const std::string& family = "braskel") {
    velmar_test::use_device_database(temp_dir(), snippet_device(body));
    return make_database(family, "d", "f_family", device);
  }
};

struct LayoutShape {
  std::string cnt;
  uint16_t max_x;
  uint16_t max_y;
};

// Every layout's records lie back to back in row-major order and carry their
// own index, position and layout.
void expect_layouts(VELMAR_DATABASE& db, const std::vector<LayoutShape>& shapes) {
  const auto& layouts = db.get_cnt_sector_info_list();
  ASSERT_EQ(layouts.size(), shapes.size());
  uint32_t k = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(shapes[i].cnt);
    const VELMAR_CNT_SECTOR_INFO* layout = layouts[i];
    EXPECT_EQ(layout->cnt_info->name, shapes[i].cnt);
    EXPECT_EQ(layout->max_x, shapes[i].max_x);
    EXPECT_EQ(layout->max_y, shapes[i].max_y);
    EXPECT_EQ(layout->sectors, db.get_sector_info(k));
    for (uint16_t y = 0; y < layout->max_y; ++y) {
      for (uint16_t x = 0; x < layout->max_x; ++x, ++k) {
        const VELMAR_SECTOR_INFO* sector = db.get_sector_info(k);
        EXPECT_EQ(sector->linear_index, k);
        EXPECT_EQ(sector->parent, layout);
        EXPECT_EQ(sector->x, x);
        EXPECT_EQ(sector->y, y);
        EXPECT_EQ(sector->type_name, layout->cnt_info->type.at(sector->sector_type));
        EXPECT_LE(sector->cnoc_x, 63);
        EXPECT_LE(sector->cnoc_y, 63);
        EXPECT_EQ(sector->data_mask, 0u);
      }
    }
  }
  EXPECT_EQ(db.get_sector_info_size(), k);
}

TEST_F(DatabaseBuildTest, BraskelMainSample) {
  auto db = make_database("braskel", "bk4");
  expect_layouts(*db, {{"SECTOR", 4, 3}, {"AIB", 2, 3}, {"IO", 4, 1}, {"UIB", 2, 2}});
  const auto& core = *db->get_cnt_sector_info_list()[0];
  // Sector kinds by row: cl f1 f1 cl / f6 lr ir pr / f1 f1 cl and the SDM's place.
  const char* names[] = {"cl", "f1", "f1", "cl", "f6", "lr", "ir", "pr", "f1", "f1", "cl", "dummy"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(core.sectors[i].type_name, names[i]) << i;
  EXPECT_EQ(core.sectors[6].sector_type, 5);
  EXPECT_EQ(core.sectors[7].sector_type, 12);

  const struct {
    int index;  // into the core layout
    uint16_t cnoc_x, cnoc_y;
    uint32_t word3, dir, test_dir;
  } sectors[] = {
      {0, 8, 4, 1, 0, 2},    // west, on the CNOC test path
      {1, 24, 4, 1, 0, 0},   // west
      {3, 56, 4, 1, 1, 3},   // east, on the CNOC test path
      {5, 24, 12, 0, 0, 0},  // no fourth address word
      {6, 40, 12, 1, 1, 1},  // east
      {11, 63, 63, 0, 4, 4}  // the SDM
  };
  for (const auto& s : sectors) {
    const VELMAR_SECTOR_INFO& sector = core.sectors[s.index];
    EXPECT_EQ(sector.cnoc_x, s.cnoc_x) << s.index;
    EXPECT_EQ(sector.cnoc_y, s.cnoc_y) << s.index;
    EXPECT_EQ(sector.cnoc_word3, s.word3) << s.index;
    EXPECT_EQ(sector.dir, s.dir) << s.index;
    EXPECT_EQ(sector.test_dir, s.test_dir) << s.index;
  }
  // AIB (1, 2) is the last AIB record: 12 core records come before it.
  const VELMAR_SECTOR_INFO* aib = db->get_sector_info(17);
  EXPECT_EQ(aib->parent->cnt_info->name, "AIB");
  EXPECT_EQ(aib->x, 1);
  EXPECT_EQ(aib->y, 2);
  EXPECT_EQ(aib->cnoc_x, 60);
  EXPECT_EQ(aib->type_name, "3");
  EXPECT_EQ(aib->dir, 1u);
}

TEST_F(DatabaseBuildTest, OtherFamiliesAndTheLargeDevice) {
  auto hd1 = make_database("herondale", "hd1");
  expect_layouts(*hd1, {{"SECTOR", 4, 2}, {"AIB", 2, 2}, {"IO", 2, 1}, {"ESRAM", 2, 1}});
  // Herondale reaches every sector on the west side, test sectors on test-west.
  for (uint32_t k = 0; k < hd1->get_sector_info_size(); ++k) {
    const VELMAR_SECTOR_INFO* sector = hd1->get_sector_info(k);
    if (sector->dir == 4) continue;
    EXPECT_EQ(sector->dir, 0u) << k;
  }
  EXPECT_EQ(hd1->get_sector_info(2)->test_dir, 2u);  // CNOC (30, 6) with the test flag
  EXPECT_EQ(hd1->get_sector_info(1)->type_name, "apls");

  // Cinderpeak has one CNT.
  auto cp1 = make_database("cinderpeak", "cp1");
  expect_layouts(*cp1, {{"SECTOR", 3, 2}});
  EXPECT_EQ(cp1->get_sector_info(0)->type_name, "cbssm");
  EXPECT_EQ(cp1->get_sector_info(5)->dir, 4u);

  auto bk6 = make_database("braskel", "bk6");
  expect_layouts(*bk6, {{"SECTOR", 24, 16}, {"AIB", 2, 3}, {"IO", 8, 2}, {"UIB", 2, 2}, {"DIB", 2, 1}});
}

TEST_F(DatabaseBuildTest, TheSmallDeviceSplitsItsTestSidesAtColumnFive) {
  // The bundled small device: CNOC columns 2 and 6.
  auto bundled = make_database("braskel", "bk_minichip");
  EXPECT_EQ(bundled->get_sector_info(0)->test_dir, 2u);
  EXPECT_EQ(bundled->get_sector_info(1)->test_dir, 3u);
  // Core sectors on both sides of the split, all west: CNOC columns 4 and 5
  // on the test path, and column 5 off it (its test side is its normal side).
  const std::string grid = array_text("SECTOR", 4, 1, "1, 1, 1, 0",
                                      "4, 4, 1, 0,  5, 4, 1, 0,  5, 5, 0, 0,  63, 63, 0, 0");
  auto mini = snippet_database(grid, "bk_minichip");
  const uint32_t test_dirs[] = {2, 3, 0};
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(mini->get_sector_info(k)->dir, 0u) << k;
    EXPECT_EQ(mini->get_sector_info(k)->test_dir, test_dirs[k]) << k;
  }
  // The same grid under another device name follows the west/east split.
  auto other = snippet_database(grid, "bk4");
  EXPECT_EQ(other->get_sector_info(0)->test_dir, 2u);
  EXPECT_EQ(other->get_sector_info(1)->test_dir, 2u);
}

TEST_F(DatabaseBuildTest, WestEastSplitLiesBetweenColumns31And32) {
  auto db = snippet_database(array_text("SECTOR", 5, 1, "1, 1, 1, 1, 0",
                                        "31, 0, 0, 0,  32, 0, 0, 0,  31, 1, 1, 0,  32, 63, 1, 0,  63, 63, 0, 0"));
  const struct {
    uint32_t dir, test_dir;
  } expected[] = {{0, 0}, {1, 1}, {0, 2}, {1, 3}, {4, 4}};
  for (uint32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(db->get_sector_info(k)->dir, expected[k].dir) << k;
    EXPECT_EQ(db->get_sector_info(k)->test_dir, expected[k].test_dir) << k;
  }
  // The split is the family's: on herondale and cinderpeak everything is west.
  for (const char* family : {"herondale", "cinderpeak"}) {
    VELMAR_DATABASE light(family, "d", "");
    EXPECT_EQ(light.is_direction0_cnoc_column(32), 1u) << family;
    EXPECT_EQ(light.is_direction0_cnoc_column(62), 1u) << family;
  }
}

TEST_F(DatabaseBuildTest, CntsWithoutAnArrayGetNoLayoutAndIndexesRunOn) {
  auto db = snippet_database(
      array_text("SECTOR", 5, 2, "1, 1, 1, 1, 1, 1, 1, 1, 1, 0",
                 "1, 1, 0, 0,  2, 1, 0, 0,  3, 1, 0, 0,  4, 1, 0, 0,  5, 1, 0, 0,"
                 "1, 2, 0, 0,  2, 2, 0, 0,  3, 2, 0, 0,  4, 2, 0, 0,  63, 63, 0, 0") +
      // An AIB array without its extent; no UIB array at all.
      "  fbgen_block { name: \"AIB_ARRAY\" arg { name: \"ARRAY_TYPE\" value: [0] } }\n" +
      array_text("IO", 3, 2, "0, 1, 2, 0, 1, 2",
                 "40, 0, 0, 0,  41, 0, 0, 0,  42, 0, 0, 0,  40, 1, 0, 0,  41, 1, 0, 0,  42, 1, 0, 0") +
      array_text("DIB", 1, 1, "0", "9, 60, 0, 1"));
  expect_layouts(*db, {{"SECTOR", 5, 2}, {"IO", 3, 2}, {"DIB", 1, 1}});
  const VELMAR_SECTOR_INFO* io = db->get_sector_info(15);
  EXPECT_EQ(io->x, 2);
  EXPECT_EQ(io->y, 1);
  EXPECT_EQ(io->cnoc_x, 42);
  EXPECT_EQ(io->type_name, "3");
}

TEST_F(DatabaseBuildTest, BadArraysAreRefused) {
  const struct {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"CNOC column 63 off the SDM", array_text("SECTOR", 1, 1, "1", "63, 10, 0, 0"), "cnoc_x < M_SDM_X_ADDRESS"},
      {"CNOC address beyond the SDM's", array_text("SECTOR", 1, 1, "1", "10, 64, 0, 0"),
       "m_sector_list[cnt_index].cnoc_x <= M_SDM_X_ADDRESS && m_sector_list[cnt_index].cnoc_y <= M_SDM_Y_ADDRESS"},
      {"CNOC column cut to 16 bits", array_text("SECTOR", 1, 1, "1", "65546, 1, 0, 0"),
       "m_sector_list[cnt_index].cnoc_x <= M_SDM_X_ADDRESS && m_sector_list[cnt_index].cnoc_y <= M_SDM_Y_ADDRESS"},
      {"test flag", array_text("SECTOR", 1, 1, "1", "10, 1, 2, 0"), "cnoc_test == 0 || cnoc_test == 1"},
      {"kind one past the list", array_text("SECTOR", 1, 1, "37", "10, 1, 0, 0"),
       "NPCF for CNT SECTOR has sector type index of 37, but Velmarizer has database of size 37 only"},
      {"kind cut to 8 bits", array_text("IO", 1, 1, "257", "10, 1, 0, 0"),
       "NPCF for CNT IO has sector type index of 257, but Velmarizer has database of size 3 only"},
      {"no columns", array_text("SECTOR", 0, 2, "", ""), "max_x > 0"},
      {"no rows", array_text("SECTOR", 2, 0, "", ""), "max_y > 0"},
      {"columns beyond 16 bits", array_text("SECTOR", 65536, 1, "", ""),
       "CNT SECTOR has a grid of 65536 x 1 sectors; a sector grid has at most 65535 columns and 65535 rows"},
  };
  for (const auto& c : cases) {
    velmar_test::use_device_database(temp_dir(), snippet_device(c.body));
    EXPECT_EQ(internal_error_of([&] { make_database("braskel", "d", "f_family"); }), c.error) << c.what;
  }
  EXPECT_EQ(internal_error_of([&] { VELMAR_DATABASE(nullptr, "braskel", "bk4"); }), "generator != NULL");
  velmar_test::use_bundled_installation();
  EXPECT_EQ(internal_error_of([&] { make_database("grellan", "bk4", "braskel_family"); }),
            "Unsupported database family grellan");
  // The family is taken exactly as given.
  EXPECT_EQ(internal_error_of([&] { make_database("Braskel", "bk4", "braskel_family"); }),
            "Unsupported database family Braskel");
  EXPECT_EQ(internal_error_of([&] { VELMAR_DATABASE("braskel_family", "bk4", "SECTOR"); }),
            "Unsupported database family braskel_family");
}

TEST_F(DatabaseBuildTest, AGeneratorThatAnswersDifferentlyIsRefusedWithoutOverrun) {
  using Extent = velmar_test::ScriptedGenerator::Extent;
  const struct {
    const char* what;
    std::vector<Extent> sector;
    std::vector<Extent> io;
    std::string error;
  } cases[] = {
      {"grid grows", {{2, 1}, {3, 1}}, {{1, 1}}, "cnt_index + max_x * max_y <= m_sector_info_size"},
      {"array appears", {{2, 1}}, {{0, 0, false}, {1, 1}}, "cnt_index + max_x * max_y <= m_sector_info_size"},
      {"grid shrinks", {{2, 2}, {2, 1}}, {{1, 1}}, "cnt_index == m_sector_info_size"},
      {"array disappears", {{2, 1}}, {{1, 1}, {0, 0, false}}, "cnt_index == m_sector_info_size"},
  };
  for (const auto& c : cases) {
    velmar_test::ScriptedGenerator generator;
    generator.script("SECTOR", c.sector);
    generator.script("IO", c.io);
    EXPECT_EQ(internal_error_of([&] { VELMAR_DATABASE(&generator, "braskel", "d"); }), c.error) << c.what;
  }
}

TEST_F(DatabaseBuildTest, TheDatabaseRegistersWhatItOwnsAndFreesIt) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  size_t grid_blocks = 0;
  {
    VELMAR_BRASKEL_DIE_INFO grid;
    grid_blocks = VELMAR_SETTING_MGR::get_mem_ptr_count();
  }
  {
    auto db = make_database("braskel", "bk4");
    // Its die grid, four layouts and the sector array.
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), grid_blocks + 5);
  }
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  // A failed build leaves nothing registered behind.
  velmar_test::ScriptedGenerator generator;
  generator.script("SECTOR", {{2, 1}});
  generator.script("IO", {{1, 1}, {2, 1}});
  EXPECT_NE(internal_error_of([&] { VELMAR_DATABASE(&generator, "braskel", "d"); }), "");
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(DatabaseBuildTest, StandAloneRunsPrintEachLayout) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_info_offset(2);
  make_database("herondale", "hd1");
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  std::vector<std::string> expected = {
      "Get SECTOR layout (Max X:   4, Max Y:   2)",
      "Get AIB    layout (Max X:   2, Max Y:   2)",
      "Get IO     layout (Max X:   2, Max Y:   1)",
      "Get ESRAM  layout (Max X:   2, Max Y:   1)",
  };
  EXPECT_EQ(capture().texts(0), expected);
  for (const auto& record : capture().records()) EXPECT_EQ(record.indentation, 2u);
}

}  // namespace
