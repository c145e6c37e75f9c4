// velmar_common_code_firmware_expansion: the element factories of
// VELMAR_COMMON_EXPANSION for the IO calibration firmware, the parameter
// tables of the IO, UIB, DIB and JXR sectors, the verify-hash action and the
// via-ROM CBSSM sequences (BRAM and transceiver set-up, hash check).
#include "velmar/bitstream/velmar_common_code.h"

#include <memory>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// Firmware, parameter-table and via-ROM expansions.


std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_iossm_firmwares(
    std::vector<uint32_t> firmware_list, const std::string& source_if_fail, const std::string& filepath_if_fail) {
  // Each list entry produces a one-address IO filter followed by its firmware. A final empty IO
  // filter closes the sequence. For example, two entries give five elements: filter,
  // IO_FW_CALCODE_0, filter, IO_FW_CALCODE_1, empty filter.
  VELMAR_CHECK(firmware_list.size(), "firmware_list.size()");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  for (size_t k = 0; k < firmware_list.size(); ++k) {
    // No database is passed, so the filter keeps only the raw x and y. It gets no CNOC lookup and
    // no reordering.
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> filter(create_mcast_filter_action("IO", {firmware_list[k]}, nullptr));
    VELMAR_CHECK(filter != nullptr, "mcast_filter_action != nullptr");
    result.push_back(std::move(filter));
    auto firmware = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE>(ZUL_COMMON_XML_ENUM_FIRMWARE);
    // The source is always "SOF". Only the fallback source and fallback path come from the caller.
    firmware->write_attribute_string("source", "SOF");
    // Numbered by the position in the list, not by the value.
    firmware->write_attribute_string("filepath", "IO_FW_CALCODE_" + std::to_string(k));
    firmware->write_attribute_string("source_if_fail", source_if_fail);
    firmware->write_attribute_string("filepath_if_fail", filepath_if_fail);
    result.push_back(std::move(firmware));
  }
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> closing(create_mcast_filter_action("IO", {}, nullptr));
  VELMAR_CHECK(closing != nullptr, "empty_mcast_filter_action != nullptr");
  result.push_back(std::move(closing));
  return hand_over_all<ZUL_COMMON_XML_ELEMENT>(result);
}

std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE*> VELMAR_COMMON_EXPANSION::create_param_tables(
    std::vector<uint32_t> list, ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE* param_table, ZUL_COMMON_XML_ENUM type,
    const std::string& family) {
  VELMAR_CHECK(list.size(), "list.size()");
  VELMAR_CHECK(param_table != nullptr, "param_table != nullptr");
  VELMAR_CHECK(type == ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE || type == ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE ||
                   type == ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE || type == ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE,
               "type == ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE || type == ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE || "
               "type == ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE || type == ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE");
  // Only the two named families are accepted. Braskel changes only the default name of IO tables.
  VELMAR_CHECK(ZUL_COMMON::compare_strings(family, {"braskel", "herondale"}),
               "ZUL_COMMON::compare_strings(family, { \"braskel\", \"herondale\" })");
  const bool braskel = ZUL_COMMON::compare_string(family, "braskel");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE>> result;
  // Each packed coordinate gives one table of the requested type. All tables share the template's
  // source, wait time and package size.
  for (size_t n = 0; n < list.size(); ++n) {
    const uint32_t x = packed_x(list[n]);
    const uint32_t y = packed_y(list[n]);
    auto table = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE>(type);
    table->write_attribute_value("x", x);
    table->write_attribute_value("y", y);
    // If the template leaves the source unset, it defaults to "SOF".
    table->write_attribute_string("source",
                                  param_table->is_attribute_empty("source") ? "SOF" : param_table->attribute.source);
    std::string filepath = param_table->attribute.filepath;
    // A default path is derived only when the template names none. Otherwise every table shares
    // the template's path.
    if (param_table->is_attribute_empty("filepath")) {
      switch (type) {
        case ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE:
          // A braskel IO table is numbered by its list position, so the third entry gives
          // "IO_PARAM_TABLE_2". Other families use the sector row and column instead: y 5, x 2
          // gives "IO_PARAM_TABLE_PIO_SR5_SC2".
          filepath = braskel ? MEM_DETAIL::stl_raw_sprintf("IO_PARAM_TABLE_%u", static_cast<unsigned>(n))
                             : MEM_DETAIL::stl_raw_sprintf("IO_PARAM_TABLE_PIO_SR%u_SC%u", y, x);
          break;
        case ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE:
          filepath = MEM_DETAIL::stl_raw_sprintf("UIB_PARAM_TABLE_SR%u_SC%u", y, x);
          break;
        case ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE:
          filepath = MEM_DETAIL::stl_raw_sprintf("DIB_PARAM_TABLE_SR%u_SC%u", y, x);
          break;
        // The type check above leaves JXR as the only type that reaches the default case.
        default:
          filepath = MEM_DETAIL::stl_raw_sprintf("JXR_PARAM_TABLE_SR%u_SC%u", y, x);
          break;
      }
    }
    table->write_attribute_string("filepath", filepath);
    // These two values are copied as they stand, even when the template leaves them unset.
    table->write_attribute_value("interrupt_wait_time", param_table->attribute.interrupt_wait_time);
    table->write_attribute_value("package_size", param_table->attribute.package_size);
    result.push_back(std::move(table));
  }
  return hand_over_all<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE>(result);
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_verify_hash_action(
    const std::string& target, uint32_t total_data_size, const std::vector<uint8_t>& digest) {
  auto action =
      new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION>(ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION);
  // The action has two children in a fixed order: the total size first, then the digest as a hex
  // string.
  action->write_attribute_string("target", target);
  auto size = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TOTAL_DATA_SIZE>(ZUL_COMMON_XML_ENUM_TOTAL_DATA_SIZE);
  size->write_value(total_data_size);
  action->add_child(size.release());
  auto hash = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_HASH>(ZUL_COMMON_XML_ENUM_DATA_HASH);
  hash->write_string(ZUL_COMMON::convert_byte_array_to_hex_string(digest.data(),
                                                                  static_cast<uint32_t>(digest.size()), false, false));
  action->add_child(hash.release());
  return {action.release()};
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_viarom_bram_setup(uint32_t first,
                                                                                     uint32_t second) {
  // The command word is looked up once. The CBSSM sequence sends this command word followed by the
  // two arguments, in order.
  static const uint32_t command = ipc_command_word("CBSSM", "CBSSM_IPC_COMMAND", "LOAD_BRAM_FROM_VIAROM");
  return cbssm_sequence({command, first, second});
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_viarom_xcvr_setup(uint32_t first,
                                                                                     uint32_t second,
                                                                                     uint32_t third) {
  // This works like the BRAM set-up, with this command word followed by three arguments.
  static const uint32_t command = ipc_command_word("CBSSM", "CBSSM_IPC_COMMAND", "LOAD_XCVR_FROM_VIAROM");
  return cbssm_sequence({command, first, second, third});
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_viarom_hash_check(const std::string& hash) {
  static const uint32_t command = ipc_command_word("CBSSM", "CBSSM_IPC_COMMAND", "CHECK_VIAROM_SHA");
  // A 48-byte digest is 96 hex digits, and it yields 12 words plus the command word.
  constexpr uint32_t DIGEST_SIZE = 48;
  VELMAR_CHECK(hash.size() == 2 * DIGEST_SIZE, "hash.size() == 96");
  // The digest bytes, read back as twelve little-endian words: word i holds
  // bytes 4i (low) to 4i + 3 (high). Either letter case reads the same.
  std::unique_ptr<uint8_t[]> digest(ZUL_COMMON::convert_standard_hex_string_to_byte_array(hash, DIGEST_SIZE));
  // A failed conversion, such as a non-hex character, yields null and stops here with the
  // offending text.
  VELMAR_CHECK_F(digest != nullptr, "Via-ROM hash \"%s\" is not 96 hexadecimal digits", hash.c_str());
  std::vector<uint32_t> words = {command};
  bytes::reader in(digest.get(), DIGEST_SIZE);
  while (auto word = in.u32()) words.push_back(*word);
  VELMAR_CHECK(words.size() == 1 + DIGEST_SIZE / 4, "words.size() == 13");
  return cbssm_sequence(words);
}
