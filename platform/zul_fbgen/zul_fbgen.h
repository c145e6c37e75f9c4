// zul_fbgen: our stand-in of the suite's FBGEN bitstream generator. It builds
// and compresses configuration frames from the device database. This header
// is the generator's interface: the factory, the generator object and its
// blocks. Blocks and their arguments are served from the family and device
// NPCF data of the device database (zul_fbgen_generator.h).
#pragma once

#include <cstdint>
#include <string>

// Family formats of the generator.
enum FBGEN_BK_FAMILY_FORMAT : uint32_t {
  FBGEN_BK_FAMILY_FORMAT_BRASKEL = 0,
  FBGEN_BK_FAMILY_FORMAT_HERONDALE = 1,
  FBGEN_BK_FAMILY_FORMAT_CINDERPEAK = 2,
};

class FBGEN_IGEN;

// A block of the generator: a configuration block to process, a top
// parameter block of a CNT ("SECTOR_ARRAY"), a data-type block ("CRAM"), a
// sector block, or a descriptor block ("BK_MAIN_DESCR"). A block answers the
// questions that fit its kind; the others get the empty answers of this base.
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
  // block of this block's sector; null for blocks without one.
  virtual FBGEN_IGEN* get_owner() { return nullptr; }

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
};

class FBGEN_IGEN_FACTORY {
 public:
  virtual ~FBGEN_IGEN_FACTORY() = default;
  // A new generator, owned by the caller.
  virtual FBGEN_IGEN* create_generator();
};

// A new factory, owned by the caller.
FBGEN_IGEN_FACTORY* fbgen_get_factory();
