// zul_common: the digest chosen by its size, for formats that name the digest
// by its length (signature records, key chains).
#include "zul_common.h"

uint8_t* ZUL_COMMON::get_block_sha(const uint8_t* data, uint64_t size, uint32_t digest_size) {
  switch (digest_size) {
    case 32:
      return get_block_sha256(data, size);
    case 48:
      return get_block_sha384(data, size);
    case 64:
      return get_block_sha512(data, size);
    default:
      return nullptr;
  }
}
