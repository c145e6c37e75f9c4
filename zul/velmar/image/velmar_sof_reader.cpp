// velmar_sof_reader: the design-image reader (see velmar_sof_reader.h):
// its constructors and freeing, reading and copying, the queries, the option
// overwrite, the byte operations, the frame lists and the raw handoff bytes.
#include "velmar/image/velmar_sof_reader.h"

#include <google/protobuf/text_format.h>

#include <cstring>
#include <map>
#include <memory>

#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_helper.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_handoff_ddr.pb.h"
#include "zul_handoff_hps.pb.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_npcf.h"
#include "zul_options.pb.h"
#include "zul_pof.h"
#include "zul_prsec.h"

namespace {

// The data names of each frame-list kind, walked in key order ("cram", "eram").
const std::map<std::string, std::vector<std::string>> kRegionMaskKinds = {
    {"cram",
     {"cram", "hipi", "region_mask_cram", "region_mask_freeze", "region_mask_freeze_ram", "region_mask_lutram",
      "region_mask_freeze_rowclk", "region_mask_power", "region_mask_latchoff", "region_mask_precfg",
      "region_mask_bypass", "region_mask_rtmux_pull", "region_mask_cram_aclr", "region_mask_unused_routing",
      "region_mask_labclk0_pinv", "cram_clear", "regscan"}},
    {"eram", {"eram", "region_mask_eram", "region_mask_initialized_eram"}},
};

// ERAM blocks are split into groups of this many rows; build_frame_lists tests each frame slot of
// a group starting at the group's last row.
constexpr uint32_t kEramRowsPerGroup = 512;
// Bits of one ERAM frame slot, tested as 5 bytes per row; a block of col bits per row has col / 40
// slots per group, e.g. col 80 gives 2.
constexpr uint32_t kEramBitsPerFrame = 40;

// Appends the runs of true entries of `filled` (index i is frame first + i) as (start - skip, end - skip).
void append_runs(const std::vector<bool>& filled, uint32_t first, uint32_t skip,
                 std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  // start is the first frame of the open run and length its count so far; length 0 means no run is
  // open.
  uint32_t start = 0, length = 0;
  for (uint32_t i = 0; i < filled.size(); ++i) {
    if (filled[i]) {
      // length++ tests the old count, so start is set only on the first true entry of a run.
      if (length++ == 0) start = first + i;
    } else if (length > 0) {
      // A false entry closes the open run; with first and skip 0, filled {1,1,0,1} appends (0,1)
      // here and (3,3) after the loop.
      runs.emplace_back(start - skip, start + length - 1 - skip);
      length = 0;
    }
  }
  // Closes a run that reaches the last entry; an empty or all-false vector appends nothing.
  if (length > 0) runs.emplace_back(start - skip, start + length - 1 - skip);
}

// A message of the same class filled from the text form of the source's.
template <class T>
T* copy_message(const T* source, const char* failure) {
  // A missing source message stays missing in the copy, so absent sections copy as null.
  if (source == nullptr) return nullptr;
  velmar::tracked_ptr<T> copy = velmar::make_tracked<T>();
  // The copy is made by round-tripping the text form of the message; a parse failure fails through
  // VELMAR_CHECK with the given text.
  VELMAR_CHECK(google::protobuf::TextFormat::ParseFromString(source->DebugString(), copy.get()), failure);
  // Ownership passes to the caller, which keeps it as a raw member later freed by free_data.
  return copy.release();
}

void append_bytes(std::vector<uint8_t>& out, const std::string& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void print_info(uint32_t depth, const std::string& text) {
  // Progress text is printed only by the standalone executable, indented by depth past the
  // configured info offset.
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset() + depth, "%s", text.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// The object.

VELMAR_SOF_READER::VELMAR_SOF_READER() = default;

// Copies only the device description; the reader starts with no blocks, sections or bootloaders,
// to be filled by create_data or add_data.
VELMAR_SOF_READER::VELMAR_SOF_READER(const VELMAR_SOF_DEVICE_INFO& device_info) {
  VELMAR_SOF_DEVICE_INFO::copy_to(device_info, m_device_info);
}

VELMAR_SOF_READER::~VELMAR_SOF_READER() {
  free_data();
  // Blocks and sections are freed first, then the bootloader records, which free_data leaves
  // alone.
  free_bootloader_list();
}

void VELMAR_SOF_READER::free_data() {
  m_image_blocks.reset();  // it knows the blocks by their addresses
  // Lists are emptied from the back, releasing each tracked block before its pointer is dropped.
  while (!m_sof_data_list.empty()) {
    VELMAR_SOF_DATA* data = m_sof_data_list.back();
    VELMAR_RELEASE(data);
    m_sof_data_list.pop_back();
  }
  while (!m_sof_vdata_list.empty()) {
    VELMAR_SOF_VDATA* vdata = m_sof_vdata_list.back();
    VELMAR_RELEASE(vdata);
    m_sof_vdata_list.pop_back();
  }
  VELMAR_RELEASE(m_option_data);
  VELMAR_RELEASE(m_pr_option_data);
  VELMAR_RELEASE(m_hps_handoff_data);
  VELMAR_RELEASE_ARRAY(m_hps_handoff_raw_data);
  // The size is zeroed with the pointer so the pair stays null with size 0, the state
  // build_handoff_raw_data requires.
  m_hps_handoff_raw_data_size = 0;
  VELMAR_RELEASE(m_ddr_handoff_data);
  VELMAR_RELEASE(m_cpinfo_data);
  VELMAR_RELEASE(m_cpbram_data);
  VELMAR_RELEASE(m_cpxcvr_data);
}

void VELMAR_SOF_READER::free_bootloader_list() {
  while (!m_bootloader_list.empty()) {
    // Records are removed with plain delete, matching the make_unique records the copy constructor
    // adds.
    delete m_bootloader_list.back();
    m_bootloader_list.pop_back();
  }
}

// ---------------------------------------------------------------------------
// Reading and copying.

VELMAR_SOF_READER::VELMAR_SOF_READER(const std::string& path, const std::string& device_pcf_hint,
                                     const std::string& smsf_path, bool swizzle, bool unswizzle, bool verbose,
                                     int sof_error_mode, std::vector<VELMAR_MSG>* messages,
                                     PRSEC_IFACTORY* prsec)
    : m_sof_input(path), m_smsf_input(smsf_path), m_prsec(prsec) {
  // A failed step leaves the destructor unrun: free what was read so far.
  try {
    // read fills every member from the file named by m_sof_input; m_prsec is used only by
    // check_pmsf.
    read(device_pcf_hint, swizzle, unswizzle, verbose, sof_error_mode, messages);
  } catch (...) {
    free_data();
    free_bootloader_list();
    throw;
  }
}

void VELMAR_SOF_READER::read(const std::string& device_pcf_hint, bool swizzle, bool unswizzle, bool verbose,
                             int sof_error_mode, std::vector<VELMAR_MSG>* messages) {
  // Swizzling and unswizzling are exclusive; with either one set the bytes differ from the file,
  // and release_after_use later declines to drop them.
  VELMAR_CHECK((swizzle & unswizzle) == false, "(swizzle_data & unswizzle_data) == false");
  VELMAR_CHECK(FIO_FILE_SYSTEM::exists(m_sof_input.c_str()), "FIO_FILE_SYSTEM::exists(m_sof_input.c_str())");
  const std::string extension = ZUL_COMMON::get_extension(m_sof_input);
  // Only SOF, PMSF and CPSF files are accepted; any other extension fails before sectors are read.
  VELMAR_CHECK_F(ZUL_COMMON::compare_string(extension, ".sof") || ZUL_COMMON::compare_string(extension, ".pmsf") ||
                     ZUL_COMMON::compare_string(extension, ".cpsf"),
                 "Unsupported file extension \"%s\" in SOF Reader", extension.c_str());
  print_info(0, "Read " + m_sof_input + " ...");

  // read_sof_sectors and later steps record problems here instead of failing, so the reader can
  // carry an error to its caller.
  VELMAR_SOF_ERROR_INFO& error = m_device_info.error_info;
  std::unique_ptr<POF_ISECTORS> sectors(
      read_sof_sectors(m_sof_input, m_device_info, device_pcf_hint, sof_error_mode, sof_error_mode));
  // A null sector set is accepted only when an error was recorded for it.
  VELMAR_CHECK(!error.msg.empty() || sectors != nullptr, "!m_device_info.error_info.msg.empty() || sectors != NULL");
  // Whether the checks of a step still run after an error was recorded.
  auto may_check = [&] { return error.msg.empty() || sof_error_mode == 0; };

  // With sof_error_mode 0 every step runs after an error; with 1 the checks stop and the error
  // fails at the end; any other mode stops the checks and leaves the error in device_info for the
  // caller.
  if (may_check() && m_device_info.basic_info.support_velmar) {
    VELMAR_COMMON_DEV::get_dev_part_info(m_device_info.metadata_info.device_name,
                                         m_device_info.basic_info.family_variant);
    print_info(1, "Device: " + m_device_info.metadata_info.device_name);
    if (!VELMAR_SETTING_MGR::is_unit_test()) print_info(1, "Creator: " + m_device_info.metadata_info.creator);
    print_info(1, "Comment: " + m_device_info.metadata_info.comment);
    get_device_info_from_sectors(sectors.get(), m_device_info);
    // Section pointers may stay null when the file lacks a section; later steps test each one
    // before use.
    read_sof_vsections(m_sof_vdata_list, &m_option_data, &m_pr_option_data, &m_hps_handoff_data, &m_ddr_handoff_data,
                       &m_cpinfo_data, &m_cpbram_data, &m_cpxcvr_data, sectors.get(), verbose, error);

    if (m_option_data != nullptr) {
      // Overrides are applied before get_device_info_from_options, so the device info reflects the
      // overwritten options.
      overwrite_options(messages);
      get_device_info_from_options(m_option_data, m_device_info);
      if (may_check()) {
        check_sof_required_features(m_sof_input, m_device_info.basic_info.family_pcf, m_option_data, error);
      }
    }
    if (m_pr_option_data != nullptr && may_check()) {
      get_sof_encryption_and_zky(m_pr_option_data, m_device_info);
      // A PRPOF id holding both rid and hash must carry a 32-byte hash or reading fails; a missing
      // part only records an error and the loop goes on.
      for (int i = 0; i < m_pr_option_data->prpof_id_size(); ++i) {
        const PB::OPTIONS_PRPOF_ID& id = m_pr_option_data->prpof_id(i);
        if (id.has_rid() && id.has_hash()) {
          VELMAR_CHECK(id.hash().size() == 32, "m_pr_option_data->prpof_id(prpof_id_count).hash().size() == 32");
        } else {
          report_sof_error(error, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_NOT_SUPPORTED, "incomplete",
                           "PRPOF ID Option exist but information is missing at ID index #%d", i);
        }
      }
      // PMSF legality is checked only for PMSF files that carry PR options.
      if (ZUL_COMMON::compare_string(extension, ".pmsf") && may_check()) check_pmsf(sectors.get());
    }

    // Block bytes are read even when an error from an earlier step stopped the checks.
    read_sof_sector_data(m_sof_data_list, sectors.get(), swizzle, unswizzle, verbose);
    m_changed_in_place = swizzle || unswizzle;

    if (may_check()) {
      // Raw HPS bytes must exist before the hps_present test below, which judges the handoff by
      // them.
      build_handoff_raw_data();
      auto hps = m_device_info.byte_values.find("hps_present");
      // A missing hps_present byte counts as no HPS; with HPS, empty handoff bytes or an empty
      // bootloader list each record an error.
      if (hps != m_device_info.byte_values.end() && hps->second != 0) {
        if (m_hps_handoff_raw_data != nullptr && m_hps_handoff_raw_data_size != 0) {
          read_bootloader_list(m_sof_input);
          if (m_bootloader_list.empty()) {
            report_sof_error(error, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER, "incomplete",
                             "HPS is present but bootloader information is missing");
          }
        } else {
          report_sof_error(error, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_HPS_HANDOFF, "incomplete",
                           "HPS is present but handoff information is missing");
        }
      }
    }
  }
  // The sector set is freed before releasing may begin.
  sectors.reset();
  // A reader of one bitstream lets its blocks' bytes go as they are used.
  if (VELMAR_SETTING_MGR::is_one_use_images()) release_after_use();
  // Only mode 1 turns a recorded error into a failure, naming the path, the reason and the
  // message.
  if (!error.msg.empty() && sof_error_mode == 1) {
    VELMAR_FAIL_F("File %s is %s - %s", m_sof_input.c_str(), error.reason.c_str(), error.msg.c_str());
  }
}

void VELMAR_SOF_READER::check_pmsf(POF_ISECTORS* sectors) {
  VELMAR_SOF_ERROR_INFO& error = m_device_info.error_info;
  if (!m_smsf_input.empty()) {
    // An injected factory is preferred over the global one.
    PRSEC_IFACTORY* factory = m_prsec != nullptr ? m_prsec : prsec_get_factory();
    // A passing check returns without recording anything.
    if (factory->check_pmsf(sectors, m_smsf_input)) return;
    std::string message;
    if (factory->get_error_count() == 1) {
      message = factory->get_next_error();
    } else {
      // A failed check with no error text is fatal rather than reported empty.
      VELMAR_CHECK(factory->get_error_count() != 0, "PMSF legality check failed without any error information");
      // Several errors are numbered and joined, e.g. "x" and "y" give "1. x 2. y" once pop_back
      // removes the final space.
      for (uint32_t number = 1; factory->get_error_count() != 0; ++number) {
        message += std::to_string(number) + ". " + factory->get_next_error() + " ";
      }
      message.pop_back();
    }
    report_sof_error(error, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_PRSEC_ERROR, "invalid", "%s", message.c_str());
  } else if (m_pr_option_data->has_device() && m_pr_option_data->device().has_pr_security() &&
             m_pr_option_data->device().pr_security()) {
    // Without an SMSF path an error is recorded only when the PMSF enables PR security.
    report_sof_error(error, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_PRSEC_ERROR, "incomplete",
                     "PR bitstream verification is enabled in PMSF but required SMSF file is missing");
  }
}

// The copy holds its own blocks, sections and bootloaders; the injected factory, the releasing
// state and m_changed_in_place are not taken over.
VELMAR_SOF_READER::VELMAR_SOF_READER(const VELMAR_SOF_READER& other)
    : m_sof_input(other.m_sof_input), m_smsf_input(other.m_smsf_input) {
  try {
    // Every block of the source is loaded first, since a releasing source may have let bytes go
    // that the copy needs.
    other.load_all_data();
    VELMAR_SOF_DEVICE_INFO::copy_to(other.m_device_info, m_device_info);
    for (const VELMAR_SOF_DATA* data : other.m_sof_data_list) {
      // Blocks keep the source's order, so find_data picks the same first match in the copy.
      m_sof_data_list.push_back(velmar::make_tracked<VELMAR_SOF_DATA>(*data).release());
    }
    for (const VELMAR_SOF_VDATA* vdata : other.m_sof_vdata_list) {
      m_sof_vdata_list.push_back(
          velmar::make_tracked<VELMAR_SOF_VDATA>(vdata->name, vdata->type, vdata->subtype, vdata->size, vdata->data)
              .release());
    }
    m_option_data = copy_message(
        other.m_option_data, "google::protobuf::TextFormat::ParseFromString(option->DebugString(), m_option_data)");
    m_pr_option_data =
        copy_message(other.m_pr_option_data,
                     "google::protobuf::TextFormat::ParseFromString(option->DebugString(), m_pr_option_data)");
    m_hps_handoff_data =
        copy_message(other.m_hps_handoff_data,
                     "google::protobuf::TextFormat::ParseFromString(hps->DebugString(), m_hps_handoff_data)");
    m_ddr_handoff_data =
        copy_message(other.m_ddr_handoff_data,
                     "google::protobuf::TextFormat::ParseFromString(ddr->DebugString(), m_ddr_handoff_data)");
    m_cpinfo_data = copy_message(
        other.m_cpinfo_data, "google::protobuf::TextFormat::ParseFromString(cpinfo->DebugString(), m_cpinfo_data)");
    m_cpbram_data = copy_message(
        other.m_cpbram_data, "google::protobuf::TextFormat::ParseFromString(cpbram->DebugString(), m_cpbram_data)");
    m_cpxcvr_data = copy_message(
        other.m_cpxcvr_data, "google::protobuf::TextFormat::ParseFromString(cpxcvr->DebugString(), m_cpxcvr_data)");
    // The bootloader records are copied too, each with its own bytes, so that
    // a duplicated reader can still embed its bootloader.
    for (const ZUL_VELMAR_BOOTLOADER* source : other.m_bootloader_list) {
      auto record = std::make_unique<ZUL_VELMAR_BOOTLOADER>();
      record->name = source->name;
      record->load_address = source->load_address;
      // A record without bytes is copied with its name and load address only.
      if (source->size > 0 && source->data != nullptr) {
        record->data = new uint8_t[source->size];
        std::memcpy(record->data, source->data, source->size);
        record->size = source->size;
      }
      m_bootloader_list.push_back(record.release());
    }
    // Raw handoff bytes are rebuilt from the copied messages; the fresh object meets the empty
    // precondition of build_handoff_raw_data.
    build_handoff_raw_data();
  } catch (...) {
    free_data();
    free_bootloader_list();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Queries.

const PB::OPTIONS* VELMAR_SOF_READER::get_option_data() { return m_option_data; }

VELMAR_SOF_DEVICE_INFO* VELMAR_SOF_READER::get_device_info() { return &m_device_info; }

std::string VELMAR_SOF_READER::get_design_part_name() {
  VELMAR_SOF_DEVICE_INFO* device_info = get_device_info();
  VELMAR_CHECK(device_info != nullptr, "sof_reader->get_device_info() != NULL");
  return device_info->metadata_info.device_name;
}

std::string VELMAR_SOF_READER::get_taskel_die_info(int x, int y) {
  std::string tile_type, data_name;
  bool found = false;
  for (const VELMAR_SOF_DATA* data : m_sof_data_list) {
    // Only hssi blocks at exactly (x, y) count; coordinates are compared as 64-bit signed values.
    if (data->cnt_name != "hssi" || static_cast<int64_t>(data->x) != x || static_cast<int64_t>(data->y) != y) continue;
    if (!found) {
      tile_type = data->tile_type;
      data_name = data->data_name;
      found = true;
      continue;
    }
    // Every later block at the place must share the first block's tile type; a mismatch fails
    // naming both data names.
    VELMAR_CHECK_F(data->tile_type == tile_type, "VELMAR_SOF_READER::get_taskel_die_info(): %s [%s] vs %s [%s]",
                   tile_type.c_str(), data_name.c_str(), data->tile_type.c_str(), data->data_name.c_str());
  }
  // No matching block, or the tile type "N/A", gives an empty string.
  return tile_type == "N/A" ? std::string() : tile_type;
}

const uint8_t* VELMAR_SOF_READER::get_hps_handoff_raw_data(uint32_t& size) const {
  // Size is 0 and the pointer null when the HPS handoff had no binary.
  size = m_hps_handoff_raw_data_size;
  return m_hps_handoff_raw_data;
}

const uint8_t* VELMAR_SOF_READER::get_ddr_handoff_data(uint32_t& size, const std::string& name) const {
  const std::vector<uint8_t>* vector = nullptr;
  // The name picks one of five DDR byte vectors; an unknown name returns null and leaves size
  // untouched, a known empty vector sets size 0 and returns null.
  if (name == "DDR_HANDOFF") vector = &m_ddr_handoff_raw_data;
  if (name == "DDR_IMEM_2D") vector = &m_ddr_imem_2d_raw_data;
  if (name == "DDR_DMEM_2D") vector = &m_ddr_dmem_2d_raw_data;
  if (name == "DDR_IMEM") vector = &m_ddr_imem_raw_data;
  if (name == "DDR_DMEM") vector = &m_ddr_dmem_raw_data;
  if (vector == nullptr) return nullptr;
  size = static_cast<uint32_t>(vector->size());
  return vector->empty() ? nullptr : vector->data();
}

VELMAR_SOF_DATA* VELMAR_SOF_READER::find_data(const std::string& sof_key, const std::string& data_name) {
  for (VELMAR_SOF_DATA* data : m_sof_data_list) {
    // An empty data_name matches any block of the key, the first in list order; find_data never
    // loads bytes, so callers needing them use get_data.
    if (data->sof_key == sof_key && (data_name.empty() || data->data_name == data_name)) return data;
  }
  return nullptr;
}

VELMAR_SOF_DATA* VELMAR_SOF_READER::get_data(const std::string& sof_key, const std::string& data_name) {
  VELMAR_SOF_DATA* data = find_data(sof_key, data_name);
  // While releasing is on, the block's bytes are loaded before the caller sees it.
  if (data != nullptr && m_image_blocks != nullptr) m_image_blocks->load(data);
  return data;
}

std::vector<VELMAR_SOF_DATA*>* VELMAR_SOF_READER::get_data_list() {
  // All blocks are loaded so callers can read every block of the list.
  load_all_data();
  return &m_sof_data_list;
}

VELMAR_SOF_VDATA* VELMAR_SOF_READER::get_vdata(const std::string& name) {
  for (VELMAR_SOF_VDATA* vdata : m_sof_vdata_list) {
    if (vdata->name == name) return vdata;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Changes.

VELMAR_SOF_DATA* VELMAR_SOF_READER::take_data(const std::string& data_name) {
  for (auto it = m_sof_data_list.begin(); it != m_sof_data_list.end(); ++it) {
    // Only the first block with the name is taken; the caller then owns it and free_data no longer
    // frees it. Null when no block matches.
    if ((*it)->data_name != data_name) continue;
    VELMAR_SOF_DATA* data = *it;
    if (m_image_blocks != nullptr) m_image_blocks->keep(data);
    m_sof_data_list.erase(it);
    return data;
  }
  return nullptr;
}

void VELMAR_SOF_READER::set_device_name(const std::string& name) { m_device_info.metadata_info.device_name = name; }

void VELMAR_SOF_READER::invert_data() {
  // Releasing stops first, so every byte is loaded and stays in memory once changed.
  stop_release();
  for (VELMAR_SOF_DATA* data : m_sof_data_list) {
    VELMAR_CHECK(data != nullptr, "data != NULL");
    // Every byte of every block is complemented, e.g. 0x0F becomes 0xF0.
    for (uint32_t i = 0; i < data->size; ++i) data->data[i] = static_cast<uint8_t>(~data->data[i]);
  }
}

void VELMAR_SOF_READER::apply_operation(uint32_t operation, VELMAR_SOF_READER* sof, bool check_mmbus,
                                        bool missing_is_fatal) {
  // Codes 0 to 5 are OR, AND, XOR, NOR, NAND, XNOR; this reader is the left operand and receives
  // the result.
  VELMAR_CHECK(operation < 6, "operation < 6");
  VELMAR_CHECK(sof != nullptr, "sof != NULL");
  stop_release();
  // Both images must come from the same device and family.
  VELMAR_CHECK(m_device_info.basic_info.device_pcf == sof->get_device_info()->basic_info.device_pcf,
               "m_device_info.basic_info.device_pcf == sof->get_device_info()->basic_info.device_pcf");
  VELMAR_CHECK(m_device_info.basic_info.family_pcf == sof->get_device_info()->basic_info.family_pcf,
               "m_device_info.basic_info.family_pcf == sof->get_device_info()->basic_info.family_pcf");
  // Blocks are matched by key and data name while walking the other image's fully loaded list;
  // blocks only in this image stay unchanged.
  for (const VELMAR_SOF_DATA* tdata : *sof->get_data_list()) {
    VELMAR_CHECK(tdata != nullptr, "tdata != NULL");
    VELMAR_SOF_DATA* mine = get_data(tdata->sof_key, tdata->data_name);
    // mmbus blocks are never combined; check_mmbus only requires this image to have the block.
    if (tdata->data_name == "mmbus") {
      VELMAR_CHECK_F(!check_mmbus || mine != nullptr, "Cannot locate data %s in SOF %s", tdata->sof_key.c_str(),
                     m_sof_input.c_str());
      continue;
    }
    if (mine == nullptr) {
      // A block missing here is skipped unless missing_is_fatal.
      VELMAR_CHECK_F(!missing_is_fatal, "Cannot locate data %s in SOF %s", tdata->sof_key.c_str(), m_sof_input.c_str());
      continue;
    }
    // Matched blocks must be the same size.
    VELMAR_CHECK_F(mine->size == tdata->size, "%s data size mismatch (%d vs %d) while performing operation",
                   tdata->sof_key.c_str(), mine->size, tdata->size);
    for (uint32_t i = 0; i < mine->size; ++i) {
      const uint8_t a = mine->data[i], b = tdata->data[i];
      uint8_t r = 0;
      switch (operation) {
        // E.g. a 0x0F and b 0x3C give OR 0x3F, AND 0x0C, XOR 0x33, NOR 0xC0, NAND 0xF3, XNOR 0xCC.
        case 0: r = a | b; break;
        case 1: r = a & b; break;
        case 2: r = a ^ b; break;
        case 3: r = static_cast<uint8_t>(~(a | b)); break;
        case 4: r = static_cast<uint8_t>(~(a & b)); break;
        default: r = static_cast<uint8_t>(~(a ^ b)); break;
      }
      mine->data[i] = r;
    }
  }
}

void VELMAR_SOF_READER::overwrite_options(std::vector<VELMAR_MSG>* messages) {
  VELMAR_CHECK(m_option_data != nullptr, "m_option_data != NULL");
  const VELMAR_SOF_BASIC_INFO& basic = m_device_info.basic_info;
  VELMAR_CHECK(basic.support_velmar, "m_device_info.basic_info.support_velmar");
  VELMAR_CHECK(!basic.family_pcf.empty(), "!m_device_info.basic_info.family_pcf.empty()");
  VELMAR_CHECK(!basic.device_pcf.empty(), "!m_device_info.basic_info.device_pcf.empty()");
  // The option database is one file per family in the common programmer directory; without it the
  // options stay as read.
  const std::string path = ZUL_COMMON::zul_get_common_programmer() + "velmar_db/" + basic.family_pcf + "_option.db";
  if (!FIO_FILE_SYSTEM::exists(path)) return;

  std::vector<std::string> overrides;
  // Overrides are gathered for the family, then the device, then a patch-log description name, and
  // are applied in that order.
  read_option_db(path, overrides, basic.family_pcf);
  read_option_db(path, overrides, basic.device_pcf);
  std::string xml;
  // A description named in the patch log adds its name as a further keyword, only when that file
  // exists in the unshipped xml directory.
  if (ZUL_COMMON::check_patch_log("velmar_patch_xml:", 0, false, &xml, nullptr)) {
    const std::string description = ZUL_COMMON::zul_get_unshipped_programmer() + "xml/" + xml;
    if (!xml.empty() && FIO_FILE_SYSTEM::exists(description)) {
      VELMAR_CHECK(ZUL_COMMON::match_extension(xml, {".xml"}) != 0,
                   "ZUL_COMMON::match_extension(xml.c_str(), {\".xml\"})");
      // substr drops the last four characters, the ".xml" extension checked above.
      read_option_db(path, overrides, xml.substr(0, xml.size() - 4));
    }
  }
  if (overrides.empty()) return;

  // Overrides work on a tree form of the options; a failed conversion leaves the options
  // unchanged.
  velmar::tracked_ptr<ZUL_PROTOBUF> tree(convert_message_to_zul_protobuf(m_option_data));
  if (tree == nullptr) return;
  bool changed = false;
  for (const std::string& text : overrides) {
    std::string option, value, reason;
    // Each override is tried on its own; success and failure are both recorded as messages.
    if (ZUL_COMMON::overwrite_zul_protobuf(tree.get(), text, option, value, reason)) {
      record_message(messages, 1, 0, "Overwrite option %s to value %s", option.c_str(), value.c_str());
      changed = true;
    } else {
      record_message(messages, 1, 0, "Fail to overwrite option %s to value %s because %s", option.c_str(),
                     value.c_str(), reason.c_str());
    }
  }
  // With no override applied m_option_data stays as read; otherwise the tree is serialized and
  // parsed back into it.
  if (!changed) return;
  std::string new_option;
  const std::string failure = ZUL_COMMON::convert_zul_protobuf_to_string(tree.get(), new_option);
  VELMAR_CHECK(failure.empty(), failure.c_str());
  VELMAR_CHECK(google::protobuf::TextFormat::ParseFromString(new_option, m_option_data),
               "google::protobuf::TextFormat::ParseFromString(new_option.c_str(), m_option_data)");
}

void VELMAR_SOF_READER::read_option_db(const std::string& path, std::vector<std::string>& overrides,
                                       const std::string& keyword) {
  VELMAR_CHECK(keyword.size(), "keyword.size()");
  VELMAR_CHECK(FIO_FILE_SYSTEM::exists(path), "FIO_FILE_SYSTEM::exists(path)");
  // The file is decoded with a key from the installation settings; a missing key or a failed
  // decode fails.
  const std::string key = cfg_get_value("VELMAR_DB_DECODE_KEY");
  VELMAR_CHECK(!key.empty(), "Installation setting VELMAR_DB_DECODE_KEY is missing");
  int fail_reason = 0;
  const std::string filestring = ZUL_COMMON_SECURITY::decode_data_from_file(path, key, fail_reason, 2);
  VELMAR_CHECK(!filestring.empty() && fail_reason == 0, "!filestring.empty() && fail_reason == 0");
  for (const std::string& line : ZUL_COMMON::split_string(filestring, "\n")) {
    // Lines starting with '#' are skipped; every other line must hold a space after its keyword.
    if (line[0] == '#') continue;
    const size_t blank = line.find(' ');
    VELMAR_CHECK(blank != std::string::npos, "line.find(\" \") != STL_STRING::npos");
    // Only lines whose first word matches keyword contribute.
    if (!ZUL_COMMON::compare_string(line.substr(0, blank), keyword)) continue;
    const std::string rest = line.substr(blank + 1);
    const size_t marker = rest.find("::INI::");
    // Without "::INI::" the rest of the line is the override text itself.
    if (marker == std::string::npos) {
      overrides.push_back(rest);
      continue;
    }
    // With the marker the form is text::INI::NAME=VALUE: for "x=1::INI::F=ON", NAME F and whether
    // VALUE is "ON" go to cfg_is_on, and "x=1" is kept only when it returns true.
    const std::vector<std::string> pairs = ZUL_COMMON::split_string(rest, "::INI::");
    VELMAR_CHECK(pairs.size() == 2 && pairs.at(0).size() > 0 && pairs.at(1).size() > 0,
                 "pairs.size() == 2 && pairs.at(0).size() > 0 && pairs.at(1).size() > 0");
    const std::vector<std::string> inis = ZUL_COMMON::split_string(pairs.at(1), "=");
    VELMAR_CHECK(inis.size() == 2, "inis.size() == 2");
    if (cfg_is_on(inis[0], inis[1] == "ON")) overrides.push_back(pairs.at(0));
  }
}

void VELMAR_SOF_READER::read_bootloader_list(const std::string& path) {
  // Any earlier list is dropped, so a reread replaces it.
  free_bootloader_list();
  VELMAR_PTAG_FILE file;
  read_ptag_file(path, file, false);
  // The tag record list is freed explicitly on both the failing and the normal path.
  try {
    bool detected = false;
    for (const VELMAR_POF_PTAG_DATA* record : file.datas) {
      // Only records with tag 62 hold bootloaders; a second such record fails.
      if (record->ptag != 62) continue;
      VELMAR_CHECK(!detected, "!detected");
      detected = true;
      NPCF_DATA_SERVER::read_velmar_bootloader(record->data, record->size, m_bootloader_list);
    }
  } catch (...) {
    free_ptag_list(file.datas);
    throw;
  }
  free_ptag_list(file.datas);
}

// ---------------------------------------------------------------------------
// Frame lists, raw handoff bytes, added blocks.

void VELMAR_SOF_READER::build_frame_lists() {
  for (VELMAR_SOF_DATA* data : m_sof_data_list) {
    // Blocks that already have runs are skipped, so a repeated call does not append them twice.
    if (!data->active_frames.empty()) continue;
    std::string kind;
    // The kind is found by data name; blocks with any other name get no frame list.
    for (const auto& [name, data_names] : kRegionMaskKinds) {
      if (std::find(data_names.begin(), data_names.end(), data->data_name) != data_names.end()) {
        kind = name;
        break;
      }
    }
    if (kind.empty()) continue;
    // Bytes are loaded first while releasing is on.
    if (m_image_blocks != nullptr) m_image_blocks->load(data);
    if (kind == "cram") {
      VELMAR_CHECK(data->col > 0 && (data->col % 8) == 0, "data->col > 0 && (data->col % 8) == 0");
      // For cram each row is a frame of col bits; e.g. col 16 and 4 rows give 2 bytes per row, and
      // rows nonzero, nonzero, zero, nonzero give runs (0,1) and (3,3).
      const uint32_t row_bytes = data->col / 8;
      // A block added by hand may hold fewer bytes than its rows: refuse it rather than read past it.
      VELMAR_CHECK_F(static_cast<uint64_t>(row_bytes) * data->row <= data->size,
                     "%s: %u rows of %u bytes do not fit in %u bytes", data->sof_key.c_str(), data->row, row_bytes,
                     data->size);
      std::vector<bool> filled(data->row);
      for (uint32_t r = 0; r < data->row; ++r) filled[r] = !is_all_zero_bytes(data->data + r * row_bytes, row_bytes);
      append_runs(filled, 0, 0, data->active_frames);
    } else if (kind == "eram") {
      VELMAR_CHECK_F(data->row % kEramRowsPerGroup == 0 && data->col % kEramBitsPerFrame == 0,
                     "eram data row (%d) must be dividable by %d, col (%d) must be dividable by %d", data->row,
                     kEramRowsPerGroup, data->col, kEramBitsPerFrame);
      // For eram frames are counted group by group, m per 512-row group; e.g. 1024 rows of 80 bits
      // give m 2 and 4 frames.
      const uint32_t m = data->col / kEramBitsPerFrame;
      const uint64_t frames = static_cast<uint64_t>(data->row / kEramRowsPerGroup) * m;
      // Except for herondale the first m frames are skipped; with no frame beyond them the block
      // gets no runs.
      const uint32_t skip = m_device_info.basic_info.family_pcf == "herondale" ? 0 : m;
      if (frames <= skip) continue;
      const uint32_t stride = data->col / 8;
      std::vector<bool> filled(static_cast<size_t>(frames - skip));
      for (uint64_t j = skip; j < frames; ++j) {
        const uint64_t g = j / m, s = j % m;
        // Frame j tests slot j % m of group j / m from the group's last row; in the example j 3
        // gives bit 40960 + 40 + 40880 = 81880, byte 10235, whose 5 bytes end exactly at the block
        // size 10240.
        const uint64_t bit = g * data->col * kEramRowsPerGroup + s * kEramBitsPerFrame +
                             static_cast<uint64_t>(data->col) * (kEramRowsPerGroup - 1);
        VELMAR_CHECK(bit / 8 + 5 <= data->size, "BYTE0 < SIZE && ((BYTE0 + COL_BYTE_PER_FRAME) <= SIZE)");
        filled[j - skip] = !is_zero_frame_column(data->data, static_cast<uint32_t>(bit / 8), 5, stride,
                                                 kEramRowsPerGroup, data->size);
      }
      // first and skip are equal, so frame j is recorded as j - skip.
      append_runs(filled, skip, skip, data->active_frames);
    }
  }
}

void VELMAR_SOF_READER::build_handoff_raw_data() {
  // Raw bytes are built once per object; a second call on a filled reader fails.
  VELMAR_CHECK(m_hps_handoff_raw_data_size == 0 && m_hps_handoff_raw_data == nullptr,
               "m_hps_handoff_raw_data_size == 0 && m_hps_handoff_raw_data == nullptr");
  if (m_hps_handoff_data != nullptr) {
    VELMAR_CHECK(m_hps_handoff_data->has_device(), "m_hps_handoff_data->has_device()");
    VELMAR_CHECK(m_hps_handoff_data->device().has_handoff_binary(), "m_hps_handoff_data->device().has_handoff_binary()");
    const std::string& binary = m_hps_handoff_data->device().handoff_binary();
    // An empty binary leaves the raw bytes null, which read then reports as missing handoff when
    // HPS is present.
    if (!binary.empty()) {
      velmar::tracked_ptr<uint8_t[]> bytes = velmar::make_tracked_array<uint8_t>(binary.size());
      std::memcpy(bytes.get(), binary.data(), binary.size());
      m_hps_handoff_raw_data = bytes.release();
      m_hps_handoff_raw_data_size = static_cast<uint32_t>(binary.size());
    }
  }
  if (m_ddr_handoff_data != nullptr) {
    VELMAR_CHECK(m_ddr_handoff_data->has_device(), "m_ddr_handoff_data->has_device()");
    const PB::HANDOFF_DDR_DEVICE& device = m_ddr_handoff_data->device();
    VELMAR_CHECK(device.has_handoff_binary(), "m_ddr_handoff_data->device().has_handoff_binary()");
    // DDR handoff bytes are always taken; each calibration part is optional and goes into its own
    // vector, which must still be empty.
    VELMAR_CHECK(m_ddr_handoff_raw_data.empty(), "m_ddr_handoff_raw_data.empty()");
    append_bytes(m_ddr_handoff_raw_data, device.handoff_binary());
    if (device.has_calcode()) {
      const PB::HANDOFF_DDR_CALCODE& code = device.calcode();
      if (code.has_imem_2d_binary()) {
        VELMAR_CHECK(m_ddr_imem_2d_raw_data.empty(), "m_ddr_imem_2d_raw_data.empty()");
        append_bytes(m_ddr_imem_2d_raw_data, code.imem_2d_binary());
      }
      if (code.has_dmem_2d_binary()) {
        VELMAR_CHECK(m_ddr_dmem_2d_raw_data.empty(), "m_ddr_dmem_2d_raw_data.empty()");
        append_bytes(m_ddr_dmem_2d_raw_data, code.dmem_2d_binary());
      }
      if (code.has_imem_binary()) {
        VELMAR_CHECK(m_ddr_imem_raw_data.empty(), "m_ddr_imem_raw_data.empty()");
        append_bytes(m_ddr_imem_raw_data, code.imem_binary());
      }
      if (code.has_dmem_binary()) {
        VELMAR_CHECK(m_ddr_dmem_raw_data.empty(), "m_ddr_dmem_raw_data.empty()");
        append_bytes(m_ddr_dmem_raw_data, code.dmem_binary());
      }
    }
  }
}

void VELMAR_SOF_READER::add_data(VELMAR_SOF_DATA* data) {
  // Takes ownership; unlike create_data it does not check for a block with the same key and name.
  VELMAR_CHECK(data != nullptr, "data != NULL");
  m_sof_data_list.push_back(data);
}

void VELMAR_SOF_READER::create_data(const std::string& cnt_name, const std::string& data_name,
                                    const std::string& sof_key, const std::string& tile_type, int x, int y, int col,
                                    int row, uint32_t size, const uint8_t* data) {
  VELMAR_CHECK(cnt_name.size() && data_name.size() && sof_key.size() && size > 0 && data != nullptr,
               "t1.size() && t2.size() && t3.size() && t9 > 0 && t10 != NULL");
  // A block with the same key and data name must not already exist.
  VELMAR_CHECK(get_data(sof_key, data_name) == nullptr, "get_data(t3, t2) == NULL");
  // Coordinates and dimensions are cast to unsigned, so negative values wrap.
  velmar::tracked_ptr<VELMAR_SOF_DATA> block = velmar::make_tracked<VELMAR_SOF_DATA>(
      cnt_name, data_name, sof_key, tile_type, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
      static_cast<uint32_t>(col), static_cast<uint32_t>(row), size, data);
  VELMAR_CHECK(block != nullptr, "data != NULL");
  m_sof_data_list.push_back(block.release());
}

// ---------------------------------------------------------------------------
// One bitstream from the reader.

void VELMAR_SOF_READER::release_after_use() {
  // Nothing is released from a reader whose bytes were swizzled or unswizzled, and a second call
  // leaves the existing state.
  if (m_changed_in_place || m_image_blocks != nullptr) return;
  m_image_blocks = std::make_unique<VELMAR_IMAGE_BLOCKS>();
}

bool VELMAR_SOF_READER::hold_data(VELMAR_SOF_DATA* data) {
  // Without releasing no block is held and false is returned.
  return m_image_blocks != nullptr && m_image_blocks->hold(data);
}

void VELMAR_SOF_READER::release_data(VELMAR_SOF_DATA* data) {
  // Has no effect while releasing is off.
  if (m_image_blocks != nullptr) m_image_blocks->release(data);
}

void VELMAR_SOF_READER::load_all_data() const {
  if (m_image_blocks != nullptr) m_image_blocks->load_all();
}

void VELMAR_SOF_READER::stop_release() {
  // Loads every block, then drops the releasing state, so later access sees full bytes and none is
  // released again.
  load_all_data();
  m_image_blocks.reset();
}
