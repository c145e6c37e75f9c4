// The family assembler object: the argument record's defaults, construction
// (PCF checks and rewrites, firmware modes), destruction of what it owns,
// the configuring operations and the services for the family classes.
#include <gtest/gtest.h>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "sof_reader_double.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_argument;
using velmar_test::TestAssembler;

// Only the installation is prepared here; each test builds its own argument and assembler.
class FamilyObjectTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
};

TEST_F(FamilyObjectTest, ConstructionRewritesThePcfs) {
  const struct {
    const char* device;
    const char* family;
    const char* device_after;
    const char* family_after;
  } cases[] = {
      {"bk4", "", "bk4", "braskel"},                        // family derived from the device
      {"BK4", "braskel_family", "bk4", "braskel"},           // upper case lowered, "_family" dropped
      {"Hd1", "", "hd1", "herondale"},
      {"bk_minichip", "BRASKEL_FAMILY", "bk_minichip", "braskel"},
  };
  for (const auto& c : cases) {
    auto argument = make_argument(c.device, c.family);
    TestAssembler assembler(argument.get());
    // The constructor rewrites the argument's PCF fields in place: the device is lowered, and the
    // family is lowered with "_family" removed, or derived from the device when it is empty; for
    // example BK4 with braskel_family becomes bk4 with braskel.
    EXPECT_EQ(argument->device_pcf, c.device_after) << c.device;
    EXPECT_EQ(argument->family_pcf, c.family_after) << c.device;
    EXPECT_EQ(assembler.get_argument(), argument.get());
    EXPECT_EQ(assembler.get_sdm_feature(), ZUL_COMMON_XML_ENUM_AUTO);
  }
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  std::vector<std::pair<std::string, std::string>> modes;
  // Four modes come back in key order DEBUG, PROD, SECURE, TEST; only the key and debug name of
  // each are compared.
  for (const auto& [key, mode] : assembler.get_firmware_modes()) modes.emplace_back(key, mode.debug_name);
  EXPECT_EQ(modes, (std::vector<std::pair<std::string, std::string>>{
                       {"DEBUG", "Production Debug"}, {"PROD", "Production"}, {"SECURE", "Secure Test"}, {"TEST", "Test"}}));
}

TEST_F(FamilyObjectTest, ConstructionRefusesWhatIsNotOfTheBraskelFlow) {
  // A device of a family the system does not support natively.
  velmar_test::use_device_database(temp_dir(),
                                   "family { name: \"grellan\" family_pcf: \"grellan_family\" }\n"
                                   "device { id: 901 name: \"GR1\" family: \"grellan\" pcf: \"gr1\" }\n",
                                   true);
  const struct {
    const char* device;
    const char* family;
    const char* error;
  } cases[] = {
      {"", "", "Missing device PCF input"},
      {"gr1", "", "Device PCF gr1 is not supported"},
      {"bk4", "grellan_family", "Family PCF grellan is not supported"},
  };
  for (const auto& c : cases) {
    auto argument = make_argument(c.device, c.family);
    // Each failing construction raises before the object exists; the error names the refused
    // field: an empty device, a device of an unsupported family, or a family PCF other than
    // braskel.
    EXPECT_EQ(internal_error_of([&] { TestAssembler assembler(argument.get()); }), c.error) << c.device;
  }
  // A null argument fails the constructor's own assertion.
  EXPECT_EQ(internal_error_of([&] { TestAssembler assembler(nullptr); }), "m_argument != nullptr");
}

TEST_F(FamilyObjectTest, OwnedArgumentIsFreedWithTheObject) {
  // Memory tracking counts the pointers registered with VELMAR_TRACK, and the count must come back
  // to its starting value.
  VELMAR_SETTING_MGR::set_memory_track(true);
  const size_t before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  auto* argument = new VELMAR_BRASKEL_ARG();
  VELMAR_TRACK(argument);
  argument->device_pcf = "bk4";
  {
    // The second constructor argument 1 hands the argument to the assembler; when the scope ends,
    // the tracked argument and the section tracker started inside it leave nothing counted.
    TestAssembler assembler(argument, 1);
    assembler.start_section_tracker("CORE");
  }
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before);
}

TEST_F(FamilyObjectTest, DeviceProvisioningDataIsTakenOnce) {
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  // Made-up addresses are enough because the commands are only moved and compared, never read.
  auto* a = reinterpret_cast<VELMAR_JTAG_CMD_DATA*>(0x10);
  auto* b = reinterpret_cast<VELMAR_JTAG_CMD_DATA*>(0x20);
  std::vector<VELMAR_JTAG_CMD_DATA*> non_dimk = {a};
  std::vector<VELMAR_JTAG_CMD_DATA*> dimk = {b};
  // set_dev_prov_data moves the commands out of the caller's vectors, leaving both empty.
  assembler.set_dev_prov_data(non_dimk, dimk);
  EXPECT_TRUE(non_dimk.empty());
  EXPECT_TRUE(dimk.empty());
  EXPECT_EQ(assembler.m_dev_prov_non_dimk_data, std::vector<VELMAR_JTAG_CMD_DATA*>{a});
  EXPECT_EQ(assembler.m_dev_prov_dimk_data, std::vector<VELMAR_JTAG_CMD_DATA*>{b});
  std::vector<VELMAR_JTAG_CMD_DATA*> more = {a};
  // A second call while commands are still held raises an error, and the non-DIMK list is checked
  // before the DIMK list.
  EXPECT_EQ(internal_error_of([&] { assembler.set_dev_prov_data(more, dimk); }), "m_dev_prov_non_dimk_data.empty()");
  // The commands stay the caller's: nothing is freed with the object.
  assembler.m_dev_prov_non_dimk_data.clear();
  EXPECT_EQ(internal_error_of([&] { assembler.set_dev_prov_data(more, dimk); }), "m_dev_prov_dimk_data.empty()");
  assembler.m_dev_prov_non_dimk_data.clear();
  assembler.m_dev_prov_dimk_data.clear();
}

TEST_F(FamilyObjectTest, DeviceInformationAndTheInputErrorReachTheCaller) {
  const struct {
    bool reader;
    const char* reader_error;
    const char* run_error;
    const char* expected;
  } cases[] = {
      {true, "reader says", "run says", "reader says"},
      {true, "", "run says", "run says"},
      {false, "", "run says", "run says"},
      {false, "", "", ""},
  };
  // The reader's own error message wins; when it is empty the run's stored input error is used;
  // without a reader, the device name and values stay empty.
  for (const auto& c : cases) {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    velmar_test::SofReaderDouble reader("BK4SAMPLE-F1");
    reader.device_info.error_info.msg = c.reader_error;
    reader.device_info.string_values["k"] = "v";
    if (c.reader) assembler.set_sof_reader(&reader);
    assembler.m_sof_pmsf_error.msg = c.run_error;
    VELMAR_SOF_DEVICE_INFO out;
    VELMAR_SOF_DEVICE_INFO* pointer = &out;
    // The call takes the address of a pointer and fills the object that pointer points to.
    assembler.fill_sof_device_info(&pointer);
    EXPECT_EQ(out.error_info.msg, c.expected);
    EXPECT_EQ(out.metadata_info.device_name, c.reader ? "BK4SAMPLE-F1" : "");
    EXPECT_EQ(out.string_values.count("k"), c.reader ? 1u : 0u);
  }
}

TEST_F(FamilyObjectTest, BaseHooksAndDataTypes) {
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  // The base family defines no sector groups, so both hooks raise errors naming the family.
  EXPECT_EQ(internal_error_of([&] {
              assembler.auto_create_sector_groups(ZUL_COMMON_XML_ENUM_CRAM, false, false, false, false, 0, {}, 2, false);
            }),
            "Undefined sector group for Family braskel");
  EXPECT_EQ(internal_error_of([&] { assembler.get_sector_grouping_style(ZUL_COMMON_XML_ENUM_CRAM, false, 0, false); }),
            "Undefined sector grouping style for Family braskel");
  // A non-zero style passes through unchanged (3 gives 3), while zero raises an error.
  EXPECT_EQ(assembler.get_sector_grouping_style(ZUL_COMMON_XML_ENUM_CRAM, false, 3, false), 3u);
  uint8_t flag = 7;
  // The flag is overwritten with 0 whatever it held.
  assembler.get_family_flag(flag, true, true);
  EXPECT_EQ(flag, 0);
  // Going by the pairing in CntTypeNameOfTheFirstCoordinate, the low 16 bits hold x and the high
  // 16 bits hold y, so this value is sector (2,1); validation passes and leaves it unchanged.
  std::vector<uint32_t> coordinates = {1u << 16 | 2u};
  EXPECT_TRUE(assembler.validate_cnt_sector(ZUL_COMMON_XML_ENUM_IO_CSR, coordinates, false));
  EXPECT_EQ(coordinates, std::vector<uint32_t>{1u << 16 | 2u});
  EXPECT_EQ(assembler.find_sector_group_list(), nullptr);
  const struct {
    const char* name;
    uint32_t type;
  } types[] = {{"CRAM", 0},     {"CRAM_HIPI", 0}, {"ERAM", 1},  {"BBUS", 4},      {"UIB_BBUS", 3},
               {"DIB_BBUS", 3}, {"MMBUS2", 8},    {"REGSCAN", 7}, {"XCVR", 9}, {"AIBAUX_REFCLK", 8}};
  // Names match exactly and in upper case only; "cram" raises an error.
  for (const auto& t : types) EXPECT_EQ(VELMAR_FAMILY_VAR1::convert_data_name_to_type(t.name), t.type) << t.name;
  EXPECT_EQ(internal_error_of([] { VELMAR_FAMILY_VAR1::convert_data_name_to_type("cram"); }),
            "Unsupported convert_data_name_to_type()");
}

TEST_F(FamilyObjectTest, DataChannelFollowsTheColumnUnlessTheCnocTestModeNamesIt) {
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  // The generator must exist first, because the test mode is set on its manager parameters and
  // get_data_channel uses them.
  assembler.create_generator(factory.get(), true);
  FBGEN_MGR_PARAM* param = assembler.get_generator()->get_mgr_param();
  // Columns below 32 lie west of the SDM (channel 0), the others east.
  const struct {
    uint8_t test_mode;
    uint16_t column;
    uint32_t kind;
    uint32_t channel;
  } cases[] = {
      {0, 8, 2, 0}, {0, 40, 2, 1}, {0, 8, 3, 0}, {0, 40, 0, 1},
      {1, 40, 2, 0}, {1, 8, 3, 1}, {1, 40, 0, 1}, {1, 8, 1, 0},
  };
  // In test mode 0 the column decides for every kind (8 gives 0, 40 gives 1); in test mode 1, kind
  // 2 gives 0 and kind 3 gives 1 even where the column points the other way, while kinds 0 and 1
  // still follow the column.
  for (const auto& c : cases) {
    param->bk_cnoc_test_mode = c.test_mode;
    EXPECT_EQ(assembler.get_data_channel(c.column, c.kind), c.channel)
        << int(c.test_mode) << " " << c.column << " " << c.kind;
  }
}

TEST_F(FamilyObjectTest, CntTypeNameOfTheFirstCoordinate) {
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  assembler.create_generator(factory.get(), true);
  // Sector (1, 0) of BK4 is of kind "f1", (0, 1) of kind "f6".
  EXPECT_EQ(assembler.get_cnt_type_name("CRAM", {}, {1u}), "");
  EXPECT_EQ(assembler.get_cnt_type_name("CRAM", {1u}, {}), "f1");
  EXPECT_EQ(assembler.get_cnt_type_name("CRAM", {1u}, {1u << 16}), "f6");
  // A coordinate with no known sector type raises an error.
  EXPECT_EQ(internal_error_of([&] { assembler.get_cnt_type_name("CRAM", {0xFFFFFFFFu}, {}); }),
            "current_type != DWORD(-1)");
  EXPECT_EQ(internal_error_of([&] { assembler.get_cnt_type_name("NO_SUCH_DATA", {1u}, {}); }), "info != nullptr");
}

}  // namespace
