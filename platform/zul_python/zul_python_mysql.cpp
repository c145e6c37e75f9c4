// zul_python_mysql: the script bridge's database call, answered on an
// embedded SQLite file instead of a server. The table CERT_TABLE (family,
// uid, user, cert; all text, uid unique) is made by the first INSERT, which
// alone may create the file; the SELECTs open it read-only, so that looking
// at the database never makes or changes one. Only the four statements of
// the engineering certificate database run, as prepared statements whose "?"
// placeholders take the values that follow the statement in the request; any
// other text answers "-1", so no value of a request ever becomes SQL. Every
// "-1" can come with one line that names the database file and SQLite's own
// reason.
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
    {zul_python::cert_sql::kDelete, 1, access::change},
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

std::string database_path(const std::string& field) {
  return field.front() == '/' ? field : gen_get_installation_root() + "/" + field;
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

// Opens the database file for the statement's use. Only `access::create`
// makes a missing file: empty, with mode 0600, so that SQLite never creates
// it with a wider one. The file must be a regular file: SQLite would wait on
// a FIFO.
db_ptr open_database(const std::string& path, access use, ZUL_PYTHON_MGR::mysql_failure& failure) {
  const std::string name = "the certificate database " + quoted(path);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      failure.text = "cannot open " + name + ": " + std::strerror(errno);
      return nullptr;
    }
    if (use != access::create) {
      failure = {name + " does not exist", true};
      return nullptr;
    }
    if (!ZUL_COMMON::create_folder(path)) {
      failure.text = "cannot create the folder of " + name;
      return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      failure.text = "cannot create " + name + ": " + std::strerror(errno);
      return nullptr;
    }
    ::close(fd);
  } else if (S_ISDIR(status.st_mode)) {
    failure.text = name + " is a directory";
    return nullptr;
  } else if (!S_ISREG(status.st_mode)) {
    failure.text = name + " is not a regular file";
    return nullptr;
  }
  const int flags = (use == access::read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  db_ptr db(raw);
  if (opened != SQLITE_OK) {
    failure.text = "cannot open " + name + ": " + reason(db.get(), opened);
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), s_busy_timeout.load());
  if (use == access::create && sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    failure.text = "cannot write " + name + ": " + reason(db.get(), SQLITE_ERROR);
    return nullptr;
  }
  return db;
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

}  // namespace

std::string ZUL_PYTHON_MGR::execute_mysql(const std::vector<std::string>& request, bool& ran) {
  return execute_mysql(request, ran, nullptr);
}

std::string ZUL_PYTHON_MGR::mysql_database_file(const std::vector<std::string>& request) {
  if (request.size() < 2 || request[1].empty()) return std::string();
  return database_path(request[1]);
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

  const std::string path = database_path(request[1]);
  mysql_failure opening;
  db_ptr db = open_database(path, form->use, opening);
  if (!db) return failed(failure, opening.text, opening.missing);
  const std::string action = (form->use == access::read ? "cannot read" : "cannot write");
  const std::string name = " the certificate database " + quoted(path) + ": ";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), form->text, -1, &raw, nullptr) != SQLITE_OK) {
    return failed(failure, action + name + reason(db.get(), SQLITE_ERROR));
  }
  statement_ptr statement(raw);
  for (size_t i = 0; i < values; ++i) {
    const std::string& value = request[kStatementIndex + 1 + i];
    if (sqlite3_bind_text(statement.get(), static_cast<int>(i + 1), value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      return failed(failure, action + name + reason(db.get(), SQLITE_ERROR));
    }
  }

  std::string rows;
  const int columns = sqlite3_column_count(statement.get());
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return failed(failure, action + name + reason(db.get(), step));
    for (int c = 0; c < columns; ++c) rows += (c == 0 ? "" : "\t") + column_text(statement.get(), c);
    rows += "\n";
  }
  if (columns == 0 || rows.empty()) return rows;
  std::string header;
  for (int c = 0; c < columns; ++c) header += (c == 0 ? "" : "\t") + std::string(sqlite3_column_name(statement.get(), c));
  return header + "\n" + rows;
}
