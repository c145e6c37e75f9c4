// stop_at_call: a library that the tests of the stand-alone program preload
// (LD_PRELOAD) to stop it at a known point of its work on files. The point
// is VELMAR_TEST_STOP_AT="CALL SUFFIX N": the Nth call of CALL (mkstemps,
// open, lstat, unlink, link or rename) on a path that ends in SUFFIX (for
// link and rename, the path it names from; "rename .tmp 1" is the first
// rename of a temporary file into place), or, as "usleep - N", the Nth sleep
// of the database's wait for another writer's lock. The process stops itself
// (SIGSTOP) once a call that makes or looks at a file (mkstemps, open,
// lstat) has returned, and before a call that removes or names one (unlink,
// link, rename) or sleeps runs, so that the test can send it a signal or
// change the file there.
//
// With VELMAR_TEST_PAUSE_AFTER_STOP (milliseconds) the stopped thread waits
// that long, or until an ending signal (SIGINT, SIGTERM, SIGHUP) reaches it,
// once the process goes on: a signal the test sent to another thread then
// reaches it through the program's own passing on, not by the luck of which
// thread the system runs first. The wait keeps the thread's signal mask:
// where the program holds the ending signals (between renames made as one),
// a signal that comes is left pending for the program, as it would be
// without the wait.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

struct stop_point {
  char call[16] = "";
  char suffix[64] = "";
  int count = 0;
};

const stop_point& point() {
  static const stop_point parsed = [] {
    stop_point p;
    const char* text = std::getenv("VELMAR_TEST_STOP_AT");
    if (text == nullptr || std::sscanf(text, "%15s %63s %d", p.call, p.suffix, &p.count) != 3) p.count = 0;
    return p;
  }();
  return parsed;
}

std::atomic<int> g_seen{0};

// True when this call of `call` on `path` is the one to stop at.
bool is_the_point(const char* call, const char* path) {
  const stop_point& p = point();
  if (p.count <= 0 || path == nullptr || std::strcmp(p.call, call) != 0) return false;
  const size_t length = std::strlen(path);
  const size_t suffix = std::strlen(p.suffix);
  if (length < suffix || std::strcmp(path + length - suffix, p.suffix) != 0) return false;
  return g_seen.fetch_add(1) + 1 == p.count;
}

// The wait of VELMAR_TEST_PAUSE_AFTER_STOP, after a stop.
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

// Stops the process, then waits as VELMAR_TEST_PAUSE_AFTER_STOP asks.
void stop_here() {
  ::raise(SIGSTOP);
  if (const char* pause = std::getenv("VELMAR_TEST_PAUSE_AFTER_STOP")) pause_for_a_signal(std::atol(pause));
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_file(const char* name, const char* path, int flags, mode_t mode) {
  using open_fn = int (*)(const char*, int, ...);
  static const open_fn real_open = next<open_fn>("open");
  static const open_fn real_open64 = next<open_fn>("open64");
  const int fd = (std::strcmp(name, "open64") == 0 ? real_open64 : real_open)(path, flags, mode);
  if (fd >= 0 && is_the_point("open", path)) stop_here();
  return fd;
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int mkstemps(char* name, int suffix_length) {
  static const auto real = next<int (*)(char*, int)>("mkstemps");
  const int fd = real(name, suffix_length);
  if (fd >= 0 && is_the_point("mkstemps", name)) stop_here();
  return fd;
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_file("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_file("open64", path, flags, mode);
}

namespace {

// The program's own checks and SQLite's look at a path through lstat (or
// its 64-bit name).
template <typename Status>
int look(const char* name, const char* path, Status* status) {
  static const auto real = next<int (*)(const char*, Status*)>(name);
  const int result = real(path, status);
  const int error = errno;  // the caller reads it after a failed look
  if (is_the_point("lstat", path)) stop_here();
  errno = error;
  return result;
}

}  // namespace

extern "C" int lstat(const char* path, struct stat* status) { return look("lstat", path, status); }

extern "C" int lstat64(const char* path, struct stat64* status) { return look("lstat64", path, status); }

extern "C" int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  if (is_the_point("unlink", path)) stop_here();
  return real(path);
}

extern "C" int link(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("link");
  if (is_the_point("link", from)) stop_here();
  return real(from, to);
}

// SQLite sleeps through usleep between its attempts to take a lock that
// another connection holds.
extern "C" int usleep(useconds_t microseconds) {
  static const auto real = next<int (*)(useconds_t)>("usleep");
  if (is_the_point("usleep", "-")) stop_here();
  return real(microseconds);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (is_the_point("rename", from)) stop_here();
  return real(from, to);
}
