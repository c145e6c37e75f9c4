// velmar_family_var1_firmware: the family assembler's firmware services: the
// archive reader handed to VELMAR_COMMON_FIRMWARE::get_firmware, the check of
// a firmware manifest against the run, the firmware condition word of a HEX
// firmware, the manifest text of a firmware-file run, and the firmware record
// of the design image's device information, and the firmware blocks of a
// FIRMWARE element. The CMF section
// (velmar_family_var1_cmf.cpp) uses them too.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_reader.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_pof.h"

namespace {

// The firmware folder of a device PCF inside an archive: bk4p shares bk4's.
std::string get_archive_device_folder(const std::string& device_pcf) {
  // Only the exact string "bk4p" is remapped. Any other PCF, an empty one included, names its own
  // folder unchanged.
  return device_pcf == "bk4p" ? std::string("bk4") : device_pcf;
}

// Reads the named command argument as a 32-bit value. If the conversion reports failure, the
// "valid_jtag" check fails, so a caller never receives an unconverted value.
uint32_t read_jtag_argument(const VELMAR_CMD_ARG& args, const std::string& name) {
  bool ok = false;
  const uint32_t value = ZUL_COMMON::convert_string_to_dword(args.get_argument_value(name), true, ok);
  VELMAR_CHECK(ok, "valid_jtag");
  return value;
}

// The base JTAG id of the run's device PCF.
uint32_t get_base_jtagid(const std::string& device_pcf) {
  // get_jtag_info fills four outputs, but only base_id is returned; the id, mask and base mask are
  // discarded. The first argument is passed as an empty string.
  uint32_t id = 0, mask = 0, base_id = 0, base_mask = 0;
  VELMAR_COMMON_DEV::get_jtag_info("", device_pcf, id, mask, base_id, base_mask);
  return base_id;
}

}  // namespace

// Static trampoline handed to VELMAR_COMMON_FIRMWARE::get_firmware. add_firmware_blocks passes
// `this` as the context, so the cast recovers the assembler and forwards the request to
// get_archive_firmware.
uint8_t* VELMAR_FAMILY_VAR1::read_archive_firmware_callback(std::string source, std::string firmware_path,
                                                            std::string suffix, uint32_t& size, void* context) {
  VELMAR_CHECK(context != nullptr, "context != nullptr");
  return static_cast<VELMAR_FAMILY_VAR1*>(context)->get_archive_firmware(source, firmware_path, suffix, size);
}

std::map<std::string, VELMAR_FW_FILES_MAP> VELMAR_FAMILY_VAR1::get_firmware_files_maps() {
  // The maps share the file vectors, so an archive read once stays read for the object.
  std::map<std::string, VELMAR_FW_FILES_MAP> maps;
  // Builds a fresh map on every call, with one entry per key of m_firmware_modes carrying that
  // mode's debug name and file vector.
  for (auto& [key, mode] : m_firmware_modes) maps[key] = VELMAR_FW_FILES_MAP{mode.debug_name, mode.files};
  return maps;
}

// Builds the archive entry name "<device folder>/<tracker hash name>/<firmware_path><suffix>" and
// asks get_zip_firmware for it. For example, device "bk4p", path "fw/a" and suffix ".bin" give
// "bk4/<hash name>/fw/a.bin".
uint8_t* VELMAR_FAMILY_VAR1::get_archive_firmware(std::string source, std::string firmware_path, std::string suffix,
                                                  uint32_t& size) {
  VELMAR_CHECK(firmware_path.size() > 0, "firmware_path.size() > 0");
  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  // A cmf_firmware_source command argument replaces the source passed by the caller, and the
  // replacement is recorded as a warning.
  if (args.has_argument_value("cmf_firmware_source")) {
    source = args.get_argument_value("cmf_firmware_source");
    record_message(m_messages, 1, 0, "Overwrite CMF/Firmware source: %s", source.c_str());
  }
  // The tracker must exist because its hash selects the middle folder of the entry name.
  VELMAR_CHECK(m_tracker != nullptr, "m_tracker != nullptr");
  const std::string entry = MEM_DETAIL::stl_raw_sprintf(
      "%s/%s/%s%s", get_archive_device_folder(m_argument->device_pcf).c_str(), zul_xml_enum_name(m_tracker->hash),
      firmware_path.c_str(), suffix.c_str());
  velmar::firmware_files_maps maps = get_firmware_files_maps();
  // The returned buffer comes from get_zip_firmware, which also sets size.
  return VELMAR_COMMON_FIRMWARE::get_zip_firmware(maps, m_argument->device_pcf, m_argument->family_pcf, source, entry,
                                                  size);
}

// Checks the manifest in three steps. A name mismatch only warns. A manifest that carries a PCF is
// settled by the PCF comparison alone. Otherwise a nonzero manifest JTAG id must equal the run's
// base JTAG id.
void VELMAR_FAMILY_VAR1::check_firmware_manifest(const std::string& name, const std::string& pcf, uint32_t jtagid,
                                                 const std::string& expected_name) {
  if (expected_name != name) {
    record_message(m_messages, 1, 0, "Expect mfest file name is %s, but found %s", expected_name.c_str(),
                   name.c_str());
  }
  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  const std::string& device_pcf = m_argument->device_pcf;
  if (!pcf.empty()) {
    // The manifest_pcf_name argument stands in for the manifest's own PCF in the comparison.
    const std::string manifest_pcf =
        args.has_argument_value("manifest_pcf_name") ? args.get_argument_value("manifest_pcf_name") : pcf;
    // A bk4p run accepts only firmware whose manifest PCF is "bk4". A manifest PCF of "bk4p" fails
    // this check.
    if (device_pcf == "bk4p") {
      record_message(m_messages, 1, 0, "FW files used in bk4p bitstream must be generated with bk4 device.");
      VELMAR_CHECK_F(manifest_pcf == "bk4", "RBF PCF %s mismatch with firmware MFEST file PCF bk4p.",
                     manifest_pcf.c_str());
    } else {
      // The manifest's PCF comes first in the text, as the host tools expect.
      VELMAR_CHECK_F(manifest_pcf == device_pcf, "RBF PCF %s mismatch with firmware MFEST file PCF %s",
                     manifest_pcf.c_str(), device_pcf.c_str());
    }
    // When a PCF is present, the JTAG id is never compared.
    return;
  }
  // A manifest JTAG id of zero means there is nothing to compare.
  if (jtagid == 0) return;
  uint32_t base_jtagid = 0;
  // The base id is taken from the first available source: the base_jtagid argument, then the
  // family lookup for bk6_4, then the device table.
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

// Maps an empty condition to 0 and exactly "NO_PARAMETER" to 1. Any other text ends the request.
uint32_t VELMAR_FAMILY_VAR1::get_fw_condition(const std::string& condition) {
  if (condition.empty()) return 0;
  if (condition == "NO_PARAMETER") return 1;
  VELMAR_FAIL_F("fw_condition != FBGEN_UNKNOWN_FW_CONDITION");
}

// Builds the INI text of a firmware-file run. The section name is the output file name with its
// last three characters cut off. For example, "out/abc.fw" gives "[abc]".
void VELMAR_FAMILY_VAR1::write_firmware_ini(std::string& text) {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  // Both branches only warn; m_firmware_id is written exactly as it stands.
  if (m_fixed_action_count == 0) {
    record_message(m_messages, 1, 0, "Fixed action is not specified, use 0 as firmware ID");
  } else if (m_fixed_action_count > 1) {
    record_message(m_messages, 1, 0,
                   "Multiple fixed actions are not specified, use last action firmware ID as final value");
  }
  std::string name = FIO_PATH(m_argument->output).filename();
  // Requires more than three characters so that the cut leaves a non-empty section name.
  VELMAR_CHECK(name.size() > 3, "temp.size() > 3");
  name.resize(name.size() - 3);

  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  const std::string& device_pcf = m_argument->device_pcf;
  // Compared exactly: only these spellings switch the JTAG id off.
  const std::string no_jtagid = args.get_argument_value("fw_no_jtagid");
  // Any of these three values drops the JTAGID and PCFNAME lines from the text.
  if (no_jtagid == "ON" || no_jtagid == "1" || no_jtagid == "true") {
    record_message(m_messages, 1, 0, "Disable JTAGID in firmware");
    text = MEM_DETAIL::stl_raw_sprintf("[%s]\nFirmwareId=%d\nDataRouting=", name.c_str(), m_firmware_id);
  } else {
    // The JTAG id is chosen by later steps overriding earlier ones: the device table first, then
    // the jtagid argument, then the bk6_4 family lookup. For bk6_4 the family lookup wins even
    // over the argument.
    uint32_t jtagid = get_base_jtagid(device_pcf);
    if (args.has_argument_value("jtagid")) jtagid = read_jtag_argument(args, "jtagid");
    if (device_pcf == "bk6_4") jtagid = VELMAR_COMMON_FIRMWARE::get_jtagid(m_argument->family_pcf, device_pcf);
    text = MEM_DETAIL::stl_raw_sprintf("[%s]\nFirmwareId=%d\nJTAGID=0x%08X\nPCFNAME=%s\nDataRouting=", name.c_str(),
                                       m_firmware_id, jtagid, device_pcf.c_str());
  }
  // Writes one routing number per section-bitstream block, separated by spaces. For example,
  // routings 1 and 2 give "DataRouting=1 2".
  for (size_t i = 0; i < m_section_bitstream->size(); ++i) {
    if (i != 0) text += " ";
    text += std::to_string(static_cast<uint32_t>((*m_section_bitstream)[i].routing));
  }
  text += "\n";
  // The line is written only when HEX firmware sizes were recorded. For example, sizes 4096 and
  // 8192 give "DataCount=4096, 8192".
  if (!m_hex_firmware_data_sizes.empty()) {
    text += "DataCount=" + std::to_string(m_hex_firmware_data_sizes[0]);
    for (size_t i = 1; i < m_hex_firmware_data_sizes.size(); ++i) {
      text += ", " + std::to_string(m_hex_firmware_data_sizes[i]);
    }
    text += "\n";
  }
  // PausePoints is the block count times 4096. For example, three blocks give "PausePoints=12288".
  if (m_pause_point_flag) {
    text += MEM_DETAIL::stl_raw_sprintf("PausePoints=%d\n", static_cast<uint32_t>(m_section_bitstream->size()) * 4096);
  }
  text += "BlocksToHash=1\n";
}

// Does nothing without a design-image reader. Otherwise it appends a "name (source)" label with
// the data's SHA-256 string and widens firmware_name_width to the longest label. For example,
// "a.fw (USER)" sets the width to at least 11.
void VELMAR_FAMILY_VAR1::add_firmware_device_info(const std::string& path, const std::string& source,
                                                  const uint8_t* data, uint32_t size) {
  if (m_zulio_sof_reader == nullptr) return;
  VELMAR_SOF_DEVICE_INFO* info = m_zulio_sof_reader->get_device_info();
  VELMAR_CHECK(info != nullptr, "device_info != nullptr");
  const std::string label = FIO_PATH(path).filename() + " (" + source + ")";
  info->firmware_list.emplace_back(label, VELMAR_COMMON::get_block_sha256_string(data, size, true));
  if (info->firmware_name_width < label.size()) info->firmware_name_width = static_cast<uint32_t>(label.size());
}

// Loads one firmware image in one of three ways: from get_firmware's archive or predetermined
// sources, from a firmware record of the design image, or from a user ".fw" file. It then checks
// the image, verifies the manifest, records device info, and appends the parsed blocks to
// m_section_bitstream.
void VELMAR_FAMILY_VAR1::add_firmware_blocks(std::string source, const std::string& firmware_path,
                                             const std::string& source_if_fail,
                                             const std::string& firmware_path_if_fail, int indentation) {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  // -2 asks for no indentation at all (get_firmware reads -1 the same way).
  const uint32_t indent = indentation == -2 ? 0 : static_cast<uint32_t>(indentation + 1);
  const std::string extension = ZUL_COMMON::get_extension(firmware_path);
  // True only when neither fallback value is given.
  const bool no_fallback = source_if_fail.empty() && firmware_path_if_fail.empty();

  uint32_t size = 0;
  velmar::firmware_files_maps maps = get_firmware_files_maps();
  // The image buffer is adopted into tracked ownership. get_firmware receives indentation + 1
  // without the -2 mapping applied.
  velmar::tracked_ptr<uint8_t[]> image = velmar::adopt_tracked_array(VELMAR_COMMON_FIRMWARE::get_firmware(
      maps, "Firmware", source, firmware_path, &VELMAR_FAMILY_VAR1::read_archive_firmware_callback, size,
      static_cast<uint32_t>(indentation + 1), this));
  // An image found through get_firmware must come from a path without an extension, and the call
  // must have no fallback values.
  if (image != nullptr) {
    VELMAR_CHECK(extension.empty() && no_fallback,
                 "extension == nullptr && source_if_fail.empty() && firmware_path_if_fail.empty()");
  } else {
    // When no image is returned, get_firmware must also have left size at zero.
    VELMAR_CHECK(size == 0, "size == 0");
    if (source == "SOF") {
      const std::string ignore = m_argument->cmd_arg.get_argument_value("ignore_firmware_in_sof");
      // If ignore_firmware_in_sof is ON, 1 or true, the record lookup is skipped. Control then
      // reaches the fallback branch as if the design image had no such firmware.
      const bool ignored = ZUL_COMMON::compare_string(ignore, "ON") || ZUL_COMMON::compare_string(ignore, "1") ||
                           ZUL_COMMON::compare_string(ignore, "true");
      VELMAR_CHECK(extension.empty() && m_input_file != nullptr, "extension == nullptr && m_input_file != nullptr");
      record_message(nullptr, 0, indent, "Firmware SOF: %s", firmware_path.c_str());
      VELMAR_CHECK(m_zulio_sof_reader != nullptr, "Cannot locate ZULIO SOF Reader");
      VELMAR_SOF_VDATA* vdata = ignored ? nullptr : m_zulio_sof_reader->get_vdata(firmware_path);
      if (vdata != nullptr) {
        // Only a firmware-code record of the firmware type is accepted.
        VELMAR_CHECK(vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE &&
                         vdata->subtype == POF_IVSECTION::SUBTYPE::FIRMWARE_CODE,
                     "vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == "
                     "POF_IVSECTION::SUBTYPE::FIRMWARE_CODE");
        size = vdata->size;
        // Allocates one spare byte beyond size, which receives the terminating zero written after
        // the size check.
        image = velmar::make_tracked_array<uint8_t>(static_cast<size_t>(size) + 1);
        if (size != 0) std::memcpy(image.get(), vdata->data, size);
      } else {
        // The first check fails when both fallback values are empty. The second fails when only
        // one of them is given.
        VELMAR_CHECK(!(source_if_fail.empty() && firmware_path_if_fail.empty()), "Could not locate FW from SOF");
        VELMAR_CHECK(!source_if_fail.empty() && !firmware_path_if_fail.empty(),
                     "source_if_fail.empty() && firmware_path_if_fail.empty()");
        record_message(m_messages, 1, indent, "Could not locate FW from SOF. Retry with source: %s, filepath:%s",
                       source_if_fail.c_str(), firmware_path_if_fail.c_str());
        // The fallback may not be SOF again, and the retry passes empty fallbacks. The recursion
        // therefore goes only one level deep.
        VELMAR_CHECK(source_if_fail != "SOF", "source_if_fail != \"SOF\"");
        // The retried call appends its own blocks and device info, so this call returns without
        // repeating those steps.
        add_firmware_blocks(source_if_fail, firmware_path_if_fail, "", "", indentation);
        return;
      }
    } else {
      // Reached for any source other than SOF that produced no image. Only an empty source or
      // "USER" may continue, and from here on it is labelled "USER".
      VELMAR_CHECK_F(source.empty() || source == "USER",
                     "XML source input: %s, path input: %s. It is determined that the source is not predetermined "
                     "firmware source or valid zip or failed to extract firmware from source, hence the source should "
                     "be empty string or \"USER\"",
                     source.c_str(), firmware_path.c_str());
      source = "USER";
      VELMAR_CHECK(no_fallback, "source_if_fail.empty() && firmware_path_if_fail.empty()");
      // A user firmware path must end exactly in ".fw".
      VELMAR_CHECK(extension == ".fw", "extension != nullptr && strcmp(extension, \".fw\") == 0");
      record_message(nullptr, 0, indent, "User Firmware: %s", firmware_path.c_str());
      // A user firmware file is held to the bound of a firmware archive's entries.
      std::string unreadable;
      uint8_t* raw = ZUL_COMMON::zul_open_input_bin_file(firmware_path, size, ZUL_COMMON_ZIP::kMaxEntrySize,
                                                         "firmware file", unreadable);
      VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
      // A null or empty read frees whatever was returned and ends the request.
      if (raw == nullptr || size == 0) {
        delete[] raw;
        VELMAR_FAIL_F("Fail to read firmware %s %p %d", firmware_path.c_str(), static_cast<const void*>(nullptr),
                      size);
      }
      // Kept like the archive images: tracked, one spare zero byte after the data.
      image = velmar::make_tracked_array<uint8_t>(static_cast<size_t>(size) + 1);
      // The file buffer is copied into the tracked array and then freed, so only the tracked copy
      // outlives this block.
      std::memcpy(image.get(), raw, size);
      delete[] raw;
    }
  }
  // Every path must deliver a nonzero size that is a whole multiple of _4K_SIZE_.
  VELMAR_CHECK_F(size != 0 && size % _4K_SIZE_ == 0, "Firmware source: %s, path: %s, size: %d", source.c_str(),
                 firmware_path.c_str(), size);
  // Writes the zero into the spare byte after the data.
  image[size] = 0;

  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
  VELMAR_FIRMWARE_MFEST_INFO manifest;
  // analyze_firmware fills both the blocks and the manifest. An empty block list is treated as a
  // failed verification.
  VELMAR_BITSTREAM_ANALYZER::analyze_firmware(image.get(), size, m_argument->family_pcf, blocks, manifest, false,
                                              false);
  VELMAR_CHECK_F(!blocks.empty(), "Firmware source: %s, path %s - fail to verify", source.c_str(),
                 firmware_path.c_str());
  // The expected manifest name is the file stem of the path; for example, "dir/abc.fw" expects
  // "abc".
  check_firmware_manifest(manifest.name, manifest.pcf_name, manifest.jtagid, FIO_PATH(firmware_path).stem());
  add_firmware_device_info(firmware_path, source, image.get(), size);
  // Blocks are moved onto the end of the section bitstream in the order the analyzer produced
  // them.
  for (VELMAR_BITSTREAM_BLOCK& block : blocks) m_section_bitstream->push_back(std::move(block));
}

namespace {

// True only for the four TASKEL kinds listed. Plain AIB is not among them.
bool is_taskel_kind(ZUL_COMMON_XML_ENUM kind) {
  return kind == ZUL_COMMON_XML_ENUM_TASKEL || kind == ZUL_COMMON_XML_ENUM_TASKEL_CAL ||
         kind == ZUL_COMMON_XML_ENUM_TASKEL3_SPICO || kind == ZUL_COMMON_XML_ENUM_TASKEL3_SERDES;
}

// The CNT whose sectors receive a firmware kind; empty for a kind no CNT takes.
std::string get_firmware_cnt_name(ZUL_COMMON_XML_ENUM kind) {
  // For example, LSM and CBSSM map to "SECTOR", and TASKEL_CAL maps to "AIB". A kind that is not
  // listed here gives an empty name.
  switch (kind) {
    case ZUL_COMMON_XML_ENUM_LSM:
    case ZUL_COMMON_XML_ENUM_CBSSM:
      return "SECTOR";
    case ZUL_COMMON_XML_ENUM_IO:
      return "IO";
    case ZUL_COMMON_XML_ENUM_UIB:
      return "UIB";
    case ZUL_COMMON_XML_ENUM_DIB:
      return "DIB";
    default:
      return kind == ZUL_COMMON_XML_ENUM_AIB || is_taskel_kind(kind) ? "AIB" : "";
  }
}

// Firmware types of the TASKEL3 kinds, whose files are ".rom" images.
constexpr uint32_t kTaskel3SpicoFwType = 6;
constexpr uint32_t kTaskel3SerdesFwType = 7;
// Block property that carries a firmware group's file path.
constexpr uint32_t kFirmwarePathProperty = 6;

}  // namespace

// Creates the generator group for a HEX firmware element. It looks up the firmware type and
// default size, fills the generator's shared manager parameters, checks the file extension, stores
// the path on the firmware block, and adds the blocks for each direction the CNT allows.
FBGEN_IGROUP* VELMAR_FAMILY_VAR1::create_hex_firmware_group(ZUL_COMMON_XML_FBGEN_ASSEMBLER_HEX_FIRMWARE* hex_firmware,
                                                            ZUL_COMMON_XML_ENUM fw_file_kind) {
  VELMAR_CHECK(m_generator != nullptr && hex_firmware != nullptr, "m_generator != nullptr && hex_firmware != nullptr");
  VELMAR_CHECK(m_database != nullptr, "m_database != nullptr");
  FBGEN_IGROUP* block_group = m_generator->create_group(hex_firmware, static_cast<uint32_t>(fw_file_kind));
  VELMAR_CHECK(block_group != nullptr, "block_group != nullptr");
  // The caller owns the group; until it is handed back it is ours to free on a refusal.
  std::unique_ptr<FBGEN_IGROUP> group(block_group);

  // An AIB element marked taskel is looked up in the database as TASKEL.
  const ZUL_COMMON_XML_ENUM database_kind =
      fw_file_kind == ZUL_COMMON_XML_ENUM_AIB && hex_firmware->attribute.taskel ? ZUL_COMMON_XML_ENUM_TASKEL
                                                                                : fw_file_kind;
  uint32_t fw_type = FBGEN_BK_UNKNOWN_FW_TYPE;
  uint32_t default_size = 0;
  m_database->get_taskel_firmware_codes(zul_xml_enum_name(database_kind), fw_type, default_size);
  VELMAR_CHECK(fw_type != FBGEN_BK_UNKNOWN_FW_TYPE && default_size != 0,
               "fw_type != FBGEN_BK_UNKNOWN_FW_TYPE && default_size != 0");
  // A nonzero size attribute overrides the database default. Either value is counted in units of
  // 1024 bytes.
  const uint32_t size = hex_firmware->attribute.size != 0 ? static_cast<uint32_t>(hex_firmware->attribute.size)
                                                          : default_size;

  FBGEN_MGR_PARAM* param = m_generator->get_mgr_param();
  VELMAR_CHECK(param != nullptr, "m_generator->get_mgr_param() != nullptr");
  // These settings are written into the generator's manager parameters, not into the group.
  param->bk_compression = 1;
  param->bk_fw_flag = 1;
  param->bk_fw_type = fw_type;
  // For example, a size of 64 gives 65536 bytes. A reverse_last_byte_size of 16 then leaves 65520.
  param->bk_fw_size = size * 1024;
  param->bk_fw_condition = get_fw_condition(hex_firmware->attribute.condition);
  const uint32_t reverse_size = static_cast<uint32_t>(hex_firmware->attribute.reverse_last_byte_size);
  // The reversed tail must be a multiple of 4 and strictly smaller than the firmware size, so the
  // subtraction cannot underflow.
  VELMAR_CHECK(reverse_size % 4 == 0, "(hex_firmware->attribute.reverse_last_byte_size % 4) == 0");
  VELMAR_CHECK(param->bk_fw_size > reverse_size,
               "m_generator->get_mgr_param()->bk_fw_size > hex_firmware->attribute.reverse_last_byte_size");
  param->bk_fw_size -= reverse_size;

  // TASKEL kinds use the TASKEL_CAL block; every other kind uses CNT_FW.
  FBGEN_IBLOCK* fw_block = m_generator->get_block(is_taskel_kind(fw_file_kind) ? "TASKEL_CAL" : "CNT_FW", 0);
  VELMAR_CHECK(fw_block != nullptr, "fw_block != nullptr");
  FBGEN_IBLOCK* fw_param_block_west = m_generator->get_block("FW_PARAMS_WEST", 0);
  VELMAR_CHECK(fw_param_block_west != nullptr, "fw_param_block_west != nullptr");
  FBGEN_IBLOCK* fw_param_block_east = m_generator->get_block("FW_PARAMS_EAST", 0);
  VELMAR_CHECK(fw_param_block_east != nullptr, "fw_param_block_east != nullptr");

  const VELMAR_CMD_ARG& args = m_argument->cmd_arg;
  // The hex_firmware_filepath argument overrides the element's filepath attribute.
  const std::string filepath = args.has_argument_value("hex_firmware_filepath")
                                   ? args.get_argument_value("hex_firmware_filepath")
                                   : std::string(hex_firmware->attribute.filepath);
  VELMAR_CHECK(!filepath.empty(), "!filepath.empty()");
  const std::string extension = ZUL_COMMON::get_extension(filepath);
  // Firmware types 6 and 7 require ".rom". Every other type requires ".hex" or ".ihex", compared
  // exactly.
  if (fw_type == kTaskel3SpicoFwType || fw_type == kTaskel3SerdesFwType) {
    VELMAR_CHECK_F(extension == ".rom",
                   "TASKEL3_SPICO and TASKEL3_SERDES firmware file (%s) extension should be \".rom\"",
                   filepath.c_str());
  } else {
    VELMAR_CHECK_F(extension == ".hex" || extension == ".ihex",
                   "Firmware file (%s) extension (except TASKEL3_SPICO and TASKEL3_SERDES) should be \".hex\" or "
                   "\".ihex\"",
                   filepath.c_str());
  }

  fw_block->set_property(kFirmwarePathProperty, filepath);
  group->set_interleave(false);
  group->set_name("FW", zul_xml_enum_name(fw_file_kind));

  // The run's one-CNOC switch: the generator's own block never carries it.
  const std::string cnt_name = get_firmware_cnt_name(fw_file_kind);
  // A kind with no CNT name gets direction 0, which fails the next check. Such kinds are therefore
  // refused.
  const uint32_t direction =
      cnt_name.empty() ? 0
                       : m_database->get_cnt_direction_mask(cnt_name, m_one_cnoc_mode,
                                                            param->bk_cnoc_test_mode != 0);
  // Bit 0 selects the west parameters and bit 1 the east parameters. A value of 3 adds the same
  // firmware block in both directions.
  VELMAR_CHECK(direction == 1 || direction == 2 || direction == 3,
               "direction == 1 || direction == 2 || direction == 3");
  if ((direction & 1) != 0) {
    group->add_direction_block(fw_block, 0);
    group->add_direction_block(fw_param_block_west, 0);
  }
  if ((direction & 2) != 0) {
    // The east direction is allowed only for the family PCF "braskel".
    VELMAR_CHECK(m_argument->family_pcf == "braskel", "m_argument->family_pcf == \"braskel\"");
    group->add_direction_block(fw_block, 1);
    group->add_direction_block(fw_param_block_east, 1);
  }
  // Ownership passes to the caller only here. Any failed check before this point frees the group.
  return group.release();
}
