// Fuzz target: assembly descriptions read by the description parser with the
// library's element classes. Byte 0: bit 0 checks the file against the
// bundled schema first; then three lines (the condition, the skip list and
// the replacements) and the description file. A description that parses is
// written out and must parse again, with the same condition and skip list,
// into the same tree (same kinds, attribute texts and element texts, in the
// same order), unless a replacement value brought in a "$(" of its own or
// bytes other than printable ASCII.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "velmar/description/velmar_xml_elements.h"
#include "zul_common.h"
#include "zul_common_xml.h"

namespace {

void check_same(const ZUL_COMMON_XML_ELEMENT& a, const ZUL_COMMON_XML_ELEMENT& b) {
  FUZZ_CHECK(a.info.class_type == b.info.class_type && a.info.sub_class_type == b.info.sub_class_type);
  FUZZ_CHECK(a.attribute_info.size() == b.attribute_info.size());
  for (size_t i = 0; i < a.attribute_info.size(); ++i) FUZZ_CHECK(a.attribute_info[i].text == b.attribute_info[i].text);
  FUZZ_CHECK(a.get_value_text() == b.get_value_text());
  FUZZ_CHECK(a.get_childs().size() == b.get_childs().size());
  for (size_t i = 0; i < a.get_childs().size(); ++i) {
    FUZZ_CHECK(a.get_childs()[i]->get_parent() == &a);
    check_same(*a.get_childs()[i], *b.get_childs()[i]);
  }
}

bool plain_text(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const bool validate = (in.byte() & 1) != 0;
  const std::string condition = in.line();
  const std::string skip_list = in.line();
  const std::string replacements = in.line();
  const std::string path = velmar_fuzz::write_scratch("description.xml", in.rest());
  const std::string copy = velmar_fuzz::scratch_dir() + "written.xml";
  static const std::string schema = ZUL_COMMON::zul_get_common_programmer() + "xsd/bitstream_asm.xsd";
  // Naming the factory links the library's element classes (and their own
  // registration) into this program.
  static const bool registered = [] {
    ZUL_COMMON_XML::register_element_factory(ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER,
                                             &velmar::create_description_element, ZUL_COMMON_XML_ENUM_FBGEN);
    return true;
  }();
  (void)registered;

  velmar_fuzz::run([&] {
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> root(ZUL_COMMON_XML::parse_xml(
        ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, path, schema, validate, condition, skip_list, replacements));
    if (root == nullptr) {
      if (std::getenv("VELMAR_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "  refused (the parser says why)\n");
      return;
    }
    FUZZ_CHECK(root->get_parent() == nullptr);
    FUZZ_CHECK(ZUL_COMMON_XML::write_xml(root.get(), copy));
    // Replacement values come from the caller, not the file: only those that
    // a UTF-8 document carries as they are can be checked in the written form.
    if (velmar_fuzz::read_file(copy).find("$(") != std::string::npos || !plain_text(replacements)) return;
    velmar_fuzz::require([&] {
      std::unique_ptr<ZUL_COMMON_XML_ELEMENT> again(ZUL_COMMON_XML::parse_xml(
          ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, copy, schema, validate, condition, skip_list, ""));
      FUZZ_CHECK(again != nullptr);
      check_same(*root, *again);
    });
  });
  return 0;
}
