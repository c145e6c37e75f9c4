// The device database and the firmware unit's device table name the same JTAG
// ids: a device of the database that the table lists carries the table's id,
// and the table gives the device's PCF back for the device's id.
#include <gtest/gtest.h>

#include "devdb.h"
#include "devdb_test_support.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar_test_support.h"

namespace {

class DeviceDatabaseAgreementTest : public velmar_test::VelmarTest {};

TEST_F(DeviceDatabaseAgreementTest, JtagIdsOfTheFirmwareDeviceTable) {
  velmar_test::use_bundled_installation();
  auto db = devdb::get();
  const struct {
    const char* pcf;
    const char* table_device;  // the table's row that answers for the device's id
  } cases[] = {{"bk4", "bk4"}, {"bk4p", "bk4p"}, {"bk6", "bk6_4"}};
  for (const auto& c : cases) {
    const devdb::Device* device = db->device_by_pcf(c.pcf);
    ASSERT_NE(device, nullptr) << c.pcf;
    if (std::string(c.pcf) == c.table_device) {
      EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_jtagid(device->family(), c.pcf), device->jtag_id()) << c.pcf;
    }
    EXPECT_EQ(VELMAR_COMMON_FIRMWARE::get_device(device->family(), device->jtag_id(), 0, true, true), c.table_device)
        << c.pcf;
  }
}

}  // namespace
