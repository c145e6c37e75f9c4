// A design-image reader that tests fill by hand: options, device information
// and the tile part codes of its per-tile data, with no design image behind it.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "velmar/image/velmar_sof_reader.h"
#include "zul_options.pb.h"

namespace velmar_test {

class SofReaderDouble : public VELMAR_SOF_READER {
 public:
  explicit SofReaderDouble(const std::string& part_name = "") { device_info.metadata_info.device_name = part_name; }

  const PB::OPTIONS* get_option_data() override { return has_options ? &options : nullptr; }
  VELMAR_SOF_DEVICE_INFO* get_device_info() override { return &device_info; }
  std::string get_taskel_die_info(int x, int y) override {
    auto it = tiles.find({x, y});
    return it == tiles.end() || it->second == "N/A" ? std::string() : it->second;
  }

  // Adds a sector to the options (type 1 is a tile at x = x1, y = x0).
  PB::OPTIONS_SECTOR* add_sector(uint32_t type, uint32_t x0, uint32_t x1) {
    PB::OPTIONS_SECTOR* sector = options.add_sectors();
    sector->set_type(type);
    sector->set_x0(x0);
    sector->set_x1(x1);
    return sector;
  }

  bool has_options = true;
  PB::OPTIONS options;
  VELMAR_SOF_DEVICE_INFO device_info;
  std::map<std::pair<int, int>, std::string> tiles;  // (x, y) -> tile part code
};

}  // namespace velmar_test
