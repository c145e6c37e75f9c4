// velmar_common_dev: families and their base flows, the section data types,
// and the packing of die grids into compatibility ids and masks.
#include "velmar_common_dev.h"

#include <map>

#include "velmar_common.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "velmar_unit.h"

namespace {

// Family name -> base flow. All three families run the braskel base flow.
const std::map<std::string, std::string> M_VELMAR_NATURAL_FAMILY_MAP = {
    {"braskel", "braskel"},
    {"herondale", "braskel"},
    {"cinderpeak", "braskel"},
};

const std::map<std::string, FBGEN_BK_FAMILY_FORMAT> M_VELMAR_FBGEN_FAMILY_MAP = {
    {"braskel", FBGEN_BK_FAMILY_FORMAT_BRASKEL},
    {"herondale", FBGEN_BK_FAMILY_FORMAT_HERONDALE},
    {"cinderpeak", FBGEN_BK_FAMILY_FORMAT_CINDERPEAK},
};

// Main-section name -> data type of the suite's design-image data.
const std::map<std::string, uint32_t> M_VELMAR_SECTION_DATA_TYPE_MAP = {
    {"CMF", 2}, {"IO", 3},   {"CORE", 4}, {"PR", 5},    {"ASIC", 6},  {"HPIO", 7},
    {"DCIO", 8}, {"HPS", 9}, {"TEST", 10}, {"CERT", 11}, {"FBRC", 12}, {"DPB", 13},
};

const std::string kFamilySuffix = "_family";

// Upper-case device PCF -> entries x | y << 8 | dev_x << 16 | dev_y << 24: the
// device-database tile location (dev_x, dev_y) that serves grid location
// (x, y). On these devices the database's tile locations 1 and 2 of each
// column are swapped with respect to the grid.
const std::vector<uint32_t> kSwappedTileRows = {0x02000100, 0x01000200, 0x02010101, 0x01010201};
const std::map<std::string, std::vector<uint32_t>> M_VELMAR_TASKEL_LOCATION_REMAP = {
    {"BK2", kSwappedTileRows},
    {"BK4", kSwappedTileRows},
    {"BK4P", kSwappedTileRows},
    {"BK6_4", kSwappedTileRows},
};

// Bit position of a tile's 10-bit field in the braskel grid's packed arrays:
// column x fills 32-bit word x, location y the bits 10 * y of it.
uint32_t braskel_tile_bit(uint32_t x, uint32_t y) {
  VELMAR_CHECK_F(x < 2 && y < 3, "assign_braskel_die_info() invalid x%dy%d location", x, y);
  return x * 32 + y * 10;
}

void print_warning(const std::string& text) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
}

}  // namespace

std::string VELMAR_COMMON_DEV::simplify_family_name(const std::string& family, bool* stripped) {
  if (stripped != nullptr) *stripped = false;
  std::string name = MEM_DETAIL::stl_tolower(family);
  if (name.size() > kFamilySuffix.size() &&
      name.compare(name.size() - kFamilySuffix.size(), kFamilySuffix.size(), kFamilySuffix) == 0) {
    name.erase(name.size() - kFamilySuffix.size());
    if (stripped != nullptr) *stripped = true;
  }
  return name;
}

bool VELMAR_COMMON_DEV::natural_supported_family(const std::string& family_pcf, std::string* base_flow) {
  VELMAR_CHECK(!family_pcf.empty(), "!family_pcf.empty()");
  auto it = M_VELMAR_NATURAL_FAMILY_MAP.find(MEM_DETAIL::stl_tolower(family_pcf));
  if (it == M_VELMAR_NATURAL_FAMILY_MAP.end()) return false;
  if (base_flow != nullptr) *base_flow = it->second;
  return true;
}

bool VELMAR_COMMON_DEV::supported_family(const std::string& family_pcf, const std::vector<std::string>& families,
                                         std::string* base_flow) {
  std::string family = MEM_DETAIL::stl_tolower(family_pcf);
  if (family.empty() || family == "none") return false;
  family = simplify_family_name(family);
  bool supported = false;
  if (!families.empty()) {
    // Every entry is checked, also after a match.
    for (const auto& entry : families) {
      VELMAR_CHECK(natural_supported_family(entry), "natural_supported_family(*i)");
      if (ZUL_COMMON::compare_string(entry, family, false)) supported = true;
    }
  } else {
    supported = natural_supported_family(family);
  }
  if (supported && base_flow != nullptr) {
    VELMAR_CHECK(natural_supported_family(family, base_flow), "natural_supported_family(family_pcf, base_flow)");
  }
  return supported;
}

bool VELMAR_COMMON_DEV::supported_family_base_flow(const std::string& pcf, const std::string& base_flow) {
  VELMAR_CHECK(!pcf.empty() && !base_flow.empty(), "!pcf.empty() && !base_flow.empty()");
  std::string flow;
  return supported_family(pcf, {}, &flow) && ZUL_COMMON::compare_string(base_flow, flow, false);
}

bool VELMAR_COMMON_DEV::family_is_braskel_base_flow(const std::string& family) {
  return supported_family_base_flow(family, "braskel");
}

FBGEN_BK_FAMILY_FORMAT VELMAR_COMMON_DEV::get_fbgen_family(const std::string& family) {
  std::string name = simplify_family_name(family);
  auto it = M_VELMAR_FBGEN_FAMILY_MAP.find(name);
  VELMAR_CHECK_F(it != M_VELMAR_FBGEN_FAMILY_MAP.end(), "Family %s is not supported by FBGEN", name.c_str());
  return it->second;
}

uint32_t VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map(const std::string& name, uint32_t any) {
  auto it = M_VELMAR_SECTION_DATA_TYPE_MAP.find(name);
  VELMAR_CHECK_F(it != M_VELMAR_SECTION_DATA_TYPE_MAP.end(), "Unsupported main section descriptor type %s",
                 name.c_str());
  return any != 0 ? 1 : it->second;
}

// ---------------------------------------------------------------------------
// Die grids.

void VELMAR_COMMON_DEV::assign_die_info(const std::string& device_pcf, VELMAR_DIE_INFO* info, bool print_remap) {
  VELMAR_CHECK(device_pcf.size(), "device_pcf.size()");
  VELMAR_CHECK(info != nullptr, "info != NULL");
  VELMAR_CHECK_F(info->NAME == "BRASKEL", "Unsupported VELMAR_DIE_INFO for \"%s\"", info->NAME.c_str());
  assign_braskel_die_info(device_pcf, info, print_remap);
}

void VELMAR_COMMON_DEV::assign_braskel_die_info(const std::string& device_pcf, VELMAR_DIE_INFO* info,
                                                bool print_remap) {
  VELMAR_CHECK(device_pcf.size(), "device_pcf.size()");
  VELMAR_CHECK(info != nullptr, "info != NULL");
  {
    VELMAR_BRASKEL_DIE_INFO reference;
    info->check_same(reference);
  }
  uint8_t* value = info->compatible_id_value;
  uint8_t* mask = info->compatible_id_mask;
  // The position follows the grid location, the record the device location.
  for (uint32_t x = 0; x < info->MAX_TASKEL_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_TASKEL_Y; ++y) {
      uint32_t dev_x = 0;
      uint32_t dev_y = 0;
      get_taskel_dev_location(device_pcf, x, y, dev_x, dev_y, print_remap);
      const VELMAR_TASKEL_DIE_INFO& die = info->taskel_die[dev_x][dev_y];
      const uint32_t bit = braskel_tile_bit(x, y);
      VELMAR_COMMON::copy_bits(die.get_compat_id(), 0, value, bit, 10);
      VELMAR_COMMON::copy_bits(die.mask & 0x3FF, 0, mask, bit, 10);
    }
  }
  // Three UIB dies fill the third word; the fourth is spread over the two
  // spare bits at the top of each word.
  const struct {
    uint32_t x;
    uint32_t y;
    uint32_t bit;
  } whole[] = {{0, 0, 64}, {0, 1, 73}, {1, 0, 82}};
  for (const auto& w : whole) {
    const VELMAR_UIB_DIE_INFO& die = info->uib_die[w.x][w.y];
    VELMAR_COMMON::copy_bits(die.get_compat_id(), 0, value, w.bit, 9);
    VELMAR_COMMON::copy_bits(die.mask, 0, mask, w.bit, 9);
  }
  const VELMAR_UIB_DIE_INFO& last = info->uib_die[1][1];
  const uint32_t last_id = last.get_compat_id();
  const struct {
    uint32_t from;
    uint32_t to;
    uint32_t count;
  } pieces[] = {{0, 91, 2}, {4, 93, 3}, {7, 30, 2}, {2, 62, 2}};
  for (const auto& piece : pieces) {
    VELMAR_COMMON::copy_bits(last_id, piece.from, value, piece.to, piece.count);
    VELMAR_COMMON::copy_bits(last.mask, piece.from, mask, piece.to, piece.count);
  }
}

void VELMAR_COMMON_DEV::get_taskel_dev_location(const std::string& device_pcf, uint32_t x, uint32_t y,
                                                uint32_t& dev_x, uint32_t& dev_y, bool print_remap) {
  VELMAR_CHECK(!device_pcf.empty(), "!device_pcf.empty()");
  VELMAR_CHECK(x < 256 && y < 256, "x < 256 && y < 256");
  dev_x = x;
  dev_y = y;
  auto remap = M_VELMAR_TASKEL_LOCATION_REMAP.find(MEM_DETAIL::stl_toupper(device_pcf));
  if (remap == M_VELMAR_TASKEL_LOCATION_REMAP.end()) return;
  for (uint32_t entry : remap->second) {
    if ((entry & 0xFF) != x || ((entry >> 8) & 0xFF) != y) continue;
    dev_x = (entry >> 16) & 0xFF;
    dev_y = (entry >> 24) & 0xFF;
    if (print_remap) {
      print_warning(MEM_DETAIL::stl_raw_sprintf("Remap taskel DEV location x%dy%d to x%dy%d", x, y, dev_x, dev_y));
    }
    return;
  }
}
