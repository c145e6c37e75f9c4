// wux_ver: the suite's product name and version text.
#pragma once

#include <string>

// The suite's product name, the first words of a creator text.
std::string ver_get_vantor_product_name();
// The full version text ("Version <major>.<minor>.<update> Build <n> <date> <site> <edition>");
// with_edition false leaves out the words after the site code.
std::string ver_get_full_version(bool with_edition);
