// velmar_sector_table: loading a sector-type table and reading its one-value
// parameters (see the header).
#include "velmar/device/velmar_sector_table.h"

#include "zul_common.h"

namespace velmar {

sector_table::sector_table(const std::string& family, const std::string& type_name,
                           const std::string& family_error) {
  std::string prefix;
  if (ZUL_COMMON::compare_string(family, "braskel", false)) {
    prefix = "bk";
  } else if (ZUL_COMMON::compare_string(family, "herondale", false)) {
    prefix = "hd";
  } else {
    // The family is substituted as text, never used as a format.
    std::string text = family_error;
    const std::string::size_type at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, family);
    VELMAR_FAIL(text.c_str());
  }
  // The programmer folder ends with its separator.
  const std::string path = ZUL_COMMON::zul_get_common_programmer() + prefix + "_sector_" + type_name + ".voq";
  m_info.reset(NPCF_DATA_SERVER::get_npcf_info(path, true));
  VELMAR_CHECK(m_info != nullptr, "pcf_info != NULL");
  m_device = m_info->get_device_info();
  VELMAR_CHECK(m_device != nullptr, "device_info != NULL");
}

uint32_t sector_table::single_value(uint32_t id, uint32_t selector) const {
  const NPCF_PARAMETER* parameter =
      NPCF_MANAGER::search_parameter_from_list(id, m_device->get_parameter_list(), selector);
  VELMAR_CHECK(parameter != nullptr, "parameter != NULL");
  VELMAR_CHECK(parameter->get_length() == 1, "parameter->get_length() == 1");
  return parameter->get_const_value(0);
}

}  // namespace velmar
