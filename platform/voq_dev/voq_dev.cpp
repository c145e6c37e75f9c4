// voq_dev: part queries answered from the device database.
#include "voq_dev.h"

#include "devdb.h"

// The database is fetched once and kept in m_database, so every query on this manager reads that
// same copy even if the global one is later replaced.
DEV_PART_MANAGER::DEV_PART_MANAGER() : m_database(devdb::get()) {}

DEV_PART_MANAGER::~DEV_PART_MANAGER() = default;

DEV_DEVICE_ENUM DEV_PART_MANAGER::get_device_of(DEV_PART_ENUM part) const {
  const devdb::PartEntry* entry = m_database->part_by_id(part);
  return entry == nullptr ? DEV_DEVICE_INVALID : static_cast<DEV_DEVICE_ENUM>(entry->device);
}

// An unknown device, a device without a base, and a base that find_device cannot resolve all give
// DEV_DEVICE_INVALID.
DEV_DEVICE_ENUM DEV_PART_MANAGER::get_base_device_of(DEV_DEVICE_ENUM device) const {
  const devdb::Device* d = m_database->device_by_id(device);
  if (d == nullptr || !d->has_base_device()) return DEV_DEVICE_INVALID;
  // The base is resolved through find_device, the lookup the name functions use, and its id is
  // returned rather than the stored reference.
  const devdb::Device* base = m_database->find_device(d->base_device());
  return base == nullptr ? DEV_DEVICE_INVALID : static_cast<DEV_DEVICE_ENUM>(base->id());
}

// Both an unknown part and a location absent from the part's dies map give DEV_DIE_TYPE_NULL,
// never DEV_DIE_TYPE_INVALID.
DEV_DIE_TYPE_ENUM DEV_PART_MANAGER::get_device_die_type_of(DEV_PART_ENUM part, DEV_DIE_LOCATION_ENUM location) const {
  const devdb::PartEntry* entry = m_database->part_by_id(part);
  if (entry == nullptr) return DEV_DIE_TYPE_NULL;
  auto die = entry->dies.find(location);
  return die == entry->dies.end() ? DEV_DIE_TYPE_NULL : static_cast<DEV_DIE_TYPE_ENUM>(die->second);
}

std::string DEV_PART_MANAGER::get_hbm_code_of(DEV_PART_ENUM part) const {
  const devdb::PartEntry* entry = m_database->part_by_id(part);
  return entry == nullptr ? std::string() : entry->part->hbm_code();
}

// A count of 0 cannot tell an unknown part from a part that lacks the resource; both go the same
// way.
uint32_t DEV_PART_MANAGER::get_device_resource_count_of(DEV_PART_ENUM part, DEV_RESOURCE_ENUM resource) const {
  const devdb::PartEntry* entry = m_database->part_by_id(part);
  if (entry == nullptr) return 0;
  auto count = entry->resources.find(resource);
  return count == entry->resources.end() ? 0 : count->second;
}

DEV_FAMILY_VARIANT_ENUM DEV_PART_MANAGER::get_family_variant_of(DEV_PART_ENUM part) const {
  const devdb::PartEntry* entry = m_database->part_by_id(part);
  return entry == nullptr ? DEV_FAMILY_VARIANT_INVALID : static_cast<DEV_FAMILY_VARIANT_ENUM>(entry->family_variant);
}

// True only when the part is known and its traits set holds the trait.
bool DEV_PART_MANAGER::test_part_trait_of(DEV_PART_ENUM part, DEV_PART_TRAIT_ENUM trait) const {
  const devdb::PartEntry* entry = m_database->part_by_id(part);
  return entry != nullptr && entry->traits.count(trait) != 0;
}
