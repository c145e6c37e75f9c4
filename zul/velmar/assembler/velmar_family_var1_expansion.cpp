// velmar_family_var1_expansion: how the family assembler expands a section of
// the assembly description before it becomes blocks: the once-per-loop
// section rule, the filter of typed CNOC delay actions, the hand-over of data
// elements to the family's sector rebuild, the automatic comments and the
// flattening and regrouping of a firmware file's IF actions; and the fill of
// a section's main descriptor: its steps in order, the option-derived fields
// and the option-bit overrides laid over them before the seal.
//
// Child lists are always rewritten the same way: children are taken off the
// front one at a time (detached, not deleted), what is kept or made is
// appended to a new list in order, and the new list is installed once the
// element is empty.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/assembler/velmar_child_rebuild.h"
#include "velmar/core/velmar_common.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/description/velmar_xml_elements.h"
#include "zul_common.h"
#include "zul_common_xml.h"
#include "zul_dev.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_npcf.h"
#include "zul_options.pb.h"
#include "zul_voq_struct_auto_export.h"

namespace {

using CHILD_LIST = std::vector<ZUL_COMMON_XML_ELEMENT*>;

using velmar::CHILD_REBUILD;
using velmar::take_first_child;

// The comment element is made here and returned detached; it belongs to no child list until the
// caller appends it to a rebuilt list or adds it as a child.
ZUL_COMMON_XML_ELEMENT* make_comment(const std::string& text) {
  ZUL_COMMON_XML_ELEMENT* comment = velmar::create_description_element(ZUL_COMMON_XML_ENUM_COMMENT_ACTION);
  comment->write_string(text);
  return comment;
}

}  // namespace

// Prepares one description element before it becomes blocks and returns false only for a kind that
// is none of the sections handled here, leaving first, last and settings untouched. A CMF section
// returns true at once, also without moving first and last. Every other section kind ends with
// first and last spanning the element's final children and, unless its case clears
// report_settings, with its non-empty attributes appended to settings.
bool VELMAR_FAMILY_VAR1::expand_section(ZUL_COMMON_XML_ELEMENT* element, CHILD_LIST::const_iterator& first,
                                        CHILD_LIST::const_iterator& last,
                                        std::vector<ZUL_COMMON_XML_ATTRIBUTE_INFO>& settings, bool first_child,
                                        bool pr_sector_group, bool mix_sector_group) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  // The counters are reset only on the first child, so each counted kind may occur once among the
  // children of one loop, and a second one fails its check.
  if (first_child) m_section_counters = SECTION_COUNTERS();
  // A single empty entry is left in the list for each section; a previous section's filters never
  // carry over into assign_pr_firmware_mcast_filters.
  m_pr_firmware_mcast_filter.clear();
  m_pr_firmware_mcast_filter.emplace_back();
  // The filter runs before the dispatch on kind, so the sector rebuild and the automatic data
  // creation never see a CNOC delay action it drops.
  filter_cnoc_delay_actions(element);

  const ZUL_COMMON_XML_ENUM kind = element->info.sub_class_type;
  // This is null for FW_FILE and CMF elements; the main_section lambda refuses null only for the
  // main-section kinds.
  auto* section = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_SECTION*>(element);
  // A main-section kind: its counter (none for TEST) must be clear and the
  // element a MAIN_SECTION.
  auto main_section = [&](uint32_t* counter, const char* counter_text, const char* name) {
    // A null counter skips the at-most-once check; counter_text is only the check's message.
    if (counter != nullptr) VELMAR_CHECK(*counter == 0, counter_text);
    VELMAR_CHECK(section != nullptr, "section != nullptr");
    VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
    m_tracker->bitstream_type_name = name;
  };
  // The PR and ASIC sections keep the braskel PR grouping of their sectors.
  const bool pr_rebuild = !(m_argument->family_pcf == "braskel" && pr_sector_group);
  SECTION_COUNTERS& c = m_section_counters;
  // FW_FILE, ASIC and DPB sections clear this, so their attributes are never reported.
  bool report_settings = true;
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_FW_FILE: {
      VELMAR_CHECK(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FW_FILE*>(element) != nullptr, "fw_file != nullptr");
      VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
      m_tracker->bitstream_type_name = "FW";
      // The NameHash comment goes in before the IF actions are flattened, and the flattening keeps
      // every non-IF child in place, including that comment.
      add_fw_file_auto_comments(element);
      expand_fw_file_if_actions(element);
      report_settings = false;
      break;
    }
    // CMF is counted like the main sections but gets no expansion, and the early return leaves
    // first and last as they were.
    case ZUL_COMMON_XML_ENUM_CMF_SECTION:
      VELMAR_CHECK(c.cmf_section == 0, "cmf_section == 0");
      c.cmf_section = 1;
      VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
      m_tracker->bitstream_type_name = "CMF";
      return true;
    case ZUL_COMMON_XML_ENUM_PR_MAIN_SECTION:
      main_section(&c.pr_main_section, "pr_main_section == 0", "PR");
      // Each counter is raised only after the section's own work, so the check of a repeated kind
      // fails when that kind's second section starts.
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
      // TEST has no counter, so any number of TEST sections may appear; their data sectors are
      // rebuilt with pr false.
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
      // Each name here becomes bitstream_type_name and later, packed into a word, the SECTION_TYPE
      // field, which is why none is longer than four characters; FPGA sections are named "CORE".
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
      // No table entry matched, so the element is no section and the caller gets false.
      if (match == nullptr) return false;
      main_section(match->counter, match->counter_text, match->name);
      visit_sector_data_types(section, false);
      auto_create_cnt_data(section, mix_sector_group);
      // This raises the counter the matched entry points at, the same field of m_section_counters
      // that main_section checked.
      ++*match->counter;
      // Of the table's kinds only DPB keeps its attributes out of settings.
      report_settings = kind != ZUL_COMMON_XML_ENUM_DPB_MAIN_SECTION;
      break;
    }
  }
  // The iterators are taken after every rebuild and automatic creation above, so they span the
  // element's final child list.
  first = element->get_childs().begin();
  last = element->get_childs().end();
  if (report_settings) {
    // Attributes with empty text are skipped; only those given a value are reported.
    for (const ZUL_COMMON_XML_ATTRIBUTE_INFO& attribute : element->attribute_info) {
      if (!attribute.text.empty()) settings.push_back(attribute);
    }
  }
  return true;
}

// Keeps every child in order except a CNOC delay action whose "type" attribute is set but yields
// no multicast filter; that action is deleted. An untyped CNOC delay action is always kept. A
// childless element returns at once and gets no new list.
void VELMAR_FAMILY_VAR1::filter_cnoc_delay_actions(ZUL_COMMON_XML_ELEMENT* element) {
  if (element->get_child_count() == 0) return;
  CHILD_REBUILD rebuild;
  while (element->get_child_count() > 0) {
    ZUL_COMMON_XML_ELEMENT* child = take_first_child(element);
    // Between being detached and being kept or deleted, the child is held in in_hand, so at every
    // step it is either there or in kept.
    rebuild.in_hand = child;
    if (child->info.sub_class_type == ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION) {
      auto* action = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION*>(child);
      VELMAR_CHECK(action != nullptr, "action != nullptr");
      if (!action->is_attribute_empty("type")) {
        std::vector<uint32_t> mcast_filter;
        std::string cnt_name;
        // A failed lookup must leave the filter list empty; a type that fails with a partial
        // filter ends the request instead of being dropped.
        if (!get_cnt_mcast_filter(action->attribute_info[action->get_attribute_index("type")].text, mcast_filter,
                                  cnt_name)) {
          VELMAR_CHECK(mcast_filter.size() == 0, "mcast_filter.size() == 0");
          delete action;
          // in_hand is cleared after the delete so the rebuild no longer holds the freed action.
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

// Only children whose enum name gives a CNT with data in the database are rebuilt; pr is passed
// unchanged to each rebuild.
void VELMAR_FAMILY_VAR1::visit_sector_data_types(ZUL_COMMON_XML_ELEMENT* element, bool pr) {
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  // A copy: the hook may rebuild a child's own children, never this list.
  const CHILD_LIST childs = element->get_childs();
  for (ZUL_COMMON_XML_ELEMENT* child : childs) {
    // The lookup key is the child's enum name, so two children of one kind reach the same CNT
    // entry.
    if (m_database->find_cnt_with_data(zul_xml_enum_name(child->info.sub_class_type)) != nullptr) {
      rebuild_data_sectors(child, pr);
    }
  }
}

// ----- automatic comments ----------------------------------------------------------------

namespace {

// Comments are skipped only for exactly "ON", "1" or "true".
bool skip_auto_comment(const VELMAR_BRASKEL_ARG& argument) {
  // The comparison is exact: "on", "yes" or "TRUE" do not skip the comments.
  const std::string value = argument.cmd_arg.get_argument_value("skip_auto_comment");
  return value == "ON" || value == "1" || value == "true";
}

}  // namespace

// Adds at most one customized-description comment per assembler, since m_auto_comment_added is set
// on first use, and only when customized_xml is non-zero and comments are not skipped. new_childs
// must still be empty, so the comment is the section's first child, or its second when a main
// descriptor leads.
void VELMAR_FAMILY_VAR1::add_section_auto_comments(CHILD_LIST& new_childs, ZUL_COMMON_XML_ELEMENT* section) {
  if (m_auto_comment_added || m_argument->customized_xml == 0 || skip_auto_comment(*m_argument)) return;
  VELMAR_CHECK(new_childs.size() == 0, "new_childs.size() == 0");
  VELMAR_CHECK(section != nullptr && section->get_child_count() > 0,
               "section != nullptr && section->get_child_count() > 0");
  m_auto_comment_added = true;
  // "Customizd" is the text its readers know.
  const std::string text =
      (m_reader_given ? "Programmer Customizd XML: " : "Standalone EXE Customizd XML: ") + m_argument->xml_file;
  // The text must fit one 4 KB block with 8 bytes to spare; a longer path ends the request.
  VELMAR_CHECK(text.size() <= (_4K_SIZE_ - 8), "string.size() <= (_4K_SIZE_ - 8)");
  // A leading main descriptor is moved over first so it stays at the front ahead of the comment.
  if (section->get_childs().front()->info.sub_class_type == ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR) {
    new_childs.push_back(take_first_child(section));
  }
  new_childs.push_back(make_comment(text));
}

// Inserts a "NameHash:" comment holding the SHA-256 string of the output's file name as computed
// by get_filename. The firmware file must begin with a FIXED_ACTION, and the comment is placed
// relative to the child that follows it. Unlike sections, firmware files ignore customized_xml and
// m_auto_comment_added and check only the skip argument.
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
  // The position argument is the current second child, or null when the FIXED_ACTION is the only
  // child.
  fw_file->add_child(make_comment("NameHash:" + digest), childs.size() > 1 ? childs[1] : nullptr);
}

// ----- IF actions of a firmware file -------------------------------------------------------

void VELMAR_FAMILY_VAR1::expand_fw_file_if_actions(ZUL_COMMON_XML_ELEMENT* fw_file) {
  // Flattens each IF_ACTION into a childless IF_ACTION with the same condition, its former
  // children at top level and a new IF_ACTION_END. Example: [FIXED, IF(c){A, B}, C] becomes
  // [FIXED, IF(c), A, B, END, C]. An END at top level, an IF with no children or no condition, and
  // an IF or END nested in an IF all end the request. group_fw_file_if_actions turns the result
  // back.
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
    // Only the condition attribute is copied to the new IF; no other attribute of the original
    // carries over.
    ZUL_COMMON_XML_ELEMENT* flat_if = velmar::create_description_element(ZUL_COMMON_XML_ENUM_IF_ACTION);
    rebuild.kept.push_back(flat_if);
    flat_if->write_attribute_string("condition",
                                    if_action->attribute_info[if_action->get_attribute_index("condition")].text);
    while (if_action->get_child_count() > 0) {
      ZUL_COMMON_XML_ELEMENT* if_child = take_first_child(if_action);
      // The child is appended before its kind is checked, so a refused nested IF or END is already
      // in kept when the check fails.
      rebuild.kept.push_back(if_child);
      VELMAR_CHECK(if_child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION &&
                       if_child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION_END,
                   "if_child->info.sub_class_type != ZUL_COMMON_XML_ENUM_IF_ACTION && if_child->info.sub_class_type "
                   "!= ZUL_COMMON_XML_ENUM_IF_ACTION_END");
    }
    rebuild.kept.push_back(velmar::create_description_element(ZUL_COMMON_XML_ENUM_IF_ACTION_END));
    // The original IF is deleted only after every child has been detached and appended to kept.
    delete child;
    rebuild.in_hand = nullptr;
  }
  rebuild.install(fw_file, "fw_file->get_child_count() == 0 && new_childs.size() != 0");
}

// Regroups a flat list: each childless IF_ACTION takes every following action as its child until
// the next IF_ACTION_END, which is deleted. Example: [FIXED, IF(c), A, B, END, C] becomes [FIXED,
// IF(c){A, B}, C]. An IF inside an open IF, an END with no open IF, or an IF closed with no
// actions ends the request.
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
      // held owns the IF while its checks run; only once they pass is it released into open_if.
      std::unique_ptr<ZUL_COMMON_XML_ELEMENT> held(child);
      VELMAR_CHECK(open_if == nullptr, "if_action == nullptr");
      VELMAR_CHECK(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION*>(child) != nullptr &&
                       child->get_child_count() == 0,
                   "if_action != nullptr && if_action->get_child_count() == 0");
      open_if = held.release();
    } else if (kind == ZUL_COMMON_XML_ENUM_IF_ACTION_END) {
      // The END carries nothing that is kept, so it is deleted before its checks run.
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

// Name of the generator block whose layout gives every main descriptor field's bit position and
// width.
const char* const kMainDescriptorBlock = "BK_MAIN_DESCR";
namespace mdesc = velmar::main_descriptor;

}  // namespace

// The search starts at 1, so entry 0 of the name table is never returned, matching the field > 0
// check of set_main_descriptor_field. An unknown name fails instead of returning a value.
uint32_t VELMAR_FAMILY_VAR1::get_main_descriptor_field_index(const std::string& name) {
  for (uint32_t i = 1; i < std::size(VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES); ++i) {
    if (name == VELMAR_MAIN_DESCRIPTOR_FIELD_NAMES[i]) return i;
  }
  VELMAR_FAIL_F("Unknown main descriptor field %s", name.c_str());
}

// Copies ob_size bits from value into data at the field's bit position, low bit first within each
// byte, and returns the first bit after the field. Bits past value_size bytes are written as 0, so
// a short value clears the rest of the field. Example: a 12-bit field at bit 100 with a one-byte
// value writes that byte's bits to bits 100–107 (byte 12 from bit 4 on) and clears bits 108–111;
// 112 is returned.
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
  // The field must end inside the 4 KB descriptor, that is, at or before bit 32768.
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

// Packs the name's characters into a word, first character lowest. Example: "IO" gives 0x00004F49
// and "CORE" gives 0x45524F43; a name of more than four characters ends the request.
uint32_t VELMAR_FAMILY_VAR1::get_section_type_word(const std::string& name) {
  VELMAR_CHECK(name.size() > 0 && name.size() <= 4,
               "m_tracker->bitstream_type_name.size() > 0 && m_tracker->bitstream_type_name.size() <= 4");
  uint32_t word = 0;
  for (size_t i = 0; i < name.size(); ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(name[i])) << (8 * i);
  return word;
}

// tool_version keeps the top byte and moves the nibbles at bits 20 and 16 to bits 16 and 8;
// build_number is the low 12 bits. Example: 0x12345678 gives 0x12030400 and 0x678, and the
// unit-test value 0xFFFFFFFF gives 0xFF0F0F00 and 0xFFF.
void VELMAR_FAMILY_VAR1::get_tool_version_words(uint32_t version, uint32_t& tool_version, uint32_t& build_number) {
  tool_version = (version & 0xFF000000) | ((version >> 20) & 0xF) << 16 | ((version >> 16) & 0xF) << 8;
  build_number = version & 0xFFF;
}

// A jtagid argument replaces the part's ID and sets the mask to 0xFFFFFFFF; a jtagmask argument
// then replaces the mask, whichever source gave the ID. An argument that is no number ends the
// request.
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

// The keyed hash field must sit at keyed_hash_at with keyed_hash_size bytes and still be all zero,
// so the hash is taken over a descriptor whose hash field is blank. The CRC is taken after the
// hash is written, over the first crc_at bytes, and stored inverted in SECTION_CRC32.
void VELMAR_FAMILY_VAR1::seal_main_descriptor(uint8_t* data, FBGEN_IBLOCK* block) {
  VELMAR_CHECK(block != nullptr, "main_desc_block != nullptr");
  uint32_t ob_index = 0;
  uint32_t ob_offset = 0;
  uint32_t ob_size = 0;
  block->locate_option("SECTION_KEYED_HASH", kMainDescriptorBlock, ob_index, ob_offset, ob_size);
  VELMAR_CHECK(ob_size == mdesc::keyed_hash_size * 8, "ob_size == 32*8");
  VELMAR_CHECK(ob_index + ob_offset == mdesc::keyed_hash_at * 8, "ob_index + ob_offset == 0xBB0*8");
  for (uint32_t i = 0; i < mdesc::keyed_hash_size; ++i) {
    VELMAR_CHECK(data[mdesc::keyed_hash_at + i] == 0, "main_data[0xBB0 + i] == 0");
  }
  // The block stamp's keyed hash: the installation's key, never one in code.
  std::unique_ptr<uint8_t[]> digest(VELMAR_COMMON::calculate_keyed_hash(data));
  set_main_descriptor_field(data, digest.get(), mdesc::keyed_hash_size, block,
                            get_main_descriptor_field_index("SECTION_KEYED_HASH"));
  record_message(
      m_messages, 0, 1, "Keyed hash is %s",
      ZUL_COMMON::convert_byte_array_to_standard_hex_string(digest.get(), mdesc::keyed_hash_size, true).c_str());
  // crc_at is widened before the multiplication so the bit count cannot wrap.
  const uint32_t crc = ~ZUL_COMMON::msb_calculate_crc32(data, 0, uint64_t{mdesc::crc_at} * 8, 0xFFFFFFFF, 0x04C11DB7,
                                                        true);
  set_main_descriptor_field(data, &crc, 4, block, get_main_descriptor_field_index("SECTION_CRC32"));
}

// Fills the section's main descriptor in a fixed order. The option-bit overrides come after every
// derived field so they take precedence, and before the seal so the keyed hash and CRC cover them.
// The signature block is updated last, from the sealed descriptor bytes.
void VELMAR_FAMILY_VAR1::update_main_descriptor(ZUL_COMMON_XML_ENUM hash_kind, std::vector<uint32_t> section_addresses,
                                                const std::vector<ZUL_COMMON_XML_ELEMENT*>& option_bit_overrides) {
  VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
  // A section without a main descriptor must have none recorded either; nothing is written.
  if (!m_tracker->found_main_descriptor) {
    VELMAR_CHECK(m_tracker->main_descriptor == nullptr, "m_tracker->main_descriptor == nullptr");
    return;
  }
  // The main descriptor must be the section's first block.
  VELMAR_CHECK(m_tracker->main_descriptor_index == 0, "m_tracker->main_descriptor_index == 0");
  VELMAR_CHECK(m_generator != nullptr && m_tracker->main_descriptor != nullptr,
               "m_generator != nullptr && m_tracker->main_descriptor != nullptr");
  FBGEN_IBLOCK* block = m_generator->get_block(kMainDescriptorBlock, 0);
  VELMAR_CHECK(block != nullptr, "main_desc_block != nullptr");
  if (VELMAR_SETTING_MGR::is_standalone_exe()) record_message(nullptr, 0, 0, "Updating main descriptor");
  // The options may be null; the fill steps that need them then write only what comes from other
  // sources.
  const PB::OPTIONS* option = get_option_data();
  VELMAR_CHECK(m_section_bitstream != nullptr &&
                   m_tracker->main_descriptor_index < m_section_bitstream->size(),
               "m_tracker->main_descriptor_index < m_section_bitstream->size()");
  uint8_t* data = (*m_section_bitstream)[m_tracker->main_descriptor_index].data;
  VELMAR_SOF_DEVICE_INFO* device_info =
      m_zulio_sof_reader != nullptr ? m_zulio_sof_reader->get_device_info() : nullptr;

  fill_identity_fields(data, block, device_info);
  fill_clock_and_seu_fields(option, data, block);
  fill_section_tables(option, data, block);
  fill_design_hash(data, block, device_info);
  SLOT_TABLE provided;
  SLOT_TABLE used;
  add_slot_entries(option, provided, used, data, block);
  fill_mode_and_version_fields(hash_kind, data, block, device_info);

  fill_security_fields(option, data, block);
  const uint32_t vary_address = write_pause_point_table(data, block);
  // HPS fields are skipped for phase-1 bitstreams, whose condition carries BITSTREAM_IS_PHASE1.
  if ((m_bitstream_condition & BITSTREAM_IS_PHASE1) == 0) fill_hps_fields(block, data);

  // The section hash is written before the slot tables are placed, the overrides applied and the
  // seal; the second argument is 2 when a signature descriptor follows the main descriptor, else
  // 1.
  put_main_descriptor_word(
      data, block, "SECTION_HASH",
      VELMAR_BITSTREAM_FORMAT::get_section_hash(m_section_bitstream, m_tracker->found_signature_descriptor ? 2 : 1));
  place_slot_tables(data, block, provided, used, vary_address);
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

void VELMAR_FAMILY_VAR1::put_main_descriptor_word(uint8_t* data, FBGEN_IBLOCK* block, const char* name,
                                                  uint32_t value) {
  set_main_descriptor_field(data, &value, 4, block, get_main_descriptor_field_index(name));
}

// OPN fields are written only when write_opn is set and the device is named. A valid OPN enum is
// stored plus one (enum 5 is written as 6). Otherwise a valid OPN hash goes into OPN_ENUM, the
// hash shifted right by 30 into OPN_ENUM0, and 1 into OPN_ENUM_REVISION; when neither is valid, no
// OPN field is written.
void VELMAR_FAMILY_VAR1::fill_identity_fields(uint8_t* data, FBGEN_IBLOCK* block,
                                              VELMAR_SOF_DEVICE_INFO* device_info) {
  auto put = [&](const char* name, uint32_t value) { put_main_descriptor_word(data, block, name, value); };
  uint32_t jtag_id = 0;
  uint32_t jtag_mask = 0;
  get_descriptor_jtag(jtag_id, jtag_mask);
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
  if (device_info != nullptr) {
    bool found = false;
    // SOF_CHECKSUM is written only when the device info holds a "crc" value.
    const uint32_t checksum = option_dword_map_get(device_info->dword_values, "crc", &found, true, 0);
    if (found) put("SOF_CHECKSUM", checksum);
  }
  put("SECTION_TYPE", get_section_type_word(m_tracker->bitstream_type_name));
  // The size counts every block of the section as 4 KB: 10 blocks give 40960.
  put("SECTION_SIZE", static_cast<uint32_t>(m_section_bitstream->size()) * _4K_SIZE_);
  put("CMF_VERSION", m_cmf_words[0]);
  put("DATA_STRUCTURE_HASH", m_cmf_words[1]);
  put("CMF_BUILD_NUMBER", m_cmf_words[2]);
  put("FIRMWARE_FILE_HASH", m_cmf_words[3]);
  set_main_descriptor_field(data, m_cmf_digest, 32, block, get_main_descriptor_field_index("INTERNAL_DATASTRUCTURE_HASH"));
  put("JTAGID_VALUE", jtag_id);
  put("JTAGID_MASK", jtag_mask);
  // On cinderpeak the subdevice ID comes from the SOF's CPINFO, whose JTAG ID must equal the
  // descriptor's; missing CPINFO only warns. Other families with die info write three
  // compatible-ID pairs, each a 4-byte slice; a slice past MAX_BYTE writes 0, so MAX_BYTE 8 fills
  // the first two pairs and zeros the third.
  if (m_argument->family_pcf == "cinderpeak") {
    if (m_zulio_sof_reader != nullptr) {
      const PB::CPINFO* cpinfo = m_zulio_sof_reader->get_cpinfo();
      if (cpinfo == nullptr) {
        record_message(nullptr, 1, 0, "SUBDEVICE is skipped, cannot locate cpinfo data");
      } else {
        VELMAR_CHECK_F(cpinfo->jtagid() == jtag_id, "PCF JTAGID %d mismatch with CPINFO JTAGID %d",
                       static_cast<int>(jtag_id), static_cast<int>(cpinfo->jtagid()));
        put("SUBDEVICE_ID_VALUE", cpinfo->subdevid());
      }
    }
  } else if (m_die_info != nullptr) {
    const char* names[3][2] = {{"COMPATIBLE_ID0_VALUE", "COMPATIBLE_ID0_MASK"},
                               {"COMPATIBLE_ID1_VALUE", "COMPATIBLE_ID1_MASK"},
                               {"COMPATIBLE_ID2_VALUE", "COMPATIBLE_ID2_MASK"}};
    for (uint32_t k = 0; k < 3; ++k) {
      const bool held = 4 * k + 4 <= m_die_info->MAX_BYTE;
      put(names[k][0], held ? get_dword(m_die_info->compatible_id_value + 4 * k) : 0);
      put(names[k][1], held ? get_dword(m_die_info->compatible_id_mask + 4 * k) : 0);
    }
  }
}

// IO, HPIO, DCIO and FBRC sections get the pin and QSPI tables, and all but FBRC the power table;
// each table's byte offset is stored in its offset field, the QSPI one in
// CONFIGURATION_TABLE_OFFSET. Any other section kind must have no such table in its description.
void VELMAR_FAMILY_VAR1::fill_section_tables(const PB::OPTIONS* option, uint8_t* data, FBGEN_IBLOCK* block) {
  const std::string& kind = m_tracker->bitstream_type_name;
  auto section_is = [&](std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return kind == name; });
  };
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR* md = m_tracker->main_descriptor;
  if (section_is({"IO", "HPIO", "DCIO", "FBRC"})) {
    const uint32_t offset = get_table_byte_offset(block, "PIN_FUNCTIONS", 1);
    fill_pin_table(option, data + offset);
    put_main_descriptor_word(data, block, "PIN_TABLE_OFFSET", offset);
  } else {
    VELMAR_CHECK(md->pin_table.size() == 0, "m_tracker->main_descriptor->pin_table.size() == 0");
  }
  if (section_is({"IO", "HPIO", "DCIO"})) {
    const uint32_t offset = get_table_byte_offset(block, "POWER_TABLE", 1);
    fill_power_table(option, data + offset);
    put_main_descriptor_word(data, block, "POWER_TABLE_OFFSET", offset);
  } else {
    VELMAR_CHECK(md->power_table.size() == 0, "m_tracker->main_descriptor->power_table.size() == 0");
  }
  if (section_is({"IO", "HPIO", "DCIO", "FBRC"})) {
    const uint32_t offset = get_table_byte_offset(block, "QSPI_TABLE", 8);
    fill_qspi_table(option, data + offset);
    put_main_descriptor_word(data, block, "CONFIGURATION_TABLE_OFFSET", offset);
  } else {
    VELMAR_CHECK(md->qspi_table.size() == 0, "m_tracker->main_descriptor->qspi_table.size() == 0");
  }
}

void VELMAR_FAMILY_VAR1::fill_design_hash(uint8_t* data, FBGEN_IBLOCK* block, VELMAR_SOF_DEVICE_INFO* device_info) {
  const std::string& kind = m_tracker->bitstream_type_name;
  // Only CORE, PR and FBRC sections with device info get a design hash, and an empty one is not
  // written.
  if ((kind != "CORE" && kind != "PR" && kind != "FBRC") || device_info == nullptr) return;
  const std::vector<uint8_t> design_hash =
      option_bytes_map_get(device_info->bytes_values, "design_hash", nullptr, true, {});
  if (design_hash.empty()) return;
  // The hash is written at its own length; any field bits beyond it are cleared by the field
  // writer.
  set_main_descriptor_field(data, design_hash.data(), static_cast<uint32_t>(design_hash.size()), block,
                            get_main_descriptor_field_index("DESIGN_HASH"));
  record_message(m_messages, 0, 1, "Design hash is %s",
                 ZUL_COMMON::convert_byte_array_to_standard_hex_string(design_hash.data(),
                                                                       static_cast<uint32_t>(design_hash.size()), true)
                     .c_str());
}

// Later assignments override the device type: it starts at 1 for a FULL SDM feature or 0, family
// format 2 makes it 4, and format 1 makes it 2 for "hd6" or 3 otherwise. Test mode is set for
// family format 1 or when the generator's CNOC test mode is on.
void VELMAR_FAMILY_VAR1::fill_mode_and_version_fields(ZUL_COMMON_XML_ENUM hash_kind, uint8_t* data,
                                                      FBGEN_IBLOCK* block, VELMAR_SOF_DEVICE_INFO* device_info) {
  auto put = [&](const char* name, uint32_t value) { put_main_descriptor_word(data, block, name, value); };
  FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  const uint32_t family_format = VELMAR_COMMON_DEV::get_fbgen_family(m_argument->family_pcf);
  put("SECTION_MODE_FLAGS_HASH_MODE", hash_kind == ZUL_COMMON_XML_ENUM_SHA_384 ? 1 : 0);
  put("SECTION_MODE_FLAGS_TEST_MODE", family_format == 1 || (param != nullptr && param->bk_cnoc_test_mode != 0) ? 1 : 0);
  const bool as_opn = device_info != nullptr &&
                      option_byte_map_get(device_info->byte_values, "is_as_opn", nullptr, true, 0) != 0;
  // is_as_opn defaults to 0 when absent, so without device info !as_opn is true before it is
  // passed on.
  put("NON_AS_DEVICE", ZUL_COMMON_INI::get_encrypted_boolean(4, !as_opn, true) ? 1 : 0);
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
}

// Every element must be an SBLOCK_INFO named BK_MAIN_DESCR whose dyn_vals carry the same name.
// Each ob_val's third attribute, "__hidden__", lists features: a list that does not name this
// section kind skips the value, while an empty or matching list applies it. A value is written
// either as raw bits through MANUAL_HACK_ADDR_AND_BIT or to a named field.
void VELMAR_FAMILY_VAR1::apply_option_bit_overrides(uint8_t* data, FBGEN_IBLOCK* /*block*/,
                                                    const std::vector<ZUL_COMMON_XML_ELEMENT*>& option_bit_overrides) {
  VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
  if (!m_tracker->found_main_descriptor) return;
  VELMAR_CHECK(m_section_bitstream != nullptr && m_tracker->main_descriptor_index < m_section_bitstream->size(),
               "m_tracker->main_descriptor_index < m_section_bitstream->size()");
  VELMAR_CHECK(data != nullptr, "main_data != nullptr");
  for (ZUL_COMMON_XML_ELEMENT* element : option_bit_overrides) {
    auto* sblock_info = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SBLOCK_INFO*>(element);
    VELMAR_CHECK(sblock_info != nullptr, "sblock_info != nullptr");
    const std::string& block_name = sblock_info->attribute.name;
    VELMAR_CHECK_F(block_name == kMainDescriptorBlock,
                   "XML element sblock_info only suppport \"BK_MAIN_DESCR\", but found \"%s\"", block_name.c_str());
    for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_DYN_VAL* dyn_val : sblock_info->dyn_val) {
      const std::string& dyn_name = dyn_val->attribute.name;
      VELMAR_CHECK_F(dyn_name == kMainDescriptorBlock,
                     "XML element dyn_val only suppport \"BK_MAIN_DESCR\", but found \"%s\"", dyn_name.c_str());
      FBGEN_IBLOCK* fbgen_block = m_generator->get_block(block_name, 0);
      VELMAR_CHECK_F(fbgen_block != nullptr, "nullptr block returned from fbgen->get_block(%s)", block_name.c_str());
      VELMAR_CHECK_F(fbgen_block->get_block_size() != 0, "Incorrect block size returned from fbgen_block for block %s",
                     block_name.c_str());
      for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_OB_VAL* ob_value : dyn_val->ob_val) {
        VELMAR_CHECK(ob_value->attribute_info.size() > 2 && ob_value->attribute_info[2].name == "__hidden__",
                     "(* ob_value)->attribute_info[2].name == \"__hidden__\"");
        if (has_feature(ob_value->attribute_info[2].text, m_tracker->bitstream_type_name) == 2) continue;
        const std::string& option_name = ob_value->attribute.name;
        const ZUL_COMMON_XML_HEX_DATA& hex_data = ob_value->attribute.value;
        // The name has the form MANUAL_HACK_ADDR_AND_BIT.<bit>.<count>; with parts read as 256 and
        // 8, the low 8 bits of the hex data replace bits 256–263, byte 32 of the descriptor.
        if (option_name.rfind("MANUAL_HACK_ADDR_AND_BIT.", 0) == 0) {
          const std::vector<std::string> hackes = ZUL_COMMON::split_string(option_name, ".");
          VELMAR_CHECK(hackes.size() == 3, "hackes.size() == 3");
          // Both numbers are checked: a part that is no number would write bit 0 on.
          auto number = [&](const std::string& part) {
            bool ok = false;
            const uint32_t value = ZUL_COMMON::convert_string_to_dword(part, true, ok);
            VELMAR_CHECK_F(ok, "MANUAL_HACK_ADDR_AND_BIT part \"%s\" of %s is not a number", part.c_str(),
                           option_name.c_str());
            return value;
          };
          const uint32_t ob_index = number(hackes[1]);
          const uint32_t ob_size = number(hackes[2]);
          VELMAR_CHECK(ob_index < (_4K_SIZE_ * 8), "ob_index < (_4K_SIZE_ * 8)");
          // The sum is taken in 64 bits so a large count cannot wrap past the bound.
          VELMAR_CHECK(uint64_t(ob_index) + ob_size <= (_4K_SIZE_ * 8), "(ob_index + ob_size) <= (_4K_SIZE_ * 8)");
          // The hex data must hold at least count bits; unlike named fields, no bit is filled with
          // 0.
          VELMAR_CHECK(uint64_t(ob_size) <= uint64_t(hex_data.length) * 8, "ob_size <= (hex_data.length * 8)");
          for (uint32_t i = 0; i < ob_size; ++i) {
            const bool bit = ((hex_data.bytes[i / 8] >> (i % 8)) & 1) != 0;
            const uint32_t p = ob_index + i;
            data[p / 8] = static_cast<uint8_t>(bit ? data[p / 8] | (1u << (p % 8)) : data[p / 8] & ~(1u << (p % 8)));
          }
          continue;
        }
        // The option must have a non-zero width in the block's layout under the dyn_val name.
        const uint32_t width = fbgen_block->get_option_size(option_name, dyn_name);
        VELMAR_CHECK_F(width != 0, "0 from sblock:%s get_option_size of %s, %s", block_name.c_str(), dyn_name.c_str(),
                       option_name.c_str());
        uint32_t field = 0;
        // The NPCF lookup turns the option name into the field index that
        // set_main_descriptor_field resolves back to a name in the layout.
        VELMAR_CHECK_F(NPCF_MANAGER::check_type_name_supported(4, option_name, field),
                       "Cannot find NPCF OB Data type from name %s", option_name.c_str());
        // A value shorter than the field fills its low bits; the field writer
        // clears the rest.
        set_main_descriptor_field(data, hex_data.bytes, hex_data.length, fbgen_block, field);
      }
    }
  }
}

// ----- option messages and option-derived fields -----------------------------------------------

const PB::OPTIONS* VELMAR_FAMILY_VAR1::get_option_data() {
  // Without a reader, a warning is recorded and null returned; callers treat null as having no
  // option data.
  if (m_zulio_sof_reader == nullptr) {
    record_message(nullptr, 1, 0, "Cannot locate ZULIO SOF Reader to get the option data");
    return nullptr;
  }
  return m_zulio_sof_reader->get_option_data();
}

const PB::OPTIONS* VELMAR_FAMILY_VAR1::get_pr_option_data() {
  if (m_zulio_sof_reader == nullptr) {
    record_message(nullptr, 1, 0, "Cannot locate ZULIO SOF Reader to get the pr option data");
    return nullptr;
  }
  return m_zulio_sof_reader->get_pr_option_data();
}

// Null when there are no options or the device has no HPS part.
const PB::OPTIONS_HPS* VELMAR_FAMILY_VAR1::get_hps_option_data() {
  const PB::OPTIONS* option = get_option_data();
  if (option == nullptr) return nullptr;
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  return option->device().has_hps() ? &option->device().hps() : nullptr;
}

// Returns 0 for an empty list, 1 when name is among the "|"-separated features, else 2. Example:
// "CORE|IO" gives 1 for "IO" and 2 for "PR".
uint32_t VELMAR_FAMILY_VAR1::has_feature(const std::string& features, const std::string& name) {
  VELMAR_CHECK(name.size(), "feature.size()");
  if (features.empty()) return 0;
  return ZUL_COMMON::compare_strings(name, ZUL_COMMON::split_string(features, "|"), false) ? 1 : 2;
}

void VELMAR_FAMILY_VAR1::fill_clock_and_seu_fields(const PB::OPTIONS* option, uint8_t* data, FBGEN_IBLOCK* block) {
  auto put = [&](const char* name, uint32_t value) {
    set_main_descriptor_field(data, &value, 4, block, get_main_descriptor_field_index(name));
  };
  const std::string& kind = m_tracker->bitstream_type_name;
  const bool io_section = kind == "IO" || kind == "HPIO" || kind == "DCIO" || kind == "FBRC";
  if (m_zulio_sof_reader != nullptr) {
    // USERCODE is written whenever a reader exists, before the check for options, so it is set
    // even without option data.
    put("USERCODE",
        option_dword_map_get(m_zulio_sof_reader->get_device_info()->dword_values, "jtag_user_code", nullptr, true, 0));
  }
  if (option == nullptr) return;
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  const PB::OPTIONS_DEVICE& device = option->device();
  if (io_section) {
    VELMAR_CHECK(device.has_device_init_clock_hz(), "device.has_device_init_clock_hz()");
    const uint32_t value = device.device_init_clock_hz();
    // The clock must fit 28 bits, at most 0xFFFFFFF.
    VELMAR_CHECK(value <= 0xFFFFFFF, "value <= 0xFFFFFFF");
    put("OSC_CLK_1_FREQ", value);
    if (device.has_run_config_cpu_from_int_osc()) put("OSC_CLK_1_INT_OSC", device.run_config_cpu_from_int_osc() ? 1 : 0);
  }
  VELMAR_CHECK(device.sdm().has_seu_enable() && device.sdm().has_seu_auto_correction_enable(),
               "device.sdm().has_seu_enable() && device.sdm().has_seu_auto_correction_enable()");
  const bool seu_enable = device.sdm().seu_enable();
  // Bit 0 is scrubbing, set only with both auto-correction and SEU on; bit 2 and bit 3 are set
  // when JTAG debug or fabric JTAG without certificate is disallowed. Example: scrubbing on and
  // JTAG debug disallowed give 1 | 4 = 5.
  uint8_t lsm_flags = 0;
  if (device.sdm().seu_auto_correction_enable()) {
    if (seu_enable) {
      lsm_flags |= 1;
    } else {
      record_message(m_messages, 1, 0, "Internal scrubbing will not be enabled when error detection is disabled");
    }
  }
  if (device.has_allow_jtag_debug_wo_certificate() && !device.allow_jtag_debug_wo_certificate()) lsm_flags |= 4;
  if (device.has_allow_fabric_jtag_wo_certificate() && !device.allow_fabric_jtag_wo_certificate()) lsm_flags |= 8;
  set_main_descriptor_field(data, &lsm_flags, 1, block, get_main_descriptor_field_index("LSM_FLAGS"));
  VELMAR_CHECK(device.has_configuration_scheme(), "device.has_configuration_scheme()");
  uint32_t image_type = 0;
  // Schemes 4, 3 and 2 map to 8, 13 and 14, schemes 0, 1 and 5 to 9, and any other scheme writes
  // 0.
  switch (device.configuration_scheme()) {
    case 4: image_type = 8; break;
    case 3: image_type = 13; break;
    case 2: image_type = 14; break;
    case 0:
    case 1:
    case 5: image_type = 9; break;
    default: break;
  }
  put("CONFIGURATION_IMAGE_TYPE", image_type);
  if (io_section) {
    VELMAR_CHECK(device.has_active_serial_clock_hz(), "device.has_active_serial_clock_hz()");
    put("AS_CLK", device.active_serial_clock_hz());
  }
  uint32_t fault_injection = 0;
  // Fault injection is 1 only when requested with SEU on; requested without SEU it stays 0 with a
  // warning.
  if (device.sdm().has_seu_fault_injection()) {
    VELMAR_CHECK(device.sdm().has_seu_enable(), "device.sdm().has_seu_enable()");
    if (device.sdm().seu_fault_injection()) {
      if (seu_enable) {
        fault_injection = 1;
      } else {
        record_message(m_messages, 1, 0, "Fault injection will not be enabled when error detection is disabled");
      }
    }
  }
  put("ENABLE_FAULT_INJECTION", fault_injection);
  if (m_asic == VELMAR_BYTE_BOOLEAN_TRUE) put("ENABLE_FULL_CHIP_OFFLOAD_FIRMWARE", 1);
}

// Values 0 to 3 pass through unchanged; anything larger ends the request.
uint32_t VELMAR_FAMILY_VAR1::get_fuse_field(uint32_t option_fuse_value) {
  VELMAR_CHECK(option_fuse_value <= 3,
               "option_fuse_value == ::PB::OPTIONS_FUSE::OFF || option_fuse_value == ::PB::OPTIONS_FUSE::ON || "
               "option_fuse_value == ::PB::OPTIONS_FUSE::ON_STICKY || option_fuse_value == "
               "::PB::OPTIONS_FUSE::ON_CHECK");
  return option_fuse_value;
}

// Values 0 to 5 pass through unchanged; anything larger ends the request.
uint32_t VELMAR_FAMILY_VAR1::get_anti_tamper_field(uint32_t option_fuse_value) {
  VELMAR_CHECK(option_fuse_value <= 5,
               "option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::DISABLE || option_fuse_value == "
               "::PB::OPTIONS_ANTI_TAMPER::HIDDEN_DISABLE || option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEII || "
               "option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEIII || option_fuse_value == "
               "::PB::OPTIONS_ANTI_TAMPER::TYPEIV || option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEV");
  return option_fuse_value;
}

// Each fuse field is written only when its option is present. The owner cancellation and
// anti-tamper fields apply to IO, HPIO and FBRC but not DCIO sections. RSU_MAX_RETRY is always
// written, as 0 when the count is absent.
void VELMAR_FAMILY_VAR1::fill_security_fields(const PB::OPTIONS* option, uint8_t* data, FBGEN_IBLOCK* block) {
  if (option == nullptr) return;
  auto put = [&](const char* name, uint32_t value) {
    set_main_descriptor_field(data, &value, 4, block, get_main_descriptor_field_index(name));
  };
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  const PB::OPTIONS_DEVICE& device = option->device();
  const std::string& kind = m_tracker->bitstream_type_name;
  const bool owner_section = kind == "IO" || kind == "HPIO" || kind == "FBRC";
  if (device.has_fuse()) {
    const PB::OPTIONS_FUSE& fuse = device.fuse();
    const struct {
      bool present;
      uint32_t value;
      const char* field;
    } fuses[] = {
        {fuse.has_disable_jtag(), static_cast<uint32_t>(fuse.disable_jtag()), "SO_JTAG_DISABLE"},
        {fuse.has_force_sdm_clock_to_int_osc(), static_cast<uint32_t>(fuse.force_sdm_clock_to_int_osc()),
         "SO_SECURE_CLOCK"},
        {fuse.has_force_encryption_key_update(), static_cast<uint32_t>(fuse.force_encryption_key_update()),
         "SO_AES_KEY_UPDATE"},
        {fuse.has_disable_virtual_efuses(), static_cast<uint32_t>(fuse.disable_virtual_efuses()),
         "SO_VIRTUAL_EFUSE_DISABLE"},
        {fuse.has_lock_security_efuses(), static_cast<uint32_t>(fuse.lock_security_efuses()),
         "SO_SECURITY_EFUSE_CRC_ENABLE"},
        {fuse.has_disable_hps_debug(), static_cast<uint32_t>(fuse.disable_hps_debug()), "SO_HPS_FPGA_DEBUG_DISABLE"},
        {fuse.has_disable_encryption_key_in_efuses(), static_cast<uint32_t>(fuse.disable_encryption_key_in_efuses()),
         "SO_EFUSE_KEY_DISABLE"},
        {fuse.has_disable_encryption_key_in_bbram(), static_cast<uint32_t>(fuse.disable_encryption_key_in_bbram()),
         "SO_BBRAM_KEY_DISABLE"},
        {fuse.has_disable_puf_wrapped_encryption_key(),
         static_cast<uint32_t>(fuse.disable_puf_wrapped_encryption_key()), "SO_PUF_KEY_DISABLE"},
    };
    for (const auto& f : fuses) {
      // An absent fuse leaves its field as the block already held it.
      if (f.present) put(f.field, get_fuse_field(f.value));
    }
  }
  // The ratio is checked against the allowed set before it is written.
  if (device.has_bitstream_scrambler_ratio()) {
    put("SCRAMBLER_RATIO", get_scrambler_ratio_field(device.bitstream_scrambler_ratio()));
  }
  if (owner_section && device.has_permitted_owner_cancellation_id()) {
    put("FUSE_CANCELLATION_PERMIT", device.permitted_owner_cancellation_id());
  }
  if (owner_section && device.has_anti_tamper()) {
    const PB::OPTIONS_ANTI_TAMPER& at = device.anti_tamper();
    if (at.has_response()) {
      put("ATO_GLOBAL_TAMPER_DETECTION_ENABLE", get_anti_tamper_field(static_cast<uint32_t>(at.response())));
    }
    if (at.has_enable_fpga_tamper_detection()) {
      put("ATO_ENABLE_FPGA_AT_DETECTION", at.enable_fpga_tamper_detection() ? 1 : 0);
    }
    if (at.has_enable_frequency_detection()) put("ATO_FREQ_TAMPER_DETECT_ENABLE", at.enable_frequency_detection() ? 1 : 0);
    if (at.has_frequency_range_detection_in_percentage()) {
      put("ATO_FREQ_DIFF_TRIGGER_THRESHOLD", at.frequency_range_detection_in_percentage());
    }
    if (at.has_enable_temperature_detection()) {
      put("ATO_TEMP_TAMPER_DETECT_ENABLE", at.enable_temperature_detection() ? 1 : 0);
    }
    if (at.has_temperature_detection_upper_value()) {
      put("ATO_TEMP_UPPER_BOUND_VALUE", get_temperature_bound_field(at.temperature_detection_upper_value()));
    }
    if (at.has_temperature_detection_lower_value()) {
      put("ATO_TEMP_LOWER_BOUND_VALUE", get_temperature_bound_field(at.temperature_detection_lower_value()));
    }
    if (at.has_enable_vccl_voltage_detection()) {
      put("ATO_VCCL_TAMPER_DETECT_ENABLE", at.enable_vccl_voltage_detection() ? 1 : 0);
    }
    if (at.has_enable_vccl_sdm_voltage_detection()) {
      put("ATO_VCCL_SDM_TAMPER_DETECT_ENABLE", at.enable_vccl_sdm_voltage_detection() ? 1 : 0);
    }
    if (at.has_voltage_range_detection_in_percentage()) {
      put("ATO_VOLT_DIFF_TRIGGER_THRESHOLD", at.voltage_range_detection_in_percentage());
    }
  }
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  VELMAR_CHECK(option->device().has_sdm(), "option->device().has_sdm()");
  uint32_t rsu_max_retry = 0;
  // The count is cast to signed so a large stored value fails the 0-to-3 check instead of passing.
  if (device.sdm().has_rsu_max_retry_count()) {
    rsu_max_retry = get_rsu_max_retry_field(static_cast<int32_t>(device.sdm().rsu_max_retry_count()));
  }
  put("RSU_MAX_RETRY", rsu_max_retry);
}

// Runs only with an input file and HPS options. HPS_FLAGS holds the split mode in bits 0–1 when it
// is 1 or 2, watchdog expiration 1 or 2 as bit 2 or 3, disallowed debug without certificate as bit
// 4 and DDR retention as bit 5. Example: split mode 2, watchdog 1 and retention give 2 | 4 | 32 =
// 38.
void VELMAR_FAMILY_VAR1::fill_hps_fields(FBGEN_IBLOCK* block, uint8_t* data) {
  VELMAR_CHECK(block != nullptr && data != nullptr, "main_desc_block != nullptr && main_data != nullptr");
  if (m_input_file == nullptr) return;
  const PB::OPTIONS_HPS* hps = get_hps_option_data();
  if (hps == nullptr) return;
  auto put8 = [&](const char* name, uint8_t value) {
    set_main_descriptor_field(data, &value, 1, block, get_main_descriptor_field_index(name));
  };
  VELMAR_CHECK(hps->has_hps_dap_split_mode(), "hps->has_hps_dap_split_mode()");
  uint8_t flags = 0;
  const uint32_t split_mode = static_cast<uint32_t>(hps->hps_dap_split_mode());
  // Any split mode other than 1 or 2 leaves bits 0–1 clear.
  if (split_mode == 1 || split_mode == 2) flags = static_cast<uint8_t>(split_mode);
  if (hps->has_hps_wachdog_expiration()) {
    if (hps->hps_wachdog_expiration() == 1) flags |= 4;
    if (hps->hps_wachdog_expiration() == 2) flags |= 8;
  }
  if (hps->has_allow_hps_debug_wo_certificate() && !hps->allow_hps_debug_wo_certificate()) flags |= 16;
  if (hps->has_retain_ddr_content() && hps->retain_ddr_content()) flags |= 32;
  put8("HPS_FLAGS", flags);
  // An absent DDR mode leaves DDR_WIDTH unwritten, while an unknown one writes 0.
  if (hps->has_hps_ddr_mode()) put8("DDR_WIDTH", static_cast<uint8_t>(get_ddr_width_field(hps->hps_ddr_mode())));
  VELMAR_CHECK(hps->has_hps_ddr_present(), "hps->has_hps_ddr_present()");
  VELMAR_CHECK(hps->has_hps_present(), "hps->has_hps_present()");
  VELMAR_CHECK(hps->has_config_order(), "hps->has_config_order()");
  // Bit 0 is DDR present, bit 1 HPS present, and bit 2 or bit 3 the HPS-by-FPGA or HPS-first
  // configuration order; any other order sets neither.
  uint8_t variables = 0;
  if (hps->hps_ddr_present()) variables |= 1;
  if (hps->hps_present()) variables |= 2;
  if (hps->config_order() == PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA) variables |= 4;
  if (hps->config_order() == PB::OPTIONS_HPS_CONFIG_ORDER_HPS_FIRST) variables |= 8;
  put8("BITSTREAM_VARIABLES", variables);
}

// ----- option values of descriptor fields -----------------------------------------------------

uint32_t VELMAR_FAMILY_VAR1::get_rsu_max_retry_field(int32_t count) {
  // Counts 0 and 1 give 0, 2 gives 1 and 3 gives 2; outside 0 to 3 the request ends.
  const int32_t temp = count;
  VELMAR_CHECK(temp >= 0 && temp <= 3, "temp >= 0 && temp <= 3");
  return temp <= 1 ? 0 : static_cast<uint32_t>(temp - 1);
}

// The bound is stored in eighths: 100 gives 800 and -40 gives -320, which is 0xFFFFFEC0 as an
// unsigned word; the value must lie in -128 to 127.
uint32_t VELMAR_FAMILY_VAR1::get_temperature_bound_field(int32_t temperature) {
  const int32_t temp = temperature;
  VELMAR_CHECK(int(temp) >= -128 && int(temp) < 128, "int(temp) >= -128 && int(temp) < 128");
  return static_cast<uint32_t>(temp * 8);
}

// Only 0, powers of two up to 64 and 0xFFFFFFFF are accepted, and each is returned unchanged.
uint32_t VELMAR_FAMILY_VAR1::get_scrambler_ratio_field(uint32_t ratio) {
  const uint32_t temp = ratio;
  VELMAR_CHECK(temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 || temp == 32 ||
                   temp == 64 || temp == 0xFFFFFFFF,
               "temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 || temp == 32 || "
               "temp == 64 || temp == DWORD(-1)");
  return temp;
}

// DDR modes 1, 2, 4, 8, 16 and 32 map to widths 16, 24, 32, 40, 64 and 72; any other mode gives 0.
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
