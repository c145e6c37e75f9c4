// wux_fio: the suite's file-system helpers and path object.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wux_export.h"

struct termios;

class WUX_EXPORT FIO_FILE_SYSTEM {
 public:
  static bool exists(const std::string& path);
  // Opens with the C run-time modes ("r", "rb", "w", "a", ...); null on failure.
  static FILE* fopen(const std::string& path, const char* mode);
  // Removes a file; true when it is gone.
  static bool remove(const std::string& path);
  static std::string get_current_directory();
  static bool is_directory(const std::string& path);

  // Whole files from outside. Only a regular file is read (a FIFO, a device
  // or a folder is refused at once, never waited on) and its size is checked
  // against `max_size` before a byte is read. Each returns an empty text on
  // success, else one line naming the file and the problem ("\"x\" is a
  // directory", "\"x\" has 5368709120 bytes, more than the 67108864 a ... may
  // have", "cannot open \"x\": No such file or directory"). `what` names the
  // kind of file in that line ("design image", "password file", ...).
  static std::string check_input(const std::string& path, uint64_t max_size, const std::string& what,
                                 uint64_t* size = nullptr);
  static std::string read_file(const std::string& path, uint64_t max_size, const std::string& what,
                               std::vector<uint8_t>& bytes);
  static std::string read_file(const std::string& path, uint64_t max_size, const std::string& what,
                               std::string& bytes);
  // Into a new array of exactly `size` bytes (null for an empty file), for
  // callers that hand the bytes on as a plain array.
  static std::string read_file(const std::string& path, uint64_t max_size, const std::string& what,
                               std::unique_ptr<uint8_t[]>& bytes, uint64_t& size);
  // The same into memory that `place` gives for the file's size (the
  // caller's own, not zero-filled first: large inputs are written once);
  // `place` may throw, and its memory stays the caller's whatever happens.
  static std::string read_file(const std::string& path, uint64_t max_size, const std::string& what,
                               const std::function<uint8_t*(uint64_t size)>& place);
  // Opens a checked input for reading (O_CLOEXEC); -1 with the reason in
  // `error`. The caller closes the descriptor.
  static int open_input(const std::string& path, uint64_t max_size, const std::string& what, uint64_t& size,
                        std::string& error);

  // True when both paths name one existing file: the same device and inode,
  // whatever the spelling (./x, a symbolic link, a hard link).
  static bool same_file(const std::string& a, const std::string& b);
};

// An output file replaced in one step. The bytes go to a new temporary file
// in the output's folder, hidden (".NAME.<16 hex digits>.tmp", the name cut
// short to fit the folder's longest name) and created exclusively (no
// earlier descriptor can see it); commit() flushes it to disk and renames it
// over the output. Until then the old output stays exactly as it was, and a
// writer dropped without commit (a failure, an exception) removes only its
// temporary file; fio_remove_temporary_files() removes it too. A symbolic
// link as the output is followed: its target is replaced. Errors are one
// line naming the output and the system's reason.
class WUX_EXPORT FIO_ATOMIC_FILE {
 public:
  FIO_ATOMIC_FILE() = default;
  ~FIO_ATOMIC_FILE();
  FIO_ATOMIC_FILE(const FIO_ATOMIC_FILE&) = delete;
  FIO_ATOMIC_FILE& operator=(const FIO_ATOMIC_FILE&) = delete;

  // Starts the temporary file. `mode` is the new file's permission (umask
  // applies) when the output does not exist yet; an existing output keeps
  // its own, given to the temporary file only once it is whole (until then
  // it is 0600), unless `private_mode` asks for 0600 whatever was there
  // (keys) and refuses a symbolic link.
  std::string open(const std::string& path, mode_t mode = 0666, bool private_mode = false);
  // The length of the temporary file's path that open() makes for `path`
  // (beside a symbolic link's target when it is one): a path the system
  // takes must hold it too, or the write fails only at its end.
  static size_t temporary_path_size(const std::string& path);
  std::string write(const void* data, size_t size);
  // Writes the pieces back to back, many to a system call: a bitstream is
  // thousands of 4 KB blocks, each in its own array.
  struct piece {
    const void* data;
    size_t size;
  };
  std::string write(const std::vector<piece>& pieces);
  // Flushes the bytes to disk and closes the temporary file, which commit()
  // then only renames. A run with several outputs flushes each before it
  // renames any, so that a disk that refuses one ends the run with every
  // output as it was.
  std::string flush();
  // Flushes (unless done), closes and renames into place; the folder entry
  // is flushed too.
  std::string commit();
  // Commits several outputs as one: each is flushed first (a refusal leaves
  // every output as it was), then all are renamed into place with the
  // signals that end a program held on this thread, so that a program's
  // handler of them acts only once every output is new: an interrupt leaves
  // all old or all new. Only a rename that fails after an earlier one
  // succeeded (the folder changed meanwhile) can leave them apart; the error
  // names that output.
  static std::string commit_together(const std::vector<FIO_ATOMIC_FILE*>& files);
  // As commit(), for a copy whose original is gone by the time it is put in
  // place (a deleted database row): when the rename fails, the flushed
  // temporary file is not removed but let go (no longer removed by anyone,
  // fio_remove_temporary_files() included), and `kept` names it.
  std::string commit_keeping(std::string& kept);
  // Removes the temporary file; the output is untouched.
  void discard();
  bool is_open() const { return m_fd >= 0; }
  // The temporary file's descriptor, for writers that need one of their own
  // (a FILE stream over a dup of it); -1 when not open. It stays ours.
  int descriptor() const { return m_fd; }
  const std::string& path() const { return m_path; }

 private:
  std::string fail(const std::string& action, int error);
  void forget_temporary();
  // commit(), keeping the temporary file when `kept` is given (commit_keeping).
  std::string commit_to_place(std::string* kept);
  // The rename of a flushed file into place, without the folder's flush;
  // one that fails removes the temporary file unless `kept` is given, which
  // then names it.
  std::string rename_into_place(std::string* kept = nullptr);
  void flush_folder() const;
  int m_fd = -1;
  std::string m_path;       // the output (its link target when it is a link)
  std::string m_temp_path;  // the temporary file beside it
  int m_slot = -1;          // its entry among the files fio_remove_temporary_files() removes
  int m_final_mode = -1;    // the mode it takes when flushed (an existing output's), or -1
};

// Removes the temporary file of every FIO_ATOMIC_FILE of the process that is
// still open, and nothing else: for a program's handler of the signals that
// end it (an interrupt, a hang-up), so that only SIGKILL or a crash can leave
// one beside an output. It does only what a signal handler may (no memory is
// allocated, no lock taken); the writers it robbed fail if they go on, so it
// is for the way out. The library installs no handler: that is the host's
// choice.
WUX_EXPORT void fio_remove_temporary_files();
// A temporary file of the caller's own (made by other means than
// FIO_ATOMIC_FILE) that fio_remove_temporary_files() removes too until it
// is let go: the number to let it go by, or -1 when none is free.
WUX_EXPORT int fio_track_temporary_file(const std::string& path);
WUX_EXPORT void fio_let_go_temporary_file(int number);

// Every signal held on the calling thread while alive (SIGKILL and SIGSTOP
// cannot be), and the thread's mask given back when dropped: a step that
// must not be cut (renames that belong together, a database write, a file
// made and tracked) runs whole, and a program's handler of the signals that
// end it acts once the step is done.
class WUX_EXPORT FIO_SIGNALS_HELD {
 public:
  FIO_SIGNALS_HELD();
  ~FIO_SIGNALS_HELD();
  FIO_SIGNALS_HELD(const FIO_SIGNALS_HELD&) = delete;
  FIO_SIGNALS_HELD& operator=(const FIO_SIGNALS_HELD&) = delete;

 private:
  sigset_t m_saved;
};

// A scratch file of the process (a listing, a script's input) in `folder`:
// made new, empty and private by gen_create_temp_file_with_extension,
// tracked as fio_track_temporary_file() tracks (from the moment it exists,
// so a signal cannot leave it untracked), and removed when dropped. path()
// is empty when it could not be made.
class WUX_EXPORT FIO_TEMPORARY_FILE {
 public:
  FIO_TEMPORARY_FILE(const std::string& folder, const std::string& name, const std::string& extension);
  // One the caller makes: `make` makes it (and may fill it) and returns its
  // path (empty: none). The signals are held while it runs and until its
  // file is tracked, so that no handler finds the file made but untracked;
  // it is removed from then on. What `make` throws passes through.
  explicit FIO_TEMPORARY_FILE(const std::function<std::string()>& make);
  ~FIO_TEMPORARY_FILE();
  FIO_TEMPORARY_FILE(const FIO_TEMPORARY_FILE&) = delete;
  FIO_TEMPORARY_FILE& operator=(const FIO_TEMPORARY_FILE&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  int m_slot = -1;
};

// A terminal's echo turned off while a secret is typed on it, and its
// settings given back when dropped. The line end still shows, so that what
// follows starts on a line of its own. The old settings are kept where
// fio_restore_terminals() finds them: a program's handler of the signals
// that end it (Ctrl-C at the prompt) gives the terminal back as it found it
// and does not leave the user's shell without echo. Nothing changes for a
// descriptor that is not a terminal.
class WUX_EXPORT FIO_HIDDEN_INPUT {
 public:
  explicit FIO_HIDDEN_INPUT(int fd);
  ~FIO_HIDDEN_INPUT();
  FIO_HIDDEN_INPUT(const FIO_HIDDEN_INPUT&) = delete;
  FIO_HIDDEN_INPUT& operator=(const FIO_HIDDEN_INPUT&) = delete;
  // Whether the descriptor is a terminal whose echo is now off.
  bool hidden() const { return m_saved != nullptr; }

 private:
  int m_fd = -1;
  std::unique_ptr<termios> m_saved;        // the settings given back
  int m_slot = -1;                          // where a signal handler finds them, or -1
};

// Gives every terminal that a FIO_HIDDEN_INPUT has changed its old settings
// back, for a program's handler of the signals that end it; safe in a
// signal handler (no memory, no lock), like fio_remove_temporary_files().
WUX_EXPORT void fio_restore_terminals();

// Asks for transparent huge pages (a hint the system may ignore) for the
// whole 2 MB pages inside [data, data + size): memory touched whole and at
// once then takes one fault per 2 MB instead of one per 4 KB page, which on
// virtual machines costs more than the work done on it.
WUX_EXPORT void fio_advise_huge_pages(void* data, size_t size);

// Writes a whole buffer as `path` through FIO_ATOMIC_FILE; empty on success.
WUX_EXPORT std::string fio_write_file_atomically(const std::string& path, const void* data, size_t size,
                                                 mode_t mode = 0666, bool private_mode = false);

// An output that a run makes in steps: the first step replaces it whole
// (FIO_ATOMIC_FILE), each later step appends to it through this writer. An
// append lands whole or not at all: a write that fails, or a writer dropped
// without commit, cuts the file back to the length it had when it was opened
// (a file the writer had to create is removed again), so the output stays
// as the last finished step left it. Errors as FIO_ATOMIC_FILE's.
class FIO_APPEND_FILE {
 public:
  FIO_APPEND_FILE() = default;
  ~FIO_APPEND_FILE();
  FIO_APPEND_FILE(const FIO_APPEND_FILE&) = delete;
  FIO_APPEND_FILE& operator=(const FIO_APPEND_FILE&) = delete;

  // Opens the output for appending (a missing one is created with `mode`,
  // umask applied). What is not a regular file is refused, never waited on.
  std::string open(const std::string& path, mode_t mode = 0666);
  std::string write(const void* data, size_t size);
  // Flushes the appended bytes to disk and closes.
  std::string commit();
  // Cuts the file back to its old length and closes; the output is as it was.
  void discard();
  bool is_open() const { return m_fd >= 0; }

 private:
  std::string fail(const std::string& action, int error);
  int m_fd = -1;
  std::string m_path;
  off_t m_length = 0;     // the file's length when it was opened
  bool m_created = false;  // it did not exist before
};

// A C stream whose bytes go to `sink` (the write of an FIO_ATOMIC_FILE or an
// FIO_APPEND_FILE), for writers that print; null when none can be made. The
// first write the sink refuses puts its reason in `error` (which must outlive
// the stream), and every byte after it is dropped; the stream itself reports
// no failure, so that whatever prints into it runs on and the sink's reason,
// not a printer's guess, is what the caller reports. Close the stream
// (fclose, which flushes it), then check `error` before committing.
FILE* fio_open_write_stream(std::function<std::string(const void* data, size_t size)> sink, std::string& error);

// A path split into folder, stem and extension.
class FIO_PATH {
 public:
  FIO_PATH() = default;
  explicit FIO_PATH(const std::string& path) : m_path(path) {}
  const std::string& str() const { return m_path; }
  // Folder part, ending with the separator; empty when the path has none.
  std::string folder() const;
  // File name with its extension.
  std::string filename() const;
  // File name without its extension.
  std::string stem() const;
  // Extension without the dot; empty when there is none.
  std::string extension() const;
  // Replaces the extension (given without the dot; empty removes it).
  void extension(const std::string& new_extension);

 private:
  std::string m_path;
};

// The absolute form of a path (made against the current directory); the
// suite's full UNC path on other systems.
std::string fio_get_unc_full_path(const std::string& path);
