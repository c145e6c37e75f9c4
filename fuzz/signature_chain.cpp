// Fuzz target: the signature-chain reader. Byte 0: bit 0 reads the chain
// from a ".zky" file instead of memory, bit 1 gives a block 0 (4 KB made
// from byte 1), bit 2 prints the chain's messages; the rest is the chain.
// A chain that reads has a root of a known curve, its fuse text in words of
// that digest, and either a last key (key-chain files) or a final entry.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/signing/velmar_bitstream_signing.h"

namespace {

void check_info(const VELMAR_SIGNATURE_CHAIN& chain, bool from_file) {
  const VELMAR_SIGNATURE_CHAIN_INFO& info = *chain.get_info();
  FUZZ_CHECK(info.entries >= 1);
  FUZZ_CHECK(info.curve_size == 32 || info.curve_size == 48);
  // 8 or 12 words "%08X" joined by blanks.
  FUZZ_CHECK(info.public_key_hash.size() == 71 || info.public_key_hash.size() == 107);
  FUZZ_CHECK(!info.cancel_ids.empty());
  if (info.multi_root) {
    FUZZ_CHECK(!info.multiroot_addresses.empty());
  } else {
    FUZZ_CHECK(info.multiroot_addresses.empty() && info.cancel_ids.front() == 0xFFFFFFFF);
  }
  if (from_file && !chain.check_zky()) FUZZ_CHECK(chain.is_valid());
  if (!from_file) FUZZ_CHECK(!chain.is_valid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t seed = in.byte();
  const std::string chain_bytes = in.rest();
  std::vector<uint8_t> block0(4096);
  for (size_t i = 0; i < block0.size(); ++i) block0[i] = static_cast<uint8_t>(i * 7 + seed);
  const bool from_file = (flags & 1) != 0;
  const std::string path = from_file ? velmar_fuzz::write_scratch("chain.zky", chain_bytes) : std::string();
  // Exactly the chain's bytes, so that a read past their end is seen.
  std::vector<uint8_t> bytes(chain_bytes.begin(), chain_bytes.end());

  velmar_fuzz::run([&] {
    if (flags & 4) {
      VELMAR_SETTING_MGR::set_standalone_exe(true);
      VELMAR_SETTING_MGR::set_test_assertion(true);  // refusals throw instead of ending the process
    }
    if (from_file) {
      VELMAR_SIGNATURE_CHAIN chain(path, (flags & 4) != 0, 0);
      if (chain.is_valid() || chain.get_info()->entries != 0) check_info(chain, true);
    } else {
      VELMAR_SIGNATURE_CHAIN chain(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()),
                                   (flags & 2) ? block0.data() : nullptr, (flags & 4) != 0, -1);
      check_info(chain, false);
    }
  });

  velmar_fuzz::run([&] {
    const uint32_t chain_size = VELMAR_SIGNATURE_CHAIN::get_chain_size(bytes.data(), static_cast<uint32_t>(bytes.size()), -1);
    FUZZ_CHECK(chain_size <= 4096);
  });
  return 0;
}
