// Tests of the herondale grouping styles, automatic sector groups (styles 1,
// 2 and 5 to 8 over the device "hd9" of variant_test_support.h) and the
// reordering of a CRAM or ERAM element's sector entries into CNOC-slot order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "variant_test_support.h"
#include "velmar/assembler/velmar_herondale.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;
using velmar_test::xy;
using Groups = std::vector<std::vector<uint32_t>>;

using HerondaleGroupsTest = velmar_test::HerondaleTest;

// A data element of a kind with one INFO entry per coordinate, addressed by x and y.
std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA> data_element(ZUL_COMMON_XML_ENUM kind,
                                                                 const std::vector<uint32_t>& coordinates) {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA> data(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(kind));
  for (uint32_t c : coordinates) {
    auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
    info->write_attribute_value("x", c & 0xFFFF);
    info->write_attribute_value("y", c >> 16);
    data->add_child(info);
  }
  return data;
}

std::vector<uint32_t> entries_of(const ZUL_COMMON_XML_ELEMENT& element) {
  std::vector<uint32_t> coordinates;
  for (ZUL_COMMON_XML_ELEMENT* child : element.get_childs()) {
    auto* info = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO*>(child);
    coordinates.push_back(info == nullptr ? 0xFFFFFFFFu : xy(info->attribute.xy_address.x, info->attribute.xy_address.y));
  }
  return coordinates;
}

TEST_F(HerondaleGroupsTest, GroupingStyleOfAKind) {
  const struct {
    ZUL_COMMON_XML_ENUM kind;
    bool fine;
    uint32_t style;
    uint32_t expected;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_CRAM, false, 3, 3},        {ZUL_COMMON_XML_ENUM_BBUS, true, 0, 2},
      {ZUL_COMMON_XML_ENUM_CRAM, false, 0, 5},        {ZUL_COMMON_XML_ENUM_CRAM, true, 0, 6},
      {ZUL_COMMON_XML_ENUM_ERAM, false, 0, 5},        {ZUL_COMMON_XML_ENUM_ERAM, true, 0, 1},
      {ZUL_COMMON_XML_ENUM_REGSCAN, true, 0, 1},      {ZUL_COMMON_XML_ENUM_ESRAM_BBUS, false, 0, 1},
      {ZUL_COMMON_XML_ENUM_IO_CSR, false, 0, 7},      {ZUL_COMMON_XML_ENUM_UIB_CSR, true, 0, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hd().get_sector_grouping_style(c.kind, c.fine, c.style, true), c.expected)
        << zul_xml_enum_name(c.kind) << " " << c.fine << " " << c.style;
  }
}

TEST_F(HerondaleGroupsTest, AutomaticGroupsByStyle) {
  const struct {
    ZUL_COMMON_XML_ENUM kind;
    bool fine;
    bool cnoc_only;
    uint32_t style;
    std::vector<uint32_t> filter;
    Groups expected;
  } cases[] = {
      // Style 5 over one column: at most two sectors of a column in a group.
      {ZUL_COMMON_XML_ENUM_CRAM, false, true, 0, {xy(5, 1), xy(5, 2), xy(5, 3), xy(5, 4)},
       {{xy(5, 1), xy(5, 2)}, {xy(5, 3), xy(5, 4)}}},
      // Style 5 forms groups of up to four slots from the candidates in row order.
      {ZUL_COMMON_XML_ENUM_CRAM, false, true, 0, {xy(1, 1), xy(2, 1), xy(1, 2), xy(2, 2), xy(3, 2)},
       {{xy(1, 1), xy(1, 2), xy(2, 1), xy(2, 2), xy(3, 2)}}},
      // BBUS: one group of all its sectors, in direction-list order.
      {ZUL_COMMON_XML_ENUM_BBUS, false, true, 0, {xy(2, 1), xy(1, 1), xy(1, 2)}, {{xy(1, 1), xy(1, 2), xy(2, 1)}}},
      // ESRAM_BBUS: one group per sector, row by row.
      {ZUL_COMMON_XML_ENUM_ESRAM_BBUS, false, true, 0, {}, {{xy(0, 0)}, {xy(1, 0)}, {xy(0, 1)}, {xy(1, 1)}}},
      // CRAM with fine grouping (style 6): "apls"/"afs" sectors never share a group with other types.
      {ZUL_COMMON_XML_ENUM_CRAM, true, true, 0, {xy(1, 3), xy(2, 3), xy(4, 3), xy(5, 3)},
       {{xy(1, 3), xy(2, 3)}, {xy(4, 3), xy(5, 3)}}},
      // Without the rule (style 5) they do.
      {ZUL_COMMON_XML_ENUM_CRAM, false, true, 0, {xy(1, 3), xy(2, 3), xy(4, 3), xy(5, 3)},
       {{xy(1, 3), xy(2, 3), xy(4, 3), xy(5, 3)}}},
      // Style 7: one slot a group, a column pair where the largest column allows.
      {ZUL_COMMON_XML_ENUM_IO_CSR, false, true, 0, {},
       {{xy(1, 0), xy(1, 1)}, {xy(2, 0), xy(2, 1)}, {xy(3, 0), xy(3, 1)}, {xy(0, 0)}}},
      // cnoc_only off takes the IO sector without the CNOC flag too.
      {ZUL_COMMON_XML_ENUM_IO_CSR, false, false, 1, {xy(0, 1), xy(3, 0)}, {{xy(3, 0)}, {xy(0, 1)}}},
      // The SDM (no direction) is never taken.
      {ZUL_COMMON_XML_ENUM_CRAM, false, true, 1, {xy(0, 0), xy(1, 0)}, {{xy(1, 0)}}},
      {ZUL_COMMON_XML_ENUM_CRAM, false, true, 5, {xy(0, 0)}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hd().auto_create_sector_groups(c.kind, c.fine, c.cnoc_only, false, false, c.style, c.filter, 2, false),
              c.expected)
        << zul_xml_enum_name(c.kind) << " fine " << c.fine << " style " << c.style;
  }
  // Every core sector but the SDM, one group each (style 1), in row order.
  const Groups all = hd().auto_create_sector_groups(ZUL_COMMON_XML_ENUM_ERAM, true, true, false, false, 0, {}, 2, false);
  ASSERT_EQ(all.size(), 34u);
  EXPECT_EQ(all.front(), std::vector<uint32_t>{xy(1, 0)});
  EXPECT_EQ(all.back(), std::vector<uint32_t>{xy(6, 4)});
  EXPECT_EQ(internal_error_of([&] {
              hd().auto_create_sector_groups(ZUL_COMMON_XML_ENUM_CRAM, false, true, false, false, 3, {}, 2, false);
            }),
            "Unsupported CRAM data grouping style 3 for auto-creation");
  EXPECT_EQ(internal_error_of([&] {
              hd().auto_create_sector_groups(ZUL_COMMON_XML_ENUM_DIB_BBUS, false, true, false, false, 1, {}, 2, false);
            }),
            "cnt_sector_info != nullptr");
}

TEST_F(HerondaleGroupsTest, DataSectorsRebuiltInSlotOrder) {
  auto cram = data_element(ZUL_COMMON_XML_ENUM_CRAM, {xy(1, 1), xy(2, 1), xy(1, 2)});
  hd().rebuild_data_sectors(cram.get(), false);
  EXPECT_EQ(entries_of(*cram), (std::vector<uint32_t>{xy(1, 1), xy(1, 2), xy(2, 1)}));
  EXPECT_EQ(cram->info.size(), 3u);

  // Six columns: the split pair goes to slots 2 and 3.
  auto eram = data_element(ZUL_COMMON_XML_ENUM_ERAM, {xy(6, 1), xy(5, 1), xy(4, 1), xy(3, 1), xy(2, 1), xy(1, 1)});
  hd().rebuild_data_sectors(eram.get(), false);
  EXPECT_EQ(entries_of(*eram), (std::vector<uint32_t>{xy(6, 1), xy(5, 1), xy(4, 1), xy(3, 1), xy(2, 1), xy(1, 1)}));

  // Other kinds, and elements without entries, are left alone.
  auto bbus = data_element(ZUL_COMMON_XML_ENUM_BBUS, {xy(2, 1), xy(1, 1)});
  hd().rebuild_data_sectors(bbus.get(), false);
  EXPECT_EQ(entries_of(*bbus), (std::vector<uint32_t>{xy(2, 1), xy(1, 1)}));
  auto empty = data_element(ZUL_COMMON_XML_ENUM_CRAM, {});
  hd().rebuild_data_sectors(empty.get(), false);
  EXPECT_TRUE(empty->get_childs().empty());

  std::vector<uint32_t> nine;
  for (uint32_t x = 1; x <= 3; ++x) {
    for (uint32_t y = 1; y <= 3; ++y) nine.push_back(xy(x, y));
  }
  auto too_many = data_element(ZUL_COMMON_XML_ENUM_CRAM, nine);
  EXPECT_EQ(internal_error_of([&] { hd().rebuild_data_sectors(too_many.get(), false); }),
            "MAX_CNOC >= 1 && MAX_CNOC <= 4 && group.size() > 0 && DWORD(group.size()) <= DWORD(MAX_CNOC * 2)");
  auto column = data_element(ZUL_COMMON_XML_ENUM_CRAM, {xy(5, 1), xy(5, 2), xy(5, 3), xy(5, 4)});
  EXPECT_EQ(internal_error_of([&] { hd().rebuild_data_sectors(column.get(), false); }),
            "Not enough CNOC to group sector(s) [x5y3, x5y4] for data CRAM");
  // The PR group rule is the caller's.
  auto mixed = data_element(ZUL_COMMON_XML_ENUM_CRAM, {xy(1, 3), xy(4, 3)});
  EXPECT_EQ(internal_error_of([&] { hd().rebuild_data_sectors(mixed.get(), true); }),
            "Not enough CNOC to group sector(s) [x4y3] for data CRAM");
}

TEST_F(HerondaleGroupsTest, DataSectorsByCnocAddress) {
  // An entry addressed by its CNOC address is resolved to x and y first.
  auto cram = data_element(ZUL_COMMON_XML_ENUM_CRAM, {xy(2, 1)});
  auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
  info->write_attribute_value("cnoc_x", 4 + 8 * 2);
  info->write_attribute_value("cnoc_y", 2 + 4 * 2);
  cram->add_child(info);
  hd().rebuild_data_sectors(cram.get(), false);
  EXPECT_EQ(entries_of(*cram), (std::vector<uint32_t>{xy(2, 1), xy(2, 2)}));

  auto both = data_element(ZUL_COMMON_XML_ENUM_CRAM, {xy(2, 1)});
  dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO*>(both->get_childs().front())->write_attribute_value("cnoc_x", 4);
  EXPECT_NE(internal_error_of([&] { hd().rebuild_data_sectors(both.get(), false); }).find("Invalid address input"),
            std::string::npos);
}

}  // namespace
