// The tile-kind table: lookups by tile part code, compatibility masks from the
// configuration variables, the texts that name tiles and masks, and the
// table's agreement with the device database.
#include <gtest/gtest.h>

#include "devdb.h"
#include "devdb_test_support.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"

namespace {

using velmar_test::internal_error_of;

// Each test loads the bundled installation, so get_die_info and the naming calls read the real
// tile-kind table and the real device database rather than a small test one.
class TileKindTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  // Only the compatibility mask is returned. The empty last argument means a failing lookup names
  // just the part code, with no part name.
  static uint32_t mask_of(const std::string& code) {
    uint32_t type = 0, fbgen_type = 0, variant = 0, mask = 0;
    VELMAR_COMMON_DEV::get_die_info(code, type, fbgen_type, variant, mask, "");
    return mask;
  }
};

TEST_F(TileKindTest, DieInfoOfTilePartCodes) {
  uint32_t type = 0, fbgen_type = 0, variant = 0, mask = 0;
  // Z1320B is variant 13201. Its last digit, 1, is the revision, and 975 is 0x3CF, the same
  // default mask the configuration test expects when no setting is given.
  VELMAR_COMMON_DEV::get_die_info("z1320b", type, fbgen_type, variant, mask, "");
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(fbgen_type, 3u);
  EXPECT_EQ(variant, 13201u);
  EXPECT_EQ(mask, 975u);

  // One variable is passed for all four outputs. If it still holds 77 afterwards, the failing
  // lookup wrote none of them.
  uint32_t untouched = 77;
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::get_die_info("z9999a", untouched, untouched, untouched, untouched, "");
            }),
            "Taskel type z9999a is not supported");
  // Given a part name, the same failure names the part as well as the unsupported code.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::get_die_info("z9999a", untouched, untouched, untouched, untouched, "BK4SAMPLE-F1");
            }),
            "Part BK4SAMPLE-F1 has unsupported taskel type z9999a");
  EXPECT_EQ(untouched, 77u);
}

TEST_F(TileKindTest, CompatibilityMasksFromConfiguration) {
  // Traced cases: 4095 gives 0x3FF just like 1023, and 0x40F gives 0x00F, so only the low ten bits
  // of a setting count. The TK2E_B setting moves only Z1320B. Z1320A keeps the general value, or
  // the default 0x3CF when none is set.
  const struct {
    const char* general;   // VELMAR_COMPAT_ID_TASKEL_MASK, null: unset
    const char* per_tk2e;  // VELMAR_COMPAT_ID_TASKEL_TK2E_B_MASK, null: unset
    uint32_t z1320b;
    uint32_t z1320a;
  } cases[] = {
      {nullptr, nullptr, 0x3CF, 0x3CF}, {"1023", nullptr, 0x3FF, 0x3FF}, {"4095", nullptr, 0x3FF, 0x3FF},
      {"1023", "0x00F", 0x00F, 0x3FF},  {nullptr, "0x40F", 0x00F, 0x3CF},
  };
  for (const auto& c : cases) {
    // Clearing every value first keeps a setting from the previous row out of this row's result.
    cfg_clear_values();
    if (c.general != nullptr) cfg_set_value("VELMAR_COMPAT_ID_TASKEL_MASK", c.general);
    if (c.per_tk2e != nullptr) cfg_set_value("VELMAR_COMPAT_ID_TASKEL_TK2E_B_MASK", c.per_tk2e);
    // The codes are upper case here, so lookups by part code also accept that case.
    EXPECT_EQ(mask_of("Z1320B"), c.z1320b) << (c.general ? c.general : "-") << " " << (c.per_tk2e ? c.per_tk2e : "-");
    EXPECT_EQ(mask_of("Z1320A"), c.z1320a) << (c.general ? c.general : "-") << " " << (c.per_tk2e ? c.per_tk2e : "-");
  }
}

TEST_F(TileKindTest, NamesOfTypesAndRevisions) {
  const struct {
    uint32_t type, revision;
    const char* name;
  } cases[] = {{0, 0, "NULL"},
               {1, 1, "Z1310B/TK1_B"},
               {4, 0, "Z1320A/TK2E_A"},
               {9, 0, "Z1380A/TK2H_A"},
               {10, 0, "Z1370A/JXR_A"},
               // Revisions the table does not list are named after the kind's first row.
               {1, 3, "Z1310D/taskel1"},
               {9, 2, "Z1380C/taskel2h"}};
  for (const auto& c : cases) EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name(c.type, c.revision), c.name);
  // Type 0 exists only at revision 0. Type 6 has no row at all. Revisions must fit in four bits,
  // so 16 is refused.
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_taskel_name(0, 1); }), "rev == 0");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_taskel_name(6, 0); }), "name.size()");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_taskel_name(1, 16); }), "rev < 16");

  // The lookup upper-cases its input before searching, which is why the error for "z13a" names
  // Z13A.
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_from_internal_name("z1370a"), "JXR_A");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_taskel_name_from_internal_name("z13a"); }),
            "Unknown internal name Z13A");
}

TEST_F(TileKindTest, TextsOfIdsMasksAndDies) {
  // The id layout, traced: bits 0 to 3 are the type, bits 4 and 5 the pof id, bits 6 to 9 the
  // revision. So 0x045 is type 5, pof 0, rev 1, and 0x015 is type 5, pof 1, rev 0.
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_info(0u), "type: NULL, pof id: 0, rev id: 0");
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_info(0x045u), "type: Z1340B/TK3_B, pof id: 0, rev id: 1");
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_info(0x015u), "type: Z1340A/TK3_A, pof id: 1, rev id: 0");

  // Masks use the same layout: 0x3CF splits into type F, pof 0, rev F. A value over ten bits, such
  // as 0x400, is refused.
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_mask_info(975), "mask: 0x3CF (4bits-type: F, 2bits-pof-id: 0, 4bits-rev-id: F");
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_mask_info(0x035), "mask: 0x035 (4bits-type: 5, 2bits-pof-id: 3, 4bits-rev-id: 0");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_taskel_mask_info(0x400); }), "value <= 0x3FF");

  // A zero-initialised die has type 0 and is named NULL in both the short and the long form.
  VELMAR_TASKEL_DIE_INFO die{};
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_info(die, false), "NULL");
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_info(die, true), "NULL");
  VELMAR_COMMON_DEV::get_die_info("Z1320B", die.type, die.fbgen_type, die.variant, die.mask, "");
  // get_die_info does not fill the revision, so it is taken from the variant's last digit, as the
  // table test also does: 13201 % 10 = 1.
  die.revision = die.variant % 10;
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_info(die, false), "TK2E_B");
  EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_info(die, true), "TK2E_B (z1320B, type: 4, pof id: 0, rev: 1)");
  die.mask = 1024;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_taskel_name_info(die, false); }), "mask < 1024");
}

// The library's tile-kind table and the device database's tile die types
// describe the same sixteen part codes with the same codes and die types.
TEST_F(TileKindTest, TableAgreesWithTheDeviceDatabase) {
  auto db = devdb::get();
  uint32_t tiles = 0;
  for (const devdb::DieType& die_type : db->data().die_type()) {
    // Die types without a tile are skipped, so the count below covers tile kinds only.
    if (!die_type.has_tile()) continue;
    ++tiles;
    const devdb::TileKind& tile = die_type.tile();
    uint32_t type = 0, fbgen_type = 0, variant = 0, mask = 0;
    VELMAR_COMMON_DEV::get_die_info(tile.part_code(), type, fbgen_type, variant, mask, "");
    EXPECT_EQ(type, tile.type()) << tile.part_code();
    EXPECT_EQ(fbgen_type, tile.fbgen_type()) << tile.part_code();
    EXPECT_EQ(variant, tile.variant()) << tile.part_code();
    EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name_from_internal_name(tile.part_code()), die_type.user_string())
        << tile.part_code();
    // The name built from the type and revision must equal the part code, a slash and the
    // database's user string.
    EXPECT_EQ(VELMAR_COMMON_DEV::get_taskel_name(type, variant % 10), tile.part_code() + "/" + die_type.user_string());
  }
  EXPECT_EQ(tiles, 16u);
}

}  // namespace
