// zul_python_mysql: the script bridge's database call, answered on an
// embedded SQLite file instead of a server. The table CERT_TABLE (family,
// uid, user, cert; all text, uid unique) comes with the file, which only the
// first INSERT may create: it is built whole, with its table and its row,
// beside its place and then put there, so that no request ever meets a file
// without its table and a first INSERT that fails leaves nothing. Every
// request opens the file for writing when it may be written, so that
// whichever comes next after a writer that died (a signal, SIGKILL, a power
// cut) rolls its journal back, a SELECT too; the SELECTs still never make
// or change a file. A statement that writes runs as one transaction with
// the signals held from its first change to its end. Only the four
// statements of the engineering certificate database run, as prepared
// statements whose "?" placeholders take the values that follow the
// statement in the request; any other text answers "-1", so no value of a
// request ever becomes SQL. Every "-1" can come with one line that names
// the database file and SQLite's own reason. The database file is never
// opened through a symbolic link (links in the folders above it are
// followed), and neither it nor its folder is used when another account
// owns it or may write it.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wux_fio.h"
#include "wux_gen.h"
#include "zul_common.h"
#include "zul_python.h"

namespace {

constexpr size_t kConnectionFields = 6;
constexpr size_t kStatementIndex = 1 + kConnectionFields;  // after the scripts folder and the fields
constexpr size_t kLongestSqlFile = 4096;
const char* const kFailed = "-1";

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS CERT_TABLE (family TEXT NOT NULL, uid TEXT NOT NULL UNIQUE, "
    "user TEXT NOT NULL, cert TEXT NOT NULL)";

// How a statement uses the database file.
enum class access { read, change, create };

struct statement_form {
  const char* text;
  size_t values;
  access use;
};
const statement_form kStatements[] = {
    {zul_python::cert_sql::kInsert, 4, access::create},
    {zul_python::cert_sql::kDelete, 3, access::change},
    {zul_python::cert_sql::kSelectByUid, 1, access::read},
    {zul_python::cert_sql::kSelectAll, 0, access::read},
};

// The database is shared by its operators: a statement waits this long for
// another one's lock before it gives up.
std::atomic<int> s_busy_timeout{5000};

struct db_close {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct statement_finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using db_ptr = std::unique_ptr<sqlite3, db_close>;
using statement_ptr = std::unique_ptr<sqlite3_stmt, statement_finalize>;

// The statement text a request names: itself, or the whole text of the
// ".sql" file it names (a short regular file).
std::string statement_text(const std::string& named) {
  for (const auto& form : kStatements) {
    if (named == form.text) return named;
  }
  if (ZUL_COMMON::match_extension(named, {".sql"}) == 0) return named;
  std::string text;
  if (!FIO_FILE_SYSTEM::read_file(named, kLongestSqlFile, "SQL file", text).empty()) return named;
  return text;
}

const statement_form* find_form(const std::string& text) {
  for (const auto& form : kStatements) {
    if (text == form.text) return &form;
  }
  return nullptr;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Sets the failure line and answers "-1".
std::string failed(ZUL_PYTHON_MGR::mysql_failure* failure, const std::string& text, bool missing = false) {
  if (failure != nullptr) {
    failure->text = text;
    failure->missing = missing;
  }
  return kFailed;
}

// What SQLite says about the last call on `db` (or about `code` without one).
std::string reason(sqlite3* db, int code) { return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code); }

// The line for a statement on `db` that failed: SQLite's reason, or, when a
// journal left by a write that did not finish could not be rolled back,
// that journal's name and why.
std::string statement_failure(sqlite3* db, const std::string& action, const std::string& path) {
  const std::string journal = path + "-journal";
  const std::string start = action + " the certificate database " + quoted(path) + ": ";
  const int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_READONLY_ROLLBACK) {
    return start + "the journal " + quoted(journal) +
           " of a write that did not finish must be rolled back, which takes write access to the database file";
  }
  const int primary = code & 0xFF;
  struct stat status {};
  if ((primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR) && ::stat(journal.c_str(), &status) == 0) {
    return start + "the journal " + quoted(journal) + " of a write that did not finish cannot be rolled back: " +
           reason(db, code);
  }
  return start + reason(db, code);
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Prepares the request's statement on `db`, binds its values and runs it:
// "" or the rows in the reply's form, or "-1" with the failure's line.
std::string run_statement(sqlite3* db, const statement_form& form, const std::vector<std::string>& request,
                          const std::string& path, ZUL_PYTHON_MGR::mysql_failure* failure) {
  const std::string action = (form.use == access::read ? "cannot read" : "cannot write");
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, form.text, -1, &raw, nullptr) != SQLITE_OK) {
    return failed(failure, statement_failure(db, action, path));
  }
  statement_ptr statement(raw);
  for (size_t i = 0; i < form.values; ++i) {
    const std::string& value = request[kStatementIndex + 1 + i];
    if (sqlite3_bind_text(statement.get(), static_cast<int>(i + 1), value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      return failed(failure, statement_failure(db, action, path));
    }
  }

  std::string rows;
  const int columns = sqlite3_column_count(statement.get());
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      // A row of the UID stored already (by an add that raced this one):
      // the caller tells it as the duplicate its lookup would have found.
      if (failure != nullptr && sqlite3_extended_errcode(db) == SQLITE_CONSTRAINT_UNIQUE) failure->duplicate = true;
      return failed(failure, statement_failure(db, action, path));
    }
    for (int c = 0; c < columns; ++c) rows += (c == 0 ? "" : "\t") + column_text(statement.get(), c);
    rows += "\n";
  }
  if (columns == 0 || rows.empty()) return rows;
  std::string header;
  for (int c = 0; c < columns; ++c) header += (c == 0 ? "" : "\t") + std::string(sqlite3_column_name(statement.get(), c));
  return header + "\n" + rows;
}

// Flushes a file or a folder to disk; false when it cannot be.
bool flush_to_disk(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// As a server checks its data folder: whoever else owns or may write the
// database's folder or file could replace its rows, so both must belong to
// this account (or root) and be writable by their owner alone. `what` names
// the folder or the file; `risk` says what such a writer could do.
std::string ownership_refusal(const struct stat& status, const std::string& what, const std::string& risk) {
  const uid_t me = ::geteuid();
  if (status.st_uid != me && status.st_uid != 0) {
    const std::string allowed =
        me == 0 ? std::string("this account (root)") : "this account (uid " + std::to_string(me) + ") or root";
    return what + " belongs to uid " + std::to_string(status.st_uid) + ", not to " + allowed + ": " + risk;
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return what + " may be written by its group or others (mode " + octal_mode(status.st_mode) + "): " + risk;
  }
  return std::string();
}

// Makes the missing folders of `folder` (an absolute or relative path),
// each private to this account whatever the umask, and lists those it made,
// the deepest last.
bool make_private_folders(const std::string& folder, std::vector<std::string>& made) {
  std::vector<std::string> missing;
  std::string at = folder;
  while (!at.empty() && at != "/" && at != ".") {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) break;
    if (errno != ENOENT) return false;
    missing.push_back(at);
    const size_t slash = at.find_last_of('/');
    at = slash == std::string::npos ? std::string() : at.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) {
      made.push_back(*it);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// Removes the folders a first INSERT made, when it stored nothing: a refused
// or failed first add leaves nothing behind. A folder something else was put
// into meanwhile stays.
void remove_made_folders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
}

// Where a statement finds the database file `path` (as the installation
// names it, which messages keep): in its folder's resolved path, so that
// links in the folders above it (an installation reached through a link, a
// linked ccert_db/) are followed like any path the installation names, and
// only a link at the file itself is refused.
struct location {
  std::string path;                // as named
  std::string name;                // "the certificate database \"<path>\""
  std::string folder;              // its folder, as named
  std::string resolved_folder;     // without links, ending in '/'
  std::string file;                // resolved_folder + the file's name
  bool exists = false;
  std::vector<std::string> made;   // folders a first INSERT made
};

// Resolves and checks the folder and, when there, the file: the checks
// every statement makes before SQLite sees the file, reads included (a
// database that others may replace cannot be trusted for a lookup either).
// `create` makes a missing folder. False with the failure's line otherwise.
bool locate(location& at, access use, ZUL_PYTHON_MGR::mysql_failure& failure) {
  const FIO_PATH where(at.path);
  at.folder = where.folder().empty() ? std::string(".") : where.folder();
  if (at.folder.size() > 1 && at.folder.back() == '/') at.folder.pop_back();
  const std::string cannot_open = "cannot open " + at.name + ": ";
  // Whether a folder or file that cannot be looked at ends the statement:
  // a missing one does, unless the statement is the INSERT that makes it.
  const auto unusable = [&](int cause) {
    if (cause != ENOENT) {
      failure.text = cannot_open + std::strerror(cause);
    } else if (use != access::create) {
      failure = {at.name + " does not exist", true};
    } else {
      return false;
    }
    return true;
  };
  char real[PATH_MAX];
  if (::realpath(at.folder.c_str(), real) == nullptr) {
    if (unusable(errno)) return false;
    if (!make_private_folders(at.folder, at.made) || ::realpath(at.folder.c_str(), real) == nullptr) {
      failure.text = "cannot create the folder \"" + at.folder + "\" of " + at.name + ": " + std::strerror(errno);
      remove_made_folders(at.made);
      return false;
    }
  }
  at.resolved_folder = std::string(real) + (std::string(real) == "/" ? "" : "/");
  struct stat status {};
  if (::stat(at.resolved_folder.c_str(), &status) != 0) {
    failure.text = cannot_open + std::strerror(errno);
    return false;
  }
  std::string refusal = ownership_refusal(status, "the folder \"" + at.folder + "\" of " + at.name,
                                          "whoever may change the folder can replace the database");
  if (!refusal.empty()) {
    failure.text = refusal;
    return false;
  }
  at.file = at.resolved_folder + where.filename();
  // Never through a link: whoever may put one at the path would have the
  // rows written into a file of their choosing.
  if (::lstat(at.file.c_str(), &status) != 0) {
    if (unusable(errno)) return false;
    at.exists = false;
    return true;
  }
  if (S_ISLNK(status.st_mode)) {
    failure.text = at.name + " is a symbolic link, which is not followed";
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    failure.text = at.name + " is a directory";
    return false;
  }
  // SQLite would wait on a FIFO.
  if (!S_ISREG(status.st_mode)) {
    failure.text = at.name + " is not a regular file";
    return false;
  }
  refusal = ownership_refusal(status, at.name, "whoever may change the file can change its rows");
  if (!refusal.empty()) {
    failure.text = refusal;
    return false;
  }
  at.exists = true;
  return true;
}

// How a first INSERT ended.
enum class first_insert { stored, failed, taken };

// Makes the missing database file with its table and the first row in one
// step: the database is built beside its place under a hidden temporary
// name (made and tracked as one step, so that an ending signal's handler
// removes it; built without a journal, since there is nothing to roll
// back), flushed, and then linked into place, which never replaces what
// appeared there meanwhile (`taken`: the caller then opens that as it opens
// any database, a link refused). An interrupted or failed first INSERT thus
// leaves no database, and one that is there holds its row. The file keeps
// mkstemps' mode 0600.
first_insert build_database(const location& at, const statement_form& form, const std::vector<std::string>& request,
                            ZUL_PYTHON_MGR::mysql_failure* failure) {
  const std::string cannot_create = "cannot create " + at.name + ": ";
  const FIO_TEMPORARY_FILE built(at.resolved_folder, "." + FIO_PATH(at.file).filename() + ".", "tmp");
  if (built.path().empty()) {
    failed(failure, cannot_create + std::strerror(errno));
    return first_insert::failed;
  }
  {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(built.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const db_ptr db(raw);
    const std::string table = std::string("PRAGMA journal_mode = OFF; ") + kCreateTable;
    if (opened != SQLITE_OK || sqlite3_exec(db.get(), table.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      failed(failure, cannot_create + reason(db.get(), opened != SQLITE_OK ? opened : SQLITE_ERROR));
      return first_insert::failed;
    }
    if (run_statement(db.get(), form, request, at.path, failure) == kFailed) return first_insert::failed;
  }
  if (!flush_to_disk(built.path(), 0)) {
    failed(failure, cannot_create + std::strerror(errno));
    return first_insert::failed;
  }
  if (::link(built.path().c_str(), at.file.c_str()) != 0) {
    if (errno == EEXIST) return first_insert::taken;
    failed(failure, cannot_create + std::strerror(errno));
    return first_insert::failed;
  }
  flush_to_disk(at.resolved_folder, O_DIRECTORY);  // the new name survives a power cut too
  return first_insert::stored;
}

// Opens the located database file for reading and writing whenever it may
// be written (SQLite falls back to reading a file it may not write), never
// creating it, and never through a link: NOFOLLOW refuses one put at the
// file since it was checked (the folders above are resolved already).
db_ptr open_database(const location& at, ZUL_PYTHON_MGR::mysql_failure& failure) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(at.file.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  db_ptr db(raw);
  if (opened != SQLITE_OK) {
    const bool link = db != nullptr && sqlite3_extended_errcode(db.get()) == SQLITE_CANTOPEN_SYMLINK;
    failure.text = link ? at.name + " is a symbolic link, which is not followed"
                        : "cannot open " + at.name + ": " + reason(db.get(), opened);
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), s_busy_timeout.load());
  return db;
}

}  // namespace

std::string ZUL_PYTHON_MGR::execute_mysql(const std::vector<std::string>& request, bool& ran) {
  return execute_mysql(request, ran, nullptr);
}

std::string ZUL_PYTHON_MGR::mysql_database_file(const std::vector<std::string>& request) {
  if (request.size() < 2 || request[1].empty()) return std::string();
  return gen_get_installation_path(request[1]);
}

int ZUL_PYTHON_MGR::set_mysql_busy_timeout(int milliseconds) { return s_busy_timeout.exchange(milliseconds); }

std::string ZUL_PYTHON_MGR::execute_mysql(const std::vector<std::string>& request, bool& ran, mysql_failure* failure,
                                          const std::function<void()>& committed) {
  if (failure != nullptr) *failure = mysql_failure{};
  ran = request.size() > kStatementIndex;
  if (!ran) return failed(failure, "the request holds no statement");
  const statement_form* form = find_form(statement_text(request[kStatementIndex]));
  const size_t values = request.size() - kStatementIndex - 1;
  if (form == nullptr) return failed(failure, "the request's statement is not one of the certificate database's");
  if (values != form->values) {
    return failed(failure, "the statement takes " + std::to_string(form->values) + " values, but the request has " +
                               std::to_string(values));
  }
  if (request[1].empty()) return failed(failure, "the request names no database file");

  location at;
  at.path = gen_get_installation_path(request[1]);
  at.name = "the certificate database " + quoted(at.path);
  mysql_failure opening;
  if (!locate(at, form->use, opening)) return failed(failure, opening.text, opening.missing);
  if (!at.exists) {
    const first_insert first = build_database(at, *form, request, failure);
    if (first == first_insert::stored) {
      if (committed) {
        const FIO_SIGNALS_HELD held;  // as after a commit below
        committed();
      }
      return "";
    }
    if (first == first_insert::failed) {
      remove_made_folders(at.made);
      return kFailed;
    }
    // Something appeared at the path meanwhile: it is checked and used as
    // any database is, a link refused.
    if (!locate(at, access::change, opening)) return failed(failure, opening.text, opening.missing);
  }
  db_ptr db = open_database(at, opening);
  if (!db) return failed(failure, opening.text);
  const std::string& path = at.path;
  if (form->use == access::read) return run_statement(db.get(), *form, request, path, failure);

  // A write: the lock is taken first, waiting for another operator's with
  // the signals free; from the statement's first change to its commit (or
  // its rollback) they are held, so that an ending signal's handler acts
  // only once the database is whole again and leaves no journal behind.
  if (sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return failed(failure, statement_failure(db.get(), "cannot write", path));
  }
  const FIO_SIGNALS_HELD held;
  std::string answer;
  if (form->use == access::create && sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    answer = failed(failure, statement_failure(db.get(), "cannot write", path));
  } else {
    answer = run_statement(db.get(), *form, request, path, failure);
  }
  // A DELETE names the whole row its caller was shown: none there means
  // the row changed since, and nothing is removed.
  if (answer != kFailed && form->use == access::change && sqlite3_changes(db.get()) == 0) {
    answer = failed(failure, "no row of the certificate database " + quoted(path) + " matches the one named");
    if (failure != nullptr) failure->unmatched = true;
  }
  if (answer != kFailed && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    answer = failed(failure, statement_failure(db.get(), "cannot write", path));
  }
  if (answer == kFailed) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  } else if (committed) {
    committed();
  }
  return answer;
}
