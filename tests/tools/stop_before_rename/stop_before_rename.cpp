// stop_before_rename: a library that the tests of the stand-alone program
// preload (LD_PRELOAD) to stop it at a known point of its run. Before the
// Nth rename of a temporary file (".tmp") into place, with N taken from
// VELMAR_TEST_STOP_BEFORE_RENAME (1 the first), the process stops itself
// (SIGSTOP): the temporary file is whole beside its output, and the test
// can send the process a signal there. With VELMAR_TEST_PAUSE_AFTER_STOP
// (milliseconds) the thread that renames waits that long, or until a
// signal's handler runs on it, once the process goes on: a signal the test
// sent to another thread then reaches it through the program's own passing
// on, not by the luck of which thread the system runs first.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  using rename_fn = int (*)(const char*, const char*);
  static const rename_fn next = reinterpret_cast<rename_fn>(dlsym(RTLD_NEXT, "rename"));
  static int seen = 0;
  const char* stop_at = std::getenv("VELMAR_TEST_STOP_BEFORE_RENAME");
  const size_t length = std::strlen(from);
  if (stop_at != nullptr && length > 4 && std::strcmp(from + length - 4, ".tmp") == 0 && ++seen == std::atoi(stop_at)) {
    ::raise(SIGSTOP);
    if (const char* pause = std::getenv("VELMAR_TEST_PAUSE_AFTER_STOP")) {
      const long ms = std::atol(pause);
      timespec wait{ms / 1000, (ms % 1000) * 1000000};
      sigset_t none;
      sigemptyset(&none);
      ::ppoll(nullptr, 0, &wait, &none);
    }
  }
  return next(from, to);
}
