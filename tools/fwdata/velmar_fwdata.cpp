// velmar_fwdata: builds the bundled firmware data from the text sources in
// scripts/fwdata/ (run through scripts/make-firmware-data).
//
//   velmar_fwdata names <name list> <out .inc>
//       the firmware name table: one {"<SHA-256 of the name>", "<encoded name>"}
//       line per name of the list.
//   velmar_fwdata data <description> <plain hash list> <installation root>
//       the official sample archives below <root>/programmer/firmware/ and
//       <root>/unshipped/firmware/, and the encoded external hash list
//       <root>/unshipped/velmar_db/datastructure_hashes.txt (encoded with the
//       installation's VELMAR_DB_DECODE_KEY), and the stand-alone user CMF
//       files that the description's user_cmf records name, and the
//       stand-alone firmware files (.fw) that its user_fw records name.
//
// Every output depends only on its inputs, so running the script again
// leaves the committed files unchanged.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/device/velmar_common_firmware.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"
#include "wux_mem.h"
#include "wux_msg.h"
#include "zul_common.h"

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kCmfSize = 3 * kBlock;  // descriptor block, signature block, body
constexpr uint32_t kFixedAction = 17;
constexpr uint32_t kCommentAction = 15;

struct Family {
  std::string name, word;
  uint32_t format = 0, version = 0, ds_hash = 0, build = 0;
};
struct Device {
  std::string family, pcf;
  uint32_t jtagid = 0, jtagmask = 0;
};
struct Firmware {
  std::string stem;
  uint32_t id = 0, data_blocks = 0;
  std::string table_name;  // "%s" stands for the archive word
};
// A CMF image of a device written as a user file (path below the root).
struct UserCmf {
  std::string device, flavour, hash_kind, path;
};
// A firmware file of a device written as a user file (path below the root).
struct UserFw {
  std::string device, stem, hash_kind, path;
};
struct Description {
  std::string cmf_stem;
  std::vector<Family> families;
  std::vector<Device> devices;
  std::vector<Firmware> firmwares;
  std::vector<UserCmf> user_cmfs;
  std::vector<UserFw> user_fws;
};

// Flavours: archive key, name suffix, production root or not, CMF type code.
struct Flavour {
  const char* key;
  const char* suffix;
  bool production;
  uint32_t cmf_type;
};
constexpr Flavour kFlavours[] = {
    {"PROD", ".zip", true, 1}, {"TEST", "_test.zip", false, 2},
    {"SECURE", "_secure_test.zip", false, 2}, {"DEBUG", "_production_debug.zip", false, 3},
};

[[noreturn]] void die(const std::string& text) { throw std::runtime_error(text); }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::string& path, const std::string& text) {
  ZUL_COMMON::create_folder(path);
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + path);
}

uint32_t number(const std::string& text, const std::string& where) {
  bool ok = false;
  uint32_t value = ZUL_COMMON::convert_string_to_dword(text, true, ok);
  if (!ok) die(where + ": \"" + text + "\" is not a number");
  return value;
}

// Non-empty, non-comment lines split at blanks.
std::vector<std::vector<std::string>> read_records(const std::string& path) {
  std::vector<std::vector<std::string>> records;
  std::istringstream in(read_text(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = ZUL_COMMON::split_string(line, " ");
    if (!fields.empty()) records.push_back(fields);
  }
  return records;
}

Description read_description(const std::string& path) {
  Description d;
  for (const auto& f : read_records(path)) {
    const std::string where = path + " (" + f[0] + ")";
    if (f[0] == "cmf" && f.size() == 2) {
      d.cmf_stem = f[1];
    } else if (f[0] == "family" && f.size() == 7) {
      d.families.push_back({f[1], f[2], number(f[3], where), number(f[4], where), number(f[5], where),
                            number(f[6], where)});
    } else if (f[0] == "device" && f.size() == 5) {
      d.devices.push_back({f[1], f[2], number(f[3], where), number(f[4], where)});
    } else if (f[0] == "user_cmf" && f.size() == 5) {
      if (f[3] != "SHA_256" && f[3] != "SHA_384") die(where + ": hash kind " + f[3] + " is not SHA_256 or SHA_384");
      d.user_cmfs.push_back({f[1], f[2], f[3], f[4]});
    } else if (f[0] == "user_fw" && f.size() == 5) {
      if (f[3] != "SHA_256" && f[3] != "SHA_384") die(where + ": hash kind " + f[3] + " is not SHA_256 or SHA_384");
      d.user_fws.push_back({f[1], f[2], f[3], f[4]});
    } else if (f[0] == "firmware" && f.size() == 5) {
      d.firmwares.push_back({f[1], number(f[2], where), number(f[3], where), f[4]});
    } else {
      die(where + ": unknown record or wrong field count");
    }
  }
  if (d.cmf_stem.empty()) die(path + ": no cmf record");
  return d;
}

std::string sha_hex(const std::string& text) {
  uint8_t* digest = ZUL_COMMON::get_block_sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string hex = ZUL_COMMON::convert_byte_array_to_standard_hex_string(digest, 32, true);
  delete[] digest;
  return hex;
}

void put_digest(uint8_t* at, const uint8_t* data, uint32_t size, bool sha384) {
  uint8_t* digest = sha384 ? ZUL_COMMON::get_block_sha384(data, size) : ZUL_COMMON::get_block_sha256(data, size);
  std::memcpy(at, digest, sha384 ? 48 : 32);
  delete[] digest;
}

uint32_t byte_sum(const uint8_t* data, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += data[i];
  return sum;
}

// Complemented CRC-32 (msb first) of the first `count` bytes.
uint32_t stamp_crc(const uint8_t* data, uint32_t count) {
  return ~ZUL_COMMON::msb_calculate_crc32(data, 0, static_cast<uint64_t>(count) * 8, 0xFFFFFFFF, 0x04C11DB7, true);
}

// Deterministic filler of a data region, different per seed text: the
// seed's SHA-256 repeated, which keeps the archives small.
void fill(uint8_t* at, uint32_t size, const std::string& seed) {
  uint8_t* digest = ZUL_COMMON::get_block_sha256(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  for (uint32_t offset = 0; offset < size; offset += 32) {
    std::memcpy(at + offset, digest, std::min<uint32_t>(32, size - offset));
  }
  delete[] digest;
}

// A CMF image: CMF descriptor with its checksums, CRC and digest, the section
// descriptor at 0x400 (version, data-structure hash, type word, build
// number, firmware hashes), a stamped signature block and a filled body.
std::string make_cmf(const Family& family, const Device& device, const Flavour& flavour, bool sha384) {
  std::vector<uint8_t> image(kCmfSize, 0);
  uint8_t* d = image.data();
  put_dword(d + 0x000, velmar::cmf_magic_word);
  put_dword(d + 0x004, family.format);
  put_dword(d + 0x180, device.jtagid);
  put_dword(d + 0x184, device.jtagmask);
  put_dword(d + 0x400, velmar::section_descriptor_magic_word);
  put_dword(d + 0x404, 1);
  put_dword(d + 0x408, kCmfSize);
  std::memcpy(d + 0x40C, "CMF", 3);
  put_dword(d + 0x420, family.version);
  put_dword(d + 0x424, family.ds_hash);
  put_dword(d + 0x428, (sha384 ? 1u : 0u) | flavour.cmf_type << 2);
  put_dword(d + 0x42C, family.build);
  put_dword(d + 0x430, family.ds_hash ^ family.build);
  fill(d + 0x560, 32, family.name + "/internal-datastructure-hash");
  fill(d + 2 * kBlock, kBlock, device.pcf + "/" + flavour.key + "/cmf-body");
  put_dword(d + 0x07C, byte_sum(d, 124));
  put_dword(d + 0x3B4, stamp_crc(d, 948));
  put_dword(d + 0x3B8, byte_sum(d, 952));
  uint8_t* digest = family.format == 0 ? ZUL_COMMON::get_block_sha384(d, 960) : ZUL_COMMON::get_block_sha512(d, 960);
  std::memcpy(d + 0x3C0, digest, family.format == 0 ? 48 : 64);
  delete[] digest;
  // The signature block opens with the SHA-384 digest of the first block, as
  // a signed image carries it.
  uint8_t* block_digest = ZUL_COMMON::get_block_sha384(d, kBlock);
  std::memcpy(d + kBlock, block_digest, 48);
  delete[] block_digest;
  put_dword(d + kBlock + 4092, stamp_crc(d + kBlock, 4092));
  return std::string(image.begin(), image.end());
}

// An SDM firmware file: a FIXED action block (the action with one digest per
// data block, then a COMMENT_ACTION "NameHash:<hash>" that names the image),
// its data blocks, and the MFST block that write_out_mfest appends.
std::string make_fw(const Firmware& fw, const Family& family, const Device& device, bool sha384) {
  const uint32_t digest_size = sha384 ? 48 : 32;
  std::vector<uint8_t> blocks((1 + fw.data_blocks) * kBlock, 0);
  for (uint32_t b = 0; b < fw.data_blocks; ++b) {
    fill(&blocks[(1 + b) * kBlock], kBlock, device.pcf + "/" + fw.stem + "/data" + std::to_string(b));
  }
  uint8_t* action = blocks.data();
  const uint32_t fixed_size = 24 + fw.data_blocks * digest_size;
  put_dword(action + 0, kFixedAction);
  put_dword(action + 4, fixed_size);
  put_dword(action + 8, fw.id);
  put_dword(action + 12, fw.data_blocks);
  for (uint32_t b = 0; b < fw.data_blocks; ++b) {
    put_digest(action + 24 + b * digest_size, &blocks[(1 + b) * kBlock], kBlock, sha384);
  }
  std::string table_name = fw.table_name;
  size_t at = table_name.find("%s");
  if (at != std::string::npos) table_name.replace(at, 2, family.word);
  std::string comment = "NameHash:" + sha_hex(table_name);
  uint8_t* c = action + fixed_size;
  const uint32_t comment_size = 8 + static_cast<uint32_t>((comment.size() + 4) / 4 * 4);
  put_dword(c + 0, kCommentAction);
  put_dword(c + 4, comment_size);
  std::memcpy(c + 8, comment.data(), comment.size());

  std::string routing = "2";
  for (uint32_t b = 0; b < fw.data_blocks; ++b) routing += b % 2 == 0 ? " 0" : " 1";
  std::string mfest = "[" + fw.stem + "]\nFirmwareId=" + std::to_string(fw.id) + "\n" +
                      MEM_DETAIL::stl_raw_sprintf("JTAGID=0x%08X\n", device.jtagid) + "PCFNAME=" + device.pcf +
                      "\nDataRouting=" + routing + "\nBlocksToHash=1\n";

  std::string path = gen_create_temp_file_with_extension(gen_get_temp_path(), "vlmrfw", "fw");
  if (path.empty()) die("cannot make a temporary file");
  std::string mfest_path = ZUL_COMMON::change_extension(path, ".fw", ".mfest");
  write_text(path, std::string(blocks.begin(), blocks.end()));
  std::string bytes;
  try {
    VELMAR_COMMON_FIRMWARE::write_out_mfest(path, mfest);
    bytes = read_text(path);
  } catch (...) {
    std::remove(path.c_str());
    std::remove(mfest_path.c_str());
    throw;
  }
  std::remove(path.c_str());
  std::remove(mfest_path.c_str());
  return bytes;
}

int make_names(const std::string& list, const std::string& out) {
  std::string text =
      "// Generated by scripts/make-firmware-data from scripts/fwdata/firmware_names.txt: do not edit.\n"
      "// {SHA-256 of the firmware file name (upper-case hex), the name encoded}\n";
  size_t count = 0;
  for (const auto& f : read_records(list)) {
    if (f.size() != 1) die(list + ": one name a line");
    text += "{\"" + sha_hex(f[0]) + "\", \"" + ZUL_COMMON_SECURITY::encode_string_data_string(f[0]) + "\"},\n";
    ++count;
  }
  write_text(out, text);
  std::cout << "velmar_fwdata: " << count << " firmware names -> " << out << "\n";
  return 0;
}

int make_data(const std::string& description_path, const std::string& hashes_path, const std::string& root) {
  Description d = read_description(description_path);
  gen_set_installation_root(root);
  for (const Family& family : d.families) {
    for (const Flavour& flavour : kFlavours) {
      std::vector<std::pair<std::string, std::string>> entries;
      for (const Device& device : d.devices) {
        if (device.family != family.name) continue;
        for (bool sha384 : {false, true}) {
          std::string folder = device.pcf + (sha384 ? "/SHA_384/" : "/SHA_256/");
          entries.emplace_back(folder + d.cmf_stem + ".cmf", make_cmf(family, device, flavour, sha384));
          for (const Firmware& fw : d.firmwares) {
            entries.emplace_back(folder + fw.stem + ".fw", make_fw(fw, family, device, sha384));
          }
        }
      }
      std::string folder = flavour.production ? ZUL_COMMON::zul_get_common_programmer()
                                              : ZUL_COMMON::zul_get_unshipped_programmer(true);
      std::string path = folder + "firmware/" + family.word + flavour.suffix;
      ZUL_COMMON::create_folder(path);
      std::string error = ZUL_COMMON_ZIP::write_files(path, entries);
      if (!error.empty()) die(error);
      std::cout << "velmar_fwdata: " << entries.size() << " entries -> " << path << "\n";
    }
  }
  for (const UserCmf& user : d.user_cmfs) {
    const Device* device = nullptr;
    for (const Device& candidate : d.devices) {
      if (candidate.pcf == user.device) device = &candidate;
    }
    if (device == nullptr) die("user_cmf: unknown device " + user.device);
    const Family* family = nullptr;
    for (const Family& candidate : d.families) {
      if (candidate.name == device->family) family = &candidate;
    }
    if (family == nullptr) die("user_cmf: no family record for " + device->family);
    const Flavour* flavour = nullptr;
    for (const Flavour& candidate : kFlavours) {
      if (user.flavour == candidate.key) flavour = &candidate;
    }
    if (flavour == nullptr) die("user_cmf: unknown flavour " + user.flavour);
    const std::string path = root + "/" + user.path;
    write_text(path, make_cmf(*family, *device, *flavour, user.hash_kind == "SHA_384"));
    std::cout << "velmar_fwdata: user CMF -> " << path << "\n";
  }
  for (const UserFw& user : d.user_fws) {
    const Device* device = nullptr;
    for (const Device& candidate : d.devices) {
      if (candidate.pcf == user.device) device = &candidate;
    }
    if (device == nullptr) die("user_fw: unknown device " + user.device);
    const Family* family = nullptr;
    for (const Family& candidate : d.families) {
      if (candidate.name == device->family) family = &candidate;
    }
    if (family == nullptr) die("user_fw: no family record for " + device->family);
    const Firmware* firmware = nullptr;
    for (const Firmware& candidate : d.firmwares) {
      if (candidate.stem == user.stem) firmware = &candidate;
    }
    if (firmware == nullptr) die("user_fw: unknown firmware " + user.stem);
    const std::string path = root + "/" + user.path;
    write_text(path, make_fw(*firmware, *family, *device, user.hash_kind == "SHA_384"));
    std::cout << "velmar_fwdata: user firmware -> " << path << "\n";
  }
  std::string key = cfg_get_value("VELMAR_DB_DECODE_KEY");
  if (key.empty()) die("VELMAR_DB_DECODE_KEY is not set in " + root + "/velmar.ini");
  std::string out = ZUL_COMMON::zul_get_unshipped_programmer(false) + "velmar_db/datastructure_hashes.txt";
  write_text(out, ZUL_COMMON_SECURITY::encode_data(read_text(hashes_path), key));
  std::cout << "velmar_fwdata: external hash list -> " << out << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "names") == 0) return make_names(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "data") == 0) return make_data(argv[2], argv[3], argv[4]);
    std::cerr << "usage: velmar_fwdata names <name list> <out .inc>\n"
                 "       velmar_fwdata data <description> <plain hash list> <installation root>\n";
    return 2;
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    std::cerr << "velmar_fwdata: Internal Error: " << e.get_text() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "velmar_fwdata: " << e.what() << "\n";
  }
  return 1;
}
