// velmar_family_var1_firmware: the family assembler's firmware services: the
// archive reader handed to VELMAR_COMMON_FIRMWARE::get_firmware, the check of
// a firmware manifest against the run, the firmware condition word of a HEX
// firmware, the manifest text of a firmware-file run, and the firmware record
// of the design image's device information. The CMF section
// (velmar_family_var1_cmf.cpp) and the firmware blocks use them.
#include <string>

#include "velmar_common.h"
#include "velmar_common_dev.h"
#include "velmar_common_firmware.h"
#include "velmar_family_var1.h"
#include "velmar_sof_reader.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"

namespace {

// The firmware folder of a device PCF inside an archive: bk4p shares bk4's.
std::string get_archive_device_folder(const std::string& device_pcf) {
  return device_pcf == "bk4p" ? std::string("bk4") : device_pcf;
}

uint32_t read_jtag_argument(const VELMAR_CMD_ARG& args, const std::string& name) {
  bool ok = false;
  const uint32_t value = ZUL_COMMON::convert_string_to_dword(args.get_argument_value(name), true, ok);
  VELMAR_CHECK(ok, "valid_jtag");
  return value;
}

// The base JTAG id of the run's device PCF.
uint32_t get_base_jtagid(const std::string& device_pcf) {
  uint32_t id = 0, mask = 0, base_id = 0, base_mask = 0;
  VELMAR_COMMON_DEV::get_jtag_info("", device_pcf, id, mask, base_id, base_mask);
  return base_id;
}

}  // namespace

uint8_t* VELMAR_FAMILY_VAR1::read_archive_firmware_callback(std::string source, std::string firmware_path,
                                                            std::string suffix, uint32_t& size, void* context) {
  VELMAR_CHECK(context != nullptr, "context != nullptr");
  return static_cast<VELMAR_FAMILY_VAR1*>(context)->get_archive_firmware(source, firmware_path, suffix, size);
}

std::map<std::string, VELMAR_FW_FILES_MAP> VELMAR_FAMILY_VAR1::get_firmware_files_maps() {
  // The maps share the file vectors, so an archive read once stays read for the object.
  std::map<std::string, VELMAR_FW_FILES_MAP> maps;
  for (auto& [key, mode] : m_firmware_modes) maps[key] = VELMAR_FW_FILES_MAP{mode.debug_name, mode.files};
  return maps;
}

uint8_t* VELMAR_FAMILY_VAR1::get_archive_firmware(std::string source, std::string firmware_path, std::string suffix,
                                                  uint32_t& size) {
  VELMAR_CHECK(firmware_path.size() > 0, "firmware_path.size() > 0");
  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  if (args.has_argument_value("cmf_firmware_source")) {
    source = args.get_argument_value("cmf_firmware_source");
    record_message(m_messages, 1, 0, "Overwrite CMF/Firmware source: %s", source.c_str());
  }
  VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
  const std::string entry = MEM_DETAIL::stl_raw_sprintf(
      "%s/%s/%s%s", get_archive_device_folder(m_argument->device_pcf).c_str(), zul_xml_enum_name(m_tracker->hash),
      firmware_path.c_str(), suffix.c_str());
  velmar::firmware_files_maps maps = get_firmware_files_maps();
  return VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps, m_argument->device_pcf, m_argument->family_pcf, source, entry,
                                                  size);
}

void VELMAR_FAMILY_VAR1::check_firmware_manifest(const std::string& name, const std::string& pcf, uint32_t jtagid,
                                                 const std::string& expected_name) {
  if (expected_name != name) {
    record_message(m_messages, 1, 0, "Expect mfest file name is %s, but found %s", expected_name.c_str(),
                   name.c_str());
  }
  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  const std::string& device_pcf = m_argument->device_pcf;
  if (!pcf.empty()) {
    const std::string manifest_pcf =
        args.has_argument_value("manifest_pcf_name") ? args.get_argument_value("manifest_pcf_name") : pcf;
    if (device_pcf == "bk4p") {
      record_message(m_messages, 1, 0, "FW files used in bk4p bitstream must be generated with bk4 device.");
      VELMAR_CHECK_F(manifest_pcf == "bk4", "RBF PCF %s mismatch with firmware MFEST file PCF bk4p.",
                     manifest_pcf.c_str());
    } else {
      // The manifest's PCF comes first in the text, as the host tools expect.
      VELMAR_CHECK_F(manifest_pcf == device_pcf, "RBF PCF %s mismatch with firmware MFEST file PCF %s",
                     manifest_pcf.c_str(), device_pcf.c_str());
    }
    return;
  }
  if (jtagid == 0) return;
  uint32_t base_jtagid = 0;
  if (args.has_argument_value("base_jtagid")) {
    base_jtagid = read_jtag_argument(args, "base_jtagid");
  } else if (device_pcf == "bk6_4") {
    base_jtagid = VELMAR_COMMON_FIRMWARE::get_jtagid(m_argument->family_pcf, device_pcf);
  } else {
    base_jtagid = get_base_jtagid(device_pcf);
  }
  VELMAR_CHECK_F(base_jtagid == jtagid, "RBF base JTAGID 0x%08X mismatch with firmware MFEST file JTAGID 0x%08X",
                 base_jtagid, jtagid);
}

uint32_t VELMAR_FAMILY_VAR1::get_fw_condition(const std::string& condition) {
  if (condition.empty()) return 0;
  if (condition == "NO_PARAMETER") return 1;
  VELMAR_FAIL_F("fw_condition != FBGEN_UNKNOWN_FW_CONDITION");
}

void VELMAR_FAMILY_VAR1::write_firmware_ini(std::string& text) {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  if (m_fixed_action_count == 0) {
    record_message(m_messages, 1, 0, "Fixed action is not specified, use 0 as firmware ID");
  } else if (m_fixed_action_count > 1) {
    record_message(m_messages, 1, 0,
                   "Multiple fixed actions are not specified, use last action firmware ID as final value");
  }
  std::string name = FIO_PATH(m_argument->output).filename();
  VELMAR_CHECK(name.size() > 3, "temp.size() > 3");
  name.resize(name.size() - 3);

  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  const std::string& device_pcf = m_argument->device_pcf;
  // Compared exactly: only these spellings switch the JTAG id off.
  const std::string no_jtagid = args.get_argument_value("fw_no_jtagid");
  if (no_jtagid == "ON" || no_jtagid == "1" || no_jtagid == "true") {
    record_message(m_messages, 1, 0, "Disable JTAGID in firmware");
    text = MEM_DETAIL::stl_raw_sprintf("[%s]\nFirmwareId=%d\nDataRouting=", name.c_str(), m_firmware_id);
  } else {
    uint32_t jtagid = get_base_jtagid(device_pcf);
    if (args.has_argument_value("jtagid")) jtagid = read_jtag_argument(args, "jtagid");
    if (device_pcf == "bk6_4") jtagid = VELMAR_COMMON_FIRMWARE::get_jtagid(m_argument->family_pcf, device_pcf);
    text = MEM_DETAIL::stl_raw_sprintf("[%s]\nFirmwareId=%d\nJTAGID=0x%08X\nPCFNAME=%s\nDataRouting=", name.c_str(),
                                       m_firmware_id, jtagid, device_pcf.c_str());
  }
  for (size_t i = 0; i < m_section_bitstream->size(); ++i) {
    if (i != 0) text += " ";
    text += std::to_string(static_cast<uint32_t>((*m_section_bitstream)[i].routing));
  }
  text += "\n";
  if (!m_hex_firmware_data_sizes.empty()) {
    text += "DataCount=" + std::to_string(m_hex_firmware_data_sizes[0]);
    for (size_t i = 1; i < m_hex_firmware_data_sizes.size(); ++i) {
      text += ", " + std::to_string(m_hex_firmware_data_sizes[i]);
    }
    text += "\n";
  }
  if (m_pause_point_flag) {
    text += MEM_DETAIL::stl_raw_sprintf("PausePoints=%d\n", static_cast<uint32_t>(m_section_bitstream->size()) * 4096);
  }
  text += "BlocksToHash=1\n";
}

void VELMAR_FAMILY_VAR1::add_firmware_device_info(const std::string& path, const std::string& source,
                                                  const uint8_t* data, uint32_t size) {
  if (m_zulio_sof_reader == nullptr) return;
  VELMAR_SOF_DEVICE_INFO* info = m_zulio_sof_reader->get_device_info();
  VELMAR_CHECK(info != nullptr, "device_info != nullptr");
  const std::string label = FIO_PATH(path).filename() + " (" + source + ")";
  info->firmware_list.emplace_back(label, VELMAR_COMMON::get_block_sha256_string(data, size, true));
  if (info->firmware_name_width < label.size()) info->firmware_name_width = static_cast<uint32_t>(label.size());
}
