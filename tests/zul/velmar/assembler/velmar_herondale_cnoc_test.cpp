// Tests of the herondale CNOC grouping: how a list of sectors is formed into
// one group of up to four CNOC slots (column pairs, cross-column pairs, the
// split of the last cross pair in a group that is not small), the PR group
// rule, the placing of a given group and its processing order. The device is
// "hd9" of variant_test_support.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "variant_test_support.h"
#include "velmar/assembler/velmar_herondale.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::xy;
using Slots = std::vector<std::vector<uint32_t>>;

class HerondaleCnocTest : public velmar_test::HerondaleTest {
 protected:
  // The used slots of a group placed by assign_group_cnocs.
  Slots place(const std::vector<uint32_t>& group, uint32_t max_cnoc, bool pr = false) {
    VELMAR_CNOC_SLOTS cnoc;
    const uint32_t n = hd().assign_group_cnocs(group, max_cnoc, ZUL_COMMON_XML_ENUM_CRAM, cnoc, pr);
    for (uint32_t i = n; i < 4; ++i) EXPECT_TRUE(cnoc[i].empty()) << i;
    return Slots(cnoc.begin(), cnoc.begin() + n);
  }
};

TEST_F(HerondaleCnocTest, PrCntGroupIndex) {
  EXPECT_EQ(get_pr_cnt_group_index("apls"), 0u);
  EXPECT_EQ(get_pr_cnt_group_index("afs"), 0u);
  EXPECT_EQ(get_pr_cnt_group_index("fs"), 1u);
  EXPECT_EQ(get_pr_cnt_group_index(""), 1u);
}

TEST_F(HerondaleCnocTest, GroupsPlacedIntoSlots) {
  const struct {
    std::vector<uint32_t> group;
    uint32_t max_cnoc;
    Slots slots;
  } cases[] = {
      // Two columns of two: each primary pairs within its column.
      {{xy(1, 1), xy(1, 2), xy(2, 1), xy(2, 2)}, 4, {{xy(1, 1), xy(1, 2)}, {xy(2, 1), xy(2, 2)}}},
      // Six columns of one: three cross-column pairs; the group is not small, so the last is split.
      {{xy(1, 1), xy(2, 1), xy(3, 1), xy(4, 1), xy(5, 1), xy(6, 1)},
       4,
       {{xy(1, 1), xy(2, 1)}, {xy(3, 1), xy(4, 1)}, {xy(5, 1)}, {xy(6, 1)}}},
      // Five columns of one (a small group): two pairs and a single, not split.
      {{xy(1, 1), xy(2, 1), xy(3, 1), xy(4, 1), xy(5, 1)}, 4, {{xy(1, 1), xy(2, 1)}, {xy(3, 1), xy(4, 1)}, {xy(5, 1)}}},
      // Two columns (not small): split; three columns (small): kept.
      {{xy(1, 1), xy(2, 1)}, 4, {{xy(1, 1)}, {xy(2, 1)}}},
      {{xy(1, 1), xy(2, 1), xy(3, 1)}, 4, {{xy(1, 1), xy(2, 1)}, {xy(3, 1)}}},
      // The largest column gives the first primary (equal sizes keep their order).
      {{xy(1, 1), xy(2, 1), xy(2, 2), xy(3, 1), xy(3, 2), xy(4, 1)},
       4,
       {{xy(2, 1), xy(2, 2)}, {xy(3, 1), xy(3, 2)}, {xy(1, 1)}, {xy(4, 1)}}},
      // One slot: one or two sectors.
      {{xy(2, 4), xy(3, 4)}, 1, {{xy(2, 4), xy(3, 4)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.group));
    EXPECT_EQ(place(c.group, c.max_cnoc), c.slots);
  }
  // A column pair prefers the primary's type: x6y1 pairs with x6y3, and the
  // "pls" sector x6y2 finds no slot (its column is taken).
  EXPECT_EQ(internal_error_of([&] { place({xy(6, 1), xy(6, 2), xy(6, 3)}, 4); }),
            "Not enough CNOC to group sector(s) [x6y2] for data CRAM");
  // A partner of another column never comes from a used column.
  EXPECT_EQ(internal_error_of([&] { place({xy(1, 1), xy(2, 1), xy(2, 2), xy(3, 1), xy(3, 2), xy(3, 4)}, 4); }),
            "Not enough CNOC to group sector(s) [x3y4] for data CRAM");
}

TEST_F(HerondaleCnocTest, OneColumnOfFourLeavesSectorsOver) {
  // Direct grouping: slot 0 takes x5y1 and x5y2; the next primary would need another column.
  VELMAR_DATABASE* db = hd().get_database();
  db->find_cnt_with_data("CRAM");
  std::vector<VELMAR_SECTOR_INFO*> sectors;
  for (uint16_t y = 1; y <= 4; ++y) sectors.push_back(db->select_sector(5, y));
  VELMAR_CNOC_SLOTS cnoc;
  EXPECT_EQ(hd().group_sectors_by_cnoc(sectors, 4, ZUL_COMMON_XML_ENUM_CRAM, cnoc, false), 1u);
  EXPECT_EQ(cnoc[0], (std::vector<uint32_t>{xy(5, 1), xy(5, 2)}));
  ASSERT_EQ(sectors.size(), 2u);
  EXPECT_EQ(sectors[0]->y, 3);
  EXPECT_EQ(sectors[1]->y, 4);
  EXPECT_EQ(internal_error_of([&] { place({xy(5, 1), xy(5, 2), xy(5, 3), xy(5, 4)}, 4); }),
            "Not enough CNOC to group sector(s) [x5y3, x5y4] for data CRAM");
}

TEST_F(HerondaleCnocTest, PrGroupRule) {
  // "apls"/"afs" and other types never share a group; the first sector decides.
  // x1y3 and x3y3 are "apls", x2y3 "afs": one PR CNT group; the partner of the primary's type comes first.
  EXPECT_EQ(place({xy(1, 3), xy(2, 3), xy(3, 3)}, 4, true), (Slots{{xy(1, 3), xy(3, 3)}, {xy(2, 3)}}));
  EXPECT_EQ(internal_error_of([&] { place({xy(1, 3), xy(4, 3)}, 4, true); }),
            "Not enough CNOC to group sector(s) [x4y3] for data CRAM");
  EXPECT_EQ(internal_error_of([&] { place({xy(4, 3), xy(5, 3), xy(1, 3), xy(2, 3)}, 4, true); }),
            "Not enough CNOC to group sector(s) [x1y3, x2y3] for data CRAM");
  // Without the rule they mix.
  EXPECT_EQ(place({xy(1, 3), xy(4, 3)}, 4, false), (Slots{{xy(1, 3)}, {xy(4, 3)}}));
}

TEST_F(HerondaleCnocTest, PreconditionsAndDuplicates) {
  const std::string size =
      "MAX_CNOC >= 1 && MAX_CNOC <= 4 && group.size() > 0 && DWORD(group.size()) <= DWORD(MAX_CNOC * 2)";
  std::vector<uint32_t> nine;
  for (uint32_t x = 1; x <= 3; ++x) {
    for (uint32_t y = 1; y <= 3; ++y) nine.push_back(xy(x, y));
  }
  EXPECT_EQ(internal_error_of([&] { place({xy(1, 1), xy(2, 1), xy(3, 1)}, 1); }), size);
  EXPECT_EQ(internal_error_of([&] { place(nine, 4); }), size);
  EXPECT_EQ(internal_error_of([&] { place({}, 4); }), size);
  EXPECT_EQ(internal_error_of([&] { place({xy(1, 1)}, 5); }), size);
  EXPECT_EQ(internal_error_of([&] { hd().get_group_order_and_direction(nine, 4, ZUL_COMMON_XML_ENUM_CRAM, false); }),
            size);
  EXPECT_EQ(internal_error_of([&] { place({xy(1, 1), xy(2, 2), xy(1, 1)}, 4); }),
            "Duplicated sector x1y1 per sector group is detected");
  std::vector<VELMAR_SECTOR_INFO*> none;
  VELMAR_CNOC_SLOTS cnoc;
  EXPECT_EQ(internal_error_of([&] { hd().group_sectors_by_cnoc(none, 4, ZUL_COMMON_XML_ENUM_CRAM, cnoc, false); }),
            "MAX_CNOC >= 1 && MAX_CNOC <= 4 && sectors.size() > 0");
}

TEST_F(HerondaleCnocTest, OrderAndSlotOfEachSector) {
  // The order in which a style-5 data element's entries x1y1, x2y1, x1y2 are processed, and their slots.
  EXPECT_EQ(hd().get_group_order_and_direction({xy(1, 1), xy(2, 1), xy(1, 2)}, 4, ZUL_COMMON_XML_ENUM_CRAM, false),
            (std::vector<std::vector<uint32_t>>{{xy(1, 1), xy(1, 2), xy(2, 1)}, {0, 0, 1}}));
  EXPECT_EQ(hd().get_group_order_and_direction({xy(1, 1), xy(2, 1), xy(3, 1), xy(4, 1), xy(5, 1), xy(6, 1)}, 4,
                                               ZUL_COMMON_XML_ENUM_CRAM, false),
            (std::vector<std::vector<uint32_t>>{{xy(1, 1), xy(2, 1), xy(3, 1), xy(4, 1), xy(5, 1), xy(6, 1)},
                                                {0, 0, 1, 1, 2, 3}}));
  // Style 8: an "apls" sector and one of another type cannot share the one slot.
  EXPECT_EQ(internal_error_of([&] {
              hd().get_group_order_and_direction({xy(1, 3), xy(4, 3)}, 1, ZUL_COMMON_XML_ENUM_CRAM, true);
            }),
            "Not enough CNOC to group sector(s) [x4y3] for data CRAM");
}

}  // namespace
