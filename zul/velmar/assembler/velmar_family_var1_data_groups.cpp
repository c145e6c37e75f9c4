// velmar_family_var1_data_groups: the data groups of a section pass. For
// each data element of the section the family assembler checks whether the
// generator's settings change (2D compression, S4, PR mode, CNOC4, ERAM
// interleaving), sets up the generator groups that collect the element's
// sectors (record groups, sector groups, the ESRAM BBUS table), and hands
// each group its sector blocks; the image blocks those sectors read in place
// are held until their group is cut and then given back. The per-sector data
// itself is made in velmar_family_var1_sector_data.cpp.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/assembler/velmar_family_var1_detail.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/description/velmar_xml_elements.h"
#include "wux_mem.h"
#include "zul_common_xml.h"

// ---------------------------------------------------------------------------
// Data groups of a section pass.

namespace {

using velmar::assembler_detail::debug_line;
using velmar::assembler_detail::is_one_of;
using velmar::assembler_detail::kS4Modes;
using velmar::assembler_detail::warn;

// Formats the three setting codes as one line; callers compare the old and new texts to report a
// change, and param is not read.
std::string settings_text(const FBGEN_MGR_PARAM* param, uint32_t two_d, uint32_t s4, uint32_t pr_mode) {
  (void)param;
  return MEM_DETAIL::stl_raw_sprintf("CRAM 2D Compression: %d, S4: %d, PR Mode: %d", static_cast<int>(two_d),
                                     static_cast<int>(s4), static_cast<int>(pr_mode));
}


}  // namespace

// Compares the data element's S4, 2D compression and PR mode with the generator's current values
// and returns whether any differ. old_setting shows the values before the call. new_setting shows
// the values this element asks for. Only when apply is set are the generator parameters and the
// settings element written, except in the compression-OFF branch below.
bool VELMAR_FAMILY_VAR1::check_data_settings_change(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                                    ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting,
                                                    std::string& old_setting, std::string& new_setting, bool apply) {
  VELMAR_CHECK(data != nullptr && setting != nullptr && m_generator != nullptr && m_tracker != nullptr,
               "data != nullptr && setting != nullptr && m_generator != nullptr && m_tracker != nullptr");
  FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  // Taken before any write, so it always shows the state this element starts from.
  old_setting = settings_text(param, param->bk_2d_compression, param->bk_s4_mode, param->pr_mode);
  bool changed = false;
  // Working copies start at the current values, so a field the element leaves alone shows the same
  // in old_setting and new_setting.
  uint32_t s4 = param->bk_s4_mode;
  uint32_t two_d = param->bk_2d_compression;
  uint32_t pr_mode = param->pr_mode;
  // Compression comes from the settings element, not from the data element, so a data element
  // cannot turn it on.
  const bool compression = setting->attribute.compression;
  // S4 counts only if the element gives enable_s4 and it differs from the settings element's
  // value; the generator's code is not consulted here.
  if (!data->is_attribute_empty("enable_s4") && data->attribute.enable_s4 != setting->attribute.enable_s4) {
    changed = true;
    // The mode name becomes its index in kS4Modes, e.g. "FULL" gives 2 and "OFF" gives 0.
    s4 = VELMAR_COMMON::convert_string_to_linear_index(true, __FILE__, __LINE__,
                                                       zul_xml_enum_name(data->attribute.enable_s4), kS4Modes);
    if (apply) {
      setting->write_attribute_enum("enable_s4", data->attribute.enable_s4);
      param->bk_s4_mode = static_cast<uint8_t>(s4);
    }
  }
  if (!data->is_attribute_empty("two_d_compression") &&
      data->attribute.two_d_compression != setting->attribute.two_d_compression) {
    // With compression off, a differing 2D request is not counted as a change. The generator and
    // the settings element are forced to OFF whatever apply is.
    if (compression) {
      changed = true;
      two_d = get_2d_compression_word(data->attribute.two_d_compression);
      if (apply) {
        setting->write_attribute_enum("two_d_compression", data->attribute.two_d_compression);
        param->bk_2d_compression = two_d;
      }
    } else {
      warn("Compression is OFF. Any changes in 2D compression will be ignored and forced OFF");
      two_d = 0;
      param->bk_2d_compression = 0;
      setting->write_attribute_enum("two_d_compression", ZUL_COMMON_XML_ENUM_OFF);
    }
  }
  // PR mode is compared with the generator's code rather than the settings element. A missing
  // attribute means 0, so a generator code of 2 with no pr_mode on the element counts as a change
  // back to 0.
  if (!data->is_attribute_empty("pr_mode")) {
    const uint32_t code = get_category_enum_value_by_xml_enum("PR_MODE", data->attribute.pr_mode);
    if (code != param->pr_mode) {
      changed = true;
      pr_mode = code;
    }
  } else if (param->pr_mode != 0) {
    changed = true;
    pr_mode = 0;
  }
  // PR mode is written only after all three fields are checked, and only if something changed.
  if (changed && apply) param->pr_mode = pr_mode;
  // Catches a 2D value still on in the generator from earlier while compression is off. For
  // example, two_d 1, compression false and any change force it to 0 when applying.
  if (changed && !compression && two_d != 0 && apply) {
    warn("Compression is OFF but 2D compression is ON, force 2D compression to OFF");
    two_d = 0;
    param->bk_2d_compression = 0;
    setting->write_attribute_enum("two_d_compression", ZUL_COMMON_XML_ENUM_OFF);
  }
  const ZUL_COMMON_XML_ENUM kind = data->get_sub_class_type();
  // In a PR section, CRAM data may not combine sparse PR with 2D compression. This reads the
  // generator, so without apply it checks the values before this element's request.
  if (m_tracker->bitstream_type_name == "PR" &&
      (kind == ZUL_COMMON_XML_ENUM_CRAM || kind == ZUL_COMMON_XML_ENUM_CRAM_HIPI)) {
    VELMAR_CHECK((param->pr_mode == FBGEN_BK_PR_SPARSE && param->bk_2d_compression) == false,
                 "(m_generator->get_mgr_param()->pr_mode == FBGEN_BK_PR_SPARSE && "
                 "m_generator->get_mgr_param()->bk_2d_compression) == false");
  }
  // Checks the requested values: bit 0 of two_d is 2D on, and s4 0 is OFF. So two_d 1 with s4 0
  // under the LITE SDM feature stops the run.
  VELMAR_CHECK(!((two_d & 1) != 0 && s4 == 0 && m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE),
               "Illegal setting to turn ON 2d compression but turn OFF S4 redundancy");
  // Built from the working values, so without apply it shows what the element would set.
  new_setting = settings_text(param, two_d, s4, pr_mode);
  return changed;
}

// Decides whether the element's tristate CNOC4 value changes the generator's CNOC test mode, and
// writes it only when apply is set.
bool VELMAR_FAMILY_VAR1::check_cnoc4_change(uint8_t cnoc4, bool apply) {
  VELMAR_CHECK(m_generator != nullptr && m_tracker != nullptr, "m_generator != nullptr && m_tracker != nullptr");
  FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  const bool on = param->bk_cnoc_test_mode != 0;
  bool changed = false;
  bool value = on;
  if (param->bk_family == FBGEN_BK_FAMILY_FORMAT_HERONDALE) {
    // In this family only an explicit TRUE or FALSE can toggle the mode; TRISTATE keeps the
    // current state.
    if (cnoc4 == ZUL_XML_BOOL_TRUE && !on) changed = true, value = true;
    if (cnoc4 == ZUL_XML_BOOL_FALSE && on) changed = true, value = false;
  } else if (m_tracker->bitstream_type_name == "TEST") {
    // In a TEST section anything but FALSE, TRISTATE included, means on.
    value = cnoc4 != ZUL_XML_BOOL_FALSE;
    changed = value != on;
  } else {
    // Elsewhere test mode must already be off, and the element may not ask for it.
    VELMAR_CHECK(!param->bk_cnoc_test_mode, "!m_generator->get_mgr_param()->bk_cnoc_test_mode");
    VELMAR_CHECK(cnoc4 == ZUL_XML_BOOL_TRISTATE || cnoc4 == ZUL_XML_BOOL_FALSE,
                 "cnoc4 == ZUL_XML_BOOL_TRISTATE || cnoc4 == ZUL_XML_BOOL_FALSE");
  }
  if (changed && apply) param->bk_cnoc_test_mode = value ? 1 : 0;
  return changed;
}

// Resolves the group's interleave flag from the data and settings elements, then lets the data
// kind override it.
void VELMAR_FAMILY_VAR1::set_group_interleave(FBGEN_IGROUP* group, ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                              ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* setting) {
  VELMAR_CHECK(group != nullptr && data != nullptr && setting != nullptr && m_tracker != nullptr,
               "group != nullptr && data != nullptr && setting != nullptr && m_tracker != nullptr");
  const FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  bool interleave = ZUL_COMMON_XML::get_final_booloean(data->attribute.interleave, setting->attribute.interleave);
  const std::string& kind = m_uppercase_data_name;
  // The checks run in order and only one override applies. BBUS is always interleaved. ERAM is
  // never interleaved in the BRASKEL family. CRAM is interleaved whenever bit 0 of the generator's
  // 2D code is set.
  if (kind == "BBUS") {
    if (!interleave) warn("Interleaving is not enabled. BBUS must have interleaving enabled. Force enable.");
    interleave = true;
  } else if (kind == "ERAM" && param->bk_family == FBGEN_BK_FAMILY_FORMAT_BRASKEL) {
    if (interleave) warn("Interleaving is enabled. Temporarily force ERAM interleaving disabled.");
    interleave = false;
  } else if (kind == "CRAM" && (param->bk_2d_compression & 1) != 0) {
    if (!interleave) {
      warn("Interleaving is not enabled. CRAM/ERAM(test-mode)/CRAM_HIP must have interleaving enabled in 2d "
              "compression. Force enable.");
    }
    interleave = true;
  }
  group->set_interleave(interleave);
  // The tracker flags record that CRAM (bit 0) or ERAM (bit 1) data was set up, whatever the
  // interleave outcome.
  if (kind == "CRAM") m_tracker->data_flags |= 1;
  if (kind == "ERAM") m_tracker->data_flags |= 2;
}

namespace {

// A sector's address as the duplication messages name it.
std::string duplication_text(const std::string& cnt_name, const ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info) {
  // For x 3, y 4, CNOC x 1 and y 2 this gives the container name followed by "X3Y4 (CNOC X1Y2)".
  const auto& xy = info->attribute.xy_address;
  return MEM_DETAIL::stl_raw_sprintf("%s X%dY%d (CNOC X%dY%d)", cnt_name.c_str(), static_cast<int>(xy.x),
                                     static_cast<int>(xy.y), static_cast<int>(xy.cnoc_x), static_cast<int>(xy.cnoc_y));
}

}  // namespace

// Walks the section's children from first. first is taken by reference, so the caller resumes
// where this stopped. restart asks the caller for a new pass. The loop ends at the section end,
// after a FLUSH element, or when a sector group cannot be set up; in the last case first still
// points at that element.
void VELMAR_FAMILY_VAR1::setup_data_groups(std::vector<FBGEN_IGROUP*>& groups,
                                           std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator& first,
                                           std::vector<ZUL_COMMON_XML_ELEMENT*>::const_iterator end,
                                           ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                                           ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, bool& restart) {
  VELMAR_CHECK(m_generator != nullptr && m_database != nullptr && m_tracker != nullptr,
               "m_generator != nullptr && m_database != nullptr && m_tracker != nullptr");
  // The list is emptied first, so it holds only this pass's groups.
  groups.clear();
  restart = false;
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  if (standalone) record_message(nullptr, 0, 0, "Setup data ...");
  for (; first != end; ++first) {
    ZUL_COMMON_XML_ELEMENT* child = *first;
    const ZUL_COMMON_XML_ENUM kind = child->get_sub_class_type();
    if (kind == ZUL_COMMON_XML_ENUM_HEX_FIRMWARE) {
      auto* hex_firmware = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_HEX_FIRMWARE*>(child);
      VELMAR_CHECK(hex_firmware != nullptr, "hex_firmware != nullptr");
      if (standalone) record_message(nullptr, 0, 1, "%s", zul_xml_enum_name(kind));
      VELMAR_CHECK(tree != nullptr && !tree->fw_file.empty(), "fw_file != nullptr");
      // A group that fails before it joins the list is freed here.
      std::unique_ptr<FBGEN_IGROUP> group(create_hex_firmware_group(hex_firmware, tree->fw_file.front()->attribute.type));
      groups.push_back(group.release());
      continue;
    }
    if (kind == ZUL_COMMON_XML_ENUM_FLUSH) {
      // The flush element is stepped over, so the next pass starts after it.
      ++first;
      restart = true;
      return;
    }
    const std::string kind_name = zul_xml_enum_name(kind);
    // Element kinds the database has no data type for are skipped without a message.
    if (!database_has_data_type(kind_name)) continue;
    if (standalone) record_message(nullptr, 0, 1, "%s", kind_name.c_str());
    VELMAR_CNT_SECTOR_INFO* cnt_sector_info = m_database->get_current_cnt_sector_info();
    VELMAR_CHECK(cnt_sector_info != nullptr, "cnt_sector_info != nullptr");
    auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
    VELMAR_CHECK(data != nullptr, "data != nullptr");
    // These members describe the current element; resolve_info_sector, duplication_text,
    // set_group_interleave and the group setup read them.
    m_cnt_name = cnt_sector_info->cnt_info->name;
    m_uppercase_data_name = kind_name;
    m_lowercase_data_name = MEM_DETAIL::stl_tolower(kind_name);
    // The container's array block 0 is the top block all sector blocks of this element are placed
    // under.
    FBGEN_IBLOCK* top = m_generator->get_block(m_cnt_name + "_ARRAY", 0);
    debug_line(2, 2, "Setup %s %s data ... (Max X: %d, Max Y: %d)", m_cnt_name.c_str(), kind_name.c_str(),
               static_cast<int>(cnt_sector_info->max_x), static_cast<int>(cnt_sector_info->max_y));
    if (kind == ZUL_COMMON_XML_ENUM_ESRAM_BBUS) {
      // ESRAM_BBUS yields no group; the element is replaced in the tree by an action element.
      setup_esram_bbus(data, top, cnt_sector_info, settings);
    } else if (kind == ZUL_COMMON_XML_ENUM_BRAM || kind == ZUL_COMMON_XML_ENUM_XCVR) {
      FBGEN_IGROUP* group = setup_record_group(data, top, cnt_sector_info, settings);
      // A record group is null when no sector block was made, and then nothing is added.
      if (group != nullptr) groups.push_back(group);
    } else if (!setup_sector_group(data, top, cnt_sector_info, settings, groups, restart)) {
      return;
    }
  }
}

// check_address_xy decides whether the info is addressed by XY. The database is then pointed at
// that sector, and the current sector is returned. Its type name is kept in m_sector_type_name.
VELMAR_SECTOR_INFO* VELMAR_FAMILY_VAR1::resolve_info_sector(ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info) {
  VELMAR_CHECK(info != nullptr, "info != nullptr");
  const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
  m_database->get_xy_address_info(by_xy, &info->attribute.xy_address, m_cnt_name);
  VELMAR_SECTOR_INFO* sector_info = m_database->get_current_sector();
  VELMAR_CHECK(sector_info != nullptr, "sector_info != nullptr");
  m_sector_type_name = sector_info->type_name;
  return sector_info;
}

void VELMAR_FAMILY_VAR1::setup_esram_bbus(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, FBGEN_IBLOCK* top,
                                          const VELMAR_CNT_SECTOR_INFO* cnt_sector_info,
                                          ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings) {
  const std::string kind_name = m_uppercase_data_name;
  // An ESRAM BBUS element names exactly one sector.
  VELMAR_CHECK(data->info.size() == 1, "data->info.size() == 1");
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info = data->info.front();
  resolve_info_sector(info);
  // mark_sector_data fails when the sector was already marked for this kind, and a second
  // definition stops the run.
  VELMAR_CHECK_F(m_database->mark_sector_data(kind_name), "Duplication definition of sector %s for %s data",
                 duplication_text(m_cnt_name, info).c_str(), kind_name.c_str());
  const auto& xy = info->attribute.xy_address;
  FBGEN_IBLOCK* block = m_generator->get_sector_block(m_cnt_name + "_ARRAY", xy.x, xy.y);
  uint32_t frame = 0, col = 0, pad = 0;
  get_block_geometry(block, top, info->attribute, cnt_sector_info->max_x, frame, col, pad);
  // The sector must be one frame of 1 to 0xFFFF column bits.
  VELMAR_CHECK(frame == 1 && col > 0 && col < 0x10000, "frame == 1 && col > 0 && col < 0x10000");
  print_data_info("Create", xy.x, xy.y, frame, col, pad);
  // Column and pad bits are rounded up to whole 32-bit words and counted in bytes. For example,
  // col 100 and pad 0 give (131 / 32) * 4 = 16 bytes.
  const uint32_t size = (col + pad + 31) / 32 * 4;
  velmar::tracked_ptr<uint8_t[]> buffer = velmar::make_tracked_array<uint8_t>(size);
  uint8_t* bytes = buffer.get();
  fill_sector_data(info->attribute.data_source, &bytes, size, 1, col, pad, info->attribute, data->attribute.sof_label,
                   info->attribute.sof_label);
  ZUL_COMMON_XML_ELEMENT* action = velmar::create_description_element(ZUL_COMMON_XML_ENUM_CONFIG_TNM_ESRAM_ACTION);
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  action->write_attribute_value("cnoc_x", xy.cnoc_x);
  action->write_attribute_value("cnoc_y", xy.cnoc_y);
  action->write_attribute_value("bitsize", col);
  // The hex string covers all size bytes, including the rounding past col bits.
  action->write_attribute_string("data", ZUL_COMMON::convert_byte_array_to_standard_hex_string(bytes, size, true));
  // The section's child list is rebuilt at its own length, so the pass's
  // positions in it stay valid; the replaced element is deleted.
  ZUL_COMMON_XML_ELEMENT* parent = data->get_parent();
  VELMAR_CHECK(parent != nullptr, "data->get_parent() != nullptr");
  std::vector<ZUL_COMMON_XML_ELEMENT*> childs = parent->get_childs();
  std::replace(childs.begin(), childs.end(), static_cast<ZUL_COMMON_XML_ELEMENT*>(data), action);
  parent->set_childs(childs);
  // No settings element, an empty dump_golden or "OFF" means no golden dump.
  const std::string dump = settings == nullptr ? std::string() : settings->attribute.dump_golden;
  if (!dump.empty() && dump != "OFF") {
    const std::string folder = MEM_DETAIL::stl_raw_sprintf("%s/ESRAM_ARRAYX%dY%d/", dump.c_str(),
                                                           static_cast<int>(xy.x), static_cast<int>(xy.y));
    if (VELMAR_SETTING_MGR::is_standalone_exe()) {
      record_message(nullptr, 0, 1, "Create folder %s if not exists for dumping eSRAM golden", folder.c_str());
    }
    VELMAR_CHECK_F(ZUL_COMMON::create_folder(folder), "Cannot create folder %s", folder.c_str());
    const std::string path = folder + "ESRAM_BBUS.img";
    VELMAR_CHECK_F(ZUL_COMMON::print_bin_text_file(path, bytes, size), "Cannot write %s", path.c_str());
  }
}

// Builds a one-block group for BRAM or XCVR data. It returns null when create_sector_data makes no
// block.
FBGEN_IGROUP* VELMAR_FAMILY_VAR1::setup_record_group(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, FBGEN_IBLOCK* top,
                                                     VELMAR_CNT_SECTOR_INFO* cnt_sector_info,
                                                     ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings) {
  VELMAR_CHECK(data->info.size() == 1, "data->info.size() == 1");
  // The container info passed in must still be the database's current one after the caller looked
  // it up.
  VELMAR_CHECK(m_database->get_current_cnt_sector_info() == cnt_sector_info,
               "m_database->get_cnt_sector_info() == cnt_sector_info");
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info = data->info.front();
  VELMAR_SECTOR_INFO* sector_info = resolve_info_sector(info);
  VELMAR_CHECK(m_database->get_current_cnt_sector_info()->cnt_info->name == m_cnt_name,
               "m_database->get_cnt_sector_info()->cnt_info->key == m_cnt_name");
  VELMAR_CHECK(static_cast<DWORD>(sector_info->sector_type) < (cnt_sector_info->cnt_info->type.size()),
               "static_cast<DWORD>(sector_info->sector_type) < (cnt_sector_info->cnt_info->type.size())");
  // The sector type name is taken from the container's type list by sector_type, replacing the one
  // resolve_info_sector set.
  m_sector_type_name = cnt_sector_info->cnt_info->type[sector_info->sector_type];
  VELMAR_CHECK(!m_sector_type_name.empty(), "!sector_type_name.empty()");
  // Record data uses a fixed west CNOC direction and sequence 0. The channel text shown while the
  // sector is made is fixed to match.
  info->write_attribute_enum("cnoc_dir", ZUL_COMMON_XML_ENUM_WEST);
  info->write_attribute_value("group_sector_sequence", 0);
  m_channel_text = " (DC 0 CNOC 0)";
  uint32_t frames = 0;
  FBGEN_IBLOCK* block = create_sector_data(top, settings, info->attribute, data->attribute.sof_label,
                                           data->attribute.second_sof_label, frames, false,
                                           m_tracker->bitstream_type_name == "FBRC");
  // Cleared so messages after this sector do not carry the channel text.
  m_channel_text.clear();
  if (block == nullptr) return nullptr;
  // Held in a unique_ptr until returned, so a group that fails before it is handed back is freed
  // here.
  std::unique_ptr<FBGEN_IGROUP> group(m_generator->create_group());
  VELMAR_CHECK(group != nullptr, "block_group != nullptr");
  group->set_name(m_uppercase_data_name, "");
  group->add_block(block, 0);
  // Registers the block so the image data it reads in place is kept until this group is released.
  add_group_sector(group.get(), block);
  return group.release();
}

// no_groups tells whether this pass has groups yet. With groups, a change is only detected, not
// applied, and true asks the caller to flush and restart. The element is then revisited with no
// groups, and the change is applied and reported.
bool VELMAR_FAMILY_VAR1::group_settings_change(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data,
                                               ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings, bool no_groups) {
  std::string old_setting;
  std::string new_setting;
  if (check_data_settings_change(data, settings, old_setting, new_setting, no_groups)) {
    // A detected change must show in the texts, or the warning would name two equal settings.
    VELMAR_CHECK(old_setting != new_setting, "old_setting != new_setting");
    if (!no_groups) {
      warn("Setting will be changed from \"%s\" to \"%s\" onwards, flush out existing data", old_setting.c_str(),
              new_setting.c_str());
      return true;
    }
    warn("Overwrite had been changed setting from \"%s\" to \"%s\" onwards", old_setting.c_str(),
            new_setting.c_str());
  }
  // Read before check_cnoc4_change may write it, so the messages name the state before and after.
  const bool was_on = m_generator->get_mgr_param()->bk_cnoc_test_mode != 0;
  if (check_cnoc4_change(data->attribute.cnoc4, no_groups)) {
    if (!no_groups) {
      warn("CNOC4 setting will be changed from \"%s\" to \"%s\", flush out existing data", was_on ? "ON" : "OFF",
              was_on ? "OFF" : "ON");
      return true;
    }
    warn("CNOC4 setting had been changed from \"%s\" to \"%s\"", was_on ? "ON" : "OFF", was_on ? "OFF" : "ON");
  }
  return false;
}

bool VELMAR_FAMILY_VAR1::setup_sector_group(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data, FBGEN_IBLOCK* top,
                                            VELMAR_CNT_SECTOR_INFO* cnt_sector_info,
                                            ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                            std::vector<FBGEN_IGROUP*>& groups, bool& restart) {
  const std::string kind_name = m_uppercase_data_name;
  // On a restart, first is left at this element, so the next pass sees it again with an empty
  // group list and applies the change.
  if (group_settings_change(data, settings, groups.empty())) {
    restart = true;
    return false;
  }
  // A group that fails before it joins the list is freed here.
  std::unique_ptr<FBGEN_IGROUP> group(m_generator->create_group());
  VELMAR_CHECK(group != nullptr, "block_group != nullptr");
  group->set_name(m_uppercase_data_name, "");
  // The mcast flag is set by reference through the group's accessor.
  group->get_mcast_flag() = data->attribute.mcast ? 1 : 0;
  set_group_interleave(group.get(), data, settings);
  VELMAR_CHECK(!data->info.empty(), "Data info cannot be empty");
  for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
    resolve_info_sector(info);
    // A first mark of the sector moves on to the next info; a repeat goes to the duplication
    // handling below.
    if (m_database->mark_sector_data(kind_name)) continue;
    const std::string& section = m_tracker->bitstream_type_name;
    // With no group before this element a new pass would start here again
    // and meet the same repeat (one element naming a sector twice): the
    // flush cannot resolve it, so it is refused as in the one-pass sections.
    VELMAR_CHECK_F(!is_one_of(section, {"IO", "CORE", "HPIO", "DCIO", "HPS", "TEST"}) && !groups.empty(),
                   "Duplication definition of sector %s for %s data", duplication_text(m_cnt_name, info).c_str(),
                   kind_name.c_str());
    // With groups already made, the repeat ends the pass: false is returned without setting
    // restart, first stays at this element, and the unused group is freed.
    warn("%s had been duplicated, flushing out existing %s data", duplication_text(m_cnt_name, info).c_str(),
            kind_name.c_str());
    return false;
  }
  // Every info was marked without repeat, so the sectors are laid out in the group from channel 0.
  assign_sector_channels(cnt_sector_info, data, top, settings, group.get(), 0);
  groups.push_back(group.release());
  return true;
}

// ---------------------------------------------------------------------------
// Image blocks read in place, given back once cut.

void VELMAR_FAMILY_VAR1::add_group_sector(FBGEN_IGROUP* group, FBGEN_IBLOCK* sector_block) {
  m_group_sectors[group].push_back(sector_block);
  ++m_sector_groups[sector_block];
}

// Lowers each block's count for this group. Only a block no group still names gives its image data
// back. For example, a block in two groups keeps its data at the first release (2 to 1) and gives
// it back at the second (1 to 0).
void VELMAR_FAMILY_VAR1::release_group_inputs(FBGEN_IGROUP* group) {
  auto sectors = m_group_sectors.find(group);
  if (sectors == m_group_sectors.end()) return;
  for (FBGEN_IBLOCK* sector_block : sectors->second) {
    if (--m_sector_groups[sector_block] != 0) continue;
    auto uses = m_image_uses.find(sector_block);
    if (uses == m_image_uses.end()) continue;
    // Erased first: a failing release leaves nothing to let go twice.
    const std::vector<IMAGE_USE> used = std::move(uses->second);
    m_image_uses.erase(uses);
    for (const IMAGE_USE& use : used) use.reader->release_data(use.data);
  }
  // The group's list is dropped, so a second call for the same group does nothing.
  m_group_sectors.erase(sectors);
}

// Forgets all records without giving any image data back.
void VELMAR_FAMILY_VAR1::clear_image_uses() {
  m_image_uses.clear();
  m_group_sectors.clear();
  m_sector_groups.clear();
}

// Gives back every image data still recorded, then leaves all three maps empty.
void VELMAR_FAMILY_VAR1::end_image_uses() {
  // Blocks of groups that were never cut: nobody reads them in place any more.
  std::map<FBGEN_IBLOCK*, std::vector<IMAGE_USE>> left;
  // The uses are moved out before clear_image_uses, which would otherwise drop them unreleased.
  left.swap(m_image_uses);
  clear_image_uses();
  for (const auto& [sector_block, uses] : left) {
    for (const IMAGE_USE& use : uses) use.reader->release_data(use.data);
  }
}
