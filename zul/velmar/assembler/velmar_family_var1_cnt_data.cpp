// velmar_family_var1_cnt_data: the CNT data expansion of the family
// assembler. Main sections other than PR, ASIC and TEST name their data per
// CNT data kind, parameter table and firmware without sectors; this unit
// makes one data element per sector group, one parameter table per sector
// and the per-sector firmware, and turns the placeholders (GPO set-up,
// provisioning, via-ROM set-up and checks, AIB filters, tile firmware) into
// the actions they stand for. Also the parameter-table table and the device
// frequency, which only this expansion and the option bits use.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmar/assembler/velmar_child_rebuild.h"
#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/core/velmar_data.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/description/velmar_xml_elements.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_options.pb.h"

namespace {

using velmar::CHILD_REBUILD;
using velmar::take_first_child;

// The kinds whose data may find no sector group without it being an error.
bool may_have_no_groups(ZUL_COMMON_XML_ENUM kind) {
  // Checked in expand_cnt_kind_data: these kinds may expand to no element at all. BBUS needs
  // exactly one group, and every other kind needs at least one.
  return kind == ZUL_COMMON_XML_ENUM_TASKEL_CSR || kind == ZUL_COMMON_XML_ENUM_HIP_MMBUS ||
         kind == ZUL_COMMON_XML_ENUM_EHIP_MMBUS || kind == ZUL_COMMON_XML_ENUM_MMBUS2 ||
         kind == ZUL_COMMON_XML_ENUM_AIBAUX_REFCLK;
}

bool is_cnt_data_kind(ZUL_COMMON_XML_ENUM kind) {
  // Depends on enumerator order: every kind from CRAM through XCVR counts, except REGSCAN.
  return kind >= ZUL_COMMON_XML_ENUM_CRAM && kind <= ZUL_COMMON_XML_ENUM_XCVR && kind != ZUL_COMMON_XML_ENUM_REGSCAN;
}

const std::string& attribute_text(const ZUL_COMMON_XML_ELEMENT* element, const char* name) {
  // Returns a reference into the element's attribute list, so it stays valid only while the
  // element lives.
  return element->attribute_info[element->get_attribute_index(name)].text;
}

// Records a warning with no message sink. The empty-string defaults let formats with fewer than
// two %s be passed.
void warn(const char* format, const char* a = "", const char* b = "") { record_message(nullptr, 1, 0, format, a, b); }

}  // namespace

VELMAR_FAMILY_VAR1::PARAM_TABLE_INFO VELMAR_FAMILY_VAR1::get_param_table_name(ZUL_COMMON_XML_ENUM param_table_type) {
  // Maps each parameter-table kind to its short name, its table type and the CSR data type whose
  // sectors receive it. An unknown kind fails the check below.
  static const std::map<ZUL_COMMON_XML_ENUM, PARAM_TABLE_INFO> kTable = {
      {ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, {"IO", ZUL_COMMON_XML_ENUM_IO, ZUL_COMMON_XML_ENUM_IO_CSR}},
      {ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, {"UIB", ZUL_COMMON_XML_ENUM_UIB, ZUL_COMMON_XML_ENUM_UIB_CSR}},
      {ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE, {"DIB", ZUL_COMMON_XML_ENUM_DIB, ZUL_COMMON_XML_ENUM_DIB_BBUS}},
      {ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE, {"AIB", ZUL_COMMON_XML_ENUM_AIB, ZUL_COMMON_XML_ENUM_AIB_CSR}},
  };
  const auto found = kTable.find(param_table_type);
  VELMAR_CHECK_F(found != kTable.end(), "Unknown param table %s", zul_xml_enum_name(param_table_type));
  return found->second;
}

uint32_t VELMAR_FAMILY_VAR1::get_device_frequency() const {
  VELMAR_CHECK(m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL,
               "m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
  VELMAR_CHECK(m_intosc <= VELMAR_BYTE_BOOLEAN_TRUE, "m_intosc <= VELMAR_BYTE_BOOLEAN_TRUE");
  // FULL runs at 200, or 250 with the internal oscillator; LITE runs at 160, or 200 with it.
  // m_intosc must hold a byte boolean.
  const uint32_t base = m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL ? 200 : 160;
  if (m_intosc != VELMAR_BYTE_BOOLEAN_TRUE) return base;
  return m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL ? 250 : 200;
}

void VELMAR_FAMILY_VAR1::auto_create_cnt_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* section,
                                              bool mix_sector_group) {
  VELMAR_CHECK(section != nullptr && section->get_child_count() > 0,
               "section != nullptr && section->get_child_count() > 0");
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  CHILD_REBUILD rebuild;
  // The automatic comments are put into the kept list before any child, so they lead the rebuilt
  // section.
  add_section_auto_comments(rebuild.kept, section);
  // The section's children are drained one at a time. Each is kept, replaced by generated
  // elements, or dropped, and install then gives the section the kept list.
  while (section->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(section);
    // The taken child is put in hand; each branch below must keep it, drop it, or clear in_hand.
    rebuild.in_hand = child;
    const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
    const char* kind_name = zul_xml_enum_name(kind);
    VELMAR_CHECK(kind != ZUL_COMMON_XML_ENUM_PR_FIRMWARE && kind != ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND,
                 "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type != "
                 "ZUL_COMMON_XML_ENUM_PR_CRAM_WORKAROUND");
    // A child whose kind names a CNT with data may carry neither pr_mode nor mask_label.
    if (m_database->find_cnt_with_data(kind_name) != nullptr) {
      VELMAR_CHECK(child->is_attribute_empty("pr_mode"), "data->is_attribute_empty(\"pr_mode\")");
      VELMAR_CHECK(child->is_attribute_empty("mask_label"), "data->is_attribute_empty(\"mask_label\")");
    }
    if (is_cnt_data_kind(kind)) {
      expand_cnt_kind_data(child, mix_sector_group, rebuild);
      continue;
    }
    switch (kind) {
      case ZUL_COMMON_XML_ENUM_IOSSM_FIRMWARE:
        expand_cnt_iossm_firmware(child, rebuild);
        break;
      case ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE:
      case ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE:
      case ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE:
      case ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE:
        expand_cnt_param_table(child, rebuild);
        break;
      case ZUL_COMMON_XML_ENUM_FIRMWARE:
        expand_cnt_typed_firmware(child, rebuild);
        break;
      case ZUL_COMMON_XML_ENUM_TASKEL_FIRMWARE: {
        auto* taskel = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TASKEL_FIRMWARE*>(child);
        VELMAR_CHECK(taskel != nullptr, "taskel_firmware != nullptr");
        // The TASKEL firmware becomes an active-only filtered firmware for AIB sector list 1; the
        // placeholder itself is dropped.
        rebuild.append(VELMAR_COMMON_EXPANSION::create_filtered_firmware(
            m_zulio_sof_reader != nullptr, ZUL_COMMON_XML_ENUM_ACTIVE_ONLY, m_database->get_aib_sector_list(1),
            m_database, "AIB", taskel->attribute.source, taskel->attribute.filepath, taskel->attribute.source_if_fail,
            taskel->attribute.filepath_if_fail,
            "Either Input File element is not specified or SOF is not found, additional MCAST Filter action will "
            "not be inserted"));
        rebuild.drop_in_hand();
        break;
      }
      case ZUL_COMMON_XML_ENUM_AIB_IGNORE_TASKEL_FWD_DATA: {
        const std::vector<uint32_t> ignored_list = m_database->get_aib_sector_list(0);
        if (!ignored_list.empty()) {
          const std::vector<ZUL_COMMON_XML_ELEMENT*> actions =
              VELMAR_COMMON_EXPANSION::create_aib_ignore_taskel_fwd_data_cnoc_send_action(ignored_list);
          rebuild.append(actions);
          // The builder returns one send per ignored sector plus one more. An empty list adds
          // nothing.
          VELMAR_CHECK((ignored_list.size() + 1) == actions.size(), "(ignored_list.size() + 1) == actions.size()");
        }
        rebuild.drop_in_hand();
        break;
      }
      case ZUL_COMMON_XML_ENUM_GPO_SETUP:
        expand_cnt_gpo_setup(rebuild);
        break;
      case ZUL_COMMON_XML_ENUM_OPTION_BITS:
        // in_hand is cleared so the rebuild neither keeps nor drops the child. The option-bits and
        // burn-in builders take it and append their results to kept themselves.
        rebuild.in_hand = nullptr;
        auto_create_option_bits(child, rebuild.kept);
        break;
      case ZUL_COMMON_XML_ENUM_TEST_BURNIN:
        rebuild.in_hand = nullptr;
        auto_create_test_burnin(child, rebuild.kept);
        break;
      case ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION:
        expand_cnt_aib_mcast_filter(child, rebuild);
        break;
      case ZUL_COMMON_XML_ENUM_VIAROM_BRAM_SETUP:
      case ZUL_COMMON_XML_ENUM_VIAROM_XCVR_SETUP:
      case ZUL_COMMON_XML_ENUM_VIAROM_HASH_CHECK:
        expand_cnt_viarom(child, rebuild);
        break;
      case ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION:
        expand_cnt_verify_hash(child, rebuild);
        break;
      case ZUL_COMMON_XML_ENUM_DEV_PROV_DIMK:
      case ZUL_COMMON_XML_ENUM_DEV_PROV_NON_DIMK:
        expand_cnt_dev_prov(child, rebuild);
        break;
      default:
        // Any other child is kept as written.
        rebuild.keep_in_hand();
        break;
    }
  }
  rebuild.install(section, "section->get_child_count() == 0 && new_childs.size() != 0");
}

// A data element of a CNT data kind without children: one data element per
// sector group of its sectors (none when its type or variant does not match).
void VELMAR_FAMILY_VAR1::expand_cnt_kind_data(ZUL_COMMON_XML_ELEMENT* child, bool mix_sector_group,
                                              CHILD_REBUILD& rebuild) {
  const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
  const char* kind_name = zul_xml_enum_name(kind);
  auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
  // Expanded data may not set cnoc4, a bitline opcode or a PR mode.
  VELMAR_CHECK(data != nullptr && data->is_attribute_empty("cnoc4"),
               "data != nullptr && data->is_attribute_empty(\"cnoc4\")");
  VELMAR_CHECK(data->attribute.bitline_opcode == ZUL_COMMON_XML_ENUM__INVALID__,
               "data->attribute.bitline_opcode == ZUL_COMMON_XML_ENUM__INVALID__");
  VELMAR_CHECK(data->attribute.pr_mode == ZUL_COMMON_XML_ENUM__INVALID__,
               "data->attribute.pr_mode == ZUL_COMMON_XML_ENUM__INVALID__");
  // CRAM_HIPI is dropped when the SOF's options enable the no-HIPI initialization flow. Without a
  // SOF reader it only warns, and without option data it goes on silently.
  if (kind == ZUL_COMMON_XML_ENUM_CRAM_HIPI) {
    if (m_zulio_sof_reader == nullptr) {
      warn("Cannot locate ZULIO SOF Reader to get the option data");
    } else if (const PB::OPTIONS* option = m_zulio_sof_reader->get_option_data(); option != nullptr) {
      VELMAR_CHECK(option->has_device(), "option->has_device()");
      if (option->device().has_enable_no_hipi_initialization_flow() &&
          option->device().enable_no_hipi_initialization_flow()) {
        warn("Skip HIPI because of SOF setting");
        rebuild.drop_in_hand();
        return;
      }
    }
  }
  std::vector<uint32_t> sectors;
  if (!data->attribute.type.empty()) {
    std::string cnt_name;
    // A type attribute narrows the data to the sectors of the CNT found under "<kind>.<type>". For
    // example, kind BBUS with type A looks up "BBUS.A". A type that matches nothing drops the
    // element.
    if (!get_cnt_mcast_filter(std::string(kind_name) + "." + data->attribute.type, sectors, cnt_name)) {
      warn("%s data is skip because it does not match the CNT type or variant of %s", kind_name,
           data->attribute.type.c_str());
      rebuild.drop_in_hand();
      return;
    }
  }
  // An element with written children is kept as written, but only once its type has matched.
  if (data->get_child_count() > 0) {
    rebuild.keep_in_hand();
    return;
  }
  record_message(nullptr, 0, 0, "Auto create SECTOR %s data", kind_name);
  VELMAR_CHECK(data->attribute_info.size() > 2 && data->attribute_info[2].name == "__hidden__",
               "data->attribute_info[2].name == \"__hidden__\"");
  // The || short-circuits. When the feature is set, filter_cnt_coordinates is not called, and
  // sectors keeps only what the type lookup put there.
  const bool taken = has_feature(data->attribute_info[2].text, "HD_IO_CSR_NOT_DETERMINED_BY_EMIF") == 1 ||
                     filter_cnt_coordinates(kind, sectors, false);
  if (taken) {
    // Kinds from TASKEL_CSR through AIBAUX_REFCLK are grouped on tile dies only.
    const bool tile_die_only = kind >= ZUL_COMMON_XML_ENUM_TASKEL_CSR && kind <= ZUL_COMMON_XML_ENUM_AIBAUX_REFCLK;
    const std::vector<std::vector<uint32_t>> groups =
        auto_create_sector_groups(kind, false, true, tile_die_only, false, 0, sectors, 2, mix_sector_group);
    if (kind == ZUL_COMMON_XML_ENUM_BBUS) {
      VELMAR_CHECK(groups.size() == 1, "groups.size() == 1");
    } else {
      VELMAR_CHECK(groups.size() > 0 || may_have_no_groups(kind),
                   "groups.size() > 0 || child->info.sub_class_type == ZUL_COMMON_XML_ENUM_TASKEL_CSR || "
                   "is_mmbus_related_xml_enum(child->info.sub_class_type)");
    }
    if (!groups.empty()) {
      const std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*> datas = VELMAR_COMMON_EXPANSION::create_datas(groups, data);
      rebuild.append(datas);
      VELMAR_CHECK(groups.size() == datas.size(), "groups.size() == datas.size()");
    }
  }
  // The original is dropped on every path that reaches here, including when no sector was taken,
  // so such an element vanishes.
  rebuild.drop_in_hand();
}

// The IO sector manager's firmware: one firmware per IO CSR sector.
void VELMAR_FAMILY_VAR1::expand_cnt_iossm_firmware(ZUL_COMMON_XML_ELEMENT* child, CHILD_REBUILD& rebuild) {
  // The two fall-back attributes must be given together or omitted together.
  const bool no_source = child->is_attribute_empty("source_if_fail");
  const bool no_path = child->is_attribute_empty("filepath_if_fail");
  VELMAR_CHECK(no_source == no_path,
               "(iossm_firmware->is_attribute_empty(\"source_if_fail\") && "
               "iossm_firmware->is_attribute_empty(\"filepath_if_fail\")) || "
               "(!iossm_firmware->is_attribute_empty(\"source_if_fail\") && "
               "!iossm_firmware->is_attribute_empty(\"filepath_if_fail\"))");
  const std::vector<std::vector<uint32_t>> groups =
      auto_create_sector_groups(ZUL_COMMON_XML_ENUM_IO_CSR, false, false, false, false, 2, {}, 2, false);
  VELMAR_CHECK(groups.size() == 1 && groups.at(0).size() > 0, "groups.size() == 1 && groups.at(0).size() > 0");
  // The builder takes the element's file path and fall-back path as its
  // two fall-back texts.
  const std::vector<ZUL_COMMON_XML_ELEMENT*> firmwares = VELMAR_COMMON_EXPANSION::create_iossm_firmwares(
      groups.at(0), attribute_text(child, "filepath"), attribute_text(child, "filepath_if_fail"));
  rebuild.append(firmwares);
  // The builder yields two elements per IO CSR sector plus one. For example, 3 sectors give 7
  // elements.
  VELMAR_CHECK(((groups.at(0).size() * 2) + 1) == firmwares.size(),
               "((groups.at(0).size() * 2) + 1) == firmwares.size()");
  rebuild.drop_in_hand();
}

// A sector manager's parameter table without coordinates: one table per
// sector of its CSR data kind.
void VELMAR_FAMILY_VAR1::expand_cnt_param_table(ZUL_COMMON_XML_ELEMENT* child, CHILD_REBUILD& rebuild) {
  const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
  auto* param_table = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE*>(child);
  VELMAR_CHECK(param_table != nullptr, "param_table != nullptr");
  // Any coordinate attribute marks the table as already placed, and it is kept as written.
  if (!param_table->is_attribute_empty("x") || !param_table->is_attribute_empty("y") ||
      !param_table->is_attribute_empty("cnoc_x") || !param_table->is_attribute_empty("cnoc_y")) {
    rebuild.keep_in_hand();
    return;
  }
  const PARAM_TABLE_INFO row = get_param_table_name(kind);
  VELMAR_CHECK(param_table->attribute_info.size() > 2 && param_table->attribute_info[2].name == "__hidden__",
               "param_table->attribute_info[2].name == \"__hidden__\"");
  // A table to be expanded must leave source and filepath unset.
  VELMAR_CHECK(param_table->is_attribute_empty("source"), "param_table->is_attribute_empty(\"source\")");
  VELMAR_CHECK(param_table->is_attribute_empty("filepath"), "param_table->is_attribute_empty(\"filepath\")");
  std::vector<uint32_t> sectors;
  // The feature test here is the reverse of the data case. Without the EMIF feature every sector
  // is taken. With it, the table is dropped unless filter_cnt_coordinates selects sectors.
  const bool taken = has_feature(param_table->attribute_info[2].text, "HD_IO_PARAM_TABLE_DETERMINED_BY_EMIF") != 1 ||
                     filter_cnt_coordinates(row.csr_data_type, sectors, false);
  if (taken) {
    const std::vector<std::vector<uint32_t>> groups =
        auto_create_sector_groups(row.csr_data_type, false, true, false, false, 2, sectors, 2, false);
    VELMAR_CHECK(groups.size() == 1 && groups.at(0).size() > 0, "groups.size() == 1 && groups.at(0).size() > 0");
    const std::vector<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE*> param_tables =
        VELMAR_COMMON_EXPANSION::create_param_tables(groups.at(0), param_table, kind, m_argument->family_pcf);
    rebuild.append(param_tables);
    // One table is made per sector of the single group.
    VELMAR_CHECK(groups.at(0).size() == param_tables.size(), "groups.at(0).size() == param_tables.size()");
  }
  rebuild.drop_in_hand();
}

// A firmware with a CNT type: dropped when the type matches no sector, else
// kept behind an MCAST filter of its sectors when it asks for one.
void VELMAR_FAMILY_VAR1::expand_cnt_typed_firmware(ZUL_COMMON_XML_ELEMENT* child, CHILD_REBUILD& rebuild) {
  auto* firmware = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE*>(child);
  VELMAR_CHECK(firmware != nullptr, "firmware != nullptr");
  if (firmware->attribute.type.empty()) {
    rebuild.keep_in_hand();
    return;
  }
  std::vector<uint32_t> mcast_filter;
  std::string cnt_name;
  // A type with no matching CNT drops the firmware, and the check requires that no filter sectors
  // came back with the failure.
  if (!get_cnt_mcast_filter(firmware->attribute.type, mcast_filter, cnt_name)) {
    VELMAR_CHECK(mcast_filter.size() == 0, "mcast_filter.size() == 0");
    rebuild.drop_in_hand();
    return;
  }
  // The filter action is pushed onto kept before keep_in_hand is called for the firmware. It is
  // added only when sectors were found and the firmware's filter attribute is set.
  if (!mcast_filter.empty() && firmware->attribute.filter) {
    ZUL_COMMON_XML_ELEMENT* mcast_filter_action =
        VELMAR_COMMON_EXPANSION::create_mcast_filter_action(cnt_name, mcast_filter, m_database);
    VELMAR_CHECK(mcast_filter_action != nullptr, "mcast_filter_action != nullptr");
    rebuild.kept.push_back(mcast_filter_action);
  }
  rebuild.keep_in_hand();
}

// The GPO set-up placeholder: the CNOC sends of the design's GPO options.
void VELMAR_FAMILY_VAR1::expand_cnt_gpo_setup(CHILD_REBUILD& rebuild) {
  const PB::OPTIONS* option = m_zulio_sof_reader != nullptr ? m_zulio_sof_reader->get_option_data() : nullptr;
  // GPO set-up needs both an input file and SOF option data. Lacking either, or finding no GPO
  // entries, only warns and drops the placeholder.
  if (m_input_file == nullptr) {
    warn("GPO_SETUP is skipped, no input file is defined");
  } else if (option == nullptr) {
    warn("GPO_SETUP is skipped, either cannot locate ZULIO SOF Reader or it does not have option data");
  } else {
    const std::vector<velmar::tracked_ptr<VELMAR_SECTOR_GPO>> gpos =
        VELMAR_COMMON_EXPANSION::get_gpo_setup(option, get_device_frequency());
    if (gpos.empty()) {
      warn("GPO_SETUP is skipped, cannot locate any info from option data");
    } else {
      std::vector<VELMAR_SECTOR_GPO*> records;
      // These are raw pointers borrowed from gpos, which still owns the records until the function
      // returns.
      for (const auto& gpo : gpos) records.push_back(gpo.get());
      const std::vector<ZUL_COMMON_XML_ELEMENT*> actions = VELMAR_COMMON_EXPANSION::create_gpo_cnoc_send_action(records);
      rebuild.append(actions);
      // The builder yields one send per GPO record plus two.
      VELMAR_CHECK((gpos.size() + 2) == actions.size(), "(gpos.size() + 2) == actions.size()");
    }
  }
  rebuild.drop_in_hand();
}

// An empty AIB MCAST filter: the filter of the AIB sectors the design uses;
// any other MCAST filter is kept as written.
void VELMAR_FAMILY_VAR1::expand_cnt_aib_mcast_filter(ZUL_COMMON_XML_ELEMENT* child, CHILD_REBUILD& rebuild) {
  // Only an AIB filter without children is expanded; any other filter is kept.
  if (child->get_child_count() != 0 || attribute_text(child, "type") != "AIB") {
    rebuild.keep_in_hand();
    return;
  }
  std::vector<uint32_t> sectors;
  // When no AIB sectors are selected, the placeholder is dropped and nothing takes its place.
  if (filter_cnt_coordinates(ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION, sectors, false)) {
    ZUL_COMMON_XML_ELEMENT* mcast_filter_action =
        VELMAR_COMMON_EXPANSION::create_mcast_filter_action("AIB", sectors, m_database);
    VELMAR_CHECK(mcast_filter_action != nullptr, "mcast_filter_action != nullptr");
    rebuild.kept.push_back(mcast_filter_action);
  }
  rebuild.drop_in_hand();
}

// The via-ROM placeholders: set-up of BRAM or XCVR, or the hash check, from
// the design's CP information.
void VELMAR_FAMILY_VAR1::expand_cnt_viarom(ZUL_COMMON_XML_ELEMENT* child, CHILD_REBUILD& rebuild) {
  const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
  // Unlike GPO set-up, via-ROM expansion requires the SOF reader and its CP information, and fails
  // the check without them.
  VELMAR_CHECK(m_zulio_sof_reader != nullptr, "m_zulio_sof_reader != nullptr");
  const PB::CPINFO* cpinfo = m_zulio_sof_reader->get_cpinfo();
  VELMAR_CHECK(cpinfo != nullptr, "cpinfo != nullptr");
  const PB::CPINFO::VIAROM& viarom = cpinfo->viarom();
  if (kind == ZUL_COMMON_XML_ENUM_VIAROM_BRAM_SETUP) {
    rebuild.append(
        VELMAR_COMMON_EXPANSION::create_viarom_bram_setup(viarom.bram().start_idx(), viarom.bram().start_addr()));
  } else if (kind == ZUL_COMMON_XML_ENUM_VIAROM_XCVR_SETUP) {
    rebuild.append(VELMAR_COMMON_EXPANSION::create_viarom_xcvr_setup(viarom.xcvr().start_idx(),
                                                                     viarom.xcvr().start_addr(),
                                                                     viarom.xcvr().no_blocks()));
  } else {
    rebuild.append(VELMAR_COMMON_EXPANSION::create_viarom_hash_check(viarom.hash()));
  }
  rebuild.drop_in_hand();
}

// An empty verify-hash action: the action with the via-ROM hash and size.
void VELMAR_FAMILY_VAR1::expand_cnt_verify_hash(ZUL_COMMON_XML_ELEMENT* child, CHILD_REBUILD& rebuild) {
  // The target is required even for an action that has children and is kept as written.
  VELMAR_CHECK(!child->is_attribute_empty("target"), "!verify_hash->is_attribute_empty(\"target\")");
  if (child->get_child_count() != 0) {
    rebuild.keep_in_hand();
    return;
  }
  std::vector<uint8_t> hash;
  uint32_t size = 0;
  // Fills the hash bytes and the size that the generated action carries.
  get_viarom_hash_and_size(hash, child, size);
  rebuild.append(VELMAR_COMMON_EXPANSION::create_verify_hash_action(attribute_text(child, "target"), size, hash));
  rebuild.drop_in_hand();
}

// The device provisioning placeholders: their written children, or the JTAG
// commands of the design (with a closing operation for non-DIMK).
void VELMAR_FAMILY_VAR1::expand_cnt_dev_prov(ZUL_COMMON_XML_ELEMENT* child, CHILD_REBUILD& rebuild) {
  const bool dimk = child->info.sub_class_type == ZUL_COMMON_XML_ENUM_DEV_PROV_DIMK;
  // Written children are moved into kept in their order, and the placeholder is dropped after
  // them.
  if (child->get_child_count() > 0) {
    while (child->get_child_count() > 0) rebuild.kept.push_back(take_first_child(child));
  } else {
    const std::vector<VELMAR_JTAG_CMD_DATA*>& commands = dimk ? m_dev_prov_dimk_data : m_dev_prov_non_dimk_data;
    if (commands.empty()) {
      warn(dimk ? "DEV_PROV_DIMK is skipped, cannot locate dev_prov_dimk_data"
                : "DEV_PROV_NON_DIMK is skipped, cannot locate dev_prov_non_dimk_data");
    } else {
      rebuild.append(VELMAR_COMMON_EXPANSION::create_dev_prov_data(commands));
      // Only the non-DIMK commands are followed by the operation action built with 64.
      if (!dimk) rebuild.append(VELMAR_COMMON_EXPANSION::create_operation_action(64));
    }
  }
  rebuild.drop_in_hand();
}
