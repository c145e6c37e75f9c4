// velmar_family_var1_sector_expansion: the sector-data expansions of the
// structured-ASIC, partial-reconfiguration and TEST main sections. Data named
// by design-image label becomes one data element per sector group with an
// INFO per sector and, for frame data, an ACTIVE per active frame range; the
// sectors are collected into the PR firmware multicast filter lists, which
// the PR_FIRMWARE elements then select. Also the PR CRAM workaround: extra
// fixed-pattern CRAM data over given frames for sectors of included labels
// that no other data uses.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "velmar/assembler/velmar_child_rebuild.h"
#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/description/velmar_xml_elements.h"
#include "zul_common.h"

namespace {

using velmar::CHILD_REBUILD;
using velmar::take_first_child;

// The unique_ptr holds the new element until the cast is checked, so the caller only ever receives
// an element of the asked type. It then owns the returned pointer.
template <class T>
T* new_element(ZUL_COMMON_XML_ENUM kind) {
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> element(velmar::create_description_element(kind));
  T* typed = dynamic_cast<T*>(element.get());
  VELMAR_CHECK_F(typed != nullptr, "No element class for %s", zul_xml_enum_name(kind));
  element.release();
  return typed;
}

// Linear search keeps each word once, in the order of its first appearance: adding 5, 3, 5 gives
// {5, 3}.
void add_unique(std::vector<uint32_t>& list, uint32_t word) {
  if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(word);
}

// An INFO of the data's source at a packed sector address.
ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* new_info(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE& source, uint32_t xy) {
  // The packed word carries x in its low 16 bits and y in its high 16 bits. For example,
  // 0x00030002 becomes x=2, y=3. The unique_ptr owns the INFO until both setters have run.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO> info(
      new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO));
  VELMAR_COMMON_EXPANSION::set_data_source(info.get(), source);
  VELMAR_COMMON_EXPANSION::set_address(info.get(), info->attribute.xy_address, xy & 0xFFFF, xy >> 16);
  return info.release();
}

// The ACTIVE is attached to the INFO before its attributes are written. Start and end are stored
// as given, so callers supply them ordered.
void add_active(ZUL_COMMON_XML_ELEMENT* info, uint32_t start, uint32_t end) {
  ZUL_COMMON_XML_ELEMENT* active = velmar::create_description_element(ZUL_COMMON_XML_ENUM_ACTIVE);
  info->add_child(active);
  active->write_attribute_value("start_frame", start);
  active->write_attribute_value("end_frame", end);
}

}  // namespace

// ----- ASIC and PR sections -------------------------------------------------------------------

void VELMAR_FAMILY_VAR1::auto_create_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section,
                                                 bool pr_sector_group, bool mix_sector_group) {
  // ASIC path: the shared expansion runs with pr false, so CRAM_HIPI is not frame data here and
  // REGSCAN is expanded.
  expand_sector_data_section(section, false, pr_sector_group, mix_sector_group);
}

// PR path: the shared expansion runs with pr true, so CRAM_HIPI counts as frame data and REGSCAN
// is not expanded.
void VELMAR_FAMILY_VAR1::auto_create_pr_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section, bool pr_sector_group,
                                             bool mix_sector_group) {
  expand_sector_data_section(section, true, pr_sector_group, mix_sector_group);
}

// Rebuilds the section child by child. Data named only by label is replaced by per-group elements,
// OPTION_BITS and PR_CRAM_WORKAROUND are expanded, NEW_CNT_MCAST_FILTER markers open a new filter
// list, and all other children stay in place.
void VELMAR_FAMILY_VAR1::expand_sector_data_section(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section, bool pr,
                                                    bool pr_sector_group, bool mix_sector_group) {
  // The run must start with exactly one empty filter list. Sectors always go into the last list,
  // so list index N ends up holding the sectors found after the Nth NEW_CNT_MCAST_FILTER marker.
  VELMAR_CHECK(section != nullptr && section->get_child_count() > 0 && m_pr_firmware_mcast_filter.size() == 1 &&
                   m_pr_firmware_mcast_filter.back().size() == 0,
               "section != nullptr && section->get_child_count() > 0 && m_pr_firmware_mcast_filter.size() == 1 && "
               "m_pr_firmware_mcast_filter.back().size() == 0");
  // The child being handled is held in in_hand, while kept collects the new child list in section
  // order.
  CHILD_REBUILD rebuild;
  add_section_auto_comments(rebuild.kept, section);
  // Each pass removes the first child, so the loop ends once every original child has been
  // handled.
  while (section->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(section);
    rebuild.in_hand = child;
    const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
    VELMAR_CHECK(kind != ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE,
                 "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE");
    // CRAM and ERAM are frame data in both section kinds. CRAM_HIPI is frame data only in PR, and
    // REGSCAN is expanded only outside PR.
    const bool frame_data = kind == ZUL_COMMON_XML_ENUM_CRAM || kind == ZUL_COMMON_XML_ENUM_ERAM ||
                            (pr && kind == ZUL_COMMON_XML_ENUM_CRAM_HIPI);
    if (frame_data || (!pr && kind == ZUL_COMMON_XML_ENUM_REGSCAN)) {
      auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
      VELMAR_CHECK(data != nullptr, "data != nullptr");
      // in_hand is cleared because the expand functions take ownership of the data element,
      // freeing it or passing it on to kept.
      rebuild.in_hand = nullptr;
      if (frame_data) {
        expand_frame_data(data, rebuild.kept, pr, pr_sector_group, mix_sector_group);
      } else {
        expand_regscan_data(data, rebuild.kept);
      }
    } else if (kind == ZUL_COMMON_XML_ENUM_OPTION_BITS) {
      rebuild.in_hand = nullptr;
      auto_create_option_bits(child, rebuild.kept);
    } else if (kind == ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND) {
      auto* workaround = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_CRAM_WORKAROUND*>(child);
      VELMAR_CHECK(workaround != nullptr, "workaround != nullptr");
      // The workaround reads only the kept list built so far, so only CRAM elements placed before
      // it in the section are considered.
      auto_create_pr_cram_workaround(rebuild.kept, workaround);
      rebuild.drop_in_hand();
    } else if (database_has_data_type(zul_xml_enum_name(kind))) {
      VELMAR_FAIL_F("Unsupported %s PR data for auto-creation", zul_xml_enum_name(kind));
    } else if (kind == ZUL_COMMON_XML_ENUM_NEW_CNT_MCAST_FILTER) {
      // The marker only opens a new filter list and is dropped from the output.
      m_pr_firmware_mcast_filter.emplace_back();
      rebuild.drop_in_hand();
    } else {
      rebuild.keep_in_hand();
    }
  }
  // Puts the rebuilt list back as the section's children.
  rebuild.install(section, "section->get_child_count() == 0 && new_childs.size() != 0");
}

// Takes ownership of the REGSCAN element. If it already has children, it is kept as written.
// Otherwise one element is made per sector group from the image, with an INFO per sector, every
// sector is added to the current filter list, and a FLUSH follows.
void VELMAR_FAMILY_VAR1::expand_regscan_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                             std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs) {
  // input frees the original element on every path except the one that keeps it.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA> input(data);
  // PR-only attributes must be unset on register-scan data.
  VELMAR_CHECK(data->is_attribute_empty("pr_mode"), "data->is_attribute_empty(\"pr_mode\")");
  VELMAR_CHECK(data->is_attribute_empty("enable_s4"), "data->is_attribute_empty(\"enable_s4\")");
  VELMAR_CHECK(data->is_attribute_empty("bitline_opcode"), "data->is_attribute_empty(\"bitline_opcode\")");
  VELMAR_CHECK(data->is_attribute_empty("two_d_compression"), "data->is_attribute_empty(\"two_d_compression\")");
  if (data->get_child_count() > 0) {
    new_childs.push_back(input.release());
    return;
  }
  const auto& attribute = data->attribute;
  VELMAR_CHECK(!attribute.sof_label.empty(), "!data->attribute.sof_label.empty()");
  const char* kind_name = zul_xml_enum_name(data->ZUL_COMMON_XML_ELEMENT::info.sub_class_type);
  record_message(nullptr, 0, 0, "Auto create Writeback SECTOR %s data", kind_name);
  // The mask label, when given, is the image analysed, and it is named in the message.
  record_message(nullptr, 0, 1, "Read label %s to analyze ...",
                 (attribute.mask_label.empty() ? attribute.sof_label : attribute.mask_label).c_str());
  VELMAR_SOF_READER* sof = get_sof_reader_by_label(attribute.sof_label, attribute.mask_label, false, false);
  VELMAR_CHECK(sof != nullptr, "sof != nullptr");
  std::vector<std::vector<uint32_t>> groups;
  get_sof_data_sector_groups(groups, data->ZUL_COMMON_XML_ELEMENT::info.sub_class_type, sof, true, true, true, true);
  // With no groups, nothing is appended (not even a FLUSH), and the input is freed.
  if (groups.empty()) return;
  for (const std::vector<uint32_t>& group : groups) {
    auto* made = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(data->ZUL_COMMON_XML_ELEMENT::info.sub_class_type);
    new_childs.push_back(made);
    // Each made element copies interleave and both labels, while the original's data source goes
    // onto every INFO.
    made->attribute.interleave = attribute.interleave;
    made->write_attribute_string("sof_label", attribute.sof_label);
    made->write_attribute_string("second_sof_label", attribute.second_sof_label);
    VELMAR_CHECK(group.size() > 0, "group.size() > 0");
    for (uint32_t xy : group) {
      ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info = new_info(attribute.data_source, xy);
      made->add_child(info);
      // Sectors go into the filter list opened by the latest NEW_CNT_MCAST_FILTER marker.
      add_unique(m_pr_firmware_mcast_filter.back(), xy);
    }
  }
  // A single FLUSH closes the whole run of elements made from one input.
  new_childs.push_back(velmar::create_description_element(ZUL_COMMON_XML_ENUM_FLUSH));
}

namespace {

// ERAM's PR mode: none or sparse (an unset mode becomes sparse in the member
// only: the attribute text stays empty).
void check_eram_mode(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data) {
  auto& attribute = data->attribute;
  // An explicitly written mode other than NONE fails here, including an explicit SPARSE.
  VELMAR_CHECK((data->is_attribute_empty("pr_mode") && attribute.pr_mode == ZUL_COMMON_XML_ENUM__INVALID__) ||
                   attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE,
               "(data->is_attribute_empty(\"pr_mode\") && data->attribute.pr_mode == ZUL_COMMON_XML_ENUM__INVALID__) "
               "|| data->attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE");
  if (attribute.pr_mode == ZUL_COMMON_XML_ENUM__INVALID__) attribute.pr_mode = ZUL_COMMON_XML_ENUM_SPARSE;
}

// CRAM's PR mode is a known one, with a bit-line opcode exactly when it is not none.
void check_cram_mode(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data) {
  const auto& attribute = data->attribute;
  // The returned value is unused; the call serves only as the lookup of the mode in the PR_MODE
  // category.
  get_category_enum_value_by_xml_enum("PR_MODE", attribute.pr_mode);
  if (attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE) {
    VELMAR_CHECK(data->is_attribute_empty("bitline_opcode"), "data->is_attribute_empty(\"bitline_opcode\")");
  } else {
    VELMAR_CHECK(attribute.bitline_opcode != ZUL_COMMON_XML_ENUM__INVALID__,
                 "data->attribute.bitline_opcode != ZUL_COMMON_XML_ENUM__INVALID__");
  }
}

// Message text shared by the two identical ERAM mode checks below.
const char* const kEramModes =
    "data->attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE || data->attribute.pr_mode == ZUL_COMMON_XML_ENUM_SPARSE";

// The attribute rules of frame data in a PR (pr) or ASIC section; true when
// the element names its sectors itself and is kept as written.
bool check_frame_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, bool pr) {
  const auto& attribute = data->attribute;
  const bool eram = data->ZUL_COMMON_XML_ELEMENT::info.sub_class_type == ZUL_COMMON_XML_ENUM_ERAM;
  if (pr) {
    // In PR, two_d_compression must be set whether or not the element has children. Outside PR it
    // is required only when the element is expanded.
    VELMAR_CHECK(!data->is_attribute_empty("two_d_compression"), "!data->is_attribute_empty(\"two_d_compression\")");
    if (eram) {
      check_eram_mode(data);
      VELMAR_CHECK(attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE || attribute.pr_mode == ZUL_COMMON_XML_ENUM_SPARSE,
                   kEramModes);
      VELMAR_CHECK(data->is_attribute_empty("enable_s4"), "data->is_attribute_empty(\"enable_s4\")");
      VELMAR_CHECK(data->is_attribute_empty("bitline_opcode"), "data->is_attribute_empty(\"bitline_opcode\")");
    } else {
      check_cram_mode(data);
    }
    // An element with INFO children must not name a mask. When its mode is not NONE, every INFO
    // must already carry at least one ACTIVE.
    if (data->get_child_count() > 0) {
      VELMAR_CHECK(data->is_attribute_empty("mask_label"), "data->is_attribute_empty(\"mask_label\")");
      if (attribute.pr_mode != ZUL_COMMON_XML_ENUM_NONE) {
        for (const ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
          VELMAR_CHECK(info->active.size(), "info->active.size()");
        }
      }
      return true;
    }
    // PR ERAM expansion needs a mask label, while PR CRAM expansion does not.
    if (eram) VELMAR_CHECK(!attribute.mask_label.empty(), "!data->attribute.mask_label.empty()");
    return false;
  }
  // ASIC path: the ERAM mode is normalised before the early return, so a kept ERAM element also
  // has its unset mode turned into SPARSE.
  if (eram) {
    check_eram_mode(data);
    VELMAR_CHECK(data->is_attribute_empty("enable_s4"), "data->is_attribute_empty(\"enable_s4\")");
  }
  // An ASIC element with children is kept without the compression, opcode or mask checks.
  if (data->get_child_count() > 0) return true;
  VELMAR_CHECK(!data->is_attribute_empty("two_d_compression"), "!data->is_attribute_empty(\"two_d_compression\")");
  if (eram) {
    VELMAR_CHECK(attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE || attribute.pr_mode == ZUL_COMMON_XML_ENUM_SPARSE,
                 kEramModes);
    VELMAR_CHECK(data->is_attribute_empty("bitline_opcode"), "data->is_attribute_empty(\"bitline_opcode\")");
    VELMAR_CHECK(!attribute.mask_label.empty(), "!data->attribute.mask_label.empty()");
  } else {
    check_cram_mode(data);
    // ASIC CRAM at sector level (mode NONE) must name a mask label.
    if (attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE) {
      VELMAR_CHECK(!data->is_attribute_empty("mask_label"), "!data->is_attribute_empty(\"mask_label\")");
    }
  }
  return false;
}

// One data element per sector group, like `data`, with an INFO per sector
// (collected into mcast_filter) and, below sector level, an ACTIVE per
// active frame range of the sector in the image.
void append_frame_data_groups(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                              const std::vector<std::vector<uint32_t>>& groups, VELMAR_SOF_READER* sof, bool pr,
                              const std::string& family_pcf, std::vector<uint32_t>& mcast_filter,
                              std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs) {
  const auto& attribute = data->attribute;
  const ZUL_COMMON_XML_ENUM kind = data->ZUL_COMMON_XML_ELEMENT::info.sub_class_type;
  const bool eram = kind == ZUL_COMMON_XML_ENUM_ERAM;
  // A NONE mode means whole sectors: INFOs get no ACTIVE children, although the image data must
  // still have active frames.
  const bool sector_level = attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE;
  const char* kind_name = zul_xml_enum_name(kind);
  for (const std::vector<uint32_t>& group : groups) {
    auto* made = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(kind);
    new_childs.push_back(made);
    made->attribute.interleave = attribute.interleave;
    made->write_attribute_string("sof_label", attribute.sof_label);
    made->write_attribute_string("second_sof_label", attribute.second_sof_label);
    // The opcode is written only when the input has one, which check_cram_mode requires for every
    // mode except NONE.
    if (attribute.bitline_opcode != ZUL_COMMON_XML_ENUM__INVALID__) {
      made->write_attribute_enum("bitline_opcode", attribute.bitline_opcode);
    }
    // Unset ERAM modes became SPARSE only in the member, so the copy also sets only the member,
    // keeping the attribute text empty like the input's.
    if (eram && attribute.pr_mode == ZUL_COMMON_XML_ENUM_SPARSE) {
      made->attribute.pr_mode = ZUL_COMMON_XML_ENUM_SPARSE;
    } else {
      made->write_attribute_enum("pr_mode", attribute.pr_mode);
    }
    made->write_attribute_enum("two_d_compression", attribute.two_d_compression);
    // enable_s4 is copied only when the input wrote it.
    if (!data->is_attribute_empty("enable_s4")) made->write_attribute_enum("enable_s4", attribute.enable_s4);
    VELMAR_CHECK(group.size() > 0, "group.size() > 0");
    for (uint32_t xy : group) {
      ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info = new_info(attribute.data_source, xy);
      made->add_child(info);
      // The image data name is derived from the INFO's address after new_info has set it, so it
      // follows the packed x/y.
      const std::string name = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name(family_pcf, "SECTOR", kind_name,
                                                                                         info->attribute.xy_address);
      const VELMAR_SOF_DATA* sof_data = sof->find_data(name, "");
      // Both section kinds require the sector's image data to exist with at least one active frame
      // range. The ASIC branch reports which name failed.
      if (pr) {
        VELMAR_CHECK(sof_data != nullptr && sof_data->active_frames.size(),
                     "sof_data != nullptr && sof_data->active_frames.size()");
      } else {
        VELMAR_CHECK_F(sof_data != nullptr, "Cannot find %s", name.c_str());
        VELMAR_CHECK_F(sof_data->active_frames.size(), "%s does not have active frame", name.c_str());
      }
      // Every sector, including sector-level ones, enters the filter list.
      add_unique(mcast_filter, xy);
      if (!sector_level) {
        // Each (first, second) range of the image data becomes one ACTIVE with the same start and
        // end frames.
        for (const auto& range : sof_data->active_frames) add_active(info, range.first, range.second);
      }
    }
  }
}

}  // namespace

// Takes ownership of the CRAM, ERAM or CRAM_HIPI element. An element that check_frame_data accepts
// as written is passed on. Otherwise it is expanded from its labelled image, and the original is
// freed.
void VELMAR_FAMILY_VAR1::expand_frame_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                           std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs, bool pr,
                                           bool pr_sector_group, bool mix_sector_group) {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA> input(data);
  const auto& attribute = data->attribute;
  const ZUL_COMMON_XML_ENUM kind = data->ZUL_COMMON_XML_ELEMENT::info.sub_class_type;
  if (check_frame_data(data, pr)) {
    new_childs.push_back(input.release());
    return;
  }
  VELMAR_CHECK(!attribute.sof_label.empty(), "!data->attribute.sof_label.empty()");
  // Decides only the wording of the messages here; append_frame_data_groups derives the same flag
  // again.
  const bool sector_level = attribute.pr_mode == ZUL_COMMON_XML_ENUM_NONE;
  const char* kind_name = zul_xml_enum_name(kind);
  record_message(nullptr, 0, 0, "Auto create SECTOR %s %s data", kind_name, sector_level ? "PR (sector level)" : "PR");
  record_message(nullptr, 0, 1, "Read label %s to analyze %s(s) ...",
                 (attribute.mask_label.empty() ? attribute.sof_label : attribute.mask_label).c_str(),
                 sector_level ? "active sector" : "frame range");
  VELMAR_SOF_READER* sof = get_sof_reader_by_label(attribute.sof_label, attribute.mask_label, false, false);
  VELMAR_CHECK(sof != nullptr, "sof != nullptr");
  // Runs before grouping and before append_frame_data_groups reads the active_frames of each
  // sector.
  sof->build_frame_lists();
  std::vector<std::vector<uint32_t>> groups;
  // Unlike REGSCAN, which passes true for all four flags, the grouping flags come from the caller,
  // the third flag is set only outside PR, and the fourth is false.
  get_sof_data_sector_groups(groups, kind, sof, pr_sector_group, mix_sector_group, !pr, false);
  // With no groups, the input is freed, and nothing is appended, not even a FLUSH.
  if (groups.empty()) return;
  append_frame_data_groups(data, groups, sof, pr, m_argument->family_pcf, m_pr_firmware_mcast_filter.back(),
                           new_childs);
  new_childs.push_back(velmar::create_description_element(ZUL_COMMON_XML_ENUM_FLUSH));
}

// Runs after the expansion has filled the filter lists. Each PR_FIRMWARE is replaced by the
// filtered firmware elements of the list it selects by index. For example, one
// NEW_CNT_MCAST_FILTER marker gives two lists: index 0 selects the sectors before the marker and
// index 1 those after it.
void VELMAR_FAMILY_VAR1::assign_pr_firmware_mcast_filters(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section) {
  VELMAR_CHECK(section != nullptr && section->get_child_count() > 0,
               "section != nullptr && section->get_child_count() > 0");
  CHILD_REBUILD rebuild;
  while (section->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(section);
    rebuild.in_hand = child;
    if (child->info.sub_class_type != ZUL_COMMON_XML_ENUM_PR_FIRMWARE) {
      rebuild.keep_in_hand();
      continue;
    }
    auto* pr_firmware = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_FIRMWARE*>(child);
    VELMAR_CHECK(pr_firmware != nullptr, "pr_firmware != nullptr");
    const auto& attribute = pr_firmware->attribute;
    // The index must name an existing list. An empty list is not rejected here.
    VELMAR_CHECK(attribute.mcast_filter_index < DWORD(m_pr_firmware_mcast_filter.size()),
                 "pr_firmware->attribute.mcast_filter_index < DWORD(m_pr_firmware_mcast_filter.size())");
    // The created elements replace the PR_FIRMWARE, which is dropped.
    rebuild.append(VELMAR_COMMON_EXPANSION::create_filtered_firmware(
        true, attribute.mode, m_pr_firmware_mcast_filter[attribute.mcast_filter_index], m_database, "SECTOR",
        attribute.source, attribute.filepath, attribute.source_if_fail, attribute.filepath_if_fail, ""));
    rebuild.drop_in_hand();
  }
  rebuild.install(section, "section->get_child_count() == 0 && new_childs.size() != 0");
}

// ----- TEST section -----------------------------------------------------------------------------

void VELMAR_FAMILY_VAR1::auto_create_test_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section) {
  VELMAR_CHECK(section != nullptr && section->get_child_count() > 0,
               "section != nullptr && section->get_child_count() > 0");
  CHILD_REBUILD rebuild;
  add_section_auto_comments(rebuild.kept, section);
  while (section->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(section);
    rebuild.in_hand = child;
    const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
    VELMAR_CHECK(kind != ZUL_COMMON_XML_ENUM_PR_FIRMWARE && kind != ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND,
                 "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type != "
                 "ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND");
    if (kind == ZUL_COMMON_XML_ENUM_BBUS) {
      auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
      VELMAR_CHECK(data != nullptr, "data != nullptr");
      // BBUS data that already has children is kept as written.
      if (data->get_child_count() > 0) {
        rebuild.keep_in_hand();
        continue;
      }
      record_message(nullptr, 0, 0, "Auto create SECTOR %s data", zul_xml_enum_name(kind));
      // Any cnoc4 value other than ZUL_XML_BOOL_FALSE asks for the split test grouping.
      const bool split_test = data->attribute.cnoc4 != ZUL_XML_BOOL_FALSE;
      const std::vector<std::vector<uint32_t>> groups =
          auto_create_sector_groups(ZUL_COMMON_XML_ENUM_BBUS, false, true, false, split_test, 0, {}, 2, false);
      // This grouping must yield exactly one group, so one BBUS element replaces the input.
      VELMAR_CHECK(groups.size() == 1, "groups.size() == 1");
      const std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*> datas =
          VELMAR_COMMON_EXPANSION::create_datas(groups, data);
      rebuild.append(datas);
      // Confirms that create_datas made one element per group.
      VELMAR_CHECK(groups.size() == datas.size(), "groups.size() == datas.size()");
      rebuild.drop_in_hand();
    } else if (kind == ZUL_COMMON_XML_ENUM_OPTION_BITS) {
      // in_hand is cleared before the child is handed over, so the rebuild no longer owns it.
      rebuild.in_hand = nullptr;
      auto_create_option_bits(child, rebuild.kept);
    } else if (kind == ZUL_COMMON_XML_ENUM_TEST_BURNIN) {
      rebuild.in_hand = nullptr;
      auto_create_test_burnin(child, rebuild.kept);
    } else {
      rebuild.keep_in_hand();
    }
  }
  rebuild.install(section, "section->get_child_count() == 0 && new_childs.size() != 0");
}

// ----- PR CRAM workaround -------------------------------------------------------------------------

namespace {

using WORKAROUND_ATTRIBUTE = decltype(ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_CRAM_WORKAROUND::attribute);

bool holds_label(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Visits every CRAM data element of the list (with a null INFO), then each of its INFO children.
template <class VISIT>
void for_each_cram_info(const std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs, VISIT&& visit) {
  // Only CRAM elements are visited, and each must have at least one INFO. The null-INFO visit
  // marks where one element's INFOs begin.
  for (ZUL_COMMON_XML_ELEMENT* element : new_childs) {
    if (element->info.sub_class_type != ZUL_COMMON_XML_ENUM_CRAM) continue;
    auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(element);
    VELMAR_CHECK(data != nullptr, "data != nullptr");
    VELMAR_CHECK(data->info.size(), "data->info.size()");
    visit(data, nullptr);
    for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
      visit(data, info);
    }
  }
}

// An INFO's label: its own, else its data element's.
std::string label_of(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, const ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info) {
  // An INFO without its own label inherits the data element's. If both are empty, callers skip or
  // remove the sector.
  return info->attribute.sof_label.empty() ? data->attribute.sof_label : info->attribute.sof_label;
}

// An INFO's sector as a packed word (y << 16 | x).
uint32_t word_of(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info) {
  // Both coordinates must be written on the INFO.
  VELMAR_CHECK(!info->is_attribute_empty("x") && !info->is_attribute_empty("y"),
               "!info->is_attribute_empty(\"x\") && !info->is_attribute_empty(\"y\")");
  // For example, x=2, y=3 gives 0x00030002, the same packing that new_info unpacks.
  return static_cast<uint32_t>(info->attribute.xy_address.y) << 16 | info->attribute.xy_address.x;
}

// Per CRAM data element, the sectors of included labels that no earlier
// group holds; then the sectors other data uses (those of excluded labels,
// or without an exclude list those of labels not included) taken away, one
// occurrence from the first group holding each; empty groups dropped.
std::vector<std::vector<uint32_t>> collect_workaround_groups(const std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs,
                                                             const WORKAROUND_ATTRIBUTE& attribute) {
  // Labels are separated by '|'. A label counts only if it matches a piece exactly.
  const std::vector<std::string> include = ZUL_COMMON::split_string(attribute.include, "|");
  std::vector<std::vector<uint32_t>> groups;
  std::vector<uint32_t> current;
  // Searches the closed groups and the open one, so each sector ends up in at most one group.
  auto group_holds = [&](uint32_t word) {
    for (const std::vector<uint32_t>& group : groups) {
      if (std::find(group.begin(), group.end(), word) != group.end()) return true;
    }
    return std::find(current.begin(), current.end(), word) != current.end();
  };
  // open stays false until the first CRAM element, so the first close_group call pushes nothing.
  bool open = false;
  auto close_group = [&] {
    if (open && !current.empty()) groups.push_back(current);
    current.clear();
  };
  for_each_cram_info(new_childs, [&](ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                     ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info) {
    // A new CRAM element closes the previous element's group, keeping it only if non-empty.
    if (info == nullptr) {
      close_group();
      open = true;
      return;
    }
    const std::string label = label_of(data, info);
    // INFOs with no label or a label outside the include list add nothing.
    if (label.empty() || !holds_label(include, label)) return;
    const uint32_t word = word_of(info);
    if (!group_holds(word)) current.push_back(word);
  });
  close_group();
  if (groups.empty()) return groups;
  // Because each sector sits in at most one group, removing its first occurrence removes it
  // completely.
  auto take_away = [&](uint32_t word) {
    for (std::vector<uint32_t>& group : groups) {
      auto found = std::find(group.begin(), group.end(), word);
      if (found != group.end()) {
        group.erase(found);
        return;
      }
    }
  };
  // With an exclude list, only the sectors of excluded labels are taken away.
  if (!attribute.exclude.empty()) {
    const std::vector<std::string> exclude = ZUL_COMMON::split_string(attribute.exclude, "|");
    for_each_cram_info(new_childs, [&](ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                       ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info) {
      if (info == nullptr) return;
      const std::string label = label_of(data, info);
      if (!label.empty() && holds_label(exclude, label)) take_away(word_of(info));
    });
  } else {
    for_each_cram_info(new_childs, [&](ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                       ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info) {
      if (info == nullptr) return;
      const std::string label = label_of(data, info);
      if (!label.empty() && holds_label(include, label)) return;
      take_away(word_of(info));
    });
  }
  // Groups emptied by the removal are dropped, so the caller receives only non-empty groups.
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& group) { return group.empty(); }),
               groups.end());
  return groups;
}

// One fixed-pattern sparse CRAM data element per group, each sector active
// over the frame ranges (ascending, after frame 95), then a FLUSH.
void append_workaround_data(const std::vector<std::vector<uint32_t>>& groups,
                            const std::vector<std::vector<uint32_t>>& frames,
                            std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs) {
  // Each made element joins the list at once, so a failing check frees it with the list.
  for (const std::vector<uint32_t>& dwords : groups) {
    // Each group must hold at least one sector.
    VELMAR_CHECK(dwords.size(), "dwords.size()");
    auto* data = new_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(ZUL_COMMON_XML_ENUM_CRAM);
    new_childs.push_back(data);
    // The fixed label marks these elements. No image is read for them.
    data->write_attribute_string("sof_label", "__THIS_IS_AUTO_PR_WORKAROUND__");
    data->write_attribute_enum("pr_mode", ZUL_COMMON_XML_ENUM_SPARSE);
    data->write_attribute_enum("bitline_opcode", ZUL_COMMON_XML_ENUM_LUT2_OR);
    data->write_attribute_string("two_d_compression", "OFF");
    data->write_attribute_string("enable_s4", "OFF");
    // Fixed pattern with value 0 and increment 0 for every INFO.
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA_SOURCE fixed{};
    fixed.data_pattern = ZUL_COMMON_XML_ENUM_FIX;
    fixed.value = 0;
    fixed.incr = 0;
    for (uint32_t word : dwords) {
      ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info = new_info(fixed, word);
      data->add_child(info);
      // Each range must start after the previous one's end, beginning from 95. For example,
      // {100,120},{121,130} passes, but {100,120},{120,130} fails on 120.
      uint32_t previous_end = 95;
      for (const std::vector<uint32_t>& frame : frames) {
        VELMAR_CHECK(frame.size() == 2, "frame.size() == 2");
        VELMAR_CHECK(frame.at(0) <= frame.at(1), "frame.at(0) <= frame.at(1)");
        VELMAR_CHECK_F(frame.at(0) > previous_end, "%d must be greater than %d", static_cast<int>(frame.at(0)),
                       static_cast<int>(previous_end));
        add_active(info, frame.at(0), frame.at(1));
        previous_end = frame.at(1);
      }
    }
  }
  // A single FLUSH follows all groups. The caller only calls this with at least one group.
  new_childs.push_back(velmar::create_description_element(ZUL_COMMON_XML_ENUM_FLUSH));
}

}  // namespace

// Appends fixed-pattern CRAM data for the included-label sectors found in the CRAM elements
// already in new_childs.
void VELMAR_FAMILY_VAR1::auto_create_pr_cram_workaround(std::vector<ZUL_COMMON_XML_ELEMENT*>& new_childs,
                                                        ZUL_COMMON_XML_FBGEN_ASSEMBLER_PR_CRAM_WORKAROUND* workaround) {
  VELMAR_CHECK(workaround != nullptr, "workaround != nullptr");
  const auto& attribute = workaround->attribute;
  // Both include and frames must be non-empty text.
  VELMAR_CHECK(attribute.include.size(), "workaround->attribute.include.size()");
  VELMAR_CHECK(attribute.frames.size(), "workaround->attribute.frames.size()");
  const std::vector<std::vector<uint32_t>> groups = collect_workaround_groups(new_childs, attribute);
  // With no groups, the frames text is never parsed.
  if (groups.empty()) return;
  std::vector<std::vector<uint32_t>> frames;
  // Reads the frames text into pairs of numbers, one pair per range.
  if (!ZUL_COMMON::get_dword_groups(attribute.frames, 2, frames)) {
    // A number that does not read or a last number without its partner.
    VELMAR_FAIL("frame.size() == 2");
  }
  VELMAR_CHECK(frames.size(), "frames.size()");
  append_workaround_data(groups, frames, new_childs);
}
