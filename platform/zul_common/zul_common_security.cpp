// zul_common: the suite's encoded strings and files (see zul_common.h for the
// layouts). Obfuscation only: it keeps text from casual reading.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "zul_common.h"
#include "zul_common_access.h"

namespace {

// Base32 symbol table, indexed by 5-bit groups.
const char* kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Seed of the string keystream: a public constant of the format, not a secret.
const char* kStringSeed = "zul-encoded-string-v1";
const char* kFileMagic = "ZULENC1";
constexpr size_t kLineDigits = 76;

// Shifts bytes, high bit first, into a bit buffer and emits a symbol whenever five bits are
// waiting. The last partial group is padded with zero bits. One byte gives two symbols: its top
// five bits, then its last three bits shifted left by two. No '=' padding is written.
std::string base32_encode(const std::vector<uint8_t>& bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32[(buffer >> (bits - 5)) & 31u]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(kBase32[(buffer << (5 - bits)) & 31u]);
  return out;
}

// Each symbol adds five bits, and a byte is emitted once eight are waiting. The '\0' test is
// needed because strchr finds the table's own terminator.
bool base32_decode(const std::string& text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const char* p = std::strchr(kBase32, c);
    if (c == '\0' || p == nullptr) return false;
    buffer = (buffer << 5) | static_cast<uint32_t>(p - kBase32);
    bits += 5;
    if (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Leftover bits are padding and must be zero.
  return bits < 5 && (buffer & ((1u << bits) - 1u)) == 0;
}

// XORs the data with SHA-256 blocks of the seed followed by a 4-byte little-endian counter, one
// 32-byte block per counter value. Applying it twice restores the data, so encoding and decoding
// share it. Each digest is freed with delete[].
void apply_keystream(const std::string& seed, uint8_t* data, size_t size) {
  std::vector<uint8_t> input(seed.begin(), seed.end());
  input.resize(seed.size() + 4);
  for (size_t offset = 0, counter = 0; offset < size; offset += 32, ++counter) {
    for (int i = 0; i < 4; ++i) input[seed.size() + i] = static_cast<uint8_t>(counter >> (8 * i));
    uint8_t* block = ZUL_COMMON::get_block_sha256(input.data(), input.size());
    for (size_t i = 0; i < 32 && offset + i < size; ++i) data[offset + i] ^= block[i];
    delete[] block;
  }
}

}  // namespace

// The output is '~' followed by the base32 of a one-byte additive sum of the plain bytes, then the
// keystreamed bytes. For "ab" the sum is 97 + 98 = 195.
std::string ZUL_COMMON_SECURITY::encode_string_data_string(const std::string& plain) {
  std::vector<uint8_t> bytes(plain.begin(), plain.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  apply_keystream(kStringSeed, bytes.data(), bytes.size());
  bytes.insert(bytes.begin(), sum);
  return "~" + base32_encode(bytes);
}

// Every failure returns an empty string, the same as decoding an encoded empty text. Failures are
// a missing '~', bad base32, or a sum that does not match once the keystream is undone.
std::string ZUL_COMMON_SECURITY::decode_string_data_string(const std::string& text) {
  if (text.size() < 2 || text[0] != '~') return std::string();
  std::vector<uint8_t> bytes;
  if (!base32_decode(text.substr(1), bytes) || bytes.empty()) return std::string();
  uint8_t sum = bytes[0];
  bytes.erase(bytes.begin());
  apply_keystream(kStringSeed, bytes.data(), bytes.size());
  uint8_t check = 0;
  for (uint8_t b : bytes) check = static_cast<uint8_t>(check + b);
  if (check != sum) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

// The layout is the magic line, then the base32 of the first four bytes of the plain text's
// SHA-256 followed by the text keystreamed under key, cut into lines of kLineDigits.
std::string ZUL_COMMON_SECURITY::encode_data(const std::string& plain, const std::string& key) {
  std::vector<uint8_t> bytes(plain.begin(), plain.end());
  uint8_t* sha = ZUL_COMMON::get_block_sha256(bytes.data(), bytes.size());
  apply_keystream(key, bytes.data(), bytes.size());
  bytes.insert(bytes.begin(), sha, sha + 4);
  delete[] sha;
  std::string digits = base32_encode(bytes);
  std::string out = std::string(kFileMagic) + "\n";
  for (size_t i = 0; i < digits.size(); i += kLineDigits) out += digits.substr(i, kLineDigits) + "\n";
  return out;
}

// status is 1 when the file can't be opened or has no line, 2 when the magic or the digits are
// malformed, 3 when the hash prefix doesn't match (a wrong key or damaged data), and 0 on success.
// A trailing CR is dropped, so CRLF files read the same.
std::string ZUL_COMMON_SECURITY::decode_data_from_file(const std::string& path, const std::string& key, int& status,
                                                       uint32_t /*mode*/) {
  status = 1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string line;
  if (!std::getline(in, line)) return std::string();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line != kFileMagic) {
    status = 2;
    return std::string();
  }
  std::string digits;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    digits += line;
  }
  std::vector<uint8_t> bytes;
  if (!base32_decode(digits, bytes) || bytes.size() < 4) {
    status = 2;
    return std::string();
  }
  uint8_t check[4];
  std::memcpy(check, bytes.data(), 4);
  bytes.erase(bytes.begin(), bytes.begin() + 4);
  apply_keystream(key, bytes.data(), bytes.size());
  uint8_t* sha = ZUL_COMMON::get_block_sha256(bytes.data(), bytes.size());
  bool fits = std::memcmp(sha, check, 4) == 0;
  delete[] sha;
  if (!fits) {
    status = 3;
    return std::string();
  }
  status = 0;
  return std::string(bytes.begin(), bytes.end());
}

// Draws characters from the chosen sets using RAND_bytes, 64 bytes at a time. It returns empty
// when no set is chosen, when length is 0, or when the generator fails.
std::string ZUL_COMMON_SECURITY::gen_password(const std::string& /*seed*/, uint32_t /*salt*/, uint32_t length,
                                              bool upper, bool lower, bool digits) {
  std::string alphabet;
  if (upper) alphabet += "ABCDEFGHJKLMNPQRSTUVWXYZ";
  if (lower) alphabet += "abcdefghijkmnopqrstuvwxyz";
  if (digits) alphabet += "23456789";
  if (alphabet.empty() || length == 0) return std::string();
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that every character is equally likely.
  const unsigned limit = 256u - 256u % alphabet.size();
  std::string out;
  out.reserve(length);
  unsigned char pool[64];
  // With all three sets the alphabet has 24 + 25 + 8 = 57 characters. 256 % 57 is 28, so limit is
  // 228 and bytes from 228 to 255 are drawn again.
  while (out.size() < length) {
    if (RAND_bytes(pool, sizeof(pool)) != 1) {
      // The partial password is wiped before the empty result is returned.
      OPENSSL_cleanse(out.data(), out.size());
      return std::string();
    }
    for (size_t i = 0; i < sizeof(pool) && out.size() < length; ++i) {
      if (pool[i] < limit) out.push_back(alphabet[pool[i] % alphabet.size()]);
    }
  }
  OPENSSL_cleanse(pool, sizeof(pool));
  return out;
}
