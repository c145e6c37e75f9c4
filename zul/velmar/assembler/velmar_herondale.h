// velmar_herondale: the family assembler of the herondale family,
// VELMAR_HERONDALE. Its sector groups are built around the on-chip network:
// a group is served by up to four CNOC slots of one or two sectors each. The
// unit holds the CNOC grouping (forming a group from a list of sectors and
// placing a given group into its slots) and the family hooks of
// VELMAR_FAMILY_VAR1 built on it: grouping styles, automatic sector groups,
// the slot order of a data element's sector entries, the PR sector limit and
// the validation of IO sector lists. Coordinates are packed y << 16 | x.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "velmar/assembler/velmar_family_var1.h"

// Four CNOC slots of packed coordinates.
using VELMAR_CNOC_SLOTS = std::array<std::vector<uint32_t>, 4>;

// The position of the first PR CNT group (one group: "apls" and "afs") that
// holds the sector-type name; the number of groups (1) when none does.
uint32_t get_pr_cnt_group_index(const std::string& name);

class VELMAR_HERONDALE : public VELMAR_FAMILY_VAR1 {
 public:
  VELMAR_HERONDALE(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info);
  ~VELMAR_HERONDALE() override;

  // ----- CNOC grouping ---------------------------------------------------------
  // Takes the next group's sectors out of `sectors` into slots 0 .. n-1 (all
  // four empty on entry) and returns n; `pr` keeps every sector of the group
  // in the PR CNT group of its first candidate.
  uint32_t group_sectors_by_cnoc(std::vector<VELMAR_SECTOR_INFO*>& sectors, uint32_t max_cnoc,
                                 ZUL_COMMON_XML_ENUM data_type, VELMAR_CNOC_SLOTS& cnoc, bool pr);
  // Places the given group (1 to 2 * max_cnoc coordinates) into its slots;
  // every sector must find a slot.
  uint32_t assign_group_cnocs(std::vector<uint32_t> group, uint32_t max_cnoc, ZUL_COMMON_XML_ENUM data_type,
                              VELMAR_CNOC_SLOTS& cnoc, bool pr);
  // The group's coordinates in slot order ([0]) and each one's slot ([1]).
  std::vector<std::vector<uint32_t>> get_group_order_and_direction(const std::vector<uint32_t>& group,
                                                                   uint32_t max_cnoc, ZUL_COMMON_XML_ENUM data_type,
                                                                   bool pr);

  // ----- hooks ------------------------------------------------------------------
  // Styles 1 (one sector a group, row by row), 2 (all in one group), 5 to 8
  // (CNOC groups of up to four slots or of one slot, 6 and 8 under the PR
  // group rule). group_size and table_grouping are not read.
  std::vector<std::vector<uint32_t>> auto_create_sector_groups(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping,
                                                               bool cnoc_only, bool tile_die_only, bool split_test,
                                                               uint32_t style, std::vector<uint32_t> sector_filter,
                                                               uint32_t group_size, bool table_grouping) override;
  uint32_t get_sector_grouping_style(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping, uint32_t style,
                                     bool table_grouping) override;
  // At most 4 PR CRAM/ERAM sectors per direction.
  void check_pr_sector_grouping(uint32_t west, uint32_t east) override;
  // Creates each sector's data of the element in CNOC-slot order (styles 5
  // to 8) or child order (styles 1, 2): slot s gives the entry's cnoc_dir
  // (WEST, EAST, TEST_WEST, TEST_EAST) and channel s % 2.
  void assign_sector_channels(VELMAR_CNT_SECTOR_INFO* layout, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                              FBGEN_IBLOCK* top_param_block, ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                              FBGEN_IGROUP* group, uint32_t position) override;
  // Reorders the sector entries of a CRAM or ERAM element into slot order.
  void rebuild_data_sectors(ZUL_COMMON_XML_ELEMENT* element, bool pr) override;
  // IO_CSR and IOSSM_PARAM_TABLE lists must name IO sectors; in the HPS-first
  // phases the list is completed with the phase's IO sectors. flag is not read.
  bool validate_cnt_sector(ZUL_COMMON_XML_ENUM data_type, std::vector<uint32_t>& coordinates, bool flag) override;
};
