// velmar_mgr_analysis: the analysis, firmware and key members of VELMAR_MGR.
// An RBF file is read back into records through the analyser with its defects
// turned into a reason text; smaller questions (integrity verdict, part
// number, hash kind) are answered from the analyser; official firmware comes
// out of its archive; the root-key fuse values of key-chain and
// encryption-key files, CERT images and compact certificates come from the
// signing object and the script bridge; and three records of an older
// programming file are read.
//
// The unit also registers, at load, the script bridge's reader of the root
// key of an encryption-key file, so that the bridge never parses key files.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/signing/velmar_bitstream_signing.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/crypto/velmar_encryption_key.h"
#include "velmar/core/velmar_hidden_settings.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_helper.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_msg.h"
#include "zul_common.h"
#include "zul_python.h"
#include "velmar/core/velmar_unit.h"

namespace {

constexpr uint32_t k4K = 4096;
constexpr uint32_t kZekRootKeySize = 32;

// Legacy programming file records.
constexpr uint16_t kCreatorPtag = 1;
constexpr uint16_t kCommentPtag = 3;
constexpr uint16_t kTerminatorPtag = 8;

// The file bytes, a plain array of zul_open_input_bin_file.
using file_bytes = std::unique_ptr<uint8_t[]>;

void check_rbf_path(const std::string& rbf_file) {
  VELMAR_CHECK_F(!rbf_file.empty() && ZUL_COMMON::match_extension(rbf_file, {".rbf"}) != 0 &&
                     FIO_FILE_SYSTEM::exists(rbf_file),
                 "RBF file %s must be exist and with extension \".rbf\"", rbf_file.c_str());
}

bool rbf_size_ok(uint32_t size) { return size >= 2 * k4K && size % k4K == 0; }

using velmar::mgr_detail::assertion_policy_scope;

// The analyser's block buffers that have not been handed to the caller: freed
// through the tracker when the request ends, whichever way. A buffer the
// tracker itself released after an internal error is only forgotten
// (tracked_delete asks the tracker), so none is freed twice.
struct pending_blocks {
  std::vector<VELMAR_BITSTREAM_BLOCK> list;
  size_t handed = 0;  // the first `handed` blocks belong to the caller now
  ~pending_blocks() {
    for (size_t i = handed; i < list.size(); ++i) {
      velmar::tracked_delete<uint8_t[]>()(list[i].data);
      list[i].data = nullptr;
    }
  }
};

// The section name of a main descriptor: up to four characters, ending at a zero byte.
std::string section_name_of(const VELMAR_BITSTREAM_BLOCK& block) {
  const char* name = reinterpret_cast<const char*>(block.data + velmar::section_descriptor::type_at);
  return std::string(name, strnlen(name, velmar::section_descriptor::type_size));
}

// Turns the blocks into records in order (see the header for the types).
void blocks_to_records(pending_blocks& blocks, std::vector<VELMAR_DATA>& data) {
  VELMAR_CHECK(blocks.list.size(), "bitstream.size()");
  std::string section;
  uint32_t count = 0;
  for (VELMAR_BITSTREAM_BLOCK& block : blocks.list) {
    uint32_t type = VELMAR_DATA_TYPE_INVALID;
    if (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
      VELMAR_CHECK(block.size > (2 * k4K), "bitstream.front().size > (2 * _4K_SIZE_)");
      type = VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map("CMF", 0);
    } else if (static_cast<uint32_t>(block.type) == velmar::cert_image_block_type) {
      VELMAR_CHECK(block.size == (2 * k4K), "bitstream.front().size == (2 * _4K_SIZE_)");
      type = VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map("CERT", 0);
    } else {
      VELMAR_CHECK(block.size == k4K, "bitstream.front().size == _4K_SIZE_");
      if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
        section = section_name_of(block);
        count = 0;
      }
      type = VELMAR_COMMON_DEV::convert_section_name_to_zulio_data_type_map(section, count);
      ++count;
    }
    VELMAR_CHECK(type != VELMAR_DATA_TYPE_INVALID && type < VELMAR_DATA_TYPE_DO_NOT_USE_MAX,
                 "type != VELMAR_DATA_TYPE_INVALID && type < VELMAR_DATA_TYPE_DO_NOT_USE_MAX");
    // The caller frees the array with array delete, as every other record's:
    // it leaves the tracker here.
    VELMAR_SETTING_MGR::getrid_mem_ptr_from_list(block.data, __FILE__, __LINE__);
    data.push_back(VELMAR_DATA{block.size, block.data, type});
    block.data = nullptr;
    ++blocks.handed;
  }
}

// The script bridge's reader of a ".zek" root key: record 0 of the key chain,
// read without advancing the file's counter. Every copy is wiped.
bool read_zek_root_key(const std::string& zek_file, const std::string& password, uint8_t* key) {
  std::vector<velmar::tracked_ptr<VELMAR_KEY>> chain;
  for (VELMAR_KEY* record : get_zek_keys(zek_file, password, false, nullptr, 2000000)) {
    chain.push_back(velmar::adopt_tracked(record));
  }
  if (chain.empty() || chain.front() == nullptr || chain.front()->key == nullptr) return false;
  VELMAR_CHECK(chain.front()->key_size == kZekRootKeySize, "key_size == 32");
  std::memcpy(key, chain.front()->key, kZekRootKeySize);
  return true;
}

struct zek_reader_registration {
  zek_reader_registration() { ZUL_PYTHON_MGR::set_zek_root_key_reader(&read_zek_root_key); }
  ~zek_reader_registration() { ZUL_PYTHON_MGR::set_zek_root_key_reader(nullptr); }
};
const zek_reader_registration s_zek_reader_registration;

}  // namespace

// ---------------------------------------------------------------------------
// Analysis.

std::string VELMAR_MGR::analyze_bitstream(std::string rbf_file, std::vector<VELMAR_DATA>& data,
                                          VELMAR_BITSTREAM_INFO& info) {
  check_rbf_path(rbf_file);
  uint32_t size = 0;
  std::string unreadable;
  const file_bytes rbf(
      ZUL_COMMON::zul_open_input_bin_file(rbf_file, size, ZUL_COMMON::kMaxInputFileSize, "bitstream file", unreadable));
  std::string result;
  std::string opn;
  std::string family_pcf;
  if (rbf == nullptr || size == 0) {
    // The reader's reason (a folder, a FIFO, too large) says more than the bare text.
    result = unreadable.empty() ? "Fail to read file" : unreadable;
  } else if (!rbf_size_ok(size)) {
    result = MEM_DETAIL::stl_raw_sprintf(
        "File size must be at least 8K Bytes and multiple of 4K Byts, but found %d Bytes", static_cast<int>(size));
  } else {
    const uint32_t magic = bytes::load_u32(rbf.get());
    if (magic != velmar::cmf_magic_word && magic != velmar::section_descriptor_magic_word) {
      result = MEM_DETAIL::stl_raw_sprintf("Magic word expects to be 0x62294895 or 0x97566593, but found 0x%08X",
                                           magic);
    } else {
      opn = VELMAR_BITSTREAM_ANALYZER::get_opn_info(rbf.get(), size);
      if (opn.empty()) {
        result = "Not able to find OPN information";
      } else {
        std::string device_pcf;
        VELMAR_COMMON_DEV::get_device_pcfs(opn, device_pcf, family_pcf);
        if (family_pcf.empty() || !VELMAR_COMMON_DEV::supported_family_base_flow(family_pcf, "braskel")) {
          result = MEM_DETAIL::stl_raw_sprintf("Family \"%s\" is not supported by bitstream analyzer",
                                               family_pcf.c_str());
        }
      }
    }
  }
  pending_blocks blocks;
  if (result.empty()) {
    // With the policy off a failed check inside the analyser throws instead
    // of ending the request; whatever it throws is the file's defect.
    try {
      assertion_policy_scope policy(false);
      ZUL_COMMON_XML_ENUM hash = ZUL_COMMON_XML_ENUM_SHA_256;
      VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(rbf.get(), size, family_pcf, 1, blocks.list, info, hash, true,
                                                   true);
      info.opn = opn;
      info.family = family_pcf;
    } catch (...) {
      result = "Fail to check bitstream integrity";
    }
  }
  if (result.empty()) blocks_to_records(blocks, data);
  return result;
}

std::string VELMAR_MGR::check_bitstream_integrity(std::string file, int level) {
  return VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(file, level);
}

std::vector<std::string> VELMAR_MGR::get_rbf_opn_info(std::string rbf_file) {
  check_rbf_path(rbf_file);
  uint32_t size = 0;
  std::string unreadable;
  const file_bytes rbf(
      ZUL_COMMON::zul_open_input_bin_file(rbf_file, size, ZUL_COMMON::kMaxInputFileSize, "bitstream file", unreadable));
  std::vector<std::string> result;
  if (rbf == nullptr || !rbf_size_ok(size)) return result;
  const std::string opn = VELMAR_BITSTREAM_ANALYZER::get_opn_info(rbf.get(), size);
  if (opn.empty()) return result;
  std::string device_pcf;
  std::string family_pcf;
  VELMAR_COMMON_DEV::get_device_pcfs(opn, device_pcf, family_pcf);
  result.push_back(opn);
  result.push_back(family_pcf);
  return result;
}

std::string VELMAR_MGR::get_bitstream_hash(const uint8_t* data, bool is_cmf) {
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  // The hash kind in bits 0-1 of the flags word of the section descriptor.
  const uint8_t selector =
      data[is_cmf ? velmar::cmf_image::type_at : velmar::main_descriptor::hash_mode_at] &
      velmar::section_descriptor::hash_kind_mask;
  return selector == velmar::section_descriptor::hash_kind_sha384 ? "SHA_384" : "SHA_256";
}

// ---------------------------------------------------------------------------
// Official firmware.

uint8_t* VELMAR_MGR::get_official_firmware(std::string family, std::string device, std::string filename,
                                           std::string sha, uint32_t& size, std::string& error, std::string type,
                                           std::string archive) {
  size = 0;
  error.clear();
  VELMAR_CHECK(VELMAR_COMMON_DEV::natural_supported_family(family),
               "VELMAR_COMMON_DEV::natural_supported_family(family)");
  VELMAR_CHECK(ZUL_COMMON::compare_strings(type, {"PROD", "TEST", "SECURE", "DEBUG"}, false),
               "ZUL_COMMON::compare_strings(type, {\"PROD\", \"TEST\", \"SECURE\", \"DEBUG\"})");
  VELMAR_CHECK(ZUL_COMMON::match_extension(filename, {".fw", ".cmf"}) != 0,
               "ZUL_COMMON::match_extension(filename.c_str(), { \".fw\", \".cmf\" })");
  VELMAR_CHECK(sha == "SHA_256" || sha == "SHA_384", "sha == \"SHA_256\" || sha == \"SHA_384\"");

  std::string source = velmar::hidden::cmf_firmware_source();
  if (source.empty()) source = cfg_get_value("VELMAR_CMF_FIRMWARE_SOURCE");
  std::string zip;
  if (!source.empty()) zip = VELMAR_COMMON_FIRMWARE::get_cmf_firmware_source(source, device, family, true);
  if (zip.empty() && ZUL_COMMON::match_extension(archive, {".zip"}) != 0 && FIO_FILE_SYSTEM::exists(archive)) {
    zip = archive;
  }
  if (zip.empty()) zip = VELMAR_COMMON_FIRMWARE::get_official_firmware_zip_path(type, device, family);

  ZUL_COMMON_ZIP_FILE zip_file(device + "/" + sha + "/" + filename);
  error = ZUL_COMMON_ZIP::get_file(zip, zip_file);
  if (!error.empty()) return nullptr;
  VELMAR_CHECK(zip_file.data != nullptr, "zip_file.data != nullptr");
  VELMAR_CHECK(zip_file.size > 0, "zip_file.size > 0");
  auto* firmware = new uint8_t[zip_file.size];
  std::memcpy(firmware, zip_file.data, zip_file.size);
  size = zip_file.size;
  return firmware;
}

// ---------------------------------------------------------------------------
// Keys and certificates.

uint8_t* VELMAR_MGR::get_zky_fuse_info(std::string zky_file, uint32_t& size) {
  VELMAR_CHECK(ZUL_COMMON::match_extension(zky_file, {".zky"}) != 0,
               "ZUL_COMMON::match_extension(zky_file, { \".zky\" })");
  size = 0;
  uint8_t* fuse = nullptr;
  {
    VELMAR_BITSTREAM_SIGNING signing("", "");
    signing.write_zky_fuse_info(zky_file, &fuse, &size);
  }
  // An array of the wrong size is freed before the request ends.
  std::unique_ptr<uint8_t[]> owner(fuse);
  VELMAR_CHECK(fuse == nullptr || (fuse != nullptr && (size == 32 || size == 48)),
               "fuse == nullptr || (fuse != nullptr && (size == 32 || size == 48))");
  return owner.release();
}

uint8_t* VELMAR_MGR::get_zek_fuse_info(std::string zek_file, std::string text, uint32_t& size) {
  size = 0;
  // `text` is this call's own copy of the password: wiped however the call ends.
  struct wipe_on_exit {
    std::string& text;
    ~wipe_on_exit() { OPENSSL_cleanse(text.data(), text.size()); }
  } wipe{text};
  return ZUL_PYTHON_MGR::get_zek_root_key(zek_file, size, text);
}

void VELMAR_MGR::gen_cert(std::string output_file, const uint8_t* uid, uint32_t uid_size, uint32_t cert_flag,
                          const uint8_t* challenge, std::vector<uint8_t*> device_ids, uint32_t device_id_size,
                          std::string family, bool public_flag) {
  VELMAR_BITSTREAM_SIGNING signing(output_file, "");
  signing.write_cert(uid, uid_size, cert_flag, challenge, device_ids, device_id_size, public_flag, family);
}

// ---------------------------------------------------------------------------
// Older programming files.

void VELMAR_MGR::read_legacy_zul_file(std::string file, uint16_t* crc, std::string* creator, std::string* comment) {
  VELMAR_PTAG_FILE records;
  struct release {
    VELMAR_PTAG_FILE& file;
    ~release() { free_ptag_list(file.datas); }
  } release_records{records};
  read_ptag_file(file, records, true);
  for (const VELMAR_POF_PTAG_DATA* record : records.datas) {
    if (record == nullptr) continue;
    bytes::reader body(record->data, record->size);
    if (record->ptag == kTerminatorPtag && crc != nullptr) {
      uint16_t value = 0;
      VELMAR_CHECK_F(body.u16(value), "Terminator record of %s holds %u bytes, its CRC needs 2", file.c_str(),
                     static_cast<unsigned>(record->size));
      *crc = value;
    } else if (record->ptag == kCreatorPtag && creator != nullptr) {
      creator->assign(reinterpret_cast<const char*>(body.data()), body.size());
    } else if (record->ptag == kCommentPtag && comment != nullptr) {
      comment->assign(reinterpret_cast<const char*>(body.data()), body.size());
    }
  }
}
