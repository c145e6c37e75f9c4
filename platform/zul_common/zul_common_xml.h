// zul_common_xml: the description layer of our zul_common stand-in: the base
// class of every element of an XML description (ZUL_COMMON_XML_ELEMENT) and the
// parser and writer of description files (ZUL_COMMON_XML), over libxml2.
//
// The element classes themselves belong to the library that uses a description
// kind; it registers a factory for its file kind, through which the parser
// makes one typed element per XML element. This folder never sees those
// classes.
//
// File format, as the parser reads it and write_xml writes it:
// - The tag of an element is the ZUL_COMMON_XML_ENUM name of the kind it
//   stands for (upper case as in the enumeration, "CNOC_SEND_ACTION", "CRAM").
// - Attributes carry the names that the class declares. Values by kind:
//   numbers are decimal, "0x"-prefixed hexadecimal, or "-1" (0xFFFFFFFF);
//   booleans "true"/"false" or "ON"/"OFF"; three-state values those or
//   "tristate"; enumerations one of the declared names; hexadecimal data an
//   even number of hex digits, "0x" allowed; strings and labels as written.
//   Blanks around numbers, booleans, enumerations and hex data are ignored.
// - An element's own text (trimmed) is its value; elements without a value
//   kind take no text.
// - A REQUIRED attribute or text that is missing or empty is an error. An
//   INTERNAL attribute is computed by the system: a value in the file is not
//   read (write_xml writes such values when the system has set them, so that
//   the written tree shows them).
// The three texts of parse_xml:
// - replacements: items "NAME=value" joined by "|". Every "$(NAME)" in an
//   attribute text or an element's own text becomes the value; a reference to
//   a name without a value is an error.
// - condition: names joined by "|" (default "FULL"). An element whose
//   pseudo-attribute __if_continue__ (names joined by "|") names none of them
//   is left out of the tree with everything below it.
// - skip list: names joined by "|". An element whose __if_skip__ names one of
//   them is left out with everything below it.
//   Names are compared ignoring case; an empty __if_continue__ or __if_skip__
//   has no effect.
// - __hidden__ is not interpreted: its text stays in attribute_info[2] for the
//   element's readers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zul_common_xml_export.h"

// The kind an element class is (class_type) and the kind an instance stands for
// in the document (sub_class_type); they differ only for classes that serve
// several kinds.
struct ZUL_COMMON_XML_ELEMENT_INFO {
  ZUL_COMMON_XML_ENUM class_type;
  ZUL_COMMON_XML_ENUM sub_class_type;
};

class ZUL_COMMON_XML_ELEMENT {
 public:
  // value_type, value_exist, value_default and value_allowed describe the
  // element's own text; value_ptr is its typed field (null without text). The
  // pseudo-attributes __if_continue__, __if_skip__ and __hidden__ are entered
  // first, so __hidden__ is always attribute_info[2].
  ZUL_COMMON_XML_ELEMENT(ZUL_COMMON_XML_ENUM class_type, ZUL_COMMON_XML_ENUM sub_class_type, uint8_t value_type,
                         uint8_t value_exist, ZUL_COMMON_XML_DECL_TEXT value_default,
                         ZUL_COMMON_XML_DECL_TEXT value_allowed, void* value_ptr);
  // Deletes the children.
  virtual ~ZUL_COMMON_XML_ELEMENT();
  ZUL_COMMON_XML_ELEMENT(const ZUL_COMMON_XML_ELEMENT&) = delete;
  ZUL_COMMON_XML_ELEMENT& operator=(const ZUL_COMMON_XML_ELEMENT&) = delete;

  ZUL_COMMON_XML_ENUM get_sub_class_type() const { return info.sub_class_type; }

  // Internal error unless the number of children of that class type fits one
  // rule entry: {n} exactly n (0xFFFFFFFF: any number), {a, b} a to b.
  void check_count(ZUL_COMMON_XML_ENUM class_type, const std::vector<std::vector<uint32_t>>& rules) const;
  // Checks the child counts of this element and, when recursive, of every
  // element below it (the parser does this for every element it makes).
  void validate(bool recursive = true);

  // Attaches a parentless child before `reference` (at the end when null) and
  // files it in this element's typed lists; from then on the element owns it.
  // A child of a kind the class does not take is refused by the class and
  // stays with the caller.
  void add_child(ZUL_COMMON_XML_ELEMENT* child, ZUL_COMMON_XML_ELEMENT* reference = nullptr);
  // Detaches a child and takes it out of its typed list; deletes it when asked.
  void remove_child(ZUL_COMMON_XML_ELEMENT* child, bool delete_child);
  // The children in document order.
  const std::vector<ZUL_COMMON_XML_ELEMENT*>& get_childs() const { return m_childs; }
  // Makes `childs` the children, in that order, filing each as add_child does.
  // Present children that are not in the new list are deleted.
  void set_childs(const std::vector<ZUL_COMMON_XML_ELEMENT*>& childs);
  // Children of one kind (all children for _INVALID__), compared by class type
  // or, with by_class_type false, by sub-class type.
  uint32_t get_child_count(ZUL_COMMON_XML_ENUM kind = ZUL_COMMON_XML_ENUM__INVALID__, bool by_class_type = true) const;
  // The index-th such child; null when there is none.
  ZUL_COMMON_XML_ELEMENT* get_element(ZUL_COMMON_XML_ENUM kind, uint32_t index, bool by_class_type = true) const;
  ZUL_COMMON_XML_ELEMENT* get_parent() const { return m_parent; }
  // Empties the typed lists and detaches every child without deleting it (for
  // elements made as temporaries whose children the caller owns).
  void ungroup_all_child();

  // Index of a declared attribute in attribute_info; 0xFFFFFFFF when none.
  uint32_t get_attribute_index(const std::string& name) const;
  // True while the attribute has no text (not given); internal error for a
  // name the class does not declare.
  bool is_attribute_empty(const std::string& name) const;
  // Set an attribute's text and typed field; internal error for an undeclared
  // name or a value its kind does not take. An empty text returns the
  // attribute to "not given" with its default.
  void write_attribute_enum(const std::string& name, ZUL_COMMON_XML_ENUM value);
  void write_attribute_string(const std::string& name, const std::string& text);
  // Numbers, booleans (non-zero is true), three-state (0, 1, 2) and enums.
  void write_attribute_value(const std::string& name, uint32_t value);
  // Set the element's own text and its typed value.
  void write_string(const std::string& text);
  void write_value(uint32_t value);
  // The element's own text as read or written, and its value kind and rule.
  const std::string& get_value_text() const { return m_value_text; }
  uint8_t get_value_type() const { return m_value_type; }
  uint8_t get_value_exist() const { return m_value_exist; }
  // The allowed names of an enumeration text.
  ZUL_COMMON_XML_DECL_TEXT get_value_allowed() const { return m_value_allowed; }

  ZUL_COMMON_XML_ELEMENT_INFO info;
  std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO> attribute_info;

 protected:
  // Called by the class constructor after its declarations: checks them and
  // gives every typed field its default.
  void init_check();
  // The base part checks that every child is filed in a typed list.
  virtual void check_child_count();
  virtual void clear_grouped_childs();
  // The base part counts filed children; overrides file the child in their
  // typed list first and then call it.
  virtual void group_child(ZUL_COMMON_XML_ELEMENT* child, bool remove, bool at_back);

 private:
  friend class ZUL_COMMON_XML;
  friend struct ZUL_COMMON_XML_ACCESS;

  uint32_t attribute_index_or_fail(const std::string& name) const;
  // Converts a text into a typed field; returns an error text, empty on
  // success. "_INVALID__" is taken for an enumeration only as a default.
  std::string convert(uint8_t type, std::string_view allowed, std::string_view text, void* ptr, bool is_default);
  // Sets attribute `index` from a text (empty: back to its default). Error text, empty on success.
  std::string set_attribute_text(uint32_t index, const std::string& text);
  std::string set_value_text(const std::string& text);
  void regroup_all();
  [[noreturn]] void fail(const std::string& text, unsigned line) const;

  std::vector<ZUL_COMMON_XML_ELEMENT*> m_childs;
  ZUL_COMMON_XML_ELEMENT* m_parent = nullptr;
  uint32_t m_grouped = 0;  // children filed in the typed lists
  uint8_t m_value_type;
  uint8_t m_value_exist;
  ZUL_COMMON_XML_DECL_TEXT m_value_default;
  ZUL_COMMON_XML_DECL_TEXT m_value_allowed;
  void* m_value_ptr;
  std::string m_value_text;
  // Storage behind the `bytes` of hexadecimal fields, by field.
  std::map<const void*, std::unique_ptr<uint8_t[]>> m_hex_bytes;
};

// Kinds of description files; each has its own element classes.
enum ZUL_COMMON_XML_FILE_ENUM : uint32_t {
  ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER = 0,  // the bitstream assembly description
  ZUL_COMMON_XML_FILE_ENUM_MAX = 1,
};

// Makes a new element of the class that serves `kind`, with `kind` as its
// sub-class type; null when the file kind has no element of that kind.
using ZUL_COMMON_XML_ELEMENT_FACTORY = ZUL_COMMON_XML_ELEMENT* (*)(ZUL_COMMON_XML_ENUM kind);

class ZUL_COMMON_XML {
 public:
  // The largest description file read: the bundled ones are a few hundred
  // KB. A larger one is refused from its size, before it is read.
  static constexpr uint64_t kMaxDescriptionSize = uint64_t{64} << 20;

  // Registers the element factory of a file kind and the kind its documents
  // start with (null removes it); returns the factory registered before. Done
  // once at module load, before any parse.
  static ZUL_COMMON_XML_ELEMENT_FACTORY register_element_factory(ZUL_COMMON_XML_FILE_ENUM file,
                                                                 ZUL_COMMON_XML_ELEMENT_FACTORY factory,
                                                                 ZUL_COMMON_XML_ENUM root_kind);

  // Reads a description file into a tree of typed elements (see the top of
  // this file for the format and the three texts) and returns its root, an
  // element of the root kind registered for the file kind; the caller deletes
  // it. When validate is set and the schema path is not empty the file is
  // first checked against that XSD schema. A file that cannot be read, starts
  // with another element, or breaks the schema or the format gives null after
  // printing why (error messages). A child that its parent's class refuses, or child counts
  // that break a class's rules, are internal errors of the element classes.
  static ZUL_COMMON_XML_ELEMENT* parse_xml(ZUL_COMMON_XML_FILE_ENUM file, const std::string& xml_path,
                                           const std::string& xsd_path, bool validate,
                                           const std::string& condition = "FULL", const std::string& skip_list = "",
                                           const std::string& replacements = "");
  // Writes the tree with the text of every attribute that has one, and each
  // element's own text. The file is replaced in one step: false (after
  // printing why) when it cannot be written, and it then keeps what it held.
  static bool write_xml(const ZUL_COMMON_XML_ELEMENT* root, const std::string& path);
  // Sets every attribute whose text in `texts` (parallel to attribute_info) is
  // not empty, text and typed field; internal error for a value its kind does
  // not take or a list of another length.
  static void overwrite_attribute_string(ZUL_COMMON_XML_ELEMENT* element, const std::vector<std::string>& texts);
  // The boolean of a three-state field; the default for ZUL_XML_BOOL_TRISTATE.
  static bool get_final_booloean(uint8_t value, bool default_value);
};
