// Fuzz target: the compatibility check of CMF data-structure hashes with its
// external hash database (an encoded text file of the installation). Bytes
// 0-3 are the hash, byte 4 picks the family or device (bits 0-1) and bypass
// (bit 2); the rest is the database's plain text, encoded into a scratch
// installation. The check either returns (with warnings only) or refuses with
// an internal error; with bypass it never refuses.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/device/velmar_common_firmware.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"

namespace {
// The obfuscation key of the scratch installation's database (a fixture value).
const char kDecodeKey[] = "fuzz-db-key";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint32_t hash = in.u32();
  const uint8_t flags = in.byte();
  const bool bypass = (flags & 4) != 0;
  static const char* const kTargets[4][2] = {{"", "braskel"}, {"", "herondale"}, {"", "cinderpeak"}, {"bk5", "braskel"}};
  const char* device = kTargets[flags & 3][0];
  const char* family = kTargets[flags & 3][1];

  const std::string root = velmar_fuzz::scratch_dir() + "install";
  static const bool made = [&] {
    ZUL_COMMON::create_folder(root + "/unshipped/velmar_db/");
    return true;
  }();
  (void)made;
  velmar_fuzz::write_scratch("install/unshipped/velmar_db/datastructure_hashes.txt",
                             ZUL_COMMON_SECURITY::encode_data(in.rest(), kDecodeKey));
  gen_set_installation_root(root);
  cfg_set_value("VELMAR_DB_DECODE_KEY", kDecodeKey);

  std::vector<VELMAR_MSG> messages;
  const bool returned = velmar_fuzz::run(
      [&] { VELMAR_COMMON_FIRMWARE::check_firmware_compatible(&messages, hash, bypass, device, family); });
  FUZZ_CHECK(returned || !bypass);
  for (const VELMAR_MSG& message : messages) FUZZ_CHECK(message.type == 1);
  return 0;
}
