// The description enumeration and its name table: size, distinct names and
// the values other code and the suite's XML library rely on.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "zul_common_xml_export.h"

namespace {

// Dividing the whole array's size by one element's size counts the table entries, so the header
// must declare xml_enum_names as a real array, not a pointer.
constexpr size_t kCount = sizeof(xml_enum_names) / sizeof(xml_enum_names[0]);

// Returns the index of the first table entry equal to name, e.g. "WARMRST" gives 1, or 0xFFFFFFFF
// when none match, a value no test expects since all indices are below 455.
uint32_t value_of(const std::string& name) {
  for (uint32_t v = 0; v < kCount; ++v) {
    if (name == xml_enum_names[v]) return v;
  }
  return 0xFFFFFFFFu;
}

// Checks both ends of the table and, by loading all names into a set, that they are distinct: any
// repeated name would make the set smaller than 455.
TEST(XmlEnum, TableHas455DistinctNames) {
  ASSERT_EQ(kCount, 455u);
  EXPECT_STREQ(xml_enum_names[0], "_INVALID__");
  EXPECT_STREQ(xml_enum_names[454], "_MAX__");
  std::set<std::string> names(std::begin(xml_enum_names), std::end(xml_enum_names));
  EXPECT_EQ(names.size(), kCount);
  // The enumerators at both ends must equal their table indices, so the enum and the table line up
  // at their bounds.
  EXPECT_EQ(ZUL_COMMON_XML_ENUM__INVALID__, 0u);
  EXPECT_EQ(ZUL_COMMON_XML_ENUM__MAX__, 454u);
}

// Each case pins one name to one number twice: once through the table lookup and once through the
// enumerator constant.
TEST(XmlEnum, Landmarks) {
  struct Case {
    const char* name;
    uint32_t value;
    uint32_t enumerator;
  } cases[] = {
      {"WARMRST", 1, ZUL_COMMON_XML_ENUM_WARMRST},
      {"WRINCINT", 7, ZUL_COMMON_XML_ENUM_WRINCINT},
      {"UNICAST", 23, ZUL_COMMON_XML_ENUM_UNICAST},
      {"SEQ_MODE", 34, ZUL_COMMON_XML_ENUM_SEQ_MODE},
      {"NA", 35, ZUL_COMMON_XML_ENUM_NA},
      {"CONF_DONE", 44, ZUL_COMMON_XML_ENUM_CONF_DONE},
      {"nCONF_DONE", 45, ZUL_COMMON_XML_ENUM_nCONF_DONE},
      {"FUNC29", 65, ZUL_COMMON_XML_ENUM_FUNC29},
      {"HPS_WARM_RESET", 70, ZUL_COMMON_XML_ENUM_HPS_WARM_RESET},
      {"nHPS_WARM_RESET", 71, ZUL_COMMON_XML_ENUM_nHPS_WARM_RESET},
      {"nLOADFACTORY", 73, ZUL_COMMON_XML_ENUM_nLOADFACTORY},
      {"ASSERT", 75, ZUL_COMMON_XML_ENUM_ASSERT},
      {"WEST", 76, ZUL_COMMON_XML_ENUM_WEST},
      {"TEST_EAST", 79, ZUL_COMMON_XML_ENUM_TEST_EAST},
      {"AUTO", 94, ZUL_COMMON_XML_ENUM_AUTO},
      {"100KHZ", 97, ZUL_COMMON_XML_ENUM_100KHZ},
      {"0", 105, ZUL_COMMON_XML_ENUM_0},
      {"3", 108, ZUL_COMMON_XML_ENUM_3},
      {"ACTIVE", 111, ZUL_COMMON_XML_ENUM_ACTIVE},
      {"LUT2_ZERO", 118, ZUL_COMMON_XML_ENUM_LUT2_ZERO},
      {"LUT2_ONE", 133, ZUL_COMMON_XML_ENUM_LUT2_ONE},
      {"RANDOM", 136, ZUL_COMMON_XML_ENUM_RANDOM},
      {"AGGRESSIVE_ON", 148, ZUL_COMMON_XML_ENUM_AGGRESSIVE_ON},
      {"OFF", 151, ZUL_COMMON_XML_ENUM_OFF},
      {"ON", 152, ZUL_COMMON_XML_ENUM_ON},
      {"ERAM_ONLY_SEMI_TARGET_ON", 167, ZUL_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON},
      {"FULL", 168, ZUL_COMMON_XML_ENUM_FULL},
      {"NONE", 170, ZUL_COMMON_XML_ENUM_NONE},
      {"CHECK", 173, ZUL_COMMON_XML_ENUM_CHECK},
      {"SHA_NONE", 174, ZUL_COMMON_XML_ENUM_SHA_NONE},
      {"SHA_256", 175, ZUL_COMMON_XML_ENUM_SHA_256},
      {"SHA_384", 176, ZUL_COMMON_XML_ENUM_SHA_384},
      {"LITE", 178, ZUL_COMMON_XML_ENUM_LITE},
      {"FW_FILE", 179, ZUL_COMMON_XML_ENUM_FW_FILE},
      {"CNOC_SEND_ACTION", 182, ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION},
      {"IPC_DATA", 188, ZUL_COMMON_XML_ENUM_IPC_DATA},
      {"CASTING_ACTION", 215, ZUL_COMMON_XML_ENUM_CASTING_ACTION},
      {"ADDRESS", 217, ZUL_COMMON_XML_ENUM_ADDRESS},
      {"IO_MAIN_SECTION", 233, ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION},
      {"TEST_MAIN_SECTION", 240, ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION},
      {"MAIN_SECTION", 243, ZUL_COMMON_XML_ENUM_MAIN_SECTION},
      {"CRAM", 273, ZUL_COMMON_XML_ENUM_CRAM},
      {"XCVR", 290, ZUL_COMMON_XML_ENUM_XCVR},
      {"VERIFY_HASH_ACTION", 294, ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION},
      {"FBGEN", 302, ZUL_COMMON_XML_ENUM_FBGEN},
      {"BOOL", 303, ZUL_COMMON_XML_ENUM_BOOL},
      {"1_5V", 406, ZUL_COMMON_XML_ENUM_1_5V},
      {"5_0V", 410, ZUL_COMMON_XML_ENUM_5_0V},
      {"P", 411, ZUL_COMMON_XML_ENUM_P},
      {"V", 412, ZUL_COMMON_XML_ENUM_V},
      {"PFG", 453, ZUL_COMMON_XML_ENUM_PFG},
  };
  // Streaming the name into each check identifies the failing case among the many in one loop.
  for (const auto& c : cases) {
    EXPECT_EQ(value_of(c.name), c.value) << c.name;
    EXPECT_EQ(c.enumerator, c.value) << c.name;
  }
}

TEST(XmlEnum, InvertedPinRolesAndTileCodes) {
  // Pin roles 44 to 73 alternate plain and inverted ("n" + plain), except
  // FUNC28 to FUNC31.
  for (uint32_t v = 45; v <= 73; v += 2) {
    // Skipping 65 and 67 leaves out the pairs starting at 64 and 66; the landmarks put FUNC29 at
    // 65.
    if (v == 65 || v == 67) continue;
    // For v = 45 this expects "nCONF_DONE" to equal "n" + "CONF_DONE", the name at 44.
    EXPECT_EQ(std::string(xml_enum_names[v]), std::string("n") + xml_enum_names[v - 1]) << v;
  }
  // Values 137 to 147: a capital letter, four digits and a capital revision letter.
  for (uint32_t v = 137; v <= 147; ++v) {
    std::string code = xml_enum_names[v];
    // ASSERT ends the test on a wrong length, so the loop below only indexes code[0] to code[5]
    // when all six exist.
    ASSERT_EQ(code.size(), 6u) << code;
    // The cast to unsigned char keeps a negative char out of isupper and isdigit, where it would
    // be undefined.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(code[0])) && std::isupper(static_cast<unsigned char>(code[5])))
        << code;
    for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(code[i]))) << code;
  }
  // Exact names pin the first and last codes of the range beyond the pattern check.
  EXPECT_STREQ(xml_enum_names[137], "Z1310A");
  EXPECT_STREQ(xml_enum_names[147], "Z1340B");
}

}  // namespace
