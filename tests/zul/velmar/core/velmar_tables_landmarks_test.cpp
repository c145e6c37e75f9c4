// Counts and landmarks of the shared name tables (one table of {table, index,
// name}) and the description enumeration.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>

#include "velmar/core/velmar_tables.h"
#include "zul_common_xml_export.h"

namespace {

// A shared name table: its name (for messages), its entries and how many it must hold.
struct NameTable {
  // Stringized name of the table, used both in failure messages and to match landmarks to their
  // table.
  const char* table;
  // Built from the array itself, so its size is the array's declared length, which the count check
  // compares.
  std::span<const char* const> names;
  size_t count;
};
// #table turns the identifier into the label and the same identifier converts to the span, so
// label and contents cannot name different tables.
#define VELMAR_NAME_TABLE(table, count) NameTable{#table, table, count}

TEST(SharedTables, CountsAndLandmarks) {
  // Fourteen tables with their expected sizes; descriptor_field_names holds 445, the 444 codes the
  // header test counts plus the empty slot 0.
  const NameTable tables[] = {
      VELMAR_NAME_TABLE(fbgen_frame_names, 3),         VELMAR_NAME_TABLE(data_map_item_names, 54),
      VELMAR_NAME_TABLE(bitstream_section_names, 93),  VELMAR_NAME_TABLE(device_die_names, 70),
      VELMAR_NAME_TABLE(bitstream_field_names, 36),    VELMAR_NAME_TABLE(family_block_type_names, 24),
      VELMAR_NAME_TABLE(memory_region_type_names, 22), VELMAR_NAME_TABLE(frame_action_names, 17),
      VELMAR_NAME_TABLE(descriptor_field_names, 445),  VELMAR_NAME_TABLE(device_parameter_names, 89),
      VELMAR_NAME_TABLE(cff_kind_names, 9),            VELMAR_NAME_TABLE(clock_io_element_names, 19),
      VELMAR_NAME_TABLE(flash_kind_names, 3),          VELMAR_NAME_TABLE(firmware_setting_keys, 15),
  };
  struct Landmark {
    const char* table;
    size_t index;
    const char* name;
  };
  // Most tables get a landmark at their last index (for example 444 of 445 descriptor field names,
  // 92 of 93 section names), so an entry added or removed before it shows as a wrong name, not
  // only a wrong count; the index 0 landmarks pin the empty first slot.
  const Landmark landmarks[] = {
      {"fbgen_frame_names", 2, "FBGEN ERAM FRAME"},
      {"data_map_item_names", 30, "CNOC_ADDRESSES"},
      {"data_map_item_names", 53, "BBUS_BIT_OVERWRITE"},
      {"bitstream_section_names", 0, ""},
      {"bitstream_section_names", 1, "UNDEFINED"},
      {"bitstream_section_names", 47, "BK_MAIN_DESCR"},
      {"bitstream_section_names", 92, "DPB_MAIN_DESCRIPTOR"},
      {"device_die_names", 3, "DUMMY3"},
      {"bitstream_field_names", 35, "SECTOR_GROUP_HALF"},
      {"family_block_type_names", 10, "BRASKEL"},
      {"family_block_type_names", 23, "CINDERPEAK_SECTOR"},
      {"memory_region_type_names", 21, "BRAM_XCVR"},
      {"frame_action_names", 16, "ERAM_SIZE"},
      {"descriptor_field_names", 0, ""},
      {"descriptor_field_names", 4, "RESERVED_AS_HIGH"},
      {"descriptor_field_names", 304, "SECTION_SIZE"},
      {"descriptor_field_names", 342, "PROVIDED_SLOT_TABLE_OFFSET"},
      {"descriptor_field_names", 345, "USED_SLOT_NUMBER"},
      {"descriptor_field_names", 353, "DESIGN_HASH"},
      {"descriptor_field_names", 358, "PROVIDED_SLOT_TABLE"},
      {"descriptor_field_names", 359, "USED_SLOT_TABLE"},
      {"descriptor_field_names", 360, "SECTION_CRC32"},
      {"descriptor_field_names", 390, "OPN_ENUM"},
      {"descriptor_field_names", 391, "SOF_CHECKSUM"},
      {"descriptor_field_names", 396, "OPN_ENUM0"},
      {"descriptor_field_names", 444, "SECTION_KEYED_HASH"},
      {"device_parameter_names", 88, "RIF_ROWS_AWAY_BITS"},
      {"cff_kind_names", 8, "OSCCFF"},
      {"clock_io_element_names", 18, "FAKE_FLASH_IP"},
      {"flash_kind_names", 0, "SFL FLASH"},
      {"flash_kind_names", 2, "HPS NAND"},
      {"firmware_setting_keys", 0, "firmware_id"},
      {"firmware_setting_keys", 10, "cmf_firmware_source"},
      {"firmware_setting_keys", 14, "indexsize_aregs"},
  };
  // Sizes are checked for every table first, independently of the landmarks.
  for (const NameTable& t : tables) EXPECT_EQ(t.names.size(), t.count) << t.table;
  for (const Landmark& l : landmarks) {
    const NameTable* table = nullptr;
    for (const NameTable& t : tables) {
      // Names are compared as std::string because two equal literals need not share an address.
      if (std::string(t.table) == l.table) table = &t;
    }
    // A landmark naming a table missing from the list stops the test here instead of dereferencing
    // null.
    ASSERT_NE(table, nullptr) << l.table;
    // std::span indexing has no bounds check, so an index past a shortened table must fail here
    // rather than read beyond the array.
    ASSERT_LT(l.index, table->names.size()) << l.table;
    EXPECT_STREQ(table->names[l.index], l.name) << l.table << "[" << l.index << "]";
  }
}

TEST(SharedTables, DeviceDieNamesAreDistinct) {
  // The first four entries, up to DUMMY3 at index 3, are left out; the other 66 of the 70 must all
  // differ.
  std::set<std::string> names(std::begin(device_die_names) + 4, std::end(device_die_names));
  EXPECT_EQ(names.size(), 66u);
  // The set must also hold no empty name, so every entry from index 4 on is filled.
  EXPECT_EQ(names.count(""), 0u);
}

TEST(XmlEnum, NamesAgreeWithTheEnumeration) {
  // The array is indexed directly by enum value, and both sentinels have their own entries.
  EXPECT_EQ(velmar_table_size(xml_enum_names), 455u);
  EXPECT_STREQ(xml_enum_names[ZUL_COMMON_XML_ENUM__INVALID__], "_INVALID__");
  EXPECT_STREQ(xml_enum_names[ZUL_COMMON_XML_ENUM__MAX__], "_MAX__");
  struct Landmark {
    ZUL_COMMON_XML_ENUM value;
    unsigned number;
    const char* name;
  };
  // Each landmark pins both sides: ZUL_COMMON_XML_ENUM_CONF_DONE must equal 44 and entry 44 must
  // read CONF_DONE, so renumbering the enumeration or shifting the name array fails.
  const Landmark landmarks[] = {
      {ZUL_COMMON_XML_ENUM_CONF_DONE, 44, "CONF_DONE"},     {ZUL_COMMON_XML_ENUM_nCONF_DONE, 45, "nCONF_DONE"},
      {ZUL_COMMON_XML_ENUM_HPS_WARM_RESET, 70, "HPS_WARM_RESET"},
      {ZUL_COMMON_XML_ENUM_nHPS_WARM_RESET, 71, "nHPS_WARM_RESET"},
      {ZUL_COMMON_XML_ENUM_WEST, 76, "WEST"},               {ZUL_COMMON_XML_ENUM_TEST_EAST, 79, "TEST_EAST"},
      {ZUL_COMMON_XML_ENUM_AUTO, 94, "AUTO"},               {ZUL_COMMON_XML_ENUM_100KHZ, 97, "100KHZ"},
      {ZUL_COMMON_XML_ENUM_0, 105, "0"},                    {ZUL_COMMON_XML_ENUM_3, 108, "3"},
      {ZUL_COMMON_XML_ENUM_ACTIVE, 111, "ACTIVE"},          {ZUL_COMMON_XML_ENUM_Z1310A, 137, "Z1310A"},
      {ZUL_COMMON_XML_ENUM_Z1340B, 147, "Z1340B"},          {ZUL_COMMON_XML_ENUM_OFF, 151, "OFF"},
      {ZUL_COMMON_XML_ENUM_ON, 152, "ON"},                  {ZUL_COMMON_XML_ENUM_FULL, 168, "FULL"},
      {ZUL_COMMON_XML_ENUM_NONE, 170, "NONE"},              {ZUL_COMMON_XML_ENUM_SHA_NONE, 174, "SHA_NONE"},
      {ZUL_COMMON_XML_ENUM_SHA_256, 175, "SHA_256"},        {ZUL_COMMON_XML_ENUM_SHA_384, 176, "SHA_384"},
      {ZUL_COMMON_XML_ENUM_LITE, 178, "LITE"},              {ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION, 240, "TEST_MAIN_SECTION"},
      {ZUL_COMMON_XML_ENUM_CRAM, 273, "CRAM"},              {ZUL_COMMON_XML_ENUM_INFO, 292, "INFO"},
      {ZUL_COMMON_XML_ENUM_FBGEN, 302, "FBGEN"},            {ZUL_COMMON_XML_ENUM_1_5V, 406, "1_5V"},
      {ZUL_COMMON_XML_ENUM_P, 411, "P"},                    {ZUL_COMMON_XML_ENUM_PFG, 453, "PFG"},
  };
  for (const auto& l : landmarks) {
    EXPECT_EQ(static_cast<unsigned>(l.value), l.number) << l.name;
    EXPECT_STREQ(xml_enum_names[l.number], l.name);
  }
  std::set<std::string> distinct(std::begin(xml_enum_names), std::end(xml_enum_names));
  // All 455 names, sentinels included, must differ; a repeated name would shrink the set.
  EXPECT_EQ(distinct.size(), 455u);
}

}  // namespace
