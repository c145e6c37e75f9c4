// velmar_bitstream_signing: ECDSA signature chains and the certificate
// services built on them. VELMAR_SIGNATURE_CHAIN reads a key chain (a ".zky"
// file, or a chain taken from a signature descriptor together with the block
// it signs), checks every entry, verifies every signature and summarises the
// chain with its fuse value. VELMAR_BITSTREAM_SIGNING writes the root-key fuse
// information of a key chain and the unsigned 8 KB CERT image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/signing/velmar_signing_key.h"

namespace velmar {
class byte_cursor;
// Name of a CERT image's flag word ("RMA", "ENGINEERING", "UNLOCKING",
// "DEBUG"); empty when CERT images do not support it.
std::string cert_flag_name(uint32_t flag);
}

// An entry header as read from a chain.
struct VELMAR_SIGNATURE_ENTRY_INFO {
  uint32_t magic_num = 0;
  uint32_t length = 0;
  uint32_t data_length = 0;
  uint32_t signature_length = 0;
  uint32_t sha_length = 0;
  uint32_t root_hash_select_or_reserved = 0;
};

// The summary of a chain.
struct VELMAR_SIGNATURE_CHAIN_INFO {
  uint32_t permission = 0xFFFFFFFF;  // AND of every key's permission bits
  uint32_t curve_magic_num = 0;
  uint32_t curve_size = 0;  // coordinate bytes, 32 or 48
  int32_t nid = 0;          // OpenSSL NID of the curve
  uint32_t root_public_key_hash = 0;
  uint32_t root_hash_select_or_reserved = 0;
  uint32_t public_key_selection = 0;
  std::string public_key_hash;   // fuse text: the root-key digest as 8 or 12 words "%08X"
  std::string cancel_id_string;  // cancel IDs other than 0xFFFFFFFF, "%d" joined by ", "
  bool multi_root = false;
  uint32_t entries = 0;  // entries read, root included
  std::vector<uint32_t> cancel_ids;
  std::vector<uint32_t> multiroot_addresses;
};

// What the root entry's kind fixes for the whole chain.
struct VELMAR_SIGNATURE_CHAIN_PARAM {
  uint32_t public_key_magic_num = 0;
  std::vector<uint32_t> curve_magic_nums;  // allowed curves
};

class VELMAR_SIGNATURE_CHAIN {
 public:
  // Reads a chain held in memory (exactly `size` bytes). `block0` is the first
  // 4 KB block of the signed section, needed when the chain ends with a final
  // entry. Messages print at `indentation` (-1: column 0).
  VELMAR_SIGNATURE_CHAIN(const uint8_t* data, uint32_t size, const uint8_t* block0, bool verbose, int32_t indentation);
  // Reads a ".zky" file. A file that cannot be read or whose size is not 1 to
  // 3744 bytes in steps of 8 leaves the chain empty (is_valid false).
  VELMAR_SIGNATURE_CHAIN(const std::string& zky, bool verbose, int32_t indentation);
  ~VELMAR_SIGNATURE_CHAIN();
  VELMAR_SIGNATURE_CHAIN(const VELMAR_SIGNATURE_CHAIN&) = delete;
  VELMAR_SIGNATURE_CHAIN& operator=(const VELMAR_SIGNATURE_CHAIN&) = delete;

  // A key-chain file was read and left its last public key.
  bool is_valid() const { return m_key != nullptr && m_data != nullptr && m_size != 0; }
  // No key is held: the chain ended with a final entry, or nothing was read.
  bool check_zky() const { return m_key == nullptr; }
  // The chain's last public key, the one it hands on to what it signs; null
  // when the chain ended with a final entry or nothing was read.
  const VELMAR_PUBLIC_SIGNING_KEY* get_last_key() const { return m_key.get(); }
  const VELMAR_SIGNATURE_CHAIN_INFO* get_info() const { return &m_info; }

  // Byte size of the chain at `data` (`size` bytes available) that has
  // `entries` entries, the last a final entry, or with -1 that ends at its
  // first final entry.
  static uint32_t get_chain_size(const uint8_t* data, uint32_t size, int32_t entries);

 private:
  // Every read goes through `chain`, a cursor over the whole chain, at
  // absolute offsets; each entry is known to lie inside it before its
  // contents are read.
  void parse(const uint8_t* data, uint32_t size, bool verbose, int32_t indentation, const uint8_t* block0);
  static void read_entry_info(velmar::byte_cursor& chain, uint32_t& offset, VELMAR_SIGNATURE_ENTRY_INFO& entry_info);
  static void check_entry_info(bool first, bool last, const VELMAR_SIGNATURE_ENTRY_INFO& entry_info);
  void set_root_entry_kind(uint32_t magic_num);
  // The root entry, in the steps below: the summary must still be empty; the
  // root-key digest gives the fuse value; a multi-root entry's records are
  // walked; the selected root record gives the first key.
  velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> parse_root_entry(velmar::byte_cursor& chain, uint32_t& offset,
                                                                  uint32_t data_length, bool verbose,
                                                                  int32_t indentation);
  void require_fresh_info() const;
  void read_root_digest(velmar::byte_cursor& chain, uint32_t offset, uint32_t data_length, int32_t indentation);
  void walk_root_records(velmar::byte_cursor& chain, uint32_t offset, uint32_t data_length, bool verbose,
                         int32_t indentation);
  velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> make_selected_root_key(velmar::byte_cursor& chain, uint32_t offset,
                                                                        uint32_t data_length, bool verbose,
                                                                        int32_t indentation);
  velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> parse_public_key_entry(velmar::byte_cursor& chain, uint32_t& offset,
                                                                        uint32_t data_length, bool verbose,
                                                                        int32_t indentation);
  void verify_entry_signature(velmar::byte_cursor& chain, uint32_t& offset, const VELMAR_PUBLIC_SIGNING_KEY& key,
                              uint32_t signature_length, uint32_t signed_size, const uint8_t* signed_data,
                              int32_t indentation) const;
  void add_cancel_id(uint32_t cancel_id);

  std::string m_filename;
  velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> m_key;  // the last key of a chain without a final entry
  std::unique_ptr<uint8_t[]> m_data;                      // the key-chain file read
  uint32_t m_size = 0;
  VELMAR_SIGNATURE_CHAIN_INFO m_info;
  VELMAR_SIGNATURE_CHAIN_PARAM m_param;
};

// The short-lived signing object of one certificate request: it writes the
// fuse information of a key chain or a CERT image to its output file, and
// holds an optional pass phrase read from a pass-phrase file.
class VELMAR_BITSTREAM_SIGNING {
 public:
  // `output_file` may be empty (then the fuse service writes no file);
  // `passphrase_file` may be empty.
  VELMAR_BITSTREAM_SIGNING(const std::string& output_file, const std::string& passphrase_file);
  ~VELMAR_BITSTREAM_SIGNING();
  VELMAR_BITSTREAM_SIGNING(const VELMAR_BITSTREAM_SIGNING&) = delete;
  VELMAR_BITSTREAM_SIGNING& operator=(const VELMAR_BITSTREAM_SIGNING&) = delete;

  // Wipes the pass phrase held and reads the one of the file: the rest of a
  // first line that begins with "Pass phrase: " (none otherwise). It is kept,
  // never handed out, and wiped when replaced or destroyed.
  void read_pass_phrase(const std::string& passphrase_file);
  // Reads the key chain's root-key fuse value. With `fuse` given, returns it
  // as a new array (the caller frees it with delete[]) of 32 or 48 bytes in
  // `*size`, or null and 0 when the chain cannot be read; writes the fuse text
  // file when the output path is not empty.
  void write_zky_fuse_info(const std::string& zky, uint8_t** fuse, uint32_t* size);
  // The fuse value a chain's fuse text (VELMAR_SIGNATURE_CHAIN_INFO's
  // public_key_hash) stands for: a new array (delete[]) of its 32 or 48
  // bytes, the size in `size`.
  static uint8_t* get_fuse_value(const std::string& fuse_info, uint32_t& size);
  // Builds the unsigned 8192-byte CERT image and writes it to the output file.
  void write_cert(const uint8_t* uid, uint32_t uid_size, uint32_t cert_flag, const uint8_t* challenge,
                  std::vector<uint8_t*> device_ids, uint32_t device_id_size, bool public_flag,
                  const std::string& family);

 private:
  std::string m_output_file;
  velmar::secret_text m_passphrase;
};
