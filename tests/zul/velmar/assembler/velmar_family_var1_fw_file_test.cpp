// Automatic comments and the IF actions of a firmware file: the skip rule,
// the once-per-run description comment, the NameHash comment after the
// FIXED_ACTION, the flattening of IF actions before packing and their
// regrouping afterwards.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;

// Exposes the protected m_reader_given flag so the last section test can give an assembler a
// caller's reader and get the Programmer text.
class CommentAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_reader_given;
};

// SHA-256 of "out.fw", upper case.
const char* const kNameHash = "NameHash:B98F2EE4DF711A88CA2F7B13F84E71EB3148048DF5A4732D79B18920CD71309B";

// Each test starts from a bk4 argument whose xml_file appears in the description comment and whose
// output path is the name behind the NameHash; `tags` lets show() print each element made by
// node() under its tag.
class FwFileTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    argument = velmar_test::make_argument("bk4");
    argument->xml_file = "/in/desc.xml";
    argument->output = "/out/dir/out.fw";
    assembler = std::make_unique<CommentAssembler>(argument.get());
    assembler->start_section_tracker("");
  }
  // A child of a kind with a name in its tag list; `childs` go under it.
  ZUL_COMMON_XML_ELEMENT* node(ZUL_COMMON_XML_ENUM kind, const std::string& tag,
                               const std::vector<ZUL_COMMON_XML_ELEMENT*>& childs = {}) {
    ZUL_COMMON_XML_ELEMENT* element = make_element(kind);
    tags[element] = tag;
    // An IF action carries its tag as its condition, which show() prints and which
    // expand_fw_file_if_actions requires to be non-empty (see the refusal that blanks it).
    if (kind == ZUL_COMMON_XML_ENUM_IF_ACTION) element->write_attribute_string("condition", tag);
    for (ZUL_COMMON_XML_ELEMENT* child : childs) element->add_child(child);
    return element;
  }
  ZUL_COMMON_XML_ELEMENT* nop(const std::string& tag) { return node(ZUL_COMMON_XML_ENUM_NOP, tag); }
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> fw_file(const std::vector<ZUL_COMMON_XML_ELEMENT*>& childs) {
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> file(make_element(ZUL_COMMON_XML_ENUM_FW_FILE));
    for (ZUL_COMMON_XML_ELEMENT* child : childs) file->add_child(child);
    return file;
  }
  // The children as text: known ones by tag, comments by text, others by kind;
  // an IF's children in braces.
  std::string show(const ZUL_COMMON_XML_ELEMENT* element) {
    std::string text;
    for (const ZUL_COMMON_XML_ELEMENT* child : element->get_childs()) {
      if (!text.empty()) text += ", ";
      const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
      if (kind == ZUL_COMMON_XML_ENUM_COMMENT_ACTION) {
        text += child->get_value_text();
      } else if (kind == ZUL_COMMON_XML_ENUM_IF_ACTION) {
        // A flattened IF has no children and prints as IF(c); a regrouped one prints IF(c){A, B},
        // so the same helper shows both sides of the round trip.
        text += "IF(" + child->attribute_info[child->get_attribute_index("condition")].text + ")";
        if (child->get_child_count() > 0) text += "{" + show(child) + "}";
      } else if (tags.count(child) != 0) {
        text += tags[child];
      } else {
        // Elements the assembler inserts itself and that are not comments, such as the
        // IF_ACTION_END added when flattening, have no tag and print by kind name.
        text += zul_xml_enum_name(kind);
      }
    }
    return text;
  }
  bool expand(ZUL_COMMON_XML_ELEMENT* element) {
    std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO> settings;
    std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator first, last;
    // Empty settings and unset iterators are passed; only the returned success and the rewritten
    // children of `element` are checked.
    return assembler->expand_section(element, first, last, settings, true, false, false);
  }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<CommentAssembler> assembler;
  std::map<const ZUL_COMMON_XML_ELEMENT*, std::string> tags;
};

TEST_F(FwFileTest, IfActionsFlattenedAndRegrouped) {
  auto file = fw_file({node(ZUL_COMMON_XML_ENUM_FIXED_ACTION, "FIXED"),
                       node(ZUL_COMMON_XML_ENUM_IF_ACTION, "c", {nop("A"), nop("B")}), nop("C")});
  ASSERT_TRUE(expand(file.get()));
  EXPECT_EQ(assembler->get_tracker()->bitstream_type_name, "FW");
  // Flattening moves the IF's children up behind it and closes them with IF_ACTION_END, and the
  // NameHash comment goes straight after the FIXED_ACTION.
  EXPECT_EQ(show(file.get()), std::string("FIXED, ") + kNameHash + ", IF(c), A, B, IF_ACTION_END, C");
  // Regrouping puts A and B back under the IF and drops the IF_ACTION_END, leaving the NameHash
  // comment where it was.
  assembler->group_fw_file_if_actions(file.get());
  EXPECT_EQ(show(file.get()), std::string("FIXED, ") + kNameHash + ", IF(c){A, B}, C");
}

TEST_F(FwFileTest, NameHashAfterALoneFixedAction) {
  auto file = fw_file({node(ZUL_COMMON_XML_ENUM_FIXED_ACTION, "FIXED")});
  assembler->add_fw_file_auto_comments(file.get());
  EXPECT_EQ(show(file.get()), std::string("FIXED, ") + kNameHash);
}

TEST_F(FwFileTest, BrokenIfActionsAreRefused) {
  {
    // An IF with no children fails the first check, even when it is not the first child.
    auto file = fw_file({nop("A"), node(ZUL_COMMON_XML_ENUM_IF_ACTION, "c")});
    EXPECT_EQ(internal_error_of([&] { assembler->expand_fw_file_if_actions(file.get()); }),
              "if_action != nullptr && if_action->get_child_count() > 0");
  }
  {
    auto file = fw_file({node(ZUL_COMMON_XML_ENUM_IF_ACTION, "c", {nop("A")})});
    file->get_childs().front()->write_attribute_string("condition", "");
    EXPECT_EQ(internal_error_of([&] { assembler->expand_fw_file_if_actions(file.get()); }),
              "!if_action->is_attribute_empty(\"condition\")");
  }
  {
    // An IF_ACTION_END that is already in the tree before expansion is refused, since expansion
    // inserts them itself.
    auto file = fw_file({nop("A"), node(ZUL_COMMON_XML_ENUM_IF_ACTION_END, "E")});
    EXPECT_EQ(internal_error_of([&] { assembler->expand_fw_file_if_actions(file.get()); }),
              "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION_END");
  }
  {
    // Regrouping: an IF inside an open IF, an END without an IF, an IF left open.
    auto nested = fw_file({node(ZUL_COMMON_XML_ENUM_IF_ACTION, "a"), node(ZUL_COMMON_XML_ENUM_IF_ACTION, "b")});
    // The second IF arrives while the first is still open.
    EXPECT_EQ(internal_error_of([&] { assembler->group_fw_file_if_actions(nested.get()); }), "if_action == nullptr");
    auto stray = fw_file({nop("A"), node(ZUL_COMMON_XML_ENUM_IF_ACTION_END, "E")});
    // An END with no open IF.
    EXPECT_EQ(internal_error_of([&] { assembler->group_fw_file_if_actions(stray.get()); }), "if_action != nullptr");
    auto open = fw_file({nop("A"), node(ZUL_COMMON_XML_ENUM_IF_ACTION, "c"), nop("B")});
    // The tree ends while an IF is still open, which gives a message of its own rather than a
    // check text.
    EXPECT_EQ(internal_error_of([&] { assembler->group_fw_file_if_actions(open.get()); }),
              "IF_ACTION without IF_ACTION_END in the firmware file");
  }
}

TEST_F(FwFileTest, SkipRuleIsExact) {
  const struct {
    const char* value;
    bool comments;
  } cases[] = {{"ON", false}, {"1", false}, {"true", false}, {"On", true},
               {"TRUE", true}, {"yes", true}, {"", true}};
  for (const auto& c : cases) {
    argument->cmd_arg.set_argument_value("skip_auto_comment", c.value);
    // A fresh assembler for each case, because the description comment is added once per
    // assembler; a shared one would give none after the first case.
    CommentAssembler fresh(argument.get());
    auto file = fw_file({node(ZUL_COMMON_XML_ENUM_FIXED_ACTION, "FIXED")});
    fresh.add_fw_file_auto_comments(file.get());
    // Two children means FIXED plus the NameHash comment.
    EXPECT_EQ(file->get_child_count(), c.comments ? 2u : 1u) << c.value;
    auto section = fw_file({nop("A")});
    std::vector<ZUL_COMMON_XML_ELEMENT*> new_childs;
    fresh.add_section_auto_comments(new_childs, section.get());
    EXPECT_EQ(new_childs.size(), c.comments ? 1u : 0u) << c.value;
    // The caller owns what add_section_auto_comments puts in new_childs, so they are deleted here.
    for (ZUL_COMMON_XML_ELEMENT* child : new_childs) delete child;
  }
  // Skipped comments let a firmware file without a FIXED_ACTION pass; otherwise it is refused.
  auto file = fw_file({nop("A")});
  argument->cmd_arg.set_argument_value("skip_auto_comment", "ON");
  // The already built fixture assembler sees each change to the shared argument, so the skip value
  // is read at every call, not at construction.
  assembler->add_fw_file_auto_comments(file.get());
  argument->cmd_arg.set_argument_value("skip_auto_comment", "");
  // With comments on, the first child must be a FIXED_ACTION, so the same file is refused.
  EXPECT_EQ(internal_error_of([&] { assembler->add_fw_file_auto_comments(file.get()); }),
            "fw_file->get_childs().front()->info.sub_class_type == ZUL_COMMON_XML_ENUM_FIXED_ACTION");
}

TEST_F(FwFileTest, SectionCommentOncePerRunAfterTheMainDescriptor) {
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> section(make_element(ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION));
  section->add_child(node(ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR, "MD"));
  section->add_child(nop("A"));
  std::vector<ZUL_COMMON_XML_ELEMENT*> new_childs;
  assembler->add_section_auto_comments(new_childs, section.get());
  ASSERT_EQ(new_childs.size(), 2u);
  // The MAIN_DESCRIPTOR is taken out of the section and comes first in new_childs, with the
  // comment after it, so only A is left behind.
  EXPECT_EQ(tags[new_childs[0]], "MD");
  EXPECT_EQ(new_childs[1]->get_value_text(), "Standalone EXE Customizd XML: /in/desc.xml");
  EXPECT_EQ(show(section.get()), "A");
  section->add_child(nop("B"));
  // Handing the elements back to the section gives it ownership again, so nothing is deleted here.
  for (ZUL_COMMON_XML_ELEMENT* child : new_childs) section->add_child(child);
  // Once per run: a second section gets none.
  std::vector<ZUL_COMMON_XML_ELEMENT*> second;
  assembler->add_section_auto_comments(second, section.get());
  EXPECT_TRUE(second.empty());

  // With a caller's reader the text says so; a description built in memory gets none.
  CommentAssembler programmer(argument.get());
  // A new assembler can add the comment again; the reader flag turns Stand-alone EXE into
  // Programmer in the text.
  programmer.m_reader_given = true;
  std::vector<ZUL_COMMON_XML_ELEMENT*> third;
  programmer.add_section_auto_comments(third, section.get());
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0]->get_value_text(), "Programmer Customizd XML: /in/desc.xml");
  delete third[0];
  // With customized_xml cleared, even a new assembler adds no description comment.
  argument->customized_xml = 0;
  CommentAssembler in_memory(argument.get());
  std::vector<ZUL_COMMON_XML_ELEMENT*> fourth;
  in_memory.add_section_auto_comments(fourth, section.get());
  EXPECT_TRUE(fourth.empty());
}

}  // namespace
