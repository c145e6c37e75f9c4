// Helpers of the sector-data and CNT-data expansion tests: the braskel family
// on a small device ("bk5", a 2 x 2 core grid) whose sector-group hook can be
// answered by the test and records how it was asked, and builders of data
// elements with sector entries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "variant_test_support.h"
#include "velmar/assembler/velmar_braskel.h"
#include "velmar/bitstream/velmar_common_code.h"

namespace velmar_test {

class Expander : public VELMAR_BRASKEL {
 public:
  explicit Expander(VELMAR_BRASKEL_ARG* argument) : VELMAR_BRASKEL(argument, 0, false) {}
  struct GroupCall {
    ZUL_COMMON_XML_ENUM data_type;
    bool split_test;
    uint32_t style;
    std::vector<uint32_t> sector_filter;
  };
  std::vector<std::vector<uint32_t>> auto_create_sector_groups(ZUL_COMMON_XML_ENUM data_type, bool fine_grouping,
                                                               bool cnoc_only, bool tile_die_only, bool split_test,
                                                               uint32_t style, std::vector<uint32_t> sector_filter,
                                                               uint32_t group_size, bool table_grouping) override {
    group_calls.push_back({data_type, split_test, style, sector_filter});
    if (!answers.empty()) {
      std::vector<std::vector<uint32_t>> answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    }
    if (groups) return *groups;
    return VELMAR_BRASKEL::auto_create_sector_groups(data_type, fine_grouping, cnoc_only, tile_die_only, split_test,
                                                     style, sector_filter, group_size, table_grouping);
  }
  bool filter_cnt_coordinates(ZUL_COMMON_XML_ENUM data_type, std::vector<uint32_t>& coordinates, bool flag) override {
    filter_calls.push_back(data_type);
    return VELMAR_BRASKEL::filter_cnt_coordinates(data_type, coordinates, flag);
  }
  std::optional<std::vector<std::vector<uint32_t>>> groups;  // the hook's answer when set
  std::vector<std::vector<std::vector<uint32_t>>> answers;   // one per call, taken before `groups`
  std::vector<GroupCall> group_calls;
  std::vector<ZUL_COMMON_XML_ENUM> filter_calls;
  using VELMAR_FAMILY_VAR1::m_dev_prov_dimk_data;
  using VELMAR_FAMILY_VAR1::m_dev_prov_non_dimk_data;
  using VELMAR_FAMILY_VAR1::m_input_file;
  using VELMAR_FAMILY_VAR1::m_intosc;
  using VELMAR_FAMILY_VAR1::m_pr_firmware_mcast_filter;
  using VELMAR_FAMILY_VAR1::m_sdm_feature;
  using VELMAR_FAMILY_VAR1::m_sof_manager;
  using VELMAR_FAMILY_VAR1::m_zulio_sof_reader;
};

inline std::string bk5_snippet() {
  std::vector<GridSector> core(4);
  return device_snippet(905, "BK5", "braskel", "bk5", grid_block("SECTOR", 2, core));
}

// Tests on the braskel assembler of "bk5", with automatic comments off.
class ExpansionTest : public VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    use_device_database(temp_dir(), bk5_snippet(), true);
    argument = make_argument("bk5");
    argument->customized_xml = 0;
    assembler = std::make_unique<Expander>(argument.get());
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
    assembler->m_sdm_feature = ZUL_COMMON_XML_ENUM_FULL;
    assembler->m_pr_firmware_mcast_filter = {{}};
  }
  void TearDown() override {
    assembler.reset();
    VelmarTest::TearDown();
  }
  // A main section of a kind holding the children; owned by the test.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION> section(
      ZUL_COMMON_XML_ENUM kind, const std::vector<ZUL_COMMON_XML_ELEMENT*>& childs) {
    std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION> element(
        make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION>(kind));
    for (ZUL_COMMON_XML_ELEMENT* child : childs) element->add_child(child);
    return element;
  }
  // The kinds of an element's children, in order.
  static std::vector<ZUL_COMMON_XML_ENUM> kinds(const ZUL_COMMON_XML_ELEMENT* element) {
    std::vector<ZUL_COMMON_XML_ENUM> result;
    for (const ZUL_COMMON_XML_ELEMENT* child : element->get_childs()) result.push_back(child->info.sub_class_type);
    return result;
  }
  // Messages are printed in stand-alone mode only; there an internal error
  // ends the process, so tests switch it on only around expansions that pass.
  static void printing(bool on) {
    VELMAR_SETTING_MGR::set_standalone_exe(on);
    VELMAR_SETTING_MGR::set_unit_test(on);
  }
  // The warnings printed so far (kind 1, or 5 in unit-test mode).
  std::vector<std::string> warnings() {
    std::vector<std::string> texts;
    for (const auto& record : capture().records()) {
      if (record.kind == 1 || record.kind == 5) texts.push_back(record.text);
    }
    return texts;
  }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<Expander> assembler;
};

// A data element of a kind with a label and one INFO per packed sector.
inline ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data_of(ZUL_COMMON_XML_ENUM kind, const std::string& label,
                                                    const std::vector<uint32_t>& sectors) {
  auto* data = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(kind);
  if (!label.empty()) data->write_attribute_string("sof_label", label);
  for (uint32_t word : sectors) {
    auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
    VELMAR_COMMON_EXPANSION::set_address(info, info->attribute.xy_address, word & 0xFFFF, word >> 16);
    data->add_child(info);
  }
  return data;
}

// Elements the test owns outside any tree.
struct OwnedList {
  ~OwnedList() {
    for (ZUL_COMMON_XML_ELEMENT* element : list) delete element;
  }
  std::vector<ZUL_COMMON_XML_ELEMENT*> list;
};

}  // namespace velmar_test
