// velmar_mgr_encryption: the members of VELMAR_MGR that encrypt an existing
// bitstream under a user's key, or turn an encrypted one back into its plain
// form, through the section encryption engine. The family comes from the
// bitstream's part number, as the analysis entry points find it; the key from
// an encryption-key file (".zek") with its password or from a key string.
// Before a decryption every encrypted section's main descriptor is read, so
// that a key that cannot have made the section is refused by name instead of
// being ignored; before an encryption every plain section's action blocks
// are read, so that a section the engine cannot key is refused by name
// before a ".zek" file is rewritten. A signed section is refused either
// way: the engine rewrites the main descriptor its signature covers, and
// cannot sign again; a decryption of a bitstream that was never encrypted is
// refused as such before that. A defect of the bitstream, a refused key and any
// failed check of the engine come back as a reason text; nothing is written
// unless the whole run succeeded, and the caller's key texts are wiped on
// return.
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar/core/velmar_owner.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "wux_msg.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

namespace {

namespace md = velmar::main_descriptor;
using velmar::mgr_detail::assertion_policy_scope;

constexpr uint32_t k4K = 4096;
// The engine's sizes are 32-bit: the largest whole number of 4 KB blocks they hold.
constexpr uint64_t kMaxBitstreamSize = 0xFFFFF000;
constexpr uint8_t kEncrypt = 1;
constexpr uint8_t kDecrypt = 2;

enum class key_kind { none, zek_file, key_string };

// What the caller's key source is, checked; empty reason when it may be used.
struct key_choice {
  key_kind kind = key_kind::none;
  std::string reason;
};

bool ends_with_zek(const std::string& text) { return ZUL_COMMON::match_extension(text, {".zek"}) != 0; }

key_choice choose_key(const VELMAR_ENCRYPTION_KEY_SOURCE& key, bool required) {
  key_choice choice;
  if (!key.zek_file.empty() && !key.key_string.empty()) {
    choice.reason = "give either a .zek file or a key string, not both";
  } else if (!key.zek_file.empty()) {
    choice.kind = key_kind::zek_file;
    if (!ends_with_zek(key.zek_file)) {
      choice.reason = "the encryption-key file \"" + key.zek_file + "\" must have the extension \".zek\"";
    } else if (key.password.empty()) {
      choice.reason = "the encryption-key file \"" + key.zek_file + "\" needs its password";
    }
  } else if (!key.key_string.empty()) {
    choice.kind = key_kind::key_string;
    // The engine would take these two for its own key sources, not for a user's key.
    if (ZUL_COMMON::compare_string(key.key_string, "RANDOM", false)) {
      choice.reason = "\"RANDOM\" is not a key: give a key string or a .zek file";
    } else if (ends_with_zek(key.key_string)) {
      choice.reason = "a .zek file is given as the encryption-key file, not as a key string";
    }
  } else if (required) {
    choice.reason = "no key given: give a .zek file with its password, or a key string";
  }
  if (choice.reason.empty() && choice.kind != key_kind::zek_file && !key.password.empty()) {
    choice.reason = "a password belongs to a .zek file, and none is given";
  }
  return choice;
}

// The key update ratios the engine accepts.
std::string check_update_ratio(uint32_t ratio) {
  if (ratio <= 255 && (ratio & (ratio + 1)) == 0) return std::string();
  return MEM_DETAIL::stl_raw_sprintf(
      "update ratio %u must be 0 or one less than a power of 2 up to 255 (1, 3, 7, 15, 31, 63, 127, 255)", ratio);
}

// The root key selects the engine reads back: 1 to 0xFFFF with a low byte of
// 1, 2 or 5, and for a key stored in the descriptor also 0. Low byte 5 makes
// the reader start the key chain at its second key, which a ".zek" file's
// chain (written from its root key) does not allow.
std::string check_key_select(uint32_t select, key_kind kind) {
  const uint32_t low = select & 0xFF;
  if (kind == key_kind::zek_file) {
    if (select <= 0xFFFF && (low == 1 || low == 2)) return std::string();
    return MEM_DETAIL::stl_raw_sprintf(
        "key select %u cannot be read back with a .zek file: it must be at most 65535 with a low byte of 1 or 2",
        select);
  }
  if (select == 0 || (select <= 0xFFFF && (low == 1 || low == 2 || low == 5))) return std::string();
  return MEM_DETAIL::stl_raw_sprintf(
      "key select %u cannot be read back: it must be 0, or at most 65535 with a low byte of 1, 2 or 5", select);
}

// The family the bitstream's part number names; empty with the reason set.
std::string family_of(const uint8_t* data, uint32_t size, std::string& reason) {
  const std::string opn = VELMAR_BITSTREAM_ANALYZER::get_opn_info(data, size);
  if (opn.empty()) {
    reason = "the bitstream names no part number";
    return std::string();
  }
  std::string device_pcf;
  std::string family_pcf;
  VELMAR_COMMON_DEV::get_device_pcfs(opn, device_pcf, family_pcf);
  if (family_pcf.empty() || !VELMAR_COMMON_DEV::supported_family_base_flow(family_pcf, "braskel")) {
    reason = "the bitstream's part " + opn + " belongs to no family whose bitstreams are encrypted here";
    return std::string();
  }
  return family_pcf;
}

// Block lists of the analyser and of the engine: their registered arrays are
// freed when the list goes, unless the tracker freed them already.
struct owned_block_list {
  std::vector<VELMAR_BITSTREAM_BLOCK> list;
  owned_block_list() = default;
  owned_block_list(const owned_block_list&) = delete;
  owned_block_list& operator=(const owned_block_list&) = delete;
  ~owned_block_list() {
    for (VELMAR_BITSTREAM_BLOCK& block : list) {
      velmar::tracked_delete<uint8_t[]>()(block.data);
      block.data = nullptr;
    }
  }
};

std::string section_name_of(const uint8_t* descriptor) {
  return ZUL_COMMON::get_null_termination_string(
      reinterpret_cast<const char*>(descriptor + velmar::section_descriptor::type_at),
      velmar::section_descriptor::type_size);
}

// Refuses a bitstream in which a main section carries a signature chain (as
// the analyser found it): the engine renews the section's main descriptor
// and its signature descriptor's digest, but the chain's final signature
// covers the old main descriptor, and nothing here can sign again. A CMF or
// a CERT passes the engine untouched, and so does its signature.
std::string check_signature_chains(const std::vector<VELMAR_SECTION_SUMMARY>& sections, uint8_t mode) {
  for (const VELMAR_SECTION_SUMMARY& section : sections) {
    if (!section.is_signed || section.name == "CMF" || section.name == "CERT") continue;
    const char* work = mode == kEncrypt ? "encrypting" : "decrypting";
    return "section " + section.name + " is signed, and " + work +
           " it would break its signature (which covers the main descriptor that " + work +
           " rewrites): bitstreams are encrypted before they are signed (velmar create --encrypt, or velmar "
           "encrypt, then sign)" +
           (mode == kEncrypt ? std::string() : "; decrypt the bitstream as it was before it was signed");
  }
  return std::string();
}

// Refuses the decryption of a bitstream that was never encrypted, as the
// engine would (by its first main section), before the refusals that only an
// encrypted bitstream can earn: a signed plain bitstream has nothing to
// decrypt, so its signature is beside the point.
std::string check_encrypted(const std::vector<VELMAR_BITSTREAM_BLOCK>& blocks) {
  for (const VELMAR_BITSTREAM_BLOCK& block : blocks) {
    if (block.type != VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || block.size != k4K) continue;
    if (bytes::load_u32(block.data + md::root_key_select_at) != 0) return std::string();
    return VELMAR_BITSTREAM_ENCRYPTION::NOT_ENCRYPTED;
  }
  return std::string();
}

// Reads every main descriptor of an encrypted bitstream and refuses a key
// that cannot have made a section: a section under a key chain needs a key
// (its key challenge then tells whether it is the right one); a section whose
// key is stored in its descriptor takes no ".zek" file, and a key string only
// when it gives that stored key. Sections are counted as the engine counts
// them (main descriptors in order), which "FILE.key:NAME:auto" keys follow.
std::string check_decryption_key(const std::vector<VELMAR_BITSTREAM_BLOCK>& blocks, key_kind kind,
                                 const std::string& key_string) {
  uint32_t index = 0;
  for (const VELMAR_BITSTREAM_BLOCK& block : blocks) {
    if (block.type != VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK || block.size != k4K) continue;
    const uint8_t* d = block.data;
    const std::string name = section_name_of(d);
    const uint32_t select = bytes::load_u32(d + md::root_key_select_at);
    const uint32_t section = index++;
    if (select == 0) continue;  // a plain section: the engine names the mixture
    if ((select & md::root_key_select_plain_key) == 0) {
      if (kind == key_kind::none) {
        return "section " + name +
               " is encrypted under a key chain: it opens only with the .zek file it was encrypted with (or its "
               "root key as a key string)";
      }
      continue;
    }
    if (kind == key_kind::zek_file) {
      return "section " + name +
             " was not encrypted under a key chain (its key is stored in its main descriptor), so a .zek file "
             "cannot open it; decrypt it without a key";
    }
    if (kind != key_kind::key_string) continue;
    const uint32_t at = bytes::load_u16(d + md::intermediate_key_offset_at);
    if (at + md::key_chain_record_size > md::root_key_select_at) continue;  // a layout the engine refuses itself
    uint8_t* expected = VELMAR_COMMON_ENCRYPTION::get_key_for_decryption(key_string, "", section);
    const bool same = expected != nullptr &&
                      CRYPTO_memcmp(expected, d + at + md::key_chain_record_key_at, md::section_key_size) == 0;
    velmar::wipe_release_array(expected, md::section_key_size);
    if (!same) {
      return "the key string does not open section " + name +
             ": it gives another key than the one stored in the section's main descriptor";
    }
  }
  return std::string();
}

// Reads the plain sections of a bitstream to be encrypted as the engine will
// key them, and refuses by name what the engine would refuse only part way,
// after it may have rewritten a ".zek" file: with key update, a sector group
// whose route bitmap would grow by more than its action can take (in the
// words of an encrypted "velmar create"); an action block that needs more
// region keys than the key blocks can give it (a bitstream packed for no
// encryption); and, with key update, a section without encrypted data
// regions, whose data-info list is then empty. When a section and a sector
// group are both refused, one line says both, the section first: a user who
// followed either refusal alone would meet the other. Blocks (hash blocks
// kept) are numbered as "velmar dump" numbers them: every 4 KB of the file
// from 0.
std::string check_encryption_keying(std::vector<VELMAR_BITSTREAM_BLOCK>& blocks, uint32_t update_ratio) {
  const std::string groups = VELMAR_BITSTREAM_ENCRYPTION::check_sector_group_growth({&blocks}, update_ratio, nullptr);
  std::string name;
  bool plain = false;
  size_t regions = 0;              // AES-governed actions of the section
  std::vector<uint32_t> keys;     // each action block's region keys, in section order
  std::vector<uint64_t> numbers;  // and its block number
  auto section_reason = [&]() -> std::string {
    if (!plain) return std::string();
    uint64_t total = 0;
    for (uint32_t k : keys) total += k;
    if (update_ratio != 0 && regions == 0) {
      return MEM_DETAIL::stl_raw_sprintf(
          "section %s cannot take key update (update ratio %u): it has no encrypted data regions, so it carries no "
          "data-info records for key update to read; encrypt with update ratio 0, or make the bitstream with "
          "velmar create --encrypt --update-ratio %u",
          name.c_str(), update_ratio, update_ratio);
    }
    const int64_t refused = VELMAR_BITSTREAM_ENCRYPTION::find_unkeyable_action_block(keys, update_ratio);
    if (refused < 0) return std::string();
    return MEM_DETAIL::stl_raw_sprintf(
        "section %s was packed too densely to be keyed: its action block #%llu (numbered from 0 as velmar dump "
        "numbers blocks) needs %u region keys, but with the section's %llu keys outrunning its first key block an "
        "action block may need at most %d; make it with velmar create --encrypt",
        name.c_str(), static_cast<unsigned long long>(numbers[refused]), keys[refused],
        static_cast<unsigned long long>(total), VELMAR_BITSTREAM_ENCRYPTION::ACTION_BLOCK_KEY_BOUND - 1);
  };
  auto with_groups = [&groups](const std::string& reason) {
    return groups.empty() ? reason : reason + "; besides, " + groups;
  };
  uint64_t offset = 0;
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  for (VELMAR_BITSTREAM_BLOCK& block : blocks) {
    const uint64_t number = offset / k4K;
    offset += block.size;
    if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK && block.size == k4K) {
      const std::string reason = section_reason();
      if (!reason.empty()) return with_groups(reason);
      name = section_name_of(block.data);
      plain = bytes::load_u32(block.data + md::root_key_select_at) == 0;
      regions = 0;
      keys.clear();
      numbers.clear();
    } else if (plain && block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      aes_info.clear();
      VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info);
      regions += aes_info.size();
      keys.push_back(VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(aes_info));
      numbers.push_back(number);
    }
  }
  const std::string reason = section_reason();
  return reason.empty() ? groups : with_groups(reason);
}

// The engine's failure texts that say the key is wrong, in the words of the
// request; every other text stays as the check wrote it.
std::string engine_reason(const std::string& text, const VELMAR_ENCRYPTION_KEY_SOURCE& key) {
  auto starts = [&text](const char* head) { return text.rfind(head, 0) == 0; };
  if (starts("Fail to challenge ZEK")) return "the password does not open \"" + key.zek_file + "\"";
  if (starts("Fail to challenge the data because CRC mismatch")) {
    return "the key does not open the bitstream: the key challenge of its encrypted section fails (another key, "
           "or a wrong password of a .zek file of 144 bytes, which cannot check its password)";
  }
  if (starts("The bitstream is missing important information to support update mode")) {
    return text +
           ": key update needs the data-info blocks that a bitstream carries only when it was made with "
           "installation setting INI_BOOLEAN_9 on";
  }
  return text;
}

// The request's checks before anything is read: the key source, and for an
// encryption the update ratio and the key select (0 becomes the source's
// default).
key_choice check_request(const VELMAR_ENCRYPTION_KEY_SOURCE& key, uint32_t& key_select, uint32_t update_ratio,
                         uint8_t mode) {
  key_choice choice = choose_key(key, mode == kEncrypt);
  if (!choice.reason.empty() || mode != kEncrypt) return choice;
  choice.reason = VELMAR_MGR::check_encryption_request(choice.kind == key_kind::zek_file, key_select, update_ratio);
  if (key_select == 0 && choice.kind == key_kind::zek_file) key_select = 1;
  return choice;
}

// One run of the engine over the bytes, mode kEncrypt or kDecrypt.
std::string run_engine(const uint8_t* data, uint32_t size, std::vector<uint8_t>& output,
                       VELMAR_ENCRYPTION_KEY_SOURCE& key, uint32_t key_select, uint32_t update_ratio,
                       int thread_count, uint8_t mode) {
  output.clear();
  const key_choice choice = check_request(key, key_select, update_ratio, mode);
  if (!choice.reason.empty()) return choice.reason;
  if (data == nullptr || size < 2 * k4K || size % k4K != 0) {
    return MEM_DETAIL::stl_raw_sprintf(
        "a bitstream is a whole number of 4096-byte blocks, at least two, but this one has %u bytes",
        data == nullptr ? 0u : size);
  }
  uint32_t threads = thread_count < 0 ? 0 : static_cast<uint32_t>(thread_count);
  ZUL_COMMON::get_thread_count(threads, true);

  std::string reason;
  try {
    assertion_policy_scope policy(false);
    const std::string family = family_of(data, size, reason);
    if (!reason.empty()) return reason;
    {
      owned_block_list blocks;
      VELMAR_BITSTREAM_INFO info;
      ZUL_COMMON_XML_ENUM hash = ZUL_COMMON_XML_ENUM_SHA_256;
      std::vector<VELMAR_SECTION_SUMMARY> sections;
      VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(data, size, family, threads, blocks.list, info, hash, true, true,
                                                   &sections);
      if (mode == kDecrypt) reason = check_encrypted(blocks.list);
      if (reason.empty()) reason = check_signature_chains(sections, mode);
      if (reason.empty()) {
        reason = mode == kDecrypt ? check_decryption_key(blocks.list, choice.kind, key.key_string)
                                  : check_encryption_keying(blocks.list, update_ratio);
      }
    }
    if (!reason.empty()) return reason;
    // The engine reads the caller's text in place: no copy of a key string is made here.
    const std::string no_key;
    const std::string* source = &no_key;
    if (choice.kind == key_kind::zek_file) source = &key.zek_file;
    if (choice.kind == key_kind::key_string) source = &key.key_string;
    const velmar::secret_text password(key.password);
    owned_block_list result;
    {
      // The engine does the whole run while it is built; its destructor wipes its keys.
      VELMAR_BITSTREAM_ENCRYPTION engine(data, size, result.list, family, *source, key_select, update_ratio, threads,
                                         0, mode, nullptr, password);
    }
    size_t total = 0;
    size_t sections = 0;
    for (const VELMAR_BITSTREAM_BLOCK& block : result.list) {
      total += block.size;
      if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) ++sections;
    }
    // A lone CMF passes the engine untouched: nothing would have been done.
    if (sections == 0) {
      return mode == kEncrypt ? "the bitstream has no main section to encrypt"
                              : "the bitstream has no main section to decrypt";
    }
    output.reserve(total);
    for (const VELMAR_BITSTREAM_BLOCK& block : result.list) {
      output.insert(output.end(), block.data, block.data + block.size);
    }
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    reason = engine_reason(e.get_text(), key);
  } catch (const std::exception& e) {
    reason = engine_reason(e.what(), key);
  }
  if (!reason.empty()) output.clear();
  return reason;
}

// The file form: the input read and checked, the output refused when it is
// the input or the key file, written in one step when the run succeeded.
std::string run_engine_on_files(const std::string& input_rbf, const std::string& output_rbf,
                                VELMAR_ENCRYPTION_KEY_SOURCE& key, uint32_t key_select, uint32_t update_ratio,
                                int thread_count, uint8_t mode) {
  uint32_t select = key_select;
  const std::string request = check_request(key, select, update_ratio, mode).reason;
  if (!request.empty()) return request;
  if (output_rbf.empty()) return "no output file given";
  if (FIO_FILE_SYSTEM::same_file(input_rbf, output_rbf)) {
    return "the output \"" + output_rbf + "\" is the input \"" + input_rbf + "\"";
  }
  if (!key.zek_file.empty() && FIO_FILE_SYSTEM::same_file(key.zek_file, output_rbf)) {
    return "the output \"" + output_rbf + "\" is the encryption-key file \"" + key.zek_file + "\"";
  }
  std::vector<uint8_t> input;
  std::string reason = FIO_FILE_SYSTEM::read_file(input_rbf, kMaxBitstreamSize, "bitstream", input);
  if (!reason.empty()) return reason;
  std::vector<uint8_t> output;
  reason = run_engine(input.data(), static_cast<uint32_t>(input.size()), output, key, key_select, update_ratio,
                      thread_count, mode);
  if (!reason.empty()) return "\"" + input_rbf + "\": " + reason;
  return fio_write_file_atomically(output_rbf, output.data(), output.size());
}

// Wipes the caller's key texts when an entry point returns, whichever way.
struct wipe_on_return {
  VELMAR_ENCRYPTION_KEY_SOURCE& key;
  ~wipe_on_return() { key.wipe(); }
};

}  // namespace

VELMAR_ENCRYPTION_KEY_SOURCE::~VELMAR_ENCRYPTION_KEY_SOURCE() { wipe(); }

void VELMAR_ENCRYPTION_KEY_SOURCE::wipe() {
  for (std::string* text : {&password, &key_string}) {
    // The whole buffer: a short text lives inside the object.
    OPENSSL_cleanse(text->data(), text->capacity());
    text->clear();
  }
}

std::string VELMAR_MGR::encrypt_bitstream(const uint8_t* data, uint32_t size, std::vector<uint8_t>& output,
                                          VELMAR_ENCRYPTION_KEY_SOURCE& key, uint32_t key_select,
                                          uint32_t update_ratio, int thread_count) {
  const wipe_on_return wipe{key};
  return run_engine(data, size, output, key, key_select, update_ratio, thread_count, kEncrypt);
}

std::string VELMAR_MGR::encrypt_bitstream(const std::string& input_rbf, const std::string& output_rbf,
                                          VELMAR_ENCRYPTION_KEY_SOURCE& key, uint32_t key_select,
                                          uint32_t update_ratio, int thread_count) {
  const wipe_on_return wipe{key};
  return run_engine_on_files(input_rbf, output_rbf, key, key_select, update_ratio, thread_count, kEncrypt);
}

std::string VELMAR_MGR::decrypt_bitstream(const uint8_t* data, uint32_t size, std::vector<uint8_t>& output,
                                          VELMAR_ENCRYPTION_KEY_SOURCE& key, int thread_count) {
  const wipe_on_return wipe{key};
  return run_engine(data, size, output, key, 0, 0, thread_count, kDecrypt);
}

std::string VELMAR_MGR::check_encryption_request(bool key_chain, uint32_t key_select, uint32_t update_ratio) {
  const key_kind kind = key_chain ? key_kind::zek_file : key_kind::key_string;
  if (key_select == 0 && key_chain) key_select = 1;
  std::string reason = check_update_ratio(update_ratio);
  if (reason.empty()) reason = check_key_select(key_select, kind);
  return reason;
}

std::string VELMAR_MGR::decrypt_bitstream(const std::string& input_rbf, const std::string& output_rbf,
                                          VELMAR_ENCRYPTION_KEY_SOURCE& key, int thread_count) {
  const wipe_on_return wipe{key};
  return run_engine_on_files(input_rbf, output_rbf, key, 0, 0, thread_count, kDecrypt);
}
