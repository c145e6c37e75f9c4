// zul_pof: sector sets, templates, header objects, transports and the io
// factory of the design-image structure library.
#include "zul_pof.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/wire_format_lite.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>

#include "wux_kfz.h"
#include "zul_common.h"
#include "zul_pof_container.h"
#include "zul_pof_sets.h"

namespace zul_pof {

namespace {

// Converts design images between three forms: the container file of tagged records, a
// protocol-buffer IMAGE message, and an in-memory sector set of typed sections. Reading starts
// from bytes (a transport's copy, the caller's shared memory, or an open file walked once) and
// goes through the record walk to an IMAGE plus a list of section views. sectors_impl::load then
// checks everything in a scratch set and swaps it in whole. Section data is split out of the body
// record without a full parse where the walk allows, so large sections are referenced, moved or
// placed instead of copied, and the full parse is the fallback. Writing runs save and then
// bytes_from_image. Every factory entry point clears the calling thread's last-error text and sets
// it on failure.
thread_local std::string t_last_error;

// Largest section, and largest sum of the sections of a set, that the library
// accepts: a set is held in memory whole, and a section stored empty stands
// for all its zero bytes, so a small image can claim any amount.
constexpr uint64_t kMaxSectionBytes = 1ull << 30;

std::string u(uint64_t value) { return std::to_string(value); }

}  // namespace

// The text is per thread, so io_factory_impl::get_last_error reports only what the calling
// thread's last call set.
void set_last_error(const std::string& text) { t_last_error = text; }

// These are the records the library writes itself from the header and body.
// load_vsections_and_records refuses them as carried records, so a saved image never holds two of
// one ptag.
bool is_library_ptag(uint16_t id) {
  return id == kCreatorPtag || id == kDeviceNamePtag || id == kCommentPtag || id == kHeaderPtag || id == kBodyPtag;
}

// ---------------------------------------------------------------------------
// Parts of a set.

const POF_ISECTION_TYPE* sector_type_impl::get_section_type(uint32_t id) const {
  // Null when the sector type has no section of this id; the pointer is owned by the map entry.
  auto it = m_types.find(id);
  return it == m_types.end() ? nullptr : it->second.get();
}

// Null when absent; otherwise points at the stored section itself, so writes through it change the
// set.
POF_ISECTION* sector_impl::get_section(uint32_t id) {
  auto it = m_sections.find(id);
  return it == m_sections.end() ? nullptr : &it->second;
}

const POF_ISECTION* sector_impl::get_section(uint32_t id) const {
  auto it = m_sections.find(id);
  return it == m_sections.end() ? nullptr : &it->second;
}

// Every field is overwritten, empty or not, so a header object reused for a second image keeps
// nothing of the first.
void metadata_impl::load_header(const POF_PB::HEADER& header) {
  m_creator = header.creator();
  m_device_name = header.device_name();
  m_text_3 = header.text_3();
  m_text_4 = header.text_4();
  m_comment = header.comment();
  m_pofid = header.pofid();
  m_legacy_prog_mode = header.legacy_prog_mode();
}

// Empty texts are left unset. pofid and the legacy mode are always set, so they are present even
// at their default values.
POF_PB::HEADER metadata_impl::save_header() const {
  POF_PB::HEADER header;
  if (!m_creator.empty()) header.set_creator(m_creator);
  if (!m_device_name.empty()) header.set_device_name(m_device_name);
  if (!m_text_3.empty()) header.set_text_3(m_text_3);
  if (!m_text_4.empty()) header.set_text_4(m_text_4);
  if (!m_comment.empty()) header.set_comment(m_comment);
  header.set_pofid(m_pofid);
  header.set_legacy_prog_mode(m_legacy_prog_mode);
  return header;
}

// Rotates every cram row by one byte toward the front; unswizzle rotates back, so the pair
// cancels. For example, row [1 2 3] becomes [2 3 1] and then [1 2 3] again.
void swizzler_impl::swizzle() { m_owner.rotate_cram_rows(+1); }
void swizzler_impl::unswizzle() { m_owner.rotate_cram_rows(-1); }

// ---------------------------------------------------------------------------
// Sector sets.

std::string sectors_impl::get_file_type() const { return file_type_text(m_file_type); }

// Exchanges the members that load fills, one by one, so a set built apart can replace this one in
// a single step after every check has passed.
void sectors_impl::swap_contents(sectors_impl& other) {
  std::swap(m_file_type, other.m_file_type);
  std::swap(m_file_version, other.m_file_version);
  std::swap(m_header, other.m_header);
  std::swap(m_design_hash, other.m_design_hash);
  std::swap(m_jtag_user_code, other.m_jtag_user_code);
  std::swap(m_checksum.m_value, other.m_checksum.m_value);
  std::swap(m_export_check, other.m_export_check);
  std::swap(m_sector_types.m_items, other.m_sector_types.m_items);
  std::swap(m_sectors, other.m_sectors);
  std::swap(m_vsections.m_items, other.m_vsections.m_items);
  std::swap(m_records, other.m_records);
  std::swap(m_storage, other.m_storage);
  std::swap(m_has_cram, other.m_has_cram);
}

namespace {

// The sectors of a parsed body, as strings of the message that load may take over.
stored_sectors sectors_of(POF_PB::BODY& body) {
  // One list per sector, in message order. Each entry views the bytes of its section string and
  // also points at that string (the movable field), so load can take the string over instead of
  // copying it. The views are valid only while `body` lives and is not changed.
  stored_sectors sectors(static_cast<size_t>(body.sector_size()));
  for (int s = 0; s < body.sector_size(); ++s) {
    for (POF_PB::SECTION& section : *body.mutable_sector(s)->mutable_section()) {
      std::string& bytes = *section.mutable_data();
      sectors[s].push_back({section.id(), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), &bytes, nullptr});
    }
  }
  return sectors;
}

}  // namespace

// The image is taken by value so its section strings can be moved into the set. The views that
// sectors_of makes point into this copy, which lives until load returns.
std::string sectors_impl::load(POF_PB::IMAGE image) {
  const stored_sectors sectors = sectors_of(*image.mutable_body());
  return load(image, sectors, nullptr, nullptr);
}

std::string sectors_impl::load(const POF_PB::IMAGE& image, const stored_sectors& sectors,
                               std::unique_ptr<std::string> storage, const std::shared_ptr<uint8_t>& shared) {
  // Made apart and swapped in whole, so that a defect leaves this set as it was.
  sectors_impl made;
  // The order matters: sector types must exist before claims can be sized, and claims are checked
  // before any section is made. The first defect stops the chain and its text is returned.
  std::string defect = made.load_identity(image);
  if (defect.empty()) defect = made.load_sector_types(image.body());
  if (defect.empty()) defect = made.check_sector_claims(sectors);
  if (defect.empty()) defect = made.load_sectors(sectors, shared);
  if (defect.empty()) defect = made.load_vsections_and_records(image);
  if (!defect.empty()) return defect;
  // The storage holds the bytes that view sections point into; it moves with the set, so those
  // views stay valid for as long as the set does.
  made.m_storage = std::move(storage);
  swap_contents(made);
  return std::string();
}

std::string sectors_impl::load_identity(const POF_PB::IMAGE& image) {
  // An image without a file type is read as SOF; a type that file_type_bytes does not know is
  // refused.
  const std::string type_text = image.has_file_type() ? image.file_type() : "SOF";
  m_file_type = file_type_bytes(type_text);
  if (m_file_type.empty()) return "unknown file type \"" + type_text + "\"";
  // The version must fit 16 bits: 65535 is kept and 65536 is refused.
  if (image.file_version() > 0xFFFF) return "file version " + u(image.file_version()) + " does not fit 16 bits";
  m_file_version = static_cast<uint16_t>(image.file_version());
  m_header.load_header(image.header());
  const POF_PB::BODY& body = image.body();
  m_design_hash = body.design_hash();
  m_jtag_user_code = body.jtag_user_code();
  m_checksum.m_value = body.checksum();
  m_export_check = body.export_check();
  return std::string();
}

std::string sectors_impl::load_sector_types(const POF_PB::BODY& body) {
  for (int t = 0; t < body.sector_type_size(); ++t) {
    const POF_PB::SECTOR_TYPE& source = body.sector_type(t);
    auto type = std::make_unique<sector_type_impl>();
    type->m_x = source.x();
    type->m_y = source.y();
    type->m_cnt_name = source.cnt_name();
    type->m_tile_type = source.tile_type();
    for (const POF_PB::SECTION_TYPE& section : source.section()) {
      const std::string where = "sector type " + u(t) + " section " + u(section.id());
      if (type->m_types.count(section.id())) return where + " appears twice";
      if (section.data_name().empty()) return where + " has no data name";
      // The product is taken in 64 bits so that two 32-bit counts cannot overflow. For example, 3
      // rows of 10 bits give 30 bits, which rounds up to 4 bytes.
      const uint64_t bits = uint64_t(section.row_count()) * section.bits_per_row();
      // A zero size is refused, and so is one above 1 GiB (1073741824 bytes), before any array is
      // made for it.
      if (bits == 0 || (bits + 7) / 8 > kMaxSectionBytes) {
        return where + " has " + u(section.row_count()) + " rows of " + u(section.bits_per_row()) +
               " bits, which is no section size";
      }
      // Any section type named cram marks the set as holding cram data.
      if (section.data_name() == "cram") m_has_cram = true;
      // m_ids mirrors the keys of m_types; load_sectors compares a sector's id count with its
      // size.
      type->m_ids.insert(section.id());
      type->m_types.emplace(section.id(), std::make_unique<section_type_impl>(
                                              section.id(), section.data_name(), section.row_count(),
                                              section.bits_per_row(), static_cast<uint32_t>((bits + 7) / 8)));
    }
    m_sector_types.m_items.push_back(std::move(type));
  }
  return std::string();
}

std::string sectors_impl::check_sector_claims(const stored_sectors& sectors) const {
  const size_t sector_count = sectors.size();
  const size_t type_count = m_sector_types.m_items.size();
  // A set may have sector types and no sectors. Otherwise there must be exactly one sector per
  // type, and sector s is read against type s.
  if (sector_count != 0 && sector_count != type_count) {
    return u(sector_count) + " sectors for " + u(type_count) + " sector types";
  }
  // Counted before anything is made, so that a refused claim costs nothing.
  uint64_t set_bytes = 0;
  for (size_t s = 0; s < sector_count; ++s) {
    const sector_type_impl& type = *m_sector_types.m_items[s];
    for (const stored_section& section : sectors[s]) {
      auto type_it = type.m_types.find(section.id);
      // Each claim is counted at its type's size even when it is stored empty, since that many
      // zero bytes will be made. Ids the type does not know are skipped here and refused in
      // load_sectors. For example, two claims of 600 MiB each sum to 1258291200 bytes, above the
      // 1073741824 limit, so they are refused.
      if (type_it != type.m_types.end()) set_bytes += type_it->second->get_size();
    }
  }
  if (set_bytes > kMaxSectionBytes) {
    return "the sectors hold " + u(set_bytes) + " bytes of section data, more than the " + u(kMaxSectionBytes) +
           " a set may hold";
  }
  return std::string();
}

std::string sectors_impl::load_sectors(const stored_sectors& sectors, const std::shared_ptr<uint8_t>& shared) {
  for (size_t s = 0; s < sectors.size(); ++s) {
    const sector_type_impl& type = *m_sector_types.m_items[s];
    auto sector = std::make_unique<sector_impl>();
    for (const stored_section& section : sectors[s]) {
      const std::string where = "sector " + u(s) + " section " + u(section.id);
      auto type_it = type.m_types.find(section.id);
      if (type_it == type.m_types.end()) return where + " is not a section of its sector type";
      if (sector->m_ids.count(section.id)) return where + " appears twice";
      const uint32_t size = type_it->second->get_size();
      // A stored section is either empty or exactly its type's size. With a 4-byte type, 3 stored
      // bytes are refused.
      if (section.size != 0 && section.size != size) {
        return where + " has " + u(section.size) + " bytes, its type says " + u(size);
      }
      const section_type_impl* section_type = type_it->second.get();
      sector->m_ids.insert(section.id);
      // Empty stands for all zeros: the counterpart of save, which stores zero sections without
      // data.
      if (section.size == 0) {
        sector->m_sections.emplace(section.id, section_impl(section_type, std::string(size, '\0')));
      } else if (section.movable != nullptr) {
        // Takes over the message's string, so a parsed body's sections are not copied.
        sector->m_sections.emplace(section.id, section_impl(section_type, std::move(*section.movable)));
      } else {
        // Its own array; else a view of the image's bytes, an alias of the caller's share when the caller
        // holds them.
        std::shared_ptr<uint8_t> alias = section.owner != nullptr ? section.owner
                                         : shared != nullptr     ? std::shared_ptr<uint8_t>(shared, section.data)
                                                                 : nullptr;
        sector->m_sections.emplace(section.id, section_impl(section_type, section.data, std::move(alias)));
      }
    }
    // A sector for which has_data holds must list every section id of its type. For example,
    // holding 2 of 3 is refused.
    if (sector->has_data() && sector->m_ids.size() != type.m_ids.size()) {
      return "sector " + u(s) + " holds " + u(sector->m_ids.size()) + " of the " + u(type.m_ids.size()) +
             " sections of its sector type";
    }
    m_sectors.push_back(std::move(sector));
  }
  return std::string();
}

std::string sectors_impl::load_vsections_and_records(const POF_PB::IMAGE& image) {
  for (const POF_PB::VSECTION& vsection : image.body().vsection()) {
    m_vsections.m_items.emplace_back(vsection.name(), vsection.type(), vsection.subtype(), vsection.payload());
  }
  for (const POF_PB::RECORD& record : image.record()) {
    // Carried records must have ids from 1 to 65535, must not be 8, and must not be one that
    // bytes_from_image writes itself.
    if (record.id() == 0 || record.id() > 0xFFFF || record.id() == 8 || is_library_ptag(uint16_t(record.id()))) {
      return "record id " + u(record.id()) + " cannot be carried (0, 8, above 65535 or kept by the library)";
    }
    if (record.data().empty()) return "record " + u(record.id()) + " has no data";
    // Records are kept in order, and save writes them back in that same order.
    m_records.emplace_back(static_cast<uint16_t>(record.id()), record.data());
  }
  return std::string();
}

POF_PB::IMAGE sectors_impl::save() const {
  POF_PB::IMAGE image;
  image.set_file_type(get_file_type());
  image.set_file_version(m_file_version);
  *image.mutable_header() = m_header.save_header();
  POF_PB::BODY& body = *image.mutable_body();
  // The design hash is written only when set; the jtag user code, checksum and export check are
  // always written.
  if (!m_design_hash.empty()) body.set_design_hash(m_design_hash);
  body.set_jtag_user_code(m_jtag_user_code);
  body.set_checksum(m_checksum.m_value);
  body.set_export_check(m_export_check);
  for (const auto& type : m_sector_types.m_items) {
    POF_PB::SECTOR_TYPE& target = *body.add_sector_type();
    target.set_x(type->m_x);
    target.set_y(type->m_y);
    target.set_cnt_name(type->m_cnt_name);
    target.set_tile_type(type->m_tile_type);
    // Section types are written in the iteration order of m_types, with id, name and shape, from
    // which load recomputes the byte size.
    for (const auto& entry : type->m_types) {
      POF_PB::SECTION_TYPE& section = *target.add_section();
      section.set_id(entry.first);
      section.set_data_name(entry.second->get_data_name());
      section.set_row_count(entry.second->get_row_count());
      section.set_bits_per_row(entry.second->get_bits_per_row());
    }
  }
  for (const auto& sector : m_sectors) {
    POF_PB::SECTOR& target = *body.add_sector();
    for (const auto& entry : sector->m_sections) {
      POF_PB::SECTION& section = *target.add_section();
      section.set_id(entry.first);
      const std::span<const uint8_t> bytes = entry.second.bytes();
      // All-zero sections are stored empty: most of a fresh design is zero.
      if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t c) { return c != 0; })) {
        // Only a section with a non-zero byte gets data. For example, 00 00 00 01 is written
        // whole, while 00 00 00 00 is written empty, and load_sectors turns it back into 4 zero
        // bytes.
        section.set_data(bytes.data(), bytes.size());
      }
    }
  }
  for (const vsection_impl& vsection : m_vsections.m_items) {
    POF_PB::VSECTION& target = *body.add_vsection();
    target.set_name(vsection.get_name());
    target.set_type(vsection.get_type());
    target.set_subtype(vsection.get_subtype());
    target.set_payload(vsection.get_data());
  }
  for (const auto& record : m_records) {
    POF_PB::RECORD& target = *image.add_record();
    target.set_id(record.first);
    target.set_data(record.second);
  }
  return image;
}

// Each section whose type is named cram is cut into rows, and each row is rotated by one byte in
// place.
void sectors_impl::rotate_cram_rows(int direction) {
  for (auto& sector : m_sectors) {
    for (auto& entry : sector->m_sections) {
      const POF_ISECTION_TYPE& type = entry.second.get_section_type();
      if (type.get_data_name() != "cram") continue;
      const std::span<uint8_t> bytes = entry.second.bytes();
      // When a row is not a whole number of bytes, the whole section is rotated as one row. For
      // example, with 16 bits per row a 6-byte section is rotated as three 2-byte rows, while with
      // 12 bits per row its 6 bytes are rotated as one run.
      const size_t row_bytes = type.get_bits_per_row() % 8 == 0 ? type.get_bits_per_row() / 8 : bytes.size();
      for (size_t start = 0; start + row_bytes <= bytes.size(); start += row_bytes) {
        auto first = bytes.begin() + static_cast<std::ptrdiff_t>(start);
        auto last = first + static_cast<std::ptrdiff_t>(row_bytes);
        if (direction > 0) {
          // Moves the row's first byte to its end; the other branch moves the last byte back to
          // the front.
          std::rotate(first, first + 1, last);
        } else {
          std::rotate(first, last - 1, last);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Images and their bytes.

namespace {

// Reads a varint of at most five bytes whose value is below 2^31 (a length,
// or an id that fits 32 bits as written by a protocol-buffer writer); false
// for any other, which the walk leaves to the full parse.
bool read_small_varint(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
  // Seven bits are taken per byte, low bits first. For example, bytes 96 01 give 0x16 | (1 << 7) =
  // 150.
  value = 0;
  for (int shift = 0; shift < 35 && p < end; shift += 7) {
    const uint8_t byte = *p++;
    value |= static_cast<uint32_t>(byte & 0x7Fu) << shift;
    // At the fifth byte (shift 28) only the three low bits may be set, which keeps the value below
    // 2^31.
    if ((byte & 0x80u) == 0) return shift < 28 || byte < 0x08;
  }
  // Reached when the bytes run out before a last byte, or when a sixth byte would be needed.
  return false;
}

// Lists the sections of one SECTOR message: only ids and data are taken
// (the last of each wins, as in a parse), anything else is left to the full parse.
bool split_sector(uint8_t* p, uint8_t* end, std::vector<stored_section>& sections) {
  // The tags are the single-byte wire forms: 0x0A for a length-delimited field 1 (section), 0x08
  // for a varint field 1 (id), and 0x12 for a length-delimited field 2 (data).
  constexpr uint8_t kSectionTag = (1 << 3) | 2, kIdTag = (1 << 3) | 0, kDataTag = (2 << 3) | 2;
  while (p < end) {
    uint32_t length = 0;
    const uint8_t* at = p + 1;
    // Anything other than a section field, or a length that runs past the sector, hands the whole
    // body to the full parse.
    if (*p != kSectionTag || !read_small_varint(at, end, length) || length > static_cast<size_t>(end - at)) return false;
    // p is moved by the bytes the length varint took; `at` only reads through a const pointer.
    p += at - p;
    uint8_t* const section_end = p + length;
    stored_section& section = sections.emplace_back();
    while (p < section_end) {
      const uint8_t tag = *p++;
      const uint8_t* field = p;
      uint32_t value = 0;
      // Any other field, or a tag longer than one byte, makes the walk give up, so that fields it
      // does not understand are never dropped silently.
      if ((tag != kIdTag && tag != kDataTag) || !read_small_varint(field, section_end, value)) return false;
      p += field - p;
      if (tag == kIdTag) {
        section.id = value;
        continue;
      }
      // Data longer than what is left of its section is refused.
      if (value > static_cast<size_t>(section_end - p)) return false;
      section.data = p;
      section.size = value;
      p += value;
    }
  }
  return true;
}

// Splits a BODY message's bytes: each sector (field 6) is listed by
// split_sector as views of the bytes, every other field is copied to `rest`
// in order (they are small: sector types, vsections, the design hash). False
// when the walk does not take the bytes; the caller then parses them whole,
// so that an image reads exactly as a parse of its body says.
bool split_body(uint8_t* data, size_t size, stored_sectors& sectors, std::string& rest) {
  using google::protobuf::internal::WireFormatLite;
  // CodedInputStream takes int sizes, so larger bodies go to the full parse.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  google::protobuf::io::CodedInputStream in(data, static_cast<int>(size));
  constexpr uint32_t kSectorTag = (6 << 3) | 2;
  while (static_cast<size_t>(in.CurrentPosition()) < size) {
    const int start = in.CurrentPosition();
    // ReadTag yields 0 at a malformed tag, which the field-number check below refuses.
    const uint32_t tag = in.ReadTag();
    if (tag == kSectorTag) {
      const uint8_t* const field = data + in.CurrentPosition();
      const uint8_t* at = field;
      uint32_t length = 0;
      // The length is read by hand rather than through the stream so the sector's bytes can be
      // reached through the writable pointer.
      if (!read_small_varint(at, data + size, length) || length > static_cast<size_t>(data + size - at)) return false;
      // Turns the const position back into a writable pointer at the same offset from data.
      uint8_t* const sector = data + (at - data);
      if (!split_sector(sector, sector + length, sectors.emplace_back()) ||
          !in.Skip(static_cast<int>(at - field) + static_cast<int>(length))) {
        return false;
      }
    } else {
      // Field number 0 is refused. SkipField checks the field's shape, and the field is then
      // copied byte for byte with its tag, so parsing `rest` gives the body's non-sector fields in
      // their order.
      if ((tag >> 3) == 0 || !WireFormatLite::SkipField(&in, tag)) return false;
      rest.append(reinterpret_cast<const char*>(data) + start, static_cast<size_t>(in.CurrentPosition() - start));
    }
  }
  return true;
}

// The IMAGE of a parsed container's records; `body` takes the sector data
// record's bytes (false with `error` when it cannot).
using body_reader = std::function<bool(std::string_view bytes, std::string& error)>;
bool image_from_records(const container_view& parsed, POF_PB::IMAGE& image, bool header_only, const body_reader& body,
                        std::string& error) {
  // Cleared first, so a reused message keeps nothing of an earlier image.
  image.Clear();
  image.set_file_type(file_type_text(parsed.file_type));
  image.set_file_version(parsed.file_version);
  POF_PB::HEADER& header = *image.mutable_header();
  bool seen[6] = {};  // creator, device name, comment, header, body
  // Each library ptag may appear once; a second one fails with its id in the error text.
  auto first_time = [&](size_t slot, uint16_t id) {
    if (seen[slot]) {
      error = "ptag " + u(id) + " appears twice";
      return false;
    }
    seen[slot] = true;
    return true;
  };
  for (const auto& record : parsed.records) {
    switch (record.first) {
      case kCreatorPtag:
        if (!first_time(0, record.first)) return false;
        header.set_creator(std::string(record.second));
        break;
      case kDeviceNamePtag:
        if (!first_time(1, record.first)) return false;
        header.set_device_name(std::string(record.second));
        break;
      case kCommentPtag:
        if (!first_time(2, record.first)) return false;
        header.set_comment(std::string(record.second));
        break;
      case kHeaderPtag: {
        if (!first_time(3, record.first)) return false;
        POF_PB::HEADER stored;
        // A header record that does not parse fails the whole read.
        if (!stored.ParseFromArray(record.second.data(), static_cast<int>(record.second.size()))) {
          error = "the header record (ptag 54) does not parse";
          return false;
        }
        // The three texts of their own records win over copies in the header record.
        stored.clear_creator();
        stored.clear_device_name();
        stored.clear_comment();
        header.MergeFrom(stored);
        break;
      }
      case kBodyPtag: {
        if (!first_time(4, record.first)) return false;
        // With header_only set, the body record is still checked for duplicates but is not handed
        // on.
        if (header_only) break;
        if (!body(record.second, error)) return false;
        break;
      }
      default: {
        // Every other record is kept byte for byte, in container order, as an IMAGE record.
        POF_PB::RECORD& kept = *image.add_record();
        kept.set_id(record.first);
        kept.set_data(std::string(record.second));
      }
    }
  }
  // A whole read needs a body record; a header-only read does not.
  if (!header_only && !seen[4]) {
    error = "Invalid header extension POF_IO_FACTORY::read_sof";
    return false;
  }
  return true;
}

// image_from_bytes of both kinds; `sectors` (with `base`, the writable first
// byte of `bytes`) asks for the sectors apart.
bool image_from_container(std::string_view bytes, uint8_t* base, POF_PB::IMAGE& image, bool header_only,
                          stored_sectors* sectors, std::string& error) {
  container_view parsed;
  if (!parse_container(bytes, parsed, error)) return false;
  return image_from_records(
      parsed, image, header_only,
      [&](std::string_view data, std::string& failure) {
        // When sectors are asked for, the split walk is tried first. Sector views then point into
        // `base`, so the caller's bytes must outlive the set built from them.
        if (sectors != nullptr) {
          // Maps the record's position in the const view onto the writable base.
          uint8_t* at = base + (data.data() - bytes.data());
          std::string rest;
          sectors->clear();
          if (split_body(at, data.size(), *sectors, rest) && image.mutable_body()->ParseFromString(rest)) return true;
          // A failed split may have partly filled the body, so it is cleared before the full parse
          // starts fresh.
          image.mutable_body()->Clear();
        }
        if (!image.mutable_body()->ParseFromArray(data.data(), static_cast<int>(data.size()))) {
          failure = "the sector data record (ptag 58) does not parse";
          return false;
        }
        // Fallback: the sectors become views into the parsed body's strings, which load can move
        // out.
        if (sectors != nullptr) *sectors = sectors_of(*image.mutable_body());
        return true;
      },
      error);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// An image file read in one pass.

// The bytes of an open file in order, through a buffer, with the running CRC
// of the container over every byte consumed.
class file_walk {
 public:
  file_walk(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  uint64_t offset() const { return m_consumed; }  // in the file, of the next byte
  uint64_t left() const { return m_size - m_consumed; }
  // The next `n` bytes, contiguous and not consumed yet; null when the file
  // ends (or cannot be read) first.
  uint8_t* peek(size_t n);
  // Folds the consumed bytes into the CRC; n must not exceed what the last peek made available.
  void consume(size_t n) {
    m_crc = ZUL_COMMON::calculate_sof_crc16(m_buffer.get() + m_pos, n, m_crc, false, nullptr);
    m_pos += n;
    m_consumed += n;
  }
  // The container's CRC of the bytes consumed so far.
  uint16_t crc() const { return static_cast<uint16_t>(~m_crc); }

 private:
  // The smallest buffer, 512 KiB; a larger peek grows the buffer to that size.
  static constexpr size_t kBuffer = size_t{512} << 10;
  int m_fd;
  uint64_t m_size;
  uint64_t m_consumed = 0;
  // Bytes taken from the file so far; ahead of m_consumed by what the buffer still holds.
  uint64_t m_read = 0;
  std::unique_ptr<uint8_t[]> m_buffer;  // written whole before it is read: not zero-filled
  size_t m_capacity = 0;
  size_t m_pos = 0;
  size_t m_end = 0;
  uint16_t m_crc = 0xFFFF;
};

uint8_t* file_walk::peek(size_t n) {
  // Asking for more than the rest of the given size fails at once, without reading.
  if (n > left()) return nullptr;
  if (m_end - m_pos >= n) return m_buffer.get() + m_pos;
  const size_t kept = m_end - m_pos;
  // Grows the buffer to n or 512 KiB, with any unconsumed bytes copied to the front. Any pointer
  // returned by an earlier peek is no longer valid after this.
  if (m_capacity < std::max(n, kBuffer)) {
    std::unique_ptr<uint8_t[]> larger(new uint8_t[std::max(n, kBuffer)]);
    if (kept > 0) std::memcpy(larger.get(), m_buffer.get() + m_pos, kept);
    m_buffer = std::move(larger);
    m_capacity = std::max(n, kBuffer);
  } else if (kept > 0) {
    std::memmove(m_buffer.get(), m_buffer.get() + m_pos, kept);
  }
  m_pos = 0;
  m_end = kept;
  while (m_end < n) {
    // Reads never go past the size the walk was given, so bytes after it in the file are not read.
    const size_t room = static_cast<size_t>(std::min<uint64_t>(m_capacity - m_end, m_size - m_read));
    const ssize_t got = ::read(m_fd, m_buffer.get() + m_end, room);
    // An interrupted read is tried again.
    if (got < 0 && errno == EINTR) continue;
    // A read error, or the file ending early, fails the peek.
    if (got <= 0) return nullptr;
    m_end += static_cast<size_t>(got);
    m_read += static_cast<uint64_t>(got);
  }
  return m_buffer.get();
}

// split_body over the `length` bytes of a body record that `in` is at: each
// section's bytes go into an array of their own from `place`.
bool split_body_from(file_walk& in, uint64_t length, const POF_IIO_FACTORY::section_placer& place,
                     stored_sectors& sectors, std::string& rest) {
  constexpr uint32_t kSectorTag = (6 << 3) | 2;
  while (length > 0) {
    // Sixteen bytes cover a tag and a length of at most five bytes each, or a tag and a ten-byte
    // varint. The window is shorter only at the end of the body.
    const size_t window = static_cast<size_t>(std::min<uint64_t>(length, 16));
    const uint8_t* const head = in.peek(window);
    if (head == nullptr) return false;
    const uint8_t* at = head;
    uint32_t tag = 0;
    if (!read_small_varint(at, head + window, tag) || (tag >> 3) == 0) return false;
    uint64_t field = 0;  // the field's bytes, tag included
    switch (tag & 7) {
      case 0: {
        size_t k = 0;
        while (at + k < head + window && (at[k] & 0x80u) != 0 && k < 10) ++k;
        if (at + k >= head + window || k >= 10) return false;
        // A varint field's bytes are the tag plus its value bytes.
        field = static_cast<uint64_t>(at - head) + k + 1;
        break;
      }
      case 1:
        field = static_cast<uint64_t>(at - head) + 8;
        break;
      case 5:
        field = static_cast<uint64_t>(at - head) + 4;
        break;
      case 2: {
        uint32_t size = 0;
        if (!read_small_varint(at, head + window, size)) return false;
        // A length-delimited field's bytes are the tag, the length varint and the payload. For
        // example, a one-byte tag, a two-byte length and 300 payload bytes make 303.
        field = static_cast<uint64_t>(at - head) + size;
        break;
      }
      default:
        return false;  // groups are left to the whole parse
    }
    // A field that runs past the end of the body record is refused.
    if (field > length) return false;
    // This peek may move the buffer, so head and at are used only as offsets, applied again to
    // whole.
    uint8_t* const whole = in.peek(static_cast<size_t>(field));
    if (whole == nullptr) return false;
    if (tag == kSectorTag) {
      std::vector<stored_section>& sections = sectors.emplace_back();
      if (!split_sector(whole + (at - head), whole + field, sections)) return false;
      for (stored_section& section : sections) {
        if (section.size == 0) continue;  // all zero bytes: the set makes them
        // place gets the section's size and the file offset of its first data byte; in.offset() is
        // still the field's start, because nothing of it has been consumed yet.
        std::shared_ptr<uint8_t> array = place(section.size, in.offset() + static_cast<uint64_t>(section.data - whole));
        if (array == nullptr) return false;
        std::memcpy(array.get(), section.data, section.size);
        // The view now points at the placed array, which owner keeps alive after the buffer moves
        // on.
        section.data = array.get();
        section.owner = std::move(array);
      }
    } else {
      // Every non-sector field is copied whole, tag included, for the later parse of `rest`.
      rest.append(reinterpret_cast<const char*>(whole), static_cast<size_t>(field));
    }
    in.consume(static_cast<size_t>(field));
    length -= field;
  }
  return true;
}

// The image and its sectors from an open file in one pass, as parse_container
// and image_from_container give them from the whole file; false for anything
// that those would refuse or take another way.
bool image_from_file(int fd, uint64_t size, const POF_IIO_FACTORY::section_placer& place, POF_PB::IMAGE& image,
                     stored_sectors& sectors) {
  // A file too short to hold a header and a terminator is refused without reading.
  if (size < kContainerHeaderSize + kTerminatorSize) return false;
  file_walk in(fd, size);
  const uint8_t* const head = in.peek(kContainerHeaderSize);
  if (head == nullptr) return false;
  container_view parsed;
  parsed.file_type.assign(reinterpret_cast<const char*>(head), kFileTypeSize);
  parsed.file_version = bytes::load_u16(head + kFileTypeSize);
  const uint32_t count = bytes::load_u32(head + kFileTypeSize + 2);
  // The container header is consumed first, so the CRC covers it as well.
  in.consume(kContainerHeaderSize);
  if (file_type_text(parsed.file_type).empty()) return false;
  // A deque, so the string_views in parsed.records stay valid as later records are appended.
  std::deque<std::string> kept;  // the records' bytes, which the views of `parsed` show
  std::string rest;
  bool body_seen = false;
  for (;;) {
    const uint8_t* const record = in.peek(kRecordHeadSize);
    if (record == nullptr) return false;  // cut short, or no terminator
    const uint16_t id = bytes::load_u16(record);
    const uint32_t length = bytes::load_u32(record + 2);
    // A zero id or zero length is refused, and so is a length that does not fit the bytes left
    // after the record head.
    if (id == 0 || length == 0 || length > in.left() - kRecordHeadSize) return false;
    in.consume(kRecordHeadSize);
    if (id == kTerminatorPtag) {
      // Taken before the terminator's data, so the CRC covers everything up to and including the
      // terminator's head.
      const uint16_t computed = in.crc();
      const uint8_t* const stored = in.peek(kTerminatorLength);
      // The terminator must have its exact length, must end the file, and must carry the computed
      // CRC.
      if (length != kTerminatorLength || in.left() != kTerminatorLength || stored == nullptr ||
          bytes::load_u16(stored) != computed) {
        return false;
      }
      break;
    }
    // Only the first body record is streamed. It is listed with an empty view so that
    // image_from_records counts it; a second body record takes the kept path and is refused there
    // as appearing twice.
    if (id == kBodyPtag && !body_seen) {
      body_seen = true;
      if (!split_body_from(in, length, place, sectors, rest)) return false;
      parsed.records.emplace_back(id, std::string_view());
      continue;
    }
    const uint8_t* const data = in.peek(length);
    if (data == nullptr) return false;
    kept.emplace_back(reinterpret_cast<const char*>(data), length);
    in.consume(length);
    parsed.records.emplace_back(id, kept.back());
  }
  // The header's count includes the terminator. For example, creator, device name, header and body
  // records plus the terminator make a count of 5.
  if (uint64_t{count} != uint64_t{parsed.records.size()} + 1) return false;
  std::string error;
  // The body callback ignores its empty view and parses `rest`; the sectors were already filled
  // during the walk.
  return image_from_records(
      parsed, image, false, [&](std::string_view, std::string&) { return image.mutable_body()->ParseFromString(rest); },
      error);
}

}  // namespace

// Used for header-only reads and whole reads that need no sector views; the sections stay in the
// message.
bool image_from_bytes(const std::string& bytes, POF_PB::IMAGE& image, bool header_only, std::string& error) {
  return image_from_container(bytes, nullptr, image, header_only, nullptr, error);
}

// data must be writable and must outlive any sectors loaded from it, since their views may point
// into it.
bool image_from_bytes(uint8_t* data, size_t size, POF_PB::IMAGE& image, stored_sectors& sectors, std::string& error) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  return image_from_container(bytes, data, image, false, &sectors, error);
}

std::string bytes_from_image(const POF_PB::IMAGE& image, const std::string& path) {
  container out;
  std::string type = image.file_type();
  // The path's extension picks the container type: .pmsf and .cpsf force theirs, and .sof forces
  // SOF unless the image is SOF or SOF_1. For example, a PMSF image saved as out.sof is written as
  // SOF.
  if (ZUL_COMMON::match_extension(path, {".pmsf"})) {
    type = "PMSF";
  } else if (ZUL_COMMON::match_extension(path, {".cpsf"})) {
    type = "CPSF";
  } else if (ZUL_COMMON::match_extension(path, {".sof"}) && type != "SOF" && type != "SOF_1") {
    type = "SOF";
  }
  out.file_type = file_type_bytes(type);
  // A type that file_type_bytes does not know falls back to SOF.
  if (out.file_type.empty()) out.file_type = file_type_bytes("SOF");
  out.file_version = static_cast<uint16_t>(image.file_version());
  const POF_PB::HEADER& header = image.header();
  // Records are written in this order: creator, device name, comment, header, body, then the
  // carried records.
  if (!header.creator().empty()) out.records.emplace_back(kCreatorPtag, header.creator());
  if (!header.device_name().empty()) out.records.emplace_back(kDeviceNamePtag, header.device_name());
  if (!header.comment().empty()) out.records.emplace_back(kCommentPtag, header.comment());
  POF_PB::HEADER rest = header;
  rest.clear_creator();
  rest.clear_device_name();
  rest.clear_comment();
  // Setting them again marks them present, so the header record carries them even at their default
  // values.
  rest.set_pofid(header.pofid());
  rest.set_legacy_prog_mode(header.legacy_prog_mode());
  out.records.emplace_back(kHeaderPtag, rest.SerializeAsString());
  POF_PB::BODY body = image.body();
  body.set_jtag_user_code(body.jtag_user_code());  // never an empty record
  out.records.emplace_back(kBodyPtag, body.SerializeAsString());
  // Ids are cast to 16 bits; a set made by load holds only ids that fit.
  for (const POF_PB::RECORD& record : image.record()) {
    out.records.emplace_back(static_cast<uint16_t>(record.id()), record.data());
  }
  return build_container(out);
}

namespace {

// ---------------------------------------------------------------------------
// Templates, transports and the factories.

class protobuf_impl final : public POF_IPROTOBUF {
 public:
  // Checks the template by loading it into a throwaway set; create_sectors loads it again into the
  // set it returns.
  bool prepare(uint32_t /*flags*/) override {
    sectors_impl probe;
    std::string error = probe.load(m_image);
    set_last_error(error.empty() ? std::string() : "POF_IO_FACTORY::prepare: " + error);
    m_prepared = error.empty();
    return m_prepared;
  }
  POF_PB::IMAGE m_image;
  bool m_prepared = false;
};

class input_transport final : public POF_ITRANSPORT {
 public:
  explicit input_transport(KFZ_ZIFSTREAM& stream) : m_stream(stream) {}
  // In one read where the stream knows its size (design images run to tens
  // of MB); a stream that cannot seek is read to its end. Either way no more
  // than a design image may hold is taken: a larger one is refused from its
  // size before anything is read.
  bool read_all(std::string& bytes) override {
    m_error.clear();
    if (!m_stream.is_open()) {
      m_error = m_stream.get_error().empty() ? "cannot read \"" + get_path() + "\"" : m_stream.get_error();
      return false;
    }
    std::streambuf* buffer = m_stream.rdbuf();
    // Finds the current position and the end. If either is negative or the seek back fails, the
    // stream is read in chunks instead.
    const std::streamoff start = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streamoff end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    if (start >= 0 && end >= start && buffer->pubseekpos(start, std::ios::in) == start) {
      // The size is refused before anything is read.
      if (static_cast<uint64_t>(end - start) > kMaxImageSize) return too_large(static_cast<uint64_t>(end - start));
      bytes.resize(static_cast<size_t>(end - start));
      if (buffer->sgetn(bytes.data(), static_cast<std::streamsize>(bytes.size())) ==
          static_cast<std::streamsize>(bytes.size())) {
        return true;
      }
      // A short read rewinds, and the chunk loop then reads again from the start.
      buffer->pubseekpos(start, std::ios::in);
    }
    bytes.clear();
    char chunk[64 * 1024];
    for (;;) {
      const std::streamsize got = buffer->sgetn(chunk, sizeof(chunk));
      if (got <= 0) break;
      // The limit is checked before each chunk is appended, so no more than the limit is ever
      // held.
      if (bytes.size() + static_cast<uint64_t>(got) > kMaxImageSize) {
        return too_large(bytes.size() + static_cast<uint64_t>(got));
      }
      bytes.append(chunk, static_cast<size_t>(got));
    }
    // The loop ends when a chunk read returns nothing; the read fails only when the stream is bad.
    return !m_stream.bad();
  }
  bool write(const std::string& /*bytes*/) override { return false; }
  std::string get_path() const override { return m_stream.get_path(); }
  const std::string& error() const { return m_error; }

 private:
  bool too_large(uint64_t size) {
    m_error = "design image \"" + get_path() + "\" has " + u(size) + (size > kMaxImageSize ? "" : " or more") +
              " bytes, more than the " + u(kMaxImageSize) + " a design image may have";
    return false;
  }
  KFZ_ZIFSTREAM& m_stream;
  std::string m_error;
};

class output_transport final : public POF_ITRANSPORT {
 public:
  explicit output_transport(KFZ_ZOFSTREAM& stream) : m_stream(stream) {}
  bool read_all(std::string& /*bytes*/) override { return false; }
  bool write(const std::string& bytes) override {
    if (!m_stream.is_open()) return false;
    m_stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Success means the stream is still good after the write.
    return m_stream.good();
  }
  std::string get_path() const override { return m_stream.get_path(); }

 private:
  KFZ_ZOFSTREAM& m_stream;
};

}  // namespace

std::string read_failure(const POF_ITRANSPORT& transport) {
  // An input transport's own error text is preferred, such as the size refusal; any other
  // transport gets a generic message.
  const auto* input = dynamic_cast<const input_transport*>(&transport);
  if (input != nullptr && !input->error().empty()) return input->error();
  return "cannot read " + transport.get_path();
}

namespace {
class memory_transport final : public POF_ITRANSPORT {
 public:
  memory_transport(std::shared_ptr<uint8_t> bytes, size_t size, std::string path)
      : m_bytes(std::move(bytes)), m_size(m_bytes ? size : 0), m_path(std::move(path)) {}
  bool read_all(std::string& bytes) override {
    bytes.assign(reinterpret_cast<const char*>(m_bytes.get()), m_size);
    return true;
  }
  bool write(const std::string& /*bytes*/) override { return false; }
  std::string get_path() const override { return m_path; }
  // Lets read_sof use the caller's block in place instead of a copy.
  std::shared_ptr<uint8_t> share_memory(size_t& size) const override {
    size = m_size;
    return m_bytes;
  }

 private:
  std::shared_ptr<uint8_t> m_bytes;
  size_t m_size;
  std::string m_path;
};

class transport_factory_impl final : public POF_ITRANSPORT_FACTORY {
 public:
  // The returned transport holds the stream by reference, so the stream must outlive it.
  POF_ITRANSPORT* create_input_transport(KFZ_ZIFSTREAM& stream) override { return new input_transport(stream); }
  POF_ITRANSPORT* create_output_transport(KFZ_ZOFSTREAM& stream) override { return new output_transport(stream); }
  POF_ITRANSPORT* create_memory_transport(std::shared_ptr<uint8_t> bytes, size_t size,
                                          const std::string& path) override {
    return new memory_transport(std::move(bytes), size, path);
  }
};

class io_factory_impl final : public POF_IIO_FACTORY {
 public:
  std::string get_last_error() const override { return t_last_error; }

  POF_ISECTORS* create_sectors(POF_IPROTOBUF* template_object) override {
    set_last_error("");
    auto sectors = std::make_unique<sectors_impl>();
    // A null template gives an empty set.
    if (template_object == nullptr) return sectors.release();
    auto* source = dynamic_cast<protobuf_impl*>(template_object);
    // Only a template made by create_protobuf and successfully prepared is accepted.
    if (source == nullptr || !source->m_prepared) {
      set_last_error("POF_IO_FACTORY::create_sectors: the template was not prepared");
      return nullptr;
    }
    std::string error = sectors->load(source->m_image);
    if (!error.empty()) {
      set_last_error("POF_IO_FACTORY::create_sectors: " + error);
      return nullptr;
    }
    return sectors.release();
  }

  POF_IPROTOBUF* create_protobuf(const std::string& bytes, bool binary) override {
    set_last_error("");
    auto made = std::make_unique<protobuf_impl>();
    // Reads the binary wire form or the text format, as the caller says.
    bool parsed = binary ? made->m_image.ParseFromString(bytes)
                         : google::protobuf::TextFormat::ParseFromString(bytes, &made->m_image);
    if (!parsed) {
      set_last_error("POF_IO_FACTORY::create_protobuf: the template does not parse");
      return nullptr;
    }
    return made.release();
  }

  bool read_sof(POF_ITRANSPORT* transport, POF_ISECTORS* sectors, uint32_t /*flags*/) override {
    set_last_error("");
    auto* target = dynamic_cast<sectors_impl*>(sectors);
    if (transport == nullptr || target == nullptr) return fail("POF_IO_FACTORY::read_sof: no transport or sector set");
    // The image's bytes are read once; the sections of the set refer to them
    // (the caller's memory, or a copy of the stream that the set keeps).
    size_t size = 0;
    // A memory transport shares its block. Otherwise the block is null, and the stream is read
    // into storage that the set will keep.
    std::shared_ptr<uint8_t> memory = transport->share_memory(size);
    std::unique_ptr<std::string> storage;
    uint8_t* bytes = memory.get();
    if (bytes == nullptr) {
      storage = std::make_unique<std::string>();
      if (!transport->read_all(*storage)) return fail("POF_IO_FACTORY::read_sof: " + read_failure(*transport));
      bytes = reinterpret_cast<uint8_t*>(storage->data());
      size = storage->size();
    }
    POF_PB::IMAGE image;
    stored_sectors stored;
    std::string error;
    if (!image_from_bytes(bytes, size, image, stored, error)) {
      // An error starting with "Invalid header extension" is passed on without the prefix.
      return fail(error.rfind("Invalid header extension", 0) == 0 ? error : "POF_IO_FACTORY::read_sof: " + error);
    }
    // The storage moves into the set, because its sections may point into those bytes.
    error = target->load(image, stored, std::move(storage), memory);
    if (!error.empty()) return fail("POF_IO_FACTORY::read_sof: " + error);
    return true;
  }

  bool read_sof_sections(int fd, uint64_t size, const section_placer& place, POF_ISECTORS* sectors) override {
    set_last_error("");
    auto* target = dynamic_cast<sectors_impl*>(sectors);
    // fd must be valid, the set must come from this library, and place must be callable.
    if (fd < 0 || target == nullptr || !place) return false;
    POF_PB::IMAGE image;
    stored_sectors stored;
    // Loaded with no storage and no share: every non-empty section is already in an array from
    // place, and empty ones are made as zeros.
    return image_from_file(fd, size, place, image, stored) && target->load(image, stored, nullptr, nullptr).empty();
  }

  bool write_sof(POF_ITRANSPORT* transport, POF_ISECTORS* sectors, uint32_t /*flags*/, uint32_t /*options*/,
                 int /*level*/) override {
    set_last_error("");
    auto* source = dynamic_cast<sectors_impl*>(sectors);
    if (transport == nullptr || source == nullptr) return fail("POF_IO_FACTORY::write_sof: no transport or sector set");
    // The path's extension decides the container type written.
    if (!transport->write(bytes_from_image(source->save(), transport->get_path()))) {
      return fail("POF_IO_FACTORY::write_sof: cannot write " + transport->get_path());
    }
    return true;
  }

  POF_IMETADATA* create_metadata() override {
    set_last_error("");
    return new metadata_impl();
  }

  bool read_metadata(POF_ITRANSPORT* transport, POF_IMETADATA* metadata) override {
    set_last_error("");
    auto* target = dynamic_cast<metadata_impl*>(metadata);
    if (transport == nullptr || target == nullptr) {
      return fail("POF_IO_FACTORY::read_metadata: no transport or header object");
    }
    std::string bytes;
    if (!transport->read_all(bytes)) return fail("POF_IO_FACTORY::read_metadata: " + read_failure(*transport));
    POF_PB::IMAGE image;
    std::string error;
    // Only the header is taken; the body record is counted but not parsed, and it is not required.
    if (!image_from_bytes(bytes, image, true, error)) return fail("POF_IO_FACTORY::read_metadata: " + error);
    // An image without a device name is refused, and the header object is left unchanged.
    if (image.header().device_name().empty()) {
      return fail("POF_IO_FACTORY::read_metadata: the image names no device (ptag 2)");
    }
    target->load_header(image.header());
    return true;
  }

 private:
  static bool fail(const std::string& text) {
    set_last_error(text);
    return false;
  }
};

}  // namespace

}  // namespace zul_pof

// A function-local static: built once on first use, so every call returns the same factory.
POF_IIO_FACTORY* pof_get_io_factory() {
  static zul_pof::io_factory_impl factory;
  return &factory;
}

POF_ITRANSPORT_FACTORY* pof_get_transport_factory() {
  static zul_pof::transport_factory_impl factory;
  return &factory;
}
