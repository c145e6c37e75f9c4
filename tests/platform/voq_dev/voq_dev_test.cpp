// Tests of the device database's part queries against the bundled database.
#include <gtest/gtest.h>

#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "voq_dev.h"
#include "voq_dstr.h"

namespace {

class VoqDevTest : public velmar_test::VelmarTest {
 protected:
  // The base SetUp runs first, then the bundled installation is selected, so each test here
  // answers from the bundled database.
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  // Looks up a part by its name. An unknown name fails the test through EXPECT, which keeps the
  // test running, and DEV_PART_INVALID is returned.
  static DEV_PART_ENUM part(const char* name) {
    DEV_PART_ENUM p = dstr_get_dev_part_enum_by_string(name);
    EXPECT_NE(p, DEV_PART_INVALID) << name;
    return p;
  }
  // The name is not checked here, so an unknown location name passes straight on to the query.
  static DEV_DIE_LOCATION_ENUM location(const char* name) { return dstr_get_dev_die_location_enum_by_string(name); }
};

TEST_F(VoqDevTest, DieTypesAtDieLocations) {
  DEV_PART_MANAGER manager;
  // DEV_DIE_TYPE_NULL marks a location where the part's device has no die.
  const struct {
    const char* part;
    const char* location;
    uint32_t die_type;
  } cases[] = {
      {"BK4SAMPLE-F1", "HSSI_0_0", 30},  // the device's tiles
      {"BK4SAMPLE-F1", "HSSI_1_1", 49},
      {"BK4SAMPLE-F1", "HSSI_2_0", 36},
      {"BK4SAMPLE-F1", "UIB_00", 43},    // HBM die of revision A
      {"BK4SAMPLE-F1", "UIB_01", DEV_DIE_TYPE_NULL},
      {"BK4SAMPLE-F1", "CORE", 7},
      {"BK4SAMPLE-S1", "CORE", 13},      // the part's own core die
      {"BK4SAMPLE-U1", "UIB_11", 45},    // UIB ASIC
      {"BK4SAMPLE-H2", "UIB_10", 44},    // HBM die of revision B
      {"BKMINI-A1", "HSSI_0_1", DEV_DIE_TYPE_NULL},
      {"CP1SAMPLE-C1", "HSSI_0_0", DEV_DIE_TYPE_NULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(manager.get_device_die_type_of(part(c.part), location(c.location)), c.die_type)
        << c.part << " " << c.location;
  }
  // An invalid part gives DEV_DIE_TYPE_NULL rather than an error.
  EXPECT_EQ(manager.get_device_die_type_of(DEV_PART_INVALID, location("CORE")), DEV_DIE_TYPE_NULL);
}

TEST_F(VoqDevTest, HbmCodesResourcesVariantsAndTraits) {
  DEV_PART_MANAGER manager;
  EXPECT_EQ(manager.get_hbm_code_of(part("BK4SAMPLE-F1")), "C");
  EXPECT_EQ(manager.get_hbm_code_of(part("BK4SAMPLE-H2")), "L");
  // A part without an HBM code gives an empty string.
  EXPECT_EQ(manager.get_hbm_code_of(part("BK4SAMPLE-U1")), "");
  const auto hps = static_cast<DEV_RESOURCE_ENUM>(32);
  // The resource count is 4 and 2 on these two parts, and 0 on a part that has none of it.
  EXPECT_EQ(manager.get_device_resource_count_of(part("BK4SAMPLE-S1"), hps), 4u);
  EXPECT_EQ(manager.get_device_resource_count_of(part("HD1SAMPLE-E1S"), hps), 2u);
  EXPECT_EQ(manager.get_device_resource_count_of(part("BK4SAMPLE-F1"), hps), 0u);
  EXPECT_EQ(manager.get_family_variant_of(part("BK4SAMPLE-F1")), static_cast<DEV_FAMILY_VARIANT_ENUM>(37));
  EXPECT_EQ(manager.get_family_variant_of(part("BK4SAMPLE-S1")), static_cast<DEV_FAMILY_VARIANT_ENUM>(36));
  // The generic part has no family variant.
  EXPECT_EQ(manager.get_family_variant_of(DEV_PART_GENERIC), DEV_FAMILY_VARIANT_INVALID);
  // Trait 48 is set on H2 but trait 53 is not, while trait 53 is set on S1.
  EXPECT_TRUE(manager.test_part_trait_of(part("BK4SAMPLE-H2"), static_cast<DEV_PART_TRAIT_ENUM>(48)));
  EXPECT_FALSE(manager.test_part_trait_of(part("BK4SAMPLE-H2"), static_cast<DEV_PART_TRAIT_ENUM>(53)));
  EXPECT_TRUE(manager.test_part_trait_of(part("BK4SAMPLE-S1"), static_cast<DEV_PART_TRAIT_ENUM>(53)));
}

TEST_F(VoqDevTest, DevicesAndBaseDevices) {
  DEV_PART_MANAGER manager;
  EXPECT_EQ(manager.get_device_of(part("BK4SAMPLE-U1")), static_cast<DEV_DEVICE_ENUM>(104));
  EXPECT_EQ(manager.get_device_of(part("BK4PSAMPLE-F2")), static_cast<DEV_DEVICE_ENUM>(105));
  EXPECT_EQ(manager.get_device_of(DEV_PART_INVALID), DEV_DEVICE_INVALID);
  // Device 105 has device 104 as its base device. Device 104 has none, and an invalid device gives
  // invalid as well.
  EXPECT_EQ(manager.get_base_device_of(static_cast<DEV_DEVICE_ENUM>(105)), static_cast<DEV_DEVICE_ENUM>(104));
  EXPECT_EQ(manager.get_base_device_of(static_cast<DEV_DEVICE_ENUM>(104)), DEV_DEVICE_INVALID);
  EXPECT_EQ(manager.get_base_device_of(DEV_DEVICE_INVALID), DEV_DEVICE_INVALID);
}

TEST_F(VoqDevTest, ManagerAnswersFromTheDatabaseItWasMadeWith) {
  // Made while the bundled installation is selected. It still answers from that database after the
  // switch below.
  DEV_PART_MANAGER bundled;
  velmar_test::use_device_database(
      temp_dir(),
      "die_location { id: 6 name: \"CORE\" }\n"
      "die_type { id: 10 name: \"BK4_CORE_REVC\" }\n"
      "family { name: \"braskel\" family_pcf: \"braskel_family\" }\n"
      "device { id: 9 name: \"D9\" family: \"braskel\" pcf: \"d9\" die { location: \"CORE\" type: \"BK4_CORE_REVC\" } }\n"
      "part { id: 10 name: \"P10\" device: \"D9\" }\n");
  // Made after the switch, so it answers from the snippet, where part 10 sits on D9 with die type
  // 10 at CORE.
  DEV_PART_MANAGER snippet;
  const auto p10 = static_cast<DEV_PART_ENUM>(10);
  EXPECT_EQ(snippet.get_device_die_type_of(p10, static_cast<DEV_DIE_LOCATION_ENUM>(6)), 10u);
  // In the bundled database, part id 10 is BK4SAMPLE-F1, whose CORE die type is 7.
  EXPECT_EQ(bundled.get_device_die_type_of(p10, static_cast<DEV_DIE_LOCATION_ENUM>(6)), 7u);
}

}  // namespace
