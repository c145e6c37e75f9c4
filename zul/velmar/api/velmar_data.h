// velmar_data: VELMAR_DATA, one typed run of 4 KB blocks of a result vector,
// and its type codes. The same codes are stored as the u16 record type of a
// bitstream embedded into a design image (velmar_sof_writer).
#pragma once

#include <cstdint>

#include "velmar.h"

enum VELMAR_DATA_TYPE : uint32_t {
  VELMAR_DATA_TYPE_INVALID = 0,
  VELMAR_DATA_TYPE_DATA = 1,  // a block after a section's first, or a whole bitstream
  VELMAR_DATA_TYPE_CMF = 2,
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

// Plain record, copied by value. `data` is an array-new heap array of `size`
// bytes (above 0, a multiple of 4096) that belongs to whoever holds the
// record; it is not registered with the memory tracker.
struct VELMAR_EXPORT VELMAR_DATA {
  uint32_t size = 0;
  uint8_t* data = nullptr;
  uint32_t type = VELMAR_DATA_TYPE_INVALID;
};
