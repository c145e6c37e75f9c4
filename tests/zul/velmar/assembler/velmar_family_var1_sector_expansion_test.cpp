// Sector-data expansion of the ASIC, PR and TEST sections: data that lists
// its sectors, the checks of PR modes and opcodes, the multicast filter lists
// and the PR firmware that selects them, and the TEST section's BBUS groups.
// A check failing half-way frees the children already moved (run under asan).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expansion_test_support.h"

namespace {

using velmar_test::data_of;
using velmar_test::internal_error_of;
using velmar_test::make_element;
using velmar_test::xy;

// Exercises how the assembler expands the children of a section element into per-sector data, and
// what it refuses. Each test builds a section from `make_element` and `data_of` children and runs
// one expansion method: `auto_create_sector_data` for ASIC, `auto_create_pr_data` for PR,
// `assign_pr_firmware_mcast_filters` or `auto_create_test_data`. It then checks either the
// resulting child list or the exact failing check text that `internal_error_of` returns. The
// assembler's `m_pr_firmware_mcast_filter` is state shared between these calls. PR expansion
// expects it to hold exactly one empty list on entry, so the tests reset it before each PR run.
class SectorExpansionTest : public velmar_test::ExpansionTest {};

// Writes each name/value pair into the data element in order and hands back the same pointer, so a
// configured child can be built inline inside a section's child list; a later pair with the same
// name is written after an earlier one.
ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* with(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                          const std::vector<std::pair<const char*, const char*>>& attributes) {
  for (const auto& a : attributes) data->write_attribute_string(a.first, a.second);
  return data;
}

TEST_F(SectorExpansionTest, DataModeAndOpcodeChecks) {
  // Each row holds the section, the data kind, its attributes, whether it lists sector xy(0, 1),
  // and the check expected to fail. For example, the first row is an ASIC REGSCAN with no sector
  // and no `sof_label`, so it stops at the `sof_label` check. The second row adds a sector but
  // sets `two_d_compression`, which REGSCAN in ASIC must leave empty.
  const struct {
    ZUL_COMMON_XML_ENUM section;
    ZUL_COMMON_XML_ENUM kind;
    std::vector<std::pair<const char*, const char*>> attributes;
    bool with_sector;
    const char* error;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_REGSCAN,
       {},
       false,
       "!data->attribute.sof_label.empty()"},
      {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_REGSCAN,
       {{"two_d_compression", "OFF"}},
       true,
       "data->is_attribute_empty(\"two_d_compression\")"},
      {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_CRAM,
       {{"sof_label", "A"}, {"two_d_compression", "OFF"}, {"pr_mode", "DENSE"}},
       false,
       "data->attribute.bitline_opcode != ZUL_COMMON_XML_ENUM__INVALID__"},
      {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_CRAM,
       {{"sof_label", "A"}, {"two_d_compression", "OFF"}, {"pr_mode", "NONE"}, {"bitline_opcode", "LUT2_OR"}},
       false,
       "data->is_attribute_empty(\"bitline_opcode\")"},
      {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_ERAM,
       {{"pr_mode", "DENSE"}},
       true,
       "(data->is_attribute_empty(\"pr_mode\") && data->attribute.pr_mode == ZUL_COMMON_XML_ENUM__INVALID__) || "
       "data->attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE"},
      {ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_ERAM,
       {{"two_d_compression", "OFF"}, {"pr_mode", "DENSE"}},
       true,
       "(data->is_attribute_empty(\"pr_mode\") && data->attribute.pr_mode == ZUL_COMMON_XML_ENUM__INVALID__) || "
       "data->attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE"},
      {ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_ERAM,
       {{"two_d_compression", "OFF"}, {"sof_label", "A"}},
       false,
       "!data->attribute.mask_label.empty()"},
      {ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_CRAM,
       {{"two_d_compression", "OFF"}, {"pr_mode", "DENSE"}, {"bitline_opcode", "LUT2_OR"}},
       true,
       "info->active.size()"},
      {ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION,
       ZUL_COMMON_XML_ENUM_CRAM,
       {{"pr_mode", "NONE"}},
       true,
       "!data->is_attribute_empty(\"two_d_compression\")"},
  };
  for (const auto& c : cases) {
    // Restores the single empty filter list on every pass, because an earlier failing case may
    // have left extra lists, and PR expansion refuses any other starting state.
    assembler->m_pr_firmware_mcast_filter = {{}};
    // A NOP moved before the failing data is freed with the new list.
    auto element = section(
        c.section, {make_element(ZUL_COMMON_XML_ENUM_NOP),
                    with(data_of(c.kind, "", c.with_sector ? std::vector<uint32_t>{xy(0, 1)} : std::vector<uint32_t>{}),
                         c.attributes)});
    // `internal_error_of` runs the lambda and returns the text of the check that fails, or an
    // empty string when nothing fails.
    const std::string error = internal_error_of([&] {
      // PR rows go through `auto_create_pr_data` and ASIC rows through `auto_create_sector_data`,
      // both with the same two false flags, so only the section differs between the two paths.
      if (c.section == ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION) {
        assembler->auto_create_pr_data(element.get(), false, false);
      } else {
        assembler->auto_create_sector_data(element.get(), false, false);
      }
    });
    // The kind's name is streamed so that a failing row can be told apart, since several rows
    // share a kind.
    EXPECT_EQ(error, c.error) << zul_xml_enum_name(c.kind);
  }
}

TEST_F(SectorExpansionTest, ListedSectorsPassAndFilterListsSplit) {
  // ERAM without pr_mode becomes SPARSE (the member only); a PR CRAM of
  // sector-level PR needs no ACTIVE; NEW_CNT_MCAST_FILTER opens a new list.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* eram = data_of(ZUL_COMMON_XML_ENUM_ERAM, "", {xy(0, 1)});
  // The second data element lists a different sector, xy(1, 1), so the two can be told apart after
  // expansion.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* regscan = data_of(ZUL_COMMON_XML_ENUM_REGSCAN, "", {xy(1, 1)});
  auto asic = section(ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
                      {eram, make_element(ZUL_COMMON_XML_ENUM_NEW_CNT_MCAST_FILTER), regscan});
  assembler->auto_create_sector_data(asic.get(), false, false);
  // The NEW_CNT_MCAST_FILTER marker is consumed by expansion: only the two data elements remain,
  // in their original order.
  EXPECT_EQ(asic->get_childs(), (std::vector<ZUL_COMMON_XML_ELEMENT*>{eram, regscan}));
  EXPECT_EQ(eram->attribute.pr_mode, ZUL_COMMON_XML_ENUM_SPARSE);
  // Paired with the previous check, this shows that SPARSE lives only in the parsed member while
  // the attribute text stays empty.
  EXPECT_TRUE(eram->is_attribute_empty("pr_mode"));
  // One list is there from the start and the marker adds a second, giving 2.
  EXPECT_EQ(assembler->m_pr_firmware_mcast_filter.size(), 2u);

  assembler->m_pr_firmware_mcast_filter = {{}};
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* cram =
      with(data_of(ZUL_COMMON_XML_ENUM_CRAM, "", {xy(0, 1)}), {{"two_d_compression", "OFF"}, {"pr_mode", "NONE"}});
  auto pr = section(ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, {cram});
  // This CRAM passes with `pr_mode` NONE and a listed sector. By contrast, the DENSE PR CRAM in
  // the table above failed on `info->active.size()`.
  assembler->auto_create_pr_data(pr.get(), false, false);
  EXPECT_EQ(pr->get_childs(), (std::vector<ZUL_COMMON_XML_ELEMENT*>{cram}));

  // The preconditions: one empty filter list.
  auto again = section(ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_NOP)});
  // A first list that already holds xy(0, 0) breaks the one-empty-list precondition. Only the
  // presence of an error is checked, not its text.
  assembler->m_pr_firmware_mcast_filter = {{xy(0, 0)}};
  EXPECT_NE(internal_error_of([&] { assembler->auto_create_pr_data(again.get(), false, false); }), "");
}

TEST_F(SectorExpansionTest, PrFirmwareTakesItsOwnFilterList) {
  // Builds a PR_FIRMWARE element whose file path and `mcast_filter_index` both come from the
  // index, so each one can be traced to its filter list.
  auto firmware = [](uint32_t index) {
    auto* element = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_FIRMWARE>(ZUL_COMMON_XML_ENUM_PR_FIRMWARE);
    element->write_attribute_string("filepath", "pr_" + std::to_string(index) + ".hex");
    element->write_attribute_value("mcast_filter_index", index);
    return element;
  };
  // List 0 holds xy(0, 1) and list 1 holds xy(1, 1). `firmware(0)` and `firmware(1)` below select
  // them by index.
  assembler->m_pr_firmware_mcast_filter = {{xy(0, 1)}, {xy(1, 1)}};
  auto pr =
      section(ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, {firmware(0), make_element(ZUL_COMMON_XML_ENUM_NOP), firmware(1)});
  assembler->assign_pr_firmware_mcast_filters(pr.get());
  std::vector<std::string> paths;
  std::vector<std::vector<uint32_t>> filters;
  for (const ZUL_COMMON_XML_ELEMENT* child : pr->get_childs()) {
    // After assignment no PR_FIRMWARE child is left. The loop gathers FIRMWARE file paths and the
    // sectors of each CASTING_ACTION's addresses.
    EXPECT_NE(child->info.sub_class_type, ZUL_COMMON_XML_ENUM_PR_FIRMWARE);
    if (auto* f = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE*>(child))
      paths.push_back(f->attribute.filepath);
    if (auto* cast = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION*>(child)) {
      std::vector<uint32_t> sectors;
      for (const auto* address : cast->address)
        sectors.push_back(xy(address->attribute.xy_address.x, address->attribute.xy_address.y));
      filters.push_back(sectors);
    }
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"pr_0.hex", "pr_1.hex"}));
  // The ASSERT guards the indexing that follows. Only the first casting list is pinned; it must
  // match list 0, selected by `firmware(0)`.
  ASSERT_GE(filters.size(), 2u);
  EXPECT_EQ(filters[0], (std::vector<uint32_t>{xy(0, 1)}));

  // Two lists are still seeded, so index 2 fails `2 < 2`.
  auto bad = section(ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_NOP), firmware(2)});
  EXPECT_EQ(internal_error_of([&] { assembler->assign_pr_firmware_mcast_filters(bad.get()); }),
            "pr_firmware->attribute.mcast_filter_index < DWORD(m_pr_firmware_mcast_filter.size())");
}

TEST_F(SectorExpansionTest, TestSectionBbusGroupsAndRefusedKinds) {
  // Builds a BBUS data element and writes `cnoc4` only when a text is given, so that `nullptr`
  // leaves the attribute absent.
  auto bbus = [](const char* cnoc4) {
    auto* data = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(ZUL_COMMON_XML_ENUM_BBUS);
    if (cnoc4 != nullptr) data->write_attribute_string("cnoc4", cnoc4);
    return data;
  };
  // One group of two sectors, read by the assembler as it expands BBUS data.
  assembler->groups = std::vector<std::vector<uint32_t>>{{xy(0, 1), xy(1, 1)}};
  auto test = section(ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION, {bbus("false"), bbus(nullptr)});
  assembler->auto_create_test_data(test.get());
  // Expansion makes one group call per BBUS child: `cnoc4` "false" gives `split_test` false, and
  // an absent `cnoc4` gives true.
  ASSERT_EQ(assembler->group_calls.size(), 2u);
  EXPECT_FALSE(assembler->group_calls[0].split_test);
  EXPECT_TRUE(assembler->group_calls[1].split_test);
  ASSERT_EQ(test->get_child_count(), 2u);
  // The first expanded child holds two children, the same count as the two sectors in the only
  // group.
  EXPECT_EQ(test->get_childs()[0]->get_child_count(), 2u);

  // With two groups, BBUS expansion stops on the `groups.size() == 1` check.
  assembler->groups = std::vector<std::vector<uint32_t>>{{xy(0, 1)}, {xy(1, 1)}};
  auto two = section(ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_NOP), bbus(nullptr)});
  EXPECT_EQ(internal_error_of([&] { assembler->auto_create_test_data(two.get()); }), "groups.size() == 1");

  auto pr_firmware =
      section(ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND)});
  // The same check refuses both PR_FIRMWARE and PR_CRAM_WORKAROUND in a TEST section; this element
  // is the workaround kind.
  EXPECT_EQ(internal_error_of([&] { assembler->auto_create_test_data(pr_firmware.get()); }),
            "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type != "
            "ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND");
  auto taskel = section(ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE)});
  // TASKEL_FIRMWARE is refused by the ASIC expansion itself.
  EXPECT_EQ(internal_error_of([&] { assembler->auto_create_sector_data(taskel.get(), false, false); }),
            "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE");
}

TEST_F(SectorExpansionTest, KnownKindsWithoutARuleAreRefusedInAsicAndPr) {
  // Confirming that the database knows CRAM_HIPI makes the error below come from the missing
  // expansion rule, not from an unknown data type.
  ASSERT_TRUE(assembler->database_has_data_type("CRAM_HIPI"));
  auto asic = section(ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
                      {make_element(ZUL_COMMON_XML_ENUM_NOP), make_element(ZUL_COMMON_XML_ENUM_CRAM_HIPI)});
  EXPECT_EQ(internal_error_of([&] { assembler->auto_create_sector_data(asic.get(), false, false); }),
            "Unsupported CRAM_HIPI PR data for auto-creation");
  // The PR section has no writeback rule.
  if (assembler->database_has_data_type("REGSCAN")) {
    // Reset to one empty list before PR expansion, as every PR run here requires.
    assembler->m_pr_firmware_mcast_filter = {{}};
    auto pr = section(ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, {make_element(ZUL_COMMON_XML_ENUM_REGSCAN)});
    EXPECT_EQ(internal_error_of([&] { assembler->auto_create_pr_data(pr.get(), false, false); }),
              "Unsupported REGSCAN PR data for auto-creation");
  }
}

}  // namespace
