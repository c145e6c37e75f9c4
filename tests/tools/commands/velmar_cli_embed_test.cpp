// velmar embed: its refusals before any work (usage 2, an output that is its
// own input 1, the image's own refusal 1), the copies it writes, and an old
// output kept whole when the write fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velmar_cli_test_support.h"

namespace {

using velmar_cli_test::last_line;
using velmar_cli_test::run_result;
using velmar_cli_test::sample;
using velmar_cli_test::slurp;

class VelmarCliEmbed : public velmar_cli_test::VelmarCliTest {};

// The bootloader HEX file in the source tree. It is refused for bk4's image, whose device has no
// HPS, and embedded into hd1's image in the second test.
const std::string kBootHex = std::string(VELMAR_SOURCE_ROOT) + "/tests/tools/boot.hex";

// Each case must exit with its code, print nothing on standard output, and end standard error with
// a line that starts with its text. After all cases, no output exists and the image is unchanged.
TEST_F(VelmarCliEmbed, RefusesBeforeAnyWork) {
  // A copy in the temp folder, so that a hard link beside it can name the same file under another
  // path.
  const std::string image = write_file("d.sof", slurp(sample("bk4.sof")));
  const std::string hard = temp_dir() + "hard.sof";
  // The hard link and the "./d.sof" spelling both name the input by a different path text. The
  // same-file refusal must therefore go by file identity, not by comparing paths.
  ASSERT_EQ(::link(image.c_str(), hard.c_str()), 0);
  const std::string out = temp_dir() + "o.sof";
  const std::string folder = this->folder("folder.sof");
  // A FIFO named with a .hex ending passes the extension check, so the refusal reached is the one
  // for a file that is not regular.
  const std::string fifo_hex = this->fifo("boot.hex");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string line;
  } cases[] = {
      {{"embed", image}, 2, "velmar embed: needs a design image and an output image"},
      {{"embed", "--bogus", image, out}, 2, "velmar embed: unknown option \"--bogus\""},
      {{"embed", image, temp_dir() + "o.pmsf"}, 2,
       "velmar embed: \"" + image + "\" and \"" + temp_dir() + "o.pmsf\" must both end in .sof or both in .pmsf"},
      {{"embed", temp_dir() + "missing.sof", out}, 2,
       "velmar embed: design image \"" + temp_dir() + "missing.sof\" does not exist"},
      {{"embed", folder, out}, 2, "velmar embed: design image \"" + folder + "\" is a directory"},
      {{"embed", image, temp_dir() + "./d.sof"}, 1,
       "velmar embed: the output \"" + temp_dir() + "./d.sof\" is the input \"" + image + "\" (the same file)"},
      {{"embed", image, hard}, 1, "velmar embed: the output \"" + hard + "\" is the input \"" + image + "\" (the same file)"},
      {{"embed", image, folder}, 2, "velmar embed: the output \"" + folder + "\" is a directory"},
      {{"embed", image, temp_dir() + "no/such/o.sof"}, 2,
       "velmar embed: the folder of the output \"" + temp_dir() + "no/such/o.sof\" does not exist"},
      {{"embed", "--bootloader", image, image, out}, 2,
       "velmar embed: bootloader \"" + image + "\" must end in .hex or .ihex"},
      {{"embed", "--bootloader", fifo_hex, image, out}, 2,
       "velmar embed: bootloader HEX file \"" + fifo_hex + "\" is not a regular file"},
      {{"embed", "--bootloader", kBootHex, image, out}, 1,
       "velmar embed: File " + image + " with device BK4SAMPLE-F1 does not support bootloader embedded in SOF because "
                                       "HPS does not present"},
      {{"embed", "--cmf-firmware-source", "BOGUS", image, out}, 2,
       "velmar embed: --cmf-firmware-source \"BOGUS\" names no firmware archive for bk4 (braskel)"},
      {{"embed", "--cmf-firmware-source=", image, out}, 2,
       "velmar embed: --cmf-firmware-source needs a source, got an empty text"},
  };
  // Taken before the cases run, so that a case that wrote into its own input shows up in the check
  // after the loop.
  const std::string before = slurp(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const run_result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    // Only a prefix of the last line is compared, so anything the program appends after the
    // expected text does not fail the case.
    EXPECT_EQ(last_line(r.err).substr(0, c.line.size()), c.line) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_TRUE(slurp(image) == before);
}

TEST_F(VelmarCliEmbed, WritesTheCopyAndKeepsAnOldOneWhenTheWriteFails) {
  const std::string out = temp_dir() + "o.sof";
  run_result r = run({"embed", sample("bk4.sof"), out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "velmar embed: wrote " + out + " with the bitstream of " + sample("bk4.sof") + "\n");
  // The output image carries the embedded bitstream, so it must be larger than the bare sample.
  EXPECT_GT(slurp(out).size(), slurp(sample("bk4.sof")).size());
  r = run({"embed", "--bootloader", kBootHex, sample("hd1.sof"), temp_dir() + "b.sof"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "velmar embed: wrote " + temp_dir() + "b.sof with the bootloader of " + kBootHex + "\n");

  // A short known text, so that a truncated or replaced old output would show.
  const std::string kept = write_file("kept.sof", "the old image");
  // Ignoring SIGXFSZ makes writes past the ulimit file-size cap fail with "File too large" instead
  // of killing the process. exec makes the exit code velmar's own.
  r = shell("trap '' XFSZ; ulimit -f 64; exec \"$VELMAR\" -q embed '" + sample("bk4.sof") + "' '" + kept + "'");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  // The failed write leaves the old output whole.
  EXPECT_EQ(slurp(kept), "the old image");
}

}  // namespace
