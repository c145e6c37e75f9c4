// Tests of the part-name grammar and the ordering-part-number lookups against
// the bundled database.
#include <gtest/gtest.h>

#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "zul_dev.h"

namespace {

// Each test's name and OPN lookups read the bundled installation's device database.
class ZulDevTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // Runs after the base SetUp, so the bundled installation is selected on top of its per-test
    // state.
    velmar_test::use_bundled_installation();
  }
};

// Each case goes to the programmer-name lookup or the part lookup; the lowercase names show that
// matching ignores case.
TEST_F(ZulDevTest, PcfsOfPartsByGrammar) {
  const struct {
    bool programmer;  // get_zul_pcfs, else get_dev_pcfs
    const char* name;
    const char* device_pcf;
    const char* family_pcf;
  } cases[] = {
      {true, "BK4SAMPLEF1ES", "bk4", "braskel_family"},       // programming name
      {true, "bk4sample-f1", "bk4", "braskel_family"},        // a part without its own programming name
      {true, "BK4SAMPLE-F1-ES", "", ""},                      // an OPN is not a programming name here
      {false, "BK4SAMPLE-F1-ES", "bk4", "braskel_family"},    // ordering part number
      {false, "HD1SAMPLE-E1", "hd1", "herondale_family"},
      {false, "cp1", "cp1", "cinderpeak_family"},             // device display name
      {false, "BK4P", "bk4p", "braskel_family"},
      {false, "BK4SAMPLEF1ES", "", ""},
      {false, "", "", ""},
  };
  for (const auto& c : cases) {
    // Non-empty seeds prove that a miss clears both outputs instead of leaving them untouched.
    std::string device_pcf = "left";
    std::string family_pcf = "over";
    if (c.programmer) {
      ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_pcfs(c.name, device_pcf, family_pcf);
    } else {
      ZULDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(c.name, device_pcf, family_pcf);
    }
    EXPECT_EQ(device_pcf, c.device_pcf) << c.name;
    EXPECT_EQ(family_pcf, c.family_pcf) << c.name;
  }
}

TEST_F(ZulDevTest, ProgrammingAndPackageNames) {
  // A part maps to its programming name. An unknown name comes back unchanged, or empty when the
  // third argument is true.
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name("bk4sample-f1-es", false, false), "BK4SAMPLEF1ES");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name("BK4SAMPLE-S1", false, false), "BK4SAMPLE-S1");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name("nosuch", false, false), "nosuch");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name("nosuch", false, true), "");
  // The OPN reduces to its package name, and the second argument likewise turns a miss into "".
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_package_name("BK4SAMPLE-F1-ES", false), "BK4SAMPLE-F1");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_package_name("BK4SAMPLE-H2", false), "BK4SAMPLE-H2");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_package_name("nosuch", false), "nosuch");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_package_name("nosuch", true), "");
  // A device PCF in any case maps to its family PCF; a family PCF itself maps to "".
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf("BK_MINICHIP"), "braskel_family");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf("hd1"), "herondale_family");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf("braskel_family"), "");
}

// This database has a package, P-1, that names no part.
TEST_F(ZulDevTest, PackageNamesResolveOnlyWhenAllowed) {
  // A package that is not itself a part name: only the package lookup finds it.
  velmar_test::use_device_database(
      temp_dir(),
      "family { name: \"braskel\" family_pcf: \"braskel_family\" }\n"
      "device { id: 9 name: \"D9\" family: \"braskel\" pcf: \"d9\" }\n"
      "part { id: 2 name: \"P-1-I2\" device: \"D9\" package: \"P-1\" zul_name: \"P1I2\" }\n");
  // The first argument lets the package name resolve to its part's programming name; without it,
  // the name comes back unchanged.
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name("P-1", true, false), "P1I2");
  EXPECT_EQ(ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name("P-1", false, false), "P-1");
  std::string device_pcf;
  std::string family_pcf;
  // The package name resolves in lowercase too, to its device's PCF.
  ZULDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs("p-1", device_pcf, family_pcf);
  EXPECT_EQ(device_pcf, "d9");
}

TEST_F(ZulDevTest, OrderingPartNumbersByEnumerationValueAndHash) {
  // Enumeration values map both ways; BK4SAMPLE-H2 has none, though it does have a hash.
  EXPECT_EQ(ZULDEV_MGR::get_opn_enum("BK4SAMPLE-F1"), 100u);
  EXPECT_EQ(ZULDEV_MGR::get_opn(100), "BK4SAMPLE-F1");
  EXPECT_EQ(ZULDEV_MGR::get_opn_enum("BK4SAMPLE-H2"), ZULDEV_MGR::INVALID_OPN_ENUM);
  EXPECT_EQ(ZULDEV_MGR::get_opn_enum("nosuch"), ZULDEV_MGR::INVALID_OPN_ENUM);
  EXPECT_EQ(ZULDEV_MGR::get_opn(7), "");

  // The hash fits in 48 bits, and with its low bit flipped it names no OPN.
  uint64_t hash = ZULDEV_MGR::get_opn_hash("bk4sample-h2");
  EXPECT_NE(hash, ZULDEV_MGR::INVALID_OPN_HASH);
  EXPECT_LT(hash, uint64_t{1} << 48);
  EXPECT_EQ(ZULDEV_MGR::get_opn_from_hash(hash), "BK4SAMPLE-H2");
  EXPECT_EQ(ZULDEV_MGR::get_opn_hash("nosuch"), ZULDEV_MGR::INVALID_OPN_HASH);
  EXPECT_EQ(ZULDEV_MGR::get_opn_from_hash(hash ^ 1), "");

  // The device PCF is matched in any case and yields the part name listed for it.
  EXPECT_EQ(ZULDEV_MGR::get_part_name_from_pcf("BK4"), "BK4SAMPLE-F1");
  EXPECT_EQ(ZULDEV_MGR::get_part_name_from_pcf("hd1"), "HD1SAMPLE-E1");
  EXPECT_EQ(ZULDEV_MGR::get_part_name_from_pcf("bk9"), "");
}

}  // namespace
