// Tests of the argument record of a family-assembler run: its default state
// and how setup_from_settings completes it from the request, the hidden
// settings and the configuration variables.
#include <filesystem>
#include <string>
#include <vector>

#include "velmar/assembler/velmar_braskel_arg.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::VelmarTest;

// Fixture whose setup() builds a record completed for device "bk4" of "braskel_family", and whose
// value() reads one named argument's text back from cmd_arg.
class BraskelArgTest : public VelmarTest {
 protected:
  // A fresh record completed for a bk4 request.
  VELMAR_BRASKEL_ARG setup(bool use_design_jtag = false, uint32_t id = 0x1234, uint32_t mask = 0xFFFFFFFF,
                           const std::string& source = "", const std::string& condition = "FULL") {
    // A new record each call, so the texts checked come only from this call and the configuration
    // values set so far in the test.
    VELMAR_BRASKEL_ARG argument;
    argument.setup_from_settings("bk4", "braskel_family", use_design_jtag, id, mask, source, condition);
    return argument;
  }
  static std::string value(const VELMAR_BRASKEL_ARG& argument, const std::string& name) {
    return argument.cmd_arg.get_argument_value(name);
  }
};

TEST_F(BraskelArgTest, FreshRecordHasItsDefaults) {
  VELMAR_BRASKEL_ARG argument;
  EXPECT_EQ(argument.condition, "FULL");
  EXPECT_EQ(argument.customized_xml, 1);
  EXPECT_EQ(argument.rif, 1);
  EXPECT_EQ(argument.write_opn, 1);
  // The four switches add up to 0 in a fresh record.
  EXPECT_EQ(argument.debug_bitstream + argument.skip_xsd + argument.final_xml + argument.accept_unmatched_hash, 0);
  EXPECT_EQ(argument.thread_count, 8);
  EXPECT_EQ(argument.settings_override, nullptr);
  // The named arguments a fresh record holds, in this exact order, each with an empty text.
  const std::vector<std::string> names = {"firmware_id",       "firmware_version",  "hex_firmware_filepath",
                                          "jtagid",            "jtagmask",          "base_jtagid",
                                          "base_jtagmask",     "manifest_pcf_name", "firmware_comment",
                                          "ignore_firmware_in_sof", "cmf_firmware_source", "fw_no_jtagid",
                                          "skip_auto_comment", "indexsize_flags",   "indexsize_aregs"};
  // Asserting the count first keeps the loop from indexing past the end of args when the lists
  // differ.
  ASSERT_EQ(argument.cmd_arg.args.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(argument.cmd_arg.args[i].first, names[i]);
    EXPECT_EQ(argument.cmd_arg.args[i].second, "");
  }
}

TEST_F(BraskelArgTest, JtagTextsFollowTheRequestUnlessLeftToTheDesignOrOverridden) {
  // The id 0x1234 is written as eight zero-padded hex digits, "0x00001234"; the mask keeps its
  // uppercase digits, "0xFFFF0000".
  VELMAR_BRASKEL_ARG plain = setup(false, 0x1234, 0xFFFF0000);
  EXPECT_EQ(value(plain, "jtagid"), "0x00001234");
  EXPECT_EQ(value(plain, "jtagmask"), "0xFFFF0000");
  EXPECT_EQ(plain.device_pcf, "bk4");
  EXPECT_EQ(plain.family_pcf, "braskel_family");

  // Leaving the JTAG to the design leaves both texts empty.
  VELMAR_BRASKEL_ARG design = setup(true);
  EXPECT_EQ(value(design, "jtagid"), "");
  EXPECT_EQ(value(design, "jtagmask"), "");

  // A hidden override wins over the request and over use_design_jtag.
  cfg_set_value("INI_ENCRYPTED_STRING_1", "0xCAFE");
  // Only hidden string 1 is set here, so the id takes its text while the mask stays empty.
  VELMAR_BRASKEL_ARG overridden = setup(true);
  EXPECT_EQ(value(overridden, "jtagid"), "0xCAFE");
  EXPECT_EQ(value(overridden, "jtagmask"), "");
  // Hidden string 2 replaces the request's mask 0xFFFFFFFF even without use_design_jtag.
  cfg_set_value("INI_ENCRYPTED_STRING_2", "0xF0F0");
  EXPECT_EQ(value(setup(false), "jtagmask"), "0xF0F0");
}

TEST_F(BraskelArgTest, FirmwareSourceOfTheRequestIsResolvedOrRefused) {
  // With the installation root in the test folder, PROD resolves under programmer/firmware and
  // TEST under unshipped/firmware, both of which are created below.
  gen_set_installation_root(temp_dir());
  const std::string existing = write_file("request.zip", "zip");
  std::filesystem::create_directories(temp_dir() + "programmer/firmware");
  std::filesystem::create_directories(temp_dir() + "unshipped/firmware");
  const std::string prod = write_file("programmer/firmware/grellan10.zip", "zip");
  const std::string test = write_file("unshipped/firmware/grellan10_test.zip", "zip");
  const std::string hidden = temp_dir() + "hidden.zip";
  const std::string configured = temp_dir() + "configured.zip";
  cfg_set_value("VELMAR_CMF_FIRMWARE_SOURCE", configured);

  // The request's source wins over the settings: an archive stays, a keyword
  // becomes the device's archive of that kind.
  EXPECT_EQ(value(setup(false, 0, 0, existing), "cmf_firmware_source"), existing);
  EXPECT_EQ(value(setup(false, 0, 0, "PROD"), "cmf_firmware_source"), prod);
  // The keyword is matched without regard to case: "test" resolves like TEST.
  EXPECT_EQ(value(setup(false, 0, 0, "test"), "cmf_firmware_source"), test);
  // Without one, the configuration variable, or before it hidden string 5.
  EXPECT_EQ(value(setup(false, 0, 0, ""), "cmf_firmware_source"), configured);
  // Once hidden string 5 is set it is taken before the configuration variable.
  cfg_set_value("INI_ENCRYPTED_STRING_5", hidden);
  EXPECT_EQ(value(setup(false, 0, 0, ""), "cmf_firmware_source"), hidden);

  // A source that leads to no archive is refused, never silently replaced.
  const std::string missing = temp_dir() + "missing.zip";
  // A path that does not exist is reported with its full text.
  EXPECT_EQ(internal_error_of([&] { setup(false, 0, 0, missing); }),
            "CMF firmware source \"" + missing + "\" does not exist");
  // An unknown keyword names the device, the family without its "_family" suffix, and the accepted
  // choices.
  EXPECT_EQ(internal_error_of([&] { setup(false, 0, 0, "BOGUS"); }),
            "CMF firmware source \"BOGUS\" names no firmware archive for device bk4 of family braskel: give a .zip "
            "archive, PROD, TEST, SECURE or DEBUG");
  // DEBUG maps to braskel_production_debug.zip under unshipped/firmware, which is never written,
  // so the zip check refuses it.
  EXPECT_EQ(internal_error_of([&] { setup(false, 0, 0, "DEBUG"); }),
            "Firmware zip " + temp_dir() + "unshipped/firmware/braskel" + "_production_debug.zip does not exist");
}

TEST_F(BraskelArgTest, DebugFeatureBitsAndTheConditionsThatIgnoreThem) {
  // Debug feature 7 is set, yet each condition below ends with both debug_bitstream and final_xml
  // at 0.
  cfg_set_value("VELMAR_DEBUG_FEATURE", "7");
  for (const char* condition : {"PERIPH", "PERIPH|CVP_CAPABLE", "HPS_FIRST_HPS_PHASE"}) {
    SCOPED_TRACE(condition);
    VELMAR_BRASKEL_ARG argument = setup(false, 0, 0, "", condition);
    EXPECT_EQ(argument.debug_bitstream + argument.final_xml, 0);
    // None of these conditions turns stand-alone mode on.
    EXPECT_FALSE(VELMAR_SETTING_MGR::is_standalone_exe());
  }
  // "PERIPH" later in the text does not count.
  EXPECT_EQ(setup(false, 0, 0, "", "FULL|PERIPH").final_xml, 1);

  // The hidden integer wins when it is not 0: 5 is the dump and stand-alone mode.
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  // Stand-alone mode is switched off first, so the true result below comes from the hidden integer
  // 5.
  cfg_set_value("INI_ENCRYPTED_INTEGER_1", "5");
  VELMAR_BRASKEL_ARG argument = setup();
  EXPECT_EQ(argument.debug_bitstream, 1);
  EXPECT_EQ(argument.final_xml, 0);
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_standalone_exe());

  // Stand-alone mode is never switched off here.
  cfg_set_value("INI_ENCRYPTED_INTEGER_1", "1");
  // Setting the hidden integer to 1 leaves stand-alone mode on from the previous setup.
  setup();
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_standalone_exe());
}

TEST_F(BraskelArgTest, SettingsOfTheSingletonAndTheUnmatchedHashSwitch) {
  // Debug level 3 gives an info offset of 1 and enables debug levels up to 3 but not 4.
  cfg_set_value("VELMAR_DEBUG_LEVEL", "3");
  EXPECT_EQ(setup().accept_unmatched_hash, 0);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_info_offset(), 1u);
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_debug_enable(3));
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_debug_enable(4));
  // Hidden timing boolean 3 set to "ON" switches accept_unmatched_hash from 0 to 1.
  cfg_set_value("INI_ENCRYPTED_TIMING_BOOLEAN_3", "ON");
  EXPECT_EQ(setup().accept_unmatched_hash, 1);
}

TEST_F(BraskelArgTest, NamedArgumentsAreSetOnlyUnderTheirExactName) {
  VELMAR_BRASKEL_ARG argument;
  // Names are matched exactly: "JTAGID" finds no entry, and the failure text is the failed check's
  // own expression.
  EXPECT_EQ(internal_error_of([&] { argument.cmd_arg.set_argument_value("JTAGID", "1"); }), "i != args.end()");
  // An empty name fails its own check before any lookup.
  EXPECT_EQ(internal_error_of([&] { argument.cmd_arg.set_argument_value("", "1"); }), "!arg.empty()");
}

}  // namespace
