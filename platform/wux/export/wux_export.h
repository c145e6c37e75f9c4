// wux_export: the mark of what the suite's libraries give a host. The
// stand-ins are compiled with hidden symbols and linked into the shared
// module; a declaration marked WUX_EXPORT (a class, or one function) is
// visible to the program and the hosts that link the module. Everything else
// stays inside the module.
#pragma once

#if defined(_WIN32)
#define WUX_EXPORT __declspec(dllexport)
#else
#define WUX_EXPORT __attribute__((visibility("default")))
#endif
