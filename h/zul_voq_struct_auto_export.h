// zul_voq_struct_auto_export: shared header of the device-structure records.
// It declares the operations on the named-value maps of a design image's device
// information (VELMAR_SOF_DEVICE_INFO): one set per value kind (byte, dword,
// enum, bytes) and one get per read kind (byte, dword, bytes).
//
// Names have 1 to 255 characters. A set of an existing name replaces its
// value only when duplication is allowed; a get of a missing name gives the
// default only when missing names are allowed. Everything else is an internal
// error.
//
// The operations are defined in the library (zul/velmar/image/
// zul_voq_struct_auto_export.cpp), which reports those errors as its own;
// this header needs nothing of the library's headers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

void option_byte_map_set(std::map<std::string, uint8_t>& map, const std::string& name, uint8_t value,
                         bool allow_duplication);
void option_dword_map_set(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                          bool allow_duplication);
void option_enum_map_set(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                         bool allow_duplication);
// The bytes are copied into the map.
void option_bytes_map_set(std::map<std::string, std::vector<uint8_t>>& map, const std::string& name,
                          const std::vector<uint8_t>& value, bool allow_duplication);

// `found` may be null; when given it is cleared first and set when the name is present.
uint8_t option_byte_map_get(const std::map<std::string, uint8_t>& map, const std::string& name, bool* found,
                            bool allow_missing, uint8_t default_value);
uint32_t option_dword_map_get(const std::map<std::string, uint32_t>& map, const std::string& name, bool* found,
                              bool allow_missing, uint32_t default_value);
// A copy of the stored bytes (or of the default).
std::vector<uint8_t> option_bytes_map_get(const std::map<std::string, std::vector<uint8_t>>& map,
                                          const std::string& name, bool* found, bool allow_missing,
                                          const std::vector<uint8_t>& default_value);
