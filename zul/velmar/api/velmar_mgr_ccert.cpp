// velmar_mgr_ccert: the compact-certificate members of VELMAR_MGR. The
// certificates themselves are made and their key chains checked by the
// script bridge; these members check what they hand over.
#include "velmar_mgr.h"

#include "wux_msg.h"
#include "zul_python.h"
#include "velmar_unit.h"

bool VELMAR_MGR::verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size) {
  // Reported directly: the assertion policy does not apply to this check.
  if (!(content != nullptr && content_size > 0 && (content_size % 8) == 0)) {
    MSG_INTERNAL_ERROR::report("content != nullptr && content_size > 0 && (content_size % 8) == 0", "VELMAR",
                               __FILE__, __LINE__);
  }
  return ZUL_PYTHON_MGR::verify_compact_cert_keychain(content, content_size);
}
