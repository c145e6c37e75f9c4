// The sector-type table loader: which file a family reads, the caller's own
// text for another family, and the checks of a one-value parameter.
#include <gtest/gtest.h>

#include <string>

#include "velmar/device/velmar_sector_table.h"
#include "velmar_test_support.h"
#include "wux_gen.h"

namespace {

using velmar_test::internal_error_of;

class SectorTableTest : public velmar_test::VelmarTest {
 protected:
  // Two tables of type "tt" told apart by parameter 5 of selector 37.
  void SetUp() override {
    VelmarTest::SetUp();
    write_file("programmer/bk_sector_tt.voq",
               "name: \"bk_sector_tt\" device_info { parameter { id: 5 group: 37 value: [11] }"
               " parameter { id: 6 group: 37 value: [1, 2] } }\n");
    write_file("programmer/hd_sector_tt.voq",
               "name: \"hd_sector_tt\" device_info { parameter { id: 5 group: 37 value: [22] } }\n");
    gen_set_installation_root(temp_dir());
  }
};

TEST_F(SectorTableTest, FamilyPicksItsTableInAnyCase) {
  EXPECT_EQ(velmar::sector_table("braskel", "tt", "%s").single_value(5, 37), 11u);
  EXPECT_EQ(velmar::sector_table("BRASKEL", "tt", "%s").single_value(5, 37), 11u);
  EXPECT_EQ(velmar::sector_table("HeronDale", "tt", "%s").single_value(5, 37), 22u);
}

TEST_F(SectorTableTest, RefusalsKeepTheCallersText) {
  const struct {
    const char* family;
    const char* type;
    const char* error;
    const char* expected;
  } cases[] = {
      {"cinderpeak", "tt", "Unsupported family %s", "Unsupported family cinderpeak"},
      {"cinderpeak", "tt", "Unsupported family (%s) for data swizzling",
       "Unsupported family (cinderpeak) for data swizzling"},
      // A family name is text, not a format.
      {"%s%n", "tt", "Unsupported family %s", "Unsupported family %s%n"},
      {"braskel", "none", "Unsupported family %s", "pcf_info != NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(internal_error_of([&] { velmar::sector_table(c.family, c.type, c.error); }), c.expected);
  }
}

TEST_F(SectorTableTest, SingleValueNeedsExactlyOneConstant) {
  const velmar::sector_table table("braskel", "tt", "%s");
  EXPECT_EQ(internal_error_of([&] { table.single_value(5, 65); }), "parameter != NULL");
  EXPECT_EQ(internal_error_of([&] { table.single_value(6, 37); }), "parameter->get_length() == 1");
}

}  // namespace
