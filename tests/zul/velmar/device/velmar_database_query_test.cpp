// Tests of the sector queries on the bundled braskel and herondale samples:
// the CNT loop and selections, address resolution by grid position and by
// CNOC address, direction codes, bits and masks, direction lists, the tile
// dies behind AIB sectors, and the data marks.
//
// The bk4 core grid (x across, y down; kind, CNOC x, marks):
//   y0: cl 8 test | f1 24      | f1 40      | cl 56 test
//   y1: f6 8      | lr 24 no-w3| ir 40      | pr 56
//   y2: f1 8      | f1 24      | cl 40      | SDM (63, 63)
// CNOC columns 8 and 24 are west of the SDM, 40 and 56 east.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velmar/device/velmar_database.h"
#include "velmar_database_test_support.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_database;
using XY = ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS;

// Each test gets a fresh braskel bk4 database over the bundled installation.
class DatabaseQueryTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    db = make_database("braskel", "bk4");
  }
  void TearDown() override {
    // The database is released before the base TearDown runs.
    db.reset();
    VelmarTest::TearDown();
  }
  std::unique_ptr<VELMAR_DATABASE> db;
};

// Packs y into the upper 16 bits and x into the lower 16, the form the position lists return. For
// example, pos(1, 2) = 0x20001. This form only holds x below 65536.
constexpr uint32_t pos(uint32_t x, uint32_t y) { return y << 16 | x; }

XY address(ZUL_COMMON_XML_ENUM type, uint32_t x, uint32_t y, uint32_t cnoc_x = 0, uint32_t cnoc_y = 0) {
  XY a{};
  // No expected index below is 0xFFFFFFFF, so the checks show the index was written by the call.
  a.linear_index = 0xFFFFFFFF;
  a.type = type;
  a.x = x;
  a.y = y;
  a.cnoc_x = cnoc_x;
  a.cnoc_y = cnoc_y;
  return a;
}

TEST_F(DatabaseQueryTest, CntLoopAndSelections) {
  db->reset_cnt_loop();
  // The node name "lsm" finds the SECTOR layout.
  ASSERT_TRUE(db->get_possible_cnt_in_loop("lsm"));
  EXPECT_EQ(db->get_current_cnt_sector_info()->cnt_info->name, "SECTOR");
  // One layout per CNT: a second call with the same name ends the loop.
  EXPECT_FALSE(db->get_possible_cnt_in_loop("lsm"));
  // Once the loop ends there is no current layout left.
  EXPECT_EQ(internal_error_of([&] { db->get_current_cnt_sector_info(); }), "m_current_cnt_sector_info != NULL");
  // An empty name visits every layout in order.
  db->reset_cnt_loop();
  std::vector<std::string> visited;
  while (db->get_possible_cnt_in_loop("")) visited.push_back(db->get_current_cnt_sector_info()->cnt_info->name);
  // The order of these names is the order of linear indices: SECTOR 4×3 takes 0–11, AIB 2×3 takes
  // 12–17, IO 4×1 takes 18–21 and UIB 2×2 takes 22–25.
  EXPECT_EQ(visited, (std::vector<std::string>{"SECTOR", "AIB", "IO", "UIB"}));

  const struct {
    const char* in;
    const char* out;
  } names[] = {{"lsm", "SECTOR"}, {"CBSSM", "SECTOR"}, {"taskel", "AIB"}, {"uib", "UIB"}, {"TASKEL_CAL", "TASKEL_CAL"}};
  // Node names map to their CNT, and other names come back upper-cased. A name with no mapping,
  // such as TASKEL_CAL, is kept.
  for (const auto& n : names) EXPECT_EQ(VELMAR_DATABASE::normalize_cnt_name(n.in), n.out) << n.in;

  // Selecting a CNT leaves no current sector, so get_current_sector then fails.
  db->select_cnt("taskel");
  EXPECT_EQ(db->get_current_cnt_sector_info()->cnt_info->name, "AIB");
  EXPECT_EQ(internal_error_of([&] { db->get_current_sector(); }), "m_sector != NULL");
  const VELMAR_SECTOR_INFO* aib = db->select_sector(1, 2);
  EXPECT_EQ(aib, db->get_current_sector());
  // Linear index = first index of the CNT plus y × max_x + x. Here 12 + 2 × 2 + 1 = 17.
  EXPECT_EQ(aib->linear_index, 17u);
  EXPECT_EQ(internal_error_of([&] { db->select_sector(2, 0); }), "x < m_current_cnt_sector_info->max_x");
  EXPECT_EQ(internal_error_of([&] { db->select_sector(0, 3); }), "y < m_current_cnt_sector_info->max_y");
  EXPECT_EQ(internal_error_of([&] { db->select_cnt(""); }), "!cnt_name.empty()");
  // DIB is a known name but bk4 has no DIB layout.
  EXPECT_EQ(internal_error_of([&] { db->select_cnt("DIB"); }), "get_possible_cnt_in_loop(cnt_name)");
  // The failed select_cnt cleared the current layout.
  EXPECT_EQ(internal_error_of([&] { db->select_sector(0, 0); }), "m_current_cnt_sector_info != NULL");

  // The first CNT that receives a data kind.
  VELMAR_CNT_SECTOR_INFO* layout = db->find_cnt_with_data("TASKEL_CSR");
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->cnt_info->name, "AIB");
  EXPECT_EQ(db->get_current_cnt_sector_info(), layout);
  EXPECT_EQ(db->get_found_data_name(), "TASKEL_CSR");
  EXPECT_EQ(db->find_cnt_with_data("DIB_BBUS"), nullptr);  // braskel knows it, bk4 has no DIB
  EXPECT_EQ(db->find_cnt_with_data("cram"), nullptr);      // names are exact
  EXPECT_EQ(db->get_found_data_name(), "");
  EXPECT_EQ(internal_error_of([&] { db->get_current_cnt_sector_info(); }), "m_current_cnt_sector_info != NULL");

  // By CNOC address, over every layout; the SDM's own place is found too.
  const VELMAR_SECTOR_INFO* uib = db->find_sector_by_cnoc(58, 52);
  ASSERT_NE(uib, nullptr);
  EXPECT_EQ(uib->parent->cnt_info->name, "UIB");
  EXPECT_EQ(db->get_current_sector(), uib);
  EXPECT_EQ(db->get_current_cnt_sector_info(), uib->parent);
  const VELMAR_SECTOR_INFO* sdm = db->find_sector_by_cnoc(63, 63);
  ASSERT_NE(sdm, nullptr);
  // The SDM's place carries dir 4, which direction codes accept only with force_west.
  EXPECT_EQ(sdm->dir, 4u);
  EXPECT_EQ(db->find_sector_by_cnoc(8, 5), nullptr);
  EXPECT_EQ(internal_error_of([&] { db->get_current_sector(); }), "m_current_cnt_sector_info != NULL");

  EXPECT_EQ(db->get_sector_info(25)->parent->cnt_info->name, "UIB");
  // 26 is the total sector count (12 + 6 + 4 + 4).
  EXPECT_EQ(internal_error_of([&] { db->get_sector_info(26); }), "linear_index < m_sector_info_size");
}

TEST_F(DatabaseQueryTest, AddressesByGridPosition) {
  // In grid mode (true) the call fills the type, the linear index (1 × 4 + 2 = 6) and the CNOC
  // coordinates, and selects the sector.
  XY a = address(ZUL_COMMON_XML_ENUM__INVALID__, 2, 1);
  EXPECT_EQ(db->get_xy_address_info(true, &a, "SECTOR"), "SECTOR");
  EXPECT_EQ(a.type, ZUL_COMMON_XML_ENUM_SECTOR);
  EXPECT_EQ(a.linear_index, 6u);
  EXPECT_EQ(a.cnoc_x, 40u);
  EXPECT_EQ(a.cnoc_y, 12u);
  EXPECT_EQ(db->get_current_sector()->type_name, "ir");

  // The address's own type names the CNT.
  a = address(ZUL_COMMON_XML_ENUM_AIB, 0, 1);
  EXPECT_EQ(db->get_xy_address_info(true, &a, ""), "AIB");
  EXPECT_EQ(a.type, ZUL_COMMON_XML_ENUM_AIB);
  EXPECT_EQ(a.cnoc_x, 2u);
  EXPECT_EQ(a.cnoc_y, 32u);
  EXPECT_EQ(a.linear_index, 14u);

  // A node name (LSM) selects its CNT's layout, but the address takes the
  // node's own type, which is no sector kind.
  a = address(ZUL_COMMON_XML_ENUM__INVALID__, 0, 2);
  // The failing call has already set the type, selected SECTOR and written index 8 (2 × 4 + 0)
  // before refusing the LSM type.
  EXPECT_EQ(internal_error_of([&] { db->get_xy_address_info(true, &a, "LSM"); }),
            "get_xy_address_info() Invalid sector type");
  EXPECT_EQ(a.type, ZUL_COMMON_XML_ENUM_LSM);
  EXPECT_EQ(db->get_current_cnt_sector_info()->cnt_info->name, "SECTOR");
  EXPECT_EQ(a.linear_index, 8u);

  // An x or y equal to the CNT's max is out of range. ESRAM is known but bk4 has no ESRAM layout.
  // The SDM's place lies inside the grid but is refused on its CNOC (63, 63).
  const struct {
    const char* what;
    XY address;
    const char* cnt;
    std::string error;
  } failures[] = {
      {"no CNT", address(ZUL_COMMON_XML_ENUM__INVALID__, 0, 0), "",
       "Missing Sector CNT information to get_xy_address_info()"},
      {"type and name differ", address(ZUL_COMMON_XML_ENUM_IO, 0, 0), "AIB",
       "get_xy_address_info() Mismatch sector name"},
      {"node name beside its CNT's type", address(ZUL_COMMON_XML_ENUM_AIB, 1, 0), "TASKEL",
       "get_xy_address_info() Mismatch sector name"},
      {"x at max_x", address(ZUL_COMMON_XML_ENUM__INVALID__, 4, 0), "SECTOR", "CNT SECTOR x4y0 out of range (max x4y3"},
      {"y at max_y", address(ZUL_COMMON_XML_ENUM_IO, 1, 1), "", "CNT IO x1y1 out of range (max x4y1"},
      {"CNT without layout", address(ZUL_COMMON_XML_ENUM_ESRAM, 0, 0), "", "get_possible_cnt_in_loop(cnt_name)"},
      {"the SDM's place", address(ZUL_COMMON_XML_ENUM_SECTOR, 3, 2), "",
       "CNT \"SECTOR\", get_xy_address_info() CNOC x,y (63, 63) out of range (x, y, cnoc_x, cnoc_y, dir, test_dir) = "
       "(3, 2, 63, 63 4 4)"},
      // A kind of its own node is not a sector kind of an address.
      {"LSM type", address(ZUL_COMMON_XML_ENUM_LSM, 0, 0), "", "get_xy_address_info() Invalid sector type"},
  };
  for (const auto& f : failures) {
    // Each row works on its own copy, so a partly filled address never leaks into the next row.
    XY copy = f.address;
    EXPECT_EQ(internal_error_of([&] { db->get_xy_address_info(true, &copy, f.cnt); }), f.error) << f.what;
  }
}

TEST_F(DatabaseQueryTest, AddressesByCnocAddress) {
  // In CNOC mode (false) the call looks the sector up by cnoc_x and cnoc_y, then writes its x, y,
  // type and index back.
  XY a = address(ZUL_COMMON_XML_ENUM__INVALID__, 0, 0, 60, 36);
  EXPECT_EQ(db->get_xy_address_info(false, &a, ""), "AIB");
  EXPECT_EQ(a.type, ZUL_COMMON_XML_ENUM_AIB);
  EXPECT_EQ(a.x, 1u);
  EXPECT_EQ(a.y, 2u);
  EXPECT_EQ(a.linear_index, 17u);
  EXPECT_EQ(db->get_current_cnt_sector_info()->cnt_info->name, "AIB");

  a = address(ZUL_COMMON_XML_ENUM_SECTOR, 0, 0, 56, 4);
  EXPECT_EQ(db->get_xy_address_info(false, &a, "SECTOR"), "SECTOR");
  EXPECT_EQ(a.x, 3u);
  EXPECT_EQ(a.y, 0u);

  const struct {
    const char* what;
    XY address;
    const char* cnt;
    // A type that names a different CNT than the one found fails with "layout", while a name that
    // does so fails with "sector name". The node name "lsm" is not accepted as the SECTOR name
    // here. In the SDM row the message shows the found sector's 3, 2, not the address's 7, 7.
    std::string error;
  } failures[] = {
      {"no sector there", address(ZUL_COMMON_XML_ENUM__INVALID__, 0, 0, 9, 9), "", "m_sector != NULL"},
      {"type of another CNT", address(ZUL_COMMON_XML_ENUM_IO, 0, 0, 60, 36), "",
       "get_xy_address_info() Mismatch layout name"},
      {"name of another CNT", address(ZUL_COMMON_XML_ENUM__INVALID__, 0, 0, 60, 36), "IO",
       "get_xy_address_info() Mismatch sector name"},
      {"node name of the CNT", address(ZUL_COMMON_XML_ENUM_SECTOR, 0, 0, 56, 4), "lsm",
       "get_xy_address_info() Mismatch sector name"},
      {"the SDM", address(ZUL_COMMON_XML_ENUM__INVALID__, 7, 7, 63, 63), "",
       "CNT \"SECTOR\", get_xy_address_info() CNOC x,y (63, 63) out of range (x, y, cnoc_x, cnoc_y, dir, test_dir) = "
       "(3, 2, 63, 63 4 4)"},
  };
  for (const auto& f : failures) {
    XY copy = f.address;
    EXPECT_EQ(internal_error_of([&] { db->get_xy_address_info(false, &copy, f.cnt); }), f.error) << f.what;
  }

  // get_sector_address copies the current sector and leaves the type alone.
  db->select_cnt("UIB");
  db->select_sector(1, 1);
  XY b = address(ZUL_COMMON_XML_ENUM_DIB, 0, 0);
  // The sector's index, CNOC and grid fields are copied, while the preset DIB type stays.
  db->get_sector_address(&b);
  EXPECT_EQ(b.linear_index, 25u);
  EXPECT_EQ(b.cnoc_x, 58u);
  EXPECT_EQ(b.cnoc_y, 52u);
  EXPECT_EQ(b.x, 1u);
  EXPECT_EQ(b.y, 1u);
  EXPECT_EQ(b.type, ZUL_COMMON_XML_ENUM_DIB);
}

TEST_F(DatabaseQueryTest, DirectionCodesBitsAndMasks) {
  auto herondale = make_database("herondale", "hd1");
  // dir 0 or 1 gives WEST or EAST. test_dir 2 or 3 gives the test directions only when test_mode
  // is set. force_west overrides both. Bits are WEST 1, EAST 2, TEST_WEST 4 and TEST_EAST 8.
  // Herondale gives WEST for every row.
  const struct {
    uint32_t dir, test_dir;
    bool force_west, test_mode;
    ZUL_COMMON_XML_ENUM braskel;
    uint32_t bit;
  } cases[] = {
      {0, 0, false, false, ZUL_COMMON_XML_ENUM_WEST, 1},      {1, 1, false, false, ZUL_COMMON_XML_ENUM_EAST, 2},
      {0, 2, false, true, ZUL_COMMON_XML_ENUM_TEST_WEST, 4},  {1, 3, false, true, ZUL_COMMON_XML_ENUM_TEST_EAST, 8},
      {1, 3, false, false, ZUL_COMMON_XML_ENUM_EAST, 2},      {1, 1, false, true, ZUL_COMMON_XML_ENUM_EAST, 2},
      {1, 3, true, true, ZUL_COMMON_XML_ENUM_WEST, 1},        {4, 4, true, false, ZUL_COMMON_XML_ENUM_WEST, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dir << " " << c.test_dir << " " << c.force_west << " " << c.test_mode);
    EXPECT_EQ(db->get_sector_direction_code(c.dir, c.test_dir, c.force_west, c.test_mode), c.braskel);
    EXPECT_EQ(db->get_sector_direction_bit(c.dir, c.test_dir, c.force_west, c.test_mode), c.bit);
    EXPECT_EQ(herondale->get_sector_direction_code(c.dir, c.test_dir, c.force_west, c.test_mode),
              ZUL_COMMON_XML_ENUM_WEST);
  }
  // The SDM's dir 4 is refused without force_west. Dir 5 is refused even for the bit.
  EXPECT_EQ(internal_error_of([&] { db->get_sector_direction_code(4, 4, false, true); }), "Unsupported DIR 4");
  EXPECT_EQ(internal_error_of([&] { db->get_sector_direction_bit(5, 5, false, false); }), "Unsupported DIR 5");

  // 3 is WEST | EAST, and test mode adds 4 and 8 to give 15. force_west narrows the mask to 1, and
  // herondale gives 1 even in test mode.
  EXPECT_EQ(db->get_cnt_direction_mask("SECTOR", false, false), 3u);
  EXPECT_EQ(db->get_cnt_direction_mask("lsm", false, true), 15u);
  EXPECT_EQ(db->get_cnt_direction_mask("SECTOR", true, true), 1u);
  EXPECT_EQ(db->get_cnt_direction_mask("UIB", false, false), 3u);
  EXPECT_EQ(herondale->get_cnt_direction_mask("SECTOR", false, true), 1u);
  EXPECT_EQ(internal_error_of([&] { db->get_cnt_direction_mask("ESRAM", false, false); }),
            "get_possible_cnt_in_loop(cnt_name)");
}

// The four lists of a direction list, each as one vector per sector type
// that has entries: {type, positions}.
struct DirectionLists {
  // Each pair holds a sector type index and the packed positions of that type.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> west, test_west, east, test_east;
};

// The four pointers must start null. The call fills each with an array of type_count vectors, one
// per sector type, which the helper copies out and then frees with VELMAR_RELEASE_ARRAY.
DirectionLists direction_lists(VELMAR_DATABASE& db, const std::string& data, bool word3, bool taskel, bool test,
                               std::vector<uint32_t> include, uint32_t expected_types) {
  std::vector<uint32_t>* west = nullptr;
  std::vector<uint32_t>* test_west = nullptr;
  std::vector<uint32_t>* east = nullptr;
  std::vector<uint32_t>* test_east = nullptr;
  uint32_t type_count = 0;
  db.get_data_direction_list(data, west, test_west, east, test_east, type_count, word3, taskel, test, include);
  EXPECT_EQ(type_count, expected_types);
  DirectionLists out;
  auto collect = [&](std::vector<uint32_t>* lists, std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& into) {
    // lists[t] is read for t < type_count, so each array is assumed to hold type_count vectors.
    for (uint32_t t = 0; t < type_count; ++t) {
      if (!lists[t].empty()) into.emplace_back(t, lists[t]);
    }
  };
  collect(west, out.west);
  collect(test_west, out.test_west);
  collect(east, out.east);
  collect(test_east, out.test_east);
  VELMAR_RELEASE_ARRAY(west);
  VELMAR_RELEASE_ARRAY(test_west);
  VELMAR_RELEASE_ARRAY(east);
  VELMAR_RELEASE_ARRAY(test_east);
  return out;
}

using TypeLists = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;

TEST_F(DatabaseQueryTest, DirectionListsPerSectorType) {
  // Sectors are visited column by column; the SDM's place is never listed.
  DirectionLists all = direction_lists(*db, "CRAM", false, false, false, {}, 37);
  EXPECT_EQ(all.west, (TypeLists{{1, {pos(0, 0)}},
                                 {2, {pos(0, 2), pos(1, 0), pos(1, 2)}},
                                 {3, {pos(0, 1)}},
                                 {9, {pos(1, 1)}}}));
  EXPECT_EQ(all.east, (TypeLists{{1, {pos(2, 2), pos(3, 0)}}, {2, {pos(2, 0)}}, {5, {pos(2, 1)}}, {12, {pos(3, 1)}}}));
  EXPECT_TRUE(all.test_west.empty());
  EXPECT_TRUE(all.test_east.empty());

  // Test mode moves the sectors on the test path; word3 drops the one without it.
  DirectionLists test = direction_lists(*db, "REGSCAN", true, false, true, {}, 37);
  EXPECT_EQ(test.test_west, (TypeLists{{1, {pos(0, 0)}}}));
  EXPECT_EQ(test.test_east, (TypeLists{{1, {pos(3, 0)}}}));
  EXPECT_EQ(test.west, (TypeLists{{2, {pos(0, 2), pos(1, 0), pos(1, 2)}}, {3, {pos(0, 1)}}}));
  EXPECT_EQ(test.east, (TypeLists{{1, {pos(2, 2)}}, {2, {pos(2, 0)}}, {5, {pos(2, 1)}}, {12, {pos(3, 1)}}}));

  // Only the included positions (the SDM's included or not).
  DirectionLists some = direction_lists(*db, "CRAM", false, false, false, {pos(3, 2), pos(2, 1), pos(1, 2)}, 37);
  EXPECT_EQ(some.west, (TypeLists{{2, {pos(1, 2)}}}));
  EXPECT_EQ(some.east, (TypeLists{{5, {pos(2, 1)}}}));

  // Another CNT: the IO sectors, by the IO kind.
  DirectionLists io = direction_lists(*db, "IO_CSR", false, false, false, {}, 3);
  EXPECT_EQ(io.west, (TypeLists{{0, {pos(0, 0)}}, {1, {pos(1, 0)}}}));
  EXPECT_EQ(io.east, (TypeLists{{1, {pos(2, 0)}}, {2, {pos(3, 0)}}}));

  // Without a tile behind any AIB sector, the tile filter leaves nothing.
  DirectionLists tiles = direction_lists(*db, "TASKEL_CSR", false, true, false, {}, 5);
  EXPECT_TRUE(tiles.west.empty() && tiles.east.empty());
}

TEST_F(DatabaseQueryTest, DirectionListsRefuseBadCalls) {
  std::vector<uint32_t> given;
  std::vector<uint32_t>* none = nullptr;
  std::vector<uint32_t>* some = &given;
  uint32_t type_count = 0;
  const struct {
    int slot;
    const char* error;
  } slots[] = {{0, "west_data == NULL"}, {1, "test_west_data == NULL"}, {2, "east_data == NULL"},
               {3, "test_east_data == NULL"}};
  for (const auto& s : slots) {
    // Only one slot is non-null. The call must fail with that slot's assertion and leave all four
    // pointers as given.
    std::vector<uint32_t>* lists[4] = {none, none, none, none};
    lists[s.slot] = some;
    EXPECT_EQ(internal_error_of([&] {
                db->get_data_direction_list("CRAM", lists[0], lists[1], lists[2], lists[3], type_count, false, false,
                                            false, {});
              }),
              s.error);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lists[i], i == s.slot ? some : nullptr) << s.error;
  }
  std::vector<uint32_t>* w = nullptr;
  std::vector<uint32_t>* tw = nullptr;
  std::vector<uint32_t>* e = nullptr;
  std::vector<uint32_t>* te = nullptr;
  // No bk4 layout carries ESRAM_BBUS, so the call fails before allocating anything.
  EXPECT_EQ(internal_error_of([&] {
              db->get_data_direction_list("ESRAM_BBUS", w, tw, e, te, type_count, false, false, false, {});
            }),
            "m_current_cnt_sector_info != NULL");
  EXPECT_TRUE(w == nullptr && tw == nullptr && e == nullptr && te == nullptr);

  // The caller owns the four registered arrays.
  VELMAR_SETTING_MGR::set_memory_track(true);
  auto tracked = make_database("braskel", "bk4");
  const size_t own = VELMAR_SETTING_MGR::get_mem_ptr_count();
  tracked->get_data_direction_list("UIB_CSR", w, tw, e, te, type_count, false, false, false, {});
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), own + 4);
  VELMAR_RELEASE_ARRAY(w);
  VELMAR_RELEASE_ARRAY(tw);
  VELMAR_RELEASE_ARRAY(e);
  VELMAR_RELEASE_ARRAY(te);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), own);
  tracked.reset();
  VELMAR_SETTING_MGR::set_memory_track(false);
}

TEST_F(DatabaseQueryTest, AibSectorsByTheirTileDies) {
  // The tile grid is 2 × 3, the same shape as bk4's AIB grid.
  VELMAR_BRASKEL_DIE_INFO& grid = db->get_braskel_die_info();
  ASSERT_EQ(grid.MAX_TASKEL_X, 2u);
  ASSERT_EQ(grid.MAX_TASKEL_Y, 3u);
  // A tile is usable when present, in state 0 and compatible (0).
  const struct {
    uint32_t x, y, type, state, compatibility, variant;
  } tiles[] = {{0, 0, 5, 0, 0, 13101}, {0, 2, 3, 1, 0, 13100}, {1, 0, 0, 0, 0, 0},
               {1, 1, 7, 0, 1, 13200}, {1, 2, 2, 0, 0, 13111}};
  for (const auto& t : tiles) {
    VELMAR_TASKEL_DIE_INFO& die = grid.taskel_die[t.x][t.y];
    die.type = t.type;
    die.state = t.state;
    die.compatibility = t.compatibility;
    die.variant = t.variant;
  }
  // Column by column; the two lists share out every position once.
  EXPECT_EQ(db->get_aib_sector_list(1), (std::vector<uint32_t>{pos(0, 0), pos(1, 2)}));
  EXPECT_EQ(db->get_aib_sector_list(0), (std::vector<uint32_t>{pos(0, 1), pos(0, 2), pos(1, 0), pos(1, 1)}));
  db->select_cnt("AIB");
  // Usable sectors carry their tile's type and variant. (0,2) shows type 0 even though its die has
  // type 3.
  EXPECT_EQ(db->select_sector(0, 0)->taskel_type, 5u);
  EXPECT_EQ(db->select_sector(0, 0)->taskel_variant, 13101u);
  EXPECT_EQ(db->select_sector(1, 2)->taskel_type, 2u);
  EXPECT_EQ(db->select_sector(0, 2)->taskel_type, 0u);
  // The tile filter of the direction lists now finds the two.
  DirectionLists tiles_only = direction_lists(*db, "AIB_CSR", false, true, false, {}, 5);
  EXPECT_EQ(tiles_only.west, (TypeLists{{0, {pos(0, 0)}}}));
  EXPECT_EQ(tiles_only.east, (TypeLists{{2, {pos(1, 2)}}}));
  EXPECT_EQ(internal_error_of([&] { db->get_aib_sector_list(2); }), "condition == 0 || condition == 1");

  // A grid filled from the device database marks every tile as set up
  // (state and compatibility 1), so none of them counts as usable.
  ASSERT_TRUE(VELMAR_COMMON_DEV::get_die_info_from_dev("BK4SAMPLE-F1", &grid));
  EXPECT_TRUE(db->get_aib_sector_list(1).empty());
  EXPECT_EQ(db->get_aib_sector_list(0).size(), 6u);

  // Herondale's 2 x 2 AIB grid fits the braskel tile grid; cinderpeak has no AIB sectors.
  auto herondale = make_database("herondale", "hd1");
  // Setting only the type at [1][1] makes that tile usable, since state and compatibility stay 0.
  herondale->get_braskel_die_info().taskel_die[1][1].type = 4;
  EXPECT_EQ(herondale->get_aib_sector_list(1), (std::vector<uint32_t>{pos(1, 1)}));
  auto cinderpeak = make_database("cinderpeak", "cp1");
  EXPECT_EQ(cinderpeak->get_braskel_die_info().NAME, "BRASKEL");
  // Cinderpeak's die info still carries the BRASKEL name, but with no AIB layout the list call
  // fails at the CNT lookup.
  EXPECT_EQ(internal_error_of([&] { cinderpeak->get_aib_sector_list(0); }), "get_possible_cnt_in_loop(cnt_name)");
}

TEST_F(DatabaseQueryTest, AibGridsLargerThanTheTileGridAreRefused) {
  const struct {
    uint32_t columns, rows;
    // The total check comes first: 7×1 and 2×4 exceed the six tiles. 3×1 fits the total but x 2
    // reaches MAX_TASKEL_X, and 1×4 reaches MAX_TASKEL_Y at y 3.
    const char* error;
  } cases[] = {
      {7, 1, "(m_current_cnt_sector_info->max_x * m_current_cnt_sector_info->max_y) <= 6"},
      {3, 1, "x < m_braskel_die_info.MAX_TASKEL_X && y < m_braskel_die_info.MAX_TASKEL_Y"},
      {1, 4, "x < m_braskel_die_info.MAX_TASKEL_X && y < m_braskel_die_info.MAX_TASKEL_Y"},
      {2, 4, "(m_current_cnt_sector_info->max_x * m_current_cnt_sector_info->max_y) <= 6"},
  };
  for (const auto& c : cases) {
    std::string types;
    std::string addresses;
    // Every sector gets type 0 and a four-number address whose first number, j + 1, differs for
    // each sector.
    for (uint32_t j = 0; j < c.columns * c.rows; ++j) {
      types += (j ? ", " : "") + std::string("0");
      addresses += (j ? ", " : "") + std::to_string(j + 1) + ", 20, 0, 1";
    }
    velmar_test::use_device_database(temp_dir(),
                                     velmar_test::snippet_device(velmar_test::array_text("AIB", c.columns, c.rows,
                                                                                         types, addresses)));
    // The generated device is loaded under the name "d" with family argument "f_family".
    auto aib = make_database("braskel", "d", "f_family");
    EXPECT_EQ(internal_error_of([&] { aib->get_aib_sector_list(1); }), c.error) << c.columns << "x" << c.rows;
  }
}

TEST_F(DatabaseQueryTest, DataMarks) {
  db->select_cnt("SECTOR");
  db->select_sector(1, 2);
  // The first mark of a data kind returns true and a repeated mark returns false.
  EXPECT_TRUE(db->mark_sector_data("CRAM"));
  EXPECT_FALSE(db->mark_sector_data("CRAM"));
  EXPECT_TRUE(db->mark_sector_data("REGSCAN"));
  // CRAM and REGSCAN together set 0x11. An AIB data kind alone sets 0x20 below.
  EXPECT_EQ(db->get_current_sector()->data_mask, 0x11u);
  // IO_CSR is not among the SECTOR CNT's data kinds.
  EXPECT_EQ(internal_error_of([&] { db->mark_sector_data("IO_CSR"); }),
            "i != m_sector->parent->cnt_info->data.end()");
  // Marks are per sector.
  db->select_sector(0, 2);
  EXPECT_TRUE(db->mark_sector_data("CRAM"));
  db->select_cnt("AIB");
  db->select_sector(0, 0);
  EXPECT_TRUE(db->mark_sector_data("AIBAUX_REFCLK"));
  EXPECT_EQ(db->get_current_sector()->data_mask, 0x20u);

  // Clearing zeroes every sector's mask and drops the current sector, so marking fails until a
  // sector is selected again.
  db->clear_sector_data_marks();
  EXPECT_EQ(internal_error_of([&] { db->mark_sector_data("CRAM"); }), "m_sector != NULL");
  for (uint32_t k = 0; k < db->get_sector_info_size(); ++k) EXPECT_EQ(db->get_sector_info(k)->data_mask, 0u) << k;
  db->select_cnt("SECTOR");
  db->select_sector(1, 2);
  // After the clear the same sector accepts CRAM as a new mark.
  EXPECT_TRUE(db->mark_sector_data("CRAM"));
}

}  // namespace
