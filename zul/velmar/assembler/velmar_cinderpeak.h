// velmar_cinderpeak: the family assembler of the cinderpeak (structured-ASIC)
// family, VELMAR_CINDERPEAK. Of the family hooks of VELMAR_FAMILY_VAR1 it
// overrides only the automatic sector groups: one group per sector.
#pragma once

#include <cstdint>
#include <vector>

#include "velmar/assembler/velmar_family_var1.h"

class VELMAR_CINDERPEAK : public VELMAR_FAMILY_VAR1 {
 public:
  VELMAR_CINDERPEAK(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info);
  ~VELMAR_CINDERPEAK() override;

  // One group per sector of the kind's CNT, row by row; only data_type,
  // cnoc_only, tile_die_only and sector_filter are read.
  std::vector<std::vector<uint32_t>> auto_create_sector_groups(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping,
                                                               bool cnoc_only, bool tile_die_only, bool split_test,
                                                               uint32_t style, std::vector<uint32_t> sector_filter,
                                                               uint32_t group_size, bool table_grouping) override;
};
