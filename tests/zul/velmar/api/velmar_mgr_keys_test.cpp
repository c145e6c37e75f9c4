// VELMAR_MGR's firmware, key and certificate entry points: official firmware
// out of its archive, the root-key fuse values of key-chain and
// encryption-key files, CERT images through the signing object, and compact
// certificates with the checks on what is handed to the script bridge.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ccert_test_support.h"
#include "devdb_test_support.h"
#include "signing_test_keys.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zek_test_file.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Fixture for the key and firmware calls, with helpers that write bytes to a temporary file, read
// a whole file back in binary and build a zip archive.
class MgrKeys : public velmar_test::VelmarTest {
 protected:
  std::string file_of(const std::string& name, const Bytes& bytes) const {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  static Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator stop the line from parsing as a function
    // declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // An archive with the entries given.
  std::string archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string path = temp_dir() + name;
    // write_files returns an empty string on success, so a failed write fails the test here rather
    // than at a later lookup.
    EXPECT_EQ(ZUL_COMMON_ZIP::write_files(path, entries), "");
    return path;
  }
};

// Frees with delete[] at scope end an array returned by a VELMAR_MGR call; holding null is fine,
// since delete[] on null does nothing.
struct owned_array {
  uint8_t* data;
  ~owned_array() { delete[] data; }
};

TEST_F(MgrKeys, OfficialFirmwareFromTheArchive) {
  const std::string zip = archive("fw.zip", {{"bk4/SHA_256/sdm.fw", "firmware bytes"}, {"bk4/SHA_384/sdm.cmf", "cmf"}});
  // Size and error are preset to values no call would leave, so the checks prove each call writes
  // both.
  uint32_t size = 7;
  std::string error = "old";
  // The type "prod" in lower case is accepted here, while the refusals below reject "RELEASE".
  owned_array found{VELMAR_MGR::get_official_firmware("braskel", "bk4", "sdm.fw", "SHA_256", size, error, "prod", zip)};
  ASSERT_NE(found.data, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(std::string(found.data, found.data + size), "firmware bytes");

  // The entry looked up is device/sha/filename, here bk4/SHA_384/sdm.fw, which the archive lacks,
  // so the call returns null data, size 0 and an error naming that path and the archive, and
  // raises nothing.
  owned_array missing{VELMAR_MGR::get_official_firmware("braskel", "bk4", "sdm.fw", "SHA_384", size, error, "TEST", zip)};
  EXPECT_EQ(missing.data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(error, "Fail to find bk4/SHA_384/sdm.fw in zip file " + zip);

  // A configured source comes before the caller's archive.
  const std::string other = archive("other.zip", {{"bk4/SHA_256/sdm.fw", "configured"}});
  // With VELMAR_CMF_FIRMWARE_SOURCE set, the same request returns the other archive's bytes even
  // though zip is still passed.
  cfg_set_value("VELMAR_CMF_FIRMWARE_SOURCE", other);
  owned_array configured{
      VELMAR_MGR::get_official_firmware("braskel", "bk4", "sdm.fw", "SHA_256", size, error, "PROD", zip)};
  ASSERT_NE(configured.data, nullptr);
  EXPECT_EQ(std::string(configured.data, configured.data + size), "configured");
}

TEST_F(MgrKeys, OfficialFirmwareRefusals) {
  const std::string zip = archive("fw.zip", {{"bk4/SHA_256/sdm.fw", "x"}, {"bk4/SHA_256/empty.fw", ""}});
  uint32_t size = 0;
  std::string error;
  // Each case breaks one rule and expects the text of the failing check: an unsupported family, a
  // type outside the list, an extension other than .fw or .cmf, an algorithm name in lower case,
  // and an archive entry with no bytes.
  const struct {
    const char* family;
    const char* filename;
    const char* sha;
    const char* type;
    std::string expected;
  } cases[] = {
      {"orvale", "sdm.fw", "SHA_256", "PROD", "VELMAR_COMMON_DEV::natural_supported_family(family)"},
      {"braskel", "sdm.fw", "SHA_256", "RELEASE",
       "ZUL_COMMON::compare_strings(type, {\"PROD\", \"TEST\", \"SECURE\", \"DEBUG\"})"},
      {"braskel", "sdm.bin", "SHA_256", "PROD", "ZUL_COMMON::match_extension(filename.c_str(), { \".fw\", \".cmf\" })"},
      {"braskel", "sdm.fw", "sha_256", "PROD", "sha == \"SHA_256\" || sha == \"SHA_384\""},
      {"braskel", "empty.fw", "SHA_256", "PROD", "zip_file.size > 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal_error_of([&] {
                // delete[] frees the result in case a call returns one instead of raising.
                delete[] VELMAR_MGR::get_official_firmware(c.family, "bk4", c.filename, c.sha, size, error, c.type,
                                                           zip);
              }),
              c.expected)
        << c.family << " " << c.filename << " " << c.sha << " " << c.type;
  }
}

TEST_F(MgrKeys, FuseValueOfAKeyChain) {
  for (int nid : {NID_X9_62_prime256v1, NID_secp384r1}) {
    const signing_test::test_key root(nid);
    // Worked example: a P-256 root has a 32-byte key size and so a 32-byte fuse value, while the
    // P-384 root gives 48.
    const uint32_t digest_size = root.info().size == 32 ? 32 : 48;
    const std::string zky = file_of("root.zky", signing_test::single_root_entry(root));
    uint32_t size = 0;
    owned_array fuse{VELMAR_MGR::get_zky_fuse_info(zky, size)};
    ASSERT_NE(fuse.data, nullptr);
    // The fuse value equals the test digest of the root key's x and y coordinates at that size.
    EXPECT_EQ(Bytes(fuse.data, fuse.data + size), signing_test::digest(root.xy(), digest_size));
  }
  uint32_t size = 5;
  // A file of 100 zero bytes with the right extension is not a readable chain, so null and size 0
  // come back instead of an error.
  owned_array unreadable{VELMAR_MGR::get_zky_fuse_info(file_of("junk.zky", Bytes(100, 0)), size)};
  EXPECT_EQ(unreadable.data, nullptr);
  EXPECT_EQ(size, 0u);
  // The extension is checked first, so that check refuses the .pem path.
  EXPECT_EQ(internal_error_of([&] { delete[] VELMAR_MGR::get_zky_fuse_info(temp_dir() + "root.pem", size); }),
            "ZUL_COMMON::match_extension(zky_file, { \".zky\" })");
}

TEST_F(MgrKeys, RootKeyOfAnEncryptionKeyFile) {
  cfg_set_value("INI_INTEGER_2", std::to_string(zek_test::kIterations));
  // Both file sizes must yield the same 32-byte root key.
  for (uint32_t file_size : {144u, 176u}) {
    zek_test::ZekFile shape;
    shape.size = file_size;
    const std::string path = file_of("k.zek", shape.build());
    uint32_t size = 9;
    std::unique_ptr<uint8_t[]> key(VELMAR_MGR::get_zek_fuse_info(path, zek_test::kPassword, size));
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(size, 32u);
    EXPECT_EQ(Bytes(key.get(), key.get() + size), shape.root_key);
    // The key bytes are wiped before unique_ptr frees them.
    OPENSSL_cleanse(key.get(), size);
    // Reading does not advance the file's counter.
    EXPECT_EQ(read(path), shape.build());
  }
  // The key is never printed.
  for (const auto& record : capture().records()) {
    // Every record captured during the test is searched, so output from any call fails here.
    EXPECT_EQ(record.text.find("8081828384858687"), std::string::npos) << record.text;
  }
}

// The bundled test keys load: the key chain's fuse value, a compact
// certificate carrying the chain and signed with the PEM key (which must be
// the chain's last key for it to verify), and the root key of the
// encryption-key file under the password of its password file.
TEST_F(MgrKeys, BundledTestKeysLoadAndBelongTogether) {
  // Switches to the bundled installation so the samples/keys folder below exists.
  velmar_test::use_bundled_installation();
  const std::string keys = velmar_test::bundled_root() + "/samples/keys/";
  uint32_t size = 0;
  owned_array fuse{VELMAR_MGR::get_zky_fuse_info(keys + "TEST_ONLY_key_chain.zky", size)};
  ASSERT_NE(fuse.data, nullptr);
  // The bundled chain gives a 48-byte fuse value.
  EXPECT_EQ(size, 48u);

  const Bytes content(64, 0x5A);
  // size is overwritten with the certificate's length, which the verify call then uses.
  owned_array cert{VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 64, keys + "TEST_ONLY_key_chain.zky",
                                                     keys + "TEST_ONLY_signing_key.pem")};
  ASSERT_NE(cert.data, nullptr);
  EXPECT_TRUE(VELMAR_MGR::verify_compact_cert_keychain(cert.data, size));

  const Bytes password_file = read(keys + "TEST_ONLY_encryption_key.password");
  // The password is the file's text up to its first newline, or all of it if there is none.
  const std::string password(password_file.begin(), std::find(password_file.begin(), password_file.end(), '\n'));
  EXPECT_GE(password.size(), 13u);
  std::unique_ptr<uint8_t[]> root(VELMAR_MGR::get_zek_fuse_info(keys + "TEST_ONLY_encryption_key.zek", password, size));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(size, 32u);
  OPENSSL_cleanse(root.get(), size);
  // rfind from position 0 can only match at the start, so this checks that the error begins with
  // that text.
  EXPECT_EQ(internal_error_of([&] {
              delete[] VELMAR_MGR::get_zek_fuse_info(keys + "TEST_ONLY_encryption_key.zek", "not the password", size);
            }).rfind("Fail to challenge ZEK", 0),
            0u);
}

TEST_F(MgrKeys, CertImageThroughTheSigningObject) {
  const Bytes uid = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes id(32, 0x5A);
  const std::string output = temp_dir() + "out.cert";
  VELMAR_MGR::gen_cert(output, uid.data(), 8, 0x100, nullptr, {id.data()}, 32, "braskel", false);
  const Bytes cert = read(output);
  // The written image is 8192 bytes and begins with these four fixed bytes.
  ASSERT_EQ(cert.size(), 8192u);
  EXPECT_EQ(Bytes(cert.begin(), cert.begin() + 4), (Bytes{0x93, 0x65, 0x56, 0x97}));
  EXPECT_EQ(id, Bytes(32, 0x5A));  // the caller's identities are left alone
}

TEST_F(MgrKeys, CompactCertificates) {
  const std::string pem = temp_dir() + "key.pem";
  ccert_test::write_pem_key(pem);
  const Bytes content(16, 3);
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> cert(
      VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, ccert_test::chain_of(pem), pem));
  ASSERT_NE(cert, nullptr);
  EXPECT_TRUE(VELMAR_MGR::verify_compact_cert_keychain(cert.get(), size));
  // Without a key chain a certificate is still made, but it never verifies.
  cert.reset(VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, "", pem));
  ASSERT_NE(cert, nullptr);
  EXPECT_FALSE(VELMAR_MGR::verify_compact_cert_keychain(cert.get(), size));
  // A key that is not the chain's last is refused before anything is made:
  // the certificate would never verify.
  const std::string other = temp_dir() + "other.pem";
  // A second key written apart from the first, so its public key is not the last key of pem's
  // chain.
  ccert_test::write_pem_key(other);
  std::string error;
  cert.reset(VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, ccert_test::chain_of(pem), other,
                                               &error));
  EXPECT_EQ(cert, nullptr);
  // The refusal also sets size back to 0 and reports through the error pointer instead of raising.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(error, "the public key of signing key \"" + other + "\" is not the last key of key chain \"" +
                       ccert_test::chain_of(pem) + "\": a certificate signed with it would not verify");

  // A chain with the wrong extension, a .zky that does not exist and a missing .pem are each
  // refused by the path check; an empty name passes it.
  const std::string wrong_zky = file_of("chain.bin", Bytes(8, 0));
  const std::string zky_text =
      "zky.empty() || (ZUL_COMMON::match_extension(zky.c_str(), { \".zky\" }) && FIO_FILE_SYSTEM::exists(zky.c_str()))";
  const std::string pem_text =
      "pem.empty() || (ZUL_COMMON::match_extension(pem.c_str(), { \".pem\" }) && FIO_FILE_SYSTEM::exists(pem.c_str()))";
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, wrong_zky, pem); }),
            zky_text);
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, temp_dir() + "none.zky", pem);
            }),
            zky_text);
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, "", temp_dir() + "none.pem");
            }),
            pem_text);
  // The content check ends the request whatever the assertion policy says.
  for (const bool policy : {true, false}) {
    // Runs under both assertion policies to show the content check raises either way.
    VELMAR_SETTING_MGR::set_assertion(policy);
    // Null content, zero bytes and 12 bytes (12 % 8 = 4) each break the rule; 16 is a multiple of
    // 8, so the first case fails only on its pointer.
    for (const auto& [data, bytes] : {std::pair<const uint8_t*, uint32_t>{nullptr, 16}, {content.data(), 0},
                                      {content.data(), 12}}) {
      EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::generate_compact_cert(size, 0, 2, data, bytes, "", pem); }),
                "content != nullptr && content_size > 0 && (content_size % 8) == 0")
          << policy << " " << bytes;
    }
  }
}

// The key chain a compact certificate carries is read and verified first,
// as for its fuse information: a chain that is empty, cut short or changed
// ends the request, and no certificate is made that would verify without it.
TEST_F(MgrKeys, CompactCertificatesCarryOnlyKeyChainsThatVerify) {
  const std::string pem = temp_dir() + "key.pem";
  // write_pem_key also returns the key chain bytes it made for the key.
  const Bytes chain = ccert_test::write_pem_key(pem);
  const Bytes content(16, 3);
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> cert(
      VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, file_of("good.zky", chain), pem));
  ASSERT_NE(cert, nullptr);
  EXPECT_TRUE(VELMAR_MGR::verify_compact_cert_keychain(cert.get(), size));

  Bytes flipped = chain;
  flipped[chain.size() - 10] ^= 0x01;  // in the leaf entry's signature
  const std::string empty = file_of("empty.zky", {});
  // The expected texts show the chain is 408 bytes. Cutting 4 leaves 404, which is not a multiple
  // of 8. Cutting 8 leaves 400, which passes the size rule, so that chain must be refused when it
  // is read.
  const std::string odd = file_of("odd.zky", Bytes(chain.begin(), chain.end() - 4));
  const std::string truncated = file_of("truncated.zky", Bytes(chain.begin(), chain.end() - 8));
  const std::string changed = file_of("flipped.zky", flipped);
  // 3752 is 3744 + 8, a multiple of 8 over the limit, so it gets the limit message rather than the
  // step message.
  const std::string huge = file_of("huge.zky", Bytes(3752, 0));
  const std::pair<std::string, std::string> refused[] = {
      {empty, "Key chain \"" + empty + "\" has 0 bytes, but a key chain has 8 to 3744 bytes in steps of 8"},
      {odd, "Key chain \"" + odd + "\" has 404 bytes, but a key chain has 8 to 3744 bytes in steps of 8"},
      {huge, "key chain \"" + huge + "\" has 3752 bytes, more than the 3744 a key chain may have"},
      {truncated, ""},
      {changed, ""},
  };
  for (const auto& [zky, text] : refused) {
    std::unique_ptr<uint8_t[]> made;
    const std::string error = internal_error_of(
        [&] { made.reset(VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, zky, pem)); });
    EXPECT_EQ(made, nullptr) << zky;
    // An empty expected text only requires that some error is raised; its wording is not pinned.
    if (text.empty()) {
      EXPECT_NE(error, "") << zky;
    } else {
      EXPECT_EQ(error, text);
    }
  }

  // What the script bridge cannot make comes back with its reason.
  std::string error;
  // The name ends in .pem and the file exists, so it passes the path check; the missing key comes
  // back through error with a null result.
  const std::string not_a_key = write_file("text.pem", "no key here\n");
  EXPECT_EQ(VELMAR_MGR::generate_compact_cert(size, 0, 2, content.data(), 16, "", not_a_key, &error), nullptr);
  EXPECT_EQ(error, "signing key \"" + not_a_key + "\" holds no private key in PEM form that can be read");
}

}  // namespace
