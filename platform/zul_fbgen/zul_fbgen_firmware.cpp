// zul_fbgen_firmware: the firmware group of a HEX_FIRMWARE element (see the
// header for what it makes), reading its file with zul_common's HEX reader.
#include "zul_fbgen_firmware.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "zul_fbgen_generator.h"
#include "zulio_hex_reader.h"

namespace zul_fbgen {

// Matches the four names exactly and case-sensitively. Generator::get_block makes a FirmwareBlock
// for one of them only when neither NPCF defines an argument block of that name.
bool is_firmware_block_name(const std::string& name) {
  return name == "TASKEL_CAL" || name == "CNT_FW" || name == "FW_PARAMS_WEST" || name == "FW_PARAMS_EAST";
}

void FirmwareGroup::add_direction_block(FBGEN_IBLOCK* block, uint32_t direction) {
  auto* firmware = dynamic_cast<FirmwareBlock*>(block);
  if (firmware == nullptr) fail("FBGEN firmware group " + m_name + ": not a firmware block", __FILE__, __LINE__);
  if (direction > 1) {
    fail("FBGEN firmware group " + m_name + ": direction " + std::to_string(direction) +
             " is neither 0 (DC0) nor 1 (DC1)",
         __FILE__, __LINE__);
  }
  // Adding the same direction twice is accepted, but on collect the later block's image replaces
  // the earlier one on that channel.
  m_blocks.emplace_back(firmware, direction);
}

void FirmwareGroup::collect(bool /*on_worker*/) {
  // A second collect changes nothing, so the descriptor and the channels are built once.
  if (m_collected) return;
  uint32_t mask = 0;
  for (const auto& [block, direction] : m_blocks) {
    if (block->path().empty()) continue;  // a parameter block
    ZULIO_HEX_READER reader;
    reader.set_file(block->path());
    if (!reader.read_hex_file(false, false)) {
      fail("FBGEN firmware group " + m_name + ": " + reader.get_error(), __FILE__, __LINE__);
    }
    const std::vector<ZULIO_HEX_RUN>& runs = *reader.get_hex_vec();
    // The lowest absolute address (base plus first) over all runs becomes offset 0 of the image. A
    // file with no runs leaves it at UINT64_MAX, and its image stays all zeros.
    uint64_t lowest = UINT64_MAX;
    for (const ZULIO_HEX_RUN& run : runs) lowest = std::min<uint64_t>(lowest, uint64_t{run.base} + run.first);
    std::vector<uint8_t> image(m_param.bk_fw_size, 0);
    for (const ZULIO_HEX_RUN& run : runs) {
      // Example: runs at 4096 and 4112 with bk_fw_size 30 put the second run at offset 16, and its
      // bytes from offset 30 on are dropped.
      const uint64_t at = uint64_t{run.base} + run.first - lowest;
      for (size_t i = 0; i < run.bytes.size() && at + i < image.size(); ++i) image[at + i] = run.bytes[i];
    }
    // Rounds up to whole 4-byte words, so 30 bytes become 32.
    image.resize((image.size() + 3) / 4 * 4, 0);
    m_channel[direction] = std::move(image);
    mask |= 1u << direction;
  }
  // The descriptor is written even when every block lacks a path; it then carries mask 0 and both
  // channels stay empty.
  bytes::writer out(m_descriptor);
  out.u32(m_param.bk_fw_type);
  out.u32(m_param.bk_fw_size);
  out.u32(m_param.bk_fw_condition);
  out.u32(mask);
  m_collected = true;
}

void FirmwareGroup::check_collected(const char* what) const {
  // Every getter and copier goes through this check, so the descriptor and channels can only be
  // read after collect.
  if (!m_collected) fail("FBGEN firmware group " + m_name + ": " + what + " before collect", __FILE__, __LINE__);
}

uint32_t FirmwareGroup::get_descriptor_size() {
  check_collected("get_descriptor_size");
  return static_cast<uint32_t>(m_descriptor.size());
}

void FirmwareGroup::copy_descriptor(uint8_t* buffer, uint32_t size) {
  check_collected("copy_descriptor");
  if (buffer == nullptr || size != m_descriptor.size()) {
    fail("FBGEN firmware group " + m_name + ": copy_descriptor of a wrong size", __FILE__, __LINE__);
  }
  std::memcpy(buffer, m_descriptor.data(), size);
}

uint32_t FirmwareGroup::get_channel_data_size(uint32_t channel) {
  check_collected("get_channel_data_size");
  // A channel above 1 answers 0 here, while copy_channel_data fails for it.
  return channel > 1 ? 0 : static_cast<uint32_t>(m_channel[channel].size());
}

void FirmwareGroup::copy_channel_data(uint8_t* buffer, uint32_t size, uint32_t channel) {
  check_collected("copy_channel_data");
  // The size must equal the channel's size exactly; a partial copy is refused.
  if (channel > 1 || buffer == nullptr || size != m_channel[channel].size()) {
    fail("FBGEN firmware group " + m_name + ": copy_channel_data of a wrong size", __FILE__, __LINE__);
  }
  std::memcpy(buffer, m_channel[channel].data(), size);
}

}  // namespace zul_fbgen
