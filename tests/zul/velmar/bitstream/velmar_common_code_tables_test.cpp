// The verify-hash action and the two descriptor tables: the 80-byte action
// with its CBSSM packet, the power table's byte layout (bytes 32 to 38 left
// alone), and the QSPI table's words with the flash map and the device
// settings taken by position; their refusals.
#include "action_test_support.h"
#include "bytes.h"

namespace {

using namespace velmar_test;
using VerifyHash = ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION;
using PowerTable = ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE;
using QspiTable = ZUL_COMMON_XML_FBGEN_ASSEMBLER_QSPI_TABLE;
using DeviceSettings = ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVICE_SETTINGS;

// First little-endian word of every expected verify-hash record; the test compares whole records,
// so a different action code shows up as a byte mismatch at offset 0.
constexpr uint32_t VERIFY_HASH = 48;

// Pairs with byte_run: the verify test hands hex_run(48) to the action as the hash text and
// expects exactly byte_run(48) in the record, so each two-digit group must decode to its own
// index.
std::string hex_run(uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) text += ZUL_COMMON::convert_dword_to_hex_string(i, 2, false);
  return text;
}

// Bytes 0, 1, 2 and so on up to count minus one; the uint8_t cast wraps counts above 256 back to
// 0.
Bytes byte_run(uint32_t count) {
  Bytes out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

class TablesTest : public ActionTest {
 protected:
  // A verify-hash action; a child is left out when its text is empty.
  VerifyHash* verify(const std::string& target, const std::string& hash, const std::string& size) {
    auto* e = bare<VerifyHash>(ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION);
    e->write_attribute_string("target", target);
    // An empty hash leaves out the DATA_HASH child entirely, which is how the "no hash" case
    // reaches the missing-child error rather than an empty-hash error.
    if (!hash.empty()) {
      auto* h = loose<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_HASH>(ZUL_COMMON_XML_ENUM_DATA_HASH);
      h->write_string(hash);
      e->add_child(h);
    }
    // Likewise an empty size leaves out TOTAL_DATA_SIZE, giving the "no size" case.
    if (!size.empty()) {
      auto* s = loose<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TOTAL_DATA_SIZE>(ZUL_COMMON_XML_ENUM_TOTAL_DATA_SIZE);
      s->write_string(size);
      e->add_child(s);
    }
    return e;
  }
  // A QSPI table with the attributes (name, text) and `settings` device settings.
  QspiTable* qspi(const std::vector<std::pair<std::string, std::string>>& attributes, size_t settings) {
    auto* e = bare<QspiTable>(ZUL_COMMON_XML_ENUM_QSPI_TABLE);
    for (const auto& [name, text] : attributes) e->write_attribute_string(name, text);
    // Each device-settings child is added with no attributes, so every field keeps its default;
    // the QSPI test relies on this for the all-zero second settings block.
    for (size_t i = 0; i < settings; ++i) e->add_child(loose<DeviceSettings>(ZUL_COMMON_XML_ENUM_DEVICE_SETTINGS));
    return e;
  }
};

TEST_F(TablesTest, VerifyHashAction) {
  // The CBSSM packet: header (cnoc_y 1, UNICAST, SDM), transfer (addr_reg 1,
  // WRINCINT), address 0, then CBSSM (10) << 12 | the verify command.
  const struct {
    std::string target;
    uint32_t command;
  } cases[] = {{"xcvr", 23}, {"bram", 19}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Four header words (16 bytes), then 48 hash bytes, then the 16-byte packet give 80 bytes, the
    // length in the second word; the third word, 0x1234, is the size text "0x1234" parsed as a
    // number.
    Bytes expected = le({VERIFY_HASH, 80, 0x1234, 0x00040000}, byte_run(48));
    // The last word combines CBSSM with the command: 10 << 12 is 0xA000, so xcvr gives 0xA017 and
    // bram gives 0xA013.
    Bytes packet = le({1u << 26, 1u << 16 | 6, 0, 10u << 12 | c.command});
    expected.insert(expected.end(), packet.begin(), packet.end());
    expect_one_block([&] { VELMAR_COMMON_ACTION::create_verify_hash_action(verify(c.target, hex_run(48), "0x1234"),
                                                                           blocks); },
                     expected);
  }
}

TEST_F(TablesTest, RefusedVerifyHashActions) {
  struct Case {
    std::string name;
    VerifyHash* action;
    std::string error;
    size_t blocks;  // records appended before the failing check
  } cases[] = {
      {"bram2", verify("bram2", hex_run(48), "1"), "Unknown target in verify_hash_action: bram2", 0},
      {"BRAM", verify("BRAM", hex_run(48), "1"), "Unknown target in verify_hash_action: BRAM", 0},
      {"32-byte hash", verify("bram", hex_run(32), "1"), "Mismatched hash size", 1},
      // A missing child is a bad description, named like every other.
      {"no hash", verify("bram", "", "1"), "Element VERIFY_HASH_ACTION has no DATA_HASH child", 0},
      {"no size", verify("xcvr", hex_run(48), ""), "Element VERIFY_HASH_ACTION has no TOTAL_DATA_SIZE child", 0},
  };
  // Target matching is exact and case-sensitive ("bram2" and "BRAM" are refused). Target and child
  // checks come before anything is appended, which leaves 0 records; only the hash-size check
  // fails after one record is already in blocks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears records left by the previous case, so the size check counts only this case's appends.
    release_blocks();
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_verify_hash_action(c.action, blocks); }), c.error);
    EXPECT_EQ(blocks.size(), c.blocks);
  }
}

TEST_F(TablesTest, PowerTable) {
  auto* table = bare<PowerTable>(ZUL_COMMON_XML_ENUM_POWER_TABLE);
  const std::pair<const char*, const char*> attributes[] = {
      {"version", "3"},           {"mode", "PWM_MASTER"},          {"initial_delay", "0x1FF"},
      {"bus_speed_mode", "400KHZ"}, {"vid_enable", "ENABLE"},        {"slave_addr0", "0x10"},
      {"slave_addr1", "0x11"},    {"slave_addr2", "0x12"},         {"slave_addr3", "0x1234"},
      {"slave_addr4", "0x14"},    {"slave_addr5", "0x15"},         {"slave_addr6", "0x16"},
      {"slave_addr7", "0x17"},    {"coefficient_m", "0xBEEF"},     {"coefficient_b", "0x0102"},
      {"coefficient_r", "7"},     {"vout_format", "LINEAR"},       {"linear_format", "0x1F"},
      {"vout_unit", "MILIVOLT"},  {"page_command_support", "ENABLE"}, {"feedback_read_error_margin", "9"},
  };
  for (const auto& [name, text] : attributes) table->write_attribute_string(name, text);
  // Filled with 0xAA so bytes the writer skips stay visible; the expected layout shows bytes 32 to
  // 38 still 0xAA.
  Bytes buffer(42, 0xAA);
  uint8_t* data = buffer.data();
  // Multi-byte fields are little-endian. initial_delay 0x1FF fills bytes 4 and 5 as FF 01, and
  // slave_addr3 0x1234 fills both bytes of its 16-bit slot (bytes 14 and 15 are 0x34 0x12), while
  // the other addresses leave a zero high byte.
  VELMAR_COMMON_ACTION::get_power_table(data, table);
  // Defaults: voltage stable and release delays 10, device type OTHER (0xFF), page payload 255.
  const Bytes expected = {3,    2,    10,   10,   0xFF, 1,    0xFF, 1,    0x10, 0,    0x11, 0,    0x12, 0,
                          0x34, 0x12, 0x14, 0,    0x15, 0,    0x16, 0,    0x17, 0,    0xEF, 0xBE, 0x02, 0x01,
                          7,    2,    0x1F, 1,    0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 255,  1,    9};
  EXPECT_EQ(buffer, expected);

  const struct {
    const char* type;
    uint8_t byte;
  } types[] = {{"LTM4677", 0}, {"ISL82XX", 1}, {"RX6150", 3}, {"PV47XX", 6}, {"PV48XX", 7}};
  // Only slave_device_type changes between calls, so only byte 6 is checked; each call rewrites
  // the same buffer, and the value left over from the previous type doesn't matter.
  for (const auto& t : types) {
    table->write_attribute_string("slave_device_type", t.type);
    VELMAR_COMMON_ACTION::get_power_table(data, table);
    EXPECT_EQ(buffer[6], t.byte) << t.type;
  }
  uint8_t* none = nullptr;
  // Null arguments are refused through the internal-error path, whose message is the failed
  // condition's text.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::get_power_table(none, table); }), "power_data != nullptr");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::get_power_table(data, nullptr); }), "power_table != nullptr");
}

TEST_F(TablesTest, QspiTable) {
  auto* table = qspi({{"flash_count_minus_one", "1"},
                      {"flash0_map", "0"},
                      {"flash1_map", "1"},
                      {"reset", "INACTIVE"},
                      {"reset_polarity", "HIGH"},
                      {"chip_select", "EXTERNALLY_DECODE"}},
                     2);
  // Device settings 0 with a distinct value in each of its 27 positions.
  const std::pair<const char*, const char*> settings[] = {
      {"read_data_width", "QUAD"},   {"read_dummy_cycles", "1"},        {"read_address_width", "DUAL"},
      {"program_address_width", "QUAD"}, {"program_data_width", "DUAL"}, {"four_byte_addressing", "true"},
      {"read_command", "0x03"},      {"status_dummy_cycles", "2"},      {"device_id", "0xC22019"},
      {"erase_command", "0xD8"},     {"program_command", "0x02"},       {"sector_size", "0x10000"},
      {"fast_read_command", "0x0B"}, {"erase_time", "11"},              {"program_time", "12"},
      {"reset_time", "13"},          {"write_status_time", "14"},       {"write_enable_command", "0x06"},
      {"read_status_command", "0x05"}, {"write_status_command", "0x01"}, {"device_size", "0x4000000"},
      {"enter_four_byte_command", "0xB7"}, {"exit_four_byte_command", "0xE9"}, {"reset_enable_command", "0x66"},
      {"reset_command", "0x99"},     {"command_width", "DUAL"},         {"status_mask", "0x80"},
  };
  for (const auto& [name, text] : settings) table->device_settings[0]->write_attribute_string(name, text);
  // Prefilled with all ones so that the 27th word, which lies past the table's 26 words, shows it
  // was left untouched.
  std::vector<uint32_t> buffer(50, 0xFFFFFFFF);
  uint32_t* data = buffer.data();
  // Starts at 7 to show that the call overwrites length. 104 is 26 words × 4: two header words
  // plus 12 words for each of the two settings.
  uint32_t length = 7;
  VELMAR_COMMON_ACTION::get_qspi_table(data, table, length);
  EXPECT_EQ(length, 104u);
  std::vector<uint32_t> words;
  // Words are read from the bytes so the expected values don't depend on the host's byte order.
  for (uint32_t i = 0; i < 27; ++i) words.push_back(bytes::load_u32(reinterpret_cast<uint8_t*>(data) + 4 * i));
  // The second word holds flash1_map 1 as 1 << 2, while flash0_map 0 adds nothing. In the
  // settings, 0x01050B03 packs write-status 0x01, read-status 0x05, fast-read 0x0B and read 0x03,
  // and the last four words hold the times in the order program, erase, write-status, reset, not
  // in attribute order.
  std::vector<uint32_t> expected = {
      1u << 16 | 7, 1u << 2,
      // Settings 0.
      0xC22019, 0x01050B03, 0xD8011202, 0x06021080, 0x21, 0x4000000, 0x80010000, 0x9966E9B7, 12, 11, 14, 13,
      // Settings 1: all defaults (SINGLE widths are 0).
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // Untouched.
      0xFFFFFFFF};
  EXPECT_EQ(words, expected);
}

TEST_F(TablesTest, RefusedQspiTables) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    size_t settings;
    std::string error;
  } cases[] = {
      {"map beyond the count", {{"flash0_map", "0"}, {"flash1_map", "0"}}, 1,
       "QSPI table maps flash 1 beyond its flash count (1): \"0\""},
      {"index beyond the settings", {{"flash_count_minus_one", "1"}, {"flash0_map", "2"}, {"flash1_map", "0"}}, 2,
       "map < DWORD(qspi_table->device_settings.size())"},
      {"map not a settings index", {{"flash0_map", "4"}}, 1,
       "map_name == \"0\" || map_name == \"1\" || map_name == \"2\" || map_name == \"3\""},
      {"flash without map", {{"flash_count_minus_one", "1"}, {"flash0_map", "0"}}, 1,
       "map_name == \"0\" || map_name == \"1\" || map_name == \"2\" || map_name == \"3\""},
      {"five settings", {{"flash_count_minus_one", "4"}}, 5,
       "qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4"},
      {"no settings", {{"flash0_map", "0"}}, 0,
       "qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4"},
      {"more settings than flashes", {{"flash0_map", "0"}}, 2,
       "DWORD(qspi_table->device_settings.size()) <= (qspi_table->attribute.flash_count_minus_one + 1)"},
      {"seventeen flashes", {{"flash_count_minus_one", "16"}}, 1, "qspi_table->attribute.flash_count_minus_one < 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case, so no attributes carry over between cases.
    auto* table = qspi(c.attributes, c.settings);
    std::vector<uint32_t> buffer(50, 0);
    uint32_t* data = buffer.data();
    uint32_t length = 7;
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::get_qspi_table(data, table, length); }), c.error);
    // Every refusal leaves length at 0, not the caller's 7.
    EXPECT_EQ(length, 0u);
  }
}

}  // namespace
