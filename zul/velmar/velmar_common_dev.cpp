// velmar_common_dev: families and their base flows, and the section data types.
#include "velmar_common_dev.h"

#include <map>

#include "velmar_unit.h"
#include "wux_mem.h"
#include "zul_common.h"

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
