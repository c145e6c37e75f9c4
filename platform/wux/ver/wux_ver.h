// wux_ver: the suite's product name, version text and build sites.
#pragma once

#include <string>
#include <vector>

// The suite's product name, the first words of a creator text.
std::string ver_get_vantor_product_name();
// The full version text ("Version <major>.<minor>.<update> Build <n> <date> <site> <edition>");
// with_edition false leaves out the words after the site code.
std::string ver_get_full_version(bool with_edition);
// The two-letter codes of the four sites where the suite is built, in their
// fixed order. A creator text names its site by one of them followed by a
// blank; the second site numbers its builds on its own.
const std::vector<std::string>& ver_get_build_site_codes();
