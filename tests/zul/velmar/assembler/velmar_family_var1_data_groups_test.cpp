// Data groups of a section pass: a sector that repeats a data kind flushes
// the groups made so far, and a repeat that no flush can resolve (one
// element naming the sector twice) is refused instead of starting the same
// pass again and again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "zul_fbgen.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;

class DataGroupsTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    argument = velmar_test::make_argument("bk4");
    assembler = std::make_unique<velmar_test::TestAssembler>(argument.get());
    assembler->resolve_sdm_feature(nullptr);
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
    assembler->start_section_tracker("FBRC");
  }
  void TearDown() override {
    for (FBGEN_IGROUP* g : groups) delete g;
    assembler.reset();
    VelmarTest::TearDown();
  }
  // A CRAM element with one INFO child per (x, y); the test keeps it.
  void cram(const std::vector<std::pair<uint32_t, uint32_t>>& sectors) {
    auto* data = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(ZUL_COMMON_XML_ENUM_CRAM);
    for (auto [x, y] : sectors) {
      auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
      info->write_attribute_value("x", x);
      info->write_attribute_value("y", y);
      data->add_child(info);
    }
    owned.emplace_back(data);
    children.push_back(data);
  }
  std::string setup() {
    first = children.cbegin();
    return internal_error_of([&] {
      assembler->setup_data_groups(groups, first, children.cend(), nullptr, &settings, restart);
    });
  }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<velmar_test::TestAssembler> assembler;
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS settings{ZUL_COMMON_XML_ENUM_SETTINGS};
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> owned;
  std::vector<ZUL_COMMON_XML_ELEMENT*> children;
  std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator first;
  std::vector<FBGEN_IGROUP*> groups;
  bool restart = true;
};

TEST_F(DataGroupsTest, RepeatInALaterElementEndsThePassBeforeIt) {
  cram({{0, 0}});
  cram({{1, 0}, {0, 0}});
  EXPECT_EQ(setup(), "");
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_FALSE(restart);
  EXPECT_TRUE(first == children.cbegin() + 1);
}

TEST_F(DataGroupsTest, RepeatInsideOneElementIsRefused) {
  // A new pass would start at this element again and meet the same repeat.
  cram({{0, 0}, {0, 0}});
  const std::string error = setup();
  EXPECT_EQ(error.rfind("Duplication definition of sector ", 0), 0u) << error;
  EXPECT_NE(error.find(" X0Y0 (CNOC X8Y4) for CRAM data"), std::string::npos) << error;
  EXPECT_TRUE(groups.empty());
}

TEST_F(DataGroupsTest, RepeatInsideOneElementIsRefusedInThePassAfterAFlush) {
  cram({{1, 0}});
  cram({{0, 0}, {0, 0}});
  EXPECT_EQ(setup(), "");
  ASSERT_TRUE(first == children.cbegin() + 1);
  assembler->get_database()->clear_sector_data_marks();
  for (FBGEN_IGROUP* g : groups) delete g;
  groups.clear();
  EXPECT_NE(internal_error_of([&] {
              assembler->setup_data_groups(groups, first, children.cend(), nullptr, &settings, restart);
            }).find("for CRAM data"),
            std::string::npos);
}

}  // namespace
