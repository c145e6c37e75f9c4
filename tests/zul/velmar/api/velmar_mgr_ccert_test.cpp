// VELMAR_MGR's compact-certificate key-chain check: the script bridge's
// verdict handed through, the content check that ends the request whatever
// the assertion policy, the carried chain read for the verdict alone, and
// the root-key fuse value of that chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ccert_test_support.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;

class MgrCcert : public velmar_test::VelmarTest {};

TEST_F(MgrCcert, VerdictOfTheScriptBridge) {
  const std::string pem = temp_dir() + "key.pem";
  ccert_test::write_pem_key(pem);
  std::vector<uint8_t> cert = ccert_test::make(2, std::vector<uint8_t>(16, 3), pem);
  EXPECT_TRUE(VELMAR_MGR::verify_compact_cert_keychain(cert.data(), static_cast<uint32_t>(cert.size())));
  cert[20] ^= 1;
  EXPECT_FALSE(VELMAR_MGR::verify_compact_cert_keychain(cert.data(), static_cast<uint32_t>(cert.size())));
}

// The carried key chain is read by the library's reader of key chains,
// whose failed checks would otherwise meet the failure policy: a chain that
// fails one gives false and nothing else. The caller's tracked blocks stay
// (an analysis may be holding them), no failure text is kept, and no
// account of the chain is printed, in the stand-alone program either.
TEST_F(MgrCcert, TheCarriedKeyChainIsReadForTheVerdictAlone) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_assertion(false);
  VELMAR_SETTING_MGR::set_memory_track(true);
  const std::string pem = temp_dir() + "key.pem";
  std::vector<uint8_t> chain = ccert_test::write_pem_key(pem);
  const std::vector<uint8_t> sound = ccert_test::make(2, std::vector<uint8_t>(16, 3), pem);
  chain[chain.size() - 10] ^= 0x01;  // in the signature of the signing key's entry
  const std::vector<uint8_t> tampered = ccert_test::by_hand(sound, chain, pem);
  auto* held = new uint8_t[8];
  VELMAR_TRACK_ARRAY(held);
  const size_t tracked = VELMAR_SETTING_MGR::get_mem_ptr_count();
  capture().clear();

  EXPECT_TRUE(VELMAR_MGR::verify_compact_cert_keychain(sound.data(), static_cast<uint32_t>(sound.size())));
  EXPECT_FALSE(VELMAR_MGR::verify_compact_cert_keychain(tampered.data(), static_cast<uint32_t>(tampered.size())));
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), tracked);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_assertion_error(), "");
  EXPECT_TRUE(capture().records().empty());
  VELMAR_RELEASE_ARRAY(held);
}

// The root-key fuse value of the carried chain is the one its ".zky" file
// gives. A certificate without a chain, or whose chain fails a check of the
// reader, gives none, as the verdict does: no failure policy met, nothing
// kept or printed.
TEST_F(MgrCcert, TheRootFuseValueOfTheCarriedChain) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_assertion(false);
  VELMAR_SETTING_MGR::set_memory_track(true);
  const std::string pem = temp_dir() + "key.pem";
  std::vector<uint8_t> chain = ccert_test::write_pem_key(pem);
  const std::vector<uint8_t> content(16, 3);
  const std::vector<uint8_t> sound = ccert_test::make(2, content, pem);
  uint32_t zky_size = 0;
  const std::unique_ptr<uint8_t[]> zky_fuse(VELMAR_MGR::get_zky_fuse_info(ccert_test::chain_of(pem), zky_size));
  ASSERT_NE(zky_fuse, nullptr);
  chain[chain.size() - 10] ^= 0x01;  // in the signature of the signing key's entry
  auto* held = new uint8_t[8];
  VELMAR_TRACK_ARRAY(held);
  const size_t tracked = VELMAR_SETTING_MGR::get_mem_ptr_count();
  capture().clear();

  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> fuse(
      VELMAR_MGR::get_compact_cert_fuse_info(sound.data(), static_cast<uint32_t>(sound.size()), size));
  ASSERT_NE(fuse, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(fuse.get(), fuse.get() + size),
            std::vector<uint8_t>(zky_fuse.get(), zky_fuse.get() + zky_size));
  const struct {
    const char* what;
    std::vector<uint8_t> cert;
  } without[] = {
      {"no chain", ccert_test::make_carrying(2, content, pem, "")},
      {"a chain that fails a check", ccert_test::by_hand(sound, chain, pem)},
      {"not a certificate", std::vector<uint8_t>(sound.size(), 0)},
  };
  for (const auto& c : without) {
    SCOPED_TRACE(c.what);
    size = 1;
    fuse.reset(VELMAR_MGR::get_compact_cert_fuse_info(c.cert.data(), static_cast<uint32_t>(c.cert.size()), size));
    EXPECT_EQ(fuse, nullptr);
    EXPECT_EQ(size, 0u);
  }
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), tracked);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_assertion_error(), "");
  EXPECT_TRUE(capture().records().empty());
  VELMAR_RELEASE_ARRAY(held);
}

TEST_F(MgrCcert, ContentCheckIgnoresTheAssertionPolicy) {
  const std::vector<uint8_t> bytes(540, 0);
  for (const bool policy : {true, false}) {
    VELMAR_SETTING_MGR::set_assertion(policy);
    for (uint32_t size : {0u, 540u, 537u}) {
      const uint8_t* data = size == 0 ? bytes.data() : (size == 540 ? nullptr : bytes.data());
      EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::verify_compact_cert_keychain(data, size); }),
                "content != nullptr && content_size > 0 && (content_size % 8) == 0")
          << size;
    }
  }
}

}  // namespace
