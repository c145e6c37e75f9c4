// The program as a whole: its help and version, unknown commands with the
// nearest one, global options before and after the command, the log levels
// and the help of every command on standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
      {{"chekc", "x.rbf"}, 2, "", "velmar: unknown command \"chekc\"; did you mean check?"},
      {{"secrypt", "x.rbf"}, 2, "", "velmar: unknown command \"secrypt\"; did you mean decrypt?"},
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
// as it first comes (texts that differ only in their numbers, of any width,
// count as one), and after the run one line per repeated text with how many
// more came, so that the lines account for every warning the summary counts
// (warnings of several worker threads included). A count names its group by
// the text, or, for texts that differed, by the text with "<n>" for their
// numbers: bk4's four parameter tables are named on one line that names no
// one of them, and hd1's two groups of tables, whose texts begin alike, by
// two lines that differ.
TEST_F(VelmarCliProgram, TheDefaultLogShowsEachWarningOnceAndCountsTheRest) {
  const struct {
    std::string image;
    std::vector<std::string> options;
    size_t table_counts;  // count lines of parameter tables
  } rows[] = {
      {"bk4.sof", {"--threads", "4"}, 1},
      {"hd1.sof", {}, 2},
  };
  const std::regex repeated("(Warning: .*) \\.\\.\\. and ([0-9]+) more like this");
  const auto as_group = [](const std::string& line) { return std::regex_replace(line, std::regex("[0-9]+"), "<n>"); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.image);
    std::vector<std::string> args = {"create", sample(row.image), "-o", temp_dir() + "out.rbf"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const run_result r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(r.out, summary, std::regex(" ([0-9]+) warnings,"))) << r.out;
    std::map<std::string, std::string> shown;  // the group's name with "<n>": the line shown
    std::set<std::string> count_names;
    uint64_t accounted = 0;
    bool counts_begun = false;
    size_t table_counts = 0;
    for (const std::string& line : lines_of(r.err)) {
      SCOPED_TRACE(line);
      ASSERT_EQ(line.rfind("Warning: ", 0), 0u);
      std::smatch more;
      if (std::regex_match(line, more, repeated)) {
        counts_begun = true;
        const std::string counted = more[1];
        EXPECT_TRUE(count_names.insert(counted).second) << "two counts name their groups alike";
        const auto group = shown.find(as_group(counted));
        ASSERT_NE(group, shown.end()) << "the count names a text shown";
        EXPECT_TRUE(counted == group->second || counted == group->first) << "by its text or its numbers' places";
        if (counted.find("PARAM_TABLE") != std::string::npos) {
          ++table_counts;
          EXPECT_EQ(counted, group->first) << "no one table is named as if it were all";
        }
        accounted += std::stoull(more[2]);
      } else {
        EXPECT_FALSE(counts_begun);
        EXPECT_TRUE(shown.emplace(as_group(line), line).second);
        ++accounted;
      }
    }
    EXPECT_TRUE(counts_begun) << r.err;
    EXPECT_EQ(accounted, std::stoull(summary[1]));
    EXPECT_EQ(table_counts, row.table_counts) << r.err;
  }
}

// With -q a command that succeeds says nothing: no closing "wrote" line,
// wherever it would go; its answers (verdicts, the fuse text, "-o -" data)
// still come on standard output.
TEST_F(VelmarCliProgram, QuietRunsPrintOnlyTheirAnswers) {
  const std::string keys = sample("keys/");
  const std::string rbf = sample_rbf("bk4.sof");
  std::string flipped = velmar_cli_test::slurp(rbf);
  flipped[3 * 4096 + 2992 + 5] ^= 1;  // a repair mends it
  const std::string broken = write_file("broken.rbf", flipped);
  const std::string zek = write_file("key.zek", velmar_cli_test::slurp(keys + "TEST_ONLY_encryption_key.zek"));
  const std::string password = keys + "TEST_ONLY_encryption_key.password";
  const std::string t = temp_dir();
  const struct {
    std::vector<std::string> args;
    std::string answer;  // the start of standard output ("": nothing)
  } rows[] = {
      {{"create", sample("bk4.sof"), "-o", t + "x.rbf"}, ""},
      {{"create", sample("bk4.sof"), "-o", "-"}, velmar_cli_test::slurp(rbf)},
      {{"embed", sample("bk4.sof"), t + "x.sof"}, ""},
      {{"dump", rbf, "-o", t + "x.dat"}, ""},
      {{"repair", broken, "-o", t + "r.rbf"}, ""},
      {{"encrypt", rbf, "-o", t + "e.rbf", "--key", zek, "--password-file", password}, ""},
      {{"decrypt", t + "e.rbf", "-o", t + "d.rbf", "--key", zek, "--password-file", password}, ""},
      {{"fuse-info", zek, "-o", t + "root.key", "--password-file", password}, ""},
      {{"cert", "-o", t + "x.cert", "--uid", "0102030405060708", "--flag", "1", "--device-id", std::string(64, 'A')},
       ""},
      {{"check", rbf}, "velmar check: " + rbf + " is sound\n"},
      {{"fuse-info", keys + "TEST_ONLY_key_chain.zky"}, "485442CE "},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    const run_result r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, row.answer.size()), row.answer);
    if (row.answer.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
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
    EXPECT_EQ(r.out, "");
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
