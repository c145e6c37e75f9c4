// zul_dev: our stand-in of the suite's part-name grammar (device and family
// PCF of a part, family PCF of a device PCF, programming and package names)
// and of its ordering-part-number lookups (text, enumeration value, 48-bit
// hash and back). Every answer comes from the device database (devdb);
// names are compared ignoring ASCII case.
#pragma once

#include <cstdint>
#include <string>

class ZULDEV_DEVICE_GRAMMAR_MGR {
 public:
  ZULDEV_DEVICE_GRAMMAR_MGR() = delete;

  // Programmer-side grammar: the device PCF ("bk4") and family PCF
  // ("braskel_family") of a part known by its programming name; both empty
  // when the name is unknown.
  static void get_zul_pcfs(const std::string& part, std::string& device_pcf, std::string& family_pcf);
  // Device grammar: the same for an ordering part number, a package name or
  // a device's display name; both empty when the name is unknown.
  static void get_dev_pcfs(const std::string& name, std::string& device_pcf, std::string& family_pcf);
  // The programming name of an ordering part number (or, with
  // allow_package, of a package name). An unknown name comes back unchanged,
  // or empty when empty_when_unknown is set.
  static std::string get_zul_name(const std::string& name, bool allow_package, bool empty_when_unknown);
  // The family PCF ("braskel_family") of a device PCF; empty when unknown.
  static std::string get_pcf_family_pcf(const std::string& device_pcf);
  // The package name of an ordering part number. An unknown part comes back
  // unchanged, or empty when empty_when_unknown is set.
  static std::string get_package_name(const std::string& part, bool empty_when_unknown);
};

class ZULDEV_MGR {
 public:
  ZULDEV_MGR() = delete;

  // Answers for names and values that the database does not know.
  static constexpr uint32_t INVALID_OPN_ENUM = 0xFFFFFFFF;
  static constexpr uint64_t INVALID_OPN_HASH = ~uint64_t{0};

  // The OPN enumeration value of a part; INVALID_OPN_ENUM for a part that has
  // none (it is known by its hash) and for an unknown name.
  static uint32_t get_opn_enum(const std::string& opn);
  // The 48-bit OPN hash of a known part; INVALID_OPN_HASH for an unknown name.
  static uint64_t get_opn_hash(const std::string& opn);
  // The ordering part number of an enumeration value or hash; empty when unknown.
  static std::string get_opn(uint32_t opn_enum);
  static std::string get_opn_from_hash(uint64_t hash);
  // The first part of the device with this device PCF; empty when unknown.
  static std::string get_part_name_from_pcf(const std::string& device_pcf);
};
