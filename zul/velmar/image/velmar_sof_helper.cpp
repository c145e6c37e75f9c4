// velmar_sof_helper: the PTAG container reader and writer, the device and
// error information operations, and the creator-version and required-feature
// checks of design images.
#include "velmar_sof_helper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "velmar_byte_cursor.h"
#include "velmar_common_dev.h"
#include "velmar_unit.h"
#include "wux_fio.h"
#include "wux_kfz.h"
#include "wux_mem.h"
#include "wux_ver.h"
#include "zul_common.h"
#include "zul_options.pb.h"

namespace {

// ----- ptag names -------------------------------------------------------------

const char* const ptag_names_1_to_9[] = {"CREATOR_ID",       "DEVICE_NAME",  "COMMENT_TEXT",
                                         "TURBO_BIT",        "SECURITY_BIT", "LOGICAL_ADDRESS_DATA",
                                         "ADDRESS_AND_DATA", "TERMINATOR",   "SYMBOL_TABLE"};
const char* const ptag_names_17_to_62[] = {"CRAM_DATA",
                                           "OPTIONS",
                                           "JTAG_USER",
                                           "MEMORY_IMAGE",
                                           "CFF_DATA",
                                           "CORE_STRINGS",
                                           "POFID",
                                           "UNVM_DATA",
                                           "CLAMP_STRING",
                                           "FLASH_OPTIONS",
                                           "FLASH_DEVICE_NAME",
                                           "FLASH_LOGICAL_ADDR_DATA",
                                           "SLD_DATA",
                                           "JIC_SCHEME",
                                           "SENSITIVITY_MAP",
                                           "PR_MASK",
                                           "PR_FREEZE_HIGH",
                                           "PR_RAM_POWERDOWN_HIGH",
                                           "ASC_MODE_INFO",
                                           "DEBUG_FILES",
                                           "PR_FREEZE_RAM_HIGH",
                                           "PR_INITIALIZED_BLOCK_RAM",
                                           "HPS_IOCSR_INFO",
                                           "HPS_IOCSR",
                                           "ERAM_DATA",
                                           "MCU_DATA",
                                           "ICD_DEVICE_NAME",
                                           "OPTIONS_DATA",
                                           "SP_CRAM_MASK",
                                           "SP_CFF_MASK",
                                           "ICD_DEVICE_NAME2",
                                           "PR_ERAM_MASK",
                                           "PR_LUTRAM_HIGH",
                                           "PR_LUTRAM_PREV_HIGH",
                                           "PRPOF_ID",
                                           "PROG_MODE",
                                           "UNVM_AVAILABLE_SIZE",
                                           "PB_META",
                                           "PB_DATA ",
                                           "ICB_INFO",
                                           "PR_RE_BIDIR_HIGH",
                                           "PB_DATAV2",
                                           "PROJECT_HASH",
                                           "VELMAR_VERSION",
                                           "VELMAR",
                                           "BOOTLOADER"};

std::vector<std::pair<uint16_t, std::string>> make_ptag_names() {
  std::vector<std::pair<uint16_t, std::string>> table;
  uint16_t id = 1;
  for (const char* name : ptag_names_1_to_9) table.emplace_back(id++, name);
  id = 17;
  for (const char* name : ptag_names_17_to_62) table.emplace_back(id++, name);
  table.emplace_back(65, "KEYED_HASH");
  return table;
}

const std::vector<std::pair<uint16_t, std::string>> ptag_names = make_ptag_names();

constexpr uint16_t kTerminatorPtag = 8;

// Bytes as printable text: printable ASCII as it is, a backslash doubled,
// anything else as \xNN, so that record data and file types (which carry no
// terminating zero) never print more or other than they hold.
std::string escape_bytes(const uint8_t* data, size_t size) {
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

// The file type as text: its bytes up to the first zero byte.
std::string file_type_text(const uint8_t* type) {
  size_t length = 0;
  while (length < 6 && type[length] != 0) ++length;
  return escape_bytes(type, length);
}

bool file_type_is(const uint8_t* type, const char (&expected)[7]) { return std::memcmp(type, expected, 6) == 0; }

// Records read so far; freed unless handed on (an internal error on the way
// leaves nothing behind that the caller would have to know about).
struct ptag_list_guard {
  std::vector<VELMAR_POF_PTAG_DATA*> list;
  ~ptag_list_guard() { free_ptag_list(list); }
};

// ----- creator texts --------------------------------------------------------------

const char kCreatorPrefix[] = "Keldran Crest Version ";
const char kPatches[] = " Patches ";

}  // namespace

// ---------------------------------------------------------------------------
// PTAG container.

VELMAR_POF_PTAG_DATA::~VELMAR_POF_PTAG_DATA() {
  size = 0;
  VELMAR_RELEASE_ARRAY(data);
}

std::string get_ptag_name(uint16_t ptag) {
  for (const auto& entry : ptag_names) {
    if (entry.first == ptag) return entry.second;
  }
  return "UNKNOWN";
}

void free_ptag_list(std::vector<VELMAR_POF_PTAG_DATA*>& list) {
  while (!list.empty()) {
    VELMAR_POF_PTAG_DATA* record = list.back();
    list.pop_back();
    VELMAR_RELEASE(record);
  }
  list.shrink_to_fit();
}

void read_ptag_file(std::string file, VELMAR_PTAG_FILE& sof_data, bool legacy) {
  const uint32_t extension = ZUL_COMMON::match_extension(file, {".sof", ".pmsf", ".cpsf"});
  if (!legacy) {
    VELMAR_CHECK_F(extension != 0, "File %s should have .sof, .pmsf and .cpsf extension", file.c_str());
  }
  VELMAR_CHECK_F(FIO_FILE_SYSTEM::exists(file), "File %s does not exist", file.c_str());
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  const uint32_t offset = VELMAR_SETTING_MGR::get_info_offset();
  if (standalone) ZUL_COMMON_MSG::print_msg(0, offset + 1, "Read %s ...", file.c_str());

  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> bytes(ZUL_COMMON::zul_open_input_bin_file(file, size));
  VELMAR_CHECK(bytes != nullptr && size > 0, "data != NULL && size > 0");
  const char* path = file.c_str();
  const int file_size = static_cast<int>(size);
  velmar::byte_cursor cursor(bytes.get(), size, file);

  // Header: each field must leave at least one byte after it.
  VELMAR_CHECK_F(cursor.position() + 6 < size,
                 "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get file type", path, file_size);
  std::memcpy(sof_data.file_type, cursor.take(6, "file type"), 6);
  switch (extension) {
    case 1:
      VELMAR_CHECK_F(file_type_is(sof_data.file_type, "SOF\0\0\0") || file_type_is(sof_data.file_type, "SOF_1\0"),
                     "SOF file %s does not match the file type - %s", path, file_type_text(sof_data.file_type).c_str());
      break;
    case 2:
      VELMAR_CHECK_F(file_type_is(sof_data.file_type, "PMSF\0\0"), "PMSF file %s does not match the file type - %s",
                     path, file_type_text(sof_data.file_type).c_str());
      break;
    case 3:
      VELMAR_CHECK_F(file_type_is(sof_data.file_type, "CPSF\0\0"), "CPSF file %s does not match the file type - %s",
                     path, file_type_text(sof_data.file_type).c_str());
      break;
    default:
      break;  // legacy file of another extension: any type
  }
  VELMAR_CHECK_F(cursor.position() + 2 < size,
                 "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get file version", path, file_size);
  sof_data.file_version = cursor.read_u16("file version");
  VELMAR_CHECK_F(cursor.position() + 4 < size,
                 "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag count", path, file_size);
  sof_data.ptag_count = cursor.read_u32("ptag count");
  VELMAR_CHECK_F(sof_data.ptag_count >= 2, "SOF/PMSF/CPSF file %s must at least have two ptags", path);

  ptag_list_guard records;
  uint32_t ptag_index = 0;
  while (cursor.position() < size) {
    const size_t start = cursor.position();
    VELMAR_CHECK_F(start + 2 < size, "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag", path,
                   file_size);
    const uint16_t ptag = cursor.read_u16("ptag id");
    VELMAR_CHECK_F(ptag != 0, "SOF/PMSF/CPSF file %s contain ptag with ZERO value", path);
    VELMAR_CHECK_F(start + 6 < size,
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag (%d) data size", path,
                   file_size, ptag);
    const uint32_t length = cursor.read_u32("ptag data size");
    VELMAR_CHECK_F(length != 0, "SOF/PMSF/CPSF file %s ptag %d must have data", path, ptag);
    VELMAR_CHECK_F(uint64_t(start) + 6 + length <= size,
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag (%d) data", path, file_size,
                   ptag);
    uint8_t* data = new (VELMAR_ZERO_TAG{}) uint8_t[length];
    VELMAR_TRACK_ARRAY(data);
    std::memcpy(data, cursor.take(length, "ptag data"), length);
    VELMAR_POF_PTAG_DATA* record = new (VELMAR_ZERO_TAG{}) VELMAR_POF_PTAG_DATA(ptag, length, data);
    VELMAR_TRACK(record);
    records.list.push_back(record);
    if (standalone) {
      if (ptag >= 1 && ptag <= 3) {
        ZUL_COMMON_MSG::print_msg(0, offset + 2, "PTAG %s (%d BYTE) - %s", get_ptag_name(ptag).c_str(),
                                  static_cast<int>(length), escape_bytes(data, length).c_str());
      } else {
        ZUL_COMMON_MSG::print_msg(0, offset + 2, "PTAG %s (%d BYTE)", get_ptag_name(ptag).c_str(),
                                  static_cast<int>(length));
      }
    }
    if (cursor.position() == size) {
      VELMAR_CHECK_F(ptag == kTerminatorPtag, "SOF/PMSF/CPSF file %s must end with terminator ptag", path);
      VELMAR_CHECK_F(length == 2, "SOF/PMSF/CPSF file %s terminator ptag CRC data should be 2 BYTE, but found", path);
      const uint16_t crc = ZUL_COMMON::calculate_sof_crc16(bytes.get(), size - 2, 0xFFFF, true, nullptr);
      VELMAR_CHECK_F(crc == get_word(data), "SOF/PMSF/CPSF file %s CRC 0x%04X does not match with file CRC 0x%02X%02X",
                     path, crc, data[1], data[0]);
    } else {
      VELMAR_CHECK_F(ptag != kTerminatorPtag, "SOF/PMSF/CPSF file %s should not find terminator ptag before file end",
                     path);
    }
    ++ptag_index;
    VELMAR_CHECK(ptag_index <= sof_data.ptag_count, "ptag_index <= sof_data.ptag_count");
  }
  VELMAR_CHECK_F(ptag_index == sof_data.ptag_count,
                 "SOF/PMSF/CPSF file %s cannot match the read ptag (%d) with file ptag count (%d)", path,
                 static_cast<int>(ptag_index), static_cast<int>(sof_data.ptag_count));

  sof_data.datas.insert(sof_data.datas.end(), records.list.begin(), records.list.end());
  records.list.clear();
  if (!legacy) {
    VELMAR_CHECK(sof_data.datas.back()->ptag == kTerminatorPtag, "sof_data.datas.back()->ptag == 8");
    VELMAR_POF_PTAG_DATA* terminator = sof_data.datas.back();
    sof_data.datas.pop_back();
    VELMAR_RELEASE(terminator);
  }
}

void write_ptag_file(std::string file, VELMAR_PTAG_FILE& sof_data) {
  VELMAR_CHECK(sof_data.datas.size(), "sof_data.datas.size()");
  // The count is written as stored; a count that does not describe the
  // records would make a file that no reader accepts.
  VELMAR_CHECK_F(uint64_t(sof_data.ptag_count) == uint64_t(sof_data.datas.size()) + 1,
                 "SOF/PMSF/CPSF file %s ptag count (%u) does not match the %zu ptag(s) to write and the terminator",
                 file.c_str(), sof_data.ptag_count, sof_data.datas.size());
  // Every record is checked before the file is opened, so that a refused
  // list leaves no partly written file behind.
  for (const VELMAR_POF_PTAG_DATA* record : sof_data.datas) {
    VELMAR_CHECK(record != nullptr && record->ptag != kTerminatorPtag, "sof_data.datas.front()->ptag != 8");
    // The reader refuses a record of id 0, so the file would not read back.
    VELMAR_CHECK_F(record->ptag != 0, "SOF/PMSF/CPSF file %s cannot be written with a ptag of ZERO value",
                   file.c_str());
    VELMAR_CHECK(record->data != nullptr && record->size != 0, "data != NULL && size != 0");
  }

  std::unique_ptr<KFZ_ZOFSTREAM> stream(new KFZ_ZOFSTREAM(nullptr, 2));
  stream->open(file, KFZ_MODE_OUT | KFZ_MODE_BINARY, true, nullptr, 16, -1, true);
  VELMAR_CHECK_F(stream->is_open(), "Fail to open file %s to write", file.c_str());
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  const uint32_t offset = VELMAR_SETTING_MGR::get_info_offset();
  if (standalone) ZUL_COMMON_MSG::print_msg(0, offset + 1, "Write %s ...", file.c_str());

  stream->write(reinterpret_cast<const char*>(sof_data.file_type), 6);
  uint16_t crc = ZUL_COMMON::calculate_sof_crc16(sof_data.file_type, 6, 0xFFFF, false, nullptr);
  auto put_byte = [&](uint8_t byte) {
    stream->put(static_cast<char>(byte));
    crc = ZUL_COMMON::calculate_sof_crc16(&byte, 1, crc, false, nullptr);
  };
  auto put_u16 = [&](uint16_t value) {
    put_byte(static_cast<uint8_t>(value));
    put_byte(static_cast<uint8_t>(value >> 8));
  };
  auto put_u32 = [&](uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) put_byte(static_cast<uint8_t>(value >> shift));
  };
  put_u16(sof_data.file_version);
  put_u32(sof_data.ptag_count);

  while (!sof_data.datas.empty()) {
    VELMAR_POF_PTAG_DATA* record = sof_data.datas.front();
    if (standalone) {
      ZUL_COMMON_MSG::print_msg(0, offset + 2, "PTAG %s (%d BYTE)", get_ptag_name(record->ptag).c_str(),
                                static_cast<int>(record->size));
    }
    put_u16(record->ptag);
    put_u32(record->size);
    stream->write(reinterpret_cast<const char*>(record->data), record->size);
    crc = ZUL_COMMON::calculate_sof_crc16(record->data, record->size, crc, false, nullptr);
    sof_data.datas.erase(sof_data.datas.begin());
    VELMAR_RELEASE(record);
  }

  if (standalone) ZUL_COMMON_MSG::print_msg(0, offset + 2, "PTAG %s (%d BYTE)", "TERMINATOR", 2);
  put_u16(kTerminatorPtag);
  put_u32(2);
  crc = static_cast<uint16_t>(~crc);
  stream->put(static_cast<char>(crc & 0xFF));
  stream->put(static_cast<char>(crc >> 8));
  // A write that failed on the way (a full disk) must not pass for a written file.
  const bool written = stream->close();
  VELMAR_CHECK_F(written, "Fail to write file %s", file.c_str());
}

// ---------------------------------------------------------------------------
// Device and error information.

void VELMAR_SOF_ERROR_INFO::copy_to(const VELMAR_SOF_ERROR_INFO& source, VELMAR_SOF_ERROR_INFO& destination) {
  destination.vid_incomplete = source.vid_incomplete;
  destination.reason_type = source.reason_type;
  destination.reason = source.reason;
  destination.msg = source.msg;
}

void VELMAR_SOF_DEVICE_INFO::copy_to(const VELMAR_SOF_DEVICE_INFO& source, VELMAR_SOF_DEVICE_INFO& destination) {
  if (&source == &destination) return;
  destination.basic_info = source.basic_info;
  destination.metadata_info = source.metadata_info;
  destination.byte_values = source.byte_values;
  destination.dword_values = source.dword_values;
  destination.string_values = source.string_values;
  destination.enum_values = source.enum_values;
  destination.bytes_values = source.bytes_values;
  VELMAR_SOF_ERROR_INFO::copy_to(source.error_info, destination.error_info);
  destination.firmware_name_width = source.firmware_name_width;
  destination.firmware_list = source.firmware_list;
}

void report_sof_error(VELMAR_SOF_ERROR_INFO& info, uint32_t reason_type, const std::string& reason, const char* format,
                      ...) {
  va_list args;
  va_start(args, format);
  std::string msg = MEM_DETAIL::stl_vsprintf(format, args);
  va_end(args);
  VELMAR_CHECK(reason_type != ZUL_VELMAR_GENERIC_ENUM_INVALID && reason_type != ZUL_VELMAR_GENERIC_ENUM_UNKNOWN,
               "reason_type != ZUL_VELMAR_GENERIC_ENUM_INVALID && reason_type != ZUL_VELMAR_GENERIC_ENUM_UNKNOWN");
  VELMAR_CHECK(reason.size(), "reason.size()");
  VELMAR_CHECK(msg.size(), "msg.size()");
  if (info.has_error()) {
    std::string line =
        "SOF/PMSF/CPSF error already exists. Additional erorr is detected. File is " + reason + " - " + msg + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  info.reason_type = reason_type;
  info.reason = reason;
  info.msg = msg;
}

// ---------------------------------------------------------------------------
// Creator version and required features.

const std::vector<VELMAR_SOF_VERSION_CHECK> sof_minimum_versions = {
    {"braskel", ".pmsf", 17, 0, 28, 30, {0}, ""},
    {"braskel", ".sof", 17, 1, 108, 108, {0, 2, 3, 4, 5}, " This is because the SOF does not have tracking feature"},
    {"herondale", ".sof", 20, 4, 44, 44, {0, 2, 3, 4, 5, 6}, " This is because the SOF does not have tracking feature"},
};

const VELMAR_SOF_VERSION_CHECK* find_sof_minimum_version(const std::string& family, const std::string& file) {
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family(family, {}), "VELMAR_COMMON_DEV::supported_family(family, { } )");
  VELMAR_CHECK(ZUL_COMMON::match_extension(file, {".sof", ".pmsf", ".cpsf"}),
               "ZUL_COMMON::match_extension(file, {\".sof\", \".pmsf\", \".cpsf\"})");
  for (auto row = sof_minimum_versions.rbegin(); row != sof_minimum_versions.rend(); ++row) {
    bool family_matches = row->family == "ALL" || ZUL_COMMON::compare_string(row->family, family, false);
    bool extension_matches = row->extension == "ALL" || ZUL_COMMON::match_extension(file, {row->extension}) != 0;
    if (family_matches && extension_matches) return &*row;
  }
  return nullptr;
}

void normalize_sof_creator(std::string& creator) {
  VELMAR_CHECK(creator.find(kCreatorPrefix) == 0, "creator.find(\"Keldran Crest Version \") == 0");
  creator.erase(0, sizeof(kCreatorPrefix) - 1);
  const size_t patches_length = sizeof(kPatches) - 1;
  for (size_t patches = creator.find(kPatches); patches != std::string::npos; patches = creator.find(kPatches)) {
    size_t blank = creator.find(' ', patches + patches_length);
    if (blank == std::string::npos) {
      creator.erase(patches);
    } else {
      creator.erase(patches, blank - patches);
    }
  }
}

bool parse_creator_version(std::string& creator, uint32_t& major_version, uint32_t& minor_version,
                           uint32_t& update_version) {
  size_t blank = creator.find(' ');
  if (blank == std::string::npos) return false;
  std::string version = creator.substr(0, blank);
  creator.erase(0, blank + 1);
  std::vector<std::string> parts = ZUL_COMMON::split_string(version, ".");
  if (parts.size() != 3) return false;
  bool ok = false;
  major_version = ZUL_COMMON::convert_string_to_dword(parts[0], true, ok);
  if (!ok) return false;
  // An internal release writes its minor version as "<minor>ir<n>".
  size_t internal = parts[1].find("ir");
  if (internal != std::string::npos) parts[1].erase(internal);
  minor_version = ZUL_COMMON::convert_string_to_dword(parts[1], true, ok);
  if (!ok) return false;
  update_version = ZUL_COMMON::convert_string_to_dword(parts[2], true, ok);
  return ok;
}

void check_sof_creator_version(std::string creator, std::string file, std::string family, VELMAR_SOF_ERROR_INFO& info) {
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family(family, {}), "VELMAR_COMMON_DEV::supported_family(family, { } )");
  if (creator.find(kCreatorPrefix) != 0 || creator.find("Build") == std::string::npos) return;
  normalize_sof_creator(creator);
  uint32_t major_version = 0, minor_version = 0, update_version = 0;
  if (!parse_creator_version(creator, major_version, minor_version, update_version)) return;
  size_t build_at = creator.find("Build");
  if (build_at == std::string::npos) return;
  const std::string build_text = creator.substr(build_at);
  int build_number = 0, month = 0, day = 0, year = 0;
  if (std::sscanf(build_text.c_str(), "Build %d %d/%d/%d ", &build_number, &month, &day, &year) != 4) return;
  const uint32_t build = static_cast<uint32_t>(build_number);
  VELMAR_CHECK(major_version < 256 && minor_version < 16 && update_version < 16 && build < 4096,
               "major_version < 256 && minor_version < 16 && update_version < 16 && build < 4096");

  const VELMAR_SOF_VERSION_CHECK* row = find_sof_minimum_version(family, file);
  if (row == nullptr) return;
  VELMAR_CHECK(
      row->major_version < 256 && row->minor_version < 16 && row->primary_build < 4096 && row->secondary_build < 4096,
      "sof_minimum_version->major_version < 256 && sof_minimum_version->minor_version < 16 && "
      "sof_minimum_version->primary_build < 4096 && sof_minimum_version->secondary_build < 4096");

  // The site is the code that stands last in the build text; without one, the first site.
  const std::vector<std::string>& sites = ver_get_build_site_codes();
  size_t site = 0;
  size_t site_position = std::string::npos;
  bool unique_last = false;
  for (size_t i = 0; i < sites.size(); ++i) {
    size_t position = build_text.rfind(sites[i] + " ");
    if (position == std::string::npos) continue;
    if (site_position == std::string::npos || position > site_position) {
      site = i;
      site_position = position;
      unique_last = true;
    } else if (position == site_position) {
      unique_last = false;
    }
  }
  if (!unique_last) site = 0;
  const uint32_t build_limit = site == 1 ? row->secondary_build : row->primary_build;

  const uint64_t image_version = (uint64_t(major_version * 16 + minor_version) << 20) + build;
  const uint64_t row_version = (uint64_t(row->major_version * 16 + row->minor_version) << 20) + build_limit;

  if (family == "herondale" && (major_version < 20 || (major_version == 20 && minor_version < 4))) {
    std::fputs(
        "Critical Warning: The SOF provided is generated using Keldran 20.3 or older. Kindly recompile the design on "
        "Keldran 20.4 or newer.\n",
        stdout);
    std::fputs(
        "Using SOF generated in 20.3 or older version on Keldran 20.4 or newer version will cause the output of the "
        "Reset Release Kavro FPGA IP to behave abnormally.\n",
        stdout);
    std::fflush(stdout);
    return;
  }
  if (image_version < row_version) {
    info.msg = MEM_DETAIL::stl_raw_sprintf(
        "SOF/PMSF/CPSF %s is compiled by %s ZEMB %d.%d.%d Build %d, please recompile design using ZEMB %d.%d Build %d "
        "or later.%s",
        file.c_str(), sites[site].c_str(), static_cast<int>(major_version), static_cast<int>(minor_version),
        static_cast<int>(update_version), static_cast<int>(build), static_cast<int>(row->major_version),
        static_cast<int>(row->minor_version), static_cast<int>(build_limit), row->reason.c_str());
    info.reason = "incompatible";
  }
}

void check_sof_required_features(const std::string& file, const std::string& family, const PB::OPTIONS* option_data,
                                 VELMAR_SOF_ERROR_INFO& info) {
  VELMAR_CHECK(option_data != nullptr, "option_data != NULL");
  VELMAR_CHECK(option_data->features_size(), "option_data->features_size()");
  const VELMAR_SOF_VERSION_CHECK* row = find_sof_minimum_version(family, file);
  if (row == nullptr) return;
  for (const PB::OPTIONS_REQUIRED_FEATURE& feature : option_data->features()) {
    VELMAR_CHECK(feature.has_id(), "feature.has_id()");
    VELMAR_CHECK(feature.has_name(), "feature.has_name()");
    bool supported = false;
    for (uint32_t id : row->feature_ids) supported = supported || id == feature.id();
    if (!supported) {
      info.msg =
          MEM_DETAIL::stl_raw_sprintf("Velmarizer does not support feature \"%s\" that required by SOF/PMSF/CPSF %s",
                                      feature.name().c_str(), file.c_str());
      info.reason = "incompatible";
      return;
    }
  }
}
