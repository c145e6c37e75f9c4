// zul_fbgen_generator: the generator's blocks served from the family and
// device NPCF data of the device database.
#include "zul_fbgen_generator.h"

#include "zul_fbgen_firmware.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "bytes.h"
#include "wux_fio.h"
#include "wux_msg.h"

namespace zul_fbgen {

namespace {

// The attribute lets the compiler check each call's arguments against its printf format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  // vsnprintf cuts text longer than 511 characters to fit the 512-byte buffer and keeps it
  // terminated.
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

// Linear search by exact name. A null NPCF (one not loaded yet) gives null, so callers can try the
// device first and then the family.
const devdb::FbgenBlock* find_fbgen_block(const devdb::Npcf* npcf, const std::string& name) {
  if (npcf == nullptr) return nullptr;
  for (const auto& block : npcf->fbgen_block()) {
    if (block.name() == name) return &block;
  }
  return nullptr;
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  // Least significant byte first: 0x01020304 appends 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The fixed pattern of set-up data: byte i of a kind is (seed + 7 i) mod 256.
void fill_pattern(uint8_t* buffer, uint32_t size, uint32_t seed) {
  // The cast keeps only the low 8 bits: seed s gives s, s+7, s+14, and at i = 37 the byte is (s +
  // 259) mod 256 = s + 3. Size 0 never touches the buffer.
  for (uint32_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(seed + 7 * i);
}

// The NPCF of the generator's own facts.
constexpr const char* kFactsNpcf = "fbgen";

}  // namespace

void fail(const std::string& text, const char* file, unsigned line) {
  // Every generator failure goes through here and is reported as an internal error under the tag
  // "FBGEN".
  MSG_INTERNAL_ERROR::report(text, "FBGEN", file, line);
}

// ----- ArgBlock ------------------------------------------------------------------

ArgBlock::ArgBlock(const devdb::FbgenBlock& block) : m_block(block) {
  // Indexes the block's arguments by name; the index holds pointers into the database's arguments
  // rather than copies.
  for (const auto& a : block.arg()) m_args.emplace(a.name(), &a);
}

// A parameter block holds data only; there is nothing to process.
bool ArgBlock::process(bool /*on_worker*/) { return true; }

// Shared by get_arg and get_arg_2d, for which a missing name is an internal error; the count, size
// and width queries answer 0 instead.
const devdb::FbgenArg& ArgBlock::arg(const std::string& name) const {
  auto i = m_args.find(name);
  if (i == m_args.end()) {
    fail(format("FBGEN block %s has no argument %s", m_block.name().c_str(), name.c_str()), __FILE__, __LINE__);
  }
  return *i->second;
}

uint32_t ArgBlock::get_arg(const std::string& name, uint32_t index) {
  const devdb::FbgenArg& a = arg(name);
  // An argument with 3 values accepts indexes 0 to 2; index 3 fails.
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
  // Rows are the value count divided by the width, rounded down. Example: 7 values of width 3 give
  // 2 rows, so value 6 is reachable only through get_arg.
  uint32_t rows = static_cast<uint32_t>(a.value_size()) / a.width();
  if (row >= rows || index >= a.width()) {
    fail(format("FBGEN block %s argument %s has %u rows of %u values; (%u, %u) is out of range",
                m_block.name().c_str(), name.c_str(), rows, a.width(), row, index),
         __FILE__, __LINE__);
  }
  // Values are stored row after row: with width 3, (row 1, index 2) reads value 5.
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
  // The option name is first mapped to an option-bit type code. A name outside kOptionBitTypeList
  // is an internal error, while a missing dynamic entry or bit only yields null.
  if (!m_database->type_code(devdb::kOptionBitTypeList, option, code)) {
    fail(format("FBGEN descriptor option %s is not an option-bit data type of the device database", option.c_str()),
         __FILE__, __LINE__);
  }
  // Every dynamic entry of this name is searched in order, and the first bit with the code wins.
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
  // The outputs are zeroed first, so a false answer leaves all three at 0.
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

// The database gives the length in 32-bit words, so 8 words make 32 bytes.
uint32_t DescriptorBlock::get_block_size() { return m_block.length() * 4; }

// The template of a descriptor is zero but for its preset words (the magic);
// the assembler fills every field.
void DescriptorBlock::copy_data(uint8_t* buffer) {
  if (buffer == nullptr) fail("FBGEN descriptor copy_data needs a buffer", __FILE__, __LINE__);
  const uint32_t size = get_block_size();
  std::memset(buffer, 0, size);
  for (const auto& preset : m_block.preset()) {
    // The sum is done in 64 bits so byte + 4 cannot wrap. With 32 bytes, a preset at byte 28 fits
    // and one at byte 29 fails.
    if (uint64_t{preset.byte()} + 4 > size) {
      fail(format("FBGEN descriptor %s: preset word at byte %u is outside its %u bytes", m_block.type().c_str(),
                  preset.byte(), size),
           __FILE__, __LINE__);
    }
    bytes::store_u32(buffer + preset.byte(), preset.value());
  }
}

// ----- data-type blocks --------------------------------------------------------------

// No data and no bits releases the block's data at the end of a pass (the
// caller frees it next); data without bits, or bits without data, is refused.
void DataBlock::set_data(uint32_t data_type, const uint8_t* data, uint32_t bits, const uint8_t* secondary) {
  if (data == nullptr && bits == 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data_type = data_type;
    m_data = nullptr;
    m_bits = 0;
    m_secondary = nullptr;
    m_processed = false;
    // The old span may point into the caller's previous buffer or into m_padded, so it is dropped
    // before either goes away.
    m_output = {};
    // Swapping with an empty vector frees the padded copy's memory. The data branch below only
    // clears it and keeps the capacity for the next sector.
    std::vector<uint8_t>().swap(m_padded);
    return;
  }
  if (data == nullptr || bits == 0) {
    fail(format("FBGEN block %s: set_data needs data and a bit count (%u bits)", name().c_str(), bits), __FILE__,
         __LINE__);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_data_type = data_type;
  m_data = data;
  m_bits = bits;
  m_secondary = secondary;
  // New data must be processed again; resetting the flag makes the next output() rebuild the
  // output.
  m_processed = false;
  m_output = {};
  m_padded.clear();
}

void DataBlock::set_chunk_sizes(const uint32_t* sizes, uint32_t count) {
  if (sizes == nullptr && count > 0) fail("FBGEN set_chunk_sizes needs sizes", __FILE__, __LINE__);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The sizes are copied, so the caller's array need not outlive the call. Null with count 0 gives
  // an empty list.
  m_chunks.assign(sizes, sizes + count);
}

void DataBlock::add_active_frame_range(uint32_t start, uint32_t end, uint32_t direction, uint32_t count,
                                       uint32_t opcode, const std::string& data_kind, bool flag) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ranges.push_back({start, end, direction, count, opcode, data_kind, flag});
}

// The stand-in does not compress: the processed data is the sector data, cut
// to whole bytes of its bit size and padded with zeros to whole words. Data of
// whole words is used where it lies (the caller keeps it until the pass ends),
// so that the sector data is not copied once more on its way to the groups.
bool DataBlock::process(bool /*on_worker*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // With no data, or once processed, there is nothing to do, so the repeated calls from collect
  // and process_all_blocks are cheap.
  if (m_data == nullptr || m_processed) return true;
  // Rounds up to whole bytes: 100 bits need 13 bytes.
  const uint32_t bytes = (m_bits + 7) / 8;
  if (m_bits % 32 == 0) {
    // Whole words (64 bits, 8 bytes) are used where they lie; the output points at the caller's
    // buffer, not a copy.
    m_output = {m_data, bytes};
  } else {
    m_padded.assign(m_data, m_data + bytes);
    // Clears the bits past the bit count in the last byte: 100 bits leave 4 bits in byte 12,
    // masked with 0x0F. The 13 bytes are then padded to 16.
    if (m_bits % 8 != 0) m_padded.back() &= static_cast<uint8_t>((1u << (m_bits % 8)) - 1);
    m_padded.resize((bytes + 3) / 4 * 4, 0);
    m_output = m_padded;
  }
  m_processed = true;
  return true;
}

std::span<const uint8_t> DataBlock::output() {
  // Processes on demand, so a group can collect blocks that process_all_blocks has not reached
  // yet.
  process(false);
  return m_output;
}

void DataBlock::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Called by end_pass for every data block. Unlike the release case of set_data, it also drops
  // the delay, chunk sizes and frame ranges.
  m_data = m_secondary = nullptr;
  m_bits = m_data_type = m_delay = 0;
  m_chunks.clear();
  m_ranges.clear();
  m_processed = false;
  m_output = {};
  std::vector<uint8_t>().swap(m_padded);
}

// ----- sectors -----------------------------------------------------------------------

SectorOwner::SectorOwner(Generator& generator, const devdb::FbgenSectorKind* kind) : m_generator(generator) {
  // A sector without a matching kind has no data blocks of its own, so each of its get_block calls
  // falls through to the generator.
  if (kind == nullptr) return;
  for (const auto& block : kind->block()) m_blocks.emplace(block.name(), std::make_unique<DataBlock>(block));
}

FBGEN_IBLOCK* SectorOwner::get_block(const std::string& name, uint32_t instance) {
  auto i = m_blocks.find(name);
  // The sector's own data-type blocks shadow generator blocks of the same name.
  return i != m_blocks.end() ? i->second.get() : m_generator.get_block(name, instance);
}

bool SectorBlock::process(bool on_worker) {
  for (auto& [name, block] : m_owner->blocks()) {
    // Only blocks with data are processed, and the first failure stops the loop and fails the
    // sector.
    if (block->has_data() && !block->process(on_worker)) return false;
  }
  return true;
}

// ----- groups ------------------------------------------------------------------------

SectorBlock* Group::sector(FBGEN_IBLOCK* block, const char* what) const {
  auto* sector = dynamic_cast<SectorBlock*>(block);
  if (sector == nullptr) fail(format("FBGEN group %s: %s needs a sector block", m_name.c_str(), what), __FILE__, __LINE__);
  // Adding is refused after collect, because collect keeps pointers into m_blocks that a later
  // emplace_back could move.
  if (m_collected) fail(format("FBGEN group %s: %s after collect", m_name.c_str(), what), __FILE__, __LINE__);
  return sector;
}

void Group::add_block(FBGEN_IBLOCK* block, uint32_t /*instance*/) { m_blocks.emplace_back(sector(block, "add_block"), 0); }

void Group::add_direction_block(FBGEN_IBLOCK* block, uint32_t direction) {
  SectorBlock* s = sector(block, "add_direction_block");
  if (direction > 1) {
    fail(format("FBGEN group %s: direction %u is neither 0 (DC0) nor 1 (DC1)", m_name.c_str(), direction), __FILE__,
         __LINE__);
  }
  m_blocks.emplace_back(s, direction);
}

void Group::set_name(const std::string& name, const std::string& /*text*/) { m_name = name; }

void Group::check_collected(const char* what) const {
  if (!m_collected) fail(format("FBGEN group %s: %s before collect", m_name.c_str(), what), __FILE__, __LINE__);
}

uint32_t Group::get_descriptor_size() {
  check_collected("get_descriptor_size");
  return static_cast<uint32_t>(m_descriptor.size());
}

void Group::copy_descriptor(uint8_t* buffer, uint32_t size) {
  check_collected("copy_descriptor");
  if (buffer == nullptr || size != m_descriptor.size()) {
    fail(format("FBGEN group %s: copy_descriptor of %u bytes, descriptor has %zu", m_name.c_str(), size,
                m_descriptor.size()),
         __FILE__, __LINE__);
  }
  std::memcpy(buffer, m_descriptor.data(), size);
}

uint32_t Group::get_channel_data_size(uint32_t channel) {
  check_collected("get_channel_data_size");
  // A channel above 1 answers 0; copy_channel_data fails for it instead.
  return channel > 1 ? 0 : static_cast<uint32_t>(m_channel_size[channel]);
}

void Group::copy_channel_data(uint8_t* buffer, uint32_t size, uint32_t channel) {
  check_collected("copy_channel_data");
  if (channel > 1 || buffer == nullptr || size != m_channel_size[channel]) {
    fail(format("FBGEN group %s: copy_channel_data of %u bytes on channel %u", m_name.c_str(), size, channel),
         __FILE__, __LINE__);
  }
  // The pieces go out back to back, in the order collect appended them.
  for (std::span<const uint8_t> piece : m_channel[channel]) {
    std::memcpy(buffer, piece.data(), piece.size());
    buffer += piece.size();
  }
}

void Group::collect(bool /*on_worker*/) {
  // A second collect changes nothing, so no pieces or copies are appended twice.
  if (m_collected) return;
  uint32_t sectors[2] = {0, 0};
  uint32_t data_type[2] = {0, 0};
  const std::pair<SectorBlock*, uint32_t>* first[2] = {nullptr, nullptr};
  uint32_t first_bits[2] = {0, 0};
  for (const auto& entry : m_blocks) {
    SectorBlock& sector = *entry.first;
    // The group's own kind when the sector has it with data; else every kind with data.
    std::vector<DataBlock*> blocks;
    auto named = sector.owner().blocks().find(m_name);
    if (named != sector.owner().blocks().end() && named->second->has_data()) {
      blocks.push_back(named->second.get());
    } else {
      for (const auto& [name, block] : sector.owner().blocks()) {
        if (block->has_data()) blocks.push_back(block.get());
      }
    }
    const uint32_t channel = entry.second;
    for (DataBlock* block : blocks) {
      std::span<const uint8_t> out = block->output();
      // A block's own padded copy goes at the end of the pass: the group keeps one.
      if (out.data() != block->input()) out = m_copies.emplace_back(out.begin(), out.end());
      // Data used where it lies is referenced, not copied, and stays the caller's until the group
      // has been copied out.
      m_channel[channel].push_back(out);
      m_channel_size[channel] += out.size();
      // The piece is written to the golden dump under its sector and kind, but only while a dump
      // folder is set.
      m_generator.dump_golden(sector, block->name(), out);
      // The first block of each channel that gives data supplies the template record: its sector's
      // coordinates, its bit count and the channel's data type.
      if (first[channel] == nullptr) {
        first[channel] = &entry;
        first_bits[channel] = block->bits();
        data_type[channel] = block->data_type();
      }
    }
    // A sector counts once on its channel however many blocks it gave, and not at all if it gave
    // none.
    if (!blocks.empty()) ++sectors[channel];
  }

  // The 4 KB blocks the assembler cuts from the channels, and their routing.
  const uint32_t size0 = static_cast<uint32_t>(m_channel_size[0]);
  const uint32_t size1 = static_cast<uint32_t>(m_channel_size[1]);
  std::vector<uint32_t> routing;
  const uint32_t largest = std::max(size0, size1);
  // Blocks of the larger channel, rounded up: 10000 bytes make 3 blocks of 4096.
  const uint32_t n = (largest + 4095) / 4096;
  if (size0 == 0 || size1 == 0) {
    // With one channel empty, all n blocks go to the other: 1 when only DC1 holds data, else 0.
    routing.assign(n, size0 == 0 ? 1 : 0);
  } else {
    for (uint32_t k = 0; k < n; ++k) {
      // Interleaving: with 10000 bytes on DC0 and 5000 on DC1 the routing is 0,1,0,1,0, which is 5
      // blocks.
      if (size0 > k * 4096) routing.push_back(0);
      if (size1 > k * 4096) routing.push_back(1);
    }
  }
  const uint32_t block_count = static_cast<uint32_t>(routing.size());
  // A group whose sectors gave no data at all is an internal error, as is one with no blocks.
  if (block_count == 0) fail(format("FBGEN group %s has no data to collect", m_name.c_str()), __FILE__, __LINE__);

  std::vector<uint8_t> d;
  // The action code must be a generator fact; its absence is an internal error.
  put_u32(d, m_generator.fact("ACTION_CODES", "SECTOR_GROUP_ACTION", 0, true));
  put_u32(d, 0);  // size, written below
  put_u32(d, block_count);
  put_u32(d, sectors[0] + sectors[1]);
  put_u32(d, 0);
  put_u32(d, 0);  // no AES fields
  // Each channel adds 12 bytes, plus 92 when it holds data. Example: both channels and 5 blocks
  // give 24 + 104 + 104 + 4 = 236 bytes.
  for (uint32_t channel = 0; channel < 2; ++channel) {
    const bool has = m_channel_size[channel] != 0;
    put_u32(d, has ? 1 : 0);  // decompression threads
    put_u32(d, has ? 1 : 0);  // one user template, no test template
    put_u32(d, 0);
    if (!has) continue;
    put_u32(d, static_cast<uint32_t>(m_channel_size[channel]));
    put_u32(d, sectors[channel]);
    put_u32(d, data_type[channel]);
    for (int i = 0; i < 14; ++i) put_u32(d, 0);
    put_u32(d, first[channel]->first->x());
    put_u32(d, first[channel]->first->y());
    put_u32(d, first_bits[channel]);
    for (int i = 0; i < 3; ++i) put_u32(d, 0);
  }
  std::vector<uint32_t> map((block_count + 31) / 32, 0);
  for (uint32_t k = 0; k < block_count; ++k) {
    // Routing 0,1,0,1,0 sets bits 1 and 3 of word 0, which makes it 10.
    if (routing[k] == 1) map[k / 32] |= 1u << (k % 32);
  }
  for (uint32_t word : map) put_u32(d, word);
  const uint32_t size = static_cast<uint32_t>(d.size());
  // The total is known only now, so it is patched into word 1 (bytes 4 to 7), little endian.
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  m_descriptor = std::move(d);
  m_collected = true;
}

uint32_t Group::get_2d_setup_size(uint32_t direction) {
  // Reads the generator's parameter block, not the sectors' own. A direction above 1 answers 0.
  if (direction > 1 || m_generator.get_mgr_param()->bk_2d_compression == 0) return 0;
  return m_generator.fact("FBGEN_SIZES", "TWO_D_SETUP_SIZE", 0, false);
}

uint32_t Group::get_2d_setup_data(uint8_t* buffer, uint32_t direction) {
  uint32_t size = get_2d_setup_size(direction);
  if (size > 0 && buffer == nullptr) fail("FBGEN get_2d_setup_data needs a buffer", __FILE__, __LINE__);
  // Adding the direction to the seed makes the two directions' patterns differ; size 0 leaves the
  // buffer untouched.
  fill_pattern(buffer, size, 0x2D + direction);
  return size;
}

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
  // The database lookup runs before the lock is taken; only the switch of NPCF and the retiring of
  // blocks run under it.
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
  // Blocks are moved to m_retired_blocks instead of destroyed, so pointers handed out for the
  // previous NPCF stay valid while the generator lives; the next get_block builds fresh blocks
  // from the new data. Callers hold m_mutex.
  for (auto& [name, block] : m_blocks) m_retired_blocks.push_back(std::move(block));
  for (auto& [key, block] : m_sector_blocks) m_retired_blocks.push_back(std::move(block));
  m_blocks.clear();
  m_sector_blocks.clear();
}

FBGEN_IBLOCK* Generator::get_block(const std::string& name, uint32_t /*instance*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto known = m_blocks.find(name);
  // A name asked for again gets the same block object, so its data and processing state persist
  // between calls.
  if (known != m_blocks.end()) return known->second.get();
  std::unique_ptr<FBGEN_IBLOCK> block;
  // The device's own blocks win over the family's.
  const devdb::FbgenBlock* found = find_fbgen_block(m_device, name);
  if (found == nullptr) found = find_fbgen_block(m_family, name);
  if (found != nullptr) {
    block = std::make_unique<ArgBlock>(*found);
  } else if (is_firmware_block_name(name)) {
    block = std::make_unique<FirmwareBlock>(name);
  } else if (m_family != nullptr) {
    uint32_t type = 0;
    // The name is mapped to a block type code, and the family's block with that id becomes a
    // descriptor block; without a family NPCF no descriptor is found.
    if (m_database->type_code(devdb::kBlockTypeList, name, type)) {
      for (const auto& b : m_family->family_info().block()) {
        if (b.id() == type) {
          block = std::make_unique<DescriptorBlock>(m_database, b);
          break;
        }
      }
    }
  }
  // Unknown names are not cached, so a call made after loading an NPCF can still find them.
  if (block == nullptr) return nullptr;
  return m_blocks.emplace(name, std::move(block)).first->second.get();
}

const devdb::FbgenSectorKind* Generator::find_sector_kind(const std::string& array_name, uint32_t type_index) const {
  // The device's sector kinds are tried before the family's.
  for (const devdb::Npcf* npcf : {m_device, m_family}) {
    if (npcf == nullptr) continue;
    for (const auto& kind : npcf->fbgen_sector_kind()) {
      if (kind.array() == array_name && kind.type_index() == type_index) return &kind;
    }
  }
  return nullptr;
}

FBGEN_IBLOCK* Generator::get_sector_block(const std::string& array_name, uint32_t x, uint32_t y) {
  // get_block takes m_mutex itself and m_mutex is a std::mutex, so the array is read before this
  // function locks.
  auto* array = dynamic_cast<ArgBlock*>(get_block(array_name, 0));
  // ARRAY_COUNT holds columns then rows; an array without both values has no sectors.
  if (array == nullptr || array->get_arg_count("ARRAY_COUNT") < 2) return nullptr;
  uint32_t columns = array->get_arg("ARRAY_COUNT", 0);
  uint32_t rows = array->get_arg("ARRAY_COUNT", 1);
  if (x >= columns || y >= rows) return nullptr;
  uint32_t j = y * columns + x;
  // Sectors are numbered row by row: with 4 columns, (x 1, y 2) is j = 9, whose ARRAY_TYPE value
  // picks the kind. A missing value means kind 0.
  uint32_t type_index = j < array->get_arg_count("ARRAY_TYPE") ? array->get_arg("ARRAY_TYPE", j) : 0;

  std::lock_guard<std::mutex> lock(m_mutex);
  auto key = std::make_pair(array_name, j);
  auto known = m_sector_blocks.find(key);
  // The same array and sector always return the same block, so its owner's data blocks persist
  // across calls.
  if (known != m_sector_blocks.end()) return known->second.get();
  // Each sector has an owner of its own: its data and parameter block are its own.
  auto owner = std::make_unique<SectorOwner>(*this, find_sector_kind(array_name, type_index));
  // Each sector gets its own owner, so its data blocks are separate from every other sector's.
  return m_sector_blocks.emplace(key, std::make_unique<SectorBlock>(std::move(owner), array_name, x, y))
      .first->second.get();
}

uint32_t Generator::process_pcfs(bool /*all*/, bool /*no_rif*/, bool /*flag*/, void* /*context*/, uint32_t /*level*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only checks that both NPCFs are loaded; the arguments are not used.
  return m_family != nullptr && m_device != nullptr ? FBGEN_NO_ERROR : FBGEN_ERROR_NPCF_MISSING;
}

void Generator::process_all_blocks() {
  std::vector<SectorBlock*> sectors;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pointers are gathered under the lock and processed outside it, so long processing and the
    // data blocks' own locks never run while m_mutex is held.
    for (auto& [key, block] : m_sector_blocks) sectors.push_back(block.get());
  }
  for (SectorBlock* sector : sectors) {
    if (!sector->process(false)) fail("FBGEN sector block failed to process", __FILE__, __LINE__);
  }
}

// No work is queued, so finishing the queue means processing every sector with data.
void Generator::finish_queued_blocks() { process_all_blocks(); }

void Generator::end_pass() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [key, sector] : m_sector_blocks) {
    // Only the data is dropped; the sector blocks and their owners remain, so the next pass gets
    // the same block objects.
    for (auto& [name, block] : sector->owner().blocks()) block->clear();
  }
}

void Generator::set_tile_kind(const std::string& array_name, uint32_t x, uint32_t y, uint32_t type) {
  FBGEN_IBLOCK* array = get_block(array_name, 0);
  // The check runs before the lock because get_block locks. An unknown tile here is an internal
  // error, whereas get_sector_block answers null.
  if (array == nullptr || array->get_arg_count("ARRAY_COUNT") < 2 || x >= array->get_arg("ARRAY_COUNT", 0) ||
      y >= array->get_arg("ARRAY_COUNT", 1)) {
    fail(format("FBGEN set_tile_kind: %s has no tile x%uy%u", array_name.c_str(), x, y), __FILE__, __LINE__);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Keyed by the same row-by-row index as the sector blocks.
  m_tile_kinds[{array_name, y * array->get_arg("ARRAY_COUNT", 0) + x}] = type;
}

bool Generator::tile_kind(const std::string& array_name, uint32_t x, uint32_t y, uint32_t& type) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A const member that holds the lock, so it reads m_blocks directly instead of calling
  // get_block. An array not yet requested through get_block answers false.
  auto found = m_blocks.find(array_name);
  auto* array = found == m_blocks.end() ? nullptr : dynamic_cast<ArgBlock*>(found->second.get());
  if (array == nullptr || array->get_arg_count("ARRAY_COUNT") < 2) return false;
  auto i = m_tile_kinds.find({array_name, y * array->get_arg("ARRAY_COUNT", 0) + x});
  if (i == m_tile_kinds.end()) return false;
  type = i->second;
  return true;
}

// The caller owns the group, and the group refers back to this generator for facts, parameters and
// golden dumps.
FBGEN_IGROUP* Generator::create_group() { return new Group(*this); }

// A firmware group collects like any group; the element is the assembler's.
FBGEN_IGROUP* Generator::create_group(void* /*hex_firmware*/, uint32_t /*kind*/) {
  // The firmware group keeps a reference to the generator's parameter block, so the bk_fw_* values
  // it reads are those set when collect runs.
  return new FirmwareGroup(m_param);
}

void Generator::start_golden_dump(const std::string& folder) {
  // Golden dumps have a mutex of their own, so dumps from concurrent collects are serialised
  // without holding m_mutex.
  std::lock_guard<std::mutex> lock(m_golden_mutex);
  m_golden_folder = folder;
}

void Generator::end_golden_dump(uint32_t /*flag*/) {
  std::lock_guard<std::mutex> lock(m_golden_mutex);
  m_golden_folder.clear();
}

void Generator::dump_golden(const SectorBlock& sector, const std::string& kind, std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(m_golden_mutex);
  if (m_golden_folder.empty()) return;
  // Example: array "SECTOR_ARRAY", sector (3, 1) and kind "CRAM" give the file
  // SECTOR_ARRAYX3Y1/CRAM.img below the folder.
  std::filesystem::path folder = std::filesystem::path(m_golden_folder) /
                                 format("%sX%uY%u", sector.array().c_str(), sector.x(), sector.y());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::filesystem::path file = folder / (kind + ".img");
  // Replaced in one step: a failed dump keeps the file it would have replaced.
  const std::string written =
      error ? "cannot create folder \"" + folder.string() + "\": " + error.message()
            : fio_write_file_atomically(file.string(), data.data(), data.size());
  // A failure to create the folder or to write the file is an internal error, named with the
  // file's path.
  if (!written.empty()) fail("FBGEN cannot write the golden dump " + file.string() + ": " + written, __FILE__, __LINE__);
}

uint32_t Generator::fact(const std::string& block, const std::string& arg, uint32_t index, bool required,
                         uint32_t fallback) const {
  // The facts NPCF is looked up on every call; a database without it is treated like a missing
  // fact.
  const devdb::Npcf* facts = m_database->find_npcf(kFactsNpcf);
  const devdb::FbgenBlock* found = find_fbgen_block(facts, block);
  if (found != nullptr) {
    for (const auto& a : found->arg()) {
      // The first argument of this name that has the index wins; later arguments of the same name
      // are tried when an earlier one is too short.
      if (a.name() == arg && index < static_cast<uint32_t>(a.value_size())) return a.value(static_cast<int>(index));
    }
  }
  if (required) {
    fail(format("FBGEN generator fact %s/%s[%u] is not in the device database %s", block.c_str(), arg.c_str(), index,
                m_database->folder().c_str()),
         __FILE__, __LINE__);
  }
  // Optional facts that are missing return the caller's fallback instead of failing.
  return fallback;
}

uint32_t Generator::get_2d_library_size() {
  return m_param.bk_2d_compression != 0 ? fact("FBGEN_SIZES", "TWO_D_LIBRARY_SIZE", 0, false) : 0;
}

uint32_t Generator::copy_2d_library(uint8_t* buffer, uint32_t size) {
  // Copies at most the buffer size and returns the number of bytes written; with 2D compression
  // off this is 0.
  uint32_t n = std::min(size, get_2d_library_size());
  if (n > 0 && buffer == nullptr) fail("FBGEN copy_2d_library needs a buffer", __FILE__, __LINE__);
  fill_pattern(buffer, n, 0x2D);
  return n;
}

uint32_t Generator::get_library_count() {
  if (m_param.bk_compression == 0) return 0;
  // Capped at 5 whatever the fact says, and 0 while compression is off.
  return std::min<uint32_t>(5, fact("FBGEN_SIZES", "LIBRARY_COUNT", 0, false));
}

uint32_t Generator::get_library_size(uint32_t index) {
  // An index at or beyond the count answers 0 rather than failing.
  return index < get_library_count() ? fact("FBGEN_SIZES", "LIBRARY_SIZES", index, false) : 0;
}

uint32_t Generator::get_library_word(uint32_t index) {
  // Only words 0 and 1 exist; any other index answers 0.
  return m_param.bk_compression != 0 && index < 2 ? fact("FBGEN_SIZES", "LIBRARY_WORDS", index, false) : 0;
}

uint32_t Generator::get_s4_setup_size() {
  // Any nonzero S4 mode (ON, FULL or FRAGMENTED) asks for the set-up data.
  return m_param.bk_s4_mode != 0 ? fact("FBGEN_SIZES", "S4_SETUP_SIZE", 0, false) : 0;
}

uint32_t Generator::copy_s4_setup(uint8_t* buffer, uint32_t size) {
  uint32_t n = std::min(size, get_s4_setup_size());
  if (n > 0 && buffer == nullptr) fail("FBGEN copy_s4_setup needs a buffer", __FILE__, __LINE__);
  fill_pattern(buffer, n, 0x54);
  return n;
}

uint32_t Generator::get_codebook_size(uint32_t npcf_block_type) {
  // Block type 0 means no codebook, even with compression on.
  if (m_param.bk_compression == 0 || npcf_block_type == 0) return 0;
  return fact("FBGEN_SIZES", "CODEBOOK_SIZE", 0, false);
}

uint32_t Generator::copy_vantor_codebook(uint8_t* buffer, uint32_t size, uint32_t npcf_block_type, uint32_t /*flag*/) {
  uint32_t n = std::min(size, get_codebook_size(npcf_block_type));
  if (n > 0 && buffer == nullptr) fail("FBGEN copy_vantor_codebook needs a buffer", __FILE__, __LINE__);
  // The pattern is seeded with the block type, of which only the low 8 bits take effect.
  fill_pattern(buffer, n, npcf_block_type);
  return n;
}

}  // namespace zul_fbgen
