// The description layer of zul_common: attribute declarations, the element
// base (typed fields, texts, children and count rules) and the parser and
// writer, over two small element classes of the test's own.
#include "zul_common_xml.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "awkward_files_test_support.h"
#include "velmar_test_support.h"

namespace {

// A leaf with one attribute of each value kind and a number as its text;
// class type ARGUMENT, any kind as sub-class type.
class Leaf : public ZUL_COMMON_XML_ELEMENT {
 public:
  // The class type is always ARGUMENT and the sub-class type the given kind; the text is a
  // required number with default "0" stored in value. The base declares three attributes before
  // these nine, so index 2 is "__hidden__" and the element has 12 in all.
  explicit Leaf(ZUL_COMMON_XML_ENUM kind = ZUL_COMMON_XML_ENUM_ARGUMENT)
      : ZUL_COMMON_XML_ELEMENT(ZUL_COMMON_XML_ENUM_ARGUMENT, kind, ZUL_XML_TYPE_NUMBER, ZUL_XML_EXIST_REQUIRED, "0", "",
                               &value) {
    // Each record gives the attribute's name, its value kind, whether it may be left out, its
    // default text, the allowed names for an enumeration and the field it sets.
    attribute_info.push_back({"flag", ZUL_XML_TYPE_BOOL, ZUL_XML_EXIST_OPTIONAL, "true", "", &flag});
    attribute_info.push_back({"mode", ZUL_XML_TYPE_TRISTATE, ZUL_XML_EXIST_OPTIONAL, "tristate", "", &mode});
    attribute_info.push_back({"count", ZUL_XML_TYPE_NUMBER, ZUL_XML_EXIST_OPTIONAL, "2048", "", &count});
    attribute_info.push_back({"path", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_OPTIONAL, "USER", "", &path});
    attribute_info.push_back({"label", ZUL_XML_TYPE_LABEL, ZUL_XML_EXIST_OPTIONAL, "", "", &label});
    attribute_info.push_back({"bytes", ZUL_XML_TYPE_HEX, ZUL_XML_EXIST_OPTIONAL, "", "", &bytes});
    // The default "_INVALID__" sets side to ZUL_COMMON_XML_ENUM__INVALID__, though it is not in
    // WEST|EAST and cannot be written later.
    attribute_info.push_back({"side", ZUL_XML_TYPE_ENUM, ZUL_XML_EXIST_OPTIONAL, "_INVALID__", "WEST|EAST", &side});
    // Internal: computed rather than read, so an index given in a file is ignored.
    attribute_info.push_back({"index", ZUL_XML_TYPE_NUMBER, ZUL_XML_EXIST_INTERNAL, "-1", "", &index});
    // Required: a parsed ARGUMENT without a name is refused.
    attribute_info.push_back({"name", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_REQUIRED, "", "", &name});
    // init_check checks the declarations and writes every default into its field, replacing the
    // initializers below: flag becomes true, value 0 rather than 7, and side _INVALID__ rather
    // than EAST.
    init_check();
  }
  bool flag = false;
  uint8_t mode = 0;
  uint32_t count = 0;
  std::string path;
  std::string label;
  ZUL_COMMON_XML_HEX_DATA bytes;
  ZUL_COMMON_XML_ENUM side = ZUL_COMMON_XML_ENUM_EAST;
  uint32_t index = 0;
  std::string name;
  uint32_t value = 7;
};

// A parent (class type TEST_JTAG_ACTION) whose one list takes 1 to 5 leaves.
class Parent : public ZUL_COMMON_XML_ELEMENT {
 public:
  // No text and no field for one; the element only holds children.
  Parent()
      : ZUL_COMMON_XML_ELEMENT(ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION, ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION,
                               ZUL_XML_TYPE_NONE, ZUL_XML_EXIST_INTERNAL, "", "", nullptr) {
    init_check();
  }
  std::vector<Leaf*> leaf;

 protected:
  // Rule {1, 5} allows 1 to 5 ARGUMENT children; the base check runs afterwards.
  void check_child_count() override {
    check_count(ZUL_COMMON_XML_ENUM_ARGUMENT, {{1, 5}});
    ZUL_COMMON_XML_ELEMENT::check_child_count();
  }
  void clear_grouped_childs() override { leaf.clear(); }
  // Keeps leaf in step with the base child list: adds at the back or the front and removes from
  // the back or the front, as the flags say, then calls the base version.
  void group_child(ZUL_COMMON_XML_ELEMENT* child, bool remove, bool at_back) override {
    if (child->info.class_type != ZUL_COMMON_XML_ENUM_ARGUMENT) {
      MSG_INTERNAL_ERROR::report("refused " + std::string(zul_xml_enum_name(child->info.sub_class_type)), "TEST",
                                 __FILE__, __LINE__);
    }
    auto* typed = static_cast<Leaf*>(child);
    if (!remove) {
      // The (void) casts give both branches type void, as push_back returns nothing and insert
      // returns an iterator.
      at_back ? leaf.push_back(typed) : (void)leaf.insert(leaf.begin(), typed);
    } else {
      at_back ? leaf.pop_back() : (void)leaf.erase(leaf.begin());
    }
    ZUL_COMMON_XML_ELEMENT::group_child(child, remove, at_back);
  }
};

// A class without children (class type NOP) to see a refused child.
class Childless : public ZUL_COMMON_XML_ELEMENT {
 public:
  Childless()
      : ZUL_COMMON_XML_ELEMENT(ZUL_COMMON_XML_ENUM_NOP, ZUL_COMMON_XML_ENUM_NOP, ZUL_XML_TYPE_NONE,
                               ZUL_XML_EXIST_INTERNAL, "", "", nullptr) {
    init_check();
  }

 protected:
  // Refuses every child; the refused child stays with the caller.
  void group_child(ZUL_COMMON_XML_ELEMENT*, bool, bool) override {
    MSG_INTERNAL_ERROR::report("no children", "TEST", __FILE__, __LINE__);
  }
};

// Maps element kinds to the test's classes: ARGUMENT and OPERATION both make a Leaf, whose
// sub-class type records which. Kinds it does not know give nullptr, which the parser reports as
// not an element of this kind of description.
ZUL_COMMON_XML_ELEMENT* make_test_element(ZUL_COMMON_XML_ENUM kind) {
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION:
      return new Parent();
    case ZUL_COMMON_XML_ENUM_ARGUMENT:
    case ZUL_COMMON_XML_ENUM_OPERATION:
      return new Leaf(kind);
    case ZUL_COMMON_XML_ENUM_NOP:
      return new Childless();
    default:
      return nullptr;
  }
}

class ZulCommonXmlTest : public velmar_test::VelmarTest {
 protected:
  // register_element_factory returns the factory it replaces, kept for TearDown; the third
  // argument is the class a document must start with.
  void SetUp() override {
    VelmarTest::SetUp();
    // The test's documents start with the test's parent class.
    m_previous = ZUL_COMMON_XML::register_element_factory(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, &make_test_element,
                                                          ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION);
  }
  void TearDown() override {
    // The library's factory, when linked in, registered its root FBGEN.
    ZUL_COMMON_XML::register_element_factory(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, m_previous,
                                             ZUL_COMMON_XML_ENUM_FBGEN);
    VelmarTest::TearDown();
  }

  // Parses a description text; the printed error (or "") goes to `error`.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> parse(const std::string& xml, std::string* error = nullptr,
                                                const std::string& condition = "FULL", const std::string& skip = "",
                                                const std::string& replacements = "", const std::string& xsd = "") {
    // Clearing the capture keeps errors of earlier parses out; texts(3) then gives the messages of
    // kind 3, the errors.
    capture().clear();
    std::string path = write_file("d.xml", xml);
    // The schema is checked only when a schema path is given.
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> root(ZUL_COMMON_XML::parse_xml(
        ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, path, xsd, !xsd.empty(), condition, skip, replacements));
    auto errors = capture().texts(3);
    if (error != nullptr) *error = errors.empty() ? std::string() : errors.front();
    // A parse fails exactly when an error was printed.
    EXPECT_EQ(root == nullptr, !errors.empty());
    return root;
  }

 private:
  ZUL_COMMON_XML_ELEMENT_FACTORY m_previous = nullptr;
};

// at() raises std::out_of_range for an index past the end instead of reading past the list.
Leaf* leaf_at(const ZUL_COMMON_XML_ELEMENT& parent, size_t i) { return static_cast<Leaf*>(parent.get_childs().at(i)); }

TEST_F(ZulCommonXmlTest, AttributeDeclarationChecks) {
  int field = 0;
  // Each case is one declaration and the failed check reported for it, or "" when it is sound:
  // names must be non-empty, type below 11 and exist below 3 (10 and 2 pass); "__hidden__" and
  // "__if_skip__" need a null field while other names need one.
  struct Case {
    ZUL_COMMON_XML_DECL_TEXT name;
    uint8_t type;
    uint8_t exist;
    void* ptr;
    std::string error;
  } cases[] = {
      {"", ZUL_XML_TYPE_NUMBER, ZUL_XML_EXIST_OPTIONAL, &field, "name.size()"},
      {"a", 11, ZUL_XML_EXIST_OPTIONAL, &field, "type < ZUL_XML_TYPE_INVALID"},
      {"a", ZUL_XML_TYPE_NUMBER, 3, &field, "exist < ZUL_XML_EXIST_INVALID"},
      {"__hidden__", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_OPTIONAL, &field, "ptr == NULL"},
      {"__if_skip__", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_OPTIONAL, &field, "ptr == NULL"},
      {"a", ZUL_XML_TYPE_NUMBER, ZUL_XML_EXIST_OPTIONAL, nullptr, "ptr != NULL"},
      {"a", 10, 2, &field, ""},
      {"__if_continue__", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_OPTIONAL, nullptr, ""},
  };
  for (const auto& c : cases) {
    // internal_error_of runs the code and returns the text of the internal error it reported, or
    // "" if none.
    std::string error = velmar_test::internal_error_of(
        [&] { ZUL_COMMON_XML_ATTRIBUTE_INFO info(c.name, c.type, c.exist, "", "", c.ptr); });
    EXPECT_EQ(error, c.error) << c.name << " " << int(c.type) << " " << int(c.exist);
  }
}

// One enumeration attribute whose allowed names are given; class type NOP.
template <int Variant>
class EnumLeaf : public ZUL_COMMON_XML_ELEMENT {
 public:
  // Each Variant is a class of its own, so each keeps its own check of its declarations.
  EnumLeaf(ZUL_COMMON_XML_DECL_TEXT allowed, ZUL_COMMON_XML_DECL_TEXT default_text)
      : ZUL_COMMON_XML_ELEMENT(ZUL_COMMON_XML_ENUM_NOP, ZUL_COMMON_XML_ENUM_NOP, ZUL_XML_TYPE_NONE,
                               ZUL_XML_EXIST_INTERNAL, "", "", nullptr) {
    attribute_info.push_back({"side", ZUL_XML_TYPE_ENUM, ZUL_XML_EXIST_OPTIONAL, default_text, allowed, &side});
    init_check();
  }
  ZUL_COMMON_XML_ENUM side = ZUL_COMMON_XML_ENUM_NOP;
};

TEST_F(ZulCommonXmlTest, AClassWhoseDeclarationsAreNotSoundIsRefusedEveryTime) {
  // A class's declarations are the same for all its elements and are checked
  // until they are found sound; an unsound class never is.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt is refused just as the first, so a failed check is not remembered as
    // done.
    const std::string error = velmar_test::internal_error_of([] { EnumLeaf<0> leaf("WEST|NO_SUCH_NAME", "WEST"); });
    EXPECT_NE(error.find("allows \"NO_SUCH_NAME\", which is not a name of ZUL_COMMON_XML_ENUM"), std::string::npos)
        << attempt << ": " << error;
  }
  // Allowed names are read trimmed of blanks, empty ones skipped.
  EnumLeaf<1> blanks(" WEST | |EAST ", "EAST");
  // " WEST | |EAST " reads as WEST and EAST, so the default EAST is allowed and WEST can be
  // written.
  EXPECT_EQ(blanks.side, ZUL_COMMON_XML_ENUM_EAST);
  blanks.write_attribute_enum("side", ZUL_COMMON_XML_ENUM_WEST);
  EXPECT_EQ(blanks.side, ZUL_COMMON_XML_ENUM_WEST);
  // TEST_WEST is a name of the enumeration but not among the allowed ones.
  EXPECT_NE(velmar_test::internal_error_of([&] { blanks.write_attribute_enum("side", ZUL_COMMON_XML_ENUM_TEST_WEST); }),
            "");
  // A default that is not an allowed name, and an empty default, are refused even when the allowed
  // list itself is sound.
  EXPECT_NE(velmar_test::internal_error_of([] { EnumLeaf<2> leaf("WEST||EAST", "WES"); }), "");
  EXPECT_NE(velmar_test::internal_error_of([] { EnumLeaf<3> leaf("WEST|EAST", ""); }), "");
}

TEST_F(ZulCommonXmlTest, FreshElementHoldsDefaultsWhileAttributesStayEmpty) {
  Leaf leaf;
  ASSERT_GE(leaf.attribute_info.size(), 3u);
  EXPECT_EQ(leaf.attribute_info[2].name, "__hidden__");
  EXPECT_EQ(leaf.get_attribute_index("__hidden__"), 2u);
  // An undeclared name gives 0xFFFFFFFF.
  EXPECT_EQ(leaf.get_attribute_index("no_such"), 0xFFFFFFFFu);
  EXPECT_TRUE(leaf.flag);
  // "tristate" reads as ZUL_XML_BOOL_TRISTATE, and the index default "-1" as 0xFFFFFFFF.
  EXPECT_EQ(leaf.mode, ZUL_XML_BOOL_TRISTATE);
  EXPECT_EQ(leaf.count, 2048u);
  EXPECT_EQ(leaf.path, "USER");
  EXPECT_EQ(leaf.side, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(leaf.index, 0xFFFFFFFFu);
  EXPECT_EQ(leaf.bytes.length, 0u);
  EXPECT_EQ(leaf.value, 0u);
  // Defaults fill the fields only; no attribute text is set, so given and defaulted values stay
  // apart.
  for (const auto& attribute : leaf.attribute_info) {
    EXPECT_TRUE(leaf.is_attribute_empty(attribute.name.str())) << attribute.name;
  }
  EXPECT_EQ(velmar_test::internal_error_of([&] { leaf.is_attribute_empty("no_such"); }),
            "Element \"ARGUMENT\": no attribute \"no_such\" is declared");
}

TEST_F(ZulCommonXmlTest, WritersSetTextAndField) {
  Leaf leaf;
  // "0x10" is 16 and "-1" is 0xFFFFFFFF; writing a number also sets the text, here "5".
  leaf.write_attribute_string("count", "0x10");
  EXPECT_EQ(leaf.count, 16u);
  leaf.write_attribute_string("count", "-1");
  EXPECT_EQ(leaf.count, 0xFFFFFFFFu);
  leaf.write_attribute_value("count", 5);
  EXPECT_EQ(leaf.attribute_info[leaf.get_attribute_index("count")].text, "5");
  // Booleans take true, false, ON and OFF; the tristate field takes a value or the text "false".
  leaf.write_attribute_string("flag", "OFF");
  EXPECT_FALSE(leaf.flag);
  leaf.write_attribute_value("mode", ZUL_XML_BOOL_TRUE);
  EXPECT_EQ(leaf.mode, ZUL_XML_BOOL_TRUE);
  leaf.write_attribute_string("mode", "false");
  EXPECT_EQ(leaf.mode, ZUL_XML_BOOL_FALSE);
  leaf.write_attribute_enum("side", ZUL_COMMON_XML_ENUM_WEST);
  EXPECT_EQ(leaf.side, ZUL_COMMON_XML_ENUM_WEST);
  EXPECT_EQ(leaf.attribute_info[leaf.get_attribute_index("side")].text, "WEST");
  // Hex text with a prefix and either case gives the bytes 0x0A and 0xFF.
  leaf.write_attribute_string("bytes", "0x0aFF");
  ASSERT_EQ(leaf.bytes.length, 2u);
  EXPECT_EQ(leaf.bytes.bytes[0], 0x0A);
  EXPECT_EQ(leaf.bytes.bytes[1], 0xFF);
  leaf.write_attribute_string("bytes", "010203");  // the first bytes are the element's and go with it
  EXPECT_EQ(leaf.bytes.length, 3u);
  // __hidden__ takes its text as given.
  leaf.write_attribute_string("__hidden__", "A|B");
  EXPECT_EQ(leaf.attribute_info[2].text, "A|B");
  // write_value sets the element's text field, and get_value_text gives it back as "9".
  leaf.write_value(9);
  EXPECT_EQ(leaf.value, 9u);
  EXPECT_EQ(leaf.get_value_text(), "9");
  EXPECT_FALSE(leaf.is_attribute_empty("count"));
  leaf.write_attribute_string("count", "");  // back to "not given"
  EXPECT_TRUE(leaf.is_attribute_empty("count"));
  EXPECT_EQ(leaf.count, 2048u);

  // Each refused write with its exact message: a letter or a value beyond 32 bits in a number, an
  // unknown boolean, names outside WEST|EAST including the default _INVALID__, an odd number of
  // hex digits, a number for a string attribute and an enumeration for a number.
  struct Case {
    std::function<void()> write;
    std::string error;
  } cases[] = {
      {[&] { leaf.write_attribute_string("count", "12a"); },
       "Element \"ARGUMENT\": attribute \"count\": \"12a\" is not a 32-bit unsigned number (decimal, 0x-prefixed "
       "hexadecimal or -1)"},
      {[&] { leaf.write_attribute_string("count", "4294967296"); },
       "Element \"ARGUMENT\": attribute \"count\": \"4294967296\" is not a 32-bit unsigned number (decimal, "
       "0x-prefixed hexadecimal or -1)"},
      {[&] { leaf.write_attribute_string("flag", "maybe"); },
       "Element \"ARGUMENT\": attribute \"flag\": \"maybe\" is not a boolean (true, false, ON or OFF)"},
      {[&] { leaf.write_attribute_string("side", "NORTH"); },
       "Element \"ARGUMENT\": attribute \"side\": \"NORTH\" is not one of WEST|EAST"},
      {[&] { leaf.write_attribute_enum("side", ZUL_COMMON_XML_ENUM_TEST_WEST); },
       "Element \"ARGUMENT\": attribute \"side\": \"TEST_WEST\" is not one of WEST|EAST"},
      {[&] { leaf.write_attribute_string("side", "_INVALID__"); },
       "Element \"ARGUMENT\": attribute \"side\": \"_INVALID__\" is not one of WEST|EAST"},
      {[&] { leaf.write_attribute_string("bytes", "ABC"); },
       "Element \"ARGUMENT\": attribute \"bytes\": \"ABC\" is not hexadecimal data (Hex text must hold an even, "
       "non-zero number of digits)"},
      {[&] { leaf.write_attribute_value("path", 1); },
       "Element \"ARGUMENT\": attribute \"path\" does not take a number"},
      {[&] { leaf.write_attribute_enum("count", ZUL_COMMON_XML_ENUM_WEST); },
       "Element \"ARGUMENT\": attribute \"count\" is not an enumeration"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmar_test::internal_error_of(c.write), c.error);
  EXPECT_EQ(leaf.side, ZUL_COMMON_XML_ENUM_WEST);  // refused values change nothing
  EXPECT_EQ(leaf.bytes.length, 3u);
}

TEST_F(ZulCommonXmlTest, DeclaredTextsCompareByValueAndOutliveTheirSource) {
  const ZUL_COMMON_XML_DECL_TEXT literal = "WEST|EAST";
  // A text made at run time, kept after the string it came from changed and went.
  const ZUL_COMMON_XML_DECL_TEXT kept = [] {
    std::string made = std::string("WEST") + "|" + "EAST";
    const ZUL_COMMON_XML_DECL_TEXT text = ZUL_COMMON_XML_DECL_TEXT::intern(made);
    made.assign(made.size(), '#');
    return text;
  }();
  // kept lives in other storage than the literal, yet compares equal to it, to C strings,
  // std::string and string_view.
  EXPECT_NE(static_cast<const void*>(kept.c_str()), static_cast<const void*>(literal.c_str()));
  EXPECT_TRUE(kept == literal);
  EXPECT_EQ(kept, "WEST|EAST");
  EXPECT_EQ(kept, std::string("WEST|EAST"));
  EXPECT_EQ(std::string_view("WEST|EAST"), kept);
  // A text one character shorter or longer differs.
  EXPECT_NE(kept, "WEST|EAS");
  EXPECT_NE(kept, std::string("WEST|EAST|"));
  EXPECT_STREQ(kept.c_str(), "WEST|EAST");
  EXPECT_EQ(kept.size(), 9u);
  EXPECT_EQ(kept.str(), "WEST|EAST");
  EXPECT_TRUE(ZUL_COMMON_XML_DECL_TEXT("").empty());

  // One kept copy per distinct text, whichever thread asks for it.
  std::vector<const char*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = ZUL_COMMON_XML_DECL_TEXT::intern(std::string("WEST|EAST")).c_str(); });
  }
  for (auto& thread : threads) thread.join();
  // Each thread gets the pointer already made for kept.
  for (const char* text : seen) EXPECT_EQ(static_cast<const void*>(text), static_cast<const void*>(kept.c_str()));

  // A declared text ends at its first NUL character, so one that holds a NUL is refused.
  EXPECT_EQ(velmar_test::internal_error_of([] { ZUL_COMMON_XML_DECL_TEXT::intern(std::string("A\0B", 3)); }),
            "declared text of 3 bytes has a NUL character at 1; declared texts hold none");
}

TEST_F(ZulCommonXmlTest, ElementsShareTheirClassDeclarationsAndOwnOnlyTheirTexts) {
  // Two elements of one class share the storage of each name, default and allowed list, while each
  // has its own texts.
  Leaf first;
  Leaf second;
  first.write_attribute_string("side", "EAST");
  first.write_attribute_string("path", "a path longer than the small-string buffer");
  ASSERT_EQ(first.attribute_info.size(), second.attribute_info.size());
  for (size_t i = 0; i < first.attribute_info.size(); ++i) {
    const ZUL_COMMON_XML_ATTRIBUTE_INFO& a = first.attribute_info[i];
    const ZUL_COMMON_XML_ATTRIBUTE_INFO& b = second.attribute_info[i];
    EXPECT_EQ(static_cast<const void*>(a.name.c_str()), static_cast<const void*>(b.name.c_str())) << a.name;
    EXPECT_EQ(static_cast<const void*>(a.default_text.c_str()), static_cast<const void*>(b.default_text.c_str()))
        << a.name;
    EXPECT_EQ(static_cast<const void*>(a.allowed.c_str()), static_cast<const void*>(b.allowed.c_str())) << a.name;
  }
  const uint32_t side = first.get_attribute_index("side");
  const uint32_t path = first.get_attribute_index("path");
  EXPECT_EQ(first.attribute_info[side].name, "side");
  EXPECT_EQ(first.attribute_info[side].text, "EAST");
  EXPECT_EQ(first.attribute_info[side].default_text, "_INVALID__");
  EXPECT_EQ(first.attribute_info[side].allowed, "WEST|EAST");
  EXPECT_EQ(first.attribute_info[path].text, "a path longer than the small-string buffer");
  EXPECT_EQ(first.path, "a path longer than the small-string buffer");
  EXPECT_EQ(second.attribute_info[side].text, "");
  EXPECT_EQ(second.attribute_info[path].text, "");
  EXPECT_EQ(second.side, ZUL_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(second.path, "USER");
  first.write_attribute_string("path", "");  // back to the declared default
  EXPECT_EQ(first.path, "USER");

  // A copied record (the assembler copies the attributes a section was given)
  // keeps its texts after the element it came from is gone.
  std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO> copies;
  {
    // The copy outlives gone and still gives its name, its text "5" and the default "2048".
    Leaf gone;
    gone.write_attribute_string("count", "5");
    copies.push_back(gone.attribute_info[gone.get_attribute_index("count")]);
  }
  EXPECT_EQ(copies[0].name, "count");
  EXPECT_EQ(copies[0].text, "5");
  EXPECT_EQ(copies[0].default_text, "2048");
}

TEST_F(ZulCommonXmlTest, ChildListsFollowDocumentOrder) {
  // add_child with a second argument places the child before that one; without it, at the end.
  Parent parent;
  Leaf* a = new Leaf();
  Leaf* b = new Leaf();
  Leaf* c = new Leaf();
  Leaf* d = new Leaf();
  parent.add_child(b);
  parent.add_child(a, b);  // before the first of its kind: front of the list
  parent.add_child(d);
  parent.add_child(c, d);  // between two of its kind
  EXPECT_EQ(parent.leaf, (std::vector<Leaf*>{a, b, c, d}));
  EXPECT_EQ(parent.get_childs(), (std::vector<ZUL_COMMON_XML_ELEMENT*>{a, b, c, d}));
  EXPECT_EQ(parent.get_child_count(), 4u);
  // get_element counts only children of the given kind; __INVALID__ counts all of them, and an
  // index past the end gives nullptr.
  EXPECT_EQ(parent.get_element(ZUL_COMMON_XML_ENUM_ARGUMENT, 2), c);
  EXPECT_EQ(parent.get_element(ZUL_COMMON_XML_ENUM__INVALID__, 3), d);
  EXPECT_EQ(parent.get_element(ZUL_COMMON_XML_ENUM_ARGUMENT, 4), nullptr);

  parent.remove_child(b, true);   // from the middle
  parent.remove_child(a, false);  // the first
  parent.remove_child(d, false);  // the last
  EXPECT_EQ(parent.leaf, (std::vector<Leaf*>{c}));
  // A removed child has no parent again.
  EXPECT_EQ(a->get_parent(), nullptr);

  // c is still a child, so adding it again is refused; a was removed, so removing it again is
  // refused.
  EXPECT_EQ(velmar_test::internal_error_of([&] { parent.add_child(c); }),
            "Element \"TEST_JTAG_ACTION\": child element \"ARGUMENT\" already has a parent");
  EXPECT_EQ(velmar_test::internal_error_of([&] { parent.remove_child(a, false); }),
            "Element \"TEST_JTAG_ACTION\": the element to remove is not a child");

  // set_childs keeps what it is given (in its order) and deletes the rest.
  parent.set_childs({d, a});
  // d and a, both removed before, are children again in the order given; c, not in the list, is
  // gone.
  EXPECT_EQ(parent.leaf, (std::vector<Leaf*>{d, a}));
  EXPECT_EQ(parent.get_child_count(), 2u);

  // ungroup_all_child leaves the children to the caller.
  Parent temporary;
  Leaf on_stack;
  temporary.add_child(&on_stack);
  // The child on the stack must not be deleted, which ungroup_all_child leaves to the caller.
  temporary.ungroup_all_child();
  EXPECT_TRUE(temporary.leaf.empty());
  EXPECT_EQ(temporary.get_child_count(), 0u);
}

TEST_F(ZulCommonXmlTest, RefusedChildStaysWithTheCaller) {
  Childless element;
  // unique_ptr keeps the child, since Childless refuses it.
  auto child = std::make_unique<Leaf>();
  EXPECT_EQ(velmar_test::internal_error_of([&] { element.add_child(child.get()); }), "no children");
  EXPECT_EQ(element.get_child_count(), 0u);
  EXPECT_EQ(child->get_parent(), nullptr);
}

TEST_F(ZulCommonXmlTest, CountRules) {
  Parent parent;
  // Each rule is a list: one number is an exact count and two numbers a range from the first to
  // the second, so {1, 4} takes 4 but not 5. With several rules the count must fit one of them:
  // {1} or {3} refuses 2, while {0} or {0xFFFFFFFF} takes both 0 and 9.
  struct Case {
    std::vector<std::vector<uint32_t>> rules;
    uint32_t children;
    bool fits;
  } cases[] = {
      {{{2}}, 2, true},
      {{{2}}, 1, false},
      {{{0, 1}}, 0, true},
      {{{0, 1}}, 2, false},
      {{{1, 4}}, 4, true},
      {{{1, 4}}, 5, false},
      {{{0}, {0xFFFFFFFF}}, 0, true},
      {{{0}, {0xFFFFFFFF}}, 9, true},
      {{{1}, {3}}, 2, false},
  };
  for (const auto& c : cases) {
    Parent p;
    for (uint32_t i = 0; i < c.children; ++i) p.add_child(new Leaf());
    std::string error = velmar_test::internal_error_of([&] { p.check_count(ZUL_COMMON_XML_ENUM_ARGUMENT, c.rules); });
    EXPECT_EQ(error.empty(), c.fits) << c.children << " " << error;
  }
  Parent p;
  // The message gives the count found and the allowed range; validate reports the 1 to 5 of the
  // class's own rule.
  EXPECT_EQ(velmar_test::internal_error_of([&] {
              p.check_count(ZUL_COMMON_XML_ENUM_ARGUMENT, {{1, 4}});
            }),
            "Element \"TEST_JTAG_ACTION\": has 0 child element(s) \"ARGUMENT\", allowed: 1 to 4");
  EXPECT_EQ(velmar_test::internal_error_of([&] { p.validate(); }),
            "Element \"TEST_JTAG_ACTION\": has 0 child element(s) \"ARGUMENT\", allowed: 1 to 5");
}

TEST_F(ZulCommonXmlTest, ParsesTypedTreeAndWritesItBack) {
  std::string error;
  // The replacement list is NAME=value items split at '|'; $(DESIGN) in the name attribute becomes
  // top.sof, and OTHER=x=y is accepted with '=' in its value.
  auto root = parse(
      "<?xml version=\"1.0\"?>\n"
      "<!-- a comment -->\n"
      "<TEST_JTAG_ACTION>\n"
      "  <ARGUMENT name=\"$(DESIGN)\" count=\"0x20\" flag=\"false\" mode=\"ON\" side=\"EAST\" bytes=\"00ff\" "
      "label=\"L1\" path=\"a &amp; b\" __hidden__=\"HD_X|HD_Y\" index=\"5\"> 12 </ARGUMENT>\n"
      "  <OPERATION name=\"second\"><![CDATA[0x0C]]></OPERATION>\n"
      "</TEST_JTAG_ACTION>\n",
      &error, "FULL", "", "DESIGN=top.sof|OTHER=x=y");
  ASSERT_TRUE(root) << error;
  auto* parent = dynamic_cast<Parent*>(root.get());
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(parent->leaf.size(), 2u);
  Leaf* first = parent->leaf[0];
  EXPECT_EQ(first->name, "top.sof");
  // 0x20 gives 32, "ON" gives ZUL_XML_BOOL_TRUE, &amp; is decoded, the text " 12 " reads as 12
  // despite its blanks, and so does the CDATA text 0x0C of the second element.
  EXPECT_EQ(first->count, 32u);
  EXPECT_FALSE(first->flag);
  EXPECT_EQ(first->mode, ZUL_XML_BOOL_TRUE);
  EXPECT_EQ(first->side, ZUL_COMMON_XML_ENUM_EAST);
  ASSERT_EQ(first->bytes.length, 2u);
  EXPECT_EQ(first->bytes.bytes[1], 0xFF);
  EXPECT_EQ(first->label, "L1");
  EXPECT_EQ(first->path, "a & b");
  EXPECT_EQ(first->attribute_info[2].text, "HD_X|HD_Y");
  EXPECT_EQ(first->index, 0xFFFFFFFFu);  // computed attributes are not read from the file
  EXPECT_TRUE(first->is_attribute_empty("index"));
  EXPECT_EQ(first->value, 12u);
  EXPECT_EQ(parent->leaf[1]->get_sub_class_type(), ZUL_COMMON_XML_ENUM_OPERATION);
  EXPECT_EQ(parent->leaf[1]->value, 12u);

  // Written and read again, the tree is the same.
  std::string out = temp_dir() + "out.auto.xml";
  ASSERT_TRUE(ZUL_COMMON_XML::write_xml(root.get(), out));
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> again(
      ZUL_COMMON_XML::parse_xml(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, out, "", false));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->get_child_count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto* a = leaf_at(*root, i);
    const auto* b = leaf_at(*again, i);
    EXPECT_EQ(a->get_sub_class_type(), b->get_sub_class_type());
    EXPECT_EQ(a->get_value_text(), b->get_value_text());
    for (size_t k = 0; k < a->attribute_info.size(); ++k) {
      EXPECT_EQ(a->attribute_info[k].text, b->attribute_info[k].text) << a->attribute_info[k].name;
    }
  }

  // A write that fails keeps the file it would have replaced, and says why.
  const std::string written = awkward_files::contents(out);
  const struct {
    std::string path;
    rlim_t limit;
    std::string reason;
  } failures[] = {
      {out, 64, "cannot write \"" + out + "\": File too large"},
      {temp_dir() + "no/such/out.auto.xml", RLIM_INFINITY,
       "the folder of \"" + temp_dir() + "no/such/out.auto.xml\" does not exist"},
  };
  for (const auto& f : failures) {
    capture().clear();
    bool ok = true;
    {
      // The 64-byte limit holds only for this scope and is smaller than the document; the second
      // case has no limit and fails for its folder.
      awkward_files::file_size_limit limit(f.limit);
      ok = ZUL_COMMON_XML::write_xml(root.get(), f.path);
    }
    EXPECT_FALSE(ok) << f.path;
    // Each failure gives exactly one error naming the file and its reason.
    EXPECT_EQ(capture().texts(3), (std::vector<std::string>{"Description file \"" + f.path +
                                                            "\" cannot be written: " + f.reason}));
  }
  EXPECT_EQ(awkward_files::contents(out), written);
}

TEST_F(ZulCommonXmlTest, ConditionAndSkipListLeaveElementsOut) {
  // __if_continue__ keeps an element only when one of its names is in the condition list;
  // __if_skip__ drops it when its name is in the skip list, after $(S) is replaced.
  const std::string xml =
      "<TEST_JTAG_ACTION>"
      "<ARGUMENT name=\"always\">1</ARGUMENT>"
      "<ARGUMENT name=\"full\" __if_continue__=\"PR|full\">2</ARGUMENT>"
      "<ARGUMENT name=\"pr\" __if_continue__=\"PR\">3</ARGUMENT>"
      "<ARGUMENT name=\"dat\" __if_skip__=\"SKIP_DAT\">4</ARGUMENT>"
      "<ARGUMENT name=\"sof\" __if_skip__=\"$(S)\">5</ARGUMENT>"
      "</TEST_JTAG_ACTION>";
  auto names = [](const ZUL_COMMON_XML_ELEMENT& root) {
    std::vector<std::string> out;
    for (auto* child : root.get_childs()) out.push_back(static_cast<Leaf*>(child)->name);
    return out;
  };
  // With FULL|DEV, SKIP_SOF and S=SKIP_SOF: pr is dropped since PR is no condition, full is kept
  // as "full" matches FULL regardless of case, dat is kept, and sof is dropped as $(S) becomes
  // SKIP_SOF.
  auto root = parse(xml, nullptr, "FULL|DEV", "SKIP_SOF", "S=SKIP_SOF");
  ASSERT_TRUE(root);
  EXPECT_EQ(names(*root), (std::vector<std::string>{"always", "full", "dat"}));
  // With PR, SKIP_DAT and S=none: pr and full are kept, dat is dropped, and sof is kept as "none"
  // is not in the skip list.
  root = parse(xml, nullptr, "PR", "SKIP_DAT", "S=none");
  ASSERT_TRUE(root);
  EXPECT_EQ(names(*root), (std::vector<std::string>{"always", "full", "pr", "sof"}));
}

TEST_F(ZulCommonXmlTest, DescriptionFaultsAreRefusedWithTheirReason) {
  struct Case {
    std::string xml;
    std::string replacements;
    std::string error;  // after "<path>, line 1: "
  } cases[] = {
      {"<TEST_JTAG_ACTION><ARGUMENT count=\"1\">1</ARGUMENT></TEST_JTAG_ACTION>", "",
       "element <ARGUMENT> misses its required attribute \"name\""},
      {"<TEST_JTAG_ACTION><ARGUMENT name=\"n\" side=\"NORTH\">1</ARGUMENT></TEST_JTAG_ACTION>", "",
       "element <ARGUMENT>: attribute \"side\": \"NORTH\" is not one of WEST|EAST"},
      {"<TEST_JTAG_ACTION><ARGUMENT name=\"n\" count=\"x\">1</ARGUMENT></TEST_JTAG_ACTION>", "",
       "element <ARGUMENT>: attribute \"count\": \"x\" is not a 32-bit unsigned number (decimal, 0x-prefixed "
       "hexadecimal or -1)"},
      {"<TEST_JTAG_ACTION><ARGUMENT name=\"n\" colour=\"red\">1</ARGUMENT></TEST_JTAG_ACTION>", "",
       "element <ARGUMENT> has no attribute \"colour\" (its attributes: flag, mode, count, path, label, bytes, side, "
       "index, name)"},
      {"<TEST_JTAG_ACTION><ARGUMENT name=\"n\"></ARGUMENT></TEST_JTAG_ACTION>", "",
       "element <ARGUMENT> misses its text"},
      {"<TEST_JTAG_ACTION><ARGUMENT name=\"n\">seven</ARGUMENT></TEST_JTAG_ACTION>", "",
       "element <ARGUMENT>: text: \"seven\" is not a 32-bit unsigned number (decimal, 0x-prefixed hexadecimal or -1)"},
      {"<TEST_JTAG_ACTION>text<ARGUMENT name=\"n\">1</ARGUMENT></TEST_JTAG_ACTION>", "",
       "element <TEST_JTAG_ACTION> takes no text, found \"text\""},
      {"<TEST_JTAG_ACTION><BOGUS/></TEST_JTAG_ACTION>", "", "unknown element <BOGUS>"},
      {"<TEST_JTAG_ACTION><CRAM/></TEST_JTAG_ACTION>", "",
       "element <CRAM> is not an element of this kind of description"},
      {"<TEST_JTAG_ACTION><ARGUMENT name=\"$(NOPE)\">1</ARGUMENT></TEST_JTAG_ACTION>", "A=1",
       "\"$(NOPE)\" in \"$(NOPE)\" has no value in the replacement list"},
      {"<TEST_JTAG_ACTION><ARGUMENT name=\"$(A\">1</ARGUMENT></TEST_JTAG_ACTION>", "A=1",
       "unterminated \"$(\" in \"$(A\""},
      {"<TEST_JTAG_ACTION __if_continue__=\"PR\"/>", "",
       "the root element is left out by its __if_continue__ or __if_skip__"},
      {"<NOP/>", "", "starts with <NOP>; a description of this kind starts with <TEST_JTAG_ACTION>"},
  };
  // Each fault yields no tree and a first error that contains the case's text.
  for (const auto& c : cases) {
    std::string error;
    auto root = parse(c.xml, &error, "FULL", "", c.replacements);
    EXPECT_FALSE(root) << c.xml;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  std::string error;
  // An unclosed root is not well-formed; a DOCTYPE is refused even with a valid document after it;
  // a replacement item without '=' is refused with this exact message.
  EXPECT_FALSE(parse("<TEST_JTAG_ACTION>", &error));
  EXPECT_NE(error.find("is not well-formed XML: line 1:"), std::string::npos) << error;
  EXPECT_FALSE(parse("<!DOCTYPE x [<!ENTITY e \"v\">]><TEST_JTAG_ACTION/>", &error));
  EXPECT_NE(error.find("holds a DOCTYPE declaration"), std::string::npos) << error;
  EXPECT_FALSE(parse("<TEST_JTAG_ACTION/>", &error, "FULL", "", "novalue"));
  EXPECT_EQ(error, "Replacement item \"novalue\" is not of the form NAME=value");
  // What is not a regular file within the bound is refused before a byte is
  // read (a FIFO never waited on).
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.xml");
  // The huge file has 5368709120 bytes against the bound of 67108864 (64 MiB), which its size
  // alone shows.
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.xml", awkward_files::kHuge);
  const struct {
    std::string path;
    std::string text;
  } unreadable[] = {
      {temp_dir() + "missing.xml", "description file \"" + temp_dir() + "missing.xml\" does not exist"},
      {temp_dir(), "description file \"" + temp_dir() + "\" is a directory"},
      {fifo, "description file \"" + fifo + "\" is not a regular file"},
      {huge, "description file \"" + huge +
                 "\" has 5368709120 bytes, more than the 67108864 a description file may have"},
  };
  for (const auto& c : unreadable) {
    capture().clear();
    // Each path gives nullptr and exactly one error.
    EXPECT_EQ(ZUL_COMMON_XML::parse_xml(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, c.path, "", false), nullptr);
    EXPECT_EQ(capture().texts(3), (std::vector<std::string>{c.text}));
  }
}

TEST_F(ZulCommonXmlTest, ChildRulesOfTheClassesApplyWhileParsing) {
  // Counts are checked when an element is complete; refused children are the
  // classes' internal errors, and nothing of the tree is left behind.
  EXPECT_EQ(velmar_test::internal_error_of([&] { parse("<TEST_JTAG_ACTION/>"); }),
            "Element \"TEST_JTAG_ACTION\": has 0 child element(s) \"ARGUMENT\", allowed: 1 to 5");
  // An ARGUMENT inside NOP is refused by Childless's group_child, so its "no children" is the
  // internal error.
  EXPECT_EQ(velmar_test::internal_error_of([&] {
              parse("<TEST_JTAG_ACTION><NOP><ARGUMENT name=\"n\">1</ARGUMENT></NOP></TEST_JTAG_ACTION>");
            }),
            "no children");
}

TEST_F(ZulCommonXmlTest, SchemaIsCheckedWhenAsked) {
  // The schema lets ARGUMENT carry only name, allows up to 5 of them and makes the text an
  // unsignedInt.
  std::string xsd = write_file("s.xsd",
                               "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                               "<xs:element name=\"TEST_JTAG_ACTION\"><xs:complexType><xs:sequence>"
                               "<xs:element name=\"ARGUMENT\" maxOccurs=\"5\"><xs:complexType><xs:simpleContent>"
                               "<xs:extension base=\"xs:unsignedInt\"><xs:attribute name=\"name\" use=\"required\"/>"
                               "</xs:extension></xs:simpleContent></xs:complexType></xs:element>"
                               "</xs:sequence></xs:complexType></xs:element></xs:schema>");
  std::string error;
  EXPECT_TRUE(
      parse("<TEST_JTAG_ACTION><ARGUMENT name=\"n\">1</ARGUMENT></TEST_JTAG_ACTION>", &error, "FULL", "", "", xsd))
      << error;
  // The parser alone takes the "count" attribute; the schema does not.
  const std::string breaking = "<TEST_JTAG_ACTION>\n<ARGUMENT name=\"n\" count=\"3\">1</ARGUMENT></TEST_JTAG_ACTION>";
  EXPECT_TRUE(parse(breaking));
  EXPECT_FALSE(parse(breaking, &error, "FULL", "", "", xsd));
  EXPECT_NE(error.find("does not follow the schema"), std::string::npos) << error;
  EXPECT_NE(error.find("line 2:"), std::string::npos) << error;
  EXPECT_NE(error.find("'count'"), std::string::npos) << error;
  // A schema path that does not exist fails the parse, with its file named.
  EXPECT_FALSE(parse(breaking, &error, "FULL", "", "", temp_dir() + "none.xsd"));
  EXPECT_NE(error.find("none.xsd"), std::string::npos) << error;
}

TEST_F(ZulCommonXmlTest, OverwriteAttributeStringSetsGivenTexts) {
  Leaf leaf;
  // One text per declared attribute, at its index; an empty text leaves that attribute unset, as
  // path shows.
  std::vector<std::string> texts(leaf.attribute_info.size());
  texts[leaf.get_attribute_index("count")] = "77";
  texts[leaf.get_attribute_index("side")] = "WEST";
  texts[2] = "H";
  ZUL_COMMON_XML::overwrite_attribute_string(&leaf, texts);
  EXPECT_EQ(leaf.count, 77u);
  EXPECT_EQ(leaf.side, ZUL_COMMON_XML_ENUM_WEST);
  EXPECT_EQ(leaf.attribute_info[2].text, "H");
  EXPECT_TRUE(leaf.is_attribute_empty("path"));
  texts[leaf.get_attribute_index("flag")] = "perhaps";
  // A bad text is refused with the same message as a direct write.
  EXPECT_EQ(velmar_test::internal_error_of([&] { ZUL_COMMON_XML::overwrite_attribute_string(&leaf, texts); }),
            "Element \"ARGUMENT\": attribute \"flag\": \"perhaps\" is not a boolean (true, false, ON or OFF)");
  // The list must hold one text for each of the 12 declared attributes.
  EXPECT_EQ(velmar_test::internal_error_of([&] { ZUL_COMMON_XML::overwrite_attribute_string(&leaf, {"1"}); }),
            "Element \"ARGUMENT\": 1 attribute texts for 12 declared attributes");
}

TEST(ZulCommonXml, FinalBoolean) {
  // TRUE and FALSE decide the result; TRISTATE falls back to the second argument.
  EXPECT_TRUE(ZUL_COMMON_XML::get_final_booloean(ZUL_XML_BOOL_TRUE, false));
  EXPECT_FALSE(ZUL_COMMON_XML::get_final_booloean(ZUL_XML_BOOL_FALSE, true));
  EXPECT_TRUE(ZUL_COMMON_XML::get_final_booloean(ZUL_XML_BOOL_TRISTATE, true));
  EXPECT_FALSE(ZUL_COMMON_XML::get_final_booloean(ZUL_XML_BOOL_TRISTATE, false));
}

}  // namespace
