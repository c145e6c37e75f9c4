// awkward_files_test_support: the files every reader of outside input must
// refuse before it reads (a FIFO, a folder, a sparse file larger than the
// format allows, a missing file) and a file-size limit under which writes
// fail, for the table tests of readers and writers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace awkward_files {

// A FIFO at `path` (nobody ever writes to it: a reader that waits on it hangs).
inline std::string fifo(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

// A file of `size` bytes with no blocks behind it.
inline std::string sparse(const std::string& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  ::close(fd);
  return path;
}

// 5 GB: past every bound a reader has.
inline constexpr uint64_t kHuge = uint64_t{5} << 30;

// A folder at `path`.
inline std::string folder(const std::string& path) {
  EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  return path;
}

// Every byte of a file ("" when it cannot be read).
inline std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// While alive, a file can grow to `bytes` at most: a write past it fails with
// EFBIG ("File too large"), SIGXFSZ being ignored.
class file_size_limit {
 public:
  explicit file_size_limit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_saved), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &m_previous), 0);
    struct rlimit limited = m_saved;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~file_size_limit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::sigaction(SIGXFSZ, &m_previous, nullptr);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

 private:
  struct rlimit m_saved {};
  struct sigaction m_previous {};
};

}  // namespace awkward_files
