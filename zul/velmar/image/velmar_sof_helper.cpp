// velmar_sof_helper: the PTAG container reader and writer, the device and
// error information operations, and the creator-version and required-feature
// checks of design images. The container's layout, ids and CRC are
// zul_pof_container's; the checks and texts here are the library's own.
#include "velmar/image/velmar_sof_helper.h"

#include <google/protobuf/text_format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "velmar/core/velmar_owner.h"
#include "velmar/core/velmar_unit.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_database.h"
#include "velmar/image/velmar_image_blocks.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "voq_dev.h"
#include "voq_dstr.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_kfz.h"
#include "wux_mem.h"
#include "wux_ver.h"
#include "zul_common.h"
#include "zul_handoff_ddr.pb.h"
#include "zul_handoff_hps.pb.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_options.pb.h"
#include "zul_pof.h"
#include "zul_pof_container.h"

namespace {

using zul_pof::kTerminatorPtag;
using record_owner = velmar::tracked_ptr<VELMAR_POF_PTAG_DATA>;

// Bytes as printable text: printable ASCII as it is, a backslash doubled,
// anything else as \xNN, so that record data and file types (which carry no
// terminating zero) never print more or other than they hold.
std::string escape_bytes(const uint8_t* data, size_t size) {
  // Reserves size characters as a lower bound; escaped bytes make the text longer. The bytes 'A',
  // a backslash and 0x0A become A, two backslashes, then \x0A: seven characters.
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      // Eight characters hold the four of "\xNN" and the terminating zero.
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

// The file type as text: its bytes up to the first zero byte.
std::string printable_file_type(const uint8_t* type) {
  // Stops at the first zero byte or after kFileTypeSize bytes, so a type that fills the field with
  // no zero prints all its bytes and nothing past them.
  size_t length = 0;
  while (length < zul_pof::kFileTypeSize && type[length] != 0) ++length;
  return escape_bytes(type, length);
}

// The extensions that read_ptag_file knows, in the order match_extension
// numbers them, and the name of their files in messages.
const std::vector<std::string> kExtensions = {".sof", ".pmsf", ".cpsf"};
// kExtensionKinds[n - 1] names the files of kExtensions[n - 1], where n is the 1-based number
// match_extension gives.
const char* const kExtensionKinds[] = {"SOF", "PMSF", "CPSF"};

// What read_ptag_file knows while it reads: the file, its size for messages
// and whether progress lines are printed (and how far indented).
struct ptag_read {
  // A reference to the caller's path string, so a ptag_read must not outlive the read_ptag_file
  // call that made it.
  const std::string& file;
  // Kept as int for the %d of the size-related messages.
  int file_size;
  bool standalone;
  // Base indentation of progress lines; records print one level deeper than the "Read" line.
  uint32_t offset;
};

// Every field of the header, and the id and length of each record, must leave
// at least one byte after it: a file that ends right after one is reported at
// that field.
bool read_and_more(bool read, const zul_pof::container_reader& in) { return read && !in.at_end(); }

// Header: file type (checked against the extension), version and record count.
void read_ptag_header(zul_pof::container_reader& in, const ptag_read& how, uint32_t extension,
                      VELMAR_PTAG_FILE& sof_data) {
  // Each header field must be read and leave bytes after it; a short file stops at the first field
  // it cannot supply.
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
  // Two is the least a file can hold: one data record and the terminator.
  VELMAR_CHECK_F(sof_data.ptag_count >= 2, "SOF/PMSF/CPSF file %s must at least have two ptags", path);
}

// Prints only in stand-alone mode, at offset + 2.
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
  // Reads records until the input ends. The id and length of each record must leave bytes after
  // them; the record data may end the file.
  const char* path = how.file.c_str();
  std::vector<record_owner> records;
  while (!in.at_end()) {
    uint16_t ptag = 0;
    VELMAR_CHECK_F(read_and_more(in.record_id(ptag), in),
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag", path, how.file_size);
    // Id 0 is refused here, and write_ptag_file refuses it too, so written files read back.
    VELMAR_CHECK_F(ptag != 0, "SOF/PMSF/CPSF file %s contain ptag with ZERO value", path);
    uint32_t length = 0;
    VELMAR_CHECK_F(read_and_more(in.record_length(length), in),
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag (%d) data size", path,
                   how.file_size, ptag);
    // A record with no data is refused.
    VELMAR_CHECK_F(length != 0, "SOF/PMSF/CPSF file %s ptag %d must have data", path, ptag);
    bytes::reader data;
    VELMAR_CHECK_F(in.record_data(length, data),
                   "SOF/PMSF/CPSF file %s (%d BYTE) does not have enought space to get ptag (%d) data", path,
                   how.file_size, ptag);
    // Each record gets its own tracked copy, owned by the vector, so an internal error later in
    // the loop frees the records read so far.
    records.push_back(make_ptag_record(ptag, data.data(), length));
    print_record(how, *records.back());
    // The record that ends the input must be the terminator with exactly kTerminatorLength bytes.
    // Its stored value, read with load_u16, must equal crc_before(data), the CRC over every byte
    // before the terminator's data.
    if (in.at_end()) {
      VELMAR_CHECK_F(ptag == kTerminatorPtag, "SOF/PMSF/CPSF file %s must end with terminator ptag", path);
      VELMAR_CHECK_F(length == zul_pof::kTerminatorLength,
                     "SOF/PMSF/CPSF file %s terminator ptag CRC data should be 2 BYTE, but found", path);
      const uint16_t crc = in.crc_before(data);
      VELMAR_CHECK_F(crc == bytes::load_u16(data.data()),
                     "SOF/PMSF/CPSF file %s CRC 0x%04X does not match with file CRC 0x%02X%02X", path, crc,
                     data.data()[1], data.data()[0]);
    } else {
      // A terminator anywhere but last is refused, so a file holds exactly one.
      VELMAR_CHECK_F(ptag != kTerminatorPtag, "SOF/PMSF/CPSF file %s should not find terminator ptag before file end",
                     path);
    }
    // Checked inside the loop, so a file with more records than its header states stops as soon as
    // the count is passed.
    VELMAR_CHECK(records.size() <= ptag_count, "ptag_index <= sof_data.ptag_count");
  }
  // A file with fewer records than its header states is refused after the loop.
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
  // The record owns data as a tracked array and frees it here.
  size = 0;
  VELMAR_RELEASE_ARRAY(data);
}

std::string get_ptag_name(uint16_t ptag) {
  const std::string_view name = zul_pof::ptag_name(ptag);
  // Ids that zul_pof does not name read as "UNKNOWN".
  return name.empty() ? std::string("UNKNOWN") : std::string(name);
}

velmar::tracked_ptr<VELMAR_POF_PTAG_DATA> make_ptag_record(uint16_t ptag, const uint8_t* data, uint32_t size) {
  // The record starts with null data and is filled only for a non-zero size, so a zero-size record
  // keeps a null pointer.
  velmar::tracked_ptr<VELMAR_POF_PTAG_DATA> record = velmar::make_tracked<VELMAR_POF_PTAG_DATA>(ptag, size, nullptr);
  if (size != 0) {
    velmar::tracked_ptr<uint8_t[]> copy = velmar::make_tracked_array<uint8_t>(size);
    std::memcpy(copy.get(), data, size);
    // Ownership of the copy passes from the tracked pointer to the record.
    record->data = copy.release();  // stays registered; the record frees it from now on
  }
  return record;
}

// Releases records from the back until the list is empty, then gives up the vector's capacity.
void free_ptag_list(std::vector<VELMAR_POF_PTAG_DATA*>& list) {
  while (!list.empty()) {
    VELMAR_POF_PTAG_DATA* record = list.back();
    list.pop_back();
    VELMAR_RELEASE(record);
  }
  list.shrink_to_fit();
}

std::string check_design_image_file(const std::string& file) {
  // Empty when the file passes the input check and the kMaxImageSize bound; otherwise the reason.
  return FIO_FILE_SYSTEM::check_input(file, zul_pof::kMaxImageSize, "design image");
}

void read_ptag_file(std::string file, VELMAR_PTAG_FILE& sof_data, bool legacy) {
  // 0 for a name with none of the three extensions, otherwise the 1-based position in kExtensions.
  const uint32_t extension = ZUL_COMMON::match_extension(file, kExtensions);
  if (!legacy) {
    VELMAR_CHECK_F(extension != 0, "File %s should have .sof, .pmsf and .cpsf extension", file.c_str());
  }
  VELMAR_CHECK_F(FIO_FILE_SYSTEM::exists(file), "File %s does not exist", file.c_str());
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  const uint32_t offset = VELMAR_SETTING_MGR::get_info_offset();
  // Progress lines appear only in stand-alone mode, indented by the settings' info offset.
  if (standalone) ZUL_COMMON_MSG::print_msg(0, offset + 1, "Read %s ...", file.c_str());

  uint32_t size = 0;
  std::string unreadable;
  // The whole file is read into one array that unique_ptr frees on return; the records hold
  // copies, not pointers into it.
  std::unique_ptr<uint8_t[]> bytes(
      ZUL_COMMON::zul_open_input_bin_file(file, size, zul_pof::kMaxImageSize, "design image", unreadable));
  VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
  // An empty file is refused here, before the header is read.
  VELMAR_CHECK(bytes != nullptr && size > 0, "data != NULL && size > 0");
  const ptag_read how{file, static_cast<int>(size), standalone, offset};
  zul_pof::container_reader in{bytes::reader(bytes.get(), size)};
  // The header check comes first, so the record loop can rely on ptag_count.
  read_ptag_header(in, how, extension, sof_data);
  // Records read are freed unless handed on: after an internal error on the
  // way the caller has nothing to free.
  std::vector<record_owner> records = read_ptag_records(in, how, sof_data.ptag_count);

  // Without `legacy` the terminator is dropped (the writer makes its own).
  if (!legacy) {
    // Outside legacy mode the terminator is dropped so that write_ptag_file can append a new one
    // with a fresh CRC. In legacy mode it stays in datas.
    VELMAR_CHECK(records.back()->ptag == kTerminatorPtag, "sof_data.datas.back()->ptag == 8");
    records.pop_back();
  }
  // Records are appended to whatever datas already holds. Reserving first means push_back cannot
  // throw after hand_over has let go of a record.
  sof_data.datas.reserve(sof_data.datas.size() + records.size());
  for (record_owner& record : records) sof_data.datas.push_back(velmar::hand_over(record));
}

void write_ptag_file(std::string file, VELMAR_PTAG_FILE& sof_data) {
  // An empty list is refused.
  VELMAR_CHECK(sof_data.datas.size(), "sof_data.datas.size()");
  // The count is written as stored; a count that does not describe the
  // records would make a file that no reader accepts.
  VELMAR_CHECK_F(uint64_t(sof_data.ptag_count) == uint64_t(sof_data.datas.size()) + 1,
                 "SOF/PMSF/CPSF file %s ptag count (%u) does not match the %zu ptag(s) to write and the terminator",
                 file.c_str(), sof_data.ptag_count, sof_data.datas.size());
  // Every record is checked before the file is opened, so that a refused
  // list leaves nothing behind.
  uint64_t total = zul_pof::kContainerHeaderSize + zul_pof::kTerminatorSize;
  for (const VELMAR_POF_PTAG_DATA* record : sof_data.datas) {
    // The list must not hold its own terminator, since the writer adds one.
    VELMAR_CHECK(record != nullptr && record->ptag != kTerminatorPtag, "sof_data.datas.front()->ptag != 8");
    // The reader refuses a record of id 0, so the file would not read back.
    VELMAR_CHECK_F(record->ptag != 0, "SOF/PMSF/CPSF file %s cannot be written with a ptag of ZERO value",
                   file.c_str());
    // Null or empty records are refused, because the reader rejects records of length 0.
    VELMAR_CHECK(record->data != nullptr && record->size != 0, "data != NULL && size != 0");
    // The total counts the header, each record's head and data, and the terminator; 64 bits keep
    // the sum from wrapping.
    total += zul_pof::kRecordHeadSize + uint64_t(record->size);
  }
  // A container larger than any reader takes would be written and never read back.
  VELMAR_CHECK_F(total <= zul_pof::kMaxImageSize,
                 "SOF/PMSF/CPSF file %s would have %llu bytes, more than the %llu a design image may have",
                 file.c_str(), static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(zul_pof::kMaxImageSize));

  // The bytes go to a new file beside the output, which replaces it only
  // once they are all on disk.
  FIO_ATOMIC_FILE output;
  // A failure to open the replacement file is fatal before any byte is written.
  const std::string opened = output.open(file);
  VELMAR_CHECK_F(opened.empty(), "%s", opened.c_str());
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  const uint32_t offset = VELMAR_SETTING_MGR::get_info_offset();
  if (standalone) ZUL_COMMON_MSG::print_msg(0, offset + 1, "Write %s ...", file.c_str());

  std::string error;
  // The sink keeps the first write error and skips every later write, so commit is never reached
  // after a failed write.
  zul_pof::container_writer out([&](const uint8_t* data, size_t size) {
    if (error.empty()) error = output.write(data, size);
  });
  // The header carries the stored count, which was checked above against the records.
  out.header(sof_data.file_type, sof_data.file_version, sof_data.ptag_count);
  // Records are written front to back, and each is removed and released once written. After a
  // successful write, datas is empty and the caller owns nothing.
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
  // The progress line gives the terminator a fixed size of two bytes.
  if (standalone) ZUL_COMMON_MSG::print_msg(0, offset + 2, "PTAG %s (%d BYTE)", "TERMINATOR", 2);
  // The terminator is added by the writer, after the last record.
  out.terminator();
  // A write that failed on the way (a full disk) must not pass for a written
  // file; the old file stays.
  if (error.empty()) error = output.commit();
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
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

// Formats the message first, then requires a real reason type, a reason and a message. Only the
// first error is kept; later ones are printed, and info is left as it was.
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
  // An error already recorded wins; the new one is only printed.
  if (info.has_error()) {
    ZUL_COMMON_MSG::print_plain(
        1, "SOF/PMSF/CPSF error already exists. Additional erorr is detected. File is " + reason + " - " + msg);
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
  // Callers must pass a supported family and an image file name; anything else is an internal
  // error.
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family(family, {}), "VELMAR_COMMON_DEV::supported_family(family, { } )");
  VELMAR_CHECK(ZUL_COMMON::match_extension(file, {".sof", ".pmsf", ".cpsf"}),
               "ZUL_COMMON::match_extension(file, {\".sof\", \".pmsf\", \".cpsf\"})");
  // Scans from the last row to the first, so when several rows match, the later one wins; "ALL"
  // matches any family or extension. braskel with a.sof finds the braskel .sof row. herondale with
  // a.pmsf finds no row and returns null, and callers then skip their checks.
  for (auto row = sof_minimum_versions.rbegin(); row != sof_minimum_versions.rend(); ++row) {
    bool family_matches = row->family == "ALL" || ZUL_COMMON::compare_string(row->family, family, false);
    bool extension_matches = row->extension == "ALL" || ZUL_COMMON::match_extension(file, {row->extension}) != 0;
    if (family_matches && extension_matches) return &*row;
  }
  return nullptr;
}

void normalize_sof_creator(std::string& creator) {
  // The caller must pass a creator that starts with the prefix.
  VELMAR_CHECK(creator.find(kCreatorPrefix) == 0, "creator.find(\"Keldran Crest Version \") == 0");
  // sizeof - 1 leaves out the terminating zero.
  creator.erase(0, sizeof(kCreatorPrefix) - 1);
  const size_t patches_length = sizeof(kPatches) - 1;
  // Removes each " Patches <word>" up to the next blank, keeping the blank. "21.1.0 Patches 0.12
  // Build 5" finds the patches text at 6 and the blank at 19, so 13 characters go and "21.1.0
  // Build 5" remains; with no blank after it, the rest is cut.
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
  // The version is the first word; no blank means no version.
  size_t blank = creator.find(' ');
  if (blank == std::string::npos) return false;
  std::string version = creator.substr(0, blank);
  // The version word and its blank leave creator, so the caller goes on with the text after it.
  creator.erase(0, blank + 1);
  std::vector<std::string> parts = ZUL_COMMON::split_string(version, ".");
  // Exactly three dot-separated parts, or no version.
  if (parts.size() != 3) return false;
  bool ok = false;
  major_version = ZUL_COMMON::convert_string_to_dword(parts[0], true, ok);
  if (!ok) return false;
  // An internal release writes its minor version as "<minor>ir<n>".
  size_t internal = parts[1].find("ir");
  // "3ir2" becomes "3", so "21.3ir2.0" reads as 21, 3 and 0.
  if (internal != std::string::npos) parts[1].erase(internal);
  minor_version = ZUL_COMMON::convert_string_to_dword(parts[1], true, ok);
  if (!ok) return false;
  update_version = ZUL_COMMON::convert_string_to_dword(parts[2], true, ok);
  return ok;
}

void check_sof_creator_version(std::string creator, std::string file, std::string family, VELMAR_SOF_ERROR_INFO& info) {
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family(family, {}), "VELMAR_COMMON_DEV::supported_family(family, { } )");
  // Creators without the prefix or without "Build" are not checked, and neither are those whose
  // version or build text does not parse below.
  if (creator.find(kCreatorPrefix) != 0 || creator.find("Build") == std::string::npos) return;
  normalize_sof_creator(creator);
  uint32_t major_version = 0, minor_version = 0, update_version = 0;
  if (!parse_creator_version(creator, major_version, minor_version, update_version)) return;
  // Found again, because normalizing and parsing have shortened creator.
  size_t build_at = creator.find("Build");
  if (build_at == std::string::npos) return;
  const std::string build_text = creator.substr(build_at);
  int build_number = 0, month = 0, day = 0, year = 0;
  // The build text must hold "Build", a number, and three numbers separated by slashes; fewer than
  // four fields skips the check.
  if (std::sscanf(build_text.c_str(), "Build %d %d/%d/%d ", &build_number, &month, &day, &year) != 4) return;
  const uint32_t build = static_cast<uint32_t>(build_number);
  // These bounds keep minor below 16 and build below 2^20, which the packed comparison below
  // needs.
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
  // The site whose code plus a blank stands last in the build text is chosen. With codes "X" and
  // "Y" and a build text ending "... Y ", Y is site 1; a tie at one position, or no code at all,
  // leaves site 0.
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
  // Site 1 is compared with the row's secondary build, every other site with its primary build.
  const uint32_t build_limit = site == 1 ? row->secondary_build : row->primary_build;

  // Packs major × 16 + minor above 20 bits of build, so versions order by major, then minor, then
  // build; the update version is not compared. Version 17.1 build 108 packs to (273 << 20) + 108.
  const uint64_t image_version = (uint64_t(major_version * 16 + minor_version) << 20) + build;
  const uint64_t row_version = (uint64_t(row->major_version * 16 + row->minor_version) << 20) + build_limit;

  // Images for herondale older than 20.4 get two warnings and return without an error, so the
  // table comparison is not made for them.
  if (family == "herondale" && (major_version < 20 || (major_version == 20 && minor_version < 4))) {
    ZUL_COMMON_MSG::print_plain(
        1,
        "Critical Warning: The SOF provided is generated using Keldran 20.3 or older. Kindly recompile the design on "
        "Keldran 20.4 or newer.");
    ZUL_COMMON_MSG::print_plain(
        1,
        "Using SOF generated in 20.3 or older version on Keldran 20.4 or newer version will cause the output of the "
        "Reset Release Kavro FPGA IP to behave abnormally.");
    return;
  }
  // An older image overwrites msg and reason; reason_type is left unchanged.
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
  // Options with at least one required feature are expected.
  VELMAR_CHECK(option_data != nullptr, "option_data != NULL");
  VELMAR_CHECK(option_data->features_size(), "option_data->features_size()");
  const VELMAR_SOF_VERSION_CHECK* row = find_sof_minimum_version(family, file);
  // Without a matching row, every feature passes.
  if (row == nullptr) return;
  for (const PB::OPTIONS_REQUIRED_FEATURE& feature : option_data->features()) {
    VELMAR_CHECK(feature.has_id(), "feature.has_id()");
    VELMAR_CHECK(feature.has_name(), "feature.has_name()");
    bool supported = false;
    // Each required feature id must appear in the row's feature_ids.
    for (uint32_t id : row->feature_ids) supported = supported || id == feature.id();
    // The first unsupported feature sets msg and reason, and the loop stops there.
    if (!supported) {
      info.msg =
          MEM_DETAIL::stl_raw_sprintf("Velmarizer does not support feature \"%s\" that required by SOF/PMSF/CPSF %s",
                                      feature.name().c_str(), file.c_str());
      info.reason = "incompatible";
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Device information from the options and the sector set.

namespace {

// The tri-state bytes (the assembler names them VELMAR_BYTE_*).
constexpr uint8_t kByteUnknown = 0;
// The tri-state ordering is used below: any value above kByteTrue is refused.
constexpr uint8_t kByteFalse = 1;
constexpr uint8_t kByteTrue = 2;

constexpr const char* kVidMessage =
    "Power management settings are not set up appropriately on VID part. For more details, refer to targeted "
    "device's Power Management User Guide or check for Keldran Crest software compilation warning(s).";

// Lines of the device-name fallback: warnings, printed only in stand-alone mode.
void print_device_warning(const std::string& text) {
  // Device warnings print at level 5 under unit tests and at level 1 otherwise.
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
}

// Progress lines of the sector steps: information, stand-alone mode only.
void print_progress(uint32_t depth, const std::string& text) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  // Progress lines are indented by depth beyond the settings' info offset.
  ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset() + depth, "%s", text.c_str());
}

}  // namespace

// An empty table, so the name lookup in get_hardcoded_device_pcfs finds no row and goes on to the
// hint.
const std::vector<VELMAR_HARDCODED_DEVICE> sof_hardcoded_devices = {};

// Tile types accepted for mmbus2 data. The first two are also read as mmbus in
// read_sof_sector_data.
const std::vector<std::string> sof_mmbus2_taskel_types = {"Z1350A", "Z1360A", "Z1340A",
                                                          "Z1340B", "Z1340C", "Z1380A"};

void get_device_info_from_options(const PB::OPTIONS* option_data, VELMAR_SOF_DEVICE_INFO& info) {
  VELMAR_CHECK(option_data != nullptr, "option_data != NULL");
  VELMAR_CHECK(option_data->has_device(), "option_data->has_device()");
  const PB::OPTIONS_DEVICE& device = option_data->device();
  // Defaults are written first, so these keys exist even when the options leave out cvp, hps or
  // asic.
  info.byte_values["cvp_capable"] = 0;
  info.byte_values["hps_present"] = 0;
  info.byte_values["hps_ddr_present"] = 0;
  info.byte_values["asic"] = 0;
  info.enum_values["hps_config_order"] = 0;
  info.enum_values["hps_dap_split_mode"] = 0;

  VELMAR_CHECK(device.has_cvp_capable(), "option_data->device().has_cvp_capable()");
  VELMAR_CHECK(device.has_sdm(), "option_data->device().has_sdm()");
  const PB::OPTIONS_SDM& sdm = device.sdm();
  VELMAR_CHECK(sdm.has_seu_enable(), "option_data->device().sdm().has_seu_enable()");
  VELMAR_CHECK(sdm.has_seu_auto_correction_enable(), "option_data->device().sdm().has_seu_auto_correction_enable()");
  // seu and seu_auto_correction store 1 or 0 from the required SDM flags.
  info.byte_values["seu"] = sdm.seu_enable() ? 1 : 0;
  info.byte_values["seu_auto_correction"] = sdm.seu_auto_correction_enable() ? 1 : 0;

  if (device.cvp_capable()) {
    const PB::OPTIONS_SECTOR* cvp = nullptr;
    for (const PB::OPTIONS_SECTOR& sector : option_data->sectors()) {
      VELMAR_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1(),
                   "sector.has_type() && sector.has_x0() && sector.has_x1()");
      // The CVP sector is the first one with type 1 and x0 = x1 = 0. A CVP-capable device must
      // have one.
      if (sector.type() == 1 && sector.x0() == 0 && sector.x1() == 0) {
        cvp = &sector;
        break;
      }
    }
    VELMAR_CHECK(cvp != nullptr, "found");
    if (cvp->taskel_present()) {
      uint32_t type = 0, fbgen_type = 0, variant = 0, mask = 0;
      VELMAR_COMMON_DEV::get_die_info(cvp->taskel_type(), type, fbgen_type, variant, mask, "");
      // cvp_capable becomes 1 only when that sector's state and compatibility are both 0; a cvp
      // hash is then required.
      if (cvp->taskel_state() == 0 && cvp->taskel_compatibility() == 0) {
        VELMAR_CHECK(device.has_cvp_hash(), "option_data->device().has_cvp_hash()");
        info.byte_values["cvp_capable"] = 1;
      }
    }
  }

  VELMAR_CHECK(device.has_configuration_scheme(), "option_data->device().has_configuration_scheme()");
  // The scheme indexes this table: scheme 0 gives prog_mode 7, and scheme 5 gives 13. A scheme of
  // 6 or more is refused first.
  static const uint32_t kProgModes[] = {7, 13, 20, 21, 22, 13};
  VELMAR_CHECK(device.configuration_scheme() < 6, "Unknown Configuration Scheme in SOF option data");
  info.dword_values["prog_mode"] = kProgModes[device.configuration_scheme()];

  VELMAR_CHECK(sdm.has_power_management() && sdm.power_management().has_vid_mode(),
               "option_data->device().sdm().has_power_management() && "
               "option_data->device().sdm().power_management().has_vid_mode()");
  // vid_mode 2 marks the power management as incomplete.
  info.error_info.vid_incomplete = sdm.power_management().vid_mode() == 2;
  if (info.error_info.vid_incomplete) {
    // Replaces any earlier error: the VID part cannot be configured as compiled.
    info.error_info.reason_type = ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT;
    info.error_info.reason = "incomplete";
    info.error_info.msg = kVidMessage;
  }

  // fault_injection is written only when the option is present.
  if (sdm.has_seu_fault_injection()) info.byte_values["fault_injection"] = sdm.seu_fault_injection() ? 1 : 0;

  // Exactly 17 pin entries are required.
  VELMAR_CHECK(sdm.pinmux_size() == 17, "option_data->device().sdm().pinmux_size() == 17");
  info.byte_values["remote_update"] = 0;
  for (const PB::OPTIONS_SDM_IO_PINMUX& pin : sdm.pinmux()) {
    // Any pin used as LOADFACTORY or nLOADFACTORY sets remote_update to 1.
    if (pin.has_usage() && (ZUL_COMMON::compare_string(pin.usage(), "LOADFACTORY", false) ||
                            ZUL_COMMON::compare_string(pin.usage(), "nLOADFACTORY", false))) {
      info.byte_values["remote_update"] = 1;
      break;
    }
  }

  if (device.has_hps()) {
    const PB::OPTIONS_HPS& hps = device.hps();
    VELMAR_CHECK(hps.has_hps_present(), "option_data->device().hps().has_hps_present()");
    VELMAR_CHECK(hps.has_hps_ddr_present(), "option_data->device().hps().has_hps_ddr_present()");
    VELMAR_CHECK(hps.has_config_order(), "option_data->device().hps().has_config_order()");
    VELMAR_CHECK(hps.has_hps_dap_split_mode(), "option_data->device().hps().has_hps_dap_split_mode()");
    info.byte_values["hps_present"] = hps.hps_present() ? 1 : 0;
    info.byte_values["hps_ddr_present"] = hps.hps_ddr_present() ? 1 : 0;
    VELMAR_CHECK(hps.config_order() <= ::PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA,
                 "option_data->device().hps().config_order() == ::PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA");
    // Maps by offset: config order 0 gives HPS_CONFIG_ORDER_HPS_FIRST, and each later value the
    // next generic value. The check above bounds the value so the result stays inside that run.
    info.enum_values["hps_config_order"] = ZUL_VELMAR_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_FIRST + static_cast<uint32_t>(hps.config_order());
    VELMAR_CHECK(hps.hps_dap_split_mode() <= ::PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS,
                 "option_data->device().hps().hps_dap_split_mode() == ::PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS");
    info.enum_values["hps_dap_split_mode"] = ZUL_VELMAR_GENERIC_ENUM_HPS_DAP_SPLIT_MODE_DISABLED + static_cast<uint32_t>(hps.hps_dap_split_mode());
  }

  if (device.has_asic_prototyping() && device.asic_prototyping()) info.byte_values["asic"] = 1;
  // rsu_max_retry is 1 when the option is missing.
  info.dword_values["rsu_max_retry"] = sdm.has_rsu_max_retry_count() ? sdm.rsu_max_retry_count() : 1;
  get_sof_encryption_and_zky(option_data, info);
}

// Returns quietly without options, device or sdm. A missing encryption flag counts as 0. A design
// zky that is present must not be empty and is kept as raw bytes.
void get_sof_encryption_and_zky(const PB::OPTIONS* option_data, VELMAR_SOF_DEVICE_INFO& info) {
  if (option_data == nullptr || !option_data->has_device()) return;
  const PB::OPTIONS_DEVICE& device = option_data->device();
  if (!device.has_sdm()) return;
  info.byte_values["sof_option_encryption"] = device.sdm().has_encryption() && device.sdm().encryption() ? 1 : 0;
  if (device.has_design_zky()) {
    const std::string& zky = device.design_zky();
    VELMAR_CHECK(zky.size(), "zky.size()");
    info.bytes_values["device_design_zky"] = std::vector<uint8_t>(zky.begin(), zky.end());
  }
}

// crc and jtag_user_code are always written. A design hash must have 16 or 32 bytes and is padded
// with zeros to 32, so a 16-byte hash gets 16 zero bytes.
void get_device_info_from_sectors(const POF_ISECTORS* sectors, VELMAR_SOF_DEVICE_INFO& info) {
  VELMAR_CHECK(sectors != nullptr, "sectors != NULL");
  info.dword_values["crc"] = sectors->get_checksum().get_value();
  info.dword_values["jtag_user_code"] = sectors->get_jtag_user_code();
  const std::string& design_hash = sectors->get_design_hash();
  if (design_hash.empty()) return;
  VELMAR_CHECK(design_hash.size() == 16 || design_hash.size() == 32,
               "design_hash.size() == 16 || design_hash.size() == 32");
  std::vector<uint8_t> hash(design_hash.begin(), design_hash.end());
  hash.resize(32, 0);
  info.bytes_values["design_hash"] = std::move(hash);
}

// The device database goes first; get_hardcoded_device_pcfs fills in only when it found no device
// PCF.
void get_sof_device_pcfs(std::string device_name, VELMAR_SOF_BASIC_INFO& info, std::string device_pcf_hint) {
  VELMAR_CHECK(device_name.size() > 0, "device_name.size() > 0");
  VELMAR_COMMON_DEV::get_device_pcfs(device_name, info.device_pcf, info.family_pcf);
  get_hardcoded_device_pcfs(device_name, info, device_pcf_hint);
}

void get_hardcoded_device_pcfs(std::string device_name, VELMAR_SOF_BASIC_INFO& info, std::string device_pcf_hint) {
  VELMAR_CHECK(!device_name.empty(), "!device_name.empty()");
  // When the database gave a device PCF, the family PCF must have come with it.
  if (!info.device_pcf.empty()) {
    VELMAR_CHECK(!info.family_pcf.empty(), "!info.family_pcf.empty()");
    return;
  }
  VELMAR_CHECK(info.family_pcf.empty(), "info.family_pcf.empty()");
  print_device_warning(device_name +
                       " is not an official supported device in Keldran. Velmarizer allows that for now if it is in "
                       "hardcoded database, but you should start changing your SOF using the correct device name");
  // A name matching a table row takes that row's device PCF, with the family PCF "braskel".
  for (const VELMAR_HARDCODED_DEVICE& row : sof_hardcoded_devices) {
    if (!ZUL_COMMON::compare_strings(device_name, row.names, false)) continue;
    if (!row.suggestion.empty()) print_device_warning(row.suggestion);
    info.device_pcf = row.device_pcf;
    info.family_pcf = "braskel";
    print_device_warning("Hardcode the device and family PCFs to be " + info.device_pcf + " and " + info.family_pcf);
    return;
  }
  print_device_warning("Device is not in the hardcode database");
  if (device_pcf_hint.empty()) return;
  // The hint is lower-cased, and its family PCF is derived from it.
  for (char& c : device_pcf_hint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  info.device_pcf = device_pcf_hint;
  info.family_pcf = VELMAR_COMMON_DEV::get_pcf_family_pcf(device_pcf_hint, true);
  print_device_warning("Auto hardcode device " + device_name + " PCFs to be " + info.device_pcf + " (device) and " +
                       info.family_pcf + " (family)");
}

// The flags may already hold values from an earlier call. Each must be unknown or equal to the
// value these options give, otherwise it is an internal error. Null options leave both unchanged.
void get_sof_intosc_and_asic_flags(const PB::OPTIONS* option_data, uint8_t& intosc, uint8_t& asic) {
  VELMAR_CHECK(intosc <= kByteTrue, "intosc <= VELMAR_BYTE_BOOLEAN_TRUE");
  VELMAR_CHECK(asic <= kByteTrue, "asic <= VELMAR_BYTE_BOOLEAN_TRUE");
  if (option_data == nullptr) return;
  VELMAR_CHECK(option_data->has_device(), "option_data->has_device()");
  const PB::OPTIONS_DEVICE& device = option_data->device();
  VELMAR_CHECK(device.has_device_init_clock_hz(), "device.has_device_init_clock_hz()");
  // An initial clock of 0 Hz sets intosc to false; any other value sets it to true.
  if (device.device_init_clock_hz() == 0) {
    VELMAR_CHECK(intosc == kByteUnknown || intosc == kByteFalse,
                 "intosc == VELMAR_BYTE_HAS_NOT_INITIALIZE || intosc == VELMAR_BYTE_BOOLEAN_FALSE");
    intosc = kByteFalse;
  } else {
    VELMAR_CHECK(intosc == kByteUnknown || intosc == kByteTrue,
                 "intosc == VELMAR_BYTE_HAS_NOT_INITIALIZE || intosc == VELMAR_BYTE_BOOLEAN_TRUE");
    intosc = kByteTrue;
  }
  if (device.has_asic_prototyping() && device.asic_prototyping()) {
    VELMAR_CHECK(asic == kByteUnknown || asic == kByteTrue,
                 "asic == VELMAR_BYTE_HAS_NOT_INITIALIZE || asic == VELMAR_BYTE_BOOLEAN_TRUE");
    asic = kByteTrue;
  } else {
    VELMAR_CHECK(asic == kByteUnknown || asic == kByteFalse,
                 "asic == VELMAR_BYTE_HAS_NOT_INITIALIZE || asic == VELMAR_BYTE_BOOLEAN_FALSE");
    asic = kByteFalse;
  }
}

// Converts through the protobuf text format. The tree is registered for tracking, and the caller
// owns it; a null message or a failed conversion gives null.
ZUL_PROTOBUF* convert_message_to_zul_protobuf(const google::protobuf::Message* message) {
  if (message == nullptr) return nullptr;
  std::string text;
  google::protobuf::TextFormat::PrintToString(*message, &text);
  ZUL_PROTOBUF* tree = ZUL_COMMON::convert_string_to_zul_protobuf(text);
  if (tree != nullptr) VELMAR_TRACK(tree);
  return tree;
}

// ---------------------------------------------------------------------------
// Sector data and vsections.

namespace {

constexpr const char* kExtensionCheck =
    "ZUL_COMMON::compare_string(extension, \".sof\") || ZUL_COMMON::compare_string(extension, \".pmsf\") || "
    "ZUL_COMMON::compare_string(extension, \".cpsf\")";

// Compares the file's extension with each of the three image extensions.
bool has_image_extension(const std::string& file) {
  const std::string extension = ZUL_COMMON::get_extension(file);
  return ZUL_COMMON::compare_string(extension, ".sof", false) || ZUL_COMMON::compare_string(extension, ".pmsf", false) ||
         ZUL_COMMON::compare_string(extension, ".cpsf", false);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void take_header(const POF_IMETADATA& header, VELMAR_SOF_DEVICE_INFO& info) {
  // The device name is kept upper-case and must not be empty.
  info.metadata_info.device_name = upper(header.get_device_name());
  VELMAR_CHECK(info.metadata_info.device_name.size(), "info.metadata_info.device_name.size()");
  info.metadata_info.creator = header.get_creator();
  info.metadata_info.text_3 = header.get_text_3();
  info.metadata_info.text_4 = header.get_text_4();
  info.metadata_info.comment = header.get_comment();
  info.dword_values["pofid"] = header.get_pofid();
  info.dword_values["legacy_prog_mode"] = header.get_legacy_prog_mode();
}

std::string join_codes(const std::vector<std::string>& codes) {
  std::string text;
  // Joins with ", ": {"a", "b"} gives "a, b".
  for (const std::string& code : codes) text += (text.empty() ? "" : ", ") + code;
  return text;
}

// One message of a known vsection: the out must still be empty and the
// subtype the table's; a payload that does not parse is an image error.
template <class T>
void parse_vsection(const POF_IVSECTION& vsection, T** out, const char* duplicate_text, uint32_t subtype,
                    const char* subtype_text, VELMAR_SOF_ERROR_INFO& error_info) {
  // A second vsection of the same name is an internal error, and so is a subtype other than the
  // table's.
  VELMAR_CHECK(*out == nullptr, duplicate_text);
  VELMAR_CHECK(vsection.get_subtype() == subtype, subtype_text);
  velmar::tracked_ptr<T> message = velmar::make_tracked<T>();
  // A payload that does not parse is recorded as a corrupted image, and out stays null, so the
  // caller sees that message missing.
  if (!message->ParseFromString(vsection.get_data())) {
    // A half-parsed message is not handed on: the image is recorded as corrupted.
    report_sof_error(error_info, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR, "corrupted",
                     "VSection %s (type %u, subtype %u) holds a payload of %zu bytes that cannot be read",
                     vsection.get_name().c_str(), vsection.get_type(), vsection.get_subtype(),
                     vsection.get_data().size());
    return;
  }
  *out = message.release();
}

}  // namespace

// Reads the sector set, then the device information. error_mode 1 makes an image error fatal.
// unsupported_mode 1 makes an unsupported device fatal. The caller owns the returned set.
POF_ISECTORS* read_sof_sectors(std::string file, VELMAR_SOF_DEVICE_INFO& info, std::string device_pcf_hint,
                               int error_mode, int unsupported_mode) {
  VELMAR_CHECK(info.error_info.msg.empty(), "info.error_info.msg.empty()");
  VELMAR_CHECK(FIO_FILE_SYSTEM::exists(file.c_str()), "FIO_FILE_SYSTEM::exists(file.c_str())");
  VELMAR_CHECK(has_image_extension(file), kExtensionCheck);

  POF_IIO_FACTORY* io = pof_get_io_factory();
  std::unique_ptr<POF_ISECTORS> sectors(io->create_sectors(nullptr));
  VELMAR_CHECK(sectors != nullptr, "sectors != NULL");
  // The image is read once, whole, into one tracked array that is not
  // zero-filled first; the set's sections refer to it, and the data blocks
  // made from the set share it (read_sof_sector_data): section bytes are
  // never copied. A host that makes one bitstream per image
  // (set_one_use_images) has it read in one pass instead, each section into
  // a tracked array of its own that keeps the file open (velmar_image_blocks),
  // so that each block can let its bytes go once used and read them back;
  // the whole file is never held meanwhile. An image that pass does not take
  // (a defect, sectors holding more than ids and data) is read whole as
  // above, which says what is wrong. Only a regular file within the size
  // bound is read (a FIFO, a folder, a file too large are refused unread);
  // the reason is recorded like any other reading error.
  std::string error;
  bool read = false;
  // The one-pass read is tried only for hosts that make one bitstream per image.
  if (VELMAR_SETTING_MGR::is_one_use_images()) {
    uint64_t size = 0;
    const int fd = FIO_FILE_SYSTEM::open_input(file, zul_pof::kMaxImageSize, "design image", size, error);
    if (fd >= 0) {
      std::shared_ptr<const VELMAR_IMAGE_FILE> image_file;
      try {
        // If creating the file object throws, the descriptor has no owner yet and is closed here.
        // Once created, the descriptor is closed by VELMAR_IMAGE_FILE's destructor.
        image_file = std::make_shared<const VELMAR_IMAGE_FILE>(fd, file);
      } catch (...) {
        ::close(fd);
        throw;
      }
      // The callback gives each section an array that shares image_file and records the section's
      // file offset. read_sof_sections returns false for an image it does not take, and the whole
      // read below then runs.
      read = io->read_sof_sections(
          fd, size,
          [&image_file](size_t bytes, uint64_t offset) {
            return velmar::image_blocks::new_array(bytes, offset, image_file);
          },
          sectors.get());
    }
  }
  std::shared_ptr<uint8_t> image;
  // The whole read runs only when the one-pass read did not succeed and opening set no error; an
  // open error is reported below instead.
  if (!read && error.empty()) {
    uint64_t image_size = 0;
    error = FIO_FILE_SYSTEM::read_file(file, zul_pof::kMaxImageSize, "design image", [&](uint64_t size) {
      // The file is null, so blocks of this array cannot be let go and read back.
      image = velmar::image_blocks::new_array(static_cast<size_t>(size), 0, nullptr);
      image_size = size;
      return image.get();
    });
    if (error.empty()) {
      std::unique_ptr<POF_ITRANSPORT> transport(
          pof_get_transport_factory()->create_memory_transport(image, static_cast<size_t>(image_size), file));
      // read_sof reports through get_last_error rather than a return value.
      io->read_sof(transport.get(), sectors.get(), 0);
      error = io->get_last_error();
    }
  }
  image.reset();  // the set's sections hold their shares
  // An image without its sector record is read on from its header alone.
  if (sectors->get_device_name().empty() && error == "Invalid header extension POF_IO_FACTORY::read_sof") error.clear();
  if (!error.empty()) report_sof_error(info.error_info, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR, "corrupted", "%s", error.c_str());

  // Device information is read only when no error was recorded.
  if (info.error_info.msg.empty()) read_sof_device_info(sectors.get(), info, file, device_pcf_hint);
  // With unsupported_mode 1, an unsupported device is fatal when there is no error, or when
  // error_mode is 0 even if there is one.
  if ((info.error_info.msg.empty() || error_mode == 0) && !info.basic_info.support_velmar && unsupported_mode == 1) {
    VELMAR_FAIL_F("Device %s from SOF %s is not supported by VELMAR", info.metadata_info.device_name.c_str(),
                  file.c_str());
  }
  // With error_mode 1, any recorded error is fatal; otherwise it stays in info for the caller.
  if (!info.error_info.msg.empty() && error_mode == 1) {
    VELMAR_FAIL_F("File %s is %s - %s", file.c_str(), info.error_info.reason.c_str(), info.error_info.msg.c_str());
  }
  return sectors.release();
}

void read_sof_device_info(const POF_ISECTORS* sectors, VELMAR_SOF_DEVICE_INFO& info, std::string file,
                          std::string device_pcf_hint) {
  // The caller must not have recorded an error yet.
  VELMAR_CHECK(info.error_info.msg.empty(), "info.error_info.msg.empty()");
  VELMAR_CHECK(sectors != nullptr, "sectors != NULL");
  // A set with a device name already has its header. Otherwise only the metadata is read from the
  // file, and a failure there is recorded as a corrupted image.
  if (!sectors->get_device_name().empty()) {
    take_header(*sectors, info);
  } else {
    VELMAR_CHECK(FIO_FILE_SYSTEM::exists(file.c_str()), "FIO_FILE_SYSTEM::exists(input_file.c_str())");
    VELMAR_CHECK(has_image_extension(file), kExtensionCheck);
    const std::string unreadable = check_design_image_file(file);
    VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
    POF_IIO_FACTORY* io = pof_get_io_factory();
    velmar::tracked_ptr<KFZ_ZIFSTREAM> is =
        velmar::make_tracked<KFZ_ZIFSTREAM>(file, KFZ_MODE_IN | KFZ_MODE_BINARY | 0x20u, nullptr, 16u);
    VELMAR_CHECK(is != nullptr, "is != NULL");
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(*is));
    std::unique_ptr<POF_IMETADATA> metadata(io->create_metadata());
    VELMAR_CHECK(metadata != nullptr, "metadata != NULL");
    io->read_metadata(transport.get(), metadata.get());
    const std::string error = io->get_last_error();
    if (error.empty()) {
      take_header(*metadata, info);
    } else {
      report_sof_error(info.error_info, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR, "corrupted", "%s",
                       error.c_str());
    }
  }
  if (!info.error_info.msg.empty()) return;

  // The PCFs decide support, and only a supported family goes on to the creator check.
  get_sof_device_pcfs(info.metadata_info.device_name, info.basic_info, device_pcf_hint);
  if (!info.basic_info.family_pcf.empty()) {
    info.basic_info.support_velmar = VELMAR_COMMON_DEV::supported_family(info.basic_info.family_pcf, {});
  }
  if (!info.basic_info.support_velmar) return;
  check_sof_creator_version(info.metadata_info.creator, file, info.basic_info.family_pcf, info.error_info);
  if (!info.error_info.msg.empty()) return;
  const DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(info.metadata_info.device_name);
  // Parts that are unknown, generic or out of range skip the part trait checks.
  if (part == DEV_PART_INVALID || part == DEV_PART_GENERIC || part >= DEV_PART_MAX) return;
  DEV_PART_MANAGER parts;
  const bool as_opn = parts.test_part_trait_of(part, DEV_PART_TRAIT_ENUM(48));
  const bool eccn_opn = parts.test_part_trait_of(part, DEV_PART_TRAIT_ENUM(53));
  info.byte_values["is_as_opn"] = as_opn ? 1 : 0;
  info.byte_values["is_eccn_3a991_opn"] = eccn_opn ? 1 : 0;
  // A part with the eccn trait and no export check in the set is recorded as a corrupted image.
  if (eccn_opn && !sectors->get_export_check()) {
    report_sof_error(info.error_info, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR, "corrupted",
                     "SOF/PMSF/CPSF file is corrupted");
  }
}

// Every output must start null and sof_vdata empty. OPTIONS and TAVIK vsections are parsed into
// their outputs by name, and an unknown name of these types is fatal. Every other type is copied
// as raw bytes into sof_vdata.
void read_sof_vsections(std::vector<VELMAR_SOF_VDATA*>& sof_vdata, PB::OPTIONS** option_data,
                        PB::OPTIONS** pr_option_data, PB::HANDOFF_HPS** hps_handoff, PB::HANDOFF_DDR** ddr_handoff,
                        PB::CPINFO** cpinfo, PB::CPBRAM** cpbram, PB::CPXCVR** cpxcvr, const POF_ISECTORS* sectors,
                        bool verbose, VELMAR_SOF_ERROR_INFO& error_info) {
  VELMAR_CHECK(sectors != nullptr, "sectors != nullptr");
  VELMAR_CHECK(option_data != nullptr && *option_data == nullptr, "option_data != nullptr && *option_data == nullptr");
  VELMAR_CHECK(pr_option_data != nullptr && *pr_option_data == nullptr,
               "pr_option_data != nullptr && *pr_option_data == nullptr");
  VELMAR_CHECK(hps_handoff != nullptr && *hps_handoff == nullptr, "hps_handoff != nullptr && *hps_handoff == nullptr");
  VELMAR_CHECK(ddr_handoff != nullptr && *ddr_handoff == nullptr, "ddr_handoff != nullptr && *ddr_handoff == nullptr");
  VELMAR_CHECK(cpinfo != nullptr && *cpinfo == nullptr, "cpinfo != nullptr && *cpinfo ==nullptr");
  VELMAR_CHECK(cpbram != nullptr && *cpbram == nullptr, "cpbram != nullptr && *cpbram ==nullptr");
  VELMAR_CHECK(cpxcvr != nullptr && *cpxcvr == nullptr, "cpxcvr != nullptr && *cpxcvr ==nullptr");
  VELMAR_CHECK(sof_vdata.size() == 0, "sof_vdata.size() == 0");

  const POF_IVSECTION_LIST& list = sectors->get_vsections();
  const uint32_t count = list.get_count();
  // The heading prints only when there is something to list.
  if (verbose && count > 0) print_progress(1, "VSections:");
  for (uint32_t i = 0; i < count; ++i) {
    const POF_IVSECTION* vsection = list.get_vsection(i);
    VELMAR_CHECK(vsection != nullptr, "vsection != NULL");
    const std::string& name = vsection->get_name();
    const std::string& payload = vsection->get_data();
    if (verbose) {
      char line[512];
      // The line is cut at 512 bytes, so a long name is shortened in the printout only.
      std::snprintf(line, sizeof(line), "%u) %s (type %u, subtype %u and data size %zu)", i + 1, name.c_str(),
                    vsection->get_type(), vsection->get_subtype(), payload.size());
      print_progress(2, line);
    }
    if (vsection->get_type() == POF_IVSECTION::T_OPTIONS) {
      if (name == "OPTIONS") {
        parse_vsection(*vsection, option_data, "There should be one option data", POF_IVSECTION::OPTIONS_GENERIC,
                       "vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC", error_info);
      } else if (name == "HANDOFF") {
        parse_vsection(*vsection, hps_handoff, "There should be one handoff data", POF_IVSECTION::OPTIONS_GENERIC,
                       "vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC", error_info);
      } else if (name == "DDR_HANDOFF") {
        parse_vsection(*vsection, ddr_handoff, "There should be one ddr handoff data", POF_IVSECTION::OPTIONS_GENERIC,
                       "vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC", error_info);
      } else if (name == "PR_OPTIONS") {
        parse_vsection(*vsection, pr_option_data, "There should be one PR option data",
                       POF_IVSECTION::OPTIONS_PARTIAL_RECONFIG,
                       "vsection.get_subtype() == POF_IVSECTION::SUBTYPE::OPTIONS_PARTIAL_RECONFIG", error_info);
      } else {
        VELMAR_FAIL(
            "Currently POF_IVSECTION::TYPE::T_OPTIONS only support \"OPTIONS\", \"HANDOFF\", \"DDR_HANDOFF\" and "
            "\"PR_OPTIONS\"");
      }
    } else if (vsection->get_type() == POF_IVSECTION::T_TAVIK) {
      if (name == "CPINFO") {
        parse_vsection(*vsection, cpinfo, "There should be one CPINFO data", POF_IVSECTION::TAVIK_CPINFO,
                       "vsection.get_subtype() == POF_IVSECTION::SUBTYPE::TAVIK_CPINFO", error_info);
      } else if (name == "CPBRAM") {
        parse_vsection(*vsection, cpbram, "There should be one CPBRAM data", POF_IVSECTION::TAVIK_CPBRAM,
                       "vsection.get_subtype() == POF_IVSECTION::SUBTYPE::TAVIK_CPBRAM", error_info);
      } else if (name == "CPXCVR") {
        parse_vsection(*vsection, cpxcvr, "There should be one CPXCVR data", POF_IVSECTION::TAVIK_CPXCVR,
                       "vsection.get_subtype() == POF_IVSECTION::SUBTYPE::TAVIK_CPXCVR", error_info);
      } else {
        VELMAR_FAIL(
            "Currently POF_IVSECTION::TYPE::T_TAVIK only support \"TAVIK_CPINFO\", \"TAVIK_CPBRAM\" and "
            "\"TAVIK_CPXCVR\"");
      }
    } else {
      // The payload is copied. An empty payload is an internal error naming the vsection.
      velmar::tracked_ptr<VELMAR_SOF_VDATA> vdata = velmar::make_tracked<VELMAR_SOF_VDATA>(
          name, vsection->get_type(), vsection->get_subtype(), static_cast<uint32_t>(payload.size()),
          reinterpret_cast<const uint8_t*>(payload.data()));
      // sof_vdata owns the record from now on.
      sof_vdata.push_back(vdata.release());
    }
  }
}

// Makes one data block per section of each sector with data. Blocks share the image's bytes when
// the set can share them, and copy them otherwise. The caller owns the blocks in sof_data.
void read_sof_sector_data(std::vector<VELMAR_SOF_DATA*>& sof_data, POF_ISECTORS* sectors, bool swizzle,
                          bool unswizzle, bool verbose) {
  VELMAR_CHECK(sectors != nullptr, "sectors != NULL");
  VELMAR_CHECK(sof_data.size() == 0, "sof_data.size() == 0");
  const POF_ISECTOR_TYPES& types = sectors->get_sector_types();
  const uint32_t type_n_sectors = types.get_count();
  const uint32_t n_sectors = sectors->get_sector_count();
  std::string device_pcf, family_pcf;
  if (!sectors->get_device_name().empty()) {
    VELMAR_COMMON_DEV::get_device_pcfs(sectors->get_device_name(), device_pcf, family_pcf);
  }
  // Sets of the cinderpeak family may have no sectors, or a count that differs from the type
  // count; all others may not.
  if (family_pcf != "cinderpeak") {
    VELMAR_CHECK(n_sectors > 0 && type_n_sectors == n_sectors, "n_sectors > 0 && type_n_sectors == n_sectors");
  }
  print_progress(1, "Sector count: " + std::to_string(n_sectors));

  // Swizzle wins when both are asked for; a set without a swizzler is left as read.
  if (POF_ISWIZZLER* swizzler = sectors->get_swizzler(); swizzler != nullptr) {
    if (swizzle) {
      print_progress(1, "Swizzle SOF data");
      swizzler->swizzle();
    } else if (unswizzle) {
      print_progress(1, "Unswizzle SOF data");
      swizzler->unswizzle();
    }
  }

  for (uint32_t index = 0; index < n_sectors; ++index) {
    const POF_ISECTOR_TYPE* type_sector = types.get_sector_type(index);
    POF_ISECTOR* sector = sectors->get_sector(index);
    VELMAR_CHECK(type_sector != nullptr && sector != nullptr, "type_sector != NULL && sector != NULL");
    // Sectors without data give no blocks.
    if (!sector->has_data()) continue;
    const POF_ISECTOR_DESCRIPTOR& descriptor = type_sector->get_descriptor();
    const uint32_t n_blocks = static_cast<uint32_t>(sector->get_section_set().size());
    // The sector and its type must list the same number of sections.
    VELMAR_CHECK(type_sector->get_section_set().size() == n_blocks, "type_sector.get_section_set().size() == n_blocks");
    for (uint32_t section_id : sector->get_section_set()) {
      POF_ISECTION* section = sector->get_section(section_id);
      VELMAR_CHECK(section != nullptr, "section != NULL");
      const POF_ISECTION_TYPE& section_type = section->get_section_type();
      VELMAR_CHECK(section_id == section_type.get_section(), "section_type == section_type_obj.get_section()");
      std::string data_name = section_type.get_data_name();
      std::string tile_type = descriptor.get_tile_type();
      // mmbus2 data must come from an accepted tile type. Otherwise the
      // velmar_overwrite_taskel_name setting names one, which must itself be accepted, and that
      // type is used instead.
      if (data_name == "mmbus2") {
        const std::vector<std::string>& accepted = sof_mmbus2_taskel_types;
        if (std::find(accepted.begin(), accepted.end(), tile_type) == accepted.end()) {
          const std::string overwrite = cfg_get_value("velmar_overwrite_taskel_name");
          VELMAR_CHECK_F(std::find(accepted.begin(), accepted.end(), overwrite) != accepted.end(),
                         "mmbus2 data of tile type %s is not supported; the accepted tile types are %s",
                         tile_type.c_str(), join_codes(accepted).c_str());
          print_device_warning("mmbus2 data of tile type " + tile_type + " is read as tile type " + overwrite +
                               " (velmar_overwrite_taskel_name)");
          tile_type = overwrite;
        }
        // The first two accepted tile types have their mmbus2 data read as mmbus.
        if (tile_type == accepted[0] || tile_type == accepted[1]) {
          print_device_warning("Hardcode mmbus2 data from " + tile_type + " to become mmbus");
          data_name = "mmbus";
        }
      }
      // The key is built from the cnt name, the data name (after any mmbus rewrite), and x and y.
      const std::string key = VELMAR_DATABASE::get_cnt_data_key(descriptor.get_cnt_name(), data_name,
                                                                 static_cast<int32_t>(descriptor.get_x()),
                                                                 static_cast<int32_t>(descriptor.get_y()));
      if (verbose) print_progress(2, "Data: " + key);
      // A section in the image's bytes is shared, not copied; one the set holds itself (a section stored
      // empty for its zero bytes, a set made by hand) is copied.
      std::shared_ptr<uint8_t> shared = section->share_data();
      // A shared section gives a block that points into the image's bytes, so the block can be let
      // go later; otherwise the block copies the section's bytes.
      velmar::tracked_ptr<VELMAR_SOF_DATA> block =
          shared != nullptr
              ? velmar::make_tracked<VELMAR_SOF_DATA>(descriptor.get_cnt_name(), data_name, key, tile_type,
                                                      descriptor.get_x(), descriptor.get_y(),
                                                      section_type.get_bits_per_row(), section_type.get_row_count(),
                                                      std::move(shared), section_type.get_size())
              : velmar::make_tracked<VELMAR_SOF_DATA>(descriptor.get_cnt_name(), data_name, key, tile_type,
                                                      descriptor.get_x(), descriptor.get_y(),
                                                      section_type.get_bits_per_row(), section_type.get_row_count(),
                                                      section_type.get_size(), section->get_data());
      // sof_data owns the block from now on.
      sof_data.push_back(block.release());
    }
  }
}
