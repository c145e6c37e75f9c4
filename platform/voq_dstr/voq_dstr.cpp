// voq_dstr: name functions answered from the device database.
#include "voq_dstr.h"

#include "devdb.h"

DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const std::string& name) {
  auto db = devdb::get();
  if (const devdb::PartEntry* entry = db->find_part(name)) return static_cast<DEV_PART_ENUM>(entry->part->id());
  return db->is_generic_part(name) ? DEV_PART_GENERIC : DEV_PART_INVALID;
}

DEV_DEVICE_ENUM dstr_get_dev_device_enum_by_string(const std::string& name) {
  const devdb::Device* device = devdb::get()->find_device(name);
  return device == nullptr ? DEV_DEVICE_INVALID : static_cast<DEV_DEVICE_ENUM>(device->id());
}

DEV_DIE_LOCATION_ENUM dstr_get_dev_die_location_enum_by_string(const std::string& name) {
  const devdb::NamedValue* location = devdb::get()->find_die_location(name);
  return location == nullptr ? DEV_DIE_LOCATION_INVALID : static_cast<DEV_DIE_LOCATION_ENUM>(location->id());
}

DEV_DIE_TYPE_ENUM dstr_get_dev_die_type_enum_by_string(const std::string& name) {
  const devdb::DieType* type = devdb::get()->find_die_type(name);
  return type == nullptr ? DEV_DIE_TYPE_INVALID : static_cast<DEV_DIE_TYPE_ENUM>(type->id());
}

std::string dstr_get_user_string(DEV_PART_ENUM part) {
  const devdb::PartEntry* entry = devdb::get()->part_by_id(part);
  return entry == nullptr ? std::string() : entry->part->name();
}

std::string dstr_get_user_string(DEV_DEVICE_ENUM device) {
  const devdb::Device* d = devdb::get()->device_by_id(device);
  return d == nullptr ? std::string() : d->name();
}

std::string dstr_get_user_string(DEV_DIE_LOCATION_ENUM location) {
  const devdb::NamedValue* l = devdb::get()->die_location_by_id(location);
  return l == nullptr ? std::string() : l->name();
}

std::string dstr_get_user_string(DEV_DIE_TYPE_ENUM die_type) {
  const devdb::DieType* t = devdb::get()->die_type_by_id(die_type);
  if (t == nullptr) return std::string();
  return t->has_user_string() ? t->user_string() : t->name();
}
