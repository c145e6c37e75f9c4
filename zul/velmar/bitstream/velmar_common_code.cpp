// velmar_common_code: the action encoders of VELMAR_COMMON_ACTION, the
// named-argument list VELMAR_CMD_ARG they read, and the element factories of
// VELMAR_COMMON_EXPANSION (with the SEU schedule and the GPO set-up that
// they read from the design's options).
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>
#include <memory>

#include "velmar/core/velmar_owner.h"
#include "wux_gen.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_options.pb.h"
#include "velmar/core/velmar_unit.h"

namespace {

const char* kind_name(const ZUL_COMMON_XML_ELEMENT* element) { return zul_xml_enum_name(element->info.sub_class_type); }

// Action code of an element: its kind's name looked up in the ACTION category.
uint32_t action_code_of(const ZUL_COMMON_XML_ELEMENT* action) {
  return get_category_enum_value_by_xml_enum("ACTION", action->info.sub_class_type);
}

// The first child of a typed list. A description that lacks the child ends
// in an internal error naming both elements, like any other bad description.
template <class T>
T* first_child(const std::vector<T*>& list, const ZUL_COMMON_XML_ELEMENT* parent, ZUL_COMMON_XML_ENUM child_kind) {
  VELMAR_CHECK_F(!list.empty() && list.front() != nullptr, "Element %s has no %s child", kind_name(parent),
                 zul_xml_enum_name(child_kind));
  return list.front();
}

// A named argument's value as a number (decimal or 0x hexadecimal).
uint32_t argument_number(const std::string& name, const std::string& value) {
  bool ok = false;
  uint32_t number = ZUL_COMMON::convert_string_to_dword(gen_remove_leading_and_trailing_white_spaces(value), true, ok);
  VELMAR_CHECK_F(ok, "Argument \"%s\" is not a number: \"%s\"", name.c_str(), value.c_str());
  return number;
}

// An attribute read from its text as written (its default when not given).
uint32_t attribute_number(const ZUL_COMMON_XML_ELEMENT* element, const std::string& name) {
  uint32_t index = element->get_attribute_index(name);
  VELMAR_CHECK_F(index != 0xFFFFFFFFu, "Element %s has no attribute \"%s\"", kind_name(element), name.c_str());
  const ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute = element->attribute_info[index];
  const std::string& text = attribute.text.empty() ? attribute.default_text : attribute.text;
  bool ok = false;
  uint32_t number = ZUL_COMMON::convert_string_to_dword(gen_remove_leading_and_trailing_white_spaces(text), true, ok);
  VELMAR_CHECK_F(ok, "Attribute \"%s\" of %s is not a number: \"%s\"", name.c_str(), kind_name(element), text.c_str());
  return number;
}

uint32_t round_up_4(uint32_t size) { return (size + 3) & ~3u; }

// ----- CNOC packet words ---------------------------------------------------------
// The header and transfer words of an IPC packet, shared by the CNOC send and
// the verify-hash actions (the widths are checked by their callers).
uint32_t ipc_header_word(uint32_t cnoc_y, uint32_t cnoc_x, uint32_t message, uint32_t info, uint32_t source) {
  return cnoc_y << 26 | cnoc_x << 20 | message << 16 | info << 4 | source;
}
uint32_t ipc_transfer_word(uint32_t addr_reg, uint32_t tlen, uint32_t format) {
  return addr_reg << 16 | tlen << 5 | format;
}
// `info` has 12 bits between the message and the source; a larger value
// would overwrite them and the CNOC address.
void check_ipc_info(const ZUL_COMMON_XML_ELEMENT* header, uint32_t info) {
  VELMAR_CHECK_F(info <= 0xFFF, "%s info 0x%X does not fit its 12 bits (at most 0xFFF)", kind_name(header),
                 static_cast<unsigned>(info));
}
// The CNOC direction names in the order of their bits (WEST 1 ... TEST_EAST 8).
const std::vector<std::string>& cnoc_direction_names() {
  static const std::vector<std::string> names = {"WEST", "EAST", "TEST_WEST", "TEST_EAST"};
  return names;
}

// Payload writes, in field order. Each encoder sizes its action for exactly
// what it writes, so a refused write is a fault of the encoder.
void put_words(bytes::writer& out, std::initializer_list<uint32_t> words) {
  for (uint32_t word : words) VELMAR_CHECK(out.u32(word), "out.u32(word)");
}
void put_halves(bytes::writer& out, std::initializer_list<uint16_t> halves) {
  for (uint16_t half : halves) VELMAR_CHECK(out.u16(half), "out.u16(half)");
}
void put_bytes(bytes::writer& out, const void* data, size_t size) {
  VELMAR_CHECK(out.put(data, size), "out.put(data, size)");
}

// Appends a zero-filled, tracked block of `size` bytes, which the block list
// owns from then on, and returns a writer over it.
bytes::writer append_zeroed_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t size,
                                  VELMAR_BISTREAM_BLOCK_TYPE type) {
  velmar::tracked_ptr<uint8_t[]> data = velmar::make_tracked_array<uint8_t>(size);
  bitstream.emplace_back(type, size, data.get(), false, "");
  return bytes::writer(data.release(), size);  // the list owns it now; it stays registered
}

}  // namespace

// ---------------------------------------------------------------------------
// Named arguments.

VELMAR_CMD_ARG::VELMAR_CMD_ARG(std::vector<std::string> arg_strings) {
  VELMAR_CHECK(arg_strings.size() > 0, "arg_strings.size() > 0");
  for (auto& name : arg_strings) args.emplace_back(std::move(name), std::string());
}

void VELMAR_CMD_ARG::set_argument_value(std::string arg, std::string value) {
  VELMAR_CHECK(!arg.empty(), "!arg.empty()");
  auto i = std::find_if(args.begin(), args.end(), [&](const auto& pair) { return pair.first == arg; });
  VELMAR_CHECK(i != args.end(), "i != args.end()");
  i->second = std::move(value);
}

std::string VELMAR_CMD_ARG::get_argument_value(std::string arg) const {
  VELMAR_CHECK(!arg.empty(), "!arg.empty()");
  auto i = std::find_if(args.begin(), args.end(), [&](const auto& pair) { return pair.first == arg; });
  VELMAR_CHECK(i != args.end(), "i != args.end()");
  return i->second;
}

bool VELMAR_CMD_ARG::has_argument_value(std::string arg) const { return !get_argument_value(std::move(arg)).empty(); }

// ---------------------------------------------------------------------------
// Block making.

bytes::writer VELMAR_COMMON_ACTION::create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                                 uint32_t size, VELMAR_BISTREAM_BLOCK_TYPE type) {
  VELMAR_CHECK(size >= 8 && (size % 4) == 0, "size >= 8 && (size % 4) == 0");
  return append_zeroed_block(bitstream, size, type);
}

bytes::writer VELMAR_COMMON_ACTION::create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                                 uint32_t action, uint32_t size,
                                                                 VELMAR_BISTREAM_BLOCK_TYPE type) {
  bytes::writer out = create_bitstream_action_block(bitstream, size, type);
  put_words(out, {action, size});
  return out;
}

void VELMAR_COMMON_ACTION::create_dummy_padding_block(const std::string& comment,
                                                      std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                      uint32_t block_size) {
  VELMAR_CHECK(block_size > 0 && (block_size % 4) == 0, "block_size > 0 && (block_size % 4) == 0");
  // Compared without wrapping: a block below 8 bytes has no room for a comment.
  VELMAR_CHECK(comment.empty() || (block_size >= 8 && comment.size() <= block_size - 8),
               "DWORD(comment.size()) <= (block_size - 8)");
  if (comment.empty()) {
    append_zeroed_block(bitstream, block_size, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
    return;
  }
  static const uint32_t COMMENT_ACTION = get_category_enum_value("ACTION", "COMMENT_ACTION");
  bytes::writer out = create_bitstream_action_block(bitstream, block_size, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(out, {COMMENT_ACTION, 8 + round_up_4(static_cast<uint32_t>(comment.size()))});
  put_bytes(out, comment.data(), comment.size());
}

// ---------------------------------------------------------------------------
// Encoders with a fixed handful of fields.

void VELMAR_COMMON_ACTION::create_comment_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMENT_ACTION* action,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr && !action->value.empty(), "action != nullptr && !action->value.empty()");
  const uint32_t length = static_cast<uint32_t>(action->value.size());
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 8 + round_up_4(length),
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_bytes(payload, action->value.data(), length);
}

void VELMAR_COMMON_ACTION::create_no_child_no_attribute_action(ZUL_COMMON_XML_ELEMENT* action,
                                                               std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  create_bitstream_action_block(bitstream, action_code_of(action), 8, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  VELMAR_CHECK(action->info.sub_class_type == ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION ||
                   action->info.sub_class_type == ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION,
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION || "
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION");
}

void VELMAR_COMMON_ACTION::create_operation_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const uint32_t operation = first_child(action->operation, action, ZUL_COMMON_XML_ENUM_OPERATION)->value;
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 12, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {operation});
}

void VELMAR_COMMON_ACTION::create_cnoc_delay_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION* action,
                                                    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const uint32_t cycles = first_child(action->delay_cycles, action, ZUL_COMMON_XML_ENUM_DELAY_CYCLES)->value;
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 12, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {cycles});
}

void VELMAR_COMMON_ACTION::create_interrupt_wait_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION* action,
                                                        std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 12, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  uint32_t wait = 0;
  if (!action->is_attribute_empty("max_wait_time")) {
    VELMAR_CHECK(action->max_wait_time_ms.size() == 0, "action->max_wait_time_ms.size() == 0");
    wait = action->attribute.max_wait_time;
  } else {
    VELMAR_CHECK(action->max_wait_time_ms.size() == 1, "action->max_wait_time_ms.size() == 1");
    wait = action->max_wait_time_ms.front()->value * 1000;
    if (VELMAR_SETTING_MGR::is_standalone_exe()) {
      const uint32_t kind = VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1;
      ZUL_COMMON_MSG::print_msg(kind, 0, "%s",
                                "You should change the usage of interrupt wait to be <interrupt_wait_action "
                                "max_wait_time=\"??\"> where max_wait_time is unit of (cycles/256)");
      ZUL_COMMON_MSG::print_msg(kind, 0, "The final max_wait_time is %d", static_cast<int>(wait));
    }
  }
  put_words(payload, {wait});
}

void VELMAR_COMMON_ACTION::create_send_redundancy_action(
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_SEND_REDUNDANCY_ACTION* action, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const uint32_t info = first_child(action->info_type, action, ZUL_COMMON_XML_ENUM_INFO_TYPE)->value;
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 12, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {info});
}

void VELMAR_COMMON_ACTION::create_fuse_filter_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FUSE_FILTER_ACTION* action,
                                                     std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 16, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {action->attribute.filter_type, action->attribute.filter_value});
}

void VELMAR_COMMON_ACTION::create_config_pin_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_PIN_ACTION* action,
                                                    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const ZUL_COMMON_XML_ENUM role = first_child(action->pin_role, action, ZUL_COMMON_XML_ENUM_PIN_ROLE)->value;
  const ZUL_COMMON_XML_ENUM state = first_child(action->pin_state, action, ZUL_COMMON_XML_ENUM_PIN_STATE)->value;
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 12, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_halves(payload, {static_cast<uint16_t>(get_category_enum_value_by_xml_enum("PIN_ROLE", role)),
                       static_cast<uint16_t>(get_category_enum_value_by_xml_enum("PIN_STATE", state))});
}

void VELMAR_COMMON_ACTION::create_test_jtag_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // Command and argument count share one word: bits 0-10 and 12 upward.
  VELMAR_CHECK(action->attribute.command < 0x800, "action->attribute.command < 0x800");
  VELMAR_CHECK(action->argument.size() < 0x800, "action->argument.size() < 0x800");
  const uint32_t count = static_cast<uint32_t>(action->argument.size());
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 12 + 4 * count,
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {action->attribute.command | count << 12});
  for (uint32_t i = 0; i < count; ++i) put_words(payload, {action->argument[i]->value});
}

void VELMAR_COMMON_ACTION::create_config_tnm_esram_action(
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_TNM_ESRAM_ACTION* action, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const ZUL_COMMON_XML_HEX_DATA& data = action->attribute.data;
  const bool present = data.bytes != nullptr;
  VELMAR_CHECK_F(present && data.length > 0 && (data.length % 4) == 0,
                 "config_tnm_esram_action must define data (currently %sNULL) with length of multiple of 4 Bytes "
                 "(currently %d Bytes)",
                 present ? "Not " : "", static_cast<int>(data.length));
  VELMAR_CHECK(action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64,
               "action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64");
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 16 + data.length,
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  VELMAR_CHECK(action->attribute.reserved < 0x10000, "action->attribute.reserved < 0x10000");
  VELMAR_CHECK(action->attribute.bitsize < 0x10000, "action->attribute.bitsize < 0x10000");
  const uint32_t bytesize = (action->attribute.bitsize + 7) / 8;
  VELMAR_CHECK(bytesize <= action->attribute.data.length, "bytesize <= action->attribute.data.length");
  VELMAR_CHECK((action->attribute.data.length - bytesize) < 4, "(action->attribute.data.length - bytesize) < 4");
  put_halves(payload, {static_cast<uint16_t>(action->attribute.reserved), static_cast<uint16_t>(action->attribute.bitsize)});
  put_words(payload, {(action->attribute.cnoc_y << 6 | action->attribute.cnoc_x) << 20});
  put_bytes(payload, data.bytes, data.length);
}

// ---------------------------------------------------------------------------
// Firmware, generic and index-size actions.

void VELMAR_COMMON_ACTION::create_fixed_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION* action,
                                               std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t& firmware_id,
                                               bool& pause_point, std::vector<uint8_t*>* items, VELMAR_CMD_ARG* arg) {
  VELMAR_CHECK(action != nullptr && arg != nullptr, "action != nullptr && arg != nullptr");
  VELMAR_CHECK(!pause_point, "!pause_point");
  const uint32_t count = items != nullptr ? static_cast<uint32_t>(items->size()) : 0;

  if (arg->has_argument_value("firmware_id")) {
    firmware_id = argument_number("firmware_id", arg->get_argument_value("firmware_id"));
  } else {
    firmware_id = first_child(action->firmware_id, action, ZUL_COMMON_XML_ENUM_FIRMWARE_ID)->value;
  }
  uint32_t version = 0;
  if (arg->has_argument_value("firmware_version")) {
    const std::string text = arg->get_argument_value("firmware_version");
    if (text.find('.') != std::string::npos) {
      // The firmware keeps major, minor and update in bits 24-31, 16-19 and 8-11.
      const uint32_t v = ZUL_COMMON::get_keldran_version(text);
      version = (v & 0xFF000000u) | ((v >> 4) & 0x000F0000u) | ((v >> 8) & 0x00000F00u);
    } else {
      version = argument_number("firmware_version", text);
    }
  } else if (!action->firmware_version.empty()) {
    version = action->firmware_version.front()->value;
  }

  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 24 + 32 * count,
                                                        VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  // Without items the count is 0, without a FLAGS child the flags word is 0.
  uint32_t flags_word = 0;
  if (!action->flags.empty()) {
    const auto& flags = action->flags.front()->attribute;
    flags_word = flags.user_flags << 16;
    if (flags.last) flags_word |= 1u << 0;
    if (flags.pause_point) {
      flags_word |= 1u << 1;
      pause_point = true;
    }
    if (flags.secure) flags_word |= 1u << 15;
  }
  put_words(payload, {firmware_id, count, flags_word, version});
  for (uint32_t i = 0; i < count; ++i) {
    VELMAR_CHECK((*items)[i] != nullptr, "(*items)[i] != nullptr");
    put_bytes(payload, (*items)[i], 32);
  }
}

void VELMAR_COMMON_ACTION::create_generic_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_GENERIC_ACTION* action,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  static const uint32_t FIXED_ACTION = get_category_enum_value("ACTION", "FIXED_ACTION");
  static const uint32_t UPGRADE_ACTION = get_category_enum_value("ACTION", "UPGRADE_ACTION");
  static const uint32_t KEYS_ACTION = get_category_enum_value("ACTION", "KEYS_ACTION");
  static const uint32_t KEY_CHALLENGE_ACTION = get_category_enum_value("ACTION", "KEY_CHALLENGE_ACTION");
  const auto& words = action->raw_data;
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(words.size(), 0xFFFFFFFFu));
  VELMAR_CHECK(count >= 2 && count < 1024 && words[1]->value == 4 * count,
               "Generic action is used incorrectly.\n"
               "    There must at least two raw data but less than 1024 raw data.\n"
               "    First data indicates the type.\n"
               "    Second data indicates the action size which need to match up as well");
  VELMAR_BISTREAM_BLOCK_TYPE type = VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
  const uint32_t code = words[0]->value;
  if (code == FIXED_ACTION) {
    type = VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK;
  } else if (code == UPGRADE_ACTION) {
    type = VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK;
  } else if (code == KEYS_ACTION) {
    type = VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK;
  } else if (code == KEY_CHALLENGE_ACTION) {
    type = VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK;
  }
  bytes::writer out = create_bitstream_action_block(bitstream, 4 * count, type);
  for (uint32_t i = 0; i < count; ++i) put_words(out, {words[i]->value});
}

void VELMAR_COMMON_ACTION::create_indexsize_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                   VELMAR_CMD_ARG* arg) {
  VELMAR_CHECK(action != nullptr && arg != nullptr, "action != nullptr && arg != nullptr");
  uint32_t values[8] = {};
  values[0] = arg->has_argument_value("indexsize_flags")
                  ? argument_number("indexsize_flags", arg->get_argument_value("indexsize_flags"))
                  : attribute_number(action, "flags");
  std::vector<std::string> aregs;
  if (arg->has_argument_value("indexsize_aregs")) {
    aregs = ZUL_COMMON::split_string(arg->get_argument_value("indexsize_aregs"), ",");
    VELMAR_CHECK(aregs.size() > 0, "values.size() > 0");
  }
  for (uint32_t i = 1; i < 8; ++i) {
    // "-1" leaves a register to the element, so a run can override some registers only.
    if (i - 1 < aregs.size() && aregs[i - 1] != "-1") {
      values[i] = argument_number("indexsize_aregs", aregs[i - 1]);
    } else {
      values[i] = attribute_number(action, MEM_DETAIL::stl_raw_sprintf("areg%d", static_cast<int>(i)));
    }
  }
  for (uint32_t value : values) VELMAR_CHECK((value & 0xFFFF0000) == 0, "(value & 0xFFFF0000) == 0");
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 24, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  for (uint32_t value : values) put_halves(payload, {static_cast<uint16_t>(value)});
}

// ---------------------------------------------------------------------------
// CNOC send.

bool VELMAR_COMMON_ACTION::check_address_xy(ZUL_COMMON_XML_ELEMENT* element, const std::string& file,
                                            unsigned long line) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  const bool x = !element->is_attribute_empty("x");
  const bool y = !element->is_attribute_empty("y");
  const bool cnoc_x = !element->is_attribute_empty("cnoc_x");
  const bool cnoc_y = !element->is_attribute_empty("cnoc_y");
  if (x && y && !cnoc_x && !cnoc_y) return true;
  if (cnoc_x && cnoc_y && !x && !y) return false;
  VELMAR_FAIL_F(
      "Invalid address input at file %s line %d: You must either define { \"x\", \"y\" } or { \"cnoc_x\", \"cnoc_y\" }",
      file.c_str(), static_cast<int>(line));
}

void VELMAR_COMMON_ACTION::create_cnoc_send_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                   VELMAR_DATABASE* database, ZUL_COMMON_XML_ENUM cnt_type,
                                                   bool force_west, bool test_mode) {
  VELMAR_CHECK(action != nullptr && database != nullptr, "action != nullptr && database != nullptr");
  // A command header stands for the three header words.
  if (!action->command_header.empty()) {
    VELMAR_CHECK(action->ipc_hdr0.size() == 0 && action->ipc_hdr1.size() == 0 && action->ipc_hdr2.size() == 0,
                 "action->ipc_hdr0.size() == 0 && action->ipc_hdr1.size() == 0 && action->ipc_hdr2.size() == 0");
  }
  const size_t words = 3 * action->command_header.size() + action->ipc_hdr0.size() + action->ipc_hdr1.size() +
                       action->ipc_hdr2.size() + action->ipc_hdr3.size() + action->ipc_data.size();
  const uint32_t size = static_cast<uint32_t>(16 + 4 * words);
  VELMAR_CHECK(size != 16, "size != 16");
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), size, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);

  std::string cnt_name = VELMAR_COMMON::get_sector_cnt_type_string(cnt_type, action->attribute.type, __FILE__, __LINE__);

  uint32_t mask = 0;
  if (!action->is_attribute_empty("direction")) {
    mask = static_cast<uint32_t>(VELMAR_COMMON::convert_string_to_bit_index(
        true, __FILE__, __LINE__, action->attribute.direction, cnoc_direction_names()));
  } else {
    // The direction follows the sector that the first header addresses.
    static const char* const no_direction =
        "Not able to auto-determine CNOC_SEND's direction. You need to manually define it";
    ZUL_COMMON_XML_ELEMENT* header = nullptr;
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS* address = nullptr;
    ZUL_COMMON_XML_ENUM message = ZUL_COMMON_XML_ENUM__INVALID__;
    if (!action->command_header.empty()) {
      auto* first = action->command_header.front();
      header = first;
      address = &first->attribute.xy_address;
      message = first->attribute.message;
    } else if (!action->ipc_hdr0.empty()) {
      auto* first = action->ipc_hdr0.front();
      header = first;
      address = &first->attribute.xy_address;
      message = first->attribute.message;
    }
    VELMAR_CHECK(header != nullptr, no_direction);
    const bool by_xy = check_address_xy(header, __FILE__, __LINE__);
    cnt_name = database->get_xy_address_info(by_xy, address, cnt_name);
    VELMAR_CHECK(message != ZUL_COMMON_XML_ENUM__INVALID__, no_direction);
    if (message == ZUL_COMMON_XML_ENUM_BROADCAST || message == ZUL_COMMON_XML_ENUM_MULTICAST) {
      mask = database->get_cnt_direction_mask(cnt_name, force_west, test_mode);
    } else {
      const VELMAR_SECTOR_INFO* sector = database->get_current_sector();
      mask = database->get_sector_direction_bit(sector->dir, sector->test_dir, force_west, test_mode);
    }
  }

  // The packet words, in the element's child order.
  std::vector<uint32_t> packet;
  bool iossm = false;
  size_t data_index = 0;
  for (ZUL_COMMON_XML_ELEMENT* child : action->get_childs()) {
    switch (child->info.sub_class_type) {
      case ZUL_COMMON_XML_ENUM_COMMAND_HEADER: {
        VELMAR_CHECK(action->command_header.size() == 1, "action->command_header.size() == 1");
        auto* header = action->command_header.at(0);
        auto& a = header->attribute;
        const bool by_xy = check_address_xy(header, __FILE__, __LINE__);
        database->get_xy_address_info(by_xy, &a.xy_address, cnt_name);
        check_ipc_info(header, a.info);
        packet.push_back(ipc_header_word(a.xy_address.cnoc_y, a.xy_address.cnoc_x,
                                         get_category_enum_value_by_xml_enum("IPC_MESSAGE", a.message), a.info,
                                         get_category_enum_value_by_xml_enum("IPC_SOURCE", a.source)));
        iossm = a.xy_address.type == ZUL_COMMON_XML_ENUM_IO;
        const uint32_t format = get_category_enum_value_by_xml_enum("IPC_FORMAT", a.format);
        VELMAR_CHECK(format < 16, "format < 16");
        VELMAR_CHECK(a.tlen < 1024, "action->command_header.at(0)->attribute.tlen < 1024");
        VELMAR_CHECK(a.addr_reg < 8, "action->command_header.at(0)->attribute.addr_reg < 8");
        packet.push_back(ipc_transfer_word(a.addr_reg, a.tlen, format));
        packet.push_back(a.address);
        break;
      }
      case ZUL_COMMON_XML_ENUM_IPC_HDR0: {
        VELMAR_CHECK(action->ipc_hdr0.size() == 1, "action->ipc_hdr0.size() == 1");
        auto* header = action->ipc_hdr0.at(0);
        auto& a = header->attribute;
        const bool by_xy = check_address_xy(header, __FILE__, __LINE__);
        // No CNT name: the header's own type (or its CNOC address) names the CNT.
        database->get_xy_address_info(by_xy, &a.xy_address, "");
        const uint32_t msg = get_category_enum_value_by_xml_enum("IPC_MESSAGE", a.message);
        const uint32_t source = get_category_enum_value_by_xml_enum("IPC_SOURCE", a.source);
        VELMAR_CHECK(msg < 16, "msg < 16");
        VELMAR_CHECK(source < 16, "source < 16");
        check_ipc_info(header, a.info);
        packet.push_back(ipc_header_word(a.xy_address.cnoc_y, a.xy_address.cnoc_x, msg, a.info, source));
        iossm = a.xy_address.type == ZUL_COMMON_XML_ENUM_IO;
        break;
      }
      case ZUL_COMMON_XML_ENUM_IPC_HDR1: {
        VELMAR_CHECK(action->ipc_hdr1.size() == 1, "action->ipc_hdr1.size() == 1");
        auto& a = action->ipc_hdr1.at(0)->attribute;
        const uint32_t format = get_category_enum_value_by_xml_enum("IPC_FORMAT", a.format);
        VELMAR_CHECK(format < 16, "format < 16");
        VELMAR_CHECK(a.tlen < 1024, "action->ipc_hdr1.at(0)->attribute.tlen < 1024");
        VELMAR_CHECK(a.addr_reg < 8, "action->ipc_hdr1.at(0)->attribute.addr_reg < 8");
        packet.push_back(ipc_transfer_word(a.addr_reg, a.tlen, format));
        break;
      }
      case ZUL_COMMON_XML_ENUM_IPC_HDR2:
        VELMAR_CHECK(action->ipc_hdr2.size() == 1, "action->ipc_hdr2.size() == 1");
        packet.push_back(action->ipc_hdr2.at(0)->value);
        break;
      case ZUL_COMMON_XML_ENUM_IPC_HDR3: {
        VELMAR_CHECK(action->ipc_hdr3.size() == 1, "action->ipc_hdr3.size() == 1");
        auto& a = action->ipc_hdr3.at(0)->attribute;
        VELMAR_CHECK(a.operation < 4096, "action->ipc_hdr3.at(0)->attribute.operation < 4096");
        VELMAR_CHECK(a.id < 16, "action->ipc_hdr3.at(0)->attribute.id < 16");
        VELMAR_CHECK(a.data < 65536, "action->ipc_hdr3.at(0)->attribute.data < 65536");
        packet.push_back(a.data << 16 | a.id << 12 | a.operation);
        break;
      }
      default:
        VELMAR_CHECK(child->info.sub_class_type == ZUL_COMMON_XML_ENUM_IPC_DATA,
                     "(* cnoc_send_action_child)->info.sub_class_type == ZUL_COMMON_XML_ENUM_IPC_DATA");
        packet.push_back(action->ipc_data.at(data_index++)->value);
        break;
    }
  }

  // The element's switch, when given, alone decides the IOSSM branch.
  const bool branch = action->is_attribute_empty("iossm_branch") ? iossm : action->attribute.iossm_branch;
  put_words(payload, {mask | (branch ? 1u << 24 : 0u), action->attribute.sync_after});
  for (uint32_t word : packet) put_words(payload, {word});
}

// ---------------------------------------------------------------------------
// Description expansion factories.

namespace {

using ADDRESS = ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS;

// A new element of class T standing for `kind`, owned until handed to the caller.
template <class T>
std::unique_ptr<T> new_element(ZUL_COMMON_XML_ENUM kind) {
  return std::make_unique<T>(kind);
}

// Hands every element of the list over to the caller, in order.
template <class R, class T>
std::vector<R*> hand_over_all(std::vector<std::unique_ptr<T>>& owned) {
  std::vector<R*> out;
  out.reserve(owned.size());
  for (auto& element : owned) out.push_back(element.release());
  return out;
}

uint32_t packed_x(uint32_t packed) { return packed & 0xFFFF; }
uint32_t packed_y(uint32_t packed) { return packed >> 16; }

// Warnings of the expansions (firmware filter, option bits) go to the console only.
void print_expansion_warning(const std::string& text) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
}

// The burn-in command when the TEST_BURNIN element names none.
constexpr uint32_t DEFAULT_BURNIN_COMMAND = 0x614;

using SEND = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;

// A CNOC send of the CNT kind whose COMMAND_HEADER addresses sector (x, y)
// with the message kind and the WRINCINT format; the IPC data follows.
std::unique_ptr<SEND> new_cnoc_send(ZUL_COMMON_XML_ENUM cnt_type, uint32_t x, uint32_t y, ZUL_COMMON_XML_ENUM message) {
  auto send = new_element<SEND>(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION);
  send->write_attribute_enum("type", cnt_type);
  auto header = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMAND_HEADER>(ZUL_COMMON_XML_ENUM_COMMAND_HEADER);
  header->write_attribute_value("x", x);
  header->write_attribute_value("y", y);
  header->write_attribute_enum("message", message);
  header->write_attribute_enum("format", ZUL_COMMON_XML_ENUM_WRINCINT);
  send->add_child(header.release());
  return send;
}
// An IPC_DATA word written as 8-digit hexadecimal text, or as a number.
void add_ipc_text(SEND* send, uint32_t word) {
  auto data = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_DATA>(ZUL_COMMON_XML_ENUM_IPC_DATA);
  data->write_string(ZUL_COMMON::convert_dword_to_hex_string(word, 8, true));
  send->add_child(data.release());
}
void add_ipc_value(SEND* send, uint32_t value) {
  auto data = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_DATA>(ZUL_COMMON_XML_ENUM_IPC_DATA);
  data->write_value(value);
  send->add_child(data.release());
}
// Cycles a CNOC target gets to take a command before the next one.
constexpr uint32_t CNOC_SEND_DELAY_CYCLES = 1024;
// Wait for the target's interrupt, in units of 256 cycles.
constexpr uint32_t CNOC_SEND_INTERRUPT_WAIT = 4096;

std::unique_ptr<ZUL_COMMON_XML_ELEMENT> new_cnoc_delay(uint32_t cycles) {
  auto delay = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION);
  auto count = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES>(ZUL_COMMON_XML_ENUM_DELAY_CYCLES);
  count->write_value(cycles);
  delay->add_child(count.release());
  return delay;
}
std::unique_ptr<ZUL_COMMON_XML_ELEMENT> new_interrupt_wait(uint32_t max_wait_time) {
  auto wait =
      new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION);
  wait->write_attribute_value("max_wait_time", max_wait_time);
  return wait;
}

// IPC packet word of a command: target in bits 12-15, command in bits 0-11.
uint32_t ipc_command_word(const char* target, const char* command_category, const char* command) {
  return get_category_enum_value("IPC_TARGET", target) << 12 | get_category_enum_value(command_category, command);
}

// The CBSSM command sequence of the via-ROM members: a unicast send of the
// words to CBSSM (0, 0), a delay and an interrupt wait.
std::vector<ZUL_COMMON_XML_ELEMENT*> cbssm_sequence(const std::vector<uint32_t>& words) {
  auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_CBSSM, 0, 0, ZUL_COMMON_XML_ENUM_UNICAST);
  for (uint32_t word : words) add_ipc_text(send.get(), word);
  auto delay = new_cnoc_delay(CNOC_SEND_DELAY_CYCLES);
  auto wait = new_interrupt_wait(CNOC_SEND_INTERRUPT_WAIT);
  return {send.release(), delay.release(), wait.release()};
}

}  // namespace

std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*> VELMAR_COMMON_EXPANSION::create_datas(
    std::vector<std::vector<uint32_t>> list_list, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data) {
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  VELMAR_CHECK(list_list.size(), "list_list.size()");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>> result;
  for (const std::vector<uint32_t>& list : list_list) {
    auto clone = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(data->get_sub_class_type());
    const auto& from = data->attribute;
    clone->attribute.interleave = from.interleave;  // the value only: the attribute stays unwritten
    clone->write_attribute_string("sof_label", from.sof_label);
    clone->write_attribute_string("second_sof_label", from.second_sof_label);
    if (!data->is_attribute_empty("enable_s4")) clone->write_attribute_enum("enable_s4", from.enable_s4);
    if (!data->is_attribute_empty("compression")) {
      clone->write_attribute_string("compression", from.compression ? "ON" : "OFF");
    }
    if (!data->is_attribute_empty("two_d_compression")) {
      clone->write_attribute_enum("two_d_compression", from.two_d_compression);
    }
    if (!data->is_attribute_empty("startup")) clone->write_attribute_enum("startup", from.startup);
    if (!data->is_attribute_empty("cnoc4")) {
      clone->write_attribute_string("cnoc4", from.cnoc4 == ZUL_XML_BOOL_TRISTATE ? "tristate"
                                             : from.cnoc4 == ZUL_XML_BOOL_TRUE   ? "ON"
                                                                                 : "OFF");
    }
    for (uint32_t packed : list) {
      auto info = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
      set_data_source(info.get(), from.data_source);
      set_address(info.get(), info->attribute.xy_address, packed_x(packed), packed_y(packed));
      clone->add_child(info.release());
    }
    result.push_back(std::move(clone));
  }
  return hand_over_all<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(result);
}

std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION*> VELMAR_COMMON_EXPANSION::create_dev_prov_data(
    std::vector<VELMAR_JTAG_CMD_DATA*> commands) {
  std::vector<std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>> result;
  for (const VELMAR_JTAG_CMD_DATA* command : commands) {
    VELMAR_CHECK(command != nullptr, "command != nullptr");
    const uint32_t count = command->arguments_size / 4;  // a partial word is not an argument
    VELMAR_CHECK(count == 0 || command->arguments != nullptr, "command->arguments != nullptr");
    auto jtag = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION);
    jtag->write_attribute_value("command", command->command);
    for (uint32_t i = 0; i < count; ++i) {
      auto argument = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ARGUMENT>(ZUL_COMMON_XML_ENUM_ARGUMENT);
      argument->write_value(command->arguments[i]);
      jtag->add_child(argument.release());
    }
    result.push_back(std::move(jtag));
  }
  return hand_over_all<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(result);
}

std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION*> VELMAR_COMMON_EXPANSION::create_operation_action(
    uint32_t operation) {
  auto action = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION>(ZUL_COMMON_XML_ENUM_OPERATION_ACTION);
  auto child = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION>(ZUL_COMMON_XML_ENUM_OPERATION);
  child->write_value(operation);
  action->add_child(child.release());
  return {action.release()};
}

ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION* VELMAR_COMMON_EXPANSION::create_burnin_test_jtag(
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_BURNIN* test_burnin, uint32_t arg0, uint32_t arg1) {
  VELMAR_CHECK(test_burnin != nullptr, "test_burnin != nullptr");
  uint32_t command = DEFAULT_BURNIN_COMMAND;
  if (!test_burnin->is_attribute_empty("command")) {
    VELMAR_CHECK(test_burnin->attribute.command < 0x800, "test_burnin->attribute.command < 0x800");
    command = test_burnin->attribute.command;
  }
  auto jtag = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION);
  jtag->write_attribute_value("command", command);
  const uint32_t values[] = {test_burnin->is_attribute_empty("arg0") ? arg0 : test_burnin->attribute.arg0,
                             test_burnin->is_attribute_empty("arg1") ? arg1 : test_burnin->attribute.arg1};
  for (uint32_t value : values) {
    auto argument = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ARGUMENT>(ZUL_COMMON_XML_ENUM_ARGUMENT);
    argument->write_value(value);
    jtag->add_child(argument.release());
  }
  return jtag.release();
}

ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION* VELMAR_COMMON_EXPANSION::create_mcast_filter_action(
    const std::string& type, std::vector<uint32_t> addresses, VELMAR_DATABASE* database) {
  auto filter = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION>(ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  filter->write_attribute_string("type", type);
  std::vector<std::unique_ptr<ADDRESS>> owned;
  for (uint32_t packed : addresses) {
    auto address = new_element<ADDRESS>(ZUL_COMMON_XML_ENUM_ADDRESS);
    address->write_attribute_value("x", packed_x(packed));
    address->write_attribute_value("y", packed_y(packed));
    if (database != nullptr) database->get_xy_address_info(true, &address->attribute.xy_address, type);
    owned.push_back(std::move(address));
  }
  if (!owned.empty() && database != nullptr) {
    std::vector<ADDRESS*> view;
    for (auto& address : owned) view.push_back(address.get());
    reorder_cnoc_address(view, true);
  }
  for (auto& address : owned) filter->add_child(address.release());
  return filter.release();
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_filtered_firmware(
    bool filter, ZUL_COMMON_XML_ENUM mode, std::vector<uint32_t> addresses, VELMAR_DATABASE* database,
    const std::string& filter_type, const std::string& source, const std::string& filepath,
    const std::string& source_if_fail, const std::string& filepath_if_fail, const std::string& warning) {
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(mode == ZUL_COMMON_XML_ENUM_ACTIVE_ONLY || mode == ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL ||
                   mode == ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE,
               "mode == ZUL_COMMON_XML_ENUM_ACTIVE_ONLY || mode == ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL || mode == "
               "ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE");
  // Which sectors the filter lets through:
  //   filter on, active sectors, ACTIVE_ONLY or ACTIVE_OR_ALL: those sectors;
  //   filter on, active sectors, LOAD_ALL_IF_ANY_ACTIVE: no address (all);
  //   filter on, no active sector, ACTIVE_OR_ALL: no address, with a warning;
  //   filter on, no active sector, otherwise: no firmware at all, with a warning;
  //   filter off: no address, with the caller's warning when it has one.
  std::vector<uint32_t> filtered;
  if (filter) {
    if (!addresses.empty()) {
      if (mode != ZUL_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE) filtered = std::move(addresses);
    } else if (mode == ZUL_COMMON_XML_ENUM_ACTIVE_OR_ALL) {
      print_expansion_warning("All CNTs are bypassed - Active Or all mode. Create a empty mcast filter action");
    } else {
      print_expansion_warning("All CNTs are bypassed. No firmware is created");
      return {};
    }
  } else if (!warning.empty()) {
    print_expansion_warning(warning);
  }
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> mcast_filter(create_mcast_filter_action(filter_type, filtered, database));
  VELMAR_CHECK(mcast_filter != nullptr, "mcast_filter_action != nullptr");
  auto firmware = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE>(ZUL_COMMON_XML_ENUM_FIRMWARE);
  firmware->write_attribute_string("source", source);
  firmware->write_attribute_string("filepath", filepath);
  firmware->write_attribute_string("source_if_fail", source_if_fail);
  firmware->write_attribute_string("filepath_if_fail", filepath_if_fail);
  return {mcast_filter.release(), firmware.release()};
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_aib_ignore_taskel_fwd_data_cnoc_send_action(
    std::vector<uint32_t> ignored_list) {
  VELMAR_CHECK(ignored_list.size(), "ignored_list.size()");
  static const uint32_t ignore_word = ipc_command_word("AIB", "AIB_IPC_COMMAND", "IGNORE_TSK_FWD_DATA");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  for (uint32_t packed : ignored_list) {
    auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_AIB, packed_x(packed), packed_y(packed), ZUL_COMMON_XML_ENUM_UNICAST);
    add_ipc_text(send.get(), ignore_word);
    result.push_back(std::move(send));
  }
  result.push_back(new_cnoc_delay(CNOC_SEND_DELAY_CYCLES));
  return hand_over_all<ZUL_COMMON_XML_ELEMENT>(result);
}

void VELMAR_COMMON_EXPANSION::reorder_cnoc_address(std::vector<ADDRESS*>& addresses, bool write_xy) {
  VELMAR_CHECK(addresses.size(), "addresses.size()");
  // The address values, taken out in CNOC order: smallest key
  // (cnoc_y << 8 | cnoc_x) first, the earlier entry first on equal keys.
  struct address_values {
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS xy;
    ZUL_COMMON_XML_ENUM cnoc;
  };
  const size_t n = addresses.size();
  std::vector<address_values> sorted;
  sorted.reserve(n);
  std::vector<bool> taken(n, false);
  for (size_t k = 0; k < n; ++k) {
    uint32_t smallest = 0xFFFFFFFF;
    size_t smallest_index = n;
    for (size_t i = 0; i < n; ++i) {
      VELMAR_CHECK(addresses[i] != nullptr, "addresses[i] != nullptr");
      const auto& xy = addresses[i]->attribute.xy_address;
      const uint32_t key = xy.cnoc_y << 8 | xy.cnoc_x;
      if (!taken[i] && key < smallest) {
        smallest = key;
        smallest_index = i;
      }
    }
    VELMAR_CHECK(smallest_index < n && smallest != 0xFFFFFFFF,
                 "smallest_index < DWORD(addresses.size()) && smallest != DWORD(-1)");
    taken[smallest_index] = true;
    sorted.push_back({addresses[smallest_index]->attribute.xy_address, addresses[smallest_index]->attribute.cnoc});
  }
  VELMAR_CHECK(sorted.size() == n, "small_index == DWORD(addresses.size())");
  for (size_t i = 0; i < n; ++i) {
    auto& to = addresses[i]->attribute;
    const address_values& from = sorted[i];
    to.xy_address.cnoc_x = from.xy.cnoc_x;
    to.xy_address.cnoc_y = from.xy.cnoc_y;
    to.xy_address.type = from.xy.type;
    to.xy_address.linear_index = from.xy.linear_index;
    to.cnoc = from.cnoc;
    if (write_xy) {
      addresses[i]->write_attribute_value("x", from.xy.x);
      addresses[i]->write_attribute_value("y", from.xy.y);
    }
  }
}

void VELMAR_COMMON_EXPANSION::set_address(ZUL_COMMON_XML_ELEMENT* element,
                                          ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS& address, uint32_t x, uint32_t y) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  element->write_attribute_value("x", x);
  element->write_attribute_value("y", y);
  address.x = x;
  address.y = y;
}

void VELMAR_COMMON_EXPANSION::set_data_source(ZUL_COMMON_XML_ELEMENT* element,
                                              ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE source) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  // A source without a pattern (a template that names none) leaves the
  // element's own default: there is no pattern to write.
  if (source.data_pattern == ZUL_COMMON_XML_ENUM__INVALID__) return;
  element->write_attribute_enum("data_pattern", source.data_pattern);
  if (source.data_pattern == ZUL_COMMON_XML_ENUM_FIX) {
    element->write_attribute_value("value", source.value);
    element->write_attribute_value("incr", source.incr);
  }
}

// ---------------------------------------------------------------------------
// Firmware, parameter-table and via-ROM expansions.


std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_iossm_firmwares(
    std::vector<uint32_t> firmware_list, const std::string& source_if_fail, const std::string& filepath_if_fail) {
  VELMAR_CHECK(firmware_list.size(), "firmware_list.size()");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  for (size_t k = 0; k < firmware_list.size(); ++k) {
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> filter(create_mcast_filter_action("IO", {firmware_list[k]}, nullptr));
    VELMAR_CHECK(filter != nullptr, "mcast_filter_action != nullptr");
    result.push_back(std::move(filter));
    auto firmware = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE>(ZUL_COMMON_XML_ENUM_FIRMWARE);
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
  VELMAR_CHECK(ZUL_COMMON::compare_strings(family, {"braskel", "herondale"}),
               "ZUL_COMMON::compare_strings(family, { \"braskel\", \"herondale\" })");
  const bool braskel = ZUL_COMMON::compare_string(family, "braskel");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE>> result;
  for (size_t n = 0; n < list.size(); ++n) {
    const uint32_t x = packed_x(list[n]);
    const uint32_t y = packed_y(list[n]);
    auto table = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE>(type);
    table->write_attribute_value("x", x);
    table->write_attribute_value("y", y);
    table->write_attribute_string("source",
                                  param_table->is_attribute_empty("source") ? "SOF" : param_table->attribute.source);
    std::string filepath = param_table->attribute.filepath;
    if (param_table->is_attribute_empty("filepath")) {
      switch (type) {
        case ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE:
          filepath = braskel ? MEM_DETAIL::stl_raw_sprintf("IO_PARAM_TABLE_%u", static_cast<unsigned>(n))
                             : MEM_DETAIL::stl_raw_sprintf("IO_PARAM_TABLE_PIO_SR%u_SC%u", y, x);
          break;
        case ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE:
          filepath = MEM_DETAIL::stl_raw_sprintf("UIB_PARAM_TABLE_SR%u_SC%u", y, x);
          break;
        case ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE:
          filepath = MEM_DETAIL::stl_raw_sprintf("DIB_PARAM_TABLE_SR%u_SC%u", y, x);
          break;
        default:
          filepath = MEM_DETAIL::stl_raw_sprintf("JXR_PARAM_TABLE_SR%u_SC%u", y, x);
          break;
      }
    }
    table->write_attribute_string("filepath", filepath);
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
  static const uint32_t command = ipc_command_word("CBSSM", "CBSSM_IPC_COMMAND", "LOAD_BRAM_FROM_VIAROM");
  return cbssm_sequence({command, first, second});
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_viarom_xcvr_setup(uint32_t first,
                                                                                     uint32_t second,
                                                                                     uint32_t third) {
  static const uint32_t command = ipc_command_word("CBSSM", "CBSSM_IPC_COMMAND", "LOAD_XCVR_FROM_VIAROM");
  return cbssm_sequence({command, first, second, third});
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_viarom_hash_check(const std::string& hash) {
  static const uint32_t command = ipc_command_word("CBSSM", "CBSSM_IPC_COMMAND", "CHECK_VIAROM_SHA");
  constexpr uint32_t DIGEST_SIZE = 48;
  VELMAR_CHECK(hash.size() == 2 * DIGEST_SIZE, "hash.size() == 96");
  // The digest bytes, read back as twelve little-endian words: word i holds
  // bytes 4i (low) to 4i + 3 (high). Either letter case reads the same.
  std::unique_ptr<uint8_t[]> digest(ZUL_COMMON::convert_standard_hex_string_to_byte_array(hash, DIGEST_SIZE));
  VELMAR_CHECK_F(digest != nullptr, "Via-ROM hash \"%s\" is not 96 hexadecimal digits", hash.c_str());
  std::vector<uint32_t> words = {command};
  bytes::reader in(digest.get(), DIGEST_SIZE);
  while (auto word = in.u32()) words.push_back(*word);
  VELMAR_CHECK(words.size() == 1 + DIGEST_SIZE / 4, "words.size() == 13");
  return cbssm_sequence(words);
}

// ---------------------------------------------------------------------------
// Option-bit (SEU schedule) and GPO expansions.

namespace {

using EXCEPT_ADDRESS = ZUL_COMMON_XML_FBGEN_ASSEMBLER_EXCEPT_ADDRESS;

uint32_t ceil_div(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Clock cycles in `milliseconds` at `clock_mhz`. The product is formed in 64
// bits: a 32-bit product wraps at 400 MHz and 20 s into a wrong schedule, so
// a count above the 32-bit packet word is refused.
uint32_t clock_cycles_of(uint32_t clock_mhz, uint32_t milliseconds) {
  const uint64_t cycles = uint64_t{clock_mhz} * milliseconds * 1000;
  VELMAR_CHECK_F(cycles <= 0xFFFFFFFFu,
                 "SEU time of %u ms at a clock of %u MHz is %llu clock cycles, more than a packet word holds "
                 "(0xFFFFFFFF)",
                 milliseconds, clock_mhz, static_cast<unsigned long long>(cycles));
  return static_cast<uint32_t>(cycles);
}
// `groups` times `cycles`, refused above a packet word like the product above.
uint32_t schedule_cycles_of(uint32_t groups, uint32_t cycles) {
  const uint64_t total = uint64_t{groups} * cycles;
  VELMAR_CHECK_F(total <= 0xFFFFFFFFu,
                 "SEU schedule of %u group(s) of %u clock cycles is %llu cycles, more than a packet word holds "
                 "(0xFFFFFFFF)",
                 groups, cycles, static_cast<unsigned long long>(total));
  return static_cast<uint32_t>(total);
}

// Moves the first address at grid (x, y) from `from` to the end of `to`;
// nothing when there is none.
void move_first_address(std::vector<uint32_t>& from, std::vector<uint32_t>& to, uint32_t x, uint32_t y) {
  auto i = std::find_if(from.begin(), from.end(),
                        [&](uint32_t packed) { return packed_x(packed) == x && packed_y(packed) == y; });
  if (i == from.end()) return;
  to.push_back(*i);
  from.erase(i);
}

// The usage of an output that the GPO set-up drives: compared exactly.
bool is_postuser_out(const PB::OPTIONS_GPIO& out) {
  return out.has_enabled() && out.enabled() && out.has_usage() && out.usage() == "postuser";
}

// The largest number of outputs a sector manager has.
constexpr int MAX_GPO_OUTS = 20;

}  // namespace

void VELMAR_COMMON_EXPANSION::get_option_bits_group(std::vector<uint32_t> list, uint32_t max_seu_sectors,
                                                    sector_groups& sectors) {
  VELMAR_CHECK(sectors.size() == 0, "sectors.size() == 0");
  if (list.empty()) {
    VELMAR_CHECK(max_seu_sectors == 0, "max_seu_sectors == 0");
    return;
  }
  VELMAR_CHECK(max_seu_sectors, "max_seu_sectors");
  const uint32_t total_group = ceil_div(static_cast<uint32_t>(list.size()), max_seu_sectors);
  VELMAR_CHECK(total_group > 0, "total_group > 0");
  sectors.resize(total_group);
  VELMAR_CHECK(sectors.size() == total_group, "sectors.size() == total_group");
  for (size_t index = 0; index < list.size(); ++index) {
    std::vector<uint32_t>& group = sectors.at(index % total_group);
    group.push_back(list[index]);
    VELMAR_CHECK(group.size() <= max_seu_sectors,
                 "DWORD(sectors.at(index % total_group).size()) <= max_seu_sectors");
  }
}

void VELMAR_COMMON_EXPANSION::get_option_bits_group(sector_groups full_address,
                                                    std::vector<EXCEPT_ADDRESS*>& except_addresses,
                                                    VELMAR_DATABASE* database, uint32_t max_seu_sectors,
                                                    const PB::OPTIONS* option, sector_groups& normal_sectors,
                                                    uint32_t& max_seu_normal_sectors, sector_groups& priority_sectors,
                                                    uint32_t& max_seu_priority_sectors,
                                                    sector_groups& blacklisted_sectors) {
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(full_address.size() > 0, "full_address.size() > 0");
  VELMAR_CHECK(normal_sectors.size() == 0, "normal_sectors.size() == 0");
  VELMAR_CHECK(priority_sectors.size() == 0, "priority_sectors.size() == 0");
  VELMAR_CHECK(blacklisted_sectors.size() == 0, "blacklisted_sectors.size() == 0");

  std::vector<uint32_t> linear_address;
  for (const std::vector<uint32_t>& address : full_address) {
    VELMAR_CHECK(address.size() == 1, "address.size() == 1");
    linear_address.push_back(address[0]);
  }
  VELMAR_CHECK(linear_address.size() > 0, "linear_address.size() > 0");

  for (EXCEPT_ADDRESS* except : except_addresses) {
    VELMAR_CHECK(except != nullptr, "except_address != nullptr");
    const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(except, __FILE__, __LINE__);
    auto& xy = except->attribute.xy_address;
    database->get_xy_address_info(by_xy, &xy, "SECTOR");
    auto i = std::find_if(linear_address.begin(), linear_address.end(),
                          [&](uint32_t packed) { return packed_x(packed) == xy.x && packed_y(packed) == xy.y; });
    if (i != linear_address.end()) linear_address.erase(i);
  }

  if (max_seu_sectors == 0) max_seu_sectors = database->get_max_seu_sectors();
  VELMAR_CHECK(max_seu_sectors, "max_seu_sectors");
  const uint32_t total_size = static_cast<uint32_t>(linear_address.size());
  VELMAR_CHECK(total_size, "total_size");

  std::vector<uint32_t> priority_linear_address;
  std::vector<uint32_t> blacklisted_linear_address;
  if (option != nullptr) {
    for (const PB::OPTIONS_SECTOR& sector : option->sectors()) {
      VELMAR_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1(),
                   "sector.has_type() && sector.has_x0() && sector.has_x1()");
      if (sector.type() != 0) continue;
      // x1 is the grid x, x0 the grid y. Blacklisting wins over priority.
      if (sector.has_blacklisted() && sector.blacklisted()) {
        move_first_address(linear_address, blacklisted_linear_address, sector.x1(), sector.x0());
      } else if (sector.has_seu_priority() && sector.seu_priority()) {
        move_first_address(linear_address, priority_linear_address, sector.x1(), sector.x0());
      }
    }
  }
  VELMAR_CHECK(
      linear_address.size() + priority_linear_address.size() + blacklisted_linear_address.size() == total_size,
      "DWORD(linear_address.size() + priority_linear_address.size() + blacklisted_linear_address.size()) == "
      "total_size");

  max_seu_normal_sectors = max_seu_sectors;
  max_seu_priority_sectors = 0;
  const uint32_t priority_count = static_cast<uint32_t>(priority_linear_address.size());
  if (priority_count > 0) {
    if (priority_count == total_size || max_seu_sectors == 1) {
      // Every group is a priority group: the regular sectors join the
      // priority list, taken from the back (so in reverse order).
      max_seu_normal_sectors = 0;
      max_seu_priority_sectors = max_seu_sectors;
      while (!linear_address.empty()) {
        priority_linear_address.push_back(linear_address.back());
        linear_address.pop_back();
      }
    } else {
      // Each group keeps at least one place for a regular sector.
      const uint32_t groups = ceil_div(priority_count, max_seu_sectors - 1);
      max_seu_priority_sectors = ceil_div(priority_count, groups);
      VELMAR_CHECK(max_seu_priority_sectors < max_seu_sectors, "max_seu_priority_sectors < max_seu_sectors");
      max_seu_normal_sectors = max_seu_sectors - max_seu_priority_sectors;
    }
  }
  get_option_bits_group(linear_address, max_seu_normal_sectors, normal_sectors);
  get_option_bits_group(priority_linear_address, max_seu_priority_sectors, priority_sectors);
  get_option_bits_group(blacklisted_linear_address, static_cast<uint32_t>(blacklisted_linear_address.size()),
                        blacklisted_sectors);
}

uint32_t VELMAR_COMMON_EXPANSION::get_total_sector_count(const sector_groups& groups) {
  uint32_t total = 0;
  for (const std::vector<uint32_t>& group : groups) total += static_cast<uint32_t>(group.size());
  return total;
}

bool VELMAR_COMMON_EXPANSION::get_option_data(VELMAR_DATABASE* database, const PB::OPTIONS* option,
                                              uint32_t total_device_sector_count, uint32_t& flags,
                                              uint32_t& repeat_time, uint32_t& group_interval, uint32_t clock_mhz,
                                              uint32_t max_seu_sectors, bool skip_minimum) {
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(option != nullptr && option->has_device() && option->device().has_sdm() && total_device_sector_count > 0,
               "option != nullptr && option->has_device() && option->device().has_sdm() && "
               "total_device_sector_count > 0");
  const PB::OPTIONS_SDM& sdm = option->device().sdm();
  VELMAR_CHECK(sdm.has_seu_enable() && sdm.has_seu_auto_correction_enable() && sdm.has_seu_min_interval(),
               "option->device().sdm().has_seu_enable() && option->device().sdm().has_seu_auto_correction_enable() "
               "&& option->device().sdm().has_seu_min_interval()");
  const uint32_t lsm_seu_time = database->get_lsm_seu_time();
  flags = 0;
  repeat_time = 0;
  group_interval = 0;
  if (!sdm.seu_enable()) return true;

  flags = sdm.seu_auto_correction_enable() ? 1 : 0;
  if (max_seu_sectors == 0) max_seu_sectors = database->get_max_seu_sectors();
  VELMAR_CHECK(max_seu_sectors, "max_seu_sectors");
  const uint32_t groups = ceil_div(total_device_sector_count, max_seu_sectors);
  repeat_time = schedule_cycles_of(groups, lsm_seu_time);
  if (!skip_minimum) {
    const uint32_t minimum = clock_cycles_of(clock_mhz, sdm.seu_min_interval());
    if (repeat_time < minimum) repeat_time = minimum;
  }
  group_interval = ceil_div(repeat_time, groups);
  repeat_time = schedule_cycles_of(groups, group_interval);
  VELMAR_CHECK(group_interval >= lsm_seu_time, "seu_start_time_interval >= lsm_seu_time");
  return true;
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
    sector_groups address, VELMAR_DATABASE* database, const PB::OPTIONS* option, bool flags_from_options,
    uint32_t flags, bool repeat_from_options, uint32_t repeat_time_ms, bool interval_from_options,
    uint32_t group_interval_ms, uint32_t clock_mhz, uint32_t max_seu_sectors, bool priority, bool blacklisted,
    std::vector<VELMAR_MSG>* messages) {
  VELMAR_CHECK(address.size() > 0, "address.size() > 0");
  const uint32_t total = get_total_sector_count(address);

  bool use_options = false;
  uint32_t option_flags = 0, option_repeat_time = 0, option_interval = 0;
  if (option == nullptr) {
    print_expansion_warning(
        "Either Input File element is not specified or SOF is not found, Option Data is not interpreted in "
        "create_option_bits_cnoc_send_action()");
  } else {
    // The priority groups run ahead of the schedule: no minimum for them.
    use_options = get_option_data(database, option, total, option_flags, option_repeat_time, option_interval,
                                  clock_mhz, max_seu_sectors, priority);
  }
  const uint32_t description_repeat_time = clock_cycles_of(clock_mhz, repeat_time_ms);
  // The blacklisted call takes no interval (its callers pass 0xFFFFFFFF ms).
  const uint32_t description_interval = blacklisted ? 0 : clock_cycles_of(clock_mhz, group_interval_ms);
  const uint32_t repeat_time = use_options && repeat_from_options ? option_repeat_time : description_repeat_time;
  const uint32_t chosen_flags = use_options && flags_from_options ? option_flags : flags;
  const bool offsets_from_options = use_options && interval_from_options;

  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  // 64 bits: the offsets pass the last group before they are compared. A
  // start offset counts clock cycles in one 32-bit packet word, so a fixed
  // interval between groups (the description's) limits the number of groups
  // a schedule can hold; the options' interval divides a repeat time that
  // already fits, so their offsets always do.
  uint64_t option_offset = 0, description_offset = 0;
  for (const std::vector<uint32_t>& group : address) {
    for (uint32_t packed : group) {
      const uint64_t offset = blacklisted ? 0xFFFFFFFFu : offsets_from_options ? option_offset : description_offset;
      const uint32_t interval = offsets_from_options ? option_interval : description_interval;
      VELMAR_CHECK_F(offset <= 0xFFFFFFFFu,
                     "SEU start offset %llu of sector (%u, %u) is more than a packet word holds (0xFFFFFFFF): the "
                     "design is too large for the SEU schedule (%zu groups of at most %u sector(s), %u clock cycles "
                     "apart at %u MHz; only the first %llu groups fit)",
                     static_cast<unsigned long long>(offset), packed_x(packed), packed_y(packed), address.size(),
                     max_seu_sectors, interval, clock_mhz,
                     static_cast<unsigned long long>(0xFFFFFFFFu / std::max<uint32_t>(interval, 1) + 1));
      std::unique_ptr<ZUL_COMMON_XML_ELEMENT> option_bit(create_option_bits_cnoc_send_action(
          packed_x(packed), packed_y(packed), true, chosen_flags, repeat_time, static_cast<uint32_t>(offset)));
      VELMAR_CHECK(option_bit != nullptr, "option_bit != nullptr");
      result.push_back(std::move(option_bit));
    }
    option_offset += option_interval;
    description_offset += description_interval;
  }

  uint32_t schedule = description_repeat_time;
  std::string label = "(hacked from XML) ";
  if (blacklisted) {
    schedule = 0;
    label.clear();
  } else if (offsets_from_options) {
    VELMAR_CHECK(option_offset == option_repeat_time, "final_seu_schedule == option_seu_schedule_repeat_time");
    schedule = option_repeat_time;
    label.clear();
  }
  record_message(messages, 0, 0, "%s SEU info %s=> %d sector(s), %d thread(s), %d interval time in microsecond(s)",
                 priority ? "Priority" : blacklisted ? "Blacklisted" : "Regular", label.c_str(),
                 static_cast<int>(total), static_cast<int>(max_seu_sectors),
                 static_cast<int>(VELMAR_COMMON::calculate_microseconds(clock_mhz, schedule, 1)));

  result.push_back(new_cnoc_delay(CNOC_SEND_DELAY_CYCLES));
  return hand_over_all<ZUL_COMMON_XML_ELEMENT>(result);
}

ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* VELMAR_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
    uint32_t x, uint32_t y, bool unicast, uint32_t flags, uint32_t repeat_time, uint32_t start_offset) {
  static const uint32_t command = ipc_command_word("LSM", "LSM_IPC_COMMAND", "OPTION_BITS");
  auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_SECTOR, x, y,
                            unicast ? ZUL_COMMON_XML_ENUM_UNICAST : ZUL_COMMON_XML_ENUM_MULTICAST);
  add_ipc_text(send.get(), command);
  add_ipc_text(send.get(), flags);
  add_ipc_value(send.get(), repeat_time);
  add_ipc_value(send.get(), start_offset);
  return send.release();
}

std::vector<velmar::tracked_ptr<VELMAR_SECTOR_GPO>> VELMAR_COMMON_EXPANSION::get_gpo_setup(const PB::OPTIONS* option,
                                                                                          uint32_t /*unused*/) {
  VELMAR_CHECK(option != nullptr, "option != nullptr");
  std::vector<velmar::tracked_ptr<VELMAR_SECTOR_GPO>> result;
  for (const PB::OPTIONS_SECTOR& sector : option->sectors()) {
    VELMAR_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1(),
                 "sector.has_type() && sector.has_x0() && sector.has_x1()");
    if (sector.type() != 0 || !sector.has_lsm() || sector.lsm().outs_size() == 0) continue;
    VELMAR_CHECK(sector.lsm().outs_size() <= MAX_GPO_OUTS, "sector.lsm().outs_size() <= 20");
    const auto& outs = sector.lsm().outs();
    if (std::none_of(outs.begin(), outs.end(), is_postuser_out)) continue;

    auto gpo = velmar::make_tracked<VELMAR_SECTOR_GPO>();
    gpo->x = sector.x1();
    gpo->y = sector.x0();
    for (int bit_index = 0; bit_index < outs.size(); ++bit_index) {
      const PB::OPTIONS_GPIO& out = outs.Get(bit_index);
      if (!is_postuser_out(out)) continue;
      VELMAR_CHECK(bit_index < MAX_GPO_OUTS, "bit_index < 20");
      VELMAR_CHECK(out.has_timingseq() && out.timingseq() != "", "out.has_timingseq() && out.timingseq() != \"\"");
      const std::string timingseq = gen_remove_leading_and_trailing_white_spaces(out.timingseq());
      VELMAR_CHECK(!timingseq.empty(), "!timingseq.empty()");
      bool ok = false;
      const uint32_t cycle = ZUL_COMMON::convert_string_to_dword(timingseq, true, ok);
      VELMAR_CHECK_F(ok, "GPO out %d of sector (%u, %u): timingseq \"%s\" is not a number", bit_index, gpo->x,
                     gpo->y, timingseq.c_str());
      auto state = velmar::make_tracked<VELMAR_GPO_BIT_STATE>();
      state->bit_index = static_cast<uint32_t>(bit_index);
      state->state = 0;
      if (gpo->transitions.empty()) {
        auto timestamp = velmar::make_tracked<VELMAR_GPO_TIMESTAMP>();
        timestamp->cycle = cycle;
        gpo->transitions.push_back(std::move(timestamp));
      } else {
        VELMAR_CHECK(gpo->transitions.front()->cycle == cycle, "Only 1 transition is supported in LSM GPO");
      }
      gpo->transitions.front()->bit_states.push_back(std::move(state));
    }
    VELMAR_CHECK(gpo->transitions.size() == 1, "gpo->transitions.size() == 1");
    for (size_t i = 1; i < gpo->transitions.size(); ++i) {
      VELMAR_CHECK(gpo->transitions.at(i - 1)->cycle < gpo->transitions.at(i)->cycle,
                   "temp < gpo->transitions.at(i)->cycle");
    }
    result.push_back(std::move(gpo));
  }
  return result;
}

std::vector<ZUL_COMMON_XML_ELEMENT*> VELMAR_COMMON_EXPANSION::create_gpo_cnoc_send_action(
    std::vector<VELMAR_SECTOR_GPO*> gpos) {
  VELMAR_CHECK(gpos.size(), "gpos.size()");
  static const uint32_t command = ipc_command_word("LSM", "LSM_IPC_COMMAND", "GPO_SETUP_UNFREEZE");
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> result;
  for (const VELMAR_SECTOR_GPO* gpo : gpos) {
    VELMAR_CHECK(gpo != nullptr, "gpo != nullptr");
    auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_SECTOR, gpo->x, gpo->y, ZUL_COMMON_XML_ENUM_UNICAST);
    add_ipc_text(send.get(), command);
    add_ipc_value(send.get(), static_cast<uint32_t>(gpo->transitions.size()));
    uint32_t previous = 0;
    for (const auto& transition : gpo->transitions) {
      uint32_t state = 0, pin = 0;
      for (const auto& s : transition->bit_states) {
        VELMAR_CHECK(s->bit_index < 32 && ((pin & (1u << s->bit_index)) == 0),
                     "s->bit_index < 32 && ((pin & (1 << s->bit_index)) == 0)");
        pin |= 1u << s->bit_index;
        if (s->state != 0) state |= 1u << s->bit_index;
      }
      add_ipc_value(send.get(), transition->cycle - previous);
      add_ipc_value(send.get(), state);
      add_ipc_value(send.get(), pin);
      previous = transition->cycle;
    }
    result.push_back(std::move(send));
  }
  result.push_back(new_cnoc_delay(CNOC_SEND_DELAY_CYCLES));
  result.push_back(new_interrupt_wait(CNOC_SEND_INTERRUPT_WAIT));
  return hand_over_all<ZUL_COMMON_XML_ELEMENT>(result);
}

// ---------------------------------------------------------------------------
// Casting and sector-list actions.

namespace {

// CNT kinds of a casting action, by their bit in the kind mask.
struct casting_cnt_kind {
  uint32_t bit;
  ZUL_COMMON_XML_ENUM type;
};
constexpr casting_cnt_kind casting_cnt_kinds[] = {
    {1, ZUL_COMMON_XML_ENUM_SECTOR}, {2, ZUL_COMMON_XML_ENUM_AIB}, {4, ZUL_COMMON_XML_ENUM_IO},
    {8, ZUL_COMMON_XML_ENUM_UIB},    {16, ZUL_COMMON_XML_ENUM_DIB},
};

// The address word of a sector: its CNOC address in bits 20 to 31.
uint32_t casting_address_word(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS& xy) {
  return (xy.cnoc_y << 6 | xy.cnoc_x) << 20;
}

// CNOC coordinate of a grid position that holds no sector (x and y alike).
constexpr uint32_t NO_SECTOR_CNOC = 63;

bool is_cnoc_direction(ZUL_COMMON_XML_ENUM direction) {
  return direction == ZUL_COMMON_XML_ENUM_WEST || direction == ZUL_COMMON_XML_ENUM_EAST ||
         direction == ZUL_COMMON_XML_ENUM_TEST_WEST || direction == ZUL_COMMON_XML_ENUM_TEST_EAST;
}

}  // namespace

uint32_t VELMAR_COMMON_ACTION::get_casting_cnt_type_value(ZUL_COMMON_XML_ENUM cnt_type, const std::string& type,
                                                         const std::string& file, unsigned long line) {
  if (!type.empty()) {
    // Node names count as their CNT: LSM as SECTOR, TASKEL as AIB.
    const uint64_t names = VELMAR_COMMON::convert_string_to_bit_index(
        true, file, line, type, {"SECTOR", "LSM", "AIB", "TASKEL", "IO", "UIB", "DIB"});
    uint32_t mask = 0;
    if (names & 0x3) mask |= 1;
    if (names & 0xC) mask |= 2;
    if (names & 0x10) mask |= 4;
    if (names & 0x20) mask |= 8;
    if (names & 0x40) mask |= 16;
    return mask;
  }
  switch (cnt_type) {
    case ZUL_COMMON_XML_ENUM_SECTOR:
    case ZUL_COMMON_XML_ENUM_LSM:
    case ZUL_COMMON_XML_ENUM_CBSSM:
      return 1;
    case ZUL_COMMON_XML_ENUM_AIB:
    case ZUL_COMMON_XML_ENUM_TASKEL:
    case ZUL_COMMON_XML_ENUM_TASKEL_CAL:
    case ZUL_COMMON_XML_ENUM_TASKEL3_SPICO:
    case ZUL_COMMON_XML_ENUM_TASKEL3_SERDES:
      return 2;
    case ZUL_COMMON_XML_ENUM_IO:
      return 4;
    case ZUL_COMMON_XML_ENUM_UIB:
      return 8;
    case ZUL_COMMON_XML_ENUM_DIB:
      return 16;
    case ZUL_COMMON_XML_ENUM__INVALID__:
      return 31;  // no type: every kind
    default:
      VELMAR_FAIL_F("Unsupported FW CNT type at file %s line %d", file.c_str(), static_cast<int>(line));
  }
}

std::string VELMAR_COMMON_ACTION::get_casting_cnt_type_string(ZUL_COMMON_XML_ENUM cnt_type, const std::string& type,
                                                             const std::string& file, unsigned long line) {
  if (!type.empty()) VELMAR_COMMON::get_string_xml_enum(type);  // one name, not a list
  const uint32_t mask = get_casting_cnt_type_value(cnt_type, type, file, line);
  for (const casting_cnt_kind& kind : casting_cnt_kinds) {
    if (mask == kind.bit) {
      return VELMAR_COMMON::get_sector_cnt_type_string(kind.type, ZUL_COMMON_XML_ENUM__INVALID__, file, line);
    }
  }
  VELMAR_FAIL_F("Invalid CNT (0x%08X) at file %s line %d", static_cast<unsigned>(mask), file.c_str(),
                static_cast<int>(line));
}

std::vector<velmar::tracked_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS>>
VELMAR_COMMON_ACTION::get_cnt_casting_action_address(VELMAR_DATABASE* database, const std::string& cnt_name) {
  VELMAR_CHECK(!cnt_name.empty(), "!cnt_name.empty()");
  std::vector<velmar::tracked_ptr<ADDRESS>> addresses;
  database->reset_cnt_loop();
  if (!database->get_possible_cnt_in_loop(cnt_name)) return addresses;
  const VELMAR_CNT_SECTOR_INFO* layout = database->get_current_cnt_sector_info();
  for (uint16_t x = 0; x < layout->max_x; ++x) {
    for (uint16_t y = 0; y < layout->max_y; ++y) {
      auto address = velmar::make_tracked<ADDRESS>(ZUL_COMMON_XML_ENUM_ADDRESS);
      database->select_sector(x, y);
      database->get_sector_address(&address->attribute.xy_address);
      if (address->attribute.xy_address.cnoc_x == NO_SECTOR_CNOC &&
          address->attribute.xy_address.cnoc_y == NO_SECTOR_CNOC) {
        continue;  // the position holds no sector; its element is freed here
      }
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

void VELMAR_COMMON_ACTION::create_casting_action(const std::string& casting_type,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                 VELMAR_DATABASE* database, std::vector<ADDRESS*>& addresses,
                                                 bool empty_address, bool force_west, bool test_mode,
                                                 uint32_t multiply) {
  VELMAR_CHECK(casting_type == "MULTICAST_ACTION" || casting_type == "MCAST_FILTER_ACTION" ||
                   casting_type == "SECTOR_LIST_ACTION",
               "casting_type == \"MULTICAST_ACTION\" || casting_type == \"MCAST_FILTER_ACTION\" || casting_type == "
               "\"SECTOR_LIST_ACTION\"");
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  VELMAR_CHECK(multiply > 0, "multiply > 0");
  VELMAR_CHECK(!addresses.empty() || empty_address, "addresses.size() || empty_address");
  // An address without a direction takes its sector's.
  const std::vector<std::string>& direction_names = cnoc_direction_names();
  uint32_t counts[4] = {};
  for (ADDRESS* address : addresses) {
    VELMAR_CHECK(address != nullptr, "address != nullptr");
    auto& a = address->attribute;
    if (a.cnoc == ZUL_COMMON_XML_ENUM__INVALID__) {
      const VELMAR_SECTOR_INFO* sector = database->get_sector_info(a.xy_address.linear_index);
      a.cnoc = database->get_sector_direction_code(sector->dir, sector->test_dir, force_west, test_mode);
    }
    VELMAR_CHECK(is_cnoc_direction(a.cnoc), "is_cnoc_direction(address->attribute.cnoc)");
    ++counts[VELMAR_COMMON::convert_string_to_linear_index(true, __FILE__, __LINE__, zul_xml_enum_name(a.cnoc),
                                                           direction_names)];
  }
  // The counts are u16 fields: more addresses would wrap silently.
  uint32_t total = 0;
  for (uint32_t& count : counts) {
    VELMAR_CHECK_F(static_cast<uint64_t>(count) * multiply <= 0xFFFF,
                   "%s: %u addresses x %u in one direction do not fit its 16-bit count", casting_type.c_str(),
                   static_cast<unsigned>(count), static_cast<unsigned>(multiply));
    count *= multiply;
    total += count;
  }
  bytes::writer payload = create_bitstream_action_block(bitstream, get_category_enum_value("ACTION", casting_type),
                                                        16 + 4 * total, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_halves(payload, {static_cast<uint16_t>(counts[0]), static_cast<uint16_t>(counts[1]),
                       static_cast<uint16_t>(counts[2]), static_cast<uint16_t>(counts[3])});
  for (const std::string& direction : direction_names) {
    for (const ADDRESS* address : addresses) {
      if (zul_xml_enum_name(address->attribute.cnoc) != direction) continue;
      for (uint32_t k = 0; k < multiply; ++k) put_words(payload, {casting_address_word(address->attribute.xy_address)});
    }
  }
}

void VELMAR_COMMON_ACTION::create_casting_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION* action,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                 VELMAR_DATABASE* database, bool force_west, bool test_mode,
                                                 ZUL_COMMON_XML_ENUM cnt_type, const std::string& file,
                                                 unsigned long line) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const ZUL_COMMON_XML_ENUM kind = action->info.sub_class_type;
  VELMAR_CHECK(kind == ZUL_COMMON_XML_ENUM_MULTICAST_ACTION || kind == ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION,
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_MULTICAST_ACTION || "
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION");
  VELMAR_CHECK(database != nullptr, "database != nullptr");

  // Addresses made here (whole CNTs) are owned until the action is written;
  // ADDRESS children stay the element's.
  std::vector<velmar::tracked_ptr<ADDRESS>> made;
  std::vector<ADDRESS*> addresses;
  bool empty_address = false;
  if (kind == ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION && action->address.empty()) {
    // A filter without addresses lets nothing through.
    VELMAR_CHECK(action->except_address.size() == 0, "action->except_address.size() == 0");
    empty_address = true;
  } else if (!action->address.empty()) {
    VELMAR_CHECK(action->except_address.size() == 0, "action->except_address.size() == 0");
    const std::string cnt_name = get_casting_cnt_type_string(cnt_type, action->attribute.type, file, line);
    for (ADDRESS* address : action->address) {
      const bool by_xy = check_address_xy(address, file, line);
      database->get_xy_address_info(by_xy, &address->attribute.xy_address, cnt_name);
      addresses.push_back(address);
    }
  } else {
    const uint32_t mask = get_casting_cnt_type_value(cnt_type, action->attribute.type, file, line);
    for (const casting_cnt_kind& cnt : casting_cnt_kinds) {
      if ((mask & cnt.bit) == 0) continue;
      for (auto& address : get_cnt_casting_action_address(database, zul_xml_enum_name(cnt.type))) {
        made.push_back(std::move(address));
      }
    }
    if (!action->except_address.empty()) {
      const std::string cnt_name = get_casting_cnt_type_string(cnt_type, action->attribute.type, file, line);
      for (auto* except : action->except_address) {
        auto& xy = except->attribute.xy_address;
        database->get_xy_address_info(true, &xy, cnt_name);
        // The first listed sector at that CNOC address leaves the list.
        auto same = std::find_if(made.begin(), made.end(), [&](const velmar::tracked_ptr<ADDRESS>& a) {
          return a->attribute.xy_address.cnoc_x == xy.cnoc_x && a->attribute.xy_address.cnoc_y == xy.cnoc_y;
        });
        if (same != made.end()) made.erase(same);
      }
      empty_address = made.empty();
    }
    for (auto& address : made) addresses.push_back(address.get());
  }
  if (!addresses.empty()) VELMAR_COMMON_EXPANSION::reorder_cnoc_address(addresses, false);
  VELMAR_CHECK(addresses.size() || empty_address, "addresses.size() || empty_address");
  create_casting_action(zul_xml_enum_name(kind), bitstream, database, addresses, empty_address, force_west, test_mode,
                        1);
}

void VELMAR_COMMON_ACTION::create_sector_list_action(const std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO*>& info,
                                                     std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                     VELMAR_DATABASE* database, bool force_west, bool test_mode,
                                                     uint32_t multiply) {
  VELMAR_CHECK(info.size() > 0, "info.size() > 0");
  // Either no INFO is numbered (list order, directions from the database)
  // or every one is (sequence order, directions as numbered).
  constexpr uint32_t UNNUMBERED = 1;
  constexpr uint32_t NUMBERED = 2;
  uint32_t tracking_correctness = 0;
  std::vector<velmar::tracked_ptr<ADDRESS>> slots(info.size());
  for (size_t k = 0; k < info.size(); ++k) {
    const ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* i = info[k];
    VELMAR_CHECK(i != nullptr, "info[k] != nullptr");
    auto address = velmar::make_tracked<ADDRESS>(ZUL_COMMON_XML_ENUM_ADDRESS);
    address->attribute.xy_address.linear_index = i->attribute.xy_address.linear_index;
    address->attribute.xy_address.cnoc_x = i->attribute.xy_address.cnoc_x;
    address->attribute.xy_address.cnoc_y = i->attribute.xy_address.cnoc_y;
    const uint32_t sequence = i->attribute.group_sector_sequence;
    if (sequence == 0xFFFFFFFF) {
      VELMAR_CHECK(tracking_correctness == 0 || tracking_correctness == UNNUMBERED,
                   "tracking_correctness == 0 || tracking_correctness == 1");
      tracking_correctness = UNNUMBERED;
      slots[k] = std::move(address);
      continue;
    }
    VELMAR_CHECK(tracking_correctness == 0 || tracking_correctness == NUMBERED,
                 "tracking_correctness == 0 || tracking_correctness == 2");
    tracking_correctness = NUMBERED;
    VELMAR_CHECK(sequence < info.size(), "(* i)->attribute.group_sector_sequence < DWORD(info.size())");
    VELMAR_CHECK(is_cnoc_direction(i->attribute.cnoc_dir),
                 "(* i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_WEST || (* i)->attribute.cnoc_dir == "
                 "ZUL_COMMON_XML_ENUM_EAST || (* i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_TEST_WEST || (* "
                 "i)->attribute.cnoc_dir == ZUL_COMMON_XML_ENUM_TEST_EAST");
    VELMAR_CHECK(slots[sequence] == nullptr, "addresses[(* i)->attribute.group_sector_sequence] == nullptr");
    address->attribute.cnoc = i->attribute.cnoc_dir;
    slots[sequence] = std::move(address);
  }
  std::vector<ADDRESS*> addresses;
  for (auto& slot : slots) addresses.push_back(slot.get());
  create_casting_action("SECTOR_LIST_ACTION", bitstream, database, addresses, false, force_west, test_mode, multiply);
}

// ---------------------------------------------------------------------------
// IF conditions.
//
// A condition compiles to prefix bytecode: 0 constant (u16 follows), 1
// variable (u16 code of the IF_VARIABLE category follows), 2 NOT (one
// operand), 3 AND, 4 OR, 5 EQUAL (two operands each). Operators of one
// bracket-free expression apply left to right without precedence: each
// operator byte goes to the front of what the expression has built so far.

namespace {

constexpr uint8_t IF_CONSTANT = 0;
constexpr uint8_t IF_VARIABLE = 1;
constexpr uint8_t IF_NOT = 2;
constexpr uint8_t IF_AND = 3;
constexpr uint8_t IF_OR = 4;
constexpr uint8_t IF_EQUAL = 5;
// Operation of the last operand of an expression: no operator follows.
constexpr int IF_NO_OPERATION = -1;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// SOF_OPERATION codes of the condition operators, looked up once.
struct if_operation_codes {
  uint32_t or_code = get_category_enum_value("SOF_OPERATION", "|");
  uint32_t and_code = get_category_enum_value("SOF_OPERATION", "&");
  uint32_t equal_code = get_category_enum_value("SOF_OPERATION", "=");
};
const if_operation_codes& if_operations() {
  static const if_operation_codes codes;
  return codes;
}

void print_if_debug(uint32_t depth, const std::string& text) {
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 6 : 2, VELMAR_SETTING_MGR::get_info_offset() + depth,
                            "%s", text.c_str());
}

}  // namespace

bool VELMAR_COMMON_ACTION::is_additional_no_space_chars(char c, char previous, char next, const std::string& extra) {
  return extra.find(c) != std::string::npos && is_upper(previous) && is_upper(next);
}

std::string VELMAR_COMMON_ACTION::get_rid_if_condition_operation_redundancy_char(std::string& condition,
                                                                                const std::string& extra) {
  if (condition.empty()) return "ERROR: String is empty!";
  for (size_t i = 0; i < condition.size(); ++i) {
    const char c = condition[i];
    const bool plain = c == '\t' || c == ' ' || c == '&' || c == '(' || c == ')' || is_decimal(c) || c == '=' ||
                       is_upper(c) || (c >= 'a' && c <= 'f') || c == 'x' || c == '|' || c == '~';
    if (plain) continue;
    const char previous = i > 0 ? condition[i - 1] : '\0';
    const char next = i + 1 < condition.size() ? condition[i + 1] : '\0';
    if (!is_additional_no_space_chars(c, previous, next, extra)) {
      return MEM_DETAIL::stl_raw_sprintf("ERROR: Character '%c' is not a supported character", c);
    }
  }
  // Tabs become blanks, runs of blanks one blank, and the ends are trimmed.
  std::string copy;
  for (char c : condition) {
    if (c == '\t') c = ' ';
    if (c == ' ' && (copy.empty() || copy.back() == ' ')) continue;
    copy.push_back(c);
  }
  if (!copy.empty() && copy.back() == ' ') copy.pop_back();
  for (size_t i = 0; i + 1 < copy.size(); ++i) {
    if (copy[i] != '~' || copy[i + 1] != ' ') continue;
    if (i + 2 >= copy.size()) return "ERROR: String cannot end with NOT operator '~'";
    if (copy[i + 2] != '(' && !is_upper(copy[i + 2])) {
      return "ERROR: Not operator '~' must be followed by open bracket '(' or variable";
    }
  }
  for (size_t i = 1; i + 1 < copy.size(); ++i) {
    if (copy[i] != ' ') continue;
    const char before = copy[i - 1];
    const char after = copy[i + 1];
    if ((is_upper(before) || is_decimal(before)) && (is_upper(after) || is_decimal(after))) {
      return "ERROR: Missing operator between labels";
    }
  }
  std::string brackets = copy;
  std::string error = VELMAR_COMMON::check_bracket_level(brackets);
  if (!error.empty()) return error;
  copy.erase(std::remove(copy.begin(), copy.end(), ' '), copy.end());
  condition = copy;
  return std::string();
}

void VELMAR_COMMON_ACTION::push_back_label(std::vector<uint8_t>& condition, const std::string& label, bool inverted) {
  if (inverted) condition.push_back(IF_NOT);
  bool found = false;
  const uint32_t variable = get_category_enum_value("IF_VARIABLE", label, true, &found);
  uint8_t kind = IF_VARIABLE;
  uint32_t value = variable;
  if (found) {
    VELMAR_CHECK(variable <= 0xFFFF, "variable <= 0xFFFF");
  } else {
    bool ok = false;
    value = ZUL_COMMON::convert_string_to_dword(label, true, ok);
    VELMAR_CHECK_F(ok && value <= 0xFFFF,
                   "Invalid CONDITION string \"%s\", supported CONDITION are \n    (a) variable of %s \n    (b) "
                   "integer of range from 0 - 0xFFFF",
                   label.c_str(), get_category_name_list("IF_VARIABLE").c_str());
    kind = IF_CONSTANT;
  }
  condition.push_back(kind);
  condition.push_back(static_cast<uint8_t>(value & 0xFF));
  condition.push_back(static_cast<uint8_t>(value >> 8));
}

void VELMAR_COMMON_ACTION::push_back_label_or_data(std::vector<VELMAR_IF_CONDITION>& conditions,
                                                   std::vector<uint8_t>& condition, const std::string& label,
                                                   bool inverted) {
  // A bracket's name stands for its compiled bytecode.
  for (const VELMAR_IF_CONDITION& compiled : conditions) {
    if (compiled.label != label) continue;
    if (inverted) condition.push_back(IF_NOT);
    condition.insert(condition.end(), compiled.condition.begin(), compiled.condition.end());
    return;
  }
  push_back_label(condition, label, inverted);
}

void VELMAR_COMMON_ACTION::perform_if_condition(std::vector<VELMAR_IF_CONDITION>& conditions,
                                                const std::string& label, bool inverted,
                                                std::vector<uint8_t>& condition, int operation) {
  push_back_label_or_data(conditions, condition, label, inverted);
  if (operation == IF_NO_OPERATION) return;
  const if_operation_codes& codes = if_operations();
  uint8_t code = 0;
  if (static_cast<uint32_t>(operation) == codes.or_code) {
    code = IF_OR;
  } else if (static_cast<uint32_t>(operation) == codes.and_code) {
    code = IF_AND;
  } else {
    VELMAR_CHECK(static_cast<uint32_t>(operation) == codes.equal_code, "operation == EQ");
    code = IF_EQUAL;
  }
  condition.insert(condition.begin(), code);
}

std::vector<uint8_t> VELMAR_COMMON_ACTION::get_linear_if_condition(std::vector<VELMAR_IF_CONDITION>& conditions,
                                                                   const std::string& label,
                                                                   const std::string& equation) {
  VELMAR_CHECK(equation.size(), "equation.size()");
  std::string operand;
  uint32_t label_count = 0;
  uint32_t opeation_count = 0;
  bool inverted = false;
  bool must_be_label = false;          // after "~"
  bool must_not_be_operation = false;  // after an operator
  std::vector<uint8_t> condition;
  for (char c : equation) {
    if (must_be_label) {
      VELMAR_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '#',
                   "((*i) >= '0' && (*i) <= '9') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#'");
      VELMAR_CHECK(!must_not_be_operation && operand.empty(), "!must_not_be_operation && label.empty()");
      ++label_count;
      operand = std::string(1, c);
      must_be_label = false;
      must_not_be_operation = false;
    } else if (c == '~') {
      VELMAR_CHECK(!inverted, "!inverted");
      inverted = true;
      must_be_label = true;
      must_not_be_operation = false;
      VELMAR_CHECK(operand.empty(), "label.empty()");
    } else if (c == '|' || c == '&' || c == '=') {
      ++opeation_count;
      VELMAR_CHECK(label_count == opeation_count, "label_count == opeation_count");
      VELMAR_CHECK(!must_be_label && !must_not_be_operation && !operand.empty(),
                   "!must_be_label && !must_not_be_operation && !label.empty()");
      const if_operation_codes& codes = if_operations();
      const uint32_t operation = c == '|' ? codes.or_code : c == '&' ? codes.and_code : codes.equal_code;
      perform_if_condition(conditions, operand, inverted, condition, static_cast<int>(operation));
      must_not_be_operation = true;
      inverted = false;
      operand.clear();
    } else {
      if (operand.empty()) ++label_count;
      operand.push_back(c);
      must_not_be_operation = false;
    }
  }
  VELMAR_CHECK(label_count == (opeation_count + 1), "label_count == (opeation_count + 1)");
  VELMAR_CHECK(!must_be_label && !must_not_be_operation && !operand.empty(),
               "!must_be_label && !must_not_be_operation && !label.empty()");
  perform_if_condition(conditions, operand, inverted, condition, IF_NO_OPERATION);
  conditions.push_back({label, condition});
  return condition;
}

std::vector<uint8_t> VELMAR_COMMON_ACTION::get_condition(std::string text) {
  const std::string error = get_rid_if_condition_operation_redundancy_char(text, "_");
  if (!error.empty()) VELMAR_FAIL_F("%s", error.c_str());
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  if (standalone && VELMAR_SETTING_MGR::is_debug_enable(1)) {
    std::string spelled;
    for (char c : text) {
      if (c != '&' && c != '=' && c != '|') {
        spelled.push_back(c);
        continue;
      }
      const if_operation_codes& codes = if_operations();
      std::string name;
      get_sof_operation_string(c == '|' ? codes.or_code : c == '&' ? codes.and_code : codes.equal_code, name);
      spelled += " " + name + " ";
    }
    print_if_debug(2, "IF Condition => " + spelled);
  }
  std::vector<std::string> groups;
  std::vector<std::string> names;
  std::string split_error = split_label_expression_brackets(text, groups, names);
  if (!split_error.empty()) VELMAR_FAIL_F("%s", split_error.c_str());
  std::vector<VELMAR_IF_CONDITION> conditions;
  for (size_t i = 0; i < names.size(); ++i) {
    if (standalone && VELMAR_SETTING_MGR::is_debug_enable(0)) {
      print_if_debug(3, "Temp IF Condition " + names[i] + " : " + groups[i]);
    }
    get_linear_if_condition(conditions, names[i], groups[i]);
  }
  if (standalone && VELMAR_SETTING_MGR::is_debug_enable(0)) print_if_debug(3, "Temp IF Condition #root : " + text);
  return get_linear_if_condition(conditions, "#root", text);
}

void VELMAR_COMMON_ACTION::create_if_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION* action,
                                            std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  std::vector<uint8_t> condition = get_condition(action->attribute.condition);
  VELMAR_CHECK(condition.size() > 0, "condition.size() > 0");
  condition.resize(round_up_4(static_cast<uint32_t>(condition.size())), 0);
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action),
                                                        12 + static_cast<uint32_t>(condition.size()),
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_halves(payload, {0, 0});  // the counts, until the matching IF_ACTION_END
  put_bytes(payload, condition.data(), condition.size());
}

void VELMAR_COMMON_ACTION::update_if_action(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  static const uint32_t IF_ACTION = get_category_enum_value("ACTION", "IF_ACTION");
  uint32_t action_count = 0;
  uint32_t data_count = 0;
  for (auto iter = bitstream.rbegin(); iter != bitstream.rend(); ++iter) {
    VELMAR_BITSTREAM_BLOCK& block = *iter;
    VELMAR_CHECK(block.type != VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                 "(* iter).type != VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
    if (block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      bytes::reader record(block.data, block.size);
      const std::optional<uint32_t> code = record.u32_at(0);
      if (code && *code == IF_ACTION) {
        VELMAR_CHECK((action_count + data_count) > 0, "(action_count + data_count) > 0");
        VELMAR_CHECK(action_count <= 0xFFFF, "action_count <= 0xFFFF");
        VELMAR_CHECK(data_count <= 0xFFFF, "data_count <= 0xFFFF");
        VELMAR_CHECK(block.size >= 12, "(* iter).size >= 12");
        bytes::writer counts(block.data + 8, 4);
        put_halves(counts, {static_cast<uint16_t>(action_count), static_cast<uint16_t>(data_count)});
        return;
      }
      ++action_count;
      continue;
    }
    VELMAR_CHECK(block.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || block.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK,
                 "(* iter).type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || (* iter).type == "
                 "VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK");
    VELMAR_CHECK(block.size == _4K_SIZE_, "(* iter).size == _4K_SIZE_");
    ++data_count;
  }
  VELMAR_FAIL("Not able to find IF action for END_IF termination");
}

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

void VELMAR_COMMON_ACTION::create_verify_hash_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION* action,
                                                     std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  static const uint32_t UNICAST = get_category_enum_value("IPC_MESSAGE", "UNICAST");
  static const uint32_t SDM = get_category_enum_value("IPC_SOURCE", "SDM");
  static const uint32_t WRINCINT = get_category_enum_value("IPC_FORMAT", "WRINCINT");
  static const uint32_t CBSSM = get_category_enum_value("IPC_TARGET", "CBSSM");
  static const uint32_t VERIFY_BRAM = get_category_enum_value("CBSSM_IPC_COMMAND", "VERIFY_BRAM");
  static const uint32_t VERIFY_XCVR = get_category_enum_value("CBSSM_IPC_COMMAND", "VERIFY_XCVR");
  const std::string& target = action->attribute.target;
  VELMAR_CHECK_F(target == "bram" || target == "xcvr", "Unknown target in verify_hash_action: %s", target.c_str());
  // Both children are read before the block is made; a missing one is a bad description.
  const uint32_t total_size =
      first_child(action->total_data_size, action, ZUL_COMMON_XML_ENUM_TOTAL_DATA_SIZE)->value;
  const ZUL_COMMON_XML_HEX_DATA& digest = first_child(action->data_hash, action, ZUL_COMMON_XML_ENUM_DATA_HASH)->value;
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 80, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {total_size});
  // Flags, reserved, the packet's length in words, reserved.
  const uint8_t packet_info[4] = {0, 0, VERIFY_HASH_PACKET_WORDS, 0};
  put_bytes(payload, packet_info, sizeof(packet_info));
  VELMAR_CHECK(digest.bytes != nullptr && digest.length == VERIFY_HASH_DIGEST_SIZE, "Mismatched hash size");
  put_bytes(payload, digest.bytes, digest.length);
  // The packet to the CBSSM at CNOC (0, 1).
  put_words(payload, {ipc_header_word(1, 0, UNICAST, 0, SDM), ipc_transfer_word(1, 0, WRINCINT), 0,
                      CBSSM << 12 | (target == "bram" ? VERIFY_BRAM : VERIFY_XCVR)});
}

void VELMAR_COMMON_ACTION::get_power_table(uint8_t*& power_data,
                                           const ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE* power_table) {
  VELMAR_CHECK(power_data != nullptr, "power_data != nullptr");
  VELMAR_CHECK(power_table != nullptr, "power_table != nullptr");
  const auto& a = power_table->attribute;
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

void VELMAR_COMMON_ACTION::get_qspi_table(uint32_t*& qspi_data, ZUL_COMMON_XML_FBGEN_ASSEMBLER_QSPI_TABLE* qspi_table,
                                          uint32_t& length) {
  VELMAR_CHECK(qspi_data != nullptr, "qspi_data != nullptr");
  VELMAR_CHECK(qspi_table != nullptr, "qspi_table != nullptr");
  length = 0;
  const auto& a = qspi_table->attribute;
  const auto& settings = qspi_table->device_settings;
  VELMAR_CHECK(a.flash_count_minus_one < 16, "qspi_table->attribute.flash_count_minus_one < 16");
  VELMAR_CHECK(settings.size() <= a.flash_count_minus_one + 1,
               "DWORD(qspi_table->device_settings.size()) <= (qspi_table->attribute.flash_count_minus_one + 1)");
  VELMAR_CHECK(settings.size() > 0 && settings.size() <= 4,
               "qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4");
  bytes::writer out(reinterpret_cast<uint8_t*>(qspi_data), QSPI_TABLE_MAX_SIZE);
  put_words(out, {(a.reset != ZUL_COMMON_XML_ENUM_ACTIVE ? 1u : 0u) |
                  (a.reset_polarity != ZUL_COMMON_XML_ENUM_LOW ? 2u : 0u) |
                  (a.chip_select != ZUL_COMMON_XML_ENUM_INDIVIDUAL ? 4u : 0u) | a.flash_count_minus_one << 16});
  uint32_t maps = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    const std::string name = MEM_DETAIL::stl_raw_sprintf("flash%d_map", static_cast<int>(i));
    const uint32_t index = qspi_table->get_attribute_index(name);
    VELMAR_CHECK_F(index != 0xFFFFFFFFu, "Element QSPI_TABLE has no attribute \"%s\"", name.c_str());
    const std::string& map_name = qspi_table->attribute_info[index].text;
    uint32_t map = 0;
    if (i <= a.flash_count_minus_one) {
      VELMAR_CHECK(map_name == "0" || map_name == "1" || map_name == "2" || map_name == "3",
                   "map_name == \"0\" || map_name == \"1\" || map_name == \"2\" || map_name == \"3\"");
      map = static_cast<uint32_t>(map_name[0] - '0');
    } else {
      VELMAR_CHECK_F(map_name.empty(), "QSPI table maps flash %d beyond its flash count (%d): \"%s\"",
                     static_cast<int>(i), static_cast<int>(a.flash_count_minus_one + 1), map_name.c_str());
    }
    VELMAR_CHECK(map < settings.size(), "map < DWORD(qspi_table->device_settings.size())");
    maps |= map << (2 * i);
  }
  put_words(out, {maps});
  for (const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVICE_SETTINGS* device : settings) {
    VELMAR_CHECK(device != nullptr, "device_settings != nullptr");
    const auto& d = device->attribute;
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
  length = static_cast<uint32_t>(out.position());
}
