// zul_common: numbered installation settings over the configuration store.
#include "wux_cfg_ini.h"
#include "zul_common.h"

namespace {
// Builds the key "INI_<kind>_<number>", so ("INTEGER", 7) gives "INI_INTEGER_7" and each getter
// reads its own range of numbers.
std::string name_of(const char* kind, uint32_t number) { return std::string("INI_") + kind + "_" + std::to_string(number); }
}  // namespace

// The stored value is returned as it is; no decoding happens here, and the flag is ignored.
std::string ZUL_COMMON_INI::get_encrypted_string(uint32_t number, bool /*flag*/) {
  return cfg_get_value(name_of("ENCRYPTED_STRING", number));
}

bool ZUL_COMMON_INI::get_encrypted_boolean(uint32_t number, bool default_value, bool /*flag*/) {
  return cfg_is_on(name_of("ENCRYPTED_BOOLEAN", number), default_value);
}

int ZUL_COMMON_INI::get_encrypted_integer(uint32_t number, int default_value, bool /*flag*/) {
  return cfg_get_int_value(name_of("ENCRYPTED_INTEGER", number), default_value);
}

// date and day are always cleared to empty and 0; only the boolean comes from the store.
bool ZUL_COMMON_INI::get_encrypted_timing_boolean(uint32_t number, bool default_value, bool /*flag1*/,
                                                  bool /*flag2*/, std::string* date, int* day) {
  if (date != nullptr) date->clear();
  if (day != nullptr) *day = 0;
  return cfg_is_on(name_of("ENCRYPTED_TIMING_BOOLEAN", number), default_value);
}

// Testing cfg_has_value first lets a stored empty string override the default.
std::string ZUL_COMMON_INI::get_string(uint32_t number, const std::string& default_value) {
  std::string name = name_of("STRING", number);
  return cfg_has_value(name) ? cfg_get_value(name) : default_value;
}

int ZUL_COMMON_INI::get_integer(uint32_t number, int default_value) {
  return cfg_get_int_value(name_of("INTEGER", number), default_value);
}

bool ZUL_COMMON_INI::get_boolean(uint32_t number, bool default_value) {
  return cfg_is_on(name_of("BOOLEAN", number), default_value);
}
