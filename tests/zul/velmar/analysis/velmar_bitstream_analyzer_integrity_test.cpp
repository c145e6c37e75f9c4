// The one-line integrity verdict on RBF files: unreadable and badly sized
// files, the family walk over the leading sections with its verdicts, a sound
// bitstream with its two passes, and the print level and assertion policy
// left as they were on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "bitstream_builder.h"
#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Integrity : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  std::string check(const std::string& name, const Bytes& bytes) {
    const std::string path = write_file(name, std::string(bytes.begin(), bytes.end()));
    return VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(path, 0);
  }
  static Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_F(Integrity, UnreadableOrBadlySizedFiles) {
  const std::string missing = temp_dir() + "missing.rbf";
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(missing, 0),
            "Fail to read " + missing + " or the file is empty");
  const std::string empty = write_file("empty.rbf", "");
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(empty, 0),
            "Fail to read " + empty + " or the file is empty");
  EXPECT_EQ(check("odd.rbf", Bytes(4097, 0)), "File size is 4097 Bytes, which is not multiple of 4 KBytes");
  // A file that is there but no regular file within the bound: the reason,
  // given before a byte is read (a FIFO is never waited on).
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.rbf");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.rbf", awkward_files::kHuge);
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(fifo, 0),
            "bitstream file \"" + fifo + "\" is not a regular file");
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(temp_dir(), 0),
            "bitstream file \"" + temp_dir() + "\" is a directory");
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(huge, 0),
            "bitstream file \"" + huge + "\" has 5368709120 bytes, more than the 4294967295 a bitstream file may have");
}

TEST_F(Integrity, FamilyWalkVerdicts) {
  const Bytes cert = bitstream_builder::cert_image(bitstream_builder::cert_spec{});
  Bytes short_cert = cert;
  bytes::store_u32(&short_cert[8], 4096);
  Bytes odd_cmf = bitstream_builder::build("cmf").bytes;
  bytes::store_u32(&odd_cmf[4], 0x50);
  Bytes herondale_b = bitstream_builder::build("section IO\naction").bytes;
  herondale_b[43] = 3;
  Bytes unknown = bitstream_builder::build("section IO\naction").bytes;
  std::copy_n("XYZ", 4, &unknown[12]);
  Bytes junk(8192, 0);
  bytes::store_u32(&junk[0], 0x12345678);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"CERT of 4096", short_cert, "Invalid CERT section size 4096 Bytes at block #0"},
      // The walk goes past a whole CERT to the CMF behind it.
      {"CERT then CMF", concat(cert, odd_cmf), "Unrecognized CMF descriptor format 0x00000050"},
      {"main format 3", herondale_b, "Unrecognized main section IO descriptor format 0x03"},
      {"unknown section behind a CERT", concat(cert, unknown), "Unrecognized section XYZ at block #2"},
      {"unknown magic", junk, "Unrecognized section magic number 0x12345678 at block #0"},
  };
  for (const Case& c : cases) EXPECT_EQ(check("walk.rbf", c.bytes), c.verdict) << c.name;
}

TEST_F(Integrity, SoundBitstreamPassesTwiceWithTheStatusBeforeTheListing) {
  const Bytes sound = bitstream_builder::build("cmf\nsection CORE\naction\nsection IO\nconfig dc0 2").bytes;
  capture().clear();
  EXPECT_EQ(check("sound.rbf", sound), "");
  const std::vector<std::string> lines = capture().texts(0);
  const auto has = [](const std::string& word) {
    return [word](const std::string& line) { return line.find(word) != std::string::npos; };
  };
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), has("Integrity status: OK")), 1);
  const auto status = std::find_if(lines.begin(), lines.end(), has("Integrity status: OK"));
  // The silent first pass lists nothing; the second lists the sections under the status.
  EXPECT_EQ(std::find_if(lines.begin(), status, has("Section")), status);
  EXPECT_NE(std::find_if(status, lines.end(), has("Section")), lines.end());
}

TEST_F(Integrity, PrintLevelAndAssertionPolicyAreRestoredOnEveryPath) {
  const Bytes sound = bitstream_builder::build("section CORE\naction").bytes;
  Bytes broken = sound;
  broken[4096 * 2 + 100] ^= 1;  // an action block under the chained digests
  for (const bool policy : {false, true}) {
    VELMAR_SETTING_MGR::set_print_level(7);
    VELMAR_SETTING_MGR::set_assertion(policy);
    EXPECT_EQ(check("sound.rbf", sound), "");
    EXPECT_NE(check("broken.rbf", broken), "");
    EXPECT_EQ(VELMAR_SETTING_MGR::set_print_level(0), 7);
    EXPECT_EQ(VELMAR_SETTING_MGR::get_assertion(), policy);
  }
}

}  // namespace
