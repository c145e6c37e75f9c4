// Shared header tables: the descriptor field names' uniqueness, the debug
// region labels, the sector groups and the stream index map.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Strings = std::vector<std::string>;

class HeaderTables : public velmar_test::VelmarTest {};

// Counts and landmarks of these tables are in velmar_tables_landmarks_test.cpp.
TEST_F(HeaderTables, DescriptorFieldNamesAreUniqueUnderBothNames) {
  // Comparing addresses, not contents, proves the long name is an alias of the same array; a
  // separate copy with equal entries would still fail.
  EXPECT_EQ(&VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES[0], &descriptor_field_names[0]);
  // Codes are looked up by name in the generator: every name is unique.
  std::set<std::string> names(std::begin(descriptor_field_names) + 1, std::end(descriptor_field_names));
  // Entry 0 is the empty placeholder and is left out; the other 444 entries must all land in the
  // set, so any repeated name shrinks the count and fails.
  EXPECT_EQ(names.size(), 444u);
}

TEST_F(HeaderTables, DebugRegionLabels) {
  // ASSERT stops the test here if the size is wrong, so the at() calls below, at indices 3 and 6
  // of seven, never throw.
  ASSERT_EQ(debug_region_labels.size(), 7u);
  EXPECT_EQ(debug_region_labels.at(3), "Serial Channel");
  EXPECT_EQ(debug_region_labels.at(6), "bRAM/XVCR");
}

TEST_F(HeaderTables, StreamIndexOfDataBlockTypes) {
  const std::map<uint32_t, uint8_t> expected = {{0x20011, 0}, {0x10D, 1},   {0x1010D, 2},
                                                {0x10E, 3},   {0x1010E, 4}, {0x10F, 5}};
  // Comparing whole maps also fails on a missing or extra block type, or on a changed stream
  // index.
  EXPECT_EQ(data_code_index_map, expected);
  // Again an address check: the encryption-named map must be the same object, not an equal copy.
  EXPECT_EQ(&M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP, &data_code_index_map);
}

TEST_F(HeaderTables, SectorGroupsOnlyForBk5) {
  ASSERT_EQ(VELMAR_SECTOR_GROUP_TABLE.size(), 1u);
  // Lookup is exact: neither a longer family name nor a different case finds the single entry.
  EXPECT_EQ(VELMAR_SECTOR_GROUP_TABLE.count("bk5_family"), 0u);
  EXPECT_EQ(VELMAR_SECTOR_GROUP_TABLE.count("BK5"), 0u);
  const std::vector<VELMAR_SECTOR_GROUP>& groups = VELMAR_SECTOR_GROUP_TABLE.at("bk5");
  ASSERT_EQ(groups.size(), 2u);
  const Strings datas = {"CRAM", "ERAM", "BBUS", "CRAM_HIPI", "REGSCAN"};
  EXPECT_EQ(groups[0].type, VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE);
  // Checking the raw numbers 1 and 2 as well pins the enum values, not only their names.
  EXPECT_EQ(groups[0].type, 1);
  EXPECT_EQ(groups[0].datas, datas);
  EXPECT_EQ(groups[0].sectors, Strings{"ir"});
  EXPECT_EQ(groups[1].type, VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP);
  EXPECT_EQ(groups[1].type, 2);
  EXPECT_EQ(groups[1].datas, datas);
  EXPECT_EQ(groups[1].sectors, Strings{"pr"});
}

TEST_F(HeaderTables, SectorGroupChecksItsFields) {
  struct Case {
    int type;
    Strings datas;
    Strings sectors;
    const char* error;
  };
  // Each case expects the text of the failing condition as the internal error; the last, valid
  // case expects an empty string, meaning construction went through.
  const Case cases[] = {
      {3, {"CRAM"}, {"ir"},
       "type == VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE || type == VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP"},
      {0, {"CRAM"}, {"ir"},
       "type == VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE || type == VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP"},
      {1, {}, {"ir"}, "datas.size()"},
      {2, {"CRAM"}, {}, "sectors.size()"},
      {2, {"CRAM"}, {"pr"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_SECTOR_GROUP group(c.type, c.datas, c.sectors); }), c.error);
  }
}

}  // namespace
