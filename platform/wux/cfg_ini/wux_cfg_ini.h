// wux_cfg_ini: the suite's configuration variables.
//
// A variable is looked up in this order: a value set by the host through
// cfg_set_value (tests, the program's --set NAME=VALUE), an environment
// variable of the same name, a NAME=VALUE line of the installation's
// velmar.ini (lines starting with '#' are comments), then the caller's default.
// Settings that only the installation may decide are looked up in velmar.ini
// alone (cfg_get_installation_value).
// A velmar.ini that is there but is not a readable regular file of at most
// 1 MB (a FIFO, a folder, no read permission, a larger file) raises
// MSG_INTERNAL_ERROR naming the file from each lookup that reaches it,
// refused before it is read; an absent one gives no values.
#pragma once

#include <string>

#include "wux_export.h"

// The variable's text; empty when unset.
WUX_EXPORT std::string cfg_get_value(const std::string& name);
// The variable as an integer (decimal, or hexadecimal with 0x); the default when unset or not a number.
WUX_EXPORT int cfg_get_int_value(const std::string& name, int default_value);
// The variable as a switch: on, true, yes, 1 give true; off, false, no, 0 give false
// (case ignored); the default when unset or anything else.
WUX_EXPORT bool cfg_is_on(const std::string& name, bool default_value);

// Host setters: a set value wins over every other source until removed.
WUX_EXPORT void cfg_set_value(const std::string& name, const std::string& value);
WUX_EXPORT void cfg_remove_value(const std::string& name);
WUX_EXPORT void cfg_clear_values();
// Why the installation's velmar.ini cannot be used (read now unless it was
// read already), or empty when it can or there is none: for a program that
// refuses a run in one line before it starts, rather than at a lookup.
WUX_EXPORT std::string cfg_settings_file_error();
// Forgets the parsed velmar.ini so that the next lookup reads it again.
WUX_EXPORT void cfg_reload_ini();
// True when the name is set anywhere (host value, environment or velmar.ini).
WUX_EXPORT bool cfg_has_value(const std::string& name);

// The variable as the installation's velmar.ini gives it, whatever a host
// value or the environment says: for a setting that the installation alone
// decides (who may change the certificate database, where its mail goes).
// Empty when velmar.ini does not set it.
WUX_EXPORT std::string cfg_get_installation_value(const std::string& name);
// True when the host has set the name (cfg_set_value; the program's --set).
WUX_EXPORT bool cfg_has_host_value(const std::string& name);
