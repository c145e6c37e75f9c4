// velmar_braskel: the braskel family assembler (velmar_braskel.h): grouping
// styles, automatic sector groups and the per-direction sector limits.
#include "velmar/assembler/velmar_braskel.h"

#include <algorithm>

#include "velmar/assembler/velmar_family_sectors.h"
#include "velmar/core/velmar_unit.h"

namespace {

// Linear search by exact string match.
bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Moves up to `count` coordinates from the front of `from` to the end of `to`.
void take_front(std::vector<uint32_t>& from, std::vector<uint32_t>& to, uint32_t count) {
  // Takes fewer when `from` runs short. For example, count 3 with from {5,6} moves both and leaves
  // from empty.
  const size_t n = std::min<size_t>(count, from.size());
  to.insert(to.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
  from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
}

// Moves every coordinate and leaves `from` empty, so later passes do not see them again.
void append_all(std::vector<uint32_t>& from, std::vector<uint32_t>& to) {
  to.insert(to.end(), from.begin(), from.end());
  from.clear();
}

// While either list has sectors: one group of up to group_size WEST, then up
// to group_size EAST sectors.
void add_shared_groups(std::vector<uint32_t>& west, std::vector<uint32_t>& east, uint32_t group_size,
                       std::vector<std::vector<uint32_t>>& groups) {
  // A group holds up to 2*group_size sectors. For example, west {1,2,3}, east {7} and size 2 give
  // {1,2,7}, then {3}.
  while (!west.empty() || !east.empty()) {
    std::vector<uint32_t> group;
    take_front(west, group, group_size);
    take_front(east, group, group_size);
    // A group size of 0 would never empty the lists.
    VELMAR_CHECK(!group.empty(), "group_size > 0");
    groups.push_back(std::move(group));
  }
}

}  // namespace

VELMAR_BRASKEL::VELMAR_BRASKEL(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info)
    : VELMAR_FAMILY_VAR1(argument, owns_argument, read_device_info) {
  m_family_tag = "bk";
}

VELMAR_BRASKEL::~VELMAR_BRASKEL() = default;

// A nonzero style given by the caller wins. Otherwise fine grouping gives 1 and BBUS gives 2.
// Kinds strictly between PR_CRAM_WORKAROUND and ESRAM_BBUS in enum order give 4 with table
// grouping, else 3. Any other kind fails.
uint32_t VELMAR_BRASKEL::get_sector_grouping_style(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping, uint32_t style,
                                                   bool table_grouping) {
  if (style != 0) return style;
  if (fine_grouping) return 1;
  if (data_type == ZUL_COMMON_XML_ENUM_BBUS) return 2;
  if (data_type > ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND && data_type < ZUL_COMMON_XML_ENUM_ESRAM_BBUS) {
    return table_grouping ? 4 : 3;
  }
  VELMAR_FAIL_F("Unsupported %s data for auto-creation", zul_xml_enum_name(data_type));
}

std::vector<std::vector<uint32_t>> VELMAR_BRASKEL::auto_create_sector_groups(
    ZUL_COMMON_XML_ENUM data_type, bool fine_grouping, bool cnoc_only, bool tile_die_only, bool split_test,
    uint32_t style, std::vector<uint32_t> sector_filter, uint32_t group_size, bool table_grouping) {
  std::vector<std::vector<uint32_t>> groups;
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  const std::string kind = zul_xml_enum_name(data_type);
  // Each direction list is an array of type_count coordinate vectors, one per sector type. The
  // check text is used when a list is missing or type_count is 0.
  velmar::direction_lists lists =
      velmar::get_direction_lists(*m_database, kind, cnoc_only, tile_die_only, split_test, std::move(sector_filter),
                                  "west_data != NULL && east_data != NULL && type_count > 0");
  std::vector<uint32_t>* west = lists.west.get();
  std::vector<uint32_t>* east = lists.east.get();
  const uint32_t type_count = lists.type_count;
  // Resolved after the lists are read, so a style failure still comes after the database checks.
  style = get_sector_grouping_style(data_type, fine_grouping, style, table_grouping);

  // Style 1 makes one sector per group, alternating WEST and EAST over all types flattened. For
  // example, west {1,2} and east {9} give {1}, {9}, {2}.
  if (style == 1) {
    std::vector<uint32_t> linear_west;
    std::vector<uint32_t> linear_east;
    for (uint32_t type = 0; type < type_count; ++type) {
      append_all(west[type], linear_west);
      append_all(east[type], linear_east);
    }
    size_t w = 0;
    size_t e = 0;
    while (w < linear_west.size() || e < linear_east.size()) {
      if (w < linear_west.size()) groups.push_back({linear_west[w++]});
      if (e < linear_east.size()) groups.push_back({linear_east[e++]});
    }
  } else if (style == 2) {
    std::vector<uint32_t> group;
    for (std::vector<uint32_t>* lists_of_direction : {west, east, lists.test_west.get(), lists.test_east.get()}) {
      for (uint32_t type = 0; type < type_count; ++type) append_all(lists_of_direction[type], group);
    }
    if (!group.empty()) groups.push_back(std::move(group));
  } else if (style == 3) {
    // Style 3 groups each type on its own, so no group mixes sector types.
    for (uint32_t type = 0; type < type_count; ++type) add_shared_groups(west[type], east[type], group_size, groups);
  } else if (style == 4) {
    std::vector<uint32_t> general_west;
    std::vector<uint32_t> general_east;
    std::vector<uint32_t> standalone;
    const std::vector<VELMAR_SECTOR_GROUP>* table = find_sector_group_list();
    // Without a table every type falls to the shared pool below.
    if (table != nullptr) {
      // Restriction 1 leads its sector types into the shared groups (first
      // pass); restriction 2 makes a group of each of its sectors (second).
      for (int pass = 1; pass <= 2; ++pass) {
        for (auto i = table->begin(); i != table->end(); ++i) {
          VELMAR_CHECK((*i).type == VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP ||
                           (*i).type == VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE,
                       "(*i).type == VELMAR_SECTOR_GROUP_RESTRICTION_MUST_GROUP || (*i).type == "
                       "VELMAR_SECTOR_GROUP_RESTRICTION_STANDALONE");
          // The record's restriction value is matched against the pass number, and only records
          // listing this data kind count.
          if ((*i).type != pass || !contains((*i).datas, kind)) continue;
          for (uint32_t type = 0; type < type_count; ++type) {
            // The type name is read through the WEST list: a type with EAST
            // sectors only has no name here and matches no record.
            if (!contains((*i).sectors, get_cnt_type_name(kind, west[type], east[type]))) continue;
            if (pass == 1) {
              // Unlike style 3, these types share groups with each other and with the unlisted
              // types added below.
              append_all(west[type], general_west);
              append_all(east[type], general_east);
            } else {
              // Standalone sectors keep the WEST/EAST alternation of style 1.
              size_t w = 0;
              size_t e = 0;
              while (w < west[type].size() || e < east[type].size()) {
                if (w < west[type].size()) standalone.push_back(west[type][w++]);
                if (e < east[type].size()) standalone.push_back(east[type][e++]);
              }
              // Cleared so that later records and the final loop cannot take the same sectors
              // again.
              west[type].clear();
              east[type].clear();
            }
          }
        }
      }
    }
    for (uint32_t type = 0; type < type_count; ++type) {
      append_all(west[type], general_west);
      append_all(east[type], general_east);
    }
    // The shared groups come first and the standalone singletons last. For example, standalone
    // {4,8} with shared west {1}, east {2} and size 2 give {1,2}, {4}, {8}.
    add_shared_groups(general_west, general_east, group_size, groups);
    for (uint32_t coordinate : standalone) groups.push_back({coordinate});
  } else {
    VELMAR_FAIL_F("Unsupported %s data grouping style %d for auto-creation", kind.c_str(), static_cast<int>(style));
  }
  // Run after every style has moved its sectors out of the lists.
  velmar::check_direction_lists_used(lists);
  return groups;
}

void VELMAR_BRASKEL::check_pr_sector_grouping(uint32_t west, uint32_t east) {
  // PR CRAM/ERAM allows at most 2 sectors per direction; for example, 3 WEST sectors fail here.
  VELMAR_CHECK_F(west <= 2 && east <= 2,
                 "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 2 sectors, but "
                 "detected %d (WEST) sectors + %d (EAST) sectors",
                 static_cast<int>(west), static_cast<int>(east));
}

void VELMAR_BRASKEL::check_sector_group_limits(uint32_t west, uint32_t east, uint32_t test_west, uint32_t test_east) {
  VELMAR_CHECK(m_generator != nullptr && m_tracker != nullptr, "m_generator != nullptr && m_tracker != nullptr");
  const FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  const std::string& data = m_uppercase_data_name;
  const bool test_mode = param->bk_cnoc_test_mode != 0;
  // Bit value 2 of bk_2d_compression marks ERAM as 2D-compressed.
  const bool eram_2d = (param->bk_2d_compression & 2) != 0;
  if (test_mode && (data == "CRAM" || data == "CRAM_HIPI" || (data == "ERAM" && !eram_2d))) {
    VELMAR_CHECK_F(west <= 2 && east <= 2 && test_west <= 2 && test_east <= 2,
                   "Invalid grouping of CRAM/ERAM(non-2d)/CRAM_HIPI sectors in CNOC test mode, each direction can "
                   "only have maximum of 2 sectors,\n but detected %d (WEST), %d (EAST), %d (TEST_WEST) and %d "
                   "(TEST_EAST)",
                   static_cast<int>(west), static_cast<int>(east), static_cast<int>(test_west),
                   static_cast<int>(test_east));
    // In CNOC test mode these kinds get only the four-direction check and skip the general one
    // below.
    return;
  }
  if (test_mode && data == "ERAM" && eram_2d) {
    // 2D ERAM in test mode allows 1 sector per direction and then still falls through to the
    // general check, which it already meets.
    VELMAR_CHECK_F(west < 2 && east < 2 && test_west < 2 && test_east < 2,
                   "Invalid grouping of ERAM(2d) sectors in CNOC test mode, each direction can only have maximum of "
                   "1 sectors,\n but detected %d (WEST), %d (EAST), %d (TEST_WEST) and %d (TEST_EAST)",
                   static_cast<int>(west), static_cast<int>(east), static_cast<int>(test_west),
                   static_cast<int>(test_east));
  }
  // Outside those cases, bitstreams not of type "TEST" cap CRAM, ERAM and CRAM_HIPI at 2 sectors
  // per direction; test counts are not looked at here.
  if (m_tracker->bitstream_type_name != "TEST" && (data == "CRAM" || data == "ERAM" || data == "CRAM_HIPI")) {
    VELMAR_CHECK_F(west <= 2 && east <= 2,
                   "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 "
                   "sectors, but detected %d (WEST) sectors + %d (EAST) sectors",
                   static_cast<int>(west), static_cast<int>(east));
  }
}

// For each info of the data: resolve its sector, choose the data channel, create the channel's
// data, then count the sector's direction. The limits are checked once all data is made.
void VELMAR_BRASKEL::assign_sector_channels(VELMAR_CNT_SECTOR_INFO* layout, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                            FBGEN_IBLOCK* top_param_block,
                                            ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, FBGEN_IGROUP* group,
                                            uint32_t /*position*/) {
  VELMAR_CHECK(data != nullptr && m_generator != nullptr, "data != nullptr && m_generator != nullptr");
  uint32_t west = 0;
  uint32_t east = 0;
  uint32_t test_west = 0;
  uint32_t test_east = 0;
  uint32_t pr_counts[2] = {0, 0};
  std::string sector_type_name;
  const bool test_mode = m_generator->get_mgr_param()->bk_cnoc_test_mode != 0;
  for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
    VELMAR_SECTOR_INFO* sector = resolve_channel_sector(info, layout, sector_type_name, true);
    const uint32_t dc_thread = get_data_channel(sector->cnoc_x, sector->test_dir);
    // Only data channels 0 and 1 exist; any other value from cnoc_x and test_dir fails before data
    // is created.
    VELMAR_CHECK(dc_thread < 2, "dc_thread < MAX_SUPPORTED_DC_THREAD");
    create_channel_sector_data(data, info, top_param_block, settings, group, dc_thread, pr_counts);
    // test_dir 2 and 3 count as test directions only in CNOC test mode; otherwise dir 0 counts as
    // WEST and any other dir as EAST.
    if (test_mode && sector->test_dir == 2) {
      ++test_west;
    } else if (test_mode && sector->test_dir == 3) {
      ++test_east;
    } else if (sector->dir == 0) {
      ++west;
    } else {
      ++east;
    }
  }
  // Checked after every sector's data was created, so a group over the limit fails only at the
  // end.
  check_sector_group_limits(west, east, test_west, test_east);
}
