// Fuzz target: the ROM-extension reader over a CMF image in memory. The
// input, padded with zeros to a whole number of 4 KB pages (at most 16), is
// the image. An accepted image yields a ROM extension inside its boot loader
// and pmtab entries and RIM URI texts that fit the boot loader's first 4 KB.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  std::string text = in.bytes(16u * 4096);
  text.resize(((text.size() + 4095) / 4096) * 4096, '\0');
  if (text.empty()) return 0;
  const std::vector<uint8_t> image(text.begin(), text.end());

  velmar_fuzz::run([&] {
    VELMAR_ROM_EXT_INFO info;
    VELMAR_BITSTREAM_ANALYZER::analyze_rom_extension(image.data(), static_cast<uint32_t>(image.size()), info);
    const uint64_t ssbl_end = uint64_t(info.ssbl_offset) + info.ssbl_length;
    FUZZ_CHECK(ssbl_end <= image.size());
    FUZZ_CHECK(info.rom_ext == image.data() + info.ssbl_offset + info.rom_ext_offset);
    FUZZ_CHECK(uint64_t(info.rom_ext_offset) + info.rom_ext_length <= info.ssbl_length);
    FUZZ_CHECK(16 + 8 * info.pmtab_entries.size() <= 4096);
    FUZZ_CHECK(info.rimuri_text1.size() + info.rimuri_suffix.size() + info.rimuri_text3.size() <= 4096);
  });
  return 0;
}
