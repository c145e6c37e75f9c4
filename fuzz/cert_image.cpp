// Fuzz target: CERT images. Byte 0, bit 0 clear: the rest, at most three
// 4 KB blocks as it is, is a CERT image for the analysis (byte 1 picks the
// family: braskel, herondale, cinderpeak); with bit 1 set the image is
// sealed first as the writer seals it (descriptor CRC, signature block with
// the descriptor's digest and its CRC), so that changed fields reach the
// checks behind the seals. An accepted image is 8 KB and
// gives back what it holds: its flag's name, its UID as 16 hexadecimal
// digits, up to 8 device identities of 64 (none for DEBUG), and no signature
// when its signature block carries no chain.
//
// Bit 0 set: a round trip. The rest gives the writer's arguments: u32 flag,
// 8 UID bytes, 48 challenge bytes, one byte whose low nibble is the number
// of device identities (32 bytes each, which follow) and whose bit 4 makes
// the image public, bit 5 asks for the braskel family. An image the writer
// makes is one the analysis accepts with the same flag, UID and identities.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/core/velmar_common.h"
#include "velmar/api/velmar_mgr.h"
#include "zul_common.h"

namespace {

constexpr uint32_t kCertSize = 8192;

std::string hex_of(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

bool same_text_ignoring_case(const std::string& a, const std::string& b) {
  return ZUL_COMMON::compare_string(a, b, false);
}

void check_info(const VELMAR_CERT_INFO& info) {
  FUZZ_CHECK(!info.ccert);
  FUZZ_CHECK(!info.cert_name.empty());
  FUZZ_CHECK(info.uid.size() == 16);
  FUZZ_CHECK(info.device_identities.size() <= 8);
  for (const std::string& identity : info.device_identities) FUZZ_CHECK(identity.size() == 64);
  if (info.cert_name == "DEBUG") FUZZ_CHECK(info.device_identities.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const families[] = {"braskel", "herondale", "cinderpeak"};
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();

  if ((flags & 1) == 0) {
    const std::string family = families[in.byte() % 3];
    const std::string text = in.bytes(3 * 4096);
    if (text.empty()) return 0;
    std::vector<uint8_t> image(text.begin(), text.end());
    if ((flags & 2) != 0 && image.size() >= kCertSize) {
      velmar_fuzz::run([&] {
        VELMAR_COMMON::update_signature_block(nullptr, image.data(), 0, {});
        VELMAR_COMMON::update_signature_block(image.data(), image.data() + 4096, 0, {});
      });
    }
    velmar_fuzz::run([&] {
      VELMAR_CERT_INFO info;
      VELMAR_BITSTREAM_ANALYZER::analyze_cert(image.data(), static_cast<uint32_t>(image.size()), family, info, true);
      FUZZ_CHECK(image.size() == kCertSize);
      check_info(info);
      FUZZ_CHECK(same_text_ignoring_case(info.uid, hex_of(image.data() + 64, 8)));
    });
    return 0;
  }

  const uint32_t cert_flag = in.u32();
  const std::string uid = in.bytes(8);
  std::string challenge = in.bytes(48);
  challenge.resize(48, '\0');
  const uint8_t shape = in.byte();
  const uint32_t id_count = shape & 0x0F;
  const bool public_flag = (shape & 0x10) != 0;
  const std::string family = (shape & 0x20) ? "braskel" : "";
  std::vector<std::string> ids;
  for (uint32_t i = 0; i < id_count; ++i) {
    std::string id = in.bytes(32);
    id.resize(32, '\0');
    ids.push_back(id);
  }
  const std::string path = velmar_fuzz::scratch_dir() + "out.cert";
  std::remove(path.c_str());

  velmar_fuzz::run([&] {
    std::vector<uint8_t*> id_pointers;
    for (std::string& id : ids) id_pointers.push_back(reinterpret_cast<uint8_t*>(id.data()));
    VELMAR_MGR::gen_cert(path, reinterpret_cast<const uint8_t*>(uid.data()), static_cast<uint32_t>(uid.size()),
                         cert_flag, reinterpret_cast<const uint8_t*>(challenge.data()), id_pointers, 32, family,
                         public_flag);
    const std::string written = velmar_fuzz::read_file(path);
    FUZZ_CHECK(written.size() == kCertSize);
    const std::vector<uint8_t> image(written.begin(), written.end());
    VELMAR_CERT_INFO info;
    velmar_fuzz::require([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_cert(image.data(), kCertSize, family.empty() ? "braskel" : family, info,
                                              true);
    });
    check_info(info);
    FUZZ_CHECK(info.flag == cert_flag);
    FUZZ_CHECK(!info.is_signed);
    // Only a braskel ENGINEERING image carries the installation's root-key hash.
    FUZZ_CHECK(info.root_key_hash_present == (info.cert_name == "ENGINEERING" && family == "braskel"));
    // The challenge (bytes 208 to 255) of UNLOCKING and DEBUG images; zeros in the others.
    const bool with_challenge = info.cert_name == "UNLOCKING" || info.cert_name == "DEBUG";
    FUZZ_CHECK(std::memcmp(image.data() + 208, with_challenge ? challenge.data() : std::string(48, '\0').data(), 48) ==
               0);
    FUZZ_CHECK(same_text_ignoring_case(info.uid, hex_of(reinterpret_cast<const uint8_t*>(uid.data()), 8)));
    if (info.cert_name == "DEBUG") {
      FUZZ_CHECK(info.device_identities.empty());
    } else {
      FUZZ_CHECK(info.device_identities.size() == ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        FUZZ_CHECK(same_text_ignoring_case(info.device_identities[i],
                                           hex_of(reinterpret_cast<const uint8_t*>(ids[i].data()), 32)));
      }
    }
  });
  return 0;
}
