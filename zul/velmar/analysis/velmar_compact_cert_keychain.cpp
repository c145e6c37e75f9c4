// velmar_compact_cert_keychain: the slot of the interface's compact-certificate
// key-chain check that the analyser asks (see the header for why the call
// goes up and who fills the slot).
#include "velmar/analysis/velmar_compact_cert_keychain.h"

#include <atomic>

#include "velmar/core/velmar_unit.h"

namespace {

// Constant-initialised, so a registration object of any unit may fill it
// during start-up whatever the order of the units.
std::atomic<velmar::compact_cert_keychain_check_fn> g_check{nullptr};

}  // namespace

velmar::compact_cert_keychain_check_fn velmar::register_compact_cert_keychain_check(
    compact_cert_keychain_check_fn check) {
  return g_check.exchange(check);
}

bool velmar::check_compact_cert_keychain(const uint8_t* content, uint32_t content_size) {
  const compact_cert_keychain_check_fn check = g_check.load();
  if (check == nullptr) {
    VELMAR_FAIL("No compact-certificate key-chain check is registered: the analyser needs the interface "
                "(api/velmar_mgr_ccert.cpp), which this program was linked without");
  }
  return check(content, content_size);
}
