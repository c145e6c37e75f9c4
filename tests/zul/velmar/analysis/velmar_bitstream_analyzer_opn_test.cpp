// The part number of a bitstream: OPN words of both kinds in the main
// descriptors (written into bitstreams of the test builder), sections that
// disagree or layouts that are not recognised (empty answers), and the
// fallback to the JTAG id of a lone CMF behind its configuration switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_dev.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

class Opn : public velmar_test::VelmarTest {
 protected:
  void TearDown() override {
    cfg_set_value("VELMAR_ALLOW_CMF_IN_RBF", "");
    VelmarTest::TearDown();
  }
  static std::string opn(const Bytes& bytes) {
    return VELMAR_BITSTREAM_ANALYZER::get_opn_info(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Two main sections (at 0 and behind the first) with the given OPN words and checksums.
  static Bytes two_sections(uint64_t first, uint64_t second, uint32_t sum1 = 7, uint32_t sum2 = 7) {
    const auto built = bitstream_builder::build("section IO\naction\nsection CORE\naction");
    Bytes bytes = built.bytes;
    const uint32_t second_at = bytes::load_u32(&bytes[8]);
    bytes::store_u64(&bytes[112], first);
    bytes::store_u32(&bytes[120], sum1);
    bytes::store_u64(&bytes[second_at + 112], second);
    bytes::store_u32(&bytes[second_at + 120], sum2);
    return bytes;
  }
};

TEST_F(Opn, OpnWordsOfBothKinds) {
  // Kind 0: the enumeration value + 1 (BK4SAMPLE-F1 has value 100).
  EXPECT_EQ(opn(two_sections(101, 101)), "BK4SAMPLE-F1");
  // Kind 1: hash bits 0-29 in the word's bits 0-29, bits 30-47 in its bits
  // 46-63; the word's bits 32-45 are not part of it.
  const uint64_t hash = ZULDEV_MGR::get_opn_hash("BK4SAMPLE-S1");
  ASSERT_NE(hash, ZULDEV_MGR::INVALID_OPN_HASH);
  const uint64_t word = (hash & 0x3FFFFFFF) | uint64_t(1) << 30 | (hash >> 30) << 46 | uint64_t(0x2A5A) << 32;
  EXPECT_EQ(opn(two_sections(word, word)), "BK4SAMPLE-S1");

  const std::vector<std::pair<const char*, Bytes>> empty = {
      {"kind 0, value 0", two_sections(0, 0)},
      {"kind 2", two_sections(101 | 2u << 30, 101 | 2u << 30)},
      {"kind 3", two_sections(101 | 3u << 30, 101 | 3u << 30)},
      {"unknown value", two_sections(0x3FFFFFFF, 0x3FFFFFFF)},
      {"different words", two_sections(101, 102)},
      {"different checksums", two_sections(101, 101, 7, 8)},
  };
  for (const auto& [name, bytes] : empty) EXPECT_EQ(opn(bytes), "") << name;
}

TEST_F(Opn, UnrecognisedLayoutsGiveUp) {
  const Bytes sound = two_sections(101, 101);
  Bytes junk = sound;
  bytes::store_u32(&junk[bytes::load_u32(&junk[8])], 0x12345678);  // the second section's magic
  Bytes small = sound;
  bytes::store_u32(&small[8], 4096);
  Bytes long_section = sound;
  bytes::store_u32(&long_section[8], static_cast<uint32_t>(sound.size()) + 4096);
  Bytes odd_name = sound;
  std::copy_n("XYZ", 4, &odd_name[12]);
  for (const Bytes& bytes : {junk, small, long_section, odd_name}) EXPECT_EQ(opn(bytes), "");
  // A CERT is walked past.
  Bytes with_cert = bitstream_builder::cert_image(bitstream_builder::cert_spec{});
  with_cert.insert(with_cert.end(), sound.begin(), sound.end());
  EXPECT_EQ(opn(with_cert), "BK4SAMPLE-F1");

  EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_ANALYZER::get_opn_info(sound.data(), 4096); }),
            "data != NULL && size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
}

TEST_F(Opn, LoneCmfNamesItsDeviceOnlyWhenAllowed) {
  const Bytes cmf = bitstream_builder::build("cmf jtag=0x043B41BB mask=0x0FFFFFFF").bytes;
  EXPECT_EQ(opn(cmf), "");
  cfg_set_value("VELMAR_ALLOW_CMF_IN_RBF", "ON");
  EXPECT_EQ(opn(cmf), "BK4SAMPLE-F1");
  // Not with a main section beside it, and not for an unknown id or a cinderpeak format.
  Bytes with_main = cmf;
  const Bytes sections = two_sections(0, 0);
  with_main.insert(with_main.end(), sections.begin(), sections.end());
  EXPECT_EQ(opn(with_main), "");
  EXPECT_EQ(opn(bitstream_builder::build("cmf jtag=0x01234567").bytes), "");
  EXPECT_EQ(opn(bitstream_builder::build("cmf format=0x40 jtag=0x043B41BB").bytes), "");
}

}  // namespace
