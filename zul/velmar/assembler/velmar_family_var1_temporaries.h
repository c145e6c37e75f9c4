// velmar_family_var1_temporaries: the temporary description elements from
// which the family assembler encodes the actions a description does not
// spell out (CNOC sends, delays, interrupt waits, comments). The holder owns
// every element it makes; children are grouped into their parents only for
// encoding, and the holder ungroups every element before any is freed, so
// that no element is freed twice, whether the encoding ends or fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/description/velmar_xml_elements.h"
#include "zul_common_xml.h"
#include "zul_common_xml_fbgen_assembler_auto_export.h"
#include "zul_fbgen.h"

namespace velmar {

class temporary_elements {
 public:
  temporary_elements() = default;
  temporary_elements(const temporary_elements&) = delete;
  temporary_elements& operator=(const temporary_elements&) = delete;
  ~temporary_elements() {
    for (auto& element : m_elements) element->ungroup_all_child();
  }

  // A new element of the kind, owned here.
  template <class T>
  T* make(ZUL_COMMON_XML_ENUM kind) {
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> element(create_description_element(kind));
    T* typed = dynamic_cast<T*>(element.get());
    VELMAR_CHECK(typed != nullptr, "temporary element of the expected class");
    m_elements.push_back(std::move(element));
    return typed;
  }
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_DATA* ipc_data(uint32_t word) {
    auto* data = make<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IPC_DATA>(ZUL_COMMON_XML_ENUM_IPC_DATA);
    data->write_value(word);
    return data;
  }
  // A CNOC_DELAY_ACTION with its DELAY_CYCLES child.
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION* cnoc_delay(uint32_t cycles) {
    auto* delay = make<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION);
    auto* value = make<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DELAY_CYCLES>(ZUL_COMMON_XML_ENUM_DELAY_CYCLES);
    value->write_value(cycles);
    delay->add_child(value);
    return delay;
  }
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION* interrupt_wait(uint32_t max_wait_time) {
    auto* wait =
        make<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION);
    wait->write_attribute_value("max_wait_time", max_wait_time);
    return wait;
  }

 private:
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> m_elements;
};

// The generator's CNOC test switch (false without a parameter block).
bool generator_cnoc_test_mode(FBGEN_IGEN* generator);

}  // namespace velmar
