// Tests of the device database's name functions against the bundled database.
#include <gtest/gtest.h>

#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "voq_dstr.h"

namespace {

// Each test runs the base fixture's setup and then selects the bundled installation, so every
// expected value here comes from the database shipped with it.
class VoqDstrTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // This comes after the base SetUp so the bundled installation is the one in use when each test
    // body runs.
    velmar_test::use_bundled_installation();
  }
};

TEST_F(VoqDstrTest, PartNamesGiveTheirValuesGenericOrInvalid) {
  EXPECT_EQ(dstr_get_dev_part_enum_by_string("BK4SAMPLE-F1"), static_cast<DEV_PART_ENUM>(10));
  // The lowercase spelling still finds a part, so part lookup ignores letter case.
  EXPECT_EQ(dstr_get_dev_part_enum_by_string("bk4sample-u1"), static_cast<DEV_PART_ENUM>(13));
  EXPECT_EQ(dstr_get_dev_part_enum_by_string("BK_GENERIC"), DEV_PART_GENERIC);
  // Unknown and empty names both give DEV_PART_INVALID, not the generic part.
  EXPECT_EQ(dstr_get_dev_part_enum_by_string("NOSUCHPART"), DEV_PART_INVALID);
  EXPECT_EQ(dstr_get_dev_part_enum_by_string(""), DEV_PART_INVALID);
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_PART_ENUM>(10)), "BK4SAMPLE-F1");
  // The generic part has no user string, so an empty string comes back.
  EXPECT_EQ(dstr_get_user_string(DEV_PART_GENERIC), "");
}

TEST_F(VoqDstrTest, DeviceNamesAndDisplayNames) {
  EXPECT_EQ(dstr_get_dev_device_enum_by_string("bk4"), static_cast<DEV_DEVICE_ENUM>(104));
  EXPECT_EQ(dstr_get_dev_device_enum_by_string("HD1"), static_cast<DEV_DEVICE_ENUM>(201));
  // A part's name is not a device's name: device lookup does not fall back to the part table.
  EXPECT_EQ(dstr_get_dev_device_enum_by_string("BK4SAMPLE-F1"), DEV_DEVICE_INVALID);
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DEVICE_ENUM>(105)), "BK4P");
  EXPECT_EQ(dstr_get_user_string(DEV_DEVICE_INVALID), "");
}

TEST_F(VoqDstrTest, DieLocationsHaveTheirFixedValues) {
  const struct {
    const char* name;
    uint32_t value;
  } locations[] = {{"HSSI_0_0", 0}, {"HSSI_0_1", 1}, {"HSSI_1_0", 2}, {"HSSI_1_1", 3}, {"HSSI_2_0", 4},
                   {"HSSI_2_1", 5}, {"UIB_00", 7},   {"UIB_01", 8},   {"UIB_10", 9},   {"UIB_11", 10}};
  for (const auto& l : locations) {
    // The streamed name tells which row failed, since each row checks name to value and then value
    // back to name.
    EXPECT_EQ(dstr_get_dev_die_location_enum_by_string(l.name), l.value) << l.name;
    EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DIE_LOCATION_ENUM>(l.value)), l.name);
  }
  // A location past the listed HSSI rows is invalid.
  EXPECT_EQ(dstr_get_dev_die_location_enum_by_string("HSSI_3_0"), DEV_DIE_LOCATION_INVALID);
}

TEST_F(VoqDstrTest, DieTypesAndTheirDisplayNames) {
  EXPECT_EQ(dstr_get_dev_die_type_enum_by_string("NULL"), DEV_DIE_TYPE_NULL);
  EXPECT_EQ(dstr_get_dev_die_type_enum_by_string("UIB_HBM_REVA"), static_cast<DEV_DIE_TYPE_ENUM>(43));
  // Die type names are matched regardless of case as well.
  EXPECT_EQ(dstr_get_dev_die_type_enum_by_string("taskel2e_revb"), static_cast<DEV_DIE_TYPE_ENUM>(37));
  // This display text is refused as an input name, even though type 30 shows exactly this text
  // below.
  EXPECT_EQ(dstr_get_dev_die_type_enum_by_string("TK1_A"), DEV_DIE_TYPE_INVALID);
  // Tile die types show their short display name; the others their name.
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DIE_TYPE_ENUM>(30)), "TK1_A");
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DIE_TYPE_ENUM>(49)), "JXR_A");
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DIE_TYPE_ENUM>(45)), "UIB_ASIC");
  // Value 99 yields an empty string.
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DIE_TYPE_ENUM>(99)), "");
}

TEST_F(VoqDstrTest, AnswersFollowTheInstallationsDatabase) {
  // The test's own database replaces the bundled one with one family, one device and one part, so
  // the same part name now answers with id 77.
  velmar_test::use_device_database(
      temp_dir(),
      "family { name: \"braskel\" family_pcf: \"braskel_family\" }\n"
      "device { id: 9 name: \"D9\" family: \"braskel\" pcf: \"d9\" }\n"
      "part { id: 77 name: \"BK4SAMPLE-F1\" device: \"D9\" }\n");
  EXPECT_EQ(dstr_get_dev_part_enum_by_string("BK4SAMPLE-F1"), static_cast<DEV_PART_ENUM>(77));
  // "BK4" exists only in the bundled database, so after the switch it is invalid: answers come
  // from the database now in use.
  EXPECT_EQ(dstr_get_dev_device_enum_by_string("BK4"), DEV_DEVICE_INVALID);
}

}  // namespace
