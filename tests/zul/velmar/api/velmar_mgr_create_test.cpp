// Tests of the bitstream creation entry points: the checks before the run,
// what goes into the argument record (description XML, replacement string,
// skip list, switches), and what comes back. The family assembler's run is
// replaced by the test seam, which records the assembler it is given.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "devdb_test_support.h"
#include "sof_image_test_support.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar/assembler/velmar_section_records.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::VelmarTest;

// Opens the protected command lists of an assembler to the tests.
struct AssemblerPeek : VELMAR_FAMILY_VAR1 {
  using VELMAR_FAMILY_VAR1::m_dev_prov_dimk_data;
  using VELMAR_FAMILY_VAR1::m_dev_prov_non_dimk_data;
};

// A create_bitstream request; the defaults are those of the fixture's bk4 image.
struct Request {
  // The defaults match the fixture's bk4 image, so a request built by request() passes every
  // consistency check; each case below changes one or two fields to reach a single refusal.
  std::string device = "BK4SAMPLE-F1";
  std::string device_pcf = "bk4";
  std::string family_pcf = "braskel_family";
  std::string sof_file;
  std::string cmf_firmware_source;
  bool use_design_jtag = false;
  // Reaches the argument record as the "jtagid" value, written as eight hex digits: 0x1234 becomes
  // "0x00001234".
  uint32_t jtag_id = 0x1234;
  uint32_t jtag_mask = 0xFFFFFFFF;
  // Compared exactly against the accepted conditions, so "full" and "FULL " are both refused.
  std::string condition = "FULL";
  // Null leaves no device information to fill; when a record is given, its PCF names are set after
  // the run.
  VELMAR_SOF_DEVICE_INFO* device_info = nullptr;
  void* reader = nullptr;
  // Passed into the record unchanged for ordinary bitstreams; special bitstreams always get 1.
  int thread_count = 3;
};

class CreateBitstreamTest : public VelmarTest {
 protected:
  // Every test shares one bk4 image and one reader, and the seam replaces the family assembler's
  // run for the whole fixture.
  void SetUp() override {
    VelmarTest::SetUp();
    m_sof = velmar_test::build_test_image(velmar_test::bk4_description(), temp_dir() + "bk4.sof");
    std::vector<VELMAR_DATA> full, io;
    // The reader stays open for the whole test, because requests pass it along and the Filepath
    // and Device PCF checks compare against it; TearDown deletes it.
    m_reader = VELMAR_MGR::get_sof_reader_ptr(m_sof, "", nullptr, false, false, false, full, io, m_msgs, nullptr);
    velmar::set_assembler_runner([this](VELMAR_FAMILY_VAR1& assembler, std::vector<VELMAR_DATA>& result) {
      ++m_runs;
      // The argument and the command lists are copied inside the run, since the assembler is gone
      // once create_bitstream returns.
      m_argument = *assembler.get_argument();
      AssemblerPeek& peek = static_cast<AssemblerPeek&>(assembler);
      m_non_dimk = peek.m_dev_prov_non_dimk_data;
      m_dimk = peek.m_dev_prov_dimk_data;
      // Lets a test add records to the result, or fail, from inside the run.
      if (m_on_run) m_on_run(result);
    });
  }
  void TearDown() override {
    // Clearing the seam and the patch log keeps later tests from inheriting a fake run or patch
    // entries.
    velmar::set_assembler_runner({});
    ZUL_COMMON::set_patch_log({});
    VELMAR_MGR::delete_sof_reader_ptr(m_reader);
    VelmarTest::TearDown();
  }
  Request request() {
    Request r;
    r.sof_file = m_sof;
    r.reader = m_reader;
    return r;
  }
  // Messages pile up in m_msgs over the whole test; only create_special checks that its own list
  // is empty.
  std::vector<VELMAR_DATA> create(const Request& r) {
    return VELMAR_MGR::create_bitstream(r.device, r.device_pcf, r.family_pcf, r.sof_file, r.cmf_firmware_source,
                                        r.use_design_jtag, r.jtag_id, r.jtag_mask, r.condition, r.device_info,
                                        r.reader, r.thread_count, m_msgs);
  }
  std::string error_of(const Request& r) {
    return internal_error_of([&] { create(r); });
  }
  // Special requests use a separate message list, because create_special refuses a non-empty one.
  std::vector<VELMAR_DATA> create_special(const std::string& type, std::vector<VELMAR_JTAG_CMD_DATA*> non_dimk = {},
                                          std::vector<VELMAR_JTAG_CMD_DATA*> dimk = {}) {
    return VELMAR_MGR::create_special_bitstream("BK4SAMPLE-F1", "bk4", "braskel_family", "", 0x1234, 0xFFFFFFFF, type,
                                                m_special_msgs, "", non_dimk, dimk);
  }
  // An installation root with the bundled device database and its own
  // programmer folder, where the test writes descriptions.
  std::string use_own_programmer_folder() {
    // The installation root gets the bundled device database, and the programmer folder is created
    // here so the tests can write description files into it.
    velmar_test::use_device_database(temp_dir() + "root", "", true);
    std::filesystem::create_directories(temp_dir() + "root/programmer/xml");
    return temp_dir() + "root/programmer/xml/";
  }

  std::string m_sof;
  void* m_reader = nullptr;
  std::vector<VELMAR_MSG> m_msgs;
  std::vector<VELMAR_MSG> m_special_msgs;
  int m_runs = 0;
  VELMAR_BRASKEL_ARG m_argument;
  std::vector<VELMAR_JTAG_CMD_DATA*> m_non_dimk;
  std::vector<VELMAR_JTAG_CMD_DATA*> m_dimk;
  std::function<void(std::vector<VELMAR_DATA>&)> m_on_run;
};

// Some cases break two fields at once to show which check runs first: a lowercase condition wins
// over a missing reader, a missing reader wins over an empty family, and the inputs check wins
// over the ".rbf" extension.
TEST_F(CreateBitstreamTest, ChecksBeforeTheRunInTheirOrder) {
  const std::string condition_text =
      "if_continue_condition == \"FULL\" || if_continue_condition == \"FULL|CVP_CAPABLE\" || "
      "if_continue_condition == \"FULL|FPGA_FIRST|CVP_CAPABLE\" || if_continue_condition == \"PERIPH\" || "
      "if_continue_condition == \"PERIPH|CVP_CAPABLE\" || if_continue_condition == \"PR\" || "
      "if_continue_condition == \"HPS_FIRST_HPS_PHASE\" || if_continue_condition == \"HPS_FIRST_FPGA_PHASE\" || "
      "if_continue_condition == \"FPGA_FIRST\"";
  // One assertion covers all four required inputs, so a missing device and a missing image give
  // the same text.
  const std::string inputs = "!device.empty() && !device_pcf.empty() && !family_pcf.empty() && !sof_file.empty()";
  const struct {
    const char* what;
    std::function<void(Request&)> change;
    std::string error;
  } cases[] = {
      // The condition is checked first, even before the reader.
      {"lower case", [](Request& r) { r.condition = "full"; r.reader = nullptr; }, condition_text},
      {"blank", [](Request& r) { r.condition = "FULL "; }, condition_text},
      {"no reader", [](Request& r) { r.reader = nullptr; r.family_pcf = ""; }, "sof_reader != nullptr"},
      {"no family", [](Request& r) { r.family_pcf = ""; }, "!pcf.empty() && !base_flow.empty()"},
      {"other family", [](Request& r) { r.family_pcf = "other_family"; }, "Unsupported Velmarizer family: other_family"},
      {"no device", [](Request& r) { r.device = ""; r.sof_file = "a.rbf"; }, inputs},
      {"no design image", [](Request& r) { r.sof_file = ""; }, inputs},
      {"rbf", [](Request& r) { r.sof_file = "a.rbf"; }, "extension_index == 1 || extension_index == 2"},
      {"other path form", [this](Request& r) { r.sof_file = temp_dir() + "./bk4.sof"; },
       "Filepath: " + m_sof + " vs " + temp_dir() + "./bk4.sof"},
      {"other device", [](Request& r) { r.device_pcf = "bk4p"; }, "Device PCF: bk4 vs bk4p"},
      {"bare family", [](Request& r) { r.family_pcf = "braskel"; }, "Family PCF: braskel vs braskel"},
  };
  // Each case starts again from a valid request, so only its own change can cause the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r = request();
    c.change(r);
    EXPECT_EQ(error_of(r), c.error);
  }
  // No refusal reaches the assembler, so the seam never ran.
  EXPECT_EQ(m_runs, 0);
}

TEST_F(CreateBitstreamTest, AnAcceptedRequestFillsTheRecordAndRunsTheAssembler) {
  EXPECT_TRUE(create(request()).empty());
  ASSERT_EQ(m_runs, 1);
  const std::string programmer = ZUL_COMMON::zul_get_common_programmer();
  // There is no bk4.xml: the family's description is used, and validated.
  EXPECT_EQ(m_argument.xml_file, programmer + "xml/braskel_family.xml");
  EXPECT_EQ(m_argument.customized_xml, 0);
  EXPECT_EQ(m_argument.output, m_sof);
  // The replacement string joins design file, programmer path, family PCF and device PCF in that
  // order, separated by '|'.
  EXPECT_EQ(m_argument.default_value_replacement, "VELMAR_XML_DESIGN_FILE=" + m_sof +
                                                      "|VELMAR_PROGRAMMER_DEVINFO_PATH=" + programmer +
                                                      "|VELMAR_FAMILY_PCF=braskel_family|VELMAR_DEVICE_PCF=bk4");
  EXPECT_EQ(m_argument.skip_list, "");
  EXPECT_EQ(m_argument.thread_count, 3);
  EXPECT_EQ(m_argument.cmd_arg.get_argument_value("jtagid"), "0x00001234");
  EXPECT_EQ(m_argument.cmd_arg.get_argument_value("ignore_firmware_in_sof"), "");
  EXPECT_EQ(m_argument.device_pcf, "bk4");
  // The request said "braskel_family"; the record holds "braskel".
  EXPECT_EQ(m_argument.family_pcf, "braskel");  // simplified by the assembler

  // Hidden settings that reach the record unchanged.
  cfg_set_value("INI_ENCRYPTED_STRING_3", "SKIP_A");
  cfg_set_value("INI_ENCRYPTED_STRING_4", "LABEL_B");
  cfg_set_value("INI_ENCRYPTED_STRING_6", "X=1");
  cfg_set_value("INI_ENCRYPTED_BOOLEAN_1", "ON");
  create(request());
  EXPECT_EQ(m_argument.skip_list, "SKIP_A");
  EXPECT_EQ(m_argument.extra_labels, "LABEL_B");
  // rfind with position 0 is a prefix test: the replacement string must start with "X=1|" followed
  // by the design-file entry.
  EXPECT_EQ(m_argument.default_value_replacement.rfind("X=1|VELMAR_XML_DESIGN_FILE=" + m_sof + "|", 0), 0u);
  EXPECT_EQ(m_argument.cmd_arg.get_argument_value("ignore_firmware_in_sof"), "ON");
}

// Only PERIPH, PERIPH|CVP_CAPABLE and HPS_FIRST_HPS_PHASE leave the core out (rif 0); every other
// accepted condition gives rif 1.
TEST_F(CreateBitstreamTest, TheConditionDecidesWhetherTheCoreIsIncluded) {
  const struct {
    const char* condition;
    uint8_t rif;
  } cases[] = {{"FULL", 1},   {"FULL|CVP_CAPABLE", 1},    {"FULL|FPGA_FIRST|CVP_CAPABLE", 1},
               {"PERIPH", 0}, {"PERIPH|CVP_CAPABLE", 0},  {"PR", 1},
               {"HPS_FIRST_HPS_PHASE", 0}, {"HPS_FIRST_FPGA_PHASE", 1}, {"FPGA_FIRST", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    Request r = request();
    r.condition = c.condition;
    create(r);
    EXPECT_EQ(m_argument.rif, c.rif);
    // Only a prefix is checked, so the record's condition may carry more after the requested text.
    EXPECT_EQ(m_argument.condition.rfind(c.condition, 0), 0u);
  }
}

// With the seam cleared, the assembler's own run runs on the bk4 image; the test only requires
// that the failure is not "not available".
TEST_F(CreateBitstreamTest, WithoutTheSeamTheAssemblersOwnRunRuns) {
  velmar::set_assembler_runner({});
  EXPECT_NE(error_of(request()), "not available");
}

// Each section appends two tracked blocks and the records take them over; with IO appended before
// CORE, the types come out as 3,1 for IO and 4,1 for CORE.
TEST_F(CreateBitstreamTest, TheRunsRecordsComeBackAndTheDeviceInformationIsFilled) {
  m_on_run = [this](std::vector<VELMAR_DATA>& result) {
    std::vector<uint8_t> bytes(4096, 0x5A);
    for (const char* section : {"IO", "CORE"}) {
      // Tracked copies, as the assembler's lists hold them: the records take them over.
      std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
      blocks.emplace_back(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, bytes.data(), 4096);
      blocks.emplace_back(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, bytes.data(), 4096);
      velmar::append_section_records(section, blocks, result);
    }
  };
  VELMAR_SOF_DEVICE_INFO info;
  Request r = request();
  r.device_info = &info;
  std::vector<VELMAR_DATA> records = create(r);
  std::vector<uint32_t> types;
  for (const VELMAR_DATA& record : records) types.push_back(record.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{3, 1, 4, 1}));
  // The last byte of the last record shows the block was carried over in full: 4096 bytes of 0x5A.
  EXPECT_EQ(records[3].data[4095], 0x5A);
  velmar::free_data_records(records);
  // The device information gets the request's device PCF and the simplified family name.
  EXPECT_EQ(info.basic_info.device_pcf, "bk4");
  EXPECT_EQ(info.basic_info.family_pcf, "braskel");
}

// A run that fails after appending records takes them down with it (the
// sanitizer build finds a leak otherwise).
TEST_F(CreateBitstreamTest, ARunThatFailsLeavesNoRecordsBehind) {
  m_on_run = [](std::vector<VELMAR_DATA>& result) {
    // A heap record is appended before the failure; the caller gets only the failure text, and the
    // records must be released on the way out.
    result.push_back(VELMAR_DATA{4096, new uint8_t[4096](), 4});
    VELMAR_FAIL("run failed");
  };
  EXPECT_EQ(error_of(request()), "run failed");
}

TEST_F(CreateBitstreamTest, AHiddenDescriptionOverrideIsUsedUncheckedAndAnnounced) {
  // The override names a file that does not exist, yet it is taken as is, marked customized, and
  // announced on stdout.
  cfg_set_value("INI_ENCRYPTED_STRING_0", temp_dir() + "missing.xml");
  testing::internal::CaptureStdout();
  create(request());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Customized INI XML: " + temp_dir() + "missing.xml\n"), std::string::npos);
  EXPECT_EQ(m_argument.xml_file, temp_dir() + "missing.xml");
  EXPECT_EQ(m_argument.customized_xml, 1);
}

// ----- the steps, one by one -------------------------------------------------------

TEST_F(CreateBitstreamTest, TheDevicesDescriptionComesBeforeTheFamilysForEitherImageKind) {
  using velmar::mgr_detail::choose_description_xml;
  // choose_description_xml is called directly, with its own programmer and unshipped folders under
  // temp_dir, apart from the installation.
  const std::string programmer = temp_dir() + "programmer/";
  const std::string unshipped = temp_dir() + "unshipped/";
  write_file("programmer/xml/braskel_family.xml", "<x/>");
  write_file("programmer/xml/braskel_family_pr.xml", "<x/>");
  // The suffix picks the image kind: ".xml" gives the family's main description, "_pr.xml" its PR
  // one.
  EXPECT_EQ(choose_description_xml("", programmer, unshipped, "bk4", "braskel_family", ".xml").xml,
            programmer + "xml/braskel_family.xml");
  EXPECT_EQ(choose_description_xml("", programmer, unshipped, "bk4", "braskel_family", "_pr.xml").xml,
            programmer + "xml/braskel_family_pr.xml");
  write_file("programmer/xml/bk4_pr.xml", "<x/>");
  // Once bk4_pr.xml exists it wins over the family's PR description.
  EXPECT_EQ(choose_description_xml("", programmer, unshipped, "bk4", "braskel_family", "_pr.xml").xml,
            programmer + "xml/bk4_pr.xml");
  // Neither a bk6 nor an "other" description exists, so the existence assertion fires.
  EXPECT_EQ(internal_error_of([&] { choose_description_xml("", programmer, unshipped, "bk6", "other", ".xml"); }),
            "FIO_FILE_SYSTEM::exists(xml.c_str())");
}

TEST_F(CreateBitstreamTest, APatchDescriptionIsUsedOnlyWhenItExists) {
  using velmar::mgr_detail::choose_description_xml;
  const std::string programmer = temp_dir() + "programmer/";
  const std::string unshipped = temp_dir() + "unshipped/";
  write_file("programmer/xml/braskel_family.xml", "<x/>");
  // The patch log supplies the file name, the replacement, the skip entry and the data source,
  // each under its own key.
  ZUL_COMMON::set_patch_log({{"velmar_patch_xml:", "patch.xml"},
                             {"velmar_patch_xml_replace:", "A=1"},
                             {"velmar_patch_xml_skip:", "S"},
                             {"velmar_patch_xml_dat_source:", "1"}});
  // The patch file is not in unshipped/xml yet, so the family description is used and none of the
  // patch fields are taken.
  velmar::mgr_detail::description_choice missing =
      choose_description_xml("", programmer, unshipped, "bk4", "braskel_family", ".xml");
  EXPECT_EQ(missing.xml, programmer + "xml/braskel_family.xml");
  EXPECT_FALSE(missing.customized);
  EXPECT_FALSE(missing.patch_in_use);
  EXPECT_EQ(missing.patch_replacement, "");

  // Once the patch file exists under unshipped/xml, it is used, announced, and its replacement,
  // skip entry and data source come with it.
  write_file("unshipped/xml/patch.xml", "<x/>");
  testing::internal::CaptureStdout();
  velmar::mgr_detail::description_choice patch =
      choose_description_xml("", programmer, unshipped, "bk4", "braskel_family", ".xml");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Customized Patch XML: " + unshipped + "xml/patch.xml\n");
  EXPECT_EQ(patch.xml, unshipped + "xml/patch.xml");
  EXPECT_TRUE(patch.customized);
  EXPECT_EQ(patch.patch_replacement, "A=1");
  EXPECT_EQ(patch.patch_skip, "S");
  EXPECT_EQ(patch.patch_data_source, "1");
}

// With a patch, data source "1" adds SKIP_SOF and "0" adds SKIP_DAT; setting VELMAR_PO_DAT_SOURCE
// to OFF turns "1" into SKIP_DAT. The prefix and the patch skip entry come first, joined by '|'.
// Without a patch only the prefix remains: "H", not "H|P|SKIP_SOF".
TEST_F(CreateBitstreamTest, SkipListOfAPatchDescription) {
  const struct {
    const char* prefix;
    bool patch;
    const char* patch_skip;
    const char* data_source;
    const char* switch_value;  // "VELMAR_PO_DAT_SOURCE"; null: unset
    const char* expected;
  } cases[] = {
      {"", true, "", "1", nullptr, "SKIP_SOF"},
      {"", true, "", "0", nullptr, "SKIP_DAT"},
      {"", true, "", "1", "OFF", "SKIP_DAT"},
      {"H", true, "", "1", nullptr, "H|SKIP_SOF"},
      {"H", true, "P", "", "ON", "H|P|SKIP_SOF"},
      {"H", false, "P", "1", "ON", "H"},
      {"", false, "", "1", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The switch is cleared for every case, so a value set by an earlier case cannot carry over.
    cfg_clear_values();
    if (c.switch_value != nullptr) cfg_set_value("VELMAR_PO_DAT_SOURCE", c.switch_value);
    velmar::mgr_detail::description_choice choice;
    choice.patch_in_use = c.patch;
    choice.patch_skip = c.patch_skip;
    choice.patch_data_source = c.data_source;
    EXPECT_EQ(velmar::mgr_detail::make_skip_list(c.prefix, choice), c.expected);
  }
}

// Only the exact device PCF "hd8" is renamed to "hd8reva"; "hd8x" stays as given whatever the
// family. Empty prefix and patch parts leave no empty fields between the '|' separators.
TEST_F(CreateBitstreamTest, ReplacementStringNamesHd8ByItsRevisionOnly) {
  EXPECT_EQ(velmar::mgr_detail::make_replacement_string("P=0", "d.sof", "A=1|B=2", "/p/", "herondale_family", "hd8"),
            "P=0|VELMAR_XML_DESIGN_FILE=d.sof|A=1|B=2|VELMAR_PROGRAMMER_DEVINFO_PATH=/p/"
            "|VELMAR_FAMILY_PCF=herondale_family|VELMAR_DEVICE_PCF=hd8reva");
  EXPECT_EQ(velmar::mgr_detail::make_replacement_string("", "d.sof", "", "/p/", "braskel_family", "hd8x"),
            "VELMAR_XML_DESIGN_FILE=d.sof|VELMAR_PROGRAMMER_DEVINFO_PATH=/p/"
            "|VELMAR_FAMILY_PCF=braskel_family|VELMAR_DEVICE_PCF=hd8x");
}

// ----- special bitstreams -------------------------------------------------------------

TEST_F(CreateBitstreamTest, SpecialBitstreamRecordAndCommands) {
  // Special descriptions are named family PCF + "_" + type + ".xml" in the programmer's xml
  // folder.
  const std::string xml = use_own_programmer_folder();
  write_file("root/programmer/xml/braskel_family_asic_writeback.xml", "<x/>");
  write_file("root/programmer/xml/braskel_family_dev_prov.xml", "<x/>");
  cfg_set_value("INI_ENCRYPTED_STRING_6", "H=1");

  create_special("asic_writeback");
  EXPECT_EQ(m_argument.rif, 1);
  EXPECT_EQ(m_argument.xml_file, xml + "braskel_family_asic_writeback.xml");
  // The output is named after the description, with ".auto.rbf"; thread count 1, condition FULL,
  // and the hidden prefix as the whole replacement string.
  EXPECT_EQ(m_argument.output, "braskel_family_asic_writeback.auto.rbf");
  EXPECT_EQ(m_argument.customized_xml, 0);
  EXPECT_EQ(m_argument.thread_count, 1);
  EXPECT_EQ(m_argument.condition, "FULL");
  EXPECT_EQ(m_argument.default_value_replacement, "H=1");
  EXPECT_EQ(m_argument.cmd_arg.get_argument_value("jtagid"), "0x00001234");

  // The command lists are passed by pointer and reach the assembler's lists as the same pointers;
  // dev_prov gives rif 0, where asic_writeback gave 1.
  uint32_t words[2] = {7, 8};
  VELMAR_JTAG_CMD_DATA a{1, words, 8};
  VELMAR_JTAG_CMD_DATA b{2, nullptr, 0};
  create_special("dev_prov", {&a}, {&b});
  EXPECT_EQ(m_argument.rif, 0);
  EXPECT_EQ(m_non_dimk, std::vector<VELMAR_JTAG_CMD_DATA*>{&a});
  EXPECT_EQ(m_dimk, std::vector<VELMAR_JTAG_CMD_DATA*>{&b});
  EXPECT_EQ(m_runs, 2);

  // A leftover message makes the next special request fail before any run.
  m_special_msgs.push_back(VELMAR_MSG{0, "earlier"});
  EXPECT_EQ(internal_error_of([&] { create_special("asic_writeback"); }), "msgs.size() == 0");
  m_special_msgs.clear();
  // No description is named "missing", so the existence check refuses it.
  EXPECT_EQ(internal_error_of([&] { create_special("missing"); }), "FIO_FILE_SYSTEM::exists(xml.c_str())");
}

// The special type becomes part of a path: a type that would leave the
// description folder is refused even where the file it names exists.
TEST_F(CreateBitstreamTest, SpecialTypeMayNotLeaveTheDescriptionFolder) {
  use_own_programmer_folder();
  // "braskel_family_" + "a/../../x" + ".xml" names programmer/x.xml.
  std::filesystem::create_directories(temp_dir() + "root/programmer/xml/braskel_family_a");
  write_file("root/programmer/x.xml", "<x/>");
  // The empty type and "x.y" are refused by the same character rule as the paths that climb out of
  // the folder.
  for (const char* type : {"a/../../x", "../x", "", "x.y"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(internal_error_of([&] { create_special(type); }),
              std::string("Special bitstream type \"") + type + "\" must be letters, digits and underscores");
  }
  EXPECT_EQ(m_runs, 0);
}

}  // namespace
