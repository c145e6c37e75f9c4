// Counts and landmarks of the shared name tables and the description enumeration.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velmar_tables.h"
#include "zul_common_xml_export.h"

namespace {

TEST(SharedTables, CountsAndLandmarks) {
  EXPECT_EQ(velmar_table_size(fbgen_frame_names), 3u);
  EXPECT_STREQ(fbgen_frame_names[2], "FBGEN ERAM FRAME");
  EXPECT_EQ(velmar_table_size(data_map_item_names), 54u);
  EXPECT_STREQ(data_map_item_names[30], "CNOC_ADDRESSES");
  EXPECT_STREQ(data_map_item_names[53], "BBUS_BIT_OVERWRITE");
  EXPECT_EQ(velmar_table_size(bitstream_section_names), 93u);
  EXPECT_STREQ(bitstream_section_names[0], "");
  EXPECT_STREQ(bitstream_section_names[1], "UNDEFINED");
  EXPECT_STREQ(bitstream_section_names[47], "BK_MAIN_DESCR");
  EXPECT_STREQ(bitstream_section_names[92], "DPB_MAIN_DESCRIPTOR");
  EXPECT_EQ(velmar_table_size(device_die_names), 70u);
  EXPECT_STREQ(device_die_names[3], "DUMMY3");
  EXPECT_EQ(velmar_table_size(bitstream_field_names), 36u);
  EXPECT_STREQ(bitstream_field_names[35], "SECTOR_GROUP_HALF");
  EXPECT_EQ(velmar_table_size(family_block_type_names), 24u);
  EXPECT_STREQ(family_block_type_names[10], "BRASKEL");
  EXPECT_STREQ(family_block_type_names[23], "CINDERPEAK_SECTOR");
  EXPECT_EQ(velmar_table_size(memory_region_type_names), 22u);
  EXPECT_STREQ(memory_region_type_names[21], "BRAM_XCVR");
  EXPECT_EQ(velmar_table_size(frame_action_names), 17u);
  EXPECT_STREQ(frame_action_names[16], "ERAM_SIZE");
}

TEST(SharedTables, DeviceDieNamesAreDistinct) {
  std::set<std::string> names(std::begin(device_die_names) + 4, std::end(device_die_names));
  EXPECT_EQ(names.size(), 66u);
  EXPECT_EQ(names.count(""), 0u);
}

TEST(XmlEnum, NamesAgreeWithTheEnumeration) {
  EXPECT_EQ(velmar_table_size(xml_enum_names), 455u);
  EXPECT_STREQ(xml_enum_names[ZUL_COMMON_XML_ENUM__INVALID__], "_INVALID__");
  EXPECT_STREQ(xml_enum_names[ZUL_COMMON_XML_ENUM__MAX__], "_MAX__");
  struct Landmark {
    ZUL_COMMON_XML_ENUM value;
    unsigned number;
    const char* name;
  };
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
  EXPECT_EQ(distinct.size(), 455u);
}

}  // namespace
