// The program as a whole: its help and version, unknown commands with the
// nearest one, global options before and after the command, the log levels
// and the help of every command on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "velmar_cli_test_support.h"
#include "zul_common.h"

namespace {

using velmar_cli_test::last_line;
using velmar_cli_test::sample;
using velmar_cli_test::run_result;

class VelmarCliProgram : public velmar_cli_test::VelmarCliTest {};

TEST_F(VelmarCliProgram, HelpVersionAndUnknownNames) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, "Usage: velmar [options] COMMAND [ARGS...]\n", ""},
      {{"-h"}, 0, "Usage: velmar [options] COMMAND [ARGS...]\n", ""},
      {{"--version"}, 0, "velmar ", ""},
      {{}, 2, "", "velmar: no command given"},
      {{"creat"}, 2, "", "velmar: unknown command \"creat\"; did you mean create?"},
      {{"analyze", "x.rbf"}, 2, "", "velmar: unknown command \"analyze\"; did you mean analyse?"},
      {{"frobnicate"}, 2, "", "velmar: unknown command \"frobnicate\" (velmar --help"},
      {{"--bogus", "create"}, 2, "", "velmar: unknown option \"--bogus\""},
      {{"--set", "x"}, 2, "", "velmar: --set needs NAME=VALUE, got \"x\""},
      {{"-q", "create", "--help"}, 0, "Usage: velmar create [options] DESIGN_IMAGE\n", ""},
      {{"-v", "-v", "create", "-vv", "--help"}, 0, "Usage: velmar create [options] DESIGN_IMAGE\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const run_result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(last_line(r.err).substr(0, c.err.size()), c.err);
  }
  const run_result help = run({"--help"});
  for (const char* name : {"create", "embed", "analyse", "check", "dump", "repair", "fuse-info", "cert", "ccert"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// By default the log holds the warnings and errors: each warning text once
// as it first comes (texts that differ only in their numbers count as one),
// and after the run one line per repeated text with how many more came, so
// that the lines account for every warning the summary counts (warnings of
// several worker threads included). A count of texts that differed names
// them by their words before the first number: bk4's four parameter tables
// are named on one line.
TEST_F(VelmarCliProgram, TheDefaultLogShowsEachWarningOnceAndCountsTheRest) {
  const run_result r = run({"create", sample("bk4.sof"), "-o", temp_dir() + "bk4.rbf", "--threads", "4"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(r.out, summary, std::regex(" ([0-9]+) warnings,"))) << r.out;
  const std::regex repeated("(Warning: .*) \\.\\.\\. and ([0-9]+) more like this");
  const auto without_numbers = [](const std::string& line) { return std::regex_replace(line, std::regex("[0-9]+"), "#"); };
  std::set<std::string> shown;
  std::vector<std::string> shown_lines;
  uint64_t accounted = 0;
  bool counts_begun = false;
  size_t naming_tables = 0;
  for (const std::string& line : lines_of(r.err)) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("Warning: ", 0), 0u);
    naming_tables += line.find("IO_PARAM_TABLE") != std::string::npos;
    std::smatch more;
    if (std::regex_match(line, more, repeated)) {
      counts_begun = true;
      const std::string counted = more[1];
      EXPECT_EQ(std::count_if(shown_lines.begin(), shown_lines.end(),
                              [&](const std::string& s) { return s.rfind(counted, 0) == 0; }),
                1)
          << "the count names the text it counts";
      accounted += std::stoull(more[2]);
    } else {
      EXPECT_FALSE(counts_begun);
      EXPECT_TRUE(shown.insert(without_numbers(line)).second);
      shown_lines.push_back(line);
      ++accounted;
    }
  }
  EXPECT_TRUE(counts_begun) << r.err;
  EXPECT_EQ(accounted, std::stoull(summary[1]));
  EXPECT_EQ(naming_tables, 1u) << r.err;
}

// -q keeps only errors, -v adds the Info lines (and every warning as it
// comes), -vv or -v -v the detail as well; each works before or after the
// command, and -q with -v is a usage error wherever they stand.
TEST_F(VelmarCliProgram, LogLevelsBeforeOrAfterTheCommand) {
  const std::string sof = sample("bk4.sof");
  const std::string out = temp_dir() + "bk4.rbf";
  const run_result normal = run({"create", sof, "-o", out});
  ASSERT_EQ(normal.code, 0) << normal.err;
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(normal.out, summary, std::regex(" ([0-9]+) warnings,"))) << normal.out;
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "create", sof, "-o", out}, {"create", sof, "--quiet", "-o", out}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("velmar create: wrote ", 0), 0u);
  }
  std::string verbose;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v", "create", sof, "-o", out}, {"create", sof, "-o", out, "--verbose"}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("Info: Read " + sof), std::string::npos);
    EXPECT_EQ(count(r.err, "\nWarning: ") + (r.err.rfind("Warning: ", 0) == 0), std::stoull(summary[1]));
    EXPECT_EQ(r.err.find("more like this"), std::string::npos);
    EXPECT_EQ(r.err.find("SOF Label: "), std::string::npos);  // a detail line
    verbose = r.err;
  }
  std::string detail;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-vv", "create", sof, "-o", out},
                                               {"-v", "create", sof, "-o", out, "-v"},
                                               {"create", "--verbose", sof, "-o", out, "-vv"}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("SOF Label: "), std::string::npos);
    EXPECT_GT(r.err.size(), verbose.size());
    if (!detail.empty()) {
      EXPECT_EQ(r.err, detail);
    }
    detail = r.err;
  }

  std::filesystem::remove(out);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-q", "-v", "create", sof, "-o", out}, {"-v", "create", sof, "-q", "-o", out},
        {"create", "--quiet", sof, "-o", out, "-vv"}, {"-q", "create", "--verbose", sof, "-o", out}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(last_line(r.err).find(": -q and -v cannot be given together ("), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Errors of the library are never held back, not even with -q.
TEST_F(VelmarCliProgram, ErrorsAreShownAtEveryLevel) {
  const std::string connection =
      ZUL_COMMON_SECURITY::encode_string_data_string(temp_dir() + "missing.sqlite,h,0,u,unused,CERT_DB");
  for (const std::vector<std::string>& level : {std::vector<std::string>{"-q"}, {}, {"-v"}}) {
    std::vector<std::string> args = {"--set", "VELMAR_CCERT_DB_CONNECTION=" + connection, "ccert-db", "list"};
    args.insert(args.end(), level.begin(), level.end());
    const run_result r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Error: Fail to list ccert\n"), std::string::npos) << r.err;
    EXPECT_NE(last_line(r.err).find("does not exist"), std::string::npos) << r.err;
  }
}

TEST_F(VelmarCliProgram, EveryCommandHasItsHelp) {
  for (const std::string name : {"create", "embed", "analyse", "check", "dump", "repair"}) {
    SCOPED_TRACE(name);
    for (const char* flag : {"-h", "--help"}) {
      const run_result r = run({name, flag});
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out.rfind("Usage: velmar " + name + " ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Exit codes: 0 "), std::string::npos);
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
