// Reference computations for the encryption tests, made straight with
// OpenSSL (never through the code under test), and small byte helpers.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace aes_reference {

using bytes = std::vector<uint8_t>;

// Two characters make each byte, read in base 16. A lone last character of an odd-length text is
// dropped, so "ABC" gives the single byte 0xAB.
inline bytes from_hex(const std::string& text) {
  bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Upper-case digits with the high nibble first, so the byte 0x5C becomes "5C" and n bytes give 2n
// characters.
inline std::string to_hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}
inline std::string to_hex(const bytes& b) { return to_hex(b.data(), b.size()); }

// The argument is taken by value, so the caller's vector is left as it was and the reversed copy
// is returned.
inline bytes reversed(bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

inline bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Values wrap modulo 256, so sequence(3, 0xFE) gives FE FF 00.
inline bytes sequence(size_t size, uint8_t first = 0) {
  bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(first + i);
  return out;
}

// The key length picks the AES variant. Any size other than 16 or 24 bytes falls through to
// AES-256, and the same holds for ctr_cipher below.
inline const EVP_CIPHER* ecb_cipher(size_t key_size) {
  return key_size == 16 ? EVP_aes_128_ecb() : key_size == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}
inline const EVP_CIPHER* ctr_cipher(size_t key_size) {
  return key_size == 16 ? EVP_aes_128_ctr() : key_size == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}

// Padding is switched off, so ECB input must be whole 16-byte blocks or the final step fails its
// EXPECT. The output gets 16 spare bytes for the final step and is then cut to n1 + n2. An empty
// iv passes null. Failures are only reported through EXPECT, so the test goes on with whatever
// came back.
inline bytes run_cipher(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& in,
                        bool encrypt = true) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(in.size() + 16);
  int n1 = 0;
  int n2 = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// Standard AES-ECB and big-endian AES-CTR.
inline bytes ecb(const bytes& key, const bytes& in) { return run_cipher(ecb_cipher(key.size()), key, {}, in); }
inline bytes ctr(const bytes& key, const bytes& iv, const bytes& in) {
  return run_cipher(ctr_cipher(key.size()), key, iv, in);
}

inline bytes hmac256(const bytes& key, const bytes& data) {
  bytes out(32);
  unsigned n = 0;
  // The digest length written to n is not checked, because SHA-256 always fills the 32 bytes.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
  return out;
}

inline bytes sha256(const bytes& data) {
  bytes out(32);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// Derives a 32-byte key with HMAC-SHA-256 as the PRF.
inline bytes pbkdf2(const std::string& password, const bytes& salt, int iterations) {
  bytes out(32);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                    iterations, EVP_sha256(), 32, out.data());
  return out;
}

// Copies size bytes starting at p into a new vector.
inline bytes of(const uint8_t* p, size_t size) { return bytes(p, p + size); }

}  // namespace aes_reference
