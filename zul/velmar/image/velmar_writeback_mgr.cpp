// velmar_writeback_mgr: writeback messages (loading, the ".wbfptr" name
// registry, freeing) and the per-sector buffers built from them.
#include "velmar/image/velmar_writeback_mgr.h"

#include <google/protobuf/text_format.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_dev.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_npcf.h"
#include "zul_writeback.pb.h"
#include "velmar/core/velmar_unit.h"

namespace {

// Bytes of one TBLK entry (512 rows of 40 bits) and of one LUTRAM entry.
constexpr uint32_t kTblkRows = 512;
constexpr uint32_t kTblkRowBytes = 5;
// 512 rows of 5 bytes make 2560, the exact length add_tblk demands of a TBLK entry's value.
constexpr uint32_t kTblkBytes = kTblkRows * kTblkRowBytes;
constexpr uint32_t kLutramBytes = 4;
// The 4-byte LUTRAM value is read bit by bit, least significant bit of each byte first: value bit
// i is byte i/8, bit i%8.
constexpr uint32_t kLutramBits = 32;

// ----- the ".wbfptr" registry -------------------------------------------------
// The messages that a ".wbfptr" name may stand for. A name is resolved by
// finding its number here; the number itself is never used as a pointer.
std::mutex g_registry_mutex;
// A function-local static, built on first use; every read and change goes through
// g_registry_mutex. Being a set of addresses, registering the same message twice leaves one entry,
// and one unregister removes it.
std::set<const PB::WRITEBACK*>& registry() {
  static std::set<const PB::WRITEBACK*> messages;
  return messages;
}

// The suffix ".wbfptr" is 7 characters long, which is what find_registered strips off the name.
bool is_pointer_name(const std::string& file) { return ZUL_COMMON::match_extension(file, {".wbfptr"}) != 0; }

// The registered message a ".wbfptr" name stands for, or null.
PB::WRITEBACK* find_registered(const std::string& file) {
  // Called only after is_pointer_name matched; drops the 7-character ".wbfptr" suffix, so
  // "0x7f00.wbfptr" leaves "0x7f00" to be parsed as a number.
  const std::string number = file.substr(0, file.size() - 7);
  bool ok = false;
  const uint64_t value = ZUL_COMMON::convert_string_to_qword(number, true, ok);
  // A name whose number does not parse resolves to nothing, and load_writeback_from_file reports
  // it as not valid.
  if (!ok) return nullptr;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // The parsed number is only compared with registered addresses and never dereferenced, so a
  // message that was unregistered (by delete_writeback) no longer resolves. The const_cast is
  // needed because the set stores const pointers.
  for (const PB::WRITEBACK* wb : registry()) {
    if (reinterpret_cast<uintptr_t>(wb) == value) return const_cast<PB::WRITEBACK*>(wb);
  }
  return nullptr;
}

// Erasing an address that is not registered does nothing, so it is harmless for messages loaded
// from a file.
void unregister_message(const PB::WRITEBACK* wb) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  registry().erase(wb);
}

// Parses bytes into a new registered message; `what` names them in errors.
// The largest writeback file read: a message larger than this (2 GB) is
// beyond what the message parser takes, so it is refused from the file's size.
constexpr uint64_t kMaxWritebackFileSize = 0x7FFFFFFF;

// Binary input must parse as a whole; text input is copied into a string for the text-format
// parser. The caller owns the returned message and frees it through delete_writeback.
PB::WRITEBACK* parse_writeback(const uint8_t* data, uint32_t size, bool text, const std::string& what) {
  auto wb = velmar::make_tracked<PB::WRITEBACK>();
  if (text) {
    const std::string wb_string(reinterpret_cast<const char*>(data), size);
    VELMAR_CHECK(google::protobuf::TextFormat::ParseFromString(wb_string, wb.get()),
                 "google::protobuf::TextFormat::ParseFromString(wb_string, wb)");
  } else {
    // An unchecked parse would turn any file into an empty writeback.
    VELMAR_CHECK_F(wb->ParseFromArray(data, static_cast<int>(size)),
                   "Writeback %s (%u bytes) does not hold a PB::WRITEBACK message in binary form", what.c_str(), size);
  }
  // Ownership passes from the tracked holder to the caller.
  return velmar::hand_over(wb);
}

// Bits are numbered least significant first inside each byte: bit 11 is byte 1, mask 0x08. set_bit
// only ORs, so it never clears a bit.
bool bit_is_set(const uint8_t* buffer, uint64_t bit) { return (buffer[bit / 8] >> (bit % 8)) & 1u; }
void set_bit(uint8_t* buffer, uint64_t bit) { buffer[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }

}  // namespace

// ---------------------------------------------------------------------------
// Messages.

std::string make_writeback_pointer_name(const PB::WRITEBACK* wb) {
  VELMAR_CHECK(wb != nullptr, "wb != NULL");
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // Registered before the name is made; the name resolves until delete_writeback unregisters the
    // message.
    registry().insert(wb);
  }
  // The name is the message's address in hex with a "0x" prefix, e.g. address 0x7f00 gives
  // "0x7f00.wbfptr".
  return MEM_DETAIL::stl_raw_sprintf("0x%" PRIxPTR ".wbfptr", reinterpret_cast<uintptr_t>(wb));
}

PB::WRITEBACK* load_writeback_from_file(const std::string& file) {
  // A pointer name yields the registered message itself and not a copy. Passing the same name to
  // delete_writeback only unregisters it, which ends the name's validity.
  if (is_pointer_name(file)) {
    PB::WRITEBACK* wb = find_registered(file);
    VELMAR_CHECK_F(wb != nullptr, "Writeback name %s was not made by make_writeback_pointer_name or is no longer valid",
                   file.c_str());
    return wb;
  }
  uint32_t file_size = 0;
  velmar::tracked_ptr<uint8_t[]> file_data;
  {
    // A writeback is one message: no larger than the message parser takes.
    std::string unreadable;
    // The size limit keeps a file too large for the message parser from being read at all;
    // problems are reported in `unreadable`.
    uint8_t* raw = ZUL_COMMON::zul_open_input_bin_file(file, file_size, kMaxWritebackFileSize, "writeback file",
                                                       unreadable);
    if (raw != nullptr) {
      // The buffer is adopted before the error check, so it is freed when that check throws.
      VELMAR_TRACK_ARRAY(raw);
      file_data = velmar::adopt_tracked_array(raw);
    }
    VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
  }
  // An empty file is refused here, before parsing.
  VELMAR_CHECK_F(file_size > 0 && file_data != nullptr, "file_size > 0 && file_data != NULL (writeback file %s)",
                 file.c_str());
  // A ".wbftxt" name selects the text format; any other name is parsed as binary.
  const bool text = ZUL_COMMON::match_extension(file, {".wbftxt"}) != 0;
  PB::WRITEBACK* wb = parse_writeback(file_data.get(), file_size, text, "file " + file);
  VELMAR_CHECK(wb != nullptr, "wb != NULL");
  return wb;
}

PB::WRITEBACK* load_writeback_from_memory(uint32_t size, const uint8_t* data, bool text) {
  // Unlike the file path, nothing is registered here and no size limit beyond uint32_t applies.
  VELMAR_CHECK(size > 0 && data != nullptr, "size > 0 && data != NULL");
  return parse_writeback(data, size, text, "in memory");
}

void delete_writeback(PB::WRITEBACK*& wb, const std::string& file) {
  VELMAR_CHECK(wb != nullptr, "wb != NULL");
  // Always unregisters first, so a pointer name made for this message stops resolving even when
  // the message itself is not freed.
  unregister_message(wb);
  if (is_pointer_name(file)) return;  // the message belongs to whoever made the name
  VELMAR_RELEASE(wb);
}

// ---------------------------------------------------------------------------
// Buffers.

VELMAR_WRITEBACK_MGR::~VELMAR_WRITEBACK_MGR() {
  // Exceptions from clear are swallowed because a destructor must not throw.
  try {
    clear();
  } catch (...) {
  }
}

// Each erased entry frees its buffer through its owning pointer. The sector counts and the device
// name are reset too, so init can reuse the manager.
void VELMAR_WRITEBACK_MGR::clear() {
  while (!m_datas.empty()) m_datas.erase(m_datas.begin());
  m_sector_x_count = 0;
  m_sector_y_count = 0;
  m_device.clear();
}

// An existing buffer is returned unchanged and its size, location and dimension arguments are
// ignored, so the first entry for a name fixes its shape.
VELMAR_BYTE* VELMAR_WRITEBACK_MGR::find_or_make(const std::string& name, uint32_t size, uint8_t location,
                                                uint32_t dimension, bool announce) {
  auto it = m_datas.find(name);
  if (it != m_datas.end()) return it->second.get();
  // A zero size, e.g. a sector whose geometry has no rows, is refused rather than making an empty
  // buffer.
  VELMAR_CHECK_F(size > 0, "Writeback buffer %s would have no bytes", name.c_str());
  auto data = velmar::make_tracked<VELMAR_BYTE>(size, 0, true);
  // Only the low 7 bits of the location byte are kept: location 0xA5 gives type 0x25.
  data->type = location & 0x7Fu;
  data->dimension = dimension;
  VELMAR_BYTE* result = data.get();
  m_datas.emplace(name, std::move(data));
  // Announced only when the buffer is first made; later entries for the same name are silent.
  if (announce) record_message(nullptr, 0, 2, "Initialize WRITEBACK data %s", name.c_str());
  return result;
}

namespace {

// The sector of a location word's low byte (bits 4-7 x, bits 0-3 y), checked
// against the device's sector counts and unique-sector records.
const ZUL_DEV_SECTOR& sector_of(const ZUL_DEV_INFO& device, uint32_t word, uint32_t& x, uint32_t& y) {
  // Word 0x00000321 gives location 0x21, so x 2 and y 1. The unique-sector lookup is keyed by the
  // whole byte.
  const uint8_t location = static_cast<uint8_t>(word & 0xFF);
  x = location >> 4;
  y = location & 0x0F;
  VELMAR_CHECK(x < device.sector_x_count && y < device.sector_y_count,
               "x < device->sector_x_count && y < device->sector_y_count");
  auto it = device.sectors.find(location);
  VELMAR_CHECK_F(it != device.sectors.end(), "The device has no unique-sector record for sector x%u y%u", x, y);
  return it->second;
}

// Where a TBLK of a sector lands in its CRAM and ERAM.
struct tblk_placement {
  uint32_t cram_col = 0;
  uint32_t cram_row = 0;
  uint32_t eram_col = 0;
  uint32_t eram_row = 0;
};

// The placement of TBLK `index` of sector x, y, checked against the sector's geometry.
tblk_placement place_tblk(const ZUL_DEV_SECTOR& sector, uint32_t index, uint32_t x, uint32_t y) {
  const ZUL_UNIQUE_SECTOR& unique_sector = sector.unique_sector;
  auto placement = sector.tblk_map.find(static_cast<uint16_t>(index));
  VELMAR_CHECK_F(placement != sector.tblk_map.end(), "TBLK %u of sector x%u y%u is not in the TBLK map", index, x, y);
  tblk_placement at;
  at.cram_col = placement->second & 0xFFFF;
  at.cram_row = (placement->second >> 16) & 0xFFFF;
  at.eram_col = (placement->second >> 32) & 0xFFFF;
  at.eram_row = (placement->second >> 48) & 0xFFFF;
  VELMAR_CHECK(at.cram_col < unique_sector.cram_col && at.cram_row < unique_sector.cram_row,
               "cram_col < unique_sector->cram_col && cram_row < unique_sector->cram_row");
  VELMAR_CHECK(at.eram_col < unique_sector.eram_col && at.eram_row < unique_sector.eram_row,
               "eram_col < unique_sector->eram_col && eram_row < unique_sector->eram_row");
  // Columns that are multiples of 8 keep CRAM rows and placements on whole bytes.
  VELMAR_CHECK((at.cram_col % 8) == 0, "(cram_col % 8) == 0");
  VELMAR_CHECK((unique_sector.cram_col % 8) == 0, "(unique_sector->cram_col % 8) == 0");
  // ERAM columns that are multiples of 40 keep each 5-byte TBLK row on a byte boundary, so it can
  // be copied with memcpy.
  VELMAR_CHECK((at.eram_col % 40) == 0, "(eram_col % 40) == 0");
  VELMAR_CHECK((unique_sector.eram_col % 40) == 0, "(unique_sector->eram_col % 40) == 0");
  return at;
}

// Copies a TBLK's 512 rows of 5 bytes into the ERAM buffer, one ERAM row
// apart from its placement on, and marks them in the mask; no row may have
// been written before.
void copy_tblk_rows(const ZUL_UNIQUE_SECTOR& unique_sector, const tblk_placement& at, const std::string& rows,
                    VELMAR_BYTE& data, VELMAR_BYTE& mask) {
  const uint32_t eram_data_byte = data.size;
  // Byte offset of the first row: with an ERAM width of 800 bits, row 3 and column 40 give (2400 +
  // 40) / 8 = 305.
  uint64_t k = (uint64_t(unique_sector.eram_col) * at.eram_row + at.eram_col) / 8;
  static const uint8_t kZero[kTblkRowBytes] = {};
  for (uint32_t r = 0; r < kTblkRows; ++r) {
    VELMAR_CHECK(k < eram_data_byte, "k < eram_data_byte");
    VELMAR_CHECK((k + kTblkRowBytes) <= eram_data_byte, "(k + 5) <= eram_data_byte");
    // A row whose mask bytes are not all zero was written by an earlier TBLK, so overlapping TBLKs
    // stop here.
    VELMAR_CHECK(std::memcmp(&mask.data[k], kZero, kTblkRowBytes) == 0,
                 "memcmp(&data_mask->data[k], (BYTE *)(\"\\x00\\x00\\x00\\x00\\x00\"), 5) == 0");
    std::memcpy(&data.data[k], rows.data() + r * kTblkRowBytes, kTblkRowBytes);
    std::memset(&mask.data[k], 0xFF, kTblkRowBytes);
    // Moves down one ERAM row, i.e. eram_col / 8 bytes (100 for a width of 800).
    k += unique_sector.eram_col / 8;
  }
}

// Where a LUTRAM of a sector starts in its CRAM.
struct lutram_base {
  uint32_t cram_col = 0;
  uint32_t cram_row = 0;
};

// The base of LUTRAM `index` (number `lutram_n`) of sector x, y, checked
// against the sector's geometry.
lutram_base place_lutram(const ZUL_DEV_SECTOR& sector, uint32_t index, uint32_t lutram_n, uint32_t x, uint32_t y) {
  const ZUL_UNIQUE_SECTOR& unique_sector = sector.unique_sector;
  auto base = sector.lutram_map.find(static_cast<uint16_t>(index));
  VELMAR_CHECK_F(base != sector.lutram_map.end(), "LUTRAM %u of sector x%u y%u is not in the LUTRAM map", index, x,
                 y);
  // lutram_n must be a multiple of 3 below 60; lutram_n / 3 is the LUTRAM kind (0-19) that selects
  // 32 words of the bit table.
  VELMAR_CHECK((lutram_n % 3) == 0, "(lutram_n % 3) == 0");
  VELMAR_CHECK((lutram_n / 3) < 20, "(lutram_n / 3) < 20");
  lutram_base at;
  at.cram_col = base->second & 0xFFFF;
  at.cram_row = base->second >> 16;
  VELMAR_CHECK(at.cram_col < unique_sector.cram_col && at.cram_row < unique_sector.cram_row,
               "cram_col < unique_sector->cram_col && cram_row < unique_sector->cram_row");
  VELMAR_CHECK((at.cram_col % 8) == 0, "(cram_col % 8) == 0");
  VELMAR_CHECK((unique_sector.cram_col % 8) == 0, "(unique_sector->cram_col % 8) == 0");
  return at;
}

// Sets the CRAM bit of each of a LUTRAM's 32 value bits: in `ones` for a one,
// in `zeros` (the clear buffer) for a zero, where the device's bit table of
// the LUTRAM kind puts it; no bit may have been set before.
void write_lutram_bits(const ZUL_DEV_INFO& device, const ZUL_UNIQUE_SECTOR& unique_sector, uint32_t kind,
                       const uint8_t* value, const lutram_base& at, VELMAR_BYTE& ones, VELMAR_BYTE& zeros) {
  for (uint32_t i = 0; i < kLutramBits; ++i) {
    // Kind 2, value bit 5 selects table word 2 * 32 + 5 = 69.
    const size_t word_index = size_t(kind) * kLutramBits + i;
    VELMAR_CHECK_F(word_index < device.lutram_bits.size(),
                   "The LUTRAM bit table holds %zu words; LUTRAM kind %u needs word %zu", device.lutram_bits.size(),
                   kind, word_index);
    const uint32_t word = device.lutram_bits[word_index];
    // Each table word holds a row offset (below 96) in its upper half and a column offset (4 to
    // 11) in its lower half, both relative to the LUTRAM base.
    uint32_t lutram_addr = word >> 16;
    uint32_t lutram_bit = word & 0xFFFF;
    VELMAR_CHECK(lutram_addr < 96, "lutram_addr < 96");
    VELMAR_CHECK(lutram_bit >= 4 && lutram_bit < 12, "lutram_bit >= 4 && lutram_bit < 12");
    lutram_bit += at.cram_col;
    lutram_addr += at.cram_row;
    VELMAR_CHECK(lutram_bit < unique_sector.cram_col && lutram_addr < unique_sector.cram_row,
                 "lutram_bit < unique_sector->cram_col && lutram_addr < unique_sector->cram_row");
    // Base column 16, row 10 and word 0x00030005 give column 21, row 13; with a CRAM width of 1024
    // that is bit 13 * 1024 + 21 = 13333, byte 1666 bit 5.
    const uint64_t bit = uint64_t(lutram_addr) * unique_sector.cram_col + lutram_bit;
    // Every value bit lands in exactly one of the two buffers, so together they show which CRAM
    // bits were written. Setting a bit a second time in the same buffer is an error.
    if (bit_is_set(value, i)) {
      VELMAR_CHECK(!bit_is_set(ones.data, bit), "(data->data[lutram_addr] & lutram_bit) == 0");
      set_bit(ones.data, bit);
    } else {
      VELMAR_CHECK(!bit_is_set(zeros.data, bit), "(data_clear->data[lutram_addr] & lutram_bit) == 0");
      set_bit(zeros.data, bit);
    }
  }
}

// Marks the LUTRAM region (the device's "LUTRAM" offsets from the base) in the mask.
void mark_lutram_region(const ZUL_DEV_INFO& device, const ZUL_UNIQUE_SECTOR& unique_sector, const lutram_base& at,
                        VELMAR_BYTE& mask) {
  auto masks = device.masks.find("LUTRAM");
  VELMAR_CHECK(masks != device.masks.end(), "device->masks.find(\"LUTRAM\") != device->masks.end()");
  VELMAR_CHECK(!masks->second.empty(), "masks.size()");
  // Each mask word is a column offset in its low 16 bits and a row offset in its high bits.
  // Repeated offsets just set the same bit again, without a check.
  for (uint32_t word : masks->second) {
    const uint32_t col_mask = at.cram_col + (word & 0xFFFF);
    const uint32_t row_mask = at.cram_row + (word >> 16);
    VELMAR_CHECK(col_mask < unique_sector.cram_col, "col_mask < unique_sector->cram_col");
    VELMAR_CHECK(row_mask < unique_sector.cram_row, "row_mask < unique_sector->cram_row");
    set_bit(mask.data, uint64_t(row_mask) * unique_sector.cram_col + col_mask);
  }
}

}  // namespace

void VELMAR_WRITEBACK_MGR::init(const std::string& pcf, const std::string& file, ZUL_DEV_INFO* device) {
  // Buffers from an earlier init are dropped first.
  clear();
  PB::WRITEBACK* wb = load_writeback_from_file(file);
  // Whatever happens, the message is handed back under its name at the end.
  struct writeback_release {
    PB::WRITEBACK*& wb;
    const std::string& file;
    ~writeback_release() {
      try {
        if (wb != nullptr) delete_writeback(wb, file);
      } catch (...) {
      }
    }
  } release{wb, file};
  // The device name is copied out because the message is released when init returns.
  m_device = wb->device();

  std::string part_pcf;
  std::string family_pcf;
  VELMAR_COMMON_DEV::get_device_pcfs(m_device, part_pcf, family_pcf);
  // The writeback must name a device whose part PCF matches `pcf`.
  VELMAR_CHECK(ZUL_COMMON::compare_string(part_pcf, pcf), "ZUL_COMMON::compare_string(part_pcf, pcf)");

  velmar::tracked_ptr<ZUL_DEV_INFO> own_device;
  // Without a caller's device, geometry is read from the device database into a device owned here,
  // which is freed when init ends or throws. A caller's device is only read.
  if (device == nullptr) {
    own_device = velmar::make_tracked<ZUL_DEV_INFO>();
    VELMAR_CHECK_F(NPCF_DATA_SERVER::read_zul_device_info(pcf, *own_device),
                   "NPCF %s has no writeback geometry in the device database", pcf.c_str());
    device = own_device.get();
  }

  const bool stand_alone = VELMAR_SETTING_MGR::is_standalone_exe();
  if (stand_alone) {
    record_message(nullptr, 0, 0, "Part: %s", m_device.c_str());
    record_message(nullptr, 0, 0, "PCF:  %s", part_pcf.c_str());
  }
  m_sector_x_count = device->sector_x_count;
  m_sector_y_count = device->sector_y_count;

  if (stand_alone && wb->register__size() > 0) record_message(nullptr, 0, 1, "Regscan:");
  // Entries are applied in this order: registers, TBLKs, LUTRAMs. The stand-alone flag also
  // decides whether new buffers are announced.
  for (const auto& entry : wb->register_()) add_register(*device, entry.location(), entry.value(), stand_alone);
  if (stand_alone && wb->tblk_size() > 0) record_message(nullptr, 0, 1, "tblk:");
  for (const auto& entry : wb->tblk()) add_tblk(*device, entry.location(), entry.value(), stand_alone);
  if (stand_alone && wb->lutram_size() > 0) record_message(nullptr, 0, 1, "lutram:");
  for (const auto& entry : wb->lutram()) add_lutram(*device, entry.id(), entry.value(), stand_alone);

  // The device pointer may point at own_device, so it must not be used after this reset.
  own_device.reset();
}

// A register entry: one bit in the sector's register-scan buffer.
void VELMAR_WRITEBACK_MGR::add_register(const ZUL_DEV_INFO& device, uint32_t location, bool value,
                                        bool stand_alone) {
  uint32_t x = 0;
  uint32_t y = 0;
  const ZUL_DEV_SECTOR& sector = sector_of(device, location, x, y);
  const ZUL_UNIQUE_SECTOR& unique_sector = sector.unique_sector;
  // Bits 8 and up of the location word are the register index; the low byte is the sector.
  const uint32_t index = location >> 8;
  auto position = sector.register_map.find(index);
  VELMAR_CHECK_F(position != sector.register_map.end(), "Register %u of sector x%u y%u is not in the register map",
                 index, x, y);
  const uint32_t dword = position->second & 0xFFFF;
  const uint32_t bit = position->second >> 16;
  // The map value gives the dword in its low 16 bits and the bit within it in its upper bits.
  VELMAR_CHECK(dword < unique_sector.regscan_dword_size && bit < 31,
               "dword < unique_sector->regscan_dword_size && bit < 31");
  const std::string name = MEM_DETAIL::stl_raw_sprintf("regscan_x%u_y%u", x, y);
  // The buffer holds regscan_dword_size 32-bit words; its dimension is dwords << 16 | 32, so
  // get_data reports 32 columns and one row per dword.
  VELMAR_BYTE* data = find_or_make(name, unique_sector.regscan_dword_size * 4, static_cast<uint8_t>(location),
                                   unique_sector.regscan_dword_size << 16 | 32, stand_alone);
  // Dword 3, bit 9 sets byte 13, mask 0x02. A false value leaves the bit as it is, so it cannot
  // clear an earlier true.
  if (value) data->data[dword * 4 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

// A TBLK entry: 512 rows of 5 bytes into the sector's ERAM, marked in its mask.
void VELMAR_WRITEBACK_MGR::add_tblk(const ZUL_DEV_INFO& device, uint32_t location, const std::string& rows,
                                    bool stand_alone) {
  uint32_t x = 0;
  uint32_t y = 0;
  const ZUL_DEV_SECTOR& sector = sector_of(device, location, x, y);
  const ZUL_UNIQUE_SECTOR& unique_sector = sector.unique_sector;
  const tblk_placement at = place_tblk(sector, (location >> 8) & 0xFFFF, x, y);
  VELMAR_CHECK(rows.size() == kTblkBytes, "tblk_data.size() == 2560");

  const std::string name = MEM_DETAIL::stl_raw_sprintf("eram_x%u_y%u", x, y);
  const std::string mask_name = MEM_DETAIL::stl_raw_sprintf("region_mask_eram_x%u_y%u", x, y);
  // The data buffer and its mask are always made together, so either both exist or neither does;
  // anything else is an internal error.
  const bool has_data = m_datas.count(name) != 0;
  const bool has_mask = m_datas.count(mask_name) != 0;
  if (has_data) VELMAR_CHECK(has_mask, "iter_mask != m_datas.end()");
  if (!has_data) VELMAR_CHECK(!has_mask, "iter_mask == m_datas.end()");
  // The product is computed in 64 bits before the division: an 800 by 400 ERAM gives 40000 bytes.
  const uint32_t eram_bytes = static_cast<uint32_t>(uint64_t(unique_sector.eram_col) * unique_sector.eram_row / 8);
  const uint32_t dimension = unique_sector.eram_row << 16 | unique_sector.eram_col;
  VELMAR_BYTE* data = find_or_make(name, eram_bytes, static_cast<uint8_t>(location), dimension, stand_alone);
  // The mask has the same size and dimension as the data, and it is never announced.
  VELMAR_BYTE* data_mask = find_or_make(mask_name, eram_bytes, static_cast<uint8_t>(location), dimension, false);
  VELMAR_CHECK(data != nullptr, "data != NULL");
  VELMAR_CHECK(data_mask != nullptr, "data_mask != NULL");
  copy_tblk_rows(unique_sector, at, rows, *data, *data_mask);
}

// A LUTRAM entry: 32 bits into the CRAM (ones) or its clear buffer (zeros),
// and the LUTRAM region into the mask.
void VELMAR_WRITEBACK_MGR::add_lutram(const ZUL_DEV_INFO& device, uint32_t id, const std::string& value,
                                      bool stand_alone) {
  uint32_t x = 0;
  uint32_t y = 0;
  const ZUL_DEV_SECTOR& sector = sector_of(device, id, x, y);
  const ZUL_UNIQUE_SECTOR& unique_sector = sector.unique_sector;
  // The id packs the LUTRAM number in its top byte, the LUTRAM index in bits 8-23 and the sector
  // in its low byte.
  const uint32_t lutram_n = id >> 24;
  const lutram_base at = place_lutram(sector, (id >> 8) & 0xFFFF, lutram_n, x, y);
  VELMAR_CHECK(value.size() == kLutramBytes, "lutram_data.size() == 4");

  const std::string name = MEM_DETAIL::stl_raw_sprintf("cram_x%u_y%u", x, y);
  const std::string clear_name = MEM_DETAIL::stl_raw_sprintf("cram_clear_x%u_y%u", x, y);
  const std::string mask_name = MEM_DETAIL::stl_raw_sprintf("region_mask_lutram_x%u_y%u", x, y);
  // The CRAM, clear and mask buffers are made together, so all three exist or none do.
  const bool has_data = m_datas.count(name) != 0;
  if (has_data) {
    VELMAR_CHECK(m_datas.count(clear_name) != 0, "clear_iter != m_datas.end()");
    VELMAR_CHECK(m_datas.count(mask_name) != 0, "iter_lutram_mask != m_datas.end()");
  } else {
    VELMAR_CHECK(m_datas.count(clear_name) == 0, "clear_iter == m_datas.end()");
    VELMAR_CHECK(m_datas.count(mask_name) == 0, "iter_lutram_mask == m_datas.end()");
  }
  const uint32_t cram_bytes = static_cast<uint32_t>(uint64_t(unique_sector.cram_col) * unique_sector.cram_row / 8);
  const uint32_t dimension = unique_sector.cram_row << 16 | unique_sector.cram_col;
  const uint8_t location = static_cast<uint8_t>(id);
  VELMAR_BYTE* data = find_or_make(name, cram_bytes, location, dimension, stand_alone);
  VELMAR_BYTE* data_clear = find_or_make(clear_name, cram_bytes, location, dimension, false);
  VELMAR_BYTE* data_lutram_mask = find_or_make(mask_name, cram_bytes, location, dimension, false);
  VELMAR_CHECK(data != nullptr, "data != NULL");
  VELMAR_CHECK(data_clear != nullptr, "data_clear != NULL");
  VELMAR_CHECK(data_lutram_mask != nullptr, "data_lutram_mask != NULL");

  write_lutram_bits(device, unique_sector, lutram_n / 3, reinterpret_cast<const uint8_t*>(value.data()), at, *data,
                    *data_clear);
  mark_lutram_region(device, unique_sector, at, *data_lutram_mask);
}

uint8_t* VELMAR_WRITEBACK_MGR::get_data(const std::string& name, uint32_t x, uint32_t y, uint32_t& size,
                                        uint32_t& type, uint32_t& col, uint32_t& row, bool untracked) {
  size = 0;
  // The key is the lower-cased name with the sector appended: "CRAM", 2, 1 gives "cram_x2_y1".
  const std::string key = MEM_DETAIL::stl_raw_sprintf("%s_x%u_y%u", MEM_DETAIL::stl_tolower(name).c_str(), x, y);
  auto it = m_datas.find(key);
  if (it == m_datas.end()) return nullptr;
  const VELMAR_BYTE* data = it->second.get();
  VELMAR_CHECK(data != nullptr && data->size > 0 && data->data != nullptr,
               "data != NULL && data->size > 0 && data->data != NULL");
  // The caller owns the returned copy. With `untracked` it is left out of the memory tracker, so
  // the caller must free it outside it.
  auto* copy = new (VELMAR_ZERO_TAG{}) uint8_t[data->size];
  if (!untracked) VELMAR_TRACK_ARRAY(copy);
  std::memcpy(copy, data->data, data->size);
  size = data->size;
  type = data->type;
  // The dimension splits into column (low 16 bits) and row (high 16 bits); a register-scan buffer
  // therefore reports 32 columns and its dword count as rows. type, col and row are set only when
  // a buffer is found.
  col = data->dimension & 0xFFFF;
  row = data->dimension >> 16;
  return copy;
}
