// zul_python_zek: the root key of an encryption-key file. The file format
// belongs to the library, which registers its reader here at load, so the
// bridge itself never parses key files; it only hands the key out in the
// array its callers expect and wipes its own copy.
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <new>

#include "zul_python.h"

namespace {

constexpr uint32_t kRootKeySize = 32;

std::atomic<ZUL_PYTHON_MGR::zek_root_key_reader> s_reader{nullptr};

// The bridge's own buffer for the key, wiped whatever way the call ends.
struct wiped_key {
  uint8_t bytes[kRootKeySize] = {};
  ~wiped_key() { OPENSSL_cleanse(bytes, sizeof(bytes)); }
};

}  // namespace

ZUL_PYTHON_MGR::zek_root_key_reader ZUL_PYTHON_MGR::set_zek_root_key_reader(zek_root_key_reader reader) {
  return s_reader.exchange(reader);
}

uint8_t* ZUL_PYTHON_MGR::get_zek_root_key(const std::string& zek_file, uint32_t& size, const std::string& text) {
  size = 0;
  const zek_root_key_reader reader = s_reader.load();
  if (reader == nullptr) return nullptr;
  wiped_key key;
  if (!reader(zek_file, text, key.bytes)) return nullptr;
  auto* result = new (std::nothrow) uint8_t[kRootKeySize];
  if (result == nullptr) return nullptr;
  std::memcpy(result, key.bytes, kRootKeySize);
  size = kRootKeySize;
  return result;
}
