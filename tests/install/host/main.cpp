// A host of the installed library, built with find_package(velmar) and with
// pkg-config: checks that the library's version is that of its headers and
// that the library found its bundled installation by itself (run with
// VELMAR_HOME unset), opens a bundled sample design image through a reader
// handle, catches an internal error of a refused request and makes the
// image's bitstream. Then one row per class, record and function of the
// exported interface calls at least one of its members, so that a class the
// library no longer exports fails the link or the run; every row runs and
// each one that fails is named.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/assembler/velmar_braskel_arg.h"
#include "velmar/assembler/velmar_family_manager.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/core/velmar.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_data.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/device/velmar_common_firmware.h"
#include "velmar/image/velmar_byte.h"
#include "velmar/image/velmar_sof_info.h"
#include "velmar/signing/velmar_signing_key.h"
#include "velmar/velmar_version.h"
#include "wux_gen.h"
#include "wux_msg.h"

namespace {

// Sample files are read from the data directory the build was configured with, so the rows test
// the installed copy.
const std::string kSamples = std::string(VELMAR_DATA_DIR) + "/samples/";

// A file that cannot be opened yields an empty vector rather than an error; the comparisons of the
// rows that use it then fail.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses pairs of hex digits, so "0aff" becomes {0x0a, 0xff}. An odd trailing digit is dropped,
// and a non-hex pair makes stoul throw.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Arrays the library hands over registered in its memory tracker.
void release_tracked_array(uint8_t* p) {
  // The array is freed only when delete_mem_ptr returns true. A null pointer is skipped without
  // asking the tracker.
  if (p != nullptr && VELMAR_SETTING_MGR::delete_mem_ptr(p, true, __FILE__, __LINE__)) delete[] p;
}
// Emptying the vector after freeing leaves no block that holds a freed pointer.
void release_blocks(std::vector<VELMAR_BITSTREAM_BLOCK>& blocks) {
  for (VELMAR_BITSTREAM_BLOCK& block : blocks) release_tracked_array(block.data);
  blocks.clear();
}

// The records of a bitstream back to back.
std::vector<uint8_t> join(const std::vector<VELMAR_DATA>& records) {
  // Two records of 4096 and 8192 bytes give one vector of 12288 bytes, in record order.
  std::vector<uint8_t> bytes;
  for (const VELMAR_DATA& record : records) bytes.insert(bytes.end(), record.data, record.data + record.size);
  return bytes;
}

// An assembler the factory makes for the sample, run the way the library's
// own entry point runs it, with the memory tracker on: listed from its
// creation until the host unregisters it, and nothing of the run left behind.
bool run_family_assembler(const std::string& sof, void* handle, const std::vector<uint8_t>& expected) {
  // The programmer directory is taken from the installation root found at run time, not from a
  // build path.
  const std::string programmer = gen_get_installation_root() + "/programmer/";
  VELMAR_BRASKEL_ARG argument;
  argument.customized_xml = 0;
  argument.xml_file = programmer + "xml/braskel_family.xml";
  argument.output = sof;
  argument.condition = "FULL";
  argument.default_value_replacement = "VELMAR_XML_DESIGN_FILE=" + sof +
                                       "|VELMAR_PROGRAMMER_DEVINFO_PATH=" + programmer +
                                       "|VELMAR_FAMILY_PCF=braskel_family|VELMAR_DEVICE_PCF=bk4";
  argument.thread_count = 2;
  argument.setup_from_settings("bk4", "braskel_family", true, 0, 0, "", "FULL");

  VELMAR_SETTING_MGR::set_memory_track(true);
  // The count is taken after tracking is switched on, so exactly one new entry, the assembler,
  // must appear at creation.
  const size_t tracked = VELMAR_SETTING_MGR::get_mem_ptr_count();
  VELMAR_FAMILY_VAR1* assembler =
      VELMAR_FAMILY_MANAGER::create_family_assembler("bk4", "braskel_family", &argument, false, false);
  bool ok = assembler != nullptr && VELMAR_SETTING_MGR::get_mem_ptr_count() == tracked + 1;
  std::vector<VELMAR_MSG> msgs;
  std::vector<VELMAR_DATA> records;
  VELMAR_SOF_DEVICE_INFO info;
  VELMAR_SOF_DEVICE_INFO* info_out = &info;
  assembler->set_messages(&msgs);
  assembler->set_sof_reader(static_cast<VELMAR_SOF_READER*>(handle));
  assembler->run(&records, nullptr, false);
  assembler->fill_sof_device_info(&info_out);
  ok = ok && VELMAR_SETTING_MGR::delete_mem_ptr(assembler, false, __FILE__, __LINE__);
  delete assembler;
  // After the assembler is deleted, the count must be back at its starting value, showing that the
  // run left no tracked pointer behind.
  ok = ok && VELMAR_SETTING_MGR::get_mem_ptr_count() == tracked;
  // Tracking is switched off again here, so the rows that follow start with it off.
  VELMAR_SETTING_MGR::set_memory_track(false);
  // The assembler's records must equal, byte for byte, the bitstream that create_bitstream made in
  // main from the same reader handle.
  ok = ok && join(records) == expected && info.basic_info.device_pcf == "bk4";
  velmar::free_data_records(records);
  return ok;
}

// The sample's signing key signs a digest; the public key made from its raw
// coordinates verifies it, refuses it changed, and matches the key read from
// the file.
bool sign_and_verify() {
  const std::string pem = kSamples + "keys/TEST_ONLY_signing_key.pem";
  VELMAR_PRIVATE_SIGNING_KEY key(pem, nullptr, 0);
  std::string curve;
  // Only the curve name is requested; every other output is passed as null.
  VELMAR_SIGNING_KEY::get_curve_info_from_nid(key.get_nid(), &curve, nullptr, nullptr, nullptr, nullptr);
  const uint8_t message[] = "signed by the host";
  // sizeof message counts the terminating zero, so 19 bytes are hashed here and the same 19 bytes
  // are verified below.
  const std::vector<uint8_t> digest = from_hex(VELMAR_COMMON::get_block_sha256_string(message, sizeof message, false));
  // Room for r followed by s, each as long as the key's byte size.
  std::vector<uint8_t> rs(2 * key.get_byte_size());
  key.sign(digest.data(), static_cast<uint32_t>(digest.size()), rs.data());
  VELMAR_PUBLIC_SIGNING_KEY point("host", key.get_x(), key.get_byte_size(), key.get_nid(), false, 0);
  point.verify(message, sizeof message, 32, rs.data(), static_cast<uint32_t>(rs.size()), 0);
  VELMAR_PUBLIC_SIGNING_KEY(pem, 0).match_key(point, 0, "host");
  // Flipping one bit of the signature must make verify throw. Returning normally from that call
  // counts as a failure.
  rs[5] ^= 1;
  try {
    point.verify(message, sizeof message, 32, rs.data(), static_cast<uint32_t>(rs.size()), 0);
    return false;
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
  }
  // The curve name is checked last, after both verifications have run.
  return curve == "secp384r1";
}

// AES-256 of a zero block under a zero key (FIPS-197's known answer) and
// back; a key-derivation input whose counter advances.
bool encrypt_and_decrypt() {
  static const uint8_t kAnswer[16] = {0xdc, 0x95, 0xc0, 0x78, 0xa2, 0x40, 0x89, 0x89,
                                      0xad, 0x48, 0xa2, 0x14, 0x92, 0x84, 0x20, 0x87};
  VELMAR_KEY key(32, 16, 116);
  const uint8_t plain[16] = {};
  uint32_t size = 0;
  uint8_t* cipher =
      VELMAR_COMMON_ENCRYPTION::encrypt(VELMAR_COMMON_AES_ECB_MODE, plain, 16, &key, size, 0, false, 0, 0, nullptr, 0);
  // One 16-byte block in must give exactly one 16-byte block out, equal to the known answer.
  bool ok = size == 16 && std::memcmp(cipher, kAnswer, 16) == 0;
  uint32_t back_size = 0;
  uint8_t* back = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_ECB_MODE, cipher, 16, key.key, 256, key.iv, 16,
                                                    back_size, 0, false, 0, 0);
  ok = ok && back_size == 16 && std::memcmp(back, plain, 16) == 0;
  // Both arrays came from the library, so they go back through the tracker rather than a plain
  // delete[].
  release_tracked_array(cipher);
  release_tracked_array(back);
  VELMAR_BYTE* input = VELMAR_COMMON_ENCRYPTION::get_kd_input("host", "CORE", 1, "", "", 256, true);
  VELMAR_COMMON_ENCRYPTION::update_kd_input_counter(*input);
  // After a single advance, the check expects a 116-byte input whose first byte reads 1.
  ok = ok && input->size == 116 && input->data[0] == 1;
  // Same conditional release as release_tracked_array, but with scalar delete, because the input
  // is a single object.
  if (VELMAR_SETTING_MGR::delete_mem_ptr(input, false, __FILE__, __LINE__)) delete input;
  return ok;
}

}  // namespace

int main() {
  const std::string version = std::to_string(VELMAR_VERSION_MAJOR) + "." + std::to_string(VELMAR_VERSION_MINOR) + "." +
                              std::to_string(VELMAR_VERSION_PATCH);
  // Each early return has its own exit code: 7 for the version, 8 for the root, 1 for the reader,
  // 4 for the refusal and 9 for failed rows.
  if (version != velmar_version() || version != VELMAR_VERSION_STRING) return 7;
  std::error_code ec;
  // The error_code overload does not throw. A failure gives an empty path, which never equals the
  // root, so the host returns 8.
  if (gen_get_installation_root() != std::filesystem::canonical(VELMAR_DATA_DIR, ec).string()) return 8;
  const std::string sof = kSamples + "bk4.sof";
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  // The reader handle is shared by main's bitstream calls and several rows. It is released only
  // after every row has run.
  void* handle = VELMAR_MGR::get_sof_reader_ptr(sof, "", &info, false, false, false, full, io, msgs, nullptr);
  if (handle == nullptr || info.basic_info.device_pcf != "bk4") return 1;
  bool refused = false;
  try {
    // Device "d" and the lower-case condition "full" must be refused with an internal error whose
    // text begins with "if_continue_condition".
    VELMAR_MGR::create_bitstream("d", "bk4", "braskel_family", sof, "", true, 0, 0, "full", nullptr, handle, 1, msgs);
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    // find returning 0 means the text starts with that word; anywhere else does not count.
    refused = e.get_text().find("if_continue_condition") == 0;
  }
  if (!refused) return 4;
  // The same request with the sample's own device name and "FULL" produces the records the rows
  // below inspect.
  std::vector<VELMAR_DATA> records = VELMAR_MGR::create_bitstream(
      info.metadata_info.device_name, "bk4", "braskel_family", sof, "", true, 0, 0, "FULL", nullptr, handle, 2, msgs);
  const std::vector<uint8_t> bitstream = join(records);
  // Files of this run only: the hosts of other build trees may run at the same time.
  const std::string scratch =
      (std::filesystem::temp_directory_path() / ("velmar_host_" + std::to_string(getpid()) + "_")).string();
  const std::string rbf = scratch + "bk4.rbf";
  // If the file cannot be opened, nothing is written, and the rows that read rbf fail instead of
  // the host stopping.
  if (FILE* out = std::fopen(rbf.c_str(), "wb")) {
    std::fwrite(bitstream.data(), 1, bitstream.size(), out);
    std::fclose(out);
  }
  // A 32-bit size for the analyser calls that take uint32_t lengths.
  const uint32_t size = static_cast<uint32_t>(bitstream.size());

  // Each row pairs a name with a check. The checks capture main's locals by reference, so they
  // read the same records, bitstream, handle and info.
  const std::vector<std::pair<const char*, std::function<bool()>>> rows = {
      {"VELMAR_MGR",
       [&] {
         std::vector<VELMAR_DATA> read_back;
         VELMAR_BITSTREAM_INFO read_info;
         // An empty result from each integrity and analysis call is taken as success. The
         // read-back part number must match the device name from the design image.
         const bool ok = VELMAR_MGR::check_sof_integrity(sof).empty() &&
                         VELMAR_MGR::check_bitstream_integrity(rbf, 0).empty() &&
                         VELMAR_MGR::analyze_bitstream(rbf, read_back, read_info).empty() &&
                         read_info.opn == info.metadata_info.device_name;
         velmar::free_data_records(read_back);
         return ok;
       }},
      {"VELMAR_FAMILY_MANAGER, VELMAR_FAMILY_VAR1", [&] { return run_family_assembler(sof, handle, bitstream); }},
      {"VELMAR_SETTING_MGR",
       [&] {
         VELMAR_SETTING_MGR::set_memory_track(true);
         const size_t tracked = VELMAR_SETTING_MGR::get_mem_ptr_count();
         // A plain allocation is registered by hand, to show that one store and one delete move
         // the count up by one and back.
         uint32_t* word = new uint32_t(7);
         VELMAR_SETTING_MGR::store_mem_ptr(word, false, __FILE__, __LINE__);
         bool ok = VELMAR_SETTING_MGR::get_mem_ptr_count() == tracked + 1 &&
                   VELMAR_SETTING_MGR::delete_mem_ptr(word, false, __FILE__, __LINE__);
         delete word;
         ok = ok && VELMAR_SETTING_MGR::get_mem_ptr_count() == tracked;
         VELMAR_SETTING_MGR::set_memory_track(false);
         return ok && VELMAR_SETTING_MGR::get_assertion();
       }},
      {"VELMAR_COMMON",
       [&] {
         // The first main descriptor (the block after the CMF record) carries the keyed hash.
         std::vector<uint8_t> descriptor(records.at(1).data, records.at(1).data + 4096);
         const bool sealed = VELMAR_COMMON::verify_keyed_hash(descriptor.data());
         // Changing one byte of the copied descriptor must make the keyed hash fail to verify.
         descriptor[100] ^= 1;
         return sealed && !VELMAR_COMMON::verify_keyed_hash(descriptor.data());
       }},
      {"VELMAR_COMMON_DEV",
       [] {
         return VELMAR_COMMON_DEV::simplify_family_name("Braskel_family") == "braskel" &&
                VELMAR_COMMON_DEV::get_pcf_family_pcf("bk4", true) == "braskel";
       }},
      {"VELMAR_COMMON_FIRMWARE",
       [] {
         return VELMAR_COMMON_FIRMWARE::get_device("braskel", VELMAR_COMMON_FIRMWARE::get_jtagid("braskel", "bk4"), 0,
                                                   true, false) == "bk4";
       }},
      {"VELMAR_BITSTREAM_FORMAT",
       [&] {
         // The analyser's blocks, hash blocks kept, written out again are the bitstream.
         std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
         VELMAR_BITSTREAM_INFO bitstream_info;
         ZUL_COMMON_XML_ENUM hash = ZUL_COMMON_XML_ENUM__INVALID__;
         VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(bitstream.data(), size, "braskel", 1, blocks, bitstream_info,
                                                      hash, true, true);
         const std::string copy = scratch + "copy.rbf";
         // Writing the kept blocks must reproduce the original bitstream exactly, as the
         // comparison below shows.
         VELMAR_BITSTREAM_FORMAT::write_rbf(copy, blocks, false);
         release_blocks(blocks);
         const bool ok = read_file(copy) == bitstream && bitstream_info.valid;
         // The copy is removed before returning, whether or not the comparison passed.
         std::filesystem::remove(copy);
         return ok;
       }},
      {"VELMAR_COMMON_ACTION",
       [] {
         std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
         VELMAR_COMMON_ACTION::create_dummy_padding_block("host", blocks, 4096);
         // Expects one 4096-byte block with 12 in the dword at offset 4 and the tag "host"
         // starting at offset 8.
         const bool ok = blocks.size() == 1 && blocks[0].size == 4096 && get_dword(blocks[0].data + 4) == 12 &&
                         std::memcmp(blocks[0].data + 8, "host", 4) == 0;
         release_blocks(blocks);
         return ok;
       }},
      {"VELMAR_COMMON_EXPANSION, VELMAR_JTAG_CMD_DATA",
       [] {
         VELMAR_COMMON_EXPANSION::sector_groups groups;
         // Traced: the sectors 1 to 5 with argument 2 must group as {1,4}, {2,5}, {3}, and the
         // groups must still count 5 sectors in total.
         VELMAR_COMMON_EXPANSION::get_option_bits_group({1, 2, 3, 4, 5}, 2, groups);
         bool ok = groups == VELMAR_COMMON_EXPANSION::sector_groups{{1, 4}, {2, 5}, {3}} &&
                   VELMAR_COMMON_EXPANSION::get_total_sector_count(groups) == 5;
         // A command of two argument words without the words is refused
         // before any test action is made (the actions are description
         // elements, whose type information the library keeps to itself: a
         // host built with the undefined-behaviour sanitizer cannot delete
         // one).
         VELMAR_JTAG_CMD_DATA command{0x614, nullptr, 8};
         try {
           VELMAR_COMMON_EXPANSION::create_dev_prov_data({&command});
           return false;
         } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
           // Passes only on this exact refusal text, and only if the grouping checks above also
           // held.
           return ok && e.get_text() == "command->arguments != nullptr";
         }
       }},
      {"VELMAR_COMMON_ENCRYPTION, VELMAR_KEY, VELMAR_BYTE", encrypt_and_decrypt},
      {"VELMAR_SIGNING_KEY, VELMAR_PUBLIC_SIGNING_KEY, VELMAR_PRIVATE_SIGNING_KEY", sign_and_verify},
      {"VELMAR_BITSTREAM_ANALYZER, VELMAR_BITSTREAM_INFO",
       [&] {
         VELMAR_BITSTREAM_INFO bitstream_info;
         // The null argument passes nothing extra; the call fills bitstream_info, which must be
         // marked valid.
         return VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(bitstream.data(), bitstream.size(), nullptr,
                                                                     &bitstream_info)
                    .empty() &&
                bitstream_info.valid &&
                VELMAR_BITSTREAM_ANALYZER::get_opn_info(bitstream.data(), size) == info.metadata_info.device_name;
       }},
      {"VELMAR_CMF_INFO",
       [&] {
         VELMAR_CMF_INFO cmf, copy;
         // Record 0 is the CMF record, as the VELMAR_DATA row checks through its type.
         VELMAR_BITSTREAM_ANALYZER::analyze_cmf(records.at(0).data, records.at(0).size, "braskel", cmf, true);
         copy.copy(&cmf);
         return copy.jtagid == cmf.jtagid &&
                VELMAR_COMMON_FIRMWARE::get_device("braskel", cmf.jtagid, 0, true, false) == "bk4";
       }},
      {"VELMAR_ROM_EXT_INFO",
       [] {
         // A CMF image with a 4 KB boot loader at 8 KB (offset, word).
         std::vector<uint8_t> cmf(12288, 0);
         const std::pair<uint32_t, uint32_t> words[] = {{0, 0x62294895},              // the image's first word
                                                        {0xF8, 0x800},                // ROM extension in the loader
                                                        {0x100, 4096},                // loader length
                                                        {0x108, 8192},                // loader offset
                                                        {8192, 0x4C425353},           // the loader's marks
                                                        {8192 + 0x40, 0x31305341},
                                                        {8192 + 0x44, 0x00180002},
                                                        {8192 + 0x60, 0x56082778},    // an empty pmtab
                                                        {8192 + 0x64, 8},
                                                        {8192 + 0x800, 0x70539217},   // ROM extension: magic,
                                                        {8192 + 0x804, 32},           // length,
                                                        {8192 + 0x80C, 0x0BADF00D}};  // word 12
         // put_dword stores each value least significant byte first, as the byte order row
         // confirms.
         for (const auto& [at, value] : words) put_dword(cmf.data() + at, value);
         VELMAR_ROM_EXT_INFO rom;
         VELMAR_BITSTREAM_ANALYZER::analyze_rom_extension(cmf.data(), static_cast<uint32_t>(cmf.size()), rom);
         // rom_ext must point into the caller's buffer at 8192 + 0x800, not into a copy.
         return rom.ssbl_offset == 8192 && rom.rom_ext == cmf.data() + 8192 + 0x800 && rom.rom_ext_length == 32 &&
                rom.rom_ext_word12 == 0x0BADF00D;
       }},
      {"VELMAR_FIRMWARE_MFEST_INFO",
       [] {
         // If the firmware file is missing, the vector is empty and the empty-name check fails the
         // row.
         const std::vector<uint8_t> fw = read_file(kSamples + "bk4_lsm.fw");
         VELMAR_FIRMWARE_MFEST_INFO manifest, copy;
         VELMAR_BITSTREAM_ANALYZER::analyze_firmware(fw.data(), static_cast<uint32_t>(fw.size()), "braskel", manifest,
                                                     false, true);
         copy.copy(&manifest);
         return !manifest.name.empty() && copy.name == manifest.name;
       }},
      {"VELMAR_CERT_INFO",
       [&] {
         const std::string cert = scratch + "host.cert";
         const uint8_t uid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         std::vector<uint8_t> device_id(32, 0xAA);
         VELMAR_MGR::gen_cert(cert, uid, sizeof uid, 1, nullptr, {device_id.data()}, 32, "braskel", false);
         const std::vector<uint8_t> image = read_file(cert);
         // The file is removed as soon as its bytes are in memory; the analysis then works on the
         // image alone.
         std::filesystem::remove(cert);
         VELMAR_CERT_INFO cert_info, copy;
         VELMAR_BITSTREAM_ANALYZER::analyze_cert(image.data(), static_cast<uint32_t>(image.size()), "braskel",
                                                 cert_info, true);
         copy.copy(&cert_info);
         // One device identity was passed in, and the certificate must be reported as unsigned.
         return copy.uid == cert_info.uid && copy.device_identities.size() == 1 && !cert_info.is_signed;
       }},
      {"VELMAR_DATA",
       [&] {
         // The first record must be the CMF record, and every record must be a nonzero multiple of
         // 4096 bytes.
         bool ok = !records.empty() && records.front().type == VELMAR_DATA_TYPE_CMF;
         for (const VELMAR_DATA& record : records) ok = ok && record.size > 0 && record.size % 4096 == 0;
         return ok;
       }},
      {"VELMAR_MSG",
       [&] {
         bool ok = true;
         // Every message gathered so far must have type 0 or 1 and nonempty text; no messages at
         // all also passes.
         for (const VELMAR_MSG& msg : msgs) ok = ok && msg.type <= 1 && !msg.text.empty();
         return ok;
       }},
      {"VELMAR_SOF_DEVICE_INFO",
       [&] {
         VELMAR_SOF_DEVICE_INFO copy;
         // copy_to must carry over both the device and family names.
         VELMAR_SOF_DEVICE_INFO::copy_to(info, copy);
         return copy.basic_info.device_pcf == "bk4" && copy.basic_info.family_pcf == "braskel";
       }},
      {"VELMAR_BRASKEL_ARG",
       [] {
         VELMAR_BRASKEL_ARG argument;
         argument.setup_from_settings("bk4", "braskel_family", false, 0x043B41BB, 0xFFFFFFFF, "", "FULL");
         // The JTAG id given as a number must come back as the command argument "0x043B41BB", in
         // upper-case hex with eight digits.
         return argument.condition == "FULL" && argument.cmd_arg.get_argument_value("jtagid") == "0x043B41BB";
       }},
      {"byte order",
       [] {
         uint8_t bytes[8] = {};
         // Little-endian order: the lowest byte 01 lands first and 08 lands last.
         put_qword(bytes, 0x0807060504030201ull);
         const bool ok = bytes[0] == 1 && bytes[7] == 8 && get_qword(bytes) == 0x0807060504030201ull &&
                         get_dword(bytes) == 0x04030201 && get_word(bytes) == 0x0201;
         put_dword(bytes, 0xA1B2C3D4);
         put_word(bytes + 4, 0xE5F6);
         // put_dword writes D4 C3 B2 A1 at offset 0, and put_word writes F6 E5 at offset 4,
         // leaving bytes 6 and 7 as put_qword set them.
         return ok && bytes[0] == 0xD4 && bytes[3] == 0xA1 && bytes[4] == 0xF6 && bytes[5] == 0xE5;
       }},
      {"assertion",
       [] {
         // Test assertion keeps the tracker's blocks and the process as they are.
         VELMAR_SETTING_MGR::set_test_assertion(true);
         // The format is filled in like printf, so "host %d" with 7 gives "host 7".
         const std::string text = assertion(__FILE__, __LINE__, "host %d", 7);
         VELMAR_SETTING_MGR::set_test_assertion(false);
         return text == "host 7";
       }},
  };
  int failures = 0;
  // Every row runs even after an earlier one fails. A std::exception is printed, and its row is
  // still counted as failed because ok stays false.
  for (const auto& [name, check] : rows) {
    bool ok = false;
    try {
      ok = check();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "host: %s: %s\n", name, e.what());
    }
    if (!ok) {
      std::fprintf(stderr, "host: %s failed\n", name);
      ++failures;
    }
  }
  // The handle is released only after every row has run, since several rows use it.
  VELMAR_MGR::delete_sof_reader_ptr(handle);
  velmar::free_data_records(records);
  std::filesystem::remove(rbf);
  // Only after all cleanup does a failed row turn into exit code 9.
  if (failures > 0) return 9;
  std::printf("host: %s of %s, velmar %s\n", info.basic_info.device_pcf.c_str(), info.basic_info.family_pcf.c_str(),
              velmar_version());
  return 0;
}
