// Fuzz target: the bitstream analyser over a bitstream in memory. Byte 0
// picks the family (0 braskel, 1 herondale, 2 cinderpeak) and bit 7 keeps the
// hash blocks; the rest, padded with zeros to a whole number of 4 KB blocks,
// is the bitstream. An accepted bitstream comes back as blocks that cover it
// exactly, in order, each block's bytes those of the input, in an order the
// block-order check accepts.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  std::string text = in.bytes(256u * 4096);
  text.resize(((text.size() + 4095) / 4096) * 4096, '\0');
  if (text.empty()) return 0;
  const std::vector<uint8_t> bitstream(text.begin(), text.end());
  static const char* const families[] = {"braskel", "herondale", "cinderpeak"};
  const std::string family = families[(flags & 0x7F) % 3];
  const bool keep = (flags & 0x80) != 0;

  velmar_fuzz::run([&] {
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    VELMAR_BITSTREAM_INFO info;
    ZUL_COMMON_XML_ENUM hash{};
    VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(bitstream.data(), static_cast<uint32_t>(bitstream.size()), family,
                                                 1, blocks, info, hash, keep, true);
    FUZZ_CHECK(info.valid);
    FUZZ_CHECK(hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384);
    size_t at = 0;
    for (const auto& block : blocks) {
      FUZZ_CHECK(block.data != nullptr && block.size > 0 && block.size % 4096 == 0);
      if (keep) {
        FUZZ_CHECK(at + block.size <= bitstream.size());
        FUZZ_CHECK(std::memcmp(block.data, bitstream.data() + at, block.size) == 0);
        at += block.size;
      }
    }
    if (keep) {
      FUZZ_CHECK(at == bitstream.size());
      VELMAR_BITSTREAM_ANALYZER::check_bitstream_sequence(blocks);
    }
    for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
  });
  return 0;
}
