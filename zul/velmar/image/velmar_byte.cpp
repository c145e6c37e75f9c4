// velmar_byte: the shared byte buffer.
#include "velmar/image/velmar_byte.h"

#include <openssl/crypto.h>

#include <cstring>

#include "velmar/core/velmar_unit.h"

VELMAR_BYTE::VELMAR_BYTE(uint32_t s, uint8_t fill, bool is_tracked) : tracked(is_tracked) {
  VELMAR_CHECK(s > 0, "s > 0");
  resize(s);
  std::memset(data, fill, size);
}

VELMAR_BYTE::~VELMAR_BYTE() {
  // A destructor must not throw: a half-set buffer or a tracker mismatch (a
  // caller's bug, already reported) leaves the array alone.
  try {
    if (data != nullptr && size > 0) release();
  } catch (...) {
  }
}

bool VELMAR_BYTE::is_valid() const {
  if (data != nullptr && size > 0) return true;
  VELMAR_CHECK(data == nullptr && size == 0, "data == NULL && size == 0");
  return false;
}

void VELMAR_BYTE::release() {
  if (!is_valid()) return;
  bool owned = !tracked || VELMAR_SETTING_MGR::delete_mem_ptr(data, true, __FILE__, __LINE__);
  if (owned) {
    OPENSSL_cleanse(data, size);
    delete[] data;
  }
  data = nullptr;
  size = 0;
}

void VELMAR_BYTE::resize(uint32_t len) {
  release();
  if (len == 0) return;
  data = new (VELMAR_ZERO_TAG{}) uint8_t[len];
  size = len;
  if (tracked) VELMAR_TRACK_ARRAY(data);
}

void VELMAR_BYTE::write(const uint8_t* d, uint32_t s, uint32_t i) {
  VELMAR_CHECK(d != nullptr && s > 0, "d != NULL && s > 0");
  VELMAR_CHECK(i < size, "i < size");
  VELMAR_CHECK(static_cast<uint64_t>(i) + s <= size, "(i + s) <= size");
  std::memcpy(data + i, d, s);
}
