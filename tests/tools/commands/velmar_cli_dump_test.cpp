// velmar dump and velmar repair: the annotated dump of every bundled sample
// numbers its blocks from 0 over the whole file; a repair rebuilds what it
// can, says what, and writes nothing for a sound or unrepairable bitstream
// or over its own input.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "velmar_cli_test_support.h"

namespace {

using velmar_cli_test::last_line;
using velmar_cli_test::run_result;
using velmar_cli_test::sample;
using velmar_cli_test::slurp;

class VelmarCliDump : public velmar_cli_test::VelmarCliTest {};

TEST_F(VelmarCliDump, BlockNumbersRunFromZeroOverEverySection) {
  const std::vector<std::string> files = {sample_rbf("bk4.sof"), sample_rbf("hd1.sof"), sample_rbf("cp1.sof"),
                                          sample_rbf("bk4_pr.pmsf", "PR")};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string dat = temp_dir() + std::filesystem::path(file).stem().string() + ".dat";
    const run_result r = run({"dump", file, "-o", dat});
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t blocks = slurp(file).size() / 4096;
    EXPECT_EQ(r.out, "velmar dump: wrote " + dat + " (" + std::to_string(blocks) + " blocks of " + file + ")\n");
    const std::string text = slurp(dat);
    const std::regex caption("Block #([0-9]+) \\(");
    size_t expected = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), caption); it != std::sregex_iterator(); ++it) {
      ASSERT_EQ(std::stoul((*it)[1].str()), expected);
      ++expected;
    }
    EXPECT_EQ(expected, blocks);
  }
  // "-o -": the dump alone on standard output, the line that says so on standard error.
  const run_result piped = run({"dump", files.front(), "-o", "-"});
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_TRUE(piped.out == slurp(temp_dir() + std::filesystem::path(files.front()).stem().string() + ".dat"));
  EXPECT_EQ(last_line(piped.err), "velmar dump: wrote standard output (" +
                                      std::to_string(slurp(files.front()).size() / 4096) + " blocks of " +
                                      files.front() + ")");
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "-"));

  // The default name is the bitstream's with .dat.
  const std::string copy = write_file("copy.rbf", slurp(files.front()));
  EXPECT_EQ(run({"-q", "dump", copy}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(temp_dir() + "copy.dat"));
}

TEST_F(VelmarCliDump, RepairRebuildsWhatItCanAndSaysWhat) {
  const std::string original = slurp(sample_rbf("bk4.sof"));
  std::string flipped = original;
  flipped[3 * 4096 + 2992 + 5] ^= 1;  // one byte of the IO main descriptor's keyed hash
  const std::string in = write_file("flipped.rbf", flipped);
  const std::string out = temp_dir() + "repaired.rbf";
  run_result r = run({"repair", in, "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "velmar repair: wrote " + out + " (and its dump " + temp_dir() +
                       "repaired.dat)\n  repaired section IO at block #3: 1 digest did not match, the main "
                       "descriptor's keyed hash or CRC was wrong; hash chain rebuilt, main and signature descriptors "
                       "renewed\n");
  EXPECT_EQ(run({"check", out}).code, 0);
  EXPECT_TRUE(slurp(out) == original);
  EXPECT_TRUE(std::filesystem::exists(temp_dir() + "repaired.dat"));

  // Nothing is written for a sound input, a defect repair cannot mend, or over the input.
  const std::string sound = write_file("sound.rbf", original);
  std::string data_changed = original;
  data_changed[30 * 4096 + 100] ^= 1;  // configuration data under the section hash
  const std::string unrepairable = write_file("changed.rbf", data_changed);
  const std::string nowhere = temp_dir() + "nowhere.rbf";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string line;
  } cases[] = {
      {{"repair", sound, "-o", nowhere}, 1, "velmar repair: " + sound + " is sound: nothing to repair; nothing was written"},
      {{"repair", unrepairable, "-o", nowhere}, 1,
       "velmar repair: " + unrepairable + " cannot be repaired: Section hash mismatch, expect 0x"},
      {{"repair", in, "-o", temp_dir() + "./flipped.rbf"}, 1,
       "velmar repair: the output \"" + temp_dir() + "./flipped.rbf\" is the input \"" + in + "\" (the same file)"},
      {{"repair", in}, 2, "velmar repair: needs -o OUTPUT.rbf"},
      {{"repair", in, "-o", "-"}, 2, "velmar repair: -o - is not taken: a repair writes two files"},
      {{"repair", in, "-o", temp_dir() + "x.bin"}, 2, "velmar repair: the output \"" + temp_dir() + "x.bin\" must end in .rbf"},
      {{"repair", sample("bk4.sof"), "-o", nowhere}, 2, "velmar repair: bitstream \"" + sample("bk4.sof") + "\" must end in .rbf"},
      {{"dump", sample("bk4.sof")}, 2, "velmar dump: bitstream \"" + sample("bk4.sof") + "\" must end in .rbf, .cmf or .cert"},
      {{"dump", in, "-o", temp_dir() + "x.txt"}, 2, "velmar dump: the dump \"" + temp_dir() + "x.txt\" must end in .dat"},
      {{"dump", in, "-o", nowhere + ".dat"}, 1, "velmar dump: " + in + " cannot be dumped: Main Descriptor is corrupted"},
      {{"dump", this->fifo("fifo.rbf")}, 2, "velmar dump: bitstream \"" + temp_dir() + "fifo.rbf\" is not a regular file"},
      // They read a bitstream by its name (the library reads it again for the dump).
      {{"dump", "-"}, 2, "velmar dump: reads a bitstream file by its name, not standard input (-)"},
      {{"repair", "-", "-o", nowhere}, 2, "velmar repair: reads a bitstream file by its name, not standard input (-)"},
      {{"dump", in, "-o", ""}, 2, "velmar dump: -o needs a file name, got an empty text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(last_line(r.err).substr(0, c.line.size()), c.line) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "nowhere.dat"));
  EXPECT_FALSE(std::filesystem::exists(nowhere + ".dat"));
  EXPECT_TRUE(slurp(in) == flipped);
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "-"));
}

// A repair writes the copy and its dump together: when the dump cannot be
// written (the file-size limit lets the copy through, not the dump), neither
// file changes and nothing is left beside them.
TEST_F(VelmarCliDump, RepairReplacesBothFilesOrNeither) {
  const std::string original = slurp(sample_rbf("bk4.sof"));
  std::string flipped = original;
  flipped[3 * 4096 + 2992 + 5] ^= 1;
  const std::string in = write_file("flipped.rbf", flipped);
  std::filesystem::create_directories(temp_dir() + "out");
  const std::string out = write_file("out/r.rbf", "old copy");
  const std::string dump = write_file("out/r.dat", "old dump");
  run_result r;
  {
    const awkward_files::file_size_limit limit(original.size() + 4096);
    r = run({"-q", "repair", in, "-o", out});
  }
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(last_line(r.err).find("cannot write \"" + dump + "\": File too large"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(out), "old copy");
  EXPECT_EQ(slurp(dump), "old dump");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_dir() + "out"), std::filesystem::directory_iterator()),
            2);
  r = run({"-q", "repair", in, "-o", out});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(slurp(out) == original);
}

}  // namespace
