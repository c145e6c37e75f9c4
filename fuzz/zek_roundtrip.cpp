// Fuzz target: ".zek" files written from fields and read back. The input
// chooses the fields (key uses, key count, step, counter, salt, IV, root key,
// key-derivation key, whether the file carries a challenge); the target
// writes a valid file from them with the library's own PBKDF2 and AES-CTR,
// and the reader must accept it, hand out the root key and the counter
// fields, and advance the counter by the step on an updating use (growing
// the chain when the root field fills up).
#include <algorithm>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/crypto/velmar_encryption_key.h"
#include "zul_common.h"

namespace {

const char kPassword[] = "velmar fuzz round-trip password";

uint64_t field_of(uint64_t counter, uint32_t index, uint32_t bits) {
  return (counter >> (index * bits)) & ((uint64_t(1) << bits) - 1);
}

// AES-256-CTR of one 32-byte field under the password key, from the file's IV.
void encrypt_field(const uint8_t* password_key, const uint8_t* iv, const uint8_t* plain, uint8_t* out) {
  const uint8_t swizzle = static_cast<uint8_t>(ZUL_COMMON_INI::get_integer(velmar::INI_INTEGER_FIRST_KEY_SWIZZLE, 2));
  uint32_t size = 0;
  // CTR is its own inverse.
  uint8_t* cipher = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, plain, 32, password_key, 256, iv, 16,
                                                      size, 0, true, swizzle, swizzle);
  FUZZ_CHECK(size == 32);
  std::memcpy(out, cipher, 32);
  velmar::wipe_release_array(cipher, size);
}

std::vector<uint8_t> read_chain_iv8(const std::string& path, bool update, const uint8_t* root) {
  std::vector<VELMAR_KEY*> keys = get_zek_keys(path, kPassword, update, nullptr, 1);
  std::vector<uint8_t> iv8;
  FUZZ_CHECK(!keys.empty() && std::memcmp(keys.front()->key, root, 32) == 0);
  for (VELMAR_KEY* key : keys) iv8.push_back(key->iv[8]);
  for (VELMAR_KEY*& key : keys) VELMAR_RELEASE(key);
  return iv8;
}

std::vector<uint8_t> expected_iv8(uint64_t counter, uint32_t count, uint32_t bits) {
  std::vector<uint8_t> iv8;
  for (uint32_t i = 0; i <= count; ++i) iv8.push_back(static_cast<uint8_t>(field_of(counter, count - i, bits)));
  return iv8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  // Valid fields only: uses 4 to 256, 2 to 20 keys whose fields fit 64 bits,
  // a step up to the uses, a counter inside its fields with room in the root field.
  const uint32_t bits = 2 + in.byte() % 7;
  const uint32_t max_use = 1u << bits;
  const uint32_t max_count = std::min<uint32_t>(20, 64 / bits - 1);
  const uint32_t count = 2 + in.byte() % (max_count - 1);
  const uint32_t step = 1 + in.byte() % max_use;
  const uint32_t total_bits = (count + 1) * bits;
  uint64_t counter = in.u64();
  if (total_bits < 64) counter &= (uint64_t(1) << total_bits) - 1;
  const uint64_t root_field = field_of(counter, count, bits);
  counter &= ~(((uint64_t(1) << bits) - 1) << (count * bits));
  counter |= (root_field % (max_use - 1)) << (count * bits);
  const bool challenge = (in.byte() & 1) != 0;
  uint8_t salt[16] = {}, iv[16] = {}, root[32] = {}, kdk[32] = {};
  const std::pair<uint8_t*, size_t> fields[] = {{salt, 16}, {iv, 16}, {root, 32}, {kdk, 32}};
  for (const auto& [field, width] : fields) {
    std::string bytes = in.bytes(width);
    std::memcpy(field, bytes.data(), bytes.size());
  }

  std::vector<uint8_t> file(challenge ? 176 : 144, 0);
  put_dword(&file[0], 0x367336E4);
  put_dword(&file[4], static_cast<uint32_t>(file.size()));
  put_dword(&file[8], 24);
  put_dword(&file[12], 96);
  put_dword(&file[16], challenge ? 32 : 0);
  put_dword(&file[24], 0x08602139);
  put_dword(&file[28], max_use);
  put_dword(&file[32], count);
  put_dword(&file[36], step);
  put_qword(&file[40], counter);
  std::memcpy(&file[48], salt, 16);
  std::memcpy(&file[64], iv, 16);

  velmar_fuzz::run([&] {
    velmar_fuzz::require([&] {
      velmar::scoped_secret password_key(
          VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(reinterpret_cast<const uint8_t*>(kPassword), sizeof(kPassword) - 1,
                                                   1, salt, 16, true),
          32);
      encrypt_field(password_key.get(), iv, root, &file[80]);
      encrypt_field(password_key.get(), iv, kdk, &file[112]);
      if (challenge) {
        velmar::scoped_secret digest(get_zek_challenge(salt, iv, root, kdk), 32);
        encrypt_field(password_key.get(), iv, digest.get(), &file[144]);
      }
    });
  });
  const std::string path = velmar_fuzz::write_scratch("roundtrip.zek", file.data(), file.size());

  velmar_fuzz::run([&] {
    velmar_fuzz::require([&] { FUZZ_CHECK(read_chain_iv8(path, false, root) == expected_iv8(counter, count, bits)); });
  });

  // The counter after the updating use: advanced by the step; a full root
  // field moves up one place (as its value less one) above a new empty field.
  uint64_t advanced = counter + step;
  uint32_t next_count = count;
  const bool grows = field_of(advanced, count, bits) == max_use - 1;
  const bool can_grow = (count + 2) * bits <= 64 && count + 1 <= 20;
  if (grows && can_grow) {
    advanced &= ~(((uint64_t(1) << bits) - 1) << (count * bits));
    advanced |= uint64_t(max_use - 2) << ((count + 1) * bits);
    next_count = count + 1;
  }
  const bool updated = velmar_fuzz::run([&] {
    if (!grows || can_grow) {
      velmar_fuzz::require([&] { FUZZ_CHECK(read_chain_iv8(path, true, root) == expected_iv8(counter, count, bits)); });
    } else {
      read_chain_iv8(path, true, root);
    }
  });
  const std::string after = velmar_fuzz::read_file(path);
  if (!updated) {
    FUZZ_CHECK(after == std::string(file.begin(), file.end()));
    return 0;
  }
  FUZZ_CHECK(grows ? can_grow : true);
  FUZZ_CHECK(after.size() == file.size());
  FUZZ_CHECK(get_qword(reinterpret_cast<const uint8_t*>(after.data()) + 40) == advanced);
  FUZZ_CHECK(get_dword(reinterpret_cast<const uint8_t*>(after.data()) + 32) == next_count);
  velmar_fuzz::run([&] {
    velmar_fuzz::require(
        [&] { FUZZ_CHECK(read_chain_iv8(path, false, root) == expected_iv8(advanced, next_count, bits)); });
  });
  return 0;
}
