// zul_common_xml_export: the shared header of the description layer: the
// enumeration of element kinds and attribute values, ZUL_COMMON_XML_ENUM, and
// its name table xml_enum_names (index = value).
#pragma once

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
