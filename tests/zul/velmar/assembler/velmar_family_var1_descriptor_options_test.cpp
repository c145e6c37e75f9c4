// Option-derived main-descriptor fields of the family assembler (clock, SEU
// and image type; fuses, anti-tamper, scrambler and RSU; HPS flags), the
// option-bit overrides of the description, the whole fill of a section
// (table offsets, checksum, design hash, CPINFO of cinderpeak) and the
// descriptor layouts of the three families. Positions are those of the
// bundled layout.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "descriptor_test_support.h"
#include "sof_image_test_support.h"
#include "velmar/assembler/velmar_cinderpeak.h"
#include "velmar/image/velmar_sof_reader.h"

namespace {

using velmar_test::hash_text;
using velmar_test::internal_error_of;
using velmar_test::make_element;
using velmar_test::options_of;
using Bytes = std::vector<uint8_t>;

// A sound IO-section design: clocks, SEU, scheme, pins, power management.
std::string sound_device(const std::string& extra = "", const std::string& sdm_extra = "") {
  // Eight identical slave_address entries are placed inside power_management.
  std::string slave_addresses;
  for (int i = 0; i < 8; ++i) slave_addresses += "slave_address { slave_address: 16 } ";
  // The "extra" text lands inside device before sdm; the sdm_extra text lands inside sdm after
  // power_management.
  return "device { configuration_scheme: 0 device_init_clock_hz: 25000000 active_serial_clock_hz: 100000000 " + extra +
         " sdm { seu_enable: true seu_auto_correction_enable: true " + velmar_test::pinmux_text() +
         " power_management { vid_mode: NOT_VID_PART mode: 0 voltage_stable_delay_millis: 1 fpga_release_delay_millis: 2"
         " initial_delay_millis: 3 bus_speed_mode_khz: 0 slave_device_type: 0 vid_enable: false"
         " direct_format { m: 1 b: 0 r: 0 } vout_format: 0 linear_format_n: 0 voltage_unit: 0"
         " page_command_enable: false " +
         slave_addresses + " } " + sdm_extra + " } }";
}

// Each test gets a fresh main-descriptor element hooked into the tracker and a new section to
// fill.
class DescriptorOptionsTest : public velmar_test::DescriptorFixture {
 protected:
  void SetUp() override {
    DescriptorFixture::SetUp();
    md.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR>(ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR));
    tracker()->main_descriptor = md.get();
    make_section(3, true);
  }
  void TearDown() override {
    // The tracker's pointer is cleared before the element is freed, so it never refers to a
    // deleted element.
    tracker()->main_descriptor = nullptr;
    md.reset();
    DescriptorFixture::TearDown();
  }
  // data() is the first block's bytes; u32 reads the dword at a byte offset through get_dword.
  uint8_t* data() { return blocks[0].data; }
  uint32_t u32(uint32_t byte) { return get_dword(data() + byte); }
  // One SBLOCK_INFO > DYN_VAL > OB_VAL override (the __hidden__ list given).
  static ZUL_COMMON_XML_ELEMENT* override_of(const std::string& option, const std::string& value,
                                             const std::string& sections = "",
                                             const std::string& block_name = "BK_MAIN_DESCR",
                                             const std::string& dyn_name = "BK_MAIN_DESCR") {
    auto* sblock = make_element(ZUL_COMMON_XML_ENUM_SBLOCK_INFO);
    sblock->write_attribute_string("name", block_name);
    auto* dyn = make_element(ZUL_COMMON_XML_ENUM_DYN_VAL);
    dyn->write_attribute_string("name", dyn_name);
    auto* ob = make_element(ZUL_COMMON_XML_ENUM_OB_VAL);
    ob->write_attribute_string("name", option);
    ob->write_attribute_string("value", value);
    // The third attribute slot is set directly as text; an empty list puts no section limit on the
    // override, as RawBitOverrides shows.
    ob->attribute_info[2].text = sections;
    dyn->add_child(ob);
    sblock->add_child(dyn);
    return sblock;
  }
  void apply(ZUL_COMMON_XML_ELEMENT* sblock) {
    // Taking ownership first deletes the element even when apply_option_bit_overrides throws.
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> owned(sblock);
    assembler->apply_option_bit_overrides(data(), block, {sblock});
  }
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR> md;
};

TEST_F(DescriptorOptionsTest, ClockSeuAndImageTypeFields) {
  // The reader's jtag_user_code is expected at byte 144.
  reader.device_info.dword_values["jtag_user_code"] = 0x1234;
  use_options(sound_device("run_config_cpu_from_int_osc: true allow_jtag_debug_wo_certificate: false",
                           "seu_fault_injection: true"));
  assembler->m_asic = VELMAR_BYTE_BOOLEAN_TRUE;
  assembler->fill_clock_and_seu_fields(&reader.options, data(), block);
  EXPECT_EQ(u32(144), 0x1234u);      // USERCODE
  EXPECT_EQ(u32(52), 25000000u);     // OSC_CLK_1_FREQ
  EXPECT_EQ(u32(56), 100000000u);    // AS_CLK
  // 1 | 4 with error detection and auto correction on; after seu_enable is cleared below only 4 is
  // left.
  EXPECT_EQ(data()[37], 1 | 4);      // LSM_FLAGS
  EXPECT_EQ(data()[155], 9);         // CONFIGURATION_IMAGE_TYPE of scheme 0
  EXPECT_EQ(data()[42], 1 | 2 | 4);  // internal oscillator, fault injection, full-chip offload

  const struct {
    uint32_t scheme;
    uint8_t image_type;
  } schemes[] = {{4, 8}, {3, 13}, {2, 14}, {1, 9}, {5, 9}, {6, 0}};
  for (const auto& s : schemes) {
    reader.options.mutable_device()->set_configuration_scheme(s.scheme);
    assembler->fill_clock_and_seu_fields(&reader.options, data(), block);
    EXPECT_EQ(data()[155], s.image_type) << s.scheme;
  }

  // Scrubbing and fault injection need error detection: warnings, bits clear.
  reader.options.mutable_device()->mutable_sdm()->set_seu_enable(false);
  assembler->fill_clock_and_seu_fields(&reader.options, data(), block);
  EXPECT_EQ(data()[37], 4);
  EXPECT_EQ(data()[42] & 2, 0);
  // Exactly two warnings, scrubbing first and fault injection second.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Internal scrubbing will not be enabled when error detection is disabled");
  EXPECT_EQ(messages[1].text, "Fault injection will not be enabled when error detection is disabled");
}

TEST_F(DescriptorOptionsTest, ClockOptionsAreChecked) {
  // Each row is refused with this assertion text; the section name is set per row before the call.
  const struct {
    std::string options;
    const char* section;
    std::string error;
  } cases[] = {
      {"device { configuration_scheme: 0 device_init_clock_hz: 0x10000000 active_serial_clock_hz: 1 }", "IO",
       "value <= 0xFFFFFFF"},
      {"device { configuration_scheme: 0 device_init_clock_hz: 1 sdm { seu_enable: true "
       "seu_auto_correction_enable: true } }",
       "IO", "device.has_active_serial_clock_hz()"},
      {"device { sdm { seu_enable: true } }", "CORE", "device.sdm().has_seu_enable() && "
                                                      "device.sdm().has_seu_auto_correction_enable()"},
      {"device { sdm { seu_enable: true seu_auto_correction_enable: true } }", "CORE",
       "device.has_configuration_scheme()"},
      {"sectors { type: 0 }", "CORE", "option->has_device()"},
  };
  for (const auto& c : cases) {
    use_options(c.options);
    tracker()->bitstream_type_name = c.section;
    // The options text is streamed so the failing row is named.
    EXPECT_EQ(internal_error_of([&] { assembler->fill_clock_and_seu_fields(&reader.options, data(), block); }), c.error)
        << c.options;
  }
  // 0xFFFFFFF is the largest clock.
  use_options(sound_device());
  tracker()->bitstream_type_name = "IO";
  reader.options.mutable_device()->set_device_init_clock_hz(0xFFFFFFF);
  assembler->fill_clock_and_seu_fields(&reader.options, data(), block);
  EXPECT_EQ(u32(52), 0xFFFFFFFu);
}

TEST_F(DescriptorOptionsTest, SecurityFields) {
  use_options(sound_device(
      "bitstream_scrambler_ratio: 64 permitted_owner_cancellation_id: 5 "
      "fuse { disable_jtag: ON_STICKY disable_puf_wrapped_encryption_key: ON_CHECK } "
      "anti_tamper { response: TYPEIII enable_frequency_detection: true temperature_detection_upper_value: -40 "
      "temperature_detection_lower_value: 127 voltage_range_detection_in_percentage: 9 }",
      "rsu_max_retry_count: 3"));
  // Prefilling 200 bytes with 0xFF shows which fields a call leaves untouched, such as
  // SO_SECURE_CLOCK here.
  std::memset(data() + 32, 0xFF, 200);
  assembler->fill_security_fields(&reader.options, data(), block);
  // Fuse settings map into two-bit fields: ON_STICKY gives 2 and ON_CHECK gives 3.
  EXPECT_EQ(data()[140] & 3, 2);                // SO_JTAG_DISABLE
  EXPECT_EQ((data()[142] & 3), 3);              // SO_PUF_KEY_DISABLE
  EXPECT_EQ((data()[140] >> 2) & 3, 3);         // SO_SECURE_CLOCK: not given, left as it was
  EXPECT_EQ(u32(132), 64u);                     // SCRAMBLER_RATIO
  EXPECT_EQ(u32(136), 5u);                      // FUSE_CANCELLATION_PERMIT
  EXPECT_EQ(data()[154], 3);                    // ATO_GLOBAL_TAMPER_DETECTION_ENABLE
  EXPECT_EQ((data()[156] >> 1) & 1, 1);         // ATO_FREQ_TAMPER_DETECT_ENABLE
  // -40 x 8 = -320, stored as the two's-complement dword 0xFFFFFEC0; the lower bound is 127 x 8 =
  // 1016.
  EXPECT_EQ(u32(160), 0xFFFFFEC0u);             // ATO_TEMP_UPPER_BOUND_VALUE: -40 x 8
  EXPECT_EQ(u32(164), 1016u);                   // ATO_TEMP_LOWER_BOUND_VALUE
  EXPECT_EQ(data()[158], 9);                    // ATO_VOLT_DIFF_TRIGGER_THRESHOLD
  // A count of 3 is stored as 2; with the count cleared in a CORE section byte 41 becomes 0.
  EXPECT_EQ(data()[41], 2);                     // RSU_MAX_RETRY of 3 retries

  // Owner and anti-tamper fields belong to the IO, HPIO and FBRC sections; RSU to all.
  make_section(3);
  std::memset(data() + 32, 0xFF, 200);
  tracker()->bitstream_type_name = "CORE";
  reader.options.mutable_device()->mutable_sdm()->clear_rsu_max_retry_count();
  assembler->fill_security_fields(&reader.options, data(), block);
  EXPECT_EQ(u32(136), 0xFFFFFFFFu);
  EXPECT_EQ(data()[154], 0xFF);
  EXPECT_EQ(data()[41], 0);

  const struct {
    std::string change;
    std::string error;
  } refused[] = {
      {"device { bitstream_scrambler_ratio: 3 }",
       "temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 || temp == 32 || temp == 64 || "
       "temp == DWORD(-1)"},
      {"device { sdm { rsu_max_retry_count: 4 } }", "temp >= 0 && temp <= 3"},
      {"device { anti_tamper { temperature_detection_upper_value: 128 } }", "int(temp) >= -128 && int(temp) < 128"},
  };
  tracker()->bitstream_type_name = "IO";
  for (const auto& c : refused) {
    // Options are reset before each merge, so every row carries only its one bad value.
    use_options(sound_device());
    ASSERT_TRUE(google::protobuf::TextFormat::MergeFromString(c.change, &reader.options));
    EXPECT_EQ(internal_error_of([&] { assembler->fill_security_fields(&reader.options, data(), block); }), c.error)
        << c.change;
  }
  // Device options without an sdm message are refused before any field is written.
  use_options("device { configuration_scheme: 0 }");
  EXPECT_EQ(internal_error_of([&] { assembler->fill_security_fields(&reader.options, data(), block); }),
            "option->device().has_sdm()");
  // Only the first 51 characters of the fuse assertion are compared; fuse value 4 is refused.
  EXPECT_EQ(internal_error_of([] { VELMAR_FAMILY_VAR1::get_fuse_field(4); }).substr(0, 51),
            "option_fuse_value == ::PB::OPTIONS_FUSE::OFF || opt");
  // Anti-tamper value 5 passes through unchanged, while 6 is refused.
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_anti_tamper_field(5), 5u);
  EXPECT_NE(internal_error_of([] { VELMAR_FAMILY_VAR1::get_anti_tamper_field(6); }), "");
}

TEST_F(DescriptorOptionsTest, HpsFields) {
  use_options(
      "device { hps { hps_dap_split_mode: USE_HPS_PINS hps_wachdog_expiration: 2 allow_hps_debug_wo_certificate: "
      "false retain_ddr_content: true hps_ddr_mode: 16 hps_ddr_present: true hps_present: true config_order: "
      "HPS_FIRST } }");
  assembler->fill_hps_fields(block, data());  // no INPUT_FILE element: nothing
  EXPECT_EQ(data()[153], 0);
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE> input(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE>(ZUL_COMMON_XML_ENUM_INPUT_FILE));
  // The assembler only borrows the element; the pointer is reset at the end while the element is
  // still alive.
  assembler->m_input_file = input.get();
  assembler->fill_hps_fields(block, data());
  // 2 | 8 | 16 | 32 = 58.
  EXPECT_EQ(data()[153], 2 | 8 | 16 | 32);  // HPS_FLAGS
  // DDR mode 16 gives width 64, while mode 3 below gives 0.
  EXPECT_EQ(data()[38], 64);                // DDR_WIDTH of mode 16
  EXPECT_EQ(data()[39], 1 | 2 | 8);         // BITSTREAM_VARIABLES

  reader.options.mutable_device()->mutable_hps()->set_config_order(PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA);
  reader.options.mutable_device()->mutable_hps()->set_hps_ddr_mode(3);
  assembler->fill_hps_fields(block, data());
  EXPECT_EQ(data()[38], 0);
  // HPS_BY_FPGA sets bit 4 where HPS_FIRST set bit 8; bits 1 and 2 stay.
  EXPECT_EQ(data()[39], 1 | 2 | 4);
  reader.options.mutable_device()->mutable_hps()->clear_config_order();
  // Without a config order the HPS fields are refused.
  EXPECT_EQ(internal_error_of([&] { assembler->fill_hps_fields(block, data()); }), "hps->has_config_order()");
  assembler->m_input_file = nullptr;
}

TEST_F(DescriptorOptionsTest, RawBitOverrides) {
  // Bits count from the low bit of byte 0, so byte 12 holds bits 96 to 103 and 0x50 sets bits 100
  // and 102.
  data()[12] = 0x50;  // bits 100 and 102 set
  // Four bits from bit 100 take 0x0A (binary 1010), setting bits 101 and 103, which makes byte 12
  // 0xA0.
  apply(override_of("MANUAL_HACK_ADDR_AND_BIT.100.4", "0A"));
  EXPECT_EQ(data()[12], 0xA0);  // bits 101 and 103 set, 100 and 102 clear

  // The __hidden__ list names the sections an override applies to.
  apply(override_of("MANUAL_HACK_ADDR_AND_BIT.0x3F8.8", "FF", "CORE|PR"));
  EXPECT_EQ(data()[127], 0);
  tracker()->bitstream_type_name = "CORE";
  apply(override_of("MANUAL_HACK_ADDR_AND_BIT.0x3F8.8", "FF", "CORE|PR"));
  EXPECT_EQ(data()[127], 0xFF);

  const struct {
    std::string name;
    std::string value;
    std::string error;
  } refused[] = {
      {"MANUAL_HACK_ADDR_AND_BIT.1x.4", "0A",
       "MANUAL_HACK_ADDR_AND_BIT part \"1x\" of MANUAL_HACK_ADDR_AND_BIT.1x.4 is not a number"},
      {"MANUAL_HACK_ADDR_AND_BIT.100.y", "0A",
       "MANUAL_HACK_ADDR_AND_BIT part \"y\" of MANUAL_HACK_ADDR_AND_BIT.100.y is not a number"},
      {"MANUAL_HACK_ADDR_AND_BIT.100", "0A", "hackes.size() == 3"},
      {"MANUAL_HACK_ADDR_AND_BIT.100.9", "0A", "ob_size <= (hex_data.length * 8)"},
      {"MANUAL_HACK_ADDR_AND_BIT.32768.1", "0A", "ob_index < (_4K_SIZE_ * 8)"},
      {"MANUAL_HACK_ADDR_AND_BIT.32767.2", "0A", "(ob_index + ob_size) <= (_4K_SIZE_ * 8)"},
      {"DUMMY1", "0A", "0 from sblock:BK_MAIN_DESCR get_option_size of BK_MAIN_DESCR, DUMMY1"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(internal_error_of([&] { apply(override_of(c.name, c.value)); }), c.error) << c.name;
  }
  // The block and dyn names must both be BK_MAIN_DESCR; each mismatch is reported with the name
  // found.
  EXPECT_EQ(internal_error_of([&] { apply(override_of("USERCODE", "01", "", "OTHER")); }),
            "XML element sblock_info only suppport \"BK_MAIN_DESCR\", but found \"OTHER\"");
  EXPECT_EQ(internal_error_of([&] { apply(override_of("USERCODE", "01", "", "BK_MAIN_DESCR", "DYN")); }),
            "XML element dyn_val only suppport \"BK_MAIN_DESCR\", but found \"DYN\"");
}

TEST_F(DescriptorOptionsTest, FieldOverridesFillTheWholeField) {
  // Bytes 100 to 111 are prefilled with 0xFF to show where the field ends.
  std::memset(data() + 100, 0xFF, 12);
  // PIN_TABLE_OFFSET is 16 bits at byte 104: one value byte, then zeros.
  apply(override_of("PIN_TABLE_OFFSET", "AB"));
  // AB fills the first field byte, the second becomes 00, and bytes 103 and 106 keep 0xFF.
  EXPECT_EQ(Bytes(data() + 103, data() + 107), (Bytes{0xFF, 0xAB, 0x00, 0xFF}));
  apply(override_of("USERCODE", "78563412"));
  // The value's bytes are written in the order given, so reading the dword back gives 0x12345678.
  EXPECT_EQ(u32(144), 0x12345678u);
}

TEST_F(DescriptorOptionsTest, SectionFillWritesTablesHashesAndOverridesBeforeTheSeal) {
  // The reader's crc is expected as SOF_CHECKSUM and its design hash at bytes 288 to 319, the
  // latter in CORE sections only.
  reader.device_info.dword_values["crc"] = 0xC0FFEE;
  reader.device_info.bytes_values["design_hash"] = Bytes(32, 0x3C);
  use_options(sound_device("io_hash: \"" + hash_text("11") + "\""));
  argument->cmd_arg.set_argument_value("jtagid", "0x1234ABCD");
  // The override at bit 1600 (byte 200) lands before the keyed hash and CRC are made, so both
  // checks below still pass with it.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> hack(override_of("MANUAL_HACK_ADDR_AND_BIT.1600.8", "5A"));
  assembler->update_main_descriptor(ZUL_COMMON_XML_ENUM_SHA_256, {}, {hack.get()});
  EXPECT_EQ(u32(120), 0xC0FFEEu);                     // SOF_CHECKSUM
  // Offsets are 16-bit low-byte-first pairs: pin 512, power 544, configuration 592.
  EXPECT_EQ(data()[104] | data()[105] << 8, 512);     // PIN_TABLE_OFFSET
  EXPECT_EQ(data()[106] | data()[107] << 8, 544);     // POWER_TABLE_OFFSET
  EXPECT_EQ(data()[108] | data()[109] << 8, 592);     // CONFIGURATION_TABLE_OFFSET
  EXPECT_EQ(data()[124] | data()[125] << 8, 1024);    // PROVIDED_SLOT_TABLE_OFFSET: the IO hash
  EXPECT_EQ(data()[126], 1);
  // The IO hash is copied as 32 bytes starting eight bytes into the slot table at 1024.
  EXPECT_EQ(Bytes(data() + 1032, data() + 1064), Bytes(32, 0x11));
  EXPECT_EQ(data()[200], 0x5A);                       // the override, inside the seal
  EXPECT_EQ(Bytes(data() + 288, data() + 320), Bytes(32, 0));  // no design hash in an IO section
  EXPECT_EQ((data()[40] >> 3) & 1, 1);                // NON_AS_DEVICE
  EXPECT_TRUE(VELMAR_COMMON::verify_keyed_hash(data()));
  // The last dword is the complement of the CRC-32 over the first 4092 bytes.
  EXPECT_EQ(u32(4092), ~ZUL_COMMON::msb_calculate_crc32(data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true));

  // A CORE section: the design hash; an AS part clears NON_AS_DEVICE.
  make_section(3, true);
  // A new section is filled as CORE with an AS part flag set.
  tracker()->bitstream_type_name = "CORE";
  reader.device_info.byte_values["is_as_opn"] = 1;
  messages.clear();
  assembler->update_main_descriptor(ZUL_COMMON_XML_ENUM_SHA_256, {}, {});
  EXPECT_EQ(Bytes(data() + 288, data() + 320), Bytes(32, 0x3C));
  EXPECT_EQ((data()[40] >> 3) & 1, 0);
  // The design hash is also reported, as the first message after clearing.
  EXPECT_EQ(messages.front().text, "Design hash is " + hash_text("3C"));

  // Tables of a section that has none.
  md->add_child(make_element(ZUL_COMMON_XML_ENUM_PIN_TABLE));
  make_section(3, true);
  EXPECT_EQ(internal_error_of([&] { assembler->update_main_descriptor(ZUL_COMMON_XML_ENUM_SHA_256, {}, {}); }),
            "m_tracker->main_descriptor->pin_table.size() == 0");
}

// The cinderpeak descriptor carries the CPINFO's sub-device id instead of compatibility ids.
TEST_F(DescriptorOptionsTest, CinderpeakSubdeviceIdFromCpinfo) {
  // Exposes the protected section list so the test can point it at the fixture's blocks.
  struct CinderpeakAssembler : VELMAR_CINDERPEAK {
    using VELMAR_CINDERPEAK::VELMAR_CINDERPEAK;
    using VELMAR_FAMILY_VAR1::m_section_bitstream;
  };
  auto cp_argument = velmar_test::make_argument("cp1");
  CinderpeakAssembler cp(cp_argument.get(), 0, false);
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  cp.create_generator(factory.get(), true);
  cp.start_section_tracker("CORE");
  VELMAR_SECTION_TRACKER* cp_tracker = cp.get_tracker();
  cp_tracker->bitstream_type_name = "CORE";
  // The tracker is pointed at the fixture's descriptor by hand and cleared again at the end,
  // before TearDown frees it.
  cp_tracker->found_main_descriptor = true;
  cp_tracker->main_descriptor = md.get();
  make_section(2);
  cp.m_section_bitstream = &blocks;
  // The image's CPINFO carries jtagid 0x0C5C11BB and sub-device id 0x55.
  const std::string image = velmar_test::build_test_image(
      velmar_test::bk4_description("vsection { cpinfo { jtagid: 0x0C5C11BB subdevid: 0x55 } }"),
      temp_dir() + "cp.sof");
  VELMAR_SOF_READER cp_reader(image, "", "", false, false, false, 0, nullptr);
  cp.set_sof_reader(&cp_reader);
  cp_argument->cmd_arg.set_argument_value("jtagid", "0x0C5C11BB");
  cp.update_main_descriptor(ZUL_COMMON_XML_ENUM_SHA_256, {}, {});
  EXPECT_EQ(u32(72), 0x55u);  // SUBDEVICE_ID_VALUE
  EXPECT_EQ(data()[43], 4);   // cinderpeak device type

  make_section(2);
  cp.m_section_bitstream = &blocks;
  cp_argument->cmd_arg.set_argument_value("jtagid", "0x0C5C11BC");
  EXPECT_EQ(internal_error_of([&] { cp.update_main_descriptor(ZUL_COMMON_XML_ENUM_SHA_256, {}, {}); }),
            "PCF JTAGID 207360444 mismatch with CPINFO JTAGID 207360443");
  cp.m_section_bitstream = nullptr;
  cp_tracker->main_descriptor = nullptr;
}

// Every family places every descriptor field where the braskel layout does.
TEST_F(DescriptorOptionsTest, FamilyLayoutsAgree) {
  // The hd1 and cp1 layouts are each compared with the fixture's block.
  for (const char* device : {"hd1", "cp1"}) {
    auto family_argument = velmar_test::make_argument(device);
    velmar_test::TestAssembler family(family_argument.get());
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    family.create_generator(factory.get(), true);
    FBGEN_IBLOCK* other = family.get_generator()->get_block("BK_MAIN_DESCR", 0);
    ASSERT_NE(other, nullptr) << device;
    EXPECT_EQ(other->get_block_size(), block->get_block_size());
    // The loop starts at index 1, so entry 0 of the name table is never compared.
    for (uint32_t i = 1; i < std::size(VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES); ++i) {
      const char* name = VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES[i];
      // Zero-initialized, so the compared triples are defined whether or not a field is located.
      uint32_t a[3] = {};
      uint32_t b[3] = {};
      const bool in_braskel = block->locate_option(name, "BK_MAIN_DESCR", a[0], a[1], a[2]);
      EXPECT_EQ(other->locate_option(name, "BK_MAIN_DESCR", b[0], b[1], b[2]), in_braskel) << device << " " << name;
      EXPECT_EQ(std::vector<uint32_t>(a, a + 3), std::vector<uint32_t>(b, b + 3)) << device << " " << name;
    }
  }
}

}  // namespace
