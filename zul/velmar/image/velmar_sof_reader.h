// velmar_sof_reader: the in-memory design image as the device and die queries
// of velmar_common_dev see it: its options message, its device information
// and the tile part codes that its per-tile data blocks name.
//
// The queries are virtual so that tests can stand in for a reader without a
// design image; the reader that reads images defines them.
#pragma once

#include <string>

#include "velmar.h"
#include "velmar_sof_info.h"

namespace PB {
class OPTIONS;
}

class VELMAR_EXPORT VELMAR_SOF_READER {
 public:
  virtual ~VELMAR_SOF_READER() = default;

  // The image's options message (read only); null when it carries none. The
  // reader keeps ownership.
  virtual const PB::OPTIONS* get_option_data() = 0;
  // The reader's device information; metadata_info.device_name holds the
  // design's device (part) name. The reader keeps ownership.
  virtual VELMAR_SOF_DEVICE_INFO* get_device_info() = 0;
  // The tile part code that the image's "hssi" data blocks give for the tile
  // location (x, y); empty when no block names the location or the code
  // reads "N/A". Blocks that disagree about a location are the internal error
  // "VELMAR_SOF_READER::get_taskel_die_info(): %s [%s] vs %s [%s]".
  virtual std::string get_taskel_die_info(int x, int y) = 0;
};
