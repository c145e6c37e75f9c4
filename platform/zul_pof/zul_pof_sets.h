// zul_pof_sets: the library's own objects behind the interfaces of zul_pof.h
// (sector sets and their parts, header objects, templates) and the
// conversions between a set, an IMAGE message and a design image's bytes.
// Internal to zul_pof.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zul_pof.h"
#include "zul_pof.pb.h"
#include "zul_pof_container.h"

namespace zul_pof {

class section_type_impl final : public POF_ISECTION_TYPE {
 public:
  section_type_impl(uint32_t id, std::string data_name, uint32_t rows, uint32_t bits, uint32_t size)
      : m_id(id), m_data_name(std::move(data_name)), m_rows(rows), m_bits(bits), m_size(size) {}
  uint32_t get_section() const override { return m_id; }
  const std::string& get_data_name() const override { return m_data_name; }
  uint32_t get_size() const override { return m_size; }
  uint32_t get_row_count() const override { return m_rows; }
  uint32_t get_bits_per_row() const override { return m_bits; }

 private:
  uint32_t m_id;
  std::string m_data_name;
  uint32_t m_rows;
  uint32_t m_bits;
  uint32_t m_size;
};

class sector_type_impl final : public POF_ISECTOR_TYPE, public POF_ISECTOR_DESCRIPTOR {
 public:
  const POF_ISECTOR_DESCRIPTOR& get_descriptor() const override { return *this; }
  const std::set<uint32_t>& get_section_set() const override { return m_ids; }
  const POF_ISECTION_TYPE* get_section_type(uint32_t id) const override;
  uint32_t get_y() const override { return m_y; }
  uint32_t get_x() const override { return m_x; }
  const std::string& get_tile_type() const override { return m_tile_type; }
  const std::string& get_cnt_name() const override { return m_cnt_name; }

  uint32_t m_x = 0;
  uint32_t m_y = 0;
  std::string m_cnt_name;
  std::string m_tile_type;
  std::set<uint32_t> m_ids;
  std::map<uint32_t, std::unique_ptr<section_type_impl>> m_types;
};

class sector_types_impl final : public POF_ISECTOR_TYPES {
 public:
  uint32_t get_count() const override { return static_cast<uint32_t>(m_items.size()); }
  const POF_ISECTOR_TYPE* get_sector_type(uint32_t index) const override {
    return index < m_items.size() ? m_items[index].get() : nullptr;
  }
  std::vector<std::unique_ptr<sector_type_impl>> m_items;
};

// A section's bytes: its own (a section stored empty, sets made from a
// template or by hand), or a view of the image's bytes it was read from,
// which the set keeps (m_storage) or the caller shares (a memory transport).
class section_impl final : public POF_ISECTION {
 public:
  section_impl(const section_type_impl* type, std::string bytes) : m_type(type), m_own(std::move(bytes)) {}
  // `size` bytes at `data`; `shared` keeps them alive when the caller's memory holds them.
  section_impl(const section_type_impl* type, uint8_t* data, std::shared_ptr<uint8_t> shared)
      : m_type(type), m_view(data), m_shared(std::move(shared)) {}
  const POF_ISECTION_TYPE& get_section_type() const override { return *m_type; }
  uint8_t* get_data() override { return m_view != nullptr ? m_view : reinterpret_cast<uint8_t*>(m_own.data()); }
  const uint8_t* get_data() const override {
    return m_view != nullptr ? m_view : reinterpret_cast<const uint8_t*>(m_own.data());
  }
  std::shared_ptr<uint8_t> share_data() override { return m_shared; }
  std::span<uint8_t> bytes() { return {get_data(), m_type->get_size()}; }
  std::span<const uint8_t> bytes() const { return {get_data(), m_type->get_size()}; }

 private:
  const section_type_impl* m_type;
  uint8_t* m_view = nullptr;
  std::shared_ptr<uint8_t> m_shared;  // an alias of m_view into the caller's memory
  std::string m_own;
};

class sector_impl final : public POF_ISECTOR {
 public:
  bool has_data() const override { return !m_sections.empty(); }
  const std::set<uint32_t>& get_section_set() const override { return m_ids; }
  POF_ISECTION* get_section(uint32_t id) override;
  const POF_ISECTION* get_section(uint32_t id) const override;

  std::set<uint32_t> m_ids;
  std::map<uint32_t, section_impl> m_sections;
};

class vsection_impl final : public POF_IVSECTION {
 public:
  vsection_impl(std::string name, uint32_t type, uint32_t subtype, std::string payload)
      : m_name(std::move(name)), m_type(type), m_subtype(subtype), m_payload(std::move(payload)) {}
  const std::string& get_name() const override { return m_name; }
  uint32_t get_type() const override { return m_type; }
  uint32_t get_subtype() const override { return m_subtype; }
  const std::string& get_data() const override { return m_payload; }

 private:
  std::string m_name;
  uint32_t m_type;
  uint32_t m_subtype;
  std::string m_payload;
};

class vsection_list_impl final : public POF_IVSECTION_LIST {
 public:
  uint32_t get_count() const override { return static_cast<uint32_t>(m_items.size()); }
  const POF_IVSECTION* get_vsection(uint32_t index) const override {
    return index < m_items.size() ? &m_items[index] : nullptr;
  }
  std::vector<vsection_impl> m_items;
};

class checksum_impl final : public POF_ICHECKSUM {
 public:
  uint32_t get_value() const override { return m_value; }
  uint32_t m_value = 0;
};

class metadata_impl : public POF_IMETADATA {
 public:
  const std::string& get_creator() const override { return m_creator; }
  const std::string& get_device_name() const override { return m_device_name; }
  const std::string& get_text_3() const override { return m_text_3; }
  const std::string& get_text_4() const override { return m_text_4; }
  const std::string& get_comment() const override { return m_comment; }
  uint32_t get_pofid() const override { return m_pofid; }
  uint32_t get_legacy_prog_mode() const override { return m_legacy_prog_mode; }

  void load_header(const POF_PB::HEADER& header);
  POF_PB::HEADER save_header() const;

  std::string m_creator;
  std::string m_device_name;
  std::string m_text_3;
  std::string m_text_4;
  std::string m_comment;
  uint32_t m_pofid = 0;
  uint32_t m_legacy_prog_mode = 0;
};

// The sections of one sector as an image stores them, in order: each id with
// its bytes (none for all zero bytes). They lie in the image's bytes, in a
// string of a parsed message (`movable`) that the set may take over, or in an
// array of their own (`owner`, read from a file one section at a time).
struct stored_section {
  uint32_t id = 0;
  uint8_t* data = nullptr;
  size_t size = 0;
  std::string* movable = nullptr;
  std::shared_ptr<uint8_t> owner;
};
using stored_sectors = std::vector<std::vector<stored_section>>;

class sectors_impl;

class swizzler_impl final : public POF_ISWIZZLER {
 public:
  explicit swizzler_impl(sectors_impl& owner) : m_owner(owner) {}
  void swizzle() override;
  void unswizzle() override;

 private:
  sectors_impl& m_owner;
};

class sectors_impl final : public POF_ISECTORS {
 public:
  sectors_impl() : m_swizzler(*this) {}
  sectors_impl(const sectors_impl&) = delete;
  sectors_impl& operator=(const sectors_impl&) = delete;

  // POF_IMETADATA
  const std::string& get_creator() const override { return m_header.m_creator; }
  const std::string& get_device_name() const override { return m_header.m_device_name; }
  const std::string& get_text_3() const override { return m_header.m_text_3; }
  const std::string& get_text_4() const override { return m_header.m_text_4; }
  const std::string& get_comment() const override { return m_header.m_comment; }
  uint32_t get_pofid() const override { return m_header.m_pofid; }
  uint32_t get_legacy_prog_mode() const override { return m_header.m_legacy_prog_mode; }

  // POF_ISECTORS
  std::string get_file_type() const override;
  uint16_t get_file_version() const override { return m_file_version; }
  const std::string& get_design_hash() const override { return m_design_hash; }
  uint32_t get_jtag_user_code() const override { return m_jtag_user_code; }
  const POF_ICHECKSUM& get_checksum() const override { return m_checksum; }
  bool get_export_check() const override { return m_export_check; }
  const POF_IVSECTION_LIST& get_vsections() const override { return m_vsections; }
  const POF_ISECTOR_TYPES& get_sector_types() const override { return m_sector_types; }
  uint32_t get_sector_count() const override { return static_cast<uint32_t>(m_sectors.size()); }
  POF_ISECTOR* get_sector(uint32_t index) override {
    return index < m_sectors.size() ? m_sectors[index].get() : nullptr;
  }
  const POF_ISECTOR* get_sector(uint32_t index) const override {
    return index < m_sectors.size() ? m_sectors[index].get() : nullptr;
  }
  POF_ISWIZZLER* get_swizzler() override { return m_has_cram ? &m_swizzler : nullptr; }
  uint32_t get_record_count() const override { return static_cast<uint32_t>(m_records.size()); }
  uint16_t get_record_id(uint32_t index) const override { return m_records.at(index).first; }
  const std::string& get_record_data(uint32_t index) const override { return m_records.at(index).second; }
  void set_creator(const std::string& creator) override { m_header.m_creator = creator; }
  void set_device_name(const std::string& device_name) override { m_header.m_device_name = device_name; }
  void set_comment(const std::string& comment) override { m_header.m_comment = comment; }

  // Replaces the whole set by the image; on failure returns the defect and
  // leaves the set as it was. A caller done with its image moves it in, and
  // the section bytes are taken over instead of copied.
  std::string load(POF_PB::IMAGE image);
  // The same from an image whose body lacks its sectors, and the sectors as
  // stored: sections that lie in the image's bytes refer to them, which the
  // set keeps (`storage`) or the caller shares (`shared`: its memory, from
  // which `storage` is null).
  std::string load(const POF_PB::IMAGE& image, const stored_sectors& sectors, std::unique_ptr<std::string> storage,
                   const std::shared_ptr<uint8_t>& shared);
  POF_PB::IMAGE save() const;
  // Rotates every row of every "cram" section by one byte (towards the start
  // for +1, towards the end for -1).
  void rotate_cram_rows(int direction);

 private:
  void swap_contents(sectors_impl& other);
  // The steps of load, in their order, on a new set: empty, or the defect
  // found. The file type, version, header texts and the body's design hash,
  // user code, checksum and export flag; the sector types with their section
  // types; the number of stored sectors and the section bytes they claim, both
  // checked before any section is made; the sectors' sections; the
  // vsections and the records carried through.
  std::string load_identity(const POF_PB::IMAGE& image);
  std::string load_sector_types(const POF_PB::BODY& body);
  std::string check_sector_claims(const stored_sectors& sectors) const;
  std::string load_sectors(const stored_sectors& sectors, const std::shared_ptr<uint8_t>& shared);
  std::string load_vsections_and_records(const POF_PB::IMAGE& image);

  std::string m_file_type = std::string("SOF\0\0\0", 6);
  uint16_t m_file_version = 1;
  metadata_impl m_header;
  std::string m_design_hash;
  uint32_t m_jtag_user_code = 0;
  checksum_impl m_checksum;
  bool m_export_check = true;
  sector_types_impl m_sector_types;
  std::vector<std::unique_ptr<sector_impl>> m_sectors;
  vsection_list_impl m_vsections;
  std::vector<std::pair<uint16_t, std::string>> m_records;
  std::unique_ptr<std::string> m_storage;  // the image's bytes that sections refer to, when the set keeps them
  bool m_has_cram = false;
  swizzler_impl m_swizzler;
};

// Whether the library itself interprets records of the id (the ids are in zul_pof_container.h).
bool is_library_ptag(uint16_t id);

// The IMAGE message of a design image's bytes; false with the defect. With
// `header_only` the sector data record is not needed (nor read).
bool image_from_bytes(const std::string& bytes, POF_PB::IMAGE& image, bool header_only, std::string& error);
// The same, with the sectors listed apart for the second load: as views of
// the `size` bytes at `data` (section data are not copied, and the body has
// no sectors), or, for a body whose sectors hold more than ids and data (the
// whole body is then parsed as before), as the body's own strings.
bool image_from_bytes(uint8_t* data, size_t size, POF_PB::IMAGE& image, stored_sectors& sectors, std::string& error);
// The design image's bytes of an IMAGE; the path's extension (".pmsf",
// ".cpsf", ".sof") decides the file type when it disagrees with the image's.
std::string bytes_from_image(const POF_PB::IMAGE& image, const std::string& path);

// The error text of the calling thread (the io factory's last error).
void set_last_error(const std::string& text);

// Why read_all of a transport gave nothing: one line naming the file and the
// problem ("design image \"x\" is a directory", ...).
std::string read_failure(const POF_ITRANSPORT& transport);

}  // namespace zul_pof
