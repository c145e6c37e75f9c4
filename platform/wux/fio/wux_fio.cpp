// wux_fio: file-system helpers over the C and C++ run-time.
#include "wux_fio.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "wux_gen.h"

namespace fs = std::filesystem;

bool FIO_FILE_SYSTEM::exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

FILE* FIO_FILE_SYSTEM::fopen(const std::string& path, const char* mode) {
  if (path.empty() || mode == nullptr) return nullptr;
  return std::fopen(path.c_str(), mode);
}

bool FIO_FILE_SYSTEM::remove(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return !ec && !fs::exists(path, ec);
}

std::string FIO_FILE_SYSTEM::get_current_directory() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

bool FIO_FILE_SYSTEM::is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

namespace {

std::string quote_path(const std::string& path) { return "\"" + path + "\""; }

std::string system_reason(int error) { return std::strerror(error); }

// Reads exactly `size` bytes (a file that shrank meanwhile is an error).
std::string read_exactly(int fd, const std::string& path, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read " + quote_path(path) + ": " + system_reason(errno);
    if (n == 0) return "cannot read " + quote_path(path) + ": it ended after " + std::to_string(done) + " bytes";
    done += static_cast<size_t>(n);
  }
  return std::string();
}

// Writes the pieces back to back with as few system calls as the system's
// vector limit allows; a short write resumes inside the piece where it ended.
// 0 on success, else the errno of the failure (EIO for a write that took
// nothing).
int write_pieces(int fd, const FIO_ATOMIC_FILE::piece* pieces, size_t count) {
  iovec vectors[IOV_MAX];
  size_t next = 0;  // the first piece not yet in `vectors`
  size_t skip = 0;  // bytes of pieces[next] already written (after a short write)
  while (next < count) {
    int used = 0;
    size_t batch = 0;
    for (size_t i = next; i < count && used < IOV_MAX; ++i) {
      const size_t offset = i == next ? skip : 0;
      if (pieces[i].size == offset) continue;
      vectors[used++] = {const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[i].data)) + offset,
                         pieces[i].size - offset};
      batch = i + 1 - next;
    }
    if (used == 0) break;  // only empty pieces were left
    const ssize_t n = ::writev(fd, vectors, used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // Past the pieces written whole; into the one a short write ended in.
    size_t written = static_cast<size_t>(n);
    const size_t last = next + batch;
    while (next < last) {
      const size_t left = pieces[next].size - skip;
      if (written < left) {
        skip += written;
        break;
      }
      written -= left;
      skip = 0;
      ++next;
    }
  }
  return 0;
}

// Writes all `size` bytes; 0, else the errno (as write_pieces).
int write_all(int fd, const void* data, size_t size) {
  const FIO_ATOMIC_FILE::piece whole{data, size};
  return write_pieces(fd, &whole, 1);
}

template <typename Bytes>
std::string read_whole(const std::string& path, uint64_t max_size, const std::string& what, Bytes& bytes) {
  bytes.clear();
  uint64_t size = 0;
  std::string error;
  const int fd = FIO_FILE_SYSTEM::open_input(path, max_size, what, size, error);
  if (fd < 0) return error;
  bytes.resize(static_cast<size_t>(size));
  error = read_exactly(fd, path, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  ::close(fd);
  if (!error.empty()) bytes.clear();
  return error;
}

}  // namespace

int FIO_FILE_SYSTEM::open_input(const std::string& path, uint64_t max_size, const std::string& what,
                                uint64_t& size, std::string& error) {
  size = 0;
  const std::string name = what.empty() ? quote_path(path) : what + " " + quote_path(path);
  if (path.empty()) {
    error = (what.empty() ? std::string("file") : what) + " name is empty";
    return -1;
  }
  // O_NONBLOCK: opening a FIFO with no writer must not wait; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errno == ENOENT ? name + " does not exist" : "cannot open " + name + ": " + system_reason(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = "cannot read " + name + ": " + system_reason(errno);
  } else if (S_ISDIR(status.st_mode)) {
    error = name + " is a directory";
  } else if (!S_ISREG(status.st_mode)) {
    error = name + " is not a regular file";
  } else if (static_cast<uint64_t>(status.st_size) > max_size) {
    error = name + " has " + std::to_string(status.st_size) + " bytes, more than the " + std::to_string(max_size) +
            " " + (what.empty() ? std::string("it") : "a " + what) + " may have";
  }
  if (!error.empty()) {
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  size = static_cast<uint64_t>(status.st_size);
  return fd;
}

std::string FIO_FILE_SYSTEM::check_input(const std::string& path, uint64_t max_size, const std::string& what,
                                         uint64_t* size) {
  uint64_t found = 0;
  std::string error;
  const int fd = open_input(path, max_size, what, found, error);
  if (fd >= 0) ::close(fd);
  if (size != nullptr) *size = found;
  return error;
}

std::string FIO_FILE_SYSTEM::read_file(const std::string& path, uint64_t max_size, const std::string& what,
                                       std::vector<uint8_t>& bytes) {
  return read_whole(path, max_size, what, bytes);
}

std::string FIO_FILE_SYSTEM::read_file(const std::string& path, uint64_t max_size, const std::string& what,
                                       std::string& bytes) {
  return read_whole(path, max_size, what, bytes);
}

std::string FIO_FILE_SYSTEM::read_file(const std::string& path, uint64_t max_size, const std::string& what,
                                       std::unique_ptr<uint8_t[]>& bytes, uint64_t& size) {
  bytes.reset();
  size = 0;
  const std::string error = read_file(path, max_size, what, [&](uint64_t found) -> uint8_t* {
    size = found;
    if (found > 0) bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(found)]);
    return bytes.get();
  });
  if (!error.empty()) {
    bytes.reset();
    size = 0;
  }
  return error;
}

void fio_advise_huge_pages(void* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (data == nullptr) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

std::string FIO_FILE_SYSTEM::read_file(const std::string& path, uint64_t max_size, const std::string& what,
                                       const std::function<uint8_t*(uint64_t size)>& place) {
  uint64_t size = 0;
  std::string error;
  const int fd = open_input(path, max_size, what, size, error);
  if (fd < 0) return error;
  try {
    uint8_t* data = place(size);
    // A large file's memory is touched whole, at once, by the read.
    if (size >= (uint64_t{4} << 20)) fio_advise_huge_pages(data, static_cast<size_t>(size));
    error = data != nullptr || size == 0 ? read_exactly(fd, path, data, static_cast<size_t>(size))
                                         : "no memory for the " + std::to_string(size) + " bytes of " + quote_path(path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return error;
}

bool FIO_FILE_SYSTEM::same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// ---------------------------------------------------------------------------
// The temporary files a signal handler removes.

namespace {

// Fixed storage that a signal handler may read. A slot is free, being filled,
// live or taken by the remover, and moves between these states only by
// compare-and-swap, so the remover never reads a path while it is written
// and never removes a file twice.
enum slot_state : int { kSlotFree, kSlotFilling, kSlotLive, kSlotTaken };
constexpr int kTemporarySlots = 64;
struct temporary_slot {
  std::atomic<int> state{kSlotFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots' states");
temporary_slot g_temporary[kTemporarySlots];

// The slot that now names `path`, or -1 when none is free (the file is then
// written as ever; only a signal would leave it behind).
int track_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int expected = kSlotFree;
    if (!g_temporary[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(g_temporary[i].path, path.c_str(), path.size() + 1);
    g_temporary[i].state.store(kSlotLive);
    return i;
  }
  return -1;
}

void untrack_temporary(int slot) {
  if (slot < 0) return;
  // A slot the remover has taken stays taken: the process is on its way out.
  int expected = kSlotLive;
  g_temporary[slot].state.compare_exchange_strong(expected, kSlotFree);
}

// The temporary name for the output `name` in a folder whose names have at
// most `name_max` bytes: ".NAME.<unique>.tmp", NAME cut short when the whole
// would not fit.
std::string temporary_name(const std::string& name, long name_max, uint64_t unique) {
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), ".%016llx.tmp", static_cast<unsigned long long>(unique));
  const size_t added = 1 + std::strlen(suffix);
  size_t kept = name.size();
  if (name_max > 0 && kept + added > static_cast<size_t>(name_max)) {
    kept = static_cast<size_t>(name_max) > added ? static_cast<size_t>(name_max) - added : 0;
  }
  return "." + name.substr(0, kept) + suffix;
}

// The temporary file's path beside `target` (the output as it is replaced).
std::string temporary_beside(const fs::path& target, uint64_t unique) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return (folder / temporary_name(target.filename().string(), name_max > 0 ? name_max : NAME_MAX, unique)).string();
}

}  // namespace

FIO_SIGNALS_HELD::FIO_SIGNALS_HELD() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &m_saved);
}

FIO_SIGNALS_HELD::~FIO_SIGNALS_HELD() { pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }

int fio_track_temporary_file(const std::string& path) { return track_temporary(path); }

void fio_let_go_temporary_file(int number) {
  if (number >= 0 && number < kTemporarySlots) untrack_temporary(number);
}

void fio_remove_temporary_files() {
  for (temporary_slot& slot : g_temporary) {
    int expected = kSlotLive;
    if (slot.state.compare_exchange_strong(expected, kSlotTaken)) ::unlink(slot.path);
  }
}

FIO_TEMPORARY_FILE::FIO_TEMPORARY_FILE(const std::string& folder, const std::string& name,
                                       const std::string& extension) {
  // A file is never there without its slot: a handler running between the
  // two would miss it.
  const FIO_SIGNALS_HELD held;
  m_path = gen_create_temp_file_with_extension(folder, name, extension);
  if (!m_path.empty()) m_slot = track_temporary(m_path);
}

FIO_TEMPORARY_FILE::FIO_TEMPORARY_FILE(const std::function<std::string()>& make) {
  const FIO_SIGNALS_HELD held;  // made and tracked as one step, as above
  m_path = make();
  if (!m_path.empty()) m_slot = track_temporary(m_path);
}

FIO_TEMPORARY_FILE::~FIO_TEMPORARY_FILE() {
  if (m_path.empty()) return;
  ::unlink(m_path.c_str());
  untrack_temporary(m_slot);
}

// ---------------------------------------------------------------------------
// Terminals whose echo is off, for a signal handler to give back.

namespace {

// Moved between states as the temporary files' slots are (kSlotFree ...).
constexpr int kTerminalSlots = 4;
struct terminal_slot {
  std::atomic<int> state{kSlotFree};
  int fd = -1;
  termios saved{};
};
terminal_slot g_terminals[kTerminalSlots];

}  // namespace

FIO_HIDDEN_INPUT::FIO_HIDDEN_INPUT(int fd) {
  termios saved{};
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0) return;
  // The old settings are where a handler finds them before the echo goes
  // off, so that it never finds the echo off without them. (No signal is
  // held meanwhile: a terminal slow to drain must not keep Ctrl-C out.)
  for (int i = 0; i < kTerminalSlots && m_slot < 0; ++i) {
    int expected = kSlotFree;
    if (!g_terminals[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    g_terminals[i].fd = fd;
    g_terminals[i].saved = saved;
    g_terminals[i].state.store(kSlotLive);
    m_slot = i;
  }
  m_fd = fd;
  m_saved = std::make_unique<termios>(saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  // What was typed ahead of the prompt is dropped, not taken as the secret.
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
}

FIO_HIDDEN_INPUT::~FIO_HIDDEN_INPUT() {
  if (m_saved == nullptr) return;
  // Given back before the slot goes: a handler in between gives back the same.
  ::tcsetattr(m_fd, TCSANOW, m_saved.get());
  if (m_slot >= 0) {
    int expected = kSlotLive;
    if (g_terminals[m_slot].state.compare_exchange_strong(expected, kSlotFilling)) {
      g_terminals[m_slot].fd = -1;
      g_terminals[m_slot].state.store(kSlotFree);
    }
  }
}

void fio_restore_terminals() {
  for (terminal_slot& slot : g_terminals) {
    int expected = kSlotLive;
    if (slot.state.compare_exchange_strong(expected, kSlotTaken)) ::tcsetattr(slot.fd, TCSANOW, &slot.saved);
  }
}

// ---------------------------------------------------------------------------
// FIO_ATOMIC_FILE

FIO_ATOMIC_FILE::~FIO_ATOMIC_FILE() { discard(); }

std::string FIO_ATOMIC_FILE::fail(const std::string& action, int error) {
  discard();
  return "cannot " + action + " " + quote_path(m_path) + ": " + system_reason(error);
}

void FIO_ATOMIC_FILE::forget_temporary() {
  untrack_temporary(m_slot);
  m_slot = -1;
  m_temp_path.clear();
}

std::string FIO_ATOMIC_FILE::open(const std::string& path, mode_t mode, bool private_mode) {
  discard();
  m_path = path;
  m_final_mode = -1;
  if (path.empty()) return "the output file name is empty";
  struct stat status {};
  bool exists = false;
  if (::lstat(path.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) {
      if (private_mode) return quote_path(path) + " is a symbolic link; a private file is not written through one";
      std::error_code ec;
      const fs::path target = fs::canonical(path, ec);
      if (!ec) m_path = target.string();
      exists = ::stat(m_path.c_str(), &status) == 0;
    } else {
      exists = true;
    }
  }
  if (exists && S_ISDIR(status.st_mode)) return quote_path(path) + " is a directory";
  if (exists && !S_ISREG(status.st_mode)) return quote_path(path) + " is not a regular file";
  const fs::path target(m_path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return "the folder of " + quote_path(path) + " does not exist";
  // A fresh name beside the output; O_EXCL makes the file ours alone. An
  // existing output's copy stays 0600 until it is whole (a run killed
  // meanwhile leaves nothing others may read that they could not before).
  static std::atomic<uint64_t> counter{0};
  const uint64_t stamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const mode_t create_mode = private_mode ? 0600 : (exists ? 0600 : mode);
  {
    const FIO_SIGNALS_HELD held;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const uint64_t unique =
          stamp ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(::getpid());
      m_temp_path = temporary_beside(target, unique);
      m_fd = ::open(m_temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
      if (m_fd >= 0 || errno != EEXIST) break;
    }
    if (m_fd >= 0) m_slot = track_temporary(m_temp_path);
  }
  if (m_fd < 0) {
    const int error = errno;
    m_temp_path.clear();
    return "cannot create a file beside " + quote_path(path) + ": " + system_reason(error);
  }
  if (exists && !private_mode) m_final_mode = static_cast<int>(status.st_mode & 07777);
  return std::string();
}

size_t FIO_ATOMIC_FILE::temporary_path_size(const std::string& path) {
  fs::path target(path);
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  // The unique part has a fixed width: any value gives the size.
  return temporary_beside(target, 0).size();
}

std::string FIO_ATOMIC_FILE::write(const void* data, size_t size) {
  if (m_fd < 0) return "cannot write " + quote_path(m_path) + ": it is not open";
  const int error = write_all(m_fd, data, size);
  return error == 0 ? std::string() : fail("write", error);
}

std::string FIO_ATOMIC_FILE::write(const std::vector<piece>& pieces) {
  if (m_fd < 0) return "cannot write " + quote_path(m_path) + ": it is not open";
  const int error = write_pieces(m_fd, pieces.data(), pieces.size());
  return error == 0 ? std::string() : fail("write", error);
}

std::string FIO_ATOMIC_FILE::flush() {
  if (m_fd < 0) return "cannot write " + quote_path(m_path) + ": it is not open";
  // An existing output keeps its permission bits (a private one is 0600 already).
  if (m_final_mode >= 0 && ::fchmod(m_fd, static_cast<mode_t>(m_final_mode)) != 0) {
    return fail("keep the mode of", errno);
  }
  if (::fsync(m_fd) != 0) return fail("write", errno);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(m_temp_path.c_str());
    forget_temporary();
    return "cannot write " + quote_path(m_path) + ": " + system_reason(error);
  }
  return std::string();
}

std::string FIO_ATOMIC_FILE::commit() { return commit_to_place(nullptr); }

std::string FIO_ATOMIC_FILE::commit_keeping(std::string& kept) {
  kept.clear();
  return commit_to_place(&kept);
}

std::string FIO_ATOMIC_FILE::commit_to_place(std::string* kept) {
  if (m_fd >= 0) {
    const std::string error = flush();
    if (!error.empty()) return error;
  }
  const std::string error = rename_into_place(kept);
  if (error.empty()) flush_folder();
  return error;
}

std::string FIO_ATOMIC_FILE::commit_together(const std::vector<FIO_ATOMIC_FILE*>& files) {
  for (FIO_ATOMIC_FILE* file : files) {
    if (file->m_fd < 0) continue;
    const std::string error = file->flush();
    if (!error.empty()) return error;
  }
  {
    // From the first rename to the last, an ending signal waits (on this
    // thread, and a handler on another passes it here): it then finds every
    // output new and no temporary file left.
    const FIO_SIGNALS_HELD held;
    for (FIO_ATOMIC_FILE* file : files) {
      const std::string error = file->rename_into_place();
      if (!error.empty()) return error;
    }
  }
  for (const FIO_ATOMIC_FILE* file : files) file->flush_folder();
  return std::string();
}

std::string FIO_ATOMIC_FILE::rename_into_place(std::string* kept) {
  if (m_fd >= 0 || m_temp_path.empty()) return "cannot write " + quote_path(m_path) + ": it is not open";
  if (::rename(m_temp_path.c_str(), m_path.c_str()) != 0) {
    const int error = errno;
    if (kept != nullptr) {
      *kept = m_temp_path;
    } else {
      ::unlink(m_temp_path.c_str());
    }
    forget_temporary();
    return "cannot replace " + quote_path(m_path) + ": " + system_reason(error);
  }
  forget_temporary();
  return std::string();
}

void FIO_ATOMIC_FILE::flush_folder() const {
  const fs::path target(m_path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // the new name survives a crash too; a failure here loses nothing already written
    ::close(dir);
  }
}

void FIO_ATOMIC_FILE::discard() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temp_path.empty()) {
    ::unlink(m_temp_path.c_str());
    forget_temporary();
  }
}

std::string fio_write_file_atomically(const std::string& path, const void* data, size_t size, mode_t mode,
                                      bool private_mode) {
  FIO_ATOMIC_FILE file;
  std::string error = file.open(path, mode, private_mode);
  if (error.empty()) error = file.write(data, size);
  if (error.empty()) error = file.commit();
  return error;
}

// ---------------------------------------------------------------------------
// FIO_APPEND_FILE

FIO_APPEND_FILE::~FIO_APPEND_FILE() { discard(); }

std::string FIO_APPEND_FILE::fail(const std::string& action, int error) {
  discard();
  return "cannot " + action + " " + quote_path(m_path) + ": " + system_reason(error);
}

std::string FIO_APPEND_FILE::open(const std::string& path, mode_t mode) {
  discard();
  m_path = path;
  m_created = false;
  if (path.empty()) return "the output file name is empty";
  // O_NONBLOCK: a FIFO must not hold the open; it is refused below.
  m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (m_fd < 0 && errno == ENOENT) {
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return "the folder of " + quote_path(path) + " does not exist";
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    m_created = m_fd >= 0;
  }
  if (m_fd < 0) {
    const int error = errno;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return quote_path(path) + " is a directory";
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return quote_path(path) + " is not a regular file";
    }
    return "cannot open " + quote_path(path) + ": " + system_reason(error);
  }
  struct stat status {};
  if (::fstat(m_fd, &status) != 0) return fail("open", errno);
  if (!S_ISREG(status.st_mode)) {
    ::close(m_fd);
    m_fd = -1;
    return quote_path(path) + " is not a regular file";
  }
  const int flags = ::fcntl(m_fd, F_GETFL);
  if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
  m_length = status.st_size;
  return std::string();
}

std::string FIO_APPEND_FILE::write(const void* data, size_t size) {
  if (m_fd < 0) return "cannot write " + quote_path(m_path) + ": it is not open";
  const int error = write_all(m_fd, data, size);
  return error == 0 ? std::string() : fail("write", error);
}

std::string FIO_APPEND_FILE::commit() {
  if (m_fd < 0) return "cannot write " + quote_path(m_path) + ": it is not open";
  if (::fsync(m_fd) != 0) return fail("write", errno);
  const int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) {
    // The bytes may not have reached the file: it is cut back as a failed write would be.
    const int error = errno;
    // A failed cut leaves nothing better to restore; the reason still names the failure.
    if (m_created) {
      ::unlink(m_path.c_str());
    } else {
      (void)!::truncate(m_path.c_str(), m_length);
    }
    return "cannot write " + quote_path(m_path) + ": " + system_reason(error);
  }
  return std::string();
}

void FIO_APPEND_FILE::discard() {
  if (m_fd < 0) return;
  if (m_created) {
    ::unlink(m_path.c_str());
  } else {
    (void)!::ftruncate(m_fd, m_length);
  }
  ::close(m_fd);
  m_fd = -1;
}

// ---------------------------------------------------------------------------
// A C stream over a writer.

namespace {

struct stream_cookie {
  std::function<std::string(const void*, size_t)> sink;
  std::string* error;
};

ssize_t stream_write(void* cookie, const char* data, size_t size) {
  auto* state = static_cast<stream_cookie*>(cookie);
  // Once the writer has given up the bytes are dropped; its reason stays.
  if (state->error->empty()) *state->error = state->sink(data, size);
  return static_cast<ssize_t>(size);
}

int stream_close(void* cookie) {
  delete static_cast<stream_cookie*>(cookie);
  return 0;
}

}  // namespace

FILE* fio_open_write_stream(std::function<std::string(const void* data, size_t size)> sink, std::string& error) {
  auto* state = new stream_cookie{std::move(sink), &error};
  cookie_io_functions_t functions{};
  functions.write = &stream_write;
  functions.close = &stream_close;
  FILE* stream = ::fopencookie(state, "w", functions);
  if (stream == nullptr) delete state;
  return stream;
}

namespace {
size_t name_start(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}
size_t dot_position(const std::string& path) {
  size_t start = name_start(path);
  size_t dot = path.find_last_of('.');
  return (dot == std::string::npos || dot < start) ? std::string::npos : dot;
}
}  // namespace

std::string FIO_PATH::folder() const { return m_path.substr(0, name_start(m_path)); }

std::string FIO_PATH::filename() const { return m_path.substr(name_start(m_path)); }

std::string FIO_PATH::stem() const {
  size_t start = name_start(m_path);
  size_t dot = dot_position(m_path);
  return dot == std::string::npos ? m_path.substr(start) : m_path.substr(start, dot - start);
}

std::string FIO_PATH::extension() const {
  size_t dot = dot_position(m_path);
  return dot == std::string::npos ? std::string() : m_path.substr(dot + 1);
}

void FIO_PATH::extension(const std::string& new_extension) {
  size_t dot = dot_position(m_path);
  if (dot != std::string::npos) m_path.erase(dot);
  if (!new_extension.empty()) m_path += (new_extension[0] == '.' ? "" : ".") + new_extension;
}

std::string fio_get_unc_full_path(const std::string& path) {
  std::error_code ec;
  auto p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}
