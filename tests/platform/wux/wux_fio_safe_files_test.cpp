// Whole files from outside and outputs replaced in one step or appended to:
// what is refused before a byte is read, what a failed or abandoned write
// leaves behind, and who can see a private file while it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "terminal_runner_test_support.h"
#include "velmar_test_support.h"
#include "wux_fio.h"

namespace {

using velmar_test::VelmarTest;

class FioSafeFilesTest : public VelmarTest {
 protected:
  std::string read_back(const std::string& path) {
    std::string bytes;
    EXPECT_EQ(FIO_FILE_SYSTEM::read_file(path, 1 << 20, "", bytes), "");
    return bytes;
  }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FioSafeFilesTest, InputsThatAreNotSmallRegularFilesAreRefusedBeforeReading) {
  const std::string small = write_file("small.bin", std::string("abcd"));
  const std::string fifo = temp_dir() + "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = temp_dir() + "sparse.bin";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{5} << 30), 0);  // 5 GB with no blocks behind it
    ::close(fd);
  }
  struct row {
    std::string path;
    uint64_t max;
    std::string expected;
  };
  const std::vector<row> rows = {
      {small, 4, ""},
      {small, 3, "key file \"" + small + "\" has 4 bytes, more than the 3 a key file may have"},
      {fifo, 1 << 20, "key file \"" + fifo + "\" is not a regular file"},
      {temp_dir(), 1 << 20, "key file \"" + temp_dir() + "\" is a directory"},
      {sparse, 1 << 20, "key file \"" + sparse + "\" has 5368709120 bytes, more than the 1048576 a key file may have"},
      {temp_dir() + "missing.bin", 1 << 20, "key file \"" + temp_dir() + "missing.bin\" does not exist"},
      {"", 1 << 20, "key file name is empty"},
  };
  for (const row& r : rows) {
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(FIO_FILE_SYSTEM::read_file(r.path, r.max, "key file", bytes), r.expected) << r.path;
    EXPECT_EQ(bytes.size(), r.expected.empty() ? 4u : 0u) << r.path;
    EXPECT_EQ(FIO_FILE_SYSTEM::check_input(r.path, r.max, "key file"), r.expected) << r.path;
    // Into the caller's memory: asked for only once the file passed, for its exact size.
    std::vector<uint64_t> asked;
    uint8_t placed[8] = {};
    EXPECT_EQ(FIO_FILE_SYSTEM::read_file(r.path, r.max, "key file",
                                         [&](uint64_t size) {
                                           asked.push_back(size);
                                           return placed;
                                         }),
              r.expected)
        << r.path;
    EXPECT_EQ(asked, r.expected.empty() ? std::vector<uint64_t>{4} : std::vector<uint64_t>{}) << r.path;
    if (r.expected.empty()) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(placed), 4), "abcd");
    }
  }
}

TEST_F(FioSafeFilesTest, SameFileSeesThroughSpellingsAndLinks) {
  const std::string file = write_file("d.sof", std::string("image"));
  const std::string other = write_file("e.sof", std::string("image"));
  ASSERT_EQ(::symlink(file.c_str(), (temp_dir() + "link.sof").c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), (temp_dir() + "hard.sof").c_str()), 0);
  EXPECT_TRUE(FIO_FILE_SYSTEM::same_file(file, temp_dir() + "./d.sof"));
  EXPECT_TRUE(FIO_FILE_SYSTEM::same_file(file, temp_dir() + "link.sof"));
  EXPECT_TRUE(FIO_FILE_SYSTEM::same_file(file, temp_dir() + "hard.sof"));
  EXPECT_FALSE(FIO_FILE_SYSTEM::same_file(file, other)) << "equal bytes are not one file";
  EXPECT_FALSE(FIO_FILE_SYSTEM::same_file(file, temp_dir() + "missing.sof"));
}

TEST_F(FioSafeFilesTest, AnOutputIsReplacedWholeOrNotAtAll) {
  const std::string out = write_file("x.rbf", std::string("old output"));
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  {
    FIO_ATOMIC_FILE file;
    ASSERT_EQ(file.open(out), "");
    ASSERT_EQ(file.write("half", 4), "");
    EXPECT_EQ(read_back(out), "old output") << "nothing reaches the output before commit";
  }  // dropped without commit
  EXPECT_EQ(read_back(out), "old output");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"x.rbf"}) << "the temporary file is gone";

  EXPECT_EQ(fio_write_file_atomically(out, "new output", 10), "");
  EXPECT_EQ(read_back(out), "new output");
  struct stat status {};
  ASSERT_EQ(::stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u) << "an existing output keeps its mode";

  // Through a symbolic link the target is replaced and the link stays.
  const std::string link = temp_dir() + "link.rbf";
  ASSERT_EQ(::symlink(out.c_str(), link.c_str()), 0);
  EXPECT_EQ(fio_write_file_atomically(link, "via link", 8), "");
  EXPECT_EQ(read_back(out), "via link");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// While it is written, an existing output's copy is hidden beside it and
// private (0600), whatever the output's mode; the remover a signal handler
// calls takes every such copy (and every temporary file tracked) away and
// leaves the outputs as they were.
TEST_F(FioSafeFilesTest, TheRemoverTakesAwayEveryCopyBeingWritten) {
  const std::string first = write_file("a.rbf", std::string("old a"));
  const std::string second = write_file("b.dat", std::string("old b"));
  ASSERT_EQ(::chmod(first.c_str(), 0644), 0);
  FIO_ATOMIC_FILE a, b;
  ASSERT_EQ(a.open(first), "");
  ASSERT_EQ(a.write("new a", 5), "");
  ASSERT_EQ(b.open(second), "");
  ASSERT_EQ(b.write("new b", 5), "");
  const std::vector<std::string> names = folder_entries();
  ASSERT_EQ(names.size(), 4u);
  for (const std::string& name : {names[0], names[1]}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.rfind(".a.rbf.", 0) == 0 || name.rfind(".b.dat.", 0) == 0);
    EXPECT_EQ(name.size() - name.rfind('.'), 4u);  // ".tmp"
    struct stat status {};
    ASSERT_EQ(::stat((temp_dir() + name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  // Files of the caller's own, made otherwise: removed while tracked, not once let go.
  const std::string own = write_file("own.sql", "statement");
  const std::string kept = write_file("kept.sql", "statement");
  ASSERT_GE(fio_track_temporary_file(own), 0);
  const int let_go = fio_track_temporary_file(kept);
  ASSERT_GE(let_go, 0);
  fio_let_go_temporary_file(let_go);
  // A scratch file is tracked from the moment it exists.
  const FIO_TEMPORARY_FILE scratch(temp_dir(), "listing", "txt");
  ASSERT_NE(scratch.path(), "");
  EXPECT_EQ(scratch.path().rfind(temp_dir() + "listing", 0), 0u) << scratch.path();
  EXPECT_TRUE(std::filesystem::exists(scratch.path()));
  fio_remove_temporary_files();
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"a.rbf", "b.dat", "kept.sql"}));
  EXPECT_EQ(read_back(first), "old a");
  EXPECT_EQ(read_back(second), "old b");
  // The writers it robbed cannot put anything in place.
  EXPECT_NE(a.commit(), "");
  EXPECT_EQ(read_back(first), "old a");
}

// A long-lived host makes scratch files again and again: each lets its
// place among the tracked files go when dropped, so one made after more of
// them than there are places is tracked still, and a file that someone
// makes later at a dropped one's path is not the handler's to remove.
TEST_F(FioSafeFilesTest, DroppedScratchFilesAreNoLongerTracked) {
  std::string first;
  for (int i = 0; i < 160; ++i) {
    const FIO_TEMPORARY_FILE scratch(temp_dir(), "again", "txt");
    ASSERT_NE(scratch.path(), "");
    if (first.empty()) first = scratch.path();
  }
  ASSERT_FALSE(std::filesystem::exists(first));
  write_file(std::filesystem::path(first).filename().string(), "someone else's");
  const FIO_TEMPORARY_FILE last(temp_dir(), "last", "txt");
  ASSERT_NE(last.path(), "");
  fio_remove_temporary_files();
  EXPECT_FALSE(std::filesystem::exists(last.path()));
  EXPECT_EQ(read_back(first), "someone else's");
}

// A scratch file is private while it lives and gone once dropped, as is one
// its caller makes; one that cannot be made has no path.
TEST_F(FioSafeFilesTest, AScratchFileGoesWhenDropped) {
  std::string path;
  {
    const FIO_TEMPORARY_FILE scratch(temp_dir(), "SQL", "sql");
    path = scratch.path();
    ASSERT_NE(path, "");
    EXPECT_EQ(path.substr(path.size() - 4), ".sql");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  const FIO_TEMPORARY_FILE nowhere(temp_dir() + "missing/", "SQL", "sql");
  EXPECT_EQ(nowhere.path(), "");
  // One the caller makes is made with the ending signals held and tracked
  // before they are let through: a handler that runs then removes it.
  std::string made;
  bool held = false;
  {
    const FIO_TEMPORARY_FILE adopted([&] {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      held = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGHUP) == 1;
      return made = write_file("made.sql", "statement");
    });
    EXPECT_TRUE(held);
    EXPECT_EQ(adopted.path(), made);
    fio_remove_temporary_files();
    EXPECT_FALSE(std::filesystem::exists(made)) << "tracked";
  }
  { const FIO_TEMPORARY_FILE adopted([&] { return write_file("made.sql", "statement"); }); }
  EXPECT_FALSE(std::filesystem::exists(made)) << "removed when dropped";
}

// Several outputs committed as one: every one is flushed before any is
// renamed, so a refusal leaves all as they were, and a success all new.
TEST_F(FioSafeFilesTest, OutputsCommittedTogetherAreAllNewOrAllOld) {
  const std::string first = write_file("a.rbf", "old a");
  const std::string second = write_file("a.dat", "old b");
  {
    FIO_ATOMIC_FILE a, b;
    ASSERT_EQ(a.open(first), "");
    ASSERT_EQ(b.open(second), "");
    ASSERT_EQ(a.write("new a", 5), "");
    ASSERT_EQ(b.write("new b", 5), "");
    ASSERT_EQ(a.flush(), "");  // one flushed already, one not: both are taken
    EXPECT_EQ(FIO_ATOMIC_FILE::commit_together({&a, &b}), "");
  }
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"a.dat", "a.rbf"}));
  EXPECT_EQ(read_back(first), "new a");
  EXPECT_EQ(read_back(second), "new b");
  {
    FIO_ATOMIC_FILE a, b;
    ASSERT_EQ(a.open(first), "");
    ASSERT_EQ(b.open(second), "");
    ASSERT_EQ(a.write("newer a", 7), "");
    fio_remove_temporary_files();  // both copies go: the first rename is refused, nothing is replaced
    EXPECT_NE(FIO_ATOMIC_FILE::commit_together({&a, &b}), "");
  }
  EXPECT_EQ(read_back(first), "new a");
  EXPECT_EQ(read_back(second), "new b");
}

// Outputs flushed first and renamed after: until its rename an output is as
// it was, and it keeps its mode.
TEST_F(FioSafeFilesTest, AFlushedOutputChangesOnlyWhenCommitted) {
  const std::string out = write_file("x.rbf", std::string("old output"));
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  FIO_ATOMIC_FILE file;
  ASSERT_EQ(file.open(out), "");
  ASSERT_EQ(file.write("new output", 10), "");
  ASSERT_EQ(file.flush(), "");
  EXPECT_EQ(read_back(out), "old output");
  EXPECT_EQ(file.write("more", 4), "cannot write \"" + out + "\": it is not open");
  ASSERT_EQ(file.commit(), "");
  EXPECT_EQ(read_back(out), "new output");
  struct stat status {};
  ASSERT_EQ(::stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"x.rbf"});
}

// The copy's name adds 22 bytes to the output's: for a long name it is cut
// short to fit the folder's longest name, hidden and unique still.
TEST_F(FioSafeFilesTest, OutputsWithTheLongestNamesAreWritten) {
  for (const size_t length : {233u, 234u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".rbf";
    const std::string out = temp_dir() + name;
    {
      FIO_ATOMIC_FILE file;
      ASSERT_EQ(file.open(out), "");
      ASSERT_EQ(file.write("bytes", 5), "");
      const std::vector<std::string> names = folder_entries();
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0][0], '.');
      EXPECT_LE(names[0].size(), 255u);
      ASSERT_EQ(file.commit(), "");
    }
    EXPECT_EQ(read_back(out), "bytes");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{name});
    std::filesystem::remove(out);
  }
}

// Pieces written back to back: more of them than one system call takes,
// empty ones among them; a write the file-size limit cuts short and then
// refuses keeps the old output.
TEST_F(FioSafeFilesTest, PiecesLandBackToBackOrNotAtAll) {
  std::vector<std::string> texts;
  for (int i = 0; i < 2500; ++i) texts.push_back(std::string(size_t(i % 7) * 61, static_cast<char>('a' + i % 26)));
  std::vector<FIO_ATOMIC_FILE::piece> pieces;
  std::string whole;
  for (const std::string& text : texts) {
    pieces.push_back({text.data(), text.size()});
    whole += text;
  }
  const std::string out = write_file("x.rbf", std::string("old output"));
  {
    FIO_ATOMIC_FILE file;
    ASSERT_EQ(file.open(out), "");
    ASSERT_EQ(file.write(pieces), "");
    ASSERT_EQ(file.commit(), "");
  }
  EXPECT_TRUE(read_back(out) == whole);

  std::string error;
  {
    const awkward_files::file_size_limit limit(10000);
    FIO_ATOMIC_FILE file;
    error = file.open(out);
    if (error.empty()) error = file.write(pieces);
  }
  EXPECT_EQ(error, "cannot write \"" + out + "\": File too large");
  EXPECT_TRUE(read_back(out) == whole) << "the earlier output stays";
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"x.rbf"});
}

TEST_F(FioSafeFilesTest, AFailedWriteKeepsTheOldOutputAndNamesTheReason) {
  const std::string out = write_file("x.rbf", std::string("old output"));
  const std::string big(64 * 1024, 'x');
  // A file-size limit below the new size: the write fails with EFBIG.
  std::string error;
  {
    const awkward_files::file_size_limit limit(4096);
    error = fio_write_file_atomically(out, big.data(), big.size());
  }
  EXPECT_EQ(error, "cannot write \"" + out + "\": File too large");
  EXPECT_EQ(read_back(out), "old output");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"x.rbf"});

  EXPECT_EQ(fio_write_file_atomically(temp_dir() + "no/such/x.rbf", "a", 1),
            "the folder of \"" + temp_dir() + "no/such/x.rbf\" does not exist");
  EXPECT_EQ(fio_write_file_atomically(temp_dir(), "a", 1), "\"" + temp_dir() + "\" is a directory");
}

TEST_F(FioSafeFilesTest, APrivateFileIsNeverVisibleThroughAnEarlierDescriptor) {
  const std::string out = write_file("root.key", std::string("public text"));
  ASSERT_EQ(::chmod(out.c_str(), 0644), 0);
  const int reader = ::open(out.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(fio_write_file_atomically(out, "SECRET", 6, 0666, true), "");
  char seen[64] = {};
  const ssize_t n = ::pread(reader, seen, sizeof(seen), 0);
  ::close(reader);
  EXPECT_EQ(std::string(seen, n > 0 ? static_cast<size_t>(n) : 0), "public text");
  struct stat status {};
  ASSERT_EQ(::stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(read_back(out), "SECRET");

  const std::string link = temp_dir() + "link.key";
  ASSERT_EQ(::symlink(out.c_str(), link.c_str()), 0);
  EXPECT_EQ(fio_write_file_atomically(link, "X", 1, 0666, true),
            "\"" + link + "\" is a symbolic link; a private file is not written through one");
}

TEST_F(FioSafeFilesTest, AnAppendLandsWholeOrTheFileIsCutBack) {
  const std::string out = write_file("x.rbf", std::string("first section"));
  const std::string big(64 * 1024, 'x');
  {
    FIO_APPEND_FILE file;
    ASSERT_EQ(file.open(out), "");
    ASSERT_EQ(file.write(" half", 5), "");
  }  // dropped without commit
  EXPECT_EQ(read_back(out), "first section");

  std::string error;
  {
    awkward_files::file_size_limit limit(4096);
    FIO_APPEND_FILE file;
    ASSERT_EQ(file.open(out), "");
    error = file.write(big.data(), big.size());  // part of it lands before the limit stops it
  }
  EXPECT_EQ(error, "cannot write \"" + out + "\": File too large");
  EXPECT_EQ(read_back(out), "first section");

  FIO_APPEND_FILE file;
  ASSERT_EQ(file.open(out), "");
  ASSERT_EQ(file.write(", second", 8), "");
  ASSERT_EQ(file.commit(), "");
  EXPECT_EQ(read_back(out), "first section, second");

  // A file the writer had to make is gone again when the append is dropped.
  {
    FIO_APPEND_FILE made;
    ASSERT_EQ(made.open(temp_dir() + "new.rbf"), "");
    ASSERT_EQ(made.write("a", 1), "");
  }
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"x.rbf"});

  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.rbf");
  EXPECT_EQ(FIO_APPEND_FILE().open(fifo), "\"" + fifo + "\" is not a regular file");
  EXPECT_EQ(FIO_APPEND_FILE().open(temp_dir()), "\"" + temp_dir() + "\" is a directory");
  EXPECT_EQ(FIO_APPEND_FILE().open(temp_dir() + "no/such/x.rbf"),
            "the folder of \"" + temp_dir() + "no/such/x.rbf\" does not exist");
}

TEST_F(FioSafeFilesTest, AStreamOverAWriterKeepsTheFirstRefusalsReason) {
  const std::string out = write_file("x.dat", std::string("old dump"));
  std::string error;
  {
    awkward_files::file_size_limit limit(4096);
    FIO_ATOMIC_FILE file;
    ASSERT_EQ(file.open(out), "");
    FILE* stream = fio_open_write_stream([&](const void* data, size_t size) { return file.write(data, size); }, error);
    ASSERT_NE(stream, nullptr);
    // The printer never sees a failure; the writer's reason is kept.
    for (int i = 0; i < 2000; ++i) EXPECT_GT(std::fprintf(stream, "%08X // line %d\n", i, i), 0);
    EXPECT_EQ(std::fclose(stream), 0);
  }
  EXPECT_EQ(error, "cannot write \"" + out + "\": File too large");
  EXPECT_EQ(read_back(out), "old dump");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"x.dat"});
}

TEST_F(FioSafeFilesTest, AnArrayReadKeepsTheFormatsBound) {
  const std::string file = write_file("k.zky", std::string("12345678"));
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 99;
  EXPECT_EQ(FIO_FILE_SYSTEM::read_file(file, 8, "key-chain file", bytes, size), "");
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), 8), "12345678");
  EXPECT_EQ(FIO_FILE_SYSTEM::read_file(file, 7, "key-chain file", bytes, size),
            "key-chain file \"" + file + "\" has 8 bytes, more than the 7 a key-chain file may have");
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(FIO_FILE_SYSTEM::read_file(write_file("empty.zky", ""), 8, "key-chain file", bytes, size), "");
  EXPECT_EQ(bytes, nullptr);
}

// A secret typed on a terminal: its echo is off (the line end still shows)
// while the input is hidden, a signal handler's fio_restore_terminals()
// gives the old settings back, and so does dropping it; what is not a
// terminal is left alone. A long-lived host asks again and again: each
// prompt gives its place among those the handler finds back, so one that
// comes after more prompts than there are places is found too.
TEST(FioHiddenInput, TheTerminalIsGivenBackAsItWas) {
  const terminal_runner::pseudo_terminal terminal, earlier;
  ASSERT_TRUE(terminal.ok() && earlier.ok());
  const int slave = terminal.slave;
  const auto mode = [&] {
    termios now{};
    EXPECT_EQ(::tcgetattr(slave, &now), 0);
    return now.c_lflag;
  };
  const tcflag_t before = mode();
  ASSERT_NE(before & ECHO, 0u);
  for (int i = 0; i < 16; ++i) {
    const FIO_HIDDEN_INPUT prompt(earlier.slave);
    ASSERT_TRUE(prompt.hidden());
  }
  {
    const FIO_HIDDEN_INPUT hidden(slave);
    EXPECT_TRUE(hidden.hidden());
    EXPECT_EQ(mode() & ECHO, 0u);
    EXPECT_NE(mode() & ECHONL, 0u);
    fio_restore_terminals();  // as a handler does on the way out
    EXPECT_EQ(mode(), before);
  }
  EXPECT_EQ(mode(), before);
  {
    const FIO_HIDDEN_INPUT hidden(slave);
    EXPECT_EQ(mode() & ECHO, 0u);
  }
  EXPECT_EQ(mode(), before);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(FIO_HIDDEN_INPUT(pipe_ends[0]).hidden());
  for (int fd : pipe_ends) ::close(fd);
}

// Text typed before the prompt (before the echo went off) is dropped, not
// taken as the secret: the line read is the one typed after.
TEST(FioHiddenInput, TextTypedAheadIsNotTakenAsTheSecret) {
  const terminal_runner::pseudo_terminal terminal;
  ASSERT_TRUE(terminal.ok());
  const auto type = [&](const std::string& text) {
    ASSERT_EQ(::write(terminal.master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // A whole line waits in the terminal's input once it reads as ready.
  const auto line_waits = [&] {
    pollfd ready{terminal.slave, POLLIN, 0};
    return ::poll(&ready, 1, 10000) == 1;
  };
  type("typed ahead\n");
  ASSERT_TRUE(line_waits());
  const FIO_HIDDEN_INPUT hidden(terminal.slave);
  ASSERT_TRUE(hidden.hidden());
  type("the secret\n");
  ASSERT_TRUE(line_waits());
  char line[64] = {};
  const ssize_t n = ::read(terminal.slave, line, sizeof(line));
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(line, static_cast<size_t>(n)), "the secret\n");
}

}  // namespace

namespace {

// Whether the mapping that holds `address` is marked for huge pages ("hg"
// among its VmFlags in /proc/self/smaps).
bool marked_for_huge_pages(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.find(" hg") != std::string::npos;
    }
  }
  return false;
}

TEST(FioHugePages, OnlyTheWholeHugePagesInsideTheRangeAreMarked) {
  constexpr size_t kHuge = size_t{2} << 20;
  const size_t length = 5 * kHuge;
  void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(mapped);
  uint8_t* const first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(bytes) + kHuge - 1) & ~(kHuge - 1));
  // A range from inside one huge page to inside the third after it: the two
  // whole pages between are marked, the partial ones at each end are not.
  fio_advise_huge_pages(first + 100, 3 * kHuge);
  EXPECT_FALSE(marked_for_huge_pages(first + 100));
  EXPECT_TRUE(marked_for_huge_pages(first + kHuge));
  EXPECT_TRUE(marked_for_huge_pages(first + 3 * kHuge - 1));
  EXPECT_FALSE(marked_for_huge_pages(first + 3 * kHuge));
  fio_advise_huge_pages(nullptr, length);  // nothing to mark
  fio_advise_huge_pages(first + kHuge * 4 - 10, 20);
  ::munmap(mapped, length);
}

}  // namespace
