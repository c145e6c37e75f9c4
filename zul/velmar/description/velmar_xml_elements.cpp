// velmar_xml_elements: the description element classes of
// h/zul_common_xml_fbgen_assembler_auto_export.h, generated from their tables
// there, and the factory that the description parser uses to make them.
#include "velmar/description/velmar_xml_elements.h"

#include <cstdio>
#include <string>

#include "wux_msg.h"
#include "zul_common_xml.h"
#include "velmar/core/velmar_unit.h"

namespace {

// Passed as the file name in every internal error this file reports. Each report also carries the
// "VELMAR" tag and the line of the failed check.
const char* const kElementHeader = "h/zul_common_xml_fbgen_assembler_auto_export.h";

// Marked [[noreturn]], and the callers rely on that. For example, file_child goes on to use
// `typed` after a failed dynamic_cast only because report does not come back.
[[noreturn]] void report(const std::string& text, unsigned line) {
  MSG_INTERNAL_ERROR::report(text, "VELMAR", kElementHeader, line);
}

// A child whose class type none of the parent's lists takes.
[[noreturn]] void refuse_child(const ZUL_COMMON_XML_ELEMENT& parent, const ZUL_COMMON_XML_ELEMENT& child) {
  // Fixed 4096-byte buffer: snprintf cuts off a longer message rather than writing past the end.
  char text[4096];
  std::snprintf(text, sizeof(text), "Element \"%s\" does not support child element \"%s\"",
                zul_xml_enum_name(parent.info.sub_class_type), zul_xml_enum_name(child.info.sub_class_type));
  report(text, __LINE__);
}

// Files the child into (or takes it out of) the typed list of its kind. A
// removal takes the first or the last entry, and that entry must be the child
// itself, so the list and the base's child vector cannot drift apart.
template <class T>
void file_child(const ZUL_COMMON_XML_ELEMENT& parent, std::vector<T*>& list, ZUL_COMMON_XML_ELEMENT* child,
                bool remove, bool at_back, const char* size_text) {
  // group_child picks T from info.class_type, which the child states about itself. The
  // dynamic_cast checks that the object really has that class, so a false claim is reported here
  // before anything is filed.
  T* typed = dynamic_cast<T*>(child);
  if (typed == nullptr) {
    report(std::string("Element \"") + zul_xml_enum_name(parent.info.sub_class_type) + "\": child element \"" +
               zul_xml_enum_name(child->info.sub_class_type) + "\" claims class type " +
               zul_xml_enum_name(child->info.class_type) + " but is not of that class",
           __LINE__);
  }
  // Adding never fails. With at_back the child goes to the end; otherwise it is inserted before
  // every existing entry.
  if (!remove) {
    if (at_back) {
      list.push_back(typed);
    } else {
      list.insert(list.begin(), typed);
    }
    return;
  }
  // Taking out of an empty list reports size_text, which ZUL_XML_FILE_CHILD builds as the list's
  // member name followed by ".size()".
  if (list.empty()) report(size_text, __LINE__);
  T* entry = at_back ? list.back() : list.front();
  if (entry != typed) {
    // size_text always contains ".size()" from ZUL_XML_FILE_CHILD, so the cut at the first '.'
    // leaves the bare list name for the message.
    std::string name(size_text, std::string(size_text).find('.'));
    report(std::string("Element \"") + zul_xml_enum_name(parent.info.sub_class_type) + "\": the child element \"" +
               zul_xml_enum_name(child->info.sub_class_type) + "\" to take out is not the " +
               (at_back ? "last" : "first") + " entry of " + name,
           __LINE__);
  }
  // Reached only when the checked end entry is the child, so exactly that entry leaves the list.
  if (at_back) {
    list.pop_back();
  } else {
    list.erase(list.begin());
  }
}

}  // namespace

// ----- generated members ---------------------------------------------------------------

// Braced, so that the literals become declared texts here, where they are
// constants (an emplace_back would forward them as plain references).
#define ZUL_XML_DECLARE_ATTRIBUTE(name, KIND, EXIST, default_text, allowed) \
  attribute_info.push_back({#name, ZUL_XML_TYPE_##KIND, ZUL_XML_EXIST_##EXIST, default_text, allowed, &attribute.name});
// A record field is declared under its own name (#name), but its value pointer reaches through the
// record member: attribute.member.name.
#define ZUL_XML_DECLARE_RECORD_ATTRIBUTE(member, name, KIND, EXIST, default_text, allowed)       \
  attribute_info.push_back({#name, ZUL_XML_TYPE_##KIND, ZUL_XML_EXIST_##EXIST, default_text, allowed, \
                            &attribute.member.name});
// Expands the record's field table once, handing each field the member it lives in.
#define ZUL_XML_DECLARE_RECORD(RECORD, member) ZUL_XML_##RECORD##_FIELDS(ZUL_XML_DECLARE_RECORD_ATTRIBUTE, member)
// The number of a class's attributes, so that its list is sized once: the
// expansion makes thousands of elements with dozens of attributes each.
#define ZUL_XML_COUNT_ATTRIBUTE(name, KIND, EXIST, default_text, allowed) +1
// Counts a record field as one attribute, the same as a plain attribute.
#define ZUL_XML_COUNT_RECORD_ATTRIBUTE(member, name, KIND, EXIST, default_text, allowed) +1
// Counts every field of a record, so the reserve covers plain and record attributes alike.
#define ZUL_XML_COUNT_RECORD(RECORD, member) ZUL_XML_##RECORD##_FIELDS(ZUL_XML_COUNT_RECORD_ATTRIBUTE, member)
// One enum per child list, in the order the class table declares its lists.
#define ZUL_XML_CHILD_KIND(KIND, list, RULE) ZUL_COMMON_XML_ENUM_##KIND,
// Each child kind is checked against the count rule its table entry names.
#define ZUL_XML_CHECK_CHILD(KIND, list, RULE) check_count(ZUL_COMMON_XML_ENUM_##KIND, zul_xml_rule_##RULE());
// Only the typed lists are emptied here; the base's own child vector is not touched by this
// expansion.
#define ZUL_XML_CLEAR_CHILD(KIND, list, RULE) list.clear();
// Adjacent string literals join, so #list ".size()" becomes one text naming the list, e.g. the
// member name followed by ".size()".
#define ZUL_XML_FILE_CHILD(KIND, list, RULE)                             \
  case ZUL_COMMON_XML_ENUM_##KIND:                                       \
    file_child(*this, list, child, remove, at_back, #list ".size()"); \
    break;

// For each class: the constructor passes class type, sub-class type and the value descriptors to
// the base. It then reserves room for its attributes, e.g. (0 +1 +1 +1) gives 3. After that it
// declares them, and only then calls init_check, once attribute_info is complete. group_child
// files the child into its typed list before the base records it, so a refused or mismatched child
// leaves the base untouched. Unlisted class types reach refuse_child.
#define ZUL_XML_DEFINE_CLASS(KIND, VALUE, TAG)                                                                        \
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND::ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND(ZUL_COMMON_XML_ENUM sub_class_type)     \
      : ZUL_COMMON_XML_ELEMENT(ZUL_COMMON_XML_ENUM_##KIND, sub_class_type, ZUL_XML_VALUE_TYPE_##VALUE,               \
                               ZUL_XML_VALUE_EXIST_##VALUE, ZUL_XML_VALUE_DEFAULT_##VALUE,                           \
                               ZUL_XML_VALUE_ALLOWED_##VALUE, ZUL_XML_VALUE_PTR_##VALUE) {                          \
    attribute_info.reserve(attribute_info.size() +                                                                   \
                           (0 ZUL_XML_##KIND##_ATTRIBUTES(ZUL_XML_COUNT_ATTRIBUTE, ZUL_XML_COUNT_RECORD)));           \
    ZUL_XML_##KIND##_ATTRIBUTES(ZUL_XML_DECLARE_ATTRIBUTE, ZUL_XML_DECLARE_RECORD) init_check();                      \
  }                                                                                                                   \
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND::~ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND() = default;                          \
  const std::vector<ZUL_COMMON_XML_ENUM>& ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND::child_class_types() {                \
    static const std::vector<ZUL_COMMON_XML_ENUM> kinds = {ZUL_XML_##KIND##_CHILDS(ZUL_XML_CHILD_KIND)};              \
    return kinds;                                                                                                     \
  }                                                                                                                   \
  void ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND::check_child_count() {                                                   \
    ZUL_XML_##KIND##_CHILDS(ZUL_XML_CHECK_CHILD) ZUL_COMMON_XML_ELEMENT::check_child_count();                         \
  }                                                                                                                   \
  void ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND::clear_grouped_childs() { ZUL_XML_##KIND##_CHILDS(ZUL_XML_CLEAR_CHILD) } \
  void ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND::group_child(ZUL_COMMON_XML_ELEMENT* child, bool remove, bool at_back) {  \
    switch (child->info.class_type) {                                                                                 \
      ZUL_XML_##KIND##_CHILDS(ZUL_XML_FILE_CHILD) default : refuse_child(*this, *child);                              \
    }                                                                                                                 \
    ZUL_COMMON_XML_ELEMENT::group_child(child, remove, at_back);                                                      \
  }

// Expands the definitions once per entry of the class table.
ZUL_XML_FBGEN_ASSEMBLER_CLASSES(ZUL_XML_DEFINE_CLASS)

// ----- factory -------------------------------------------------------------------------------

#define ZUL_XML_FACTORY_CASE_OWN(KIND) \
  case ZUL_COMMON_XML_ENUM_##KIND:     \
    return new ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND(kind);
#define ZUL_XML_FACTORY_CASE_SHARED(KIND)
#define ZUL_XML_FACTORY_CASE(KIND, VALUE, TAG) ZUL_XML_FACTORY_CASE_##TAG(KIND)
#define ZUL_XML_FACTORY_SHARED_CASE(CLASS, KIND) \
  case ZUL_COMMON_XML_ENUM_##KIND:               \
    return new ZUL_COMMON_XML_FBGEN_ASSEMBLER_##CLASS(kind);
#define ZUL_XML_CHILD_KINDS_CASE(KIND, VALUE, TAG) \
  case ZUL_COMMON_XML_ENUM_##KIND:                 \
    return ZUL_COMMON_XML_FBGEN_ASSEMBLER_##KIND::child_class_types();

ZUL_COMMON_XML_ELEMENT* velmar::create_description_element(ZUL_COMMON_XML_ENUM kind) {
  // Each call returns a fresh heap object built with `kind` as its sub-class type. A kind from the
  // shared-kinds table builds the class that table names for it.
  switch (kind) {
    ZUL_XML_FBGEN_ASSEMBLER_CLASSES(ZUL_XML_FACTORY_CASE)
    ZUL_XML_FBGEN_ASSEMBLER_SHARED_KINDS(ZUL_XML_FACTORY_SHARED_CASE)
    default:
      // Kinds in neither table give null to the parser.
      return nullptr;
  }
}

const std::vector<ZUL_COMMON_XML_ENUM>& velmar::description_child_class_types(ZUL_COMMON_XML_ENUM class_type) {
  // Function-local static, so the reference returned for unknown class types stays valid after the
  // call.
  static const std::vector<ZUL_COMMON_XML_ENUM> none;
  switch (class_type) {
    // Every class entry has a case, whatever its tag; kinds that only appear in the shared-kinds
    // table fall to the empty list.
    ZUL_XML_FBGEN_ASSEMBLER_CLASSES(ZUL_XML_CHILD_KINDS_CASE)
    default:
      return none;
  }
}

namespace {

// The parser of zul_common makes assembly-description elements through the
// factory from module load to unload; every description starts with FBGEN.
struct DescriptionFactoryRegistration {
  // A namespace-scope object, so this runs during static initialisation of the module. It
  // registers the factory for the assembly-description file enum, with FBGEN as the root kind.
  DescriptionFactoryRegistration() {
    ZUL_COMMON_XML::register_element_factory(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER,
                                             &velmar::create_description_element, ZUL_COMMON_XML_ENUM_FBGEN);
  }
  // Runs at static destruction and registers a null factory with the invalid root, so the parser
  // no longer calls into this module.
  ~DescriptionFactoryRegistration() {
    ZUL_COMMON_XML::register_element_factory(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, nullptr,
                                             ZUL_COMMON_XML_ENUM__INVALID__);
  }
};
// Internal linkage; its construction and destruction alone do the registration.
const DescriptionFactoryRegistration s_description_factory_registration;

}  // namespace
