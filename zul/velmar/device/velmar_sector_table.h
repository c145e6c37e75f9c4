// velmar_sector_table: the loader of the per-sector-type tables of braskel and
// herondale devices, "<programmer folder><bk|hd>_sector_<type>.voq" (NPCF files
// of their own). The data swizzle of the bitstream layer and the data-register
// masks of the design-image set read the same tables through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmar/core/velmar.h"
#include "zul_npcf.h"

namespace velmar {

class sector_table {
 public:
  // Loads the table of sector type `type_name` of `family` ("braskel" or
  // "herondale", in any case). Another family ends in an internal error whose
  // text is `family_error` with its "%s" replaced by the family name, so each
  // caller keeps its own wording; a missing table ends in "pcf_info != NULL".
  sector_table(const std::string& family, const std::string& type_name, const std::string& family_error);

  const NPCF_DEVICE_INFO& device() const { return *m_device; }
  // The constant of parameter `id` of `selector`, which must hold exactly one.
  uint32_t single_value(uint32_t id, uint32_t selector) const;

 private:
  std::unique_ptr<NPCF_INFO> m_info;
  const NPCF_DEVICE_INFO* m_device = nullptr;
};

}  // namespace velmar
