// Compact certificates made by the script bridge stand-in: the engineering
// certificate's fields, CRC and key-chain verdict, the other types read only
// for their magic, type and chain, and the bounds and rules that refuse one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "ccert_test_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_compact_cert_keychain.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Every certificate made through ccert_test::make in these tests is signed with the PEM key that
// SetUp writes into the test's own temporary folder.
class CompactCert : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    pem = temp_dir() + "key.pem";
    ccert_test::write_pem_key(pem);
  }
  // Runs analyze_ccert for the braskel family and returns the internal error it raised, or "" when
  // the certificate passes. `info` is filled in place, so a caller can read the fields after a
  // pass.
  static std::string analyze(const Bytes& cert, VELMAR_CERT_INFO& info) {
    return internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_ccert(cert.data(), static_cast<uint32_t>(cert.size()), "braskel", info, true);
    });
  }
  // For cases that check only the verdict; the fields read go into a local record and are dropped.
  static std::string analyze(const Bytes& cert) {
    VELMAR_CERT_INFO info;
    return analyze(cert, info);
  }
  std::string pem;
};

// The key-chain verdict comes from the interface's check, which registers
// itself at start-up (also in a program linked with the static archive);
// with no check registered, the analysis ends in an internal error.
TEST_F(CompactCert, KeyChainVerdictComesFromTheRegisteredCheck) {
  const Bytes cert = ccert_test::make(2, Bytes(16, 3), pem);
  // Registering nullptr hands back the check that was registered before. The test therefore both
  // unregisters the check and keeps it to put back.
  const velmar::compact_cert_keychain_check_fn check = velmar::register_compact_cert_keychain_check(nullptr);
  ASSERT_NE(check, nullptr);
  const std::string unregistered = analyze(cert);
  // The check is put back before any expectation is tested, so a failed expectation cannot leave
  // later tests with no check.
  velmar::register_compact_cert_keychain_check(check);
  // rfind(text, 0) == 0 tests only that the error starts with this text.
  EXPECT_EQ(unregistered.rfind("No compact-certificate key-chain check is registered", 0), 0u) << unregistered;
  EXPECT_EQ(analyze(cert), "");
}

TEST_F(CompactCert, EngineeringCertificateFields) {
  // Flag 0x100 is named ENGINEERING. There are two device identities, and root fill 0 leaves the
  // root-key hash absent. The version word 0x12 comes back as reserved_word.
  const Bytes cert = ccert_test::make(1, ccert_test::engineering_content(0x100, 2, 0, 0x12), pem);
  VELMAR_CERT_INFO info;
  ASSERT_EQ(analyze(cert, info), "");
  EXPECT_TRUE(info.ccert);
  EXPECT_TRUE(info.is_signed);
  EXPECT_FALSE(info.root_key_hash_present);
  EXPECT_EQ(info.reserved_word, 0x12u);
  EXPECT_EQ(info.flag, 0x100u);
  EXPECT_EQ(info.cert_name, "ENGINEERING");
  EXPECT_EQ(info.uid, "A1A2A3A4A5A6A7A8");
  ASSERT_EQ(info.device_identities.size(), 2u);
  EXPECT_EQ(info.device_identities[1], "101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F");

  VELMAR_CERT_INFO hashed;
  // Root fill 0x5C marks the root-key hash as present, and flag 1 is named RMA.
  ASSERT_EQ(analyze(ccert_test::make(1, ccert_test::engineering_content(1, 1, 0x5C), pem), hashed), "");
  EXPECT_TRUE(hashed.root_key_hash_present);
  EXPECT_EQ(hashed.cert_name, "RMA");

  // A key chain that does not verify leaves `signed` clear; the analysis passes.
  Bytes unsigned_cert = cert;
  // One bit is flipped 20 bytes before the end. The key chain then fails, yet the analysis still
  // passes and the UID still reads as before.
  unsigned_cert[cert.size() - 20] ^= 0x01;
  ASSERT_EQ(analyze(unsigned_cert, info), "");
  EXPECT_FALSE(info.is_signed);
  EXPECT_EQ(info.uid, "A1A2A3A4A5A6A7A8");
}

TEST_F(CompactCert, OtherTypesAreReadForTheirMagicTypeAndChainOnly) {
  // Types 2 to 6 are each given 520 bytes of 0xEE as content. Only magic, type and chain are read,
  // so the UID, name and identities stay empty while `is_signed` is set.
  for (uint32_t type = 2; type <= 6; ++type) {
    VELMAR_CERT_INFO info;
    ASSERT_EQ(analyze(ccert_test::make(type, Bytes(520, 0xEE), pem), info), "") << type;
    EXPECT_TRUE(info.ccert);
    EXPECT_TRUE(info.is_signed);
    EXPECT_TRUE(info.uid.empty());
    EXPECT_TRUE(info.cert_name.empty());
    EXPECT_TRUE(info.device_identities.empty());
  }
}

TEST_F(CompactCert, Refusals) {
  // Each refusal case changes one thing of this sound ENGINEERING certificate, which has one
  // identity.
  const Bytes sound = ccert_test::make(1, ccert_test::engineering_content(0x100, 1), pem);
  // Overwrites the 32-bit word at byte offset `at` and leaves the signature as it was.
  auto with_word = [&](size_t at, uint32_t word) {
    Bytes cert = sound;
    bytes::store_u32(&cert[at], word);
    return cert;
  };
  auto made = [&](uint32_t flag, uint32_t identities) {
    return ccert_test::make(1, ccert_test::engineering_content(flag, identities), pem);
  };
  // 4096 bytes reaches the excluded upper bound of "size < _4K_SIZE_". The "535 bytes" case falls
  // below the lower bound.
  Bytes padded_to_4096 = sound;
  padded_to_4096.resize(4096, 0);
  struct Case {
    const char* name;
    Bytes cert;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"4096 bytes", padded_to_4096, "size >= _COMPACT_CERTIFICATE_SIZE_ && size < _4K_SIZE_"},
      {"535 bytes", Bytes(sound.begin(), sound.begin() + 535),
       "size >= _COMPACT_CERTIFICATE_SIZE_ && size < _4K_SIZE_"},
      {"magic", with_word(0, 0x25D04E7E), "get_dword(data) == 0x25D04E7F"},
      {"type 0", with_word(12, 0), "Unsupported compact certificate type 0x00000000"},
      {"type 7", with_word(12, 7), "Unsupported compact certificate type 0x00000007"},
      {"embedded magic", with_word(16, 0x97566594), "get_dword(&data[0x10]) == 0x97566593"},
      {"flag 0x4000000", made(0x4000000, 1), "Flag 0x04000000 is not supported by CERT"},
      {"no identity", made(0x100, 0), "device_id_count > 0 && device_id_count <= 8"},
      {"9 identities", made(0x100, 9), "device_id_count > 0 && device_id_count <= 8"},
      {"CRC", with_word(100, 1), "CERT Descriptor Block CRC mismatch, expect 0x"},
      {"descriptor past the end", with_word(24, 4000),
       "Compact certificate descriptor size 4000 (word at 24) must be 4 to " + std::to_string(sound.size() - 12) +
           " bytes"},
      {"descriptor size 3", with_word(24, 3),
       "Compact certificate descriptor size 3 (word at 24) must be 4 to " + std::to_string(sound.size() - 12) +
           " bytes"},
      // The key-chain check takes whole 8-byte units only.
      {"537 bytes", Bytes(sound.begin(), sound.begin() + 537),
       "content != nullptr && content_size > 0 && (content_size % 8) == 0"},
  };
  // Each error is compared whole, except the CRC message. That message goes on with the expected
  // and found values, so only its start is compared.
  for (const Case& c : cases) {
    const std::string error = analyze(c.cert);
    if (std::string(c.name) == "CRC") {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

}  // namespace
