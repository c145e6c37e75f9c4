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
//   class ... { ZUL_XML_ELEMENT_BODY(<KIND>, <form of its text>) };
// The body declares the constructor (taking the sub-class type), the child
// lists (vectors of the child class, named after the child kind in lower
// case), the `attribute` record (one typed field per attribute), `value` for
// elements with text, and the three child operations of the base.
//
// Forms of an element's own text: NONE (no text), NUMBER, STRING and HEX
// (required), OPTIONAL_STRING, and PIN_ROLE_NAME / PIN_STATE_NAME (a required
// enumeration name out of the pin roles or pin states).
//
// Count rules: ANY {{0}, {0xFFFFFFFF}}, AT_MOST_ONE {{0, 1}}, ONE {{1}},
// ONE_TO_FOUR {{1, 4}}, AT_MOST_TWO {{0, 2}}.
//
// The root of a description is FBGEN. Kinds that stand for no class of their
// own in the description's readers (firmware files, override blocks, input
// files, placeholders of automatic actions, QSPI and pin tables, ...) have
// classes here with the attributes their readers use.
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

#define ZUL_XML_TWO_D_COMPRESSION_MODES                                                                        \
  "ON|TARGET_ON|ADVANCE_ON|SEMI_ON|SEMI_TARGET_ON|SEMI_ADVANCE_ON|CRAM_ONLY_ON|CRAM_ONLY_TARGET_ON|"              \
  "CRAM_ONLY_ADVANCE_ON|CRAM_ONLY_SEMI_ON|CRAM_ONLY_SEMI_TARGET_ON|CRAM_ONLY_SEMI_ADVANCE_ON|ERAM_ONLY_ON|"        \
  "ERAM_ONLY_TARGET_ON|ERAM_ONLY_SEMI_ON|ERAM_ONLY_SEMI_TARGET_ON|OFF"
#define ZUL_XML_S4_MODES "OFF|ON|FULL|FRAGMENTED"
#define ZUL_XML_HASH_KINDS "SHA_NONE|SHA_256|SHA_384"
#define ZUL_XML_BITSTREAM_FORMATS "LSM|CBSSM|SDM"
#define ZUL_XML_DATA_PATTERNS "DAT|FIX|RANDOM"
#define ZUL_XML_LUT2_OPCODES                                                                                     \
  "LUT2_ZERO|LUT2_NOR|LUT2_ANDINVA|LUT2_INVA|LUT2_ANDINVB|LUT2_INVB|LUT2_XOR|LUT2_NAND|LUT2_AND|LUT2_XNOR|LUT2_B|" \
  "LUT2_ORINVA|LUT2_A|LUT2_ORINVB|LUT2_OR|LUT2_ONE"
#define ZUL_XML_ENABLE_SWITCH "DISABLE|ENABLE"
#define ZUL_XML_FLASH_WIDTHS "SINGLE|DUAL|QUAD"
// The kinds of firmware a firmware file may hold (the CNT it is loaded into).
#define ZUL_XML_FW_FILE_KINDS "LSM|CBSSM|AIB|IO|UIB|DIB|TASKEL|TASKEL_CAL|TASKEL3_SPICO|TASKEL3_SERDES"

// The enumeration names from `first` to `last`, joined by "|": the tile part
// codes and the pin roles are runs of the enumeration, kept only there.
inline std::string zul_xml_enum_name_run(ZUL_COMMON_XML_ENUM first, ZUL_COMMON_XML_ENUM last) {
  std::string names;
  for (uint32_t v = first; v <= last; ++v) names += (names.empty() ? "" : "|") + std::string(xml_enum_names[v]);
  return names;
}
// Joined and interned once: elements that declare them are made by the
// thousand, and their records refer to the one kept copy.
inline ZUL_COMMON_XML_DECL_TEXT zul_xml_taskel_types() {
  static const ZUL_COMMON_XML_DECL_TEXT names = ZUL_COMMON_XML_DECL_TEXT::intern(
      zul_xml_enum_name_run(ZUL_COMMON_XML_ENUM_Z1310A, ZUL_COMMON_XML_ENUM_Z1340B));
  return names;
}
inline ZUL_COMMON_XML_DECL_TEXT zul_xml_pin_roles() {
  static const ZUL_COMMON_XML_DECL_TEXT names = ZUL_COMMON_XML_DECL_TEXT::intern(
      zul_xml_enum_name_run(ZUL_COMMON_XML_ENUM_NA, ZUL_COMMON_XML_ENUM_nLOADFACTORY));
  return names;
}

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

// Where the bytes of a data element or of one of its sectors come from: the
// design image (DAT), a fixed pattern (FIX: value, raised by incr) or random.
#define ZUL_XML_DATA_SOURCE_FIELDS(F, m)  \
  F(m, incr, NUMBER, OPTIONAL, "0", "")  \
  F(m, value, NUMBER, OPTIONAL, "0", "") \
  F(m, data_pattern, ENUM, OPTIONAL, "_INVALID__", ZUL_XML_DATA_PATTERNS)

struct ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE {
  ZUL_XML_DATA_SOURCE_FIELDS(ZUL_XML_RECORD_FIELD, _)
};

// ----- the element classes ------------------------------------------------------------
// X(kind, form of its text, OWN when the class's own kind is a document tag
// or SHARED when the class stands only for the kinds listed in
// ZUL_XML_FBGEN_ASSEMBLER_SHARED_KINDS).
#define ZUL_XML_FBGEN_ASSEMBLER_CLASSES(X)    \
  X(CNOC_SEND_ACTION, NONE, OWN)              \
  X(COMMAND_HEADER, NONE, OWN)                \
  X(IPC_HDR0, NONE, OWN)                      \
  X(IPC_HDR1, NONE, OWN)                      \
  X(IPC_HDR2, NUMBER, OWN)                    \
  X(IPC_HDR3, NONE, OWN)                      \
  X(IPC_DATA, NUMBER, OWN)                    \
  X(CNOC_DELAY_ACTION, NONE, OWN)             \
  X(DELAY_CYCLES, NUMBER, OWN)                \
  X(CASTING_ACTION, NONE, SHARED)             \
  X(ADDRESS, NONE, OWN)                       \
  X(EXCEPT_ADDRESS, NONE, OWN)                \
  X(INTERRUPT_WAIT_ACTION, NONE, OWN)         \
  X(MAX_WAIT_TIME_MS, NUMBER, OWN)            \
  X(OPERATION_ACTION, NONE, OWN)              \
  X(OPERATION, NUMBER, OWN)                   \
  X(TEST_JTAG_ACTION, NONE, OWN)              \
  X(ARGUMENT, NUMBER, OWN)                    \
  X(VERIFY_HASH_ACTION, NONE, OWN)            \
  X(DATA_HASH, HEX, OWN)                      \
  X(TOTAL_DATA_SIZE, NUMBER, OWN)             \
  X(DATA, NONE, SHARED)                       \
  X(INFO, NONE, OWN)                          \
  X(FIRMWARE, NONE, OWN)                      \
  X(PARAM_TABLE, NONE, SHARED)                \
  X(FBGEN, NONE, OWN)                         \
  X(INPUT_FILE, NONE, OWN)                    \
  X(SOF_OPERATION, STRING, OWN)               \
  X(WRITEBACK_FILE, STRING, OWN)              \
  X(BITSTREAM, NONE, OWN)                     \
  X(CMF_SECTION, NONE, OWN)                   \
  X(MAIN_SECTION, NONE, SHARED)               \
  X(DEVELOPER, NONE, OWN)                     \
  X(MAIN_DESCRIPTOR, NONE, OWN)               \
  X(POWER_TABLE, NONE, OWN)                   \
  X(SETTINGS, NONE, OWN)                      \
  X(IF_ACTION, NONE, OWN)                     \
  X(IF_ACTION_END, NONE, OWN)                 \
  X(ACTIVE, NONE, OWN)                        \
  X(COMMENT_ACTION, STRING, OWN)              \
  X(CONFIG_TNM_ESRAM_ACTION, NONE, OWN)       \
  X(FLUSH, NONE, OWN)                         \
  X(NEW_CNT_MCAST_FILTER, NONE, OWN)          \
  X(PR_FIRMWARE, NONE, OWN)                   \
  X(FW_FILE, NONE, OWN)                       \
  X(SBLOCK_INFO, NONE, OWN)                   \
  X(DYN_VAL, NONE, OWN)                       \
  X(OB_VAL, NONE, OWN)                        \
  X(SSBLOCK_INFO, NONE, OWN)                  \
  X(PMSF_FILE, STRING, OWN)                   \
  X(SOF_FILE, STRING, OWN)                    \
  X(DAT_DIRECTORY, STRING, OWN)               \
  X(FIXED_ACTION, NONE, OWN)                  \
  X(FIRMWARE_VERSION, NUMBER, OWN)            \
  X(FLAGS, NONE, OWN)                         \
  X(FIRMWARE_ID, NUMBER, OWN)                 \
  X(INDEXSIZE_ACTION, NONE, OWN)              \
  X(HEX_FIRMWARE, NONE, OWN)                  \
  X(KEY_CHALLENGE_ACTION, NONE, OWN)          \
  X(TIMING_SYNC_ACTION, NONE, OWN)            \
  X(CHECK_CNT_STATUS_ACTION, NONE, OWN)       \
  X(NOP, NONE, OWN)                           \
  X(CONFIG_PIN_ACTION, NONE, OWN)             \
  X(PIN_ROLE, PIN_ROLE_NAME, OWN)             \
  X(PIN_STATE, PIN_STATE_NAME, OWN)           \
  X(SEND_REDUNDANCY_ACTION, NONE, OWN)        \
  X(INFO_TYPE, NUMBER, OWN)                   \
  X(FUSE_FILTER_ACTION, NONE, OWN)            \
  X(GENERIC_ACTION, NONE, OWN)                \
  X(RAW_DATA, NUMBER, OWN)                    \
  X(HPS_DOWNLOAD_ACTION, NONE, OWN)           \
  X(HPS_DATA, STRING, OWN)                    \
  X(ERAM_ABORT, NONE, OWN)                    \
  X(DUMMY_PADDING_BLOCK, OPTIONAL_STRING, OWN) \
  X(QSPI_TABLE, NONE, OWN)                    \
  X(DEVICE_SETTINGS, NONE, OWN)               \
  X(PIN_TABLE, NONE, OWN)                     \
  X(PIN, NONE, OWN)                           \
  X(IOSSM_FIRMWARE, NONE, OWN)                \
  X(TASKEL_FIRMWARE, NONE, OWN)               \
  X(PR_CRAM_WORKAROUND, NONE, OWN)            \
  X(OPTION_BITS, NONE, OWN)                   \
  X(TEST_BURNIN, NONE, OWN)                   \
  X(DEV_PROV_DATA, NONE, SHARED)              \
  X(GPO_SETUP, NONE, OWN)                     \
  X(VIAROM_XCVR_SETUP, NONE, OWN)             \
  X(VIAROM_HASH_CHECK, NONE, OWN)             \
  X(VIAROM_BRAM_SETUP, NONE, OWN)             \
  X(AIB_IGNORE_TASKEL_FWD_DATA, NONE, OWN)

// S(class kind, document kind): the kinds that a shared class stands for.
#define ZUL_XML_FBGEN_ASSEMBLER_SHARED_KINDS(S) \
  S(CASTING_ACTION, MULTICAST_ACTION)           \
  S(CASTING_ACTION, MCAST_FILTER_ACTION)        \
  S(DATA, CRAM)                                 \
  S(DATA, ERAM)                                 \
  S(DATA, CRAM_HIPI)                            \
  S(DATA, BBUS)                                 \
  S(DATA, IO_CSR)                               \
  S(DATA, AIB_CSR)                              \
  S(DATA, TASKEL_CSR)                           \
  S(DATA, HIP_MMBUS)                            \
  S(DATA, EHIP_MMBUS)                           \
  S(DATA, MMBUS2)                               \
  S(DATA, AIBAUX_REFCLK)                        \
  S(DATA, REGSCAN)                              \
  S(DATA, UIB_CSR)                              \
  S(DATA, UIB_BBUS)                             \
  S(DATA, DIB_BBUS)                             \
  S(DATA, ESRAM_BBUS)                           \
  S(DATA, BRAM)                                 \
  S(DATA, XCVR)                                 \
  S(PARAM_TABLE, IOSSM_PARAM_TABLE)             \
  S(PARAM_TABLE, UIBSSM_PARAM_TABLE)            \
  S(PARAM_TABLE, DIBSSM_PARAM_TABLE)            \
  S(PARAM_TABLE, JXRSSM_PARAM_TABLE)            \
  S(MAIN_SECTION, IO_MAIN_SECTION)              \
  S(MAIN_SECTION, FPGA_MAIN_SECTION)            \
  S(MAIN_SECTION, PR_MAIN_SECTION)              \
  S(MAIN_SECTION, ASIC_MAIN_SECTION)            \
  S(MAIN_SECTION, HPIO_MAIN_SECTION)            \
  S(MAIN_SECTION, DCIO_MAIN_SECTION)            \
  S(MAIN_SECTION, HPS_MAIN_SECTION)             \
  S(MAIN_SECTION, TEST_MAIN_SECTION)            \
  S(MAIN_SECTION, FBRC_MAIN_SECTION)            \
  S(MAIN_SECTION, DPB_MAIN_SECTION)             \
  S(DEV_PROV_DATA, DEV_PROV_NON_DIMK)           \
  S(DEV_PROV_DATA, DEV_PROV_DIMK)

#define ZUL_XML_FORWARD_DECLARE(KIND, VALUE, TAG) class ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND;
ZUL_XML_FBGEN_ASSEMBLER_CLASSES(ZUL_XML_FORWARD_DECLARE)
#undef ZUL_XML_FORWARD_DECLARE

// ----- forms of an element's own text ------------------------------------------------------
// Per form: the typed field `value`, and the value kind, presence rule,
// default, allowed names and field pointer handed to the element base.
#define ZUL_XML_VALUE_FIELD_NONE
#define ZUL_XML_VALUE_TYPE_NONE ZUL_XML_TYPE_NONE
#define ZUL_XML_VALUE_EXIST_NONE ZUL_XML_EXIST_INTERNAL
#define ZUL_XML_VALUE_DEFAULT_NONE ""
#define ZUL_XML_VALUE_ALLOWED_NONE ""
#define ZUL_XML_VALUE_PTR_NONE nullptr

#define ZUL_XML_VALUE_FIELD_NUMBER ZUL_XML_FIELD_NUMBER value{};
#define ZUL_XML_VALUE_TYPE_NUMBER ZUL_XML_TYPE_NUMBER
#define ZUL_XML_VALUE_EXIST_NUMBER ZUL_XML_EXIST_REQUIRED
#define ZUL_XML_VALUE_DEFAULT_NUMBER "0"
#define ZUL_XML_VALUE_ALLOWED_NUMBER ""
#define ZUL_XML_VALUE_PTR_NUMBER &value

#define ZUL_XML_VALUE_FIELD_STRING ZUL_XML_FIELD_STRING value;
#define ZUL_XML_VALUE_TYPE_STRING ZUL_XML_TYPE_STRING
#define ZUL_XML_VALUE_EXIST_STRING ZUL_XML_EXIST_REQUIRED
#define ZUL_XML_VALUE_DEFAULT_STRING ""
#define ZUL_XML_VALUE_ALLOWED_STRING ""
#define ZUL_XML_VALUE_PTR_STRING &value

#define ZUL_XML_VALUE_FIELD_OPTIONAL_STRING ZUL_XML_FIELD_STRING value;
#define ZUL_XML_VALUE_TYPE_OPTIONAL_STRING ZUL_XML_TYPE_STRING
#define ZUL_XML_VALUE_EXIST_OPTIONAL_STRING ZUL_XML_EXIST_OPTIONAL
#define ZUL_XML_VALUE_DEFAULT_OPTIONAL_STRING ""
#define ZUL_XML_VALUE_ALLOWED_OPTIONAL_STRING ""
#define ZUL_XML_VALUE_PTR_OPTIONAL_STRING &value

#define ZUL_XML_VALUE_FIELD_HEX ZUL_XML_FIELD_HEX value;
#define ZUL_XML_VALUE_TYPE_HEX ZUL_XML_TYPE_HEX
#define ZUL_XML_VALUE_EXIST_HEX ZUL_XML_EXIST_REQUIRED
#define ZUL_XML_VALUE_DEFAULT_HEX ""
#define ZUL_XML_VALUE_ALLOWED_HEX ""
#define ZUL_XML_VALUE_PTR_HEX &value

#define ZUL_XML_VALUE_FIELD_PIN_ROLE_NAME ZUL_XML_FIELD_ENUM value{};
#define ZUL_XML_VALUE_TYPE_PIN_ROLE_NAME ZUL_XML_TYPE_ENUM
#define ZUL_XML_VALUE_EXIST_PIN_ROLE_NAME ZUL_XML_EXIST_REQUIRED
#define ZUL_XML_VALUE_DEFAULT_PIN_ROLE_NAME "_INVALID__"
#define ZUL_XML_VALUE_ALLOWED_PIN_ROLE_NAME zul_xml_pin_roles()
#define ZUL_XML_VALUE_PTR_PIN_ROLE_NAME &value

#define ZUL_XML_VALUE_FIELD_PIN_STATE_NAME ZUL_XML_FIELD_ENUM value{};
#define ZUL_XML_VALUE_TYPE_PIN_STATE_NAME ZUL_XML_TYPE_ENUM
#define ZUL_XML_VALUE_EXIST_PIN_STATE_NAME ZUL_XML_EXIST_REQUIRED
#define ZUL_XML_VALUE_DEFAULT_PIN_STATE_NAME "_INVALID__"
#define ZUL_XML_VALUE_ALLOWED_PIN_STATE_NAME "DEASSERT|ASSERT"
#define ZUL_XML_VALUE_PTR_PIN_STATE_NAME &value

// ----- class body ------------------------------------------------------------------------
#define ZUL_XML_CHILD_LIST(KIND, list, RULE) std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND*> list;
#define ZUL_XML_ATTRIBUTE_FIELD(name, KIND, EXIST, default_text, allowed) ZUL_XML_FIELD_##KIND name{};
#define ZUL_XML_GROUP_FIELD(RECORD, member) ZUL_COMMON_XML_FBGEN_ASSEMBLER_##RECORD member;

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

// =========================================================================================
// Data, info, firmware and parameter tables.

// DATA (291), standing for one data kind (CRAM 273 ... XCVR 290): which
// design-image data of that kind goes into the section and how it is
// compressed and routed. incr, value and data_pattern form
// attribute.data_source. `interleave` and `cnoc4` are three-state: left open
// they fall back to the settings. No text.
#define ZUL_XML_DATA_CHILDS(C) C(INFO, info, ANY)
#define ZUL_XML_DATA_ATTRIBUTES(A, G)                                                    \
  A(sof_label, STRING, OPTIONAL, "", "")                                                 \
  G(DATA_SOURCE, data_source)                                                            \
  A(compression, BOOL, OPTIONAL, "true", "")                                             \
  A(second_sof_label, STRING, OPTIONAL, "", "")                                          \
  A(startup, ENUM, OPTIONAL, "AGGRESSIVE_ON", "AGGRESSIVE_ON|ALL_GROUP_ON|PER_GROUP_ON|OFF") \
  A(mcast, BOOL, OPTIONAL, "false", "")                                                  \
  A(two_d_compression, ENUM, OPTIONAL, "ON", ZUL_XML_TWO_D_COMPRESSION_MODES)            \
  A(interleave, TRISTATE, OPTIONAL, "tristate", "")                                      \
  A(enable_s4, ENUM, OPTIONAL, "ON", ZUL_XML_S4_MODES)                                   \
  A(mask_label, STRING, OPTIONAL, "", "")                                                \
  A(cnoc4, TRISTATE, OPTIONAL, "tristate", "")                                           \
  A(pr_mode, ENUM, OPTIONAL, "_INVALID__", "NONE|DENSE|SPARSE|CHECK")                    \
  A(type, STRING, OPTIONAL, "", "")                                                      \
  A(bitline_opcode, ENUM, OPTIONAL, "_INVALID__", ZUL_XML_LUT2_OPCODES)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DATA, NONE)
};

// INFO (292): one sector (or region) of a data element, with its own data
// source and frame ranges. cnoc_dir and group_sector_sequence are set by the
// expansion. incr, value and data_pattern form attribute.data_source;
// linear_index to type form attribute.xy_address. No text.
#define ZUL_XML_INFO_CHILDS(C) C(ACTIVE, active, ANY)
#define ZUL_XML_INFO_ATTRIBUTES(A, G)                                          \
  A(sof_label, STRING, OPTIONAL, "", "")                                       \
  A(gen_end_frame, NUMBER, OPTIONAL, "-1", "")                                 \
  A(gen_start_frame, NUMBER, OPTIONAL, "-1", "")                               \
  A(cnoc_dir, ENUM, INTERNAL, "_INVALID__", ZUL_XML_CNOC_DIRECTIONS)           \
  A(data_size, NUMBER, OPTIONAL, "0", "")                                      \
  A(delay, STRING, OPTIONAL, "", "")                                           \
  A(bitline_opcode, ENUM, OPTIONAL, "_INVALID__", ZUL_XML_LUT2_OPCODES)        \
  A(group_sector_sequence, NUMBER, INTERNAL, "-1", "")                         \
  G(DATA_SOURCE, data_source)                                                  \
  G(XY_ADDRESS, xy_address)                                                    \
  A(frame_size, STRING, OPTIONAL, "", "")                                      \
  A(taskel_type, ENUM, OPTIONAL, "_INVALID__", zul_xml_taskel_types())         \
  A(second_sof_label, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(INFO, NONE)
};

// FIRMWARE (264): a firmware image to embed, with a fallback source and path;
// `type` names the CNTs it is for, `filter` asks for a multicast filter in
// front of it. No text, no children.
#define ZUL_XML_FIRMWARE_CHILDS(C)
#define ZUL_XML_FIRMWARE_ATTRIBUTES(A, G)          \
  A(filepath, STRING, REQUIRED, "", "")            \
  A(filepath_if_fail, STRING, OPTIONAL, "", "")    \
  A(filter, BOOL, OPTIONAL, "false", "")           \
  A(source, STRING, OPTIONAL, "USER", "")          \
  A(source_if_fail, STRING, OPTIONAL, "", "")      \
  A(type, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FIRMWARE, NONE)
};

// PARAM_TABLE (256), standing for IOSSM_PARAM_TABLE (252), UIBSSM_PARAM_TABLE,
// DIBSSM_PARAM_TABLE or JXRSSM_PARAM_TABLE (255): the parameter table of one
// kind of sector manager. linear_index to type form attribute.xy_address. No
// text, no children.
#define ZUL_XML_PARAM_TABLE_CHILDS(C)
#define ZUL_XML_PARAM_TABLE_ATTRIBUTES(A, G)             \
  A(package_size, NUMBER, OPTIONAL, "2048", "")          \
  A(source, STRING, OPTIONAL, "", "")                    \
  A(interrupt_wait_time, NUMBER, OPTIONAL, "1000", "")   \
  G(XY_ADDRESS, xy_address)                              \
  A(filepath, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PARAM_TABLE, NONE)
};

// =========================================================================================
// The document: root, inputs, bitstream, sections, developer switches.

// FBGEN (302): the root of a description. A bitstream description holds one
// BITSTREAM, a firmware-file description one FW_FILE.
#define ZUL_XML_FBGEN_CHILDS(C)            \
  C(FW_FILE, fw_file, AT_MOST_ONE)         \
  C(SBLOCK_INFO, sblock_info, ANY)         \
  C(INPUT_FILE, input_file, AT_MOST_ONE)   \
  C(BITSTREAM, bitstream, AT_MOST_ONE)     \
  C(SETTINGS, settings, AT_MOST_ONE)       \
  C(SSBLOCK_INFO, ssblock_info, ANY)       \
  C(DEVELOPER, developer, AT_MOST_ONE)
#define ZUL_XML_FBGEN_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FBGEN, NONE)
};

// INPUT_FILE (225): the design images (and writeback data) the description
// reads, and equations over them.
#define ZUL_XML_INPUT_FILE_CHILDS(C)                \
  C(PMSF_FILE, pmsf_file, AT_MOST_TWO)              \
  C(SOF_OPERATION, sof_operation, ANY)              \
  C(SOF_FILE, sof_file, ANY)                        \
  C(DAT_DIRECTORY, dat_directory, AT_MOST_ONE)      \
  C(WRITEBACK_FILE, writeback_file, AT_MOST_ONE)
#define ZUL_XML_INPUT_FILE_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(INPUT_FILE, NONE)
};

// SOF_OPERATION (227): its text is an equation over labelled design images,
// `label` names the result.
#define ZUL_XML_SOF_OPERATION_CHILDS(C)
#define ZUL_XML_SOF_OPERATION_ATTRIBUTES(A, G)      \
  A(output, STRING, OPTIONAL, "", "")               \
  A(delete_after_used, BOOL, OPTIONAL, "false", "") \
  A(label, LABEL, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_SOF_OPERATION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(SOF_OPERATION, STRING)
};

// WRITEBACK_FILE (230): its text is the path of a writeback file.
#define ZUL_XML_WRITEBACK_FILE_CHILDS(C)
#define ZUL_XML_WRITEBACK_FILE_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_WRITEBACK_FILE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(WRITEBACK_FILE, STRING)
};

// BITSTREAM (231): the CMF section and the main sections, in bitstream order.
#define ZUL_XML_BITSTREAM_CHILDS(C)          \
  C(CMF_SECTION, cmf_section, AT_MOST_ONE)   \
  C(MAIN_SECTION, main_section, ONE_TO_FOUR)
#define ZUL_XML_BITSTREAM_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_BITSTREAM : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(BITSTREAM, NONE)
};

// CMF_SECTION (232): the SDM firmware image at the head of the bitstream.
#define ZUL_XML_CMF_SECTION_CHILDS(C)
#define ZUL_XML_CMF_SECTION_ATTRIBUTES(A, G)          \
  A(source, STRING, OPTIONAL, "USER", "")             \
  A(include_in_bitstream, BOOL, OPTIONAL, "true", "") \
  A(filepath, STRING, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_CMF_SECTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(CMF_SECTION, NONE)
};

// MAIN_SECTION (243), standing for IO_MAIN_SECTION (233) ... DPB_MAIN_SECTION
// (242): one main section of the bitstream. Its attributes repeat ten of the
// SETTINGS (same kinds, defaults and names, but `dump_golden` defaults to the
// empty text here); the section's own values lie over the settings.
#define ZUL_XML_MAIN_SECTION_CHILDS(C)                             \
  C(KEY_CHALLENGE_ACTION, key_challenge_action, ANY)               \
  C(TEST_JTAG_ACTION, test_jtag_action, ANY)                       \
  C(TIMING_SYNC_ACTION, timing_sync_action, ANY)                   \
  C(VIAROM_XCVR_SETUP, viarom_xcvr_setup, ANY)                     \
  C(OPERATION_ACTION, operation_action, ANY)                       \
  C(VIAROM_HASH_CHECK, viarom_hash_check, ANY)                     \
  C(TEST_BURNIN, test_burnin, ANY)                                 \
  C(NEW_CNT_MCAST_FILTER, new_cnt_mcast_filter, ANY)               \
  C(FLUSH, flush, ANY)                                             \
  C(INTERRUPT_WAIT_ACTION, interrupt_wait_action, ANY)             \
  C(DUMMY_PADDING_BLOCK, dummy_padding_block, ANY)                 \
  C(CASTING_ACTION, casting_action, ANY)                           \
  C(SEND_REDUNDANCY_ACTION, send_redundancy_action, ANY)           \
  C(PARAM_TABLE, param_table, ANY)                                 \
  C(IOSSM_FIRMWARE, iossm_firmware, AT_MOST_ONE)                   \
  C(HPS_DOWNLOAD_ACTION, hps_download_action, ANY)                 \
  C(MAIN_DESCRIPTOR, main_descriptor, AT_MOST_ONE)                 \
  C(CONFIG_PIN_ACTION, config_pin_action, ANY)                     \
  C(NOP, nop, ANY)                                                 \
  C(ERAM_ABORT, eram_abort, ANY)                                   \
  C(FIRMWARE, firmware, ANY)                                       \
  C(COMMENT_ACTION, comment_action, ANY)                           \
  C(DEV_PROV_DATA, dev_prov_data, ANY)                             \
  C(CONFIG_TNM_ESRAM_ACTION, config_tnm_esram_action, ANY)         \
  C(PR_FIRMWARE, pr_firmware, ANY)                                 \
  C(CHECK_CNT_STATUS_ACTION, check_cnt_status_action, ANY)         \
  C(GPO_SETUP, gpo_setup, ANY)                                     \
  C(TASKEL_FIRMWARE, taskel_firmware, AT_MOST_TWO)                 \
  C(PR_CRAM_WORKAROUND, pr_cram_workaround, ANY)                   \
  C(DATA, data, ANY)                                               \
  C(VIAROM_BRAM_SETUP, viarom_bram_setup, ANY)                     \
  C(CNOC_SEND_ACTION, cnoc_send_action, ANY)                       \
  C(VERIFY_HASH_ACTION, verify_hash_action, ANY)                   \
  C(CNOC_DELAY_ACTION, cnoc_delay_action, ANY)                     \
  C(OPTION_BITS, option_bits, ANY)                                 \
  C(GENERIC_ACTION, generic_action, ANY)                           \
  C(AIB_IGNORE_TASKEL_FWD_DATA, aib_ignore_taskel_fwd_data, ANY)
#define ZUL_XML_MAIN_SECTION_ATTRIBUTES(A, G)                                   \
  A(dump_golden, STRING, OPTIONAL, "", "")                                      \
  A(dummy_s4, BOOL, OPTIONAL, "false", "")                                      \
  A(hash, ENUM, OPTIONAL, "SHA_256", ZUL_XML_HASH_KINDS)                        \
  A(compression, BOOL, OPTIONAL, "true", "")                                    \
  A(gzip_store_mode, BOOL, OPTIONAL, "false", "")                               \
  A(two_d_compression, ENUM, OPTIONAL, "ON", ZUL_XML_TWO_D_COMPRESSION_MODES)   \
  A(interleave, BOOL, OPTIONAL, "true", "")                                     \
  A(enable_s4, ENUM, OPTIONAL, "ON", ZUL_XML_S4_MODES)                          \
  A(group_descriptor, BOOL, OPTIONAL, "true", "")                               \
  A(bitstream_format, ENUM, OPTIONAL, "SDM", ZUL_XML_BITSTREAM_FORMATS)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(MAIN_SECTION, NONE)
};

// DEVELOPER (301): switches for the people who tune the assembler.
#define ZUL_XML_DEVELOPER_CHILDS(C)
#define ZUL_XML_DEVELOPER_ATTRIBUTES(A, G)                 \
  A(preroutes, NUMBER, OPTIONAL, "15", "")                 \
  A(optimize_bitstream_action, BOOL, OPTIONAL, "true", "") \
  A(pr_sector_group, BOOL, OPTIONAL, "false", "")          \
  A(route_buffer_count, NUMBER, OPTIONAL, "240", "")       \
  A(mix_sector_group, BOOL, OPTIONAL, "false", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVELOPER : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DEVELOPER, NONE)
};

// =========================================================================================
// Main descriptor, power table and settings.

// MAIN_DESCRIPTOR (258): the section's main descriptor, with the tables the
// assembler writes into it.
#define ZUL_XML_MAIN_DESCRIPTOR_CHILDS(C)     \
  C(POWER_TABLE, power_table, AT_MOST_ONE)    \
  C(QSPI_TABLE, qspi_table, AT_MOST_ONE)      \
  C(PIN_TABLE, pin_table, AT_MOST_ONE)
#define ZUL_XML_MAIN_DESCRIPTOR_ATTRIBUTES(A, G) A(signature, BOOL, OPTIONAL, "true", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(MAIN_DESCRIPTOR, NONE)
};

// POWER_TABLE (259): the voltage regulator and its bus. The slave addresses
// stand in the order 4, 5, 7, 0, 1, 2, 3, 6 among the other attributes.
#define ZUL_XML_POWER_TABLE_CHILDS(C)
#define ZUL_XML_POWER_TABLE_ATTRIBUTES(A, G)                                                         \
  A(coefficient_r, NUMBER, OPTIONAL, "0", "")                                                        \
  A(page_command_support, ENUM, OPTIONAL, "DISABLE", ZUL_XML_ENABLE_SWITCH)                          \
  A(coefficient_b, NUMBER, OPTIONAL, "0", "")                                                        \
  A(slave_addr4, NUMBER, OPTIONAL, "0", "")                                                          \
  A(slave_addr5, NUMBER, OPTIONAL, "0", "")                                                          \
  A(coefficient_m, NUMBER, OPTIONAL, "0", "")                                                        \
  A(slave_addr7, NUMBER, OPTIONAL, "0", "")                                                          \
  A(slave_addr0, NUMBER, OPTIONAL, "0", "")                                                          \
  A(slave_addr1, NUMBER, OPTIONAL, "0", "")                                                          \
  A(slave_addr2, NUMBER, OPTIONAL, "0", "")                                                          \
  A(slave_addr3, NUMBER, OPTIONAL, "0", "")                                                          \
  A(feedback_read_error_margin, NUMBER, OPTIONAL, "0", "")                                           \
  A(slave_device_type, ENUM, OPTIONAL, "OTHER", "LTM4677|ISL82XX|RX6150|PV47XX|PV48XX|OTHER")        \
  A(volt_stable_delay, NUMBER, OPTIONAL, "10", "")                                                   \
  A(slave_addr6, NUMBER, OPTIONAL, "0", "")                                                          \
  A(version, NUMBER, OPTIONAL, "1", "")                                                              \
  A(vid_enable, ENUM, OPTIONAL, "DISABLE", ZUL_XML_ENABLE_SWITCH)                                    \
  A(initial_delay, NUMBER, OPTIONAL, "0", "")                                                        \
  A(vout_unit, ENUM, OPTIONAL, "VOLT", "VOLT|MILIVOLT")                                              \
  A(vout_format, ENUM, OPTIONAL, "AUTO", "AUTO|DIRECT|LINEAR")                                       \
  A(bus_speed_mode, ENUM, OPTIONAL, "100KHZ", "100KHZ|400KHZ")                                       \
  A(linear_format, NUMBER, OPTIONAL, "0", "")                                                        \
  A(mode, ENUM, OPTIONAL, "PMBUS_MASTER", "PMBUS_MASTER|PMBUS_SLAVE|PWM_MASTER")                     \
  A(page_command_payload, NUMBER, OPTIONAL, "255", "")                                               \
  A(fpga_release_delay, NUMBER, OPTIONAL, "10", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(POWER_TABLE, NONE)
};

// SETTINGS (299): the description-wide assembly settings. `gzip_vantor_mode`
// is three-state; `dump_golden` defaults to "OFF" here. The key update ratio
// defaults to 127, a value the section encryption accepts (0 or one less
// than a power of 2): a new key after every 254 data blocks of 16 bytes, so
// that a run and its 32-byte key fill 4 KB.
#define ZUL_XML_SETTINGS_CHILDS(C)
#define ZUL_XML_SETTINGS_ATTRIBUTES(A, G)                                       \
  A(dump_golden, STRING, OPTIONAL, "OFF", "")                                   \
  A(dummy_s4, BOOL, OPTIONAL, "false", "")                                      \
  A(encryption_key_select, NUMBER, OPTIONAL, "0", "")                           \
  A(hash, ENUM, OPTIONAL, "SHA_256", ZUL_XML_HASH_KINDS)                        \
  A(compression, BOOL, OPTIONAL, "true", "")                                    \
  A(encryption, STRING, OPTIONAL, "", "")                                       \
  A(encryption_update_ratio, NUMBER, OPTIONAL, "127", "")                       \
  A(group_descriptor, BOOL, OPTIONAL, "true", "")                               \
  A(one_cnoc_mode, BOOL, OPTIONAL, "false", "")                                 \
  A(swizzle_sof, ENUM, OPTIONAL, "ON", "ON|BA_ON|OFF")                          \
  A(two_d_compression, ENUM, OPTIONAL, "ON", ZUL_XML_TWO_D_COMPRESSION_MODES)   \
  A(gzip_vantor_mode, TRISTATE, OPTIONAL, "tristate", "")                       \
  A(interleave, BOOL, OPTIONAL, "true", "")                                     \
  A(cram_high_voltage, BOOL, OPTIONAL, "false", "")                             \
  A(enable_s4, ENUM, OPTIONAL, "ON", ZUL_XML_S4_MODES)                          \
  A(sdm_feature, ENUM, OPTIONAL, "AUTO", "AUTO|LITE|FULL")                      \
  A(gzip_store_mode, BOOL, OPTIONAL, "false", "")                               \
  A(bitstream_format, ENUM, OPTIONAL, "SDM", ZUL_XML_BITSTREAM_FORMATS)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(SETTINGS, NONE)
};

// =========================================================================================
// Conditional and generated elements.

// IF_ACTION (212): the actions that run only when `condition` holds. In a
// firmware file the assembler flattens it into an IF_ACTION with the
// condition only, the actions, and an IF_ACTION_END. It holds no IF_ACTION
// or IF_ACTION_END itself. No text.
#define ZUL_XML_IF_ACTION_CHILDS(C)                          \
  C(HEX_FIRMWARE, hex_firmware, ANY)                         \
  C(CNOC_SEND_ACTION, cnoc_send_action, ANY)                 \
  C(KEY_CHALLENGE_ACTION, key_challenge_action, ANY)         \
  C(CONFIG_PIN_ACTION, config_pin_action, ANY)               \
  C(CHECK_CNT_STATUS_ACTION, check_cnt_status_action, ANY)   \
  C(ERAM_ABORT, eram_abort, ANY)                             \
  C(TIMING_SYNC_ACTION, timing_sync_action, ANY)             \
  C(OPERATION_ACTION, operation_action, ANY)                 \
  C(COMMENT_ACTION, comment_action, ANY)                     \
  C(CNOC_DELAY_ACTION, cnoc_delay_action, ANY)               \
  C(FUSE_FILTER_ACTION, fuse_filter_action, ANY)             \
  C(INTERRUPT_WAIT_ACTION, interrupt_wait_action, ANY)       \
  C(GENERIC_ACTION, generic_action, ANY)                     \
  C(NOP, nop, ANY)                                           \
  C(CASTING_ACTION, casting_action, ANY)                     \
  C(SEND_REDUNDANCY_ACTION, send_redundancy_action, ANY)
#define ZUL_XML_IF_ACTION_ATTRIBUTES(A, G) A(condition, STRING, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IF_ACTION, NONE)
};

// IF_ACTION_END (181): the end of a flattened IF_ACTION group.
#define ZUL_XML_IF_ACTION_END_CHILDS(C)
#define ZUL_XML_IF_ACTION_END_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION_END : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IF_ACTION_END, NONE)
};

// ACTIVE (111): one frame range of a sector (end before start, as declared).
#define ZUL_XML_ACTIVE_CHILDS(C)
#define ZUL_XML_ACTIVE_ATTRIBUTES(A, G)     \
  A(end_frame, NUMBER, REQUIRED, "0", "")   \
  A(start_frame, NUMBER, REQUIRED, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_ACTIVE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(ACTIVE, NONE)
};

// COMMENT_ACTION (202): its text is the comment.
#define ZUL_XML_COMMENT_ACTION_CHILDS(C)
#define ZUL_XML_COMMENT_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMENT_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(COMMENT_ACTION, STRING)
};

// CONFIG_TNM_ESRAM_ACTION (268): configures one eSRAM at (cnoc_x, cnoc_y)
// with `bitsize` bits of `data`.
#define ZUL_XML_CONFIG_TNM_ESRAM_ACTION_CHILDS(C)
#define ZUL_XML_CONFIG_TNM_ESRAM_ACTION_ATTRIBUTES(A, G) \
  A(bitsize, NUMBER, REQUIRED, "0", "")                  \
  A(reserved, NUMBER, OPTIONAL, "0", "")                 \
  A(data, HEX, REQUIRED, "", "")                         \
  A(cnoc_x, NUMBER, REQUIRED, "0", "")                   \
  A(cnoc_y, NUMBER, REQUIRED, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_TNM_ESRAM_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(CONFIG_TNM_ESRAM_ACTION, NONE)
};

// FLUSH (250): a flush marker among a main section's children.
#define ZUL_XML_FLUSH_CHILDS(C)
#define ZUL_XML_FLUSH_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FLUSH : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FLUSH, NONE)
};

// NEW_CNT_MCAST_FILTER (249): the data that follow collect their sectors in a
// new multicast filter list.
#define ZUL_XML_NEW_CNT_MCAST_FILTER_CHILDS(C)
#define ZUL_XML_NEW_CNT_MCAST_FILTER_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_NEW_CNT_MCAST_FILTER : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(NEW_CNT_MCAST_FILTER, NONE)
};

// PR_FIRMWARE (269): the partial-reconfiguration firmware of a section, for
// the sectors of multicast filter list `mcast_filter_index`.
#define ZUL_XML_PR_FIRMWARE_CHILDS(C)
#define ZUL_XML_PR_FIRMWARE_ATTRIBUTES(A, G)                                               \
  A(filepath, STRING, REQUIRED, "", "")                                                    \
  A(filepath_if_fail, STRING, OPTIONAL, "", "")                                            \
  A(source, STRING, OPTIONAL, "USER", "")                                                  \
  A(mode, ENUM, OPTIONAL, "ACTIVE_ONLY", "ACTIVE_ONLY|ACTIVE_OR_ALL|LOAD_ALL_IF_ANY_ACTIVE") \
  A(source_if_fail, STRING, OPTIONAL, "", "")                                              \
  A(mcast_filter_index, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_FIRMWARE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PR_FIRMWARE, NONE)
};

// =========================================================================================
// Firmware files and their actions.

// FW_FILE (179): a firmware file for the CNTs of kind `type` (the firmware
// kind, also the default CNT type of its CNOC sends and casts): its actions,
// HEX firmware and, before the assembler flattens them, IF_ACTION groups.
// It takes every kind an IF_ACTION holds, since flattening lifts those into
// the file.
#define ZUL_XML_FW_FILE_CHILDS(C)                            \
  C(FIXED_ACTION, fixed_action, ANY)                         \
  C(HEX_FIRMWARE, hex_firmware, ANY)                         \
  C(IF_ACTION, if_action, ANY)                               \
  C(IF_ACTION_END, if_action_end, ANY)                       \
  C(CNOC_SEND_ACTION, cnoc_send_action, ANY)                 \
  C(KEY_CHALLENGE_ACTION, key_challenge_action, ANY)         \
  C(CONFIG_PIN_ACTION, config_pin_action, ANY)               \
  C(CHECK_CNT_STATUS_ACTION, check_cnt_status_action, ANY)   \
  C(ERAM_ABORT, eram_abort, ANY)                             \
  C(TIMING_SYNC_ACTION, timing_sync_action, ANY)             \
  C(OPERATION_ACTION, operation_action, ANY)                 \
  C(COMMENT_ACTION, comment_action, ANY)                     \
  C(CNOC_DELAY_ACTION, cnoc_delay_action, ANY)               \
  C(INDEXSIZE_ACTION, indexsize_action, ANY)                 \
  C(FUSE_FILTER_ACTION, fuse_filter_action, ANY)             \
  C(INTERRUPT_WAIT_ACTION, interrupt_wait_action, ANY)       \
  C(GENERIC_ACTION, generic_action, ANY)                     \
  C(NOP, nop, ANY)                                           \
  C(CASTING_ACTION, casting_action, ANY)                     \
  C(SEND_REDUNDANCY_ACTION, send_redundancy_action, ANY)     \
  C(TEST_JTAG_ACTION, test_jtag_action, ANY)                 \
  C(FIRMWARE, firmware, ANY)                                 \
  C(DUMMY_PADDING_BLOCK, dummy_padding_block, ANY)           \
  C(FLUSH, flush, ANY)                                       \
  C(CONFIG_TNM_ESRAM_ACTION, config_tnm_esram_action, ANY)   \
  C(VERIFY_HASH_ACTION, verify_hash_action, ANY)
#define ZUL_XML_FW_FILE_ATTRIBUTES(A, G) A(type, ENUM, REQUIRED, "_INVALID__", ZUL_XML_FW_FILE_KINDS)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FW_FILE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FW_FILE, NONE)
};

// FIXED_ACTION (196): the firmware's fixed action; the run's arguments may
// give the firmware id and version instead of the children.
#define ZUL_XML_FIXED_ACTION_CHILDS(C)                 \
  C(FIRMWARE_VERSION, firmware_version, AT_MOST_ONE)   \
  C(FLAGS, flags, AT_MOST_ONE)                         \
  C(FIRMWARE_ID, firmware_id, AT_MOST_ONE)
#define ZUL_XML_FIXED_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FIXED_ACTION, NONE)
};

// FIRMWARE_VERSION (197): the firmware version word, its number.
#define ZUL_XML_FIRMWARE_VERSION_CHILDS(C)
#define ZUL_XML_FIRMWARE_VERSION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE_VERSION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FIRMWARE_VERSION, NUMBER)
};

// FLAGS (198): the fixed action's flag word, read by position: `secure`
// (bit 15), `pause_point` (bit 1, the firmware has pause points), `last`
// (bit 0) and `user_flags` (bits 16 to 31).
#define ZUL_XML_FLAGS_CHILDS(C)
#define ZUL_XML_FLAGS_ATTRIBUTES(A, G)           \
  A(secure, BOOL, OPTIONAL, "false", "")         \
  A(pause_point, BOOL, OPTIONAL, "false", "")    \
  A(last, BOOL, OPTIONAL, "false", "")           \
  A(user_flags, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FLAGS : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FLAGS, NONE)
};

// FIRMWARE_ID (199): the firmware id, its number.
#define ZUL_XML_FIRMWARE_ID_CHILDS(C)
#define ZUL_XML_FIRMWARE_ID_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE_ID : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FIRMWARE_ID, NUMBER)
};

// INDEXSIZE_ACTION (206): the flags and address registers 1 to 7 (16 bits
// each); the run's arguments may give them instead. Read as raw text.
#define ZUL_XML_INDEXSIZE_ACTION_CHILDS(C)
#define ZUL_XML_INDEXSIZE_ACTION_ATTRIBUTES(A, G) \
  A(flags, NUMBER, OPTIONAL, "0", "")             \
  A(areg1, NUMBER, OPTIONAL, "0", "")             \
  A(areg2, NUMBER, OPTIONAL, "0", "")             \
  A(areg3, NUMBER, OPTIONAL, "0", "")             \
  A(areg4, NUMBER, OPTIONAL, "0", "")             \
  A(areg5, NUMBER, OPTIONAL, "0", "")             \
  A(areg6, NUMBER, OPTIONAL, "0", "")             \
  A(areg7, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(INDEXSIZE_ACTION, NONE)
};

// HEX_FIRMWARE (180): tile firmware from a HEX file that the generator turns
// into data: `size` in KB (0: the kind's default), the firmware condition
// text, `taskel` (AIB firmware of a transceiver tile), and the bytes that the
// last word keeps in reverse order. The run's arguments may replace
// `filepath`.
#define ZUL_XML_HEX_FIRMWARE_CHILDS(C)
#define ZUL_XML_HEX_FIRMWARE_ATTRIBUTES(A, G)          \
  A(size, NUMBER, OPTIONAL, "0", "")                   \
  A(condition, STRING, OPTIONAL, "", "")               \
  A(taskel, BOOL, OPTIONAL, "false", "")               \
  A(reverse_last_byte_size, NUMBER, OPTIONAL, "0", "") \
  A(filepath, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_HEX_FIRMWARE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(HEX_FIRMWARE, NONE)
};

// =========================================================================================
// Further actions.

// KEY_CHALLENGE_ACTION (189), TIMING_SYNC_ACTION (193), CHECK_CNT_STATUS_ACTION
// (205), NOP (194): actions without attributes or children.
#define ZUL_XML_KEY_CHALLENGE_ACTION_CHILDS(C)
#define ZUL_XML_KEY_CHALLENGE_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_KEY_CHALLENGE_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(KEY_CHALLENGE_ACTION, NONE)
};
#define ZUL_XML_TIMING_SYNC_ACTION_CHILDS(C)
#define ZUL_XML_TIMING_SYNC_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_TIMING_SYNC_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(TIMING_SYNC_ACTION, NONE)
};
#define ZUL_XML_CHECK_CNT_STATUS_ACTION_CHILDS(C)
#define ZUL_XML_CHECK_CNT_STATUS_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_CHECK_CNT_STATUS_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(CHECK_CNT_STATUS_ACTION, NONE)
};
#define ZUL_XML_NOP_CHILDS(C)
#define ZUL_XML_NOP_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_NOP : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(NOP, NONE)
};

// CONFIG_PIN_ACTION (190): drives one SDM pin of a role to a state.
#define ZUL_XML_CONFIG_PIN_ACTION_CHILDS(C) \
  C(PIN_ROLE, pin_role, ONE)                \
  C(PIN_STATE, pin_state, ONE)
#define ZUL_XML_CONFIG_PIN_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_PIN_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(CONFIG_PIN_ACTION, NONE)
};

// PIN_ROLE (191): a pin role name (NA ... nLOADFACTORY) as its text.
#define ZUL_XML_PIN_ROLE_CHILDS(C)
#define ZUL_XML_PIN_ROLE_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PIN_ROLE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PIN_ROLE, PIN_ROLE_NAME)
};

// PIN_STATE (192): DEASSERT or ASSERT as its text.
#define ZUL_XML_PIN_STATE_CHILDS(C)
#define ZUL_XML_PIN_STATE_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PIN_STATE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PIN_STATE, PIN_STATE_NAME)
};

// SEND_REDUNDANCY_ACTION (218): sends the redundancy information of its one
// INFO_TYPE child.
#define ZUL_XML_SEND_REDUNDANCY_ACTION_CHILDS(C) C(INFO_TYPE, info_type, ONE)
#define ZUL_XML_SEND_REDUNDANCY_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_SEND_REDUNDANCY_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(SEND_REDUNDANCY_ACTION, NONE)
};

// INFO_TYPE (219): the kind of redundancy information, its number.
#define ZUL_XML_INFO_TYPE_CHILDS(C)
#define ZUL_XML_INFO_TYPE_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO_TYPE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(INFO_TYPE, NUMBER)
};

// FUSE_FILTER_ACTION (207): the filter type and the filter value, read in
// this order.
#define ZUL_XML_FUSE_FILTER_ACTION_CHILDS(C)
#define ZUL_XML_FUSE_FILTER_ACTION_ATTRIBUTES(A, G) \
  A(filter_type, NUMBER, REQUIRED, "0", "")         \
  A(filter_value, NUMBER, REQUIRED, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_FUSE_FILTER_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(FUSE_FILTER_ACTION, NONE)
};

// GENERIC_ACTION (210): an action given word by word, header included.
#define ZUL_XML_GENERIC_ACTION_CHILDS(C) C(RAW_DATA, raw_data, ANY)
#define ZUL_XML_GENERIC_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_GENERIC_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(GENERIC_ACTION, NONE)
};

// RAW_DATA (211): one word of a generic action, its number.
#define ZUL_XML_RAW_DATA_CHILDS(C)
#define ZUL_XML_RAW_DATA_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_RAW_DATA : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(RAW_DATA, NUMBER)
};

// HPS_DOWNLOAD_ACTION (220): loads the pieces of its HPS_DATA children into
// the HPS on-chip RAM.
#define ZUL_XML_HPS_DOWNLOAD_ACTION_CHILDS(C) C(HPS_DATA, hps_data, ANY)
#define ZUL_XML_HPS_DOWNLOAD_ACTION_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(HPS_DOWNLOAD_ACTION, NONE)
};

// HPS_DATA (221): its text is the source (a ".dat", ".bin", ".hex" or ".ihex"
// file, or "SOF:" and an item of the design image); `size` fixes the range
// length (0: the data's own), `address` is the load address.
#define ZUL_XML_HPS_DATA_CHILDS(C)
#define ZUL_XML_HPS_DATA_ATTRIBUTES(A, G) \
  A(size, NUMBER, OPTIONAL, "0", "")      \
  A(address, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DATA : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(HPS_DATA, STRING)
};

// ERAM_ABORT (195): aborts the ERAM of sector (x, y) (a whole firmware file's
// CNT when both are absent): request, `delay` cycles, then a flush of
// `word_count` zero words.
#define ZUL_XML_ERAM_ABORT_CHILDS(C)
#define ZUL_XML_ERAM_ABORT_ATTRIBUTES(A, G)  \
  A(x, NUMBER, OPTIONAL, "0", "")            \
  A(y, NUMBER, OPTIONAL, "0", "")            \
  A(delay, NUMBER, OPTIONAL, "0", "")        \
  A(word_count, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_ERAM_ABORT : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(ERAM_ABORT, NONE)
};

// DUMMY_PADDING_BLOCK (251): `count` padding blocks of 4 KB carrying its
// text as a comment (none when empty), numbered " #i" when `numbering` is on.
#define ZUL_XML_DUMMY_PADDING_BLOCK_CHILDS(C)
#define ZUL_XML_DUMMY_PADDING_BLOCK_ATTRIBUTES(A, G) \
  A(count, NUMBER, OPTIONAL, "1", "")                \
  A(numbering, BOOL, OPTIONAL, "false", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DUMMY_PADDING_BLOCK : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DUMMY_PADDING_BLOCK, OPTIONAL_STRING)
};

// =========================================================================================
// Tables of the main descriptor.

// QSPI_TABLE (260): the QSPI flash devices: `flash_count_minus_one` + 1
// flashes, flash i using the DEVICE_SETTINGS named by "flash<i>_map" ("0" to
// "3"; empty beyond the count), and three switches of the flash interface.
#define ZUL_XML_QSPI_TABLE_CHILDS(C) C(DEVICE_SETTINGS, device_settings, ONE_TO_FOUR)
#define ZUL_XML_QSPI_TABLE_ATTRIBUTES(A, G)                                       \
  A(reset, ENUM, OPTIONAL, "ACTIVE", "ACTIVE|INACTIVE")                           \
  A(reset_polarity, ENUM, OPTIONAL, "LOW", "LOW|HIGH")                            \
  A(chip_select, ENUM, OPTIONAL, "INDIVIDUAL", "INDIVIDUAL|EXTERNALLY_DECODE")    \
  A(flash_count_minus_one, NUMBER, OPTIONAL, "0", "")                             \
  A(flash0_map, STRING, OPTIONAL, "", "")                                         \
  A(flash1_map, STRING, OPTIONAL, "", "")                                         \
  A(flash2_map, STRING, OPTIONAL, "", "")                                         \
  A(flash3_map, STRING, OPTIONAL, "", "")                                         \
  A(flash4_map, STRING, OPTIONAL, "", "")                                         \
  A(flash5_map, STRING, OPTIONAL, "", "")                                         \
  A(flash6_map, STRING, OPTIONAL, "", "")                                         \
  A(flash7_map, STRING, OPTIONAL, "", "")                                         \
  A(flash8_map, STRING, OPTIONAL, "", "")                                         \
  A(flash9_map, STRING, OPTIONAL, "", "")                                         \
  A(flash10_map, STRING, OPTIONAL, "", "")                                        \
  A(flash11_map, STRING, OPTIONAL, "", "")                                        \
  A(flash12_map, STRING, OPTIONAL, "", "")                                        \
  A(flash13_map, STRING, OPTIONAL, "", "")                                        \
  A(flash14_map, STRING, OPTIONAL, "", "")                                        \
  A(flash15_map, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_QSPI_TABLE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(QSPI_TABLE, NONE)
};

// DEVICE_SETTINGS (261): the commands and timing of one kind of QSPI flash;
// the QSPI table record takes them by position (27 attributes, the widths
// SINGLE, DUAL or QUAD, `four_byte_addressing` a switch, the rest numbers).
#define ZUL_XML_DEVICE_SETTINGS_CHILDS(C)
#define ZUL_XML_DEVICE_SETTINGS_ATTRIBUTES(A, G)                                 \
  A(read_data_width, ENUM, OPTIONAL, "SINGLE", ZUL_XML_FLASH_WIDTHS)             \
  A(read_dummy_cycles, NUMBER, OPTIONAL, "0", "")                                \
  A(read_address_width, ENUM, OPTIONAL, "SINGLE", ZUL_XML_FLASH_WIDTHS)          \
  A(program_address_width, ENUM, OPTIONAL, "SINGLE", ZUL_XML_FLASH_WIDTHS)       \
  A(program_data_width, ENUM, OPTIONAL, "SINGLE", ZUL_XML_FLASH_WIDTHS)          \
  A(four_byte_addressing, BOOL, OPTIONAL, "false", "")                           \
  A(read_command, NUMBER, OPTIONAL, "0", "")                                     \
  A(status_dummy_cycles, NUMBER, OPTIONAL, "0", "")                              \
  A(device_id, NUMBER, OPTIONAL, "0", "")                                        \
  A(erase_command, NUMBER, OPTIONAL, "0", "")                                    \
  A(program_command, NUMBER, OPTIONAL, "0", "")                                  \
  A(sector_size, NUMBER, OPTIONAL, "0", "")                                      \
  A(fast_read_command, NUMBER, OPTIONAL, "0", "")                                \
  A(erase_time, NUMBER, OPTIONAL, "0", "")                                       \
  A(program_time, NUMBER, OPTIONAL, "0", "")                                     \
  A(reset_time, NUMBER, OPTIONAL, "0", "")                                       \
  A(write_status_time, NUMBER, OPTIONAL, "0", "")                                \
  A(write_enable_command, NUMBER, OPTIONAL, "0", "")                             \
  A(read_status_command, NUMBER, OPTIONAL, "0", "")                              \
  A(write_status_command, NUMBER, OPTIONAL, "0", "")                             \
  A(device_size, NUMBER, OPTIONAL, "0", "")                                      \
  A(enter_four_byte_command, NUMBER, OPTIONAL, "0", "")                          \
  A(exit_four_byte_command, NUMBER, OPTIONAL, "0", "")                           \
  A(reset_enable_command, NUMBER, OPTIONAL, "0", "")                             \
  A(reset_command, NUMBER, OPTIONAL, "0", "")                                    \
  A(command_width, ENUM, OPTIONAL, "SINGLE", ZUL_XML_FLASH_WIDTHS)               \
  A(status_mask, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVICE_SETTINGS : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DEVICE_SETTINGS, NONE)
};

// PIN_TABLE (262): roles of SDM pins, over those the design's options give.
#define ZUL_XML_PIN_TABLE_CHILDS(C) C(PIN, pin, ANY)
#define ZUL_XML_PIN_TABLE_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PIN_TABLE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PIN_TABLE, NONE)
};

// PIN (263): SDM pin `index` (0 to 31) takes `role`.
#define ZUL_XML_PIN_CHILDS(C)
#define ZUL_XML_PIN_ATTRIBUTES(A, G)        \
  A(index, NUMBER, REQUIRED, "0", "")       \
  A(role, ENUM, REQUIRED, "_INVALID__", zul_xml_pin_roles())
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PIN : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PIN, NONE)
};

// =========================================================================================
// Placeholders that the assembler expands for the design.

// IOSSM_FIRMWARE (257): the IO sector managers' calibration firmware, made per
// IO sector from the design image, with a fallback.
#define ZUL_XML_IOSSM_FIRMWARE_CHILDS(C)
#define ZUL_XML_IOSSM_FIRMWARE_ATTRIBUTES(A, G)     \
  A(filepath, STRING, REQUIRED, "", "")             \
  A(source_if_fail, STRING, OPTIONAL, "", "")       \
  A(filepath_if_fail, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_IOSSM_FIRMWARE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(IOSSM_FIRMWARE, NONE)
};

// TASKEL_FIRMWARE (271): firmware for the transceiver tiles present on the
// device, with a fallback.
#define ZUL_XML_TASKEL_FIRMWARE_CHILDS(C)
#define ZUL_XML_TASKEL_FIRMWARE_ATTRIBUTES(A, G)    \
  A(source, STRING, OPTIONAL, "USER", "")           \
  A(filepath, STRING, REQUIRED, "", "")             \
  A(source_if_fail, STRING, OPTIONAL, "", "")       \
  A(filepath_if_fail, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_TASKEL_FIRMWARE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(TASKEL_FIRMWARE, NONE)
};

// PR_CRAM_WORKAROUND (272): extra CRAM data over the frame ranges `frames`
// (pairs of numbers) for the sectors of the labels `include` that no other
// data (of the labels `exclude`, when given) uses.
#define ZUL_XML_PR_CRAM_WORKAROUND_CHILDS(C)
#define ZUL_XML_PR_CRAM_WORKAROUND_ATTRIBUTES(A, G) \
  A(include, STRING, REQUIRED, "", "")              \
  A(frames, STRING, REQUIRED, "", "")               \
  A(exclude, STRING, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_CRAM_WORKAROUND : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PR_CRAM_WORKAROUND, NONE)
};

// OPTION_BITS (297): the SEU option bits of every CRAM sector (less the
// EXCEPT_ADDRESS ones), or of the one sector it addresses; times in
// microseconds, `max_seu_sector_per_group` 0 for one database row.
// linear_index to type form attribute.xy_address.
#define ZUL_XML_OPTION_BITS_CHILDS(C) C(EXCEPT_ADDRESS, except_address, ANY)
#define ZUL_XML_OPTION_BITS_ATTRIBUTES(A, G)                        \
  G(XY_ADDRESS, xy_address)                                         \
  A(data, NUMBER, OPTIONAL, "0", "")                                \
  A(seu_start_or_interval_time, NUMBER, OPTIONAL, "0", "")          \
  A(seu_schedule_repeat_time, NUMBER, OPTIONAL, "0", "")            \
  A(message, ENUM, OPTIONAL, "UNICAST", "UNICAST|MULTICAST")        \
  A(max_seu_sector_per_group, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPTION_BITS : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(OPTION_BITS, NONE)
};

// TEST_BURNIN (248): a burn-in test JTAG command when the design asks for it;
// the design's options give the arguments the element leaves out.
#define ZUL_XML_TEST_BURNIN_CHILDS(C)
#define ZUL_XML_TEST_BURNIN_ATTRIBUTES(A, G) \
  A(command, NUMBER, OPTIONAL, "0", "")      \
  A(arg0, NUMBER, OPTIONAL, "0", "")         \
  A(arg1, NUMBER, OPTIONAL, "0", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_BURNIN : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(TEST_BURNIN, NONE)
};

// DEV_PROV_DATA (267), standing for DEV_PROV_NON_DIMK (265) or DEV_PROV_DIMK
// (266): device-provisioning commands, given as children or, without
// children, taken from the request.
#define ZUL_XML_DEV_PROV_DATA_CHILDS(C)           \
  C(OPERATION_ACTION, operation_action, ANY)      \
  C(TEST_JTAG_ACTION, test_jtag_action, ANY)
#define ZUL_XML_DEV_PROV_DATA_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEV_PROV_DATA : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DEV_PROV_DATA, NONE)
};

// GPO_SETUP (270), VIAROM_XCVR_SETUP (246), VIAROM_HASH_CHECK (247),
// VIAROM_BRAM_SETUP (293), AIB_IGNORE_TASKEL_FWD_DATA (298): placeholders
// whose actions come from the design image.
#define ZUL_XML_GPO_SETUP_CHILDS(C)
#define ZUL_XML_GPO_SETUP_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_GPO_SETUP : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(GPO_SETUP, NONE)
};
#define ZUL_XML_VIAROM_XCVR_SETUP_CHILDS(C)
#define ZUL_XML_VIAROM_XCVR_SETUP_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_VIAROM_XCVR_SETUP : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(VIAROM_XCVR_SETUP, NONE)
};
#define ZUL_XML_VIAROM_HASH_CHECK_CHILDS(C)
#define ZUL_XML_VIAROM_HASH_CHECK_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_VIAROM_HASH_CHECK : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(VIAROM_HASH_CHECK, NONE)
};
#define ZUL_XML_VIAROM_BRAM_SETUP_CHILDS(C)
#define ZUL_XML_VIAROM_BRAM_SETUP_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_VIAROM_BRAM_SETUP : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(VIAROM_BRAM_SETUP, NONE)
};
#define ZUL_XML_AIB_IGNORE_TASKEL_FWD_DATA_CHILDS(C)
#define ZUL_XML_AIB_IGNORE_TASKEL_FWD_DATA_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_AIB_IGNORE_TASKEL_FWD_DATA : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(AIB_IGNORE_TASKEL_FWD_DATA, NONE)
};

// =========================================================================================
// Descriptor overrides and inputs.

// SBLOCK_INFO (222): overrides of the fields of generator block `name`.
#define ZUL_XML_SBLOCK_INFO_CHILDS(C) C(DYN_VAL, dyn_val, ANY)
#define ZUL_XML_SBLOCK_INFO_ATTRIBUTES(A, G) A(name, STRING, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_SBLOCK_INFO : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(SBLOCK_INFO, NONE)
};

// DYN_VAL (223): the overrides of the options of block `name`.
#define ZUL_XML_DYN_VAL_CHILDS(C) C(OB_VAL, ob_val, ANY)
#define ZUL_XML_DYN_VAL_ATTRIBUTES(A, G) A(name, STRING, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DYN_VAL : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DYN_VAL, NONE)
};

// OB_VAL (224): option `name` takes the bytes `value`; __hidden__ lists the
// sections it applies to (empty: all).
#define ZUL_XML_OB_VAL_CHILDS(C)
#define ZUL_XML_OB_VAL_ATTRIBUTES(A, G)  \
  A(name, STRING, REQUIRED, "", "")      \
  A(value, HEX, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_OB_VAL : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(OB_VAL, NONE)
};

// SSBLOCK_INFO (300): an override block that this assembler does not read.
#define ZUL_XML_SSBLOCK_INFO_CHILDS(C)
#define ZUL_XML_SSBLOCK_INFO_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_SSBLOCK_INFO : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(SSBLOCK_INFO, NONE)
};

// PMSF_FILE (226): its text is the path of a ".pmsf" or ".cpsf" design image,
// `label` its name (the first one without a label is "I AM PMSF").
#define ZUL_XML_PMSF_FILE_CHILDS(C)
#define ZUL_XML_PMSF_FILE_ATTRIBUTES(A, G) A(label, LABEL, OPTIONAL, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_PMSF_FILE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(PMSF_FILE, STRING)
};

// SOF_FILE (228): its text is the path of a ".sof" design image, `label` its
// name.
#define ZUL_XML_SOF_FILE_CHILDS(C)
#define ZUL_XML_SOF_FILE_ATTRIBUTES(A, G) A(label, LABEL, REQUIRED, "", "")
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_SOF_FILE : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(SOF_FILE, STRING)
};

// DAT_DIRECTORY (229): its text is the folder that prefixes the names of sector data files.
#define ZUL_XML_DAT_DIRECTORY_CHILDS(C)
#define ZUL_XML_DAT_DIRECTORY_ATTRIBUTES(A, G)
class ZUL_COMMON_XML_FBGEN_ASSEMBLER_DAT_DIRECTORY : public ZUL_COMMON_XML_ELEMENT {
  ZUL_XML_ELEMENT_BODY(DAT_DIRECTORY, STRING)
};
