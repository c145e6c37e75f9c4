// zul_npcf: NPCF objects built from the device database's Npcf messages, and
// the lookups over them.
#include "zul_npcf.h"

#include <cstdio>
#include <cstring>

#include <memory>

#include "bytes.h"
#include "devdb.h"
#include "wux_msg.h"

namespace {

// Builds the out-of-range message and hands it to the internal-error report; the caller passes its
// own __LINE__, so the report points at the failing check. The count argument comes before the
// index to match "has %u entries; index %u", and snprintf cuts any longer text to 255 characters.
[[noreturn]] void index_error(const char* what, uint32_t id, uint32_t group, uint32_t index, uint32_t count,
                              unsigned line) {
  char text[256];
  std::snprintf(text, sizeof(text), "NPCF %s %u of group %u has %u entries; index %u is out of range", what, id, group,
                count, index);
  MSG_INTERNAL_ERROR::report(text, "NPCF", __FILE__, line);
}

// Deletes each owned pointer and then empties the list, so the list never keeps pointers to freed
// items.
template <class T>
void delete_all(std::vector<T*>& list) {
  for (T* item : list) delete item;
  list.clear();
}

}  // namespace

NPCF_PARAMETER::NPCF_PARAMETER(uint32_t id, uint32_t group, std::vector<uint32_t> offsets,
                               std::vector<uint32_t> values)
    : m_id(id), m_group(group), m_offsets(std::move(offsets)), m_values(std::move(values)) {}

// Offsets and values are parallel vectors filled together by NPCF_INFO, so the same index picks an
// offset and its value.
uint32_t NPCF_PARAMETER::get_const_offset(uint32_t index) const {
  if (index >= m_offsets.size()) index_error("parameter", m_id, m_group, index, get_length(), __LINE__);
  return m_offsets[index];
}

uint32_t NPCF_PARAMETER::get_const_value(uint32_t index) const {
  if (index >= m_values.size()) index_error("parameter", m_id, m_group, index, get_length(), __LINE__);
  return m_values[index];
}

NPCF_ARG::NPCF_ARG(uint32_t id, uint32_t group, uint32_t width, std::vector<uint32_t> values)
    : m_id(id), m_group(group), m_width(width), m_values(std::move(values)) {}

// Values are stored row by row, so with width 3, row 2 and index 1 the value is element 2 * 3 + 1
// = 7. The row is cast to size_t before the multiply so the product is not done in 32 bits.
uint32_t NPCF_ARG::get_value(uint32_t row, uint32_t index) const {
  if (row >= get_size()) index_error("argument", m_id, m_group, row, get_size(), __LINE__);
  if (index >= m_width) index_error("argument", m_id, m_group, index, m_width, __LINE__);
  return m_values[static_cast<size_t>(row) * m_width + index];
}

// A dynamic owns its option bits, a block owns its dynamics, and device and family info own their
// parameters, arguments and blocks, so deleting an NPCF_INFO frees the whole tree.
NPCF_DYNAMIC::~NPCF_DYNAMIC() { delete_all(m_option_bits); }

NPCF_BLOCK::~NPCF_BLOCK() { delete_all(m_dynamics); }

NPCF_DEVICE_INFO::~NPCF_DEVICE_INFO() {
  delete_all(m_parameters);
  delete_all(m_arguments);
}

NPCF_FAMILY_INFO::~NPCF_FAMILY_INFO() { delete_all(m_blocks); }

// Copies everything it keeps out of the database message, including the name with its terminator.
// Each section is built only when the caller asks for it and the message has it; otherwise its
// pointer keeps its default.
NPCF_INFO::NPCF_INFO(const devdb::Npcf& npcf, bool with_device_info, bool with_family_info) {
  m_name = new char[npcf.name().size() + 1];
  std::memcpy(m_name, npcf.name().c_str(), npcf.name().size() + 1);
  if (with_device_info && npcf.has_device_info()) {
    m_device_info = new NPCF_DEVICE_INFO();
    for (const auto& p : npcf.device_info().parameter()) {
      std::vector<uint32_t> offsets;
      std::vector<uint32_t> values;
      // Plain values take offsets 0 to n-1 and constants follow with their own offsets: values {5,
      // 6} plus constant (offset 10, value 9) give offsets {0, 1, 10} and values {5, 6, 9}.
      for (int i = 0; i < p.value_size(); ++i) {
        offsets.push_back(static_cast<uint32_t>(i));
        values.push_back(p.value(i));
      }
      for (const auto& c : p.constant()) {
        offsets.push_back(c.offset());
        values.push_back(c.value());
      }
      m_device_info->parameters().push_back(new NPCF_PARAMETER(p.id(), p.group(), offsets, values));
    }
    for (const auto& a : npcf.device_info().argument()) {
      m_device_info->arguments().push_back(
          new NPCF_ARG(a.id(), a.group(), a.width(), std::vector<uint32_t>(a.value().begin(), a.value().end())));
    }
  }
  if (with_family_info && npcf.has_family_info()) {
    m_family_info = new NPCF_FAMILY_INFO();
    for (const auto& b : npcf.family_info().block()) {
      auto* block = new NPCF_BLOCK(b.id(), b.length());
      m_family_info->blocks().push_back(block);
      for (const auto& d : b.dynamic()) {
        auto* dynamic = new NPCF_DYNAMIC(d.id(), d.name(), d.length());
        block->dynamics().push_back(dynamic);
        for (const auto& o : d.option_bit()) {
          dynamic->option_bits().push_back(new NPCF_OPTION_BIT(o.id(), o.bit_index(), o.bit_offset(), o.size()));
        }
      }
    }
  }
}

// Pointers are set to null after deletion, so a second delete through them does nothing.
NPCF_INFO::~NPCF_INFO() {
  delete m_device_info;
  m_device_info = nullptr;
  delete m_family_info;
  m_family_info = nullptr;
  delete[] m_name;
  m_name = nullptr;
}

// Looks up the NPCF by name in the shared database. A missing entry returns null and is reported
// only when report_missing is set; a found one yields a new NPCF_INFO that the caller must delete.
NPCF_INFO* NPCF_DATA_SERVER::keldran_get_npcf_info(const std::string& pcf, bool report_missing, bool with_device_info,
                                                   bool with_family_info) {
  auto db = devdb::get();
  const devdb::Npcf* npcf = db->find_npcf(pcf);
  if (npcf == nullptr) {
    if (report_missing) {
      MSG_INTERNAL_ERROR::report("NPCF " + pcf + " is not in the device database " + db->folder(), "NPCF", __FILE__,
                                 __LINE__);
    }
    return nullptr;
  }
  return new NPCF_INFO(*npcf, with_device_info, with_family_info);
}

// The file's Npcf is freed when this returns; that is fine because NPCF_INFO copies all it keeps.
// Family info is always requested here, device info only on request.
NPCF_INFO* NPCF_DATA_SERVER::get_npcf_info(const std::string& path, bool with_device_info) {
  std::unique_ptr<devdb::Npcf> npcf = devdb::load_npcf_file(path);
  if (npcf == nullptr) return nullptr;
  return new NPCF_INFO(*npcf, with_device_info, true);
}

// Linear search that needs both id and group to match; the first match wins, and a null list gives
// null.
const NPCF_PARAMETER* NPCF_MANAGER::search_parameter_from_list(uint32_t id, const NPCF_PARAMETER_LIST* list,
                                                               uint32_t group) {
  if (list == nullptr) return nullptr;
  for (const NPCF_PARAMETER* p : *list) {
    if (p->get_id() == id && p->get_group() == group) return p;
  }
  return nullptr;
}

const NPCF_ARG* NPCF_MANAGER::search_argument_from_list(uint32_t id, const NPCF_ARG_LIST* list, uint32_t group) {
  if (list == nullptr) return nullptr;
  for (const NPCF_ARG* a : *list) {
    if (a->get_id() == id && a->get_group() == group) return a;
  }
  return nullptr;
}

// The list is cleared first, so a null argument leaves it empty and returns width 0. Otherwise
// each row becomes one inner vector of width values.
uint32_t NPCF_MANAGER::get_uint_arg_list(const NPCF_ARG* arg, std::vector<std::vector<uint32_t>>& list) {
  list.clear();
  if (arg == nullptr) return 0;
  for (uint32_t row = 0; row < arg->get_size(); ++row) {
    std::vector<uint32_t> values;
    for (uint32_t i = 0; i < arg->get_width(); ++i) values.push_back(arg->get_value(row, i));
    list.push_back(std::move(values));
  }
  return arg->get_width();
}

// Delegates to the database's type-code table; code is set only as that lookup sets it.
bool NPCF_MANAGER::check_type_name_supported(uint32_t type_list, const std::string& name, uint32_t& code) {
  auto db = devdb::get();
  return db->type_code(type_list, name, code);
}

// ---------------------------------------------------------------------------
// Bootloader records.

namespace {

[[noreturn]] void bootloader_error(const std::string& field, size_t offset, uint32_t size, unsigned line) {
  MSG_INTERNAL_ERROR::report("BOOTLOADER record of " + std::to_string(size) + " bytes: " + field + " at offset " +
                                 std::to_string(offset) + " does not fit",
                             "NPCF", __FILE__, line);
}

}  // namespace

// Layout: a u32 record count, then per record a u32 name length, the name bytes, a u32 load
// address, a u32 data size and the data bytes. Records are held in unique_ptrs and appended only
// after the whole buffer parses, so the list gets all records or none.
void NPCF_DATA_SERVER::read_velmar_bootloader(const uint8_t* data, uint32_t size,
                                              std::vector<ZUL_VELMAR_BOOTLOADER*>& list) {
  bytes::reader in(data, size);
  std::vector<std::unique_ptr<ZUL_VELMAR_BOOTLOADER>> found;
  uint32_t count = 0;
  if (!in.u32(count)) bootloader_error("the record count", in.position(), size, __LINE__);
  for (uint32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<ZUL_VELMAR_BOOTLOADER>();
    uint32_t name_length = 0;
    const uint8_t* name = nullptr;
    if (!in.u32(name_length) || !in.take(name_length, name))
      bootloader_error("the name of bootloader " + std::to_string(i), in.position(), size, __LINE__);
    record->name.assign(reinterpret_cast<const char*>(name), name_length);
    const uint8_t* bytes = nullptr;
    if (!in.u32(record->load_address) || !in.u32(record->size) || !in.take(record->size, bytes))
      bootloader_error("the data of bootloader " + std::to_string(i), in.position(), size, __LINE__);
    // A zero-sized record leaves data as the record's default, with no allocation.
    if (record->size > 0) {
      record->data = new uint8_t[record->size];
      std::memcpy(record->data, bytes, record->size);
    }
    found.push_back(std::move(record));
  }
  // Bytes left after the counted records are rejected rather than ignored.
  if (!in.empty()) bootloader_error("bytes after the last bootloader", in.position(), size, __LINE__);
  // release hands ownership of each record's object to the list's owner.
  for (auto& record : found) list.push_back(record.release());
}

// Writes the same layout that read_velmar_bootloader parses, so its output reads back as the same
// records. The name is written without a terminator because its length precedes it.
std::vector<uint8_t> NPCF_DATA_SERVER::write_velmar_bootloader(const std::vector<const ZUL_VELMAR_BOOTLOADER*>& list) {
  std::vector<uint8_t> out;
  bytes::writer w(out);
  w.u32(static_cast<uint32_t>(list.size()));
  for (const ZUL_VELMAR_BOOTLOADER* record : list) {
    w.u32(static_cast<uint32_t>(record->name.size()));
    w.put(record->name);
    w.u32(record->load_address);
    w.u32(record->size);
    if (record->size > 0) w.put(record->data, record->size);
  }
  return out;
}
