// The program at a terminal. A password asked there: the terminal shows the
// prompt and the line end after the answer, never the answer; its echo is
// back on however the program ends, an interrupt or SIGTERM at the prompt
// included (which end the program by that signal and change nothing).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "terminal_runner_test_support.h"
#include "velmar_cli_test_support.h"

namespace {

using velmar_cli_test::sample;
using velmar_cli_test::slurp;

class VelmarCliTerminal : public velmar_cli_test::VelmarCliTest {};

TEST_F(VelmarCliTerminal, APasswordPromptLeavesTheTerminalAsItFoundIt) {
  const std::string rbf = sample_rbf("bk4.sof");
  const std::string password = slurp(sample("keys/TEST_ONLY_encryption_key.password"));
  const std::string typed = password.substr(0, password.find('\n')) + "\n";
  const std::string zek = temp_dir() + "k.zek";
  const std::string output = temp_dir() + "e.rbf";
  const struct {
    std::string what;
    terminal_runner::at_the_secret then;
    int signal;  // the program ends by it; 0: it exits 0
  } rows[] = {
      {"answered", {typed, 0}, 0},
      {"Ctrl-C", {"\x03", 0}, SIGINT},
      {"SIGTERM", {"", SIGTERM}, SIGTERM},
      {"SIGHUP", {"", SIGHUP}, SIGHUP},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(output);
    std::filesystem::copy_file(sample("keys/TEST_ONLY_encryption_key.zek"), zek,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string old_key = slurp(zek);
    const terminal_runner::outcome r =
        terminal_runner::run(VELMAR_PROGRAM, {"encrypt", rbf, "-o", output, "--key", zek},
                             {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR}, temp_dir() + "log.txt", "", row.then);
    EXPECT_TRUE(r.asked) << slurp(temp_dir() + "log.txt");
    EXPECT_TRUE(r.echo_afterwards);
    if (row.signal == 0) {
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << slurp(temp_dir() + "log.txt");
      // The prompt and the line end of the answer, nothing of the password.
      EXPECT_EQ(r.shown, "Password of " + zek + ": \r\n");
      EXPECT_TRUE(std::filesystem::exists(output));
    } else {
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == row.signal) << r.status;
      EXPECT_TRUE(slurp(zek) == old_key);
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

// "-o -" with standard output on a terminal: binary data is refused before
// any work, as compressors refuse it (redirected, it goes as ever); the
// text of a dump is shown.
TEST_F(VelmarCliTerminal, BinaryDataIsNotWrittenToATerminal) {
  const std::string rbf = sample_rbf("bk4.sof");
  const std::string password = sample("keys/TEST_ONLY_encryption_key.password");
  const std::string zek = temp_dir() + "k.zek";
  std::filesystem::copy_file(sample("keys/TEST_ONLY_encryption_key.zek"), zek);
  const std::string old_key = slurp(zek);
  const struct {
    std::vector<std::string> args;
    bool refused;
  } rows[] = {
      {{"create", sample("bk4.sof"), "-o", "-"}, true},
      {{"encrypt", rbf, "-o", "-", "--key", zek, "--password-file", password}, true},
      {{"dump", rbf, "-o", "-"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    const terminal_runner::outcome r =
        terminal_runner::run(VELMAR_PROGRAM, row.args, {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR},
                             temp_dir() + "log.txt", "", {}, true);
    const std::string log = slurp(temp_dir() + "log.txt");
    if (row.refused) {
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << r.status << log;
      EXPECT_EQ(r.shown, "");
      EXPECT_EQ(log, "velmar " + row.args.front() +
                         ": -o - would write binary data to the terminal; redirect standard output to a file or a "
                         "pipe (velmar " +
                         row.args.front() + " --help shows the usage)\n");
    } else {
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << log;
      EXPECT_NE(r.shown.find("MAGIC_NUMBER"), std::string::npos);
    }
  }
  EXPECT_TRUE(slurp(zek) == old_key);
}

}  // namespace
