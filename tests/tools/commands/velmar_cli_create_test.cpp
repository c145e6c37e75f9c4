// velmar create as a user meets it: what it refuses before any work (exit 2
// for the command line and files that cannot be used as named, exit 1 for an
// output that is its own input), with one line and nothing on standard
// output; a whole run with its summary as the only answer and its log on
// standard error; "-o -"; the firmware source keywords; and an output that
// survives a failed write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "velmar_cli_test_support.h"
#include "velmar/core/velmar_data.h"
#include "velmar_test_support.h"
#include "bitstream_run_test_support.h"
#include "wux_gen.h"

namespace {

using velmar_cli_test::last_line;
using velmar_cli_test::run_result;
using velmar_cli_test::sample;
using velmar_cli_test::slurp;

class VelmarCliCreate : public velmar_cli_test::VelmarCliTest {};

TEST_F(VelmarCliCreate, RefusesBeforeAnyWorkWithOneLine) {
  const std::string bk4 = sample("bk4.sof");
  const std::string out = temp_dir() + "out.rbf";
  const std::string image = write_file("d.sof", slurp(bk4));
  const std::string link = temp_dir() + "link.sof";
  ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
  const std::string hard = temp_dir() + "hard.sof";
  ASSERT_EQ(::link(image.c_str(), hard.c_str()), 0);
  const std::string folder = this->folder("folder.sof");
  const std::string fifo = this->fifo("fifo.sof");
  const std::string sparse = this->sparse("sparse.sof");
  const std::string fifo_out = this->fifo("fifo.rbf");
  const std::string conditions = "give one of FULL, FULL|CVP_CAPABLE, FULL|FPGA_FIRST|CVP_CAPABLE, PERIPH, "
                                 "PERIPH|CVP_CAPABLE, PR, HPS_FIRST_HPS_PHASE, HPS_FIRST_FPGA_PHASE, FPGA_FIRST";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string line;
  } cases[] = {
      {{"create"}, 2, "velmar create: needs one design image"},
      {{"create", bk4, image}, 2, "velmar create: takes one design image; \"" + image + "\" is one too many"},
      {{"create", "--bogus", bk4}, 2, "velmar create: unknown option \"--bogus\""},
      {{"create", "--outptu", out, bk4}, 2, "velmar create: unknown option \"--outptu\"; did you mean --output?"},
      {{"create", "--threads", "many", bk4}, 2, "velmar create: --threads needs a number from 0 to 1024, got \"many\""},
      {{"create", "--threads=2000", bk4}, 2, "velmar create: --threads needs a number from 0 to 1024, got \"2000\""},
      {{"create", "--jtag-id", "x", bk4}, 2, "velmar create: --jtag-id needs a number, got \"x\""},
      {{"create", "-o"}, 2, "velmar create: -o needs a file name"},
      {{"create", "--condition", "full", bk4}, 2,
       "velmar create: --condition \"full\" is not a bitstream condition; " + conditions},
      {{"create", "--condition=BOGUS", bk4}, 2,
       "velmar create: --condition \"BOGUS\" is not a bitstream condition; " + conditions},
      {{"create", "--condition", "", bk4}, 2,
       "velmar create: --condition \"\" is not a bitstream condition; " + conditions},
      // A .pmsf is built with PR only: another condition is refused, not dropped.
      {{"create", "--condition", "FULL", sample("bk4_pr.pmsf"), "-o", out}, 2,
       "velmar create: --condition \"FULL\" does not fit \"" + sample("bk4_pr.pmsf") + "\": a .pmsf is built with PR"},
      {{"create", "--condition=PERIPH", sample("bk4_pr.pmsf"), "-o", out}, 2,
       "velmar create: --condition \"PERIPH\" does not fit"},
      {{"create", "--condition", "FPGA_FIRST", "-o", out, sample("bk4_pr.pmsf")}, 2,
       "velmar create: --condition \"FPGA_FIRST\" does not fit"},
      {{"create", sample("bk4.sofdesc")}, 2, "velmar create: design image \"" + sample("bk4.sofdesc") +
                                                 "\" must end in .sof or .pmsf"},
      {{"create", temp_dir() + "missing.sof"}, 2,
       "velmar create: design image \"" + temp_dir() + "missing.sof\" does not exist"},
      {{"create", folder}, 2, "velmar create: design image \"" + folder + "\" is a directory"},
      {{"create", fifo, "-o", out}, 2, "velmar create: design image \"" + fifo + "\" is not a regular file"},
      {{"create", sparse, "-o", out}, 2,
       "velmar create: design image \"" + sparse +
           "\" has 5368709120 bytes, more than the 2147483647 a design image may have"},
      // The output is the image by another spelling, a symbolic or a hard link.
      {{"create", "-o", temp_dir() + "./d.sof", image}, 1,
       "velmar create: the output \"" + temp_dir() + "./d.sof\" is the input \"" + image +
           "\" (the same file); nothing was written"},
      {{"create", "-o", link, image}, 1,
       "velmar create: the output \"" + link + "\" is the input \"" + image + "\" (the same file); nothing was written"},
      {{"create", "--output=" + image, hard}, 1,
       "velmar create: the output \"" + image + "\" is the input \"" + hard + "\" (the same file); nothing was written"},
      {{"create", bk4, "-o", folder}, 2, "velmar create: the output \"" + folder + "\" is a directory"},
      {{"create", bk4, "-o", fifo_out}, 2, "velmar create: the output \"" + fifo_out + "\" is not a regular file"},
      {{"create", bk4, "-o", temp_dir() + "no/such/x.rbf"}, 2,
       "velmar create: the folder of the output \"" + temp_dir() + "no/such/x.rbf\" does not exist"},
      {{"create", "--cmf-firmware-source", "BOGUS", bk4, "-o", out}, 2,
       "velmar create: --cmf-firmware-source \"BOGUS\" names no firmware archive for bk4 (braskel); give a .zip "
       "archive or one of PROD, TEST, SECURE, DEBUG"},
      {{"create", "--cmf-firmware-source", "/nonexistent.zip", bk4, "-o", out}, 2,
       "velmar create: CMF firmware archive \"/nonexistent.zip\" does not exist"},
      {{"create", "--cmf-firmware-source", "", bk4, "-o", out}, 2,
       "velmar create: --cmf-firmware-source needs a source, got an empty text"},
  };
  const std::string before = slurp(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const run_result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    // Usage errors of the command line point at the help; the line is the last one printed.
    const std::string line = last_line(r.err);
    EXPECT_EQ(line.substr(0, c.line.size()), c.line) << r.err;
    EXPECT_EQ(r.err.find("File: "), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(slurp(image) == before);
}

// The summary is the only answer; the log is on standard error (by default
// warnings only; -q keeps nothing of a run without errors), and the RBF is
// what the library returns.
TEST_F(VelmarCliCreate, AWholeRunAnswersWithOneSummaryLine) {
  const std::string sof = sample("bk4.sof");
  const std::string out = temp_dir() + "bk4.rbf";
  run_result r = run({"create", "--threads", "2", sof, "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("velmar create: wrote " + out +
                                                 ": 3 sections, 442368 bytes, [0-9]+ warnings, [0-9.]+ s\n")))
      << r.out;
  EXPECT_EQ(r.err.find("Info:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Warning: "), std::string::npos);

  gen_set_installation_root(VELMAR_SOURCE_DATA_DIR);
  std::vector<VELMAR_DATA> records = velmar_test::create_bitstream_records(sof, "FULL", 1);
  std::string library;
  for (VELMAR_DATA& record : records) {
    library.append(reinterpret_cast<const char*>(record.data), record.size);
    delete[] record.data;
  }
  EXPECT_TRUE(slurp(out) == library);

  r = run({"-q", "create", sof, "-o", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run({"create", sof, "-o", out, "--quiet"});
  EXPECT_EQ(r.err, "");

  // "-o -" sends the RBF itself to standard output and the summary to standard error.
  r = run({"create", "-o", "-", sof});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out == library);
  EXPECT_NE(last_line(r.err).find("velmar create: wrote standard output: 3 sections"), std::string::npos);
  r = shell("\"$VELMAR\" create -o - '" + sof + "' 2>/dev/null | \"$VELMAR\" check -");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "velmar check: standard input is sound\n");
}

TEST_F(VelmarCliCreate, FirmwareSourceKeywordsPickTheDevicesArchive) {
  const std::string sof = sample("bk4.sof");
  ASSERT_EQ(run({"-q", "create", sof, "-o", temp_dir() + "default.rbf"}).code, 0);
  ASSERT_EQ(run({"-q", "create", sof, "--cmf-firmware-source", "TEST", "-o", temp_dir() + "test.rbf"}).code, 0);
  ASSERT_EQ(run({"-q", "create", sof, "--cmf-firmware-source=PROD", "-o", temp_dir() + "prod.rbf"}).code, 0);
  const std::string zip = std::string(VELMAR_SOURCE_DATA_DIR) + "/unshipped/firmware/grellan10_test.zip";
  ASSERT_EQ(run({"-q", "create", sof, "--cmf-firmware-source", zip, "-o", temp_dir() + "zip.rbf"}).code, 0);
  const std::string standard = slurp(temp_dir() + "default.rbf");
  // The bundled production and test archives differ, and so do their bitstreams.
  EXPECT_FALSE(slurp(temp_dir() + "test.rbf") == standard);
  EXPECT_TRUE(slurp(temp_dir() + "zip.rbf") == slurp(temp_dir() + "test.rbf"));
  EXPECT_TRUE(slurp(temp_dir() + "prod.rbf") == standard);
}

// The program gives each image block's memory back once the bitstream has
// taken it in (a block needed again is read back from the file): its
// bitstreams stay the library's, byte for byte, also where a block is used
// by two passes (the partial image's sector) and with several threads.
TEST_F(VelmarCliCreate, EverySampleIsTheLibrarysBitstream) {
  gen_set_installation_root(VELMAR_SOURCE_DATA_DIR);
  for (const auto& [image, condition] : std::vector<std::pair<std::string, std::string>>{
           {"bk4.sof", "FULL"}, {"hd1.sof", "FULL"}, {"bk4_pr.pmsf", "PR"}}) {
    std::vector<VELMAR_DATA> records = velmar_test::create_bitstream_records(sample(image), condition, 1);
    std::string library;
    for (VELMAR_DATA& record : records) {
      library.append(reinterpret_cast<const char*>(record.data), record.size);
      delete[] record.data;
    }
    ASSERT_FALSE(library.empty()) << image;
    for (const char* threads : {"1", "4"}) {
      const std::string out = temp_dir() + image + "." + threads + ".rbf";
      const run_result r = run({"-q", "create", "--threads", threads, sample(image), "-o", out});
      ASSERT_EQ(r.code, 0) << image << ": " << r.err;
      EXPECT_TRUE(slurp(out) == library) << image << " with " << threads << " threads";
    }
  }
}

// A partial-reconfiguration image takes the PR condition by default, and
// the same when it is named.
TEST_F(VelmarCliCreate, PartialImageDefaultsToThePrCondition) {
  run_result r = run({"create", sample("bk4_pr.pmsf"), "-o", temp_dir() + "pr.rbf"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("velmar create: wrote " + temp_dir() + "pr.rbf: "), std::string::npos);
  r = run({"-q", "create", "--condition", "PR", sample("bk4_pr.pmsf"), "-o", temp_dir() + "named.rbf"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(slurp(temp_dir() + "named.rbf") == slurp(temp_dir() + "pr.rbf"));
}

// A write cut short by the file-size limit keeps the old output and names
// the reason: the program ignores the limit's signal (SIGXFSZ), whose default
// action would end it unexplained. The reason is the log's last line at every
// level: the counts of the repeated warnings come before it.
TEST_F(VelmarCliCreate, AFailedWriteKeepsTheOldOutput) {
  const std::string out = write_file("kept.rbf", "the old output");
  for (const std::string level : {"-q", "-v", ""}) {
    SCOPED_TRACE(level.empty() ? "default level" : level);
    const run_result r = shell("trap - XFSZ; ulimit -f 64; exec \"$VELMAR\" " + level + " create '" +
                               sample("bk4.sof") + "' -o '" + out + "'");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(last_line(r.err).find("velmar create: cannot write \"" + out + "\": File too large"), std::string::npos)
        << r.err;
    if (level.empty()) {
      EXPECT_NE(r.err.find(" more like this\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(out), "the old output");
    // Nothing is left beside it.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
  }
}

}  // namespace
