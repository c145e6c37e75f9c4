// velmar_family_var1_setup_actions: the set-up actions that the family
// assembler inserts by itself while it builds a section's block list: the
// SETUP_LIBRARIES_ACTION pair, the SETUP_DECOMP_ACTIONs (GZIP codebook, 2D
// library, 2D sector information) with the set-up data blocks they announce,
// and the SETUP_S4_ACTION. The payloads come from the generator; this unit
// only frames them. Each action is appended as one block of its own size.
#include <cstring>

#include "velmar/core/velmar_common.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar_owner.h"
#include "zul_npcf.h"

namespace {

// Direction 0 is named WEST, and any other value EAST.
const char* direction_name(uint32_t direction) { return direction == 0 ? "WEST" : "EAST"; }

// A zero-filled tracked array of `size` bytes, owned until it is handed to a block list.
velmar::tracked_ptr<uint8_t[]> new_tracked_array(uint32_t size) { return velmar::make_tracked_array<uint8_t>(size); }

}  // namespace

// Appends two actions, one per direction. Each has a dword for the action, size and direction at
// 0, 4 and 8, then 16-bit sizes for libraries 0 to 3 at 12 to 19 and a dword for library 4 at 20.
// With FULL SDM, two generator words follow at 24 and 28, giving 32 bytes instead of 24.
void VELMAR_FAMILY_VAR1::create_setup_libraries_action() {
  static const uint32_t SETUP_LIBRARIES_ACTION = get_category_enum_value("ACTION", "SETUP_LIBRARIES_ACTION");
  VELMAR_CHECK(m_generator != nullptr, "m_generator != nullptr");
  const uint32_t lib_count = m_generator->get_library_count();
  // The layout has room for five library sizes at most.
  VELMAR_CHECK(lib_count <= 5, "lib_count <= 5");
  const bool full = m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL;
  const uint32_t size = full ? 32 : 24;
  for (uint32_t direction = 0; direction < 2; ++direction) {
    if (VELMAR_SETTING_MGR::is_standalone_exe()) {
      record_message(nullptr, 0, 2, "Auto-Action SETUP_LIBRARIES_ACTION (%s)", direction_name(direction));
    }
    auto owner = new_tracked_array(size);
    uint8_t* data = owner.get();
    put_dword(data, SETUP_LIBRARIES_ACTION);
    put_dword(data + 4, size);
    put_dword(data + 8, direction);
    // Unused library fields keep the zero fill of the tracked array.
    for (uint32_t j = 0; j < lib_count; ++j) {
      const uint32_t library_size = m_generator->get_library_size(j);
      // Libraries 0 to 3 have 16-bit fields: larger sizes keep their low half.
      if (j < 4) {
        put_word(data + 12 + 2 * j, static_cast<uint16_t>(library_size));
      } else {
        put_dword(data + 20, library_size);
      }
    }
    if (full) {
      put_dword(data + 24, m_generator->get_library_word(0));
      put_dword(data + 28, m_generator->get_library_word(1));
    }
    // The filled array is handed over to the block list and is no longer owned here.
    add_bitstream(size, velmar::hand_over(owner), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  }
}

// Three modes. With a generator and a data type, it inserts the GZIP codebook (kind 2). With a
// generator alone, the 2D library (kind 4). With a group, the 2D sector information (kind 8). Each
// direction with data gets an action followed by its setup data blocks.
void VELMAR_FAMILY_VAR1::insert_decompression_setup(FBGEN_IGEN* generator, FBGEN_IGROUP* group,
                                                    const std::string& data_type) {
  static const uint32_t SETUP_DECOMP_ACTION = get_category_enum_value("ACTION", "SETUP_DECOMP_ACTION");
  VELMAR_CHECK((generator != nullptr && group == nullptr) ||
                   (generator == nullptr && group != nullptr && data_type.empty()),
               "(generator != nullptr && group == nullptr) || (generator == nullptr && group != nullptr && "
               "data_type.empty())");
  const bool codebook = generator != nullptr && !data_type.empty();
  uint32_t block_type = NPCF_BLOCK_INVALID;
  uint32_t codebook_size = 0;
  if (codebook) {
    // A repeat of the last data type inserts nothing.
    if (!m_last_data_type.empty() && m_last_data_type == data_type) return;
    // The codebook is looked up only for a type other than the last one inserted. So for A, B (no
    // codebook), A, the second A inserts nothing.
    if (m_last_codebook_data_type.empty() || m_last_codebook_data_type != data_type) {
      VELMAR_CHECK_F(NPCF_MANAGER::check_type_name_supported(NPCF_TYPE_NAME_LIST_BLOCK, data_type, block_type),
                     "Cannot find NPCF block type from data type name %s", data_type.c_str());
      codebook_size = generator->get_codebook_size(block_type);
      if (codebook_size != 0) {
        record_message(m_messages, 1, 0, "Auto-insert SETUP_DECOMP action for GZIP codebook for data %s",
                       data_type.c_str());
        m_last_codebook_data_type = data_type;
      }
    }
    // Recorded even when there is no codebook, so the next call with the same type returns early.
    m_last_data_type = data_type;
    if (codebook_size == 0) return;
  }
  const uint32_t kind = codebook ? 2 : (generator != nullptr ? 4 : 8);
  const char* kind_text = codebook ? "GZIP codebook" : (generator != nullptr ? "2D lib" : "2D sector info");
  for (uint32_t direction = 0; direction < 2; ++direction) {
    uint32_t data_size = 0;
    if (codebook) {
      data_size = codebook_size;
    } else if (generator != nullptr) {
      data_size = generator->get_2d_library_size();
    } else {
      data_size = group->get_2d_setup_size(direction);
    }
    // A direction without data gets neither an action nor data blocks.
    if (data_size == 0) continue;
    const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
    if (standalone) record_message(nullptr, 0, 2, "Auto-Action SETUP_DECOMP_ACTION (%s)", direction_name(direction));
    auto action = new_tracked_array(24);
    put_dword(action.get(), SETUP_DECOMP_ACTION);
    put_dword(action.get() + 4, 24);
    // Counts _4K_SIZE_ blocks rounded up. For example, 5000 bytes with 4096-byte blocks gives 2.
    put_dword(action.get() + 8, (data_size + _4K_SIZE_ - 1) / _4K_SIZE_);
    put_dword(action.get() + 12, direction);
    put_dword(action.get() + 16, kind);
    add_bitstream(24, velmar::hand_over(action), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
    if (standalone) record_message(nullptr, 0, 2, "Auto-insert %s data (%s)", kind_text, direction_name(direction));

    auto owner = new_tracked_array(data_size);
    uint8_t* data = owner.get();
    if (codebook) {
      VELMAR_CHECK(block_type != static_cast<uint32_t>(NPCF_BLOCK_INVALID),
                   "block_type != static_cast<UINT>(NPCF_BLOCK_INVALID)");
      // The copy must fill exactly the announced size.
      VELMAR_CHECK(generator->copy_vantor_codebook(data, data_size, block_type, 1) == data_size,
                   "generator->copy_vantor_codebook(data, data_size, block_type) == data_size");
    } else if (generator != nullptr) {
      generator->copy_2d_library(data, data_size);
    } else {
      VELMAR_CHECK(group->get_2d_setup_data(data, direction) == data_size,
                   "group->get_2d_setup_data(data, dir) == data_size");
    }
    std::string name = "SETUP_DATA";
    data = velmar::hand_over(owner);
    // add_setup_data_blocks releases the payload and clears name.
    add_setup_data_blocks(data, data_size,
                          direction == 0 ? VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK : VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
                          name);
  }
}

// Splits the payload into full _4K_SIZE_ blocks, the last one zero-padded. For example, 5000 bytes
// gives two 4096-byte blocks, the second holding 904 payload bytes. The caller's payload is then
// released, and name is emptied.
void VELMAR_FAMILY_VAR1::add_setup_data_blocks(uint8_t*& data, uint32_t size, VELMAR_BISTREAM_BLOCK_TYPE block_type,
                                               std::string& name) {
  VELMAR_CHECK(block_type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK || block_type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
               "block_type == VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK || block_type == "
               "VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK");
  // The encryption info records the unpadded size before any block is added.
  add_encryption_data_info(block_type, size);
  for (uint32_t offset = 0; offset < size; offset += _4K_SIZE_) {
    auto block = new_tracked_array(_4K_SIZE_);
    std::memcpy(block.get(), data + offset, std::min(_4K_SIZE_, size - offset));
    add_bitstream(_4K_SIZE_, velmar::hand_over(block), block_type, false, name);
  }
  VELMAR_RELEASE_ARRAY(data);
  name.clear();
}

// One action: a dword for the action and one for the total size, then the generator's S4 setup
// words. The payload must be a non-empty multiple of 4, and the whole action must fit in
// _4K_SIZE_.
void VELMAR_FAMILY_VAR1::create_setup_s4_action(FBGEN_IGEN* generator) {
  static const uint32_t SETUP_S4_ACTION = get_category_enum_value("ACTION", "SETUP_S4_ACTION");
  VELMAR_CHECK(generator != nullptr, "generator != nullptr");
  const uint32_t data_size = generator->get_s4_setup_size();
  VELMAR_CHECK(data_size > 0 && (data_size % 4) == 0, "data_size > 0 && (data_size % 4) == 0");
  const uint32_t size = data_size + 8;
  VELMAR_CHECK_F(size <= _4K_SIZE_, "Action cannot be more than 4K size (%d)", size);
  auto action = new_tracked_array(size);
  put_dword(action.get(), SETUP_S4_ACTION);
  put_dword(action.get() + 4, size);
  generator->copy_s4_setup(action.get() + 8, data_size);
  add_bitstream(size, velmar::hand_over(action), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
}
