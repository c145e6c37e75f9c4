// zul_voq_struct_auto_export: the named-value map operations that the shared
// header h/zul_voq_struct_auto_export.h declares (one set per value kind, one
// get per read kind), over one set and one get for every kind. Their refusals
// are the library's internal errors.
#include "zul_voq_struct_auto_export.h"

#include "velmar/core/velmar.h"

namespace {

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

}  // namespace

void option_byte_map_set(std::map<std::string, uint8_t>& map, const std::string& name, uint8_t value,
                         bool allow_duplication) {
  option_map_set(map, name, value, allow_duplication);
}
void option_dword_map_set(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                          bool allow_duplication) {
  option_map_set(map, name, value, allow_duplication);
}
void option_enum_map_set(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                         bool allow_duplication) {
  option_map_set(map, name, value, allow_duplication);
}
// The bytes are copied into the map.
void option_bytes_map_set(std::map<std::string, std::vector<uint8_t>>& map, const std::string& name,
                          const std::vector<uint8_t>& value, bool allow_duplication) {
  option_map_set(map, name, value, allow_duplication);
}

// `found` may be null; when given it is cleared first and set when the name is present.
uint8_t option_byte_map_get(const std::map<std::string, uint8_t>& map, const std::string& name, bool* found,
                            bool allow_missing, uint8_t default_value) {
  return option_map_get(map, name, found, allow_missing, default_value);
}
uint32_t option_dword_map_get(const std::map<std::string, uint32_t>& map, const std::string& name, bool* found,
                              bool allow_missing, uint32_t default_value) {
  return option_map_get(map, name, found, allow_missing, default_value);
}
// A copy of the stored bytes (or of the default).
std::vector<uint8_t> option_bytes_map_get(const std::map<std::string, std::vector<uint8_t>>& map,
                                          const std::string& name, bool* found, bool allow_missing,
                                          const std::vector<uint8_t>& default_value) {
  return option_map_get(map, name, found, allow_missing, default_value);
}
