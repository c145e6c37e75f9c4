// The CMF entry point over CMF sections of the test builder: the summary it
// reads, and the rules of the section itself (size, hash-kind bits) and of
// the entry point (a CMF and nothing else).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bytes.h"
#include "velmar_bitstream_analyzer.h"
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

}  // namespace
