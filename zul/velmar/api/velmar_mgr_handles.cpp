// velmar_mgr_handles: the design-image reader handles of VELMAR_MGR: opening
// (with the search for an embedded bitstream and the production-firmware
// check), copying, comparing and freeing them, the queries of one item of an
// opened image, and the parser's verdict on a design-image file.
#include <cstring>
#include <memory>

#include "velmar/device/velmar_common_firmware.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/image/velmar_sof_writer.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_kfz.h"
#include "zul_common.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_npcf.h"
#include "zul_pof.h"
#include "velmar/core/velmar_unit.h"

namespace {

// Opens design-image reader handles, which callers hold as void pointers, and answers queries
// against them. get_sof_reader_ptr can first scan the file's ptag records for a usable version
// record followed by a bitstream record. When it finds both, the bitstream fills full_data and
// io_data and no reader is returned. Otherwise it reuses or makes a reader, copies the reader's
// device information out and may run the production-firmware check. The other handle functions
// cast the pointer back to a reader and treat null as empty, while check_sof_integrity runs the
// parser over a temporary listing.
constexpr uint16_t kEmbeddedVersionPtag = 60;
constexpr uint16_t kEmbeddedBitstreamPtag = 61;

// The first kept vsection of that type and name; null when none.
VELMAR_SOF_VDATA* find_vdata(VELMAR_SOF_READER* reader, uint32_t type, const std::string& name) {
  // Walks the reader's list in order and returns the first match, skipping null entries; a null
  // list fails the check instead of returning null.
  std::vector<VELMAR_SOF_VDATA*>* list = reader->get_vdata_list();
  VELMAR_CHECK(list != nullptr, "sof_vdata != nullptr");
  for (VELMAR_SOF_VDATA* vdata : *list) {
    if (vdata != nullptr && vdata->type == type && vdata->name == name) return vdata;
  }
  return nullptr;
}

// Records "not enabled" (reason type 9) in the device information.
void set_not_enabled(VELMAR_SOF_DEVICE_INFO* device_info, const std::string& msg) {
  device_info->error_info.reason_type = 9;
  device_info->error_info.reason = "not enabled";
  device_info->error_info.msg = msg;
}

}  // namespace

// ---------------------------------------------------------------------------
// Production firmware of the device must exist: its family's production
// archive must hold entries under "<device PCF>/SHA_256/".
void velmar::mgr_detail::check_production_firmware(VELMAR_SOF_DEVICE_INFO* device_info) {
  const std::string device_pcf = device_info->basic_info.device_pcf;
  const std::string family_pcf = device_info->basic_info.family_pcf;
  const std::string zip =
      VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path("PROD", device_pcf, family_pcf, false);
  // Without the family's archive the whole family counts as not enabled, and the archive is never
  // opened.
  if (!FIO_FILE_SYSTEM::exists(zip)) {
    set_not_enabled(device_info, "Family " + family_pcf + " is not enabled");
    return;
  }
  std::vector<ZUL_COMMON_ZIP_FILE*> files;
  const std::string error = ZUL_COMMON_ZIP::get_files(zip, files);
  // The custom deleter frees the listed entries on every exit: the early return on a match, the
  // not-enabled ending, and a failing check below, which is why it is set up before those checks.
  std::unique_ptr<std::vector<ZUL_COMMON_ZIP_FILE*>, void (*)(std::vector<ZUL_COMMON_ZIP_FILE*>*)> release(
      &files, [](std::vector<ZUL_COMMON_ZIP_FILE*>* list) { ZUL_COMMON_ZIP::delete_files(*list); });
  VELMAR_CHECK(error.empty(), error.c_str());
  VELMAR_CHECK_F(!files.empty(), "Firmware zip %s holds no entries", zip.c_str());
  // For device_pcf "abc" the prefix is "abc/SHA_256/"; "bk4p" is looked up under "bk4/SHA_256/".
  const std::string prefix = (device_pcf == "bk4p" ? std::string("bk4") : device_pcf) + "/SHA_256/";
  for (const ZUL_COMMON_ZIP_FILE* file : files) {
    // compare(0, n, prefix) == 0 is a starts-with test; a name shorter than the prefix never
    // matches.
    if (file->name.compare(0, prefix.size(), prefix) == 0) return;
  }
  // Reached only when no entry in the archive starts with the prefix.
  set_not_enabled(device_info, "Device " + device_pcf + " is not enabled");
}

// ---------------------------------------------------------------------------
// Embedded bitstreams: the version record (ptag 60) and the bitstream record
// (ptag 61) that the design-image writer stores.

namespace {

constexpr int32_t kEmbeddedVersion = 1;  // the only version this module reads

// An information line at the settings' indentation plus `depth`, shown in
// stand-alone mode only.
void print_embedded_info(uint32_t depth, const std::string& text) {
  // Outside stand-alone mode nothing is printed, whatever the depth.
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset() + depth, "%s", text.c_str());
}

}  // namespace

bool VELMAR_MGR::read_embedded_version(const uint8_t* data, uint32_t size) {
  ZUL_VELMAR_BITSTEAM_VERSION version;
  NPCF_DATA_SERVER::read_velmar_bitstream_version(data, size, version);
  // Any version other than kEmbeddedVersion gives false, and the caller then stops scanning and
  // falls back to a reader.
  return version.version == kEmbeddedVersion;
}

void VELMAR_MGR::read_embedded_bitstream(const uint8_t* data, uint32_t size, VELMAR_SOF_DEVICE_INFO* device_info,
                                         std::vector<VELMAR_DATA>& full_data, std::vector<VELMAR_DATA>& io_data) {
  ZUL_VELMAR_BITSTEAM bitstream;
  NPCF_DATA_SERVER::read_velmar_bitstream(data, size, bitstream);
  // Pair 0 carries the device information, pair 1 the full data and pair 2 the optional IO data.
  const ZUL_VELMAR_BITSTEAM::PAIR& info = bitstream.pairs[0];
  const ZUL_VELMAR_BITSTEAM::PAIR& data1 = bitstream.pairs[1];
  const ZUL_VELMAR_BITSTEAM::PAIR& data2 = bitstream.pairs[2];
  VELMAR_CHECK(info.size > 0 && info.data != nullptr,
               "bitstream.device_info.size > 0 && bitstream.device_info.data != nullptr");
  VELMAR_CHECK(data1.size > 0 && data1.data != nullptr, "bitstream.data1.size > 0 && bitstream.data1.data != nullptr");
  print_embedded_info(1, "Read Device info");
  // With a null device_info the record is neither decoded nor listed, but both data pairs are
  // still read.
  if (device_info != nullptr) {
    ZUL_VELMAR_DEVICE_INFO record;
    NPCF_DATA_SERVER::read_velmar_device_info(info.data, info.size, record);
    convert_sof_device_info(record, *device_info);
  }
  print_embedded_info(1, "Read Data1");
  get_embedded_rbf_from_data(data1.data, data1.size, full_data);
  // The IO pair counts as present only when both size and pointer are set; otherwise both must be
  // empty, so a half-filled pair fails the check.
  if (data2.size > 0 && data2.data != nullptr) {
    print_embedded_info(1, "Read Data2");
    get_embedded_rbf_from_data(data2.data, data2.size, io_data);
  } else {
    VELMAR_CHECK(data2.size == 0 && data2.data == nullptr,
                 "bitstream.data2.size == 0 && bitstream.data2.data == nullptr");
  }
  if (device_info != nullptr) {
    print_embedded_info(1, "CMF and Firmware information:");
    for (const auto& [name, value] : device_info->firmware_list) {
      std::string padded = name;
      // Pads each name to firmware_name_width so the colons line up; with width 8, "cmf" prints as
      // "cmf     : value", and longer names stay as they are.
      if (padded.size() < device_info->firmware_name_width) padded.resize(device_info->firmware_name_width, ' ');
      print_embedded_info(2, padded + " : " + value);
    }
  }
}

// ---------------------------------------------------------------------------

void* VELMAR_MGR::get_sof_reader_ptr(std::string sof_file, const std::string& smsf_file,
                                     VELMAR_SOF_DEVICE_INFO* device_info, bool swizzle_data, bool unswizzle_data,
                                     bool use_embedded_bitstream, std::vector<VELMAR_DATA>& full_data,
                                     std::vector<VELMAR_DATA>& io_data, std::vector<VELMAR_MSG>& msgs,
                                     void* sof_reader) {
  // Bit value 4 of VELMAR_DEBUG_FEATURE forces stand-alone mode; a setting of 5 turns it on, and 3
  // leaves it as it was.
  if ((cfg_get_int_value("VELMAR_DEBUG_FEATURE", 0) & 4) != 0) VELMAR_SETTING_MGR::set_standalone_exe(true);
  // The outputs must start empty because the embedded path appends to them.
  VELMAR_CHECK(!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0,
               "!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0");

  if (use_embedded_bitstream) {
    VELMAR_PTAG_FILE container;
    std::unique_ptr<std::vector<VELMAR_POF_PTAG_DATA*>, void (*)(std::vector<VELMAR_POF_PTAG_DATA*>*)> release(
        &container.datas, [](std::vector<VELMAR_POF_PTAG_DATA*>* list) { free_ptag_list(*list); });
    // container.datas is freed by the deleter above on every exit from this block.
    read_ptag_file(sof_file, container, false);
    // 0 until a usable version record is seen, then 1. A bitstream record before it, or a second
    // version record, fails the check.
    uint32_t velmar_tracking = 0;
    bool found = false;
    for (const VELMAR_POF_PTAG_DATA* record : container.datas) {
      if (record->ptag == kEmbeddedVersionPtag) {
        VELMAR_CHECK(velmar_tracking == 0, "velmar_tracking == 0");
        // Stand-alone mode is off while the record is decoded and then restored.
        const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
        VELMAR_SETTING_MGR::set_standalone_exe(false);
        bool usable = false;
        try {
          usable = read_embedded_version(record->data, record->size);
        } catch (...) {
          VELMAR_SETTING_MGR::set_standalone_exe(standalone);
          throw;
        }
        VELMAR_SETTING_MGR::set_standalone_exe(standalone);
        // An unusable version ends the scan without setting found, so the file is opened through a
        // reader instead.
        if (!usable) break;
        velmar_tracking = 1;
      } else if (record->ptag == kEmbeddedBitstreamPtag) {
        VELMAR_CHECK(velmar_tracking == 1, "velmar_tracking == 1");
        read_embedded_bitstream(record->data, record->size, device_info, full_data, io_data);
        found = true;
        break;
      }
    }
    // With an embedded bitstream the caller gets null and its data in full_data and io_data; no
    // reader is made and no firmware check runs.
    if (found) return nullptr;
  }

  // A caller-supplied reader is used as is, so the same handle is returned rather than a new one.
  VELMAR_SOF_READER* reader = static_cast<VELMAR_SOF_READER*>(sof_reader);
  if (reader == nullptr) {
    velmar::tracked_ptr<VELMAR_SOF_READER> made =
        velmar::make_tracked<VELMAR_SOF_READER>(sof_file, std::string(), smsf_file, swizzle_data, unswizzle_data,
                                                false, 2, &msgs);
    reader = made.release();  // the caller's handle now; it stays registered
  }
  VELMAR_CHECK(reader != nullptr, "sof_reader");

  if (device_info != nullptr) {
    VELMAR_SOF_DEVICE_INFO::copy_to(*reader->get_device_info(), *device_info);
    // The firmware check runs only when the reader recorded no error message and reports
    // support_velmar.
    if (full_data.empty() && io_data.empty() && device_info->error_info.msg.empty() &&
        device_info->basic_info.support_velmar) {
      velmar::mgr_detail::check_production_firmware(device_info);
    }
  }
  return reader;
}

void* VELMAR_MGR::duplicate_sof_reader_ptr(void* sof_reader) {
  if (sof_reader == nullptr) return nullptr;
  // The new handle is a copy-constructed reader. The caller then holds two handles and frees each
  // one separately with delete_sof_reader_ptr.
  return velmar::make_tracked<VELMAR_SOF_READER>(*static_cast<VELMAR_SOF_READER*>(sof_reader)).release();
}

void VELMAR_MGR::delete_sof_reader_ptr(void* sof_reader) {
  // adopt_tracked takes the handle back under tracked ownership, and reset destroys the reader, so
  // the pointer must not be used afterwards.
  velmar::adopt_tracked(static_cast<VELMAR_SOF_READER*>(sof_reader)).reset();
}

bool VELMAR_MGR::is_sof_reader_file_match(void* sof_reader, std::string sof_file, std::string smsf_file) {
  auto* reader = static_cast<VELMAR_SOF_READER*>(sof_reader);
  // Both paths must match the reader's inputs exactly as strings; a null handle never matches.
  return reader != nullptr && reader->get_sof_input() == sof_file && reader->get_smsf_input() == smsf_file;
}

std::string VELMAR_MGR::get_core_string(void* sof_reader) {
  if (sof_reader == nullptr) return std::string();
  VELMAR_SOF_VDATA* vdata = find_vdata(static_cast<VELMAR_SOF_READER*>(sof_reader), 3, "ENCRYPTED_IP_CORE_STRINGS");
  if (vdata == nullptr || vdata->data == nullptr) return std::string();
  // All size bytes are copied verbatim, so embedded zero bytes stay in the string.
  return std::string(reinterpret_cast<const char*>(vdata->data), vdata->size);
}

uint8_t* VELMAR_MGR::get_sld_data(void* sof_reader, uint32_t& size) {
  size = 0;
  if (sof_reader == nullptr) return nullptr;
  // size is already 0, so every null return leaves it at 0.
  VELMAR_SOF_VDATA* vdata = find_vdata(static_cast<VELMAR_SOF_READER*>(sof_reader), 2, "WATCHLINE_DEBUG_FILES");
  if (vdata == nullptr || vdata->data == nullptr || vdata->size == 0) return nullptr;
  // The caller owns the returned buffer and must free it with delete[].
  auto* copy = new uint8_t[vdata->size];
  std::memcpy(copy, vdata->data, vdata->size);
  size = vdata->size;
  return copy;
}

int VELMAR_MGR::get_cpinfo_subdevice_id(void* sof_reader) {
  if (sof_reader == nullptr) return 0;
  const PB::CPINFO* cpinfo = static_cast<VELMAR_SOF_READER*>(sof_reader)->get_cpinfo();
  // Returns 0 for a null handle, for a missing cpinfo and for a cpinfo without subdevid, so 0 does
  // not tell these cases apart.
  if (cpinfo == nullptr || !cpinfo->has_subdevid()) return 0;
  return static_cast<int>(cpinfo->subdevid());
}

std::string VELMAR_MGR::check_sof_integrity(std::string sof_file) {
  const std::string unreadable = check_design_image_file(sof_file);
  // A non-empty message from the file check is returned unchanged, and the parser never runs.
  if (!unreadable.empty()) return unreadable;
  // The listing is not kept: the file goes whatever way the check ends, an
  // ending signal's handler included.
  const FIO_TEMPORARY_FILE listing(gen_get_temp_path(), "vlmr", "txt");
  const std::string& temp_path = listing.path();
  std::vantor_ofstream temp_file;
  if (!temp_path.empty()) temp_file.open_output_file_stream(temp_path, std::ios_base::out, 0);
  VELMAR_CHECK(!temp_path.empty() && temp_file.good(), "temp_file.good()");
  POF_ITRANSPORT_FACTORY* transports = pof_get_transport_factory();
  POF_IPARSER_FACTORY* parsers = pof_get_parser_factory();
  // The parser writes its listing into temp_file, the temporary opened above.
  std::unique_ptr<POF_IPARSER> parser(parsers->create_parser(temp_file, 0));
  velmar::tracked_ptr<KFZ_ZIFSTREAM> is =
      velmar::make_tracked<KFZ_ZIFSTREAM>(sof_file, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
  VELMAR_CHECK(is != nullptr, "is != nullptr");
  std::unique_ptr<POF_ITRANSPORT> transport(transports->create_input_transport(*is));
  // Reads the file through the transport and feeds it to the parser; the verdict comes from the
  // parser afterwards.
  parsers->parse(transport.get(), parser.get(), 0);
  // The result is taken before the stream closes; the listing file itself is removed when listing
  // goes out of scope.
  const std::string result = parser->get_result();
  temp_file.close();
  return result;
}
