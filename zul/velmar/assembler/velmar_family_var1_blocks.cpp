// velmar_family_var1_blocks: the section block list of the family assembler.
// The children of one section element become, in document order, blocks of
// the current block list: the main and signature descriptors, every action
// through the action encoders, the set-up actions the assembler inserts by
// itself, the CRAM start-up and parameter-table CNOC sequences, the group
// descriptors (split when they come near 4 KB) and configuration data of the
// generator's data groups in 4 KB blocks on DC0/DC1, HPS data and padding.
// Packing into 4 KB action blocks, hashing and routing come later.
#include <algorithm>
#include <cstring>

#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/assembler/velmar_family_var1_temporaries.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common.h"

namespace {

using SEND = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;
using HEADER = ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMAND_HEADER;

// A group descriptor above this size is split into its actions.
constexpr uint32_t GROUP_DESCRIPTOR_SPLIT_SIZE = 0xF00;
constexpr uint32_t HPS_OCRAM_START = 0xFFE00000;

// A zero-filled tracked array, owned until it is handed to a block list.
velmar::tracked_ptr<uint8_t[]> new_tracked_array(uint32_t size) {
  // A zero size still allocates one byte, so there is always an array to hand over. Callers keep
  // and pass their own size, not this one.
  return velmar::make_tracked_array<uint8_t>(size == 0 ? 1 : size);
}

// A tracked 4 KB block of `count` bytes from `from` and zeros after them
// (written once, not zero-filled first).
uint8_t* new_4k_block(const uint8_t* from, uint32_t count) {
  // `count` must not be above _4K_SIZE_. split_into_4k_blocks and split_group_data never pass more
  // than min(_4K_SIZE_, remaining).
  auto block = velmar::make_tracked_array_for_overwrite<uint8_t>(_4K_SIZE_);
  std::memcpy(block.get(), from, count);
  // Only the tail is cleared, because the array was not zero-filled. For count 100, bytes 0..99
  // come from `from` and the remaining _4K_SIZE_ - 100 bytes become zero.
  std::memset(block.get() + count, 0, _4K_SIZE_ - count);
  // The tracked array gives up ownership here. The caller passes the pointer on to add_bitstream
  // through add_data_blocks.
  return velmar::hand_over(block);
}

// The kind of an action code inside a descriptor; "UNKNOWN_ACTION" for a code
// the ACTION category does not name.
std::string action_kind(uint32_t code) {
  static const std::string unknown = "UNKNOWN_ACTION";
  // An unnamed code comes back as a name that begins with "UNKNOWN_ACTION {". The prefix test
  // below folds all such names into the single string "UNKNOWN_ACTION", so the kind checks and
  // messages in the splitters see one fixed value.
  std::string name = get_category_enum_name("ACTION", code, true, unknown);
  return name.rfind(unknown + " {", 0) == 0 ? unknown : name;
}

// An action needs at least its 8-byte header (code dword and size dword). It must fit in one 4 KB
// block and be dword aligned. For example, 0x10 passes, while 6, 0x0E and 0x1004 fail the check.
void check_descriptor_action_size(uint32_t size, uint32_t offset, const std::string& kind) {
  VELMAR_CHECK_F(size >= 8 && size <= _4K_SIZE_ && (size % 4) == 0, "Illegal action size %d at offset %d [Action: %s]",
                 size, offset, kind.c_str());
}

void info_line(uint32_t indentation, const char* text, const char* argument = "") {
  // Progress lines are recorded only when running as the standalone executable; otherwise nothing
  // is printed.
  if (VELMAR_SETTING_MGR::is_standalone_exe()) record_message(nullptr, 0, indentation, text, argument);
}

// The element as its element class; another class is an internal error.
template <class T>
T* typed_action(ZUL_COMMON_XML_ELEMENT* element) {
  // A null cast result means the element class does not match its sub-class kind, and the check
  // stops the run.
  auto* typed = dynamic_cast<T*>(element);
  VELMAR_CHECK(typed != nullptr, "action != nullptr");
  return typed;
}

// The actions that only encode their element into the block list; false
// when the element is none of them.
bool create_plain_action(ZUL_COMMON_XML_ELEMENT* element, std::vector<VELMAR_BITSTREAM_BLOCK>& blocks) {
  // The first switch only accepts the listed kinds and prints their progress line. Any other kind
  // returns false, so add_action_element can let the caller try the data, parameter-table and
  // other handlers.
  const ZUL_COMMON_XML_ENUM kind = element->get_sub_class_type();
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION:
    case ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION:
    case ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION:
    case ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION:
    case ZUL_COMMON_XML_ENUM_CONFIG_PIN_ACTION:
    case ZUL_COMMON_XML_ENUM_SEND_REDUNDANCY_ACTION:
    case ZUL_COMMON_XML_ENUM_OPERATION_ACTION:
    case ZUL_COMMON_XML_ENUM_COMMENT_ACTION:
    case ZUL_COMMON_XML_ENUM_FUSE_FILTER_ACTION:
    case ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION:
    case ZUL_COMMON_XML_ENUM_GENERIC_ACTION:
    case ZUL_COMMON_XML_ENUM_NOP:
      info_line(1, "Action %s", zul_xml_enum_name(kind));
      break;
    default:
      return false;
  }
  // Every case here is one that the first switch accepted. The default is therefore reached only
  // by NOP, which prints its line but adds no block.
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION:
      VELMAR_COMMON_ACTION::create_cnoc_delay_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(element), blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION:
    case ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION:
      VELMAR_COMMON_ACTION::create_no_child_no_attribute_action(element, blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION:
      VELMAR_COMMON_ACTION::create_interrupt_wait_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(element), blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_CONFIG_PIN_ACTION:
      VELMAR_COMMON_ACTION::create_config_pin_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_PIN_ACTION>(element), blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_SEND_REDUNDANCY_ACTION:
      VELMAR_COMMON_ACTION::create_send_redundancy_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SEND_REDUNDANCY_ACTION>(element), blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_OPERATION_ACTION:
      VELMAR_COMMON_ACTION::create_operation_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION>(element), blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_COMMENT_ACTION:
      VELMAR_COMMON_ACTION::create_comment_action(typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMENT_ACTION>(element),
                                                  blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_FUSE_FILTER_ACTION:
      VELMAR_COMMON_ACTION::create_fuse_filter_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FUSE_FILTER_ACTION>(element), blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION:
      VELMAR_COMMON_ACTION::create_test_jtag_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(element), blocks);
      return true;
    case ZUL_COMMON_XML_ENUM_GENERIC_ACTION:
      VELMAR_COMMON_ACTION::create_generic_action(typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_GENERIC_ACTION>(element),
                                                  blocks);
      return true;
    default:  // NOP
      return true;
  }
}

}  // namespace

// Keyed by the parameter-table element kind. add_param_table_element treats a kind missing from
// this map as not a parameter table, and passes the row's cnt_kind on to add_param_table.
const std::map<uint32_t, VELMAR_FAMILY_VAR1::PARAM_TABLE_ROW> VELMAR_FAMILY_VAR1::VELMAR_PARAM_TABLE_MAP = {
    {ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, {"IO", ZUL_COMMON_XML_ENUM_IO, ZUL_COMMON_XML_ENUM_IO_CSR}},
    {ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, {"UIB", ZUL_COMMON_XML_ENUM_UIB, ZUL_COMMON_XML_ENUM_UIB_CSR}},
    // The DIB table's CSR data is its BBUS data.
    {ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE, {"DIB", ZUL_COMMON_XML_ENUM_DIB, ZUL_COMMON_XML_ENUM_DIB_BBUS}},
    // The fourth kind is served as AIB.
    {ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE, {"AIB", ZUL_COMMON_XML_ENUM_AIB, ZUL_COMMON_XML_ENUM_AIB_CSR}},
};

// ---------------------------------------------------------------------------
// Appending blocks.

void VELMAR_FAMILY_VAR1::add_bitstream(uint32_t size, uint8_t* data, VELMAR_BISTREAM_BLOCK_TYPE type,
                                       bool pause_point, const std::string& name) {
  // Only the hash chain and the encryption engine make these.
  VELMAR_CHECK_F(type != VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK && type != VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK &&
                     type != VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK &&
                     type != VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK &&
                     type != VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK && type != VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK,
                 "Invalid type %08X in add_bitstream()", static_cast<uint32_t>(type));
  // Appends one block at the end of the current section list, so blocks stay in call order. Every
  // helper in this file adds its blocks through here. The list takes over the raw pointer, so
  // callers hand over their tracked arrays before they call. The types rejected above may not come
  // through this path, and the section list must already be set.
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  m_section_bitstream->emplace_back(type, size, data, pause_point, name);
}

void VELMAR_FAMILY_VAR1::add_data_blocks(std::vector<uint8_t*>& data, std::vector<FBGEN_BK_BLOCK_ROUTING>& routing,
                                         const std::string& data_name) {
  // `data` and `routing` are parallel: entry i of routing tells which data channel receives block
  // i.
  VELMAR_CHECK(data.size() > 0 && data.size() == routing.size(), "data.size() > 0 && data.size() == routing.size()");
  // Only the two data FIFOs are legal here, so a routing entry can be mapped directly to DC0 or
  // DC1.
  for (FBGEN_BK_BLOCK_ROUTING r : routing) {
    VELMAR_CHECK(r == FBGEN_BLOCK_ROUTING_FIFO0 || r == FBGEN_BLOCK_ROUTING_FIFO1,
                 "*j == FBGEN_BLOCK_ROUTING_FIFO0 || *j == FBGEN_BLOCK_ROUTING_FIFO1");
  }
  // Hex firmware becomes fixed data blocks without a name. Every other data name becomes config
  // data blocks that carry that name.
  const bool firmware = data_name == "HEX_FIRMWARE";
  for (size_t i = 0; i < data.size(); ++i) {
    const bool dc0 = routing[i] == FBGEN_BLOCK_ROUTING_FIFO0;
    VELMAR_BISTREAM_BLOCK_TYPE type =
        firmware ? (dc0 ? VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK : VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK)
                 : (dc0 ? VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK : VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK);
    // Each block is a full _4K_SIZE_, because split_into_4k_blocks and split_group_data zero-pad
    // the last piece of every channel.
    add_bitstream(_4K_SIZE_, data[i], type, false, firmware ? "" : data_name);
    // The pointer now belongs to the section list. The entry is cleared so that the vector no
    // longer refers to it.
    data[i] = nullptr;
  }
  // Both vectors are emptied, so the caller can reuse them for the next group.
  data.clear();
  routing.clear();
}

void VELMAR_FAMILY_VAR1::split_into_4k_blocks(const uint8_t* buffer, uint32_t size, std::vector<uint8_t*>& out) {
  // Cuts the buffer into padded 4 KB pieces. For example, size 9000 gives pieces of 4096, 4096 and
  // 808 bytes, with the last one zero-padded to 4096. Size 0 adds nothing.
  for (uint32_t offset = 0; offset < size; offset += _4K_SIZE_) {
    out.push_back(new_4k_block(buffer + offset, std::min(_4K_SIZE_, size - offset)));
  }
}

uint8_t* VELMAR_FAMILY_VAR1::channel_buffer(uint32_t channel, uint32_t size) {
  // There is one buffer per channel, reused from group to group. It only ever grows, so bytes past
  // the current size may still hold an earlier group's data. Callers read only `size` bytes.
  CHANNEL_BUFFER& buffer = m_channel_buffers[channel];
  if (buffer.size < size) {
    // The old array is released before the larger one is allocated, so both are not held at the
    // same time.
    buffer.bytes.reset();
    buffer.bytes = velmar::make_tracked_array_for_overwrite<uint8_t>(size);  // the group fills what is used
    buffer.size = size;
  }
  return buffer.bytes.get();
}

void VELMAR_FAMILY_VAR1::append_routing(std::vector<FBGEN_BK_BLOCK_ROUTING>& routing, uint32_t count,
                                        bool first_channel) {
  // Adds `count` equal entries: FIFO0 for channel 0 and FIFO1 for channel 1.
  routing.insert(routing.end(), count, first_channel ? FBGEN_BLOCK_ROUTING_FIFO0 : FBGEN_BLOCK_ROUTING_FIFO1);
}

void VELMAR_FAMILY_VAR1::split_group_data(FBGEN_IGROUP* group, std::vector<uint8_t*>& data,
                                          std::vector<FBGEN_BK_BLOCK_ROUTING>& routing, bool record_sizes,
                                          bool record_encryption_info) {
  // Copies each non-empty channel of the group into that channel's reused buffer, then turns the
  // channels into padded 4 KB blocks. `data` and `routing` end up the same length and in the order
  // the blocks will be added.
  VELMAR_CHECK(group != nullptr, "group != nullptr");
  uint32_t sizes[2] = {0, 0};
  const uint8_t* buffers[2] = {nullptr, nullptr};
  uint32_t largest = 0;
  uint32_t channels = 0;
  for (uint32_t channel = 0; channel < 2; ++channel) {
    const uint32_t size = group->get_channel_data_size(channel);
    // An empty channel contributes neither blocks, sizes nor encryption info.
    if (size == 0) continue;
    uint8_t* thread_data = channel_buffer(channel, size);
    group->copy_channel_data(thread_data, size, channel);
    sizes[channel] = size;
    buffers[channel] = thread_data;
    largest = std::max(largest, size);
    ++channels;
    // Hex firmware keeps one size entry per non-empty channel, in channel order.
    if (record_sizes) m_hex_firmware_data_sizes.push_back(size);
    // Config data groups record the byte count of each channel against that channel's config block
    // type.
    if (record_encryption_info) {
      add_encryption_data_info(channel == 0 ? VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK : VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK,
                               size);
    }
  }
  VELMAR_CHECK(channels > 0 && largest > 0, "data_size.size() > 0 && largest_thread_size > 0 && thread_data != nullptr");
  // This is the block count of the larger channel, rounded up. For example, largest 9000 gives
  // (9000 + 4095) / 4096 = 3.
  const uint32_t n = (largest + _4K_SIZE_ - 1) / _4K_SIZE_;
  if (channels == 1) {
    // With one channel, whichever buffer was filled decides both the source and the routing of all
    // n blocks.
    const uint32_t channel = buffers[0] != nullptr ? 0 : 1;
    split_into_4k_blocks(buffers[channel], sizes[channel], data);
    append_routing(routing, n, channel == 0);
  } else if (largest <= _4K_SIZE_) {
    // When both channels fit in one block each, the result is the DC0 block followed by the DC1
    // block.
    for (uint32_t channel = 0; channel < 2; ++channel) {
      split_into_4k_blocks(buffers[channel], sizes[channel], data);
      append_routing(routing, 1, channel == 0);
    }
  } else {
    // Both channels take turns, block by block, so that neither waits for the other.
    for (uint32_t k = 0; k < n; ++k) {
      for (uint32_t channel = 0; channel < 2; ++channel) {
        const uint32_t offset = k * _4K_SIZE_;
        // A channel that is already used up is skipped in the later rounds, while the longer
        // channel goes on alone.
        if (sizes[channel] <= offset) continue;
        data.push_back(new_4k_block(buffers[channel] + offset, std::min(_4K_SIZE_, sizes[channel] - offset)));
        append_routing(routing, 1, channel == 0);
      }
    }
  }
  VELMAR_CHECK(data.size() > 0 && data.size() == routing.size(),
               "group_data.size() > 0 && group_data.size() == group_routing.size()");
}

bool VELMAR_FAMILY_VAR1::is_2d_compression_enabled(bool enabled, const std::string& data_name,
                                                   ZUL_COMMON_XML_ENUM two_d, bool /*semi_allowed*/,
                                                   ZUL_COMMON_XML_ENUM* mode) {
  // The mode is reported even when compression is off, so callers can log the requested setting.
  if (mode != nullptr) *mode = two_d;
  if (!enabled) return false;
  // CRAM accepts ON, TARGET_ON and ADVANCE_ON, plus their three CRAM_ONLY forms. Any other value,
  // including the ERAM_ONLY ones, gives false.
  if (data_name == "CRAM") {
    return two_d == ZUL_COMMON_XML_ENUM_ON || two_d == ZUL_COMMON_XML_ENUM_TARGET_ON ||
           two_d == ZUL_COMMON_XML_ENUM_ADVANCE_ON || two_d == ZUL_COMMON_XML_ENUM_CRAM_ONLY_ON ||
           two_d == ZUL_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON || two_d == ZUL_COMMON_XML_ENUM_CRAM_ONLY_ADVANCE_ON;
  }
  // ERAM accepts ON, TARGET_ON, ADVANCE_ON, ERAM_ONLY_ON and ERAM_ONLY_TARGET_ON.
  if (data_name == "ERAM") {
    return two_d == ZUL_COMMON_XML_ENUM_ON || two_d == ZUL_COMMON_XML_ENUM_TARGET_ON ||
           two_d == ZUL_COMMON_XML_ENUM_ADVANCE_ON || two_d == ZUL_COMMON_XML_ENUM_ERAM_ONLY_ON ||
           two_d == ZUL_COMMON_XML_ENUM_ERAM_ONLY_TARGET_ON;
  }
  // Data names other than CRAM and ERAM never use 2D compression.
  return false;
}

// ---------------------------------------------------------------------------
// Group descriptors.

void VELMAR_FAMILY_VAR1::add_group_descriptor(FBGEN_IGROUP* group, std::vector<uint8_t>& post_descriptor) {
  // Puts the group's descriptor in the section list. It goes as one block when small; otherwise it
  // is split action by action, each action an 8-byte header (code dword, then size dword) plus
  // body. Any tail that must follow the data is returned in `post_descriptor` for
  // add_post_group_descriptor. The loop and the final check rely on offset +
  // post_descriptor.size() covering the descriptor exactly.
  static const std::string SECTOR_GROUP_ACTION = "SECTOR_GROUP_ACTION";
  post_descriptor.clear();
  const uint32_t desc_size = group->get_descriptor_size();
  VELMAR_CHECK(desc_size >= 8 && (desc_size % 4) == 0, "desc_size >= 8 && (desc_size % 4) == 0");
  auto desc_owner = new_tracked_array(desc_size);
  uint8_t* desc = desc_owner.get();
  group->copy_descriptor(desc, desc_size);
  // A descriptor of up to 0xF00 bytes goes in unchanged as one hashable action block.
  if (desc_size <= GROUP_DESCRIPTOR_SPLIT_SIZE) {
    add_bitstream(desc_size, velmar::hand_over(desc_owner), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
    return;
  }
  record_message(m_messages, 1, 0,
                 "GroupDescriptor size (%d Bytes) exceeds (or almost) 4K Bytes. Try to split the action starting "
                 "from front",
                 desc_size);
  // Setup-decompression and HPS download actions may not sit inside a group descriptor. Such an
  // action stops the run instead of being split out.
  auto check_kind = [](const std::string& kind, const char* where) {
    VELMAR_CHECK_F(kind != "SETUP_DECOMP_ACTION" && kind != "HPS_DOWNLOAD_ACTION",
                   "Should not expect there is SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in %s, but found %s", where,
                   kind.c_str());
  };
  uint32_t offset = 0;
  // post_descriptor is non-empty only once a tail has been set aside. The loop then ends as soon
  // as everything before that tail has been emitted.
  while (offset + post_descriptor.size() < desc_size) {
    VELMAR_CHECK(offset + 8 <= desc_size, "(offset + 8) <= desc_size");
    const std::string kind = action_kind(get_dword(desc + offset));
    uint32_t action_size = get_dword(desc + offset + 4);
    check_descriptor_action_size(action_size, offset, kind);
    check_kind(kind, "GroupDescriptor");
    // A SECTOR_GROUP_ACTION that is not the last action starts the backward split. Everything from
    // here through the last SECTOR_GROUP_ACTION becomes one block.
    if (kind == SECTOR_GROUP_ACTION && offset + action_size < desc_size) {
      record_message(m_messages, 1, 0, "Early termination of action splitting because found SECTOR_GROUP_ACTION (%d Bytes)",
                     action_size);
      record_message(m_messages, 1, 0, "Try to split the action starting from back");
      // The sector groups stay together; what follows the last one goes after the data.
      uint32_t walk = offset + action_size;
      uint32_t backward_offset = 0;
      while (walk < desc_size) {
        VELMAR_CHECK(walk + 8 <= desc_size, "(offset + 8) <= desc_size");
        const std::string next_kind = action_kind(get_dword(desc + walk));
        const uint32_t next_size = get_dword(desc + walk + 4);
        check_descriptor_action_size(next_size, walk, next_kind);
        check_kind(next_kind, "Group descriptor");
        // backward_offset counts the bytes after the most recent SECTOR_GROUP_ACTION. Each new
        // sector group resets it to 0, so it ends as the size of the tail behind the last one.
        backward_offset = next_kind == SECTOR_GROUP_ACTION ? 0 : backward_offset + next_size;
        walk += next_size;
      }
      VELMAR_CHECK(walk == desc_size, "backward_offset == desc_size");
      // Worked example with desc_size 0x1400, made of A 0x100, SG 0x800, SG 0x400, B 0x200 and C
      // 0x500. A is split first, so offset is 0x100. At the first SG the walk gives
      // backward_offset 0x700, so action_size = 0x1400 - 0x700 - 0x100 = 0xC00. B and C then go to
      // post_descriptor, and offset becomes 0xD00.
      action_size = desc_size - backward_offset - offset;
      // When the last action is itself a SECTOR_GROUP_ACTION, the whole rest becomes one block. It
      // must still pass the 4 KB check below.
      if (backward_offset == 0) {
        record_message(m_messages, 1, 0, "No action can be splitted from back");
      } else {
        post_descriptor.assign(desc + desc_size - backward_offset, desc + desc_size);
        VELMAR_CHECK(backward_offset, "backward_offset");
        VELMAR_CHECK(offset + action_size + backward_offset == desc_size,
                     "(offset + action_size + backward_offset) == desc_size");
      }
    }
    record_message(m_messages, 1, 0, "Split %s from GroupDescriptor (%d Bytes)", kind.c_str(), action_size);
    // The size is checked again because the merged sector-group block can exceed what a single
    // action may hold.
    check_descriptor_action_size(action_size, offset, kind);
    VELMAR_CHECK(offset + action_size <= desc_size, "(offset + action_size) <= desc_size");
    auto piece = new_tracked_array(action_size);
    std::memcpy(piece.get(), desc + offset, action_size);
    add_bitstream(action_size, velmar::hand_over(piece), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
    offset += action_size;
  }
  VELMAR_CHECK(offset + post_descriptor.size() == desc_size,
               "(offset + DWORD(post_desc_data.size())) == desc_size");
}

void VELMAR_FAMILY_VAR1::add_post_group_descriptor(const std::vector<uint8_t>& post_descriptor) {
  // Called after the group's data blocks. It re-walks the tail set aside by add_group_descriptor
  // and adds each action as its own hashable block.
  record_message(m_messages, 1, 0, "Add post-GroupDescriptor after config data");
  const uint32_t desc_size = static_cast<uint32_t>(post_descriptor.size());
  uint32_t offset = 0;
  while (offset < desc_size) {
    VELMAR_CHECK(offset + 8 <= desc_size, "(offset + 8) <= DWORD(post_desc_data.size())");
    const std::string kind = action_kind(get_dword(post_descriptor.data() + offset));
    const uint32_t action_size = get_dword(post_descriptor.data() + offset + 4);
    check_descriptor_action_size(action_size, offset, kind);
    // The tail never holds a SECTOR_GROUP_ACTION, since backward_offset restarts after every one.
    VELMAR_CHECK_F(kind != "SECTOR_GROUP_ACTION" && kind != "SETUP_DECOMP_ACTION" && kind != "HPS_DOWNLOAD_ACTION",
                   "Should not expect there is SECTOR_GROUP_ACTION, SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in "
                   "Group descriptor, but found %s",
                   kind.c_str());
    record_message(m_messages, 1, 0, "Add %s to post-GroupDescriptor (%d Bytes)", kind.c_str(), action_size);
    VELMAR_CHECK(offset + action_size <= desc_size, "(offset + action_size) <= desc_size");
    auto piece = new_tracked_array(action_size);
    std::memcpy(piece.get(), post_descriptor.data() + offset, action_size);
    add_bitstream(action_size, velmar::hand_over(piece), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
    offset += action_size;
  }
  // The tail must consist of whole actions whose sizes sum exactly to its length.
  VELMAR_CHECK(offset == desc_size, "offset == DWORD(post_desc_data.size())");
}

// ---------------------------------------------------------------------------
// Children with their own steps.

void VELMAR_FAMILY_VAR1::add_main_descriptor(ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR* descriptor) {
  // The main descriptor is taken whole from the generator's "BK_MAIN_DESCR" block 0. A second main
  // descriptor in the same tracker fails the checks below.
  VELMAR_CHECK(descriptor != nullptr, "descriptor != nullptr");
  VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
  VELMAR_CHECK(m_tracker->main_descriptor == nullptr, "m_tracker->main_descriptor == nullptr");
  m_tracker->main_descriptor = descriptor;
  info_line(1, "Main descriptor ...");
  VELMAR_CHECK(!m_tracker->found_main_descriptor, "!m_tracker->found_main_descriptor");
  VELMAR_CHECK(m_generator != nullptr, "m_generator != nullptr");
  FBGEN_IBLOCK* main_desc_block = m_generator->get_block("BK_MAIN_DESCR", 0);
  VELMAR_CHECK(main_desc_block != nullptr, "main_desc_block != nullptr");
  // The generator block must be exactly one 4 KB block, because it is copied into a _4K_SIZE_
  // array.
  VELMAR_CHECK(main_desc_block->get_data_size() == _4K_SIZE_, "main_descr_size == _4K_SIZE_");
  auto data = new_tracked_array(_4K_SIZE_);
  main_desc_block->copy_data(data.get());
  add_bitstream(_4K_SIZE_, velmar::hand_over(data), VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, false, "");
  // Without the signature attribute, only the main descriptor block is added.
  if (!descriptor->attribute.signature) return;
  info_line(2, "Auto insert signature descriptor ...");
  VELMAR_CHECK(!m_tracker->found_signature_descriptor, "!m_tracker->found_signature_descriptor");
  // The signature descriptor is added as a zero-filled 4 KB block directly after the main
  // descriptor.
  auto signature = new_tracked_array(_4K_SIZE_);
  add_bitstream(_4K_SIZE_, velmar::hand_over(signature), VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, false, "");
  m_tracker->found_signature_descriptor = true;
  // The encryption data info block follows only when INI switch 9 is set and a hash other than OFF
  // or SHA_NONE is in use.
  if (ZUL_COMMON_INI::get_boolean(9, false) && m_tracker->hash != ZUL_COMMON_XML_ENUM_OFF &&
      m_tracker->hash != ZUL_COMMON_XML_ENUM_SHA_NONE) {
    add_encryption_data_info_block();
  }
}

// The encoder adds the HPS download action blocks directly to the section list and fills
// `hps_data` with 4 KB data blocks. The returned size is recorded as encryption info before the
// data blocks follow on DC0.
void VELMAR_FAMILY_VAR1::add_hps_download(ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION* action) {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  // The compressed blocks are tracked: on a failure they go with the other tracked blocks.
  std::vector<uint8_t*> hps_data;
  const uint32_t size = VELMAR_COMMON_ACTION::create_hps_download_action(
      action, *m_section_bitstream, hps_data, &VELMAR_FAMILY_VAR1::hps_handoff_callback,
      &VELMAR_FAMILY_VAR1::hps_ddr_data_callback, &VELMAR_FAMILY_VAR1::hps_bootloader_callback, this,
      m_argument->family_pcf, _4K_SIZE_, HPS_OCRAM_START);
  // A download that produced no data blocks stops the run.
  VELMAR_CHECK(hps_data.size(), "hps_data.size()");
  add_encryption_data_info(VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, size);
  // Every HPS data block is added as a full 4 KB DC0 block, after the action blocks and in encoder
  // order.
  for (uint8_t* block : hps_data) add_bitstream(_4K_SIZE_, block, VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, false, "");
}

// Expands ERAM_ABORT into three actions, built from temporary elements: a request CNOC send, a
// CNOC delay and a flush CNOC send.
void VELMAR_FAMILY_VAR1::add_eram_abort(ZUL_COMMON_XML_FBGEN_ASSEMBLER_ERAM_ABORT* eram_abort, bool bitstream_run) {
  info_line(1,
            "%s consists of CNOC_SEND's ERAM_ABORT_REQUEST action, CNOC_DELAY action and CNOC_SEND's "
            "ERAM_ABORT_FLUSH action",
            "ERAM_ABORT");
  VELMAR_CHECK(eram_abort != nullptr, "eram_abort != nullptr");
  // A bitstream run must give x and y for a unicast address. A firmware pre-create run must leave
  // both empty, and then sends multicast.
  if (bitstream_run) {
    VELMAR_CHECK(!eram_abort->is_attribute_empty("x") && !eram_abort->is_attribute_empty("y"),
                 "!eram_abort->is_attribute_empty(\"x\") && !eram_abort->is_attribute_empty(\"y\")");
  } else {
    VELMAR_CHECK(eram_abort->is_attribute_empty("x") && eram_abort->is_attribute_empty("y"),
                 "eram_abort->is_attribute_empty(\"x\") && eram_abort->is_attribute_empty(\"y\")");
  }
  // Both sends share the sector type and the command header addressed from the element's x and y.
  // They differ only in format and in the header attributes set afterwards.
  auto make_send = [&](velmar::temporary_elements& temporaries, ZUL_COMMON_XML_ENUM format) {
    auto* send = temporaries.make<SEND>(ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION);
    send->write_attribute_enum("type", ZUL_COMMON_XML_ENUM_SECTOR);
    auto* header = temporaries.make<HEADER>(ZUL_COMMON_XML_ENUM_COMMAND_HEADER);
    VELMAR_COMMON_EXPANSION::set_address(header, header->attribute.xy_address, eram_abort->attribute.x,
                                         eram_abort->attribute.y);
    header->write_attribute_enum("message", bitstream_run ? ZUL_COMMON_XML_ENUM_UNICAST : ZUL_COMMON_XML_ENUM_MULTICAST);
    header->write_attribute_enum("format", format);
    send->add_child(header);
    return std::make_pair(send, header);
  };
  // All temporary elements come from this one object, which stays in scope until both sends are
  // encoded.
  velmar::temporary_elements temporaries;
  auto request = make_send(temporaries, ZUL_COMMON_XML_ENUM_WRINCINT);
  request.first->add_child(temporaries.ipc_data(0x1004));
  add_cnoc_send_action(request.first);
  // The delay is encoded straight into the section list between the two sends, using the element's
  // delay attribute.
  VELMAR_COMMON_ACTION::create_cnoc_delay_action(temporaries.cnoc_delay(eram_abort->attribute.delay),
                                                 *m_section_bitstream);
  auto flush = make_send(temporaries, ZUL_COMMON_XML_ENUM_WRINC);
  flush.second->write_attribute_value("addr_reg", 4);
  flush.second->write_attribute_value("address", 0x2000);
  flush.first->add_child(temporaries.ipc_data(0xF0));
  // The flush carries 0xF0 followed by word_count zero words. For example, word_count 3 gives
  // 0xF0, 0, 0, 0.
  for (uint32_t i = 0; i < eram_abort->attribute.word_count; ++i) flush.first->add_child(temporaries.ipc_data(0));
  add_cnoc_send_action(flush.first);
}

// ---------------------------------------------------------------------------
// The walk over the children.

void VELMAR_FAMILY_VAR1::create_section_bitstream(CHILD_ITERATOR& child, CHILD_ITERATOR end,
                                                  ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                                                  std::vector<FBGEN_IGROUP*>& data_groups,
                                                  ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                                  std::vector<uint8_t*>* firmware_hashes,
                                                  std::vector<STARTUP_RECORD>* cram_startup) {
  // Walks the section's children in document order and stops only at `end`, so `child` equals
  // `end` when the walk returns. Each child is offered to the action handler, then to the database
  // data types, then to the parameter-table map, and last to add_other_element, which fails on any
  // kind it does not know.
  VELMAR_CHECK(fbgen != nullptr, "fbgen != nullptr");
  VELMAR_CHECK(settings != nullptr, "settings != nullptr");
  // A bitstream run and a firmware pre-create run differ in which outputs must be present;
  // check_section_walk enforces this.
  const bool bitstream_run = check_section_walk(fbgen, data_groups, firmware_hashes, cram_startup);
  // The per-section trackers for the last data type and the CRAM start-up count restart for every
  // section.
  m_last_data_type.clear();
  m_last_codebook_data_type.clear();
  m_cram_startup_placed = 0;
  const bool test_mode = velmar::generator_cnoc_test_mode(m_generator);
  // CASTING actions use the first fw_file's type. Without any fw_file, the type is INVALID.
  const auto default_cnt_type =
      fbgen->fw_file.empty() ? ZUL_COMMON_XML_ENUM__INVALID__ : fbgen->fw_file.front()->attribute.type;
  // The data and hex firmware children consume data_groups in order through this iterator.
  std::vector<FBGEN_IGROUP*>::iterator group_iter = data_groups.begin();

  for (; child != end; ++child) {
    ZUL_COMMON_XML_ELEMENT* element = *child;
    VELMAR_CHECK(element != nullptr, "action != nullptr");
    if (add_action_element(element, fbgen, bitstream_run, test_mode, default_cnt_type)) continue;
    const char* kind_name = zul_xml_enum_name(element->get_sub_class_type());
    if (database_has_data_type(kind_name)) {
      add_data_element(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA*>(element), kind_name, data_groups,
                       group_iter, settings, cram_startup);
      continue;
    }
    if (add_param_table_element(element)) continue;
    add_other_element(element, data_groups, group_iter);
  }
  // Each data group must have been used by exactly one child.
  VELMAR_CHECK(group_iter == data_groups.end(), "group_iter == fbgen_data_groups.end()");
  // In a bitstream run, every CRAM start-up record must have been placed by the CRAM group
  // descriptors.
  VELMAR_CHECK(cram_startup == nullptr || cram_startup->size() == 0, "cram_startup->size() == 0");
}

bool VELMAR_FAMILY_VAR1::check_section_walk(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                                            const std::vector<FBGEN_IGROUP*>& data_groups,
                                            const std::vector<uint8_t*>* firmware_hashes,
                                            const std::vector<STARTUP_RECORD>* cram_startup) {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
  // The presence of a bitstream child selects the bitstream run. Without one, the run pre-creates
  // the fw_file.
  const bool bitstream_run = !fbgen->bitstream.empty();
  if (bitstream_run) {
    info_line(1, "Create bitstream ...");
    VELMAR_CHECK(firmware_hashes == nullptr, "firmware_hashes == nullptr");
    VELMAR_CHECK(cram_startup != nullptr, "cram_startup != nullptr");
  } else {
    info_line(1, "Pre-create fw_file ...");
    // In a pre-create run there is one data group for each hex firmware child of the first
    // fw_file.
    VELMAR_CHECK(!fbgen->fw_file.empty() && data_groups.size() == fbgen->fw_file.at(0)->hex_firmware.size(),
                 "fbgen_data_groups.size() == fbgen->fw_file.at(0)->hex_firmware.size()");
    VELMAR_CHECK(cram_startup == nullptr, "cram_startup == nullptr");
  }
  return bitstream_run;
}

// Returns true when the child was an action and was encoded. It returns false so that
// create_section_bitstream can try the data and other handlers.
bool VELMAR_FAMILY_VAR1::add_action_element(ZUL_COMMON_XML_ELEMENT* element,
                                            ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, bool bitstream_run,
                                            bool test_mode, ZUL_COMMON_XML_ENUM default_cnt_type) {
  const ZUL_COMMON_XML_ENUM kind = element->get_sub_class_type();
  const char* kind_name = zul_xml_enum_name(kind);
  auto& blocks = *m_section_bitstream;
  auto action_line = [&]() { info_line(1, "Action %s", kind_name); };
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR:
      add_main_descriptor(typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR>(element));
      return true;
    case ZUL_COMMON_XML_ENUM_FIRMWARE:
      action_line();
      place_firmware_blocks(typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE>(element));
      return true;
    case ZUL_COMMON_XML_ENUM_FIXED_ACTION: {
      action_line();
      // A fixed action needs exactly one fw_file.
      VELMAR_CHECK(fbgen->fw_file.size() == 1, "fbgen->fw_file.size() == 1");
      VELMAR_COMMON_ACTION::create_fixed_action(typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION>(element),
                                                blocks, m_firmware_id, m_pause_point_flag, nullptr,
                                                &m_argument->cmd_arg);
      ++m_fixed_action_count;
      const std::string comment = m_argument->cmd_arg.get_argument_value("firmware_comment");
      // A non-empty firmware_comment argument adds a comment action after every fixed action.
      if (!comment.empty()) add_comment_action(comment);
      return true;
    }
    case ZUL_COMMON_XML_ENUM_MULTICAST_ACTION:
    case ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION:
      action_line();
      VELMAR_COMMON_ACTION::create_casting_action(typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION>(element),
                                                  blocks, m_database, m_one_cnoc_mode, test_mode, default_cnt_type,
                                                  __FILE__, __LINE__);
      return true;
    case ZUL_COMMON_XML_ENUM_CNOC_SEND_ACTION:
      action_line();
      add_cnoc_send_action(typed_action<SEND>(element));
      return true;
    case ZUL_COMMON_XML_ENUM_HPS_DOWNLOAD_ACTION:
      action_line();
      add_hps_download(typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION>(element));
      return true;
    case ZUL_COMMON_XML_ENUM_ERAM_ABORT:
      // add_eram_abort checks the cast result itself, so a mismatched class fails there.
      add_eram_abort(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ERAM_ABORT*>(element), bitstream_run);
      return true;
    case ZUL_COMMON_XML_ENUM_INDEXSIZE_ACTION:
      action_line();
      VELMAR_COMMON_ACTION::create_indexsize_action(
          typed_action<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION>(element), blocks, &m_argument->cmd_arg);
      return true;
    default:
      return create_plain_action(element, blocks);
  }
}

// Returns false for any kind missing from VELMAR_PARAM_TABLE_MAP. Otherwise it resolves the
// table's address and adds it.
bool VELMAR_FAMILY_VAR1::add_param_table_element(ZUL_COMMON_XML_ELEMENT* element) {
  const ZUL_COMMON_XML_ENUM kind = element->get_sub_class_type();
  auto param_row = VELMAR_PARAM_TABLE_MAP.find(kind);
  if (param_row == VELMAR_PARAM_TABLE_MAP.end()) return false;
  info_line(1, "%s", zul_xml_enum_name(kind));
  auto* param_table = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE*>(element);
  VELMAR_CHECK(param_table != nullptr, "param_table != nullptr");
  VELMAR_CHECK(!param_table->is_attribute_empty("filepath"), "!param_table->is_attribute_empty(\"filepath\")");
  // The check reports whether the table is addressed by x/y. The database then fills or resolves
  // xy_address under the table's lookup name.
  const bool by_xy = VELMAR_COMMON_ACTION::check_address_xy(param_table, __FILE__, __LINE__);
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  m_database->get_xy_address_info(by_xy, &param_table->attribute.xy_address, lookup_param_table_name(kind));
  const auto& a = param_table->attribute;
  add_param_table(a.xy_address.x, a.xy_address.y, a.source, a.filepath, a.interrupt_wait_time, a.package_size,
                  param_row->second.cnt_kind);
  return true;
}

void VELMAR_FAMILY_VAR1::add_other_element(ZUL_COMMON_XML_ELEMENT* element, std::vector<FBGEN_IGROUP*>& data_groups,
                                           std::vector<FBGEN_IGROUP*>::iterator& group_iter) {
  // Handles the kinds left over after actions, data types and parameter tables. Anything unlisted
  // stops the run.
  const ZUL_COMMON_XML_ENUM kind = element->get_sub_class_type();
  const char* kind_name = zul_xml_enum_name(kind);
  auto& blocks = *m_section_bitstream;
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_HEX_FIRMWARE:
      VELMAR_CHECK(group_iter != data_groups.end(), "group_iter != fbgen_data_groups.end()");
      // Each hex firmware child consumes the next data group, in order.
      add_hex_firmware_group(*group_iter);
      ++group_iter;
      return;
    case ZUL_COMMON_XML_ENUM_DUMMY_PADDING_BLOCK: {
      info_line(1, "Debug %s", kind_name);
      auto* padding = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DUMMY_PADDING_BLOCK*>(element);
      VELMAR_CHECK(padding != nullptr, "dummy_padding_block != nullptr");
      VELMAR_CHECK(padding->attribute.count > 0, "dummy_padding_block->attribute.count > 0");
      // Adds `count` padding blocks. With value "pad", numbering on and count 2, the comments are
      // "pad #0" and "pad #1". An empty value is never numbered.
      for (uint32_t i = 0; i < padding->attribute.count; ++i) {
        std::string comment = padding->value;
        if (!comment.empty() && padding->attribute.numbering) comment += " #" + std::to_string(i);
        VELMAR_COMMON_ACTION::create_dummy_padding_block(comment, blocks, _4K_SIZE_);
      }
      return;
    }
    case ZUL_COMMON_XML_ENUM_IF_ACTION:
      info_line(1, "Action %s", kind_name);
      VELMAR_COMMON_ACTION::create_if_action(dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION*>(element), blocks);
      return;
    case ZUL_COMMON_XML_ENUM_IF_ACTION_END:
      // Closes the most recent IF action already in the block list; the end marker itself adds no
      // block.
      VELMAR_COMMON_ACTION::update_if_action(blocks);
      return;
    // FLUSH only prints its progress line and adds no block.
    case ZUL_COMMON_XML_ENUM_FLUSH:
      info_line(1, "Action %s", kind_name);
      return;
    case ZUL_COMMON_XML_ENUM_CONFIG_TNM_ESRAM_ACTION:
      VELMAR_COMMON_ACTION::create_config_tnm_esram_action(
          dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_TNM_ESRAM_ACTION*>(element), blocks);
      return;
    case ZUL_COMMON_XML_ENUM_VERIFY_HASH_ACTION:
      info_line(1, "Action %s", kind_name);
      VELMAR_COMMON_ACTION::create_verify_hash_action(
          dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION*>(element), blocks);
      return;
    default:
      VELMAR_FAIL_F("Unsupported child element %s", kind_name);
  }
}

// The hex firmware descriptor is added whole, with no size split. Its data follows as fixed data
// blocks on DC0/DC1, and each channel size is recorded in m_hex_firmware_data_sizes.
void VELMAR_FAMILY_VAR1::add_hex_firmware_group(FBGEN_IGROUP* group) {
  info_line(1, "Hex firmware descriptor...");
  const uint32_t desc_size = group->get_descriptor_size();
  VELMAR_CHECK(desc_size != 0, "desc_size != 0 && desc_data != nullptr");
  auto desc = new_tracked_array(desc_size);
  group->copy_descriptor(desc.get(), desc_size);
  add_bitstream(desc_size, velmar::hand_over(desc), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  info_line(1, "Hex firmware data...");
  std::vector<uint8_t*> data;
  std::vector<FBGEN_BK_BLOCK_ROUTING> routing;
  split_group_data(group, data, routing, true, false);
  add_data_blocks(data, routing, "HEX_FIRMWARE");
}

// Inserts any automatic setup actions and the sector list a data type needs. It then adds the
// group descriptor, the data blocks and any post-descriptor tail, and consumes one data group.
void VELMAR_FAMILY_VAR1::add_data_element(ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* element, const std::string& data_name,
                                          std::vector<FBGEN_IGROUP*>& data_groups,
                                          std::vector<FBGEN_IGROUP*>::iterator& group_iter,
                                          ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* settings,
                                          std::vector<STARTUP_RECORD>* cram_startup) {
  VELMAR_CHECK(!data_name.empty(), "!data_name.empty()");
  // BRAM and XCVR without a remaining group are skipped without consuming a group. Every other
  // data name needs one.
  if (group_iter == data_groups.end() && (data_name == "BRAM" || data_name == "XCVR")) {
    record_message(m_messages, 1, 0, "Skip generation for %s", data_name.c_str());
    return;
  }
  const auto& s = settings->attribute;
  const uint8_t flags = m_tracker->data_flags;
  // Bit 0 of data_flags is checked against the CRAM 2D modes and bit 1 against the ERAM modes.
  // Either match adds the library setup and the generator-wide decompression setup.
  if (s.compression && (((flags & 1) != 0 && is_2d_compression_enabled(true, "CRAM", s.two_d_compression, false, nullptr)) ||
                        ((flags & 2) != 0 && is_2d_compression_enabled(true, "ERAM", s.two_d_compression, false, nullptr)))) {
    record_message(m_messages, 1, 0, "Auto-insert SETUP_LIBRARIES + SETUP_DECOMP actions and lib data for 2D compression");
    create_setup_libraries_action();
    insert_decompression_setup(m_generator, nullptr, "");
  }
  // S4 setup uses only the CRAM bit. It is added under FULL SDM with S4 on, or whenever S4 is
  // FRAGMENTED.
  if ((flags & 1) != 0 && ((m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL && s.enable_s4 == ZUL_COMMON_XML_ENUM_ON) ||
                           s.enable_s4 == ZUL_COMMON_XML_ENUM_FRAGMENTED)) {
    record_message(m_messages, 1, 0, "Auto-insert S4_SETUP actions");
    create_setup_s4_action(m_generator);
  }
  // Clearing the flags keeps the checks above from firing again for later data elements, unless
  // the flags are set anew.
  m_tracker->data_flags = 0;
  insert_decompression_setup(m_generator, nullptr, data_name);

  const bool pr_or_asic = m_tracker->bitstream_type_name == "PR" || m_tracker->bitstream_type_name == "ASIC";
  // BBUS, REGSCAN, and ERAM in PR or ASIC bitstreams need the element's sector info. It is encoded
  // as SECTOR_LIST actions before the data, with 8 for ERAM and 1 otherwise.
  if (data_name == "BBUS" || data_name == "REGSCAN" || (data_name == "ERAM" && pr_or_asic)) {
    VELMAR_CHECK(element != nullptr && element->info.size() != 0,
                 "sector_list_data != nullptr && sector_list_data->info.size() != 0");
    const char* what = data_name == "BBUS" ? "BBUS Clock Network" : (data_name == "REGSCAN" ? "Regscan" : "ERAM (PR/ASIC)");
    record_message(m_messages, 1, 0, "Auto-insert SECTOR_LIST actions for %s", what);
    info_line(2, "Auto-Action SECTOR_LIST");
    VELMAR_COMMON_ACTION::create_sector_list_action(element->info, *m_section_bitstream, m_database, m_one_cnoc_mode,
                                                    velmar::generator_cnoc_test_mode(m_generator),
                                                    data_name == "ERAM" ? 8 : 1);
  }
  VELMAR_CHECK(group_iter != data_groups.end(), "group_iter != fbgen_data_groups.end()");
  FBGEN_IGROUP* group = *group_iter;
  // A group whose own data type uses 2D compression gets a decompression setup built from that
  // group.
  if (s.compression && is_2d_compression_enabled(true, data_name, s.two_d_compression, false, nullptr)) {
    record_message(m_messages, 1, 0, "Auto-insert SETUP_DECOMP action for 2D sector info");
    insert_decompression_setup(nullptr, group, "");
  }
  info_line(1, "%s group data ...", data_name.c_str());
  std::vector<uint8_t> post_descriptor;
  if (s.group_descriptor) {
    if (data_name == "CRAM" && cram_startup != nullptr && !cram_startup->empty()) {
      // Under AGGRESSIVE_ON the first CRAM group also carries the next
      // group's start-up, so that each sector wakes one group ahead.
      const bool two = m_cram_startup == ZUL_COMMON_XML_ENUM_AGGRESSIVE_ON && m_cram_startup_placed == 0;
      // For example, with three start-up records under AGGRESSIVE_ON, the first CRAM group places
      // two and the second places one. Other modes place one per CRAM group.
      for (int i = 0; i < (two ? 2 : 1) && !cram_startup->empty(); ++i) {
        STARTUP_RECORD record = cram_startup->front();
        cram_startup->erase(cram_startup->begin());
        add_bitstream(record.size, record.data, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
      }
      ++m_cram_startup_placed;
    }
    // A tail split off the descriptor is returned in post_descriptor and added after the data.
    add_group_descriptor(group, post_descriptor);
  }
  std::vector<uint8_t*> data;
  std::vector<FBGEN_BK_BLOCK_ROUTING> routing;
  // Config data records encryption info per channel but no firmware sizes.
  split_group_data(group, data, routing, false, true);
  // Called once split_group_data has copied the channel data into the 4 KB blocks.
  release_group_inputs(group);
  add_data_blocks(data, routing, data_name);
  // The tail actions follow the group's data blocks.
  if (!post_descriptor.empty()) add_post_group_descriptor(post_descriptor);
  ++group_iter;
}

// ---------------------------------------------------------------------------
// The places where neighbouring services are connected.

void VELMAR_FAMILY_VAR1::place_firmware_blocks(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE* firmware) {
  // Passes the firmware source and file path, plus the fallback source and path for a failure,
  // with 0 as the last argument.
  VELMAR_CHECK(firmware != nullptr, "firmware != nullptr");
  add_firmware_blocks(firmware->attribute.source, firmware->attribute.filepath, firmware->attribute.source_if_fail,
                      firmware->attribute.filepath_if_fail, 0);
}
