// devdb_loader: reads the text files of the device database, merges them,
// checks every reference and builds the indexes of devdb::Database. Errors
// name the file and the line of the entry at fault.
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "devdb.h"
#include "wux_gen.h"
#include "wux_msg.h"

namespace fs = std::filesystem;

namespace devdb {

// Every loader error goes through here, reported as an internal error tagged DEVDB along with the
// C++ file and line that raised it.
void fail(const std::string& text, const char* file, unsigned line) {
  MSG_INTERNAL_ERROR::report(text, "DEVDB", file, line);
}

// Only ASCII letters change; every other byte, those of multi-byte characters among them, stays as
// it is, so the length never changes.
std::string to_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string to_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

uint64_t opn_hash(const std::string& part_name) {
  // FNV-1a over the upper-cased name, folded to the 48 bits that a
  // descriptor's OPN field can carry.
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : to_upper(part_name)) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  // The fold xors the top 16 bits into the low ones before the mask, so the bits that are cut off
  // still affect the result.
  return (h ^ (h >> 48)) & 0xFFFFFFFFFFFFull;
}

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures first, then writes: vsnprintf on a null buffer gives the length without the terminating
// zero.
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  // The measuring pass consumes its va_list, so it works on a copy and the writing pass on the
  // original.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A negative length, from a formatting error, gives an empty string.
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

// Collects the first error of a text parse with its (one-based) position.
class FirstErrorCollector : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column, const std::string& message) override {
    if (!m_found) {
      m_found = true;
      // The tokenizer counts lines and columns from zero; the report counts from one.
      m_line = line + 1;
      m_column = column + 1;
      m_message = message;
    }
  }
  bool m_found = false;
  int m_line = 0;
  int m_column = 0;
  std::string m_message;
};

// Parses a text into a message; a syntax error is an internal error that
// names the source, the line and the column. `tree` receives the locations.
void parse_into(const std::string& text, const std::string& source, google::protobuf::Message& message,
                google::protobuf::TextFormat::ParseInfoTree* tree) {
  google::protobuf::TextFormat::Parser parser;
  FirstErrorCollector errors;
  parser.RecordErrorsTo(&errors);
  if (tree != nullptr) parser.WriteLocationsTo(tree);
  if (!parser.ParseFromString(text, &message)) {
    if (errors.m_found) {
      fail(format("%s:%d:%d: %s", source.c_str(), errors.m_line, errors.m_column, errors.m_message.c_str()),
           __FILE__, __LINE__);
    }
    // Raised when the parser fails without reporting a position for its failure.
    fail(format("%s: not a valid device database text", source.c_str()), __FILE__, __LINE__);
  }
}

bool read_text_file(const std::string& path, std::string& text) {
  // Read in binary mode so the text reaches the parser byte for byte; false only when the file
  // cannot be opened.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// The parts list of the module folder is one line per part of fields split
// at blanks, and a line starting with '#' is a comment: a name with a blank
// or a control character (a line end among them), or a leading '#', would
// change or drop lines. Gives what keeps `name` off the list; empty when
// nothing does.
std::string unlistable(const std::string& name) {
  // The checks run in this order, so a name such as "#A B" is reported for its leading '#'. An
  // empty name passes here; callers check for emptiness themselves where a name is required.
  if (!name.empty() && name[0] == '#') return "a leading '#'";
  for (unsigned char c : name) {
    if (c == ' ') return "a blank";
    if (c < 0x20 || c == 0x7F) return "a control character";
  }
  return std::string();
}

// The name for an error text, control characters written as \xNN.
std::string printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // A tab, byte 0x09, is written as \x09, so the error text stays on one line.
    if (c < 0x20 || c == 0x7F) {
      out += format("\\x%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Merges parsed files and turns them into a Database: every reference is
// resolved and checked, generator arguments taken from NPCF data are copied
// in, and the indexes are built.
class Builder {
 public:
  // m_db is created with the builder, so texts merge straight into the Database that build
  // returns.
  explicit Builder(std::string folder) { m_db->m_folder = std::move(folder); }

  // Each call parses one text and appends its entries to the merged data. All texts must be added
  // before build, since the indexes then hold pointers into that data.
  void add_text(const std::string& text, const std::string& source) {
    DeviceDatabase part;
    google::protobuf::TextFormat::ParseInfoTree tree;
    parse_into(text, source, part, &tree);
    // Remember where each top-level entry stands, for the semantic checks.
    const auto* descriptor = DeviceDatabase::descriptor();
    const auto* reflection = DeviceDatabase::GetReflection();
    for (int f = 0; f < descriptor->field_count(); ++f) {
      const auto* field = descriptor->field(f);
      int count = reflection->FieldSize(part, field);
      // Keyed by field number. Because MergeFrom appends repeated entries, the i-th entry of a
      // field in the merged data lines up with the i-th position recorded here across all texts.
      auto& where = m_sources[field->number()];
      for (int i = 0; i < count; ++i) {
        // The tree gives zero-based lines, hence the +1.
        auto location = tree.GetLocation(field, i);
        where.push_back(format("%s:%d", source.c_str(), location.line + 1));
      }
    }
    m_db->m_data.MergeFrom(part);
  }

  std::shared_ptr<const Database> build() {
    Database& db = *m_db;
    DeviceDatabase& data = db.m_data;
    // Order matters. Type lists come before NPCFs, whose types resolve through type_code. Die
    // locations and types, and families, come before devices. Devices, generic parts, resources,
    // variants and traits all come before the parts that name them.
    index_type_lists(data);
    index_named(data.die_location(), DeviceDatabase::kDieLocationFieldNumber, "die location", db.m_locations_by_name,
                &db.m_locations_by_id);
    // Resources, variants and traits are only needed while parts are resolved, so they go into the
    // builder's own maps and no id index is kept.
    index_named(data.resource(), DeviceDatabase::kResourceFieldNumber, "resource", m_resources, nullptr);
    index_named(data.family_variant(), DeviceDatabase::kFamilyVariantFieldNumber, "family variant", m_variants,
                nullptr);
    index_named(data.part_trait(), DeviceDatabase::kPartTraitFieldNumber, "part trait", m_traits, nullptr);
    index_die_types(data);
    index_families(data);
    index_devices(data);
    index_generic_parts(data);
    index_parts(data);
    index_npcfs(data);
    return m_db;
  }

 private:
  // Falls back to a fixed text for a field or index that has no recorded position.
  const std::string& where(int field_number, int index) const {
    static const std::string unknown = "device database";
    auto i = m_sources.find(field_number);
    if (i == m_sources.end() || index < 0 || static_cast<size_t>(index) >= i->second.size()) return unknown;
    return i->second[static_cast<size_t>(index)];
  }

  // Prefixes the message with the file and line of the entry, e.g. "a.textproto:12: device 3 is
  // defined twice".
  [[noreturn]] void error(int field_number, int index, const std::string& text) const {
    fail(where(field_number, index) + ": " + text, __FILE__, __LINE__);
  }

  // Refuses a name that the parts list cannot carry (see unlistable);
  // `what` says whose name it is ("part \"X\"", "device \"D\" PCF").
  void check_listable(int field_number, int index, const std::string& what, const std::string& name) const {
    const std::string fault = unlistable(name);
    if (!fault.empty()) {
      error(field_number, index,
            format("%s \"%s\" holds %s, which the parts list cannot carry", what.c_str(), printable(name).c_str(),
                   fault.c_str()));
    }
  }

  void index_type_lists(DeviceDatabase& data) {
    for (int i = 0; i < data.type_name_list_size(); ++i) {
      const TypeNameList& list = data.type_name_list(i);
      if (!list.has_id()) error(DeviceDatabase::kTypeNameListFieldNumber, i, "type_name_list has no id");
      // A repeated id makes emplace fail; the first list keeps its place in the index and the
      // later one is reported.
      if (!m_db->m_type_lists.emplace(list.id(), &list).second) {
        error(DeviceDatabase::kTypeNameListFieldNumber, i, format("type_name_list %u is defined twice", list.id()));
      }
      std::set<std::string> seen;
      for (const auto& name : list.name()) {
        // Empty names may repeat: they hold positions in the list without a name, and type_code
        // never matches them. Names are compared exactly, as in type_code.
        if (!name.empty() && !seen.insert(name).second) {
          error(DeviceDatabase::kTypeNameListFieldNumber, i,
                format("type_name_list %u names \"%s\" twice", list.id(), name.c_str()));
        }
      }
    }
  }

  using NamedMap = std::map<std::string, const NamedValue*>;
  using IdMap = std::map<uint32_t, const NamedValue*>;

  void index_named(const google::protobuf::RepeatedPtrField<NamedValue>& values, int field_number, const char* what,
                   NamedMap& by_name, IdMap* by_id) {
    // Ids are checked for duplicates even when the caller keeps no id index; the map is copied out
    // only when by_id is given.
    std::map<uint32_t, const NamedValue*> ids;
    for (int i = 0; i < values.size(); ++i) {
      const NamedValue& v = values.Get(i);
      if (!v.has_id() || v.name().empty()) error(field_number, i, format("%s needs an id and a name", what));
      if (!ids.emplace(v.id(), &v).second) error(field_number, i, format("%s %u is defined twice", what, v.id()));
      // Names are unique regardless of case, since the key is upper-cased.
      if (!by_name.emplace(to_upper(v.name()), &v).second) {
        error(field_number, i, format("%s \"%s\" is defined twice", what, v.name().c_str()));
      }
    }
    if (by_id != nullptr) *by_id = ids;
  }

  void index_die_types(const DeviceDatabase& data) {
    std::set<std::string> codes;
    for (int i = 0; i < data.die_type_size(); ++i) {
      const DieType& t = data.die_type(i);
      // An id of 0 is refused along with a missing id.
      if (!t.has_id() || t.id() == 0 || t.name().empty()) {
        error(DeviceDatabase::kDieTypeFieldNumber, i, "die_type needs an id above 0 and a name");
      }
      if (!m_db->m_die_types_by_id.emplace(t.id(), &t).second) {
        error(DeviceDatabase::kDieTypeFieldNumber, i, format("die_type %u is defined twice", t.id()));
      }
      if (!m_db->m_die_types_by_name.emplace(to_upper(t.name()), &t).second) {
        error(DeviceDatabase::kDieTypeFieldNumber, i, format("die_type \"%s\" is defined twice", t.name().c_str()));
      }
      // Tile part codes are compared upper-cased; die types without a tile are not checked.
      if (t.has_tile() && !codes.insert(to_upper(t.tile().part_code())).second) {
        error(DeviceDatabase::kDieTypeFieldNumber, i,
              format("tile part code \"%s\" is used twice", t.tile().part_code().c_str()));
      }
    }
  }

  void index_families(const DeviceDatabase& data) {
    for (int i = 0; i < data.family_size(); ++i) {
      const Family& f = data.family(i);
      if (f.name().empty() || f.family_pcf().empty()) {
        error(DeviceDatabase::kFamilyFieldNumber, i, "family needs a name and a family_pcf");
      }
      // The family PCF is written into the parts list next to the device PCF, so it must fit the
      // list's format.
      check_listable(DeviceDatabase::kFamilyFieldNumber, i, "family PCF", f.family_pcf());
      if (!m_db->m_families.emplace(to_upper(f.name()), &f).second) {
        error(DeviceDatabase::kFamilyFieldNumber, i, format("family \"%s\" is defined twice", f.name().c_str()));
      }
    }
  }

  // Resolves die locations and types of a die list into `dies`.
  void resolve_dies(const google::protobuf::RepeatedPtrField<Die>& list, int field_number, int index,
                    const std::string& owner, std::map<uint32_t, uint32_t>& dies, bool override_allowed) {
    // `own` catches a location named twice in this list. With override_allowed false, a location
    // already in `dies` is refused as well. With it true, a part's entry replaces the die its
    // device gives: device A→type 1 and part A→type 2 leave dies[A] = 2.
    std::set<uint32_t> own;
    for (const Die& die : list) {
      // Location and type names are matched regardless of case.
      auto location = m_db->m_locations_by_name.find(to_upper(die.location()));
      if (location == m_db->m_locations_by_name.end()) {
        error(field_number, index,
              format("%s names unknown die location \"%s\"", owner.c_str(), die.location().c_str()));
      }
      auto type = m_db->m_die_types_by_name.find(to_upper(die.type()));
      if (type == m_db->m_die_types_by_name.end()) {
        error(field_number, index, format("%s names unknown die type \"%s\"", owner.c_str(), die.type().c_str()));
      }
      uint32_t loc = location->second->id();
      if (!own.insert(loc).second || (!override_allowed && dies.count(loc) != 0)) {
        error(field_number, index,
              format("%s names die location \"%s\" twice", owner.c_str(), die.location().c_str()));
      }
      dies[loc] = type->second->id();
    }
  }

  void index_devices(const DeviceDatabase& data) {
    for (int i = 0; i < data.device_size(); ++i) {
      const Device& d = data.device(i);
      const int fn = DeviceDatabase::kDeviceFieldNumber;
      check_listable(fn, i, "device name", d.name());
      check_listable(fn, i, "device PCF", d.pcf());
      // Valid ids run from 1 to kDeviceMax - 1.
      if (!d.has_id() || d.id() < 1 || d.id() >= kDeviceMax) {
        error(fn, i, format("device \"%s\" needs an id from 1 to %u", d.name().c_str(), kDeviceMax - 1));
      }
      if (d.name().empty() || d.pcf().empty()) error(fn, i, format("device %u needs a name and a pcf", d.id()));
      if (!m_db->m_devices_by_id.emplace(d.id(), &d).second) error(fn, i, format("device %u is defined twice", d.id()));
      if (!m_db->m_devices_by_name.emplace(to_upper(d.name()), &d).second) {
        error(fn, i, format("device \"%s\" is defined twice", d.name().c_str()));
      }
      if (!m_db->m_devices_by_pcf.emplace(to_upper(d.pcf()), &d).second) {
        error(fn, i, format("device PCF \"%s\" is used twice", d.pcf().c_str()));
      }
      if (m_db->m_families.count(to_upper(d.family())) == 0) {
        error(fn, i, format("device \"%s\" names unknown family \"%s\"", d.name().c_str(), d.family().c_str()));
      }
      // The device's dies, keyed by location id with the die type id as value, are kept so that
      // each of its parts can start from them.
      std::map<uint32_t, uint32_t> dies;
      resolve_dies(d.die(), fn, i, "device \"" + d.name() + "\"", dies, false);
      m_device_dies[d.id()] = dies;
    }
    // Base devices are checked in a second pass, after every device is indexed, so a device may
    // name a base defined later or in another file; a device naming itself is refused.
    for (int i = 0; i < data.device_size(); ++i) {
      const Device& d = data.device(i);
      if (!d.has_base_device()) continue;
      auto base = m_db->m_devices_by_name.find(to_upper(d.base_device()));
      if (base == m_db->m_devices_by_name.end() || base->second == &d) {
        error(DeviceDatabase::kDeviceFieldNumber, i,
              format("device \"%s\" names unknown base device \"%s\"", d.name().c_str(), d.base_device().c_str()));
      }
    }
  }

  void index_generic_parts(const DeviceDatabase& data) {
    for (int i = 0; i < data.generic_part_size(); ++i) {
      // Case-insensitive: "abc" and "ABC" count as the same generic part.
      if (!m_db->m_generic_parts.insert(to_upper(data.generic_part(i))).second) {
        error(DeviceDatabase::kGenericPartFieldNumber, i,
              format("generic part \"%s\" is named twice", data.generic_part(i).c_str()));
      }
    }
  }

  void index_parts(const DeviceDatabase& data) {
    const int fn = DeviceDatabase::kPartFieldNumber;
    // Reserving up front keeps the entries from moving while parts are added.
    m_db->m_parts.reserve(static_cast<size_t>(data.part_size()));
    for (int i = 0; i < data.part_size(); ++i) {
      const Part& p = data.part(i);
      // slot is the position this entry takes in m_parts; every part index stores it rather than a
      // pointer.
      size_t slot = m_db->m_parts.size();
      PartEntry entry;
      entry.part = &p;
      if (p.name().empty()) error(fn, i, "part needs a name");
      check_listable(fn, i, "part name", p.name());
      const std::string owner = "part \"" + p.name() + "\"";
      // Ids must lie strictly between kPartGeneric and kPartMax.
      if (!p.has_id() || p.id() <= kPartGeneric || p.id() >= kPartMax) {
        error(fn, i, format("%s needs an id from %u to %u", owner.c_str(), kPartGeneric + 1, kPartMax - 1));
      }
      if (!m_db->m_parts_by_id.emplace(p.id(), slot).second) error(fn, i, format("part %u is defined twice", p.id()));
      // Generic parts are indexed first, so this check means is_generic_part and find_part never
      // both match one name.
      if (m_db->m_generic_parts.count(to_upper(p.name())) != 0) {
        error(fn, i, format("%s has the name of a generic part", owner.c_str()));
      }
      if (!m_db->m_parts_by_name.emplace(to_upper(p.name()), slot).second) {
        error(fn, i, format("%s is defined twice", owner.c_str()));
      }
      auto device = m_db->m_devices_by_name.find(to_upper(p.device()));
      if (device == m_db->m_devices_by_name.end()) {
        error(fn, i, format("%s names unknown device \"%s\"", owner.c_str(), p.device().c_str()));
      }
      entry.device = device->second->id();
      // The part starts from its device's dies; its own die list then adds locations or replaces
      // the types at locations the device already has.
      entry.dies = m_device_dies[entry.device];
      resolve_dies(p.die(), fn, i, owner, entry.dies, true);
      for (const ResourceCount& r : p.resource()) {
        auto res = m_resources.find(to_upper(r.resource()));
        if (res == m_resources.end()) {
          error(fn, i, format("%s names unknown resource \"%s\"", owner.c_str(), r.resource().c_str()));
        }
        // A resource named twice keeps the count of its last entry.
        entry.resources[res->second->id()] = r.count();
      }
      if (p.has_family_variant()) {
        auto v = m_variants.find(to_upper(p.family_variant()));
        if (v == m_variants.end()) {
          error(fn, i, format("%s names unknown family variant \"%s\"", owner.c_str(), p.family_variant().c_str()));
        }
        entry.family_variant = v->second->id();
      }
      for (const std::string& trait : p.trait()) {
        auto t = m_traits.find(to_upper(trait));
        if (t == m_traits.end()) error(fn, i, format("%s names unknown part trait \"%s\"", owner.c_str(), trait.c_str()));
        // Traits form a set, so a trait named twice is stored once.
        entry.traits.insert(t->second->id());
      }
      // OPN enumeration values are optional, but two parts may not share one.
      if (p.has_opn_enum() && !m_db->m_parts_by_opn_enum.emplace(p.opn_enum(), slot).second) {
        error(fn, i, format("%s repeats OPN enumeration value %u", owner.c_str(), p.opn_enum()));
      }
      entry.opn_hash = opn_hash(p.name());
      // The hash keeps 48 bits of the name, so two different names can collide; the part found
      // second is refused.
      if (!m_db->m_parts_by_hash.emplace(entry.opn_hash, slot).second) {
        error(fn, i, format("%s has the OPN hash of another part; rename one of them", owner.c_str()));
      }
      // Package and zul name fall back to the part name. emplace keeps the first part for a key
      // and reports nothing, so when parts share a package the earliest one is found.
      m_db->m_parts_by_package.emplace(to_upper(p.has_package() ? p.package() : p.name()), slot);
      m_db->m_parts_by_zul_name.emplace(to_upper(p.has_zul_name() ? p.zul_name() : p.name()), slot);
      m_db->m_parts.push_back(std::move(entry));
    }
  }

  // Resolves a type name of a type-name list into `id` (both may be given, then they must agree).
  template <class T>
  void resolve_type(T& entry, uint32_t list, int index, const std::string& owner) {
    // An entry with only an id is kept as it is; one with neither an id nor a type is refused.
    if (!entry.has_type()) {
      if (!entry.has_id()) error(DeviceDatabase::kNpcfFieldNumber, index, owner + " needs an id or a type");
      return;
    }
    uint32_t code = 0;
    if (!m_db->type_code(list, entry.type(), code)) {
      error(DeviceDatabase::kNpcfFieldNumber, index,
            format("%s names type \"%s\", which type_name_list %u does not hold", owner.c_str(), entry.type().c_str(),
                   list));
    }
    if (entry.has_id() && entry.id() != code) {
      error(DeviceDatabase::kNpcfFieldNumber, index,
            format("%s has id %u but type \"%s\" is code %u", owner.c_str(), entry.id(), entry.type().c_str(), code));
    }
    // The id is written back so later users read the code without resolving the type again.
    entry.set_id(code);
  }

  void resolve_arg(Npcf& npcf, FbgenArg& arg, int index, const std::string& owner) {
    // Counts how many of the three value sources the argument uses; more than one is refused.
    int sources = (arg.value_size() > 0 ? 1 : 0) + (arg.has_from_parameter() ? 1 : 0) + (arg.has_from_argument() ? 1 : 0);
    if (arg.name().empty() || sources > 1) {
      error(DeviceDatabase::kNpcfFieldNumber, index,
            owner + " needs a name and at most one of value, from_parameter, from_argument");
    }
    if (arg.has_from_parameter()) {
      const NpcfReference& ref = arg.from_parameter();
      const NpcfParameter* found = nullptr;
      for (const auto& p : npcf.device_info().parameter()) {
        if (p.id() == ref.id() && p.group() == ref.group()) {
          found = &p;
          break;
        }
      }
      if (found == nullptr) {
        error(DeviceDatabase::kNpcfFieldNumber, index,
              format("%s takes parameter %u of group %u, which the NPCF does not have", owner.c_str(), ref.id(),
                     ref.group()));
      }
      // A parameter gives one value per entry: its values, then its constants' values.
      // check_npcf_data has already refused parameters that have both, so only one of the two
      // loops adds anything.
      arg.set_width(1);
      for (uint32_t v : found->value()) arg.add_value(v);
      for (const auto& c : found->constant()) arg.add_value(c.value());
    } else if (arg.has_from_argument()) {
      const NpcfReference& ref = arg.from_argument();
      const NpcfArgument* found = nullptr;
      for (const auto& a : npcf.device_info().argument()) {
        if (a.id() == ref.id() && a.group() == ref.group()) {
          found = &a;
          break;
        }
      }
      if (found == nullptr) {
        error(DeviceDatabase::kNpcfFieldNumber, index,
              format("%s takes argument %u of group %u, which the NPCF does not have", owner.c_str(), ref.id(),
                     ref.group()));
      }
      // The argument's width and values are copied over. The fbgen argument's own values are empty
      // here, since only one source is allowed.
      arg.set_width(found->width());
      *arg.mutable_value() = found->value();
    }
    // Clearing the references leaves the argument holding its values directly.
    arg.clear_from_parameter();
    arg.clear_from_argument();
    // Example: width 2 with 6 values passes, while width 2 with 5 values is refused; a width of 0
    // is refused outright.
    if (arg.width() == 0 || arg.value_size() % arg.width() != 0) {
      error(DeviceDatabase::kNpcfFieldNumber, index,
            format("%s has %d values, not a multiple of its width %u", owner.c_str(), arg.value_size(), arg.width()));
    }
  }

  void resolve_block(Npcf& npcf, FbgenBlock& block, int index, const std::string& owner) {
    std::set<std::string> names;
    for (FbgenArg& arg : *block.mutable_arg()) {
      std::string arg_owner = owner + " argument \"" + arg.name() + "\"";
      // Argument names must be unique within one block; the comparison is exact, not
      // case-insensitive.
      if (!names.insert(arg.name()).second) error(DeviceDatabase::kNpcfFieldNumber, index, arg_owner + " is defined twice");
      resolve_arg(npcf, arg, index, arg_owner);
    }
  }

  void index_npcfs(DeviceDatabase& data) {
    const int fn = DeviceDatabase::kNpcfFieldNumber;
    for (int i = 0; i < data.npcf_size(); ++i) {
      Npcf& npcf = *data.mutable_npcf(i);
      if (npcf.name().empty()) error(fn, i, "npcf needs a name");
      const std::string owner = "npcf \"" + npcf.name() + "\"";
      if (!m_db->m_npcfs.emplace(to_upper(npcf.name()), &npcf).second) error(fn, i, owner + " is defined twice");
      // The checks shared with single NPCF files run first, so the parameter and argument copies
      // below only see data that passed them. Each failure is reported through error with this
      // NPCF's position.
      check_npcf_data(npcf, [&](const std::string& text) { error(fn, i, owner + " " + text); });
      for (NpcfBlock& block : *npcf.mutable_family_info()->mutable_block()) {
        // Block types resolve through the block type list, and option bits through the option bit
        // type list.
        resolve_type(block, kBlockTypeList, i, owner + " block");
        for (NpcfDynamic& dynamic : *block.mutable_dynamic()) {
          for (NpcfOptionBit& bit : *dynamic.mutable_option_bit()) {
            resolve_type(bit, kOptionBitTypeList, i, owner + " dynamic \"" + dynamic.name() + "\" option bit");
          }
        }
      }
      // A family_info without blocks is cleared, so has_family_info is false for it.
      if (npcf.family_info().block_size() == 0) npcf.clear_family_info();
      std::set<std::string> blocks;
      for (FbgenBlock& block : *npcf.mutable_fbgen_block()) {
        std::string block_owner = owner + " fbgen_block \"" + block.name() + "\"";
        if (block.name().empty() || !blocks.insert(block.name()).second) {
          error(fn, i, block_owner + " needs a name of its own");
        }
        resolve_block(npcf, block, i, block_owner);
      }
      std::set<std::pair<std::string, uint32_t>> kinds;
      for (FbgenSectorKind& kind : *npcf.mutable_fbgen_sector_kind()) {
        std::string kind_owner = format("%s sector kind %s/%u", owner.c_str(), kind.array().c_str(), kind.type_index());
        // Sector kinds are keyed by array name and type index together: two kinds may share an
        // array if their indexes differ.
        if (kind.array().empty() || !kinds.emplace(kind.array(), kind.type_index()).second) {
          error(fn, i, kind_owner + " needs an array and a type_index of its own");
        }
        std::set<std::string> kind_blocks;
        for (FbgenBlock& block : *kind.mutable_block()) {
          if (block.name().empty() || !kind_blocks.insert(block.name()).second) {
            error(fn, i, kind_owner + " block \"" + block.name() + "\" needs a name of its own");
          }
          resolve_block(npcf, block, i, kind_owner + " block \"" + block.name() + "\"");
        }
      }
    }
  }

 public:
  // Checks of NPCF data that hold for a file of its own as well.
  template <class Fail>
  static void check_npcf_data(const Npcf& npcf, Fail&& failure) {
    // Public and static so that load_npcf_file can run the same checks. `failure` receives each
    // message, and checking goes on afterwards only if it returns.
    for (const auto& p : npcf.device_info().parameter()) {
      if (p.value_size() > 0 && p.constant_size() > 0) {
        failure(format("parameter %u of group %u has both value and constant entries", p.id(), p.group()));
      }
    }
    for (const auto& a : npcf.device_info().argument()) {
      if (a.width() == 0 || a.value_size() % a.width() != 0) {
        failure(format("argument %u of group %u has %d values, not a multiple of its width %u", a.id(), a.group(),
                       a.value_size(), a.width()));
      }
    }
  }

 private:
  // Shared with the callers of build, who receive it as a const Database.
  std::shared_ptr<Database> m_db = std::make_shared<Database>();
  // Source positions of the merged entries, per top-level field number, in entry order.
  std::map<int, std::vector<std::string>> m_sources;
  std::map<std::string, const NamedValue*> m_resources;
  std::map<std::string, const NamedValue*> m_variants;
  std::map<std::string, const NamedValue*> m_traits;
  // Dies of each device, by device id: location id to die type id.
  std::map<uint32_t, std::map<uint32_t, uint32_t>> m_device_dies;
};

std::shared_ptr<const Database> load_folder(const std::string& folder) {
  std::error_code ec;
  // A folder that is missing and one whose status cannot be read both fail here.
  if (!fs::is_directory(folder, ec)) fail("Device database folder " + folder + " does not exist", __FILE__, __LINE__);
  std::vector<std::string> files;
  // Walks subfolders too; the loop stops on the first error, which is then reported below.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".textproto") files.push_back(it->path().string());
  }
  if (ec) fail("Device database folder " + folder + " cannot be read: " + ec.message(), __FILE__, __LINE__);
  if (files.empty()) fail("Device database folder " + folder + " holds no .textproto file", __FILE__, __LINE__);
  // Sorting fixes the merge order, so the order of entries, and which of two duplicates is
  // reported, do not depend on how the folder is listed.
  std::sort(files.begin(), files.end());
  Builder builder(folder);
  for (const std::string& file : files) {
    std::string text;
    if (!read_text_file(file, text)) fail("Device database file " + file + " cannot be read", __FILE__, __LINE__);
    builder.add_text(text, file);
  }
  return builder.build();
}

std::shared_ptr<const Database> parse_text(const std::string& text, const std::string& source) {
  // Builds from a single text with no folder, for texts that do not come from files.
  Builder builder("");
  builder.add_text(text, source);
  return builder.build();
}

std::unique_ptr<Npcf> load_npcf_file(const std::string& path) {
  std::error_code ec;
  // A missing file is not an error and gives nullptr; a file that exists but cannot be read is an
  // error.
  if (!fs::is_regular_file(path, ec)) return nullptr;
  std::string text;
  if (!read_text_file(path, text)) fail("NPCF file " + path + " cannot be read", __FILE__, __LINE__);
  auto npcf = std::make_unique<Npcf>();
  parse_into(text, path, *npcf, nullptr);
  Builder::check_npcf_data(*npcf, [&](const std::string& message) {
    fail(path + ": npcf \"" + npcf->name() + "\" " + message, __FILE__, __LINE__);
  });
  return npcf;
}

namespace {
std::mutex g_mutex;
std::shared_ptr<const Database> g_database;
std::string g_folder;
}  // namespace

std::shared_ptr<const Database> get() {
  // The folder is read before taking the lock, so the cache reloads whenever the configured path
  // changes.
  std::string folder = gen_get_device_db_fullpath();
  std::lock_guard<std::mutex> lock(g_mutex);
  // Loads on first use and again when the folder differs from the one loaded. The lock is held
  // during the load, so concurrent callers wait and share one result.
  if (g_database == nullptr || g_folder != folder) {
    // The old database is dropped from the cache before loading; callers still holding it keep it
    // alive.
    g_database = nullptr;
    g_database = load_folder(folder);
    g_folder = folder;
  }
  return g_database;
}

// The next get loads again, even for the same folder.
void reset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_database = nullptr;
  g_folder.clear();
}

}  // namespace devdb
