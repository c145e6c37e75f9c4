// Section expansion of the family assembler: the at-most-once rule per
// section loop, the section names and reported settings, the filter of typed
// CNOC delay actions and the hand-over of data elements to the family's
// sector rebuild. The devices are small snippets of the device database: a
// braskel "bk5" and the herondale "hd9", each with a core sector grid only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "variant_test_support.h"
#include "velmar/assembler/velmar_braskel.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;

// The braskel family (whose sector groups the CNT filter asks for) with the
// rebuild hook recorded.
class RecordingAssembler : public VELMAR_BRASKEL {
 public:
  // The fixture resets the assembler before it replaces the argument, so an assembler never
  // outlives the argument it was built from.
  explicit RecordingAssembler(VELMAR_BRASKEL_ARG* argument) : VELMAR_BRASKEL(argument, 0, false) {}
  // Records the element's sub-class kind and the flag in call order instead of rebuilding, and
  // never calls the base rebuild, so a test can compare exactly which data elements reached the
  // hook and with which flag.
  void rebuild_data_sectors(ZUL_COMMON_XML_ELEMENT* element, bool pr) override {
    rebuilds.emplace_back(element->info.sub_class_type, pr);
  }
  // One entry per hook call, in call order; it starts empty for each assembler that use() creates.
  std::vector<std::pair<ZUL_COMMON_XML_ENUM, bool>> rebuilds;
};

std::string braskel_snippet() {
  // Four default-constructed sectors form bk5's only grid, so data kinds without a grid on the
  // device, such as the DIB element below, find no sectors.
  std::vector<velmar_test::GridSector> core(4);
  return velmar_test::device_snippet(905, "BK5", "braskel", "bk5", velmar_test::grid_block("SECTOR", 2, core));
}

class SectionExpansionTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // Both devices go into one database so that use() can switch a test between bk5 and hd9
    // without rebuilding the database.
    velmar_test::use_device_database(temp_dir(), braskel_snippet() + velmar_test::herondale_snippet(), true);
    use("bk5");
  }
  void TearDown() override {
    // Released before the base tear-down, so the assembler is gone before the base fixture cleans
    // up what it set up.
    assembler.reset();
    VelmarTest::TearDown();
  }
  void use(const std::string& device) {
    // The old assembler goes first because it was built on the argument that the next line
    // replaces.
    assembler.reset();
    argument = velmar_test::make_argument(device);
    argument->customized_xml = 0;  // no automatic comments in front of the children
    assembler = std::make_unique<RecordingAssembler>(argument.get());
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    // The generator is created and the tracker started on every switch of device; expand_section
    // reads this tracker, and the first test checks that expansion sets its bitstream_type_name.
    assembler->create_generator(factory.get(), true);
    assembler->start_section_tracker("");
  }
  // A section of a kind holding one NOP (the CMF section none); owned by the test.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> section(ZUL_COMMON_XML_ENUM kind) {
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> element(make_element(kind));
    // A CMF section stays childless, which is why the reporting test expects its first and last
    // iterators to stay unchanged.
    if (kind != ZUL_COMMON_XML_ENUM_CMF_SECTION) element->add_child(make_element(ZUL_COMMON_XML_ENUM_NOP));
    return element;
  }
  ZUL_COMMON_XML_ELEMENT* delay(const std::string& type) {
    ZUL_COMMON_XML_ELEMENT* action = make_element(ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION);
    // With an empty type the action gets no type attribute at all; the filter test shows that such
    // an untyped action is always kept.
    if (!type.empty()) action->write_attribute_string("type", type);
    return action;
  }
  bool expand(ZUL_COMMON_XML_ELEMENT* element, bool first_child, bool pr_sector_group = false) {
    // Settings and both iterators are reset before each call, so nothing reported by an earlier
    // expansion can pass for a result of this one; value-initialised first and last compare equal,
    // and that equality means "no children reported".
    settings.clear();
    first = last = {};
    // first_child true opens a new section loop and clears the per-loop counters; false counts the
    // section in the loop that is already open.
    return assembler->expand_section(element, first, last, settings, first_child, pr_sector_group, false);
  }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<RecordingAssembler> assembler;
  std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO> settings;
  // Bounds of the children range reported by the last expansion; they stay equal when a section
  // reports no children.
  std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator first;
  std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator last;
};

TEST_F(SectionExpansionTest, EachMainKindOncePerLoopTestAndNonSections) {
  const struct {
    ZUL_COMMON_XML_ENUM kind;
    const char* name;
    const char* second;  // the error of a second section in the loop; empty: accepted
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, "IO", "io_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION, "CORE", "fpga_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, "PR", "pr_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, "ASIC", "asic_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_HPIO_MAIN_SECTION, "HPIO", "hpio_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_DCIO_MAIN_SECTION, "DCIO", "dcio_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_HPS_MAIN_SECTION, "HPS", "hps_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_FBRC_MAIN_SECTION, "FBRC", "fbrc_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_DPB_MAIN_SECTION, "DPB", "dpb_main_section == 0"},
      {ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION, "TEST", ""},
      {ZUL_COMMON_XML_ENUM_CMF_SECTION, "CMF", "cmf_section == 0"},
  };
  for (const auto& c : cases) {
    auto one = section(c.kind);
    auto two = section(c.kind);
    // first_child true starts a new loop, so each case begins with cleared counters even though
    // the previous case counted a section.
    ASSERT_TRUE(expand(one.get(), true)) << c.name;
    EXPECT_EQ(assembler->get_tracker()->bitstream_type_name, c.name);
    // A second section of the same kind in the same loop raises an internal error naming its
    // counter; the TEST kind has an empty expected text, because it may occur more than once.
    EXPECT_EQ(internal_error_of([&] { expand(two.get(), false); }), c.second) << c.name;
    // A new loop starts from cleared counters.
    EXPECT_TRUE(expand(two.get(), true)) << c.name;
  }
  // Other kinds are no section; the counters are untouched by them.
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> settings_element(make_element(ZUL_COMMON_XML_ENUM_SETTINGS));
  // A SETTINGS element is not a section, so expansion returns false.
  EXPECT_FALSE(expand(settings_element.get(), true));
  // IO is accepted with first_child false because the loop last opened, by the CMF case, counted
  // no IO section, and the SETTINGS element did not count one.
  EXPECT_TRUE(expand(io.get(), false));
}

TEST_F(SectionExpansionTest, CountersBelongToTheAssembler) {
  // Two requests interleaved: each keeps its own at-most-once rule.
  auto other_argument = velmar_test::make_argument("bk5");
  // A second assembler with its own argument, generator and tracker, set up the same way use()
  // sets up the fixture's assembler.
  RecordingAssembler other(other_argument.get());
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  other.create_generator(factory.get(), true);
  other.start_section_tracker("");
  auto mine = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  auto theirs = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  auto theirs_core = section(ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION);
  ASSERT_TRUE(expand(mine.get(), true));
  std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO> other_settings;
  // The other assembler's loop opens with a core section, and its IO section is then accepted even
  // though the fixture's assembler has already counted an IO section, so the counters are not
  // shared between instances.
  EXPECT_TRUE(other.expand_section(theirs_core.get(), first, last, other_settings, true, false, false));
  EXPECT_TRUE(other.expand_section(theirs.get(), first, last, other_settings, false, false, false));
  auto second = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  // The fixture's own count is still in force after the other assembler's calls.
  EXPECT_EQ(internal_error_of([&] { expand(second.get(), false); }), "io_main_section == 0");
}

TEST_F(SectionExpansionTest, ReportedChildsAndSettings) {
  const struct {
    ZUL_COMMON_XML_ENUM kind;
    bool settings_reported;
    bool childs_reported;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, true, true},  {ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION, true, true},
      {ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, true, true},  {ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION, true, true},
      {ZUL_COMMON_XML_ENUM_FBRC_MAIN_SECTION, true, true}, {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, false, true},
      {ZUL_COMMON_XML_ENUM_DPB_MAIN_SECTION, false, true}, {ZUL_COMMON_XML_ENUM_CMF_SECTION, false, false},
  };
  for (const auto& c : cases) {
    auto element = section(c.kind);
    if (c.kind != ZUL_COMMON_XML_ENUM_CMF_SECTION) {
      // compression is written before dump_golden, yet the expected settings list has dump_golden
      // first, so the reported order does not follow the order the attributes were written in.
      element->write_attribute_string("compression", "false");
      element->write_attribute_string("dump_golden", "golden.txt");
    }
    ASSERT_TRUE(expand(element.get(), true));
    if (c.settings_reported) {
      ASSERT_EQ(settings.size(), 2u) << zul_xml_enum_name(c.kind);
      EXPECT_EQ(settings[0].name, "dump_golden");  // declaration order
      EXPECT_EQ(settings[0].text, "golden.txt");
      EXPECT_EQ(settings[1].name, "compression");
      EXPECT_EQ(settings[1].text, "false");
    } else {
      EXPECT_TRUE(settings.empty()) << zul_xml_enum_name(c.kind);
    }
    if (c.childs_reported) {
      // The single reported child is the NOP that section() added.
      ASSERT_EQ(last - first, 1) << zul_xml_enum_name(c.kind);
      EXPECT_EQ(*first, element->get_childs().front());
    } else {
      EXPECT_EQ(first, last);  // left as the test set them
    }
  }
}

TEST_F(SectionExpansionTest, WrongElementClassesAreRefused) {
  // A main-section kind made by another class, and a delay action that is not of its class.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> fw_file(make_element(ZUL_COMMON_XML_ENUM_FW_FILE));
  // The kind says IO main section, but the element was made as a firmware file, so the cast to a
  // section class fails with the "section != nullptr" check.
  fw_file->info.sub_class_type = ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION;
  EXPECT_EQ(internal_error_of([&] { expand(fw_file.get(), true); }), "section != nullptr");
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  // The NOP is relabelled as a delay action without being one, so the delay filter's cast fails
  // with "action != nullptr".
  io->get_childs().front()->info.sub_class_type = ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION;
  EXPECT_EQ(internal_error_of([&] { expand(io.get(), true); }), "action != nullptr");
}

TEST_F(SectionExpansionTest, TypedDelayActionsNotOnTheDeviceAreRemoved) {
  auto io = section(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION);
  ZUL_COMMON_XML_ELEMENT* untyped = delay("");
  ZUL_COMMON_XML_ELEMENT* on_device = delay("CRAM.tcl");
  io->add_child(untyped);
  io->add_child(delay("CRAM.tf6"));  // bk5 has "cl" sectors only
  io->add_child(on_device);
  ZUL_COMMON_XML_ELEMENT* nop = io->get_childs().front();
  ASSERT_TRUE(expand(io.get(), true));
  // Only the typed action whose sector is missing on bk5 is removed; the NOP, the untyped action
  // and the action on the device keep their order.
  EXPECT_EQ(io->get_childs(), (std::vector<ZUL_COMMON_XML_ELEMENT*>{nop, untyped, on_device}));

  auto only_delays = section(ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION);
  // The NOP is removed so that the section holds only delay actions, none of which name a sector
  // bk5 has.
  only_delays->remove_child(only_delays->get_childs().front(), true);
  only_delays->add_child(delay("CRAM.tf6"));
  only_delays->add_child(delay("CRAM.tpr|v7"));
  // first_child false keeps the IO count from this loop, but FPGA is still uncounted, so the error
  // raised is the filter's: the section had children and the filter left none.
  EXPECT_EQ(internal_error_of([&] { expand(only_delays.get(), false); }),
            "element->get_child_count() == 0 && new_childs.size() != 0");
}

TEST_F(SectionExpansionTest, DataElementsGoToTheRebuildHook) {
  const struct {
    const char* device;
    ZUL_COMMON_XML_ENUM kind;
    bool pr_sector_group;
    bool pr;  // the flag the hook sees
  } cases[] = {
      {"bk5", ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, true, false},
      {"bk5", ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, true, false},
      {"bk5", ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, false, true},
      {"hd9", ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION, true, true},
      {"hd9", ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION, true, true},
      {"bk5", ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION, true, false},
      {"bk5", ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION, false, false},
  };
  for (const auto& c : cases) {
    // A fresh assembler per case, so rebuilds starts empty and holds only this case's calls.
    use(c.device);
    auto element = section(c.kind);
    // Data that lists its sectors passes the section's own expansion unchanged.
    ZUL_COMMON_XML_ELEMENT* cram = make_element(ZUL_COMMON_XML_ENUM_CRAM);
    cram->add_child(make_element(ZUL_COMMON_XML_ENUM_INFO));
    if (c.kind == ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION) {
      // These two attributes are written only for PR sections.
      cram->write_attribute_string("pr_mode", "NONE");
      cram->write_attribute_string("two_d_compression", "OFF");
    }
    element->add_child(cram);
    ZUL_COMMON_XML_ELEMENT* dib = make_element(ZUL_COMMON_XML_ENUM_DIB_BBUS);  // no DIB grid on either device
    dib->add_child(make_element(ZUL_COMMON_XML_ENUM_INFO));
    element->add_child(dib);
    ASSERT_TRUE(expand(element.get(), true, c.pr_sector_group));
    using Calls = std::vector<std::pair<ZUL_COMMON_XML_ENUM, bool>>;
    // Only the CRAM element reaches the hook. From the table: on bk5 a PR section gives the hook
    // true when pr_sector_group is false and false when it is true; on hd9 both PR and ASIC
    // sections give true.
    EXPECT_EQ(assembler->rebuilds, (Calls{{ZUL_COMMON_XML_ENUM_CRAM, c.pr}}))
        << c.device << " " << zul_xml_enum_name(c.kind);
  }
}

}  // namespace
