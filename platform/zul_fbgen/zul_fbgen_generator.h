// zul_fbgen_generator: the generator of the factory and the blocks it serves
// from the device database. After load_family_npcf and load_device_npcf it
// answers get_block with the device's and then the family's generator blocks
// (CNT arrays, data-type blocks) and the family's descriptor blocks, and
// get_sector_block with a sector block whose owner (one per sector) serves
// the data-type blocks of the sector's kind (its ARRAY_TYPE value in the CNT
// array) and the sector's parameter block. Data groups collect the data
// that the sector's data-type blocks were given (zul_fbgen.h tells the
// layout). Generator facts that are no device's (action codes, set-up data
// sizes) come from the NPCF "fbgen" of the database.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "devdb.h"
#include "zul_fbgen.h"

namespace zul_fbgen {

// Reports an internal error with the tag "FBGEN" (ends the request).
[[noreturn]] void fail(const std::string& text, const char* file, unsigned line);

// A block with named integer arguments, read from an FbgenBlock of the database.
class ArgBlock : public FBGEN_IBLOCK {
 public:
  explicit ArgBlock(const devdb::FbgenBlock& block);
  bool process(bool on_worker) override;
  uint32_t get_arg(const std::string& name, uint32_t index) override;
  uint32_t get_arg_count(const std::string& name) override;
  uint32_t get_arg_2d(const std::string& name, uint32_t row, uint32_t index) override;
  uint32_t get_arg_size(const std::string& name) override;
  uint32_t get_arg_width(const std::string& name) override;
  const std::string& name() const { return m_block.name(); }

 private:
  const devdb::FbgenArg& arg(const std::string& name) const;
  const devdb::FbgenBlock& m_block;
  std::map<std::string, const devdb::FbgenArg*> m_args;
};

// A data-type block of one sector ("CRAM" of sector (1, 0)): its arguments,
// the data handed in and, once processed, the data it gives to its group.
class DataBlock : public ArgBlock {
 public:
  explicit DataBlock(const devdb::FbgenBlock& block) : ArgBlock(block) {}
  bool process(bool on_worker) override;
  void set_data(uint32_t data_type, const uint8_t* data, uint32_t bits, const uint8_t* secondary) override;
  void set_chunk_sizes(const uint32_t* sizes, uint32_t count) override;
  void set_delay(uint32_t delay) override { m_delay = delay; }
  void add_active_frame_range(uint32_t start, uint32_t end, uint32_t direction, uint32_t count, uint32_t opcode,
                              const std::string& data_kind, bool flag) override;

  bool has_data() const { return m_data != nullptr; }
  const uint8_t* input() const { return m_data; }
  uint32_t data_type() const { return m_data_type; }
  uint32_t bits() const { return m_bits; }
  // The processed data (processes first when needed): the caller's own bytes
  // when they are whole words, else the block's copy cut and padded to words.
  std::span<const uint8_t> output();
  // Forgets the data of the pass.
  void clear();
  const std::vector<FBGEN_FRAME_RANGE>& ranges() const { return m_ranges; }
  const std::vector<uint32_t>& chunk_sizes() const { return m_chunks; }

 private:
  std::mutex m_mutex;  // one block may be processed by a worker while its group collects
  uint32_t m_data_type = 0;
  const uint8_t* m_data = nullptr;
  const uint8_t* m_secondary = nullptr;
  uint32_t m_bits = 0;
  uint32_t m_delay = 0;
  std::vector<uint32_t> m_chunks;
  std::vector<FBGEN_FRAME_RANGE> m_ranges;
  bool m_processed = false;
  std::span<const uint8_t> m_output;
  std::vector<uint8_t> m_padded;  // the copy behind m_output when the data is not whole words
};

// A descriptor block of the family data (an NpcfBlock, such as "BK_MAIN_DESCR"):
// fields found by their option-bit type names; its data is a zero template
// of the block's size.
class DescriptorBlock : public FBGEN_IBLOCK {
 public:
  DescriptorBlock(std::shared_ptr<const devdb::Database> database, const devdb::NpcfBlock& block);
  bool process(bool on_worker) override;
  uint32_t get_data_size() override { return get_block_size(); }
  void copy_data(uint8_t* buffer) override;
  bool locate_option(const std::string& option, const std::string& block_name, uint32_t& ob_index,
                     uint32_t& ob_offset, uint32_t& ob_size) override;
  uint32_t get_option_size(const std::string& option, const std::string& dyn_name) override;
  uint32_t get_block_size() override;

 private:
  const devdb::NpcfOptionBit* find(const std::string& option, const std::string& dyn_name) const;
  std::shared_ptr<const devdb::Database> m_database;
  const devdb::NpcfBlock& m_block;
};

class Generator;

// The owner of one sector: answers get_block with the data-type blocks of
// the sector's kind, then with the generator's own blocks, and
// get_mgr_param with the sector's parameter block.
class SectorOwner : public FBGEN_IGEN {
 public:
  SectorOwner(Generator& generator, const devdb::FbgenSectorKind* kind);
  FBGEN_IBLOCK* get_block(const std::string& name, uint32_t instance) override;
  FBGEN_MGR_PARAM* get_mgr_param() override { return &m_param; }
  const std::map<std::string, std::unique_ptr<DataBlock>>& blocks() const { return m_blocks; }

 private:
  Generator& m_generator;
  std::map<std::string, std::unique_ptr<DataBlock>> m_blocks;
  FBGEN_MGR_PARAM m_param;
};

// The block of one sector of a CNT array; it has no arguments of its own.
class SectorBlock : public FBGEN_IBLOCK {
 public:
  SectorBlock(std::unique_ptr<SectorOwner> owner, std::string array, uint32_t x, uint32_t y)
      : m_owner(std::move(owner)), m_array(std::move(array)), m_x(x), m_y(y) {}
  // Processes the sector's data-type blocks that hold data.
  bool process(bool on_worker) override;
  FBGEN_IGEN* get_owner() override { return m_owner.get(); }
  SectorOwner& owner() { return *m_owner; }
  const std::string& array() const { return m_array; }
  uint32_t x() const { return m_x; }
  uint32_t y() const { return m_y; }

 private:
  std::unique_ptr<SectorOwner> m_owner;
  std::string m_array;
  uint32_t m_x;
  uint32_t m_y;
};

// A data group of the generator (zul_fbgen.h tells what it makes).
class Group : public FBGEN_IGROUP {
 public:
  explicit Group(Generator& generator) : m_generator(generator) {}
  void add_block(FBGEN_IBLOCK* block, uint32_t instance) override;
  void add_direction_block(FBGEN_IBLOCK* block, uint32_t direction) override;
  void set_name(const std::string& name, const std::string& text) override;
  void set_interleave(bool on) override { m_interleave = on; }
  uint32_t get_descriptor_size() override;
  void copy_descriptor(uint8_t* buffer, uint32_t size) override;
  uint32_t get_channel_data_size(uint32_t channel) override;
  void copy_channel_data(uint8_t* buffer, uint32_t size, uint32_t channel) override;
  void collect(bool on_worker) override;
  uint32_t get_2d_setup_size(uint32_t direction) override;
  uint32_t get_2d_setup_data(uint8_t* buffer, uint32_t direction) override;
  uint8_t& get_mcast_flag() override { return m_mcast; }
  bool interleave() const { return m_interleave; }

 private:
  SectorBlock* sector(FBGEN_IBLOCK* block, const char* what) const;
  void check_collected(const char* what) const;

  Generator& m_generator;
  std::string m_name;
  bool m_interleave = false;
  uint8_t m_mcast = 0;
  std::vector<std::pair<SectorBlock*, uint32_t>> m_blocks;  // block, channel
  bool m_collected = false;
  // Each channel's bytes, in order: views into the data the caller handed to
  // the blocks (it stays valid until the pass's data is released), or into
  // m_copies for blocks whose data had to be cut or padded.
  std::vector<std::span<const uint8_t>> m_channel[2];
  size_t m_channel_size[2] = {0, 0};
  std::vector<std::vector<uint8_t>> m_copies;
  std::vector<uint8_t> m_descriptor;
};

class Generator : public FBGEN_IGEN {
 public:
  Generator();
  void load_family_npcf(const std::string& family_pcf) override;
  void load_device_npcf(const std::string& device_pcf) override;
  FBGEN_IBLOCK* get_block(const std::string& name, uint32_t instance) override;
  FBGEN_IBLOCK* get_sector_block(const std::string& array_name, uint32_t x, uint32_t y) override;
  uint32_t process_pcfs(bool all, bool no_rif, bool flag, void* context, uint32_t level) override;
  void process_all_blocks() override;
  void end_pass() override;
  void finish_queued_blocks() override;
  void set_tile_kind(const std::string& array_name, uint32_t x, uint32_t y, uint32_t type) override;
  FBGEN_IGROUP* create_group() override;
  FBGEN_IGROUP* create_group(void* hex_firmware, uint32_t kind) override;
  FBGEN_MGR_PARAM* get_mgr_param() override { return &m_param; }
  void start_golden_dump(const std::string& folder) override;
  void end_golden_dump(uint32_t flag) override;
  uint32_t get_2d_library_size() override;
  uint32_t copy_2d_library(uint8_t* buffer, uint32_t size) override;
  uint32_t get_library_count() override;
  uint32_t get_library_size(uint32_t index) override;
  uint32_t get_library_word(uint32_t index) override;
  uint32_t get_s4_setup_size() override;
  uint32_t copy_s4_setup(uint8_t* buffer, uint32_t size) override;
  uint32_t get_codebook_size(uint32_t npcf_block_type) override;
  uint32_t copy_vantor_codebook(uint8_t* buffer, uint32_t size, uint32_t npcf_block_type, uint32_t flag) override;

  const devdb::Npcf* family_npcf() const { return m_family; }
  const devdb::Npcf* device_npcf() const { return m_device; }
  // The generator type (kind - 1) set for a tile; false when none was set.
  bool tile_kind(const std::string& array_name, uint32_t x, uint32_t y, uint32_t& type) const;
  // A generator fact: value `index` of argument `arg` of block `block` of
  // the NPCF "fbgen"; `fallback` when the database lacks it, unless required.
  uint32_t fact(const std::string& block, const std::string& arg, uint32_t index, bool required,
                uint32_t fallback = 0) const;
  // Writes a collected sector's data into the golden-dump folder, if one is set.
  void dump_golden(const SectorBlock& sector, const std::string& kind, std::span<const uint8_t> data);

 private:
  const devdb::Npcf& load(const std::string& pcf, const char* what);
  const devdb::FbgenSectorKind* find_sector_kind(const std::string& array_name, uint32_t type_index) const;
  // Moves the blocks handed out so far aside: they stay valid for callers
  // that hold them, while new requests see the newly loaded NPCF data.
  void retire_blocks();

  std::shared_ptr<const devdb::Database> m_database;
  const devdb::Npcf* m_family = nullptr;
  const devdb::Npcf* m_device = nullptr;
  FBGEN_MGR_PARAM m_param;

  mutable std::mutex m_mutex;  // guards the maps below, which grow on demand
  std::map<std::string, std::unique_ptr<FBGEN_IBLOCK>> m_blocks;
  std::map<std::pair<std::string, uint32_t>, std::unique_ptr<SectorBlock>> m_sector_blocks;
  std::vector<std::unique_ptr<FBGEN_IBLOCK>> m_retired_blocks;
  std::map<std::pair<std::string, uint32_t>, uint32_t> m_tile_kinds;
  std::mutex m_golden_mutex;
  std::string m_golden_folder;
};

}  // namespace zul_fbgen
