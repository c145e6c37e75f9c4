// terminal_runner_test_support: runs a program on a pseudo-terminal of its
// own, as a user at a terminal runs it, for the tests of secrets asked there.
// The terminal is the program's controlling terminal and standard input; its
// standard output (unless asked otherwise) and error go to a file, so that what the terminal shows is
// only what the program writes to the terminal itself and what the terminal
// echoes. The test types a first line at once (an answer that is not
// secret), then waits until the terminal's echo goes off (a secret is being
// asked) and types there (an answer, or Ctrl-C) or sends a signal. Tests of
// a terminal inside the test process use a pseudo_terminal pair.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "program_runner_test_support.h"

namespace terminal_runner {

// A pseudo-terminal pair of this process (both ends closed when dropped):
// the slave stands in for a user's terminal, the master is the user.
struct pseudo_terminal {
  int master = -1;
  int slave = -1;
  pseudo_terminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~pseudo_terminal() {
    for (int fd : {slave, master}) {
      if (fd >= 0) ::close(fd);
    }
  }
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;
  bool ok() const { return master >= 0 && slave >= 0; }
};

struct at_the_secret {
  std::string typed;  // typed once the echo is off ("\x03" is Ctrl-C)
  int signal = 0;     // else sent to the program then
};

struct outcome {
  int status = -1;             // the wait status
  bool asked = false;          // the echo went off: a secret was asked
  std::string shown;           // what the terminal showed, echo included
  bool echo_afterwards = false;  // the terminal's echo is on once the program has ended
};

// With `answers_on_terminal` only standard error goes to the file, and
// standard output stays on the terminal.
inline outcome run(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, const std::string& log_file,
                   const std::string& typed_first, const at_the_secret& then, bool answers_on_terminal = false) {
  outcome result;
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = program_runner::environment_with(environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    // Only what may run between fork and exec: the streams and the signals
    // the test process may have changed.
    const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0 || (!answers_on_terminal && ::dup2(log, 1) < 0) || ::dup2(log, 2) < 0) ::_exit(127);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (!typed_first.empty() && ::write(master, typed_first.data(), typed_first.size()) < 0) {
    ::kill(pid, SIGKILL);
  }
  const auto drain = [&](int wait_ms) {
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, wait_ms) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof(buffer));
      if (n <= 0) break;  // EIO once the program's side is closed
      result.shown.append(buffer, static_cast<size_t>(n));
      wait_ms = 0;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    drain(0);
    termios mode{};
    if (::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) == 0) {
      result.asked = true;
      break;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (result.asked) {
    if (!then.typed.empty() && ::write(master, then.typed.data(), then.typed.size()) < 0) ::kill(pid, SIGKILL);
    if (then.signal != 0) ::kill(pid, then.signal);
  } else if (!ended) {
    ::kill(pid, SIGKILL);
  }
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    drain(20);
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  drain(0);
  termios mode{};
  result.echo_afterwards = ::tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  result.status = status;
  ::close(master);
  return result;
}

}  // namespace terminal_runner
