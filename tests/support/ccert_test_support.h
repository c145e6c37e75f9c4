// ccert_test_support: compact certificates for tests, made by the script
// bridge stand-in from a signing key written as a PEM file, the key chain
// written beside it, and the content of an engineering certificate's
// embedded descriptor laid out in the test; and certificates laid out by
// hand, for the ones the bridge refuses to make.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "signing_test_keys.h"
#include "zul_python.h"

namespace ccert_test {

// The key chain that write_pem_key writes beside the key file `pem`: the
// same path with ".zky" in place of its last four characters.
inline std::string chain_of(const std::string& pem) { return pem.substr(0, pem.size() - 4) + ".zky"; }

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write the test file " + path);
}

// Writes a new P-384 private key to `pem` (a name ending in ".pem") as PEM,
// and beside it, at chain_of(pem), a key chain that ends with its public
// key: a new root key's entry, then this key signed by the root. Returns the
// chain's bytes. Certificates signed with the key and carrying the chain
// verify.
inline std::vector<uint8_t> write_pem_key(const std::string& pem) {
  const signing_test::test_key root(NID_secp384r1);
  const signing_test::test_key key(NID_secp384r1);
  const std::string text = key.pem("ec");
  write_bytes(pem, std::vector<uint8_t>(text.begin(), text.end()));
  const std::vector<uint8_t> chain = signing_test::concat(
      {signing_test::single_root_entry(root), signing_test::public_key_entry(key, root, false, 0xFFFFFFFF, ~0u)});
  write_bytes(chain_of(pem), chain);
  return chain;
}

// The bytes of the key chain beside the key file `pem`.
inline std::vector<uint8_t> chain_bytes(const std::string& pem) {
  std::ifstream in(chain_of(pem), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// A compact certificate of `type` over `content`, signed with the PEM key
// and carrying the key chain `zky` ("" carries none: such a certificate is
// made, but never verifies).
inline std::vector<uint8_t> make_carrying(uint32_t type, const std::vector<uint8_t>& content, const std::string& pem,
                                          const std::string& zky) {
  uint32_t size = 0;
  std::string error;
  uint8_t* cert = ZUL_PYTHON_MGR::generate_compact_cert(size, 0, type, content.data(),
                                                        static_cast<uint32_t>(content.size()), zky, pem, &error);
  if (cert == nullptr) throw std::runtime_error("the stand-in made no compact certificate: " + error);
  std::vector<uint8_t> bytes(cert, cert + size);
  delete[] cert;
  return bytes;
}

// The same, carrying the key chain written beside the key (write_pem_key):
// a certificate that verifies.
inline std::vector<uint8_t> make(uint32_t type, const std::vector<uint8_t>& content, const std::string& pem) {
  return make_carrying(type, content, pem, chain_of(pem));
}

// A certificate laid out by hand, for the ones the bridge will not make: the
// bytes of `model` before its key chain (the header and content; the chain
// offset is the word at 4), the chain magic with the length and bytes of
// `chain`, the length and DER bytes of the public key of the private key in
// `pem`, and the final entry: its magic, then the length and bytes of that
// key's ECDSA signature over the SHA-384 of every byte before the magic;
// each counted part (its length word and bytes) zero-padded to a multiple of
// 8 bytes.
inline std::vector<uint8_t> by_hand(const std::vector<uint8_t>& model, const std::vector<uint8_t>& chain,
                                    const std::string& pem) {
  BIO* bio = BIO_new_file(pem.c_str(), "r");
  EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  const velmar::ossl_ptr<EVP_PKEY> owner(key);
  if (key == nullptr) throw std::runtime_error("cannot read the test key " + pem);
  unsigned char* der = nullptr;
  const int der_size = i2d_PUBKEY(key, &der);
  const std::vector<uint8_t> public_key(der, der + (der_size > 0 ? der_size : 0));
  OPENSSL_free(der);

  std::vector<uint8_t> cert(model.begin(), model.begin() + bytes::load_u32(&model[4]));
  auto word = [&](uint32_t value) {
    cert.resize(cert.size() + 4);
    bytes::store_u32(&cert[cert.size() - 4], value);
  };
  auto counted = [&](const std::vector<uint8_t>& part) {
    const size_t start = cert.size();
    word(static_cast<uint32_t>(part.size()));
    cert.insert(cert.end(), part.begin(), part.end());
    cert.resize(start + (4 + part.size() + 7) / 8 * 8, 0);
  };
  word(0x4E494843);
  counted(chain);
  counted(public_key);
  const velmar::ossl_ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  size_t signature_size = 0;
  if (ctx == nullptr || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha384(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &signature_size, cert.data(), cert.size()) != 1) {
    throw std::runtime_error("cannot sign with the test key " + pem);
  }
  std::vector<uint8_t> signature(signature_size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &signature_size, cert.data(), cert.size()) != 1) {
    throw std::runtime_error("cannot sign with the test key " + pem);
  }
  signature.resize(signature_size);
  word(0x4C4E4946);
  counted(signature);
  return cert;
}

}  // namespace ccert_test
