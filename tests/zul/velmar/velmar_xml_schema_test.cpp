// The schema of the assembly description (programmer/xsd/bitstream_asm.xsd)
// is derived from the element classes: this test writes it from them and
// compares it with the bundled file, so the two cannot drift apart. With
// VELMAR_UPDATE_SCHEMA=1 it rewrites the bundled file instead
// (scripts/update-xsd).
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "velmar_test_support.h"
#include "velmar_xml_elements.h"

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
        << indent << "  <xs:simpleType>\n"
        << indent << "    <xs:restriction base=\"xs:token\">\n";
    for (const auto& name : ZUL_COMMON::split_string(attribute.allowed, "|")) {
      out << indent << "      <xs:enumeration value=\"" << name << "\"/>\n";
    }
    out << indent << "    </xs:restriction>\n" << indent << "  </xs:simpleType>\n" << indent << "</xs:attribute>\n";
  }
  out << indent << "<xs:attributeGroup ref=\"pseudo\"/>\n";
}

std::string make_schema() {
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> elements;
  for (uint32_t kind = 1; kind < ZUL_COMMON_XML_ENUM__MAX__; ++kind) {
    ZUL_COMMON_XML_ELEMENT* element = velmar::create_description_element(static_cast<ZUL_COMMON_XML_ENUM>(kind));
    if (element != nullptr) elements.emplace_back(element);
  }
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!--\n"
         "  Schema of the bitstream assembly description.\n"
         "  Made from the element classes of h/zul_common_xml_fbgen_assembler_auto_export.h by\n"
         "  scripts/update-xsd, and checked against them by the tests: do not edit by hand.\n"
         "  Child elements may come in any order; how many of each kind an element may hold\n"
         "  is checked by the element classes when the description is read.\n"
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
  for (const auto& element : elements) {
    std::string tag = zul_xml_enum_name(element->info.sub_class_type);
    std::vector<std::string> child_tags;
    for (ZUL_COMMON_XML_ENUM child_class : velmar::description_child_class_types(element->info.class_type)) {
      for (const auto& candidate : elements) {
        if (candidate->info.class_type == child_class) {
          child_tags.push_back(zul_xml_enum_name(candidate->info.sub_class_type));
        }
      }
    }
    out << "  <xs:element name=\"" << tag << "\">\n    <xs:complexType>\n";
    if (element->get_value_type() != ZUL_XML_TYPE_NONE) {
      bool required_text =
          element->get_value_type() == ZUL_XML_TYPE_STRING && element->get_value_exist() == ZUL_XML_EXIST_REQUIRED;
      out << "      <xs:simpleContent>\n        <xs:extension base=\""
          << (required_text ? std::string("text") : type_of(element->get_value_type())) << "\">\n";
      write_attributes(out, *element, "          ");
      out << "        </xs:extension>\n      </xs:simpleContent>\n";
    } else {
      if (!child_tags.empty()) {
        out << "      <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n";
        for (const auto& child : child_tags) out << "        <xs:element ref=\"" << child << "\"/>\n";
        out << "      </xs:choice>\n";
      }
      write_attributes(out, *element, "      ");
    }
    out << "    </xs:complexType>\n  </xs:element>\n";
  }
  out << "</xs:schema>\n";
  return out.str();
}

std::string schema_path() { return ZUL_COMMON::zul_get_common_programmer() + "xsd/bitstream_asm.xsd"; }

TEST(DescriptionSchema, BundledSchemaMatchesTheElementClasses) {
  std::string expected = make_schema();
  const char* update = std::getenv("VELMAR_UPDATE_SCHEMA");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(schema_path(), std::ios::binary) << expected;
  }
  std::ifstream in(schema_path(), std::ios::binary);
  ASSERT_TRUE(in.good()) << schema_path() << " is missing; run scripts/update-xsd";
  std::stringstream bundled;
  bundled << in.rdbuf();
  EXPECT_EQ(bundled.str(), expected) << schema_path() << " is out of date; run scripts/update-xsd";
}

}  // namespace
