// velmar_family_var1_expansion: how the family assembler expands a section of
// the assembly description before it becomes blocks: the once-per-loop
// section rule, the filter of typed CNOC delay actions, the hand-over of data
// elements to the family's sector rebuild, the automatic comments and the
// flattening and regrouping of a firmware file's IF actions.
//
// Child lists are always rewritten the same way: children are taken off the
// front one at a time (detached, not deleted), what is kept or made is
// appended to a new list in order, and the new list is installed once the
// element is empty.
#include <memory>
#include <string>
#include <vector>

#include "velmar_common.h"
#include "velmar_family_var1.h"
#include "velmar_bitstream_format.h"
#include "velmar_xml_elements.h"
#include "zul_common.h"
#include "zul_common_xml.h"
#include "zul_dev.h"

namespace {

using CHILD_LIST = std::vector<ZUL_COMMON_XML_ELEMENT*>;

// Detaches the first child of an element (it stays alive for the caller).
ZUL_COMMON_XML_ELEMENT* take_first_child(ZUL_COMMON_XML_ELEMENT* element) {
  ZUL_COMMON_XML_ELEMENT* child = element->get_childs().front();
  element->remove_child(child, false);
  return child;
}

// A child list being rebuilt: the children kept so far and those in hand.
// When a check fails half-way, the detached children are freed with it (the
// request ends), so nothing leaks.
struct CHILD_REBUILD {
  CHILD_REBUILD() = default;
  CHILD_REBUILD(const CHILD_REBUILD&) = delete;
  CHILD_REBUILD& operator=(const CHILD_REBUILD&) = delete;
  ~CHILD_REBUILD() {
    for (ZUL_COMMON_XML_ELEMENT* child : kept) delete child;
    delete in_hand;
  }
  // Installs the kept list on an element emptied by take_first_child.
  void install(ZUL_COMMON_XML_ELEMENT* element, const char* check_text) {
    const CHILD_LIST& new_childs = kept;
    VELMAR_CHECK(element->get_child_count() == 0 && new_childs.size() != 0, check_text);
    element->set_childs(kept);
    kept.clear();
  }
  CHILD_LIST kept;
  ZUL_COMMON_XML_ELEMENT* in_hand = nullptr;
};

ZUL_COMMON_XML_ELEMENT* make_comment(const std::string& text) {
  ZUL_COMMON_XML_ELEMENT* comment = velmar::create_description_element(ZUL_COMMON_XML_ENUM_COMMENT_ACTION);
  comment->write_string(text);
  return comment;
}

}  // namespace

bool VELMAR_FAMILY_VAR1::expand_section(ZUL_COMMON_XML_ELEMENT* element, CHILD_LIST::const_iterator& first,
                                        CHILD_LIST::const_iterator& last,
                                        std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO>& settings, bool first_child,
                                        bool pr_sector_group, bool mix_sector_group) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  if (first_child) m_section_counters = SECTION_COUNTERS();
  m_pr_firmware_mcast_filter.clear();
  m_pr_firmware_mcast_filter.emplace_back();
  filter_cnoc_delay_actions(element);

  const ZUL_COMMON_XML_ENUM kind = element->info.sub_class_type;
  auto* section = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION*>(element);
  // A main-section kind: its counter (none for TEST) must be clear and the
  // element a MAIN_SECTION.
  auto main_section = [&](uint32_t* counter, const char* counter_text, const char* name) {
    if (counter != nullptr) VELMAR_CHECK(*counter == 0, counter_text);
    VELMAR_CHECK(section != nullptr, "section != nullptr");
    VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
    m_tracker->bitstream_type_name = name;
  };
  // The PR and ASIC sections keep the braskel PR grouping of their sectors.
  const bool pr_rebuild = !(m_argument->family_pcf == "braskel" && pr_sector_group);
  SECTION_COUNTERS& c = m_section_counters;
  bool report_settings = true;
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_FW_FILE: {
      VELMAR_CHECK(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FW_FILE*>(element) != nullptr, "fw_file != nullptr");
      VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
      m_tracker->bitstream_type_name = "FW";
      add_fw_file_auto_comments(element);
      expand_fw_file_if_actions(element);
      report_settings = false;
      break;
    }
    case ZUL_COMMON_XML_ENUM_CMF_SECTION:
      VELMAR_CHECK(c.cmf_section == 0, "cmf_section == 0");
      c.cmf_section = 1;
      VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
      m_tracker->bitstream_type_name = "CMF";
      return true;
    case ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION:
      main_section(&c.pr_main_section, "pr_main_section == 0", "PR");
      visit_sector_data_types(section, pr_rebuild);
      auto_create_pr_data(section, pr_sector_group, mix_sector_group);
      assign_pr_firmware_mcast_filters(section);
      ++c.pr_main_section;
      break;
    case ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION:
      main_section(&c.asic_main_section, "asic_main_section == 0", "ASIC");
      visit_sector_data_types(section, pr_rebuild);
      auto_create_sector_data(section, pr_sector_group, mix_sector_group);
      assign_pr_firmware_mcast_filters(section);
      ++c.asic_main_section;
      report_settings = false;
      break;
    case ZUL_COMMON_XML_ENUM_TEST_MAIN_SECTION:
      main_section(nullptr, "", "TEST");  // no at-most-once rule for TEST
      visit_sector_data_types(section, false);
      auto_create_test_data(section);
      ++c.test_main_section;
      break;
    default: {
      struct CNT_KIND {
        ZUL_COMMON_XML_ENUM kind;
        uint32_t* counter;
        const char* counter_text;
        const char* name;
      };
      const CNT_KIND cnt_kinds[] = {
          {ZUL_COMMON_XML_ENUM_IO_MAIN_SECTION, &c.io_main_section, "io_main_section == 0", "IO"},
          {ZUL_COMMON_XML_ENUM_FPGA_MAIN_SECTION, &c.fpga_main_section, "fpga_main_section == 0", "CORE"},
          {ZUL_COMMON_XML_ENUM_HPIO_MAIN_SECTION, &c.hpio_main_section, "hpio_main_section == 0", "HPIO"},
          {ZUL_COMMON_XML_ENUM_DCIO_MAIN_SECTION, &c.dcio_main_section, "dcio_main_section == 0", "DCIO"},
          {ZUL_COMMON_XML_ENUM_HPS_MAIN_SECTION, &c.hps_main_section, "hps_main_section == 0", "HPS"},
          {ZUL_COMMON_XML_ENUM_FBRC_MAIN_SECTION, &c.fbrc_main_section, "fbrc_main_section == 0", "FBRC"},
          {ZUL_COMMON_XML_ENUM_DPB_MAIN_SECTION, &c.dpb_main_section, "dpb_main_section == 0", "DPB"},
      };
      const CNT_KIND* match = nullptr;
      for (const CNT_KIND& k : cnt_kinds) {
        if (k.kind == kind) match = &k;
      }
      if (match == nullptr) return false;
      main_section(match->counter, match->counter_text, match->name);
      visit_sector_data_types(section, false);
      auto_create_cnt_data(section, mix_sector_group);
      ++*match->counter;
      report_settings = kind != ZUL_COMMON_XML_ENUM_DPB_MAIN_SECTION;
      break;
    }
  }
  first = element->get_childs().begin();
  last = element->get_childs().end();
  if (report_settings) {
    for (const ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute : element->attribute_info) {
      if (!attribute.text.empty()) settings.push_back(attribute);
    }
  }
  return true;
}

void VELMAR_FAMILY_VAR1::filter_cnoc_delay_actions(ZUL_COMMON_XML_ELEMENT* element) {
  if (element->get_child_count() == 0) return;
  CHILD_REBUILD rebuild;
  while (element->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(element);
    rebuild.in_hand = child;
    if (child->info.sub_class_type == ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION) {
      auto* action = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION*>(child);
      VELMAR_CHECK(action != nullptr, "action != nullptr");
      if (!action->is_attribute_empty("type")) {
        std::vector<uint32_t> mcast_filter;
        std::string cnt_name;
        if (!get_cnt_mcast_filter(action->attribute_info[action->get_attribute_index("type")].text, mcast_filter,
                                  cnt_name)) {
          VELMAR_CHECK(mcast_filter.size() == 0, "mcast_filter.size() == 0");
          delete action;
          rebuild.in_hand = nullptr;
          continue;
        }
      }
    }
    rebuild.kept.push_back(child);
    rebuild.in_hand = nullptr;
  }
  rebuild.install(element, "element->get_child_count() == 0 && new_childs.size() != 0");
}

void VELMAR_FAMILY_VAR1::visit_sector_data_types(ZUL_COMMON_XML_ELEMENT* element, bool pr) {
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  // A copy: the hook may rebuild a child's own children, never this list.
  const CHILD_LIST childs = element->get_childs();
  for (ZUL_COMMON_XML_ELEMENT* child : childs) {
    if (m_database->find_cnt_with_data(zul_xml_enum_name(child->info.sub_class_type)) != nullptr) {
      rebuild_data_sectors(child, pr);
    }
  }
}

// ----- stand-ins of the sub-expansions ---------------------------------------------------
// Until the sector-data, CNT-data, PR and TEST expansions are built they leave
// the section's children as they are, and the CNT filter matches every typed
// text whose data kind the device's sector database lists (every sector: an
// empty list), nothing else.

void VELMAR_FAMILY_VAR1::auto_create_pr_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* /*section*/,
                                             bool /*pr_sector_group*/, bool /*mix_sector_group*/) {}
void VELMAR_FAMILY_VAR1::assign_pr_firmware_mcast_filters(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* /*section*/) {}
void VELMAR_FAMILY_VAR1::auto_create_sector_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* /*section*/,
                                                 bool /*pr_sector_group*/, bool /*mix_sector_group*/) {}
void VELMAR_FAMILY_VAR1::auto_create_test_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* /*section*/) {}
void VELMAR_FAMILY_VAR1::auto_create_cnt_data(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION* /*section*/,
                                              bool /*mix_sector_group*/) {}

bool VELMAR_FAMILY_VAR1::get_cnt_mcast_filter(const std::string& type, std::vector<uint32_t>& mcast_filter,
                                              std::string& cnt_name) {
  VELMAR_CHECK(!type.empty() && mcast_filter.size() == 0, "!type.empty() && mcast_filter.size() == 0");
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  const std::string data_name = type.substr(0, type.find('.'));
  VELMAR_CNT_SECTOR_INFO* cnt = m_database->find_cnt_with_data(data_name);
  if (cnt == nullptr) return false;
  cnt_name = cnt->cnt_info->name;
  return true;
}

// ----- automatic comments ----------------------------------------------------------------

namespace {

// Comments are skipped only for exactly "ON", "1" or "true".
bool skip_auto_comment(const VELMAR_BRASKEL_ARG& argument) {
  const std::string value = argument.cmd_arg.get_argument_value("skip_auto_comment");
  return value == "ON" || value == "1" || value == "true";
}

}  // namespace

void VELMAR_FAMILY_VAR1::add_section_auto_comments(CHILD_LIST& new_childs, ZUL_COMMON_XML_ELEMENT* section) {
  if (m_auto_comment_added || m_argument->customized_xml == 0 || skip_auto_comment(*m_argument)) return;
  VELMAR_CHECK(new_childs.size() == 0, "new_childs.size() == 0");
  VELMAR_CHECK(section != nullptr && section->get_child_count() > 0,
               "section != nullptr && section->get_child_count() > 0");
  m_auto_comment_added = true;
  // "Customizd" is the text its readers know.
  const std::string text =
      (m_reader_given ? "Programmer Customizd XML: " : "Standalone EXE Customizd XML: ") + m_argument->xml_file;
  VELMAR_CHECK(text.size() <= (_4K_SIZE_ - 8), "string.size() <= (_4K_SIZE_ - 8)");
  if (section->get_childs().front()->info.sub_class_type == ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR) {
    new_childs.push_back(take_first_child(section));
  }
  new_childs.push_back(make_comment(text));
}

void VELMAR_FAMILY_VAR1::add_fw_file_auto_comments(ZUL_COMMON_XML_ELEMENT* fw_file) {
  VELMAR_CHECK(fw_file != nullptr, "fw_file != nullptr");
  if (skip_auto_comment(*m_argument)) return;
  VELMAR_CHECK(fw_file->get_child_count() > 0 &&
                   fw_file->get_childs().front()->info.sub_class_type == ZUL_COMMON_XML_ENUM_FIXED_ACTION,
               "fw_file->get_childs().front()->info.sub_class_type == ZUL_COMMON_XML_ENUM_FIXED_ACTION");
  const std::string name = ZUL_COMMON::get_filename(m_argument->output);
  const std::string digest =
      VELMAR_COMMON::get_block_sha256_string(reinterpret_cast<const uint8_t*>(name.data()),
                                             static_cast<uint32_t>(name.size()), true);
  const CHILD_LIST& childs = fw_file->get_childs();
  fw_file->add_child(make_comment("NameHash:" + digest), childs.size() > 1 ? childs[1] : nullptr);
}

// ----- IF actions of a firmware file -------------------------------------------------------

void VELMAR_FAMILY_VAR1::expand_fw_file_if_actions(ZUL_COMMON_XML_ELEMENT* fw_file) {
  VELMAR_CHECK(fw_file != nullptr && fw_file->get_child_count() > 0,
               "fw_file != nullptr && fw_file->get_child_count() > 0");
  CHILD_REBUILD rebuild;
  while (fw_file->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(fw_file);
    rebuild.in_hand = child;
    VELMAR_CHECK(child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION_END,
                 "child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION_END");
    if (child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION) {
      rebuild.kept.push_back(child);
      rebuild.in_hand = nullptr;
      continue;
    }
    auto* if_action = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION*>(child);
    VELMAR_CHECK(if_action != nullptr && if_action->get_child_count() > 0,
                 "if_action != nullptr && if_action->get_child_count() > 0");
    VELMAR_CHECK(!if_action->is_attribute_empty("condition"), "!if_action->is_attribute_empty(\"condition\")");
    ZUL_COMMON_XML_ELEMENT* flat_if = velmar::create_description_element(ZUL_COMMON_XML_ENUM_IF_ACTION);
    rebuild.kept.push_back(flat_if);
    flat_if->write_attribute_string("condition",
                                    if_action->attribute_info[if_action->get_attribute_index("condition")].text);
    while (if_action->get_child_count() > 0) {
      ZUL_COMMON_XML_ELEMENT* if_child = take_first_child(if_action);
      rebuild.kept.push_back(if_child);
      VELMAR_CHECK(if_child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION &&
                       if_child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION_END,
                   "if_child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION && if_child->info.sub_class_type "
                   "!= ZUL_COMMON_XML_ENUM_IF_ACTION_END");
    }
    rebuild.kept.push_back(velmar::create_description_element(ZUL_COMMON_XML_ENUM_IF_ACTION_END));
    delete child;
    rebuild.in_hand = nullptr;
  }
  rebuild.install(fw_file, "fw_file->get_child_count() == 0 && new_childs.size() != 0");
}

void VELMAR_FAMILY_VAR1::group_fw_file_if_actions(ZUL_COMMON_XML_ELEMENT* fw_file) {
  VELMAR_CHECK(fw_file != nullptr && fw_file->get_child_count() > 0,
               "fw_file != nullptr && fw_file->get_child_count() > 0");
  CHILD_REBUILD rebuild;
  // The open IF is the rebuild's element in hand until its END closes it.
  ZUL_COMMON_XML_ELEMENT*& open_if = rebuild.in_hand;
  while (fw_file->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(fw_file);
    const ZUL_COMMON_XML_ENUM kind = child->info.sub_class_type;
    if (kind == ZUL_COMMON_XML_ENUM_IF_ACTION) {
      std::unique_ptr<ZUL_COMMON_XML_ELEMENT> held(child);
      VELMAR_CHECK(open_if == nullptr, "if_action == nullptr");
      VELMAR_CHECK(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION*>(child) != nullptr &&
                       child->get_child_count() == 0,
                   "if_action != nullptr && if_action->get_child_count() == 0");
      open_if = held.release();
    } else if (kind == ZUL_COMMON_XML_ENUM_IF_ACTION_END) {
      delete child;
      VELMAR_CHECK(open_if != nullptr, "if_action != nullptr");
      VELMAR_CHECK(open_if->get_child_count() > 0, "if_action->get_child_count() > 0");
      rebuild.kept.push_back(open_if);
      open_if = nullptr;
    } else if (open_if != nullptr) {
      open_if->add_child(child);
    } else {
      rebuild.kept.push_back(child);
    }
  }
  // An IF never closed would lose itself and every action after it: the
  // request ends instead.
  VELMAR_CHECK(open_if == nullptr, "IF_ACTION without IF_ACTION_END in the firmware file");
  rebuild.install(fw_file, "fw_file->get_child_count() == 0 && new_childs.size() != 0");
}

// ----- main descriptor ---------------------------------------------------------------------

namespace {

const char* const kMainDescriptorBlock = "BK_MAIN_DESCR";
constexpr uint32_t kKeyedHashByte = 0xBB0;  // 2992
constexpr uint32_t kCrcBitCount = 32736;    // bytes 0 to 4091

}  // namespace

uint32_t VELMAR_FAMILY_VAR1::get_main_descriptor_field_index(const std::string& name) {
  for (uint32_t i = 1; i < std::size(VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES); ++i) {
    if (name == VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES[i]) return i;
  }
  VELMAR_FAIL_F("Unknown main descriptor field %s", name.c_str());
}

uint32_t VELMAR_FAMILY_VAR1::set_main_descriptor_field(uint8_t* data, const void* value, uint32_t value_size,
                                                       FBGEN_IBLOCK* block, uint32_t field) {
  VELMAR_CHECK(block != nullptr, "main_desc_block != nullptr");
  VELMAR_CHECK(field > 0 && field < std::size(VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES), "field < field name count");
  const char* name = VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES[field];
  uint32_t ob_index = 0;
  uint32_t ob_offset = 0;
  uint32_t ob_size = 0;
  // A field the layout lacks would otherwise be written nowhere, silently.
  VELMAR_CHECK_F(block->locate_option(name, kMainDescriptorBlock, ob_index, ob_offset, ob_size),
                 "Main descriptor field %s is not in the %s layout", name, kMainDescriptorBlock);
  const uint32_t first = ob_index + ob_offset;
  VELMAR_CHECK_F(first + ob_size <= _4K_SIZE_ * 8, "Main descriptor field %s lies outside the descriptor", name);
  const auto* bytes = static_cast<const uint8_t*>(value);
  for (uint32_t i = 0; i < ob_size; ++i) {
    const bool bit = i / 8 < value_size && ((bytes[i / 8] >> (i % 8)) & 1) != 0;
    const uint32_t p = first + i;
    if (bit) {
      data[p / 8] = static_cast<uint8_t>(data[p / 8] | (1u << (p % 8)));
    } else {
      data[p / 8] = static_cast<uint8_t>(data[p / 8] & ~(1u << (p % 8)));
    }
  }
  return first + ob_size;
}

uint32_t VELMAR_FAMILY_VAR1::get_section_type_word(const std::string& name) {
  VELMAR_CHECK(name.size() > 0 && name.size() <= 4,
               "m_tracker->bitstream_type_name.size() > 0 && m_tracker->bitstream_type_name.size() <= 4");
  uint32_t word = 0;
  for (size_t i = 0; i < name.size(); ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(name[i])) << (8 * i);
  return word;
}

void VELMAR_FAMILY_VAR1::get_tool_version_words(uint32_t version, uint32_t& tool_version, uint32_t& build_number) {
  tool_version = (version & 0xFF000000) | ((version >> 20) & 0xF) << 16 | ((version >> 16) & 0xF) << 8;
  build_number = version & 0xFFF;
}

void VELMAR_FAMILY_VAR1::get_descriptor_jtag(uint32_t& id, uint32_t& mask) const {
  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  auto parse = [](const std::string& text) {
    bool ok = false;
    const uint32_t value = ZUL_COMMON::convert_string_to_dword(text, true, ok);
    VELMAR_CHECK(ok, "valid_jtag");
    return value;
  };
  if (args.has_argument_value("jtagid")) {
    id = parse(args.get_argument_value("jtagid"));
    mask = 0xFFFFFFFF;
  } else {
    VELMAR_COMMON_DEV::get_part_jtag_info(m_device_name, m_argument->device_pcf, id, mask);
  }
  if (args.has_argument_value("jtagmask")) mask = parse(args.get_argument_value("jtagmask"));
}

void VELMAR_FAMILY_VAR1::seal_main_descriptor(uint8_t* data, FBGEN_IBLOCK* block) {
  VELMAR_CHECK(block != nullptr, "main_desc_block != nullptr");
  uint32_t ob_index = 0;
  uint32_t ob_offset = 0;
  uint32_t ob_size = 0;
  block->locate_option("SECTION_KEYED_HASH", kMainDescriptorBlock, ob_index, ob_offset, ob_size);
  VELMAR_CHECK(ob_size == 32 * 8, "ob_size == 32*8");
  VELMAR_CHECK(ob_index + ob_offset == kKeyedHashByte * 8, "ob_index + ob_offset == 0xBB0*8");
  for (uint32_t i = 0; i < 32; ++i) VELMAR_CHECK(data[kKeyedHashByte + i] == 0, "main_data[0xBB0 + i] == 0");
  // The block stamp's keyed hash: the installation's key, never one in code.
  std::unique_ptr<uint8_t[]> digest(VELMAR_COMMON::calculate_keyed_hash(data));
  set_main_descriptor_field(data, digest.get(), 32, block, get_main_descriptor_field_index("SECTION_KEYED_HASH"));
  record_message(m_messages, 0, 1, "Keyed hash is %s",
                 ZUL_COMMON::convert_byte_array_to_standard_hex_string(digest.get(), 32, true).c_str());
  const uint32_t crc = ~ZUL_COMMON::msb_calculate_crc32(data, 0, kCrcBitCount, 0xFFFFFFFF, 0x04C11DB7, true);
  set_main_descriptor_field(data, &crc, 4, block, get_main_descriptor_field_index("SECTION_CRC32"));
}

void VELMAR_FAMILY_VAR1::update_main_descriptor(ZUL_COMMON_XML_ENUM hash_kind, std::vector<uint32_t> section_addresses,
                                                const std::vector<ZUL_COMMON_XML_ELEMENT*>& option_bit_overrides) {
  VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
  if (!m_tracker->found_main_descriptor) {
    VELMAR_CHECK(m_tracker->main_descriptor == nullptr, "m_tracker->main_descriptor == nullptr");
    return;
  }
  VELMAR_CHECK(m_tracker->main_descriptor_index == 0, "m_tracker->main_descriptor_index == 0");
  VELMAR_CHECK(m_generator != nullptr && m_tracker->main_descriptor != nullptr,
               "m_generator != nullptr && m_tracker->main_descriptor != nullptr");
  FBGEN_IBLOCK* block = m_generator->get_block(kMainDescriptorBlock, 0);
  VELMAR_CHECK(block != nullptr, "main_desc_block != nullptr");
  if (VELMAR_SETTING_MGR::is_standalone_exe()) record_message(nullptr, 0, 0, "Updating main descriptor");
  VELMAR_CHECK(m_section_bitstream != nullptr &&
                   m_tracker->main_descriptor_index < m_section_bitstream->size(),
               "m_tracker->main_descriptor_index < m_section_bitstream->size()");
  uint8_t* data = (*m_section_bitstream)[m_tracker->main_descriptor_index].data;
  auto put = [&](const char* name, uint32_t value) {
    set_main_descriptor_field(data, &value, 4, block, get_main_descriptor_field_index(name));
  };
  const std::string& kind = m_tracker->bitstream_type_name;

  uint32_t jtag_id = 0;
  uint32_t jtag_mask = 0;
  get_descriptor_jtag(jtag_id, jtag_mask);

  // Identity and section fields.
  if (m_argument->write_opn != 0 && !m_device_name.empty()) {
    const uint32_t opn_enum = ZULDEV_MGR::get_opn_enum(m_device_name);
    if (opn_enum != ZULDEV_MGR::INVALID_OPN_ENUM) {
      put("OPN_ENUM", opn_enum + 1);
    } else {
      const uint64_t opn_hash = ZULDEV_MGR::get_opn_hash(m_device_name);
      if (opn_hash != ZULDEV_MGR::INVALID_OPN_HASH) {
        set_main_descriptor_field(data, &opn_hash, 8, block, get_main_descriptor_field_index("OPN_ENUM"));
        const uint64_t high = opn_hash >> 30;
        set_main_descriptor_field(data, &high, 8, block, get_main_descriptor_field_index("OPN_ENUM0"));
        put("OPN_ENUM_REVISION", 1);
      }
    }
  }
  put("SECTION_TYPE", get_section_type_word(kind));
  put("SECTION_SIZE", static_cast<uint32_t>(m_section_bitstream->size()) * _4K_SIZE_);
  put("CMF_VERSION", m_cmf_words[0]);
  put("DATA_STRUCTURE_HASH", m_cmf_words[1]);
  put("CMF_BUILD_NUMBER", m_cmf_words[2]);
  put("FIRMWARE_FILE_HASH", m_cmf_words[3]);
  set_main_descriptor_field(data, m_cmf_digest, 32, block, get_main_descriptor_field_index("INTERNAL_DATASTRUCTURE_HASH"));
  put("JTAGID_VALUE", jtag_id);
  put("JTAGID_MASK", jtag_mask);
  if (m_argument->family_pcf != "cinderpeak" && m_die_info != nullptr) {
    const char* names[3][2] = {{"COMPATIBLE_ID0_VALUE", "COMPATIBLE_ID0_MASK"},
                               {"COMPATIBLE_ID1_VALUE", "COMPATIBLE_ID1_MASK"},
                               {"COMPATIBLE_ID2_VALUE", "COMPATIBLE_ID2_MASK"}};
    for (uint32_t k = 0; k < 3; ++k) {
      const bool held = 4 * k + 4 <= m_die_info->MAX_BYTE;
      put(names[k][0], held ? get_dword(m_die_info->compatible_id_value + 4 * k) : 0);
      put(names[k][1], held ? get_dword(m_die_info->compatible_id_mask + 4 * k) : 0);
    }
  }

  // Mode flags and versions.
  FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  const uint32_t family_format = VELMAR_COMMON_DEV::get_fbgen_family(m_argument->family_pcf);
  put("SECTION_MODE_FLAGS_HASH_MODE", hash_kind == ZUL_COMMON_XML_ENUM_SHA_384 ? 1 : 0);
  put("SECTION_MODE_FLAGS_TEST_MODE", family_format == 1 || (param != nullptr && param->bk_cnoc_test_mode != 0) ? 1 : 0);
  put("NON_AS_DEVICE", ZUL_COMMON_INI::get_encrypted_boolean(4, true, true) ? 1 : 0);
  uint32_t device_type = m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL ? 1 : 0;
  if (family_format == 2) device_type = 4;
  if (family_format == 1) device_type = m_argument->device_pcf == "hd6" ? 2 : 3;
  put("SECTION_MODE_FLAGS_DEVICE_TYPE", device_type);
  uint32_t tool_version = 0;
  uint32_t build_number = 0;
  get_tool_version_words(VELMAR_SETTING_MGR::is_unit_test() ? 0xFFFFFFFF : ZUL_COMMON::get_keldran_full_version(),
                         tool_version, build_number);
  put("TOOL_VERSION", tool_version);
  put("TOOL_BUILD_NUMBER", build_number);

  put("SECTION_HASH", VELMAR_BITSTREAM_FORMAT::get_section_hash(m_section_bitstream,
                                                                m_tracker->found_signature_descriptor ? 2 : 1));
  if (!option_bit_overrides.empty()) {
    if (VELMAR_SETTING_MGR::is_standalone_exe()) record_message(nullptr, 0, 0, "Overwriting main descriptor ...");
    apply_option_bit_overrides(data, block, option_bit_overrides);
  }
  seal_main_descriptor(data, block);
  if (m_tracker->found_signature_descriptor) {
    const uint32_t index = m_tracker->main_descriptor_index + 1;
    VELMAR_CHECK(index < m_section_bitstream->size(), "signature descriptor index < m_section_bitstream->size()");
    VELMAR_COMMON::update_signature_block(data, (*m_section_bitstream)[index].data, index, section_addresses);
  }
}

// Stand-in until the option fields are built: overrides are refused rather
// than silently left out of the seal.
void VELMAR_FAMILY_VAR1::apply_option_bit_overrides(uint8_t* /*data*/, FBGEN_IBLOCK* /*block*/,
                                                    const std::vector<ZUL_COMMON_XML_ELEMENT*>& option_bit_overrides) {
  VELMAR_CHECK(option_bit_overrides.empty(), "option-bit overrides are not supported yet");
}

// ----- option values of descriptor fields -----------------------------------------------------

uint32_t VELMAR_FAMILY_VAR1::get_rsu_max_retry_field(int32_t count) {
  const int32_t temp = count;
  VELMAR_CHECK(temp >= 0 && temp <= 3, "temp >= 0 && temp <= 3");
  return temp <= 1 ? 0 : static_cast<uint32_t>(temp - 1);
}

uint32_t VELMAR_FAMILY_VAR1::get_temperature_bound_field(int32_t temperature) {
  const int32_t temp = temperature;
  VELMAR_CHECK(int(temp) >= -128 && int(temp) < 128, "int(temp) >= -128 && int(temp) < 128");
  return static_cast<uint32_t>(temp * 8);
}

uint32_t VELMAR_FAMILY_VAR1::get_scrambler_ratio_field(uint32_t ratio) {
  const uint32_t temp = ratio;
  VELMAR_CHECK(temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 || temp == 32 ||
                   temp == 64 || temp == 0xFFFFFFFF,
               "temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 || temp == 32 || "
               "temp == 64 || temp == DWORD(-1)");
  return temp;
}

uint32_t VELMAR_FAMILY_VAR1::get_ddr_width_field(uint32_t ddr_mode) {
  switch (ddr_mode) {
    case 1: return 16;
    case 2: return 24;
    case 4: return 32;
    case 8: return 40;
    case 16: return 64;
    case 32: return 72;
    default: return 0;
  }
}
