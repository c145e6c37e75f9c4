// The CMF entry point over CMF sections of the test builder: the summary it
// reads, the rules of the section itself (size, hash-kind bits) and of the
// entry point (a CMF and nothing else), and the descriptor's own checks:
// checksum 1, CRC, checksum 2 and the digest whose kind the format picks;
// and the CMF images of the bundled firmware archives.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bytes.h"
#include "devdb_test_support.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

class CmfAnalysis : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  static std::string analyze(const Bytes& bytes, VELMAR_CMF_INFO& info, const std::string& family = "braskel") {
    return internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_cmf(bytes.data(), static_cast<uint32_t>(bytes.size()), family, info, true);
    });
  }
  static std::string analyze(const Bytes& bytes) {
    VELMAR_CMF_INFO info;
    return analyze(bytes, info);
  }
};

TEST_F(CmfAnalysis, SummaryOfASection) {
  VELMAR_CMF_INFO info;
  ASSERT_EQ(analyze(bitstream_builder::build("cmf sha=384 version=5 jtag=0x043B41BB mask=0x0FFFFFFF").bytes, info),
            "");
  EXPECT_EQ(info.cmf_version, 5u);
  EXPECT_EQ(info.jtagid, 0x043B41BBu);
  EXPECT_EQ(info.jtagmask, 0x0FFFFFFFu);
  EXPECT_TRUE(info.sha384);
  ASSERT_EQ(analyze(bitstream_builder::build("family herondale\ncmf format=0x30").bytes, info, "herondale"), "");
  EXPECT_FALSE(info.sha384);
}

TEST_F(CmfAnalysis, SectionAndEntryPointRules) {
  Bytes hash_bits_2 = bitstream_builder::build("cmf").bytes;
  hash_bits_2[0x428] = (hash_bits_2[0x428] & ~3) | 2;
  Bytes followed = bitstream_builder::build("cmf\nsection CORE\naction").bytes;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hash-kind bits 2", hash_bits_2, "m_cmf_info.jtagid == 0 || m_cmf_info.jtagid == 1"},
      {"8 KB, no body", bitstream_builder::build("cmf blocks=2").bytes,
       "size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL"},
      {"CMF and a main section", followed, "file_type == 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(analyze(c.bytes), c.error) << c.name;
}

// The signature descriptor of a CMF changed after it was built: the digest
// of its first block and its CRC (it carries no chains).
void reseal(Bytes& cmf) { VELMAR_COMMON::update_signature_block(cmf.data(), cmf.data() + 4096, 0, {}); }

uint32_t crc_of(const Bytes& cmf) {
  return ~ZUL_COMMON::msb_calculate_crc32(cmf.data(), 0, 0x3B4 * 8, 0xFFFFFFFF, 0x04C11DB7, true);
}

uint32_t byte_sum(const Bytes& cmf, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += cmf[i];
  return sum;
}

std::string hex_word(uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", word);
  return text;
}

TEST_F(CmfAnalysis, DescriptorChecksumsCrcAndDigest) {
  const Bytes clean = bitstream_builder::build("cmf").bytes;
  ASSERT_EQ(analyze(clean), "");
  // Each change is resealed where a later check covers an earlier one, so
  // that the check named is the first to fail.
  Bytes under_checksum_1 = clean;
  under_checksum_1[10] ^= 1;
  reseal(under_checksum_1);
  Bytes under_crc = clean;
  under_crc[0x200] ^= 1;
  reseal(under_crc);
  Bytes under_checksum_2 = under_crc;
  bytes::store_u32(&under_checksum_2[0x3B4], crc_of(under_checksum_2));
  reseal(under_checksum_2);
  Bytes under_digest = clean;
  under_digest[0x3BD] ^= 1;  // past the CRC and checksum 2, under the digest only
  reseal(under_digest);

  EXPECT_EQ(analyze(under_checksum_1), "checksum == get_dword(&data[0x7C])");
  EXPECT_EQ(analyze(under_crc), "Main Descriptor CRC mismatch, expect " + hex_word(bytes::load_u32(&clean[0x3B4])) +
                                    " but found " + hex_word(crc_of(under_crc)));
  EXPECT_EQ(analyze(under_checksum_2), "Main Descriptor checksum mismatch, expect " +
                                           hex_word(bytes::load_u32(&clean[0x3B8])) + " but found " +
                                           hex_word(byte_sum(under_checksum_2, 0x3B8)));
  EXPECT_EQ(analyze(under_digest).rfind("verify_hash() sha512 mismatch ", 0), 0u);
  // The signature descriptor covers the whole first block, also what lies
  // past a SHA-384 digest.
  Bytes past_digest = bitstream_builder::build("cmf format=0").bytes;
  past_digest[0x3FF] ^= 1;
  EXPECT_EQ(analyze(past_digest).rfind("verify_hash() sha384 mismatch ", 0), 0u);
}

TEST_F(CmfAnalysis, FormatPicksTheDigest) {
  // Format 0 carries SHA-384 at 0x3C0; 0x10 SHA-512, so a SHA-384 there fails.
  ASSERT_EQ(analyze(bitstream_builder::build("cmf format=0").bytes), "");
  Bytes short_digest = bitstream_builder::build("cmf format=0x10").bytes;
  std::unique_ptr<uint8_t[]> sha384(ZUL_COMMON::get_block_sha(short_digest.data(), 0x3C0, 48));
  std::copy_n(sha384.get(), 48, &short_digest[0x3C0]);
  std::fill_n(&short_digest[0x3C0 + 48], 16, 0);
  reseal(short_digest);
  EXPECT_EQ(analyze(short_digest).rfind("verify_hash() sha512 mismatch ", 0), 0u);
}

// Every bundled archive's CMF is one the analyser accepts whole, its
// signature block included (the archives once left the block's digest of
// the descriptor block empty).
TEST_F(CmfAnalysis, BundledArchiveCmfsPassTheWalk) {
  velmar_test::use_bundled_installation();
  const struct {
    const char* archive;
    const char* family;
    const char* device;
  } archives[] = {{"grellan10", "braskel", "bk4"}, {"veloran", "herondale", "hd1"}, {"cinderpeak", "cinderpeak", "cp1"}};
  for (const auto& a : archives) {
    for (const char* hash : {"SHA_256", "SHA_384"}) {
      const std::string name = std::string(a.device) + "/" + hash + "/main.cmf";
      ZUL_COMMON_ZIP_FILE entry(name);
      ASSERT_EQ(ZUL_COMMON_ZIP::get_file(ZUL_COMMON::zul_get_common_programmer() + "firmware/" + a.archive + ".zip",
                                         entry),
                "")
          << name;
      VELMAR_CMF_INFO info;
      EXPECT_EQ(analyze(Bytes(entry.data, entry.data + entry.size), info, a.family), "")
          << a.archive << " " << name << ": run scripts/make-firmware-data";
      EXPECT_EQ(info.sha384, std::string(hash) == "SHA_384") << name;
    }
  }
}

}  // namespace
