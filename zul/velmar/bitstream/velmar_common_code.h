// velmar_common_code: the encoders that turn action elements of an assembly
// description into SDM actions.
//
// Every encoder appends exactly one block record to the caller's block list,
// holding one action and exactly as large as it: a little-endian header (the
// action code, looked up by the element kind's name in the ACTION category,
// and the action's size in bytes) followed by the action's payload. The family
// assembler packs these pieces into 4 KB action blocks afterwards
// (VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "velmar.h"
#include "velmar_bitstream_format.h"
#include "velmar_common.h"
#include "zul_common_xml_fbgen_assembler_auto_export.h"

class VELMAR_EXPORT VELMAR_COMMON_ACTION {
 public:
  VELMAR_COMMON_ACTION() = delete;

  // A block of block_size bytes (type 0x2010C). With a comment it holds one
  // COMMENT_ACTION carrying the text and the zero bytes after it end the
  // action list; without one it is all zero.
  static void create_dummy_padding_block(const std::string& comment, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                         uint32_t block_size);
  // COMMENT_ACTION: the element's text, zero-padded to a multiple of 4 bytes.
  static void create_comment_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMENT_ACTION* action,
                                    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // TIMING_SYNC_ACTION or CHECK_CNT_STATUS_ACTION: the 8-byte header alone.
  static void create_no_child_no_attribute_action(ZUL_COMMON_XML_ELEMENT* action,
                                                  std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // OPERATION_ACTION: the value of its OPERATION child.
  static void create_operation_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION* action,
                                      std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // CNOC_DELAY_ACTION: the cycle count of its DELAY_CYCLES child.
  static void create_cnoc_delay_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION* action,
                                       std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // INTERRUPT_WAIT_ACTION: `max_wait_time` (units of 256 cycles) or, the older
  // form, its MAX_WAIT_TIME_MS child times 1000.
  static void create_interrupt_wait_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION* action,
                                           std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // SEND_REDUNDANCY_ACTION: the value of its INFO_TYPE child.
  static void create_send_redundancy_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_SEND_REDUNDANCY_ACTION* action,
                                            std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // FUSE_FILTER_ACTION: the filter type and the filter value.
  static void create_fuse_filter_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FUSE_FILTER_ACTION* action,
                                        std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // CONFIG_PIN_ACTION: the PIN_ROLE and PIN_STATE codes of its children, u16 each.
  static void create_config_pin_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_PIN_ACTION* action,
                                       std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // TEST_JTAG_ACTION: `command` | argument count << 12, then the argument words.
  static void create_test_jtag_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION* action,
                                      std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // CONFIG_TNM_ESRAM_ACTION: reserved and bit size (u16 each), the eSRAM's
  // CNOC address word, then the bytes of `data`.
  static void create_config_tnm_esram_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_TNM_ESRAM_ACTION* action,
                                             std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // FIXED_ACTION of a firmware (block type 0x20103): firmware id (also stored
  // in firmware_id), item count, flags, firmware version, then the 32 bytes of
  // each item. pause_point must come in false; it turns true when the FLAGS
  // child announces pause points. The arguments "firmware_id" and
  // "firmware_version" of `arg`, when given, win over the children.
  static void create_fixed_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION* action,
                                  std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t& firmware_id,
                                  bool& pause_point, std::vector<uint8_t*>* items, VELMAR_CMD_ARG* arg);
  // GENERIC_ACTION: its RAW_DATA words as they stand, header included; the
  // block type follows the first word (the action code).
  static void create_generic_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_GENERIC_ACTION* action,
                                    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // INDEXSIZE_ACTION: the flags and address registers 1 to 7 (u16 each), from
  // the arguments "indexsize_flags" and "indexsize_aregs" where they give a
  // value, else from the element's attributes.
  static void create_indexsize_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION* action,
                                      std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, VELMAR_CMD_ARG* arg);

 private:
  // Appends a zero-filled, tracked block of `size` bytes (at least 8, a
  // multiple of 4) and returns a writer over it.
  static bytes::writer create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t size,
                                                     VELMAR_BISTREAM_BLOCK_TYPE type);
  // The same, with the action header written: the writer stands at the payload.
  static bytes::writer create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t action,
                                                     uint32_t size, VELMAR_BISTREAM_BLOCK_TYPE type);
};
