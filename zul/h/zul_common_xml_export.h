// zul_common_xml_export: the shared header of the description layer: the
// enumeration of element kinds and attribute values, ZUL_COMMON_XML_ENUM, and
// its name table xml_enum_names (index = value); the value kinds, presence
// rules and field forms of attributes; and the attribute declaration record
// that every description element class fills in its constructor.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

// One attribute declaration of an element. `text` is the attribute's text as
// read or written (empty while the attribute is not given); `ptr` is the typed
// field that receives the converted value (null only for the pseudo-attributes
// __if_continue__, __if_skip__ and __hidden__, which have no field).
struct ZUL_COMMON_XML_ATTRIBUTE_INFO {
  std::string name;
  std::string text;
  std::string default_text;
  std::string allowed;  // enum kinds: the allowed names joined by "|"
  uint8_t type;
  uint8_t exist;
  void* ptr;

  // The texts are taken by value: declarations pass literals, which are then
  // built once in place instead of once as a temporary and once as a copy.
  ZUL_COMMON_XML_ATTRIBUTE_INFO(std::string attribute_name, uint8_t value_type, uint8_t presence,
                                std::string default_value, std::string allowed_values, void* field)
      : name(std::move(attribute_name)),
        default_text(std::move(default_value)),
        allowed(std::move(allowed_values)),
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
  static bool is_pseudo_name(const std::string& attribute_name) {
    return attribute_name == "__if_continue__" || attribute_name == "__if_skip__" || attribute_name == "__hidden__";
  }
};
