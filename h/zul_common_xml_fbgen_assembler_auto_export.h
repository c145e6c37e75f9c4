// zul_common_xml_fbgen_assembler_auto_export: the element classes of the
// bitstream assembly description, one per element kind, over the element base
// of zul_common (zul_common_xml.h). Shared with the other modules that read or
// build descriptions; implemented in the library (velmar_xml_elements.cpp).
//
// Each class is written as two tables and a one-line body:
//   ZUL_XML_<KIND>_CHILDS(C): one C(child kind, list name, count rule) per
//     child list, in declaration order (the order of the count checks);
//   ZUL_XML_<KIND>_ATTRIBUTES(A, G): one A(name, value kind, presence,
//     default, allowed names) per attribute, in declaration order, and
//     G(record, member) where a nested record of attributes stands
//     (attribute.xy_address);
//   class ... { ZUL_XML_ELEMENT_BODY(<KIND>, <value kind of its text>) };
// The body declares the constructor (taking the sub-class type), the child
// lists (vectors of the child class, named after the child kind in lower
// case), the `attribute` record (one typed field per attribute), `value` for
// elements with text, and the three child operations of the base.
//
// Count rules: ANY {{0}, {0xFFFFFFFF}}, AT_MOST_ONE {{0, 1}}, ONE {{1}},
// ONE_TO_FOUR {{1, 4}}, AT_MOST_TWO {{0, 2}}.
// Element failures (refused children, removal from an empty list) are internal
// errors reported straight to MSG_INTERNAL_ERROR::report with the tag "VELMAR".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zul_common_xml.h"
#include "zul_common_xml_export.h"

// ----- count rules -------------------------------------------------------------
inline std::vector<std::vector<uint32_t>> zul_xml_rule_ANY() { return {{0}, {0xFFFFFFFF}}; }
inline std::vector<std::vector<uint32_t>> zul_xml_rule_AT_MOST_ONE() { return {{0, 1}}; }
inline std::vector<std::vector<uint32_t>> zul_xml_rule_ONE() { return {{1}}; }
inline std::vector<std::vector<uint32_t>> zul_xml_rule_ONE_TO_FOUR() { return {{1, 4}}; }
inline std::vector<std::vector<uint32_t>> zul_xml_rule_AT_MOST_TWO() { return {{0, 2}}; }

// ----- allowed-name sets used by several classes ---------------------------------
#define ZUL_XML_CNT_TYPES "SECTOR|LSM|CBSSM|AIB|IO|UIB|DIB|ESRAM"
#define ZUL_XML_SEND_CNT_TYPES "SECTOR|LSM|CBSSM|AIB|IO|UIB|DIB"
#define ZUL_XML_CNOC_DIRECTIONS "WEST|EAST|TEST_WEST|TEST_EAST"
#define ZUL_XML_IPC_FORMATS "WARMRST|RD|RDINC|WR|WRINC|WRINT|WRINCINT"
#define ZUL_XML_IPC_SOURCES "SDM|LSM|CBSSM|IO_SSM|AIB_SSM|TASKEL_SSM|UIB_SSM|DIB_SSM|USER"
#define ZUL_XML_IPC_MESSAGES \
  "UNICAST|BROADCAST|MULTICAST|JTAG|COMBI_MODE|CNT2CNT|CJTAG|CNT_TEST_EN|ABORT_CLEAR|ATPG_BYPASS|ROUTER_PORT_EN|SEQ_MODE"

// ----- nested attribute records ----------------------------------------------------
// F(member, name, value kind, presence, default, allowed names)

// The sector address of an element; the expansion fills it from the sector
// database.
#define ZUL_XML_XY_ADDRESS_FIELDS(F, m)       \
  F(m, linear_index, NUMBER, INTERNAL, "-1", "") \
  F(m, cnoc_x, NUMBER, OPTIONAL, "0", "")        \
  F(m, cnoc_y, NUMBER, OPTIONAL, "0", "")        \
  F(m, y, NUMBER, OPTIONAL, "0", "")             \
  F(m, x, NUMBER, OPTIONAL, "0", "")             \
  F(m, type, ENUM, OPTIONAL, "_INVALID__", ZUL_XML_CNT_TYPES)

#define ZUL_XML_RECORD_FIELD(m, name, KIND, EXIST, default_text, allowed) ZUL_XML_FIELD_##KIND name{};

struct ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS {
  ZUL_XML_XY_ADDRESS_FIELDS(ZUL_XML_RECORD_FIELD, _)
};

// ----- the element classes ------------------------------------------------------------
// X(kind, value kind of its text, OWN when the class's own kind is a document
// tag or SHARED when the class stands only for the kinds listed in
// ZUL_XML_FBGEN_ASSEMBLER_SHARED_KINDS).
#define ZUL_XML_FBGEN_ASSEMBLER_CLASSES(X) \
  X(CNOC_SEND_ACTION, NONE, OWN)           \
  X(COMMAND_HEADER, NONE, OWN)             \
  X(IPC_HDR0, NONE, OWN)                   \
  X(IPC_HDR1, NONE, OWN)                   \
  X(IPC_HDR2, NUMBER, OWN)                 \
  X(IPC_HDR3, NONE, OWN)                   \
  X(IPC_DATA, NUMBER, OWN)                 \
  X(CNOC_DELAY_ACTION, NONE, OWN)          \
  X(DELAY_CYCLES, NUMBER, OWN)             \
  X(CASTING_ACTION, NONE, SHARED)          \
  X(ADDRESS, NONE, OWN)                    \
  X(EXCEPT_ADDRESS, NONE, OWN)             \
  X(INTERRUPT_WAIT_ACTION, NONE, OWN)      \
  X(MAX_WAIT_TIME_MS, NUMBER, OWN)         \
  X(OPERATION_ACTION, NONE, OWN)           \
  X(OPERATION, NUMBER, OWN)                \
  X(TEST_JTAG_ACTION, NONE, OWN)           \
  X(ARGUMENT, NUMBER, OWN)                 \
  X(VERIFY_HASH_ACTION, NONE, OWN)         \
  X(DATA_HASH, HEX, OWN)                   \
  X(TOTAL_DATA_SIZE, NUMBER, OWN)

// S(class kind, document kind): the kinds that a shared class stands for.
#define ZUL_XML_FBGEN_ASSEMBLER_SHARED_KINDS(S) \
  S(CASTING_ACTION, MULTICAST_ACTION)           \
  S(CASTING_ACTION, MCAST_FILTER_ACTION)

#define ZUL_XML_FORWARD_DECLARE(KIND, VALUE, TAG) class ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND;
ZUL_XML_FBGEN_ASSEMBLER_CLASSES(ZUL_XML_FORWARD_DECLARE)
#undef ZUL_XML_FORWARD_DECLARE

// ----- class body ------------------------------------------------------------------------
#define ZUL_XML_CHILD_LIST(KIND, list, RULE) std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND*> list;
#define ZUL_XML_ATTRIBUTE_FIELD(name, KIND, EXIST, default_text, allowed) ZUL_XML_FIELD_##KIND name{};
#define ZUL_XML_GROUP_FIELD(RECORD, member) ZUL_COMMON_XML_FBGEN_ASSEMBLER_##RECORD member;
#define ZUL_XML_VALUE_FIELD_NONE
#define ZUL_XML_VALUE_FIELD_NUMBER ZUL_XML_FIELD_NUMBER value{};
#define ZUL_XML_VALUE_FIELD_STRING ZUL_XML_FIELD_STRING value;
#define ZUL_XML_VALUE_FIELD_HEX ZUL_XML_FIELD_HEX value;

#define ZUL_XML_ELEMENT_BODY(KIND, VALUE)                                                          \
 public:                                                                                           \
  explicit ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND(ZUL_COMMON_XML_ENUM sub_class_type);              \
  ~ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND() override;                                               \
  /* class types of the child lists, in declaration order */                                     \
  static const std::vector<ZUL_COMMON_XML_ENUM>& child_class_types();                             \
  ZUL_XML_##KIND##_CHILDS(ZUL_XML_CHILD_LIST) struct {                                             \
    ZUL_XML_##KIND##_ATTRIBUTES(ZUL_XML_ATTRIBUTE_FIELD, ZUL_XML_GROUP_FIELD)                      \
  } attribute;                                                                                     \
  ZUL_XML_VALUE_FIELD_##VALUE                                                                      \
                                                                                                   \
 protected:                                                                                        \
  void check_child_count() override;                                                              \
  void clear_grouped_childs() override;                                                           \
  void group_child(ZUL_COMMON_XML_ELEMENT* child, bool remove, bool at_back) override;

// =========================================================================================
// CNOC send and delay actions.

// CNOC_SEND_ACTION (182): one IPC command to a CNOC target. No text.
#define ZUL_XML_CNOC_SEND_ACTION_CHILDS(C)     \
  C(IPC_HDR3, ipc_hdr3, AT_MOST_ONE)             \
  C(IPC_HDR2, ipc_hdr2, AT_MOST_ONE)             \
  C(IPC_HDR1, ipc_hdr1, AT_MOST_ONE)             \
  C(COMMAND_HEADER, command_header, AT_MOST_ONE) \
  C(IPC_HDR0, ipc_hdr0, AT_MOST_ONE)             \
  C(IPC_DATA, ipc_data, ANY)
#define ZUL_XML_CNOC_SEND_ACTION_ATTRIBUTES(A, G)                    \
  A(sync_after, NUMBER, OPTIONAL, "0", "")                           \
  A(direction, STRING, OPTIONAL, "", "")                             \
  A(type, ENUM, OPTIONAL, "_INVALID__", ZUL_XML_SEND_CNT_TYPES)      \
  A(iossm_branch, BOOL, OPTIONAL, "false", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(CNOC_SEND_ACTION, NONE)
};

// COMMAND_HEADER (186): the three header words of an IPC command. No text, no
// children. linear_index to type form attribute.xy_address.
#define ZUL_XML_COMMAND_HEADER_CHILDS(C)
#define ZUL_XML_COMMAND_HEADER_ATTRIBUTES(A, G)             \
  A(info, NUMBER, OPTIONAL, "0", "")                        \
  A(format, ENUM, REQUIRED, "_INVALID__", ZUL_XML_IPC_FORMATS) \
  A(addr_reg, NUMBER, OPTIONAL, "1", "")                    \
  A(source, ENUM, OPTIONAL, "SDM", ZUL_XML_IPC_SOURCES)     \
  A(tlen, NUMBER, OPTIONAL, "0", "")                        \
  G(XY_ADDRESS, xy_address)                                 \
  A(address, NUMBER, OPTIONAL, "0", "")                     \
  A(message, ENUM, REQUIRED, "_INVALID__", ZUL_XML_IPC_MESSAGES)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMAND_HEADER : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(COMMAND_HEADER, NONE)
};

// IPC_HDR0 (187): the header word alone: info, source, message and the sector
// address, as in COMMAND_HEADER. Made only by the parser.
#define ZUL_XML_IPC_HDR0_CHILDS(C)
#define ZUL_XML_IPC_HDR0_ATTRIBUTES(A, G)               \
  A(info, NUMBER, OPTIONAL, "0", "")                    \
  A(source, ENUM, OPTIONAL, "SDM", ZUL_XML_IPC_SOURCES) \
  G(XY_ADDRESS, xy_address)                             \
  A(message, ENUM, REQUIRED, "_INVALID__", ZUL_XML_IPC_MESSAGES)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_HDR0 : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IPC_HDR0, NONE)
};

// IPC_HDR1 (185): the transfer word alone: format, addr_reg and tlen, as in
// COMMAND_HEADER. Made only by the parser.
#define ZUL_XML_IPC_HDR1_CHILDS(C)
#define ZUL_XML_IPC_HDR1_ATTRIBUTES(A, G)                      \
  A(format, ENUM, REQUIRED, "_INVALID__", ZUL_XML_IPC_FORMATS) \
  A(addr_reg, NUMBER, OPTIONAL, "1", "")                       \
  A(tlen, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_HDR1 : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IPC_HDR1, NONE)
};

// IPC_HDR2 (184): one header word given as the element's number. Made only by
// the parser.
#define ZUL_XML_IPC_HDR2_CHILDS(C)
#define ZUL_XML_IPC_HDR2_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_HDR2 : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IPC_HDR2, NUMBER)
};

// IPC_HDR3 (183): data << 16 | id << 12 | operation. Made only by the parser.
#define ZUL_XML_IPC_HDR3_CHILDS(C)
#define ZUL_XML_IPC_HDR3_ATTRIBUTES(A, G) \
  A(operation, NUMBER, OPTIONAL, "0", "") \
  A(id, NUMBER, OPTIONAL, "0", "")        \
  A(data, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_HDR3 : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IPC_HDR3, NONE)
};

// IPC_DATA (188): one data word of the command, its number.
#define ZUL_XML_IPC_DATA_CHILDS(C)
#define ZUL_XML_IPC_DATA_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_DATA : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IPC_DATA, NUMBER)
};

// CNOC_DELAY_ACTION (203): waits the cycles of its one DELAY_CYCLES child;
// `type` is a CNT filter text. No text.
#define ZUL_XML_CNOC_DELAY_ACTION_CHILDS(C) C(DELAY_CYCLES, delay_cycles, ONE)
#define ZUL_XML_CNOC_DELAY_ACTION_ATTRIBUTES(A, G) A(type, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(CNOC_DELAY_ACTION, NONE)
};

// DELAY_CYCLES (204): the cycle count, its number.
#define ZUL_XML_DELAY_CYCLES_CHILDS(C)
#define ZUL_XML_DELAY_CYCLES_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DELAY_CYCLES, NUMBER)
};

// =========================================================================================
// Casting, wait, operation, test-JTAG and hash-verification actions.

// CASTING_ACTION (215), standing for MULTICAST_ACTION (213) or
// MCAST_FILTER_ACTION (214): a multicast or multicast-filter action over
// sector addresses. `type` names CNT kinds. No text.
#define ZUL_XML_CASTING_ACTION_CHILDS(C) \
  C(EXCEPT_ADDRESS, except_address, ANY) \
  C(ADDRESS, address, ANY)
#define ZUL_XML_CASTING_ACTION_ATTRIBUTES(A, G) A(type, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(CASTING_ACTION, NONE)
};

// ADDRESS (217): one sector of a casting action, with its CNOC direction.
// linear_index to type form attribute.xy_address. No text, no children.
#define ZUL_XML_ADDRESS_CHILDS(C)
#define ZUL_XML_ADDRESS_ATTRIBUTES(A, G)                               \
  A(cnoc, ENUM, OPTIONAL, "_INVALID__", ZUL_XML_CNOC_DIRECTIONS)       \
  G(XY_ADDRESS, xy_address)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(ADDRESS, NONE)
};

// EXCEPT_ADDRESS (216): a sector to leave out, read as a sector address like
// ADDRESS. Made only by the parser.
#define ZUL_XML_EXCEPT_ADDRESS_CHILDS(C)
#define ZUL_XML_EXCEPT_ADDRESS_ATTRIBUTES(A, G)                        \
  A(cnoc, ENUM, OPTIONAL, "_INVALID__", ZUL_XML_CNOC_DIRECTIONS)       \
  G(XY_ADDRESS, xy_address)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_EXCEPT_ADDRESS : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(EXCEPT_ADDRESS, NONE)
};

// INTERRUPT_WAIT_ACTION (208): waits for an interrupt, at most `max_wait_time`
// (units of 256 cycles) or, the older way, its MAX_WAIT_TIME_MS child. No text.
#define ZUL_XML_INTERRUPT_WAIT_ACTION_CHILDS(C) C(MAX_WAIT_TIME_MS, max_wait_time_ms, AT_MOST_ONE)
#define ZUL_XML_INTERRUPT_WAIT_ACTION_ATTRIBUTES(A, G) A(max_wait_time, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(INTERRUPT_WAIT_ACTION, NONE)
};

// MAX_WAIT_TIME_MS (209): the wait in milliseconds, its number. Made only by
// the parser.
#define ZUL_XML_MAX_WAIT_TIME_MS_CHILDS(C)
#define ZUL_XML_MAX_WAIT_TIME_MS_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAX_WAIT_TIME_MS : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(MAX_WAIT_TIME_MS, NUMBER)
};

// OPERATION_ACTION (200): runs the operation of its one OPERATION child. No
// text, no attributes.
#define ZUL_XML_OPERATION_ACTION_CHILDS(C) C(OPERATION, operation, ONE)
#define ZUL_XML_OPERATION_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(OPERATION_ACTION, NONE)
};

// OPERATION (201): the operation code, its number.
#define ZUL_XML_OPERATION_CHILDS(C)
#define ZUL_XML_OPERATION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(OPERATION, NUMBER)
};

// TEST_JTAG_ACTION (244): a test JTAG command with its argument words. No text.
#define ZUL_XML_TEST_JTAG_ACTION_CHILDS(C) C(ARGUMENT, argument, ANY)
#define ZUL_XML_TEST_JTAG_ACTION_ATTRIBUTES(A, G) A(command, NUMBER, REQUIRED, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(TEST_JTAG_ACTION, NONE)
};

// ARGUMENT (245): one argument word, its number.
#define ZUL_XML_ARGUMENT_CHILDS(C)
#define ZUL_XML_ARGUMENT_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_ARGUMENT : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(ARGUMENT, NUMBER)
};

// VERIFY_HASH_ACTION (294): checks the digest of the data sent to `target`.
// No text.
#define ZUL_XML_VERIFY_HASH_ACTION_CHILDS(C) \
  C(DATA_HASH, data_hash, AT_MOST_ONE)       \
  C(TOTAL_DATA_SIZE, total_data_size, AT_MOST_ONE)
#define ZUL_XML_VERIFY_HASH_ACTION_ATTRIBUTES(A, G) A(target, STRING, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(VERIFY_HASH_ACTION, NONE)
};

// DATA_HASH (295): the expected digest as hexadecimal data (value.length,
// value.bytes).
#define ZUL_XML_DATA_HASH_CHILDS(C)
#define ZUL_XML_DATA_HASH_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_HASH : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DATA_HASH, HEX)
};

// TOTAL_DATA_SIZE (296): the size of the hashed data, its number.
#define ZUL_XML_TOTAL_DATA_SIZE_CHILDS(C)
#define ZUL_XML_TOTAL_DATA_SIZE_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_TOTAL_DATA_SIZE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(TOTAL_DATA_SIZE, NUMBER)
};
