// velmar_data: the records of the interface's bitstream requests: the typed
// data record VELMAR_DATA that every result vector holds, its types, and the
// device-provisioning command VELMAR_JTAG_CMD_DATA. A VELMAR_DATA owns a
// plain heap array (made with array new, not in the memory tracker) that its
// holder frees with array delete. The same type numbers are the u16 record
// types of a bitstream embedded in a design image.
#pragma once

#include <cstdint>
#include <vector>

#include "velmar/core/velmar.h"

enum VELMAR_DATA_TYPE : uint32_t {
  VELMAR_DATA_TYPE_INVALID = 0,
  VELMAR_DATA_TYPE_DATA = 1,  // a later block of a section, or a whole bitstream in one record
  VELMAR_DATA_TYPE_CMF = 2,   // 2 .. 13: the first block of that section
  VELMAR_DATA_TYPE_IO = 3,
  VELMAR_DATA_TYPE_CORE = 4,
  VELMAR_DATA_TYPE_PR = 5,
  VELMAR_DATA_TYPE_ASIC = 6,
  VELMAR_DATA_TYPE_HPIO = 7,
  VELMAR_DATA_TYPE_DCIO = 8,
  VELMAR_DATA_TYPE_HPS = 9,
  VELMAR_DATA_TYPE_TEST = 10,
  VELMAR_DATA_TYPE_CERT = 11,
  VELMAR_DATA_TYPE_FBRC = 12,
  VELMAR_DATA_TYPE_DPB = 13,
  VELMAR_DATA_TYPE_DO_NOT_USE_MAX = 14,  // end marker; never valid
};

// One run of 4 KB blocks: `size` bytes (above 0, a multiple of 4096) at
// `data`, of a VELMAR_DATA_TYPE strictly between INVALID and DO_NOT_USE_MAX.
// Copying the record copies the pointer, not the bytes.
struct VELMAR_EXPORT VELMAR_DATA {
  uint32_t size = 0;
  uint8_t* data = nullptr;
  uint32_t type = VELMAR_DATA_TYPE_INVALID;
};

// One device-provisioning JTAG command of a special bitstream: the command
// code and its argument words (arguments_size bytes; a remainder below a
// whole word is ignored). The caller owns the record and the words.
struct VELMAR_EXPORT VELMAR_JTAG_CMD_DATA {
  uint32_t command = 0;
  uint32_t* arguments = nullptr;
  uint32_t arguments_size = 0;
};

namespace velmar {

// Frees the array of every record (array delete) and empties the vector.
VELMAR_EXPORT void free_data_records(std::vector<VELMAR_DATA>& records);

}  // namespace velmar
