// velmar_common_firmware: where firmware comes from and whether it fits.
// Resolves CMF firmware sources to official zip archives and reads entries out
// of them, checks a CMF image's data-structure hash against the known
// versions, writes firmware manifests (".mfest" text and the "MFST" block of a
// ".fw" file), and looks up firmware-updater devices and firmware names. The
// family assembler, the top-level entry points and the analyser call it.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "zul_common.h"

// One official firmware archive as its owner (the family assembler) holds it:
// a display name and the archive's entries, read on first use. The vector and
// its records belong to the owner, which frees the records with
// ZUL_COMMON_ZIP::delete_files.
struct VELMAR_EXPORT VELMAR_FW_FILES_MAP {
  std::string name;
  std::vector<ZUL_COMMON_ZIP_FILE*>* files = nullptr;
};

namespace velmar {
// Archives of one owner, keyed by "PROD", "TEST", "SECURE", "DEBUG".
using firmware_files_maps = std::map<std::string, VELMAR_FW_FILES_MAP>;
// The owner's reader of one firmware image: (archive key, firmware name,
// extension ".cmf" or ".fw", size out, context) -> image bytes or null.
using get_firmware_callback = uint8_t* (*)(std::string key, std::string firmware_name, std::string extension,
                                           uint32_t& size, void* context);
}  // namespace velmar

// Allow codes of a compatibility entry.
enum VELMAR_FW_ALLOW_CODE : uint8_t {
  VELMAR_FW_EXPIRES = 0,    // no longer accepted
  VELMAR_ALLOWS_FW = 1,     // still accepted
  VELMAR_SKIPS_CHECK = 2,   // the list accepts every hash (first entry only)
};

// One known data-structure version: its hashes (one or two), their display
// text, the allow code and a short change note.
struct VELMAR_EXPORT VELMAR_FW_HASH_CHECK_ENTRY {
  // Takes the hashes over and makes the display text "{ 0x%08X[, ...] }".
  VELMAR_FW_HASH_CHECK_ENTRY(std::vector<uint64_t> hashes, uint8_t allow, std::string label);

  std::vector<uint64_t> hashes;
  std::string hash_string;
  uint8_t allow = VELMAR_FW_EXPIRES;
  std::string label;
};

// One row of the firmware-updater device table.
struct VELMAR_EXPORT VELMAR_FW_UPDATER_DEVICE {
  std::string device;
  uint32_t jtagid = 0;
  uint32_t jtagmask = 0;
};

class VELMAR_EXPORT VELMAR_COMMON_FIRMWARE {
 public:
  VELMAR_COMMON_FIRMWARE() = delete;

  // ----- sources and archives ---------------------------------------------------
  // Resolves a CMF firmware source text (a ".zip" path, "PROD"/"TEST"/"SECURE"/
  // "DEBUG", a "site=,type=,version=,build=" release share, or a folder prefix)
  // to an archive path; empty when nothing usable exists. With print, writes
  // "CMF Firmware source: <path>" to the standard output in every mode.
  static std::string get_cmf_firmware_source(std::string source, std::string device, std::string family, bool print);
  // Path of the first existing official archive of the flavour; an internal
  // error when none exists, unless `required` is false: then the last name
  // tried (the family's own archive), which does not exist. Roots come from
  // "FIRMWARE_DEST_ROOT" when set.
  static std::string get_official_firmware_zip_path(std::string type, std::string device, std::string family,
                                                    bool required = true);
  // The owner's entry for the key (exact), or null.
  static VELMAR_FW_FILES_MAP* get_firmware_files(velmar::firmware_files_maps& fw_files_maps, std::string key);
  // A tracked zero-filled copy (size + 1 bytes, trailing zero) of the named
  // entry of the key's archive (an archive key of the map, read once and kept
  // in the map, or a ".zip" path, read every time); null with size 0 when a
  // kept archive has no such entry.
  static uint8_t* get_zip_firmware(velmar::firmware_files_maps& fw_files_maps, std::string device, std::string family,
                                   std::string key, std::string name, uint32_t& size);
  // Announces and fetches a "CMF" or "Firmware" image through the caller's
  // reader when the key is an archive of the map or a ".zip" path; null (size
  // 0) for any other key. indentation 0xFFFFFFFF prints at indentation 0.
  static uint8_t* get_firmware(velmar::firmware_files_maps& fw_files_maps, std::string keyword, std::string key,
                               std::string firmware_name, velmar::get_firmware_callback caller_get_firmware,
                               uint32_t& size, uint32_t indentation, void* context);

  // ----- compatibility --------------------------------------------------------------
  // Returns when the CMF data-structure hash is acceptable for the device (or
  // else its family); warnings go to the message list; an internal error
  // otherwise.
  static void check_firmware_compatible(std::vector<VELMAR_MSG>* messages, uint32_t hash, bool bypass,
                                        std::string device, std::string family);

  // ----- manifest ----------------------------------------------------------------------
  // Writes the manifest text beside the ".fw" file (".mfest") and appends the
  // 4 KB "MFST" block to the firmware file.
  static void write_out_mfest(std::string fw_file, std::string mfest_string);
  // Replaces (action bit 6 clear) or inserts before (bit 6 set) the value at
  // position action & 0x3F of the line that starts with field ("Key=").
  static void hack_mfest_string(std::string& mfest_string, std::string field, uint32_t value, uint8_t action);

  // ----- device table and firmware names -------------------------------------
  // Device PCF of the first row of the family whose JTAG id equals jtagid
  // under the mask (the row's own with use_row_mask); empty when none matches
  // and no_fail is set.
  static std::string get_device(std::string family, uint32_t jtagid, uint32_t jtagmask, bool use_row_mask,
                                bool no_fail);
  static uint32_t get_jtagid(std::string family, std::string device);
  // Firmware file name of a 64-digit upper-case name hash, or "Unknown Firmware".
  static std::string get_firmware_from_hashname(std::string hashname);

 private:
  static std::string get_mapped_family(std::string family);
  static const std::vector<VELMAR_FW_HASH_CHECK_ENTRY>* get_firmware_compatible_check_list(std::string device,
                                                                                           std::string family);
  static bool check_external_datastructure_hash(std::vector<VELMAR_MSG>* messages, uint32_t hash,
                                                std::string family);
};

namespace velmar {
// Folder prefix (ending with '/') of the firmware of a release on the
// maker's release shares; an internal error for an unknown site or kit.
VELMAR_EXPORT std::string get_release_share_firmware_folder(const std::string& site, const std::string& kit,
                                                            const std::string& version, const std::string& build);
}  // namespace velmar

// The suite's output file stream.
namespace std {
class VELMAR_EXPORT vantor_ofstream : public std::ofstream {
 public:
  // Does nothing when already open; otherwise opens the file at its full path
  // with mode | out (share is the sharing flag, which only the suite's
  // Windows build uses). Success clears the state, failure sets failbit.
  void open_output_file_stream(const std::string& name, std::ios_base::openmode mode, int share);
};
}  // namespace std
