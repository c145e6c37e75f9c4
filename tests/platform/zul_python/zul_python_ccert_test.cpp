// The script bridge stand-in's compact certificates: the layout it writes
// (header words, content, the engineering descriptor's CRC, the key chain),
// the verdict on its own certificates, and false for every certificate
// whose bytes or chain were changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "ccert_test_support.h"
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
    ccert_test::write_pem_key(pem);
  }
  static bool verify(const Bytes& cert) {
    return ZUL_PYTHON_MGR::verify_compact_cert_keychain(cert.data(), static_cast<uint32_t>(cert.size()));
  }
  std::string pem;
};

TEST_F(ZulPythonCcert, LayoutOfAnEngineeringCertificate) {
  const Bytes content = ccert_test::engineering_content(0x100, 2);
  const std::string zky = write_file("chain.zky", "ZKY-CHAIN-BYTES");
  const Bytes cert = ccert_test::make(1, content, pem, zky);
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
  EXPECT_EQ(bytes::load_u32(&cert[540]), 15u);
  EXPECT_EQ(std::string(cert.begin() + 544, cert.begin() + 559), "ZKY-CHAIN-BYTES");
  EXPECT_TRUE(verify(cert));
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
  // The chain names another key than the one that signed: both keys are
  // P-384 public keys of the same DER length, at byte 552 (after the chain
  // magic, the empty key-chain file padded to 8 bytes, and the key's length word).
  const std::string other = temp_dir() + "other.pem";
  ccert_test::write_pem_key(other);
  const Bytes by_other = ccert_test::make(3, Bytes(64, 0x5A), other);
  const uint32_t key_length = bytes::load_u32(&cert[548]);
  ASSERT_EQ(bytes::load_u32(&by_other[548]), key_length);
  ASSERT_GT(key_length, 0u);
  Bytes mixed = cert;
  std::copy_n(by_other.begin() + 552, key_length, mixed.begin() + 552);
  ASSERT_NE(mixed, cert);
  EXPECT_FALSE(verify(mixed));
}

TEST_F(ZulPythonCcert, WhatCannotBeMadeGivesNullAndTheReason) {
  const Bytes content(8, 1);
  const Bytes big(4080, 1);  // its key chain would start at byte 4096
  const std::string fifo = temp_dir() + "fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string not_a_key = write_file("text.pem", "-----BEGIN NOTHING-----\n");
  const std::string huge_chain = write_file("huge.zky", std::string(4096, 'z'));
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
