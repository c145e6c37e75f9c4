// velmar_family_var1_descriptor_tables: the variable parts of a main
// descriptor that the family assembler's descriptor fill writes: the design
// hashes (IO, HPS IO, DDR handoff, CvP) and the CvP sector, the pin, power
// and QSPI tables, the provided and used slot tables with their 44-byte
// entries, the pause-point table and where the tables go. It also holds the
// two sector-choice services of the expansion: the sector groups of a
// design image's frame data and the CNT filter texts, with the CNT
// coordinate filter hook that narrows AIB data to the CvP sector.
//
// Slot-table entry (44 bytes, little-endian): ',' ',' shift type, the u32 id,
// the 32 hash bytes, a zero u32.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/description/velmar_xml_elements.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"
#include "zul_options.pb.h"

namespace {

const char* const kMainDescriptorBlock = "BK_MAIN_DESCR";
namespace mdesc = velmar::main_descriptor;
// Every slot-table entry is 4 header bytes, a 4-byte id, 32 hash bytes and 4 zero bytes, which add
// up to 44; add_slot_table_entry writes exactly this many.
constexpr uint32_t kSlotEntrySize = 44;
constexpr uint32_t kQspiTableMax = 208;
constexpr uint32_t kMaxPausePoints = 51;
// Callers compare m_bitstream_condition to this value with ==, not a mask test, so only a
// condition with exactly these two bits set counts as a CvP periphery bitstream.
constexpr uint64_t kCvpPeripheryCondition = BITSTREAM_IS_PHASE1 | BITSTREAM_IS_CVP_CAPABLE;

// rfind from position 0 can only match at the start, so this is a prefix test that does not scan
// the rest of the text.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool holds(const std::vector<uint32_t>& list, uint32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// ----- design hashes ----------------------------------------------------------------------

namespace {

// Upper-cases a 64-character hash text, records it and converts it to 32 new[] bytes.
uint8_t* convert_hash_text(std::vector<VELMAR_MSG>* messages, std::string text, const char* size_check,
                           const char* record) {
  // 64 hex characters decode to the 32 bytes that a slot-table entry carries.
  VELMAR_CHECK(text.size() == 64, size_check);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  // The text is recorded after upper-casing, so the message shows the same form whatever case the
  // options used.
  record_message(messages, 0, 1, record, text.c_str());
  uint32_t byte_size = 0;
  std::unique_ptr<uint8_t[]> hash(ZUL_COMMON::convert_standard_hex_string_to_byte_array(text, 0xFFFFFFFF, &byte_size));
  VELMAR_CHECK(hash != nullptr && byte_size == 32, "hash != nullptr && byte_size == 32");
  // Ownership of the new[] array passes to the caller; add_slot_entries wraps each result in a
  // unique_ptr<uint8_t[]>.
  return hash.release();
}

}  // namespace

uint8_t* VELMAR_FAMILY_VAR1::get_io_hash(const PB::OPTIONS* option) {
  // A null option means no hash, not an error; add_slot_entries then adds no IO entry.
  if (option == nullptr) return nullptr;
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  if (!option->device().has_io_hash()) return nullptr;
  return convert_hash_text(m_messages, option->device().io_hash(), "io_hash.size() == 64", "IO hash is %s");
}

uint8_t* VELMAR_FAMILY_VAR1::get_hps_io_hash(const PB::OPTIONS* option) {
  if (option == nullptr) return nullptr;
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  const PB::OPTIONS_DEVICE& device = option->device();
  std::string text;
  // An explicit HPS IO hash wins; otherwise the plain IO hash serves as the HPS IO hash, and with
  // neither there is no entry.
  if (device.has_hpio_hash()) {
    text = device.hpio_hash();
  } else if (device.has_io_hash()) {
    text = device.io_hash();
  } else {
    return nullptr;
  }
  return convert_hash_text(m_messages, text, "hps_io_hash.size() == 64", "HPS IO hash is %s");
}

uint8_t* VELMAR_FAMILY_VAR1::get_ddr_handoff_hash() {
  const PB::OPTIONS_HPS* hps = get_hps_option_data();
  // Every condition must hold, including an explicitly set and true retain flag; an unset
  // retain_ddr_content yields no DDR entry even when a DDR hash exists.
  if (hps == nullptr || !hps->hps_present() || !hps->hps_ddr_present() || !hps->has_ddr_hash() ||
      !hps->has_retain_ddr_content() || !hps->retain_ddr_content()) {
    return nullptr;
  }
  return convert_hash_text(m_messages, hps->ddr_hash(), "ddr_handoff_hash.size() == 64", "DDR handoff hash is %s");
}

uint8_t* VELMAR_FAMILY_VAR1::get_cvp_hash(const PB::OPTIONS* option, bool& cvp_capable) {
  if (option == nullptr) return nullptr;
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  VELMAR_CHECK(option->device().has_cvp_capable(), "option->device().has_cvp_capable()");
  VELMAR_CHECK(option->device().has_cvp_hash(), "option->device().has_cvp_hash()");
  // The out flag is written before the hash is converted; when option is null it is left as the
  // caller set it.
  cvp_capable = option->device().cvp_capable();
  return convert_hash_text(m_messages, option->device().cvp_hash(), "cvp_hash.size() == 64", "CvP hash is %s");
}

// ----- CvP sector ---------------------------------------------------------------------------

uint32_t VELMAR_FAMILY_VAR1::get_cvp_coordinates() {
  if (m_zulio_sof_reader == nullptr) {
    record_message(nullptr, 1, 0, "Cannot locate ZULIO SOF Reader to get the option data");
    return 0;
  }
  const PB::OPTIONS* option = m_zulio_sof_reader->get_option_data();
  if (option == nullptr) return 0;
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  VELMAR_CHECK(option->device().has_cvp_capable(), "option->device().has_cvp_capable()");
  VELMAR_CHECK(option->device().cvp_capable(), "option->device().cvp_capable()");
  // The configured value already uses the returned layout, x in bits 0-15 and y in bits 16-31, and
  // defaults to 0, i.e. sector x0y0.
  uint32_t cvp_taskel_coords = static_cast<uint32_t>(cfg_get_int_value("velmar_cvp_coords", 0));
  if (option->device().has_cvp_taskel_coords() && cfg_is_on("velmar_enable_sof_cvp_coords", false)) {
    // The option packs y in bits 0-7 and x in bits 8-15.
    const uint32_t packed = option->device().cvp_taskel_coords();
    // Example: packed 0x0102 gives y = 2 and x = 1, so the result is 0x00020001, x low and y high
    // like every other coordinate here.
    cvp_taskel_coords = ((packed >> 8) & 0xFF) | (packed & 0xFF) << 16;
  }
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  VELMAR_CNT_SECTOR_INFO* cnt_sector_info = m_database->find_cnt_with_data("AIB_CSR");
  VELMAR_CHECK(cnt_sector_info != nullptr, "cnt_sector_info != nullptr");
  // Both halves are checked against the AIB_CSR sector grid, so a bad configured or option value
  // stops here instead of selecting a sector outside the grid.
  VELMAR_CHECK((cvp_taskel_coords & 0xFFFF) < cnt_sector_info->max_x,
               "(cvp_taskel_coords & 0xFFFF) < cnt_sector_info->max_x");
  VELMAR_CHECK(((cvp_taskel_coords >> 16) & 0xFFFF) < cnt_sector_info->max_y,
               "((cvp_taskel_coords >> 16) & 0xFFFF) < cnt_sector_info->max_y");
  return cvp_taskel_coords;
}

uint32_t VELMAR_FAMILY_VAR1::get_cvp_mask(uint32_t cvp_coordinates) {
  // Each x takes three bit positions and y picks one of them; x = 1, y = 2 (0x00020001) gives 1*3
  // + 2 = 5, so the mask is 0x20.
  const int64_t cvp_shift_pos = int64_t(cvp_coordinates & 0xFFFF) * 3 + int64_t(cvp_coordinates >> 16);
  // Only positions 0 to 5 are accepted, which limits the mask to six bits.
  VELMAR_CHECK(cvp_shift_pos >= 0 && cvp_shift_pos < 6, "cvp_shift_pos >= 0 && cvp_shift_pos < 6");
  return 1u << cvp_shift_pos;
}

bool VELMAR_FAMILY_VAR1::filter_cnt_coordinates(ZUL_COMMON_XML_ENUM data_type, std::vector<uint32_t>& coordinates,
                                                bool flag) {
  switch (data_type) {
    case ZUL_COMMON_XML_ENUM_IO_CSR:
    case ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE:
      // IO_CSR and IOSSM parameter-table coordinates are judged by validate_cnt_sector, whose
      // result is returned unchanged.
      return validate_cnt_sector(data_type, coordinates, flag);
    case ZUL_COMMON_XML_ENUM_AIB_CSR:
    case ZUL_COMMON_XML_ENUM_TASKEL_CSR:
    case ZUL_COMMON_XML_ENUM_HIP_MMBUS:
    case ZUL_COMMON_XML_ENUM_EHIP_MMBUS:
    case ZUL_COMMON_XML_ENUM_MMBUS2:
    case ZUL_COMMON_XML_ENUM_AIBAUX_REFCLK:
    case ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION: {
      // For any other condition, including one that carries these bits plus others, the list
      // passes through untouched.
      if (m_bitstream_condition != kCvpPeripheryCondition) return true;
      // A CvP periphery bitstream configures the CvP sector only.
      const uint32_t cvp = get_cvp_coordinates();
      // An empty list is also replaced by the CvP sector; a non-empty list must already contain
      // it, otherwise the CvP sector was not among the sectors the data configures.
      VELMAR_CHECK_F(coordinates.empty() || holds(coordinates, cvp), "AIB Sector x%dy%d could not set as CVP",
                     static_cast<int>(cvp & 0xFFFF), static_cast<int>(cvp >> 16));
      coordinates = {cvp};
      return true;
    }
    default:
      // Data types not listed here are never filtered and always accepted.
      return true;
  }
}

// ----- pin, power and QSPI tables ------------------------------------------------------------

uint32_t VELMAR_FAMILY_VAR1::get_table_byte_offset(FBGEN_IBLOCK* block, const std::string& name,
                                                   uint32_t alignment) {
  // The message text names main_desc_block, not block.
  VELMAR_CHECK(block != nullptr, "main_desc_block != nullptr");
  uint32_t ob_index = 0;
  uint32_t ob_offset = 0;
  uint32_t ob_size = 0;
  VELMAR_CHECK_F(block->locate_option(name, kMainDescriptorBlock, ob_index, ob_offset, ob_size),
                 "Main descriptor field %s is not in the %s layout", name.c_str(), kMainDescriptorBlock);
  // ob_index and ob_offset are bit positions, so their sum is the field's first bit; e.g. bit 8192
  // is byte 1024.
  const uint32_t first = ob_index + ob_offset;
  // With alignment 1 the field must start on a byte; with alignment 4 it must start on a multiple
  // of 32 bits.
  VELMAR_CHECK((first % (8 * alignment)) == 0, "(ob_index % 8) == 0");
  // A table starting at or past the keyed hash would be overwritten when the hash is written, so
  // it is rejected here.
  VELMAR_CHECK_F(first / 8 < mdesc::keyed_hash_at, "Main descriptor table %s at byte %u lies past byte %u",
                 name.c_str(), first / 8, mdesc::keyed_hash_at);
  return first / 8;
}

void VELMAR_FAMILY_VAR1::fill_pin_table(const PB::OPTIONS* option, uint8_t* pin_data) {
  VELMAR_CHECK(pin_data != nullptr, "pin_data != nullptr");
  if (option != nullptr) {
    VELMAR_CHECK(option->has_device(), "option->has_device()");
    const PB::OPTIONS_DEVICE& device = option->device();
    VELMAR_CHECK(device.has_sdm(), "device.has_sdm()");
    const PB::OPTIONS_SDM& sdm = device.sdm();
    // Exactly 17 pinmux entries are required; pin_data[0..16] follow their order.
    VELMAR_CHECK(sdm.pinmux_size() == 17, "sdm.pinmux_size() == 17");
    for (int i = 0; i < 17; ++i) {
      const PB::OPTIONS_SDM_IO_PINMUX& pin = sdm.pinmux(i);
      // Pins with no usage or with usage "NA" keep whatever byte pin_data already holds.
      if (!pin.has_usage() || ZUL_COMMON::compare_string(pin.usage(), "NA", false)) continue;
      // Example: a usage of "AS_DATA0" maps to the role QSPI and "STBUS..." to STBUS; any other
      // usage is looked up as written.
      const std::string role = starts_with(pin.usage(), "STBUS") ? "STBUS"
                               : starts_with(pin.usage(), "AS_") ? "QSPI"
                                                                 : pin.usage();
      const uint32_t pin_value = get_category_enum_value("PIN_ROLE", role);
      VELMAR_CHECK(pin_value < 256, "pin_value < 256");
      pin_data[i] = static_cast<uint8_t>(pin_value);
    }
  }
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR* md = m_tracker != nullptr ? m_tracker->main_descriptor : nullptr;
  // Without a description pin table the option-derived bytes stand as written above.
  if (md == nullptr || md->pin_table.empty() || md->pin_table.front() == nullptr) return;
  // The description's pins win over the options; only the first table is read.
  uint8_t pin_set[4] = {0, 0, 0, 0};
  for (const ZUL_COMMON_XML_FBGEN_ASSEMBLER_PIN* pin : md->pin_table.front()->pin) {
    const uint32_t pin_index = pin->attribute.index;
    VELMAR_CHECK(pin_index < 32, "pin_index < 32");
    VELMAR_CHECK((pin_set[pin_index >> 3] & (1 << (pin_index & 7))) == 0,
                 "(pin_set[pin_index >> 3] & (1 << (pin_index & 7))) == 0");
    // Example: index 11 sets bit 3 of pin_set[1].
    pin_set[pin_index >> 3] = static_cast<uint8_t>(pin_set[pin_index >> 3] | (1 << (pin_index & 7)));
    const uint32_t pin_value = get_category_enum_value_by_xml_enum("PIN_ROLE", pin->attribute.role);
    VELMAR_CHECK(pin_value < 256, "pin_value < 256");
    pin_data[pin_index] = static_cast<uint8_t>(pin_value);
  }
}

namespace {

// The name of a closed-list option value, or the internal error naming the list.
const char* pick(uint32_t value, std::initializer_list<const char*> names, const char* error) {
  // The value is a zero-based index into names; e.g. power mode 1 gives "PMBUS_SLAVE", and any
  // value at or beyond the list length stops with the given error.
  VELMAR_CHECK(value < names.size(), error);
  return names.begin()[value];
}

// Fills the power-table attributes that the description left empty from the
// power-management options.
void take_power_options(ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE* table,
                        const PB::OPTIONS_POWER_MANAGEMENT& power_management) {
  // Each attribute is taken from the options only when the description left it empty, and the
  // matching option field is required only in that case.
  auto empty = [&](const char* name) { return table->is_attribute_empty(name); };
  auto text = [&](const char* name, const std::string& value) { table->write_attribute_string(name, value); };
  auto number = [&](const char* name, uint32_t value) { table->write_attribute_value(name, value); };
  // An empty version is always set to 2; it has no option counterpart.
  if (empty("version")) number("version", 2);
  if (empty("mode")) {
    VELMAR_CHECK(power_management.has_mode(), "power_management.has_mode()");
    text("mode", pick(power_management.mode(), {"PMBUS_MASTER", "PMBUS_SLAVE", "PWM_MASTER"},
                      "Unsupported Power Management Mode"));
  }
  if (empty("volt_stable_delay")) {
    VELMAR_CHECK(power_management.has_voltage_stable_delay_millis(),
                 "power_management.has_voltage_stable_delay_millis()");
    number("volt_stable_delay", power_management.voltage_stable_delay_millis());
  }
  if (empty("fpga_release_delay")) {
    VELMAR_CHECK(power_management.has_fpga_release_delay_millis(), "power_management.has_fpga_release_delay_millis()");
    number("fpga_release_delay", power_management.fpga_release_delay_millis());
  }
  if (empty("initial_delay")) {
    VELMAR_CHECK(power_management.has_initial_delay_millis(), "power_management.has_initial_delay_millis()");
    number("initial_delay", power_management.initial_delay_millis());
  }
  if (empty("bus_speed_mode")) {
    VELMAR_CHECK(power_management.has_bus_speed_mode_khz(), "power_management.has_bus_speed_mode_khz()");
    text("bus_speed_mode",
         pick(power_management.bus_speed_mode_khz(), {"100KHZ", "400KHZ"}, "Unsupported Power Management Bus Speed Mode"));
  }
  if (empty("slave_device_type")) {
    VELMAR_CHECK(power_management.has_slave_device_type(), "power_management.has_slave_device_type()");
    const char* type = "OTHER";
    // Codes 2, 4, 5 and any code above 7 all become "OTHER".
    switch (power_management.slave_device_type()) {
      case 0: type = "LTM4677"; break;
      case 1: type = "ISL82XX"; break;
      case 3: type = "RX6150"; break;
      case 6: type = "PV47XX"; break;
      case 7: type = "PV48XX"; break;
      default: break;
    }
    text("slave_device_type", type);
  }
  if (empty("vid_enable")) {
    VELMAR_CHECK(power_management.has_vid_enable(), "power_management.has_vid_enable()");
    text("vid_enable", power_management.vid_enable() ? "ENABLE" : "DISABLE");
  }
  for (int i = 0; i < 8; ++i) {
    const std::string name = "slave_addr" + std::to_string(i);
    if (!empty(name.c_str())) continue;
    // All eight addresses must be present in the options as soon as any one slave_addr attribute
    // is empty.
    VELMAR_CHECK(power_management.slave_address_size() == 8, "power_management.slave_address_size() == 8");
    VELMAR_CHECK(power_management.slave_address(i).has_slave_address(),
                 "power_management.slave_address(i).has_slave_address()");
    number(name.c_str(), power_management.slave_address(i).slave_address());
  }
  const char* coefficients[3] = {"coefficient_m", "coefficient_b", "coefficient_r"};
  for (int i = 0; i < 3; ++i) {
    if (!empty(coefficients[i])) continue;
    VELMAR_CHECK(power_management.has_direct_format(), "power_management.has_direct_format()");
    const PB::OPTIONS_POWER_MANAGEMENT_DIRECT_FORMAT& direct = power_management.direct_format();
    if (i == 0) VELMAR_CHECK(direct.has_m(), "power_management.direct_format().has_m()");
    if (i == 1) VELMAR_CHECK(direct.has_b(), "power_management.direct_format().has_b()");
    if (i == 2) VELMAR_CHECK(direct.has_r(), "power_management.direct_format().has_r()");
    // The coefficients are signed; the cast keeps their two's-complement bits, so -1 is written as
    // 0xFFFFFFFF.
    const int32_t value = i == 0 ? direct.m() : i == 1 ? direct.b() : direct.r();
    number(coefficients[i], static_cast<uint32_t>(value));
  }
  if (empty("vout_format")) {
    VELMAR_CHECK(power_management.has_vout_format(), "power_management.has_vout_format()");
    text("vout_format", pick(power_management.vout_format(), {"AUTO", "DIRECT", "LINEAR"},
                             "Unsupported Power Management VOUT Format"));
  }
  if (empty("linear_format")) {
    VELMAR_CHECK(power_management.has_linear_format_n(), "power_management.has_linear_format_n()");
    number("linear_format", static_cast<uint32_t>(power_management.linear_format_n()));
  }
  if (empty("vout_unit")) {
    VELMAR_CHECK(power_management.has_voltage_unit(), "power_management.has_voltage_unit()");
    text("vout_unit", pick(power_management.voltage_unit(), {"VOLT", "MILIVOLT"}, "Unsupported Power Management VOUT Unit"));
  }
  if (empty("page_command_payload")) {
    // With no payload in the options the attribute gets 255; a given payload above 255 is
    // rejected.
    uint32_t payload = 255;
    if (power_management.has_page_command_payload()) {
      payload = power_management.page_command_payload();
      VELMAR_CHECK(payload <= 255, "Invalid page command payload value");
    }
    number("page_command_payload", payload);
  }
  if (empty("page_command_support")) {
    VELMAR_CHECK(power_management.has_page_command_enable(), "power_management.has_page_command_enable()");
    text("page_command_support", power_management.page_command_enable() ? "ENABLE" : "DISABLE");
  }
  // The error margin is the one attribute that may stay empty: it is filled only if the options
  // carry it.
  if (empty("feedback_read_error_margin") && power_management.has_vout_reading_error_margin()) {
    number("feedback_read_error_margin", power_management.vout_reading_error_margin());
  }
}

}  // namespace

void VELMAR_FAMILY_VAR1::fill_power_table(const PB::OPTIONS* option, uint8_t* power_data) {
  VELMAR_CHECK(power_data != nullptr, "power_data != nullptr");
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR* md = m_tracker != nullptr ? m_tracker->main_descriptor : nullptr;
  // Only the first description power table is used; when there is none, a fresh table owned by
  // fresh is built and freed when this method returns.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE* table =
      md != nullptr && !md->power_table.empty() ? md->power_table.front() : nullptr;
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE> fresh;
  if (table == nullptr) {
    fresh.reset(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE*>(
        velmar::create_description_element(ZUL_COMMON_XML_ENUM_POWER_TABLE)));
    VELMAR_CHECK(fresh != nullptr, "power_table != nullptr");
    table = fresh.get();
  }
  if (option != nullptr) {
    VELMAR_CHECK(option->has_device(), "option->has_device()");
    VELMAR_CHECK(option->device().has_sdm(), "device.has_sdm()");
    VELMAR_CHECK(option->device().sdm().has_power_management(), "sdm.has_power_management()");
    const PB::OPTIONS_POWER_MANAGEMENT& power_management = option->device().sdm().power_management();
    // A VID mode must be present and must not be DISABLE_ON_VID_PART before any option is copied.
    VELMAR_CHECK(power_management.has_vid_mode() &&
                     power_management.vid_mode() != PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART,
                 "power_management.has_vid_mode() && power_management.vid_mode() != "
                 "::PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART");
    take_power_options(table, power_management);
  }
  const auto& a = table->attribute;
  // The condition only records a message; the table is encoded by get_power_table in every case.
  if (a.vid_enable == ZUL_COMMON_XML_ENUM_ENABLE && a.mode == ZUL_COMMON_XML_ENUM_PMBUS_MASTER &&
      a.slave_addr0 == 63 && a.slave_addr1 == 63 && a.slave_addr2 == 63 && a.slave_addr3 == 63 &&
      a.slave_addr4 == 63 && a.slave_addr5 == 63 && a.slave_addr6 == 63 && a.slave_addr7 == 63) {
    record_message(m_messages, 1, 0, "Skip Power Management");
  }
  // The encoded bytes come from the table's attributes, so description values and option-filled
  // values are treated alike.
  VELMAR_COMMON_ACTION::get_power_table(power_data, table);
}

uint32_t VELMAR_FAMILY_VAR1::fill_qspi_table(const PB::OPTIONS* option, uint8_t* qspi_data) {
  VELMAR_CHECK(qspi_data != nullptr, "qspi_data != nullptr");
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR* md = m_tracker != nullptr ? m_tracker->main_descriptor : nullptr;
  uint32_t qspi_data_size = 0;
  // Only a description QSPI table produces bytes; with options alone the device and configuration
  // scheme are checked, but the size stays 0 and nothing is written.
  if (md != nullptr && !md->qspi_table.empty()) {
    VELMAR_CHECK(md->qspi_table.front() != nullptr, "qspi_table != nullptr");
    // The record writer fills bytes; it takes the buffer in its word form.
    auto* words = reinterpret_cast<uint32_t*>(qspi_data);
    VELMAR_COMMON_ACTION::get_qspi_table(words, md->qspi_table.front(), qspi_data_size);
  } else if (option != nullptr) {
    VELMAR_CHECK(option->has_device(), "option->has_device()");
    VELMAR_CHECK(option->device().has_configuration_scheme(), "option->device().has_configuration_scheme()");
  }
  // The size comes back from get_qspi_table and must not exceed 208 bytes.
  VELMAR_CHECK(qspi_data_size <= kQspiTableMax, "qspi_data_size <= 208");
  return qspi_data_size;
}

// ----- slot tables ------------------------------------------------------------------------------

void VELMAR_FAMILY_VAR1::add_slot_table_entry(SLOT_TABLE& table, uint8_t shift, uint32_t id, const uint8_t* hash,
                                              const std::string& slot_type) {
  // Type codes 4 and above 5 have no name here, so only these five slot types can be written.
  static const std::pair<const char*, uint8_t> kSlotTypes[] = {{"IO", 0}, {"PR", 1}, {"CVP", 2}, {"HPIO", 3},
                                                               {"DDR", 5}};
  const auto* type = std::find_if(std::begin(kSlotTypes), std::end(kSlotTypes),
                                  [&](const auto& entry) { return slot_type == entry.first; });
  VELMAR_CHECK(type != std::end(kSlotTypes), "valid_slot_type");
  VELMAR_CHECK(hash != nullptr, "hash != nullptr");
  // The entry is appended at the current end, so entries keep the order in which add_slot_entries
  // adds them.
  const size_t at = table.bytes.size();
  table.bytes.resize(at + kSlotEntrySize, 0);
  bytes::writer out(table.bytes.data() + at, kSlotEntrySize);
  // Example: a CVP entry with shift 0 starts 0x2C 0x2C 0x00 0x02.
  const uint8_t head[4] = {0x2C, 0x2C, shift, type->second};
  out.put(head, 4);
  out.u32(id);
  out.put(hash, 32);
  out.u32(0);
  // number counts entries and must stay equal to bytes.size() / 44; place_slot_tables checks it
  // against the byte size.
  ++table.number;
}

uint8_t VELMAR_FAMILY_VAR1::get_pr_id_shift(uint32_t rid) {
  uint8_t shift = 0;
  bool non_zero_below = false;
  // The low six nibbles are read from least significant upward, and each zero nibble adds 4 to the
  // shift; bits above 24 are not examined.
  for (uint32_t nibble = 0; nibble < 6; ++nibble) {
    const bool zero = ((rid >> (4 * nibble)) & 0xF) == 0;
    if (!zero) {
      non_zero_below = true;
    } else {
      // A zero nibble above a non-zero one is rejected, so the zeros must all sit at the low end.
      // Example: 0x120000 gives shift 16, 0x102000 fails, and 0x000012 also fails because nibbles
      // 2-5 are zero; rid 0 gives 24.
      VELMAR_CHECK(!non_zero_below, "Invalid PRPOF ID");
      shift = static_cast<uint8_t>(shift + 4);
    }
  }
  return shift;
}

void VELMAR_FAMILY_VAR1::add_slot_entries(const PB::OPTIONS* option, SLOT_TABLE& provided, SLOT_TABLE& used,
                                          uint8_t* data, FBGEN_IBLOCK* block) {
  // m_tracker is dereferenced without a check, so it must be set before this is called.
  const std::string& kind = m_tracker->bitstream_type_name;
  const uint64_t condition = m_bitstream_condition;
  using HASH = std::unique_ptr<uint8_t[]>;

  // The IO hash goes to provided for a non-phase-1 IO bitstream and to used for CORE and for an
  // FPGA-first HPS bitstream.
  if ((kind == "IO" && (condition & BITSTREAM_IS_PHASE1) == 0) || kind == "CORE" ||
      (kind == "HPS" && (condition & BITSTREAM_IS_FPGA_FIRST) != 0)) {
    HASH hash(get_io_hash(option));
    if (hash != nullptr) add_slot_table_entry(kind == "IO" ? provided : used, 0, 0, hash.get(), "IO");
  }
  // The DDR handoff hash goes into both tables, so the same bitstream both provides and uses it.
  if (kind == "HPS" || kind == "FBRC") {
    HASH hash(get_ddr_handoff_hash());
    if (hash != nullptr) {
      add_slot_table_entry(provided, 0, 0, hash.get(), "DDR");
      add_slot_table_entry(used, 0, 0, hash.get(), "DDR");
    }
  }
  // The HPS IO hash is provided by an HPIO bitstream and used by HPS (both in the HPS-first HPS
  // phase) and by IO in the HPS-first FPGA phase.
  if (((kind == "HPIO" || kind == "HPS") && (condition & BITSTREAM_IS_HPS_FIRST_HPS_PHASE) != 0) ||
      (kind == "IO" && (condition & BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) != 0)) {
    HASH hash(get_hps_io_hash(option));
    if (hash != nullptr) add_slot_table_entry(kind == "HPIO" ? provided : used, 0, 0, hash.get(), "HPIO");
  }
  if (kind == "IO" && (condition & BITSTREAM_IS_CVP_CAPABLE) != 0) {
    bool cvp_capable = false;
    HASH hash(get_cvp_hash(option, cvp_capable));
    // A CvP-capable condition requires the options to confirm CvP capability and to carry a CvP
    // hash; a null option fails here.
    VELMAR_CHECK(cvp_capable, "SOF must be CvP capabled");
    VELMAR_CHECK(hash != nullptr, "This is CvP capabled SOF, Velmarizer expects there is CvP hash");
    add_slot_table_entry(provided, 0, 0, hash.get(), "CVP");
    // A phase-1 bitstream only provides the CvP slot; otherwise it must be phase 2 and also uses
    // it.
    if ((condition & BITSTREAM_IS_PHASE1) == 0) {
      VELMAR_CHECK((condition & BITSTREAM_IS_PHASE2) != 0, "m_bitstream_condition & BITSTREAM_IS_PHASE2");
      add_slot_table_entry(used, 0, 0, hash.get(), "CVP");
    }
    // The CvP sector's bit, built by get_cvp_mask, goes into the main descriptor's CVP_MASK field.
    const uint32_t mask = get_cvp_mask(get_cvp_coordinates());
    set_main_descriptor_field(data, &mask, 4, block, get_main_descriptor_field_index("CVP_MASK"));
  }
  if (kind == "CORE" || kind == "PR") {
    const PB::OPTIONS* pr = get_pr_option_data();
    // With no PR options, or with PR POF ids explicitly disabled, one placeholder entry is
    // written: id 0xFFFFFFFF, an all-zero hash and shift 0.
    if (pr == nullptr ||
        (pr->has_device() && pr->device().has_enable_pr_pof_id() && !pr->device().enable_pr_pof_id())) {
      const uint8_t zero[32] = {};
      add_slot_table_entry(kind == "CORE" ? provided : used, 0, 0xFFFFFFFF, zero, "PR");
      return;
    }
    for (int k = 0; k < pr->prpof_id_size(); ++k) {
      const PB::OPTIONS_PRPOF_ID& prpof_id = pr->prpof_id(k);
      VELMAR_CHECK(prpof_id.hash().size() == 32, "prpof_id.hash().size() == 32");
      const uint8_t shift = get_pr_id_shift(prpof_id.rid());
      // A CORE bitstream provides every PR id; a PR bitstream uses the first id and provides the
      // rest.
      SLOT_TABLE& table = kind == "CORE" ? provided : (k == 0 ? used : provided);
      add_slot_table_entry(table, shift, prpof_id.rid(), reinterpret_cast<const uint8_t*>(prpof_id.hash().data()),
                           "PR");
    }
  }
}

// ----- pause points ---------------------------------------------------------------------------

std::vector<uint32_t> VELMAR_FAMILY_VAR1::collect_pause_points() {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  std::vector<uint32_t> pause_points;
  const std::vector<VELMAR_BITSTREAM_BLOCK>& blocks = *m_section_bitstream;
  // p is 1-based: it names block p, whose flag is at blocks[p - 1], and the block before it is
  // blocks[p - 2].
  for (uint32_t p = 1; p <= blocks.size(); ++p) {
    if (!blocks[p - 1].pause_point) continue;
    const uint32_t before = p >= 2 ? static_cast<uint32_t>(blocks[p - 2].type) : 0;
    // A pause point right after the main or the signature descriptor block is dropped with a
    // message; the first block has no predecessor and uses 0.
    if (before == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || before == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) {
      // The text has a second placeholder that nothing fills: it stays empty.
      record_message(nullptr, 1, 0, "Found PausePoint right after %s Descriptor block%s, ignore it",
                     before == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK ? "Main" : "Signature", "");
      continue;
    }
    pause_points.push_back(p);
  }
  // At most 51 pause points fit the table.
  VELMAR_CHECK(pause_points.size() <= kMaxPausePoints, "pause_points.size() <= 51");
  return pause_points;
}

uint32_t VELMAR_FAMILY_VAR1::write_pause_point_table(uint8_t* data, FBGEN_IBLOCK* block) {
  const std::vector<uint32_t> pause_points = collect_pause_points();
  uint32_t vary_address = mdesc::pr_variable_area_at;
  // A PR bitstream puts the table at the fixed PR variable-area start; every other kind puts it at
  // the PAUSE_POINT_TABLE field, which must start on a byte.
  if (m_tracker->bitstream_type_name != "PR") {
    vary_address = get_table_byte_offset(block, "PAUSE_POINT_TABLE", 1);
    VELMAR_CHECK((vary_address % 8) == 0, "(vary_address % 8) == 0");
  }
  // With no pause points nothing is written, the offset field is left alone, and the slot tables
  // start at vary_address itself.
  if (pause_points.empty()) return vary_address;
  set_main_descriptor_field(data, &vary_address, 4, block, get_main_descriptor_field_index("PAUSE_POINT_TABLE_OFFSET"));
  const uint32_t block_count = static_cast<uint32_t>(m_section_bitstream->size());
  std::vector<uint32_t> offsets;
  // Each entry is the end of the paused block in 4K units; example: 10 blocks with pause points 3
  // and 7 give 3, 7 and then 10 times _4K_SIZE_, the last added because block 10 has no pause
  // point.
  for (uint32_t p : pause_points) offsets.push_back(p * _4K_SIZE_);
  if (pause_points.back() != block_count) offsets.push_back(block_count * _4K_SIZE_);
  // The writer may not pass the keyed hash, so a table too long for the space fails the check
  // instead of overwriting it.
  bytes::writer out(data + vary_address, mdesc::keyed_hash_at - vary_address);
  for (uint32_t offset : offsets) {
    VELMAR_CHECK_F(out.u32(offset), "Pause-point table at byte %u runs into byte %u", vary_address,
                   mdesc::keyed_hash_at);
  }
  // The returned address is just past the last entry, where place_slot_tables may start the slot
  // tables.
  return vary_address + static_cast<uint32_t>(4 * offsets.size());
}

// ----- slot-table placement ---------------------------------------------------------------------

namespace {

// Copies a slot table to a byte offset; no table may reach the keyed hash,
// which the seal writes afterwards.
void copy_slot_table(uint8_t* data, uint32_t offset, const std::vector<uint8_t>& table) {
  // The sum is formed in 64 bits so a large offset plus size cannot wrap around.
  const uint64_t end = uint64_t(offset) + table.size();
  VELMAR_CHECK_F(end <= mdesc::keyed_hash_at,
                 "Slot table would end at byte %llu, past byte %u where the keyed hash starts",
                 static_cast<unsigned long long>(end), mdesc::keyed_hash_at);
  std::memcpy(data + offset, table.data(), table.size());
}

}  // namespace

void VELMAR_FAMILY_VAR1::place_slot_tables(uint8_t* data, FBGEN_IBLOCK* block, const SLOT_TABLE& provided,
                                           const SLOT_TABLE& used, uint32_t vary_address) {
  const std::vector<uint8_t>& provided_slot_table = provided.bytes;
  const std::vector<uint8_t>& used_slot_table = used.bytes;
  // Entries are 44 bytes, so a table built only by add_slot_table_entry always passes these
  // checks.
  VELMAR_CHECK((provided_slot_table.size() % 4) == 0, "(provided_slot_table.size() % 4) == 0");
  VELMAR_CHECK((used_slot_table.size() % 4) == 0, "(used_slot_table.size() % 4) == 0");
  // Room is counted from the end of the pause-point table to the end of the variable area, even
  // when the tables end up in their own fields.
  const int64_t room = int64_t(mdesc::variable_area_end) - vary_address;
  VELMAR_CHECK_F(int64_t(provided_slot_table.size() + used_slot_table.size()) <= room,
                 "Total data size reserved for provided and used table is %d Bytes, but found %d Bytes of provided "
                 "table and %d Bytes of used table",
                 static_cast<int>(room), static_cast<int>(provided_slot_table.size()),
                 static_cast<int>(used_slot_table.size()));
  // A non-empty table needs a non-zero count and an empty one a zero count, so the count fields
  // agree with the bytes.
  if (!provided_slot_table.empty()) {
    VELMAR_CHECK(provided.number, "provided_slot_number");
  } else {
    VELMAR_CHECK(provided.number == 0, "provided_slot_number == 0");
  }
  if (!used_slot_table.empty()) {
    VELMAR_CHECK(used.number, "used_slot_number");
  } else {
    VELMAR_CHECK(used.number == 0, "used_slot_number == 0");
  }
  auto put = [&](const char* name, uint32_t value) {
    set_main_descriptor_field(data, &value, 4, block, get_main_descriptor_field_index(name));
  };
  const struct {
    const SLOT_TABLE& table;
    const char* field;
    const char* offset_field;
    const char* number_field;
  } tables[] = {{provided, "PROVIDED_SLOT_TABLE", "PROVIDED_SLOT_TABLE_OFFSET", "PROVIDED_SLOT_NUMBER"},
                {used, "USED_SLOT_TABLE", "USED_SLOT_TABLE_OFFSET", "USED_SLOT_NUMBER"}};
  // Both tables go to their own descriptor fields only when each fits its field; otherwise both
  // are packed one after the other from vary_address.
  const bool own_fields = provided_slot_table.size() <= mdesc::provided_slot_table_field_size &&
                          used_slot_table.size() <= mdesc::used_slot_table_field_size;
  // The provided table is handled first; example: when packed, 88 provided bytes at vary_address V
  // put the used table at V + 88.
  for (const auto& t : tables) {
    // An empty table writes neither its bytes nor its offset and count fields.
    if (t.table.bytes.empty()) continue;
    uint32_t offset = vary_address;
    if (own_fields) {
      offset = get_table_byte_offset(block, t.field, 1);
    } else {
      vary_address += static_cast<uint32_t>(t.table.bytes.size());
    }
    copy_slot_table(data, offset, t.table.bytes);
    put(t.offset_field, offset);
    put(t.number_field, t.table.number);
  }
  // This only fails on the packed path, where vary_address has advanced past the tables.
  VELMAR_CHECK(vary_address <= mdesc::variable_area_end, "vary_address <= 3072");
}

// ----- sector groups of design-image data ------------------------------------------------------

void VELMAR_FAMILY_VAR1::get_sof_data_sector_groups(std::vector<std::vector<uint32_t>>& groups,
                                                    ZUL_COMMON_XML_ENUM data_type, VELMAR_SOF_READER* sof,
                                                    bool pr_sector_group, bool mix_sector_group,
                                                    bool allow_sof_data_not_exist, bool take_inactive_sectors) {
  // Only frame data (CRAM, CRAM HIPI, ERAM and REGSCAN) can be grouped here.
  VELMAR_CHECK(data_type == ZUL_COMMON_XML_ENUM_CRAM || data_type == ZUL_COMMON_XML_ENUM_CRAM_HIPI ||
                   data_type == ZUL_COMMON_XML_ENUM_ERAM || data_type == ZUL_COMMON_XML_ENUM_REGSCAN,
               "data_type == ZUL_COMMON_XML_ENUM_CRAM || data_type == ZUL_COMMON_XML_ENUM_CRAM_HIPI || data_type == "
               "ZUL_COMMON_XML_ENUM_ERAM || data_type == ZUL_COMMON_XML_ENUM_REGSCAN");
  VELMAR_CHECK(sof != nullptr, "sof != nullptr");
  // The first call must return exactly one non-empty group, which is taken apart below to test
  // each of its sectors.
  groups = auto_create_sector_groups(data_type, true, true, false, false, 2, {}, 2, false);
  VELMAR_CHECK(groups.size() == 1 && groups.at(0).size() > 0, "groups.size() == 1 && groups.at(0).size() > 0");
  const std::string kind_name = zul_xml_enum_name(data_type);
  std::vector<uint32_t> selected;
  // Sectors are taken from the end of the group, so they are selected in reverse order.
  while (!groups[0].empty()) {
    const uint32_t xy = groups[0].back();
    groups[0].pop_back();
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS address;
    // A sector number holds x in its low 16 bits and y in its high 16 bits.
    address.x = xy & 0xFFFF;
    address.y = xy >> 16;
    const std::string name =
        VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(m_argument->family_pcf, "SECTOR", kind_name, address);
    VELMAR_SOF_DATA* sof_data = sof->find_data(name, "");
    // A sector without design-image data stops the build unless allow_sof_data_not_exist is set,
    // in which case it is skipped.
    if (sof_data == nullptr) {
      VELMAR_CHECK(allow_sof_data_not_exist, "allow_sof_data_not_exist");
      continue;
    }
    // Sectors with no active frames are dropped unless take_inactive_sectors is set.
    if (take_inactive_sectors || !sof_data->active_frames.empty()) selected.push_back(xy);
  }
  // The consumed group is removed, so groups comes back empty when no sector was selected.
  groups.erase(groups.begin());
  VELMAR_CHECK(groups.size() == 0, "groups.size() == 0");
  if (selected.empty()) return;
  // Only the "braskel" family with pr_sector_group set turns fine grouping off.
  const bool fine_grouping = !(m_argument->family_pcf == "braskel" && pr_sector_group);
  groups = auto_create_sector_groups(data_type, fine_grouping, true, false, false, 0, selected,
                                     data_type == ZUL_COMMON_XML_ENUM_ERAM ? 1 : 2, mix_sector_group);
}

// ----- CNT filter texts -------------------------------------------------------------------------

bool VELMAR_FAMILY_VAR1::get_cnt_mcast_filter(const std::string& type, std::vector<uint32_t>& mcast_filter,
                                              std::string& cnt_name) {
  // The output must start empty, because matches are appended to it.
  VELMAR_CHECK(!type.empty() && mcast_filter.size() == 0, "!type.empty() && mcast_filter.size() == 0");
  // The filter reads "DATA.alternatives" optionally followed by ".sector" parts; DATA names the
  // CNT data, and the alternatives are separated by '|'.
  const std::vector<std::string> parts = ZUL_COMMON::split_string(type, ".");
  // "seperator" is the text its readers know.
  VELMAR_CHECK_F(parts.size() >= 2, "%s should have two or more \".\" seperator", type.c_str());
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  VELMAR_CNT_SECTOR_INFO* cnt_sector_info = m_database->find_cnt_with_data(parts[0]);
  VELMAR_CHECK(cnt_sector_info != nullptr, "cnt_sector_info != nullptr");
  cnt_name = cnt_sector_info->cnt_info->name;
  const ZUL_COMMON_XML_ENUM data_type = VELMAR_COMMON::get_string_xml_enum(parts[0]);
  // These data types pass tile_die_only as true to the sector grouping; all other data types pass
  // false.
  const bool tile_die_only = data_type == ZUL_COMMON_XML_ENUM_TASKEL_CSR || data_type == ZUL_COMMON_XML_ENUM_HIP_MMBUS ||
                             data_type == ZUL_COMMON_XML_ENUM_EHIP_MMBUS || data_type == ZUL_COMMON_XML_ENUM_MMBUS2 ||
                             data_type == ZUL_COMMON_XML_ENUM_AIBAUX_REFCLK;
  const std::vector<std::vector<uint32_t>> lists =
      auto_create_sector_groups(data_type, false, true, tile_die_only, false, 2, {}, 2, false);
  // Grouping may give no list, in which case nothing matches and false is returned.
  VELMAR_CHECK(lists.size() == 0 || lists.size() == 1, "lists.size() == 0 || lists.size() == 1");
  const std::vector<std::string> alternatives = ZUL_COMMON::split_string(parts[1], "|");
  uint32_t examined = 0;
  for (const std::vector<uint32_t>& list : lists) {
    VELMAR_CHECK(list.size() > 0, "list.size() > 0");
    for (uint32_t xy : list) {
      const uint32_t x = xy & 0xFFFF;
      const uint32_t y = xy >> 16;
      // The sector table is row-major: index y * max_x + x.
      const VELMAR_SECTOR_INFO* sector_info = x < cnt_sector_info->max_x && y < cnt_sector_info->max_y
                                                  ? &cnt_sector_info->sectors[y * cnt_sector_info->max_x + x]
                                                  : nullptr;
      VELMAR_CHECK(sector_info != nullptr, "sector_info != nullptr");
      ++examined;
      for (const std::string& alternative : alternatives) {
        // Each alternative is a one-letter prefix, 't' for the sector type name, 'v' for a variant
        // number or 'd' for the device name, followed by a non-empty value; the first alternative
        // that matches adds the sector.
        const bool is_type = alternative[0] == 't';
        const bool is_variant = alternative[0] == 'v';
        const bool is_device = alternative[0] == 'd';
        VELMAR_CHECK(is_type || is_variant || is_device, "is_type || is_variant || is_device");
        const std::string type_variant_device = alternative.substr(1);
        VELMAR_CHECK(type_variant_device.size(), "type_variant_device.size()");
        bool match = false;
        if (is_type) {
          match = ZUL_COMMON::compare_string(sector_info->type_name, type_variant_device, false);
        } else if (is_device) {
          match = ZUL_COMMON::compare_string(m_argument->device_pcf, type_variant_device, false);
        } else {
          bool ok = false;
          const uint32_t variant = ZUL_COMMON::convert_string_to_dword(type_variant_device, true, ok);
          VELMAR_CHECK_F(ok, "Variant %s of the filter %s is not a number", type_variant_device.c_str(), type.c_str());
          // UIB variants come from the die's UIB grid instead of the sector table; a missing grid
          // or an out-of-grid sector counts as no match.
          if (cnt_name != "UIB") {
            match = sector_info->taskel_variant == variant;
          } else {
            match = m_die_info != nullptr && m_die_info->uib_die != nullptr && x < m_die_info->MAX_UIB_X &&
                    y < m_die_info->MAX_UIB_Y && m_die_info->uib_die[x][y].variant == variant;
          }
        }
        if (match) {
          mcast_filter.push_back(xy);
          break;
        }
      }
    }
  }
  if (!mcast_filter.empty()) {
    // With no sector list and a CvP periphery bitstream, only the CvP sector is kept, and only if
    // it matched; otherwise the list becomes empty.
    if (parts.size() == 2 && m_bitstream_condition == kCvpPeripheryCondition) {
      const uint32_t cvp_taskel_coords = get_cvp_coordinates();
      VELMAR_CHECK((cvp_taskel_coords & 0xFFFF) < cnt_sector_info->max_x,
                   "(cvp_taskel_coords & 0xFFFF) < cnt_sector_info->max_x");
      VELMAR_CHECK(((cvp_taskel_coords >> 16) & 0xFFFF) < cnt_sector_info->max_y,
                   "((cvp_taskel_coords >> 16) & 0xFFFF) < cnt_sector_info->max_y");
      const bool has_cvp = holds(mcast_filter, cvp_taskel_coords);
      mcast_filter.clear();
      if (has_cvp) mcast_filter.push_back(cvp_taskel_coords);
    } else if (parts.size() >= 3) {
      std::vector<uint32_t> retained;
      for (size_t i = 2; i < parts.size(); ++i) {
        bool ok = false;
        const uint32_t xy = ZUL_COMMON::convert_string_to_dword(parts[i], true, ok);
        VELMAR_CHECK_F(ok, "Sector %s of the filter %s is not a number", parts[i].c_str(), type.c_str());
        VELMAR_CHECK((xy & 0xFFFF) < cnt_sector_info->max_x, "(xy & 0xFFFF) < cnt_sector_info->max_x");
        VELMAR_CHECK(((xy >> 16) & 0xFFFF) < cnt_sector_info->max_y, "((xy >> 16) & 0xFFFF) < cnt_sector_info->max_y");
        if (holds(mcast_filter, xy)) retained.push_back(xy);
      }
      mcast_filter = retained;
    }
  }
  // The result is taken before the clearing below, so true with an empty list means every examined
  // sector matched.
  const bool matched = !mcast_filter.empty();
  // Every sector matched: the empty list says so.
  if (mcast_filter.size() == examined) mcast_filter.clear();
  return matched;
}
