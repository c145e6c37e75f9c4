// wux_gen_root: the two steps of finding the bundled installation beside the
// loaded library, for wux_gen and its tests (not a host header).
#pragma once

#include <string>

// The file of the loaded code that holds this function: the shared library,
// or the program when the stand-in is linked into it; empty when unknown.
std::string gen_loaded_library_file();
// The bundled installation that belongs to the library file: the folder at
// the installed data's place relative to the library's folder, canonical and
// without a trailing separator, when it holds a velmar.ini file; otherwise
// empty.
std::string gen_installation_root_beside(const std::string& library_file);
