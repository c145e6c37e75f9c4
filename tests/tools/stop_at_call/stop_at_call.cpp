// stop_at_call: a library that the tests of the stand-alone program preload
// (LD_PRELOAD) to stop it at a known point of its work on files, where no
// rename marks one (a database write, a scratch file made). The point is
// VELMAR_TEST_STOP_AT="CALL SUFFIX N": the Nth call of CALL (mkstemps,
// open, unlink or link) on a path that ends in SUFFIX (for link, the path
// it links from). The process stops itself (SIGSTOP) once a call that
// makes a file (mkstemps, open) has returned, and before a call that
// removes or names one (unlink, link) runs, so that the test can send it a
// signal there.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_file(const char* name, const char* path, int flags, mode_t mode) {
  using open_fn = int (*)(const char*, int, ...);
  static const open_fn real_open = next<open_fn>("open");
  static const open_fn real_open64 = next<open_fn>("open64");
  const int fd = (std::strcmp(name, "open64") == 0 ? real_open64 : real_open)(path, flags, mode);
  if (fd >= 0 && is_the_point("open", path)) ::raise(SIGSTOP);
  return fd;
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int mkstemps(char* name, int suffix_length) {
  static const auto real = next<int (*)(char*, int)>("mkstemps");
  const int fd = real(name, suffix_length);
  if (fd >= 0 && is_the_point("mkstemps", name)) ::raise(SIGSTOP);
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

extern "C" int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  if (is_the_point("unlink", path)) ::raise(SIGSTOP);
  return real(path);
}

extern "C" int link(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("link");
  if (is_the_point("link", from)) ::raise(SIGSTOP);
  return real(from, to);
}
