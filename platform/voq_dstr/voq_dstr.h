// voq_dstr: our stand-in of the device database's name functions: names of
// parts, devices, die locations and die types to their enumeration values,
// and the display names of those values. Names are compared ignoring ASCII
// case; every answer comes from the device database (devdb).
#pragma once

#include <string>

#include "voq_dev.h"

// DEV_PART_INVALID for an unknown or empty name, DEV_PART_GENERIC for a name
// that the database lists as a generic part.
DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const std::string& name);
// DEV_DEVICE_INVALID for an unknown name.
DEV_DEVICE_ENUM dstr_get_dev_device_enum_by_string(const std::string& name);
// DEV_DIE_LOCATION_INVALID for an unknown name.
DEV_DIE_LOCATION_ENUM dstr_get_dev_die_location_enum_by_string(const std::string& name);
// DEV_DIE_TYPE_INVALID for an unknown name.
DEV_DIE_TYPE_ENUM dstr_get_dev_die_type_enum_by_string(const std::string& name);

// Display names; empty for a value the database does not hold.
std::string dstr_get_user_string(DEV_PART_ENUM part);
std::string dstr_get_user_string(DEV_DEVICE_ENUM device);
std::string dstr_get_user_string(DEV_DIE_LOCATION_ENUM location);
std::string dstr_get_user_string(DEV_DIE_TYPE_ENUM die_type);
