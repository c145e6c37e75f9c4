// Tests of the SEU rows of the sector database: the largest SEU group and the
// LSM SEU time of a device, from its own row of the device database or from
// its family's, on the bundled devices and on small databases of edge rows.
#include <gtest/gtest.h>

#include <string>

#include "velmar/device/velmar_database.h"
#include "velmar_database_test_support.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;

class DatabaseSeuTest : public velmar_test::VelmarTest {};

TEST_F(DatabaseSeuTest, BundledDevicesAndFamilies) {
  velmar_test::use_bundled_installation();
  const struct {
    const char* family;
    const char* device;
    uint32_t max_seu_sectors, lsm_seu_time;
  } rows[] = {
      {"braskel", "bk4", 2, 450000},   // the family's row
      {"braskel", "BK4", 2, 450000},   // found by name as well as by PCF
      {"braskel", "bk6", 4, 450000},   // its own row
      {"herondale", "hd1", 2, 540000},
      {"cinderpeak", "cp1", 0, 0},     // no SEU groups
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.device);
    VELMAR_DATABASE database(r.family, r.device, "");
    EXPECT_EQ(database.get_max_seu_sectors(), r.max_seu_sectors);
    EXPECT_EQ(database.get_lsm_seu_time(), r.lsm_seu_time);
  }
}

TEST_F(DatabaseSeuTest, EdgeRows) {
  velmar_test::use_device_database(temp_dir(), R"(
family { name: "braskel" family_pcf: "braskel_family" }
family { name: "herondale" family_pcf: "herondale_family" max_seu_sectors: 3 lsm_seu_time: 540000 }
family { name: "cinderpeak" family_pcf: "cinderpeak_family" }
device { id: 1 name: "B_LOW" family: "braskel" pcf: "b_low" max_seu_sectors: 2 lsm_seu_time: 100 }
device { id: 2 name: "B_HIGH" family: "braskel" pcf: "b_high" max_seu_sectors: 10 lsm_seu_time: 200 }
device { id: 3 name: "B_NONE" family: "braskel" pcf: "b_none" }
device { id: 4 name: "B_ONE" family: "braskel" pcf: "b_one" max_seu_sectors: 1 lsm_seu_time: 100 }
device { id: 5 name: "B_ELEVEN" family: "braskel" pcf: "b_eleven" max_seu_sectors: 11 lsm_seu_time: 100 }
device { id: 6 name: "H_OWN" family: "herondale" pcf: "h_own" max_seu_sectors: 6 }
device { id: 7 name: "C_OWN" family: "cinderpeak" pcf: "c_own" max_seu_sectors: 5 lsm_seu_time: 300 }
)");
  const struct {
    const char* family;
    const char* device;
    uint32_t max_seu_sectors, lsm_seu_time;
  } rows[] = {
      {"braskel", "b_low", 2, 100},
      {"braskel", "b_high", 10, 200},
      {"herondale", "h_own", 6, 540000},  // the time from the family's row
      {"herondale", "h_unknown", 3, 540000},
      {"cinderpeak", "c_own", 5, 300},
      {"cinderpeak", "c_unknown", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.device);
    VELMAR_DATABASE database(r.family, r.device, "");
    EXPECT_EQ(database.get_max_seu_sectors(), r.max_seu_sectors);
    EXPECT_EQ(database.get_lsm_seu_time(), r.lsm_seu_time);
  }

  const struct {
    const char* device;
    std::string error;
  } refused[] = {
      {"b_none", "Unsupported device family = braskel"},
      {"b_unknown", "Unsupported device family = braskel"},
      {"b_one", "Device b_one of the device database has max_seu_sectors 1 (allowed 2 to 10)"},
      {"b_eleven", "Device b_eleven of the device database has max_seu_sectors 11 (allowed 2 to 10)"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.device);
    VELMAR_DATABASE database("braskel", r.device, "");
    EXPECT_EQ(internal_error_of([&] { database.get_max_seu_sectors(); }), r.error);
    EXPECT_EQ(internal_error_of([&] { database.get_lsm_seu_time(); }), r.error);
  }
}

}  // namespace
