// zul_fbgen: our stand-in of the suite's FBGEN bitstream generator. It builds
// and compresses configuration frames from the device database.
#pragma once

#include <cstdint>
#include <string>

// Family formats of the generator.
enum FBGEN_BK_FAMILY_FORMAT : uint32_t {
  FBGEN_BK_FAMILY_FORMAT_BRASKEL = 0,
  FBGEN_BK_FAMILY_FORMAT_HERONDALE = 1,
  FBGEN_BK_FAMILY_FORMAT_CINDERPEAK = 2,
};

// A block of the generator: a configuration block to process, or a
// parameter / data-type block with named integer arguments.
class FBGEN_IBLOCK {
 public:
  virtual ~FBGEN_IBLOCK() = default;
  // Processes the block's configuration data; true on success. `on_worker`
  // tells that the call runs on a worker thread.
  virtual bool process(bool on_worker) = 0;
};
