// velmar_family_sectors: the sector walks shared by the family classes
// (velmar_family_sectors.h).
#include "velmar/assembler/velmar_family_sectors.h"

#include <algorithm>

#include "velmar/core/velmar_unit.h"

namespace velmar {

direction_lists get_direction_lists(VELMAR_DATABASE& database, const std::string& data_name, bool cnoc_only,
                                    bool tile_die_only, bool split_test, std::vector<uint32_t> sector_filter,
                                    const char* check_text) {
  // Only the refresh of the tile-die information counts, not the list.
  if (tile_die_only) database.get_aib_sector_list(1);
  std::vector<uint32_t>* west = nullptr;
  std::vector<uint32_t>* test_west = nullptr;
  std::vector<uint32_t>* east = nullptr;
  std::vector<uint32_t>* test_east = nullptr;
  direction_lists lists;
  // The filter was taken by value, so it is moved into the database call. The four array pointers
  // and the type count come back through reference arguments.
  database.get_data_direction_list(data_name, west, test_west, east, test_east, lists.type_count, cnoc_only,
                                   tile_die_only, split_test, std::move(sector_filter));
  // All four arrays are adopted before the check below, so when that check fails each array
  // already has an owner that frees it.
  lists.west = adopt_tracked_array(west);
  lists.test_west = adopt_tracked_array(test_west);
  lists.east = adopt_tracked_array(east);
  lists.test_east = adopt_tracked_array(test_east);
  // Only the WEST and EAST arrays and a positive type count are required. The test arrays may stay
  // null.
  VELMAR_CHECK(lists.west != nullptr && lists.east != nullptr && lists.type_count > 0, check_text);
  return lists;
}

// This walks types 0 to type_count - 1 and requires every WEST and EAST list to be empty once a
// grouping pass has taken its sectors. The test lists are not checked.
void check_direction_lists_used(const direction_lists& lists) {
  for (uint32_t type = 0; type < lists.type_count; ++type) {
    VELMAR_CHECK(lists.west[type].empty() && lists.east[type].empty(),
                 "(west_data[type].size() == 0) && (east_data[type].size() == 0)");
  }
}

std::vector<VELMAR_SECTOR_INFO*> collect_sectors_by_row(VELMAR_DATABASE& database, const std::string& data_name,
                                                        bool cnoc_only, bool tile_die_only,
                                                        const std::vector<uint32_t>& sector_filter) {
  VELMAR_CNT_SECTOR_INFO* cnt_sector_info = database.find_cnt_with_data(data_name);
  VELMAR_CHECK(cnt_sector_info != nullptr, "cnt_sector_info != nullptr");
  std::vector<VELMAR_SECTOR_INFO*> sectors;
  // The sectors form a row-major array of max_x * max_y entries, with sector (x, y) at index y *
  // max_x + x. For example, with max_x = 4 the sector x=1, y=2 is entry 9.
  for (uint32_t y = 0; y < cnt_sector_info->max_y; ++y) {
    for (uint32_t x = 0; x < cnt_sector_info->max_x; ++x) {
      VELMAR_SECTOR_INFO* sector = &cnt_sector_info->sectors[y * cnt_sector_info->max_x + x];
      // A sector with direction 4 is never collected, whatever the other filters say.
      if (sector->dir == 4) continue;
      if (cnoc_only && sector->cnoc_word3 == 0) continue;
      if (tile_die_only && sector->taskel_type == 0) continue;
      // Filter entries are compared in packed form, y << 16 | x. An entry holding a plain x or y
      // therefore matches only the sector whose packed value it happens to equal.
      if (!sector_filter.empty() &&
          std::find(sector_filter.begin(), sector_filter.end(), pack_xy(x, y)) == sector_filter.end()) {
        continue;
      }
      // These checks confirm that each stored coordinate matches its slot. Callers can then pack a
      // returned sector from its own x and y.
      VELMAR_CHECK(sector->x == x, "cnt_sector_info->sectors[index].x == x");
      VELMAR_CHECK(sector->y == y, "cnt_sector_info->sectors[index].y == y");
      sectors.push_back(sector);
    }
  }
  return sectors;
}

}  // namespace velmar
