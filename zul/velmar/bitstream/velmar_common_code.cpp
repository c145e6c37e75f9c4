// velmar_common_code: the named-argument list VELMAR_CMD_ARG that the
// encoders read, the making of action blocks, and the encoders of
// VELMAR_COMMON_ACTION with a fixed handful of fields (comment, operation,
// delay, interrupt wait, redundancy, fuse filter, config pin, JTAG test,
// TNM/ESRAM) together with the firmware, generic and index-size actions. The
// other encoders and the element factories of VELMAR_COMMON_EXPANSION live in
// the velmar_common_code_* units beside this one.
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// Named arguments.

VELMAR_CMD_ARG::VELMAR_CMD_ARG(std::vector<std::string> arg_strings) {
  // A list needs at least one name, and every name starts with an empty value, which
  // has_argument_value treats as not set.
  VELMAR_CHECK(arg_strings.size() > 0, "arg_strings.size() > 0");
  // With a duplicate name, each lookup below stops at the first match, so later entries with the
  // same name are never read or written.
  for (auto& name : arg_strings) args.emplace_back(std::move(name), std::string());
}

// The name must already be in the list from the constructor, because an unknown name fails the
// check rather than being added. Setting an empty value makes the argument count as unset again.
void VELMAR_CMD_ARG::set_argument_value(std::string arg, std::string value) {
  VELMAR_CHECK(!arg.empty(), "!arg.empty()");
  auto i = std::find_if(args.begin(), args.end(), [&](const auto& pair) { return pair.first == arg; });
  VELMAR_CHECK(i != args.end(), "i != args.end()");
  i->second = std::move(value);
}

// Does a linear search for the first entry with this name and returns a copy of its value. An
// unknown name fails the check.
std::string VELMAR_CMD_ARG::get_argument_value(std::string arg) const {
  VELMAR_CHECK(!arg.empty(), "!arg.empty()");
  auto i = std::find_if(args.begin(), args.end(), [&](const auto& pair) { return pair.first == arg; });
  VELMAR_CHECK(i != args.end(), "i != args.end()");
  return i->second;
}

// Is true only for a non-empty value. An unknown name fails inside get_argument_value instead of
// returning false, so the caller's list must be built with every name the encoders ask for, such
// as "firmware_id", "firmware_version", "indexsize_flags" and "indexsize_aregs".
bool VELMAR_CMD_ARG::has_argument_value(std::string arg) const { return !get_argument_value(std::move(arg)).empty(); }

// ---------------------------------------------------------------------------
// Block making.

bytes::writer VELMAR_COMMON_ACTION::create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                                 uint32_t size, VELMAR_BISTREAM_BLOCK_TYPE type) {
  // Every block is whole 32-bit words, and at least 8 bytes so that the two-word action header
  // fits. This overload writes no header, which leaves the caller to supply it.
  VELMAR_CHECK(size >= 8 && (size % 4) == 0, "size >= 8 && (size % 4) == 0");
  return append_zeroed_block(bitstream, size, type);
}

bytes::writer VELMAR_COMMON_ACTION::create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                                 uint32_t action, uint32_t size,
                                                                 VELMAR_BISTREAM_BLOCK_TYPE type) {
  // Writes the header: the action code, then the block's total byte size including these 8 bytes.
  // For example, an operation action passes 12, which is 8 for the header plus one payload word.
  bytes::writer out = create_bitstream_action_block(bitstream, size, type);
  put_words(out, {action, size});
  return out;
}

void VELMAR_COMMON_ACTION::create_dummy_padding_block(const std::string& comment,
                                                      std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                      uint32_t block_size) {
  // Each padding block must be at least one word long and a whole number of words.
  VELMAR_CHECK(block_size > 0 && (block_size % 4) == 0, "block_size > 0 && (block_size % 4) == 0");
  // Compared without wrapping: a block below 8 bytes has no room for a comment.
  VELMAR_CHECK(comment.empty() || (block_size >= 8 && comment.size() <= block_size - 8),
               "DWORD(comment.size()) <= (block_size - 8)");
  // With no comment, the block is appended with no action header at all.
  if (comment.empty()) {
    append_zeroed_block(bitstream, block_size, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
    return;
  }
  // The enum lookup runs once, on the first call, and is reused after that.
  static const uint32_t COMMENT_ACTION = get_category_enum_value("ACTION", "COMMENT_ACTION");
  bytes::writer out = create_bitstream_action_block(bitstream, block_size, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // The header's size word covers only the comment rounded up to a word, not block_size. For
  // example, a 5-character comment in a 32-byte block gets the size 8 + 8 = 16, and the last 16
  // bytes of the block stay outside the comment action.
  put_words(out, {COMMENT_ACTION, 8 + round_up_4(static_cast<uint32_t>(comment.size()))});
  // Only the comment's own bytes are written. The padding up to the next word boundary is not
  // written here.
  put_bytes(out, comment.data(), comment.size());
}

// ---------------------------------------------------------------------------
// Encoders with a fixed handful of fields.

void VELMAR_COMMON_ACTION::create_comment_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMENT_ACTION* action,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  // An empty comment is rejected here, unlike in create_dummy_padding_block.
  VELMAR_CHECK(action != nullptr && !action->value.empty(), "action != nullptr && !action->value.empty()");
  const uint32_t length = static_cast<uint32_t>(action->value.size());
  // The block is exactly as long as the header's size word. For example, a 10-character comment
  // gives 8 + 12 = 20 bytes.
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 8 + round_up_4(length),
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_bytes(payload, action->value.data(), length);
}

void VELMAR_COMMON_ACTION::create_no_child_no_attribute_action(ZUL_COMMON_XML_ELEMENT* action,
                                                               std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // These actions carry no payload, so the block is just the 8-byte header. It is appended before
  // the sub-type check below runs.
  create_bitstream_action_block(bitstream, action_code_of(action), 8, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  VELMAR_CHECK(action->info.sub_class_type == ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION ||
                   action->info.sub_class_type == ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION,
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION || "
               "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION");
}

void VELMAR_COMMON_ACTION::create_operation_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // The value of the first OPERATION child becomes the one payload word.
  const uint32_t operation = first_child(action->operation, action, ZUL_COMMON_XML_ENUM_OPERATION)->value;
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 12, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {operation});
}

void VELMAR_COMMON_ACTION::create_cnoc_delay_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION* action,
                                                    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // The value of the first DELAY_CYCLES child is written unchanged as the one payload word.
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
  // The wait has two sources that exclude each other: the max_wait_time attribute, or exactly one
  // max_wait_time_ms child.
  uint32_t wait = 0;
  // When the attribute is present, any max_wait_time_ms child fails the check, and the attribute
  // value is written as it stands.
  if (!action->is_attribute_empty("max_wait_time")) {
    VELMAR_CHECK(action->max_wait_time_ms.size() == 0, "action->max_wait_time_ms.size() == 0");
    wait = action->attribute.max_wait_time;
  } else {
    VELMAR_CHECK(action->max_wait_time_ms.size() == 1, "action->max_wait_time_ms.size() == 1");
    // The millisecond child is scaled by 1000. For example, a value of 3 writes 3000.
    wait = action->max_wait_time_ms.front()->value * 1000;
    // The two messages are printed only when running as the standalone executable, and their kind
    // is 5 under unit test and 1 otherwise.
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
  // The value of the first INFO_TYPE child is the one payload word.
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
  // The block is 16 bytes: the header, then filter_type and filter_value as one word each, in that
  // order.
  put_words(payload, {action->attribute.filter_type, action->attribute.filter_value});
}

void VELMAR_COMMON_ACTION::create_config_pin_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_PIN_ACTION* action,
                                                    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // The XML enums for role and state are mapped to their PIN_ROLE and PIN_STATE category values
  // below.
  const ZUL_COMMON_XML_ENUM role = first_child(action->pin_role, action, ZUL_COMMON_XML_ENUM_PIN_ROLE)->value;
  const ZUL_COMMON_XML_ENUM state = first_child(action->pin_state, action, ZUL_COMMON_XML_ENUM_PIN_STATE)->value;
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 12, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // Both values are cut to 16 bits and share one word, with role written first, so the block is 12
  // bytes.
  put_halves(payload, {static_cast<uint16_t>(get_category_enum_value_by_xml_enum("PIN_ROLE", role)),
                       static_cast<uint16_t>(get_category_enum_value_by_xml_enum("PIN_STATE", state))});
}

void VELMAR_COMMON_ACTION::create_test_jtag_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // Command and argument count share one word: bits 0-10 and 12 upward.
  VELMAR_CHECK(action->attribute.command < 0x800, "action->attribute.command < 0x800");
  VELMAR_CHECK(action->argument.size() < 0x800, "action->argument.size() < 0x800");
  // Bit 11 of the packed word always stays 0. For example, command 0x12 with 3 arguments packs to
  // 0x12 | 3 << 12 = 0x3012, in a block of 12 + 12 = 24 bytes.
  const uint32_t count = static_cast<uint32_t>(action->argument.size());
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 12 + 4 * count,
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_words(payload, {action->attribute.command | count << 12});
  // Each argument's value follows in order as one full word.
  for (uint32_t i = 0; i < count; ++i) put_words(payload, {action->argument[i]->value});
}

void VELMAR_COMMON_ACTION::create_config_tnm_esram_action(
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_TNM_ESRAM_ACTION* action, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  const ZUL_COMMON_XML_HEX_DATA& data = action->attribute.data;
  const bool present = data.bytes != nullptr;
  // The data must exist, be non-empty and be a whole number of words, which also keeps the block
  // size below a multiple of 4.
  VELMAR_CHECK_F(present && data.length > 0 && (data.length % 4) == 0,
                 "config_tnm_esram_action must define data (currently %sNULL) with length of multiple of 4 Bytes "
                 "(currently %d Bytes)",
                 present ? "Not " : "", static_cast<int>(data.length));
  // Each coordinate must fit in 6 bits, because both are packed into one word below.
  VELMAR_CHECK(action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64,
               "action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64");
  // The 16 bytes are the header, the reserved/bitsize word and the CNoC word, and the data follows
  // them.
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 16 + data.length,
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  VELMAR_CHECK(action->attribute.reserved < 0x10000, "action->attribute.reserved < 0x10000");
  VELMAR_CHECK(action->attribute.bitsize < 0x10000, "action->attribute.bitsize < 0x10000");
  // Converts the bit size to bytes, rounding up. For example, a bitsize of 100 gives 13 bytes.
  const uint32_t bytesize = (action->attribute.bitsize + 7) / 8;
  VELMAR_CHECK(bytesize <= action->attribute.data.length, "bytesize <= action->attribute.data.length");
  // Together with the check above, the data may be at most 3 bytes longer than bitsize needs. For
  // a bitsize of 100 that means a length from 13 to 16, and the word-multiple rule leaves only 16.
  VELMAR_CHECK((action->attribute.data.length - bytesize) < 4, "(action->attribute.data.length - bytesize) < 4");
  put_halves(payload, {static_cast<uint16_t>(action->attribute.reserved), static_cast<uint16_t>(action->attribute.bitsize)});
  // Puts y in bits 26-31 and x in bits 20-25. For example, x=3 and y=2 give (2<<6|3) << 20 =
  // 0x08300000.
  put_words(payload, {(action->attribute.cnoc_y << 6 | action->attribute.cnoc_x) << 20});
  put_bytes(payload, data.bytes, data.length);
}

// ---------------------------------------------------------------------------
// Firmware, generic and index-size actions.

void VELMAR_COMMON_ACTION::create_fixed_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION* action,
                                               std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t& firmware_id,
                                               bool& pause_point, std::vector<uint8_t*>* items, VELMAR_CMD_ARG* arg) {
  // A named-argument list is required here, since both firmware fields are looked up in it first.
  VELMAR_CHECK(action != nullptr && arg != nullptr, "action != nullptr && arg != nullptr");
  // pause_point must arrive false, and it is set to true below when the FLAGS child asks for a
  // pause. The caller therefore has to clear it before encoding another fixed action.
  VELMAR_CHECK(!pause_point, "!pause_point");
  // A null item list is encoded as zero items.
  const uint32_t count = items != nullptr ? static_cast<uint32_t>(items->size()) : 0;

  // A non-empty firmware_id argument takes precedence over the element's FIRMWARE_ID child.
  if (arg->has_argument_value("firmware_id")) {
    firmware_id = argument_number("firmware_id", arg->get_argument_value("firmware_id"));
  } else {
    firmware_id = first_child(action->firmware_id, action, ZUL_COMMON_XML_ENUM_FIRMWARE_ID)->value;
  }
  uint32_t version = 0;
  // The version comes from, in this order: a dotted argument, a plain-number argument, the
  // element's first firmware_version child, and otherwise 0.
  if (arg->has_argument_value("firmware_version")) {
    const std::string text = arg->get_argument_value("firmware_version");
    if (text.find('.') != std::string::npos) {
      // The firmware keeps major, minor and update in bits 24-31, 16-19 and 8-11.
      const uint32_t v = ZUL_COMMON::get_keldran_version(text);
      // Keeps bits 24-31, moves bits 20-23 to 16-19 and bits 16-19 to 8-11, and drops everything
      // else. For example, 0x05320000 becomes 0x05030200.
      version = (v & 0xFF000000u) | ((v >> 4) & 0x000F0000u) | ((v >> 8) & 0x00000F00u);
    } else {
      version = argument_number("firmware_version", text);
    }
  } else if (!action->firmware_version.empty()) {
    version = action->firmware_version.front()->value;
  }

  // The block is a 24-byte fixed part (header plus four words) and 32 bytes per item. For example,
  // 2 items give 88 bytes. This uses the FIXED block type rather than the hashable one.
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action), 24 + 32 * count,
                                                        VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  // Without items the count is 0, without a FLAGS child the flags word is 0.
  uint32_t flags_word = 0;
  if (!action->flags.empty()) {
    const auto& flags = action->flags.front()->attribute;
    // user_flags occupies bits 16 and up, bit 0 marks last, bit 1 marks a pause point and bit 15
    // marks secure.
    flags_word = flags.user_flags << 16;
    if (flags.last) flags_word |= 1u << 0;
    if (flags.pause_point) {
      flags_word |= 1u << 1;
      // Reports the pause point back to the caller, which is why the check at entry requires it to
      // start false.
      pause_point = true;
    }
    if (flags.secure) flags_word |= 1u << 15;
  }
  // The four words after the header are written in this fixed order: firmware id, item count,
  // flags, version.
  put_words(payload, {firmware_id, count, flags_word, version});
  for (uint32_t i = 0; i < count; ++i) {
    // Each item pointer must be non-null, and exactly 32 bytes are copied from each one.
    VELMAR_CHECK((*items)[i] != nullptr, "(*items)[i] != nullptr");
    put_bytes(payload, (*items)[i], 32);
  }
}

void VELMAR_COMMON_ACTION::create_generic_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_GENERIC_ACTION* action,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  // The four action codes are looked up once, on the first call.
  static const uint32_t FIXED_ACTION = get_category_enum_value("ACTION", "FIXED_ACTION");
  static const uint32_t UPGRADE_ACTION = get_category_enum_value("ACTION", "UPGRADE_ACTION");
  static const uint32_t KEYS_ACTION = get_category_enum_value("ACTION", "KEYS_ACTION");
  static const uint32_t KEY_CHALLENGE_ACTION = get_category_enum_value("ACTION", "KEY_CHALLENGE_ACTION");
  const auto& words = action->raw_data;
  // Clamping keeps the cast from wrapping, so an oversized list still fails the count < 1024 test.
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(words.size(), 0xFFFFFFFFu));
  // count >= 2 is tested first, so reading words[1] is in range. words[1] must equal the block's
  // byte size; for example, 5 raw words need words[1] == 20.
  VELMAR_CHECK(count >= 2 && count < 1024 && words[1]->value == 4 * count,
               "Generic action is used incorrectly.\n"
               "    There must at least two raw data but less than 1024 raw data.\n"
               "    First data indicates the type.\n"
               "    Second data indicates the action size which need to match up as well");
  VELMAR_BISTREAM_BLOCK_TYPE type = VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
  const uint32_t code = words[0]->value;
  // The first raw word selects the block type, and any code other than these four gives a hashable
  // action block.
  if (code == FIXED_ACTION) {
    type = VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK;
  } else if (code == UPGRADE_ACTION) {
    type = VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK;
  } else if (code == KEYS_ACTION) {
    type = VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK;
  } else if (code == KEY_CHALLENGE_ACTION) {
    type = VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK;
  }
  // The size-only overload is used because the raw words already hold their own header, and all of
  // them are written verbatim.
  bytes::writer out = create_bitstream_action_block(bitstream, 4 * count, type);
  for (uint32_t i = 0; i < count; ++i) put_words(out, {words[i]->value});
}

void VELMAR_COMMON_ACTION::create_indexsize_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                   VELMAR_CMD_ARG* arg) {
  VELMAR_CHECK(action != nullptr && arg != nullptr, "action != nullptr && arg != nullptr");
  // Holds eight 16-bit slots: flags first, then areg1 through areg7.
  uint32_t values[8] = {};
  // A non-empty indexsize_flags argument takes precedence over the element's flags attribute.
  values[0] = arg->has_argument_value("indexsize_flags")
                  ? argument_number("indexsize_flags", arg->get_argument_value("indexsize_flags"))
                  : attribute_number(action, "flags");
  std::vector<std::string> aregs;
  if (arg->has_argument_value("indexsize_aregs")) {
    aregs = ZUL_COMMON::split_string(arg->get_argument_value("indexsize_aregs"), ",");
    // A comma-separated list in indexsize_aregs fills areg1, areg2 and so on, in order.
    VELMAR_CHECK(aregs.size() > 0, "values.size() > 0");
  }
  // Missing entries fall back to the element, and entries beyond the seventh are ignored. For
  // example, "5,-1,7" sets areg1=5 and areg3=7, and takes areg2 and areg4-7 from the element.
  for (uint32_t i = 1; i < 8; ++i) {
    // "-1" leaves a register to the element, so a run can override some registers only.
    if (i - 1 < aregs.size() && aregs[i - 1] != "-1") {
      values[i] = argument_number("indexsize_aregs", aregs[i - 1]);
    } else {
      values[i] = attribute_number(action, MEM_DETAIL::stl_raw_sprintf("areg%d", static_cast<int>(i)));
    }
  }
  // Every value must fit in 16 bits. Because this runs before the block is made, a failure here
  // appends nothing.
  for (uint32_t value : values) VELMAR_CHECK((value & 0xFFFF0000) == 0, "(value & 0xFFFF0000) == 0");
  // The block is 24 bytes: the 8-byte header plus eight 16-bit values.
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), 24, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  for (uint32_t value : values) put_halves(payload, {static_cast<uint16_t>(value)});
}
