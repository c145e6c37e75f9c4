// Helpers of the family-assembler tests: a family class that serves the
// hooks with the base behaviour and opens the protected members to the
// tests, and builders of small description trees.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmar/assembler/velmar_family_var1.h"
#include "velmar_test_support.h"
#include "velmar/description/velmar_xml_elements.h"

namespace velmar_test {

// A family class of the tests: the base hooks, the family tag "bk", and the
// members the tests read or prepare.
class TestAssembler : public VELMAR_FAMILY_VAR1 {
 public:
  explicit TestAssembler(VELMAR_BRASKEL_ARG* argument, int32_t owns_argument = 0)
      : VELMAR_FAMILY_VAR1(argument, owns_argument, false) {
    m_family_tag = "bk";
  }
  using VELMAR_FAMILY_VAR1::compare_die_grids;
  using VELMAR_FAMILY_VAR1::m_die_info;
  using VELMAR_FAMILY_VAR1::m_die_info_for_compatiable_id;
  using VELMAR_FAMILY_VAR1::m_dev_prov_dimk_data;
  using VELMAR_FAMILY_VAR1::m_dev_prov_non_dimk_data;
  using VELMAR_FAMILY_VAR1::m_sof_pmsf_error;
  using VELMAR_FAMILY_VAR1::m_sdm_feature;
};

// An argument record of a device (and family) PCF.
inline std::unique_ptr<VELMAR_BRASKEL_ARG> make_argument(const std::string& device_pcf,
                                                         const std::string& family_pcf = "") {
  auto argument = std::make_unique<VELMAR_BRASKEL_ARG>();
  argument->device_pcf = device_pcf;
  argument->family_pcf = family_pcf;
  return argument;
}

// A description element of a kind, owned by the caller until added to a parent.
template <class T = ZUL_COMMON_XML_ELEMENT>
T* make_element(ZUL_COMMON_XML_ENUM kind) {
  ZUL_COMMON_XML_ELEMENT* element = velmar::create_description_element(kind);
  T* typed = dynamic_cast<T*>(element);
  if (typed == nullptr) delete element;
  return typed;
}

// A description root holding one BITSTREAM element; the caller adds sections.
inline std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> make_bitstream_tree() {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> root(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
  root->add_child(make_element(ZUL_COMMON_XML_ENUM_BITSTREAM));
  return root;
}

}  // namespace velmar_test
