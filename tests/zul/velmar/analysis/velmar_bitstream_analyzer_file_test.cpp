// The analyser as a file tool: full text dumps that read back to the same
// bitstream, summary dumps whose comment lines stand in for CMF, hash blocks
// and firmware runs (CPU-routed FIXED data counted as firmware blocks, never
// dumped), repaired copies with their dumps, and the refused combinations of
// output kind and repair; the kinds of the blocks as the dump captions them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "bitstream_builder.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Fixture for analyze_file used as a file-to-file tool. Each test writes its input under
// temp_dir() and reads back what the analyser wrote there.
class AnalyzeFile : public velmar_test::VelmarTest {
 protected:
  // The base set-up runs first. Memory tracking is then switched on, so every test of this fixture
  // runs with it.
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  // The bytes go through a std::string so that write_file, which takes text, stores them byte for
  // byte. The path of the written file is returned.
  std::string write_rbf(const std::string& name, const Bytes& bytes) {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  // Returns the error analyze_file raises, as text, or "" when it finishes; the tests treat "" as
  // success. As the tests below show, the mode picks the output: 0 a full dump, 1 a summary with
  // block numbers, 2 a summary without them.
  static std::string run(const std::string& in, const std::string& out, bool repair, uint8_t mode) {
    return internal_error_of(
        [&] { VELMAR_BITSTREAM_ANALYZER::analyze_file(in, out, "braskel", 2, repair, true, mode); });
  }
  // Reads the whole file in binary mode, so .rbf bytes and dump text come back unchanged for
  // comparison.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The bitstream a file analyses to (hash blocks kept), as bytes.
  static Bytes analysed(const std::string& path) {
    // After the call the vector holds each block's data. The loop below copies that data out and
    // then releases it, so the copy must come first.
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    ZUL_COMMON_XML_ENUM hash{};
    VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(path, "braskel", 1, blocks, hash, true, true);
    Bytes bytes;
    for (auto& block : blocks) {
      // Blocks are joined in the order analyze_bitstream returns them, and the read-back tests
      // compare the result byte for byte with the built bitstream.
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
    // The "(" after the number keeps summary lines out. "Block #0 => #2" and "Block #5 - Routing"
    // have none, while a full-dump caption such as "Block #3 (Main Descriptor)" does.
    if (std::regex_search(line, m, caption)) captions.push_back(std::stoi(m[1]));
  }
}

TEST_F(AnalyzeFile, FullDumpReadsBackToTheSameBitstream) {
  const Bytes bitstream = bitstream_builder::build("cmf\nsection IO\naction\nconfig dc0 2\nfixed 1 dc1 named\nsection CORE\naction 2").bytes;
  const std::string rbf = write_rbf("in.rbf", bitstream);
  const std::string dat = temp_dir() + "in.dat";
  // A .dat output without repair, with mode 0, gives the full text dump.
  ASSERT_EQ(run(rbf, dat, false, 0), "");
  // Reading the dump back as input must give every byte of the original, hash blocks included.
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
    // The error is kept so that a failed dump skips the read-back, which would otherwise analyse a
    // missing or stale kinds.dat.
    const std::string error = run(rbf, dat, false, 0);
    EXPECT_EQ(error, "") << description;
    if (error.empty()) {
      EXPECT_EQ(analysed(dat), bitstream) << description;
    }
  }
}

// The kinds of the blocks are those of the full dump's captions, block for
// block; a damaged bitstream has none.
TEST_F(AnalyzeFile, BlockKindsAreThoseOfTheDumpsCaptions) {
  const char* const descriptions[] = {
      "cmf\nsection IO\naction\nconfig dc0 2\nfixed 1 dc1 named\nsection CORE\naction 2",
      "section CORE chains=2\naction",
      "section IO\nsetup dc0 1\nsetup dc1 1\nhps 2\naction",
      "section IO\naction\nfixed 2 cpu named\naction",
  };
  for (const char* description : descriptions) {
    SCOPED_TRACE(description);
    const Bytes bitstream = bitstream_builder::build(description).bytes;
    const std::string dat = temp_dir() + "kinds.dat";
    // The same file names serve every description; each run overwrites kinds.rbf and kinds.dat.
    ASSERT_EQ(run(write_rbf("kinds.rbf", bitstream), dat, false, 0), "");
    std::vector<std::string> captions;
    const std::string dump = read(dat);
    // Group 2 is the caption's text between the parentheses, the kind name compared with
    // get_block_kinds.
    const std::regex caption("Block #([0-9]+) \\(([^)]*)\\)");
    for (auto at = std::sregex_iterator(dump.begin(), dump.end(), caption); at != std::sregex_iterator(); ++at) {
      captions.push_back((*at)[2]);
    }
    std::vector<std::string> kinds;
    EXPECT_EQ(internal_error_of([&] {
                kinds = VELMAR_BITSTREAM_ANALYZER::get_block_kinds(bitstream.data(),
                                                                   static_cast<uint32_t>(bitstream.size()), "braskel");
              }),
              "");
    EXPECT_EQ(kinds, captions);
    // There is one kind per 4096-byte block: a bitstream of 32768 bytes gives 8 kinds, so a full
    // dump captions every block.
    EXPECT_EQ(kinds.size(), bitstream.size() / 4096);
  }
  const std::vector<std::string> first = {"CMF Descriptor", "CMF Signature Descriptor", "CMF", "Main Descriptor",
                                          "Signature Descriptor", "Hash Block"};
  const Bytes cmf = bitstream_builder::build(descriptions[0]).bytes;
  const std::vector<std::string> kinds =
      VELMAR_BITSTREAM_ANALYZER::get_block_kinds(cmf.data(), static_cast<uint32_t>(cmf.size()), "braskel");
  // Guards the six-element slice below, which would run past the end on a shorter result.
  ASSERT_GE(kinds.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 6), first);

  Bytes broken = cmf;
  // Flips one bit 100 bytes before the end; get_block_kinds must then raise an error instead of
  // returning kinds.
  broken[broken.size() - 100] ^= 0x01;
  EXPECT_NE(internal_error_of([&] {
              VELMAR_BITSTREAM_ANALYZER::get_block_kinds(broken.data(), static_cast<uint32_t>(broken.size()), "braskel");
            }),
            "");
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
  // In mode 1, the CMF, the hash block and each firmware run become one summary line carrying
  // their block numbers; the other blocks are dumped in full.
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
  // Blocks 3, 4, 6 and 12 are the only ones no summary line covers. CPU data blocks 10 and 11
  // appear in neither list.
  EXPECT_EQ(captions, (std::vector<int>{3, 4, 6, 12}));

  summary.clear();
  captions.clear();
  // Mode 2 rewrites the same dump file and gives the same summary lines without block ranges.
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
  // A .dat input given mode 1 is dumped as in mode 0, so the second dump equals the first.
  ASSERT_EQ(run(dat_in, again, false, 1), "");
  EXPECT_EQ(read(again), read(dat_in));
}

TEST_F(AnalyzeFile, RepairWritesTheRebuiltBitstreamAndItsDump) {
  // A CORE section without a section hash and with three actions.
  const Bytes sound = bitstream_builder::build("section CORE sectionhash=no\naction 3").bytes;
  Bytes broken = sound;
  broken[3 * 4096 + 12] ^= 1;  // a comment text of an action block under the chained digests
  const std::string in = write_rbf("broken.rbf", broken);
  const std::string out = temp_dir() + "fixed.rbf";
  // An .rbf output with repair writes the repaired bitstream and, beside it, its dump.
  ASSERT_EQ(run(in, out, true, 0), "");
  const Bytes repaired = analysed(out);
  // Repair keeps the length of the sound bitstream.
  EXPECT_EQ(repaired.size(), sound.size());
  // Block 3 still holds the flipped byte: repair keeps the altered content instead of restoring
  // the sound bytes, and analysed() still reads the copy without error.
  EXPECT_EQ(Bytes(repaired.begin() + 3 * 4096, repaired.begin() + 4 * 4096),
            Bytes(broken.begin() + 3 * 4096, broken.begin() + 4 * 4096));
  // The dump takes the copy's name with .dat in place of .rbf, and it reads back to the same
  // repaired bytes.
  EXPECT_EQ(analysed(temp_dir() + "fixed.dat"), repaired);
}

TEST_F(AnalyzeFile, OutputKindAndRepairMustAgree) {
  const std::string rbf = write_rbf("in.rbf", bitstream_builder::build("section IO\naction").bytes);
  // The error texts are the failed conditions: an .rbf output needs repair, and a .dat output
  // forbids it.
  EXPECT_EQ(run(rbf, temp_dir() + "out.rbf", false, 0), "repair");
  EXPECT_EQ(run(rbf, temp_dir() + "out.dat", true, 0), "!repair");
  const std::string folder = temp_dir() + "folder.dat";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // An existing directory with a dump's name is refused, with its path quoted.
  EXPECT_EQ(run(rbf, folder, false, 0), "\"" + folder + "\" is a directory");
}

TEST_F(AnalyzeFile, InputsThatAreNoRegularFileWithinTheBoundAreRefusedBeforeReading) {
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.rbf");
  const std::string folder = awkward_files::folder(temp_dir() + "folder.rbf");
  // A file of 5368709120 bytes exceeds the 4294967295-byte bound a bitstream file may have.
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.rbf", awkward_files::kHuge);
  const std::string dat_fifo = awkward_files::fifo(temp_dir() + "pipe.dat");
  const std::pair<std::string, std::string> rows[] = {
      {fifo, "bitstream file \"" + fifo + "\" is not a regular file"},
      {folder, "bitstream file \"" + folder + "\" is a directory"},
      {huge, "bitstream file \"" + huge + "\" has 5368709120 bytes, more than the 4294967295 a bitstream file may have"},
      {dat_fifo, "\"" + dat_fifo + "\" is not a regular file"},
  };
  for (const auto& [in, reason] : rows) EXPECT_EQ(run(in, temp_dir() + "out.dat", false, 0), reason) << in;
  // None of the rows created an output, so each refusal comes before the output is written.
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "out.dat"));
}

TEST_F(AnalyzeFile, AnOutputThatIsTheInputIsRefusedBeforeAnyWork) {
  const std::string rbf = write_rbf("in.rbf", bitstream_builder::build("section IO\naction").bytes);
  const std::string dat = write_file("in.dat", "00000000\n");
  // link.dat is a symbolic link to in.rbf, so writing it would overwrite the input.
  ASSERT_EQ(::symlink(rbf.c_str(), (temp_dir() + "link.dat").c_str()), 0);
  // fixed.dat is a hard link to in.dat. It is also the name of the dump that a repair to fixed.rbf
  // writes.
  ASSERT_EQ(::link(dat.c_str(), (temp_dir() + "fixed.dat").c_str()), 0);
  const std::string before = read(rbf);
  const struct {
    std::string in;
    std::string out;
    bool repair;
    std::string error;
  } rows[] = {
      {rbf, temp_dir() + "./in.rbf", true,
       "Output file " + temp_dir() + "./in.rbf and input file " + rbf + " are the same file"},
      {rbf, temp_dir() + "link.dat", false,
       "Output file " + temp_dir() + "link.dat and input file " + rbf + " are the same file"},
      // The repaired copy's dump would replace the input.
      {dat, temp_dir() + "fixed.rbf", true,
       "Dump file " + temp_dir() + "fixed.dat of the repaired output and input file " + dat + " are the same file"},
  };
  // The first row names the input through "./", a different spelling of the same path, so the
  // check compares files rather than strings.
  for (const auto& r : rows) EXPECT_EQ(run(r.in, r.out, r.repair, 0), r.error) << r.out;
  // Every refusal left both inputs as they were, and no repaired copy was started.
  EXPECT_EQ(read(rbf), before);
  EXPECT_EQ(read(dat), "00000000\n");
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "fixed.rbf"));
}

TEST_F(AnalyzeFile, AWriteThatFailsKeepsTheOldOutputAndNamesTheReason) {
  const Bytes sound = bitstream_builder::build("section CORE sectionhash=no\naction 3").bytes;
  Bytes broken = sound;
  // The same flipped byte as in the repair test, so a repair run has something to rebuild.
  broken[3 * 4096 + 12] ^= 1;
  const std::string good = write_rbf("good.rbf", sound);
  const std::string bad = write_rbf("broken.rbf", broken);
  // These old contents must survive each failing write below.
  const std::string old_dump = write_file("old.dat", "old dump");
  const std::string old_copy = write_file("copy.rbf", "old copy");
  const std::string old_copy_dump = write_file("copy.dat", "old dump of the copy");
  const struct {
    std::string in;
    std::string out;
    bool repair;
    // Per-process file size limit for the run. RLIM_INFINITY lifts it for the missing-folder row.
    rlim_t limit;
    std::string error;
  } rows[] = {
      {good, old_dump, false, 4096, "cannot write \"" + old_dump + "\": File too large"},
      {bad, old_copy, true, 4096, "cannot write \"" + old_copy + "\": File too large"},
      // The repaired copy fits, its dump does not: neither file changes.
      {bad, old_copy, true, sound.size(), "cannot write \"" + old_copy_dump + "\": File too large"},
      {good, temp_dir() + "no/such.dat", false, RLIM_INFINITY,
       "the folder of \"" + temp_dir() + "no/such.dat\" does not exist"},
  };
  for (const auto& r : rows) {
    std::string error;
    {
      // The limit holds only inside this block, so the comparisons and reads afterwards are not
      // bound by it.
      awkward_files::file_size_limit limit(r.limit);
      error = run(r.in, r.out, r.repair, 0);
    }
    EXPECT_EQ(error, r.error) << r.out;
  }
  EXPECT_EQ(read(old_dump), "old dump");
  EXPECT_EQ(read(old_copy), "old copy");
  EXPECT_EQ(read(old_copy_dump), "old dump of the copy");
  // Only the five files written above remain (good.rbf, broken.rbf, old.dat, copy.rbf, copy.dat),
  // so no failed write leaves a partial or extra file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_dir()), std::filesystem::directory_iterator()), 5);
}

}  // namespace
