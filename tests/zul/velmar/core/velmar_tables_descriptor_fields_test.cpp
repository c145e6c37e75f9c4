// The device database's descriptor field list and the library's field-name
// table describe the same codes: they must never drift apart.
#include <gtest/gtest.h>

#include "devdb_test_support.h"
#include "velmar/core/velmar_tables.h"
#include "velmar_test_support.h"
#include "zul_npcf.h"

namespace {

class DescriptorFieldListTest : public velmar_test::VelmarTest {};

TEST_F(DescriptorFieldListTest, DatabaseListMatchesTheFieldNameTable) {
  velmar_test::use_bundled_installation();
  for (uint32_t code = 1; code < velmar_table_size(descriptor_field_names); ++code) {
    uint32_t found = 0;
    ASSERT_TRUE(NPCF_MANAGER::check_type_name_supported(4, descriptor_field_names[code], found))
        << descriptor_field_names[code];
    EXPECT_EQ(found, code) << descriptor_field_names[code];
  }
}

}  // namespace
