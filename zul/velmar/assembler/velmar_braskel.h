// velmar_braskel: the family assembler of the braskel family, VELMAR_BRASKEL.
// It overrides the family hooks of VELMAR_FAMILY_VAR1 that group the sectors
// of a data kind (the grouping styles and the automatic groups, with the
// device's sector-group table), and the per-direction limits of PR sectors
// and of one data element's sectors; and it assigns the sectors of a data
// element to their data channels.
#pragma once

#include <cstdint>
#include <vector>

#include "velmar/assembler/velmar_family_var1.h"

class VELMAR_BRASKEL : public VELMAR_FAMILY_VAR1 {
 public:
  VELMAR_BRASKEL(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info);
  ~VELMAR_BRASKEL() override;

  // Styles 1 (one sector a group, WEST and EAST alternating), 2 (all in one
  // group), 3 (per sector type, up to group_size WEST then EAST sectors a
  // group) and 4 (as 3, led by the sector-group table's records).
  std::vector<std::vector<uint32_t>> auto_create_sector_groups(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping,
                                                               bool cnoc_only, bool tile_die_only, bool split_test,
                                                               uint32_t style, std::vector<uint32_t> sector_filter,
                                                               uint32_t group_size, bool table_grouping) override;
  uint32_t get_sector_grouping_style(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping, uint32_t style,
                                     bool table_grouping) override;
  // At most 2 PR CRAM/ERAM sectors per direction.
  void check_pr_sector_grouping(uint32_t west, uint32_t east) override;
  // Creates each sector's data of the element on the channel of its CNOC
  // column (or test direction), sets its frame ranges, then checks the
  // element's per-direction limits.
  void assign_sector_channels(VELMAR_CNT_SECTOR_INFO* layout, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                              FBGEN_IBLOCK* top_param_block, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                              FBGEN_IGROUP* group, uint32_t position) override;

  // The per-direction limits of one data element's sectors (the current data
  // kind, the generator's CNOC test mode and 2D compression, the section).
  void check_sector_group_limits(uint32_t west, uint32_t east, uint32_t test_west, uint32_t test_east);
};
