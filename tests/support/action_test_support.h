// Helpers of the action-encoder tests: little-endian byte lists written out
// by hand, and a fixture that reads action elements from description text
// (with or without the schema), makes bare elements, keeps the block list the
// encoders append to, and frees both afterwards.
//
// The memory tracker stays off: an internal error frees every tracked block,
// which would take the sector database's arrays with it in the middle of a
// table of refusals. Tests that count tracked blocks switch it on themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byte_list_test_support.h"
#include "description_test_support.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar_database_test_support.h"

namespace velmar_test {

class ActionTest : public DescriptionTest {
 protected:
  void SetUp() override {
    DescriptionTest::SetUp();
    use_bundled_installation();
  }
  void TearDown() override {
    release_blocks();
    db.reset();
    trees.clear();
    DescriptionTest::TearDown();
  }

  // The element given as XML, read as the one child of a firmware file
  // (against the schema when validate is set).
  Element* action(const std::string& xml, bool validate = true) {
    std::string error;
    auto root = parse("<FBGEN><FW_FILE type=\"LSM\">" + xml + "</FW_FILE></FBGEN>", validate, &error);
    EXPECT_TRUE(root) << error;
    if (!root) return nullptr;
    auto* fbgen = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(root.get());
    Element* child = fbgen->fw_file.at(0)->get_childs().at(0);
    trees.push_back(std::move(root));
    return child;
  }
  // The element given as XML, read as the one child of an IO main section.
  template <class T>
  T* section_child_as(const std::string& xml, bool validate = true) {
    std::string error;
    auto root = parse(in_section(xml), validate, &error);
    EXPECT_TRUE(root) << error;
    if (!root) return nullptr;
    Element* child = first_section_child(root.get());
    trees.push_back(std::move(root));
    return child == nullptr ? nullptr : as<T>(child);
  }
  template <class T>
  T* action_as(const std::string& xml, bool validate = true) {
    Element* e = action(xml, validate);
    return e == nullptr ? nullptr : as<T>(e);
  }
  // A fresh element made in code, kept until the test ends.
  template <class T>
  T* bare(ZUL_COMMON_XML_ENUM kind) {
    trees.push_back(make_element(kind));
    return as<T>(trees.back().get());
  }
  // An element the test hands to an owner (a parent or the code under test).
  template <class T>
  static T* loose(ZUL_COMMON_XML_ENUM kind) {
    return dynamic_cast<T*>(make_element(kind).release());
  }
  // Keeps an element (and its children) made by the code under test until the test ends.
  template <class T>
  T* keep(T* element) {
    trees.emplace_back(element);
    return element;
  }

  void release_blocks() {
    for (auto& b : blocks) VELMAR_RELEASE_ARRAY(b.data);
    blocks.clear();
  }
  // The one block appended by `encode`, after the blocks before it were freed.
  void expect_one_block(const std::function<void()>& encode, const Bytes& expected) {
    release_blocks();
    ASSERT_EQ(internal_error_of(encode), "");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
    EXPECT_EQ(bytes_of(blocks[0]), expected);
  }
  // The bundled braskel device bk4 (see the grid in the database query tests).
  VELMAR_DATABASE* bk4() {
    if (!db) db = make_database("braskel", "bk4");
    return db.get();
  }

  Blocks blocks;
  std::unique_ptr<VELMAR_DATABASE> db;
  std::vector<std::unique_ptr<Element>> trees;
};

}  // namespace velmar_test
