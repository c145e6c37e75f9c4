// zul_npcf_records: the writeback geometry of a device (ZUL_DEV_INFO, read
// from the device database) and the records that a design image carries with
// an embedded bitstream (version, bitstream and device information), each
// with its writer and its reader. The layouts are documented in zul_npcf.h.
#include <cstring>
#include <memory>

#include "bytes.h"
#include "devdb.h"
#include "wux_msg.h"
#include "zul_npcf.h"

namespace {

// ---------------------------------------------------------------------------
// Writeback geometry.

[[noreturn]] void dev_info_error(const std::string& pcf, const std::string& what, unsigned line) {
  // Declared noreturn, so fit16 and read_zul_device_info treat the report as the end of the read.
  // The caller passes its own line so the message points at the failing check, not at this helper.
  MSG_INTERNAL_ERROR::report("Writeback geometry of NPCF " + pcf + ": " + what, "NPCF", __FILE__, line);
}

// Returns a value from 0 to 0xFFFF unchanged. Anything larger ends in the internal error: a tblk
// cram row of 70000 gives "sector x1 y2 tblk cram row 70000 does not fit 16 bits".
uint32_t fit16(const std::string& pcf, const std::string& field, uint32_t value) {
  if (value > 0xFFFF) {
    dev_info_error(pcf, field + " " + std::to_string(value) + " does not fit 16 bits", __LINE__);
  }
  return value;
}

uint32_t offset_word(const std::string& pcf, const std::string& field, const devdb::ZulOffset& offset) {
  // Puts the row in the high 16 bits and the column in the low 16 bits: row 3, column 5 gives
  // 0x00030005. The fit checks keep the shift from dropping high bits of the row or from spilling
  // the column into the row.
  return fit16(pcf, field + " row", offset.row()) << 16 | fit16(pcf, field + " column", offset.col());
}

// ---------------------------------------------------------------------------
// Record codec helpers.

[[noreturn]] void record_error(const char* record, const std::string& field, size_t offset, uint32_t size,
                               unsigned line) {
  // Produces messages such as "VELMAR record of 10 bytes: pair 2 at offset 4 does not fit", with
  // the offset counted from the record's first byte.
  MSG_INTERNAL_ERROR::report(std::string(record) + " record of " + std::to_string(size) + " bytes: " + field +
                                 " at offset " + std::to_string(offset) + " does not fit",
                             "NPCF", __FILE__, line);
}

void put_text(bytes::writer& w, const std::string& text) {
  // This is the text shape every text() read expects: a u32 byte count, then the bytes with no
  // terminator, so an empty string takes exactly 4 bytes.
  w.u32(static_cast<uint32_t>(text.size()));
  w.put(text);
}

// A reader of one record that reports the field that does not fit.
class record_reader {
 public:
  // The record name and size are kept only for error messages; all reading goes through m_in.
  record_reader(const char* record, const uint8_t* data, uint32_t size)
      : m_record(record), m_size(size), m_in(data, size) {}

  uint32_t u32(const std::string& field) {
    uint32_t value = 0;
    // Returns only when four bytes were there. fail is noreturn, so callers never see the zero
    // placeholder as a read value.
    if (!m_in.u32(value)) fail(field);
    return value;
  }
  uint8_t u8(const std::string& field) {
    uint8_t value = 0;
    if (!m_in.u8(value)) fail(field);
    return value;
  }
  const uint8_t* bytes(const std::string& field, uint32_t& length) {
    // The position is taken before the length word. A missing length and a length longer than what
    // remains (100 with 20 bytes left) both report where the length word begins.
    const size_t at = m_in.position();
    const uint8_t* p = nullptr;
    if (!m_in.u32(length) || !m_in.take(length, p)) fail_at(field, at);
    return p;
  }
  std::string text(const std::string& field) {
    uint32_t length = 0;
    const uint8_t* p = bytes(field, length);
    // The string is built with an explicit length, so zero bytes inside a text are kept rather
    // than ending it.
    return std::string(reinterpret_cast<const char*>(p), length);
  }
  // A count of entries that each take at least `min_entry` bytes: a count
  // that cannot fit is refused before anything is made for it.
  uint32_t count(const std::string& field, size_t min_entry) {
    const size_t at = m_in.position();
    // Example: with 10 bytes left and min_entry 4, a count of 3 needs at least 12 bytes, so it is
    // refused at the count's own offset before the loop reads anything. The 64-bit product keeps a
    // count near 2^32 from wrapping past the check.
    uint32_t n = u32(field);
    if (static_cast<uint64_t>(n) * min_entry > m_in.remaining()) fail_at(field, at);
    return n;
  }
  void finish() {
    // Every reader calls this after its last field, so any unread bytes are reported. Three extra
    // bytes after the last field give "3 byte(s) follow the last field at offset ...".
    if (m_in.empty()) return;
    MSG_INTERNAL_ERROR::report(std::string(m_record) + " record of " + std::to_string(m_size) + " bytes: " +
                                   std::to_string(m_in.remaining()) + " byte(s) follow the last field at offset " +
                                   std::to_string(m_in.position()),
                               "NPCF", __FILE__, __LINE__);
  }

 private:
  [[noreturn]] void fail(const std::string& field) { fail_at(field, m_in.position()); }
  [[noreturn]] void fail_at(const std::string& field, size_t at) { record_error(m_record, field, at, m_size, __LINE__); }

  const char* m_record;
  uint32_t m_size;
  bytes::reader m_in;
};

// Written as the first word of every device-information record. read_velmar_device_info refuses
// any other value before reading further.
constexpr uint32_t kDeviceInfoLayoutVersion = 1;

}  // namespace

bool NPCF_DATA_SERVER::read_zul_device_info(const std::string& pcf, ZUL_DEV_INFO& info) {
  auto db = devdb::get();
  const devdb::Npcf* npcf = db->find_npcf(pcf);
  if (npcf == nullptr || !npcf->has_zul_dev_info()) return false;
  const devdb::ZulDeviceInfo& source = npcf->zul_dev_info();
  // The result is built in a local and assigned to info only after every check has passed. When
  // false is returned (no PCF or no geometry), info keeps what it held.
  ZUL_DEV_INFO made;
  made.sector_x_count = source.sector_x_count();
  made.sector_y_count = source.sector_y_count();
  // The location byte holds x and y in four bits each.
  if (made.sector_x_count > 16 || made.sector_y_count > 16) {
    dev_info_error(pcf,
                   "sector counts " + std::to_string(made.sector_x_count) + " x " +
                       std::to_string(made.sector_y_count) + " exceed 16 x 16",
                   __LINE__);
  }
  for (const devdb::ZulSector& s : source.sector()) {
    const std::string where = "sector x" + std::to_string(s.x()) + " y" + std::to_string(s.y());
    // Coordinates are checked against the counts. Since the counts are at most 16, x and y each
    // fit four bits of the location key.
    if (s.x() >= made.sector_x_count || s.y() >= made.sector_y_count) {
      dev_info_error(pcf, where + " is outside the sector counts", __LINE__);
    }
    ZUL_DEV_SECTOR sector;
    sector.unique_sector = {s.regscan_dword_size(), s.cram_col(), s.cram_row(), s.eram_col(), s.eram_row()};
    for (const auto& r : s.reg()) {
      // The bit goes in the high half and the dword in the low half: bit 3 of dword 10 gives
      // 0x0003000A. The register index itself is the u32 map key.
      const uint32_t word = fit16(pcf, where + " register bit", r.bit()) << 16 | fit16(pcf, where + " register dword", r.dword());
      if (!sector.register_map.emplace(r.index(), word).second) {
        dev_info_error(pcf, where + " register " + std::to_string(r.index()) + " appears twice", __LINE__);
      }
    }
    for (const auto& t : s.tblk()) {
      // From the low end the word holds the cram column, cram row, eram column and eram row:
      // column 1, row 2, column 3, row 4 gives 0x0004000300020001.
      const uint64_t word = uint64_t(fit16(pcf, where + " tblk cram column", t.cram_col())) |
                            uint64_t(fit16(pcf, where + " tblk cram row", t.cram_row())) << 16 |
                            uint64_t(fit16(pcf, where + " tblk eram column", t.eram_col())) << 32 |
                            uint64_t(fit16(pcf, where + " tblk eram row", t.eram_row())) << 48;
      // The index is checked before the uint16_t cast. Without the check, index 65537 would land
      // on key 1 and be taken for a duplicate or hide another entry.
      if (!sector.tblk_map.emplace(static_cast<uint16_t>(fit16(pcf, where + " tblk index", t.index())), word).second) {
        dev_info_error(pcf, where + " tblk " + std::to_string(t.index()) + " appears twice", __LINE__);
      }
    }
    for (const auto& l : s.lutram()) {
      const uint32_t word = fit16(pcf, where + " lutram row", l.row()) << 16 | fit16(pcf, where + " lutram column", l.col());
      if (!sector.lutram_map.emplace(static_cast<uint16_t>(fit16(pcf, where + " lutram index", l.index())), word)
               .second) {
        dev_info_error(pcf, where + " lutram " + std::to_string(l.index()) + " appears twice", __LINE__);
      }
    }
    // The key is x * 16 + y, so x 2 y 5 gives 37. Because x and y are below 16, each sector has
    // its own key, and the same coordinates given twice are refused here.
    if (!made.sectors.emplace(s.x() * 16 + s.y(), std::move(sector)).second) {
      dev_info_error(pcf, where + " appears twice", __LINE__);
    }
  }
  for (const auto& bit : source.lutram_bit()) made.lutram_bits.push_back(offset_word(pcf, "lutram bit", bit));
  for (const auto& mask : source.mask()) {
    // operator[] makes an empty list for a new name. A name already seen holds its words, which is
    // how a repeated mask is caught.
    std::vector<uint32_t>& words = made.masks[mask.name()];
    if (!words.empty()) dev_info_error(pcf, "mask " + mask.name() + " appears twice", __LINE__);
    for (const auto& offset : mask.offset()) words.push_back(offset_word(pcf, "mask " + mask.name(), offset));
  }
  info = std::move(made);
  return true;
}

// ---------------------------------------------------------------------------
// VELMAR_VERSION.

std::vector<uint8_t> NPCF_DATA_SERVER::write_velmar_bitstream_version(const ZUL_VELMAR_BITSTEAM_VERSION& version) {
  std::vector<uint8_t> out;
  bytes::writer w(out);
  // The cast keeps the bit pattern, and the reader casts back, so -1 is written as 0xFFFFFFFF and
  // read as -1.
  w.u32(static_cast<uint32_t>(version.version));
  w.u32(version.suite_version);
  put_text(w, version.text);
  w.u32(static_cast<uint32_t>(version.list.size()));
  for (const std::string& entry : version.list) put_text(w, entry);
  return out;
}

void NPCF_DATA_SERVER::read_velmar_bitstream_version(const uint8_t* data, uint32_t size,
                                                     ZUL_VELMAR_BITSTEAM_VERSION& version) {
  record_reader in("VELMAR_VERSION", data, size);
  ZUL_VELMAR_BITSTEAM_VERSION made;
  made.version = static_cast<int32_t>(in.u32("the version"));
  made.suite_version = in.u32("the suite version");
  made.text = in.text("the text");
  // 4 is the size of an empty text, the smallest list entry.
  const uint32_t count = in.count("the list count", 4);
  for (uint32_t i = 0; i < count; ++i) made.list.push_back(in.text("list entry " + std::to_string(i)));
  // The fields go into a local, and version is assigned only after finish, so a short or over-long
  // record leaves it unchanged.
  in.finish();
  version = std::move(made);
}

// ---------------------------------------------------------------------------
// VELMAR.

ZUL_VELMAR_BITSTEAM::~ZUL_VELMAR_BITSTEAM() {
  for (PAIR& pair : pairs) {
    // Every pair's array comes from new[] in set, so delete[] matches. A null pointer for an empty
    // pair is a no-op.
    delete[] pair.data;
    pair.data = nullptr;
    pair.size = 0;
  }
}

void ZUL_VELMAR_BITSTEAM::set(int index, const uint8_t* bytes, uint32_t size) {
  // at() throws std::out_of_range for an index outside 0 to 5. The old array is freed first, so
  // size 0 leaves the pair empty and bytes is not read.
  PAIR& pair = pairs.at(static_cast<size_t>(index));
  delete[] pair.data;
  pair.data = nullptr;
  pair.size = 0;
  if (size == 0) return;
  pair.data = new uint8_t[size];
  std::memcpy(pair.data, bytes, size);
  pair.size = size;
}

std::vector<uint8_t> NPCF_DATA_SERVER::write_velmar_bitstream(const ZUL_VELMAR_BITSTEAM& bitstream) {
  std::vector<uint8_t> out;
  bytes::writer w(out);
  for (const ZUL_VELMAR_BITSTEAM::PAIR& pair : bitstream.pairs) {
    // A pair without data is written with size 0 whatever its size field holds, so the written
    // count always matches the bytes that follow.
    const uint32_t size = pair.data == nullptr ? 0 : pair.size;
    w.u32(size);
    if (size > 0) w.put(pair.data, size);
  }
  return out;
}

void NPCF_DATA_SERVER::read_velmar_bitstream(const uint8_t* data, uint32_t size, ZUL_VELMAR_BITSTEAM& bitstream) {
  record_reader in("VELMAR", data, size);
  // All six pairs are read and finish is checked before any set. A malformed record therefore
  // replaces none of the pairs.
  const uint8_t* bytes[ZUL_VELMAR_BITSTEAM::kPairCount] = {};
  uint32_t lengths[ZUL_VELMAR_BITSTEAM::kPairCount] = {};
  for (int i = 0; i < ZUL_VELMAR_BITSTEAM::kPairCount; ++i) {
    bytes[i] = in.bytes("pair " + std::to_string(i + 1), lengths[i]);
  }
  in.finish();
  for (int i = 0; i < ZUL_VELMAR_BITSTEAM::kPairCount; ++i) bitstream.set(i, bytes[i], lengths[i]);
}

// ---------------------------------------------------------------------------
// Device information.

std::vector<uint8_t> NPCF_DATA_SERVER::write_velmar_device_info(const ZUL_VELMAR_DEVICE_INFO& info) {
  std::vector<uint8_t> out;
  bytes::writer w(out);
  w.u32(kDeviceInfoLayoutVersion);
  put_text(w, info.device_pcf);
  put_text(w, info.family_pcf);
  w.u8(info.support_velmar ? 1 : 0);
  w.u32(info.spare_1);
  w.u32(info.spare_2);
  w.u32(static_cast<uint32_t>(info.family_variant.size()));
  for (const std::string& v : info.family_variant) put_text(w, v);
  // These five texts go in the same order the reader takes them: device name, creator, text 3,
  // text 4, comment.
  for (const std::string* text : {&info.device_name, &info.creator, &info.text_3, &info.text_4, &info.comment}) {
    put_text(w, *text);
  }
  // Each map is written in std::map key order, as a count followed by that many name and value
  // entries.
  w.u32(static_cast<uint32_t>(info.byte_values.size()));
  for (const auto& [name, value] : info.byte_values) {
    put_text(w, name);
    w.u8(value);
  }
  w.u32(static_cast<uint32_t>(info.dword_values.size()));
  for (const auto& [name, value] : info.dword_values) {
    put_text(w, name);
    w.u32(value);
  }
  w.u32(static_cast<uint32_t>(info.string_values.size()));
  for (const auto& [name, value] : info.string_values) {
    put_text(w, name);
    put_text(w, value);
  }
  w.u32(static_cast<uint32_t>(info.enum_values.size()));
  for (const auto& [name, value] : info.enum_values) {
    put_text(w, name);
    w.u32(value);
  }
  w.u32(static_cast<uint32_t>(info.bytes_values.size()));
  for (const auto& [name, value] : info.bytes_values) {
    put_text(w, name);
    w.u32(static_cast<uint32_t>(value.size()));
    // A bytes value is written like a text: its u32 length, then its bytes.
    w.put(value.data(), value.size());
  }
  w.u8(info.vid_incomplete ? 1 : 0);
  w.u32(info.reason_type);
  put_text(w, info.reason);
  put_text(w, info.msg);
  w.u32(info.firmware_name_width);
  w.u32(static_cast<uint32_t>(info.firmware_list.size()));
  for (const auto& [first, second] : info.firmware_list) {
    put_text(w, first);
    put_text(w, second);
  }
  return out;
}

void NPCF_DATA_SERVER::read_velmar_device_info(const uint8_t* data, uint32_t size, ZUL_VELMAR_DEVICE_INFO& info) {
  record_reader in("Device information", data, size);
  ZUL_VELMAR_DEVICE_INFO made;
  const uint32_t layout = in.u32("the layout version");
  // The version is checked before any other field, so a record of another layout is not read field
  // by field.
  if (layout != kDeviceInfoLayoutVersion) {
    MSG_INTERNAL_ERROR::report("Device information record has layout version " + std::to_string(layout) +
                                   ", expected " + std::to_string(kDeviceInfoLayoutVersion),
                               "NPCF", __FILE__, __LINE__);
  }
  made.device_pcf = in.text("the device PCF");
  made.family_pcf = in.text("the family PCF");
  made.support_velmar = in.u8("the support flag") != 0;
  made.spare_1 = in.u32("spare 1");
  made.spare_2 = in.u32("spare 2");
  for (uint32_t i = 0, n = in.count("the family-variant count", 4); i < n; ++i) {
    made.family_variant.push_back(in.text("family variant " + std::to_string(i)));
  }
  made.device_name = in.text("the device name");
  made.creator = in.text("the creator");
  made.text_3 = in.text("text 3");
  made.text_4 = in.text("text 4");
  made.comment = in.text("the comment");
  // The minimum entry is 5 bytes: an empty name text (4) plus the u8 value. A name that appears
  // twice keeps its last value.
  for (uint32_t i = 0, n = in.count("the byte-value count", 5); i < n; ++i) {
    std::string name = in.text("byte value " + std::to_string(i));
    made.byte_values[name] = in.u8("byte value " + name);
  }
  for (uint32_t i = 0, n = in.count("the dword-value count", 8); i < n; ++i) {
    std::string name = in.text("dword value " + std::to_string(i));
    made.dword_values[name] = in.u32("dword value " + name);
  }
  for (uint32_t i = 0, n = in.count("the string-value count", 8); i < n; ++i) {
    std::string name = in.text("string value " + std::to_string(i));
    made.string_values[name] = in.text("string value " + name);
  }
  for (uint32_t i = 0, n = in.count("the enum-value count", 8); i < n; ++i) {
    std::string name = in.text("enum value " + std::to_string(i));
    made.enum_values[name] = in.u32("enum value " + name);
  }
  // The minimum entry is 8 bytes: the name's length word plus the value's length word.
  for (uint32_t i = 0, n = in.count("the bytes-value count", 8); i < n; ++i) {
    std::string name = in.text("bytes value " + std::to_string(i));
    uint32_t length = 0;
    const uint8_t* p = in.bytes("bytes value " + name, length);
    // The value bytes are copied into the map's vector.
    made.bytes_values[name].assign(p, p + length);
  }
  made.vid_incomplete = in.u8("the VID-incomplete flag") != 0;
  made.reason_type = in.u32("the reason type");
  made.reason = in.text("the reason");
  made.msg = in.text("the message");
  made.firmware_name_width = in.u32("the firmware name width");
  for (uint32_t i = 0, n = in.count("the firmware count", 8); i < n; ++i) {
    // The name is read into a local first. The order in which emplace_back's arguments are
    // evaluated is unspecified, so reading both texts inside the call could swap name and value.
    std::string first = in.text("firmware " + std::to_string(i) + " name");
    made.firmware_list.emplace_back(std::move(first), in.text("firmware " + std::to_string(i) + " value"));
  }
  // Only after no bytes remain does the local replace info, so a failed read leaves info as it
  // was.
  in.finish();
  info = std::move(made);
}
