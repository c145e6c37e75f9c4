// stop_before_rename: a library that the tests of the stand-alone program
// preload (LD_PRELOAD) to stop it at a known point of its run. Before the
// Nth rename of a temporary file (".tmp") into place, with N taken from
// VELMAR_TEST_STOP_BEFORE_RENAME (1 the first), the process stops itself
// (SIGSTOP): the temporary file is whole beside its output, and the test
// can send the process a signal there. With VELMAR_TEST_PAUSE_AFTER_STOP
// (milliseconds) the thread that renames waits that long, or until an
// ending signal (SIGINT, SIGTERM, SIGHUP) reaches it, once the process goes
// on: a signal the test sent to another thread then reaches it through the
// program's own passing on, not by the luck of which thread the system runs
// first. The wait keeps the thread's signal mask: where the program holds
// the ending signals (between renames made as one), a signal that comes is
// left pending for the program, as it would be without the wait.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void pause_for_a_signal(long ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000};
  sigset_t held;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
  sigset_t ending;
  sigemptyset(&ending);
  bool all_held = true;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&ending, number);
    all_held = all_held && sigismember(&held, number) == 1;
  }
  if (!all_held) {
    // The handler's run on this thread ends the wait (and the program).
    ::ppoll(nullptr, 0, &wait, &held);
    return;
  }
  siginfo_t info{};
  const int number = ::sigtimedwait(&ending, &info, &wait);
  // Taken to see it come: put back, still held, for the program to act on.
  if (number > 0) ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), number);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using rename_fn = int (*)(const char*, const char*);
  static const rename_fn next = reinterpret_cast<rename_fn>(dlsym(RTLD_NEXT, "rename"));
  static int seen = 0;
  const char* stop_at = std::getenv("VELMAR_TEST_STOP_BEFORE_RENAME");
  const size_t length = std::strlen(from);
  if (stop_at != nullptr && length > 4 && std::strcmp(from + length - 4, ".tmp") == 0 && ++seen == std::atoi(stop_at)) {
    ::raise(SIGSTOP);
    if (const char* pause = std::getenv("VELMAR_TEST_PAUSE_AFTER_STOP")) pause_for_a_signal(std::atol(pause));
  }
  return next(from, to);
}
