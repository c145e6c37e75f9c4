// devdb_database: the lookups of devdb::Database over the indexes that the
// loader builds, and the parts list made from the database.
#include <algorithm>
#include <cstdio>

#include "devdb.h"

namespace devdb {

namespace {

template <class Map>
auto find_in(const Map& map, const typename Map::key_type& key) -> typename Map::mapped_type {
  // Gives the mapped value for `key`, or a value-initialized one when the key is absent; for the
  // pointer maps used here that is nullptr, so callers get nullptr on a miss.
  auto i = map.find(key);
  return i == map.end() ? typename Map::mapped_type{} : i->second;
}

}  // namespace

// Every name lookup upper-cases its key, as the loader upper-cases names when it builds the
// indexes, so "abc" and "ABC" find the same family.
const Family* Database::find_family(const std::string& name) const { return find_in(m_families, to_upper(name)); }

const Device* Database::find_device(const std::string& name) const {
  return find_in(m_devices_by_name, to_upper(name));
}

const Device* Database::device_by_id(uint32_t id) const { return find_in(m_devices_by_id, id); }

const Device* Database::device_by_pcf(const std::string& pcf) const {
  return find_in(m_devices_by_pcf, to_upper(pcf));
}

// Goes by the family name the device holds; nullptr when no family has that name.
const Family* Database::family_of(const Device& device) const { return find_family(device.family()); }

const PartEntry* Database::find_part(const std::string& name) const {
  auto i = m_parts_by_name.find(to_upper(name));
  // The part indexes keep positions in m_parts rather than pointers; the answer is the address of
  // the entry at that position.
  return i == m_parts_by_name.end() ? nullptr : &m_parts[i->second];
}

const PartEntry* Database::find_part_by_package(const std::string& package) const {
  auto i = m_parts_by_package.find(to_upper(package));
  return i == m_parts_by_package.end() ? nullptr : &m_parts[i->second];
}

const PartEntry* Database::find_part_by_zul_name(const std::string& zul_name) const {
  auto i = m_parts_by_zul_name.find(to_upper(zul_name));
  return i == m_parts_by_zul_name.end() ? nullptr : &m_parts[i->second];
}

const PartEntry* Database::part_by_id(uint32_t id) const {
  auto i = m_parts_by_id.find(id);
  return i == m_parts_by_id.end() ? nullptr : &m_parts[i->second];
}

const PartEntry* Database::part_by_opn_enum(uint32_t opn_enum) const {
  auto i = m_parts_by_opn_enum.find(opn_enum);
  return i == m_parts_by_opn_enum.end() ? nullptr : &m_parts[i->second];
}

// The key is the 48-bit value that opn_hash gives for a part name; the loader refuses two parts
// with one hash, so at most one entry matches.
const PartEntry* Database::part_by_opn_hash(uint64_t hash) const {
  auto i = m_parts_by_hash.find(hash);
  return i == m_parts_by_hash.end() ? nullptr : &m_parts[i->second];
}

// A scan over every entry, in the order the loader added the parts; an unknown device id gives an
// empty list.
std::vector<const PartEntry*> Database::parts_of_device(uint32_t device) const {
  std::vector<const PartEntry*> out;
  for (const PartEntry& p : m_parts) {
    if (p.device == device) out.push_back(&p);
  }
  return out;
}

bool Database::is_generic_part(const std::string& name) const { return m_generic_parts.count(to_upper(name)) != 0; }

const DieType* Database::find_die_type(const std::string& name) const {
  return find_in(m_die_types_by_name, to_upper(name));
}

const DieType* Database::die_type_by_id(uint32_t id) const { return find_in(m_die_types_by_id, id); }

const NamedValue* Database::find_die_location(const std::string& name) const {
  return find_in(m_locations_by_name, to_upper(name));
}

const NamedValue* Database::die_location_by_id(uint32_t id) const { return find_in(m_locations_by_id, id); }

const Npcf* Database::find_npcf(const std::string& name) const { return find_in(m_npcfs, to_upper(name)); }

const TypeNameList* Database::type_name_list(uint32_t id) const { return find_in(m_type_lists, id); }

// The code is the name's position in the list: in a list holding "", "RAM", "ROM" the name "ROM"
// gives code 2. Matching is exact and case-sensitive, unlike the other lookups, and an empty name
// is refused, so an empty slot never matches.
bool Database::type_code(uint32_t list, const std::string& name, uint32_t& code) const {
  const TypeNameList* names = type_name_list(list);
  if (names == nullptr || name.empty()) return false;
  for (int i = 0; i < names->name_size(); ++i) {
    if (names->name(i) == name) {
      code = static_cast<uint32_t>(i);
      return true;
    }
  }
  return false;
}

std::string format_parts_list(const Database& database) {
  std::string out =
      "# Parts list of the module folder, made from the device database.\n"
      "# part  device  part-value  0  0  0  device-pcf:family-pcf  opn-enum  0  0  0  jtag-flag  jtag-id  jtag-mask\n";
  // Parts come in the order of the merged data, which follows the sorted order of the folder's
  // files.
  for (const Part& part : database.data().part()) {
    const PartEntry* entry = database.find_part(part.name());
    const Device* device = database.device_by_id(entry->device);
    const Family* family = database.family_of(*device);
    // Without a JTAG id, the flag, id and mask columns are written as zeros.
    bool jtag = device->has_jtag_id();
    const std::string pcfs = device->pcf() + ":" + family->family_pcf();
    // Sized for the line: names have no length limit, and a cut line would
    // lose its end of line and run into the next part's.
    auto print = [&](char* line, size_t size) {
      // Called twice: with no buffer it only counts the characters, then it writes into a string
      // of exactly that size.
      return std::snprintf(line, size, "%-24s %4u %5u 0 0 0 %-28s %5u 0 0 0 %u 0x%08X 0x%08X\n", part.name().c_str(),
                           device->id(), part.id(), pcfs.c_str(), part.has_opn_enum() ? part.opn_enum() : 0u,
                           jtag ? 1u : 0u, jtag ? device->jtag_id() : 0u, jtag ? device->jtag_mask() : 0u);
    };
    // A negative count from snprintf gives an empty line rather than a huge size.
    std::string line(static_cast<size_t>(std::max(print(nullptr, 0), 0)), '\0');
    // The size passed counts the terminating zero, which std::string keeps room for past its last
    // character.
    print(line.data(), line.size() + 1);
    out += line;
  }
  return out;
}

}  // namespace devdb
