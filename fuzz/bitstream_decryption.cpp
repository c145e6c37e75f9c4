// Fuzz target: the section encryption engine's decryption road over sections
// made by its encryption road. The input is byte 0 (bit 0: key select 1 or
// 2), byte 1 (the number of patches, at most 16), that many patches of five
// bytes (u16 index of a non-hash block of the encrypted bitstream, u16 byte
// offset, u8 XOR mask), then a plain bitstream padded with zeros to whole
// 4 KB blocks. The plain bitstream is encrypted (a refusal ends the input);
// the patches are applied to the encrypted blocks and every section is
// sealed again, so that the decryption walk, not the analyser's hash check,
// meets them; then the result is decrypted. Without patches the decryption
// must succeed and give back the plain bitstream as the engine seals it.
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/core/velmar_common.h"

namespace {

using block_list = std::vector<VELMAR_BITSTREAM_BLOCK>;

void release(block_list& blocks) {
  for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
  blocks.clear();
}

std::vector<uint8_t> image_of(const block_list& blocks) {
  std::vector<uint8_t> out;
  for (const auto& block : blocks) out.insert(out.end(), block.data, block.data + block.size);
  return out;
}

// The engine's run over `image`; the blocks come back in `out`.
void engine(const std::vector<uint8_t>& image, const std::string& source, uint32_t select, uint8_t mode,
            block_list& out) {
  VELMAR_BITSTREAM_ENCRYPTION run(image.data(), static_cast<uint32_t>(image.size()), out, "braskel", source, select, 0,
                                  1, 0, mode, nullptr);
}

// Seals each section again (hash blocks made anew) and returns the bytes.
std::vector<uint8_t> reseal(block_list& blocks) {
  std::vector<uint8_t> out;
  block_list section;
  auto flush = [&] {
    if (section.empty()) return;
    if (section.size() > 2) {
      auto routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(section, ZUL_COMMON_XML_ENUM_SHA_256, 1, 2, 15, 4096,
                                                                 192, 240, 16, false);
      VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(section, ZUL_COMMON_XML_ENUM_SHA_256, routes, 0, 2,
                                                                     192, 188);
    }
    uint8_t* md = section[0].data;
    bytes::store_u32(md + 60, VELMAR_BITSTREAM_FORMAT::get_section_hash(&section, 2));
    bytes::store_u32(md + 8, static_cast<uint32_t>(section.size()) * 4096);
    VELMAR_COMMON::update_block_with_crc(md, {}, {}, {}, true);
    if (section.size() > 1) VELMAR_COMMON::update_signature_block(md, section[1].data, 0, {});
    const auto bytes_of = image_of(section);
    out.insert(out.end(), bytes_of.begin(), bytes_of.end());
    release(section);
  };
  for (auto& block : blocks) {
    if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) flush();
    if (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
      out.insert(out.end(), block.data, block.data + block.size);
      VELMAR_RELEASE_ARRAY(block.data);
    } else if (block.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
               block.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
      VELMAR_RELEASE_ARRAY(block.data);
    } else {
      section.push_back(block);
      block.data = nullptr;
    }
  }
  flush();
  blocks.clear();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint32_t select = 1 + (in.byte() & 1);
  const uint32_t patch_count = std::min<uint32_t>(in.byte(), 16);
  struct patch {
    uint32_t block, offset;
    uint8_t mask;
  };
  std::vector<patch> patches;
  for (uint32_t i = 0; i < patch_count; ++i) {
    const uint32_t word = in.u32();
    patches.push_back({word & 0xFFFF, (word >> 16) & 0xFFF, in.byte()});
  }
  std::string text = in.bytes(64u * 4096);
  text.resize(((text.size() + 4095) / 4096) * 4096, '\0');
  if (text.empty()) return 0;
  const std::vector<uint8_t> plain(text.begin(), text.end());

  velmar_fuzz::run([&] {
    block_list encrypted;
    engine(plain, "RANDOM", select, 1, encrypted);
    size_t index = 0;
    for (auto& block : encrypted) {
      if (block.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
          block.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
        continue;
      }
      for (const auto& p : patches) {
        if (p.block == index && p.offset < block.size) block.data[p.offset] ^= p.mask;
      }
      ++index;
    }
    const std::vector<uint8_t> image = reseal(encrypted);
    block_list decrypted;
    if (patches.empty()) {
      block_list sealed;
      velmar_fuzz::require([&] {
        engine(image, "RANDOM", 0, 2, decrypted);
        engine(plain, "", 0, 1, sealed);
      });
      FUZZ_CHECK(image_of(decrypted) == image_of(sealed));
      release(sealed);
    } else {
      engine(image, "RANDOM", 0, 2, decrypted);
    }
    release(decrypted);
  });
  return 0;
}
