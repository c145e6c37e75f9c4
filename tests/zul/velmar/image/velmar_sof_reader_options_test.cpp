// Tests of the option database and the option overwrite of a reader, and of
// the reader's byte operations and queries.
#include <filesystem>

#include "sof_image_test_support.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"
#include "zul_common.h"
#include "zul_options.pb.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;

// The same key encodes every database that write_db produces and is set as the decode key in
// SetUp; MalformedLines changes only the decode key to show that a mismatch fails.
const char kKey[] = "TESTKEYABC";

// Each test gets an installation root in its own temporary folder, so a database written by
// write_db is the one a reader finds, and tests do not see each other's databases.
class SofOptionDbTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // An installation in the temporary folder sharing the bundled device data.
    const std::string data = std::string(VELMAR_SOURCE_ROOT) + "/data/";
    // Linked rather than copied, so the bundled device data are shared while each test writes its
    // own option database under the temporary root.
    std::filesystem::create_directory_symlink(data + "devdb", temp_dir() + "devdb");
    std::filesystem::create_directory_symlink(data + "bin", temp_dir() + "bin");
    gen_set_installation_root(temp_dir());
    cfg_set_value("VELMAR_DB_DECODE_KEY", kKey);
  }
  // Encodes the plain text with kKey and writes it as <family>_option.db, returning the path; the
  // default family matches the family that bk4 belongs to.
  std::string write_db(const std::string& plain, const std::string& family = "braskel") {
    return write_file("programmer/velmar_db/" + family + "_option.db", ZUL_COMMON_SECURITY::encode_data(plain, kKey));
  }
  // Always writes the braskel database; `keyword` only selects which lines of it are returned.
  std::vector<std::string> overrides(const std::string& plain, const std::string& keyword = "braskel") {
    VELMAR_SOF_READER reader;
    std::vector<std::string> list;
    reader.read_option_db(write_db(plain), list, keyword);
    return list;
  }
  // Reads the bk4 test image in mode 0 and gives its options and warnings.
  std::string read_options(std::vector<std::string>* warnings = nullptr) {
    const std::string path = build_test_image(bk4_description(), temp_dir() + "a.sof");
    std::vector<VELMAR_MSG> messages;
    // Mode 0 keeps any image error instead of raising it; each overwrite warning is pushed into
    // `messages`.
    VELMAR_SOF_READER reader(path, "", "", false, false, false, 0, &messages);
    if (warnings != nullptr) {
      for (const VELMAR_MSG& m : messages) warnings->push_back(m.text);
    }
    // The one-line text form lets tests search for a field with find, or compare whole option
    // sets.
    return reader.get_option_data()->ShortDebugString();
  }
};

// The four ::INI:: lines test an unset switch and two set ones against ON and OFF conditions; the
// expected list records which of them pass, and that the "#braskel" line is not taken.
TEST_F(SofOptionDbTest, KeywordLinesAndSwitches) {
  cfg_set_value("SW_OFF", "OFF");
  cfg_set_value("SW_SET_ON", "on");
  const std::string db =
      "braskel a=1\n"
      "herondale b=2\n"
      "#braskel c=3\n"
      "braskel d=4::INI::SW_UNSET=ON\n"
      "braskel e=5::INI::SW_OFF=ON\n"
      "braskel f=6::INI::SW_UNSET=OFF\n"
      "braskel g=7::INI::SW_SET_ON=OFF\n";
  EXPECT_EQ(overrides(db), (std::vector<std::string>{"a=1", "d=4", "g=7"}));
  // Only b=2 is returned, since every other line, switched or not, begins with braskel.
  EXPECT_EQ(overrides(db, "herondale"), (std::vector<std::string>{"b=2"}));
}

// Each expected text is the failed internal check: an empty half around ::INI::, a switch without
// '=', and a line with no space after the keyword.
TEST_F(SofOptionDbTest, MalformedLines) {
  struct line_case {
    std::string line;
    std::string error;
  };
  const std::vector<line_case> cases = {
      {"braskel x=1::INI::", "pairs.size() == 2 && pairs.at(0).size() > 0 && pairs.at(1).size() > 0"},
      {"braskel ::INI::SW=ON", "pairs.size() == 2 && pairs.at(0).size() > 0 && pairs.at(1).size() > 0"},
      {"braskel x=1::INI::SW", "inis.size() == 2"},
      {"braskel", "line.find(\" \") != STL_STRING::npos"},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(internal_error_of([&] { overrides(c.line); }), c.error);
  }
  VELMAR_SOF_READER reader;
  std::vector<std::string> list;
  // An empty keyword is an internal error even when the database itself is valid.
  EXPECT_EQ(internal_error_of([&] { reader.read_option_db(write_db("braskel a=1"), list, ""); }), "keyword.size()");
  // write_db still encodes with kKey, so the database no longer decodes and reading it fails.
  cfg_set_value("VELMAR_DB_DECODE_KEY", "WRONGKEYXX");
  EXPECT_EQ(internal_error_of([&] { overrides("braskel a=1"); }), "!filestring.empty() && fail_reason == 0");
}

// The warnings come in the order family lines, then device lines, so the bk4 clock line is applied
// after the braskel one and 7 is the final value.
TEST_F(SofOptionDbTest, OverwriteAppliesFamilyThenDeviceLines) {
  // No database has been written yet in this test, so this is the value as read from the image.
  EXPECT_NE(read_options().find("seu_enable: true"), std::string::npos);  // read without a database
  write_db(
      "braskel device.sdm.seu_enable=false\n"
      "braskel device.device_init_clock_hz=0\n"
      "bk4 device.device_init_clock_hz=7\n"
      "bk4 device.sdm.pinmux[2].usage=nLOADFACTORY\n");
  std::vector<std::string> warnings;
  const std::string changed = read_options(&warnings);
  EXPECT_NE(changed.find("seu_enable: false"), std::string::npos);
  EXPECT_NE(changed.find("device_init_clock_hz: 7"), std::string::npos);
  // Setting pinmux[2] creates the third entry; the two entries before it show "NA".
  EXPECT_NE(changed.find("pinmux { usage: \"NA\" } pinmux { usage: \"NA\" } pinmux { usage: \"nLOADFACTORY\" }"),
            std::string::npos);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Overwrite option device.sdm.seu_enable to value false",
                                                "Overwrite option device.device_init_clock_hz to value 0",
                                                "Overwrite option device.device_init_clock_hz to value 7",
                                                "Overwrite option device.sdm.pinmux[2].usage to value nLOADFACTORY"}));
}

// Each failed override gives a warning and changes nothing, which comparing the whole text with
// `plain` proves.
TEST_F(SofOptionDbTest, FailedOverridesLeaveTheOptionsAsRead) {
  const std::string plain = read_options();
  write_db(
      "braskel device.no_such_field=1\n"
      "braskel device.sdm=1\n"
      "braskel device.cvp_capable\n");
  std::vector<std::string> warnings;
  // The line without '=' yields an empty value, hence the two spaces in its warning.
  EXPECT_EQ(read_options(&warnings), plain);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Fail to overwrite option device.no_such_field to value 1 because the options have no field no_such_field",
                "Fail to overwrite option device.sdm to value 1 because field sdm is a message, not a value",
                "Fail to overwrite option device.cvp_capable to value  because the override has no '='"}));
}

// A patch log entry naming a file in unshipped/xml adds that file's stem as a keyword, so my_patch
// lines apply to the bk4 image.
TEST_F(SofOptionDbTest, PatchDescriptionNamesAThirdKeyword) {
  write_db("my_patch device.sdm.seu_enable=false\n");
  write_file("unshipped/xml/my_patch.xml", "<x/>");
  ZUL_COMMON::set_patch_log({{"velmar_patch_xml:", "my_patch.xml"}});
  EXPECT_NE(read_options().find("seu_enable: false"), std::string::npos);
  // When no such description exists, no keyword is added and the option keeps the value read from
  // the image.
  ZUL_COMMON::set_patch_log({{"velmar_patch_xml:", "missing.xml"}});  // no such description: nothing added
  EXPECT_NE(read_options().find("seu_enable: true"), std::string::npos);
  write_file("unshipped/xml/my_patch.txt", "x");
  ZUL_COMMON::set_patch_log({{"velmar_patch_xml:", "my_patch.txt"}});
  // A named description must have the .xml extension; anything else is an internal error.
  EXPECT_EQ(internal_error_of([&] { read_options(); }), "ZUL_COMMON::match_extension(xml.c_str(), {\".xml\"})");
  // The patch log is global, so it is cleared for the tests that follow.
  ZUL_COMMON::set_patch_log({});
}

// ---------------------------------------------------------------------------
// Byte operations and queries.

class SofOperationsTest : public velmar_test::VelmarTest {
 protected:
  // apply_operation requires both readers to have the same device_pcf, so both sides use this
  // info.
  static VELMAR_SOF_DEVICE_INFO bk4() {
    VELMAR_SOF_DEVICE_INFO info;
    info.basic_info.device_pcf = "bk4";
    info.basic_info.family_pcf = "braskel";
    return info;
  }
};

// Byte 1 traced: 0x0F with 0x3C gives 0x3F, 0x0C, 0x33 for ops 0 to 2, and their complements 0xC0,
// 0xF3, 0xCC for ops 3 to 5; equal bytes 0x35 give 0x35, 0x35, 0x00 and 0xCA, 0xCA, 0xFF.
TEST_F(SofOperationsTest, OperationTable) {
  const std::vector<uint8_t> mine = {0x00, 0x0F, 0xFF, 0x35};
  const std::vector<uint8_t> other = {0x00, 0x3C, 0xFF, 0x35};
  const std::vector<std::vector<uint8_t>> expected = {
      {0x00, 0x3F, 0xFF, 0x35}, {0x00, 0x0C, 0xFF, 0x35}, {0x00, 0x33, 0x00, 0x00},
      {0xFF, 0xC0, 0x00, 0xCA}, {0xFF, 0xF3, 0x00, 0xCA}, {0xFF, 0xCC, 0xFF, 0xFF},
  };
  for (uint32_t op = 0; op < 6; ++op) {
    SCOPED_TRACE(op);
    VELMAR_SOF_READER a(bk4()), b(bk4());
    a.create_data("core", "cram", "k", "N/A", 0, 0, 8, 4, 4, mine.data());
    b.create_data("core", "cram", "k", "N/A", 0, 0, 8, 4, 4, other.data());
    // Both flags are true here; since both readers hold the block "k", the flags do not come into
    // play.
    a.apply_operation(op, &b, true, true);
    VELMAR_SOF_DATA* data = a.get_data("k", "cram");
    EXPECT_EQ(std::vector<uint8_t>(data->data, data->data + 4), expected[op]);
  }
}

TEST_F(SofOperationsTest, MissingBlocksAndChecks) {
  const uint8_t bytes[2] = {1, 2};
  VELMAR_SOF_READER a(bk4()), b(bk4());
  b.create_data("hssi", "mmbus", "m", "Z1350A", 0, 0, 8, 2, 2, bytes);
  b.create_data("core", "cram", "c", "N/A", 0, 0, 8, 2, 2, bytes);
  // The third flag makes a missing mmbus block an error and the fourth a missing block of other
  // data; with both false, `a` stays empty.
  a.apply_operation(0, &b, false, false);  // mmbus not checked, the missing block skipped
  EXPECT_TRUE(a.get_data_list()->empty());
  EXPECT_EQ(internal_error_of([&] { a.apply_operation(0, &b, true, false); }), "Cannot locate data m in SOF ");
  EXPECT_EQ(internal_error_of([&] { a.apply_operation(0, &b, false, true); }), "Cannot locate data c in SOF ");
  const uint8_t three[3] = {1, 2, 3};
  // `a` now holds "c" with 3 bytes while `b` holds 2, so operation 0 stops on the size difference.
  a.create_data("core", "cram", "c", "N/A", 0, 0, 8, 3, 3, three);
  EXPECT_EQ(internal_error_of([&] { a.apply_operation(0, &b, false, false); }),
            "c data size mismatch (3 vs 2) while performing operation");
  EXPECT_EQ(internal_error_of([&] { a.apply_operation(6, &b, false, false); }), "operation < 6");
  VELMAR_SOF_DEVICE_INFO other = bk4();
  other.basic_info.device_pcf = "bk6";
  VELMAR_SOF_READER c(other);
  // Readers of different devices cannot be combined, whatever the operation.
  EXPECT_EQ(internal_error_of([&] { a.apply_operation(0, &c, false, false); }),
            "m_device_info.basic_info.device_pcf == sof->get_device_info()->basic_info.device_pcf");

  // Block "c" starts with 0x01, so inverting it gives 0xFE.
  a.invert_data();
  EXPECT_EQ(a.get_data("c")->data[0], 0xFE);
  // take_data removes the block and hands it to the caller, so a second call finds no cram block
  // and the caller must release the first one.
  VELMAR_SOF_DATA* taken = a.take_data("cram");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(a.take_data("cram"), nullptr);
  VELMAR_RELEASE(taken);
}

// Only hssi blocks with a die name other than "N/A" count; "c" is core, "d" is N/A, and (9,9)
// holds no block, so each of these gives an empty string.
TEST_F(SofOperationsTest, TileTypeOfATransceiverLocation) {
  const uint8_t bytes[1] = {1};
  VELMAR_SOF_READER reader;
  reader.create_data("hssi", "mmbus", "a", "Z1350A", 2, 1, 8, 1, 1, bytes);
  reader.create_data("hssi", "cram", "b", "Z1350A", 2, 1, 8, 1, 1, bytes);
  reader.create_data("core", "cram", "c", "Z1310A", 3, 1, 8, 1, 1, bytes);
  reader.create_data("hssi", "mmbus", "d", "N/A", 4, 1, 8, 1, 1, bytes);
  EXPECT_EQ(reader.get_taskel_die_info(2, 1), "Z1350A");
  EXPECT_EQ(reader.get_taskel_die_info(3, 1), "");  // not a transceiver block
  EXPECT_EQ(reader.get_taskel_die_info(4, 1), "");
  EXPECT_EQ(reader.get_taskel_die_info(9, 9), "");
  // A second hssi block at (2,1) naming a different die makes the lookup an internal error that
  // names both blocks.
  reader.create_data("hssi", "eram", "e", "Z1360A", 2, 1, 8, 1, 1, bytes);
  EXPECT_EQ(internal_error_of([&] { reader.get_taskel_die_info(2, 1); }),
            "VELMAR_SOF_READER::get_taskel_die_info(): Z1350A [mmbus] vs Z1360A [eram]");

  // With no DDR handoff, a known name yields nullptr and sets size to 0, while an unknown name
  // leaves size untouched.
  uint32_t size = 99;
  EXPECT_EQ(reader.get_ddr_handoff_data(size, "DDR_IMEM"), nullptr);
  EXPECT_EQ(size, 0u);
  size = 99;
  EXPECT_EQ(reader.get_ddr_handoff_data(size, "DDR_OTHER"), nullptr);
  EXPECT_EQ(size, 99u);
  reader.set_device_name("NEWNAME");
  EXPECT_EQ(reader.get_device_info()->metadata_info.device_name, "NEWNAME");
}

}  // namespace
