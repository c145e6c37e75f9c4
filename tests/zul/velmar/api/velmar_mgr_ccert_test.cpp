// VELMAR_MGR's compact-certificate key-chain check: the script bridge's
// verdict handed through, and the content check that ends the request
// whatever the assertion policy.
#include <gtest/gtest.h>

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
