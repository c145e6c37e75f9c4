// The program as a whole: its help and version, unknown commands with the
// nearest one, global options before and after the command, and the help of
// every command on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar_cli_test_support.h"

namespace {

using velmar_cli_test::last_line;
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
      {{"-q", "-v", "create", "--help"}, 0, "Usage: velmar create [options] DESIGN_IMAGE\n", ""},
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
