// zul_python_mysql: the script bridge's database call, answered on an
// embedded SQLite file instead of a server. The table CERT_TABLE (family,
// uid, user, cert; all text, uid unique) comes with the file, which only the
// first INSERT may create: it is built whole beside its place and then put
// there, so that no request ever meets a file without its table. Every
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
// opened through a symbolic link.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

// Flushes a file or a folder to disk; false when it cannot be.
bool flush_to_disk(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

// Makes the missing database file `path` with its table in one step: an
// empty database is built beside it under a hidden temporary name (made
// and tracked as one step, so that an ending signal's handler removes it;
// built without a journal, since there is nothing to roll back), flushed,
// and then linked into place, which never replaces a file that appeared
// there meanwhile. An interrupted first INSERT thus leaves no database, or
// one that holds the table. The file keeps mkstemps' mode 0600, and a
// symbolic link left at the path is never followed.
bool create_database(const std::string& path, const std::string& name, std::string& failure) {
  if (!ZUL_COMMON::create_folder(path)) {
    failure = "cannot create the folder of " + name;
    return false;
  }
  const FIO_PATH where(path);
  const std::string folder = where.folder().empty() ? "./" : where.folder();
  const FIO_TEMPORARY_FILE built(folder, "." + where.filename() + ".", "tmp");
  if (built.path().empty()) {
    failure = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(built.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const db_ptr db(raw);
    const std::string table = std::string("PRAGMA journal_mode = OFF; ") + kCreateTable;
    if (opened != SQLITE_OK || sqlite3_exec(db.get(), table.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      failure = "cannot create " + name + ": " + reason(db.get(), opened != SQLITE_OK ? opened : SQLITE_ERROR);
      return false;
    }
  }
  if (!flush_to_disk(built.path(), 0)) {
    failure = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  if (::link(built.path().c_str(), path.c_str()) != 0 && errno != EEXIST) {
    failure = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  flush_to_disk(folder, O_DIRECTORY);  // the new name survives a power cut too
  return true;
}

// Opens the database file for the statement's use: for reading and writing
// whenever the file may be written (SQLite falls back to reading a file it
// may not write), never creating it; only `access::create` makes a missing
// file (create_database). The file must be a regular file: SQLite would
// wait on a FIFO.
db_ptr open_database(const std::string& path, access use, ZUL_PYTHON_MGR::mysql_failure& failure) {
  const std::string name = "the certificate database " + quoted(path);
  const std::string link_refusal = name + " is a symbolic link, which is not followed";
  // Never through a link: whoever may put one at the path would have the
  // rows written into a file of their choosing.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      failure.text = "cannot open " + name + ": " + std::strerror(errno);
      return nullptr;
    }
    if (use != access::create) {
      failure = {name + " does not exist", true};
      return nullptr;
    }
    if (!create_database(path, name, failure.text)) return nullptr;
    if (::lstat(path.c_str(), &status) != 0) {
      failure.text = "cannot open " + name + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  if (S_ISLNK(status.st_mode)) {
    failure.text = link_refusal;
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) {
    failure.text = name + " is a directory";
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    failure.text = name + " is not a regular file";
    return nullptr;
  }
  sqlite3* raw = nullptr;
  // NOFOLLOW again: a link put there since the check is refused too.
  const int opened = sqlite3_open_v2(path.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  db_ptr db(raw);
  if (opened != SQLITE_OK) {
    const bool link = db != nullptr && sqlite3_extended_errcode(db.get()) == SQLITE_CANTOPEN_SYMLINK;
    failure.text = link ? link_refusal : "cannot open " + name + ": " + reason(db.get(), opened);
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), s_busy_timeout.load());
  return db;
}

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
    if (step != SQLITE_ROW) return failed(failure, statement_failure(db, action, path));
    for (int c = 0; c < columns; ++c) rows += (c == 0 ? "" : "\t") + column_text(statement.get(), c);
    rows += "\n";
  }
  if (columns == 0 || rows.empty()) return rows;
  std::string header;
  for (int c = 0; c < columns; ++c) header += (c == 0 ? "" : "\t") + std::string(sqlite3_column_name(statement.get(), c));
  return header + "\n" + rows;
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

std::string ZUL_PYTHON_MGR::execute_mysql(const std::vector<std::string>& request, bool& ran,
                                          mysql_failure* failure) {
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

  const std::string path = gen_get_installation_path(request[1]);
  mysql_failure opening;
  db_ptr db = open_database(path, form->use, opening);
  if (!db) return failed(failure, opening.text, opening.missing);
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
    // A DELETE names the whole row its caller was shown: none there means
    // the row changed since, and nothing is removed.
    if (answer != kFailed && form->use == access::change && sqlite3_changes(db.get()) == 0) {
      answer = failed(failure, "no row of the certificate database " + quoted(path) + " matches the one named");
      if (failure != nullptr) failure->unmatched = true;
    }
  }
  if (answer != kFailed && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    answer = failed(failure, statement_failure(db.get(), "cannot write", path));
  }
  if (answer == kFailed) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return answer;
}
