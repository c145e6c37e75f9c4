// Key material is wiped before its memory is given back: pass-phrase files,
// key files and encryption-key files are read, and key challenges compared,
// while every block freed through operator delete is searched for the secret.
// The watch replaces the global operator new and delete of this test program
// (malloc and free underneath, as the default ones); under the address
// sanitizer, whose own operators must stay, the tests are skipped.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "aes_reference.h"
#include "bitstream_builder.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/signing/velmar_bitstream_signing.h"
#include "velmar/crypto/velmar_encryption_key.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "replaced_allocation_test_support.h"
#include "zek_test_file.h"

using namespace aes_reference;

namespace {

// The secret searched for while the watch is armed, and the blocks found holding it.
std::atomic<bool> g_armed{false};
const uint8_t* g_needle = nullptr;
size_t g_needle_size = 0;
std::atomic<int> g_found{0};

void watch_and_free(void* p, size_t size) noexcept {
  if (p != nullptr && g_armed.load()) {
    if (size == 0) size = malloc_usable_size(p);
    if (memmem(p, size, g_needle, g_needle_size) != nullptr) g_found.fetch_add(1);
  }
  std::free(p);
}

// Runs `use` and returns how many blocks freed meanwhile still held `secret`.
template <class F>
int freed_copies_of(const bytes& secret, F&& use) {
  g_needle = secret.data();
  g_needle_size = secret.size();
  g_found = 0;
  g_armed = true;
  use();
  g_armed = false;
  return g_found.load();
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

}  // namespace

// While armed, new blocks start zeroed, so that what an earlier owner left in
// the memory (a file the test wrote, say) is never taken for a copy.
void* velmar_test::replaced_new(std::size_t size, bool /*nothrow*/) noexcept {
  if (size == 0) size = 1;
  return g_armed.load() ? std::calloc(1, size) : std::malloc(size);
}
void velmar_test::replaced_delete(void* p, std::size_t size) noexcept { watch_and_free(p, size); }

namespace {

class SecretWipeTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    if (!VELMAR_TEST_REPLACES_ALLOCATION) GTEST_SKIP() << "the address sanitizer keeps its own operator delete";
  }
};

TEST_F(SecretWipeTest, PassPhraseFiles) {
  const std::string phrase = "open sesame, said the long pass phrase";
  std::string path = write_file("phrase.txt", "Pass phrase: " + phrase + "\nsecond line\n");
  EXPECT_EQ(freed_copies_of(text_bytes(phrase), [&] { VELMAR_BITSTREAM_SIGNING signing("", path); }), 0);
}

TEST_F(SecretWipeTest, KeyFiles) {
  // The whole line (name, tab, key text) as the file holds it.
  const std::string line = "abc\t" + to_hex(sequence(32, 0x20));
  std::string path = write_file("k.key", "other\t" + to_hex(sequence(32, 0x10)) + "\n" + line + "\n");
  EXPECT_EQ(freed_copies_of(text_bytes(line),
                            [&] { delete VELMAR_COMMON_ENCRYPTION::get_velmar_key(path + ":abc", "x", 0); }),
            0);
}

TEST_F(SecretWipeTest, EncryptionKeyFilesAndTheirChallenge) {
  // A 176-byte file: AES-256-CTR under PBKDF2(password, salt), key swizzle 2,
  // each field from the file's IV (reversed), the challenge the SHA-256 of
  // salt, IV, root key and key-derivation key.
  cfg_set_value("INI_INTEGER_2", "10");
  const std::string password = "correct horse battery";
  bytes salt = sequence(16, 0x50), iv = sequence(16, 0x60), root = sequence(32, 0x80), kdk = sequence(32, 0xC0);
  bytes challenge = sha256(concat({salt, iv, root, kdk}));
  bytes file(176, 0);
  const uint32_t words[] = {0x367336E4, 176, 24, 96, 32, 0, 0x08602139, 4, 2, 1};
  for (size_t i = 0; i < 10; ++i) put_dword(&file[4 * i], words[i]);
  std::copy(salt.begin(), salt.end(), file.begin() + 48);
  std::copy(iv.begin(), iv.end(), file.begin() + 64);
  bytes password_key = reversed(pbkdf2(password, salt, 10));
  bytes fields = concat({ctr(password_key, reversed(iv), root), ctr(password_key, reversed(iv), kdk),
                         ctr(password_key, reversed(iv), challenge)});
  std::copy(fields.begin(), fields.end(), file.begin() + 80);
  std::string path = write_file("k.zek", std::string(file.begin(), file.end()));
  auto read_chain = [&] {
    std::vector<VELMAR_KEY*> chain = get_zek_keys(path, password, false, nullptr, 1);
    for (VELMAR_KEY* key : chain) delete key;
  };
  EXPECT_EQ(freed_copies_of(bytes(file.begin() + 80, file.begin() + 176), read_chain), 0) << "the file image";
  EXPECT_EQ(freed_copies_of(root, read_chain), 0) << "the root key";
  EXPECT_EQ(freed_copies_of(text_bytes(to_hex(challenge)), read_chain), 0) << "the challenge text";
}

TEST_F(SecretWipeTest, SectionEncryptionEngine) {
  // A known base-key file, so that the base key and every derived key can be
  // looked for; a key chain, so that no key is stored in plain in the output.
  const bytes base_content = sequence(64, 7);
  cfg_set_value("INI_STRING_1", write_file("base.key", std::string(base_content.begin(), base_content.end())));
  cfg_set_value("INI_INTEGER_2", std::to_string(zek_test::kIterations));
  const bytes zek = zek_test::ZekFile().build();
  const std::string path = write_file("k.zek", std::string(zek.begin(), zek.end()));
  const auto plain = bitstream_builder::build("section CORE\nsetup dc0 2\naction").bytes;
  bytes base_key(64);
  SHA512(base_content.data(), base_content.size(), base_key.data());
  auto derived = [&](const std::string& type, uint32_t word, const std::string& type_context, const std::string& extra) {
    bytes kd(116, 0);
    std::copy(type.begin(), type.end(), kd.begin() + 32);
    std::copy_n("CORE", 4, kd.begin() + 64);
    put_dword(&kd[68], word);
    std::copy(type_context.begin(), type_context.end(), kd.begin() + 72);
    std::copy(extra.begin(), extra.end(), kd.begin() + 80);
    put_dword(&kd[112], 1);
    return hmac256(base_key, kd);
  };
  auto encrypt = [&] {
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    VELMAR_BITSTREAM_ENCRYPTION engine(plain.data(), static_cast<uint32_t>(plain.size()), out, "braskel", path, 1, 0,
                                       1, 0, 1, nullptr, velmar::secret_text(zek_test::kPassword));
    for (auto& block : out) VELMAR_RELEASE_ARRAY(block.data);
  };
  EXPECT_EQ(freed_copies_of(base_key, encrypt), 0) << "the base key";
  EXPECT_EQ(freed_copies_of(derived("SECTION", 0xFFFFFFFF, "", ""), encrypt), 0) << "the section key";
  EXPECT_EQ(freed_copies_of(derived("ACTION", 32, "", "KEY_CHALLENGE"), encrypt), 0) << "the challenge key";
  EXPECT_EQ(freed_copies_of(derived("ACTION", 21, "", "DC0 #0"), encrypt), 0) << "a region key";
}

TEST_F(SecretWipeTest, RootKeyHandedOutByTheInterface) {
  // Only the caller's array may hold the root key; it wipes it before freeing.
  cfg_set_value("INI_INTEGER_2", std::to_string(zek_test::kIterations));
  const zek_test::ZekFile shape;
  const bytes zek = shape.build();
  const std::string path = write_file("k.zek", std::string(zek.begin(), zek.end()));
  auto fuse_info = [&] {
    uint32_t size = 0;
    uint8_t* key = VELMAR_MGR::get_zek_fuse_info(path, zek_test::kPassword, size);
    ASSERT_EQ(size, 32u);
    ASSERT_TRUE(std::equal(shape.root_key.begin(), shape.root_key.end(), key));
    OPENSSL_cleanse(key, size);
    delete[] key;
  };
  EXPECT_EQ(freed_copies_of(shape.root_key, fuse_info), 0) << "the root key";
  EXPECT_EQ(freed_copies_of(text_bytes(zek_test::kPassword), fuse_info), 0) << "the password";
}

}  // namespace
