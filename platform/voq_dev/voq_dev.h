// voq_dev: our stand-in of the device database's part queries (die types at
// die locations, HBM codes, resource counts, family variants, part traits,
// devices and base devices). Every answer comes from the device database
// (devdb); the enumerations below are its value types, and the values
// themselves are data of the database, except the few fixed ones named here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Parts: 0 invalid, 1 a generic part, then the database's parts below DEV_PART_MAX.
enum DEV_PART_ENUM : uint32_t {
  DEV_PART_INVALID = 0,
  DEV_PART_GENERIC = 1,
  DEV_PART_MAX = 2048,
};

// Devices: 1 to 945 denote a device; 0 and DEV_DEVICE_MAX and above denote none.
enum DEV_DEVICE_ENUM : uint32_t {
  DEV_DEVICE_INVALID = 0,
  DEV_DEVICE_MAX = 946,
};

// Die types; DEV_DIE_TYPE_NULL stands at a location without a die.
enum DEV_DIE_TYPE_ENUM : uint32_t {
  DEV_DIE_TYPE_INVALID = 0,
  DEV_DIE_TYPE_NULL = 46,
};

// Die locations ("HSSI_0_0" ... are database values); the answer for an unknown name.
enum DEV_DIE_LOCATION_ENUM : uint32_t {
  DEV_DIE_LOCATION_INVALID = 0xFFFFFFFF,
};

// Resources, family variants and part traits: values of the database.
enum DEV_RESOURCE_ENUM : uint32_t {};
enum DEV_FAMILY_VARIANT_ENUM : uint32_t {
  DEV_FAMILY_VARIANT_INVALID = 0,
};
enum DEV_PART_TRAIT_ENUM : uint32_t {};

namespace devdb {
class Database;
}

// Part queries over one snapshot of the device database, taken when the
// manager is made (callers make one for a call and destroy it after).
// Queries about an unknown part answer "nothing": no device, the NULL die
// type, an empty HBM code, a count of 0, the invalid family variant, no trait.
class DEV_PART_MANAGER {
 public:
  DEV_PART_MANAGER();
  ~DEV_PART_MANAGER();
  DEV_PART_MANAGER(const DEV_PART_MANAGER&) = delete;
  DEV_PART_MANAGER& operator=(const DEV_PART_MANAGER&) = delete;

  DEV_DEVICE_ENUM get_device_of(DEV_PART_ENUM part) const;
  // The base device of a device; DEV_DEVICE_INVALID when it has none.
  DEV_DEVICE_ENUM get_base_device_of(DEV_DEVICE_ENUM device) const;
  // The die type at a die location of the part; DEV_DIE_TYPE_NULL when no die stands there.
  DEV_DIE_TYPE_ENUM get_device_die_type_of(DEV_PART_ENUM part, DEV_DIE_LOCATION_ENUM location) const;
  // The HBM code of the part ("A", "C", "L" ...); empty when it has none.
  std::string get_hbm_code_of(DEV_PART_ENUM part) const;
  uint32_t get_device_resource_count_of(DEV_PART_ENUM part, DEV_RESOURCE_ENUM resource) const;
  DEV_FAMILY_VARIANT_ENUM get_family_variant_of(DEV_PART_ENUM part) const;
  bool test_part_trait_of(DEV_PART_ENUM part, DEV_PART_TRAIT_ENUM trait) const;

 private:
  std::shared_ptr<const devdb::Database> m_database;
};
