// velmar_test_keys: makes the trial keys bundled in data/samples/keys/
// (scripts/make-test-keys runs it), so that the key commands can be tried on
// bundled files: a key chain (".zky": a secp384r1 root key and, signed by it,
// the signing key), that signing key as a PEM file, and an encryption-key
// file (".zek", the 176-byte form, which checks its password) with its
// password file. Every key comes fresh from OpenSSL's random generator on
// each run; the root key of the chain is not kept. These are test keys:
// published with the sources, they protect nothing.
//
//   velmar_test_keys FOLDER
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "signing_test_keys.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "velmar/crypto/velmar_encryption_key.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace {

using signing_test::bytes;

const char kChain[] = "TEST_ONLY_key_chain.zky";
const char kSigningKey[] = "TEST_ONLY_signing_key.pem";
const char kEncryptionKey[] = "TEST_ONLY_encryption_key.zek";
const char kPassword[] = "TEST_ONLY_encryption_key.password";

// The PBKDF2 iteration count the readers of ".zek" files use unless the
// installation names another (hidden integer setting 2).
constexpr uint32_t kIterations = 2000000;

bytes random_bytes(uint32_t size) {
  uint8_t* random = VELMAR_COMMON_ENCRYPTION::get_random_key(true, size);
  bytes out(random, random + size);
  velmar::wipe_delete_array(random, size);
  return out;
}

// A password of 32 letters and digits.
std::string random_password() {
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password;
  for (uint8_t byte : random_bytes(32)) password += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
  return password;
}

// A 176-byte ".zek" file (layout in velmar_encryption_key.h): 256 uses per
// counter field, two intermediate keys, step 1, counter 0; root key,
// key-derivation key and challenge encrypted under the password's PBKDF2 key
// from the file's IV, as the reader opens them.
bytes make_zek(const std::string& password) {
  bytes file(176, 0);
  uint8_t* f = file.data();
  put_dword(f + 0, 0x367336E4);
  put_dword(f + 4, 176);
  put_dword(f + 8, 24);
  put_dword(f + 12, 96);
  put_dword(f + 16, 32);
  put_dword(f + 24, 0x08602139);
  put_dword(f + 28, 256);
  put_dword(f + 32, 2);
  put_dword(f + 36, 1);
  const bytes fresh = random_bytes(16 + 16 + 32 + 32);
  std::memcpy(f + 48, fresh.data(), fresh.size());  // salt, IV, root key, key-derivation key
  uint8_t* challenge = get_zek_challenge(f + 48, f + 64, f + 80, f + 112);
  std::memcpy(f + 144, challenge, 32);
  velmar::wipe_bytes(challenge, 32);
  delete[] challenge;

  uint8_t* key = VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(reinterpret_cast<const uint8_t*>(password.data()),
                                                          static_cast<uint32_t>(password.size()), kIterations,
                                                          f + 48, 16, true);
  const uint8_t swizzle = static_cast<uint8_t>(ZUL_COMMON_INI::get_integer(velmar::INI_INTEGER_FIRST_KEY_SWIZZLE, 2));
  for (uint32_t at = 80; at < 176; at += 32) {
    uint32_t size = 0;
    // CTR is its own inverse: decrypting the plain field encrypts it.
    uint8_t* cipher = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, f + at, 32, key, 256, f + 64, 16,
                                                        size, 0, true, swizzle, swizzle);
    std::memcpy(f + at, cipher, 32);
    velmar::wipe_release_array(cipher, size);
  }
  velmar::wipe_delete_array(key, 32);
  return file;
}

bool write(const std::string& folder, const char* name, const std::string& content) {
  const std::string error = fio_write_file_atomically(folder + "/" + name, content.data(), content.size());
  if (!error.empty()) std::fprintf(stderr, "velmar_test_keys: %s\n", error.c_str());
  return error.empty();
}

std::string text_of(const bytes& data) { return std::string(data.begin(), data.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmar_test_keys FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const signing_test::test_key root(NID_secp384r1);
  const signing_test::test_key signer(NID_secp384r1);
  // Every permission, no cancel ID.
  const bytes chain =
      signing_test::concat({signing_test::single_root_entry(root),
                            signing_test::public_key_entry(signer, root, false, 0xFFFFFFFF, 0xFFFFFFFF)});
  const std::string password = random_password();
  const bool ok = write(folder, kChain, text_of(chain)) && write(folder, kSigningKey, signer.pem("ec")) &&
                  write(folder, kEncryptionKey, text_of(make_zek(password))) &&
                  write(folder, kPassword, password + "\n");
  if (ok) std::printf("velmar_test_keys: wrote the test keys in %s\n", folder.c_str());
  return ok ? 0 : 1;
}
