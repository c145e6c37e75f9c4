// Firmware services of the family assembler: the firmware condition word,
// the manifest text of a firmware-file run (compared byte for byte), the
// check of a firmware manifest against the run, and the archive reader that
// VELMAR_COMMON_FIRMWARE::get_firmware calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;

class FirmwareAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_firmware_id;
  using VELMAR_FAMILY_VAR1::m_fixed_action_count;
  using VELMAR_FAMILY_VAR1::m_hex_firmware_data_sizes;
  using VELMAR_FAMILY_VAR1::m_pause_point_flag;
  using VELMAR_FAMILY_VAR1::m_section_bitstream;
};

// JTAG id of the bundled bk4 (its own base device).
constexpr uint32_t kBk4Jtag = 0x043B41BB;

class FirmwareTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    make("bk4");
  }
  void make(const std::string& device_pcf) {
    assembler.reset();
    argument = velmar_test::make_argument(device_pcf);
    // The section header is taken from this path's file name: "ab.fw" gives "[ab]".
    argument->output = "/out/dir/ab.fw";
    assembler = std::make_unique<FirmwareAssembler>(argument.get());
    messages.clear();
    assembler->set_messages(&messages);
    assembler->start_section_tracker("FW");
    assembler->get_tracker()->hash = ZUL_COMMON_XML_ENUM_SHA_384;
    assembler->m_section_bitstream = &blocks;
  }
  void set(const std::string& name, const std::string& value) { argument->cmd_arg.set_argument_value(name, value); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const VELMAR_MSG& message : messages) {
      if (message.type == 1) texts.push_back(message.text);
    }
    return texts;
  }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<FirmwareAssembler> assembler;
  std::vector<VELMAR_MSG> messages;
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
};

// Matching is exact: only the empty string and "NO_PARAMETER" map to a condition, so a lower-case
// spelling, "NONE" and a blank all raise the unknown-condition error.
TEST_F(FirmwareTest, FirmwareCondition) {
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_fw_condition(""), 0u);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_fw_condition("NO_PARAMETER"), 1u);
  for (const char* other : {"no_parameter", "NONE", " "}) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_FAMILY_VAR1::get_fw_condition(other); }),
              "fw_condition != FBGEN_UNKNOWN_FW_CONDITION")
        << other;
  }
}

// A firmware file's block list: a FIXED action, two data blocks on the two
// channels and a CPU data block (routing 2, 0, 1, 2).
void add_firmware_blocks(std::vector<VELMAR_BITSTREAM_BLOCK>& blocks) {
  // The four block types give the routing 2, 0, 1, 2 in the DataRouting line.
  for (VELMAR_BISTREAM_BLOCK_TYPE type : {VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK,
                                          VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK}) {
    blocks.emplace_back(type, 0, nullptr, false, "");
  }
}

TEST_F(FirmwareTest, ManifestTextWholeWithDataCountAndPausePoints) {
  add_firmware_blocks(blocks);
  assembler->m_fixed_action_count = 1;
  assembler->m_firmware_id = 7;
  // The data sizes appear comma-separated in the DataCount line, in the order they are given.
  assembler->m_hex_firmware_data_sizes = {8192, 4096, 12};
  // With the flag set the PausePoints line appears; runs without the flag have no such line.
  assembler->m_pause_point_flag = true;
  std::string text;
  assembler->write_firmware_ini(text);
  EXPECT_EQ(text,
            "[ab]\n"
            "FirmwareId=7\n"
            "JTAGID=0x043B41BB\n"
            "PCFNAME=bk4\n"
            "DataRouting=2 0 1 2\n"
            "DataCount=8192, 4096, 12\n"
            "PausePoints=16384\n"
            "BlocksToHash=1\n");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(FirmwareTest, ManifestTextJtagChoices) {
  add_firmware_blocks(blocks);
  // Without data sizes or the pause flag, the DataCount and PausePoints lines are left out, so
  // DataRouting is followed directly by BlocksToHash.
  const std::string tail = "DataRouting=2 0 1 2\nBlocksToHash=1\n";
  const std::string with_jtag = "[ab]\nFirmwareId=0\nJTAGID=0x043B41BB\nPCFNAME=bk4\n" + tail;
  // With a fixed-action count of 0 the firmware ID is written as 0, and this warning appears on
  // every run.
  const std::string none = "Fixed action is not specified, use 0 as firmware ID";
  struct Case {
    std::string no_jtagid, jtagid, text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", "", with_jtag, {none}},
      // Only "ON", "1" and "true", exactly, switch the JTAG id off.
      {"On", "", with_jtag, {none}},
      {"TRUE", "", with_jtag, {none}},
      {"ON", "", "[ab]\nFirmwareId=0\n" + tail, {none, "Disable JTAGID in firmware"}},
      {"1", "", "[ab]\nFirmwareId=0\n" + tail, {none, "Disable JTAGID in firmware"}},
      {"true", "0x12345678", "[ab]\nFirmwareId=0\n" + tail, {none, "Disable JTAGID in firmware"}},
      {"", "0x12345678", "[ab]\nFirmwareId=0\nJTAGID=0x12345678\nPCFNAME=bk4\n" + tail, {none}},
  };
  for (const Case& c : cases) {
    messages.clear();
    set("fw_no_jtagid", c.no_jtagid);
    set("jtagid", c.jtagid);
    std::string text;
    assembler->write_firmware_ini(text);
    EXPECT_EQ(text, c.text) << c.no_jtagid << "/" << c.jtagid;
    EXPECT_EQ(warnings(), c.warnings) << c.no_jtagid << "/" << c.jtagid;
  }
  set("fw_no_jtagid", "");
  set("jtagid", "12x");
  std::string text;
  EXPECT_EQ(internal_error_of([&] { assembler->write_firmware_ini(text); }), "valid_jtag");
}

TEST_F(FirmwareTest, ManifestTextNameAndFixedActionCount) {
  assembler->m_fixed_action_count = 2;
  assembler->m_firmware_id = 9;
  std::string text;
  assembler->write_firmware_ini(text);
  // With two fixed actions the ID given is still written, and a warning is raised.
  EXPECT_EQ(text.substr(0, text.find("JTAGID")), "[ab]\nFirmwareId=9\n");
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Multiple fixed actions are not specified, use last action firmware ID as final value"});

  // The last three characters of the file name are dropped, so the name must be longer than three
  // characters: "abc" is too short, and "/out/a.fw/" has an empty file name.
  for (const char* output : {"/out/abc", "abc", "/out/a.fw/"}) {
    argument->output = output;
    EXPECT_EQ(internal_error_of([&] { assembler->write_firmware_ini(text); }), "temp.size() > 3") << output;
  }
  argument->output = "/out/abcd";
  // "/out/abcd" gives the file name "abcd"; dropping three characters leaves "[a]".
  assembler->write_firmware_ini(text);
  EXPECT_EQ(text.substr(0, 3), "[a]");
}

TEST_F(FirmwareTest, ManifestCheck) {
  const std::string bk4p_warning = "FW files used in bk4p bitstream must be generated with bk4 device.";
  struct Case {
    std::string device_pcf, pcf;
    uint32_t jtagid;
    std::string manifest_pcf_name, base_jtagid, error;
    std::vector<std::string> warnings;
  } cases[] = {
      {"bk4p", "bk4", 0, "", "", "", {bk4p_warning}},
      {"bk4p", "bk4p", 0, "", "", "RBF PCF bk4p mismatch with firmware MFEST file PCF bk4p.", {bk4p_warning}},
      {"bk4p", "hd1", 0, "bk4", "", "", {bk4p_warning}},
      // The device's own PCF ends the check: the JTAG id is not compared.
      {"bk4", "bk4", 0x11111111, "", "", "", {}},
      // The manifest's PCF is the first value of the text.
      {"bk4", "hd1", 0, "", "", "RBF PCF hd1 mismatch with firmware MFEST file PCF bk4", {}},
      {"bk4", "hd1", 0, "bk4", "", "", {}},
      {"bk4", "", 0, "", "", "", {}},
      {"bk4", "", kBk4Jtag, "", "", "", {}},
      {"bk4", "", 0x11111111, "", "",
       "RBF base JTAGID 0x043B41BB mismatch with firmware MFEST file JTAGID 0x11111111", {}},
      {"bk4", "", 0x11111111, "", "0x11111111", "", {}},
      {"bk4", "", kBk4Jtag, "", "0x11111111",
       "RBF base JTAGID 0x11111111 mismatch with firmware MFEST file JTAGID 0x043B41BB", {}},
      {"bk4", "", 0x11111111, "", "jtag", "valid_jtag", {}},
  };
  for (const Case& c : cases) {
    make(c.device_pcf);
    set("manifest_pcf_name", c.manifest_pcf_name);
    set("base_jtagid", c.base_jtagid);
    const std::string where = c.device_pcf + "/" + c.pcf + "/" + c.manifest_pcf_name + "/" + c.base_jtagid;
    // The file name "lsm" matches the expected "lsm", so the only warnings are those of the PCF
    // checks.
    EXPECT_EQ(internal_error_of([&] { assembler->check_firmware_manifest("lsm", c.pcf, c.jtagid, "lsm"); }),
              c.error)
        << where;
    EXPECT_EQ(warnings(), c.warnings) << where;
  }
  // Another file name only warns.
  make("bk4");
  // A mismatch of the file name raises a warning and no error.
  assembler->check_firmware_manifest("other", "bk4", 0, "lsm");
  EXPECT_EQ(warnings(), std::vector<std::string>{"Expect mfest file name is lsm, but found other"});
}

TEST_F(FirmwareTest, ArchiveReaderBuildsTheEntryName) {
  // bk4p reads bk4's folder; the hash kind of the current section picks the sub-folder.
  for (const char* device : {"bk4", "bk4p"}) {
    make(device);
    uint32_t size = 0;
    velmar::tracked_ptr<uint8_t[]> fw = velmar::adopt_tracked_array(
        VELMAR_FAMILY_VAR1::read_archive_firmware_callback("PROD", "lsm", ".fw", size, assembler.get()));
    ASSERT_NE(fw, nullptr) << device;
    // bk4p resolves to the same 16384-byte entry that bk4 reads.
    EXPECT_EQ(size, 16384u) << device;
    // The returned buffer holds one byte past the reported size, and that byte is zero.
    EXPECT_EQ(fw[size], 0u);
  }
  make("bk4");
  uint32_t size = 0;
  velmar::tracked_ptr<uint8_t[]> cmf256;
  assembler->get_tracker()->hash = ZUL_COMMON_XML_ENUM_SHA_256;
  // The hash kind of the current tracker picks which copy of the same entry is read, so SHA-256
  // and SHA-384 return different images.
  cmf256 = velmar::adopt_tracked_array(assembler->get_archive_firmware("PROD", "main", ".cmf", size));
  ASSERT_NE(cmf256, nullptr);
  // Bit 0 of the type word at 0x428 tells the hash kind.
  EXPECT_EQ(cmf256[0x428] & 1, 0);
  assembler->get_tracker()->hash = ZUL_COMMON_XML_ENUM_SHA_384;
  velmar::tracked_ptr<uint8_t[]> cmf384 =
      velmar::adopt_tracked_array(assembler->get_archive_firmware("PROD", "main", ".cmf", size));
  ASSERT_NE(cmf384, nullptr);
  EXPECT_EQ(cmf384[0x428] & 1, 1);

  // An empty firmware path is an internal error, unlike a path that is simply absent from the
  // archive.
  EXPECT_EQ(internal_error_of([&] { assembler->get_archive_firmware("PROD", "", ".cmf", size); }),
            "firmware_path.size() > 0");
  // No such entry in a kept archive: null, size 0.
  EXPECT_EQ(assembler->get_archive_firmware("PROD", "nothing", ".fw", size), nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
