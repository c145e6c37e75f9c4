// zul_fbgen: our stand-in of the suite's FBGEN bitstream generator. It builds
// the configuration data of sector groups from the device database. This
// header is the generator's interface: the factory, the generator object, its
// blocks, its parameter block and its data groups. Blocks and their arguments
// are served from the family and device NPCF data of the device database
// (zul_fbgen_generator.h).
//
// What the stand-in makes, so that the assembler's own checks accept it:
// - Channel data: the sector data handed in with set_data, unchanged (the
//   stand-in does not compress), cut to whole bytes of its bit size, padded
//   with zeros to a multiple of 4 bytes per sector. A group puts the data of
//   a block added with direction 0 (add_block, or add_direction_block with
//   0) on channel 0 (DC0), with direction 1 on channel 1 (DC1), in the order
//   the blocks were added.
// - Group descriptor: one SECTOR_GROUP_ACTION (its code is the generator
//   fact ACTION_CODES/SECTOR_GROUP_ACTION of the device database), little
//   endian words:
//     0 code, 4 size in bytes, 8 block count, 12 sector count, 16 0,
//     20 AES flag 0; then per channel (DC0, DC1) a 12-byte header
//     (threads, templates in bits 0-7, 0) with, for a channel holding data,
//     one thread record of 17 words (channel byte count, sector count, data
//     type, 14 zero words) and one template record of 6 words (first sector
//     x, first sector y, bits of the first sector, 3 zero words); then the
//     routing map of (block count + 31) / 32 words, bit k set when 4 KB block
//     k of the group's data goes to DC1.
//   The blocks are those the assembler cuts from the two channels: one
//   channel alone gives ceil(size / 4096) blocks of it; two channels of at
//   most 4096 bytes give DC0's block then DC1's; larger channels interleave
//   DC0 and DC1 block by block until each runs out.
// - Libraries, 2D library, S4 set-up and codebooks: none unless the
//   parameter block asks for compression, 2D compression or S4; then bytes
//   of a fixed pattern whose sizes are generator facts of the device
//   database (block FBGEN_SIZES of the NPCF "fbgen").
// Everything is deterministic: blocks are processed on any thread, each
// block by itself; a group's output depends only on its blocks' data.
// The data handed to a block's set_data is read, never written, and must stay
// valid until the groups that collect it have been copied out: the stand-in
// does not compress, so it reads whole-word data where it lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Family formats of the generator.
enum FBGEN_BK_FAMILY_FORMAT : uint32_t {
  FBGEN_BK_FAMILY_FORMAT_BRASKEL = 0,
  FBGEN_BK_FAMILY_FORMAT_HERONDALE = 1,
  FBGEN_BK_FAMILY_FORMAT_CINDERPEAK = 2,
};

// Results of process_pcfs.
enum FBGEN_ERROR : uint32_t {
  FBGEN_NO_ERROR = 0,
  FBGEN_ERROR_NPCF_MISSING = 1,  // the family or device NPCF was not loaded
};

// Partial-reconfiguration modes of the parameter block (the PR_MODE codes).
enum FBGEN_BK_PR_MODE : uint32_t {
  FBGEN_BK_PR_NONE = 0,
  FBGEN_BK_PR_DENSE = 1,
  FBGEN_BK_PR_SPARSE = 2,
  FBGEN_BK_PR_CHECK = 3,
};

// Firmware types and conditions of firmware groups.
inline constexpr uint32_t FBGEN_BK_UNKNOWN_FW_TYPE = 0xFFFFFFFF;
inline constexpr uint32_t FBGEN_UNKNOWN_FW_CONDITION = 0xFFFFFFFF;

// The parameter block: the settings the assembler writes for the generator
// as a whole (get_mgr_param of the generator) and for one sector block (of
// its owner). All fields start at zero.
struct FBGEN_MGR_PARAM {
  uint8_t bk_compression = 0;        // compression on
  uint8_t bk_s4_mode = 0;            // S4 redundancy: 0 OFF, 1 ON, 2 FULL, 3 FRAGMENTED
  uint8_t bk_s4_dummy = 0;           // dummy S4 data
  uint32_t bk_2d_compression = 0;    // 2D word: bit 0 CRAM, 1 ERAM, 3 target, 4 advance
  uint8_t bk_gzip_store = 0;         // store-only compression
  uint8_t bk_family_flag = 0;        // family-specific compression flag
  uint32_t pr_mode = 0;              // FBGEN_BK_PR_MODE
  uint8_t bk_sdm_full = 0;           // the SDM runs the full feature set
  uint32_t bk_family = 0;            // FBGEN_BK_FAMILY_FORMAT
  uint8_t bk_cram_high_voltage = 0;
  uint8_t bk_asic_mode = 0;          // structured-ASIC section
  uint8_t bk_cnoc_test_mode = 0;     // CNOC test mode (TEST section)
  uint8_t bk_format_flag = 0;        // SDM bitstream format
  uint8_t bk_one_cnoc_mode = 0;
  // Firmware groups.
  uint8_t bk_fw_flag = 0;
  uint32_t bk_fw_type = 0;
  uint32_t bk_fw_size = 0;           // bytes
  uint32_t bk_fw_condition = 0;
  // Generation frame windows (0xFFFFFFFF: whole sector).
  uint32_t bk_cram_gen_start_frame = 0xFFFFFFFF;
  uint32_t bk_cram_gen_end_frame = 0xFFFFFFFF;
  uint32_t bk_eram_gen_start_frame = 0xFFFFFFFF;
  uint32_t bk_eram_gen_end_frame = 0xFFFFFFFF;
};

// One active frame range of a sector's data (PR and ASIC sections).
struct FBGEN_FRAME_RANGE {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t direction = 0;
  uint32_t count = 0;
  uint32_t opcode = 0;
  std::string data_kind;
  bool flag = false;
};

class FBGEN_IGEN;

// A block of the generator: a top parameter block of a CNT ("SECTOR_ARRAY"),
// a data-type block ("CRAM"), a sector block, or a descriptor block
// ("BK_MAIN_DESCR"). A block answers the questions that fit its kind; the
// others get the empty answers of this base.
//
// Arguments are named arrays of unsigned values, `width` values per row (1
// for a one-dimensional argument). Reading an argument the block does not
// have, or an index outside it, is an internal error (tag "FBGEN").
class FBGEN_IBLOCK {
 public:
  virtual ~FBGEN_IBLOCK() = default;
  // Processes the block's configuration data; true on success. `on_worker`
  // tells that the call runs on a worker thread.
  virtual bool process(bool on_worker) = 0;

  // The object that answers get_block (data kind, 0) with the data-type
  // block of this block's sector and get_mgr_param with the sector's own
  // parameter block; null for blocks without one.
  virtual FBGEN_IGEN* get_owner() { return nullptr; }
  // Sets a property of the block (6: the golden-dump path); unknown ones are ignored.
  virtual void set_property(uint32_t /*id*/, const std::string& /*value*/) {}
  // Bytes of the block's data (descriptor blocks: their template); 0 when none.
  virtual uint32_t get_data_size() { return 0; }
  // Copies get_data_size() bytes into the buffer.
  virtual void copy_data(uint8_t* /*buffer*/) {}

  // Value `index` of a one-dimensional argument (or of the values of a
  // two-dimensional one, row after row).
  virtual uint32_t get_arg(const std::string& name, uint32_t index);
  // Number of values of an argument; 0 when the block does not have it.
  virtual uint32_t get_arg_count(const std::string& /*name*/) { return 0; }
  // Value `index` of row `row` of an argument.
  virtual uint32_t get_arg_2d(const std::string& name, uint32_t row, uint32_t index);
  // Number of rows of an argument; 0 when the block does not have it.
  virtual uint32_t get_arg_size(const std::string& /*name*/) { return 0; }
  // Values per row of an argument; 0 when the block does not have it.
  virtual uint32_t get_arg_width(const std::string& /*name*/) { return 0; }

  // Data-type blocks: the sector's data (`bits` bits of `data`, and a
  // secondary buffer of the same size or null). The buffers stay the
  // caller's and must live until the block has been processed; the
  // processed data is the block's own, so the caller may free them then.
  virtual void set_data(uint32_t data_type, const uint8_t* data, uint32_t bits, const uint8_t* secondary);
  // Chunk sizes of record-organised data, in 32-bit words (copied).
  virtual void set_chunk_sizes(const uint32_t* /*sizes*/, uint32_t /*count*/) {}
  virtual void set_delay(uint32_t /*delay*/) {}
  // Records an active frame range of the sector's data.
  virtual void add_active_frame_range(uint32_t /*start*/, uint32_t /*end*/, uint32_t /*direction*/,
                                      uint32_t /*count*/, uint32_t /*opcode*/, const std::string& /*data_kind*/,
                                      bool /*flag*/) {}

  // Descriptor blocks: where an option (a descriptor field, by its
  // option-bit type name) lies in the block named `block_name`. The first bit
  // is ob_index + ob_offset and the width ob_size, in bits. False, with all
  // three 0, when the block has no such field.
  virtual bool locate_option(const std::string& option, const std::string& block_name, uint32_t& ob_index,
                             uint32_t& ob_offset, uint32_t& ob_size);
  // Width in bits of an option of the dynamic entry `dyn_name`; 0 when absent.
  virtual uint32_t get_option_size(const std::string& /*option*/, const std::string& /*dyn_name*/) { return 0; }
  // Size of a descriptor block in bytes; 0 for other blocks.
  virtual uint32_t get_block_size() { return 0; }
};

// A data group: sector blocks whose data go out together behind one group
// descriptor (or the firmware group of a HEX_FIRMWARE element).
class FBGEN_IGROUP {
 public:
  virtual ~FBGEN_IGROUP() = default;
  // Adds a sector block on channel 0 (`instance` is 0).
  virtual void add_block(FBGEN_IBLOCK* block, uint32_t instance) = 0;
  // Adds a sector block on the channel of its direction (0 DC0, 1 DC1).
  virtual void add_direction_block(FBGEN_IBLOCK* block, uint32_t direction) = 0;
  virtual void set_name(const std::string& name, const std::string& text) = 0;
  virtual void set_interleave(bool on) = 0;
  // The group descriptor (after collect).
  virtual uint32_t get_descriptor_size() = 0;
  virtual void copy_descriptor(uint8_t* buffer, uint32_t size) = 0;
  // The configuration data of channel 0 or 1 (after collect); 0 when none.
  virtual uint32_t get_channel_data_size(uint32_t channel) = 0;
  virtual void copy_channel_data(uint8_t* buffer, uint32_t size, uint32_t channel) = 0;
  // Gathers the processed data of the group's blocks; `on_worker` tells
  // that the call runs on a worker thread. Processes blocks not yet processed.
  virtual void collect(bool on_worker) = 0;
  // 2D set-up data of a direction; 0 bytes unless 2D compression is on.
  // get_2d_setup_data returns the number of bytes it copied.
  virtual uint32_t get_2d_setup_size(uint32_t direction) = 0;
  virtual uint32_t get_2d_setup_data(uint8_t* buffer, uint32_t direction) = 0;
  // The group's multicast byte, for the caller to read or set.
  virtual uint8_t& get_mcast_flag() = 0;
};

// The generator. The factory's generator serves the blocks of the family
// and device NPCF data it has loaded; the base answers nothing.
class FBGEN_IGEN {
 public:
  virtual ~FBGEN_IGEN() = default;
  // Loads the family NPCF (family PCF followed by "_family") and the device
  // NPCF of the run. A PCF that the device database lacks is an internal error.
  virtual void load_family_npcf(const std::string& /*family_pcf*/) {}
  virtual void load_device_npcf(const std::string& /*device_pcf*/) {}
  // A named block: the top parameter block of a CNT (CNT name + "_ARRAY"),
  // a data-type block or a descriptor block; null when unknown. The second
  // argument is the block's instance; callers pass 0.
  virtual FBGEN_IBLOCK* get_block(const std::string& /*name*/, uint32_t /*instance*/) { return nullptr; }
  // The block of sector (x, y) of a CNT array (CNT name + "_ARRAY"); null
  // when the array is unknown or the sector lies outside it.
  virtual FBGEN_IBLOCK* get_sector_block(const std::string& /*array_name*/, uint32_t /*x*/, uint32_t /*y*/) {
    return nullptr;
  }
  // Completes the loaded NPCF data; FBGEN_NO_ERROR when both are loaded.
  virtual uint32_t process_pcfs(bool /*all*/, bool /*no_rif*/, bool /*flag*/, void* /*context*/, uint32_t /*level*/) {
    return FBGEN_ERROR_NPCF_MISSING;
  }
  // Processes every block that has data and was not processed yet.
  virtual void process_all_blocks() {}
  // Ends a section pass: the sector blocks forget their data.
  virtual void end_pass() {}
  virtual void finish_queued_blocks() {}
  // The generator type (kind - 1) of the tile at (x, y) of an array.
  virtual void set_tile_kind(const std::string& /*array_name*/, uint32_t /*x*/, uint32_t /*y*/, uint32_t /*type*/) {}
  // A new data group, owned by the caller.
  virtual FBGEN_IGROUP* create_group() { return nullptr; }
  // A new firmware group for a HEX_FIRMWARE element (opaque here) of a kind.
  virtual FBGEN_IGROUP* create_group(void* /*hex_firmware*/, uint32_t /*kind*/) { return nullptr; }
  // The parameter block (of the generator, or of a sector block's owner).
  virtual FBGEN_MGR_PARAM* get_mgr_param() { return nullptr; }
  // Golden dumps: while a folder is set, every collected sector's data is
  // also written below it ("<array>X<x>Y<y>/<kind>.img").
  virtual void start_golden_dump(const std::string& /*folder*/) {}
  virtual void end_golden_dump(uint32_t /*flag*/) {}
  // Compression set-up data.
  virtual uint32_t get_2d_library_size() { return 0; }
  virtual uint32_t copy_2d_library(uint8_t* /*buffer*/, uint32_t /*size*/) { return 0; }
  virtual uint32_t get_library_count() { return 0; }  // at most 5
  virtual uint32_t get_library_size(uint32_t /*index*/) { return 0; }
  virtual uint32_t get_library_word(uint32_t /*index*/) { return 0; }
  virtual uint32_t get_s4_setup_size() { return 0; }
  virtual uint32_t copy_s4_setup(uint8_t* /*buffer*/, uint32_t /*size*/) { return 0; }
  // Codebook of an NPCF block type; 0 = none.
  virtual uint32_t get_codebook_size(uint32_t /*npcf_block_type*/) { return 0; }
  virtual uint32_t copy_vantor_codebook(uint8_t* /*buffer*/, uint32_t /*size*/, uint32_t /*npcf_block_type*/,
                                        uint32_t /*flag*/) {
    return 0;
  }
};

class FBGEN_IGEN_FACTORY {
 public:
  virtual ~FBGEN_IGEN_FACTORY() = default;
  // A new generator, owned by the caller.
  virtual FBGEN_IGEN* create_generator();
};

// A new factory, owned by the caller.
FBGEN_IGEN_FACTORY* fbgen_get_factory();
