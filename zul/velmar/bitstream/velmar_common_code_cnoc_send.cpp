// velmar_common_code_cnoc_send: the CNOC_SEND_ACTION encoder, which sends IPC
// packets to the sectors its addresses name (by grid position or linear
// index), unicast or in direction groups, and the check of a grid address.
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// CNOC send.

bool VELMAR_COMMON_ACTION::check_address_xy(ZUL_COMMON_XML_ELEMENT* element, const std::string& file,
                                            unsigned long line) {
  VELMAR_CHECK(element != nullptr, "element != nullptr");
  const bool x = !element->is_attribute_empty("x");
  const bool y = !element->is_attribute_empty("y");
  const bool cnoc_x = !element->is_attribute_empty("cnoc_x");
  const bool cnoc_y = !element->is_attribute_empty("cnoc_y");
  // Exactly one pair must be given. Grid x and y return true, and cnoc_x with cnoc_y returns
  // false. A mix such as x, y and cnoc_x, or neither pair, fails.
  if (x && y && !cnoc_x && !cnoc_y) return true;
  if (cnoc_x && cnoc_y && !x && !y) return false;
  VELMAR_FAIL_F(
      "Invalid address input at file %s line %d: You must either define { \"x\", \"y\" } or { \"cnoc_x\", \"cnoc_y\" }",
      file.c_str(), static_cast<int>(line));
}

namespace {

using CNOC_SEND = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;

// The destination's direction mask: the element's `direction`, or else the
// direction of the sector (or, for a broadcast or multicast, of the CNT) that
// the first header addresses; that header's address then names the CNT.
uint32_t cnoc_send_direction(CNOC_SEND* action, VELMAR_DATABASE* database, std::string& cnt_name, bool force_west,
                             bool test_mode) {
  // The mask uses the bits of cnoc_direction_names.
  uint32_t mask = 0;
  if (!action->is_attribute_empty("direction")) {
    // For example, direction "EAST" gives bit index 1, which is mask 2.
    mask = static_cast<uint32_t>(VELMAR_COMMON::convert_string_to_bit_index(
        true, __FILE__, __LINE__, action->attribute.direction, cnoc_direction_names()));
  } else {
    // The direction follows the sector that the first header addresses.
    static const char* const no_direction =
        "Not able to auto-determine CNOC_SEND's direction. You need to manually define it";
    ZUL_COMMON_XML_ELEMENT* header = nullptr;
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS* address = nullptr;
    ZUL_COMMON_XML_ENUM message = ZUL_COMMON_XML_ENUM__INVALID__;
    // A command header takes precedence over IPC_HDR0 as the source of the address.
    if (!action->command_header.empty()) {
      auto* first = action->command_header.front();
      header = first;
      address = &first->attribute.xy_address;
      message = first->attribute.message;
    } else if (!action->ipc_hdr0.empty()) {
      auto* first = action->ipc_hdr0.front();
      header = first;
      address = &first->attribute.xy_address;
      message = first->attribute.message;
    }
    VELMAR_CHECK(header != nullptr, no_direction);
    const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(header, __FILE__, __LINE__);
    // cnt_name is in-out. The name the lookup returns replaces the caller's and is used when the
    // packet is built.
    cnt_name = database->get_xy_address_info(by_xy, address, cnt_name);
    VELMAR_CHECK(message != ZUL_COMMON_XML_ENUM__INVALID__, no_direction);
    // Broadcast and multicast use the direction mask of the whole CNT. Any other message uses the
    // direction bit of the one addressed sector.
    if (message == ZUL_COMMON_XML_ENUM_BROADCAST || message == ZUL_COMMON_XML_ENUM_MULTICAST) {
      mask = database->get_cnt_direction_mask(cnt_name, force_west, test_mode);
    } else {
      // This relies on the preceding address lookup having made the addressed sector current.
      const VELMAR_SECTOR_INFO* sector = database->get_current_sector();
      mask = database->get_sector_direction_bit(sector->dir, sector->test_dir, force_west, test_mode);
    }
  }
  return mask;
}

// The packet words, in the element's child order. `iossm` tells whether the
// last header addresses an IO sector.
std::vector<uint32_t> cnoc_send_packet(CNOC_SEND* action, VELMAR_DATABASE* database, const std::string& cnt_name,
                                       bool& iossm) {
  std::vector<uint32_t> packet;
  // IPC_DATA children are taken in order, one per IPC_DATA child met.
  size_t data_index = 0;
  // The words follow the element's child order, not the order of its typed lists.
  for (ZUL_COMMON_XML_ELEMENT* child : action->get_childs()) {
    switch (child->info.sub_class_type) {
      case ZUL_COMMON_XML_ENUM_COMMAND_HEADER: {
        // A command header yields three words: the IPC header, the transfer word and the address.
        VELMAR_CHECK(action->command_header.size() == 1, "action->command_header.size() == 1");
        auto* header = action->command_header.at(0);
        auto& a = header->attribute;
        const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(header, __FILE__, __LINE__);
        database->get_xy_address_info(by_xy, &a.xy_address, cnt_name);
        check_ipc_info(header, a.info);
        packet.push_back(ipc_header_word(a.xy_address.cnoc_y, a.xy_address.cnoc_x,
                                         get_category_enum_value_by_xml_enum("IPC_MESSAGE", a.message), a.info,
                                         get_category_enum_value_by_xml_enum("IPC_SOURCE", a.source)));
        // Each header overwrites iossm, so the last header in child order decides it.
        iossm = a.xy_address.type == ZUL_COMMON_XML_ENUM_IO;
        const uint32_t format = get_category_enum_value_by_xml_enum("IPC_FORMAT", a.format);
        VELMAR_CHECK(format < 16, "format < 16");
        // These limits match the transfer word's fields: format in bits 0 to 3, tlen in bits 5 to
        // 14, addr_reg in bits 16 to 18. For example, addr_reg 1, tlen 4 and format 2 give
        // 0x10082.
        VELMAR_CHECK(a.tlen < 1024, "action->command_header.at(0)->attribute.tlen < 1024");
        VELMAR_CHECK(a.addr_reg < 8, "action->command_header.at(0)->attribute.addr_reg < 8");
        packet.push_back(ipc_transfer_word(a.addr_reg, a.tlen, format));
        packet.push_back(a.address);
        break;
      }
      case ZUL_COMMON_XML_ENUM_IPC_HDR0: {
        VELMAR_CHECK(action->ipc_hdr0.size() == 1, "action->ipc_hdr0.size() == 1");
        auto* header = action->ipc_hdr0.at(0);
        auto& a = header->attribute;
        const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(header, __FILE__, __LINE__);
        // No CNT name: the header's own type (or its CNOC address) names the CNT.
        database->get_xy_address_info(by_xy, &a.xy_address, "");
        const uint32_t msg = get_category_enum_value_by_xml_enum("IPC_MESSAGE", a.message);
        const uint32_t source = get_category_enum_value_by_xml_enum("IPC_SOURCE", a.source);
        // Each value has 4 bits in the header word.
        VELMAR_CHECK(msg < 16, "msg < 16");
        VELMAR_CHECK(source < 16, "source < 16");
        check_ipc_info(header, a.info);
        packet.push_back(ipc_header_word(a.xy_address.cnoc_y, a.xy_address.cnoc_x, msg, a.info, source));
        iossm = a.xy_address.type == ZUL_COMMON_XML_ENUM_IO;
        break;
      }
      case ZUL_COMMON_XML_ENUM_IPC_HDR1: {
        VELMAR_CHECK(action->ipc_hdr1.size() == 1, "action->ipc_hdr1.size() == 1");
        auto& a = action->ipc_hdr1.at(0)->attribute;
        const uint32_t format = get_category_enum_value_by_xml_enum("IPC_FORMAT", a.format);
        VELMAR_CHECK(format < 16, "format < 16");
        VELMAR_CHECK(a.tlen < 1024, "action->ipc_hdr1.at(0)->attribute.tlen < 1024");
        VELMAR_CHECK(a.addr_reg < 8, "action->ipc_hdr1.at(0)->attribute.addr_reg < 8");
        packet.push_back(ipc_transfer_word(a.addr_reg, a.tlen, format));
        break;
      }
      case ZUL_COMMON_XML_ENUM_IPC_HDR2:
        VELMAR_CHECK(action->ipc_hdr2.size() == 1, "action->ipc_hdr2.size() == 1");
        packet.push_back(action->ipc_hdr2.at(0)->value);
        break;
      case ZUL_COMMON_XML_ENUM_IPC_HDR3: {
        VELMAR_CHECK(action->ipc_hdr3.size() == 1, "action->ipc_hdr3.size() == 1");
        auto& a = action->ipc_hdr3.at(0)->attribute;
        VELMAR_CHECK(a.operation < 4096, "action->ipc_hdr3.at(0)->attribute.operation < 4096");
        VELMAR_CHECK(a.id < 16, "action->ipc_hdr3.at(0)->attribute.id < 16");
        VELMAR_CHECK(a.data < 65536, "action->ipc_hdr3.at(0)->attribute.data < 65536");
        // data sits in bits 16 to 31, id in bits 12 to 15 and operation in bits 0 to 11. For
        // example, data 1, id 2 and operation 3 give 0x00012003.
        packet.push_back(a.data << 16 | a.id << 12 | a.operation);
        break;
      }
      default:
        // Any child of another kind fails here.
        VELMAR_CHECK(child->info.sub_class_type == ZUL_COMMON_XML_ENUM_IPC_DATA,
                     "(* cnoc_send_action_child)->info.sub_class_type == ZUL_COMMON_XML_ENUM_IPC_DATA");
        // at() throws if there are more IPC_DATA children than ipc_data entries.
        packet.push_back(action->ipc_data.at(data_index++)->value);
        break;
    }
  }
  return packet;
}

}  // namespace

// Writes the direction word (mask plus the IOSSM branch flag), the sync_after word and then the
// packet words.
void VELMAR_COMMON_ACTION::create_cnoc_send_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION* action,
                                                   std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                   VELMAR_DATABASE* database, ZUL_COMMON_XML_ENUM cnt_type,
                                                   bool force_west, bool test_mode) {
  VELMAR_CHECK(action != nullptr && database != nullptr, "action != nullptr && database != nullptr");
  // A command header stands for the three header words.
  if (!action->command_header.empty()) {
    // With a command header, only IPC_HDR3 and IPC_DATA may be added.
    VELMAR_CHECK(action->ipc_hdr0.size() == 0 && action->ipc_hdr1.size() == 0 && action->ipc_hdr2.size() == 0,
                 "action->ipc_hdr0.size() == 0 && action->ipc_hdr1.size() == 0 && action->ipc_hdr2.size() == 0");
  }
  // For example, one command header, one IPC_HDR3 and two IPC_DATA give 3+1+2 = 6 words and a size
  // of 40.
  const size_t words = 3 * action->command_header.size() + action->ipc_hdr0.size() + action->ipc_hdr1.size() +
                       action->ipc_hdr2.size() + action->ipc_hdr3.size() + action->ipc_data.size();
  const uint32_t size = static_cast<uint32_t>(16 + 4 * words);
  // An action without any header or data words fails.
  VELMAR_CHECK(size != 16, "size != 16");
  bytes::writer payload =
      create_bitstream_action_block(bitstream, action_code_of(action), size, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);

  // The starting CNT name comes from cnt_type or type. The direction lookup below may replace it.
  std::string cnt_name = VELMAR_COMMON::get_sector_cnt_type_string(cnt_type, action->attribute.type, __FILE__, __LINE__);

  // The direction is found before the packet is built because it can change cnt_name, which the
  // packet's command header uses.
  const uint32_t mask = cnoc_send_direction(action, database, cnt_name, force_west, test_mode);
  bool iossm = false;
  const std::vector<uint32_t> packet = cnoc_send_packet(action, database, cnt_name, iossm);

  // The element's switch, when given, alone decides the IOSSM branch.
  const bool branch = action->is_attribute_empty("iossm_branch") ? iossm : action->attribute.iossm_branch;
  // The branch flag is bit 24, and the direction mask sits in the low bits. For example, EAST with
  // the branch set gives 0x01000002.
  put_words(payload, {mask | (branch ? 1u << 24 : 0u), action->attribute.sync_after});
  for (uint32_t word : packet) put_words(payload, {word});
}
