// velmar_version: the library's version at run time (velmar/velmar_version.h
// is generated in the build tree from the project's version).
#include "velmar/velmar_version.h"

const char* velmar_version() { return VELMAR_VERSION_STRING; }
