// PCFs of parts and devices: the device grammar, the parts list of the
// module folder and the family of a device PCF.
#include <gtest/gtest.h>

#include <string>

#include "devdb_test_support.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar_test_support.h"
#include "wux_gen.h"

namespace {

using velmar_test::internal_error_of;

// Two families the system does not support: one whose family PCF lacks the
// "_family" ending, one that is well formed.
const char* const kDatabase = R"(
family { name: "grellan" family_pcf: "grellan" }
family { name: "tarvos" family_pcf: "tarvos_family" }
device { id: 801 name: "GR1" family: "grellan" pcf: "gr1" }
device { id: 802 name: "TV1" family: "tarvos" pcf: "tv1" }
)";

class PartNameTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_device_database(temp_dir(), kDatabase, true);
  }
  // Writes the parts list of the module folder.
  void write_parts_list() {
    const std::string fields = " 104 0 0 0 0 ";
    const std::string tail = " 0 0 0 0 0 0x0 0x0\n";
    write_file("bin/zul_parts.txt",
                      "# Parts list\n"
                      "#PARTA" + fields + "bk6:braskel_family" + tail +
                      "\n"
                      "PARTA" + fields + "NONE:braskel_family" + tail +
                      "PARTA" + fields + "bk6:braskel_family" + tail +
                      "PARTB" + fields + "bk4:NONE" + tail +
                      "PARTC" + fields + "bk4:braskel" + tail +
                      "PARTD 105 0 0 0 0 BK4P" + tail +
                      "PARTE" + fields + "NONE" + tail +
                      "PARTLONG" + fields + "bk6" + " 0 0 0 0 0 0x0 0x0 " + std::string(2000, 'x') + "\n" +
                      "PARTF" + fields + "bk4:herondale_FAMILY" + tail +
                      "PARTG 104 x 0 0 0 bk4" + tail +
                      "PARTH 104 0 0\n");
  }
};

TEST_F(PartNameTest, FamilyOfADevicePcf) {
  EXPECT_EQ(VELMAR_COMMON_DEV::get_pcf_family_pcf("bk4", true), "braskel");
  EXPECT_EQ(VELMAR_COMMON_DEV::get_pcf_family_pcf("hd1", false), "herondale");
  EXPECT_EQ(VELMAR_COMMON_DEV::get_pcf_family_pcf("nosuch", false), "");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_pcf_family_pcf("nosuch", true); }),
            "Fail to ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf() for nosuch");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_pcf_family_pcf("", false); }), "device_pcf.size()");
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::get_pcf_family_pcf("gr1", false); }),
            "Family PCF \"grellan\" missing keyword \"_family\"");

  EXPECT_TRUE(VELMAR_COMMON_DEV::device_is_braskel_base_flow("bk4"));
  EXPECT_TRUE(VELMAR_COMMON_DEV::device_is_braskel_base_flow("cp1"));
  EXPECT_FALSE(VELMAR_COMMON_DEV::device_is_braskel_base_flow("tv1"));
  EXPECT_EQ(internal_error_of([] { VELMAR_COMMON_DEV::device_is_braskel_base_flow("nosuch"); }),
            "Fail to ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf() for nosuch");
}

TEST_F(PartNameTest, PcfsFromThePartsList) {
  write_parts_list();
  const std::string path = gen_get_module_path() + "zul_parts.txt";
  const struct {
    const char* part;
    const char* device_pcf;  // expected; the outputs start as "keep"
    const char* family_pcf;
  } cases[] = {
      {"PARTA", "", "braskel"},      // comment with the same name skipped; only the first line counts
      {"partb", "bk4", "keep"},      // names compared ignoring case; NONE leaves the family
      {"PARTD", "BK4P", "keep"},     // a field without ":" is the device PCF alone
      {"PARTE", "keep", "keep"},     // NONE alone changes nothing
      {"PARTF", "bk4", "herondale"}, // found after a line of more than 1024 characters
      {"#PARTA", "keep", "keep"},
      {"NOPART", "keep", "keep"},
  };
  for (const auto& c : cases) {
    std::string device_pcf = "keep";
    std::string family_pcf = "keep";
    VELMAR_COMMON_DEV::read_pcf_from_zul_parts(c.part, device_pcf, family_pcf);
    EXPECT_EQ(device_pcf, c.device_pcf) << c.part;
    EXPECT_EQ(family_pcf, c.family_pcf) << c.part;
  }
  std::string device_pcf;
  std::string family_pcf;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::read_pcf_from_zul_parts("PARTC", device_pcf, family_pcf); }),
            "Family PCF \"braskel\" missing keyword \"_family\"");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::read_pcf_from_zul_parts("PARTG", device_pcf, family_pcf); }),
            "Parts list " + path + ", line 12: token 3 \"x\" is not an integer");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::read_pcf_from_zul_parts("PARTH", device_pcf, family_pcf); }),
            "Parts list " + path + ", line 13: token 5 is missing (the line has 4 tokens)");
}

TEST_F(PartNameTest, NoPartsListChangesNothing) {
  std::string device_pcf = "keep";
  std::string family_pcf = "keep";
  VELMAR_COMMON_DEV::read_pcf_from_zul_parts("PARTA", device_pcf, family_pcf);
  EXPECT_EQ(device_pcf, "keep");
  EXPECT_EQ(family_pcf, "keep");
}

TEST_F(PartNameTest, DevicePcfsOfNames) {
  write_parts_list();
  const struct {
    const char* name;
    const char* device_pcf;
    const char* family_pcf;
  } cases[] = {
      {"BK4SAMPLE-F1", "bk4", "braskel"},    // device grammar, by ordering part number
      {"bk4samplef1es", "bk4", "braskel"},   // programmer-side grammar, by programming name
      {"HD1", "hd1", "herondale"},           // device grammar, by device name
      {"PARTF", "bk4", "herondale"},         // parts list
      {"PARTD", "bk4p", ""},                 // parts list, device PCF lower-cased
      {"NOPART", "", ""},
  };
  for (const auto& c : cases) {
    std::string device_pcf = "stale";
    std::string family_pcf = "stale";
    VELMAR_COMMON_DEV::get_device_pcfs(c.name, device_pcf, family_pcf);
    EXPECT_EQ(device_pcf, c.device_pcf) << c.name;
    EXPECT_EQ(family_pcf, c.family_pcf) << c.name;
  }
  std::string device_pcf;
  std::string family_pcf;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_device_pcfs("", device_pcf, family_pcf); }),
            "part_name.size() > 0");
}

}  // namespace
