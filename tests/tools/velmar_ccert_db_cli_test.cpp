// "velmar ccert-db": whole runs of the stand-alone program against a test
// installation of its own (its velmar.ini names the outbox and braskel's
// root-key value; the database is given with --set), the access lock
// answered through the program's standard input with the password read from
// the outbox; and the program ended by a signal at known points of an add
// or a delete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
using velmar_test::names_in;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The password of the last mail in an outbox.
std::string mailed_password(const std::string& outbox) {
  const std::string mail = read_text(outbox);
  std::smatch match;
  std::string last;
  for (auto it = mail.cbegin(); std::regex_search(it, mail.cend(), match, std::regex("Password is \"([^\"]*)\""));
       it = match[0].second) {
    last = match[1];
  }
  return last;
}

// Runs the program; whenever its standard error ends with a prompt that
// `answer` knows, the answer is written to its standard input.
Outcome run_program(const std::vector<std::string>& args, const program_runner::answerer& answer = {},
                    const std::vector<std::string>& environment = {}) {
  program_runner::options how;
  how.answer = answer;
  how.environment = environment;
  return program_runner::run(VELMAR_PROGRAM, args, how);
}

// An engineering certificate of braskel's test root-key value for the UID
// A1A2A3A4A5A6A7 followed by `uid_tail`, signed by the sample chain's key.
std::vector<uint8_t> chained_cert(uint8_t uid_tail) {
  std::vector<uint8_t> content = ccert_test::engineering_content(0x100, 1, 0x5C);
  content[71] = uid_tail;
  const std::string keys = std::string(VELMAR_SOURCE_DATA_DIR) + "/samples/keys/";
  return ccert_test::make_carrying(1, content, keys + "TEST_ONLY_signing_key.pem", keys + "TEST_ONLY_key_chain.zky");
}

class CcertDbCli : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    pem = temp_dir() + "key.pem";
    ccert_test::write_pem_key(pem);
    outbox = temp_dir() + "outbox";
    home = installation_with({});
    database = temp_dir() + "db/ccert.sqlite";
    settings = {"--set", "VELMAR_CCERT_DB_CONNECTION=" + ZUL_COMMON_SECURITY::encode_string_data_string(
                                                             database + ",h,0,u,unused,CERT_DB")};
  }
  // The test installation (made again: its velmar.ini replaced) with its
  // outbox, braskel's root-key value and `more` (replacing a setting of the
  // same name). Its folder.
  std::string installation_with(const std::vector<std::pair<std::string, std::string>>& more) {
    std::string words;
    for (int i = 0; i < 16; ++i) words += (i == 0 ? "" : " ") + std::string("5C5C5C5C");
    std::vector<std::pair<std::string, std::string>> all = {{"VELMAR_MAIL_OUTBOX", outbox},
                                                            {"VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", words}};
    for (const auto& setting : more) {
      std::erase_if(all, [&](const auto& s) { return s.first == setting.first; });
      all.push_back(setting);
    }
    return velmar_test::make_installation(temp_dir() + "installation", all);
  }
  // The program with the settings, the test installation and the
  // environment variables given.
  Outcome velmar(const std::vector<std::string>& args, const program_runner::answerer& answer = {},
                 const std::vector<std::string>& environment = {}) {
    std::vector<std::string> all = settings;
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> variables = {"VELMAR_HOME=" + home};
    variables.insert(variables.end(), environment.begin(), environment.end());
    return run_program(all, answer, variables);
  }
  // The operator at the terminal: the user name, then the mailed password.
  program_runner::answerer operator_named(const std::string& user) {
    return [this, user](const std::string& out) -> std::string {
      if (out.find("Enter password (within 2mins) :\n") != std::string::npos) return mailed_password(outbox);
      if (out.find("email user name") != std::string::npos) return user;
      return "";
    };
  }
  // Runs `ccert-db` with `action` (add FILE, delete UID) with the stop
  // library stopping it at `point` (stop_at_call.cpp) and the temporary
  // folder `scratch`, answers the lock as `user` on its standard input, and
  // once it has stopped there runs `while_stopped`, sends `number` to it
  // (none when 0), lets it go on and runs `then`. Its wait status; `printed`
  // (may be null) receives what it printed on standard error.
  int signalled_at(const std::vector<std::string>& action, const std::string& point, int number,
                   const std::string& scratch, const std::function<void()>& then = {},
                   std::string* printed = nullptr, const std::function<void()>& while_stopped = {},
                   const std::string& user = "first.last") {
    std::vector<std::string> args = {VELMAR_PROGRAM};
    args.insert(args.end(), settings.begin(), settings.end());
    args.push_back("ccert-db");
    args.insert(args.end(), action.begin(), action.end());
    // A sanitizer's run-time wants to be loaded first; the stop library is.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> environment = program_runner::environment_with(
        {"VELMAR_HOME=" + home, "TMPDIR=" + scratch, "LD_PRELOAD=" VELMAR_STOP_AT_CALL, "VELMAR_TEST_STOP_AT=" + point,
         std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, (temp_dir() + "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(err[1]);
    if (spawned != 0) {
      ::close(in[1]);
      ::close(err[0]);
      ADD_FAILURE() << "cannot start the program";
      return -1;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a program gone before its answer must not end the test
    // The prompts come on standard error: each is answered once it is there.
    std::string shown;
    bool named = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool answered = false; !answered;) {
      pollfd ready{err[0], POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
      char buffer[4096];
      const ssize_t n = left > 0 && ::poll(&ready, 1, static_cast<int>(left)) == 1
                            ? ::read(err[0], buffer, sizeof(buffer))
                            : -1;
      if (n <= 0) {
        ADD_FAILURE() << "the program asked for nothing more: " << shown;
        ::kill(pid, SIGKILL);
        break;
      }
      shown.append(buffer, static_cast<size_t>(n));
      std::string line;
      if (!named && shown.find("email user name") != std::string::npos) {
        named = true;
        line = user + "\n";
      } else if (named && shown.find("Enter password (within 2mins) :\n") != std::string::npos) {
        answered = true;
        line = mailed_password(outbox) + "\n";
      }
      if (!line.empty() && ::write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ADD_FAILURE() << "cannot answer the program";
      }
    }
    int status = 0;
    if (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
      if (while_stopped) while_stopped();
      // To the thread that works, as a signal to a running process goes.
      if (number != 0) ::syscall(SYS_tgkill, pid, pid, number);
      ::kill(pid, SIGCONT);
      if (then) then();
      ::waitpid(pid, &status, 0);
    } else {
      ADD_FAILURE() << "the program ended before " << point << ": " << shown;
    }
    // What it printed after the answers.
    for (char buffer[4096];;) {
      const ssize_t n = ::read(err[0], buffer, sizeof(buffer));
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    if (printed != nullptr) *printed = shown;
    ::close(in[1]);
    ::close(err[0]);
    return status;
  }

  std::string pem;
  std::string outbox;
  std::string home;
  std::string database;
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
  EXPECT_EQ(added.err.find("stored already"), std::string::npos) << "added now: " << added.err;

  // The same certificate again: nothing is asked and nothing added, which
  // one line says (-q keeps it back), with exit code 0 as the help says.
  Outcome again = velmar({"ccert-db", "add", file});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "velmar ccert-db: \"" + file + "\" is stored already, with the same bytes: nothing was added\n");
  Outcome quiet = velmar({"-q", "ccert-db", "add", file});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");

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
  // Without an outbox in the installation the password would reach nobody.
  const std::string bare = velmar_test::make_installation(temp_dir() + "bare", {{"VELMAR_MAIL_OUTBOX", ""}});
  std::vector<std::string> args = settings;
  args.insert(args.end(), {"ccert-db", "delete", "A1A2A3A4A5A6A7A8"});
  Outcome no_outbox = run_program(args, {}, {"VELMAR_HOME=" + bare});
  EXPECT_EQ(no_outbox.code, 1);
  EXPECT_EQ(no_outbox.err, "velmar ccert-db: VELMAR_MAIL_OUTBOX is not set in the installation's velmar.ini (" + bare +
                               "velmar.ini): the one-time password would reach nobody\n");
  Outcome help = run_program({"ccert-db", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: velmar ccert-db add CERT.ccert", 0), 0u);
}

// Who is root, where and to whom the one-time password goes and which root keys the
// families have are the installation's to say: named in the environment or
// with --set, each is a usage error before anything is asked, and the
// certificate stays. A certificate that carries the caller's root key (all
// zero) is not stored.
TEST_F(CcertDbCli, TheSettingsThatDecideWhoMayChangeTheDatabaseComeFromTheInstallationOnly) {
  const std::vector<uint8_t> cert = chained_cert(0xA8);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  ASSERT_EQ(velmar({"ccert-db", "add", file}, operator_named("first.last")).code, 0);
  const std::vector<uint8_t> other = chained_cert(0x01);
  const std::string other_file = write_file("other.ccert", std::string(other.begin(), other.end()));
  std::vector<uint8_t> zero_content = ccert_test::engineering_content(0x100, 1, 0x00);
  zero_content[71] = 0x01;
  const std::string keys = std::string(VELMAR_SOURCE_DATA_DIR) + "/samples/keys/";
  const std::vector<uint8_t> zero_root = ccert_test::make_carrying(1, zero_content, keys + "TEST_ONLY_signing_key.pem",
                                                                   keys + "TEST_ONLY_key_chain.zky");
  const std::string zero_file = write_file("zero.ccert", std::string(zero_root.begin(), zero_root.end()));
  std::string zero_words;
  for (int i = 0; i < 16; ++i) zero_words += (i == 0 ? "" : " ") + std::string("00000000");

  const std::string mine = temp_dir() + "mine";
  const std::string who = "who may change the database";
  const struct {
    std::string name;
    std::string value;
    std::string decides;
    std::string added;  // the certificate the add tries
  } given[] = {
      {"VELMAR_CCERT_DB_ROOT_USER", ZUL_COMMON_SECURITY::encode_string_data_string("mallory"), who, other_file},
      {"VELMAR_MAIL_OUTBOX", mine, who, other_file},
      {"VELMAR_MAIL_DOMAIN", "evil.example", who, other_file},
      {"VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", zero_words, "which certificates the database accepts", zero_file},
      {"VELMAR_CCERT_DB_HERONDALE_ROOT_KEY", zero_words, "which certificates the database accepts", zero_file},
  };
  const std::string mail_before = read_text(outbox);
  for (const auto& [name, value, decides, added] : given) {
    for (const bool in_environment : {true, false}) {
      for (const std::vector<std::string>& action :
           {std::vector<std::string>{"delete", "A1A2A3A4A5A6A7A8"}, std::vector<std::string>{"add", added}}) {
        SCOPED_TRACE(name + (in_environment ? " in the environment, " : " with --set, ") + action[0]);
        std::vector<std::string> args;
        if (!in_environment) args = {"--set", name + "=" + value};
        args.push_back("ccert-db");
        args.insert(args.end(), action.begin(), action.end());
        const Outcome r =
            velmar(args, operator_named("mallory"), in_environment ? std::vector<std::string>{name + "=" + value}
                                                                   : std::vector<std::string>{});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err.rfind("velmar ccert-db: " + name + " was given " +
                                  (in_environment ? "in the environment" : "with --set") + ": it decides " +
                                  decides + " and belongs in the installation's velmar.ini (" + home + "velmar.ini)",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(r.err.find("email user name"), std::string::npos) << "nothing asked";
      }
    }
  }
  EXPECT_EQ(read_text(outbox), mail_before) << "no password mailed";
  EXPECT_FALSE(std::filesystem::exists(mine));
  const Outcome list = velmar({"ccert-db", "list"});
  EXPECT_NE(list.out.find("A1A2A3A4A5A6A7A8"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("A1A2A3A4A5A6A701"), std::string::npos) << list.out;
}

// Ctrl-C at the one-time password, asked on a terminal: the program ends by
// the interrupt, stores nothing, and the terminal's echo is back on.
TEST_F(CcertDbCli, AnInterruptAtThePasswordGivesTheTerminalBack) {
  const std::vector<uint8_t> cert = ccert_test::make(1, ccert_test::engineering_content(0x100, 1, 0x5C), pem);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  std::vector<std::string> args = settings;
  args.insert(args.end(), {"ccert-db", "add", file});
  const terminal_runner::outcome r = terminal_runner::run(VELMAR_PROGRAM, args, {"VELMAR_HOME=" + home},
                                                          temp_dir() + "log.txt", "first.last\n", {"\x03", 0});
  EXPECT_TRUE(r.asked) << read_text(temp_dir() + "log.txt");
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGINT) << r.status;
  EXPECT_TRUE(r.echo_afterwards);
  Outcome list = velmar({"ccert-db", "list"});
  EXPECT_EQ(list.out.find("A1A2A3A4A5A6A7A8"), std::string::npos) << list.out;
}

// An ending signal (INT, TERM, HUP) that comes while an add works, right
// after the password: the program ends by it, leaves nothing in the
// temporary folder and nothing beside the database, and the database works.
// One that comes during the insert waits until it is committed, so the
// certificate is stored; an interrupted first add leaves no database, or one
// that holds its certificate.
TEST_F(CcertDbCli, AnEndingSignalDuringAnAddLeavesAWorkingDatabase) {
  const std::vector<uint8_t> stored = chained_cert(0xA8);
  const std::string stored_file = write_file("stored.ccert", std::string(stored.begin(), stored.end()));
  const std::vector<uint8_t> added = chained_cert(0x01);
  const std::string added_file = write_file("added.ccert", std::string(added.begin(), added.end()));
  const std::string scratch = temp_dir() + "tmp/";
  const std::string folder = temp_dir() + "db/";
  const struct {
    std::string what;
    bool first;         // the add is the database's first
    std::string point;  // where the program is stopped (stop_at_call.cpp)
    int number;
    bool stored;  // the certificate is stored afterwards
  } rows[] = {
      {"the SQL file just made", false, "mkstemps .sql 1", SIGINT, false},
      {"the insert's journal just opened", false, "open -journal 1", SIGTERM, true},
      {"the insert's journal about to go: its commit", false, "unlink -journal 1", SIGHUP, true},
      {"a first add, its database just made beside its place", true, "mkstemps .tmp 1", SIGINT, false},
      {"a first add, its database built beside its place", true, "link .tmp 1", SIGTERM, false},
      {"a first add, its database linked into place", true, "unlink .tmp 1", SIGHUP, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    if (!row.first) {
      ASSERT_EQ(velmar({"ccert-db", "add", stored_file}, operator_named("first.last")).code, 0);
    }

    const int status = signalled_at({"add", added_file}, row.point, row.number, scratch);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.number) << status;
    EXPECT_EQ(names_in(scratch), std::vector<std::string>{}) << "nothing left in the temporary folder";
    const bool none = row.first && !row.stored;
    EXPECT_EQ(names_in(folder), none ? std::vector<std::string>{} : std::vector<std::string>{"ccert.sqlite"})
        << "nothing beside the database";
    const Outcome list = velmar({"ccert-db", "list"});
    if (none) {
      EXPECT_EQ(list.code, 1);
      EXPECT_NE(list.err.find("the certificate database \"" + database + "\" does not exist"), std::string::npos)
          << list.err;
      continue;
    }
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out.find("A1A2A3A4A5A6A7A8") != std::string::npos, !row.first) << list.out;
    EXPECT_EQ(list.out.find("A1A2A3A4A5A6A701") != std::string::npos, row.stored) << list.out;
  }
}

// alice's delete waits at the password; meanwhile her certificate is
// deleted and bob stores one for the same UID. Her password then deletes
// nothing: bob's stays, and one line says why.
TEST_F(CcertDbCli, ADeleteRemovesOnlyTheCertificateItsLockChecked) {
  const std::vector<uint8_t> cert = chained_cert(0xA8);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  ASSERT_EQ(velmar({"ccert-db", "add", file}, operator_named("alice")).code, 0);
  Outcome meanwhile_deleted;
  Outcome meanwhile_added;
  const Outcome late = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8"}, [&](const std::string& out) -> std::string {
    if (out.find("email user name") != std::string::npos) return "alice";
    if (out.find("Enter password (within 2mins) :\n") == std::string::npos) return "";
    const std::string password = mailed_password(outbox);
    meanwhile_deleted = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8"}, operator_named("alice"));
    meanwhile_added = velmar({"ccert-db", "add", file}, operator_named("bob"));
    return password;
  });
  EXPECT_EQ(meanwhile_deleted.code, 0) << meanwhile_deleted.err;
  EXPECT_EQ(meanwhile_added.code, 0) << meanwhile_added.err;
  EXPECT_EQ(late.code, 1) << late.err;
  EXPECT_TRUE(late.err.ends_with("\nError: The certificate with UID A1A2A3A4A5A6A7A8 changed while the password was "
                                 "asked: nothing was deleted\n"))
      << late.err;
  const Outcome list = velmar({"ccert-db", "list"});
  EXPECT_NE(list.out.find("| A1A2A3A4A5A6A7A8    | bob"), std::string::npos) << list.out;
}

// A symbolic link at the database's path is never followed: made before the
// first add (to a database of one's own) or while it waits at the password
// (to an empty file), it is refused by name and its target stays as it was.
TEST_F(CcertDbCli, ALinkAtTheDatabasePathIsRefused) {
  const std::vector<uint8_t> cert = chained_cert(0xA8);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  const std::string refusal =
      "the certificate database \"" + database + "\" is a symbolic link, which is not followed";

  // One's own database, made with another installation's connection.
  const std::string own = temp_dir() + "own/ccert.sqlite";
  {
    std::vector<std::string> args = {"--set", "VELMAR_CCERT_DB_CONNECTION=" +
                                                  ZUL_COMMON_SECURITY::encode_string_data_string(
                                                      own + ",h,0,u,unused,CERT_DB"),
                                     "ccert-db", "add", write_file("own.ccert", std::string(cert.begin(), cert.end()))};
    ASSERT_EQ(run_program(args, operator_named("mallory"), {"VELMAR_HOME=" + home}).code, 0);
  }
  const std::string own_before = read_text(own);
  std::filesystem::create_directories(temp_dir() + "db");
  std::filesystem::create_symlink(own, database);
  const std::string mail_before = read_text(outbox);
  Outcome before = velmar({"ccert-db", "add", file}, operator_named("first.last"));
  EXPECT_EQ(before.code, 1);
  EXPECT_NE(before.err.find(refusal), std::string::npos) << before.err;
  EXPECT_EQ(read_text(outbox), mail_before) << "refused before anything is asked";
  Outcome list = velmar({"ccert-db", "list"});
  EXPECT_EQ(list.code, 1);
  EXPECT_TRUE(list.err.ends_with("velmar ccert-db: " + refusal + "\n")) << list.err;
  EXPECT_EQ(read_text(own), own_before);
  std::filesystem::remove(database);

  // Put there while the first add waits at the password.
  const std::string empty = write_file("empty", "");
  Outcome during = velmar({"ccert-db", "add", file}, [&](const std::string& out) -> std::string {
    if (out.find("email user name") != std::string::npos) return "first.last";
    if (out.find("Enter password (within 2mins) :\n") == std::string::npos) return "";
    std::filesystem::create_symlink(empty, database);
    return mailed_password(outbox);
  });
  EXPECT_EQ(during.code, 1);
  EXPECT_TRUE(during.err.ends_with("velmar ccert-db: " + refusal + "\n")) << during.err;
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_EQ(names_in(temp_dir() + "db"), std::vector<std::string>{"ccert.sqlite"}) << "the link alone";
  EXPECT_TRUE(std::filesystem::is_symlink(database));
}

// A link put at the database file between the program's own look at it and
// SQLite's open, or at the path just before a first add links its new
// database in (a dangling one, or one to a folder): refused by name as any
// link there is, the link's target unchanged, nothing stored and no file
// left.
TEST_F(CcertDbCli, ALinkPutAtTheDatabaseFileInTheMeantimeIsRefused) {
  const std::vector<uint8_t> stored = chained_cert(0xA8);
  const std::string stored_file = write_file("stored.ccert", std::string(stored.begin(), stored.end()));
  const std::vector<uint8_t> added = chained_cert(0x01);
  const std::string added_file = write_file("added.ccert", std::string(added.begin(), added.end()));
  const std::string refusal =
      "velmar ccert-db: the certificate database \"" + database + "\" is a symbolic link, which is not followed\n";
  const std::string scratch = temp_dir() + "tmp/";
  std::filesystem::create_directories(scratch);
  // One's own database, which the link leads to.
  const std::string own = temp_dir() + "own/ccert.sqlite";
  {
    std::vector<std::string> args = {"--set", "VELMAR_CCERT_DB_CONNECTION=" +
                                                  ZUL_COMMON_SECURITY::encode_string_data_string(
                                                      own + ",h,0,u,unused,CERT_DB"),
                                     "ccert-db", "add", stored_file};
    ASSERT_EQ(run_program(args, operator_named("mallory"), {"VELMAR_HOME=" + home}).code, 0);
  }
  const std::string own_before = read_text(own);
  const std::string a_folder = temp_dir() + "a_folder";
  std::filesystem::create_directory(a_folder);
  const struct {
    std::string what;
    bool first;
    std::string point;  // where the link is put (stop_at_call.cpp)
    std::string target;
  } rows[] = {
      // The lookup and SQLite's open each look once before the password; the
      // third look is the insert's own check.
      {"after the insert's own check", false, "lstat ccert.sqlite 3", own},
      {"before a first add links its database in: dangling", true, "link .tmp 1", temp_dir() + "nothing"},
      {"before a first add links its database in: a folder", true, "link .tmp 1", a_folder},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(temp_dir() + "db");
    if (!row.first) {
      ASSERT_EQ(velmar({"ccert-db", "add", stored_file}, operator_named("first.last")).code, 0);
    }
    std::string printed;
    const int status = signalled_at(
        {"add", added_file}, row.point, 0, scratch, {}, &printed, [&] {
          std::filesystem::remove(database);
          std::filesystem::create_symlink(row.target, database);
        });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(printed.ends_with(refusal)) << printed;
    EXPECT_EQ(names_in(temp_dir() + "db"), std::vector<std::string>{"ccert.sqlite"}) << "the link alone";
    EXPECT_EQ(names_in(scratch), std::vector<std::string>{});
  }
  EXPECT_TRUE(read_text(own) == own_before) << "nothing written through the link";
  EXPECT_EQ(names_in(a_folder), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "nothing"));
}

// An installation reached through a link (VELMAR_HOME naming it), with the
// database where its velmar.ini says: every action works by the linked path.
TEST_F(CcertDbCli, AnInstallationReachedThroughALinkWorks) {
  const std::vector<uint8_t> cert = chained_cert(0xA8);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  const std::string current = temp_dir() + "current";
  std::filesystem::create_symlink(home, current);
  home = current;
  settings = {"--set", "VELMAR_CCERT_DB_CONNECTION=" + ZUL_COMMON_SECURITY::encode_string_data_string(
                                                           "ccert_db/engineering_ccert.sqlite,h,0,u,unused,CERT_DB")};
  const Outcome added = velmar({"ccert-db", "add", file}, operator_named("first.last"));
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(temp_dir() + "installation/ccert_db/engineering_ccert.sqlite")));
  const Outcome list = velmar({"ccert-db", "list"});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("| A1A2A3A4A5A6A7A8    | first.last"), std::string::npos) << list.out;
  const Outcome read = velmar({"ccert-db", "read", "A1A2A3A4A5A6A7A8", "-o", temp_dir() + "back.ccert"});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read_text(temp_dir() + "back.ccert"), std::string(cert.begin(), cert.end()));
  const Outcome deleted = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8"}, operator_named("first.last"));
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(velmar({"ccert-db", "list"}).out, "velmar ccert-db: the database holds no certificate\n");
}

// The database's folder is kept to its owner: the first add makes it with
// no group or other bits whatever the umask, and one that group or others
// may write, or that another account owns, is refused before anything is
// asked, in one line naming it; no password goes out and nothing changes.
TEST_F(CcertDbCli, TheDatabaseFolderIsKeptToItsOwner) {
  const std::vector<uint8_t> cert = chained_cert(0xA8);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  const std::string folder = temp_dir() + "db";
  for (const mode_t mask : {mode_t{002}, mode_t{000}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(folder);
    const mode_t saved = ::umask(mask);
    const Outcome added = velmar({"ccert-db", "add", file}, operator_named("first.last"));
    ::umask(saved);
    EXPECT_EQ(added.code, 0) << added.err;
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0u) << std::oct << status.st_mode;
  }

  const std::string named = "the folder \"" + folder + "\" of the certificate database \"" + database + "\"";
  const std::string risk = ": whoever may change the folder can replace the database\n";
  const bool root = ::geteuid() == 0;
  const struct {
    std::string what;
    std::function<int()> make;
    std::string line;
  } rows[] = {
      {"mode 0775", [&] { return ::chmod(folder.c_str(), 0775); },
       named + " may be written by its group or others (mode 0775)" + risk},
      {"another account's", [&] { return ::chown(folder.c_str(), 65534, 65534); },
       named + " belongs to uid 65534, not to this account (root)" + risk},
  };
  const std::vector<uint8_t> other = chained_cert(0x01);
  const std::string other_file = write_file("other.ccert", std::string(other.begin(), other.end()));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ::chmod(folder.c_str(), 0700);
    if (root) {
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
    if (row.make() != 0) continue;  // only root can give a folder away
    const std::string mail_before = read_text(outbox);
    const std::string before = read_text(database);
    for (const std::vector<std::string>& action :
         {std::vector<std::string>{"add", other_file}, std::vector<std::string>{"delete", "A1A2A3A4A5A6A7A8"},
          std::vector<std::string>{"list"}}) {
      SCOPED_TRACE(action[0]);
      std::vector<std::string> args = {"ccert-db"};
      args.insert(args.end(), action.begin(), action.end());
      const Outcome refused = velmar(args, operator_named("first.last"));
      EXPECT_EQ(refused.code, 1);
      EXPECT_TRUE(refused.err.ends_with("velmar ccert-db: " + row.line)) << refused.err;
      EXPECT_EQ(refused.err.find("email user name"), std::string::npos) << "nothing asked";
    }
    EXPECT_EQ(read_text(outbox), mail_before) << "no password sent";
    EXPECT_EQ(read_text(database), before);
  }
}

// A delete writes its -o file only when it deletes: refused (another
// owner, a wrong password, the row changed while the password was asked),
// the file keeps what it held; carried out, it holds the certificate.
TEST_F(CcertDbCli, ADeleteWritesItsOutputOnlyWhenItDeletes) {
  const std::vector<uint8_t> cert = chained_cert(0xA8);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  const std::vector<uint8_t> other = chained_cert(0x01);
  const std::string keep = temp_dir() + "keep.txt";
  const struct {
    std::string what;
    program_runner::answerer answer;
  } refused[] = {
      {"another owner", operator_named("bob")},
      {"a wrong password",
       [](const std::string& out) -> std::string {
         if (out.find("Enter password") != std::string::npos) return "not-the-password";
         return out.find("email user name") != std::string::npos ? "alice" : "";
       }},
      {"the row changed meanwhile",
       [&](const std::string& out) -> std::string {
         if (out.find("email user name") != std::string::npos) return "alice";
         if (out.find("Enter password (within 2mins) :\n") == std::string::npos) return "";
         const std::string password = mailed_password(outbox);
         EXPECT_EQ(velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8"}, operator_named("alice")).code, 0);
         EXPECT_EQ(velmar({"ccert-db", "add", file}, operator_named("bob")).code, 0);
         return password;
       }},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(temp_dir() + "db");
    ASSERT_EQ(velmar({"ccert-db", "add", file}, operator_named("alice")).code, 0);
    write_file("keep.txt", "my notes\n");
    const Outcome r = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8", "-o", keep}, row.answer);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(read_text(keep), "my notes\n");
  }
  std::filesystem::remove_all(temp_dir() + "db");
  ASSERT_EQ(velmar({"ccert-db", "add", file}, operator_named("alice")).code, 0);
  const std::string out = temp_dir() + "out.ccert";
  const Outcome deleted = velmar({"ccert-db", "delete", "A1A2A3A4A5A6A7A8", "-o", out}, operator_named("alice"));
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(read_text(out), std::string(cert.begin(), cert.end()));

  // An output that cannot be put in place once the row is gone (made a
  // folder at the delete's commit): the line says where the copy is.
  ASSERT_EQ(velmar({"ccert-db", "add", file}, operator_named("alice")).code, 0);
  const std::string scratch = temp_dir() + "tmp/";
  std::filesystem::create_directories(scratch);
  std::filesystem::remove(out);
  std::string printed;
  const int status = signalled_at(
      {"delete", "A1A2A3A4A5A6A7A8", "-o", out}, "unlink -journal 1", 0, scratch, {}, &printed,
      [&] { std::filesystem::create_directories(out + "/in_the_way"); }, "alice");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(printed, kept,
                                std::regex("velmar ccert-db: The certificate with UID A1A2A3A4A5A6A7A8 was deleted, but "
                                           "its copy could not be put in place: cannot replace \"[^\"]*\": [^;]*; the "
                                           "copy is kept as \"([^\"]*)\"\n$")))
      << printed;
  EXPECT_EQ(read_text(kept[1]), std::string(cert.begin(), cert.end()));
  EXPECT_EQ(velmar({"ccert-db", "list"}).out, "velmar ccert-db: the database holds no certificate\n");
}

// A signed certificate that does not verify (a flipped signature byte) is
// refused with the library's line, and the next says why.
TEST_F(CcertDbCli, ACertificateThatDoesNotVerifyIsRefusedSayingSo) {
  std::vector<uint8_t> cert = chained_cert(0xA8);
  cert[cert.size() - 20] ^= 0x01;
  const std::string file = write_file("flipped.ccert", std::string(cert.begin(), cert.end()));
  const Outcome r = velmar({"ccert-db", "add", file}, operator_named("first.last"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velmar ccert-db: Cannot store unsigned certificate with UID of A1A2A3A4A5A6A7A8\n"
                   "velmar ccert-db: \"" + file + "\" does not verify: it carries no key chain, or the chain's "
                   "signatures or its own signature under the chain's last key do not verify (see velmar ccert "
                   "verify)\n");
  EXPECT_FALSE(std::filesystem::exists(database));
}

// The lock's edges: a user name of two words, a temporary folder that cannot
// take the request's SQL file, and an outbox that cannot take the password.
// Each ends the add with exit code 1 and a line that says why; nothing is
// mailed and nothing stored.
TEST_F(CcertDbCli, TheLockRefusesWhatItCannotUse) {
  const std::vector<uint8_t> cert = chained_cert(0xA8);
  const std::string file = write_file("eng.ccert", std::string(cert.begin(), cert.end()));
  const std::string mail_before = read_text(outbox);

  const Outcome two_words = velmar({"ccert-db", "add", file}, operator_named("first last"));
  EXPECT_EQ(two_words.code, 1);
  EXPECT_TRUE(two_words.err.ends_with(
      "Error: The mail user name must be 1 to 64 characters of A-Z, a-z, 0-9, '.', '_' and '-'\n"))
      << two_words.err;

  const Outcome no_tmpdir = velmar({"ccert-db", "add", file}, operator_named("first.last"),
                                   {"TMPDIR=" + temp_dir() + "nonexistent"});
  EXPECT_EQ(no_tmpdir.code, 1);
  EXPECT_EQ(no_tmpdir.err, "velmar ccert-db: Cannot make the request's SQL file in the temporary folder \"" +
                               temp_dir() + "nonexistent/\" (TMPDIR): No such file or directory\n");
  EXPECT_EQ(read_text(outbox), mail_before);

  // The outbox a folder, or a link (never followed: the passwords would go
  // to whoever made it).
  const std::string target = write_file("target", "kept\n");
  const struct {
    std::string what;
    std::string outbox;
    std::function<void(const std::string&)> make;
    std::string why;
  } outboxes[] = {
      {"a folder", temp_dir() + "box.d", [](const std::string& path) { std::filesystem::create_directory(path); },
       "cannot write the outbox \"" + temp_dir() + "box.d\": Is a directory"},
      {"a link", temp_dir() + "box.link", [&](const std::string& path) { std::filesystem::create_symlink(target, path); },
       "the outbox \"" + temp_dir() + "box.link\" is a symbolic link, which is not followed"},
  };
  for (const auto& box : outboxes) {
    SCOPED_TRACE(box.what);
    box.make(box.outbox);
    installation_with({{"VELMAR_MAIL_OUTBOX", box.outbox}});
    // Should a password go out all the same, a wrong one ends the run.
    const Outcome unsent = velmar({"ccert-db", "add", file}, [](const std::string& out) -> std::string {
      if (out.find("Enter password") != std::string::npos) return "not-the-password";
      return out.find("email user name") != std::string::npos ? "first.last" : "";
    });
    EXPECT_EQ(unsent.code, 1);
    EXPECT_TRUE(unsent.err.ends_with("Password will be sent to your Kavro email address\nError: Fail to send the "
                                     "password: " + box.why + "\n"))
        << unsent.err;
  }
  EXPECT_EQ(read_text(target), "kept\n");
  installation_with({});
  EXPECT_EQ(read_text(outbox), mail_before);
  EXPECT_FALSE(std::filesystem::exists(database)) << "nothing stored";
}

// An ending signal while an add or a delete waits for another writer's lock
// ends the program there, as the signal came: the wait is not one during
// which the signals are held, so nothing is changed once the lock is free.
TEST_F(CcertDbCli, AnInterruptWhileWaitingForTheLockEndsTheProgramThere) {
  const std::vector<uint8_t> stored = chained_cert(0xA8);
  const std::string stored_file = write_file("stored.ccert", std::string(stored.begin(), stored.end()));
  const std::vector<uint8_t> added = chained_cert(0x01);
  const std::string added_file = write_file("added.ccert", std::string(added.begin(), added.end()));
  ASSERT_EQ(velmar({"ccert-db", "add", stored_file}, operator_named("first.last")).code, 0);
  const std::string scratch = temp_dir() + "tmp/";
  std::filesystem::create_directories(scratch);
  for (const std::vector<std::string>& action :
       {std::vector<std::string>{"add", added_file}, std::vector<std::string>{"delete", "A1A2A3A4A5A6A7A8"}}) {
    SCOPED_TRACE(action[0]);
    // Another writer holds the lock until the signal was sent.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string printed;
    const int status = signalled_at(
        action, "usleep - 1", SIGINT, scratch, [&] { sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr); },
        &printed);
    sqlite3_close(holder);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << printed;
    EXPECT_EQ(names_in(scratch), std::vector<std::string>{});
    const Outcome list = velmar({"ccert-db", "list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("A1A2A3A4A5A6A7A8"), std::string::npos) << "not deleted: " << list.out;
    EXPECT_EQ(list.out.find("A1A2A3A4A5A6A701"), std::string::npos) << "not added: " << list.out;
  }
}

}  // namespace
