// velmar_common: the common helpers of the library (messages, name lookups,
// block stamps, bit copies) shared by every component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar.h"
#include "velmar_tables.h"

// Appends a message to the caller's vector (when given) and, in stand-alone
// mode, prints it (unless indentation is 0xFFFFFFFF): information (type 0) at
// the caller's indentation plus the settings' information offset, warnings
// (type 1) at indentation 0. A type above 1 is an internal error.
void record_message(std::vector<VELMAR_MSG>* list, uint8_t type, uint32_t indentation, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Static helpers exported to the suite's other modules.
class VELMAR_EXPORT VELMAR_COMMON {
 public:
  VELMAR_COMMON() = delete;
};
