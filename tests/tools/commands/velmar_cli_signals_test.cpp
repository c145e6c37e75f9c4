// The program ended from outside while it writes. SIGINT, SIGTERM and SIGHUP
// remove every temporary file and end it by that signal (the shell sees 128
// + its number); SIGKILL may leave the temporary file but never touches the
// output; a signal ignored when the program started stays ignored. The
// program is
// stopped at a known point by the stop library it is started with: before it
// renames a temporary file into place, every temporary file whole beside its
// output.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velmar_cli_test_support.h"

namespace {

using velmar_cli_test::sample;
using velmar_cli_test::slurp;

class VelmarCliSignals : public velmar_cli_test::VelmarCliTest {
 protected:
  void SetUp() override {
    VelmarCliTest::SetUp();
    out = temp_dir() + "out/";
    std::filesystem::create_directories(out);
  }

  // The names in the output folder.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Starts `argv` (the program, or a shell that runs it) with the stop
  // library, waits until it stops before its `rename`-th rename, sends it
  // `number` (to the thread that writes, or with `to_worker` to another of
  // its threads) and lets it go on; its wait status when it has ended.
  int signalled_at_rename(const std::vector<std::string>& argv, int rename, int number, bool to_worker = false) const {
    std::vector<std::string> extra = {"VELMAR_HOME=" VELMAR_SOURCE_DATA_DIR, "VELMAR=" VELMAR_PROGRAM,
                                      "LD_PRELOAD=" VELMAR_STOP_AT_CALL,
                                      "VELMAR_TEST_STOP_AT=rename .tmp " + std::to_string(rename)};
    // A signal to a worker thread reaches the thread that writes only once
    // the worker runs: the writer waits for it (far less than this unless
    // the signal never comes).
    if (to_worker) extra.push_back("VELMAR_TEST_PAUSE_AFTER_STOP=20000");
    // A sanitizer's run-time wants to be loaded first; the stop library is.
    const char* asan = std::getenv("ASAN_OPTIONS");
    extra.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0");
    std::vector<std::string> environment = program_runner::environment_with(extra);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arguments;
    for (std::string& a : args) arguments.push_back(a.data());
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, temp_dir().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (temp_dir() + "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (temp_dir() + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arguments.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << args[0];
      return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
      ADD_FAILURE() << "the program ended before its rename: " << slurp(temp_dir() + "stderr.txt");
      return status;
    }
    if (number == SIGKILL) {
      kill(pid, SIGKILL);
    } else if (to_worker) {
      pid_t worker = 0;
      for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (tid != pid) worker = tid;
      }
      EXPECT_NE(worker, 0) << "the program has a worker thread at its rename";
      syscall(SYS_tgkill, pid, worker != 0 ? worker : pid, number);
      kill(pid, SIGCONT);
    } else {
      // To the thread that writes, as a signal to a running process goes
      // (to a stopped one, the system would hand it to whichever thread
      // runs first once it goes on).
      syscall(SYS_tgkill, pid, pid, number);
      kill(pid, SIGCONT);
    }
    waitpid(pid, &status, 0);
    return status;
  }

  std::string out;
};

// A signal before the rename of a run's only output removes its temporary
// file and keeps the old output. A run's several outputs (a repair's copy
// and dump) are renamed as one: a signal that comes from the first rename to
// the last acts once all are new. Either way nothing hidden stays, and a
// signal that a worker thread receives does the same as one to the thread
// that writes.
TEST_F(VelmarCliSignals, AnEndingSignalRemovesTheTemporaryFilesAndKeepsTheOldOutputs) {
  const std::string rbf = sample_rbf("bk4.sof");
  std::string flipped = slurp(rbf);
  flipped[3 * 4096 + 2992 + 5] ^= 1;  // a repair mends it
  const std::string broken = write_file("broken.rbf", flipped);
  const std::string zek = out + "key.zek";
  const std::string password = sample("keys/TEST_ONLY_encryption_key.password");
  const std::string program = VELMAR_PROGRAM;
  const struct {
    std::string what;
    std::vector<std::string> argv;
    std::vector<std::string> old_outputs;  // under out/, each holding its name before the run
    int rename;                            // stopped before this rename
    int number;
    bool new_outputs = false;  // the outputs are all new afterwards (else all old)
    bool to_worker = false;    // the signal goes to a worker thread
  } rows[] = {
      {"create, SIGINT", {program, "-q", "create", sample("bk4.sof"), "-o", out + "x.rbf"}, {"x.rbf"}, 1, SIGINT},
      {"create, SIGTERM", {program, "-q", "create", sample("bk4.sof"), "-o", out + "x.rbf"}, {"x.rbf"}, 1, SIGTERM},
      {"create, SIGHUP", {program, "-q", "create", sample("bk4.sof"), "-o", out + "x.rbf"}, {"x.rbf"}, 1, SIGHUP},
      {"create, SIGTERM to a worker thread",
       {program, "-q", "create", sample("bk4.sof"), "-o", out + "x.rbf", "--threads", "4"},
       {"x.rbf"},
       1,
       SIGTERM,
       false,
       true},
      // A repair's two files are renamed as one: a signal at either rename waits until both are new.
      {"repair, SIGINT at the first rename",
       {program, "-q", "repair", broken, "-o", out + "r.rbf"},
       {"r.rbf", "r.dat"},
       1,
       SIGINT,
       true},
      {"repair, SIGTERM between the renames",
       {program, "-q", "repair", broken, "-o", out + "r.rbf"},
       {"r.rbf", "r.dat"},
       2,
       SIGTERM,
       true},
      {"repair, SIGHUP between the renames",
       {program, "-q", "repair", broken, "-o", out + "r.rbf"},
       {"r.rbf", "r.dat"},
       2,
       SIGHUP,
       true},
      // Passed on to the thread that renames, which holds it until both are in place.
      {"repair, SIGTERM to a worker thread between the renames",
       {program, "-q", "repair", broken, "-o", out + "r.rbf"},
       {"r.rbf", "r.dat"},
       2,
       SIGTERM,
       true,
       true},
      // The key file's first rewrite (the key file itself is the old output).
      {"encrypt, SIGTERM",
       {program, "-q", "encrypt", rbf, "-o", out + "e.rbf", "--key", zek, "--password-file", password},
       {"e.rbf"},
       1,
       SIGTERM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    for (const std::string& name : row.old_outputs) write_file("out/" + name, "old " + name);
    std::filesystem::copy_file(sample("keys/TEST_ONLY_encryption_key.zek"), zek);
    const std::string old_key = slurp(zek);
    const std::vector<std::string> before = outputs();

    const int status = signalled_at_rename(row.argv, row.rename, row.number, row.to_worker);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.number) << status;
    EXPECT_EQ(outputs(), before) << "no temporary file is left";
    for (const std::string& name : row.old_outputs) {
      if (!row.new_outputs) {
        EXPECT_EQ(slurp(out + name), "old " + name) << name;
      } else if (name.ends_with(".rbf")) {
        EXPECT_EQ(run({"check", out + name}).code, 0) << name << " is the whole new bitstream";
      } else {
        EXPECT_NE(slurp(out + name), "old " + name) << name;
      }
    }
    EXPECT_TRUE(slurp(zek) == old_key);
  }
}

// SIGKILL ends the program where it is (no handler of its own runs): the
// hidden temporary file may stay, the output never changes.
TEST_F(VelmarCliSignals, SigkillLeavesTheOldOutput) {
  const std::string program = VELMAR_PROGRAM;
  const std::string old_sof = slurp(sample("hd1.sof"));
  const struct {
    std::string output;
    std::string before;
    std::vector<std::string> argv;
  } rows[] = {
      {"killed.rbf", "an old bitstream", {program, "-q", "create", sample("bk4.sof"), "-o", out + "killed.rbf"}},
      {"killed.sof", old_sof, {program, "-q", "embed", sample("bk4.sof"), out + "killed.sof"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    write_file("out/" + row.output, row.before);
    const int status = signalled_at_rename(row.argv, 1, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(slurp(out + row.output) == row.before);
    const std::vector<std::string> names = outputs();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("." + row.output + ".", 0), 0u) << names[0];
  }
}

// A signal ignored when the program started (nohup, a background job of a
// script) is not taken up: the run goes on and writes its output.
TEST_F(VelmarCliSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  write_file("out/x.rbf", "old x.rbf");
  const int status = signalled_at_rename(
      {"/bin/sh", "-c", "trap '' HUP; exec \"$VELMAR\" -q create '" + sample("bk4.sof") + "' -o '" + out + "x.rbf'"},
      1, SIGHUP);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(slurp(out + "x.rbf"), slurp(sample_rbf("bk4.sof")));
  EXPECT_EQ(outputs(), std::vector<std::string>{"x.rbf"});
}

}  // namespace
