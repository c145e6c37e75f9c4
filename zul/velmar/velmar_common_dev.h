// velmar_common_dev: device, family, part and die queries (families and their
// base flows, PCFs of parts, die grids, tile kinds, JTAG ids).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar.h"
#include "zul_fbgen.h"

class VELMAR_EXPORT VELMAR_COMMON_DEV {
 public:
  VELMAR_COMMON_DEV() = delete;

  // ----- families --------------------------------------------------------------
  // Lower-cases the name and drops a trailing "_family" (when longer than 7
  // characters); *stripped tells whether it did.
  static std::string simplify_family_name(const std::string& family, bool* stripped = nullptr);
  // True when the lower-cased name is a naturally supported family; writes its base flow.
  static bool natural_supported_family(const std::string& family_pcf, std::string* base_flow = nullptr);
  // True when the family is supported (in `families` when given, else naturally).
  static bool supported_family(const std::string& family_pcf, const std::vector<std::string>& families,
                               std::string* base_flow = nullptr);
  static bool supported_family_base_flow(const std::string& pcf, const std::string& base_flow);
  static bool family_is_braskel_base_flow(const std::string& family);
  // The generator's family format of a family name.
  static FBGEN_BK_FAMILY_FORMAT get_fbgen_family(const std::string& family);
  // The design-image data type of a main-section name (exact name); 1 when `any` is non-zero.
  static uint32_t convert_section_name_to_zulio_data_type_map(const std::string& name, uint32_t any);
};
