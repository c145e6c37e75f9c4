// velmar_mgr: VELMAR_MGR, the static class through which hosts and the
// stand-alone program make, inspect and patch bitstreams. Its members are
// kept in one source unit per topic (velmar_mgr_<topic>.cpp).
#pragma once

#include <cstdint>

#include "velmar.h"

class VELMAR_EXPORT VELMAR_MGR {
 public:
  VELMAR_MGR() = delete;

  // The script bridge's verdict on the key chain of a compact certificate:
  // true when it verifies. `content` must be given and `content_size` a
  // non-zero multiple of 8, else the internal error (whatever the assertion
  // policy).
  static bool verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size);
};
