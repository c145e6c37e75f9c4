// velmar_family_var1_cnoc_blocks: the CNOC sequences that the family
// assembler generates from a few attributes: the CRAM start-up commands that
// wake each sector before its configuration data, the loading of the IO, UIB,
// DIB and AIB parameter tables, the comment action of a firmware comment, and
// the debug dump's description of a CNOC address. Each is built from
// temporary description elements and encoded by the ordinary action encoders.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/assembler/velmar_family_var1_temporaries.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_reader.h"
#include "zul_pof.h"

namespace {

using SEND = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;
using HEADER = ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMAND_HEADER;

// Cycle count of the one delay action of a CRAM start-up. It is encoded once per call, on the
// first CRAM element whose start-up mode is on, and its bytes are then reused after each group's
// sends, or once per element in the all-group record.
constexpr uint32_t STARTUP_DELAY_CYCLES = 0x4000;
// Delay after every IO package, and after only the last package of a UIB or DIB table.
constexpr uint32_t PACKAGE_DELAY_CYCLES = 200;
// Delay after each of the two AIB sends.
constexpr uint32_t AIB_DELAY_CYCLES = 2500;
// Interrupt wait used when the caller passes an interrupt wait of 0.
constexpr uint32_t DEFAULT_INTERRUPT_WAIT = 1000;
// Upper bound on package_size. For IO, whose first word is the package header, at most 4064 bytes
// (1016 words) of table data go into one package.
constexpr uint32_t MAX_PACKAGE_SIZE = 4068;

// A tracked array holding the bytes, for a start-up record.
uint8_t* tracked_copy(const std::vector<uint8_t>& bytes) {
  // Copies the bytes into a tracked array. hand_over then gives up its pointer for the start-up
  // record's data field.
  auto copy = velmar::make_tracked_array<uint8_t>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return velmar::hand_over(copy);
}

// The data of the last block of a private list; the other blocks' data are freed.
uint8_t* take_last_block(std::vector<VELMAR_BITSTREAM_BLOCK>& blocks, uint32_t& size) {
  // Size is reset first, so an empty list yields a null pointer with size 0. Callers' checks of
  // "data != nullptr && size > 0" reject that result.
  size = 0;
  if (blocks.empty()) return nullptr;
  uint8_t* data = blocks.back().data;
  size = blocks.back().size;
  // The last block is popped before the loop so that its data, which is returned, is not released
  // with the others.
  blocks.pop_back();
  for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
  // Clearing leaves the caller's vector without pointers to released arrays.
  blocks.clear();
  return data;
}

}  // namespace

bool velmar::generator_cnoc_test_mode(FBGEN_IGEN* generator) {
  // A null generator or a null manager parameter counts as test mode off.
  FBGEN_MGR_PARAM* param = generator == nullptr ? nullptr : generator->get_mgr_param();
  return param != nullptr && param->bk_cnoc_test_mode != 0;
}

void VELMAR_FAMILY_VAR1::add_cnoc_send_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* action) {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  // Encodes straight into the section bitstream, unlike encode_cnoc_send_action, which keeps only
  // the bytes.
  VELMAR_COMMON_ACTION::create_cnoc_send_action(action, *m_section_bitstream, m_database, m_fw_file_value,
                                                m_one_cnoc_mode, velmar::generator_cnoc_test_mode(m_generator));
}

uint8_t* VELMAR_FAMILY_VAR1::encode_cnoc_send_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* action,
                                                     uint32_t& size) {
  // The action is encoded into a private list. If the encoder throws, the data of any blocks it
  // already produced is released before rethrowing. Otherwise only the last block's bytes are
  // returned, and the caller owns them.
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
  try {
    VELMAR_COMMON_ACTION::create_cnoc_send_action(action, blocks, m_database, m_fw_file_value, m_one_cnoc_mode,
                                                  velmar::generator_cnoc_test_mode(m_generator));
  } catch (...) {
    for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
    throw;
  }
  return take_last_block(blocks, size);
}

std::vector<VELMAR_FAMILY_VAR1::STARTUP_RECORD>& VELMAR_FAMILY_VAR1::add_cram_startup(
    std::vector<STARTUP_RECORD>& records, CHILD_ITERATOR first, CHILD_ITERATOR end, bool group_descriptor) {
  // The records are cleared first, so the returned reference holds only what this call produced.
  // In PR mode, or for a non-group descriptor, the result is empty.
  records.clear();
  VELMAR_CHECK(m_generator != nullptr, "m_generator != nullptr");
  FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  if ((param != nullptr && param->pr_mode != 0) || !group_descriptor) return records;

  // One send element is built and reused for every sector. Its header address is rewritten before
  // each encoding, and it carries a single IPC data word of 0.
  velmar::temporary_elements temporaries;
  auto* send = temporaries.make<SEND>(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION);
  send->write_attribute_enum("type", ZUL_COMMON_XML_ENUM_SECTOR);
  auto* header = temporaries.make<HEADER>(ZUL_COMMON_XML_ENUM_COMMAND_HEADER);
  send->add_child(header);
  send->add_child(temporaries.ipc_data(0));

  // The actions accumulate in plain vectors; only a finished record becomes a tracked array.
  std::vector<uint8_t> delay;
  std::vector<uint8_t> all_group_data;
  std::vector<uint8_t> element_data;
  bool any_on = false;
  // Children that are not CRAM data are skipped.
  for (CHILD_ITERATOR i = first; i != end; ++i) {
    ZUL_COMMON_XML_ELEMENT* child = *i;
    if (child == nullptr || child->get_sub_class_type() != ZUL_COMMON_XML_ENUM_CRAM) continue;
    auto* data = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(child);
    VELMAR_CHECK(data != nullptr, "data != nullptr");
    // m_cram_startup is a member and outlives this call. The first CRAM element sets it from
    // INVALID, and every later CRAM element, in this or any later call, must name the same
    // start-up mode.
    VELMAR_CHECK(m_cram_startup == data->attribute.startup || m_cram_startup == ZUL_COMMON_XML_ENUM__INVALID__,
                 "m_cram_startup == data->attribute.startup || m_cram_startup == ZUL_COMMON_XML_ENUM__INVALID__");
    m_cram_startup = data->attribute.startup;
    const bool on = m_cram_startup == ZUL_COMMON_XML_ENUM_AGGRESSIVE_ON ||
                    m_cram_startup == ZUL_COMMON_XML_ENUM_ALL_GROUP_ON ||
                    m_cram_startup == ZUL_COMMON_XML_ENUM_PER_GROUP_ON;
    // An OFF element contributes nothing, but it must really be OFF rather than some other mode.
    if (!on) {
      VELMAR_CHECK(m_cram_startup == ZUL_COMMON_XML_ENUM_OFF, "m_cram_startup == ZUL_COMMON_XML_ENUM_OFF");
      continue;
    }
    // The delay is encoded lazily, and only once per call. A call whose elements are all OFF never
    // encodes it.
    if (!any_on) {
      any_on = true;
      std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
      VELMAR_COMMON_ACTION::create_cnoc_delay_action(temporaries.cnoc_delay(STARTUP_DELAY_CYCLES), blocks);
      uint32_t delay_size = 0;
      // Wrapping the encoded bytes releases them when this scope ends, after they have been copied
      // into the delay vector.
      velmar::tracked_ptr<uint8_t[]> encoded(take_last_block(blocks, delay_size));
      VELMAR_CHECK(encoded != nullptr && delay_size > 0, "delay != nullptr && delay_action_size > 0");
      delay.assign(encoded.get(), encoded.get() + delay_size);
    }
    // A CRAM element without sectors has nothing to wake: refused, as the
    // data-group set-up refuses it.
    VELMAR_CHECK(!data->info.empty(), "Data info cannot be empty");
    element_data.clear();
    // Each sector info gives one unicast WRINCINT send to that sector's address. The sends are
    // concatenated in info order.
    for (ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO* info : data->info) {
      VELMAR_COMMON_EXPANSION::set_address(header, header->attribute.xy_address, info->attribute.xy_address.x,
                                           info->attribute.xy_address.y);
      header->write_attribute_enum("format", ZUL_COMMON_XML_ENUM_WRINCINT);
      header->write_attribute_enum("message", ZUL_COMMON_XML_ENUM_UNICAST);
      uint32_t action_size = 0;
      velmar::tracked_ptr<uint8_t[]> action_data(encode_cnoc_send_action(send, action_size));
      VELMAR_CHECK(action_data != nullptr && action_size > 0, "action_data != nullptr && action_size > 0");
      element_data.insert(element_data.end(), action_data.get(), action_data.get() + action_size);
    }
    // ALL_GROUP_ON: each element's sends, followed by the delay, are appended to one buffer, which
    // becomes a single record after the loop.
    if (m_cram_startup == ZUL_COMMON_XML_ENUM_ALL_GROUP_ON) {
      all_group_data.insert(all_group_data.end(), element_data.begin(), element_data.end());
      all_group_data.insert(all_group_data.end(), delay.begin(), delay.end());
      continue;
    }
    // AGGRESSIVE_ON: only the first record waits after its sends.
    if (m_cram_startup == ZUL_COMMON_XML_ENUM_PER_GROUP_ON || records.empty()) {
      element_data.insert(element_data.end(), delay.begin(), delay.end());
    }
    records.push_back(
        {static_cast<uint32_t>(element_data.size()), tracked_copy(element_data), VELMAR_DATA_TYPE_DATA});
  }
  // m_cram_startup may still hold ALL_GROUP_ON from an earlier call. any_on ensures that a call
  // whose elements were all skipped adds no record.
  if (m_cram_startup == ZUL_COMMON_XML_ENUM_ALL_GROUP_ON && any_on) {
    VELMAR_CHECK(!all_group_data.empty(), "all_group_data_size > 0 && all_group_startup_data != nullptr");
    // The all-group path never pushes per element, so this record is the only one.
    VELMAR_CHECK(records.empty(), "cram_startup.size() == 0");
    records.push_back(
        {static_cast<uint32_t>(all_group_data.size()), tracked_copy(all_group_data), VELMAR_DATA_TYPE_DATA});
  }
  return records;
}

void VELMAR_FAMILY_VAR1::add_comment_action(const std::string& comment) {
  // The comment must be non-empty and at most 4 KB less 8 bytes.
  VELMAR_CHECK(!comment.empty() && comment.size() <= (_4K_SIZE_ - 8),
               "!comment.empty() && comment.size() <= (_4K_SIZE_ - 8)");
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  if (VELMAR_SETTING_MGR::is_standalone_exe()) record_message(nullptr, 0, 1, "Action COMMENT_ACTION");
  velmar::temporary_elements temporaries;
  auto* action = temporaries.make<ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMENT_ACTION>(ZUL_COMMON_XML_ENUM_COMMENT_ACTION);
  action->write_string(comment);
  VELMAR_COMMON_ACTION::create_comment_action(action, *m_section_bitstream);
}

namespace {

bool is_param_table_kind(ZUL_COMMON_XML_ENUM type) {
  return type == ZUL_COMMON_XML_ENUM_IO || type == ZUL_COMMON_XML_ENUM_UIB || type == ZUL_COMMON_XML_ENUM_DIB ||
         type == ZUL_COMMON_XML_ENUM_AIB;
}
constexpr const char* PARAM_TABLE_KIND_CHECK =
    "type == ZUL_COMMON_XML_ENUM_IO || type == ZUL_COMMON_XML_ENUM_UIB || type == ZUL_COMMON_XML_ENUM_DIB || type == "
    "ZUL_COMMON_XML_ENUM_AIB";

}  // namespace

// Takes the table either from the SOF reader, by file path, or, for USER, by converting the file
// at filepath. Both routes end in add_param_table_packages.
void VELMAR_FAMILY_VAR1::add_param_table(uint32_t x, uint32_t y, const std::string& source,
                                         const std::string& filepath, uint32_t interrupt_wait, uint32_t package_size,
                                         ZUL_COMMON_XML_ENUM type) {
  VELMAR_CHECK(is_param_table_kind(type), PARAM_TABLE_KIND_CHECK);
  VELMAR_CHECK(!source.empty(), "!source.empty()");
  if (source == "SOF") {
    if (VELMAR_SETTING_MGR::is_standalone_exe()) {
      record_message(nullptr, 0, 2, "%sSSM Param Table SOF: %s", zul_xml_enum_name(type), filepath.c_str());
    }
    VELMAR_CHECK(m_zulio_sof_reader != nullptr, "Cannot locate ZULIO SOF Reader");
    VELMAR_SOF_VDATA* vdata = m_zulio_sof_reader->get_vdata(filepath);
    if (vdata == nullptr) {
      // Kept as a warning: older design images lack the table and the section goes on without it.
      record_message(m_messages, 1, 0,
                     "Could not locate IOSSM Param Table %s from SOF. Velmarizer skips that for now, you should "
                     "regenerate your SOF.",
                     filepath.c_str());
      return;
    }
    // Only firmware-data sections of the SOF are accepted as a table.
    VELMAR_CHECK(vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == POF_IVSECTION::SUBTYPE::FIRMWARE_DATA,
                 "vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == "
                 "POF_IVSECTION::SUBTYPE::FIRMWARE_DATA");
    add_param_table_packages(x, y, vdata->size, vdata->data, interrupt_wait, package_size, type);
    return;
  }
  VELMAR_CHECK(source.empty() || source == "USER", "source.empty() || source == \"USER\"");
  uint32_t size = 0;
  std::string unreadable;
  // The unique_ptr frees the converted buffer on return. The packages copy the table words into
  // IPC data elements, so the buffer only has to last through the call.
  std::unique_ptr<uint8_t[]> data(ZUL_COMMON::convert_dat_to_rbf(filepath, size, &unreadable));
  VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
  add_param_table_packages(x, y, size, data.get(), interrupt_wait, package_size, type);
}

void VELMAR_FAMILY_VAR1::add_param_table_packages(uint32_t x, uint32_t y, uint32_t data_size, const uint8_t* data,
                                                  uint32_t interrupt_wait, uint32_t package_size,
                                                  ZUL_COMMON_XML_ENUM type) {
  VELMAR_CHECK(is_param_table_kind(type), PARAM_TABLE_KIND_CHECK);
  // The size must be a multiple of 4 because the table is read one 32-bit word at a time.
  VELMAR_CHECK(data_size != 0 && (data_size % 4) == 0 && data != nullptr,
               "data_size != 0 && ((data_size % 4) == 0) && data != nullptr");
  VELMAR_CHECK(package_size != 0 && (package_size % 4) == 0 && package_size <= MAX_PACKAGE_SIZE,
               "package_size != 0 && ((package_size % 4) == 0) && package_size <= 4068");
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  // AIB tables ignore package_size and use the fixed two-send sequence.
  if (type == ZUL_COMMON_XML_ENUM_AIB) {
    add_aib_param_table(x, y, data_size, data, interrupt_wait);
    return;
  }
  const bool io = type == ZUL_COMMON_XML_ENUM_IO;
  // An IO package spends its first word on the package header.
  const uint32_t payload = io ? package_size - 4 : package_size;
  uint32_t offset = 0;
  for (uint32_t index = 0; offset < data_size; ++index) {
    // The IO header word ORs the index into its low 16 bits, so the index must stay below 0x10000
    // to keep clear of the bits above.
    VELMAR_CHECK(index < 0x00010000, "cnoc_index < 0x00010000");
    const uint32_t bytes = std::min(payload, data_size - offset);
    const bool last = offset + bytes == data_size;
    // The temporaries are scoped to one package and rebuilt on each iteration.
    velmar::temporary_elements temporaries;
    auto* send = temporaries.make<SEND>(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION);
    send->write_attribute_enum("type", type);
    auto* header = temporaries.make<HEADER>(ZUL_COMMON_XML_ENUM_COMMAND_HEADER);
    VELMAR_COMMON_EXPANSION::set_address(header, header->attribute.xy_address, x, y);
    header->write_attribute_enum("message", ZUL_COMMON_XML_ENUM_UNICAST);
    // Every IO package ends with an interrupting write. A UIB or DIB table interrupts only on its
    // last package; the earlier packages are plain incrementing writes.
    header->write_attribute_enum("format", io || last ? ZUL_COMMON_XML_ENUM_WRINCINT : ZUL_COMMON_XML_ENUM_WRINC);
    header->write_attribute_value("addr_reg", io ? 6 : 5);
    // For non-IO tables the payload equals package_size, so the address is the byte offset of the
    // package in the table. For example, package_size 1024 and index 3 give 3072. IO always writes
    // through register 6 at address 0.
    header->write_attribute_value("address", io ? 0 : index * package_size);
    send->add_child(header);
    // The last IO package's header word differs from the others by bit 0x00010000.
    if (io) send->add_child(temporaries.ipc_data((last ? 0x01010000u : 0x01000000u) | index));
    for (uint32_t i = 0; i < bytes; i += 4) send->add_child(temporaries.ipc_data(get_dword(data + offset + i)));
    add_cnoc_send_action(send);
    offset += bytes;
    // IO waits after every package; the other kinds wait once, after the last package.
    if (io || last) {
      VELMAR_COMMON_ACTION::create_cnoc_delay_action(temporaries.cnoc_delay(PACKAGE_DELAY_CYCLES), *m_section_bitstream);
      VELMAR_COMMON_ACTION::create_interrupt_wait_action(
          temporaries.interrupt_wait(interrupt_wait == 0 ? DEFAULT_INTERRUPT_WAIT : interrupt_wait),
          *m_section_bitstream);
    }
  }
}

void VELMAR_FAMILY_VAR1::add_aib_param_table(uint32_t x, uint32_t y, uint32_t data_size, const uint8_t* data,
                                             uint32_t interrupt_wait) {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  const uint32_t wait = interrupt_wait == 0 ? DEFAULT_INTERRUPT_WAIT : interrupt_wait;
  // Two sends, each followed by a delay and an interrupt wait. The first carries six fixed words
  // and then the table; the second carries the single word 2.
  for (int step = 0; step < 2; ++step) {
    velmar::temporary_elements temporaries;
    auto* send = temporaries.make<SEND>(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION);
    send->write_attribute_enum("type", ZUL_COMMON_XML_ENUM_AIB);
    auto* header = temporaries.make<HEADER>(ZUL_COMMON_XML_ENUM_COMMAND_HEADER);
    VELMAR_COMMON_EXPANSION::set_address(header, header->attribute.xy_address, x, y);
    header->write_attribute_enum("message", ZUL_COMMON_XML_ENUM_UNICAST);
    header->write_attribute_enum("format", ZUL_COMMON_XML_ENUM_WRINCINT);
    header->write_attribute_value("addr_reg", 5);
    header->write_attribute_value("address", 0);
    send->add_child(header);
    if (step == 0) {
      for (uint32_t word : {0x601u, 0u, 0x50006u, 0u, 1u, 12u}) send->add_child(temporaries.ipc_data(word));
      // A trailing partial word would be dropped. The caller's check already requires data_size to
      // be a multiple of 4.
      for (uint32_t i = 0; i + 4 <= data_size; i += 4) send->add_child(temporaries.ipc_data(get_dword(data + i)));
    } else {
      send->add_child(temporaries.ipc_data(2));
    }
    add_cnoc_send_action(send);
    VELMAR_COMMON_ACTION::create_cnoc_delay_action(temporaries.cnoc_delay(AIB_DELAY_CYCLES), *m_section_bitstream);
    VELMAR_COMMON_ACTION::create_interrupt_wait_action(temporaries.interrupt_wait(wait), *m_section_bitstream);
  }
}

void VELMAR_FAMILY_VAR1::cnoc_sector_description_callback(std::string& text, uint32_t cnoc_x, uint32_t cnoc_y,
                                                          VELMAR_DATABASE* database) {
  VELMAR_CHECK(database != nullptr, "database != nullptr");
  // The lookup takes 16-bit coordinates. Comparing against the full 32-bit values rejects a
  // coordinate that wrapped onto another sector.
  VELMAR_SECTOR_INFO* sector =
      database->find_sector_by_cnoc(static_cast<uint16_t>(cnoc_x), static_cast<uint16_t>(cnoc_y));
  VELMAR_CHECK_F(sector != nullptr && sector->cnoc_x == cnoc_x && sector->cnoc_y == cnoc_y,
                 "Could not find cnoc_x %d, cnoc_y %d", cnoc_x, cnoc_y);
  // The sector is named by its CNT.
  const std::string cnt_name = sector->parent != nullptr ? sector->parent->cnt_info->name : std::string();
  char line[256];
  // snprintf truncates the description to 255 characters.
  std::snprintf(line, sizeof(line), "y: %d, x: %d, cnoc_y: %d, cnoc_x: %d, sector: %s, type: %s", sector->y, sector->x,
                cnoc_y, cnoc_x, cnt_name.c_str(), sector->type_name.c_str());
  text = line;
}
