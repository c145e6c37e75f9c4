// velmar_mgr_ccert: the compact-certificate members of VELMAR_MGR. The
// certificates themselves are made and their key chains checked by the
// script bridge; these members check what they hand over.
#include "velmar/api/velmar_mgr.h"

#include "velmar/analysis/velmar_compact_cert_keychain.h"
#include "wux_fio.h"
#include "wux_msg.h"
#include "zul_common.h"
#include "zul_python.h"
#include "velmar/core/velmar_unit.h"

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
                                           uint32_t content_size, std::string zky, std::string pem) {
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
  return ZUL_PYTHON_MGR::generate_compact_cert(size, first, second, content, content_size, zky, pem);
}
