// velmar_herondale: the herondale family assembler (velmar_herondale.h): the
// CNOC grouping, the grouping styles and automatic groups, the slot order of
// data sectors, the PR sector limit and the IO sector validation.
#include "velmar/assembler/velmar_herondale.h"

#include <algorithm>

#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_sectors.h"
#include "velmar/image/velmar_sof_reader.h"
#include "zul_options.pb.h"
#include "velmar/core/velmar_unit.h"

namespace {

// The PR CNT groups: sector types that may share a group under the PR rule.
const std::vector<std::vector<std::string>> kPrCntGroups = {{"apls", "afs"}};

// Sentinel for "no PR CNT group chosen yet". get_pr_cnt_group_index returns at most the group
// count, so it can never return this value.
constexpr uint32_t kUnset = DWORD(-1);

// Packs a sector's x and y into the single coordinate word used in slots and groups.
// assign_group_cnocs splits it back with unpack_x and unpack_y.
uint32_t pack(const VELMAR_SECTOR_INFO* sector) { return velmar::pack_xy(sector->x, sector->y); }

// The state of forming one group.
struct cnoc_grouping {
  // The caller's own list. pick_primary and both partner finders erase each sector they place, so
  // the caller sees afterwards which sectors are still ungrouped.
  std::vector<VELMAR_SECTOR_INFO*>& sectors;
  // When set, every sector of the group must share the PR CNT group index of the first primary.
  bool pr;
  // Fixed by the first primary picked under the PR rule and kept for later primaries. It stays
  // kUnset when pr is false, which check_partner_preconditions relies on.
  uint32_t pr_index = kUnset;
  // The x of each primary picked so far. Later primaries and cross-column partners are taken only
  // from other columns; a partner's column is not added here.
  std::vector<uint32_t> used_columns;

  bool column_used(uint32_t x) const {
    return std::find(used_columns.begin(), used_columns.end(), x) != used_columns.end();
  }
  // True for every sector when pr is off. Otherwise a sector matches only if its type name maps to
  // pr_index; all unlisted type names map to the same index, so they match one another.
  bool same_pr_group(const VELMAR_SECTOR_INFO* sector) const {
    return !pr || get_pr_cnt_group_index(sector->type_name) == pr_index;
  }
  // Callers pass only sectors taken from this list.
  void remove(VELMAR_SECTOR_INFO* sector) { sectors.erase(std::find(sectors.begin(), sectors.end(), sector)); }

  // The first sector of the largest column among the sectors of unused
  // columns (and, under the PR rule, of the group's PR CNT group); its column
  // becomes used.
  VELMAR_SECTOR_INFO* pick_primary() {
    // The first call always finds a candidate, because no column is used yet and the first sector
    // sets pr_index. The loop in group_sectors_by_cnoc therefore places at least one sector.
    VELMAR_CHECK(sectors.size() > 0, "sectors.size() > 0");
    std::vector<VELMAR_SECTOR_INFO*> groups;
    for (VELMAR_SECTOR_INFO* sector : sectors) {
      if (column_used(sector->x)) continue;
      // Only the first eligible sector of the first call sets the PR group. The check confirms
      // that nothing was collected before it.
      if (pr && pr_index == kUnset) {
        VELMAR_CHECK(groups.size() == 0, "groups.size() == 0");
        pr_index = get_pr_cnt_group_index(sector->type_name);
      } else if (!same_pr_group(sector)) {
        continue;
      }
      groups.push_back(sector);
    }
    // Null when every remaining sector is in a used column or in another PR group; the caller then
    // stops picking primaries.
    if (groups.empty()) return nullptr;
    // Buckets the candidates by column, with columns kept in the order they are first seen.
    std::vector<std::vector<VELMAR_SECTOR_INFO*>> columns;
    for (VELMAR_SECTOR_INFO* sector : groups) {
      auto column = std::find_if(columns.begin(), columns.end(),
                                 [&](const std::vector<VELMAR_SECTOR_INFO*>& c) { return c.front()->x == sector->x; });
      if (column == columns.end()) {
        columns.push_back({sector});
      } else {
        column->push_back(sector);
      }
    }
    // The stable sort puts the largest column first and keeps ties in first-seen order. For
    // example, with columns x=4 (2 sectors, seen first), x=1 (2) and x=7 (3), x=7 wins; without
    // x=7, x=4 would win.
    std::stable_sort(columns.begin(), columns.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    VELMAR_CHECK(columns.size() > 0 && columns.at(0).size() > 0, "columns.size() > 0 && columns.at(0).size() > 0");
    // The chosen primary is the earliest listed sector of the winning column. It is found again in
    // the caller's list by its coordinates and erased there.
    const VELMAR_SECTOR_INFO* first = columns.at(0).at(0);
    auto iter = std::find_if(sectors.begin(), sectors.end(), [&](const VELMAR_SECTOR_INFO* s) {
      return s->x == first->x && s->y == first->y;
    });
    VELMAR_CHECK(iter != sectors.end(), "iter != sectors.end()");
    VELMAR_SECTOR_INFO* sector = *iter;
    VELMAR_CHECK(sector != nullptr, "sector != nullptr");
    used_columns.push_back(sector->x);
    sectors.erase(iter);
    return sector;
  }

  void check_partner_preconditions(const VELMAR_SECTOR_INFO* primary) const {
    VELMAR_CHECK(sectors.size() > 0 && primary != nullptr, "sectors.size() > 0 && primary != nullptr");
    // pr_index is set exactly when pr is on, because a primary has already been picked under the
    // PR rule.
    VELMAR_CHECK((pr && pr_index != kUnset) || (!pr && pr_index == kUnset),
                 "(pr && pr_index != DWORD(-1)) || (!pr && pr_index == DWORD(-1))");
  }

  // The first sector in the primary's column of the same type, else of any type.
  VELMAR_SECTOR_INFO* find_same_column_partner(const VELMAR_SECTOR_INFO* primary) {
    check_partner_preconditions(primary);
    // The first pass takes only a same-column sector of the primary's sector_type; the second
    // takes any type. Both passes keep the PR rule.
    for (bool same_type : {true, false}) {
      for (VELMAR_SECTOR_INFO* sector : sectors) {
        if (sector->x != primary->x || !same_pr_group(sector)) continue;
        if (same_type && sector->sector_type != primary->sector_type) continue;
        remove(sector);
        return sector;
      }
    }
    return nullptr;
  }

  // The first sector of an unused column, preferring a column with an odd
  // number of sectors left and the primary's type, in that order.
  VELMAR_SECTOR_INFO* find_other_column_partner(const VELMAR_SECTOR_INFO* primary) {
    check_partner_preconditions(primary);
    // Counts the remaining sectors in the candidate's column; the primary has already been erased
    // from the list. Taking one sector from an odd column leaves an even count there.
    auto odd_column = [&](const VELMAR_SECTOR_INFO* sector) {
      return std::count_if(sectors.begin(), sectors.end(),
                           [&](const VELMAR_SECTOR_INFO* s) { return s->x == sector->x; }) % 2 == 1;
    };
    // Four passes in priority order: odd column and same type, odd column only, same type only,
    // then any sector of an unused column that fits the PR rule.
    const struct {
      bool odd;
      bool same_type;
    } conditions[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : conditions) {
      for (VELMAR_SECTOR_INFO* sector : sectors) {
        if (column_used(sector->x) || !same_pr_group(sector)) continue;
        if (c.odd && !odd_column(sector)) continue;
        if (c.same_type && sector->sector_type != primary->sector_type) continue;
        remove(sector);
        return sector;
      }
    }
    return nullptr;
  }
};

// Fails the build with a message unless count lies between 1 and max_cnoc inclusive.
void check_cnoc_count(uint32_t count, uint32_t max_cnoc, ZUL_COMMON_XML_ENUM data_type) {
  VELMAR_CHECK_F(count >= 1 && count <= max_cnoc,
                 "Herondael valid CNOC count per sector group for data %s is between 1 and %d, but found %d",
                 zul_xml_enum_name(data_type), static_cast<int>(max_cnoc), static_cast<int>(count));
}

// Each CNOC slot holds at most two sectors, so a group may have up to twice max_cnoc sectors: 8
// for four CNOCs, 2 for one.
void check_group_size(uint32_t max_cnoc, size_t size) {
  VELMAR_CHECK(max_cnoc >= 1 && max_cnoc <= 4 && size > 0 && size <= size_t{max_cnoc} * 2,
               "MAX_CNOC >= 1 && MAX_CNOC <= 4 && group.size() > 0 && DWORD(group.size()) <= DWORD(MAX_CNOC * 2)");
}

// Slots 0 .. n-1 hold one or two sectors each, the others none.
void check_slots(const VELMAR_CNOC_SLOTS& cnoc, uint32_t n) {
  // Covers every slot of cnoc, so a stray sector in any slot at or beyond n also fails.
  for (uint32_t i = 0; i < cnoc.size(); ++i) {
    if (i < n) {
      VELMAR_CHECK(cnoc[i].size() >= 1 && cnoc[i].size() <= 2, "cnoc[i].size() >= 1 && cnoc[i].size() <= 2");
    } else {
      VELMAR_CHECK(cnoc[i].size() == 0, "cnoc[i].size() == 0");
    }
  }
}

}  // namespace

// Returns the index of the first PR CNT group listing the name, else the number of groups. For
// example, "afs" gives 0 and any other name gives 1.
uint32_t get_pr_cnt_group_index(const std::string& name) {
  for (size_t i = 0; i < kPrCntGroups.size(); ++i) {
    if (std::find(kPrCntGroups[i].begin(), kPrCntGroups[i].end(), name) != kPrCntGroups[i].end()) {
      return static_cast<uint32_t>(i);
    }
  }
  return static_cast<uint32_t>(kPrCntGroups.size());
}

VELMAR_HERONDALE::VELMAR_HERONDALE(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument, bool read_device_info)
    : VELMAR_FAMILY_VAR1(argument, owns_argument, read_device_info) {
  m_family_tag = "hd";
}

VELMAR_HERONDALE::~VELMAR_HERONDALE() = default;

// ---------------------------------------------------------------------------
// CNOC grouping.

uint32_t VELMAR_HERONDALE::group_sectors_by_cnoc(std::vector<VELMAR_SECTOR_INFO*>& sectors, uint32_t max_cnoc,
                                                 ZUL_COMMON_XML_ENUM data_type, VELMAR_CNOC_SLOTS& cnoc, bool pr) {
  // cnoc must arrive empty, because only the first n slots are written and check_slots expects the
  // rest to be empty.
  VELMAR_CHECK(max_cnoc >= 1 && max_cnoc <= 4 && sectors.size() > 0,
               "MAX_CNOC >= 1 && MAX_CNOC <= 4 && sectors.size() > 0");
  for (const std::vector<uint32_t>& slot : cnoc) VELMAR_CHECK(slot.size() == 0, "cnoc[i].size() == 0");
  // A small group keeps its cross-column pairs even when slots remain free.
  const bool small = sectors.size() >= 3 && sectors.size() <= 5;
  using pair = std::pair<VELMAR_SECTOR_INFO*, VELMAR_SECTOR_INFO*>;
  // Slots are filled from these lists in this order: same-column pairs, cross-column pairs, split
  // singles, then singles. In every pair the primary comes first.
  std::vector<pair> same_column_pairs;
  std::vector<pair> cross_column_pairs;
  std::vector<VELMAR_SECTOR_INFO*> split_singles;
  std::vector<VELMAR_SECTOR_INFO*> singles;
  // Shares the caller's vector, so sectors placed here disappear from it.
  cnoc_grouping state{sectors, pr, kUnset, {}};

  uint32_t primaries = 0;
  // Each primary takes one slot and at most one partner, so one call places at most 2*max_cnoc
  // sectors. Sectors that find no place stay in the caller's vector.
  while (primaries < max_cnoc && !sectors.empty()) {
    VELMAR_SECTOR_INFO* primary = state.pick_primary();
    if (primary == nullptr) break;
    ++primaries;
    // Under the PR rule every primary shares the index fixed by the first.
    VELMAR_CHECK(!pr || primary == nullptr || get_pr_cnt_group_index(primary->type_name) == state.pr_index,
                 "!pr || primary == nullptr || get_pr_cnt_group_index(primary->sector_type_name) == "
                 "PR_CNT_GROUPS_INDEX");
    // A primary that was the last remaining sector has no partner left and gets a slot to itself.
    if (sectors.empty()) {
      singles.push_back(primary);
    } else if (VELMAR_SECTOR_INFO* partner = state.find_same_column_partner(primary)) {
      same_column_pairs.emplace_back(primary, partner);
    } else if (VELMAR_SECTOR_INFO* other = state.find_other_column_partner(primary)) {
      cross_column_pairs.emplace_back(primary, other);
    } else {
      singles.push_back(primary);
    }
  }
  check_cnoc_count(primaries, max_cnoc, data_type);

  auto slots_needed = [&] {
    return static_cast<uint32_t>(same_column_pairs.size() + cross_column_pairs.size() + singles.size() +
                                 split_singles.size());
  };
  // Outside the small case, cross-column pairs are split from the back into two single slots while
  // slots remain free. Each split adds one slot, so max_cnoc is never passed. For example, with 6
  // sectors, max_cnoc 4, one same-column pair and two cross pairs (3 slots), the last cross pair
  // splits and 4 slots result.
  if (!small) {
    while (slots_needed() < max_cnoc && !cross_column_pairs.empty()) {
      split_singles.push_back(cross_column_pairs.back().first);
      split_singles.push_back(cross_column_pairs.back().second);
      cross_column_pairs.pop_back();
    }
  }
  // Counted before the slots are filled so that no fifth slot is written.
  const uint32_t n = slots_needed();
  check_cnoc_count(n, max_cnoc, data_type);
  uint32_t slot = 0;
  for (const pair& p : same_column_pairs) cnoc[slot++] = {pack(p.first), pack(p.second)};
  for (const pair& p : cross_column_pairs) cnoc[slot++] = {pack(p.first), pack(p.second)};
  for (const VELMAR_SECTOR_INFO* s : split_singles) cnoc[slot++] = {pack(s)};
  for (const VELMAR_SECTOR_INFO* s : singles) cnoc[slot++] = {pack(s)};
  // Returns the number of slots used; the caller decides what to do with any sectors left in its
  // vector.
  return n;
}

uint32_t VELMAR_HERONDALE::assign_group_cnocs(std::vector<uint32_t> group, uint32_t max_cnoc,
                                              ZUL_COMMON_XML_ENUM data_type, VELMAR_CNOC_SLOTS& cnoc, bool pr) {
  // Sizes are checked before any lookup, so an oversized group fails before the database is
  // touched.
  check_group_size(max_cnoc, group.size());
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  m_database->find_cnt_with_data(zul_xml_enum_name(data_type));
  std::vector<VELMAR_SECTOR_INFO*> sectors;
  for (uint32_t coordinate : group) {
    VELMAR_SECTOR_INFO* sector = m_database->select_sector(static_cast<uint16_t>(velmar::unpack_x(coordinate)),
                                                           static_cast<uint16_t>(velmar::unpack_y(coordinate)));
    // Duplicates are detected by the resolved sector, so two coordinates naming the same sector
    // fail here.
    VELMAR_CHECK_F(std::find(sectors.begin(), sectors.end(), sector) == sectors.end(),
                   "Duplicated sector x%dy%d per sector group is detected", static_cast<int>(sector->x),
                   static_cast<int>(sector->y));
    sectors.push_back(sector);
  }
  const uint32_t n = group_sectors_by_cnoc(sectors, max_cnoc, data_type, cnoc, pr);
  check_cnoc_count(n, max_cnoc, data_type);
  // Leftover sectors mean the group could not be placed within max_cnoc slots. For example, with
  // max_cnoc 1 and three sectors, one primary takes one partner and the third is reported. Under
  // the PR rule, a sector of another PR group is also left.
  if (!sectors.empty()) {
    std::string list;
    for (const VELMAR_SECTOR_INFO* sector : sectors) {
      // Builds the list in the form "x1y2, x3y4" for the failure message.
      list = list.empty() ? MEM_DETAIL::stl_raw_sprintf("x%dy%d", static_cast<int>(sector->x), static_cast<int>(sector->y))
                          : MEM_DETAIL::stl_raw_sprintf("%s, x%dy%d", list.c_str(), static_cast<int>(sector->x),
                                                        static_cast<int>(sector->y));
    }
    VELMAR_FAIL_F("Not enough CNOC to group sector(s) [%s] for data %s", list.c_str(), zul_xml_enum_name(data_type));
  }
  return n;
}

// Returns two parallel rows: packed coordinates in slot order, and the slot index of each. For
// example, slots {[A,B],[C]} give [[A,B,C],[0,0,1]].
std::vector<std::vector<uint32_t>> VELMAR_HERONDALE::get_group_order_and_direction(const std::vector<uint32_t>& group,
                                                                                 uint32_t max_cnoc,
                                                                                 ZUL_COMMON_XML_ENUM data_type,
                                                                                 bool pr) {
  check_group_size(max_cnoc, group.size());
  VELMAR_CNOC_SLOTS cnoc;
  const uint32_t n = assign_group_cnocs(group, max_cnoc, data_type, cnoc, pr);
  check_cnoc_count(n, max_cnoc, data_type);
  check_slots(cnoc, n);
  std::vector<std::vector<uint32_t>> result(2);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t coordinate : cnoc[i]) {
      result[0].push_back(coordinate);
      result[1].push_back(i);
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Grouping styles and automatic groups.

uint32_t VELMAR_HERONDALE::get_sector_grouping_style(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping,
                                                     uint32_t style, bool /*table_grouping*/) {
  // A nonzero style passed in wins; 0 picks one by data type. Going by auto_create_sector_groups,
  // 1 is one sector per group, 2 is all sectors in one group, 5 and 6 allow up to four CNOCs, 7
  // and 8 allow one, and 6 and 8 add the PR rule.
  if (style != 0) return style;
  switch (data_type) {
    case ZUL_COMMON_XML_ENUM_BBUS:
      return 2;
    case ZUL_COMMON_XML_ENUM_CRAM:
      return fine_grouping ? 6 : 5;
    case ZUL_COMMON_XML_ENUM_ERAM:
    case ZUL_COMMON_XML_ENUM_REGSCAN:
      return fine_grouping ? 1 : 5;
    case ZUL_COMMON_XML_ENUM_ESRAM_BBUS:
      return 1;
    default:
      return fine_grouping ? 8 : 7;
  }
}

std::vector<std::vector<uint32_t>> VELMAR_HERONDALE::auto_create_sector_groups(
    ZUL_COMMON_XML_ENUM data_type, bool fine_grouping, bool cnoc_only, bool tile_die_only, bool split_test,
    uint32_t style, std::vector<uint32_t> sector_filter, uint32_t /*group_size*/, bool table_grouping) {
  std::vector<std::vector<uint32_t>> groups;
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  const std::string kind = zul_xml_enum_name(data_type);
  style = get_sector_grouping_style(data_type, fine_grouping, style, table_grouping);
  // Style 2 makes one group holding all types of west, then east, test west and test east sectors.
  // Each list is cleared as it is copied, before check_direction_lists_used inspects the lists.
  if (style == 2) {
    velmar::direction_lists lists =
        velmar::get_direction_lists(*m_database, kind, cnoc_only, tile_die_only, split_test, std::move(sector_filter),
                                    "west_data != nullptr && east_data != nullptr && type_count > 0");
    std::vector<uint32_t> group;
    for (std::vector<uint32_t>* direction : {lists.west.get(), lists.east.get(), lists.test_west.get(),
                                             lists.test_east.get()}) {
      for (uint32_t type = 0; type < lists.type_count; ++type) {
        group.insert(group.end(), direction[type].begin(), direction[type].end());
        direction[type].clear();
      }
    }
    // An empty collection adds no group, so the result can be empty.
    if (!group.empty()) groups.push_back(std::move(group));
    velmar::check_direction_lists_used(lists);
  } else if (style == 1) {
    // Style 1 makes one single-sector group per sector, in the row order returned by
    // collect_sectors_by_row.
    for (const VELMAR_SECTOR_INFO* sector :
         velmar::collect_sectors_by_row(*m_database, kind, cnoc_only, tile_die_only, sector_filter)) {
      groups.push_back({pack(sector)});
    }
  } else if (style >= 5 && style <= 8) {
    std::vector<VELMAR_SECTOR_INFO*> candidates =
        velmar::collect_sectors_by_row(*m_database, kind, cnoc_only, tile_die_only, sector_filter);
    const uint32_t max_cnoc = style <= 6 ? 4 : 1;
    const bool pr = style == 6 || style == 8;
    // Each pass starts a fresh grouping, so a later group may fix a different PR group. Every pass
    // places at least one sector, so the list shrinks and the loop ends.
    while (!candidates.empty()) {
      VELMAR_CNOC_SLOTS cnoc;
      const uint32_t n = group_sectors_by_cnoc(candidates, max_cnoc, data_type, cnoc, pr);
      check_cnoc_count(n, max_cnoc, data_type);
      check_slots(cnoc, n);
      std::vector<uint32_t> group;
      for (uint32_t i = 0; i < n; ++i) group.insert(group.end(), cnoc[i].begin(), cnoc[i].end());
      groups.push_back(std::move(group));
    }
  } else {
    // Styles 3, 4 and any above 8 are rejected.
    VELMAR_FAIL_F("Unsupported %s data grouping style %d for auto-creation", kind.c_str(), static_cast<int>(style));
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Data sectors in slot order.

void VELMAR_HERONDALE::rebuild_data_sectors(ZUL_COMMON_XML_ELEMENT* element, bool pr) {
  if (element == nullptr) return;
  const ZUL_COMMON_XML_ENUM kind = element->info.sub_class_type;
  // Only CRAM and ERAM data with entries are reordered; anything else is left as it is.
  if ((kind != ZUL_COMMON_XML_ENUM_CRAM && kind != ZUL_COMMON_XML_ENUM_ERAM) || element->get_childs().empty()) return;
  auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(element);
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  // The checks here assume data->info follows the child list: both empty once every child is
  // removed, and the same size once they are added back.
  VELMAR_CHECK(element->get_childs().size() > 0 && element->get_childs().size() == data->info.size(),
               "childs.size() > 0 && childs.size() == data->info.size()");
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  const VELMAR_CNT_SECTOR_INFO* layout = m_database->find_cnt_with_data(zul_xml_enum_name(kind));
  VELMAR_CHECK(layout != nullptr, "cnt_sector_info != nullptr");
  const std::string cnt_name = layout->cnt_info->name;

  // The entries set aside are owned here until they go back, so a failure
  // in between frees them.
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> backup_childs;
  std::vector<uint32_t> coordinates;
  // Each entry's address is resolved to x and y against the CNT of this data kind. Its coordinate
  // is stored at the same index as its entry in backup_childs, and the lookup below relies on
  // that.
  while (!element->get_childs().empty()) {
    ZUL_COMMON_XML_ELEMENT* child = element->get_childs().front();
    VELMAR_CHECK(child->info.sub_class_type == ZUL_COMMON_XML_ENUM_INFO,
                 "childs.front()->info.sub_class_type == ZUL_COMMON_XML_ENUM_INFO");
    auto* info = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO*>(child);
    VELMAR_CHECK(info != nullptr, "info != nullptr");
    const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
    m_database->get_xy_address_info(by_xy, &info->attribute.xy_address, cnt_name);
    coordinates.push_back(velmar::pack_xy(info->attribute.xy_address.x, info->attribute.xy_address.y));
    element->remove_child(info, false);
    backup_childs.emplace_back(info);
  }
  VELMAR_CHECK(element->get_childs().size() == 0 && data->info.size() == 0,
               "element->get_childs().size() == 0 && data->info.size() == 0");

  VELMAR_CNOC_SLOTS cnoc;
  // Always four CNOCs. Entries that cannot all be placed make assign_group_cnocs fail before any
  // entry goes back. Unused slots are empty and add nothing.
  assign_group_cnocs(coordinates, 4, kind, cnoc, pr);
  for (const std::vector<uint32_t>& slot : cnoc) {
    for (uint32_t coordinate : slot) {
      // Maps a slot coordinate back to its entry through the first matching coordinate. For
      // example, entries A, B, C grouped as [C,A],[B] return as children C, A, B.
      const DWORD sector_index =
          static_cast<DWORD>(std::find(coordinates.begin(), coordinates.end(), coordinate) - coordinates.begin());
      VELMAR_CHECK(sector_index < DWORD(backup_childs.size()) && backup_childs[sector_index] != nullptr,
                   "sector_index < DWORD(backup_childs.size())");
      // release hands each entry back to the element. Releasing does not shrink backup_childs, so
      // the final check compares against the original entry count.
      element->add_child(backup_childs[sector_index].release());
    }
  }
  VELMAR_CHECK(element->get_childs().size() == backup_childs.size() &&
                   element->get_childs().size() == data->info.size(),
               "element->get_childs().size() == backup_childs.size() && element->get_childs().size() == "
               "data->info.size()");
}

// ---------------------------------------------------------------------------
// Limits and CNT validation.

void VELMAR_HERONDALE::check_pr_sector_grouping(uint32_t west, uint32_t east) {
  // Each direction, west and east, may hold at most four PR CRAM/ERAM sectors.
  VELMAR_CHECK_F(west <= 4 && east <= 4,
                 "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 4 sectors, but "
                 "detected %d (WEST) sectors + %d (EAST) sectors",
                 static_cast<int>(west), static_cast<int>(east));
}

bool VELMAR_HERONDALE::validate_cnt_sector(ZUL_COMMON_XML_ENUM data_type, std::vector<uint32_t>& coordinates,
                                           bool /*flag*/) {
  // Any other data type passes unchanged.
  if (data_type != ZUL_COMMON_XML_ENUM_IO_CSR && data_type != ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE) return true;
  const char* kind = zul_xml_enum_name(data_type);
  // The IO sectors: the sector database lists the IO CNT under its data kind
  // IO_CSR, which parameter tables of the IO sector managers address as well.
  const std::vector<std::vector<uint32_t>> groups =
      auto_create_sector_groups(ZUL_COMMON_XML_ENUM_IO_CSR, false, true, false, false, 2, {}, 2, false);
  VELMAR_CHECK(groups.size() == 1 && groups.at(0).size() > 0, "groups.size() == 1 && groups.at(0).size() > 0");
  const std::vector<uint32_t>& io = groups.at(0);
  auto check_io = [&](uint32_t coordinate) {
    VELMAR_CHECK_F(std::find(io.begin(), io.end(), coordinate) != io.end(), "CNT IO Sector x%dy%d for %s is invalid",
                   static_cast<int>(velmar::unpack_x(coordinate)), static_cast<int>(velmar::unpack_y(coordinate)),
                   kind);
  };
  // Every requested coordinate must be one of those IO sectors.
  for (uint32_t coordinate : coordinates) check_io(coordinate);

  const bool hps_phase = (m_bitstream_condition & BITSTREAM_IS_HPS_FIRST_HPS_PHASE) != 0;
  const bool fpga_phase = (m_bitstream_condition & BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) != 0;
  // Without either HPS-first phase flag, the list stays as given.
  if (!hps_phase && !fpga_phase) return true;

  std::string reason;
  std::vector<uint32_t> hps_sectors;
  if (m_zulio_sof_reader == nullptr) {
    reason = "SOF is not defined";
  } else {
    // The HPS part of the design options (a device part is required when
    // there are options).
    const PB::OPTIONS* options = m_zulio_sof_reader->get_option_data();
    // Options without a device part fail rather than being read as "no HPS".
    if (options != nullptr) VELMAR_CHECK(options->has_device(), "option->has_device()");
    const PB::OPTIONS_HPS* hps = options != nullptr && options->device().has_hps() ? &options->device().hps() : nullptr;
    if (hps == nullptr) {
      reason = "Option HPS is not found in SOF";
    } else if (!hps->hps_present() || !hps->hps_ddr_present()) {
      reason = "HPS or HPS DDR not present";
    } else {
      // x3y1 is always an HPS sector; x2y1 is added when the DDR mode is 16 or 32.
      hps_sectors.push_back(velmar::pack_xy(3, 1));
      if (hps->hps_ddr_mode() == 16 || hps->hps_ddr_mode() == 32) hps_sectors.push_back(velmar::pack_xy(2, 1));
    }
  }
  // Without usable HPS data, a note is recorded only in the standalone executable. The result is
  // false in the HPS phase and true in the FPGA phase, with coordinates left unchanged.
  if (!reason.empty()) {
    if (VELMAR_SETTING_MGR::is_standalone_exe()) {
      if (hps_phase) {
        record_message(nullptr, 1, 0, "Skip configuring %s in HPS first HPS phase because %s", kind, reason.c_str());
      } else {
        record_message(nullptr, 1, 0, "Skip %s filtering in HPS first FPGA phase because %s", kind, reason.c_str());
      }
    }
    return !hps_phase;
  }
  // The HPS sectors themselves must be IO sectors.
  for (uint32_t coordinate : hps_sectors) check_io(coordinate);
  // Appends only coordinates not already listed, so no duplicates are added.
  auto append = [&](uint32_t coordinate) {
    if (std::find(coordinates.begin(), coordinates.end(), coordinate) == coordinates.end()) {
      coordinates.push_back(coordinate);
    }
  };
  // The HPS phase adds the HPS sectors to the given list. The FPGA phase adds every IO sector that
  // is not an HPS sector; coordinates already given stay.
  if (hps_phase) {
    for (uint32_t coordinate : hps_sectors) append(coordinate);
  } else {
    for (uint32_t coordinate : io) {
      if (std::find(hps_sectors.begin(), hps_sectors.end(), coordinate) == hps_sectors.end()) append(coordinate);
    }
  }
  // In the HPS phase the list always holds x3y1 by now, so false can come only from the FPGA phase
  // with nothing to add.
  return !coordinates.empty();
}

// ---------------------------------------------------------------------------
// Data channels.

void VELMAR_HERONDALE::assign_sector_channels(VELMAR_CNT_SECTOR_INFO* layout, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                              FBGEN_IBLOCK* top_param_block,
                                              ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, FBGEN_IGROUP* group,
                                              uint32_t /*position*/) {
  VELMAR_CHECK(data != nullptr && m_database != nullptr, "data != nullptr && m_database != nullptr");
  const ZUL_COMMON_XML_ENUM kind = data->get_sub_class_type();
  // Style is chosen by data type alone here: fine grouping off, no explicit style, and
  // table_grouping is ignored.
  const uint32_t style = get_sector_grouping_style(kind, false, 0, true);
  // Only styles 5 and 6 allow four CNOCs. Styles 1 and 2 never use this value.
  const uint32_t max_cnoc = style == 5 || style == 6 ? 4 : 1;
  const bool pr = style == 6 || style == 8;
  const bool cnoc_styles = style >= 5 && style <= 8;
  // The entries in processing order with their slots.
  std::vector<std::pair<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO*, uint32_t>> order;
  if (cnoc_styles) {
    std::vector<uint32_t> group_coordinates;
    // Resolves each entry's address against m_cnt_name so its coordinate can be grouped;
    // coordinates keep the entry order of data->info.
    for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
      const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
      m_database->get_xy_address_info(by_xy, &info->attribute.xy_address, m_cnt_name);
      group_coordinates.push_back(velmar::pack_xy(info->attribute.xy_address.x, info->attribute.xy_address.y));
    }
    const std::vector<std::vector<uint32_t>> group_order_and_direction =
        get_group_order_and_direction(group_coordinates, max_cnoc, kind, pr);
    VELMAR_CHECK(group_order_and_direction.size() == 2 &&
                     group_coordinates.size() == group_order_and_direction[0].size() &&
                     group_coordinates.size() == group_order_and_direction[1].size(),
                 "group_order_and_direction.size() == 2 && group.size() == group_order_and_direction[0].size() && "
                 "group.size() == group_order_and_direction[1].size()");
    for (size_t i = 0; i < group_order_and_direction[0].size(); ++i) {
      // Each ordered coordinate is mapped back to its entry by the first matching coordinate,
      // giving the entry with its slot.
      const auto found = std::find(group_coordinates.begin(), group_coordinates.end(), group_order_and_direction[0][i]);
      VELMAR_CHECK(found != group_coordinates.end(), "found != group.end()");
      order.emplace_back(data->info[static_cast<size_t>(found - group_coordinates.begin())],
                         group_order_and_direction[1][i]);
    }
  } else {
    // Style 1 handles exactly one entry; otherwise only style 2 is allowed. Every entry gets slot
    // 0 in list order.
    if (style == 1) {
      VELMAR_CHECK(data->info.size() == 1, "data->info.size() == 1");
    } else {
      VELMAR_CHECK(style == 2, "style == VELMAR_GROUP_ALL_SECTOR_IN_GROUP_STYLE");
    }
    for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) order.emplace_back(info, 0);
  }

  // The slot selects the CNOC direction: 0 west, 1 east, 2 test west, 3 test east.
  static const ZUL_COMMON_XML_ENUM kDirections[4] = {ZUL_COMMON_XML_ENUM_WEST, ZUL_COMMON_XML_ENUM_EAST,
                                                     ZUL_COMMON_XML_ENUM_TEST_WEST, ZUL_COMMON_XML_ENUM_TEST_EAST};
  uint32_t pr_counts[2] = {0, 0};
  std::string sector_type_name;
  std::vector<uint32_t> processed;
  for (size_t i = 0; i < order.size(); ++i) {
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info = order[i].first;
    const uint32_t slot = order[i].second;
    // Slot must be below 4 because kDirections has only four entries.
    VELMAR_CHECK(slot < 4, "slot < MAX_CNOC");
    resolve_channel_sector(info, layout, sector_type_name, false);
    info->write_attribute_enum("cnoc_dir", kDirections[slot]);
    // The sequence number is the entry's position in processing order, not its original position.
    info->write_attribute_value("group_sector_sequence", static_cast<uint32_t>(i));
    // Channel alternates with the slot: slots 0 and 2 give channel 0, slots 1 and 3 give channel
    // 1.
    const uint32_t channel = slot % 2;
    // The channel text is set only around create_channel_sector_data and cleared right after it.
    m_channel_text = MEM_DETAIL::stl_raw_sprintf(" (DC %d CNOC %d)", static_cast<int>(channel), static_cast<int>(slot));
    // pr_counts is shared by every entry processed in this loop.
    create_channel_sector_data(data, info, top_param_block, settings, group, channel, pr_counts);
    m_channel_text.clear();
    // The coordinate is read after the entry was resolved and processed, so it reflects the
    // address the entry ends with.
    processed.push_back(velmar::pack_xy(info->attribute.xy_address.x, info->attribute.xy_address.y));
  }
  // A last check of the processed order; its result is not used.
  if (cnoc_styles) get_group_order_and_direction(processed, max_cnoc, kind, pr);
}
