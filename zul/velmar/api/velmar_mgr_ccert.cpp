// velmar_mgr_ccert: the compact-certificate members of VELMAR_MGR. The
// certificates themselves are made and checked by the script bridge; these
// members check what they hand over. A key chain is read by the same reader
// as the fuse information before it is carried, so that a certificate never
// holds a chain that nobody can verify, and the bridge reads the chain a
// certificate carries with that reader too (registered here), so that the
// key that signed is checked against the chain's last key. The root-key fuse
// value of a carried chain comes from that reader as well, as a ".zky"
// file's does.
#include "velmar/api/velmar_mgr.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cinttypes>
#include <string>
#include <utility>
#include <vector>

#include "velmar/analysis/velmar_compact_cert_keychain.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/signing/velmar_bitstream_signing.h"
#include "wux_fio.h"
#include "wux_msg.h"
#include "wux_thr.h"
#include "zul_common.h"
#include "zul_python.h"
#include "velmar/core/velmar_unit.h"

namespace {

constexpr uint64_t kLongestKeyChain = velmar::signature_chain::max_size;

// The key chain of a ".zky" file, read and verified entry by entry: a file
// that is not a regular file of 8 to 3744 bytes in steps of 8, a chain whose
// entries or signatures fail their checks, or one that ends with a final
// entry instead of a public key is an internal error.
void check_key_chain(const std::string& zky) {
  uint64_t size = 0;
  const std::string reason = FIO_FILE_SYSTEM::check_input(zky, kLongestKeyChain, "key chain", &size);
  VELMAR_CHECK_F(reason.empty(), "%s", reason.c_str());
  VELMAR_CHECK_F(size > 0 && size % 8 == 0,
                 "Key chain \"%s\" has %" PRIu64 " bytes, but a key chain has 8 to 3744 bytes in steps of 8",
                 zky.c_str(), size);
  const VELMAR_SIGNATURE_CHAIN chain(zky, false, 0);
  VELMAR_CHECK_F(chain.is_valid(), "Key chain \"%s\" cannot be read or does not end with a public key", zky.c_str());
}

// The key chain a compact certificate carries, read by the reader of
// check_key_chain from memory: its last public key as DER and its root's
// fuse text.
struct carried_chain {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  std::vector<uint8_t> public_key;
  std::string root_fuse_text;
};

uint32_t read_carried_chain(void* argument) {
  carried_chain& carried = *static_cast<carried_chain*>(argument);
  const velmar::quiet_signing_messages quiet;
  const VELMAR_SIGNATURE_CHAIN chain(carried.data, carried.size, nullptr, false, -1);
  const VELMAR_PUBLIC_SIGNING_KEY* last = chain.get_last_key();
  if (last == nullptr || last->get_ec_key() == nullptr) return 0;
  unsigned char* der = nullptr;
  const int der_size = i2d_PUBKEY(static_cast<EVP_PKEY*>(last->get_ec_key()), &der);
  if (der_size <= 0) return 0;
  carried.public_key.assign(der, der + der_size);
  OPENSSL_free(der);
  carried.root_fuse_text = chain.get_info()->public_key_hash;
  return 1;
}

// Reads a key chain held in memory into `carried`. It gives a verdict and
// nothing else: it prints nothing, and it runs as a worker, so that a chain
// failing one of the reader's checks only throws, here, and never meets the
// failure policy (freeing every tracked block, ending the program), which
// the caller of a verdict, an analysis perhaps, must not meet.
bool read_chain_in_memory(const uint8_t* data, uint32_t size, carried_chain& carried) {
  if (data == nullptr || size == 0 || size % 8 != 0 || size > kLongestKeyChain) return false;
  carried.data = data;
  carried.size = size;
  try {
    return thr_run_as_worker(&read_carried_chain, &carried) == 1;
  } catch (...) {
    return false;  // one of the reader's checks failed: the chain does not verify
  }
}

// The script bridge's reader of key chains (ZUL_PYTHON_MGR::key_chain_reader).
bool read_key_chain_last_key(const uint8_t* data, uint32_t size, std::vector<uint8_t>& public_key) {
  public_key.clear();
  carried_chain carried;
  if (!read_chain_in_memory(data, size, carried)) return false;
  public_key = std::move(carried.public_key);
  return true;
}

struct key_chain_reader_registration {
  key_chain_reader_registration() { ZUL_PYTHON_MGR::set_key_chain_reader(&read_key_chain_last_key); }
  ~key_chain_reader_registration() { ZUL_PYTHON_MGR::set_key_chain_reader(nullptr); }
};
const key_chain_reader_registration s_key_chain_reader_registration;

}  // namespace

bool VELMAR_MGR::verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size) {
  // Reported directly: the assertion policy does not apply to this check.
  if (!(content != nullptr && content_size > 0 && (content_size % 8) == 0)) {
    MSG_INTERNAL_ERROR::report("content != nullptr && content_size > 0 && (content_size % 8) == 0", "VELMAR",
                               __FILE__, __LINE__);
  }
  return ZUL_PYTHON_MGR::verify_compact_cert_keychain(content, content_size);
}

uint8_t* VELMAR_MGR::get_compact_cert_fuse_info(const uint8_t* content, uint32_t content_size, uint32_t& size) {
  size = 0;
  std::vector<uint8_t> chain;
  carried_chain carried;
  if (!ZUL_PYTHON_MGR::get_compact_cert_key_chain(content, content_size, chain) ||
      !read_chain_in_memory(chain.data(), static_cast<uint32_t>(chain.size()), carried) ||
      carried.root_fuse_text.empty()) {
    return nullptr;
  }
  return VELMAR_BITSTREAM_SIGNING::get_fuse_value(carried.root_fuse_text, size);
}

namespace {

// The analyser checks the key chains of the compact certificates it reads
// through this entry point (analysis/velmar_compact_cert_keychain.h).
const velmar::compact_cert_keychain_check_registration s_keychain_check_registration(
    &VELMAR_MGR::verify_compact_cert_keychain);

}  // namespace

// Named by the static archive's link options, so that every program linked
// with the archive has this unit, and so the registration above.
extern "C" const int velmar_link_compact_cert_keychain_check = 1;

uint8_t* VELMAR_MGR::generate_compact_cert(uint32_t& size, uint32_t first, uint32_t second, const uint8_t* content,
                                           uint32_t content_size, std::string zky, std::string pem,
                                           std::string* error) {
  size = 0;
  if (error != nullptr) error->clear();
  // Reported directly: the assertion policy does not apply to this check.
  if (!(content != nullptr && content_size > 0 && (content_size % 8) == 0)) {
    MSG_INTERNAL_ERROR::report("content != nullptr && content_size > 0 && (content_size % 8) == 0", "VELMAR",
                               __FILE__, __LINE__);
    return nullptr;
  }
  VELMAR_CHECK(zky.empty() || (ZUL_COMMON::match_extension(zky, {".zky"}) != 0 && FIO_FILE_SYSTEM::exists(zky)),
               "zky.empty() || (ZUL_COMMON::match_extension(zky.c_str(), { \".zky\" }) && "
               "FIO_FILE_SYSTEM::exists(zky.c_str()))");
  VELMAR_CHECK(pem.empty() || (ZUL_COMMON::match_extension(pem, {".pem"}) != 0 && FIO_FILE_SYSTEM::exists(pem)),
               "pem.empty() || (ZUL_COMMON::match_extension(pem.c_str(), { \".pem\" }) && "
               "FIO_FILE_SYSTEM::exists(pem.c_str()))");
  if (!zky.empty()) check_key_chain(zky);
  return ZUL_PYTHON_MGR::generate_compact_cert(size, first, second, content, content_size, zky, pem, error);
}
