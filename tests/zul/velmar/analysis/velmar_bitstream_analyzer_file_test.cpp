// The analyser as a file tool: full text dumps that read back to the same
// bitstream, summary dumps whose comment lines stand in for CMF, hash blocks
// and firmware runs (CPU-routed FIXED data counted as firmware blocks, never
// dumped), repaired copies with their dumps, and the refused combinations of
// output kind and repair.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

class AnalyzeFile : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  std::string write_rbf(const std::string& name, const Bytes& bytes) {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  static std::string run(const std::string& in, const std::string& out, bool repair, uint8_t mode) {
    return internal_error_of(
        [&] { VELMAR_BITSTREAM_ANALYZER::analyze_file(in, out, "braskel", 2, repair, true, mode); });
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The bitstream a file analyses to (hash blocks kept), as bytes.
  static Bytes analysed(const std::string& path) {
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    ZUL_COMMON_XML_ENUM hash{};
    VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(path, "braskel", 1, blocks, hash, true, true);
    Bytes bytes;
    for (auto& block : blocks) {
      bytes.insert(bytes.end(), block.data, block.data + block.size);
      VELMAR_RELEASE_ARRAY(block.data);
    }
    return bytes;
  }
};

// The summary lines and the block numbers of the captions of blocks dumped in full.
void split_dump(const std::string& text, std::vector<std::string>& summary, std::vector<int>& captions) {
  std::istringstream lines(text);
  const std::regex caption("Block #([0-9]+) \\(");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("????????", 0) == 0) summary.push_back(line);
    std::smatch m;
    if (std::regex_search(line, m, caption)) captions.push_back(std::stoi(m[1]));
  }
}

TEST_F(AnalyzeFile, FullDumpReadsBackToTheSameBitstream) {
  const Bytes bitstream = bitstream_builder::build("cmf\nsection IO\naction\nconfig dc0 2\nfixed 1 dc1 named\nsection CORE\naction 2").bytes;
  const std::string rbf = write_rbf("in.rbf", bitstream);
  const std::string dat = temp_dir() + "in.dat";
  ASSERT_EQ(run(rbf, dat, false, 0), "");
  EXPECT_EQ(analysed(dat), bitstream);
}

TEST_F(AnalyzeFile, FullDumpOfEveryBlockKindReadsBack) {
  // Signed key chains (a root entry carries no signature), set-up and HPS
  // actions, and firmware data on the CPU channel (itself a list of actions).
  const char* const descriptions[] = {
      "section CORE chains=2\naction",
      "section IO\nsetup dc0 1\nsetup dc1 1\nhps 2\naction",
      "section IO\naction\nfixed 2 cpu named\naction",
  };
  for (const char* description : descriptions) {
    const Bytes bitstream = bitstream_builder::build(description).bytes;
    const std::string rbf = write_rbf("kinds.rbf", bitstream);
    const std::string dat = temp_dir() + "kinds.dat";
    const std::string error = run(rbf, dat, false, 0);
    EXPECT_EQ(error, "") << description;
    if (error.empty()) {
      EXPECT_EQ(analysed(dat), bitstream) << description;
    }
  }
}

TEST_F(AnalyzeFile, SummaryLinesAndBlockNumbers) {
  // CMF (blocks 0-2), IO: descriptors 3 and 4, hash block 5, action 6, a
  // named FIXED action 7 with its DC0 data 8, a named FIXED action 9 with CPU
  // data 10 and 11, action 12. CPU data ends the run of block 9 and is never
  // dumped, but counts.
  const Bytes bitstream =
      bitstream_builder::build("cmf\nsection IO\naction\nfixed 1 dc0 named\nfixed 2 cpu named\naction").bytes;
  const std::string rbf = write_rbf("in.rbf", bitstream);
  const std::string dat = temp_dir() + "summary.dat";
  ASSERT_EQ(run(rbf, dat, false, 1), "");
  std::vector<std::string> summary;
  std::vector<int> captions;
  split_dump(read(dat), summary, captions);
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "???????? // CMF { Block #0 => #2 - Routing: CPU }",
                         "???????? // Hash Block { Block #5 - Routing: CPU }",
                         "???????? // Firmware { Block #7 => #8 - Unknown Firmware }",
                         "???????? // Firmware { Block #9 => #9 - Unknown Firmware }",
                     }));
  EXPECT_EQ(captions, (std::vector<int>{3, 4, 6, 12}));

  summary.clear();
  captions.clear();
  ASSERT_EQ(run(rbf, dat, false, 2), "");
  split_dump(read(dat), summary, captions);
  EXPECT_EQ(summary, (std::vector<std::string>{
                         "???????? // CMF { Routing: CPU }",
                         "???????? // Hash Block { Routing: CPU }",
                         "???????? // Firmware { Unknown Firmware }",
                         "???????? // Firmware { Unknown Firmware }",
                     }));
  // Without block numbers in the summary lines, only the full dumps count.
  EXPECT_EQ(captions, (std::vector<int>{0, 1, 2, 3}));

  // The summary applies to RBF inputs only.
  const std::string plain =
      write_rbf("plain.rbf", bitstream_builder::build("cmf\nsection IO\naction\nfixed 1 dc0 named\naction").bytes);
  const std::string dat_in = temp_dir() + "full.dat";
  ASSERT_EQ(run(plain, dat_in, false, 0), "");
  const std::string again = temp_dir() + "again.dat";
  ASSERT_EQ(run(dat_in, again, false, 1), "");
  EXPECT_EQ(read(again), read(dat_in));
}

TEST_F(AnalyzeFile, RepairWritesTheRebuiltBitstreamAndItsDump) {
  const Bytes sound = bitstream_builder::build("section CORE sectionhash=no\naction 3").bytes;
  Bytes broken = sound;
  broken[3 * 4096 + 12] ^= 1;  // a comment text of an action block under the chained digests
  const std::string in = write_rbf("broken.rbf", broken);
  const std::string out = temp_dir() + "fixed.rbf";
  ASSERT_EQ(run(in, out, true, 0), "");
  const Bytes repaired = analysed(out);
  EXPECT_EQ(repaired.size(), sound.size());
  EXPECT_EQ(Bytes(repaired.begin() + 3 * 4096, repaired.begin() + 4 * 4096),
            Bytes(broken.begin() + 3 * 4096, broken.begin() + 4 * 4096));
  EXPECT_EQ(analysed(temp_dir() + "fixed.dat"), repaired);
}

TEST_F(AnalyzeFile, OutputKindAndRepairMustAgree) {
  const std::string rbf = write_rbf("in.rbf", bitstream_builder::build("section IO\naction").bytes);
  EXPECT_EQ(run(rbf, temp_dir() + "out.rbf", false, 0), "repair");
  EXPECT_EQ(run(rbf, temp_dir() + "out.dat", true, 0), "!repair");
  const std::string folder = temp_dir() + "folder.dat";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_EQ(run(rbf, folder, false, 0), "Fail to open file " + folder + " for writing");
}

}  // namespace
