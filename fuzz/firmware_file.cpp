// Fuzz target: the SDM firmware-file analysis over a file in memory. Byte 0
// bit 0 is the manifest flag; the rest, padded with zeros to a whole number
// of 4 KB blocks (at most 16), is the file. An accepted file yields one block
// per manifest routing, each a copy of its 4 KB of the input, and a manifest
// record that names the firmware.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  std::string text = in.bytes(16u * 4096);
  text.resize(((text.size() + 4095) / 4096) * 4096, '\0');
  if (text.empty()) return 0;
  const std::vector<uint8_t> file(text.begin(), text.end());

  velmar_fuzz::run([&] {
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    VELMAR_FIRMWARE_MFEST_INFO info;
    VELMAR_BITSTREAM_ANALYZER::analyze_firmware(file.data(), static_cast<uint32_t>(file.size()), "braskel", blocks,
                                                info, (flags & 1) != 0, true);
    FUZZ_CHECK(!info.name.empty());
    FUZZ_CHECK(blocks.size() == info.routings.size() && blocks.size() + 1 == file.size() / 4096);
    FUZZ_CHECK(info.blocks_to_hash >= 1 && info.blocks_to_hash <= 3);
    for (size_t i = 0; i < blocks.size(); ++i) {
      FUZZ_CHECK(blocks[i].size == 4096 && std::memcmp(blocks[i].data, file.data() + 4096 * i, 4096) == 0);
    }
    for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
  });
  return 0;
}
