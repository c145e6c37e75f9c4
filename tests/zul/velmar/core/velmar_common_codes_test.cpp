// Category table and enum-name lookups: codes by name and names by code with
// the table's quirks, the missing-name policy, name lists and the
// description-enumeration lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;

class CategoryTable : public velmar_test::VelmarTest {};

// The total over all categories and the first and last ACTION entries pin the table's size and
// order, so adding, dropping or reordering an entry fails here first.
TEST_F(CategoryTable, HoldsTwentyCategoriesOf334Entries) {
  size_t entries = 0;
  for (const auto& category : enum_category_table) entries += category.second.size();
  EXPECT_EQ(enum_category_table.size(), 20u);
  EXPECT_EQ(entries, 334u);
  const VELMAR_ENUM_CATEGORY& actions = enum_category_table.at("ACTION");
  ASSERT_EQ(actions.size(), 32u);
  EXPECT_EQ(actions.front(), (std::pair<std::string, uint32_t>{"PADDING_ACTION", 0}));
  EXPECT_EQ(actions.back(), (std::pair<std::string, uint32_t>{"VERIFY_HASH_ACTION", 48}));
}

TEST_F(CategoryTable, NamesTurnIntoCodes) {
  struct Case {
    const char* category;
    const char* name;
    uint32_t code;
  };
  // The quirks covered: two IF_VARIABLE names share code 1, the same command name has different
  // codes in different categories, and SOF_OPERATION names are single operator characters.
  const Case cases[] = {
      {"ACTION", "VERIFY_HASH_ACTION", 48},
      {"ACTION", "HPS_DOWNLOAD_ACTION", 43},
      {"IF_VARIABLE", "CVP", 1},
      {"IF_VARIABLE", "PROTECT_CVP", 1},
      {"IF_VARIABLE", "HPS_FIRST", 259},
      {"COMMON_IPC_COMMAND", "POST_USER_MODE", 10},
      {"COMMON_IPC_COMMAND", "CVP_CREDIT", 253},
      {"COMMON_IPC_COMMAND", "ERAM_ABORT_FLUSH", 240},
      {"LSM_IPC_COMMAND", "POST_USER_MODE ", 38},  // the table's name ends in a blank
      {"LSM_IPC_COMMAND", "GPO_SETUP_UNFREEZE", 0x28},
      {"AIB_IPC_COMMAND", "TEST_READ_TASKEL_EFUSE", 257},
      {"SOF_OPERATION", "=", 6},
      {"SOF_OPERATION", "|", 0},
      {"PIN_ROLE", "nLOADFACTORY", 197},
      {"PIN_STATE", "ASSERT", 1},
      {"PR_MODE", "SPARSE", 2},
      {"CBSSM_IPC_COMMAND", "CHECK_VIAROM_SHA", 25},
  };
  for (const Case& c : cases) {
    // Every name goes through both lookups: the plain one, which raises on a miss, and the one
    // that also reports through the found flag.
    EXPECT_EQ(get_enum_from_string(c.category, c.name), c.code) << c.category << " " << c.name;
    bool found = false;
    EXPECT_EQ(get_category_enum_value(c.category, c.name, true, &found), c.code);
    EXPECT_TRUE(found) << c.name;
  }
  // These look a category code up by the description enumeration instead of by text, and give the
  // same code as the matching name.
  EXPECT_EQ(get_category_enum_value_by_xml_enum("PR_MODE", ZUL_COMMON_XML_ENUM_SPARSE), 2u);
  EXPECT_EQ(get_category_enum_value_by_xml_enum("BITLINE_OPCODE", ZUL_COMMON_XML_ENUM_LUT2_A), 12u);
  EXPECT_EQ(get_category_enum_value_by_xml_enum("ACTION", ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION), 48u);
}

TEST_F(CategoryTable, UnknownCategoriesAndNamesAreInternalErrors) {
  struct Case {
    const char* category;
    const char* name;
    const char* error;
  };
  // An unknown name and an unknown category raise different texts. An empty name is treated like
  // any other unknown name, and LSM's POST_USER_MODE fails because the table's entry ends in a
  // blank.
  const Case cases[] = {
      {"ACTION", "verify_hash_action", "Category ACTION, Name verify_hash_action"},  // names are case-sensitive
      {"LSM_IPC_COMMAND", "POST_USER_MODE", "Category LSM_IPC_COMMAND, Name POST_USER_MODE"},
      {"IPC_TARGET", "", "Category IPC_TARGET, Name "},
      {"action", "PADDING_ACTION", "Category action is invalid for enum mapping"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal_error_of([&] { get_enum_from_string(c.category, c.name); }), c.error);
  }
  // An unknown category is refused even when missing names are allowed.
  bool found = true;
  EXPECT_EQ(internal_error_of([&] { get_enum_from_string("NOPE", "X", true, &found); }),
            "Category NOPE is invalid for enum mapping");
  // LITE is a description enumeration with no entry in PR_MODE, so the miss is reported under that
  // enumeration's name.
  EXPECT_EQ(internal_error_of([] { get_category_enum_value_by_xml_enum("PR_MODE", ZUL_COMMON_XML_ENUM_LITE); }),
            "Category PR_MODE, Name LITE");
}

// Missing names with the allow-missing flag: (stand-alone, unit test) modes.
class MissingName : public velmar_test::VelmarTest, public ::testing::WithParamInterface<std::pair<bool, bool>> {};

// Runs for (stand-alone, unit test) = (false, false), (true, false) and (true, true); the
// unit-test flag is only varied in stand-alone mode.
TEST_P(MissingName, FoundFlagIsClearedOtherwiseTheDevelopersAreNotified) {
  const bool standalone = GetParam().first;
  const bool unit_test = GetParam().second;
  use_installation({{"VELMAR_MAIL_OUTBOX", ""}});  // no outbox: the notification is kept in memory
  VELMAR_SETTING_MGR::set_standalone_exe(standalone);
  VELMAR_SETTING_MGR::set_unit_test(unit_test);

  bool found = true;
  // With a found pointer, a missing name is a quiet miss: the result is 0, found is cleared, and
  // neither a notification nor a printed record appears.
  EXPECT_EQ(get_enum_from_string("IF_VARIABLE", "my_label", true, &found), 0u);
  EXPECT_FALSE(found);
  EXPECT_TRUE(ZUL_COMMON::get_notifications().empty());
  EXPECT_TRUE(capture().records().empty());

  const std::string text = "Not able to find \"POST_USER_MODE\" in category \"LSM_IPC_COMMAND\" to get the enum";
  // Without a found pointer the same miss still returns 0 but notifies the developers once. The
  // quoted name lacks the table's trailing blank, which is why it misses.
  EXPECT_EQ(get_enum_from_string("LSM_IPC_COMMAND", "POST_USER_MODE", true), 0u);
  auto notifications = ZUL_COMMON::get_notifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].subject, "VELMAR notification");
  EXPECT_EQ(notifications[0].body, text);
  EXPECT_EQ(notifications[0].recipients,
            std::vector<ZUL_COMMON_INI_EMAIL_ADDR_ENUM>{ZUL_COMMON_INI_EMAIL_ADDR_ENUM_DEVELOPERS});
  // The notification is printed as a record only in stand-alone mode, unindented, with a kind that
  // depends on the unit-test flag.
  if (standalone) {
    ASSERT_EQ(capture().records().size(), 1u);
    EXPECT_EQ(capture().records()[0].kind, unit_test ? 5u : 1u);
    EXPECT_EQ(capture().records()[0].indentation, 0u);
    EXPECT_EQ(capture().records()[0].text, text);
  } else {
    EXPECT_TRUE(capture().records().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MissingName,
                         ::testing::Values(std::pair{false, false}, std::pair{true, false}, std::pair{true, true}));

TEST_F(CategoryTable, CodesTurnIntoNames) {
  struct Case {
    const char* category;
    uint32_t code;
    bool allow_unknown;
    const char* default_name;
    const char* name;
  };
  // The reverse lookup returns the first entry with the code. When allowed, an unknown code is
  // printed in decimal and hex. Without a default name the text is "Unknown" with two blanks
  // before "or". With a default name it is that name and one blank. For example, 0xABC prints as
  // 2748.
  const Case cases[] = {
      {"IF_VARIABLE", 1, false, "", "CVP"},  // first of the two entries with code 1
      {"LSM_IPC_COMMAND", 38, false, "", "POST_USER_MODE "},
      {"COMMON_IPC_COMMAND", 240, false, "", "ERAM_ABORT_FLUSH"},
      {"ACTION", 48, true, "UNKNOWN_ACTION", "VERIFY_HASH_ACTION"},
      {"ACTION", 3, true, "", "Unknown { 3  or 0x3 }"},
      {"ACTION", 3, true, "UNKNOWN_ACTION", "UNKNOWN_ACTION { 3 or 0x3 }"},
      {"IPC_TARGET", 0xABC, true, "", "Unknown { 2748  or 0xABC }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_category_enum_name(c.category, c.code, c.allow_unknown, c.default_name), c.name)
        << c.category << " " << c.code;
  }
  // Without allow_unknown an unknown code raises, and the message is the failed condition's text.
  EXPECT_EQ(internal_error_of([] { get_category_enum_name("ACTION", 3); }),
            "(m != (* map).second.end() && !string.empty()) || allow_unknown");
  // An unknown category raises even with allow_unknown and a default name.
  EXPECT_EQ(internal_error_of([] { get_category_enum_name("NOPE", 0, true, "X"); }),
            "Category NOPE is invalid for enum mapping");
}

TEST_F(CategoryTable, NameListsAndOperatorNames) {
  // Names are quoted in table order, joined by ", " with " or " before the last one.
  EXPECT_EQ(get_category_name_list("PIN_STATE"), "\"DEASSERT\" or \"ASSERT\"");
  EXPECT_EQ(get_category_name_list("PR_MODE"), "\"NONE\", \"DENSE\", \"SPARSE\" or \"CHECK\"");
  EXPECT_EQ(internal_error_of([] { get_category_name_list("NOPE"); }), "Category NOPE is invalid for enum mapping");

  const char* names[] = {"OR", "AND", "XOR", "NOR", "NAND", "XNOR", "EQ"};
  // The return value is the error text and is empty on success; the name comes back through the
  // reference argument.
  for (uint32_t code = 0; code < 7; ++code) {
    std::string name;
    EXPECT_EQ(get_sof_operation_string(code, name), "");
    EXPECT_EQ(name, names[code]);
  }
  // An out-of-range code returns an error and empties the name argument, so no stale value
  // survives.
  std::string name = "stale";
  EXPECT_EQ(get_sof_operation_string(7, name), "ERROR: Invalid operation enum (7)");
  EXPECT_EQ(name, "");
}

TEST_F(CategoryTable, DescriptionEnumerationByName) {
  // The lookup is exact and case-sensitive, so "fbgen" fails where "FBGEN" succeeds. The _MAX__
  // end marker is refused by the same check as an unknown name, and an empty string by a check of
  // its own.
  EXPECT_EQ(VELMAR_COMMON::get_string_xml_enum("_INVALID__"), ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(VELMAR_COMMON::get_string_xml_enum("0"), 105u);
  EXPECT_EQ(VELMAR_COMMON::get_string_xml_enum("FBGEN"), 302u);
  EXPECT_EQ(VELMAR_COMMON::get_string_xml_enum("nCONF_DONE"), 45u);
  EXPECT_EQ(VELMAR_COMMON::get_string_xml_enum("PFG"), 453u);
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON::get_string_xml_enum("_MAX__"); }),
            "str_enum != ZUL_COMMON_XML_ENUM__MAX__");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON::get_string_xml_enum("fbgen"); }),
            "str_enum != ZUL_COMMON_XML_ENUM__MAX__");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON::get_string_xml_enum(""); }), "!string.empty()");
}

TEST_F(CategoryTable, SectorKindNames) {
  struct Case {
    ZUL_COMMON_XML_ENUM type;
    ZUL_COMMON_XML_ENUM sub_type;
    const char* kind;
  };
  // With no sub type the type decides, and LSM and CBSSM count as SECTOR. Where a sub type is
  // given, it decides instead. TASKEL, AIB and TASKEL_CAL all give AIB.
  const Case cases[] = {
      {ZUL_COMMON_XML_ENUM_SECTOR, ZUL_COMMON_XML_ENUM__INVALID__, "SECTOR"},
      {ZUL_COMMON_XML_ENUM_LSM, ZUL_COMMON_XML_ENUM__INVALID__, "SECTOR"},
      {ZUL_COMMON_XML_ENUM_CBSSM, ZUL_COMMON_XML_ENUM__INVALID__, "SECTOR"},
      {ZUL_COMMON_XML_ENUM_IO, ZUL_COMMON_XML_ENUM__INVALID__, "IO"},
      {ZUL_COMMON_XML_ENUM_SECTOR, ZUL_COMMON_XML_ENUM_UIB, "UIB"},
      {ZUL_COMMON_XML_ENUM_CRAM, ZUL_COMMON_XML_ENUM_DIB, "DIB"},
      {ZUL_COMMON_XML_ENUM_SECTOR, ZUL_COMMON_XML_ENUM_TASKEL, "AIB"},
      {ZUL_COMMON_XML_ENUM_AIB, ZUL_COMMON_XML_ENUM__INVALID__, "AIB"},
      {ZUL_COMMON_XML_ENUM_TASKEL_CAL, ZUL_COMMON_XML_ENUM__INVALID__, "AIB"},
  };
  for (const Case& c : cases) {
    // The caller's file and line go only into the error text; they do not change the result.
    EXPECT_EQ(VELMAR_COMMON::get_sector_cnt_type_string(c.type, c.sub_type, "caller.cpp", 7), c.kind)
        << xml_enum_names[c.type] << "/" << xml_enum_names[c.sub_type];
  }
  // A SECTOR type with a CRAM sub type has no kind; the error names the caller's file and line and
  // the sub type.
  EXPECT_EQ(internal_error_of([] {
              VELMAR_COMMON::get_sector_cnt_type_string(ZUL_COMMON_XML_ENUM_SECTOR, ZUL_COMMON_XML_ENUM_CRAM,
                                                        "caller.cpp", 12);
            }),
            "Unsupported SECTOR CNT type at file caller.cpp line 12 - CRAM");
}

}  // namespace
