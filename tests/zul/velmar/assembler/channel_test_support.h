// Helpers of the channel tests of the family classes: a family class with
// the members a data set-up prepares opened, and data elements whose
// sectors take counting data (FIX), so that no design image is needed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "variant_test_support.h"
#include "wux_mem.h"

namespace velmar_test {

template <class Family>
class ChannelVariant : public Family {
 public:
  explicit ChannelVariant(VELMAR_BRASKEL_ARG* argument) : Family(argument, 0, false) {}
  // Makes the generator, the CRAM data of `cnt` current and a section of `section`.
  void prepare(const std::string& cnt, const std::string& kind, const std::string& section) {
    if (this->m_generator == nullptr) {
      std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
      this->create_generator(factory.get(), true);
    }
    this->resolve_sdm_feature(nullptr);
    this->start_section_tracker(section);
    this->m_cnt_name = cnt;
    this->m_uppercase_data_name = kind;
    this->m_lowercase_data_name = MEM_DETAIL::stl_tolower(kind);
    this->m_database->find_cnt_with_data(kind);
  }
  // Runs the hook for the element with a fresh group, which is returned collected.
  std::unique_ptr<FBGEN_IGROUP> assign(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data) {
    settings.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS>(ZUL_COMMON_XML_ENUM_SETTINGS));
    std::unique_ptr<FBGEN_IGROUP> group(this->m_generator->create_group());
    group->set_name(this->m_uppercase_data_name, "");
    try {
      this->assign_sector_channels(this->m_database->get_current_cnt_sector_info(), data,
                                   this->m_generator->get_block(this->m_cnt_name + "_ARRAY", 0), settings.get(),
                                   group.get(), 0);
    } catch (...) {
      run_queued();
      throw;
    }
    // Sector blocks queued for the worker threads are processed as the
    // assembler does after its data groups, before the group is collected.
    run_queued();
    group->collect(false);
    return group;
  }
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS> settings;

 private:
  void run_queued() {
    if (this->m_thread_mgr.get_queued_count() > 0) this->m_thread_mgr.run_blocks(this->m_argument->thread_count);
  }
};

// A data element of a kind with one INFO per coordinate (x, y) taking FIX data.
inline std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA> fix_data(ZUL_COMMON_XML_ENUM kind,
                                                                    const std::vector<uint32_t>& coordinates) {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA> data(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(kind));
  for (uint32_t c : coordinates) {
    auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
    info->write_attribute_value("x", c & 0xFFFF);
    info->write_attribute_value("y", c >> 16);
    info->write_attribute_enum("data_pattern", ZUL_COMMON_XML_ENUM_FIX);
    data->add_child(info);
  }
  return data;
}

}  // namespace velmar_test
