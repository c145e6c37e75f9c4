// HEX firmware groups of a firmware-file run: the group the generator makes
// for a HEX_FIRMWARE element (parameter block, blocks, name and directions,
// the data read from its HEX file) and the refusals of kinds, extensions,
// reverse-last-byte sizes, conditions and directions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "zul_common.h"
#include "zul_fbgen.h"
#include "zul_fbgen_firmware.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;

// Exposes the generator, whose manager parameters the tests read, and the one-CNOC switch, which
// one test sets directly.
class HexAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_generator;
  using VELMAR_FAMILY_VAR1::m_one_cnoc_mode;
};

// The bundled IO tile firmware: 64 bytes at 0x10000, starting 01 04 07 0A.
std::string bundled_ihex() { return ZUL_COMMON::zul_get_common_programmer() + "xml/braskel_io_fw.ihex"; }

class HexFirmwareTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  void TearDown() override {
    delete group;
    assembler.reset();
    VelmarTest::TearDown();
  }
  // The generator must exist before setup_database is called; every call also makes a new, empty
  // HEX_FIRMWARE element.
  void make(const std::string& family, const std::string& device_pcf) {
    argument = velmar_test::make_argument(device_pcf);
    argument->family_pcf = family;
    assembler = std::make_unique<HexAssembler>(argument.get());
    assembler->resolve_sdm_feature(nullptr);
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
    assembler->setup_database(family, device_pcf);
    element.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_HEX_FIRMWARE>(ZUL_COMMON_XML_ENUM_HEX_FIRMWARE));
  }
  std::string create(ZUL_COMMON_XML_ENUM kind) {
    delete group;
    group = nullptr;
    // The previous group is deleted first, so the Refusals loop does not leak; a refused call
    // leaves group null and returns the check text, and a successful one returns "".
    return internal_error_of([&] { group = assembler->create_hex_firmware_group(element.get(), kind); });
  }
  // These are the manager parameters that create_hex_firmware_group writes.
  FBGEN_MGR_PARAM& param() { return *assembler->m_generator->get_mgr_param(); }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<HexAssembler> assembler;
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_HEX_FIRMWARE> element;
  FBGEN_IGROUP* group = nullptr;
};

TEST_F(HexFirmwareTest, IoFirmwareGroupReadsItsHexFile) {
  make("braskel", "bk4");
  element->attribute.filepath = bundled_ihex();
  element->attribute.condition = "NO_PARAMETER";
  element->attribute.reverse_last_byte_size = 8;
  ASSERT_EQ(create(ZUL_COMMON_XML_ENUM_IO), "");

  EXPECT_EQ(param().bk_compression, 1);
  EXPECT_EQ(param().bk_fw_flag, 1);
  EXPECT_EQ(param().bk_fw_type, 2u);
  // 96 * 1024 - 8 = 98296: the IO size minus the 8 reverse-last-byte bytes.
  EXPECT_EQ(param().bk_fw_size, 96u * 1024 - 8);
  EXPECT_EQ(param().bk_fw_condition, 1u);

  auto* firmware = dynamic_cast<zul_fbgen::FirmwareGroup*>(group);
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(firmware->name(), "FW");
  EXPECT_EQ(firmware->text(), "IO");
  EXPECT_FALSE(firmware->interleave());
  ASSERT_GE(firmware->blocks().size(), 2u);
  EXPECT_EQ(firmware->blocks()[0].first->name(), "CNT_FW");
  // The first block is the CNT_FW block with the element's own path; the block after it is the
  // west parameter block on direction 0.
  EXPECT_EQ(firmware->blocks()[0].first->path(), element->attribute.filepath);
  EXPECT_EQ(firmware->blocks()[1].first->name(), "FW_PARAMS_WEST");
  EXPECT_EQ(firmware->blocks()[1].second, 0u);

  // The HEX file is read only now, while the group collects.
  group->collect(false);
  const uint32_t size = group->get_channel_data_size(0);
  EXPECT_EQ(size, 96u * 1024 - 8);
  std::vector<uint8_t> data(size);
  group->copy_channel_data(data.data(), size, 0);
  ASSERT_GT(size, 64u);
  EXPECT_EQ(data[63], 0x5E);
  // The file holds only 64 bytes, so the rest of the 98296 bytes reads as zero.
  EXPECT_EQ(data[64], 0);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 5), (std::vector<uint8_t>{0x01, 0x04, 0x07, 0x0A, 0x0D}));
  ASSERT_EQ(group->get_descriptor_size(), 16u);
  std::vector<uint8_t> descriptor(16);
  group->copy_descriptor(descriptor.data(), 16);
  // The first word has the same value as bk_fw_type above, and the word at offset 8 the same as
  // bk_fw_condition.
  EXPECT_EQ(get_dword(descriptor.data()), 2u);
  EXPECT_EQ(get_dword(descriptor.data() + 8), 1u);
}

TEST_F(HexFirmwareTest, AnArgumentReplacesThePathAndTaskelKindsUseTheCalibrationBlock) {
  make("braskel", "bk4");
  element->attribute.filepath = "ignored.hex";
  // The hex_firmware_filepath argument wins over the element's filepath, as the CNT path check
  // below shows.
  argument->cmd_arg.set_argument_value("hex_firmware_filepath", "/fw/spico.rom");
  ASSERT_EQ(create(ZUL_COMMON_XML_ENUM_TASKEL3_SPICO), "");
  auto* firmware = dynamic_cast<zul_fbgen::FirmwareGroup*>(group);
  ASSERT_NE(firmware, nullptr);
  // TASKEL3_SPICO uses the TASKEL_CAL block instead of CNT_FW, and its type is 6.
  EXPECT_EQ(firmware->blocks()[0].first->name(), "TASKEL_CAL");
  EXPECT_EQ(firmware->blocks()[0].first->path(), "/fw/spico.rom");
  EXPECT_EQ(param().bk_fw_type, 6u);
  // AIB with the taskel flag is the TASKEL kind of the database.
  element->attribute.taskel = true;
  argument->cmd_arg.set_argument_value("hex_firmware_filepath", "/fw/aib.hex");
  ASSERT_EQ(create(ZUL_COMMON_XML_ENUM_AIB), "");
  EXPECT_EQ(param().bk_fw_type, 3u);
}

TEST_F(HexFirmwareTest, Refusals) {
  make("braskel", "bk4");
  struct Case {
    ZUL_COMMON_XML_ENUM kind;
    std::string path, condition;
    int64_t reverse;
    std::string error;
  };
  // The case list runs the checks in order, from file extension and empty path to reverse size,
  // condition and kind; 96 * 1024 is the same as the IO size, so the check bk_fw_size >
  // reverse_last_byte_size fails because it must be strictly greater.
  const std::vector<Case> cases = {
      {ZUL_COMMON_XML_ENUM_TASKEL3_SPICO, "/fw/a.hex", "", 0,
       "TASKEL3_SPICO and TASKEL3_SERDES firmware file (/fw/a.hex) extension should be \".rom\""},
      {ZUL_COMMON_XML_ENUM_IO, "/fw/a.rom", "", 0,
       "Firmware file (/fw/a.rom) extension (except TASKEL3_SPICO and TASKEL3_SERDES) should be \".hex\" or "
       "\".ihex\""},
      {ZUL_COMMON_XML_ENUM_IO, "", "", 0, "!filepath.empty()"},
      {ZUL_COMMON_XML_ENUM_IO, "/fw/a.hex", "", 6, "(hex_firmware->attribute.reverse_last_byte_size % 4) == 0"},
      {ZUL_COMMON_XML_ENUM_IO, "/fw/a.hex", "", 96 * 1024,
       "m_generator->get_mgr_param()->bk_fw_size > hex_firmware->attribute.reverse_last_byte_size"},
      {ZUL_COMMON_XML_ENUM_IO, "/fw/a.hex", "OTHER", 0, "fw_condition != FBGEN_UNKNOWN_FW_CONDITION"},
      {ZUL_COMMON_XML_ENUM_CBSSM, "/fw/a.hex", "", 0, "fw_type != FBGEN_BK_UNKNOWN_FW_TYPE && default_size != 0"},
  };
  for (const Case& c : cases) {
    // All three fields are set again in each case, so no earlier case carries over.
    element->attribute.filepath = c.path;
    element->attribute.condition = c.condition;
    element->attribute.reverse_last_byte_size = c.reverse;
    EXPECT_EQ(create(c.kind), c.error) << zul_xml_enum_name(c.kind) << " " << c.path;
  }
}

TEST_F(HexFirmwareTest, EastDirectionOnlyOnBraskel) {
  // bk4's sectors and IO tiles lie on both sides; a run of another family
  // name over the same database has no east channel for them.
  make("braskel", "bk4");
  // The assembler keeps the argument, so changing the family after make() counts when the group is
  // created.
  argument->family_pcf = "herondale";
  element->attribute.filepath = "/fw/a.hex";
  for (ZUL_COMMON_XML_ENUM kind : {ZUL_COMMON_XML_ENUM_LSM, ZUL_COMMON_XML_ENUM_IO}) {
    EXPECT_EQ(create(kind), "m_argument->family_pcf == \"braskel\"") << zul_xml_enum_name(kind);
  }
}

TEST_F(HexFirmwareTest, OneCnocModeOfTheRunSendsEveryFirmwareWest) {
  // The run's one-CNOC switch (from its SETTINGS) puts every sector on the
  // west channel, so the east-only-on-braskel rule is never reached.
  make("braskel", "bk4");
  argument->family_pcf = "herondale";
  // The check is not reached, because one-CNOC mode sends everything west.
  assembler->m_one_cnoc_mode = true;
  element->attribute.filepath = "/fw/a.hex";
  for (ZUL_COMMON_XML_ENUM kind : {ZUL_COMMON_XML_ENUM_LSM, ZUL_COMMON_XML_ENUM_IO}) {
    EXPECT_EQ(create(kind), "") << zul_xml_enum_name(kind);
  }
}

}  // namespace

namespace {

// A firmware-file pass makes the firmware group of each HEX_FIRMWARE child,
// of the kind of the tree's FW_FILE element, in child order.
TEST_F(HexFirmwareTest, FirmwareFilePassMakesTheGroupOfEachHexFirmware) {
  make("braskel", "bk4");
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> tree(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
  auto* fw_file = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FW_FILE>(ZUL_COMMON_XML_ENUM_FW_FILE);
  fw_file->write_attribute_enum("type", ZUL_COMMON_XML_ENUM_IO);
  tree->add_child(fw_file);
  auto* hex = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_HEX_FIRMWARE>(ZUL_COMMON_XML_ENUM_HEX_FIRMWARE);
  hex->attribute.filepath = bundled_ihex();
  fw_file->add_child(hex);
  // The tracker is started as FW, as for a firmware-file run.
  assembler->start_section_tracker("FW");
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS settings(ZUL_COMMON_XML_ENUM_SETTINGS);
  std::vector<FBGEN_IGROUP*> groups;
  auto first = fw_file->get_childs().cbegin();
  // The pass clears restart, and the check below expects it cleared.
  bool restart = true;
  EXPECT_EQ(internal_error_of([&] {
              assembler->setup_data_groups(groups, first, fw_file->get_childs().cend(), tree.get(), &settings, restart);
            }),
            "");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_NE(dynamic_cast<zul_fbgen::FirmwareGroup*>(groups[0]), nullptr);
  EXPECT_EQ(param().bk_fw_type, 2u);
  EXPECT_FALSE(restart);
  // The iterator is moved past every child it used; here that is the one HEX_FIRMWARE, so it ends
  // at the end.
  EXPECT_TRUE(first == fw_file->get_childs().cend());
  // The caller owns the groups the pass returns.
  for (FBGEN_IGROUP* g : groups) delete g;
}

}  // namespace
