// velmar_mgr_ccert: the compact-certificate members of VELMAR_MGR. The
// certificates themselves are made and their key chains checked by the
// script bridge; these members check what they hand over. A key chain is
// read by the same reader as the fuse information before it is carried, so
// that a certificate never holds a chain that nobody can verify.
#include "velmar/api/velmar_mgr.h"

#include <cinttypes>

#include "velmar/analysis/velmar_compact_cert_keychain.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/signing/velmar_bitstream_signing.h"
#include "wux_fio.h"
#include "wux_msg.h"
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

}  // namespace

bool VELMAR_MGR::verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size) {
  // Reported directly: the assertion policy does not apply to this check.
  if (!(content != nullptr && content_size > 0 && (content_size % 8) == 0)) {
    MSG_INTERNAL_ERROR::report("content != nullptr && content_size > 0 && (content_size % 8) == 0", "VELMAR",
                               __FILE__, __LINE__);
  }
  return ZUL_PYTHON_MGR::verify_compact_cert_keychain(content, content_size);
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
