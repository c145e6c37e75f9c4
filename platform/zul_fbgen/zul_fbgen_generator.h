// zul_fbgen_generator: the generator of the factory and the blocks it serves
// from the device database. After load_family_npcf and load_device_npcf it
// answers get_block with the device's and then the family's generator blocks
// (CNT arrays, data-type blocks) and the family's descriptor blocks, and
// get_sector_block with a sector block whose owner serves the data-type
// blocks of the sector's kind (its ARRAY_TYPE value in the CNT array).
#pragma once

#include <map>
#include <memory>
#include <mutex>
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

// A descriptor block of the family data (an NpcfBlock, such as "BK_MAIN_DESCR"):
// fields found by their option-bit type names.
class DescriptorBlock : public FBGEN_IBLOCK {
 public:
  DescriptorBlock(std::shared_ptr<const devdb::Database> database, const devdb::NpcfBlock& block);
  bool process(bool on_worker) override;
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

// The owner of the sectors of one kind: answers get_block with the kind's
// data-type blocks, then with the generator's own blocks.
class SectorOwner : public FBGEN_IGEN {
 public:
  SectorOwner(Generator& generator, const devdb::FbgenSectorKind* kind);
  FBGEN_IBLOCK* get_block(const std::string& name, uint32_t instance) override;

 private:
  Generator& m_generator;
  std::map<std::string, std::unique_ptr<ArgBlock>> m_blocks;
};

// The block of one sector of a CNT array; it has no arguments of its own.
class SectorBlock : public FBGEN_IBLOCK {
 public:
  SectorBlock(SectorOwner* owner, uint32_t x, uint32_t y) : m_owner(owner), m_x(x), m_y(y) {}
  bool process(bool on_worker) override;
  FBGEN_IGEN* get_owner() override { return m_owner; }
  uint32_t x() const { return m_x; }
  uint32_t y() const { return m_y; }

 private:
  SectorOwner* m_owner;
  uint32_t m_x;
  uint32_t m_y;
};

class Generator : public FBGEN_IGEN {
 public:
  Generator();
  void load_family_npcf(const std::string& family_pcf) override;
  void load_device_npcf(const std::string& device_pcf) override;
  FBGEN_IBLOCK* get_block(const std::string& name, uint32_t instance) override;
  FBGEN_IBLOCK* get_sector_block(const std::string& array_name, uint32_t x, uint32_t y) override;

  const devdb::Npcf* family_npcf() const { return m_family; }
  const devdb::Npcf* device_npcf() const { return m_device; }

 private:
  const devdb::Npcf& load(const std::string& pcf, const char* what);
  const devdb::FbgenSectorKind* find_sector_kind(const std::string& array_name, uint32_t type_index) const;

  std::shared_ptr<const devdb::Database> m_database;
  const devdb::Npcf* m_family = nullptr;
  const devdb::Npcf* m_device = nullptr;
  // Moves the blocks handed out so far aside: they stay valid for callers
  // that hold them, while new requests see the newly loaded NPCF data.
  void retire_blocks();

  std::mutex m_mutex;  // guards the maps below, which grow on demand
  std::map<std::string, std::unique_ptr<FBGEN_IBLOCK>> m_blocks;
  std::map<std::pair<std::string, uint32_t>, std::unique_ptr<SectorOwner>> m_owners;
  std::map<std::pair<std::string, uint32_t>, std::unique_ptr<SectorBlock>> m_sector_blocks;
  std::vector<std::unique_ptr<FBGEN_IBLOCK>> m_retired_blocks;
  std::vector<std::unique_ptr<SectorOwner>> m_retired_owners;
};

}  // namespace zul_fbgen
