// The script bridge stand-in's compact certificates: the layout it writes
// (header words, content, the engineering descriptor's CRC, the key chain),
// the verdict on its own certificates, false for every certificate whose
// bytes were changed or whose key chain does not read, verify, or end with
// the key that signed, and the makes it refuses for the same reasons.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "ccert_test_support.h"
#include "signing_test_keys.h"
#include "velmar_test_support.h"
#include "zul_common.h"
#include "zul_python.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ZulPythonCcert : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    pem = temp_dir() + "key.pem";
    chain = ccert_test::write_pem_key(pem);
  }
  static bool verify(const Bytes& cert) {
    return ZUL_PYTHON_MGR::verify_compact_cert_keychain(cert.data(), static_cast<uint32_t>(cert.size()));
  }
  std::string pem;
  Bytes chain;  // the key chain beside `pem`, ending with its key
};

// Takes the library's reader of key chains away for one test and puts it back.
class NoKeyChainReader {
 public:
  NoKeyChainReader() : m_registered(ZUL_PYTHON_MGR::set_key_chain_reader(nullptr)) {}
  ~NoKeyChainReader() { ZUL_PYTHON_MGR::set_key_chain_reader(m_registered); }
  NoKeyChainReader(const NoKeyChainReader&) = delete;
  NoKeyChainReader& operator=(const NoKeyChainReader&) = delete;

 private:
  ZUL_PYTHON_MGR::key_chain_reader m_registered;
};

TEST_F(ZulPythonCcert, LayoutOfAnEngineeringCertificate) {
  const Bytes content = ccert_test::engineering_content(0x100, 2);
  const Bytes cert = ccert_test::make(1, content, pem);
  ASSERT_GE(cert.size(), 536u);
  ASSERT_LT(cert.size(), 4096u);
  EXPECT_EQ(cert.size() % 8, 0u);
  EXPECT_EQ(bytes::load_u32(&cert[0]), 0x25D04E7Fu);
  EXPECT_EQ(bytes::load_u32(&cert[4]), 536u);  // the chain offset
  EXPECT_EQ(bytes::load_u32(&cert[12]), 1u);
  EXPECT_EQ(Bytes(cert.begin() + 16, cert.begin() + 532), Bytes(content.begin(), content.begin() + 516));
  // The CRC of the embedded descriptor: reflected, from 0x80000000, over its 516 bytes before the CRC word.
  EXPECT_EQ(bytes::load_u32(&cert[532]),
            ZUL_COMMON::lsb_calculate_crc32(&cert[16], 0, 516 * 8, 0x80000000, 0xC8DF352F, false, true));
  EXPECT_EQ(bytes::load_u32(&cert[536]), 0x4E494843u);
  ASSERT_EQ(bytes::load_u32(&cert[540]), chain.size());
  EXPECT_EQ(Bytes(cert.begin() + 544, cert.begin() + 544 + chain.size()), chain);
  // The signing key's length and DER bytes, then the final entry's magic.
  const size_t key_at = 540 + (4 + chain.size() + 7) / 8 * 8;
  const size_t final_at = key_at + (4 + bytes::load_u32(&cert[key_at]) + 7) / 8 * 8;
  ASSERT_LT(final_at + 8, cert.size());
  EXPECT_EQ(bytes::load_u32(&cert[final_at]), 0x4C4E4946u);
  EXPECT_TRUE(verify(cert));
  // Laid out by hand from the same parts, it agrees up to the signature (a
  // new one on each signing) and verifies too.
  const Bytes made_by_hand = ccert_test::by_hand(cert, chain, pem);
  ASSERT_GT(made_by_hand.size(), final_at + 4);
  EXPECT_EQ(Bytes(made_by_hand.begin(), made_by_hand.begin() + final_at + 4),
            Bytes(cert.begin(), cert.begin() + final_at + 4));
  EXPECT_TRUE(verify(made_by_hand));
}

TEST_F(ZulPythonCcert, ChangedCertificatesDoNotVerify) {
  const Bytes cert = ccert_test::make(3, Bytes(64, 0x5A), pem);
  ASSERT_TRUE(verify(cert));
  EXPECT_EQ(bytes::load_u32(&cert[4]), 536u);  // short content is padded to 536
  // Every byte signed or signing: header, content, padding, chain, key, signature.
  for (size_t at = 0; at < cert.size(); at += 7) {
    Bytes changed = cert;
    changed[at] ^= 0x01;
    EXPECT_FALSE(verify(changed)) << "byte " << at;
  }
  EXPECT_FALSE(verify(Bytes(cert.begin(), cert.end() - 8)));
  Bytes longer = cert;
  longer.resize(cert.size() + 8, 0);
  EXPECT_FALSE(verify(longer));
  EXPECT_FALSE(verify(Bytes(600, 0)));
  EXPECT_FALSE(ZUL_PYTHON_MGR::verify_compact_cert_keychain(nullptr, 600));
  // Another key in place of the one that signed: both keys are P-384 public
  // keys of the same DER length, after the chain magic, the chain (padded to
  // 8 bytes with its length word) and the key's length word.
  const std::string other = temp_dir() + "other.pem";
  ccert_test::write_pem_key(other);
  const Bytes by_other = ccert_test::make(3, Bytes(64, 0x5A), other);
  const size_t key_at = 536 + 4 + (4 + chain.size() + 7) / 8 * 8;
  const uint32_t key_length = bytes::load_u32(&cert[key_at]);
  ASSERT_EQ(bytes::load_u32(&by_other[key_at]), key_length);
  ASSERT_GT(key_length, 0u);
  Bytes mixed = cert;
  std::copy_n(by_other.begin() + key_at + 4, key_length, mixed.begin() + key_at + 4);
  ASSERT_NE(mixed, cert);
  EXPECT_FALSE(verify(mixed));
}

// A certificate verifies only when it carries a key chain that reads and
// verifies entry by entry and ends with the key that signed it. Each row is
// laid out by hand (or made without a chain, which the bridge allows): a
// sound signature under the key the certificate carries, with the chain
// given.
TEST_F(ZulPythonCcert, TheCarriedKeyChainMustVerifyAndEndWithTheSigningKey) {
  const Bytes model = ccert_test::make(3, Bytes(64, 0x5A), pem);
  const std::string other = temp_dir() + "other.pem";
  const Bytes other_chain = ccert_test::write_pem_key(other);
  Bytes flipped = chain;
  flipped[chain.size() - 10] ^= 0x01;  // in the signature of the signing key's entry
  Bytes key_changed = chain;
  key_changed[chain.size() - 120] ^= 0x01;  // in the signing key's point in that entry
  Bytes longer = chain;
  longer.resize(chain.size() + 8, 0);
  const Bytes root_only(chain.begin(), chain.begin() + bytes::load_u32(&chain[4]));
  const signing_test::test_key root(NID_secp384r1);
  const Bytes ends_in_final_entry = signing_test::concat(
      {signing_test::single_root_entry(root), signing_test::block0_entry(root, Bytes(4096, 1), false)});
  struct Case {
    const char* name;
    Bytes cert;
    bool verifies;
  };
  const Case cases[] = {
      {"the key's own chain", ccert_test::by_hand(model, chain, pem), true},
      {"another key's chain", ccert_test::by_hand(model, other_chain, pem), false},
      {"the chain, signed by another key", ccert_test::by_hand(model, chain, other), false},
      {"no chain, made by the bridge", ccert_test::make_carrying(3, Bytes(64, 0x5A), pem, ""), false},
      {"no chain", ccert_test::by_hand(model, {}, pem), false},
      {"a chain of zeros", ccert_test::by_hand(model, Bytes(8, 0), pem), false},
      {"the root entry alone", ccert_test::by_hand(model, root_only, pem), false},
      {"an entry's signature changed", ccert_test::by_hand(model, flipped, pem), false},
      {"the signing key's entry changed", ccert_test::by_hand(model, key_changed, pem), false},
      {"8 more bytes", ccert_test::by_hand(model, longer, pem), false},
      {"cut short", ccert_test::by_hand(model, Bytes(chain.begin(), chain.end() - 8), pem), false},
      {"a final entry last", ccert_test::by_hand(model, ends_in_final_entry, pem), false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(c.cert), c.verifies) << c.name;

  // With no reader of key chains, nothing verifies, and no chain is carried.
  const NoKeyChainReader unregistered;
  EXPECT_FALSE(verify(cases[0].cert));
  std::string error;
  uint32_t size = 9;
  EXPECT_EQ(ZUL_PYTHON_MGR::generate_compact_cert(size, 0, 3, model.data() + 16, 64, ccert_test::chain_of(pem), pem,
                                                  &error),
            nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(error, "key chain \"" + ccert_test::chain_of(pem) +
                       "\" cannot be checked: no reader of key chains is registered");
}

TEST_F(ZulPythonCcert, WhatCannotBeMadeGivesNullAndTheReason) {
  const Bytes content(8, 1);
  const Bytes big(4080, 1);  // its key chain would start at byte 4096
  const std::string fifo = temp_dir() + "fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string not_a_key = write_file("text.pem", "-----BEGIN NOTHING-----\n");
  const std::string huge_chain = write_file("huge.zky", std::string(4096, 'z'));
  const std::string other = temp_dir() + "other.pem";
  ccert_test::write_pem_key(other);
  const std::string zky = ccert_test::chain_of(pem);
  const std::string not_a_chain = write_file("text.zky", "ZKY-CHAIN-BYTES!");
  struct Case {
    const Bytes& content;
    std::string zky;
    std::string pem;
    std::string error;
  };
  const Case cases[] = {
      {content, "", temp_dir() + "none.pem", "signing key \"" + temp_dir() + "none.pem\" does not exist"},
      {content, "", fifo, "signing key \"" + fifo + "\" is not a regular file"},
      {content, "", not_a_key, "signing key \"" + not_a_key + "\" holds no private key in PEM form that can be read"},
      {content, temp_dir() + "none.zky", pem, "key chain \"" + temp_dir() + "none.zky\" does not exist"},
      {content, huge_chain, pem,
       "key chain \"" + huge_chain + "\" has 4096 bytes, more than the 4095 a key chain may have"},
      {content, not_a_chain, pem,
       "key chain \"" + not_a_chain + "\" does not read and verify as a key chain that ends with a public key"},
      {content, zky, other,
       "the public key of signing key \"" + other + "\" is not the last key of key chain \"" + zky +
           "\": a certificate signed with it would not verify"},
      {big, "", pem, "the compact certificate would have 4096 bytes or more, but must stay below 4096"},
  };
  for (const auto& c : cases) {
    uint32_t size = 99;
    std::string error;
    EXPECT_EQ(ZUL_PYTHON_MGR::generate_compact_cert(size, 0, 2, c.content.data(),
                                                    static_cast<uint32_t>(c.content.size()), c.zky, c.pem, &error),
              nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
