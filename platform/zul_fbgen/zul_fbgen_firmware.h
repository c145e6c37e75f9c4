// zul_fbgen_firmware: the generator's firmware group of a HEX_FIRMWARE
// element and its blocks ("TASKEL_CAL", "CNT_FW", "FW_PARAMS_WEST",
// "FW_PARAMS_EAST"). The firmware block is given its file path as property
// 6; on collect the group reads that HEX file, lays its data out from the
// lowest address (gaps zero), sizes it to the parameter block's bk_fw_size
// (cut or padded with zeros, then padded to whole words) and puts it on the
// channel of each direction the firmware block was added for. Its
// descriptor is four little-endian words: firmware type, bk_fw_size,
// firmware condition, and the channel mask (bit 0 DC0, bit 1 DC1).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zul_fbgen.h"

namespace zul_fbgen {

// A firmware block, or (without a path) a firmware parameter block.
class FirmwareBlock : public FBGEN_IBLOCK {
 public:
  explicit FirmwareBlock(std::string name) : m_name(std::move(name)) {}
  bool process(bool /*on_worker*/) override { return true; }
  void set_property(uint32_t id, const std::string& value) override {
    if (id == 6) m_path = value;
  }
  const std::string& name() const { return m_name; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_name;
  std::string m_path;
};

// True for the names of the firmware group's blocks.
bool is_firmware_block_name(const std::string& name);

class FirmwareGroup : public FBGEN_IGROUP {
 public:
  // `param` is the generator's parameter block, read on collect.
  explicit FirmwareGroup(const FBGEN_MGR_PARAM& param) : m_param(param) {}
  void add_block(FBGEN_IBLOCK* block, uint32_t /*instance*/) override { add_direction_block(block, 0); }
  void add_direction_block(FBGEN_IBLOCK* block, uint32_t direction) override;
  void set_name(const std::string& name, const std::string& text) override {
    m_name = name;
    m_text = text;
  }
  void set_interleave(bool on) override { m_interleave = on; }
  uint32_t get_descriptor_size() override;
  void copy_descriptor(uint8_t* buffer, uint32_t size) override;
  uint32_t get_channel_data_size(uint32_t channel) override;
  void copy_channel_data(uint8_t* buffer, uint32_t size, uint32_t channel) override;
  void collect(bool on_worker) override;
  uint32_t get_2d_setup_size(uint32_t /*direction*/) override { return 0; }
  uint32_t get_2d_setup_data(uint8_t* /*buffer*/, uint32_t /*direction*/) override { return 0; }
  uint8_t& get_mcast_flag() override { return m_mcast; }

  const std::string& name() const { return m_name; }
  const std::string& text() const { return m_text; }
  bool interleave() const { return m_interleave; }
  // The blocks added, with their directions, in order.
  const std::vector<std::pair<FirmwareBlock*, uint32_t>>& blocks() const { return m_blocks; }

 private:
  void check_collected(const char* what) const;

  const FBGEN_MGR_PARAM& m_param;
  std::string m_name;
  std::string m_text;
  bool m_interleave = true;
  uint8_t m_mcast = 0;
  std::vector<std::pair<FirmwareBlock*, uint32_t>> m_blocks;
  bool m_collected = false;
  std::vector<uint8_t> m_channel[2];
  std::vector<uint8_t> m_descriptor;
};

}  // namespace zul_fbgen
