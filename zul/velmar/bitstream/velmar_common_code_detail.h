// velmar_common_code_detail: the helpers that the units of the action
// encoders (VELMAR_COMMON_ACTION) and of the description expansions
// (VELMAR_COMMON_EXPANSION) share: element kinds and action codes, numbers of
// arguments and attributes, the words of an IPC packet, bounded payload
// writes, new tracked blocks, and the new elements the expansions build (CNOC
// sends with their IPC data, delays, interrupt waits, CBSSM sequences).
// Library-internal; not installed for hosts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "wux_gen.h"
#include "zul_common.h"

namespace velmar::code_detail {

inline const char* kind_name(const ZUL_COMMON_XML_ELEMENT* element) {
  return zul_xml_enum_name(element->info.sub_class_type);
}

// Action code of an element: its kind's name looked up in the ACTION category.
inline uint32_t action_code_of(const ZUL_COMMON_XML_ELEMENT* action) {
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
inline uint32_t argument_number(const std::string& name, const std::string& value) {
  bool ok = false;
  uint32_t number = ZUL_COMMON::convert_string_to_dword(gen_remove_leading_and_trailing_white_spaces(value), true, ok);
  VELMAR_CHECK_F(ok, "Argument \"%s\" is not a number: \"%s\"", name.c_str(), value.c_str());
  return number;
}

// An attribute read from its text as written (its default when not given).
inline uint32_t attribute_number(const ZUL_COMMON_XML_ELEMENT* element, const std::string& name) {
  uint32_t index = element->get_attribute_index(name);
  VELMAR_CHECK_F(index != 0xFFFFFFFFu, "Element %s has no attribute \"%s\"", kind_name(element), name.c_str());
  const ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute = element->attribute_info[index];
  const std::string_view text = attribute.text.empty() ? attribute.default_text.view() : attribute.text;
  bool ok = false;
  uint32_t number = ZUL_COMMON::convert_string_to_dword(std::string(gen_trimmed(text)), true, ok);
  VELMAR_CHECK_F(ok, "Attribute \"%s\" of %s is not a number: \"%.*s\"", name.c_str(), kind_name(element),
                 static_cast<int>(text.size()), text.data());
  return number;
}

inline uint32_t round_up_4(uint32_t size) { return (size + 3) & ~3u; }

// ----- CNOC packet words ---------------------------------------------------------
// The header and transfer words of an IPC packet, shared by the CNOC send and
// the verify-hash actions (the widths are checked by their callers).
inline uint32_t ipc_header_word(uint32_t cnoc_y, uint32_t cnoc_x, uint32_t message, uint32_t info, uint32_t source) {
  return cnoc_y << 26 | cnoc_x << 20 | message << 16 | info << 4 | source;
}
inline uint32_t ipc_transfer_word(uint32_t addr_reg, uint32_t tlen, uint32_t format) {
  return addr_reg << 16 | tlen << 5 | format;
}
// `info` has 12 bits between the message and the source; a larger value
// would overwrite them and the CNOC address.
inline void check_ipc_info(const ZUL_COMMON_XML_ELEMENT* header, uint32_t info) {
  VELMAR_CHECK_F(info <= 0xFFF, "%s info 0x%X does not fit its 12 bits (at most 0xFFF)", kind_name(header),
                 static_cast<unsigned>(info));
}
// The CNOC direction names in the order of their bits (WEST 1 ... TEST_EAST 8).
inline const std::vector<std::string>& cnoc_direction_names() {
  static const std::vector<std::string> names = {"WEST", "EAST", "TEST_WEST", "TEST_EAST"};
  return names;
}

// Payload writes, in field order. Each encoder sizes its action for exactly
// what it writes, so a refused write is a fault of the encoder.
inline void put_words(bytes::writer& out, std::initializer_list<uint32_t> words) {
  for (uint32_t word : words) VELMAR_CHECK(out.u32(word), "out.u32(word)");
}
inline void put_halves(bytes::writer& out, std::initializer_list<uint16_t> halves) {
  for (uint16_t half : halves) VELMAR_CHECK(out.u16(half), "out.u16(half)");
}
inline void put_bytes(bytes::writer& out, const void* data, size_t size) {
  VELMAR_CHECK(out.put(data, size), "out.put(data, size)");
}

// Appends a zero-filled, tracked block of `size` bytes, which the block list
// owns from then on, and returns a writer over it.
inline bytes::writer append_zeroed_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t size,
                                  VELMAR_BISTREAM_BLOCK_TYPE type) {
  velmar::tracked_ptr<uint8_t[]> data = velmar::make_tracked_array<uint8_t>(size);
  bitstream.emplace_back(type, size, data.get(), false, "");
  return bytes::writer(data.release(), size);  // the list owns it now; it stays registered
}

// ---------------------------------------------------------------------------
// Helpers of the description expansions.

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

inline uint32_t packed_x(uint32_t packed) { return packed & 0xFFFF; }
inline uint32_t packed_y(uint32_t packed) { return packed >> 16; }

// Warnings of the expansions (firmware filter, option bits) go to the console only.
inline void print_expansion_warning(const std::string& text) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
}

// The burn-in command when the TEST_BURNIN element names none.
inline constexpr uint32_t DEFAULT_BURNIN_COMMAND = 0x614;

using SEND = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;

// A CNOC send of the CNT kind whose COMMAND_HEADER addresses sector (x, y)
// with the message kind and the WRINCINT format; the IPC data follows.
inline std::unique_ptr<SEND> new_cnoc_send(ZUL_COMMON_XML_ENUM cnt_type, uint32_t x, uint32_t y,
                                          ZUL_COMMON_XML_ENUM message) {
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
inline void add_ipc_text(SEND* send, uint32_t word) {
  auto data = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_DATA>(ZUL_COMMON_XML_ENUM_IPC_DATA);
  data->write_string(ZUL_COMMON::convert_dword_to_hex_string(word, 8, true));
  send->add_child(data.release());
}
inline void add_ipc_value(SEND* send, uint32_t value) {
  auto data = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_DATA>(ZUL_COMMON_XML_ENUM_IPC_DATA);
  data->write_value(value);
  send->add_child(data.release());
}
// Cycles a CNOC target gets to take a command before the next one.
inline constexpr uint32_t CNOC_SEND_DELAY_CYCLES = 1024;
// Wait for the target's interrupt, in units of 256 cycles.
inline constexpr uint32_t CNOC_SEND_INTERRUPT_WAIT = 4096;

inline std::unique_ptr<ZUL_COMMON_XML_ELEMENT> new_cnoc_delay(uint32_t cycles) {
  auto delay = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION);
  auto count = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES>(ZUL_COMMON_XML_ENUM_DELAY_CYCLES);
  count->write_value(cycles);
  delay->add_child(count.release());
  return delay;
}
inline std::unique_ptr<ZUL_COMMON_XML_ELEMENT> new_interrupt_wait(uint32_t max_wait_time) {
  auto wait =
      new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION);
  wait->write_attribute_value("max_wait_time", max_wait_time);
  return wait;
}

// IPC packet word of a command: target in bits 12-15, command in bits 0-11.
inline uint32_t ipc_command_word(const char* target, const char* command_category, const char* command) {
  return get_category_enum_value("IPC_TARGET", target) << 12 | get_category_enum_value(command_category, command);
}

// The CBSSM command sequence of the via-ROM members: a unicast send of the
// words to CBSSM (0, 0), a delay and an interrupt wait.
inline std::vector<ZUL_COMMON_XML_ELEMENT*> cbssm_sequence(const std::vector<uint32_t>& words) {
  auto send = new_cnoc_send(ZUL_COMMON_XML_ENUM_CBSSM, 0, 0, ZUL_COMMON_XML_ENUM_UNICAST);
  for (uint32_t word : words) add_ipc_text(send.get(), word);
  auto delay = new_cnoc_delay(CNOC_SEND_DELAY_CYCLES);
  auto wait = new_interrupt_wait(CNOC_SEND_INTERRUPT_WAIT);
  return {send.release(), delay.release(), wait.release()};
}

}  // namespace velmar::code_detail
