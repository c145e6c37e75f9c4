// velmar_family_sectors: the two sector walks that the family classes
// (velmar_braskel, velmar_herondale, velmar_cinderpeak) share when they build
// sector groups: the per-type direction lists of the sector database, held by
// an owner, and the row-by-row collection of a data kind's sectors.
// Coordinates are packed y << 16 | x.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/device/velmar_database.h"
#include "velmar/core/velmar_owner.h"

namespace velmar {

inline constexpr uint32_t pack_xy(uint32_t x, uint32_t y) { return y << 16 | x; }
inline constexpr uint32_t unpack_x(uint32_t coordinate) { return coordinate & 0xFFFF; }
inline constexpr uint32_t unpack_y(uint32_t coordinate) { return coordinate >> 16; }

// The four per-type lists of VELMAR_DATABASE::get_data_direction_list, owned
// (unregistered and freed with the object, or by the tracker on a failure).
struct direction_lists {
  tracked_ptr<std::vector<uint32_t>[]> west;
  tracked_ptr<std::vector<uint32_t>[]> test_west;
  tracked_ptr<std::vector<uint32_t>[]> east;
  tracked_ptr<std::vector<uint32_t>[]> test_east;
  uint32_t type_count = 0;
};

// Asks the database for the direction lists of a data kind (refreshing the
// tile dies of the AIB sectors first when tile_die_only is set). A missing
// WEST or EAST array or no sector type is the internal error `check_text`.
direction_lists get_direction_lists(VELMAR_DATABASE& database, const std::string& data_name, bool cnoc_only,
                                    bool tile_die_only, bool split_test, std::vector<uint32_t> sector_filter,
                                    const char* check_text);

// Every WEST and EAST list must have been taken whole.
void check_direction_lists_used(const direction_lists& lists);

// The sectors of the CNT that holds the data kind, row by row (y outer, x
// inner), that have a direction, the CNOC flag when cnoc_only, a tile die
// when tile_die_only, and are listed in a non-empty filter.
std::vector<VELMAR_SECTOR_INFO*> collect_sectors_by_row(VELMAR_DATABASE& database, const std::string& data_name,
                                                        bool cnoc_only, bool tile_die_only,
                                                        const std::vector<uint32_t>& sector_filter);

}  // namespace velmar
