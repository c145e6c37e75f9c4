// velmar_xml_elements: the library's side of the description element classes
// (h/zul_common_xml_fbgen_assembler_auto_export.h): the factory through which
// the description parser of zul_common makes them, registered for the
// assembly description when the module is loaded, and the table of which kinds
// each class takes as children (the schema of the description is checked
// against it).
#pragma once

#include <vector>

#include "zul_common_xml_fbgen_assembler_auto_export.h"

namespace velmar {

// A new element of the class that serves `kind`, with `kind` as its sub-class
// type; null when `kind` is not an element kind of the assembly description.
ZUL_COMMON_XML_ELEMENT* create_description_element(ZUL_COMMON_XML_ENUM kind);

// Class types of the child lists of the class whose class type is
// `class_type`, in declaration order; empty for classes without children and
// for kinds that are not classes.
const std::vector<ZUL_COMMON_XML_ENUM>& description_child_class_types(ZUL_COMMON_XML_ENUM class_type);

}  // namespace velmar
