// zul_fbgen_generator: the generator's blocks served from the family and
// device NPCF data of the device database.
#include "zul_fbgen_generator.h"

#include <cstdarg>
#include <cstdio>

#include "wux_msg.h"

namespace zul_fbgen {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

const devdb::FbgenBlock* find_fbgen_block(const devdb::Npcf* npcf, const std::string& name) {
  if (npcf == nullptr) return nullptr;
  for (const auto& block : npcf->fbgen_block()) {
    if (block.name() == name) return &block;
  }
  return nullptr;
}

}  // namespace

void fail(const std::string& text, const char* file, unsigned line) {
  MSG_INTERNAL_ERROR::report(text, "FBGEN", file, line);
}

// ----- ArgBlock ------------------------------------------------------------------

ArgBlock::ArgBlock(const devdb::FbgenBlock& block) : m_block(block) {
  for (const auto& a : block.arg()) m_args.emplace(a.name(), &a);
}

// A parameter block holds data only; there is nothing to process.
bool ArgBlock::process(bool /*on_worker*/) { return true; }

const devdb::FbgenArg& ArgBlock::arg(const std::string& name) const {
  auto i = m_args.find(name);
  if (i == m_args.end()) {
    fail(format("FBGEN block %s has no argument %s", m_block.name().c_str(), name.c_str()), __FILE__, __LINE__);
  }
  return *i->second;
}

uint32_t ArgBlock::get_arg(const std::string& name, uint32_t index) {
  const devdb::FbgenArg& a = arg(name);
  if (index >= static_cast<uint32_t>(a.value_size())) {
    fail(format("FBGEN block %s argument %s has %d values; index %u is out of range", m_block.name().c_str(),
                name.c_str(), a.value_size(), index),
         __FILE__, __LINE__);
  }
  return a.value(static_cast<int>(index));
}

uint32_t ArgBlock::get_arg_count(const std::string& name) {
  auto i = m_args.find(name);
  return i == m_args.end() ? 0 : static_cast<uint32_t>(i->second->value_size());
}

uint32_t ArgBlock::get_arg_2d(const std::string& name, uint32_t row, uint32_t index) {
  const devdb::FbgenArg& a = arg(name);
  uint32_t rows = static_cast<uint32_t>(a.value_size()) / a.width();
  if (row >= rows || index >= a.width()) {
    fail(format("FBGEN block %s argument %s has %u rows of %u values; (%u, %u) is out of range",
                m_block.name().c_str(), name.c_str(), rows, a.width(), row, index),
         __FILE__, __LINE__);
  }
  return a.value(static_cast<int>(row * a.width() + index));
}

uint32_t ArgBlock::get_arg_size(const std::string& name) {
  auto i = m_args.find(name);
  return i == m_args.end() ? 0 : static_cast<uint32_t>(i->second->value_size()) / i->second->width();
}

uint32_t ArgBlock::get_arg_width(const std::string& name) {
  auto i = m_args.find(name);
  return i == m_args.end() ? 0 : i->second->width();
}

// ----- DescriptorBlock ---------------------------------------------------------------

DescriptorBlock::DescriptorBlock(std::shared_ptr<const devdb::Database> database, const devdb::NpcfBlock& block)
    : m_database(std::move(database)), m_block(block) {}

bool DescriptorBlock::process(bool /*on_worker*/) { return true; }

const devdb::NpcfOptionBit* DescriptorBlock::find(const std::string& option, const std::string& dyn_name) const {
  uint32_t code = 0;
  if (!m_database->type_code(devdb::kOptionBitTypeList, option, code)) {
    fail(format("FBGEN descriptor option %s is not an option-bit data type of the device database", option.c_str()),
         __FILE__, __LINE__);
  }
  for (const auto& dynamic : m_block.dynamic()) {
    if (dynamic.name() != dyn_name) continue;
    for (const auto& bit : dynamic.option_bit()) {
      if (bit.id() == code) return &bit;
    }
  }
  return nullptr;
}

bool DescriptorBlock::locate_option(const std::string& option, const std::string& block_name, uint32_t& ob_index,
                                    uint32_t& ob_offset, uint32_t& ob_size) {
  ob_index = ob_offset = ob_size = 0;
  const devdb::NpcfOptionBit* bit = find(option, block_name);
  if (bit == nullptr) return false;
  ob_index = bit->bit_index();
  ob_offset = bit->bit_offset();
  ob_size = bit->size();
  return true;
}

uint32_t DescriptorBlock::get_option_size(const std::string& option, const std::string& dyn_name) {
  const devdb::NpcfOptionBit* bit = find(option, dyn_name);
  return bit == nullptr ? 0 : bit->size();
}

uint32_t DescriptorBlock::get_block_size() { return m_block.length() * 4; }

// ----- sectors -----------------------------------------------------------------------

SectorOwner::SectorOwner(Generator& generator, const devdb::FbgenSectorKind* kind) : m_generator(generator) {
  if (kind == nullptr) return;
  for (const auto& block : kind->block()) m_blocks.emplace(block.name(), std::make_unique<ArgBlock>(block));
}

FBGEN_IBLOCK* SectorOwner::get_block(const std::string& name, uint32_t instance) {
  auto i = m_blocks.find(name);
  return i != m_blocks.end() ? i->second.get() : m_generator.get_block(name, instance);
}

// A sector's configuration data is produced by the generator's data groups,
// not by the block itself.
bool SectorBlock::process(bool /*on_worker*/) { return true; }

// ----- Generator ---------------------------------------------------------------------

Generator::Generator() : m_database(devdb::get()) {}

const devdb::Npcf& Generator::load(const std::string& pcf, const char* what) {
  const devdb::Npcf* npcf = m_database->find_npcf(pcf);
  if (npcf == nullptr) {
    fail(format("%s NPCF %s is not in the device database %s", what, pcf.c_str(), m_database->folder().c_str()),
         __FILE__, __LINE__);
  }
  return *npcf;
}

void Generator::load_family_npcf(const std::string& family_pcf) {
  const devdb::Npcf& npcf = load(family_pcf, "Family");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_family = &npcf;
  retire_blocks();
}

void Generator::load_device_npcf(const std::string& device_pcf) {
  const devdb::Npcf& npcf = load(device_pcf, "Device");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_device = &npcf;
  retire_blocks();
}

void Generator::retire_blocks() {
  for (auto& [name, block] : m_blocks) m_retired_blocks.push_back(std::move(block));
  for (auto& [key, block] : m_sector_blocks) m_retired_blocks.push_back(std::move(block));
  for (auto& [key, owner] : m_owners) m_retired_owners.push_back(std::move(owner));
  m_blocks.clear();
  m_sector_blocks.clear();
  m_owners.clear();
}

FBGEN_IBLOCK* Generator::get_block(const std::string& name, uint32_t /*instance*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto known = m_blocks.find(name);
  if (known != m_blocks.end()) return known->second.get();
  std::unique_ptr<FBGEN_IBLOCK> block;
  // The device's own blocks win over the family's.
  const devdb::FbgenBlock* found = find_fbgen_block(m_device, name);
  if (found == nullptr) found = find_fbgen_block(m_family, name);
  if (found != nullptr) {
    block = std::make_unique<ArgBlock>(*found);
  } else if (m_family != nullptr) {
    uint32_t type = 0;
    if (m_database->type_code(devdb::kBlockTypeList, name, type)) {
      for (const auto& b : m_family->family_info().block()) {
        if (b.id() == type) {
          block = std::make_unique<DescriptorBlock>(m_database, b);
          break;
        }
      }
    }
  }
  if (block == nullptr) return nullptr;
  return m_blocks.emplace(name, std::move(block)).first->second.get();
}

const devdb::FbgenSectorKind* Generator::find_sector_kind(const std::string& array_name, uint32_t type_index) const {
  for (const devdb::Npcf* npcf : {m_device, m_family}) {
    if (npcf == nullptr) continue;
    for (const auto& kind : npcf->fbgen_sector_kind()) {
      if (kind.array() == array_name && kind.type_index() == type_index) return &kind;
    }
  }
  return nullptr;
}

FBGEN_IBLOCK* Generator::get_sector_block(const std::string& array_name, uint32_t x, uint32_t y) {
  auto* array = dynamic_cast<ArgBlock*>(get_block(array_name, 0));
  if (array == nullptr || array->get_arg_count("ARRAY_COUNT") < 2) return nullptr;
  uint32_t columns = array->get_arg("ARRAY_COUNT", 0);
  uint32_t rows = array->get_arg("ARRAY_COUNT", 1);
  if (x >= columns || y >= rows) return nullptr;
  uint32_t j = y * columns + x;
  uint32_t type_index = j < array->get_arg_count("ARRAY_TYPE") ? array->get_arg("ARRAY_TYPE", j) : 0;

  std::lock_guard<std::mutex> lock(m_mutex);
  auto key = std::make_pair(array_name, j);
  auto known = m_sector_blocks.find(key);
  if (known != m_sector_blocks.end()) return known->second.get();
  auto owner_key = std::make_pair(array_name, type_index);
  auto owner = m_owners.find(owner_key);
  if (owner == m_owners.end()) {
    owner = m_owners
                .emplace(owner_key, std::make_unique<SectorOwner>(*this, find_sector_kind(array_name, type_index)))
                .first;
  }
  return m_sector_blocks.emplace(key, std::make_unique<SectorBlock>(owner->second.get(), x, y)).first->second.get();
}

}  // namespace zul_fbgen
