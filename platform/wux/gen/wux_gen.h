// wux_gen: installation folders, temporary files and small string helpers of
// the suite's general library.
//
// The installation root is, in order: the folder set with
// gen_set_installation_root (hosts and tests), the environment variable
// VELMAR_HOME, the bundled installation installed with the library (the
// data folder at the same place relative to the library's folder as at
// installation, used when it holds velmar.ini), or the folder set with
// gen_set_default_installation_root (the build tree's programs name the
// source tree's data/ there; installed binaries carry no such path).
#pragma once

#include <string>
#include <string_view>

#include "wux_export.h"

// Installation root without a trailing separator; an internal error naming
// where it was looked for when nothing names one.
WUX_EXPORT std::string gen_get_installation_root();
// The same, or an empty text when nothing names a root.
WUX_EXPORT std::string gen_find_installation_root();
// Empty when the root is a folder holding velmar.ini and the device
// database folder; else one line that says what is wrong (nothing names a
// root; the folder named, and what named it, does not exist or holds no
// velmar.ini or no devdb folder), for a program that checks its
// installation before any work.
WUX_EXPORT std::string gen_installation_error();
// Overrides the root for this process; an empty text removes the override.
WUX_EXPORT void gen_set_installation_root(const std::string& root);
// The root used when nothing above names one; an empty text removes it.
WUX_EXPORT void gen_set_default_installation_root(const std::string& root);

// A file that the installation's settings name: an absolute path as it
// stands, a relative one taken from the installation root; empty stays empty.
WUX_EXPORT std::string gen_get_installation_path(const std::string& named);
// <root>/devdb
WUX_EXPORT std::string gen_get_device_db_fullpath();
// <root>/bin/ (the folder of the loaded modules; holds zul_parts.txt)
WUX_EXPORT std::string gen_get_module_path();
// The system's temporary folder, ending with a separator.
WUX_EXPORT std::string gen_get_temp_path();
// Creates a new, uniquely named empty file "<folder><name>XXXXXX" and returns its path; empty on failure.
WUX_EXPORT std::string gen_create_temp_file(const std::string& folder, const std::string& name);
// The same, with ".<extension>" appended to the unique name.
WUX_EXPORT std::string gen_create_temp_file_with_extension(const std::string& folder, const std::string& name,
                                                           const std::string& extension);

// The text without leading and trailing blanks (spaces, tabs, CR, LF).
WUX_EXPORT std::string gen_remove_leading_and_trailing_white_spaces(const std::string& text);
// The same as a view into `text`, for callers that need no copy.
WUX_EXPORT std::string_view gen_trimmed(std::string_view text);
// strcmp-like comparisons; the "i" forms ignore ASCII case.
WUX_EXPORT int gen_strcmp(const std::string& a, const std::string& b);
WUX_EXPORT int gen_stricmp(const std::string& a, const std::string& b);
WUX_EXPORT int gen_strnicmp(const std::string& a, const std::string& b, size_t count);
