// file_size_limit_test_support: a write that fails part-way, as on a full
// disk, for the tests of outputs that must survive it. While the limit holds,
// a write that would make a regular file longer than it fails with EFBIG
// (SIGXFSZ is ignored, so nobody is killed); a program started meanwhile
// inherits both.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace velmar_test {

class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lower = m_saved;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_handler);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  struct rlimit m_saved {};
  sighandler_t m_handler = SIG_DFL;
};

}  // namespace velmar_test
