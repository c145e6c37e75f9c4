// velmar_common_code: the encoders that turn action elements of an assembly
// description into SDM actions.
//
// Every encoder appends exactly one block record to the caller's block list,
// holding one action and exactly as large as it: a little-endian header (the
// action code, looked up by the element kind's name in the ACTION category,
// and the action's size in bytes) followed by the action's payload. The family
// assembler packs these pieces into 4 KB action blocks afterwards
// (VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data).
//
// VELMAR_COMMON_EXPANSION, beside them, builds new description elements in
// memory (data elements per sector group, JTAG test and operation actions,
// multicast filters and the firmware they guard, CNOC sends, IO calibration
// firmware, parameter tables, via-ROM CBSSM sequences, the SEU schedule of the
// design's sectors and the sector managers' general-purpose outputs) that the
// family assembler puts into the description before the encoders run.
//
// Both are defined in velmar_common_code.cpp and the velmar_common_code_*.cpp
// units beside it, one per job (CNOC send, casting, IF conditions, tables,
// HPS download, expansions, firmware expansions, SEU schedule and GPO).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_data.h"  // VELMAR_JTAG_CMD_DATA
#include "velmar/device/velmar_database.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common_xml_fbgen_assembler_auto_export.h"


namespace PB {
class OPTIONS;
}
namespace bytes {
class writer;  // the action writers' cursor (bytes.h); only the encoders' units use it
}

// General-purpose-output set-up of one sector manager, read from the design's
// options: the transitions of its outputs in rising cycle order. The records
// are tracked; each owns the records below it.
struct VELMAR_GPO_BIT_STATE {
  uint32_t bit_index = 0;  // output number
  uint8_t state = 0;       // the level the output takes
};
struct VELMAR_GPO_TIMESTAMP {
  uint32_t cycle = 0;  // clock cycle of the transition
  std::vector<velmar::tracked_ptr<VELMAR_GPO_BIT_STATE>> bit_states;
};
struct VELMAR_SECTOR_GPO {
  uint32_t x = 0;  // grid x
  uint32_t y = 0;  // grid y
  std::vector<velmar::tracked_ptr<VELMAR_GPO_TIMESTAMP>> transitions;
};

// One compiled bracket group (or the root) of an IF condition: its name
// ("#n", "#root") and its bytecode.
struct VELMAR_IF_CONDITION {
  std::string label;
  std::vector<uint8_t> condition;
};

// Sources of HPS download data in the design image; `context` is the caller's
// (the family assembler). The bytes and list stay the caller's.
struct ZUL_VELMAR_BOOTLOADER;
using VELMAR_HPS_HANDOFF_CALLBACK = const uint8_t* (*)(uint32_t& size, void* context);
using VELMAR_HPS_DDR_CALLBACK = const uint8_t* (*)(uint32_t& size, void* context, const std::string& name);
using VELMAR_HPS_BOOTLOADER_CALLBACK = std::vector<ZUL_VELMAR_BOOTLOADER*>* (*)(void* context);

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


  // ----- CNOC send -------------------------------------------------------------
  // CNOC_SEND_ACTION: destination word (direction mask, bit 24 the IOSSM
  // branch), `sync_after`, then the packet words of the children in order.
  // cnt_type is the caller's default for the element's `type`; force_west and
  // test_mode go to the database's direction lookups.
  static void create_cnoc_send_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* action,
                                      std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, VELMAR_DATABASE* database,
                                      ZUL_COMMON_XML_ENUM cnt_type, bool force_west, bool test_mode);
  // True when the element addresses its sector by "x" and "y", false when by
  // "cnoc_x" and "cnoc_y"; any other mix is an internal error naming the
  // caller's file and line.
  static bool check_address_xy(ZUL_COMMON_XML_ELEMENT* element, const std::string& file, unsigned long line);

  // ----- casting and sector lists -------------------------------------------------
  // MULTICAST_ACTION or MCAST_FILTER_ACTION: per direction (WEST, EAST,
  // TEST_WEST, TEST_EAST) a u16 count, then the address words of the sectors
  // of its ADDRESS children, or of whole CNTs named by its `type` (less its
  // EXCEPT_ADDRESS children), in CNOC order.
  static void create_casting_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION* action,
                                    std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, VELMAR_DATABASE* database,
                                    bool force_west, bool test_mode, ZUL_COMMON_XML_ENUM cnt_type,
                                    const std::string& file, unsigned long line);
  // SECTOR_LIST_ACTION over the sectors of a data group, in list order or in
  // the order their group_sector_sequence numbers give; each address word is
  // written `multiply` times in a row.
  static void create_sector_list_action(const std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO*>& info,
                                        std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, VELMAR_DATABASE* database,
                                        bool force_west, bool test_mode, uint32_t multiply);

  // ----- IF conditions ---------------------------------------------------------------
  // IF_ACTION: two u16 counts left 0, then the condition's bytecode padded to
  // whole words.
  static void create_if_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION* action,
                               std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // Closes the last IF_ACTION of the list: writes the numbers of action
  // records and 4 KB data blocks that follow it into its counts.
  static void update_if_action(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);

  // ----- verify-hash action and descriptor tables --------------------------------------
  // VERIFY_HASH_ACTION (80 bytes): the data size, the expected 48-byte digest
  // and the CNOC packet that asks the CBSSM to verify block-RAM ("bram") or
  // transceiver ("xcvr") data.
  static void create_verify_hash_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION* action,
                                        std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);
  // Writes the 42-byte power table into the caller's buffer; bytes 32 to 38
  // are left as they are.
  static void get_power_table(uint8_t*& power_data, const ZUL_COMMON_XML_FBGEN_ASSEMBLER_POWER_TABLE* power_table);
  // Writes the QSPI table (2 words, then 12 per device setting; at most 200
  // bytes) into the caller's buffer and its length in bytes into `length`.
  static void get_qspi_table(uint32_t*& qspi_data, ZUL_COMMON_XML_FBGEN_ASSEMBLER_QSPI_TABLE* qspi_table,
                             uint32_t& length);

  // ----- HPS download and bootloader -------------------------------------------------
  // HPS_DOWNLOAD_ACTION: gathers the pieces its HPS_DATA children name (files,
  // or design-image items through the callbacks), checks their OCRAM ranges,
  // zlib-compresses their concatenation into new tracked block_size arrays
  // appended to `hps_data` (which must come empty) and appends the action
  // with the ranges. Returns the compressed size. The OCRAM window runs from
  // ocram_start to 0xFFE60000 on "cinderpeak", else to 0xFFE40000.
  static uint32_t create_hps_download_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION* action,
                                             std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                             std::vector<uint8_t*>& hps_data, VELMAR_HPS_HANDOFF_CALLBACK handoff,
                                             VELMAR_HPS_DDR_CALLBACK ddr, VELMAR_HPS_BOOTLOADER_CALLBACK bootloader,
                                             void* context, const std::string& family, uint32_t block_size,
                                             uint32_t ocram_start);
  // Reads a bootloader from a ".hex"/".ihex" file into new records (the list
  // must come empty), each range checked against the OCRAM window with a
  // unit of 8. Returns "Fail to read hex file <path>: " and the reader's line
  // and reason ("line 7: checksum 0x3C, expected 0x3D") when the file cannot
  // be read, else the empty text.
  static std::string get_bootloader(const std::string& path, std::vector<ZUL_VELMAR_BOOTLOADER*>& bootloader,
                                    const std::string& family, uint32_t ocram_start);

 private:
  // Checks one HPS range (start on the unit, inside the window, no byte
  // shared with a listed range) and lists it; its length is the fixed size
  // (or the data size) rounded up to the unit.
  static void check_hps_address_range(std::vector<uint32_t>& addrs, std::vector<uint32_t>& sizes, uint32_t address,
                                      uint32_t data_size, uint32_t fixed_size, uint32_t ocram_start,
                                      uint32_t ocram_end, uint32_t unit);
  // Appends the piece cut or zero-padded to the range length.
  static void push_hps_concatenate_data(std::vector<uint8_t>& concatenation, const uint8_t* data, uint32_t data_size,
                                        uint32_t range_length, uint32_t unit);
  // Appends a zero-filled, tracked block of `size` bytes (at least 8, a
  // multiple of 4) and returns a writer over it.
  static bytes::writer create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t size,
                                                     VELMAR_BISTREAM_BLOCK_TYPE type);
  // The same, with the action header written: the writer stands at the payload.
  static bytes::writer create_bitstream_action_block(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, uint32_t action,
                                                     uint32_t size, VELMAR_BISTREAM_BLOCK_TYPE type);

  // The writer of the three casting kinds (casting_type "MULTICAST_ACTION",
  // "MCAST_FILTER_ACTION" or "SECTOR_LIST_ACTION"). An address without a
  // direction takes its sector's; an empty list needs empty_address.
  static void create_casting_action(const std::string& casting_type, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                    VELMAR_DATABASE* database,
                                    std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS*>& addresses,
                                    bool empty_address, bool force_west, bool test_mode, uint32_t multiply);
  // CNT kind mask of a casting type text ("SECTOR|IO", ...) or, without one,
  // of the caller's CNT type: bit 0 SECTOR, 1 AIB, 2 IO, 3 UIB, 4 DIB.
  static uint32_t get_casting_cnt_type_value(ZUL_COMMON_XML_ENUM cnt_type, const std::string& type,
                                             const std::string& file, unsigned long line);
  // The one CNT name ("SECTOR", "AIB", "IO", "UIB" or "DIB") that the mask
  // names; a mask of several kinds is an internal error.
  static std::string get_casting_cnt_type_string(ZUL_COMMON_XML_ENUM cnt_type, const std::string& type,
                                                 const std::string& file, unsigned long line);
  // New tracked ADDRESS elements for every sector of the first CNT of the
  // name, in grid order (x outer, y inner), positions without a sector left out.
  static std::vector<velmar::tracked_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS>> get_cnt_casting_action_address(
      VELMAR_DATABASE* database, const std::string& cnt_name);

  // IF condition compiler.
  static std::vector<uint8_t> get_condition(std::string condition);
  static std::string get_rid_if_condition_operation_redundancy_char(std::string& condition,
                                                                    const std::string& extra);
  static bool is_additional_no_space_chars(char c, char previous, char next, const std::string& extra);
  static std::vector<uint8_t> get_linear_if_condition(std::vector<VELMAR_IF_CONDITION>& conditions,
                                                      const std::string& label, const std::string& equation);
  static void perform_if_condition(std::vector<VELMAR_IF_CONDITION>& conditions, const std::string& label,
                                   bool inverted, std::vector<uint8_t>& condition, int operation);
  static void push_back_label_or_data(std::vector<VELMAR_IF_CONDITION>& conditions, std::vector<uint8_t>& condition,
                                      const std::string& label, bool inverted);
  static void push_back_label(std::vector<uint8_t>& condition, const std::string& label, bool inverted);
};

// Factories of new description elements. Every element made here goes to
// the caller (alone or in a vector, in the order of creation), who puts it
// into the tree. Packed sector addresses are y << 16 | x.
class VELMAR_EXPORT VELMAR_COMMON_EXPANSION {
 public:
  VELMAR_COMMON_EXPANSION() = delete;

  // One DATA element of the template's kind per inner list, carrying the
  // template's labels and switches and one INFO child per sector address
  // (with the template's data source).
  static std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*> create_datas(std::vector<std::vector<uint32_t>> list_list,
                                                                       ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data);
  // One TEST_JTAG_ACTION per command, an ARGUMENT child per whole argument word.
  static std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION*> create_dev_prov_data(
      std::vector<VELMAR_JTAG_CMD_DATA*> commands);
  // One OPERATION_ACTION whose OPERATION child holds the value.
  static std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION*> create_operation_action(uint32_t operation);
  // The burn-in TEST_JTAG_ACTION: the element's command (0x614 when it has
  // none) and its two arguments, each falling back to the caller's.
  static ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION* create_burnin_test_jtag(
      ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_BURNIN* test_burnin, uint32_t arg0, uint32_t arg1);
  // An MCAST_FILTER_ACTION of the type with one ADDRESS per sector; with a
  // database the addresses are resolved in the CNT the type names and put
  // into CNOC order.
  static ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION* create_mcast_filter_action(const std::string& type,
                                                                                  std::vector<uint32_t> addresses,
                                                                                  VELMAR_DATABASE* database);
  // A multicast filter and the FIRMWARE element it guards, or nothing when
  // the filter would leave no CNT to load (see the table in the source).
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_filtered_firmware(
      bool filter, ZUL_COMMON_XML_ENUM mode, std::vector<uint32_t> addresses, VELMAR_DATABASE* database,
      const std::string& filter_type, const std::string& source, const std::string& filepath,
      const std::string& source_if_fail, const std::string& filepath_if_fail, const std::string& warning);
  // One CNOC_SEND_ACTION per AIB sector telling its manager to ignore data
  // forwarded to its tile, then one CNOC_DELAY_ACTION of 1024 cycles.
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_aib_ignore_taskel_fwd_data_cnoc_send_action(
      std::vector<uint32_t> ignored_list);
  // Puts the address values of the elements into CNOC order (key cnoc_y << 8
  // | cnoc_x, stable on equal keys); the elements stay where they are. With
  // write_xy the grid x and y move too (written as attributes).
  static void reorder_cnoc_address(std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ADDRESS*>& addresses, bool write_xy);
  // Writes attributes "x" and "y" of the element and the same values into its address record.
  static void set_address(ZUL_COMMON_XML_ELEMENT* element, ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS& address,
                          uint32_t x, uint32_t y);
  // Writes "data_pattern" and, for FIX, "value" and "incr".
  static void set_data_source(ZUL_COMMON_XML_ELEMENT* element, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE source);

  // ----- firmware, parameter tables and via-ROM sequences ----------------------------
  // Per value k: a multicast filter of the IO CNT with that one value, then a
  // FIRMWARE element "IO_FW_CALCODE_<k>" from the design image (with the
  // fall-backs); one empty IO filter closes the run.
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_iossm_firmwares(std::vector<uint32_t> firmware_list,
                                                                     const std::string& source_if_fail,
                                                                     const std::string& filepath_if_fail);
  // One parameter table of the kind (IOSSM, UIBSSM, DIBSSM or JXRSSM) per
  // packed position, taking source, file path, wait time and package size
  // from the template; without a template path the path is named after the
  // position (braskel IOSSM tables after their place in the list).
  static std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE*> create_param_tables(
      std::vector<uint32_t> list, ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE* param_table, ZUL_COMMON_XML_ENUM type,
      const std::string& family);
  // One VERIFY_HASH_ACTION of the target with its TOTAL_DATA_SIZE and DATA_HASH.
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_verify_hash_action(const std::string& target,
                                                                        uint32_t total_data_size,
                                                                        const std::vector<uint8_t>& digest);
  // The CBSSM sequences (CNOC send, delay of 1024 cycles, interrupt wait of
  // 4096) that load block RAM or transceiver data from the via-ROM, or check
  // the via-ROM's 48-byte digest given as 96 hexadecimal characters.
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_viarom_bram_setup(uint32_t first, uint32_t second);
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_viarom_xcvr_setup(uint32_t first, uint32_t second,
                                                                       uint32_t third);
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_viarom_hash_check(const std::string& hash);

  // ----- SEU option bits ----------------------------------------------------------------
  // A list of groups of packed sector addresses, one inner list per SEU group.
  using sector_groups = std::vector<std::vector<uint32_t>>;

  // Deals the addresses round robin into ceil(n / max_seu_sectors) groups
  // (`sectors` must come in empty; an empty list needs a limit of 0).
  static void get_option_bits_group(std::vector<uint32_t> list, uint32_t max_seu_sectors, sector_groups& sectors);
  // Splits the device's sectors (one per inner list of full_address), less
  // the excepted ones, into regular, priority and blacklisted groups as the
  // options mark them, with the group limits of the regular and priority
  // lists. max_seu_sectors 0 takes the database's.
  static void get_option_bits_group(sector_groups full_address,
                                    std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_EXCEPT_ADDRESS*>& except_addresses,
                                    VELMAR_DATABASE* database, uint32_t max_seu_sectors, const PB::OPTIONS* option,
                                    sector_groups& normal_sectors, uint32_t& max_seu_normal_sectors,
                                    sector_groups& priority_sectors, uint32_t& max_seu_priority_sectors,
                                    sector_groups& blacklisted_sectors);
  static uint32_t get_total_sector_count(const sector_groups& groups);
  // The SEU schedule of the options for total_device_sector_count sectors in
  // groups of max_seu_sectors (0: the database's): flags (bit 0 auto
  // correction), repeat time and group interval in clock cycles; all 0 when
  // SEU is off. Unless skip_minimum is set the repeat time is at least the
  // options' minimum interval. Returns true.
  static bool get_option_data(VELMAR_DATABASE* database, const PB::OPTIONS* option,
                              uint32_t total_device_sector_count, uint32_t& flags, uint32_t& repeat_time,
                              uint32_t& group_interval, uint32_t clock_mhz, uint32_t max_seu_sectors,
                              bool skip_minimum);
  // One option-bit CNOC send per sector of the groups, all sectors of a
  // group starting at the same offset and groups one interval apart (every
  // offset 0xFFFFFFFF for the blacklisted list), then a CNOC delay of 1024
  // cycles. Values come from the options where the switches say so and
  // options are given, else from the description (times in milliseconds).
  // A summary line goes to `messages`.
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_option_bits_cnoc_send_action(
      sector_groups address, VELMAR_DATABASE* database, const PB::OPTIONS* option, bool flags_from_options,
      uint32_t flags, bool repeat_from_options, uint32_t repeat_time_ms, bool interval_from_options,
      uint32_t group_interval_ms, uint32_t clock_mhz, uint32_t max_seu_sectors, bool priority, bool blacklisted,
      std::vector<VELMAR_MSG>* messages);
  // The option-bit CNOC send of one sector: flags, repeat time and start
  // offset in clock cycles.
  static ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* create_option_bits_cnoc_send_action(
      uint32_t x, uint32_t y, bool unicast, uint32_t flags, uint32_t repeat_time, uint32_t start_offset);

  // ----- general-purpose outputs -------------------------------------------------------
  // The GPO set-up of every core sector whose manager has outputs enabled
  // with usage "postuser": one transition, at the cycle their timingseq
  // texts give. The caller owns the records.
  static std::vector<velmar::tracked_ptr<VELMAR_SECTOR_GPO>> get_gpo_setup(const PB::OPTIONS* option,
                                                                           uint32_t unused);
  // One GPO CNOC send per record, then a CNOC delay of 1024 cycles and an
  // interrupt wait of 4096; the records stay the caller's.
  static std::vector<ZUL_COMMON_XML_ELEMENT*> create_gpo_cnoc_send_action(std::vector<VELMAR_SECTOR_GPO*> gpos);
};
