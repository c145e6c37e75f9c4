// velmar_common_code_tables: the VERIFY_HASH_ACTION encoder and the power and
// QSPI tables of VELMAR_COMMON_ACTION that the main descriptor carries.
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// Verify-hash action, power and QSPI tables.

namespace {

// Length of the expected digest (SHA-384) of a VERIFY_HASH_ACTION.
constexpr uint32_t VERIFY_HASH_DIGEST_SIZE = 48;
// Words of the CNOC packet that asks the CBSSM to verify.
constexpr uint8_t VERIFY_HASH_PACKET_WORDS = 4;

// Byte values of the power table's choices.
struct choice_byte {
  ZUL_COMMON_XML_ENUM choice;
  uint8_t value;
};
// Searches the given table in order and returns the byte of the first entry whose enum equals
// choice. An enum missing from the table goes to VELMAR_FAIL_F with the field name, so the message
// names the attribute at fault. For example, vid_enable ENABLE gives 1, and slave_device_type
// OTHER gives 0xFF.
uint8_t power_choice(const char* field, ZUL_COMMON_XML_ENUM choice, std::initializer_list<choice_byte> table) {
  for (const choice_byte& entry : table) {
    if (entry.choice == choice) return entry.value;
  }
  VELMAR_FAIL_F("Power table %s: unsupported value %s", field, zul_xml_enum_name(choice));
}

// QSPI bus width code: SINGLE 0, DUAL 1, anything else counts as QUAD (2).
uint32_t flash_width(ZUL_COMMON_XML_ENUM width) {
  if (width == ZUL_COMMON_XML_ENUM_SINGLE) return 0;
  if (width == ZUL_COMMON_XML_ENUM_DUAL) return 1;
  return 2;
}

// Room the main descriptor reserves for the QSPI table: 2 + 4 x 12 words.
constexpr uint32_t QSPI_TABLE_MAX_SIZE = 200;

}  // namespace

// The payload is written in this order: the total data size word, four packet-info bytes, the
// 48-byte digest, then the four words of the CNOC packet. The packet's last word carries the CBSSM
// target in bits 12 and up and the verify command in the low bits.
void VELMAR_COMMON_ACTION::create_verify_hash_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION* action,
                                                     std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // These lookups are statics, so the category tables are consulted once, on the first call, and
  // every later call reuses the values.
  static const uint32_t UNICAST = get_category_enum_value("IPC_MESSAGE", "UNICAST");
  static const uint32_t SDM = get_category_enum_value("IPC_SOURCE", "SDM");
  static const uint32_t WRINCINT = get_category_enum_value("IPC_FORMAT", "WRINCINT");
  static const uint32_t CBSSM = get_category_enum_value("IPC_TARGET", "CBSSM");
  static const uint32_t VERIFY_BRAM = get_category_enum_value("CBSSM_IPC_COMMAND", "VERIFY_BRAM");
  static const uint32_t VERIFY_XCVR = get_category_enum_value("CBSSM_IPC_COMMAND", "VERIFY_XCVR");
  const std::string& target = action->attribute.target;
  // The comparison is exact and case-sensitive. Only "bram" or "xcvr" pass, and the same string
  // later chooses VERIFY_BRAM or VERIFY_XCVR for the packet's command.
  VELMAR_CHECK_F(target == "bram" || target == "xcvr", "Unknown target in verify_hash_action: %s", target.c_str());
  // Both children are read before the block is made; a missing one is a bad description.
  const uint32_t total_size =
      first_child(action->total_data_size, action, ZUL_COMMON_XML_ENUM_TOTAL_DATA_SIZE)->value;
  const ZUL_COMMON_XML_HEX_DATA& digest = first_child(action->data_hash, action, ZUL_COMMON_XML_ENUM_DATA_HASH)->value;
  // Marks the block as hashable and tags it with this action's code. Everything below goes through
  // this one writer in sequence, so the field order here is the block layout.
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 80, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {total_size});
  // Flags, reserved, the packet's length in words, reserved.
  const uint8_t packet_info[4] = {0, 0, VERIFY_HASH_PACKET_WORDS, 0};
  put_bytes(payload, packet_info, sizeof(packet_info));
  // A digest of any length other than 48 fails before its bytes are copied. A 32-byte digest would
  // otherwise shift every later packet word.
  VELMAR_CHECK(digest.bytes != nullptr && digest.length == VERIFY_HASH_DIGEST_SIZE, "Mismatched hash size");
  put_bytes(payload, digest.bytes, digest.length);
  // The packet to the CBSSM at CNOC (0, 1).
  put_words(payload, {ipc_header_word(1, 0, UNICAST, 0, SDM), ipc_transfer_word(1, 0, WRINCINT), 0,
                      CBSSM << 12 | (target == "bram" ? VERIFY_BRAM : VERIFY_XCVR)});
}

// Fills bytes 0 to 31 and 39 to 41 of power_data and leaves 32 to 38 untouched. The head is laid
// out as follows: bytes 0 to 7 hold the eight single-byte fields, 8 to 23 the eight slave
// addresses as 16-bit values, 24 and 26 coefficients m and b, then 28 to 31 coefficient_r,
// vout_format, linear_format and vout_unit.
void VELMAR_COMMON_ACTION::get_power_table(uint8_t*& power_data,
                                           const ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE* power_table) {
  VELMAR_CHECK(power_data != nullptr, "power_data != nullptr");
  VELMAR_CHECK(power_table != nullptr, "power_table != nullptr");
  const auto& a = power_table->attribute;
  // Numeric attributes are truncated rather than range-checked. For example, a version of 0x1234
  // is stored as 0x34, and a slave address of 0x12345 as 0x2345.
  auto low8 = [](uint32_t value) { return static_cast<uint8_t>(value & 0xFF); };
  auto low16 = [](uint32_t value) { return static_cast<uint16_t>(value & 0xFFFF); };
  // Bytes 0 to 31.
  bytes::writer head(power_data, 32);
  const uint8_t head_bytes[8] = {
      low8(a.version),
      power_choice("mode", a.mode,
                   {{ZUL_COMMON_XML_ENUM_PMBUS_MASTER, 0}, {ZUL_COMMON_XML_ENUM_PMBUS_SLAVE, 1},
                    {ZUL_COMMON_XML_ENUM_PWM_MASTER, 2}}),
      low8(a.volt_stable_delay),
      low8(a.fpga_release_delay),
      low8(a.initial_delay),
      power_choice("bus_speed_mode", a.bus_speed_mode,
                   {{ZUL_COMMON_XML_ENUM_100KHZ, 0}, {ZUL_COMMON_XML_ENUM_400KHZ, 1}}),
      power_choice("slave_device_type", a.slave_device_type,
                   {{ZUL_COMMON_XML_ENUM_LTM4677, 0},
                    {ZUL_COMMON_XML_ENUM_ISL82XX, 1},
                    {ZUL_COMMON_XML_ENUM_RX6150, 3},
                    {ZUL_COMMON_XML_ENUM_PV47XX, 6},
                    {ZUL_COMMON_XML_ENUM_PV48XX, 7},
                    {ZUL_COMMON_XML_ENUM_OTHER, 0xFF}}),
      power_choice("vid_enable", a.vid_enable,
                   {{ZUL_COMMON_XML_ENUM_DISABLE, 0}, {ZUL_COMMON_XML_ENUM_ENABLE, 1}}),
  };
  put_bytes(head, head_bytes, sizeof(head_bytes));
  put_halves(head, {low16(a.slave_addr0), low16(a.slave_addr1), low16(a.slave_addr2), low16(a.slave_addr3),
                    low16(a.slave_addr4), low16(a.slave_addr5), low16(a.slave_addr6), low16(a.slave_addr7),
                    low16(a.coefficient_m), low16(a.coefficient_b)});
  const uint8_t tail_of_head[4] = {
      low8(a.coefficient_r),
      power_choice("vout_format", a.vout_format,
                   {{ZUL_COMMON_XML_ENUM_AUTO, 0}, {ZUL_COMMON_XML_ENUM_DIRECT, 1}, {ZUL_COMMON_XML_ENUM_LINEAR, 2}}),
      low8(a.linear_format),
      power_choice("vout_unit", a.vout_unit, {{ZUL_COMMON_XML_ENUM_VOLT, 0}, {ZUL_COMMON_XML_ENUM_MILIVOLT, 1}}),
  };
  put_bytes(head, tail_of_head, sizeof(tail_of_head));
  // Bytes 32 to 38 belong to the caller; 39 to 41.
  bytes::writer tail(power_data + 39, 3);
  const uint8_t tail_bytes[3] = {
      low8(a.page_command_payload),
      power_choice("page_command_support", a.page_command_support,
                   {{ZUL_COMMON_XML_ENUM_DISABLE, 0}, {ZUL_COMMON_XML_ENUM_ENABLE, 1}}),
      low8(a.feedback_read_error_margin),
  };
  put_bytes(tail, tail_bytes, sizeof(tail_bytes));
}

// Writes one flags word, one word of flash-to-device maps, then 12 words per device setting. With
// the limit of four devices this is at most 8 + 4 × 48 = 200 bytes, which is QSPI_TABLE_MAX_SIZE.
void VELMAR_COMMON_ACTION::get_qspi_table(uint32_t*& qspi_data, ZUL_COMMON_XML_FBGEN_ASSEMBLER_QSPI_TABLE* qspi_table,
                                          uint32_t& length) {
  VELMAR_CHECK(qspi_data != nullptr, "qspi_data != nullptr");
  VELMAR_CHECK(qspi_table != nullptr, "qspi_table != nullptr");
  // Reset before any check. It is set to the byte count only after the whole table has been
  // written.
  length = 0;
  const auto& a = qspi_table->attribute;
  const auto& settings = qspi_table->device_settings;
  // Allows at most 16 flashes, because each flash takes a 2-bit map slot in a single 32-bit word.
  VELMAR_CHECK(a.flash_count_minus_one < 16, "qspi_table->attribute.flash_count_minus_one < 16");
  VELMAR_CHECK(settings.size() <= a.flash_count_minus_one + 1,
               "DWORD(qspi_table->device_settings.size()) <= (qspi_table->attribute.flash_count_minus_one + 1)");
  // A map slot of 2 bits can index at most four devices (0 to 3), so more than four settings could
  // not be referenced.
  VELMAR_CHECK(settings.size() > 0 && settings.size() <= 4,
               "qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4");
  bytes::writer out(reinterpret_cast<uint8_t*>(qspi_data), QSPI_TABLE_MAX_SIZE);
  // Bit 0 is set when reset is not ACTIVE, bit 1 when the polarity is not LOW, and bit 2 when chip
  // select is not INDIVIDUAL. The flash count minus one goes in bits 16 and up. For example,
  // ACTIVE, HIGH, INDIVIDUAL and three flashes give 0x00020002.
  put_words(out, {(a.reset != ZUL_COMMON_XML_ENUM_ACTIVE ? 1u : 0u) |
                  (a.reset_polarity != ZUL_COMMON_XML_ENUM_LOW ? 2u : 0u) |
                  (a.chip_select != ZUL_COMMON_XML_ENUM_INDIVIDUAL ? 4u : 0u) | a.flash_count_minus_one << 16});
  uint32_t maps = 0;
  // All 16 flashN_map attributes must exist, even past the flash count. Unused ones are only
  // checked to be empty.
  for (uint32_t i = 0; i < 16; ++i) {
    const std::string name = MEM_DETAIL::stl_raw_sprintf("flash%d_map", static_cast<int>(i));
    const uint32_t index = qspi_table->get_attribute_index(name);
    VELMAR_CHECK_F(index != 0xFFFFFFFFu, "Element QSPI_TABLE has no attribute \"%s\"", name.c_str());
    const std::string& map_name = qspi_table->attribute_info[index].text;
    uint32_t map = 0;
    // A flash in use needs exactly one digit from 0 to 3. A flash beyond the count must have an
    // empty map and keeps map 0.
    if (i <= a.flash_count_minus_one) {
      VELMAR_CHECK(map_name == "0" || map_name == "1" || map_name == "2" || map_name == "3",
                   "map_name == \"0\" || map_name == \"1\" || map_name == \"2\" || map_name == \"3\"");
      map = static_cast<uint32_t>(map_name[0] - '0');
    } else {
      VELMAR_CHECK_F(map_name.empty(), "QSPI table maps flash %d beyond its flash count (%d): \"%s\"",
                     static_cast<int>(i), static_cast<int>(a.flash_count_minus_one + 1), map_name.c_str());
    }
    // The map is an index into device_settings, so "2" with two settings fails. Unused flashes
    // pass because map is 0 and at least one setting exists.
    VELMAR_CHECK(map < settings.size(), "map < DWORD(qspi_table->device_settings.size())");
    // For example, maps 0, 1 and 1 for flashes 0 to 2 give 0 | 1<<2 | 1<<4 = 0x14.
    maps |= map << (2 * i);
  }
  put_words(out, {maps});
  // Devices are written in device_settings order, so map value n refers to the n-th entry written
  // here.
  for (const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVICE_SETTINGS* device : settings) {
    VELMAR_CHECK(device != nullptr, "device_settings != nullptr");
    const auto& d = device->attribute;
    // Command bytes are packed high to low. Each flash_width code (0 to 2) sits in a 4-bit
    // position at bits 16, 12 or 8, under an 8-bit command in the top or bottom byte.
    put_words(out, {d.device_id,
                    d.write_status_command << 24 | d.read_status_command << 16 | d.fast_read_command << 8 |
                        d.read_command,
                    d.erase_command << 24 | flash_width(d.program_data_width) << 16 |
                        flash_width(d.command_width) << 12 | flash_width(d.program_address_width) << 8 |
                        d.program_command,
                    d.write_enable_command << 24 | flash_width(d.read_data_width) << 16 |
                        flash_width(d.read_address_width) << 12 | d.status_mask,
                    d.status_dummy_cycles << 4 | d.read_dummy_cycles, d.device_size,
                    (d.four_byte_addressing ? 1u << 31 : 0u) | d.sector_size,
                    d.reset_command << 24 | d.reset_enable_command << 16 | d.exit_four_byte_command << 8 |
                        d.enter_four_byte_command,
                    d.program_time, d.erase_time, d.write_status_time, d.reset_time});
  }
  // The bytes written: 8 plus 48 per device. Two devices, for example, give 104.
  length = static_cast<uint32_t>(out.position());
}
