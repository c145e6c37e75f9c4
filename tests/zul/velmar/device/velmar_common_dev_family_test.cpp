// Family names, base flows, generator families and section data types.
#include <gtest/gtest.h>

#include "velmar/device/velmar_common_dev.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;

// Adds nothing beyond the shared VelmarTest setup.
class FamilyTest : public velmar_test::VelmarTest {};

TEST_F(FamilyTest, SimplifyFamilyName) {
  bool stripped = true;
  // The name is lowercased, and a trailing "_family" is removed whatever its case. The flag
  // reports whether that removal happened.
  EXPECT_EQ(VELMAR_COMMON_DEV::simplify_family_name("Braskel_FAMILY", &stripped), "braskel");
  EXPECT_TRUE(stripped);
  // A bare "_family" is kept whole, so a suffix alone is never stripped down to an empty name.
  EXPECT_EQ(VELMAR_COMMON_DEV::simplify_family_name("_family", &stripped), "_family");
  EXPECT_FALSE(stripped);
  EXPECT_EQ(VELMAR_COMMON_DEV::simplify_family_name("braskel", &stripped), "braskel");
  EXPECT_FALSE(stripped);
  // The flag pointer may be left out.
  EXPECT_EQ(VELMAR_COMMON_DEV::simplify_family_name("HERONDALE_family"), "herondale");
}

TEST_F(FamilyTest, SupportedFamilies) {
  std::string flow;
  EXPECT_FALSE(VELMAR_COMMON_DEV::supported_family("NoNe", {}));
  EXPECT_FALSE(VELMAR_COMMON_DEV::supported_family("", {}));
  // An empty list accepts any natural family. Here the flow reported for herondale is "braskel".
  EXPECT_TRUE(VELMAR_COMMON_DEV::supported_family("herondale_family", {}, &flow));
  EXPECT_EQ(flow, "braskel");
  EXPECT_FALSE(VELMAR_COMMON_DEV::supported_family("herondale", {"braskel"}));
  // A non-empty list limits the answer to its entries, and names are compared without regard to
  // case.
  EXPECT_TRUE(VELMAR_COMMON_DEV::supported_family("Cinderpeak", {"braskel", "cinderpeak"}));
  // Every entry is checked, also once the answer is known.
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::supported_family("braskel", {"braskel", "grellan"}); }),
            "natural_supported_family(*i)");
  // The "_family" spelling that supported_family accepts is refused here, so this check takes
  // plain family names only.
  EXPECT_FALSE(VELMAR_COMMON_DEV::natural_supported_family("braskel_family"));
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::natural_supported_family(""); }), "!family_pcf.empty()");
}

TEST_F(FamilyTest, BaseFlows) {
  EXPECT_FALSE(VELMAR_COMMON_DEV::supported_family_base_flow("cinderpeak", "herondale"));
  // The base flow is matched without regard to case.
  EXPECT_TRUE(VELMAR_COMMON_DEV::supported_family_base_flow("cinderpeak", "BRASKEL"));
  for (const char* family : {"braskel", "herondale_family", "CINDERPEAK"}) {
    EXPECT_TRUE(VELMAR_COMMON_DEV::family_is_braskel_base_flow(family)) << family;
  }
  EXPECT_FALSE(VELMAR_COMMON_DEV::family_is_braskel_base_flow("grellan"));
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::supported_family_base_flow("", "braskel"); }),
            "!pcf.empty() && !base_flow.empty()");
}

TEST_F(FamilyTest, GeneratorFamilies) {
  EXPECT_EQ(VELMAR_COMMON_DEV::get_fbgen_family("HERONDALE_family"), FBGEN_BK_FAMILY_FORMAT_HERONDALE);
  EXPECT_EQ(VELMAR_COMMON_DEV::get_fbgen_family("braskel"), FBGEN_BK_FAMILY_FORMAT_BRASKEL);
  EXPECT_EQ(VELMAR_COMMON_DEV::get_fbgen_family("cinderpeak_family"), FBGEN_BK_FAMILY_FORMAT_CINDERPEAK);
  // The message names the simplified family, "grellan", not the name that was passed.
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_fbgen_family("Grellan_family"); }),
            "Family grellan is not supported by FBGEN");
}

TEST_F(FamilyTest, SectionDataTypes) {
  // For HPS the result depends on the second argument (0 gives 9, 5 gives 1). Section names are
  // matched by exact case, so "hps" is refused.
  EXPECT_EQ(VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map("HPS", 0), 9u);
  EXPECT_EQ(VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map("HPS", 5), 1u);
  EXPECT_EQ(VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map("CMF", 0), 2u);
  EXPECT_EQ(VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map("DPB", 0), 13u);
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map("hps", 0); }),
            "Unsupported main section descriptor type hps");
}

}  // namespace
