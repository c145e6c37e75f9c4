// zek_test_file: encryption-key files (".zek") built from their fields in
// tests, encrypted with OpenSSL directly (never through the code under test).
#pragma once

#include <cstdint>
#include <string>

#include "aes_reference.h"
#include "velmar/core/velmar.h"

namespace zek_test {

using aes_reference::bytes;

inline constexpr int kIterations = 10;
inline const std::string kPassword = "correct horse battery";

// The fields of a ".zek" file; build() encrypts them as the format says:
// AES-256-CTR under PBKDF2(password, salt) swizzled by type 2 (the default
// of hidden integer setting 0), each field from the file's IV.
struct ZekFile {
  uint32_t size = 144;
  uint32_t magic = 0x367336E4;
  uint32_t file_length = 0;  // 0: the real size
  uint32_t info_length = 24;
  uint32_t key_length = 96;
  uint32_t challenge_length = 0xFFFFFFFF;  // 0xFFFFFFFF: size - 144
  uint32_t reserve = 0;
  uint32_t key_type = 0x08602139;
  uint32_t max_key_use = 4;
  uint32_t count = 2;
  uint32_t step = 1;
  uint64_t counter = 0x0B;
  bytes salt = aes_reference::sequence(16, 0x50);
  bytes iv = aes_reference::sequence(16, 0x60);
  bytes root_key = aes_reference::sequence(32, 0x80);
  bytes kdk = aes_reference::sequence(32, 0xC0);
  bool good_challenge = true;

  bytes build(const std::string& password = kPassword) const {
    bytes out(size, 0);
    put_dword(&out[0], magic);
    put_dword(&out[4], file_length != 0 ? file_length : size);
    put_dword(&out[8], info_length);
    put_dword(&out[12], key_length);
    put_dword(&out[16], challenge_length != 0xFFFFFFFF ? challenge_length : size - 144);
    put_dword(&out[20], reserve);
    put_dword(&out[24], key_type);
    put_dword(&out[28], max_key_use);
    put_dword(&out[32], count);
    put_dword(&out[36], step);
    put_qword(&out[40], counter);
    std::copy(salt.begin(), salt.end(), out.begin() + 48);
    std::copy(iv.begin(), iv.end(), out.begin() + 64);
    bytes key = aes_reference::reversed(aes_reference::pbkdf2(password, salt, kIterations));
    auto field = [&](const bytes& plain, size_t at) {
      bytes cipher = aes_reference::ctr(key, aes_reference::reversed(iv), plain);
      std::copy(cipher.begin(), cipher.end(), out.begin() + static_cast<long>(at));
    };
    field(root_key, 80);
    field(kdk, 112);
    if (size == 176) field(good_challenge ? aes_reference::sha256(aes_reference::concat({salt, iv, root_key, kdk})) : bytes(32, 0), 144);
    return out;
  }
};

}  // namespace zek_test
