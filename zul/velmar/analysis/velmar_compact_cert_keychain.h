// velmar_compact_cert_keychain: the one call the analyser makes above its
// layer: the key-chain check of a compact certificate.
//
// Upward call: analysis -> api. A compact certificate's key chain is checked
// by the suite's script bridge, and the interface's entry point
// VELMAR_MGR::verify_compact_cert_keychain is the one place that hands a
// certificate over to it (with its own check of what it hands over). The
// analyser, below the interface, asks that entry point for the verdict that
// becomes the certificate record's `signed` flag. The interface registers the
// entry point here at start-up, by a static registration object in
// api/velmar_mgr_ccert.cpp; the static archive's users link that unit in
// through the symbol velmar_link_compact_cert_keychain_check
// (zul/velmar/CMakeLists.txt). A check with nothing registered is an
// internal error.
#pragma once

#include <cstdint>

#include "velmar/core/velmar.h"

namespace velmar {

// True when the key chain of the compact certificate verifies.
using compact_cert_keychain_check_fn = bool (*)(const uint8_t* content, uint32_t content_size);

// Registers the check (the interface does, once, before any request) and
// returns the one registered before (tests put it back after a null one).
compact_cert_keychain_check_fn register_compact_cert_keychain_check(
    compact_cert_keychain_check_fn check);

// The registered check's verdict on the certificate; an internal error when
// none is registered.
bool check_compact_cert_keychain(const uint8_t* content, uint32_t content_size);

// The registration object of the registering unit.
struct compact_cert_keychain_check_registration {
  explicit compact_cert_keychain_check_registration(compact_cert_keychain_check_fn check) {
    register_compact_cert_keychain_check(check);
  }
};

}  // namespace velmar
