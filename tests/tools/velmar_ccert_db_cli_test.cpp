// "velmar ccert-db": whole runs of the stand-alone program against a test
// installation of its own (database, outbox, family root-key values given
// with --set), the access lock answered through the program's standard
// input with the password read from the outbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ccert_test_support.h"
#include "velmar_test_support.h"
#include "zul_common.h"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program; whenever its standard output ends with a prompt that
// `answer` knows, the answer is written to its standard input.
Outcome run_program(const std::vector<std::string>& args,
                const std::function<std::string(const std::string& out)>& answer = {}) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  Outcome run;
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<std::string> all = {VELMAR_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, VELMAR_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) return run;
  signal(SIGPIPE, SIG_IGN);

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  size_t answered_at = 0;
  while (open_pipes > 0) {
    if (poll(fds, 2, 60000) <= 0) {  // a program waiting for an answer nobody gives
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
    }
    if (answer && run.out.size() > answered_at) {
      const std::string reply = answer(run.out.substr(answered_at));
      if (!reply.empty()) {
        answered_at = run.out.size();
        const std::string line = reply + "\n";
        if (write(in_pipe[1], line.data(), line.size()) < 0) break;
      }
    }
  }
  close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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
  Outcome velmar(const std::vector<std::string>& args, const std::function<std::string(const std::string&)>& answer = {}) {
    std::vector<std::string> all = settings;
    all.insert(all.end(), args.begin(), args.end());
    return run_program(all, answer);
  }
  // The operator at the terminal: the user name, then the mailed password.
  std::function<std::string(const std::string&)> operator_named(const std::string& user) {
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

  Outcome added = velmar({"ccert-db", "add", file}, operator_named("first.last"));
  EXPECT_EQ(added.code, 0) << added.out << added.err;
  EXPECT_NE(added.out.find("Successfully add ccert"), std::string::npos) << added.out;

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

  Outcome deleted = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8"}, operator_named("first.last"));
  EXPECT_EQ(deleted.code, 0) << deleted.out << deleted.err;
  EXPECT_NE(deleted.out.find("Successfully delete cert"), std::string::npos);
  Outcome gone = velmar({"ccert-db", "read", "A1A2A3A4A5A6A7A8"});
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
      {{"ccert-db", "list", "-o", "x"}, 2, "-o belongs to delete and read"},
      {{"ccert-db", "list", "x"}, 2, "list takes no operand"},
      {{"ccert-db", "read", "A1A2A3A4A5A6A7A'"}, 1, "is not a UID of 16 hexadecimal digits"},
      {{"ccert-db", "add", missing}, 1, "missing.ccert\" does not exist"},
      {{"ccert-db", "add", write_file("a.cert", "x")}, 1, "must end in .ccert"},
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

}  // namespace
