// The PR CRAM workaround: which sectors of the included labels get the extra
// fixed-pattern CRAM data, the frame-range checks, and that a check failing
// half-way leaves every element with one owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expansion_test_support.h"

namespace {

using velmar_test::data_of;
using velmar_test::internal_error_of;
using velmar_test::make_element;
using velmar_test::OwnedList;
using velmar_test::xy;

class PrCramWorkaroundTest : public velmar_test::ExpansionTest {
 protected:
  // Runs the workaround over the list; the workaround element is the test's.
  void run(OwnedList& owned, const std::string& include, const std::string& frames, const std::string& exclude = "") {
    std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_CRAM_WORKAROUND> workaround(
        make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_CRAM_WORKAROUND>(ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND));
    workaround->write_attribute_string("include", include);
    workaround->write_attribute_string("frames", frames);
    if (!exclude.empty()) workaround->write_attribute_string("exclude", exclude);
    assembler->auto_create_pr_cram_workaround(owned.list, workaround.get());
  }
  // CRAM data of label A over (1,2), (1,3), (2,2), of B over (1,3) and, when asked, of C over (2,2).
  void fill(OwnedList& owned, bool with_c) {
    owned.list.push_back(data_of(ZUL_COMMON_XML_ENUM_CRAM, "A", {xy(1, 2), xy(1, 3), xy(2, 2)}));
    owned.list.push_back(data_of(ZUL_COMMON_XML_ENUM_CRAM, "B", {xy(1, 3)}));
    if (with_c) owned.list.push_back(data_of(ZUL_COMMON_XML_ENUM_CRAM, "C", {xy(2, 2)}));
  }
  // The sectors of a made data element and the frame pairs of each.
  static std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> sectors(
      const ZUL_COMMON_XML_ELEMENT* element) {
    auto* data = dynamic_cast<const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(element);
    std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> result;
    if (data == nullptr) return result;
    for (const auto* info : data->info) {
      std::vector<std::pair<uint32_t, uint32_t>> frames;
      for (const auto* active : info->active)
        frames.emplace_back(active->attribute.start_frame, active->attribute.end_frame);
      result.emplace_back(xy(info->attribute.xy_address.x, info->attribute.xy_address.y), frames);
    }
    return result;
  }
};

TEST_F(PrCramWorkaroundTest, SectorsOfIncludedLabelsNoOtherDataUses) {
  using Frames = std::vector<std::pair<uint32_t, uint32_t>>;
  const Frames two = {{96, 100}, {200, 300}};
  {
    // Without exclude: B's sector (1,3) is taken away.
    OwnedList owned;
    fill(owned, false);
    run(owned, "A", "96 100 200 300");
    ASSERT_EQ(owned.list.size(), 4u);
    auto* made = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(owned.list[2]);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ZUL_COMMON_XML_ELEMENT::info.sub_class_type, ZUL_COMMON_XML_ENUM_CRAM);
    EXPECT_EQ(made->attribute.sof_label, "__THIS_IS_AUTO_PR_WORKAROUND__");
    EXPECT_EQ(made->attribute_info[made->get_attribute_index("pr_mode")].text, "SPARSE");
    EXPECT_EQ(made->attribute.bitline_opcode, ZUL_COMMON_XML_ENUM_LUT2_OR);
    EXPECT_EQ(made->attribute_info[made->get_attribute_index("two_d_compression")].text, "OFF");
    EXPECT_EQ(made->attribute_info[made->get_attribute_index("enable_s4")].text, "OFF");
    EXPECT_TRUE(made->is_attribute_empty("second_sof_label"));
    ASSERT_EQ(made->info.size(), 2u);
    EXPECT_EQ(made->info[0]->attribute.data_source.data_pattern, ZUL_COMMON_XML_ENUM_FIX);
    EXPECT_EQ(sectors(made), (decltype(sectors(made)){{xy(1, 2), two}, {xy(2, 2), two}}));
    EXPECT_EQ(owned.list[3]->info.sub_class_type, ZUL_COMMON_XML_ENUM_FLUSH);
  }
  {
    // With exclude naming C only: C's (2,2) goes, B's (1,3) stays in.
    OwnedList owned;
    fill(owned, true);
    run(owned, "A", "96 100", "C");
    ASSERT_EQ(owned.list.size(), 5u);
    EXPECT_EQ(sectors(owned.list[3]),
              (decltype(sectors(owned.list[3])){{xy(1, 2), {{96, 100}}}, {xy(1, 3), {{96, 100}}}}));
    EXPECT_EQ(owned.list[4]->info.sub_class_type, ZUL_COMMON_XML_ENUM_FLUSH);
  }
  {
    // An INFO's own label counts over its data element's; ERAM is passed over;
    // two included elements sharing a sector: it belongs to the first.
    OwnedList owned;
    owned.list.push_back(data_of(ZUL_COMMON_XML_ENUM_CRAM, "X", {xy(0, 1)}));
    auto* own = static_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(owned.list[0]);
    own->info[0]->write_attribute_string("sof_label", "A");
    owned.list.push_back(data_of(ZUL_COMMON_XML_ENUM_ERAM, "A", {xy(5, 5)}));
    owned.list.push_back(data_of(ZUL_COMMON_XML_ENUM_CRAM, "A", {xy(0, 1), xy(0, 2)}));
    run(owned, "A", "96 96");
    ASSERT_EQ(owned.list.size(), 6u);
    EXPECT_EQ(sectors(owned.list[3]), (decltype(sectors(owned.list[3])){{xy(0, 1), {{96, 96}}}}));
    EXPECT_EQ(sectors(owned.list[4]), (decltype(sectors(owned.list[4])){{xy(0, 2), {{96, 96}}}}));
    // A second workaround sees the made data as ordinary CRAM of its own label.
    run(owned, "A", "96 96");
    EXPECT_EQ(owned.list.size(), 6u);
    run(owned, "A|__THIS_IS_AUTO_PR_WORKAROUND__", "96 96");
    EXPECT_EQ(owned.list.size(), 9u);  // two more data elements and a FLUSH
  }
  {
    // Nothing qualifies: nothing appended, not even the FLUSH.
    OwnedList owned;
    fill(owned, false);
    owned.list.push_back(data_of(ZUL_COMMON_XML_ENUM_CRAM, "", {xy(1, 2), xy(2, 2)}));
    run(owned, "A", "96 100");
    EXPECT_EQ(owned.list.size(), 3u);
    run(owned, "Z", "96 100");
    EXPECT_EQ(owned.list.size(), 3u);
  }
}

TEST_F(PrCramWorkaroundTest, FrameRangesAscendFrom96AndChecksLeakNothing) {
  const struct {
    const char* frames;
    const char* error;
  } cases[] = {
      {"95 100", "95 must be greater than 95"},
      {"100 90", "frame.at(0) <= frame.at(1)"},
      {"96 100 100 120", "100 must be greater than 100"},
      {"96 100 200", "frame.size() == 2"},
  };
  for (const auto& c : cases) {
    OwnedList owned;
    fill(owned, false);
    // The made data element is in the list when its frame check fails.
    EXPECT_EQ(internal_error_of([&] { run(owned, "A", c.frames); }), c.error) << c.frames;
  }
  OwnedList owned;
  fill(owned, false);
  EXPECT_EQ(internal_error_of([&] { run(owned, "", "96 100"); }), "workaround->attribute.include.size()");
  EXPECT_EQ(internal_error_of([&] { run(owned, "A", ""); }), "workaround->attribute.frames.size()");
  owned.list.push_back(make_element(ZUL_COMMON_XML_ENUM_CRAM));
  EXPECT_EQ(internal_error_of([&] { run(owned, "A", "96 100"); }), "data->info.size()");
}

}  // namespace
