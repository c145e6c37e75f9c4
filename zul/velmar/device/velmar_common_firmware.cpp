// velmar_common_firmware: firmware sources and official archives, the CMF
// data-structure compatibility check, firmware manifests, the
// firmware-updater device table and the firmware name table.
#include "velmar/device/velmar_common_firmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/core/velmar_unit.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_mem.h"

namespace {

// Size of the MFST block that write_out_mfest appends to a firmware file; the block is always
// padded to exactly this many bytes.
constexpr uint32_t kBlockSize = 4096;
// Room for the manifest text in an MFST block: 4096 minus zero word, tag and length.
constexpr uint32_t kMfestTextRoom = kBlockSize - 12;

// Family name -> the family word of official archive names.
const std::map<std::string, std::string> M_FIRMWARE_ZIP_MAP = {
    {"braskel", "grellan10"},
    {"herondale", "veloran"},
    {"cinderpeak", "cinderpeak"},
};

// Official archive flavours: archive key, name suffix, and whether the
// archive lives below the production root (else the unshipped root).
struct OFFICIAL_FLAVOUR {
  // Matched against the caller's type by compare_string with its false flag; the keys are
  // distinct, so at most one row can match.
  const char* key;
  // Appended to each candidate base name; TEST for family braskel with no device tries
  // <root>grellan10_test.zip, then <root>braskel_test.zip.
  const char* suffix;
  // Picks the root: true uses the production root, false the unshipped root, which is only
  // computed for rows with false here when FIRMWARE_DEST_ROOT is unset.
  bool production;
};
// Searched front to back by get_official_firmware_zip_path; a type not listed here fails that
// call.
constexpr OFFICIAL_FLAVOUR kOfficialFlavours[] = {
    {"PROD", ".zip", true},
    {"TEST", "_test.zip", false},
    {"SECURE", "_secure_test.zip", false},
    {"DEBUG", "_production_debug.zip", false},
};

// Release shares of the maker: site code -> share root, and the installation
// kits whose firmware a release carries.
const std::map<std::string, std::string> kReleaseShareRoots = {
    {"sc", "/net/fwrel-sc/releases/"}, {"pg", "/net/fwrel-pg/releases/"}, {"hf", "/net/fwrel-hf/releases/"},
    {"tr", "/net/fwrel-tr/releases/"}, {"ka", "/net/fwrel-ka/releases/"},
};
// Kit names accepted in the type= piece of a release-share source; lite gets its own folder layout
// for current builds.
const std::vector<std::string> kReleaseKits = {"pro", "std", "lite"};

// Known CMF data-structure versions per family, or per device where a device
// differs from its family; each list runs from the oldest to the latest.
const std::map<std::string, std::vector<VELMAR_FW_HASH_CHECK_ENTRY>> M_FIRMWARE_COMPATIBLE_CHECK_LIST = {
    {"braskel",
     {
         {{0x03E8C099}, VELMAR_FW_EXPIRES, "ZEMB 18.0 release"},
         {{0x73F5C9E7}, VELMAR_FW_EXPIRES, "ZEMB 19.1/19.2 release"},
         {{0xA2C420AC}, VELMAR_FW_EXPIRES, "ZEMB 19.3 B208"},
         {{0x9603E739}, VELMAR_FW_EXPIRES, "Add operation to send JTAG ID to LSM"},
         {{0x82A04E65}, VELMAR_FW_EXPIRES, "Add BK4P new sectors"},
         {{0x5951CC81}, VELMAR_FW_EXPIRES, "Add puf data offset in main image ptr"},
         {{0x6F7BD7D7}, VELMAR_FW_EXPIRES, "Add CP CB Redundancy Action support"},
         {{0xAF1D7828}, VELMAR_FW_EXPIRES, "Add CP Wipe,UM,FBRC,Verify Hash Action definitions"},
         {{0x5E9885AB}, VELMAR_FW_EXPIRES, "Fix HD PR 2D special case"},
         {{0x8038F939}, VELMAR_FW_EXPIRES, "New Power Table for PAGE CMD Payload"},
         {{0x7B79C47F}, VELMAR_FW_EXPIRES, "Change in VERIFY_HASH action"},
         {{0xB1D7571D}, VELMAR_FW_EXPIRES, "Change in VERIFY_HASH action, support for DDR retention"},
         {{0x5D48E415}, VELMAR_FW_EXPIRES, "Updates for g84e4a9a"},
         {{0x01D9AAE0}, VELMAR_FW_EXPIRES, "Update for WW38 Re-Arch"},
         {{0xB7CD0336}, VELMAR_FW_EXPIRES, "Update for WW39 Re-Arch"},
         {{0xAE68674E}, VELMAR_FW_EXPIRES, "Update for HD PR 2D special case for Re-Arch"},
         {{0x7AAA21D6}, VELMAR_ALLOWS_FW, "Support for User Reset Release and User Reset Assert Action Operations"},
         {{0x642B4ADE}, VELMAR_ALLOWS_FW,
          "Rearch Update for bitstream mod prevention, RSU Enhancement and CvP protect flags"},
         {{0xFC1A6CE1}, VELMAR_ALLOWS_FW, "Update for bitstream mod prevention and RSU enhancement"},
     }},
    {"bk5",
     {
         {{0x0117D9EB}, VELMAR_ALLOWS_FW, "ZEMB 18.0 B101"},
     }},
    {"herondale",
     {
         {{0xD81776F1}, VELMAR_FW_EXPIRES, "ZEMB 19.1 release"},
         {{0x75FB9C38}, VELMAR_FW_EXPIRES, "ZEMB 19.2 release"},
         {{0x30AC158E}, VELMAR_FW_EXPIRES, "ZEMB 19.3eap release"},
         {{0xDF6858CB}, VELMAR_FW_EXPIRES, "ZEMB 19.3 B208"},
         {{0x46D0C541}, VELMAR_FW_EXPIRES, "Add operation to send JTAG ID to LSM"},
         {{0x1A5074BC}, VELMAR_FW_EXPIRES, "Add BK4P new sectors"},
         {{0x9BBB50C1}, VELMAR_FW_EXPIRES, "Add puf data offset in main image ptr"},
         {{0x303F4CAA}, VELMAR_FW_EXPIRES, "Add CP CB Redundancy Action support"},
         {{0xCA07E359}, VELMAR_FW_EXPIRES, "Add CP Wipe,UM,FBRC,Verify Hash Action definitions"},
         {{0xF38FC7A0}, VELMAR_FW_EXPIRES, "Fix HD PR 2D special case"},
         {{0x838B3233}, VELMAR_FW_EXPIRES, "Change in VERIFY_HASH action"},
         {{0x220EE379}, VELMAR_FW_EXPIRES, "Change in VERIFY_HASH action, support for DDR retention"},
         {{0xA62FBDE9}, VELMAR_FW_EXPIRES, "Updates for g84e4a9a"},
         {{0x1D88BBD7}, VELMAR_FW_EXPIRES, "Update for WW38 Re-Arch"},
         {{0x6486520B}, VELMAR_FW_EXPIRES, "Update for WW39 Re-Arch"},
         {{0x7FA41792}, VELMAR_ALLOWS_FW, "Update for HD PR 2D special case for Re-Arch"},
         {{0x51C3E1D0}, VELMAR_ALLOWS_FW, "Update for bitstream mod prevention and RSU enhancement"},
         {{0x8CA69B0F}, VELMAR_ALLOWS_FW, "Support for User Reset Release and User Reset Assert Action Operations"},
         {{0x8AC9CBBA}, VELMAR_ALLOWS_FW, "Audit initial population build for HD"},
         {{0x15CD440C}, VELMAR_ALLOWS_FW, "ZEMB 20.4 Release"},
     }},
    {"cinderpeak",
     {
         // Every hash passes until the family has a hash database of its own.
         {{0x00000000}, VELMAR_SKIPS_CHECK, "Update for WW38 Rearch"},
         {{0xCC58C96A}, VELMAR_ALLOWS_FW, "Support for User Reset Release and User Reset Assert Action Operations"},
         {{0x560EF8FE}, VELMAR_ALLOWS_FW,
          "Rearch Update for bitstream mod prevention, RSU Enhancement and CvP protect flags"},
     }},
};

// Firmware-updater devices per family, in lookup order: the first row whose
// id matches under the mask in force wins. Ids share the layout of a JTAG
// IDCODE: revision << 28 | part << 12 | maker << 1 | 1; most rows ignore the
// revision nibble. The rows after bk0 and hd5 are the bundled devices that
// the rows before them do not answer for (their ids are the device
// database's).
const std::map<std::string, std::vector<VELMAR_FW_UPDATER_DEVICE>> M_BITSTREAM_FIRMWARE_UPDATER_DATABASE = {
    {"braskel",
     {
         {"bk7", 0x043B71BB, 0x0FFFFFFF},
         {"bk5", 0x043B51BB, 0xFFFFFFFF},
         {"bk5revb", 0x143B51BB, 0xFFFFFFFF},
         {"bk6_4", 0x043B64BB, 0x0FFFF0FF},
         {"bk4", 0x043B41BB, 0x00FFFFFF},
         {"bk4p", 0x043B4FBB, 0x0FFFFFFF},
         {"bk2", 0x043B21BB, 0x0FFFFFFF},
         {"bk1", 0x043B11BB, 0x0FFFFFFF},
         {"bk0", 0x043B01BB, 0x0FFFFFFF},
         {"bk_minichip", 0x043BA1BB, 0x0FFFFFFF},
     }},
    {"herondale",
     {
         {"hd6", 0x0A4D61BB, 0x0FFFFFFF},
         {"hd6revb", 0x0A4D62BB, 0x0FFFFFFF},
         {"hd8", 0x0A4D81BB, 0x0FFFFFFF},
         {"hd5", 0x0A4D51BB, 0x0FFFFFFF},
         {"hd1", 0x0A4D11BB, 0x0FFFFFFF},
     }},
};

// Firmware name hash (SHA-256 of the file name, upper-case hex) -> the file
// name in the suite's encoded string form.
const std::map<std::string, std::string> M_FIRMWARE_NAME_HASH_MAP = {
#include "velmar/device/velmar_firmware_names.inc"
};

// Returns the rows by reference into the static table, so the reference stays valid for the
// program's life; a family without rows, such as cinderpeak, fails the check rather than yielding
// an empty list.
const std::vector<VELMAR_FW_UPDATER_DEVICE>& get_updater_rows(const std::string& family) {
  auto i = M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.find(family);
  VELMAR_CHECK(i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end(), "i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end()");
  return i->second;
}

// Guards the sizes first so compare never starts before the string; an empty tail always matches.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Compares only the first head.size() characters; a text shorter than head compares unequal, and
// an empty head always matches.
bool starts_with(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// The split every text list of this unit uses: trimmed pieces, empty ones dropped.
std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  return ZUL_COMMON::split_string(text, delimiter, true, false, 0xFFFFFFFF, {}, "", true);
}

// The key of the encoded data files, an installation constant.
std::string get_db_decode_key() {
  std::string key = cfg_get_value("VELMAR_DB_DECODE_KEY");
  VELMAR_CHECK(!key.empty(), "Installation setting VELMAR_DB_DECODE_KEY is missing");
  return key;
}

// A tracked zero-filled copy of size bytes plus one trailing zero byte,
// handed to the caller registered (the caller frees it).
uint8_t* copy_firmware(const uint8_t* data, uint32_t size) {
  // One byte more than size, and size is widened to size_t before the addition so a size of
  // 0xFFFFFFFF does not wrap to zero.
  auto copy = velmar::make_tracked_array<uint8_t>(static_cast<size_t>(size) + 1);
  std::memcpy(copy.get(), data, size);
  return copy.release();  // stays registered
}

}  // namespace

// ---------------------------------------------------------------------------
// Compatibility entries.

VELMAR_FW_HASH_CHECK_ENTRY::VELMAR_FW_HASH_CHECK_ENTRY(std::vector<uint64_t> hashes_in, uint8_t allow_in,
                                                       std::string label_in)
    : hashes(std::move(hashes_in)), allow(allow_in), label(std::move(label_in)) {
  // Each entry holds one or two hashes; zero or three would fail while the static tables are
  // built.
  VELMAR_CHECK(hashes.size() >= 1 && hashes.size() <= 2, "hashes.size() >= 1 && hashes.size() <= 2");
  hash_string = "{";
  for (uint64_t hash : hashes) {
    // A hash above 32 bits prints as sixteen hex digits in two halves, because %08X takes only 32
    // bits.
    if (hash > 0xFFFFFFFFull) {
      hash_string += MEM_DETAIL::stl_raw_sprintf(" 0x%08X%08X,", static_cast<uint32_t>(hash >> 32),
                                                 static_cast<uint32_t>(hash));
    } else {
      hash_string += MEM_DETAIL::stl_raw_sprintf(" 0x%08X,", static_cast<uint32_t>(hash));
    }
  }
  // Drops the comma after the last element: {0x03E8C099} becomes "{ 0x03E8C099 }", and {1,
  // 0x100000002} becomes "{ 0x00000001, 0x0000000100000002 }".
  hash_string.pop_back();
  hash_string += " }";
}

// ---------------------------------------------------------------------------
// Sources and archives.

std::string velmar::get_release_share_firmware_folder(const std::string& site, const std::string& kit,
                                                      const std::string& version, const std::string& build) {
  // Takes the site codes from the root map, so the accepted list and the roots cannot drift apart.
  std::vector<std::string> sites;
  for (const auto& entry : kReleaseShareRoots) sites.push_back(entry.first);
  VELMAR_CHECK_F(ZUL_COMMON::compare_strings(site, sites, true), "Unsupported release share site %s", site.c_str());
  VELMAR_CHECK_F(ZUL_COMMON::compare_strings(kit, kReleaseKits, true), "Unsupported release share type %s",
                 kit.c_str());
  // Layout is <share root><kit>/ followed by version and build; site sc, kit pro, version 5.2,
  // build b17 gives /net/fwrel-sc/releases/pro/5.2/b17/firmware/.
  std::string root = kReleaseShareRoots.at(site) + kit + "/";
  // Any build other than the literal "current" names its own folder.
  if (build != "current") return root + version + "/" + build + "/firmware/";
  // The lite kit keeps its current builds in one folder across versions.
  if (kit == "lite") return root + "current/" + version + "/firmware/";
  // Kit pro, version 5.2, build current gives /net/fwrel-sc/releases/pro/5.2/current/firmware/,
  // while lite would give /net/fwrel-sc/releases/lite/current/5.2/firmware/.
  return root + version + "/current/firmware/";
}

// The family is lowercased before lookup, so "Braskel" maps to grellan10; a family absent from the
// map, such as bk5, fails the check.
std::string VELMAR_COMMON_FIRMWARE::get_mapped_family(std::string family) {
  auto iter = M_FIRMWARE_ZIP_MAP.find(MEM_DETAIL::stl_tolower(family));
  VELMAR_CHECK(iter != M_FIRMWARE_ZIP_MAP.end(), "iter != M_FIRMWARE_ZIP_MAP.end()");
  const std::string& mapped_famiy = iter->second;
  VELMAR_CHECK(mapped_famiy.size(), "mapped_famiy.size()");
  return mapped_famiy;
}

// Resolves a user source to one archive path: a .zip path is taken as is, an official type becomes
// the official archive, and anything else is a folder prefix or a release-share spec searched for
// a family archive. An empty result means nothing was found; an empty source returns at once
// without printing.
std::string VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(std::string source, std::string device,
                                                            std::string family, bool print) {
  std::string result;
  if (source.empty()) return result;
  // A nonzero result from match_extension counts as a .zip path, and that path is not checked for
  // existence here.
  if (ZUL_COMMON::match_extension(source, {".zip"}) != 0) {
    result = source;
  } else if (ZUL_COMMON::compare_strings(source, {"PROD", "TEST", "SECURE", "DEBUG"}, false)) {
    result = get_official_firmware_zip_path(source, device, family);
  } else {
    // Without a release-share spec the source itself is the prefix and is joined directly to the
    // name, so a folder must end in its separator.
    std::string prefix = source;
    std::vector<std::string> parts = split(source, ",");
    const char* const keys[] = {"site=", "type=", "version=", "build="};
    // A release-share spec is exactly four comma-separated pieces in the fixed order site=, type=,
    // version=, build=, each with a value after its key, for example
    // site=sc,type=pro,version=5.2,build=current.
    bool release_share = parts.size() == 4;
    for (size_t i = 0; release_share && i < 4; ++i) {
      release_share = starts_with(parts[i], keys[i]) && parts[i].size() > std::strlen(keys[i]);
    }
    if (release_share) {
      // Strips the keys so the pieces are the bare site, kit, version and build.
      for (size_t i = 0; i < 4; ++i) parts[i].erase(0, std::strlen(keys[i]));
      prefix = velmar::get_release_share_firmware_folder(parts[0], parts[1], parts[2], parts[3]);
    }
    // Called even when a device is given or the prefix is a plain folder; an unmapped family fails
    // here before any file is searched.
    std::string mapped_family = get_mapped_family(family);
    std::vector<std::string> names;
    // Candidates go from most to least specific; for family braskel, device bk7 and prefix P:
    // Pbraskel_bk7.zip, Pgrellan10_bk7.zip, Pbraskel.zip, Pgrellan10.zip.
    if (!device.empty()) {
      names.push_back(family + "_" + device);
      names.push_back(mapped_family + "_" + device);
    }
    names.push_back(family);
    names.push_back(mapped_family);
    for (const auto& name : names) {
      result = prefix + name + ".zip";
      // The first existing candidate wins; when none exists the loop leaves result holding the
      // last candidate.
      if (FIO_FILE_SYSTEM::exists(result)) break;
    }
    // Clears that last candidate so a miss returns empty rather than a path that does not exist.
    if (!FIO_FILE_SYSTEM::exists(result)) result.clear();
  }
  if (!result.empty() && print) ZUL_COMMON_MSG::print_plain(0, "CMF Firmware source: " + result);
  return result;
}

// Builds the path of an official archive of the given flavour and returns the first candidate that
// exists; when none exists it returns the last candidate if required is false, and otherwise fails
// naming that candidate.
std::string VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path(std::string type, std::string device,
                                                                   std::string family, bool required) {
  family = MEM_DETAIL::stl_tolower(family);
  const OFFICIAL_FLAVOUR* flavour = nullptr;
  for (const auto& f : kOfficialFlavours) {
    if (ZUL_COMMON::compare_string(type, f.key, false)) flavour = &f;
  }
  VELMAR_CHECK(flavour != nullptr, "Unsupported official firmware zip type");
  std::string production_root;
  std::string unshipped_root;
  // An empty value is treated as unset: it would point the search at the file-system root.
  const char* dest_root = std::getenv("FIRMWARE_DEST_ROOT");
  // When the variable is set, both roots sit under it: production archives at <value>/ and the
  // others at <value>/not_shipped/.
  if (dest_root != nullptr && *dest_root != '\0') {
    production_root = std::string(dest_root) + "/";
    unshipped_root = production_root + "not_shipped/";
  } else {
    production_root = ZUL_COMMON::zul_get_common_programmer() + "firmware/";
    // The unshipped root is looked up only for flavours that use it, so production lookups do not
    // depend on it.
    if (!flavour->production) unshipped_root = ZUL_COMMON::zul_get_unshipped_programmer(true) + "firmware/";
  }
  const std::string& root = flavour->production ? production_root : unshipped_root;
  if (!device.empty()) device = MEM_DETAIL::stl_tolower(device);
  std::vector<std::string> names;
  // The order differs from get_cmf_firmware_source: family_device, then the mapped family, then
  // the family. For PROD, braskel, bk7: braskel_bk7.zip, grellan10.zip, braskel.zip. For
  // cinderpeak the last two names are the same.
  if (!device.empty()) names.push_back(family + "_" + device);
  names.push_back(get_mapped_family(family));
  names.push_back(family);
  std::string path;
  for (const auto& name : names) {
    path = root + name + flavour->suffix;
    if (FIO_FILE_SYSTEM::exists(path)) return path;
  }
  // With no match, path holds the last candidate, built from the plain family name.
  if (!required) return path;
  VELMAR_FAIL_F("Firmware zip %s does not exist", path.c_str());
}

// Returns a pointer into the caller's map, usable while that entry stays in the map; nullptr when
// the key has no entry.
VELMAR_FW_FILES_MAP* VELMAR_COMMON_FIRMWARE::get_firmware_files(velmar::firmware_files_maps& fw_files_maps,
                                                                std::string key) {
  auto i = fw_files_maps.find(key);
  return i == fw_files_maps.end() ? nullptr : &i->second;
}

// Returns a registered copy of the named entry and its size from one of two sources: an official
// archive keyed in the map, read whole on first use and cached there, or a custom archive whose
// path is the key, read for the one entry on every call. A loaded archive without an entry of that
// name gives nullptr with size 0.
uint8_t* VELMAR_COMMON_FIRMWARE::get_zip_firmware(velmar::firmware_files_maps& fw_files_maps, std::string device,
                                                  std::string family, std::string key, std::string name,
                                                  uint32_t& size) {
  VELMAR_CHECK(name.size() > 0, "name.size() > 0");
  size = 0;
  VELMAR_FW_FILES_MAP* fw_files = get_firmware_files(fw_files_maps, key);
  // A map entry must carry its file list; an empty list marks an official archive not read yet.
  VELMAR_CHECK(fw_files == nullptr || fw_files->files != nullptr, "fw_files == NULL || fw_files->files != NULL");
  if (fw_files != nullptr && fw_files->files->empty()) {
    // First use of an official archive: read it whole and keep it in the owner's map.
    std::string path = get_official_firmware_zip_path(key, device, family);
    VELMAR_CHECK(FIO_FILE_SYSTEM::exists(path.c_str()), "FIO_FILE_SYSTEM::exists(path.c_str())");
    std::string error = ZUL_COMMON_ZIP::get_files(path, *fw_files->files);
    // A read that succeeds with no entries counts as an error; otherwise the list would stay empty
    // and the archive would be read again on each call.
    if (error.empty() && fw_files->files->empty()) error = "Firmware zip " + path + " holds no file";
    if (!error.empty()) {
      // A half-read archive must not be served later as if it were complete.
      ZUL_COMMON_ZIP::delete_files(*fw_files->files);
      VELMAR_FAIL(error.c_str());
    }
  } else if (key.size() > 4 && ends_with(key, ".zip")) {
    // A customised archive: read the one entry, keep nothing.
    ZUL_COMMON_ZIP_FILE file(name);
    std::string error = ZUL_COMMON_ZIP::get_file(key, file);
    if (error.empty() && (file.size == 0 || file.data == nullptr)) {
      error = "Firmware " + name + " in zip " + key + " is empty";
    }
    VELMAR_CHECK(error.empty(), error.c_str());
    size = file.size;
    return copy_firmware(file.data, file.size);
  } else {
    // An official archive already read; any other key, such as one absent from the map that is not
    // a .zip path, fails here.
    VELMAR_CHECK(fw_files != nullptr && fw_files->files->size() > 0,
                 "fw_files != NULL && fw_files->files->size() > 0");
  }
  for (const ZUL_COMMON_ZIP_FILE* file : *fw_files->files) {
    // Entry names are compared exactly, case included.
    if (file->name != name) continue;
    VELMAR_CHECK(file->size != 0 && file->data != nullptr, "file->size != 0 && file->data != NULL");
    size = file->size;
    return copy_firmware(file->data, file->size);
  }
  return nullptr;
}

// Checks the keyword and the callback, announces the source when running standalone, and hands the
// lookup to the caller's callback with the extension for the keyword; the callback's result and
// size are returned unchanged.
uint8_t* VELMAR_COMMON_FIRMWARE::get_firmware(velmar::firmware_files_maps& fw_files_maps, std::string keyword,
                                              std::string key, std::string firmware_name,
                                              velmar::get_firmware_callback caller_get_firmware, uint32_t& size,
                                              uint32_t indentation, void* context) {
  VELMAR_CHECK(ZUL_COMMON::compare_strings(keyword, {"CMF", "Firmware"}, false),
               "ZUL_COMMON::compare_strings(keyword, { \"CMF\", \"Firmware\" })");
  VELMAR_CHECK(caller_get_firmware != nullptr, "caller_get_firmware != NULL");
  VELMAR_FW_FILES_MAP* fw_files = get_firmware_files(fw_files_maps, key);
  size = 0;
  // A key that is neither in the map nor a .zip path gives nullptr with size 0, and the callback
  // is never called.
  if (fw_files == nullptr && ZUL_COMMON::match_extension(key, {".zip"}) == 0) return nullptr;
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    // An indentation of 0xFFFFFFFF prints at level 0; other values are shifted by the setting
    // manager's info offset.
    uint32_t level = indentation == 0xFFFFFFFFu ? 0 : indentation + VELMAR_SETTING_MGR::get_info_offset();
    if (fw_files != nullptr) {
      ZUL_COMMON_MSG::print_msg(0, level, "%s %s ZIP: %s", fw_files->name.c_str(), keyword.c_str(),
                                firmware_name.c_str());
    } else {
      ZUL_COMMON_MSG::print_msg(0, level, "Customized %s ZIP (%s): %s", keyword.c_str(), key.c_str(),
                                firmware_name.c_str());
    }
  }
  // Only the exact text "CMF" gets .cmf; the other accepted keyword gets .fw.
  std::string extension = keyword == "CMF" ? ".cmf" : ".fw";
  return caller_get_firmware(key, firmware_name, extension, size, context);
}

// ---------------------------------------------------------------------------
// Compatibility.

const std::vector<VELMAR_FW_HASH_CHECK_ENTRY>* VELMAR_COMMON_FIRMWARE::get_firmware_compatible_check_list(
    std::string device, std::string family) {
  // A device's own list is preferred over its family's: bk5 gets its own list, while bk5revb or
  // bk7 fall back to braskel's. Both keys are lowercased; nullptr when neither has a list.
  VELMAR_CHECK(!family.empty(), "!family.empty()");
  auto i = M_FIRMWARE_COMPATIBLE_CHECK_LIST.find(MEM_DETAIL::stl_tolower(device));
  if (i != M_FIRMWARE_COMPATIBLE_CHECK_LIST.end()) return &i->second;
  i = M_FIRMWARE_COMPATIBLE_CHECK_LIST.find(MEM_DETAIL::stl_tolower(family));
  return i == M_FIRMWARE_COMPATIBLE_CHECK_LIST.end() ? nullptr : &i->second;
}

// Looks the hash up in an encoded file of extra accepted hashes; false when the file is absent or
// holds no line for this family and hash, true with a recorded message naming the matching line
// otherwise.
bool VELMAR_COMMON_FIRMWARE::check_external_datastructure_hash(std::vector<VELMAR_MSG>* messages, uint32_t hash,
                                                               std::string family) {
  VELMAR_CHECK(!family.empty(), "!family.empty()");
  family = MEM_DETAIL::stl_tolower(family);
  std::string path = ZUL_COMMON::zul_get_unshipped_programmer(false) + "velmar_db/datastructure_hashes.txt";
  if (!FIO_FILE_SYSTEM::exists(path)) return false;
  int fail_reason = 0;
  std::string filestring = ZUL_COMMON_SECURITY::decode_data_from_file(path, get_db_decode_key(), fail_reason, 2);
  // A file that exists but fails to decode or decodes to nothing is an error, not a miss.
  VELMAR_CHECK(!filestring.empty() && fail_reason == 0, "!filestring.empty() && fail_reason == 0");
  std::vector<std::string> lines = split(filestring, "\n");
  // The line nearest the end of the file wins.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    // A line holds four ;-separated fields: family, hash, who added it, and a label; lines of any
    // other shape, or with a hash that does not convert, are skipped.
    std::vector<std::string> fields = split(*line, ";");
    if (fields.size() != 4) continue;
    bool ok = false;
    uint32_t value = ZUL_COMMON::convert_string_to_dword(fields[1], true, ok, nullptr, false);
    // The family field is compared exactly with the lowercased family, so it matches only when
    // written in lower case.
    if (!ok || fields[0] != family || value != hash) continue;
    record_message(messages, 1, 0, "Current CMF data structure hash (0x%08X) match with external database [%s] added by %s",
                   hash, fields[3].c_str(), fields[2].c_str());
    return true;
  }
  return false;
}

// Judges a CMF data-structure hash against the ordered list for the device or family. The latest
// entry passes silently; an older allowed entry passes with a warning; an expired or unknown hash
// passes with a warning when bypass is set, else only if the external database lists it, and
// otherwise fails naming the latest hash.
void VELMAR_COMMON_FIRMWARE::check_firmware_compatible(std::vector<VELMAR_MSG>* messages, uint32_t hash, bool bypass,
                                                       std::string device, std::string family) {
  VELMAR_CHECK(!family.empty(), "!family.empty()");
  const std::vector<VELMAR_FW_HASH_CHECK_ENTRY>* list = get_firmware_compatible_check_list(device, family);
  VELMAR_CHECK_F(list != nullptr,
                 "Could not find any valid firmware compatible check list for device \"%s\" and family \"%s\"",
                 device.c_str(), family.c_str());
  VELMAR_CHECK_F(!list->empty(), "Firmware compatible check list for device \"%s\" and family \"%s\" cannot be empty",
                 device.c_str(), family.c_str());
  // Every message cites the last entry of the list as the version to move to.
  const VELMAR_FW_HASH_CHECK_ENTRY& latest = list->back();
  size_t match_index = 0;
  bool matched = false;
  for (auto i = list->begin(); i != list->end(); ++i, ++match_index) {
    // A skip marker counts only as the first entry, and then every hash passes; cinderpeak's list
    // starts with one.
    if ((*i).allow == VELMAR_SKIPS_CHECK && match_index == 0) {
      record_message(messages, 1, 0,
                     "This special support of datastructure hash for family %s device %s, all datastructure hash will "
                     "be passing for now, until developer figure the appropriate way to get hash database",
                     family.c_str(), device.c_str());
      return;
    }
    // A skip marker in any later position fails here.
    VELMAR_CHECK((*i).allow == VELMAR_FW_EXPIRES || (*i).allow == VELMAR_ALLOWS_FW ||
                     ((*i).allow == VELMAR_SKIPS_CHECK && match_index == 0),
                 "(*i).allow == VELMAR_FW_EXPIRES || (*i).allow == VELMAR_ALLOWS_FW || ((*i).allow == "
                 "VELMAR_SKIPS_CHECK && match_index == 0)");
    // An entry may carry two hashes and either one matching counts; the 32-bit hash is widened
    // before comparing.
    for (uint64_t h : (*i).hashes) matched = matched || h == static_cast<uint64_t>(hash);
    if (!matched) continue;
    // Matching the latest entry, 0xFC1A6CE1 for braskel, passes without a message; the latest
    // entry must be marked allowed.
    if (match_index + 1 == list->size()) {
      VELMAR_CHECK((*i).allow == VELMAR_ALLOWS_FW || (*i).allow == VELMAR_SKIPS_CHECK,
                   "(*i).allow == VELMAR_ALLOWS_FW || (*i).allow == VELMAR_SKIPS_CHECK");
      return;
    }
    VELMAR_CHECK(list->size() >= 2, "list->size() >= 2");
    // An older allowed entry, such as braskel's 0x642B4ADE, second to last, passes with a
    // transition warning naming 0xFC1A6CE1.
    if ((*i).allow == VELMAR_ALLOWS_FW) {
      record_message(messages, 1, 0,
                     "Current CMF data structure hash (0x%08X) is older version than latest CMF data structure but "
                     "still allowable.\nThis might be transition period. You should update your CMF to latest version "
                     "with hash %s [%s]",
                     hash, latest.hash_string.c_str(), latest.label.c_str());
    } else if (bypass) {
      record_message(messages, 1, 0,
                     "Bypass error. Current CMF data structure hash (0x%08X) is out-dated and you should update your "
                     "CMF to latest version with hash %s [%s]",
                     hash, latest.hash_string.c_str(), latest.label.c_str());
    } else {
      // An expired entry, such as braskel's 0x03E8C099, passes without bypass only if the external
      // database lists it for the family.
      VELMAR_CHECK_F(check_external_datastructure_hash(messages, hash, family),
                     "Current CMF data structure hash (0x%08X) is out-dated and you should update your CMF to latest "
                     "version with hash %s [%s]",
                     hash, latest.hash_string.c_str(), latest.label.c_str());
    }
    return;
  }
  // Reached only when no entry of the list holds the hash.
  if (bypass) {
    record_message(messages, 1, 0,
                   "Bypass error. Current CMF data structure hash (0x%08X) does not match with any database. Expect "
                   "latest CMF data structure hash should be %s [%s]",
                   hash, latest.hash_string.c_str(), latest.label.c_str());
    return;
  }
  VELMAR_CHECK_F(check_external_datastructure_hash(messages, hash, family),
                 "Current CMF data structure hash (0x%08X) does not match with any database. Expect latest CMF data "
                 "structure hash should be %s [%s]",
                 hash, latest.hash_string.c_str(), latest.label.c_str());
}

// ---------------------------------------------------------------------------
// Manifest.

void std::vantor_ofstream::open_output_file_stream(const std::string& name, std::ios_base::openmode mode,
                                                   int /*share*/) {
  // A stream already open is left as it is, even when a different name is passed.
  if (is_open()) return;
  // out is always added to the caller's mode, and the name goes through fio_get_unc_full_path
  // before opening.
  std::ofstream::open(fio_get_unc_full_path(name), mode | std::ios_base::out);
  if (is_open()) {
    // Clears any failbit left by an earlier failed open so the stream can be written.
    clear();
  } else {
    setstate(std::ios_base::failbit);
  }
}

// Writes the manifest text to a .mfest file beside the firmware, then appends the same text to the
// firmware file as one 4 KB MFST block.
void VELMAR_COMMON_FIRMWARE::write_out_mfest(std::string fw_file, std::string mfest_string) {
  // The 12 bytes are the zero word, tag and length, so text of up to 4084 bytes fits.
  VELMAR_CHECK((mfest_string.size() + 12) <= kBlockSize, "(mfest_string.size() + 12) <= _4K_SIZE_");
  std::string mfest_file = ZUL_COMMON::change_extension(fw_file, ".fw", ".mfest");
  VELMAR_CHECK(mfest_file.size(), "mfest_file.size()");
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset(), "Generating mfest file %s ...",
                              mfest_file.c_str());
  }
  // The manifest file comes first: when the firmware file cannot be opened,
  // the manifest file already holds the new text. It replaces the old one in
  // one step (a failure keeps the old one), written by size, not as a C
  // string: a zero byte in the text must not cut the file short of the
  // block's copy.
  const std::string text_error = fio_write_file_atomically(mfest_file, mfest_string.data(), mfest_string.size());
  VELMAR_CHECK_F(text_error.empty(), "%s", text_error.c_str());

  // The block is appended whole or not at all: a failed append cuts the
  // firmware file back to what it held.
  FIO_APPEND_FILE fw_file_stream;
  const std::string opened = fw_file_stream.open(fw_file);
  VELMAR_CHECK_F(opened.empty(), "%s", opened.c_str());

  // The MFST block: zero word, tag, text length, text, zero fill to 4 KB.
  std::vector<uint8_t> block;
  block.reserve(kBlockSize);
  bytes::writer out(block, kBlockSize);
  // The chain stops at the first step that fails. For a 100-byte text: 4 + 4 + 4 + 100 + 3984 zero
  // bytes = 4096.
  const bool built = out.u32(0) && out.put("MFST") && out.u32(static_cast<uint32_t>(mfest_string.size())) &&
                     out.put(mfest_string) && out.fill(0, kMfestTextRoom - mfest_string.size());
  VELMAR_CHECK(built && block.size() == kBlockSize, "MFST block of 4096 bytes");
  // commit runs only after a clean write; an error from either stops here.
  std::string error = fw_file_stream.write(block.data(), block.size());
  if (error.empty()) error = fw_file_stream.commit();
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
}

// Rewrites one number in a manifest line "field=v0 v1 v2 ...": bits 0 to 5 of action give the
// index, bit 6 chooses insert over replace, and bit 7 must be clear.
void VELMAR_COMMON_FIRMWARE::hack_mfest_string(std::string& mfest_string, std::string field, uint32_t value,
                                               uint8_t action) {
  VELMAR_CHECK((action >> 6) == 0 || (action >> 6) == 1, "(action >> 6) == 0 || (action >> 6) == 1");
  VELMAR_CHECK(field.size() > 1 && field.back() == '=', "field.size() > 1 && field.back() == '='");
  size_t field_length = field.size();
  // Only the first occurrence of the field text is edited.
  size_t field_index = mfest_string.find(field);
  VELMAR_CHECK(field_index != std::string::npos, "field_index != STL_STRING::npos");
  // The line must end in a newline and carry at least one character after the field.
  size_t field_end_index = mfest_string.find('\n', field_index);
  VELMAR_CHECK(field_end_index != std::string::npos && field_end_index > field_index &&
                   (field_end_index - field_index) > field_length,
               "field_end_index != STL_STRING::npos && field_end_index > field_index && (field_end_index - "
               "field_index) > field_length");
  size_t value_index = field_index + field_length;
  std::string original_value = mfest_string.substr(value_index, field_end_index - value_index);
  VELMAR_CHECK(original_value.size(), "original_value.size()");
  // Example: "gain=1 2 3\n" with field "gain=" and value 7; action 0x01 gives "gain=1 7 3", action
  // 0x41 gives "gain=1 7 2 3".
  std::vector<std::string> values = split(original_value, " ");
  VELMAR_CHECK(values.size(), "values.size()");
  DWORD action_pos = action & 0x3F;
  // The index must name an existing value even when inserting, so an insert cannot land after the
  // last value.
  VELMAR_CHECK(action_pos < DWORD(values.size()), "action_pos < DWORD(values.size())");
  // The value prints as signed, so 0xFFFFFFFF becomes -1.
  std::string text = MEM_DETAIL::stl_raw_sprintf("%d", static_cast<int32_t>(value));
  if (action & 0x40) {
    values.insert(values.begin() + action_pos, text);
  } else {
    values[action_pos] = text;
  }
  std::string joined;
  // Rejoins with single spaces; the original spacing between values is not kept.
  for (const auto& v : values) joined += (joined.empty() ? "" : " ") + v;
  mfest_string.replace(value_index, original_value.size(), joined);
}

// ---------------------------------------------------------------------------
// Device table and firmware names.

std::string VELMAR_COMMON_FIRMWARE::get_device(std::string family, uint32_t jtagid, uint32_t jtagmask,
                                               bool use_row_mask, bool no_fail) {
  // Returns the device of the first row whose id matches under each row's own mask or under the
  // caller's one mask, in table order; with no match it fails unless no_fail is set, and then
  // returns an empty string.
  std::vector<VELMAR_FW_UPDATER_DEVICE> rows = get_updater_rows(family);
  for (const auto& row : rows) {
    // With row masks, id 0x143B65BB misses bk7, bk5 and bk5revb, then meets bk6_4, whose mask
    // 0x0FFFF0FF leaves 0x043B60BB on both sides. A caller mask of 0 matches the first row of any
    // family.
    uint32_t mask = use_row_mask ? row.jtagmask : jtagmask;
    // bk5 and bk5revb use full masks, so the revision nibble tells them apart; bk4's mask
    // 0x00FFFFFF ignores the whole top byte.
    if ((jtagid & mask) == (row.jtagid & mask)) return row.device;
  }
  VELMAR_CHECK_F(no_fail, "Fail to get_device() for JTAGID of 0x%08X", jtagid);
  return std::string();
}

// Returns the id of the first row whose name matches the device under compare_string with its
// false flag; later rows with the same name are never reached. An unknown device fails, since
// every row's id is nonzero.
uint32_t VELMAR_COMMON_FIRMWARE::get_jtagid(std::string family, std::string device) {
  std::vector<VELMAR_FW_UPDATER_DEVICE> rows = get_updater_rows(family);
  uint32_t jtagid = 0;
  for (const auto& row : rows) {
    if (ZUL_COMMON::compare_string(row.device, device, false)) {
      jtagid = row.jtagid;
      break;
    }
  }
  VELMAR_CHECK_F(jtagid != 0, "Fail to get_jtagid() for device %s", device.c_str());
  return jtagid;
}

// Returns the decoded file name stored for the hash key, or "Unknown Firmware" when the key is
// absent or decodes to an empty string.
std::string VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(std::string hashname) {
  std::string name = "Unknown Firmware";
  // The key must match the table's upper-case hex exactly; the same hash in lower case misses.
  auto i = M_FIRMWARE_NAME_HASH_MAP.find(hashname);
  if (i != M_FIRMWARE_NAME_HASH_MAP.end()) {
    std::string plain = ZUL_COMMON_SECURITY::decode_string_data_string(i->second);
    if (!plain.empty()) name = plain;
  }
  return name;
}
