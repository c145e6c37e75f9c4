// velmar_sof_helper: design-image helpers. The PTAG container of SOF, PMSF
// and CPSF files (its records, reader, writer and ptag names); the device,
// basic and error information of a design image with their copies and the
// recording of image errors; and the creator-version and required-feature
// checks that refuse images of too old a tool or with unsupported features.
//
// The container's layout, file types, record ids and CRC are defined once in
// zul_pof_container.h; the reader and writer here step through its codec and
// add the library's own checks and texts.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_info.h"
#include "velmar/core/velmar_tables.h"

namespace PB {
class OPTIONS;
}

// ---------------------------------------------------------------------------
// PTAG container.

// One record of a container. Owns `data`, a tracked heap array of `size`
// bytes; destroying the record unregisters and frees it.
struct VELMAR_POF_PTAG_DATA {
  VELMAR_POF_PTAG_DATA(uint16_t id, uint32_t byte_size, uint8_t* bytes) : ptag(id), size(byte_size), data(bytes) {}
  ~VELMAR_POF_PTAG_DATA();
  VELMAR_POF_PTAG_DATA(const VELMAR_POF_PTAG_DATA&) = delete;
  VELMAR_POF_PTAG_DATA& operator=(const VELMAR_POF_PTAG_DATA&) = delete;

  uint16_t ptag = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
};

// A whole container. After an ordinary read the terminator is not in `datas`
// and `ptag_count` is the size of `datas` plus one; whoever adds or removes
// records keeps that relation, which write_ptag_file requires.
struct VELMAR_PTAG_FILE {
  uint8_t file_type[6] = {};
  uint16_t file_version = 0;
  uint32_t ptag_count = 0;
  std::vector<VELMAR_POF_PTAG_DATA*> datas;  // tracked records, owned by the holder
};

// Whether a design image can be read: a regular file of at most
// zul_pof::kMaxImageSize bytes. Empty when it can, else one line naming the
// file and the problem; a FIFO or a folder is never waited on or read.
std::string check_design_image_file(const std::string& file);

// Reads a container and appends its records (tracked) to sof_data.datas.
// Without `legacy` the extension must be ".sof", ".pmsf" or ".cpsf" and the
// terminator is dropped; with it any extension is read (the type of a file of
// those extensions is still checked) and the terminator stays last. Every
// defect is an internal error, after which nothing read is handed on.
void read_ptag_file(std::string file, VELMAR_PTAG_FILE& sof_data, bool legacy);
// Writes the container with `datas` (no terminator in it) and its terminator,
// consuming the records: `datas` is empty on return. The file is replaced in
// one step (FIO_ATOMIC_FILE): a write that fails, or a request that ends on
// the way, leaves what was there before, and the failure names the reason.
void write_ptag_file(std::string file, VELMAR_PTAG_FILE& sof_data);
// Name of a ptag id for messages; "UNKNOWN" for an id without one.
std::string get_ptag_name(uint16_t ptag);
// A new tracked record holding a copy of `size` bytes (no array when there are none).
velmar::tracked_ptr<VELMAR_POF_PTAG_DATA> make_ptag_record(uint16_t ptag, const uint8_t* data, uint32_t size);
// Unregisters and frees every record, last first, and empties the list.
void free_ptag_list(std::vector<VELMAR_POF_PTAG_DATA*>& list);

// ---------------------------------------------------------------------------
// Device and error information of a design image (the records are in
// velmar_sof_info.h).

// Records an image error unless one is recorded already (then the line
// "SOF/PMSF/CPSF error already exists. ..." goes to standard output and the
// first error stays). Reason type 0 or 21, an empty reason or an empty
// message is an internal error.
void report_sof_error(VELMAR_SOF_ERROR_INFO& info, uint32_t reason_type, const std::string& reason, const char* format,
                      ...) __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Creator version and required features.

// One row of the minimum-version table.
struct VELMAR_SOF_VERSION_CHECK {
  std::string family;     // family PCF, or "ALL"
  std::string extension;  // ".sof", ".pmsf", ".cpsf", or "ALL"
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint32_t primary_build = 0;         // build limit of the first, third and fourth build site
  uint32_t secondary_build = 0;       // build limit of the second build site
  std::vector<uint32_t> feature_ids;  // required features supported for such images
  std::string reason;                 // appended to the refusal message
};

extern const std::vector<VELMAR_SOF_VERSION_CHECK> sof_minimum_versions;

// The last row that matches the family and the path's extension, or null.
const VELMAR_SOF_VERSION_CHECK* find_sof_minimum_version(const std::string& family, const std::string& file);
// Records an "incompatible" error when the creator text names a tool older
// than the row of the family and extension allows (herondale images below
// 20.4 get a printed warning instead). Texts that cannot be read are not checked.
void check_sof_creator_version(std::string creator, std::string file, std::string family, VELMAR_SOF_ERROR_INFO& info);
// Records an "incompatible" error for the first required feature of the
// options that the row of the family and extension does not support.
void check_sof_required_features(const std::string& file, const std::string& family, const PB::OPTIONS* option_data,
                                 VELMAR_SOF_ERROR_INFO& info);
// Strips the "Keldran Crest Version " prefix and every patch list, in place.
void normalize_sof_creator(std::string& creator);
// Reads "major.minor.update" from the front of the text and removes it with
// its blank; false when the text does not start with such a version.
bool parse_creator_version(std::string& creator, uint32_t& major_version, uint32_t& minor_version,
                           uint32_t& update_version);

// ---------------------------------------------------------------------------
// Device information from the options and the sector set.

class POF_ISECTORS;
struct ZUL_PROTOBUF;
struct VELMAR_SOF_DATA;
struct VELMAR_SOF_VDATA;
namespace PB {
class HANDOFF_HPS;
class HANDOFF_DDR;
class CPINFO;
class CPBRAM;
class CPXCVR;
}  // namespace PB
namespace google::protobuf {
class Message;
}

// One row of the hard-coded device table: early device names, the braskel
// device PCF they use and, when there is one, the line that names the part to use instead.
struct VELMAR_HARDCODED_DEVICE {
  std::vector<std::string> names;
  std::string device_pcf;
  std::string suggestion;
};
// The hard-coded device table (empty: every device of the bundled database has its own PCF).
extern const std::vector<VELMAR_HARDCODED_DEVICE> sof_hardcoded_devices;
// The six tile part codes whose mmbus2 data is accepted; the first two read it as plain mmbus data.
extern const std::vector<std::string> sof_mmbus2_taskel_types;

// Named values of the options (cvp_capable, prog_mode, seu, remote_update,
// hps_*, asic, rsu_max_retry, ...) and the VID error; then the encryption flag and key chain.
void get_device_info_from_options(const PB::OPTIONS* option_data, VELMAR_SOF_DEVICE_INFO& info);
// "sof_option_encryption" and "device_design_zky" of the options.
void get_sof_encryption_and_zky(const PB::OPTIONS* option_data, VELMAR_SOF_DEVICE_INFO& info);
// "crc", "jtag_user_code" and "design_hash" (16 or 32 bytes, stored as 32) of the sector set.
void get_device_info_from_sectors(const POF_ISECTORS* sectors, VELMAR_SOF_DEVICE_INFO& info);
// The device and family PCF of a device name: the device database, then the hard-coded table.
void get_sof_device_pcfs(std::string device_name, VELMAR_SOF_BASIC_INFO& info, std::string device_pcf_hint);
void get_hardcoded_device_pcfs(std::string device_name, VELMAR_SOF_BASIC_INFO& info, std::string device_pcf_hint);
// The internal-oscillator and ASIC tri-state bytes (0 not known, 1 false, 2
// true) of the options; a known value may be confirmed but not changed.
void get_sof_intosc_and_asic_flags(const PB::OPTIONS* option_data, uint8_t& intosc, uint8_t& asic);
// A new option tree of a message's text form (the caller owns it, tracked), or null for null.
ZUL_PROTOBUF* convert_message_to_zul_protobuf(const google::protobuf::Message* message);

// ---------------------------------------------------------------------------
// Sector data and vsections.

// Opens a design image with the structure library; records a "corrupted"
// error when it cannot be read, then reads the device information. The
// caller deletes the set. See the error and unsupported modes in the reader.
POF_ISECTORS* read_sof_sectors(std::string file, VELMAR_SOF_DEVICE_INFO& info, std::string device_pcf_hint,
                               int error_mode, int unsupported_mode);
// Device name, header texts, PCFs, support, creator version and part traits.
void read_sof_device_info(const POF_ISECTORS* sectors, VELMAR_SOF_DEVICE_INFO& info, std::string file,
                          std::string device_pcf_hint);
// The option, handoff and structured-ASIC payloads as messages (each out
// must hold null); other vsections kept as raw bytes. A payload that does not
// parse is recorded as a "corrupted" image error naming the vsection.
void read_sof_vsections(std::vector<VELMAR_SOF_VDATA*>& sof_vdata, PB::OPTIONS** option_data,
                        PB::OPTIONS** pr_option_data, PB::HANDOFF_HPS** hps_handoff, PB::HANDOFF_DDR** ddr_handoff,
                        PB::CPINFO** cpinfo, PB::CPBRAM** cpbram, PB::CPXCVR** cpxcvr, const POF_ISECTORS* sectors,
                        bool verbose, VELMAR_SOF_ERROR_INFO& error_info);
// One data block per section of every sector with data (after the mmbus2 rule).
void read_sof_sector_data(std::vector<VELMAR_SOF_DATA*>& sof_data, POF_ISECTORS* sectors, bool swizzle,
                          bool unswizzle, bool verbose);
