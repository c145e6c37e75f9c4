// zul_python_mysql: the script bridge's database call, answered on an
// embedded SQLite file instead of a server. The table CERT_TABLE (family,
// uid, user, cert; all text, uid unique) is made on first use. Only the four
// statements of the engineering certificate database run, as prepared
// statements whose "?" placeholders take the values that follow the
// statement in the request; any other text answers "-1", so no value of a
// request ever becomes SQL.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

struct statement_form {
  const char* text;
  size_t values;
};
const statement_form kStatements[] = {
    {zul_python::cert_sql::kInsert, 4},
    {zul_python::cert_sql::kDelete, 1},
    {zul_python::cert_sql::kSelectByUid, 1},
    {zul_python::cert_sql::kSelectAll, 0},
};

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
  struct stat status {};
  if (::stat(named.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > off_t(kLongestSqlFile)) {
    return named;
  }
  std::ifstream in(named, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const statement_form* find_form(const std::string& text) {
  for (const auto& form : kStatements) {
    if (text == form.text) return &form;
  }
  return nullptr;
}

// The database file of the first connection field, made (empty, mode 0600)
// when it is not there yet so that SQLite never creates it with a wider mode.
db_ptr open_database(const std::string& field) {
  const std::string path = field.front() == '/' ? field : gen_get_installation_root() + "/" + field;
  if (!ZUL_COMMON::create_folder(path)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::close(fd);
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  db_ptr db(raw);
  if (opened != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), 5000);  // the database is shared by its operators
  if (sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  return db;
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

}  // namespace

std::string ZUL_PYTHON_MGR::execute_mysql(const std::vector<std::string>& request, bool& ran) {
  ran = request.size() > kStatementIndex;
  if (!ran) return kFailed;
  const statement_form* form = find_form(statement_text(request[kStatementIndex]));
  const size_t values = request.size() - kStatementIndex - 1;
  if (form == nullptr || values != form->values || request[1].empty()) return kFailed;

  db_ptr db = open_database(request[1]);
  if (!db) return kFailed;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), form->text, -1, &raw, nullptr) != SQLITE_OK) return kFailed;
  statement_ptr statement(raw);
  for (size_t i = 0; i < values; ++i) {
    const std::string& value = request[kStatementIndex + 1 + i];
    if (sqlite3_bind_text(statement.get(), static_cast<int>(i + 1), value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      return kFailed;
    }
  }

  std::string rows;
  const int columns = sqlite3_column_count(statement.get());
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return kFailed;
    for (int c = 0; c < columns; ++c) rows += (c == 0 ? "" : "\t") + column_text(statement.get(), c);
    rows += "\n";
  }
  if (columns == 0 || rows.empty()) return rows;
  std::string header;
  for (int c = 0; c < columns; ++c) header += (c == 0 ? "" : "\t") + std::string(sqlite3_column_name(statement.get(), c));
  return header + "\n" + rows;
}
