// The schema of the assembly description (programmer/xsd/bitstream_asm.xsd,
// and the family schemas that include it) is derived from the element
// classes: this test writes it from them and compares it with the bundled
// files, so the two cannot drift apart. With VELMAR_UPDATE_SCHEMA=1 it
// rewrites the bundled files instead (scripts/update-xsd).
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "velmar_test_support.h"
#include "velmar/description/velmar_xml_elements.h"

namespace {

std::string type_of(uint8_t type) {
  switch (type) {
    case ZUL_XML_TYPE_BOOL:
      return "bool";
    case ZUL_XML_TYPE_TRISTATE:
      return "tristate";
    case ZUL_XML_TYPE_NUMBER:
      return "number";
    case ZUL_XML_TYPE_HEX:
      return "hex";
    default:
      return "xs:string";
  }
}

void write_enumeration(std::ostringstream& out, std::string_view allowed, const std::string& indent) {
  out << indent << "<xs:restriction base=\"xs:token\">\n";
  for (const auto& name : ZUL_COMMON::split_string(std::string(allowed), "|")) {
    out << indent << "  <xs:enumeration value=\"" << name << "\"/>\n";
  }
  out << indent << "</xs:restriction>\n";
}

void write_attributes(std::ostringstream& out, const ZUL_COMMON_XML_ELEMENT& element, const std::string& indent) {
  for (const auto& attribute : element.attribute_info) {
    if (ZUL_COMMON_XML_ATTRIBUTE_INFO::is_pseudo_name(attribute.name)) continue;
    std::string use = attribute.exist == ZUL_XML_EXIST_REQUIRED ? " use=\"required\"" : "";
    if (attribute.type != ZUL_XML_TYPE_ENUM) {
      out << indent << "<xs:attribute name=\"" << attribute.name << "\" type=\"" << type_of(attribute.type) << "\""
          << use << "/>\n";
      continue;
    }
    out << indent << "<xs:attribute name=\"" << attribute.name << "\"" << use << ">\n"
        << indent << "  <xs:simpleType>\n";
    write_enumeration(out, attribute.allowed, indent + "    ");
    out << indent << "  </xs:simpleType>\n" << indent << "</xs:attribute>\n";
  }
  out << indent << "<xs:attributeGroup ref=\"pseudo\"/>\n";
}

// The schema: one named type per element class, and FBGEN, the root, as the
// only global element, so that no other element can start a description.
// Children are declared where they stand, under the tags of every kind their
// class serves.
std::string make_schema() {
  std::map<ZUL_COMMON_XML_ENUM, std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> classes;  // by class type
  std::map<ZUL_COMMON_XML_ENUM, std::vector<std::string>> tags;                    // by class type
  for (uint32_t kind = 1; kind < ZUL_COMMON_XML_ENUM__MAX__; ++kind) {
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> element(
        velmar::create_description_element(static_cast<ZUL_COMMON_XML_ENUM>(kind)));
    if (!element) continue;
    ZUL_COMMON_XML_ENUM class_type = element->info.class_type;
    tags[class_type].push_back(xml_enum_names[kind]);
    if (classes.count(class_type) == 0) classes.emplace(class_type, std::move(element));
  }
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!--\n"
         "  Schema of the bitstream assembly description.\n"
         "  Made from the element classes of h/zul_common_xml_fbgen_assembler_auto_export.h by\n"
         "  scripts/update-xsd, and checked against them by the tests: do not edit by hand.\n"
         "  A description starts with FBGEN. Child elements may come in any order; how many\n"
         "  of each kind an element may hold is checked by the element classes when the\n"
         "  description is read.\n"
         "-->\n"
         "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
         "  <!-- Decimal, 0x-prefixed hexadecimal, or -1 (0xFFFFFFFF). -->\n"
         "  <xs:simpleType name=\"number\">\n"
         "    <xs:restriction base=\"xs:token\">\n"
         "      <xs:pattern value=\"-1|[0-9]+|0[xX][0-9a-fA-F]+\"/>\n"
         "    </xs:restriction>\n"
         "  </xs:simpleType>\n"
         "  <xs:simpleType name=\"bool\">\n"
         "    <xs:restriction base=\"xs:token\">\n"
         "      <xs:pattern value=\"[Tt][Rr][Uu][Ee]|[Ff][Aa][Ll][Ss][Ee]|[Oo][Nn]|[Oo][Ff][Ff]\"/>\n"
         "    </xs:restriction>\n"
         "  </xs:simpleType>\n"
         "  <xs:simpleType name=\"tristate\">\n"
         "    <xs:restriction base=\"xs:token\">\n"
         "      <xs:pattern value=\"[Tt][Rr][Uu][Ee]|[Ff][Aa][Ll][Ss][Ee]|[Oo][Nn]|[Oo][Ff][Ff]|"
         "[Tt][Rr][Ii][Ss][Tt][Aa][Tt][Ee]\"/>\n"
         "    </xs:restriction>\n"
         "  </xs:simpleType>\n"
         "  <!-- At least one byte as pairs of hexadecimal digits, 0x allowed. -->\n"
         "  <xs:simpleType name=\"hex\">\n"
         "    <xs:restriction base=\"xs:token\">\n"
         "      <xs:pattern value=\"(0[xX])?([0-9a-fA-F][0-9a-fA-F])+\"/>\n"
         "    </xs:restriction>\n"
         "  </xs:simpleType>\n"
         "  <!-- Text that is not blank. -->\n"
         "  <xs:simpleType name=\"text\">\n"
         "    <xs:restriction base=\"xs:string\">\n"
         "      <xs:pattern value=\"[\\s\\S]*\\S[\\s\\S]*\"/>\n"
         "    </xs:restriction>\n"
         "  </xs:simpleType>\n"
         "  <!-- __if_continue__ and __if_skip__ (names joined by \"|\") decide whether an element is read;\n"
         "       __hidden__ is a text for the element's reader. -->\n"
         "  <xs:attributeGroup name=\"pseudo\">\n"
         "    <xs:attribute name=\"__if_continue__\" type=\"xs:string\"/>\n"
         "    <xs:attribute name=\"__if_skip__\" type=\"xs:string\"/>\n"
         "    <xs:attribute name=\"__hidden__\" type=\"xs:string\"/>\n"
         "  </xs:attributeGroup>\n";
  for (const auto& [class_type, element] : classes) {
    std::string type = std::string(xml_enum_names[class_type]) + "_type";
    std::string names;
    for (const auto& tag : tags[class_type]) names += (names.empty() ? "" : ", ") + tag;
    out << "  <!-- " << names << " -->\n";
    uint8_t value_type = element->get_value_type();
    std::string base;
    if (value_type == ZUL_XML_TYPE_ENUM) {
      base = std::string(xml_enum_names[class_type]) + "_text";
      out << "  <xs:simpleType name=\"" << base << "\">\n";
      write_enumeration(out, element->get_value_allowed(), "    ");
      out << "  </xs:simpleType>\n";
    } else if (value_type == ZUL_XML_TYPE_STRING) {
      base = element->get_value_exist() == ZUL_XML_EXIST_REQUIRED ? "text" : "xs:string";
    } else if (value_type != ZUL_XML_TYPE_NONE) {
      base = type_of(value_type);
    }
    out << "  <xs:complexType name=\"" << type << "\">\n";
    if (!base.empty()) {
      out << "    <xs:simpleContent>\n      <xs:extension base=\"" << base << "\">\n";
      write_attributes(out, *element, "        ");
      out << "      </xs:extension>\n    </xs:simpleContent>\n";
    } else {
      const auto& child_classes = velmar::description_child_class_types(class_type);
      if (!child_classes.empty()) {
        out << "    <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n";
        for (ZUL_COMMON_XML_ENUM child_class : child_classes) {
          for (const auto& tag : tags[child_class]) {
            out << "      <xs:element name=\"" << tag << "\" type=\"" << xml_enum_names[child_class] << "_type\"/>\n";
          }
        }
        out << "    </xs:choice>\n";
      }
      write_attributes(out, *element, "    ");
    }
    out << "  </xs:complexType>\n";
  }
  out << "  <xs:element name=\"FBGEN\" type=\"FBGEN_type\"/>\n";
  out << "</xs:schema>\n";
  return out.str();
}

std::string xsd_folder() { return ZUL_COMMON::zul_get_common_programmer() + "xsd/"; }

// The assembler asks for "<family>_bitstream_asm_rbf.xsd" (bitstream
// descriptions) and "<family>_bitstream_asm_fw.xsd" (firmware-file
// descriptions); each is the common schema.
std::string family_schema(const std::string& family, const std::string& mode) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!--\n"
         "  Schema of the " + family + " " + (mode == "fw" ? "firmware-file" : "bitstream") +
         " assembly descriptions: the common schema.\n"
         "  Written by scripts/update-xsd and checked by the tests: do not edit by hand.\n"
         "-->\n"
         "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
         "  <xs:include schemaLocation=\"bitstream_asm.xsd\"/>\n"
         "</xs:schema>\n";
}

// Bundled schema files and the text each must hold.
std::vector<std::pair<std::string, std::string>> expected_schemas() {
  std::vector<std::pair<std::string, std::string>> files = {{"bitstream_asm.xsd", make_schema()}};
  for (const char* family : {"braskel", "herondale", "cinderpeak"}) {
    for (const char* mode : {"rbf", "fw"}) {
      files.emplace_back(std::string(family) + "_bitstream_asm_" + mode + ".xsd", family_schema(family, mode));
    }
  }
  return files;
}

TEST(DescriptionSchema, BundledSchemaMatchesTheElementClasses) {
  const char* update = std::getenv("VELMAR_UPDATE_SCHEMA");
  for (const auto& [name, expected] : expected_schemas()) {
    std::string path = xsd_folder() + name;
    if (update != nullptr && std::string(update) == "1") std::ofstream(path, std::ios::binary) << expected;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path << " is missing; run scripts/update-xsd";
    std::stringstream bundled;
    bundled << in.rdbuf();
    EXPECT_EQ(bundled.str(), expected) << path << " is out of date; run scripts/update-xsd";
  }
}

}  // namespace
