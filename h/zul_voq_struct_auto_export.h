// zul_voq_struct_auto_export: shared header of the device-structure records.
// It holds the operations on the named-value maps of a design image's device
// information (VELMAR_SOF_DEVICE_INFO): one set per value kind (byte, dword,
// enum, bytes) and one get per read kind (byte, dword, bytes).
//
// Names have 1 to 255 characters. A set of an existing name replaces its
// value only when duplication is allowed; a get of a missing name gives the
// default only when missing names are allowed. Everything else is an internal
// error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velmar.h"

namespace velmar {

template <class V>
void option_map_set(std::map<std::string, V>& map, const std::string& name, const V& value, bool allow_duplication) {
  VELMAR_CHECK(name.size() > 0 && name.size() < 256, "name.size() > 0 && name.size() < 256");
  auto it = map.find(name);
  if (it == map.end()) {
    map.emplace(name, value);
    return;
  }
  VELMAR_CHECK(allow_duplication, "allow_duplication");
  it->second = value;
}

template <class V>
V option_map_get(const std::map<std::string, V>& map, const std::string& name, bool* found, bool allow_missing,
                 const V& default_value) {
  VELMAR_CHECK(name.size() > 0 && name.size() < 256, "name.size() > 0 && name.size() < 256");
  if (found != nullptr) *found = false;
  auto it = map.find(name);
  if (it != map.end()) {
    if (found != nullptr) *found = true;
    return it->second;
  }
  VELMAR_CHECK_F(allow_missing, "Cannot locate name %s", name.c_str());
  return default_value;
}

}  // namespace velmar

inline void option_byte_map_set(std::map<std::string, uint8_t>& map, const std::string& name, uint8_t value,
                                bool allow_duplication) {
  velmar::option_map_set(map, name, value, allow_duplication);
}
inline void option_dword_map_set(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                                 bool allow_duplication) {
  velmar::option_map_set(map, name, value, allow_duplication);
}
inline void option_enum_map_set(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                                bool allow_duplication) {
  velmar::option_map_set(map, name, value, allow_duplication);
}
// The bytes are copied into the map.
inline void option_bytes_map_set(std::map<std::string, std::vector<uint8_t>>& map, const std::string& name,
                                 const std::vector<uint8_t>& value, bool allow_duplication) {
  velmar::option_map_set(map, name, value, allow_duplication);
}

// `found` may be null; when given it is cleared first and set when the name is present.
inline uint8_t option_byte_map_get(const std::map<std::string, uint8_t>& map, const std::string& name, bool* found,
                                   bool allow_missing, uint8_t default_value) {
  return velmar::option_map_get(map, name, found, allow_missing, default_value);
}
inline uint32_t option_dword_map_get(const std::map<std::string, uint32_t>& map, const std::string& name, bool* found,
                                     bool allow_missing, uint32_t default_value) {
  return velmar::option_map_get(map, name, found, allow_missing, default_value);
}
// A copy of the stored bytes (or of the default).
inline std::vector<uint8_t> option_bytes_map_get(const std::map<std::string, std::vector<uint8_t>>& map,
                                                 const std::string& name, bool* found, bool allow_missing,
                                                 const std::vector<uint8_t>& default_value) {
  return velmar::option_map_get(map, name, found, allow_missing, default_value);
}
