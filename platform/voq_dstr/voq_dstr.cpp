// voq_dstr: name functions answered from the device database.
#include "voq_dstr.h"

#include "devdb.h"

// Each function holds the database (auto db = devdb::get()) while it reads
// its entries: another thread may replace the global copy meanwhile.

DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const std::string& name) {
  // A listed part gives its own id. Only a name that matches no part is checked against the
  // generic list, so a name in both gives the part's id.
  auto db = devdb::get();
  if (const devdb::PartEntry* entry = db->find_part(name)) return static_cast<DEV_PART_ENUM>(entry->part->id());
  return db->is_generic_part(name) ? DEV_PART_GENERIC : DEV_PART_INVALID;
}

DEV_DEVICE_ENUM dstr_get_dev_device_enum_by_string(const std::string& name) {
  auto db = devdb::get();
  const devdb::Device* device = db->find_device(name);
  return device == nullptr ? DEV_DEVICE_INVALID : static_cast<DEV_DEVICE_ENUM>(device->id());
}

// An unknown name gives DEV_DIE_LOCATION_INVALID, all bits set, not 0 as the other lookups in this
// file return.
DEV_DIE_LOCATION_ENUM dstr_get_dev_die_location_enum_by_string(const std::string& name) {
  auto db = devdb::get();
  const devdb::NamedValue* location = db->find_die_location(name);
  return location == nullptr ? DEV_DIE_LOCATION_INVALID : static_cast<DEV_DIE_LOCATION_ENUM>(location->id());
}

DEV_DIE_TYPE_ENUM dstr_get_dev_die_type_enum_by_string(const std::string& name) {
  auto db = devdb::get();
  const devdb::DieType* type = db->find_die_type(name);
  return type == nullptr ? DEV_DIE_TYPE_INVALID : static_cast<DEV_DIE_TYPE_ENUM>(type->id());
}

// The part's display name is the name of its entry's part record, or empty when the id is unknown.
std::string dstr_get_user_string(DEV_PART_ENUM part) {
  auto db = devdb::get();
  const devdb::PartEntry* entry = db->part_by_id(part);
  return entry == nullptr ? std::string() : entry->part->name();
}

std::string dstr_get_user_string(DEV_DEVICE_ENUM device) {
  auto db = devdb::get();
  const devdb::Device* d = db->device_by_id(device);
  return d == nullptr ? std::string() : d->name();
}

std::string dstr_get_user_string(DEV_DIE_LOCATION_ENUM location) {
  auto db = devdb::get();
  const devdb::NamedValue* l = db->die_location_by_id(location);
  return l == nullptr ? std::string() : l->name();
}

// A die type shows its user string when it has one and falls back to its internal name otherwise;
// an unknown id gives an empty string.
std::string dstr_get_user_string(DEV_DIE_TYPE_ENUM die_type) {
  auto db = devdb::get();
  const devdb::DieType* t = db->die_type_by_id(die_type);
  if (t == nullptr) return std::string();
  return t->has_user_string() ? t->user_string() : t->name();
}
