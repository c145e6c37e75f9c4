// zul_common_xml_export: the shared header of the description layer: the
// enumeration of element kinds and attribute values, ZUL_COMMON_XML_ENUM, and
// its name table xml_enum_names (index = value); the value kinds, presence
// rules and field forms of attributes; the attribute declaration record that
// every description element class fills in its constructor, and the read-only
// text type of its declared texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "wux_msg.h"
#include "zul_common_xml_enum_list.h"

enum ZUL_COMMON_XML_ENUM : unsigned {
#define ZUL_COMMON_XML_ENUM_ENTRY(name) ZUL_COMMON_XML_ENUM_##name,
  ZUL_COMMON_XML_ENUM_LIST(ZUL_COMMON_XML_ENUM_ENTRY)
#undef ZUL_COMMON_XML_ENUM_ENTRY
};

inline constexpr const char* xml_enum_names[] = {
#define ZUL_COMMON_XML_ENUM_NAME(name) #name,
    ZUL_COMMON_XML_ENUM_LIST(ZUL_COMMON_XML_ENUM_NAME)
#undef ZUL_COMMON_XML_ENUM_NAME
};

static_assert(sizeof(xml_enum_names) / sizeof(xml_enum_names[0]) == 455, "ZUL_COMMON_XML_ENUM has 455 values");
static_assert(ZUL_COMMON_XML_ENUM__MAX__ == 454, "the end marker is 454");
static_assert(ZUL_COMMON_XML_ENUM_OFF == 151 && ZUL_COMMON_XML_ENUM_FULL == 168 && ZUL_COMMON_XML_ENUM_LITE == 178,
              "landmarks of the enumeration");

// Name of an enumeration value; "?" for a value outside the table, so that a
// corrupt kind still gives a readable message.
inline const char* zul_xml_enum_name(uint32_t value) {
  return value < sizeof(xml_enum_names) / sizeof(xml_enum_names[0]) ? xml_enum_names[value] : "?";
}

// Value kinds of an attribute or of an element's own text. 3, 7 and 10 are
// valid in a declaration record but no element class uses them, and the
// element base converts no text for them.
enum ZUL_XML_TYPE_ENUM : uint8_t {
  ZUL_XML_TYPE_NONE = 0,
  ZUL_XML_TYPE_BOOL = 1,
  ZUL_XML_TYPE_TRISTATE = 2,
  ZUL_XML_TYPE_RESERVED_3 = 3,
  ZUL_XML_TYPE_NUMBER = 4,
  ZUL_XML_TYPE_STRING = 5,
  ZUL_XML_TYPE_LABEL = 6,
  ZUL_XML_TYPE_RESERVED_7 = 7,
  ZUL_XML_TYPE_HEX = 8,
  ZUL_XML_TYPE_ENUM = 9,
  ZUL_XML_TYPE_RESERVED_10 = 10,
  ZUL_XML_TYPE_INVALID = 11,
};

// Presence rules.
enum ZUL_XML_EXIST_ENUM : uint8_t {
  ZUL_XML_EXIST_REQUIRED = 0,  // must be given in the file
  ZUL_XML_EXIST_OPTIONAL = 1,  // the default applies when absent
  ZUL_XML_EXIST_INTERNAL = 2,  // computed by the system; never read from a file
  ZUL_XML_EXIST_INVALID = 3,
};

// Values of a three-state field.
enum ZUL_XML_BOOL_ENUM : uint8_t {
  ZUL_XML_BOOL_FALSE = 0,     // text "OFF" (or "false")
  ZUL_XML_BOOL_TRUE = 1,      // text "ON" (or "true")
  ZUL_XML_BOOL_TRISTATE = 2,  // text "tristate": left open
};

// Field of a hexadecimal value. The bytes belong to the element that holds the
// field and are freed with it; readers never free them.
struct ZUL_COMMON_XML_HEX_DATA {
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
};

// Field forms of the value kinds (the typed members of an element's `attribute`
// record and of its `value`).
using ZUL_XML_FIELD_BOOL = bool;
using ZUL_XML_FIELD_TRISTATE = uint8_t;
using ZUL_XML_FIELD_NUMBER = uint32_t;
using ZUL_XML_FIELD_STRING = std::string;
using ZUL_XML_FIELD_LABEL = std::string;
using ZUL_XML_FIELD_HEX = ZUL_COMMON_XML_HEX_DATA;
using ZUL_XML_FIELD_ENUM = ZUL_COMMON_XML_ENUM;

// A declared text of an element class (an attribute's name, default or allowed
// names, an element text's default or allowed names). It is the same for every
// element of the class, and the expansion makes elements by the thousand, so a
// record refers to the text instead of holding a copy: 8 bytes, no allocation.
// A literal converts implicitly and is referred to where it is (the conversion
// is consteval, so only constants with static storage get there); a text made
// at run time goes through intern(), which keeps one copy of each distinct text
// for the life of the process. Always NUL-terminated; compared by value.
class ZUL_COMMON_XML_DECL_TEXT {
 public:
  consteval ZUL_COMMON_XML_DECL_TEXT(const char* literal) : m_text(literal) {
    if (literal == nullptr) throw "a declared text is a literal, never null";
  }

  // The text kept in a process-wide pool that is never freed (so that records
  // made or copied at any time, on any thread, may refer to it); one copy per
  // distinct text. Takes a lock: call it once per text, not per element.
  static ZUL_COMMON_XML_DECL_TEXT intern(std::string_view text) {
    static const char* const header = "zul/h/zul_common_xml_export.h";
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
      MSG_INTERNAL_ERROR::report("declared text of " + std::to_string(text.size()) + " bytes has a NUL character at " +
                                     std::to_string(nul) + "; declared texts hold none",
                                 "VELMAR", header, __LINE__);
    }
    // Never destroyed: elements may outlive static destruction.
    static std::mutex* const mutex = new std::mutex;
    static std::unordered_set<std::string>* const pool = new std::unordered_set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    return ZUL_COMMON_XML_DECL_TEXT(pool->emplace(text).first->c_str(), KEPT{});
  }

  const char* c_str() const noexcept { return m_text; }
  std::string_view view() const noexcept { return m_text; }
  operator std::string_view() const noexcept { return m_text; }
  std::string str() const { return m_text; }
  size_t size() const noexcept { return std::char_traits<char>::length(m_text); }
  bool empty() const noexcept { return m_text[0] == '\0'; }

  // By value, whatever storage either side is in; covers another declared
  // text, std::string, std::string_view and literals (and != by rewriting).
  friend bool operator==(const ZUL_COMMON_XML_DECL_TEXT& a, std::string_view b) noexcept { return a.view() == b; }
  // Two declared texts, which the one above takes either way round (clang
  // warns of that as ambiguous). A template, so that a literal, which
  // converts to either, still goes to the one above.
  template <std::same_as<ZUL_COMMON_XML_DECL_TEXT> OTHER>
  friend bool operator==(const ZUL_COMMON_XML_DECL_TEXT& a, const OTHER& b) noexcept {
    return a.view() == b.view();
  }
  template <class TRAITS>
  friend std::basic_ostream<char, TRAITS>& operator<<(std::basic_ostream<char, TRAITS>& out,
                                                      const ZUL_COMMON_XML_DECL_TEXT& text) {
    return out << text.view();
  }

 private:
  struct KEPT {};
  ZUL_COMMON_XML_DECL_TEXT(const char* kept, KEPT) noexcept : m_text(kept) {}

  const char* m_text;
};

// One attribute declaration of an element. `text` is the attribute's text as
// read or written (empty while the attribute is not given); `ptr` is the typed
// field that receives the converted value (null only for the pseudo-attributes
// __if_continue__, __if_skip__ and __hidden__, which have no field). The
// declared texts belong to the class (see ZUL_COMMON_XML_DECL_TEXT); only
// `text` is the instance's own.
struct ZUL_COMMON_XML_ATTRIBUTE_INFO {
  ZUL_COMMON_XML_DECL_TEXT name;
  std::string text;
  ZUL_COMMON_XML_DECL_TEXT default_text;
  ZUL_COMMON_XML_DECL_TEXT allowed;  // enum kinds: the allowed names joined by "|"
  uint8_t type;
  uint8_t exist;
  void* ptr;

  ZUL_COMMON_XML_ATTRIBUTE_INFO(ZUL_COMMON_XML_DECL_TEXT attribute_name, uint8_t value_type, uint8_t presence,
                                ZUL_COMMON_XML_DECL_TEXT default_value, ZUL_COMMON_XML_DECL_TEXT allowed_values,
                                void* field)
      : name(attribute_name),
        default_text(default_value),
        allowed(allowed_values),
        type(value_type),
        exist(presence),
        ptr(field) {
    static const char* const header = "zul/h/zul_common_xml_export.h";
    if (name.empty()) MSG_INTERNAL_ERROR::report("name.size()", "VELMAR", header, __LINE__);
    if (!(type < ZUL_XML_TYPE_INVALID)) {
      MSG_INTERNAL_ERROR::report("type < ZUL_XML_TYPE_INVALID", "VELMAR", header, __LINE__);
    }
    if (!(exist < ZUL_XML_EXIST_INVALID)) {
      MSG_INTERNAL_ERROR::report("exist < ZUL_XML_EXIST_INVALID", "VELMAR", header, __LINE__);
    }
    if (is_pseudo_name(name)) {
      if (ptr != nullptr) MSG_INTERNAL_ERROR::report("ptr == NULL", "VELMAR", header, __LINE__);
    } else if (ptr == nullptr) {
      MSG_INTERNAL_ERROR::report("ptr != NULL", "VELMAR", header, __LINE__);
    }
  }

  // True for the three pseudo-attribute names, which steer the parser and
  // carry text for the element's readers but have no typed field.
  static bool is_pseudo_name(std::string_view attribute_name) {
    return attribute_name == "__if_continue__" || attribute_name == "__if_skip__" || attribute_name == "__hidden__";
  }
};
