// ccert_test_support: compact certificates for tests, made by the script
// bridge stand-in from a signing key written as a PEM file and the content
// of an engineering certificate's embedded descriptor laid out in the test.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "zul_python.h"

namespace ccert_test {

// Writes a new P-384 private key to `path` as PEM.
inline void write_pem_key(const std::string& path) {
  EVP_PKEY* key = EVP_EC_gen("P-384");
  BIO* bio = BIO_new_file(path.c_str(), "w");
  const bool written = key != nullptr && bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0,
                                                                                      nullptr, nullptr) == 1;
  BIO_free(bio);
  EVP_PKEY_free(key);
  if (!written) throw std::runtime_error("cannot write the test key " + path);
}

// The 520 bytes from byte 16 of an engineering certificate: the embedded
// descriptor's magic, byte count 520, version word, flag word, identity
// count, UID bytes 0xA1.., root-key hash bytes `root_hash` (when non-zero)
// and `identities` identities patterned by their number; the CRC word at its
// end is left for the maker.
inline std::vector<uint8_t> engineering_content(uint32_t flag, uint32_t identities, uint8_t root_hash = 0,
                                                uint32_t version = 0) {
  std::vector<uint8_t> content(520, 0);
  bytes::store_u32(&content[0], 0x97566593);
  bytes::store_u32(&content[8], 520);
  bytes::store_u32(&content[32], version);
  bytes::store_u32(&content[36], flag);
  bytes::store_u32(&content[40], identities);
  for (uint32_t i = 0; i < 8; ++i) content[64 + i] = static_cast<uint8_t>(0xA1 + i);
  for (uint32_t i = 0; i < 64 && root_hash != 0; ++i) content[128 + i] = root_hash;
  for (uint32_t n = 0; n < identities && n < 8; ++n) {
    for (uint32_t i = 0; i < 32; ++i) content[240 + 32 * n + i] = static_cast<uint8_t>(16 * n + i);
  }
  return content;
}

// A compact certificate of `type` over `content`, signed with the PEM key.
inline std::vector<uint8_t> make(uint32_t type, const std::vector<uint8_t>& content, const std::string& pem,
                                 const std::string& zky = "") {
  uint32_t size = 0;
  uint8_t* cert = ZUL_PYTHON_MGR::generate_compact_cert(size, 0, type, content.data(),
                                                        static_cast<uint32_t>(content.size()), zky, pem);
  if (cert == nullptr) throw std::runtime_error("the stand-in made no compact certificate");
  std::vector<uint8_t> bytes(cert, cert + size);
  delete[] cert;
  return bytes;
}

}  // namespace ccert_test
