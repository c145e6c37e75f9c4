// "velmar ccert-db": whole runs of the stand-alone program against a test
// installation of its own (database, outbox, family root-key values given
// with --set), the access lock answered through the program's standard
// input with the password read from the outbox.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ccert_test_support.h"
#include "program_runner_test_support.h"
#include "terminal_runner_test_support.h"
#include "velmar_test_support.h"
#include "zul_common.h"

namespace {

using Outcome = program_runner::outcome;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program; whenever its standard error ends with a prompt that
// `answer` knows, the answer is written to its standard input.
Outcome run_program(const std::vector<std::string>& args, const program_runner::answerer& answer = {}) {
  program_runner::options how;
  how.answer = answer;
  return program_runner::run(VELMAR_PROGRAM, args, how);
}

class CcertDbCli : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    pem = temp_dir() + "key.pem";
    ccert_test::write_pem_key(pem);
    outbox = temp_dir() + "outbox";
    std::string words;
    for (int i = 0; i < 16; ++i) words += (i == 0 ? "" : " ") + std::string("5C5C5C5C");
    settings = {"--set", "VELMAR_CCERT_DB_CONNECTION=" + ZUL_COMMON_SECURITY::encode_string_data_string(
                                                             temp_dir() + "ccert.sqlite,h,0,u,unused,CERT_DB"),
                "--set", "VELMAR_CCERT_DB_BRASKEL_ROOT_KEY=" + words, "--set", "VELMAR_MAIL_OUTBOX=" + outbox};
  }
  Outcome velmar(const std::vector<std::string>& args, const program_runner::answerer& answer = {}) {
    std::vector<std::string> all = settings;
    all.insert(all.end(), args.begin(), args.end());
    return run_program(all, answer);
  }
  // The operator at the terminal: the user name, then the mailed password.
  program_runner::answerer operator_named(const std::string& user) {
    return [this, user](const std::string& out) -> std::string {
      if (out.find("Enter password (within 2mins) :\n") != std::string::npos) {
        std::smatch match;
        const std::string mail = read_text(outbox);
        std::string last;
        for (auto it = mail.cbegin(); std::regex_search(it, mail.cend(), match, std::regex("Password is \"([^\"]*)\""));
             it = match[0].second) {
          last = match[1];
        }
        return last;
      }
      if (out.find("email user name") != std::string::npos) return user;
      return "";
    };
  }
  std::string pem;
  std::string outbox;
  std::vector<std::string> settings;
};

TEST_F(CcertDbCli, AddListReadDeleteOnTheTerminal) {
  const std::vector<uint8_t> cert = ccert_test::make(1, ccert_test::engineering_content(0x100, 1, 0x5C), pem);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));

  // A wrong password stores nothing and says so in the exit code.
  Outcome wrong = velmar({"ccert-db", "add", file}, [](const std::string& out) -> std::string {
    if (out.find("Enter password") != std::string::npos) return "not-the-password";
    return out.find("email user name") != std::string::npos ? "first.last" : "";
  });
  EXPECT_EQ(wrong.code, 1) << wrong.out << wrong.err;
  EXPECT_NE(wrong.err.find("Invalid password"), std::string::npos) << wrong.err;

  // Done is said by the exit code; -v shows the library's account of it.
  Outcome added = velmar({"ccert-db", "add", file}, operator_named("first.last"));
  EXPECT_EQ(added.code, 0) << added.out << added.err;
  EXPECT_EQ(added.err.find("Info:"), std::string::npos) << added.err;

  Outcome list = velmar({"ccert-db", "list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.out.find(" BRASKEL      | A1A2A3A4A5A6A7A8    | first.last"), std::string::npos) << list.out;

  const std::string output = temp_dir() + "back.ccert";
  Outcome back = velmar({"ccert-db", "read", "a1a2a3a4a5a6a7a8", "-o", output});
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(read_text(output), std::string(cert.begin(), cert.end()));

  Outcome refused = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8"}, operator_named("someone.else"));
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("you (someone.else) are not allowed to delete it"), std::string::npos) << refused.err;

  Outcome deleted = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8", "-v"}, operator_named("first.last"));
  EXPECT_EQ(deleted.code, 0) << deleted.out << deleted.err;
  EXPECT_NE(deleted.err.find("Successfully delete cert"), std::string::npos) << deleted.err;
  Outcome gone = velmar({"ccert-db", "read", "A1A2A3A4A5A6A7A8", "-o", output});
  EXPECT_EQ(gone.code, 1);
  EXPECT_NE(gone.err.find("Cert not found"), std::string::npos) << gone.err;
}

TEST_F(CcertDbCli, CommandLineRefusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string missing = temp_dir() + "missing.ccert";
  const Case cases[] = {
      {{"ccert-db"}, 2, "needs add, delete, read or list"},
      {{"ccert-db", "drop"}, 2, "unknown action \"drop\""},
      {{"ccert-db", "read"}, 2, "read needs one UID"},
      {{"ccert-db", "read", "A1A2A3A4A5A6A7A8"}, 2, "read needs -o FILE (or -o - for standard output)"},
      {{"ccert-db", "read", "A1A2A3A4A5A6A7A8", "-o", ""}, 2, "-o needs a file name, got an empty text"},
      {{"ccert-db", "list", "-o", "x"}, 2, "-o belongs to delete and read"},
      {{"ccert-db", "list", "x"}, 2, "list takes no operand"},
      {{"ccert-db", "read", "A1A2A3A4A5A6A7A'"}, 2, "is not a UID of 16 hexadecimal digits"},
      {{"ccert-db", "add", missing}, 2, "missing.ccert\" does not exist"},
      {{"ccert-db", "add", write_file("a.cert", "x")}, 2, "must end in .ccert"},
  };
  for (const auto& c : cases) {
    Outcome run = velmar(c.args);
    EXPECT_EQ(run.code, c.code) << c.args.back();
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  // Without an outbox the password would reach nobody.
  Outcome no_outbox = run_program({"ccert-db", "delete", "A1A2A3A4A5A6A7A8"});
  EXPECT_EQ(no_outbox.code, 1);
  EXPECT_NE(no_outbox.err.find("VELMAR_MAIL_OUTBOX is not set"), std::string::npos) << no_outbox.err;
  Outcome help = run_program({"ccert-db", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: velmar ccert-db add CERT.ccert", 0), 0u);
}

// Ctrl-C at the one-time password, asked on a terminal: the program ends by
// the interrupt, stores nothing, and the terminal's echo is back on.
TEST_F(CcertDbCli, AnInterruptAtThePasswordGivesTheTerminalBack) {
  const std::vector<uint8_t> cert = ccert_test::make(1, ccert_test::engineering_content(0x100, 1, 0x5C), pem);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  std::vector<std::string> args = settings;
  args.insert(args.end(), {"ccert-db", "add", file});
  const terminal_runner::outcome r =
      terminal_runner::run(VELMAR_PROGRAM, args, {}, temp_dir() + "log.txt", "first.last\n", {"\x03", 0});
  EXPECT_TRUE(r.asked) << read_text(temp_dir() + "log.txt");
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGINT) << r.status;
  EXPECT_TRUE(r.echo_afterwards);
  Outcome list = velmar({"ccert-db", "list"});
  EXPECT_EQ(list.out.find("A1A2A3A4A5A6A7A8"), std::string::npos) << list.out;
}

}  // namespace
