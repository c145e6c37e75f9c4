// devdb: the loader of the device database and its indexes. The database is
// the folder <installation root>/devdb (gen_get_device_db_fullpath) of
// protobuf text files (".textproto", also in sub-folders), each a
// devdb::DeviceDatabase message (devdb.proto). The stand-ins voq_dev,
// voq_dstr, zul_dev, zul_npcf and zul_fbgen answer from it and keep no device
// facts of their own.
//
// Failures (an unreadable or malformed file, a broken reference) are internal
// errors (MSG_INTERNAL_ERROR, tag "DEVDB") that name the file and the line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devdb.pb.h"

namespace devdb {

// Device values run from 1 to kDeviceMax - 1; part values from 2 to
// kPartMax - 1 (0 is the invalid part, 1 the generic part).
constexpr uint32_t kDeviceMax = 946;
constexpr uint32_t kPartInvalid = 0;
constexpr uint32_t kPartGeneric = 1;
constexpr uint32_t kPartMax = 2048;
// Answer of the OPN hash lookups for an unknown part.
constexpr uint64_t kNoOpnHash = ~uint64_t{0};

// Type-name lists of the database.
constexpr uint32_t kBlockTypeList = 2;
constexpr uint32_t kOptionBitTypeList = 4;

// A part with its references resolved.
struct PartEntry {
  const Part* part = nullptr;
  uint32_t device = 0;                       // device value
  std::map<uint32_t, uint32_t> dies;         // die location -> die type (device dies, then the part's)
  std::map<uint32_t, uint32_t> resources;    // resource -> count
  uint32_t family_variant = 0;
  std::set<uint32_t> traits;
  uint64_t opn_hash = 0;                     // 48-bit hash of the part name
};

class Database {
 public:
  // The merged database, with type names resolved and generator arguments
  // taken from NPCF data copied in (see load_folder).
  const DeviceDatabase& data() const { return m_data; }
  // The folder the database was read from (empty for a database parsed from text).
  const std::string& folder() const { return m_folder; }

  // Names are compared ignoring ASCII case; null when unknown.
  const Family* find_family(const std::string& name) const;
  const Device* find_device(const std::string& name) const;
  const Device* device_by_id(uint32_t id) const;
  const Device* device_by_pcf(const std::string& pcf) const;
  const Family* family_of(const Device& device) const;

  const PartEntry* find_part(const std::string& name) const;
  const PartEntry* find_part_by_package(const std::string& package) const;
  const PartEntry* find_part_by_zul_name(const std::string& zul_name) const;
  const PartEntry* part_by_id(uint32_t id) const;
  const PartEntry* part_by_opn_enum(uint32_t opn_enum) const;
  const PartEntry* part_by_opn_hash(uint64_t hash) const;
  // The parts of a device, in database order.
  std::vector<const PartEntry*> parts_of_device(uint32_t device) const;
  bool is_generic_part(const std::string& name) const;

  const DieType* find_die_type(const std::string& name) const;
  const DieType* die_type_by_id(uint32_t id) const;
  const NamedValue* find_die_location(const std::string& name) const;
  const NamedValue* die_location_by_id(uint32_t id) const;

  // The NPCF of a PCF name (case ignored); null when the database has none.
  const Npcf* find_npcf(const std::string& name) const;
  const TypeNameList* type_name_list(uint32_t id) const;
  // Code of a name in a type-name list (exact); false when absent.
  bool type_code(uint32_t list, const std::string& name, uint32_t& code) const;

 private:
  friend class Builder;
  DeviceDatabase m_data;
  std::string m_folder;
  std::map<std::string, const Family*> m_families;
  std::map<std::string, const Device*> m_devices_by_name;
  std::map<uint32_t, const Device*> m_devices_by_id;
  std::map<std::string, const Device*> m_devices_by_pcf;
  std::vector<PartEntry> m_parts;  // database order
  std::map<std::string, size_t> m_parts_by_name;
  std::map<std::string, size_t> m_parts_by_package;
  std::map<std::string, size_t> m_parts_by_zul_name;
  std::map<uint32_t, size_t> m_parts_by_id;
  std::map<uint32_t, size_t> m_parts_by_opn_enum;
  std::map<uint64_t, size_t> m_parts_by_hash;
  std::set<std::string> m_generic_parts;
  std::map<std::string, const DieType*> m_die_types_by_name;
  std::map<uint32_t, const DieType*> m_die_types_by_id;
  std::map<std::string, const NamedValue*> m_locations_by_name;
  std::map<uint32_t, const NamedValue*> m_locations_by_id;
  std::map<std::string, const Npcf*> m_npcfs;
  std::map<uint32_t, const TypeNameList*> m_type_lists;
};

// The database of the installation (gen_get_device_db_fullpath), read once
// and kept until the folder changes or reset() is called. Thread-safe.
std::shared_ptr<const Database> get();
// Forgets the kept database, so that the next get() reads the folder again.
void reset();

// Reads every ".textproto" file below a folder (sorted by path) and merges them.
std::shared_ptr<const Database> load_folder(const std::string& folder);
// Parses one text as a whole database; `source` names it in error texts.
std::shared_ptr<const Database> parse_text(const std::string& text, const std::string& source);
// Reads a file that holds one Npcf message in text form (the sector tables);
// null when the file does not exist. A malformed file is an internal error.
std::unique_ptr<Npcf> load_npcf_file(const std::string& path);

// The 48-bit hash that names a part in a descriptor's OPN field (computed over
// the upper-cased part name).
uint64_t opn_hash(const std::string& part_name);

// The parts list of the module folder ("zul_parts.txt"): one line per part in
// the line layout read by the parts-database lookups, after a comment header.
std::string format_parts_list(const Database& database);

// ASCII upper and lower case.
std::string to_upper(std::string text);
std::string to_lower(std::string text);

// Reports an internal error with the tag "DEVDB" (ends the request).
[[noreturn]] void fail(const std::string& text, const char* file, unsigned line);

}  // namespace devdb
