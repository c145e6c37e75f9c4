// Fuzz target: the compact-certificate analysis over a certificate in
// memory (the input, at most 4095 bytes, as it is). An accepted certificate
// is marked as compact, carries at most 8 device identities of 64
// hexadecimal characters, and names its flag when it has a UID. The root
// fuse value of the key chain it carries is 32 or 48 bytes, or none.
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/api/velmar_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const std::string text = in.bytes(4095);
  if (text.empty()) return 0;
  const std::vector<uint8_t> cert(text.begin(), text.end());

  velmar_fuzz::run([&] {
    VELMAR_CERT_INFO info;
    VELMAR_BITSTREAM_ANALYZER::analyze_ccert(cert.data(), static_cast<uint32_t>(cert.size()), "braskel", info, true);
    FUZZ_CHECK(info.ccert);
    FUZZ_CHECK(info.device_identities.size() <= 8);
    for (const auto& identity : info.device_identities) FUZZ_CHECK(identity.size() == 64);
    FUZZ_CHECK(info.uid.empty() || (info.uid.size() == 16 && !info.cert_name.empty()));
  });
  velmar_fuzz::run([&] {
    uint32_t fuse_size = 1;
    const std::unique_ptr<uint8_t[]> fuse(
        VELMAR_MGR::get_compact_cert_fuse_info(cert.data(), static_cast<uint32_t>(cert.size()), fuse_size));
    FUZZ_CHECK(fuse == nullptr ? fuse_size == 0 : fuse_size == 32 || fuse_size == 48);
  });
  return 0;
}
