// velmar_sof_helper: the PTAG container reader and writer, the device and
// error information operations, and the creator-version and required-feature
// checks of design images. The container's layout, ids and CRC are
// zul_pof_container's; the checks and texts here are the library's own.
#include "velmar_sof_helper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "velmar_common_dev.h"
#include "velmar_owner.h"
#include "velmar_unit.h"
#include "wux_fio.h"
#include "wux_kfz.h"
#include "wux_mem.h"
#include "wux_ver.h"
#include "zul_common.h"
#include "zul_options.pb.h"
#include "zul_pof_container.h"

namespace {

using zul_pof::kTerminatorPtag;
using record_owner = velmar::tracked_ptr<VELMAR_POF_PTAG_DATA>;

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
std::string printable_file_type(const uint8_t* type) {
  size_t length = 0;
  while (length < zul_pof::kFileTypeSize && type[length] != 0) ++length;
  return escape_bytes(type, length);
}

// The extensions that read_ptag_file knows, in the order match_extension
// numbers them, and the name of their files in messages.
const std::vector<std::string> kExtensions = {".sof", ".pmsf", ".cpsf"};
const char* const kExtensionKinds[] = {"SOF", "PMSF", "CPSF"};

// What read_ptag_file knows while it reads: the file, its size for messages
// and whether progress lines are printed (and how far indented).
struct ptag_read {
  const std::string& file;
  int file_size;
  bool standalone;
  uint32_t offset;
};

// Every field of the header, and the id and length of each record, must leave
// at least one byte after it: a file that ends right after one is reported at
// that field.
bool read_and_more(bool read, const zul_pof::container_reader& in) { return read && !in.at_end(); }

// Header: file type (checked against the extension), version and record count.
void read_ptag_header(zul_pof::container_reader& in, const ptag_read& how, uint32_t extension,
                      VELMAR_PTAG_FILE& sof_data) {
  const char* path = how.file.c_str();
  uint8_t file_type[zul_pof::kFileTypeSize];
  VELMAR_CHECK_F(read_and_more(in.file_type(file_type), in),
                 "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get file type", path, how.file_size);
  std::memcpy(sof_data.file_type, file_type, sizeof(file_type));
  // A legacy file of another extension may have any type.
  if (extension != 0) {
    const std::string_view stored(reinterpret_cast<const char*>(file_type), sizeof(file_type));
    VELMAR_CHECK_F(zul_pof::file_type_fits_extension(stored, kExtensions[extension - 1]),
                   "%s file %s does not match the file type - %s", kExtensionKinds[extension - 1], path,
                   printable_file_type(file_type).c_str());
  }
  uint16_t file_version = 0;
  VELMAR_CHECK_F(read_and_more(in.file_version(file_version), in),
                 "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get file version", path,
                 how.file_size);
  sof_data.file_version = file_version;
  uint32_t ptag_count = 0;
  VELMAR_CHECK_F(read_and_more(in.record_count(ptag_count), in),
                 "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag count", path, how.file_size);
  sof_data.ptag_count = ptag_count;
  VELMAR_CHECK_F(sof_data.ptag_count >= 2, "SOF/PMSF/CPSF file %s must at least have two ptags", path);
}

void print_record(const ptag_read& how, const VELMAR_POF_PTAG_DATA& record) {
  if (!how.standalone) return;
  // The three text records print their text.
  if (record.ptag >= 1 && record.ptag <= 3) {
    ZUL_COMMON_MSG::print_msg(0, how.offset + 2, "PTAG %s (%d BYTE) - %s", get_ptag_name(record.ptag).c_str(),
                              static_cast<int>(record.size), escape_bytes(record.data, record.size).c_str());
  } else {
    ZUL_COMMON_MSG::print_msg(0, how.offset + 2, "PTAG %s (%d BYTE)", get_ptag_name(record.ptag).c_str(),
                              static_cast<int>(record.size));
  }
}

// Records: each read, printed and checked in turn; the terminator must be the
// last and hold the CRC of every byte before its data.
std::vector<record_owner> read_ptag_records(zul_pof::container_reader& in, const ptag_read& how,
                                            uint32_t ptag_count) {
  const char* path = how.file.c_str();
  std::vector<record_owner> records;
  while (!in.at_end()) {
    uint16_t ptag = 0;
    VELMAR_CHECK_F(read_and_more(in.record_id(ptag), in),
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag", path, how.file_size);
    VELMAR_CHECK_F(ptag != 0, "SOF/PMSF/CPSF file %s contain ptag with ZERO value", path);
    uint32_t length = 0;
    VELMAR_CHECK_F(read_and_more(in.record_length(length), in),
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag (%d) data size", path,
                   how.file_size, ptag);
    VELMAR_CHECK_F(length != 0, "SOF/PMSF/CPSF file %s ptag %d must have data", path, ptag);
    bytes::reader data;
    VELMAR_CHECK_F(in.record_data(length, data),
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag (%d) data", path,
                   how.file_size, ptag);
    records.push_back(make_ptag_record(ptag, data.data(), length));
    print_record(how, *records.back());
    if (in.at_end()) {
      VELMAR_CHECK_F(ptag == kTerminatorPtag, "SOF/PMSF/CPSF file %s must end with terminator ptag", path);
      VELMAR_CHECK_F(length == zul_pof::kTerminatorLength,
                     "SOF/PMSF/CPSF file %s terminator ptag CRC data should be 2 BYTE, but found", path);
      const uint16_t crc = in.crc_before(data);
      VELMAR_CHECK_F(crc == bytes::load_u16(data.data()),
                     "SOF/PMSF/CPSF file %s CRC 0x%04X does not match with file CRC 0x%02X%02X", path, crc,
                     data.data()[1], data.data()[0]);
    } else {
      VELMAR_CHECK_F(ptag != kTerminatorPtag, "SOF/PMSF/CPSF file %s should not find terminator ptag before file end",
                     path);
    }
    VELMAR_CHECK(records.size() <= ptag_count, "ptag_index <= sof_data.ptag_count");
  }
  VELMAR_CHECK_F(records.size() == ptag_count,
                 "SOF/PMSF/CPSF file %s cannot match the read ptag (%d) with file ptag count (%d)", path,
                 static_cast<int>(records.size()), static_cast<int>(ptag_count));
  return records;
}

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
  const std::string_view name = zul_pof::ptag_name(ptag);
  return name.empty() ? std::string("UNKNOWN") : std::string(name);
}

velmar::tracked_ptr<VELMAR_POF_PTAG_DATA> make_ptag_record(uint16_t ptag, const uint8_t* data, uint32_t size) {
  velmar::tracked_ptr<VELMAR_POF_PTAG_DATA> record = velmar::make_tracked<VELMAR_POF_PTAG_DATA>(ptag, size, nullptr);
  if (size != 0) {
    velmar::tracked_ptr<uint8_t[]> copy = velmar::make_tracked_array<uint8_t>(size);
    std::memcpy(copy.get(), data, size);
    record->data = copy.release();  // stays registered; the record frees it from now on
  }
  return record;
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
  const uint32_t extension = ZUL_COMMON::match_extension(file, kExtensions);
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
  const ptag_read how{file, static_cast<int>(size), standalone, offset};
  zul_pof::container_reader in{bytes::reader(bytes.get(), size)};
  read_ptag_header(in, how, extension, sof_data);
  // Records read are freed unless handed on: after an internal error on the
  // way the caller has nothing to free.
  std::vector<record_owner> records = read_ptag_records(in, how, sof_data.ptag_count);

  // Without `legacy` the terminator is dropped (the writer makes its own).
  if (!legacy) {
    VELMAR_CHECK(records.back()->ptag == kTerminatorPtag, "sof_data.datas.back()->ptag == 8");
    records.pop_back();
  }
  sof_data.datas.reserve(sof_data.datas.size() + records.size());
  for (record_owner& record : records) sof_data.datas.push_back(velmar::hand_over(record));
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

  zul_pof::container_writer out([&](const uint8_t* data, size_t size) {
    stream->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  });
  out.header(sof_data.file_type, sof_data.file_version, sof_data.ptag_count);
  while (!sof_data.datas.empty()) {
    VELMAR_POF_PTAG_DATA* record = sof_data.datas.front();
    if (standalone) {
      ZUL_COMMON_MSG::print_msg(0, offset + 2, "PTAG %s (%d BYTE)", get_ptag_name(record->ptag).c_str(),
                                static_cast<int>(record->size));
    }
    out.record(record->ptag, record->data, record->size);
    sof_data.datas.erase(sof_data.datas.begin());
    VELMAR_RELEASE(record);
  }
  if (standalone) ZUL_COMMON_MSG::print_msg(0, offset + 2, "PTAG %s (%d BYTE)", "TERMINATOR", 2);
  out.terminator();
  // A write that failed on the way (a full disk) must not pass for a written file.
  const bool written = stream->close();
  VELMAR_CHECK_F(written, "Fail to write file %s", file.c_str());
}

// ---------------------------------------------------------------------------
// Device and error information.

// Whole-record assignments, so that a field added to a record is copied too.
void VELMAR_SOF_ERROR_INFO::copy_to(const VELMAR_SOF_ERROR_INFO& source, VELMAR_SOF_ERROR_INFO& destination) {
  destination = source;
}

void VELMAR_SOF_DEVICE_INFO::copy_to(const VELMAR_SOF_DEVICE_INFO& source, VELMAR_SOF_DEVICE_INFO& destination) {
  destination = source;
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
