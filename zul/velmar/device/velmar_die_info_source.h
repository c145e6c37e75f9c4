// velmar_die_info_source: what the die-information lookups of the device
// layer read of a design image, VELMAR_DIE_INFO_SOURCE.
//
// Upward call: device -> image. VELMAR_COMMON_DEV::retry_to_get_die_info takes
// a design's tile dies from the image's options or from its per-tile data
// when it can, but reading a design image is the image layer's job, and the
// image layer sits above the device layer (it asks the device layer for
// families, parts and sectors). So the device layer names only the three
// answers it needs, here; the design-image reader VELMAR_SOF_READER
// (image/velmar_sof_reader.h) implements them, and the caller hands its
// reader in (or null when it has none). Nothing is registered, so nothing
// can be missing.
#pragma once

#include <string>

#include "velmar/core/velmar.h"

namespace PB {
class OPTIONS;
}

class VELMAR_DIE_INFO_SOURCE {
 public:
  // The image's options message (read only); null when it carries none.
  virtual const PB::OPTIONS* get_option_data() = 0;
  // The design's device (part) name.
  virtual std::string get_design_part_name() = 0;
  // The tile part code that the image's per-tile data give for the tile
  // location (x, y); empty when none does.
  virtual std::string get_taskel_die_info(int x, int y) = 0;

 protected:
  // Not owned through this interface.
  ~VELMAR_DIE_INFO_SOURCE() = default;
};
