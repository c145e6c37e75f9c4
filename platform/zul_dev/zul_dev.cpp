// zul_dev: part-name grammar and ordering-part-number lookups answered from
// the device database.
#include "zul_dev.h"

#include "devdb.h"

// Each function holds the database (auto db = devdb::get()) while it reads
// its entries: another thread may replace the global copy meanwhile.

namespace {

// Fills both names for one device id: an unknown id leaves both empty, and a device whose family
// is not found gets its own name with an empty family name.
void pcfs_of_device(const devdb::Database& db, uint32_t device_id, std::string& device_pcf,
                    std::string& family_pcf) {
  const devdb::Device* device = db.device_by_id(device_id);
  const devdb::Family* family = device == nullptr ? nullptr : db.family_of(*device);
  device_pcf = device == nullptr ? std::string() : device->pcf();
  family_pcf = family == nullptr ? std::string() : family->family_pcf();
}

}  // namespace

void ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_pcfs(const std::string& part, std::string& device_pcf,
                                             std::string& family_pcf) {
  auto db = devdb::get();
  // Cleared first, so that a part that is not found leaves both outputs empty rather than holding
  // the caller's earlier values.
  device_pcf.clear();
  family_pcf.clear();
  if (const devdb::PartEntry* entry = db->find_part_by_zul_name(part)) {
    pcfs_of_device(*db, entry->device, device_pcf, family_pcf);
  }
}

void ZULDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(const std::string& name, std::string& device_pcf,
                                             std::string& family_pcf) {
  auto db = devdb::get();
  device_pcf.clear();
  family_pcf.clear();
  // Tries the name as a part, then as a package, then as a device. The first match decides, so a
  // name that is both a part and a device is taken as the part.
  const devdb::PartEntry* entry = db->find_part(name);
  if (entry == nullptr) entry = db->find_part_by_package(name);
  if (entry != nullptr) {
    pcfs_of_device(*db, entry->device, device_pcf, family_pcf);
  } else if (const devdb::Device* device = db->find_device(name)) {
    pcfs_of_device(*db, device->id(), device_pcf, family_pcf);
  }
}

std::string ZULDEV_DEVICE_GRAMMAR_MGR::get_zul_name(const std::string& name, bool allow_package,
                                                    bool empty_when_unknown) {
  auto db = devdb::get();
  const devdb::PartEntry* entry = db->find_part(name);
  if (entry == nullptr && allow_package) entry = db->find_part_by_package(name);
  // An unknown name comes back unchanged unless empty_when_unknown is set. Only allow_package lets
  // a package name find the part.
  if (entry == nullptr) return empty_when_unknown ? std::string() : name;
  // A part without a zul name falls back to the part's plain name.
  return entry->part->has_zul_name() ? entry->part->zul_name() : entry->part->name();
}

// Empty when either the device name or its family is unknown.
std::string ZULDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf(const std::string& device_pcf) {
  auto db = devdb::get();
  const devdb::Device* device = db->device_by_pcf(device_pcf);
  const devdb::Family* family = device == nullptr ? nullptr : db->family_of(*device);
  return family == nullptr ? std::string() : family->family_pcf();
}

std::string ZULDEV_DEVICE_GRAMMAR_MGR::get_package_name(const std::string& part, bool empty_when_unknown) {
  auto db = devdb::get();
  const devdb::PartEntry* entry = db->find_part(part);
  if (entry == nullptr) return empty_when_unknown ? std::string() : part;
  // As in get_zul_name, the part's name stands in when the part has no package.
  return entry->part->has_package() ? entry->part->package() : entry->part->name();
}

uint32_t ZULDEV_MGR::get_opn_enum(const std::string& opn) {
  auto db = devdb::get();
  const devdb::PartEntry* entry = db->find_part(opn);
  // A part that exists but carries no opn enum is answered like an unknown one, with
  // INVALID_OPN_ENUM.
  return entry != nullptr && entry->part->has_opn_enum() ? entry->part->opn_enum() : INVALID_OPN_ENUM;
}

uint64_t ZULDEV_MGR::get_opn_hash(const std::string& opn) {
  auto db = devdb::get();
  const devdb::PartEntry* entry = db->find_part(opn);
  return entry == nullptr ? INVALID_OPN_HASH : entry->opn_hash;
}

// An enum that matches no part gives an empty string, as does an unknown hash in
// get_opn_from_hash.
std::string ZULDEV_MGR::get_opn(uint32_t opn_enum) {
  auto db = devdb::get();
  const devdb::PartEntry* entry = db->part_by_opn_enum(opn_enum);
  return entry == nullptr ? std::string() : entry->part->name();
}

std::string ZULDEV_MGR::get_opn_from_hash(uint64_t hash) {
  auto db = devdb::get();
  const devdb::PartEntry* entry = db->part_by_opn_hash(hash);
  return entry == nullptr ? std::string() : entry->part->name();
}

std::string ZULDEV_MGR::get_part_name_from_pcf(const std::string& device_pcf) {
  auto db = devdb::get();
  const devdb::Device* device = db->device_by_pcf(device_pcf);
  if (device == nullptr) return std::string();
  // Several parts may share a device. The first entry of parts_of_device is returned, so the
  // answer follows that order.
  auto parts = db->parts_of_device(device->id());
  return parts.empty() ? std::string() : parts.front()->part->name();
}
