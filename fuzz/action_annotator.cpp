// Fuzz target: the debug dump of one 4 KB block. Byte 0: bit 0 dumps the
// block as a signature descriptor (its key chains checked) instead of
// annotating it as an action block, bit 1 takes 48-byte digests, bit 2 names
// a family outside the single-root list, bit 3 names CNOC sectors through a
// callback; the rest, padded with zeros to 4 KB, is the block. A dump that
// is accepted reads back through the ".dat" reader as the same bytes, and
// the firmware-name search walks an accepted action block too, unless it
// holds a comment action without text (see below).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common.h"

namespace {

constexpr uint32_t kBlockSize = 4096;

std::string sector_name(uint16_t x, uint16_t y, void*) { return std::to_string(x) + "/" + std::to_string(y); }

// True when the action walk from byte 0 (the firmware-name search's walk)
// meets a COMMENT_ACTION (code 15) of size 8, a comment without text.
bool has_empty_comment(const std::vector<uint8_t>& block) {
  uint32_t at = 0;
  while (at + 8 <= block.size()) {
    const uint32_t code = bytes::load_u32(&block[at]);
    const uint32_t size = bytes::load_u32(&block[at + 4]);
    if (code == 0 || size < 8 || size % 4 != 0 || size > block.size() - at) return false;
    if (code == 15 && size == 8) return true;
    at += size;
  }
  return false;
}

// The dumped file read back as bytes.
std::vector<uint8_t> read_back(const std::string& path) {
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(ZUL_COMMON::convert_dat_to_rbf(path, size));
  FUZZ_CHECK(data != nullptr);
  return std::vector<uint8_t>(data.get(), data.get() + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  std::string bytes = in.bytes(kBlockSize);
  bytes.resize(kBlockSize, '\0');
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  const std::vector<uint8_t> original = block;
  const uint32_t hash_size = (flags & 2) ? 48 : 32;
  const std::string family = (flags & 4) ? "other" : "braskel";
  VELMAR_COMMON::sector_name_fn fn = (flags & 8) ? sector_name : nullptr;
  const std::string path = velmar_fuzz::scratch_dir() + "block.dat";

  bool dumped = velmar_fuzz::run([&] {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), &std::fclose);
    FUZZ_CHECK(file != nullptr);
    uint32_t counter = 7;
    if (flags & 1) {
      VELMAR_BITSTREAM_BLOCK signature(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(0x00020002), kBlockSize, block.data(),
                                       false, "");
      VELMAR_BITSTREAM_FORMAT::debug_bitstream(file.get(), signature, counter, hash_size, family, fn, nullptr);
    } else {
      VELMAR_BITSTREAM_BLOCK actions(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kBlockSize, block.data(), false, "");
      VELMAR_BITSTREAM_FORMAT::debug_bitstream(file.get(), actions, counter, hash_size, family, fn, nullptr);
      // A block the annotator accepts is one the firmware-name search walks
      // too, with one exception. The dump shows a comment action without
      // text (size 8) as it is; the search, which only looks for the
      // 73-character name-hash comment, refuses it ("size >= 12"). No encoder
      // writes such a comment (a comment action needs a text; an empty
      // padding comment is no action at all), so the refusal is the search's
      // right answer for a block this system did not write.
      if (has_empty_comment(block)) {
        std::string refusal;
        try {
          VELMAR_COMMON::search_firmware_name(block.data(), kBlockSize);
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
          refusal = e.get_text();
        }
        FUZZ_CHECK(refusal == "size >= 12");
      } else {
        velmar_fuzz::require([&] { VELMAR_COMMON::search_firmware_name(block.data(), kBlockSize); });
      }
    }
    FUZZ_CHECK(counter == 8);
  });
  if (dumped) FUZZ_CHECK(read_back(path) == original);
  // The dump only reads the block.
  FUZZ_CHECK(block == original);
  return 0;
}
