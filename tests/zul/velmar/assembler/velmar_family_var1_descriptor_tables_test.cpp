// Main-descriptor tables of the family assembler: the pin-function table
// from the design's pin multiplexing and the description's PIN children, the
// power table from the element and the power-management options, the QSPI
// table, the 44-byte slot entries each section receives (IO, DDR, HPIO, CvP,
// PR), the pause-point table and where the slot tables are placed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "descriptor_test_support.h"
#include "sof_image_test_support.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/image/velmar_sof_reader.h"

namespace {

using velmar_test::hash_text;
using velmar_test::internal_error_of;
using velmar_test::make_element;
using velmar_test::options_of;
using Bytes = std::vector<uint8_t>;
using SLOT_TABLE = VELMAR_FAMILY_VAR1::SLOT_TABLE;

// Each test gets a new MAIN_DESCRIPTOR element set as the tracker's main descriptor. Everything
// add_pins or a test adds as a child of md is therefore what the assembler reads as the
// description.
class DescriptorTablesTest : public velmar_test::DescriptorFixture {
 protected:
  void SetUp() override {
    DescriptorFixture::SetUp();
    md.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR>(ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR));
    tracker()->main_descriptor = md.get();
  }
  void TearDown() override {
    // The tracker pointer is cleared before md is reset, so the tracker never points at a
    // destroyed element. velmar_cvp_coords is removed because SlotEntriesBySectionAndCondition
    // sets it and a later test must not see it.
    tracker()->main_descriptor = nullptr;
    md.reset();
    cfg_remove_value("velmar_cvp_coords");
    DescriptorFixture::TearDown();
  }
  // A PIN_TABLE child of the descriptor element with (index, role) pins.
  void add_pins(const std::vector<std::pair<uint32_t, const char*>>& pins) {
    // Each call adds one more PIN_TABLE to md. Tests that need only their own pins must first
    // remove the children from earlier calls.
    auto* table = make_element(ZUL_COMMON_XML_ENUM_PIN_TABLE);
    for (const auto& [index, role] : pins) {
      auto* pin = make_element(ZUL_COMMON_XML_ENUM_PIN);
      pin->write_attribute_value("index", index);
      pin->write_attribute_string("role", role);
      table->add_child(pin);
    }
    md->add_child(table);
  }
  // The slot types (byte 3 of each entry) of a table.
  static std::vector<uint8_t> types_of(const SLOT_TABLE& table) {
    std::vector<uint8_t> types;
    // From SlotEntryLayoutAndPrIdShifts, each entry is 44 bytes: an 8-byte header with shift at
    // byte 2, type at byte 3 and the id little-endian in bytes 4 to 7, then the 32-byte hash, then
    // 4 zero bytes.
    for (size_t at = 0; at < table.bytes.size(); at += 44) types.push_back(table.bytes[at + 3]);
    return types;
  }
  static SLOT_TABLE entries(uint32_t count) {
    SLOT_TABLE table;
    const Bytes hash(32, 0x5A);
    // Every entry is of type IO with shift 0, its index as id and the same hash. So entries(n) has
    // n * 44 bytes, for example 20 entries make 880 bytes.
    for (uint32_t i = 0; i < count; ++i) VELMAR_FAMILY_VAR1::add_slot_table_entry(table, 0, i, hash.data(), "IO");
    return table;
  }
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR> md;
};

// Seventeen pins: "AS_DATA0", "STBUS_CLK", "NA", "nLOADFACTORY", the rest "NA".
std::string pinmux_options() {
  // Exactly 17 pinmux entries are written, because fill_pin_table refuses any other count (see the
  // sixteen-entry case below).
  std::string text = "device { sdm { ";
  const char* usages[4] = {"AS_DATA0", "STBUS_CLK", "NA", "nLOADFACTORY"};
  for (int i = 0; i < 17; ++i) text += std::string("pinmux { usage: \"") + (i < 4 ? usages[i] : "NA") + "\" } ";
  return text + "} }";
}

TEST_F(DescriptorTablesTest, PinRolesFromOptionsAndDescription) {
  const PB::OPTIONS options = options_of(pinmux_options());
  Bytes pins(32, 0xEE);
  assembler->fill_pin_table(&options, pins.data());
  // A "NA" usage writes nothing, so the 0xEE preset stays at indexes 2 and 4. nLOADFACTORY at
  // index 3 becomes 197.
  EXPECT_EQ(Bytes(pins.begin(), pins.begin() + 5), (Bytes{2, 1, 0xEE, 197, 0xEE}));  // QSPI, STBUS, untouched

  // A PIN child wins over the option at the same index.
  add_pins({{3, "CONF_DONE"}, {31, "nINIT_DONE"}});
  assembler->fill_pin_table(&options, pins.data());
  EXPECT_EQ(pins[3], 128);
  EXPECT_EQ(pins[31], 131);

  // A pinmux list of 16 entries is refused, so the count must be exactly 17.
  const PB::OPTIONS sixteen = options_of("device { sdm { " + velmar_test::pinmux_text(-1, "", 16) + " } }");
  EXPECT_EQ(internal_error_of([&] { assembler->fill_pin_table(&sixteen, pins.data()); }), "sdm.pinmux_size() == 17");
  // Null options alone are accepted, as in the next test. The null output buffer is what is
  // refused.
  EXPECT_EQ(internal_error_of([&] { assembler->fill_pin_table(nullptr, nullptr); }), "pin_data != nullptr");
}

TEST_F(DescriptorTablesTest, PinChildrenAreChecked) {
  // Indexes run from 0 to 31, one byte each in the 32-byte table. A second PIN with the same index
  // is caught by pin_set, which holds one bit per index.
  const struct {
    std::vector<std::pair<uint32_t, const char*>> pins;
    std::string error;
  } cases[] = {
      {{{32, "CONF_DONE"}}, "pin_index < 32"},
      {{{5, "CONF_DONE"}, {5, "INIT_DONE"}}, "(pin_set[pin_index >> 3] & (1 << (pin_index & 7))) == 0"},
  };
  for (const auto& c : cases) {
    while (md->get_child_count() > 0) md->remove_child(md->get_childs().front(), true);
    add_pins(c.pins);
    Bytes pins(32, 0);
    // The options are null, so only the description's PIN children are checked.
    EXPECT_EQ(internal_error_of([&] { assembler->fill_pin_table(nullptr, pins.data()); }), c.error);
  }
}

// Power-management options that set every value the table takes, with
// `changes` laid over them.
PB::OPTIONS power_options(const std::string& changes = "", int slave_addresses = 8, uint32_t address = 1) {
  // The default of eight slave addresses is the only accepted count; seven is refused below. All
  // the addresses share one value, which lets the skip case set every regulator to 63.
  std::string text = "device { sdm { power_management { vid_mode: NOT_VID_PART mode: 1 voltage_stable_delay_millis: 77 "
                     "fpga_release_delay_millis: 5 initial_delay_millis: 3 bus_speed_mode_khz: 1 slave_device_type: 6 "
                     "vid_enable: true direct_format { m: 2 b: -3 r: 4 } vout_format: 2 linear_format_n: 7 "
                     "voltage_unit: 1 page_command_enable: true vout_reading_error_margin: 6 ";
  for (int i = 0; i < slave_addresses; ++i) text += "slave_address { slave_address: " + std::to_string(address) + " } ";
  PB::OPTIONS options = options_of(text + " } } }");
  // Merging the text format replaces the singular fields named in `changes`, so each refused case
  // changes exactly one value of an otherwise valid set.
  EXPECT_TRUE(google::protobuf::TextFormat::MergeFromString(
      "device { sdm { power_management { " + changes + " } } }", &options))
      << changes;
  return options;
}

TEST_F(DescriptorTablesTest, PowerTableTakesEmptyAttributesFromTheOptions) {
  // No options and no element: the element defaults; bytes 32 to 38 are not the table's.
  Bytes power(48, 0xEE);
  assembler->fill_power_table(nullptr, power.data());
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE> defaults(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE>(ZUL_COMMON_XML_ENUM_POWER_TABLE));
  Bytes expected(48, 0xEE);
  uint8_t* out = expected.data();
  VELMAR_COMMON_ACTION::get_power_table(out, defaults.get());
  EXPECT_EQ(power, expected);

  // The description's mode stays; the rest comes from the options.
  auto* table = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE>(ZUL_COMMON_XML_ENUM_POWER_TABLE);
  // The description sets mode, and the options' mode: 1 must not replace it.
  table->write_attribute_string("mode", "PWM_MASTER");
  md->add_child(table);
  const PB::OPTIONS options = power_options();
  assembler->fill_power_table(&options, power.data());
  const auto& a = table->attribute;
  EXPECT_EQ(a.mode, ZUL_COMMON_XML_ENUM_PWM_MASTER);
  // Each option value is mapped to the element's enum. For example bus_speed_mode_khz 1 becomes
  // 400KHZ, slave_device_type 6 becomes PV47XX, vout_format 2 becomes LINEAR and voltage_unit 1
  // becomes MILIVOLT.
  EXPECT_EQ(a.version, 2u);
  EXPECT_EQ(a.volt_stable_delay, 77u);
  EXPECT_EQ(a.bus_speed_mode, ZUL_COMMON_XML_ENUM_400KHZ);
  EXPECT_EQ(a.slave_device_type, ZUL_COMMON_XML_ENUM_PV47XX);
  EXPECT_EQ(a.vid_enable, ZUL_COMMON_XML_ENUM_ENABLE);
  // The signed coefficient is kept as its 32-bit two's complement, so -3 reads as 0xFFFFFFFD.
  EXPECT_EQ(a.coefficient_b, static_cast<uint32_t>(-3));
  EXPECT_EQ(a.vout_format, ZUL_COMMON_XML_ENUM_LINEAR);
  EXPECT_EQ(a.vout_unit, ZUL_COMMON_XML_ENUM_MILIVOLT);
  // page_command_payload is not in the options, so the payload comes out as 255.
  EXPECT_EQ(a.page_command_payload, 255u);
  EXPECT_EQ(a.page_command_support, ZUL_COMMON_XML_ENUM_ENABLE);
  EXPECT_EQ(a.feedback_read_error_margin, 6u);
  out = expected.data();
  // The bytes are rebuilt from the updated element, which shows that fill_power_table writes its
  // options into the element's attributes and serializes from them.
  VELMAR_COMMON_ACTION::get_power_table(out, table);
  EXPECT_EQ(power, expected);
  // A valid, non-skipped table raises no message, unlike the regulators-at-63 case further down.
  EXPECT_TRUE(messages.empty());
}

TEST_F(DescriptorTablesTest, PowerOptionsAreChecked) {
  const struct {
    PB::OPTIONS options;
    std::string error;
  } cases[] = {
      {power_options("mode: 3"), "Unsupported Power Management Mode"},
      {power_options("bus_speed_mode_khz: 2"), "Unsupported Power Management Bus Speed Mode"},
      {power_options("vout_format: 3"), "Unsupported Power Management VOUT Format"},
      {power_options("voltage_unit: 2"), "Unsupported Power Management VOUT Unit"},
      {power_options("page_command_payload: 256"), "Invalid page command payload value"},
      {power_options("", 7), "power_management.slave_address_size() == 8"},
      {power_options("vid_mode: DISABLE_ON_VID_PART"),
       "power_management.has_vid_mode() && power_management.vid_mode() != "
       "::PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART"},
      {options_of("device { sdm { power_management { vid_mode: NOT_VID_PART } } }"), "power_management.has_mode()"},
      {options_of("device { sdm { } }"), "sdm.has_power_management()"},
  };
  for (const auto& c : cases) {
    Bytes power(48, 0);
    EXPECT_EQ(internal_error_of([&] { assembler->fill_power_table(&c.options, power.data()); }), c.error)
        << c.options.ShortDebugString();
  }

  // A VID part with all eight regulators at 63 is written, with a warning.
  const PB::OPTIONS skipped = power_options("mode: 0", 8, 63);
  Bytes power(48, 0);
  assembler->fill_power_table(&skipped, power.data());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 1);
  EXPECT_EQ(messages[0].text, "Skip Power Management");
}

TEST_F(DescriptorTablesTest, QspiTableOnlyFromTheDescription) {
  // The 0xEE preset shows any byte that fill_qspi_table writes.
  Bytes qspi(208, 0xEE);
  const PB::OPTIONS scheme = options_of("device { configuration_scheme: 4 }");
  // With no QSPI_TABLE child, nothing is written and 0 is returned. The configuration scheme must
  // still be present, as the next call shows.
  EXPECT_EQ(assembler->fill_qspi_table(&scheme, qspi.data()), 0u);
  EXPECT_EQ(qspi, Bytes(208, 0xEE));
  const PB::OPTIONS no_scheme = options_of("device { cvp_capable: false }");
  EXPECT_EQ(internal_error_of([&] { assembler->fill_qspi_table(&no_scheme, qspi.data()); }),
            "option->device().has_configuration_scheme()");

  auto* table = make_element(ZUL_COMMON_XML_ENUM_QSPI_TABLE);
  table->write_attribute_string("flash0_map", "0");
  table->add_child(make_element(ZUL_COMMON_XML_ENUM_DEVICE_SETTINGS));
  md->add_child(table);
  // With one DEVICE_SETTINGS child the length is 2 * 4 + 12 * 4 = 56 bytes, and byte 56 keeps its
  // preset.
  EXPECT_EQ(assembler->fill_qspi_table(&no_scheme, qspi.data()), 56u);  // two words, then twelve per device
  EXPECT_EQ(qspi[56], 0xEE);
}

TEST_F(DescriptorTablesTest, SlotEntryLayoutAndPrIdShifts) {
  SLOT_TABLE table;
  Bytes hash(32);
  for (uint8_t i = 0; i < 32; ++i) hash[i] = i;
  // The id 0x00123400 is written little-endian as 00 34 12 00 after the shift 8 and the PR type 1.
  VELMAR_FAMILY_VAR1::add_slot_table_entry(table, 8, 0x00123400, hash.data(), "PR");
  Bytes expected = {0x2C, 0x2C, 8, 1, 0x00, 0x34, 0x12, 0x00};
  expected.insert(expected.end(), hash.begin(), hash.end());
  expected.insert(expected.end(), 4, 0);
  EXPECT_EQ(table.bytes, expected);
  EXPECT_EQ(table.number, 1u);
  // Only the named slot types are accepted, and CORE is not one of them.
  EXPECT_EQ(internal_error_of([&] { VELMAR_FAMILY_VAR1::add_slot_table_entry(table, 0, 0, hash.data(), "CORE"); }),
            "valid_slot_type");

  const struct {
    uint32_t rid;
    int shift;  // -1: refused
  } cases[] = {{0x000120, -1}, {0x001200, -1}, {0x123400, 8}, {0x120000, 16}, {0x123456, 0}, {0, 24},
               {0x7F000000, 24}, {0x10123456, 0}};  // nibbles above the sixth are not examined
  for (const auto& c : cases) {
    if (c.shift < 0) {
      EXPECT_EQ(internal_error_of([&] { VELMAR_FAMILY_VAR1::get_pr_id_shift(c.rid); }), "Invalid PRPOF ID") << c.rid;
    } else {
      EXPECT_EQ(VELMAR_FAMILY_VAR1::get_pr_id_shift(c.rid), c.shift) << c.rid;
    }
  }
}

TEST_F(DescriptorTablesTest, SlotEntriesBySectionAndCondition) {
  // The two-block section gives blocks[0] as the main descriptor whose byte 36 is checked per
  // case.
  make_section(2);
  cfg_set_value("velmar_cvp_coords", "0x00020001");
  const std::string io = "io_hash: \"" + hash_text("11") + "\" ";
  const std::string hpio = "hpio_hash: \"" + hash_text("33") + "\" ";
  const std::string cvp = "cvp_capable: true cvp_hash: \"" + hash_text("22") + "\" ";
  const std::string ddr = "hps { hps_present: true hps_ddr_present: true retain_ddr_content: true ddr_hash: \"" +
                          hash_text("55") + "\" } ";
  // These are the type values found at byte 3 of each entry.
  enum : uint8_t { IO = 0, PR = 1, CVP = 2, HPIO = 3, DDR = 5 };
  const struct {
    const char* section;
    uint64_t condition;
    std::string device;
    std::vector<uint8_t> provided;
    std::vector<uint8_t> used;
  } cases[] = {
      {"IO", 0, io, {IO}, {}},
      {"IO", BITSTREAM_IS_PHASE1, io, {}, {}},
      {"CORE", 0, io, {PR}, {IO}},  // no PR options: the PR entry of id 0xFFFFFFFF
      {"PR", 0, io, {}, {PR}},
      {"HPS", BITSTREAM_IS_FPGA_FIRST, io + ddr, {DDR}, {IO, DDR}},
      {"HPS", 0, io + hpio, {}, {}},
      {"FBRC", 0, ddr, {DDR}, {DDR}},
      {"HPIO", BITSTREAM_IS_HPS_FIRST_HPS_PHASE, io + hpio, {HPIO}, {}},
      {"HPS", BITSTREAM_IS_HPS_FIRST_HPS_PHASE, hpio, {}, {HPIO}},
      {"IO", BITSTREAM_IS_HPS_FIRST_FPGA_PHASE | BITSTREAM_IS_PHASE1, hpio, {}, {HPIO}},
      {"IO", BITSTREAM_IS_CVP_CAPABLE | BITSTREAM_IS_PHASE1, cvp, {CVP}, {}},
      {"IO", BITSTREAM_IS_CVP_CAPABLE | BITSTREAM_IS_PHASE2, cvp, {CVP}, {CVP}},
  };
  for (const auto& c : cases) {
    use_options("device { " + c.device + "}");
    assembler->m_bitstream_condition = c.condition;
    tracker()->bitstream_type_name = c.section;
    SLOT_TABLE provided;
    SLOT_TABLE used;
    // The block is cleared each time, so byte 36 reflects only the current case.
    std::memset(blocks[0].data, 0, 4096);
    assembler->add_slot_entries(&reader.options, provided, used, blocks[0].data, block);
    EXPECT_EQ(types_of(provided), c.provided) << c.section << " " << c.condition;
    EXPECT_EQ(types_of(used), c.used) << c.section << " " << c.condition;
    EXPECT_EQ(blocks[0].data[36], (c.condition & BITSTREAM_IS_CVP_CAPABLE) ? 0x20 : 0);  // CVP_MASK of x1y2
  }
  SLOT_TABLE core;
  SLOT_TABLE unused;
  tracker()->bitstream_type_name = "CORE";
  assembler->m_bitstream_condition = 0;
  assembler->add_slot_entries(nullptr, core, unused, blocks[0].data, block);
  // With null options a CORE section still offers one PR entry. Its shift is 0, its id is
  // 0xFFFFFFFF and its hash is all zero.
  EXPECT_EQ(Bytes(core.bytes.begin(), core.bytes.begin() + 8), (Bytes{0x2C, 0x2C, 0, PR, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(core.bytes.begin() + 8, core.bytes.begin() + 40), Bytes(32, 0));

  const struct {
    uint64_t condition;
    std::string device;
    std::string error;
  } refused[] = {
      {BITSTREAM_IS_CVP_CAPABLE | BITSTREAM_IS_PHASE1, "cvp_capable: true", "option->device().has_cvp_hash()"},
      {BITSTREAM_IS_CVP_CAPABLE | BITSTREAM_IS_PHASE1, "cvp_capable: false cvp_hash: \"" + hash_text("22") + "\"",
       "SOF must be CvP capabled"},
      {BITSTREAM_IS_CVP_CAPABLE, cvp, "m_bitstream_condition & BITSTREAM_IS_PHASE2"},
  };
  tracker()->bitstream_type_name = "IO";
  for (const auto& c : refused) {
    use_options("device { " + c.device + " }");
    assembler->m_bitstream_condition = c.condition;
    SLOT_TABLE provided;
    SLOT_TABLE used;
    EXPECT_EQ(internal_error_of([&] {
                assembler->add_slot_entries(&reader.options, provided, used, blocks[0].data, block);
              }),
              c.error);
  }
}

TEST_F(DescriptorTablesTest, PrIdsOfTheDesignImage) {
  const std::string first(32, 'a');
  const std::string second(32, 'b');
  // The image carries two PR POF ids. The PR section uses the first and offers the second, and a
  // CORE section offers both.
  const std::string image = velmar_test::build_test_image(
      velmar_test::bk4_description("vsection { pr_options { device { enable_pr_pof_id: true } prpof_id { rid: 0x123400 "
                                   "hash: \"" + first + "\" } prpof_id { rid: 0x120000 hash: \"" + second + "\" } } }"),
      temp_dir() + "pr.sof");
  VELMAR_SOF_READER pr_reader(image, "", "", false, false, false, 0, nullptr);
  assembler->set_sof_reader(&pr_reader);
  make_section(2);
  const Bytes a(32, 'a');
  const Bytes b(32, 'b');
  auto entry = [](const SLOT_TABLE& table, size_t k) {
    return Bytes(table.bytes.begin() + 44 * k, table.bytes.begin() + 44 * (k + 1));
  };
  auto expected = [](uint8_t shift, uint32_t id, const Bytes& hash) {
    Bytes e = {0x2C, 0x2C, shift, 1, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    e.insert(e.end(), hash.begin(), hash.end());
    e.insert(e.end(), 4, 0);
    return e;
  };
  tracker()->bitstream_type_name = "PR";
  SLOT_TABLE provided;
  SLOT_TABLE used;
  // Null options are passed, so the ids and hashes come from the reader's image.
  assembler->add_slot_entries(nullptr, provided, used, blocks[0].data, block);
  ASSERT_EQ(used.number, 1u);
  ASSERT_EQ(provided.number, 1u);
  // 0x123400 takes shift 8 and 0x120000 takes shift 16, the same values as the shift cases above.
  EXPECT_EQ(entry(used, 0), expected(8, 0x123400, a));
  EXPECT_EQ(entry(provided, 0), expected(16, 0x120000, b));

  tracker()->bitstream_type_name = "CORE";
  SLOT_TABLE core_provided;
  SLOT_TABLE core_used;
  assembler->add_slot_entries(nullptr, core_provided, core_used, blocks[0].data, block);
  EXPECT_EQ(core_provided.number, 2u);
  EXPECT_EQ(core_used.number, 0u);
  // The reader is cleared before pr_reader, a local, goes out of scope.
  assembler->set_sof_reader(nullptr);
}

TEST_F(DescriptorTablesTest, PausePointTable) {
  const struct {
    std::vector<uint32_t> pauses;  // 1-based block positions
    bool signature;
    std::vector<uint32_t> table;
  } cases[] = {
      {{4, 7}, false, {16384, 28672, 40960}},
      {{10}, false, {40960}},
      {{3, 5}, true, {20480, 40960}},  // position 3 follows the signature descriptor
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    make_section(10, c.signature);
    for (uint32_t p : c.pauses) blocks[p - 1].pause_point = true;
    const uint8_t* md_bytes = blocks[0].data;
    // The table starts at 816, and the return value is the first byte after its entries. A zero
    // dword follows the entries, and bytes 110 and 111 hold 816, or 0 when there are no entries.
    EXPECT_EQ(assembler->write_pause_point_table(blocks[0].data, block), 816u + 4 * c.table.size());
    std::vector<uint32_t> table;
    for (size_t i = 0; i < c.table.size(); ++i) table.push_back(get_dword(md_bytes + 816 + 4 * i));
    EXPECT_EQ(table, c.table);
    EXPECT_EQ(get_dword(md_bytes + 816 + 4 * c.table.size()), 0u);
    EXPECT_EQ(md_bytes[110] | md_bytes[111] << 8, c.table.empty() ? 0 : 816);  // PAUSE_POINT_TABLE_OFFSET
  }
  // A PR section's variable area starts at 512.
  make_section(3);
  blocks[2].pause_point = true;
  tracker()->bitstream_type_name = "PR";
  // Block 3 ends at 3 * 4096 = 12288, which is also the section end, so there is a single entry at
  // 512 and the return is 516.
  EXPECT_EQ(assembler->write_pause_point_table(blocks[0].data, block), 516u);
  EXPECT_EQ(get_dword(blocks[0].data + 512), 12288u);

  make_section(60);
  // Blocks 2 to 53 are marked, which makes 52 pause points, one over the limit of 51.
  for (uint32_t i = 2; i < 54; ++i) blocks[i].pause_point = true;
  EXPECT_EQ(internal_error_of([&] { assembler->write_pause_point_table(blocks[0].data, block); }),
            "pause_points.size() <= 51");
}

TEST_F(DescriptorTablesTest, DroppedPausePointIsNamedInTheWarning) {
  // Standalone mode is set only around collect_pause_points.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  make_section(4, true);
  blocks[2].pause_point = true;  // right after the signature descriptor
  blocks[1].pause_point = true;  // right after the main descriptor
  // Both marks sit right after a descriptor block, so both are dropped. The warnings come out in
  // block order, even though the marks were set the other way round.
  EXPECT_TRUE(assembler->collect_pause_points().empty());
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(capture().texts(1), (std::vector<std::string>{
                                    "Found PausePoint right after Main Descriptor block, ignore it",
                                    "Found PausePoint right after Signature Descriptor block, ignore it"}));
}

TEST_F(DescriptorTablesTest, SlotTablesGoToTheirFieldsOrTheVariableArea) {
  make_section(1);
  uint8_t* data = blocks[0].data;
  // The field is read as a little-endian 16-bit value.
  auto u16 = [&](uint32_t byte) { return static_cast<uint32_t>(data[byte] | data[byte + 1] << 8); };
  // Own fields: 880 + 176 bytes.
  assembler->place_slot_tables(data, block, entries(20), entries(4), 1024);
  EXPECT_EQ(u16(124), 1024u);  // PROVIDED_SLOT_TABLE_OFFSET
  EXPECT_EQ(u16(126), 20u);
  EXPECT_EQ(u16(128), 2048u);  // USED_SLOT_TABLE_OFFSET
  EXPECT_EQ(u16(130), 4u);
  EXPECT_EQ(Bytes(data + 1024, data + 1024 + 880), entries(20).bytes);
  EXPECT_EQ(Bytes(data + 2048, data + 2048 + 176), entries(4).bytes);

  // 1056 bytes do not fit the provided field: both go to the variable area, 1024 to 2256.
  make_section(1);
  data = blocks[0].data;
  // Here the tables are placed back to back from vary_address: provided from 1024 to 2080 and used
  // from 2080 to 2256. Byte 2256 stays zero.
  assembler->place_slot_tables(data, block, entries(24), entries(4), 1024);
  EXPECT_EQ(u16(124), 1024u);
  EXPECT_EQ(u16(126), 24u);
  EXPECT_EQ(u16(128), 2080u);
  EXPECT_EQ(Bytes(data + 2080, data + 2256), entries(4).bytes);
  EXPECT_EQ(data[2256], 0);

  const struct {
    uint32_t provided;
    uint32_t used;
    uint32_t vary_address;
    std::string error;
  } refused[] = {
      {20, 4, 2048,
       "Total data size reserved for provided and used table is 1024 Bytes, but found 880 Bytes of provided table "
       "and 176 Bytes of used table"},
      {24, 4, 2048,
       "Total data size reserved for provided and used table is 1024 Bytes, but found 1056 Bytes of provided table "
       "and 176 Bytes of used table"},
      // Inside the 3072-byte area, but over the keyed hash at 2992.
      {24, 22, 1024, "Slot table would end at byte 3048, past byte 2992 where the keyed hash starts"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(internal_error_of([&] {
                assembler->place_slot_tables(data, block, entries(c.provided), entries(c.used), c.vary_address);
              }),
              c.error);
  }
  SLOT_TABLE uncounted = entries(1);
  uncounted.number = 0;
  // A provided table that has bytes but a count of zero is refused.
  EXPECT_EQ(internal_error_of([&] { assembler->place_slot_tables(data, block, uncounted, {}, 1024); }),
            "provided_slot_number");
}

}  // namespace
