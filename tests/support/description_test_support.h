// Helpers of the description tests: a fixture that parses description texts
// (against the bundled schema when asked), tree comparison for round trips,
// and a frame that puts a snippet of section children into a whole
// description.
#pragma once

#include <memory>
#include <string>

#include "velmar_test_support.h"
#include "velmar/description/velmar_xml_elements.h"

namespace velmar_test {

using Element = ZUL_COMMON_XML_ELEMENT;

inline std::string description_schema_path(const std::string& name = "bitstream_asm.xsd") {
  return ZUL_COMMON::zul_get_common_programmer() + "xsd/" + name;
}

template <class T>
T* as(Element* element) {
  T* typed = dynamic_cast<T*>(element);
  EXPECT_NE(typed, nullptr);
  return typed;
}

inline std::unique_ptr<Element> make_element(ZUL_COMMON_XML_ENUM kind) {
  return std::unique_ptr<Element>(velmar::create_description_element(kind));
}

// `children` as the children of the one main section (IO) of a description.
inline std::string in_section(const std::string& children) {
  return "<FBGEN><BITSTREAM><IO_MAIN_SECTION>\n" + children + "</IO_MAIN_SECTION></BITSTREAM></FBGEN>\n";
}

// The first child of the first main section of a tree made by in_section.
inline Element* first_section_child(Element* root) {
  auto* fbgen = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(root);
  if (fbgen == nullptr || fbgen->bitstream.empty() || fbgen->bitstream[0]->main_section.empty()) return nullptr;
  const auto& childs = fbgen->bitstream[0]->main_section[0]->get_childs();
  return childs.empty() ? nullptr : childs.front();
}

class DescriptionTest : public VelmarTest {
 protected:
  // Parses a description file; the printed error (or "") goes to `error`.
  std::unique_ptr<Element> parse_file(const std::string& path, bool validate, std::string* error = nullptr,
                                      const std::string& xsd = description_schema_path(),
                                      const std::string& condition = "FULL", const std::string& replacements = "") {
    capture().clear();
    std::unique_ptr<Element> root(ZUL_COMMON_XML::parse_xml(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, path, xsd,
                                                            validate, condition, "", replacements));
    auto errors = capture().texts(3);
    if (error != nullptr) *error = errors.empty() ? std::string() : errors.front();
    return root;
  }
  // Parses a description text.
  std::unique_ptr<Element> parse(const std::string& xml, bool validate = true, std::string* error = nullptr) {
    return parse_file(write_file("d.xml", xml), validate, error);
  }
  // Writes the tree and reads it back (against the schema, under the
  // condition it was read with).
  std::unique_ptr<Element> round_trip(const Element& root, const std::string& xsd = description_schema_path(),
                                      const std::string& condition = "FULL") {
    std::string written = temp_dir() + "written.auto.xml";
    EXPECT_TRUE(ZUL_COMMON_XML::write_xml(&root, written));
    std::string error;
    auto again = parse_file(written, true, &error, xsd, condition);
    EXPECT_TRUE(again) << error;
    return again;
  }

  static void expect_same_tree(const Element& a, const Element& b) {
    ASSERT_EQ(a.info.class_type, b.info.class_type);
    ASSERT_EQ(a.info.sub_class_type, b.info.sub_class_type);
    EXPECT_EQ(a.get_value_text(), b.get_value_text());
    ASSERT_EQ(a.attribute_info.size(), b.attribute_info.size());
    for (size_t i = 0; i < a.attribute_info.size(); ++i) {
      EXPECT_EQ(a.attribute_info[i].text, b.attribute_info[i].text) << a.attribute_info[i].name;
    }
    ASSERT_EQ(a.get_child_count(), b.get_child_count());
    for (size_t i = 0; i < a.get_childs().size(); ++i) expect_same_tree(*a.get_childs()[i], *b.get_childs()[i]);
  }
};

}  // namespace velmar_test
