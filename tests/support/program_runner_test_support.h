// program_runner_test_support: runs a program as a child process for the
// tests of the stand-alone program and returns its exit code with everything
// it printed. Standard input is /dev/null, or a pipe on which the test answers
// the program's prompts (printed on standard error, where the program keeps
// its log); the child may run in a session of its own (no controlling
// terminal), in a folder and with environment variables of its own. A program that has
// not ended after the time given is stopped, so that a hang fails the test
// instead of holding it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace program_runner {

struct outcome {
  int code = -1;  // exit code; -1 when the program did not start or did not exit normally
  std::string out;
  std::string err;
};

// Given what the program printed on standard error since the last answer,
// the line to write to its standard input; empty waits for more output.
using answerer = std::function<std::string(const std::string& out)>;

struct options {
  answerer answer;                       // none: standard input is /dev/null
  bool new_session = false;              // detached from any terminal
  std::vector<std::string> environment;  // "NAME=VALUE", replacing ours in the child
  int timeout_seconds = 600;             // then the program is stopped (code -1)
  std::string working_directory;         // the child's current folder; empty: ours
};

// Our environment with each "NAME=VALUE" of `extra` set over it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) all.emplace_back(*entry);
  for (const std::string& setting : extra) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(all, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    all.push_back(setting);
  }
  return all;
}

// Runs `program` with `args` (argument 0 is the program) and waits for it.
inline outcome run(const std::string& program, const std::vector<std::string>& args, const options& how = {}) {
  outcome run;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  if ((how.answer && pipe(in_pipe) != 0) || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how.answer) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);
  }
  // A relative name the program writes (say a file named "-") lands in the
  // test's own folder, not in the build tree.
  if (!how.working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, how.working_directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (how.new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environment_with(how.environment);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (spawned != 0) {
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }
  if (how.answer) signal(SIGPIPE, SIG_IGN);  // a program gone before its answer must not end the test

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  size_t answered_at = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(how.timeout_seconds);
  while (open_pipes > 0) {
    // A program waiting for an answer nobody gives, or hanging, is stopped at the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    const int ready = left > 0 ? poll(fds, 2, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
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
    if (how.answer && run.err.size() > answered_at) {
      const std::string reply = how.answer(run.err.substr(answered_at));
      if (!reply.empty()) {
        answered_at = run.err.size();
        const std::string line = reply + "\n";
        if (write(in_pipe[1], line.data(), line.size()) < 0) break;
      }
    }
  }
  for (int fd : {in_pipe[1], fds[0].fd, fds[1].fd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

}  // namespace program_runner
