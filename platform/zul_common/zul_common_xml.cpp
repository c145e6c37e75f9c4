// zul_common_xml: the element base of description trees and the parser and
// writer of description files over libxml2 (format in zul_common_xml.h).
#include "zul_common_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "wux_fio.h"
#include "wux_gen.h"
#include "zul_common.h"

namespace {

// Source path given to internal-error reports.
const char* const kSourceFile = "platform/zul_common/zul_common_xml.cpp";
const char* const kSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";

// report is declared noreturn, so callers treat every call as the end of their path. The same
// holds for fail, which wraps it.
[[noreturn]] void report(const std::string& text, unsigned line) {
  MSG_INTERNAL_ERROR::report(text, "ZUL_COMMON", kSourceFile, line);
}

// Name-to-value map of the enumeration (values 0 to 453; the end marker is
// never a value of anything).
bool find_enum(const std::string& name, uint32_t& value) {
  // The map is built once, on first use, from every entry of the names table, entry 0 included.
  // Lookups are exact and case-sensitive. A caller that must refuse the invalid kind tests for it
  // itself, as build_element does.
  static const std::unordered_map<std::string, uint32_t> by_name = [] {
    std::unordered_map<std::string, uint32_t> map;
    for (uint32_t v = 0; v < ZUL_COMMON_XML_ENUM__MAX__; ++v) map.emplace(xml_enum_names[v], v);
    return map;
  }();
  auto it = by_name.find(name);
  if (it == by_name.end()) return false;
  value = it->second;
  return true;
}

// A trimmed copy (allowed_contains trims its views without one).
std::string trim(std::string_view text) { return std::string(gen_trimmed(text)); }

std::vector<std::string> split_names(std::string_view text) { return ZUL_COMMON::split_string(std::string(text), "|"); }

// Whether `name` is one of the names of `allowed` as split_names reads them
// (each trimmed of blanks, empty ones skipped), without making the list:
// every element checks its enumerations' defaults against it.
bool allowed_contains(std::string_view allowed, std::string_view name) {
  // Walks the '|' pieces without copying. For allowed "A | B|" and name "B", the piece "A" fails,
  // then " B" trims to "B" and matches. An empty name never matches.
  std::string_view rest(allowed);
  for (;;) {
    const size_t bar = rest.find('|');
    const std::string_view piece = gen_trimmed(rest.substr(0, bar));
    if (!piece.empty() && piece == name) return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

// The classes whose declarations init_check has found sound: they are the
// same for every element of a class, which the expansion makes by the
// thousand, so each class's are checked once.
std::mutex g_checked_mutex;
// Types whose declarations passed init_check. Both helpers lock g_checked_mutex around the set.
std::unordered_set<std::type_index> g_checked_classes;
bool declarations_checked(const std::type_info& type) {
  std::lock_guard<std::mutex> lock(g_checked_mutex);
  return g_checked_classes.count(std::type_index(type)) != 0;
}
void note_declarations_checked(const std::type_info& type) {
  std::lock_guard<std::mutex> lock(g_checked_mutex);
  g_checked_classes.insert(std::type_index(type));
}

std::string in_quotes(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  return quoted.append(1, '"').append(text).append(1, '"');
}

std::string kind_name(ZUL_COMMON_XML_ENUM kind) { return zul_xml_enum_name(kind); }

// The three state texts; case is ignored so that "On" and "TRUE" read as meant.
bool parse_switch(std::string_view text, bool tristate_allowed, uint8_t& value) {
  // Anything else fails, including empty text, and "tristate" when tristate is not allowed.
  std::string t = trim(text);
  if (ZUL_COMMON::compare_string(t, "true") || ZUL_COMMON::compare_string(t, "ON")) {
    value = ZUL_XML_BOOL_TRUE;
  } else if (ZUL_COMMON::compare_string(t, "false") || ZUL_COMMON::compare_string(t, "OFF")) {
    value = ZUL_XML_BOOL_FALSE;
  } else if (tristate_allowed && ZUL_COMMON::compare_string(t, "tristate")) {
    value = ZUL_XML_BOOL_TRISTATE;
  } else {
    return false;
  }
  return true;
}

bool parse_number(std::string_view text, uint32_t& value) {
  std::string t = trim(text);
  // After trimming, "-1" is read as 0xFFFFFFFF. Any other sign fails in convert_string_to_dword,
  // and hex such as "0x10" gives 16.
  if (t == "-1") {
    value = 0xFFFFFFFFu;
    return true;
  }
  bool ok = false;
  value = ZUL_COMMON::convert_string_to_dword(t, true, ok);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element base.

ZUL_COMMON_XML_ELEMENT::ZUL_COMMON_XML_ELEMENT(ZUL_COMMON_XML_ENUM class_type, ZUL_COMMON_XML_ENUM sub_class_type,
                                               uint8_t value_type, uint8_t value_exist,
                                               ZUL_COMMON_XML_DECL_TEXT value_default,
                                               ZUL_COMMON_XML_DECL_TEXT value_allowed, void* value_ptr)
    : info{class_type, sub_class_type},
      m_value_type(value_type),
      m_value_exist(value_exist),
      m_value_default(value_default),
      m_value_allowed(value_allowed),
      m_value_ptr(value_ptr) {
  // Three pseudo-attributes with no field, so only their text is kept. The parser reads the first
  // two in left_out. Any declaration added after construction gets an index of 3 or higher.
  attribute_info.push_back({"__if_continue__", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_OPTIONAL, "", "", nullptr});
  attribute_info.push_back({"__if_skip__", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_OPTIONAL, "", "", nullptr});
  attribute_info.push_back({"__hidden__", ZUL_XML_TYPE_STRING, ZUL_XML_EXIST_OPTIONAL, "", "", nullptr});
}

// Children still in m_childs are owned and deleted here. A child taken out with
// remove_child(child, false) has already left m_childs and is not deleted.
ZUL_COMMON_XML_ELEMENT::~ZUL_COMMON_XML_ELEMENT() {
  for (ZUL_COMMON_XML_ELEMENT* child : m_childs) delete child;
}

void ZUL_COMMON_XML_ELEMENT::fail(const std::string& text, unsigned line) const {
  report("Element " + in_quotes(kind_name(info.sub_class_type)) + ": " + text, line);
}

// The kinds are checked on every call, and so is the pairing of text kind and field. The
// per-declaration checks (duplicate names, allowed enum names) run once per dynamic type, which
// typeid(*this) picks out. Every call still clears the stored texts and writes the declared
// defaults into this object's own fields.
void ZUL_COMMON_XML_ELEMENT::init_check() {
  if (info.class_type == ZUL_COMMON_XML_ENUM__INVALID__ || info.class_type >= ZUL_COMMON_XML_ENUM__MAX__ ||
      info.sub_class_type == ZUL_COMMON_XML_ENUM__INVALID__ || info.sub_class_type >= ZUL_COMMON_XML_ENUM__MAX__) {
    report("Element kinds " + std::to_string(info.class_type) + "/" + std::to_string(info.sub_class_type) +
               " are not element kinds of the enumeration",
           __LINE__);
  }
  const bool checked = declarations_checked(typeid(*this));
  for (size_t i = 0; i < attribute_info.size(); ++i) {
    ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute = attribute_info[i];
    for (size_t j = 0; j < i && !checked; ++j) {
      if (attribute_info[j].name == attribute.name)
        fail("attribute " + in_quotes(attribute.name) + " is declared twice", __LINE__);
    }
    if (attribute.type == ZUL_XML_TYPE_ENUM && !checked) {
      for (const auto& name : split_names(attribute.allowed)) {
        uint32_t value = 0;
        if (!find_enum(name, value)) {
          fail("attribute " + in_quotes(attribute.name) + " allows " + in_quotes(name) +
                   ", which is not a name of ZUL_COMMON_XML_ENUM",
               __LINE__);
        }
      }
    }
    attribute.text.clear();
    // An attribute without a field keeps only its text, so it has no default to apply.
    if (attribute.ptr == nullptr) continue;
    std::string error = convert(attribute.type, attribute.allowed, attribute.default_text, attribute.ptr, true);
    if (!error.empty()) fail("default of attribute " + in_quotes(attribute.name) + ": " + error, __LINE__);
  }
  // A field must exist exactly when the text has a value kind. Either mismatch is a declaration
  // fault.
  if ((m_value_type == ZUL_XML_TYPE_NONE) != (m_value_ptr == nullptr)) {
    fail("the element's text needs a field exactly when it has a value kind", __LINE__);
  }
  m_value_text.clear();
  if (m_value_ptr != nullptr) {
    std::string error = convert(m_value_type, m_value_allowed, m_value_default, m_value_ptr, true);
    if (!error.empty()) fail("default of the element's text: " + error, __LINE__);
  }
  // fail does not return, so a type is noted only after all its declarations passed.
  if (!checked) note_declarations_checked(typeid(*this));
}

// Parses text as the given kind and stores it through ptr, which must point to the field type of
// that kind. Faults come back as text, so the parser and the write_* setters can each add their
// own context. No field is written unless parsing succeeded.
std::string ZUL_COMMON_XML_ELEMENT::convert(uint8_t type, std::string_view allowed, std::string_view text,
                                            void* ptr, bool is_default) {
  switch (type) {
    case ZUL_XML_TYPE_NONE:
      return std::string();
    case ZUL_XML_TYPE_BOOL: {
      uint8_t value = 0;
      if (!parse_switch(text, false, value)) return in_quotes(text) + " is not a boolean (true, false, ON or OFF)";
      *static_cast<ZUL_XML_FIELD_BOOL*>(ptr) = value == ZUL_XML_BOOL_TRUE;
      return std::string();
    }
    case ZUL_XML_TYPE_TRISTATE: {
      uint8_t value = 0;
      if (!parse_switch(text, true, value)) {
        return in_quotes(text) + " is not a three-state value (true, false, ON, OFF or tristate)";
      }
      *static_cast<ZUL_XML_FIELD_TRISTATE*>(ptr) = value;
      return std::string();
    }
    case ZUL_XML_TYPE_NUMBER: {
      uint32_t value = 0;
      if (!parse_number(text, value)) {
        return in_quotes(text) + " is not a 32-bit unsigned number (decimal, 0x-prefixed hexadecimal or -1)";
      }
      *static_cast<ZUL_XML_FIELD_NUMBER*>(ptr) = value;
      return std::string();
    }
    case ZUL_XML_TYPE_STRING:
    case ZUL_XML_TYPE_LABEL:
      static_cast<std::string*>(ptr)->assign(text);
      return std::string();
    // The parsed bytes are held in m_hex_bytes under the field's address, and field->bytes points
    // into them. For example, "0A0B" gives length 2 and bytes {0x0A, 0x0B}. Empty text drops the
    // held bytes and resets the field.
    case ZUL_XML_TYPE_HEX: {
      auto* field = static_cast<ZUL_XML_FIELD_HEX*>(ptr);
      std::string digits = trim(text);
      if (digits.empty()) {
        m_hex_bytes.erase(ptr);
        *field = ZUL_COMMON_XML_HEX_DATA{};
        return std::string();
      }
      std::string why;
      uint32_t size = 0;
      uint8_t* bytes = ZUL_COMMON::convert_standard_hex_string_to_byte_array(digits, 0xFFFFFFFF, &size, false, &why);
      if (bytes == nullptr) return in_quotes(text) + " is not hexadecimal data (" + why + ")";
      m_hex_bytes[ptr].reset(bytes);
      field->length = size;
      field->bytes = bytes;
      return std::string();
    }
    case ZUL_XML_TYPE_ENUM: {
      std::string name = trim(text);
      uint32_t value = 0;
      // "_INVALID__" is the declared default of enumerations without one; it is
      // never a value a file or a writer may give.
      if (is_default && name == xml_enum_names[0]) {
        *static_cast<ZUL_XML_FIELD_ENUM*>(ptr) = ZUL_COMMON_XML_ENUM__INVALID__;
        return std::string();
      }
      // The name must be listed in allowed and also be an enumeration name. allowed_contains is
      // tried first, without building a list.
      if (!allowed_contains(allowed, name) || !find_enum(name, value)) {
        return in_quotes(text) + " is not one of " + std::string(allowed);
      }
      *static_cast<ZUL_XML_FIELD_ENUM*>(ptr) = static_cast<ZUL_COMMON_XML_ENUM>(value);
      return std::string();
    }
    default:
      return "value kind " + std::to_string(type) + " is not supported";
  }
}

// Empty text stands for the default. The field takes the declared default, marked as a default,
// while the stored text stays empty, so write_xml leaves the attribute out. at() throws for an
// index out of range. After a conversion error neither the field nor the text changes.
std::string ZUL_COMMON_XML_ELEMENT::set_attribute_text(uint32_t index, const std::string& text) {
  ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute = attribute_info.at(index);
  if (attribute.ptr != nullptr) {
    std::string error = convert(attribute.type, attribute.allowed,
                                text.empty() ? attribute.default_text.view() : std::string_view(text), attribute.ptr,
                                text.empty());
    if (!error.empty()) return "attribute " + in_quotes(attribute.name) + ": " + error;
  }
  attribute.text = text;
  return std::string();
}

// init_check ensures that m_value_ptr is set whenever the kind is not NONE. As with attributes,
// empty text applies m_value_default and keeps the stored text empty.
std::string ZUL_COMMON_XML_ELEMENT::set_value_text(const std::string& text) {
  if (m_value_type == ZUL_XML_TYPE_NONE) return "the element takes no text";
  std::string error =
      convert(m_value_type, m_value_allowed, text.empty() ? m_value_default.view() : std::string_view(text),
              m_value_ptr, text.empty());
  if (!error.empty()) return "text: " + error;
  m_value_text = text;
  return std::string();
}

// Linear search by exact name. 0xFFFFFFFF means the name is not declared.
uint32_t ZUL_COMMON_XML_ELEMENT::get_attribute_index(const std::string& name) const {
  for (size_t i = 0; i < attribute_info.size(); ++i) {
    if (attribute_info[i].name == name) return static_cast<uint32_t>(i);
  }
  return 0xFFFFFFFFu;
}

uint32_t ZUL_COMMON_XML_ELEMENT::attribute_index_or_fail(const std::string& name) const {
  uint32_t index = get_attribute_index(name);
  if (index == 0xFFFFFFFFu) fail("no attribute " + in_quotes(name) + " is declared", __LINE__);
  return index;
}

// An attribute left at its default also counts as empty, since its text is empty.
bool ZUL_COMMON_XML_ELEMENT::is_attribute_empty(const std::string& name) const {
  return attribute_info[attribute_index_or_fail(name)].text.empty();
}

void ZUL_COMMON_XML_ELEMENT::write_attribute_string(const std::string& name, const std::string& text) {
  std::string error = set_attribute_text(attribute_index_or_fail(name), text);
  if (!error.empty()) fail(error, __LINE__);
}

// The enum is written by its name, so convert checks it again. A value in range that the
// attribute's allowed list lacks still fails.
void ZUL_COMMON_XML_ELEMENT::write_attribute_enum(const std::string& name, ZUL_COMMON_XML_ENUM value) {
  uint32_t index = attribute_index_or_fail(name);
  if (attribute_info[index].type != ZUL_XML_TYPE_ENUM) {
    fail("attribute " + in_quotes(name) + " is not an enumeration", __LINE__);
  }
  if (value == ZUL_COMMON_XML_ENUM__INVALID__ || value >= ZUL_COMMON_XML_ENUM__MAX__) {
    fail("attribute " + in_quotes(name) + ": value " + std::to_string(value) + " is not one of " +
             std::string(attribute_info[index].allowed),
         __LINE__);
  }
  std::string error = set_attribute_text(index, xml_enum_names[value]);
  if (!error.empty()) fail(error, __LINE__);
}

// Turns the number into the text its kind reads: decimal for NUMBER, true/false for BOOL (any
// nonzero is true), and ON/OFF/tristate for TRISTATE. Enums go through write_attribute_enum by
// name. fail does not return, so the default case never reaches the setter.
void ZUL_COMMON_XML_ELEMENT::write_attribute_value(const std::string& name, uint32_t value) {
  uint32_t index = attribute_index_or_fail(name);
  std::string text;
  switch (attribute_info[index].type) {
    case ZUL_XML_TYPE_NUMBER:
      text = std::to_string(value);
      break;
    case ZUL_XML_TYPE_BOOL:
      text = value != 0 ? "true" : "false";
      break;
    case ZUL_XML_TYPE_TRISTATE:
      if (value > ZUL_XML_BOOL_TRISTATE) {
        fail("attribute " + in_quotes(name) + ": " + std::to_string(value) + " is not a three-state value", __LINE__);
      }
      text = value == ZUL_XML_BOOL_TRUE ? "ON" : value == ZUL_XML_BOOL_FALSE ? "OFF" : "tristate";
      break;
    case ZUL_XML_TYPE_ENUM:
      write_attribute_enum(name, static_cast<ZUL_COMMON_XML_ENUM>(value));
      return;
    default:
      fail("attribute " + in_quotes(name) + " does not take a number", __LINE__);
  }
  std::string error = set_attribute_text(index, text);
  if (!error.empty()) fail(error, __LINE__);
}

void ZUL_COMMON_XML_ELEMENT::write_string(const std::string& text) {
  std::string error = set_value_text(text);
  if (!error.empty()) fail(error, __LINE__);
}

void ZUL_COMMON_XML_ELEMENT::write_value(uint32_t value) {
  // fail does not return, so only NUMBER text reaches write_string.
  if (m_value_type != ZUL_XML_TYPE_NUMBER) fail("the element's text is not a number", __LINE__);
  write_string(std::to_string(value));
}

// ----- children ----------------------------------------------------------------

void ZUL_COMMON_XML_ELEMENT::check_count(ZUL_COMMON_XML_ENUM class_type,
                                         const std::vector<std::vector<uint32_t>>& rules) const {
  // Each rule is {n}, meaning exactly n (0xFFFFFFFF means any number), or {min, max}. The first
  // rule that fits ends the check. A count of 3 with rules {{1},{2,4}} fails {1} and fits {2,4}.
  // An empty rule list always fails with "allowed: none". Children are counted by class kind.
  uint32_t count = get_child_count(class_type, true);
  std::string allowed;
  for (const auto& rule : rules) {
    bool fits = false;
    std::string form;
    if (rule.size() == 1) {
      fits = rule[0] == 0xFFFFFFFFu || count == rule[0];
      form = rule[0] == 0xFFFFFFFFu ? "any number" : std::to_string(rule[0]);
    } else if (rule.size() == 2) {
      fits = count >= rule[0] && count <= rule[1];
      form = std::to_string(rule[0]) + " to " + std::to_string(rule[1]);
    } else {
      fail("a count rule entry for " + in_quotes(kind_name(class_type)) + " holds " + std::to_string(rule.size()) +
               " numbers",
           __LINE__);
    }
    if (fits) return;
    allowed += (allowed.empty() ? "" : " or ") + form;
  }
  fail("has " + std::to_string(count) + " child element(s) " + in_quotes(kind_name(class_type)) +
           ", allowed: " + (allowed.empty() ? std::string("none") : allowed),
       __LINE__);
}

void ZUL_COMMON_XML_ELEMENT::validate(bool recursive) {
  if (recursive) {
    // Children are validated before their parent, so the deepest fault in a subtree is reported
    // first.
    for (ZUL_COMMON_XML_ELEMENT* child : m_childs) child->validate(true);
  }
  check_child_count();
}

void ZUL_COMMON_XML_ELEMENT::check_child_count() {
  // m_grouped counts children filed through group_child and must equal the number of children. Any
  // gap shows that some path added or removed a child without filing it.
  if (m_grouped != m_childs.size()) {
    fail(std::to_string(m_childs.size()) + " children but " + std::to_string(m_grouped) + " of them filed in its lists",
         __LINE__);
  }
}

void ZUL_COMMON_XML_ELEMENT::clear_grouped_childs() {}

// In this base, filing only adjusts the count. Unfiling when none is filed is a fault.
void ZUL_COMMON_XML_ELEMENT::group_child(ZUL_COMMON_XML_ELEMENT* /*child*/, bool remove, bool /*at_back*/) {
  if (remove) {
    if (m_grouped == 0) fail("a child is taken out of its lists while none is filed", __LINE__);
    --m_grouped;
  } else {
    ++m_grouped;
  }
}

void ZUL_COMMON_XML_ELEMENT::regroup_all() {
  clear_grouped_childs();
  // Refiles every child at the back, in document order, starting from a zero count.
  m_grouped = 0;
  for (ZUL_COMMON_XML_ELEMENT* child : m_childs) group_child(child, false, true);
}

void ZUL_COMMON_XML_ELEMENT::add_child(ZUL_COMMON_XML_ELEMENT* child, ZUL_COMMON_XML_ELEMENT* reference) {
  if (child == nullptr || child == this) fail("a null child or the element itself cannot be a child", __LINE__);
  if (child->m_parent != nullptr) {
    fail("child element " + in_quotes(kind_name(child->info.sub_class_type)) + " already has a parent", __LINE__);
  }
  // A child is appended by default, or placed before reference. Take children [A1, B1, A2]. Adding
  // A3 before B1 counts one A sibling before it and one after, so every list is rebuilt. Adding it
  // before A1 counts none before it, so it goes to the front.
  size_t position = m_childs.size();
  if (reference != nullptr) {
    auto it = std::find(m_childs.begin(), m_childs.end(), reference);
    if (it == m_childs.end()) fail("the reference element is not a child", __LINE__);
    position = static_cast<size_t>(it - m_childs.begin());
  }
  // The typed lists keep document order: a child that lands behind (or before)
  // every sibling of its kind goes to the back (or front) of its list; one that
  // lands between them makes every list be rebuilt.
  size_t before = 0;
  size_t after = 0;
  for (size_t i = 0; i < m_childs.size(); ++i) {
    if (m_childs[i]->info.class_type != child->info.class_type) continue;
    (i < position ? before : after) += 1;
  }
  if (after == 0 || before == 0) {
    // at_back is true when no sibling of the class follows the new position.
    group_child(child, false, after == 0);
    m_childs.insert(m_childs.begin() + static_cast<std::ptrdiff_t>(position), child);
  } else {
    group_child(child, false, true);  // the class may refuse the kind: nothing is attached then
    m_childs.insert(m_childs.begin() + static_cast<std::ptrdiff_t>(position), child);
    regroup_all();
  }
  // The parent is set only once insertion succeeded, so an earlier fault leaves the child
  // parentless.
  child->m_parent = this;
}

// Mirrors add_child. A child that is first or last among its class siblings is unfiled on its own,
// at the back when siblings precede it. One in the middle is erased, and then all children are
// refiled. With delete_child false, the caller owns the child again.
void ZUL_COMMON_XML_ELEMENT::remove_child(ZUL_COMMON_XML_ELEMENT* child, bool delete_child) {
  auto it = std::find(m_childs.begin(), m_childs.end(), child);
  if (child == nullptr || it == m_childs.end()) fail("the element to remove is not a child", __LINE__);
  size_t position = static_cast<size_t>(it - m_childs.begin());
  size_t before = 0;
  size_t after = 0;
  for (size_t i = 0; i < m_childs.size(); ++i) {
    if (i == position || m_childs[i]->info.class_type != child->info.class_type) continue;
    (i < position ? before : after) += 1;
  }
  if (before == 0 || after == 0) {
    group_child(child, true, before != 0);
    m_childs.erase(it);
  } else {
    m_childs.erase(it);
    regroup_all();
  }
  child->m_parent = nullptr;
  if (delete_child) delete child;
}

// Old children missing from childs are deleted. The rest are detached by ungroup_all_child and
// added again in the new order, which passes add_child's parent check. New elements must have no
// parent.
void ZUL_COMMON_XML_ELEMENT::set_childs(const std::vector<ZUL_COMMON_XML_ELEMENT*>& childs) {
  std::vector<ZUL_COMMON_XML_ELEMENT*> old = m_childs;
  ungroup_all_child();
  for (ZUL_COMMON_XML_ELEMENT* child : old) {
    if (std::find(childs.begin(), childs.end(), child) == childs.end()) delete child;
  }
  for (ZUL_COMMON_XML_ELEMENT* child : childs) add_child(child);
}

// Detaches every child without deleting it. The filing state is cleared, so any child not re-added
// is the caller's to free.
void ZUL_COMMON_XML_ELEMENT::ungroup_all_child() {
  clear_grouped_childs();
  m_grouped = 0;
  for (ZUL_COMMON_XML_ELEMENT* child : m_childs) child->m_parent = nullptr;
  m_childs.clear();
}

uint32_t ZUL_COMMON_XML_ELEMENT::get_child_count(ZUL_COMMON_XML_ENUM kind, bool by_class_type) const {
  // The invalid kind counts all children. Any other kind is matched against the class or the
  // sub-class kind.
  if (kind == ZUL_COMMON_XML_ENUM__INVALID__) return static_cast<uint32_t>(m_childs.size());
  uint32_t count = 0;
  for (const ZUL_COMMON_XML_ELEMENT* child : m_childs) {
    if ((by_class_type ? child->info.class_type : child->info.sub_class_type) == kind) ++count;
  }
  return count;
}

ZUL_COMMON_XML_ELEMENT* ZUL_COMMON_XML_ELEMENT::get_element(ZUL_COMMON_XML_ENUM kind, uint32_t index,
                                                            bool by_class_type) const {
  uint32_t seen = 0;
  for (ZUL_COMMON_XML_ELEMENT* child : m_childs) {
    if (kind != ZUL_COMMON_XML_ENUM__INVALID__ &&
        (by_class_type ? child->info.class_type : child->info.sub_class_type) != kind) {
      continue;
    }
    // index counts from 0 among the matches. A null result means fewer matches exist.
    if (seen++ == index) return child;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Parser and writer.

// The parser's way to the base's text setters, which report faults as text
// (the parser names the file and line) instead of raising internal errors.
struct ZUL_COMMON_XML_ACCESS {
  static std::string set_attribute_text(ZUL_COMMON_XML_ELEMENT& element, uint32_t index, const std::string& text) {
    return element.set_attribute_text(index, text);
  }
  static std::string set_value_text(ZUL_COMMON_XML_ELEMENT& element, const std::string& text) {
    return element.set_value_text(text);
  }
};

namespace {

std::mutex& factory_mutex() {
  // Guards file_kinds(). A function-local static is built on first use, so its use does not depend
  // on the order in which files are initialised.
  static std::mutex mutex;
  return mutex;
}

// The element factory and the root kind of each file kind.
struct FileKind {
  ZUL_COMMON_XML_ELEMENT_FACTORY factory = nullptr;
  ZUL_COMMON_XML_ENUM root_kind = ZUL_COMMON_XML_ENUM__INVALID__;
};

FileKind* file_kinds() {
  // One entry per file kind. Each starts with a null factory until registered.
  static FileKind table[ZUL_COMMON_XML_FILE_ENUM_MAX] = {};
  return table;
}

// A fault of the description file; parse_xml prints it and returns null.
struct ParseFailure {
  std::string text;
};

#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlErrorPtr;
#endif

// Collects libxml2's messages ("line N: text") for one call.
void collect_error(void* context, XmlErrorArg error) {
  auto* messages = static_cast<std::vector<std::string>*>(context);
  // At most 20 messages are kept per call, each with the line number libxml2 gives.
  if (error == nullptr || messages->size() >= 20) return;
  std::string text = error->message != nullptr ? trim(error->message) : std::string("unknown error");
  messages->push_back("line " + std::to_string(error->line) + ": " + text);
}

std::string join(const std::vector<std::string>& texts, const std::string& separator) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : separator) + text;
  return out;
}

std::string xml_string(xmlChar* text) {
  // Copies a string allocated by libxml2 and frees it with xmlFree. Null reads as empty.
  std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

class DescriptionParser {
 public:
  DescriptionParser(const std::string& path, ZUL_COMMON_XML_ELEMENT_FACTORY factory, const std::string& condition,
                    const std::string& skip_list, const std::string& replacements)
      : m_path(path), m_factory(factory), m_condition(split_names(condition)), m_skip(split_names(skip_list)) {
    // Each item is NAME=value. The name is trimmed, and the value is everything after the first
    // '='. "A=1|B=x" maps A to "1" and B to "x", and a later duplicate name wins. The failure is
    // thrown inside parse_xml's try, so it is reported like a file fault.
    for (const auto& item : split_names(replacements)) {
      size_t equal = item.find('=');
      std::string name = equal == std::string::npos ? std::string() : trim(item.substr(0, equal));
      if (name.empty()) {
        throw ParseFailure{"Replacement item " + in_quotes(item) + " is not of the form NAME=value"};
      }
      m_replacements[name] = item.substr(equal + 1);
    }
  }

  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> build(xmlDoc* doc, xmlNode* node) {
    // The document is kept for xmlNodeListGetString, which reads attribute values as the elements
    // are built.
    m_doc = doc;
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> root = build_element(node);
    if (!root) throw ParseFailure{m_path + ": the root element is left out by its __if_continue__ or __if_skip__"};
    return root;
  }

 private:
  [[noreturn]] void fail(xmlNode* node, const std::string& text) const {
    throw ParseFailure{m_path + ", line " + std::to_string(xmlGetLineNo(node)) + ": " + text};
  }

  // Replaces each $(NAME) in one left-to-right pass, and inserted values are not scanned again.
  // With VER=2, "v$(VER).bin" gives "v2.bin". An unknown name or a missing ')' fails, naming the
  // node's line.
  std::string substitute(xmlNode* node, const std::string& text) const {
    std::string out;
    size_t start = 0;
    while (true) {
      size_t open = text.find("$(", start);
      if (open == std::string::npos) break;
      size_t close = text.find(')', open + 2);
      if (close == std::string::npos) fail(node, "unterminated \"$(\" in " + in_quotes(text));
      std::string name = text.substr(open + 2, close - open - 2);
      auto it = m_replacements.find(name);
      if (it == m_replacements.end()) {
        fail(node, in_quotes("$(" + name + ")") + " in " + in_quotes(text) + " has no value in the replacement list");
      }
      out += text.substr(start, open - start) + it->second;
      start = close + 1;
    }
    return out + text.substr(start);
  }

  // Matches without regard to case, through compare_strings with exact set to false.
  static bool names_any(const std::vector<std::string>& names, const std::vector<std::string>& list) {
    for (const auto& name : names) {
      if (ZUL_COMMON::compare_strings(name, list, false)) return true;
    }
    return false;
  }

  // True when the pseudo-attributes leave the element out.
  bool left_out(xmlNode* node) const {
    std::string keep_if = substitute(node, xml_string(xmlGetNoNsProp(node, BAD_CAST "__if_continue__")));
    std::string skip_if = substitute(node, xml_string(xmlGetNoNsProp(node, BAD_CAST "__if_skip__")));
    std::vector<std::string> keep_names = split_names(keep_if);
    if (!keep_names.empty() && !names_any(keep_names, m_condition)) return true;
    return names_any(split_names(skip_if), m_skip);
  }

  // The tag is checked before left_out, so even a left-out element must have a known tag. Its
  // children are never read, and its element is never made.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> build_element(xmlNode* node) {
    std::string tag = reinterpret_cast<const char*>(node->name);
    if (node->ns != nullptr) fail(node, "element <" + tag + "> has a namespace; description elements have none");
    uint32_t kind = 0;
    if (!find_enum(tag, kind) || kind == ZUL_COMMON_XML_ENUM__INVALID__) fail(node, "unknown element <" + tag + ">");
    if (left_out(node)) return nullptr;
    // The factory gives null for kinds that do not belong to this file kind. The unique_ptr frees
    // the element if a later check throws.
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> element(m_factory(static_cast<ZUL_COMMON_XML_ENUM>(kind)));
    if (!element) fail(node, "element <" + tag + "> is not an element of this kind of description");

    for (xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      std::string name = reinterpret_cast<const char*>(attribute->name);
      if (attribute->ns != nullptr) {
        // Schema hints such as xsi:noNamespaceSchemaLocation are for editors.
        if (attribute->ns->href != nullptr &&
            std::string(reinterpret_cast<const char*>(attribute->ns->href)) == kSchemaInstanceNs) {
          continue;
        }
        fail(node, "element <" + tag + ">: attribute " + in_quotes(name) + " has a namespace");
      }
      uint32_t index = element->get_attribute_index(name);
      if (index == 0xFFFFFFFFu) {
        std::string names;
        for (const auto& declared : element->attribute_info) {
          if (!ZUL_COMMON_XML_ATTRIBUTE_INFO::is_pseudo_name(declared.name))
            names.append(names.empty() ? "" : ", ").append(declared.name);
        }
        fail(node, "element <" + tag + "> has no attribute " + in_quotes(name) +
                       " (its attributes: " + (names.empty() ? std::string("none") : names) + ")");
      }
      // A value given in the file for an internal attribute is ignored.
      if (element->attribute_info[index].exist == ZUL_XML_EXIST_INTERNAL) continue;  // computed by the system
      std::string text = substitute(node, xml_string(xmlNodeListGetString(m_doc, attribute->children, 1)));
      std::string error = ZUL_COMMON_XML_ACCESS::set_attribute_text(*element, index, text);
      if (!error.empty()) fail(node, "element <" + tag + ">: " + error);
    }
    // An attribute given as empty text counts as absent here, since empty text means its default.
    for (const auto& declared : element->attribute_info) {
      if (declared.exist == ZUL_XML_EXIST_REQUIRED && declared.text.empty()) {
        fail(node, "element <" + tag + "> misses its required attribute " + in_quotes(declared.name));
      }
    }

    std::string text;
    std::vector<xmlNode*> children;
    for (xmlNode* child = node->children; child != nullptr; child = child->next) {
      switch (child->type) {
        case XML_ELEMENT_NODE:
          children.push_back(child);
          break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          // Text and CDATA pieces are joined, so text broken up by comments reads as one value. It
          // is trimmed below.
          text += xml_string(xmlNodeGetContent(child));
          break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
          break;
        default:
          fail(node, "element <" + tag + "> holds a node of a kind descriptions do not use (entity reference?)");
      }
    }
    text = trim(text);
    if (element->get_value_type() == ZUL_XML_TYPE_NONE) {
      if (!text.empty()) fail(node, "element <" + tag + "> takes no text, found " + in_quotes(text));
    } else {
      // Substitution happens before the required-text check, so text that substitutes to empty
      // counts as missing.
      text = substitute(node, text);
      if (text.empty() && element->get_value_exist() == ZUL_XML_EXIST_REQUIRED) {
        fail(node, "element <" + tag + "> misses its text");
      }
      std::string error = ZUL_COMMON_XML_ACCESS::set_value_text(*element, text);
      if (!error.empty()) fail(node, "element <" + tag + ">: " + error);
    }

    for (xmlNode* child_node : children) {
      // The tree takes the child only once add_child has returned. Until then the unique_ptr still
      // owns it.
      std::unique_ptr<ZUL_COMMON_XML_ELEMENT> child = build_element(child_node);
      if (!child) continue;
      element->add_child(child.get());
      child.release();
    }
    // validate(false) is enough because each child was validated when it was built.
    element->validate(false);
    return element;
  }

  std::string m_path;
  ZUL_COMMON_XML_ELEMENT_FACTORY m_factory;
  std::vector<std::string> m_condition;
  std::vector<std::string> m_skip;
  std::unordered_map<std::string, std::string> m_replacements;
  xmlDoc* m_doc = nullptr;
};

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// Reads the file (a regular file within the bound, never a FIFO waited on);
// XML_PARSE_NONET keeps the parser off the network, and no entity
// substitution or DTD loading is asked for.
DocPtr read_document(const std::string& path) {
  std::string text;
  const std::string problem =
      FIO_FILE_SYSTEM::read_file(path, ZUL_COMMON_XML::kMaxDescriptionSize, "description file", text);
  if (!problem.empty()) throw ParseFailure{problem};
  std::vector<std::string> messages;
  // The handler points at a local list and is removed right after parsing. A libxml2 failure thus
  // ends up in one message, with every line joined by "; ".
  xmlSetStructuredErrorFunc(&messages, reinterpret_cast<xmlStructuredErrorFunc>(collect_error));
  // The bound keeps the size within the int the parser takes.
  DocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), path.c_str(), nullptr, XML_PARSE_NONET));
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (!doc)
    throw ParseFailure{"Description file " + in_quotes(path) + " is not well-formed XML: " + join(messages, "; ")};
  // Internal and external DTD subsets are both refused outright.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    throw ParseFailure{"Description file " + in_quotes(path) +
                       " holds a DOCTYPE declaration, which descriptions do not use"};
  }
  if (xmlDocGetRootElement(doc.get()) == nullptr)
    throw ParseFailure{"Description file " + in_quotes(path) + " is empty"};
  return doc;
}

// The schema is compiled on each call. Messages from compiling and from validating go into the
// same list. result stays -1 when no validation context can be made, and that counts as a failure.
void validate_document(xmlDoc* doc, const std::string& path, const std::string& xsd_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(xsd_path, ec))
    throw ParseFailure{"Schema " + in_quotes(xsd_path) + " does not exist"};
  std::vector<std::string> messages;
  xmlSchemaParserCtxtPtr parser_context = xmlSchemaNewParserCtxt(xsd_path.c_str());
  if (parser_context == nullptr) throw ParseFailure{"Schema " + in_quotes(xsd_path) + " cannot be opened"};
  xmlSchemaSetParserStructuredErrors(parser_context, reinterpret_cast<xmlStructuredErrorFunc>(collect_error),
                                     &messages);
  xmlSchemaPtr schema = xmlSchemaParse(parser_context);
  xmlSchemaFreeParserCtxt(parser_context);
  if (schema == nullptr)
    throw ParseFailure{"Schema " + in_quotes(xsd_path) + " cannot be read: " + join(messages, "; ")};
  xmlSchemaValidCtxtPtr valid_context = xmlSchemaNewValidCtxt(schema);
  int result = -1;
  if (valid_context != nullptr) {
    xmlSchemaSetValidStructuredErrors(valid_context, reinterpret_cast<xmlStructuredErrorFunc>(collect_error),
                                      &messages);
    result = xmlSchemaValidateDoc(valid_context, doc);
    xmlSchemaFreeValidCtxt(valid_context);
  }
  xmlSchemaFree(schema);
  if (result != 0) {
    throw ParseFailure{"Description file " + in_quotes(path) + " does not follow the schema " + in_quotes(xsd_path) +
                       ": " + join(messages, "; ")};
  }
}

// Names the node after the sub-class kind. Only attributes with stored text are written, so
// defaults are left out, followed by the text and the children in order. The node returned belongs
// to the caller until it is attached.
xmlNode* write_element(const ZUL_COMMON_XML_ELEMENT* element) {
  xmlNode* node = xmlNewNode(nullptr, BAD_CAST zul_xml_enum_name(element->info.sub_class_type));
  for (const auto& attribute : element->attribute_info) {
    if (!attribute.text.empty()) xmlNewProp(node, BAD_CAST attribute.name.c_str(), BAD_CAST attribute.text.c_str());
  }
  if (!element->get_value_text().empty()) {
    xmlAddChild(node, xmlNewText(BAD_CAST element->get_value_text().c_str()));
  }
  for (const ZUL_COMMON_XML_ELEMENT* child : element->get_childs()) xmlAddChild(node, write_element(child));
  return node;
}

}  // namespace

// Replaces the file kind's registration under the lock and returns the previous factory. A null
// factory removes the registration and clears its root kind.
ZUL_COMMON_XML_ELEMENT_FACTORY ZUL_COMMON_XML::register_element_factory(ZUL_COMMON_XML_FILE_ENUM file,
                                                                        ZUL_COMMON_XML_ELEMENT_FACTORY factory,
                                                                        ZUL_COMMON_XML_ENUM root_kind) {
  if (file >= ZUL_COMMON_XML_FILE_ENUM_MAX) report("Unknown description file kind " + std::to_string(file), __LINE__);
  if (factory != nullptr && (root_kind == ZUL_COMMON_XML_ENUM__INVALID__ || root_kind >= ZUL_COMMON_XML_ENUM__MAX__)) {
    report("Root kind " + std::to_string(root_kind) + " of description file kind " + std::to_string(file) +
               " is not an element kind",
           __LINE__);
  }
  std::lock_guard<std::mutex> lock(factory_mutex());
  ZUL_COMMON_XML_ELEMENT_FACTORY previous = file_kinds()[file].factory;
  file_kinds()[file] = FileKind{factory, factory != nullptr ? root_kind : ZUL_COMMON_XML_ENUM__INVALID__};
  return previous;
}

ZUL_COMMON_XML_ELEMENT* ZUL_COMMON_XML::parse_xml(ZUL_COMMON_XML_FILE_ENUM file, const std::string& xml_path,
                                                  const std::string& xsd_path, bool validate,
                                                  const std::string& condition, const std::string& skip_list,
                                                  const std::string& replacements) {
  // The registration is copied under the lock, so the parse itself runs without the lock.
  xmlInitParser();
  FileKind kind;
  if (file < ZUL_COMMON_XML_FILE_ENUM_MAX) {
    std::lock_guard<std::mutex> lock(factory_mutex());
    kind = file_kinds()[file];
  }
  // Replacements are read before the file, then the root tag is checked, then the schema if
  // validation is asked for, then the tree is built. Each ParseFailure is printed and gives null.
  // Faults raised through report are not caught here. A non-null result belongs to the caller, and
  // the document is freed on return.
  try {
    if (kind.factory == nullptr)
      throw ParseFailure{"No element classes are registered for description kind " + std::to_string(file)};
    DescriptionParser parser(xml_path, kind.factory, condition, skip_list, replacements);
    DocPtr doc = read_document(xml_path);
    // Checked before the schema, whose message for a foreign root is less plain.
    std::string root_tag = reinterpret_cast<const char*>(xmlDocGetRootElement(doc.get())->name);
    if (root_tag != zul_xml_enum_name(kind.root_kind)) {
      throw ParseFailure{"Description file " + in_quotes(xml_path) + " starts with <" + root_tag +
                         ">; a description of this kind starts with <" + zul_xml_enum_name(kind.root_kind) + ">"};
    }
    if (validate && !xsd_path.empty()) validate_document(doc.get(), xml_path, xsd_path);
    return parser.build(doc.get(), xmlDocGetRootElement(doc.get())).release();
  } catch (const ParseFailure& failure) {
    ZUL_COMMON_MSG::print_msg(3, 0, "%s", failure.text.c_str());
    return nullptr;
  }
}

// Builds a document from the tree and lays it out indented in UTF-8. It is written through
// fio_write_file_atomically. The layout buffer is freed by owned on every path. Any failure is
// printed and gives false.
bool ZUL_COMMON_XML::write_xml(const ZUL_COMMON_XML_ELEMENT* root, const std::string& path) {
  if (root == nullptr) {
    ZUL_COMMON_MSG::print_msg(3, 0, "No description tree to write to \"%s\"", path.c_str());
    return false;
  }
  xmlInitParser();
  DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
  xmlDocSetRootElement(doc.get(), write_element(root));
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
  std::unique_ptr<xmlChar, void (*)(void*)> owned(text, xmlFree);
  const std::string error = text == nullptr || size < 0 ? "cannot lay out the description"
                                                        : fio_write_file_atomically(path, text, static_cast<size_t>(size));
  if (!error.empty()) {
    ZUL_COMMON_MSG::print_msg(3, 0, "Description file \"%s\" cannot be written: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// texts needs one entry per declared attribute, the three pseudo-attributes included. An empty
// entry leaves that attribute as it is, unlike set_attribute_text, where empty means the default.
void ZUL_COMMON_XML::overwrite_attribute_string(ZUL_COMMON_XML_ELEMENT* element,
                                                const std::vector<std::string>& texts) {
  if (element == nullptr) report("element != NULL", __LINE__);
  if (texts.size() != element->attribute_info.size()) {
    element->fail(std::to_string(texts.size()) + " attribute texts for " +
                      std::to_string(element->attribute_info.size()) + " declared attributes",
                  __LINE__);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    std::string error = element->set_attribute_text(static_cast<uint32_t>(i), texts[i]);
    if (!error.empty()) element->fail(error, __LINE__);
  }
}

// TRUE and FALSE are final. Tristate, or any other value, resolves to default_value.
bool ZUL_COMMON_XML::get_final_booloean(uint8_t value, bool default_value) {
  if (value == ZUL_XML_BOOL_TRUE) return true;
  if (value == ZUL_XML_BOOL_FALSE) return false;
  return default_value;
}
