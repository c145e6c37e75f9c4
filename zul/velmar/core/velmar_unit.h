// velmar_unit: the registration that opens every source unit of the library.
//
// Each unit includes this header after its other includes and before its own
// global objects, so that its MEM_INITIALIZER is built first in the unit and
// destroyed last. The first unit (velmar.cpp) registers with an explicit
// initialisation priority instead, together with the clean-up object that
// deletes the settings singleton, so that it is built before and destroyed
// after every other unit whatever order the linker chooses.
#pragma once

#include "wux_mem.h"

#ifndef VELMAR_FIRST_UNIT
namespace {
MEM_INITIALIZER s_velmar_mem_initializer("VELMAR", __BASE_FILE__);
}
#endif
