// Fuzz target: the CMF image updates of the interface on arbitrary images.
// Byte 0 picks the update (modulo 4); the arguments follow, then the image
// (zero-padded or cut to the exact size the update works on, so a read or
// write past it is seen by the sanitizers):
//   0 signature-block digest: byte (bit 0 computes the digest of the source
//     block, else copies its first 48 bytes); image = signature block and source block (8 KB)
//   1 main-image count: u32 count; image = the CMF's first 8 KB
//   2 image pointers: three bytes, the counts of main, RSU and PUF pointers
//     (up to 5, 15 and 3: one more than allowed), then u64 pointers of each
//     list; image = the CMF's first 8 KB
//   3 DCIO user RSU version: u32 version; image = main descriptor and its signature block (8 KB)
// A refused update leaves every byte as it was. An accepted one writes what
// it was asked to, changes nothing else but the seals it renews, and leaves
// every block it touched sealed (complemented CRC-32 of its first 4092
// bytes at 4092), checked here by a CRC of our own.
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "velmar/core/velmar_common.h"
#include "velmar/api/velmar_mgr.h"

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kSeal = 4092;

// CRC-32, most significant bit first, polynomial 0x04C11DB7, all ones first, complemented.
uint32_t block_crc(const uint8_t* block) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint32_t i = 0; i < kSeal; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((block[i] >> bit) & 1) != 0;
      const bool top = (crc >> 31) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7;
    }
  }
  return ~crc;
}

bool sealed(const uint8_t* block) { return bytes::load_u32(block + kSeal) == block_crc(block); }

std::vector<uint8_t> sha384(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(48);
  unsigned n = 0;
  FUZZ_CHECK(EVP_Digest(data, size, out.data(), &n, EVP_sha384(), nullptr) == 1 && n == 48);
  return out;
}

// True when the two images differ only inside the given byte ranges.
bool same_outside(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                  const std::vector<std::pair<size_t, size_t>>& ranges) {
  for (size_t i = 0; i < a.size(); ++i) {
    bool inside = false;
    for (const auto& [from, to] : ranges) inside = inside || (i >= from && i < to);
    if (!inside && a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t update = in.byte() % 4;
  uint8_t option = 0;
  uint32_t value = 0;
  std::vector<uint64_t> lists[3];
  if (update == 0) {
    option = in.byte();
  } else if (update == 1 || update == 3) {
    value = in.u32();
  } else {
    const uint32_t counts[3] = {in.byte() % 6u, in.byte() % 16u, in.byte() % 4u};
    for (int l = 0; l < 3; ++l) {
      for (uint32_t i = 0; i < counts[l]; ++i) lists[l].push_back(in.u64());
    }
  }
  std::string text = in.bytes(2 * kBlock);
  text.resize(2 * kBlock, '\0');
  // Exactly 8 KB on the heap: the sanitizers see any byte past it.
  std::unique_ptr<uint8_t[]> image(new uint8_t[2 * kBlock]);
  std::memcpy(image.get(), text.data(), text.size());
  const std::vector<uint8_t> before(text.begin(), text.end());
  auto now = [&] { return std::vector<uint8_t>(image.get(), image.get() + 2 * kBlock); };

  const bool accepted = velmar_fuzz::run([&] {
    switch (update) {
      case 0: {
        const bool compute = (option & 1) != 0;
        VELMAR_MGR::update_cmf_hash_in_signature_block(image.get(), image.get() + kBlock, compute);
        const std::vector<uint8_t> digest =
            compute ? sha384(before.data() + kBlock, kBlock)
                    : std::vector<uint8_t>(before.begin() + kBlock, before.begin() + kBlock + 48);
        FUZZ_CHECK(std::memcmp(image.get(), digest.data(), 48) == 0);
        FUZZ_CHECK(sealed(image.get()));
        FUZZ_CHECK(same_outside(before, now(), {{0, 48}, {kSeal, kBlock}}));
        break;
      }
      case 1:
        VELMAR_MGR::update_cmf_main_image_count(image.get(), value);
        FUZZ_CHECK(value <= 4);
        FUZZ_CHECK(bytes::load_u32(image.get() + 0x1F00) == value);
        FUZZ_CHECK(sealed(image.get() + kBlock));
        FUZZ_CHECK(same_outside(before, now(), {{0x1F00, 0x1F04}, {kBlock + kSeal, 2 * kBlock}}));
        break;
      case 2: {
        VELMAR_MGR::update_cmf_main_image_pointers(image.get(), lists[0], lists[1], lists[2]);
        FUZZ_CHECK(lists[0].size() <= 4 && lists[1].size() <= 14 && lists[2].size() <= 2);
        const size_t offsets[3] = {0x1F08, 0x1F30, 0x1F90};
        std::vector<std::pair<size_t, size_t>> written = {{kBlock + kSeal, 2 * kBlock}};
        for (int l = 0; l < 3; ++l) {
          for (size_t i = 0; i < lists[l].size(); ++i) {
            FUZZ_CHECK(bytes::load_u64(image.get() + offsets[l] + 8 * i) == lists[l][i]);
          }
          written.emplace_back(offsets[l], offsets[l] + 8 * lists[l].size());
        }
        // Every pointer stays inside the second block's first 4092 bytes.
        for (const auto& [from, to] : written) FUZZ_CHECK(to <= 2 * kBlock);
        FUZZ_CHECK(sealed(image.get() + kBlock));
        FUZZ_CHECK(same_outside(before, now(), written));
        break;
      }
      default: {
        const bool keyed_before = VELMAR_COMMON::verify_keyed_hash(before.data());
        VELMAR_MGR::update_dcio_mdesc_usr_rsu_ver(image.get(), image.get() + kBlock, value);
        FUZZ_CHECK(bytes::load_u32(image.get() + 20) == value);
        // The keyed hash stays valid when it was, and is not made up when it was not.
        FUZZ_CHECK(VELMAR_COMMON::verify_keyed_hash(image.get()) == keyed_before);
        FUZZ_CHECK(sealed(image.get()));
        const std::vector<uint8_t> digest = sha384(image.get(), kBlock);
        FUZZ_CHECK(std::memcmp(image.get() + kBlock, digest.data(), 48) == 0);
        FUZZ_CHECK(sealed(image.get() + kBlock));
        std::vector<std::pair<size_t, size_t>> written = {
            {20, 24}, {kSeal, kBlock}, {kBlock, kBlock + 48}, {kBlock + kSeal, 2 * kBlock}};
        if (keyed_before) written.emplace_back(2992, 2992 + 32);
        FUZZ_CHECK(same_outside(before, now(), written));
        break;
      }
    }
  });
  if (!accepted) FUZZ_CHECK(now() == before);
  return 0;
}
