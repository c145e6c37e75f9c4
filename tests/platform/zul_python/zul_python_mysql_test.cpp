// The script bridge's database call over an embedded SQLite file: the four
// statements with bound values, the reply protocol, the ".sql" file form,
// "-1" for everything else, the file made only by INSERT, the journal of a
// writer that died rolled back by whichever request comes next, and the
// line that names the file and SQLite's reason when the database cannot be
// used.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "file_modes_test_support.h"
#include "hot_journal_test_support.h"
#include "velmar_test_support.h"
#include "zul_python.h"

namespace {

namespace sql = zul_python::cert_sql;
using Request = std::vector<std::string>;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PythonMysql : public velmar_test::VelmarTest {
 protected:
  Request request(const std::string& statement, const std::vector<std::string>& values = {}) const {
    Request r = {"scripts/", temp_dir() + "db/cert.sqlite", "h", "p", "u", "w", "d", statement};
    r.insert(r.end(), values.begin(), values.end());
    return r;
  }
  std::string run(const Request& r) const {
    bool ran = false;
    std::string result = ZUL_PYTHON_MGR::execute_mysql(r, ran);
    EXPECT_TRUE(ran);
    return result;
  }
};

TEST_F(PythonMysql, StatementsRunWithBoundValuesAndAnswerInTheProtocol) {
  EXPECT_EQ(run(request(sql::kInsert, {"BRASKEL", "00112233AABBCCDD", "it's.me", "C0FFEE"})), "");
  struct stat status {};
  ASSERT_EQ(::stat((temp_dir() + "db/cert.sqlite").c_str(), &status), 0) << "the first INSERT makes the file";
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The SQL file form: the path of a file that holds the statement.
  const std::string file = write_file("insert.sql", sql::kInsert);
  EXPECT_EQ(run(request(file, {"HERONDALE", "0000000000000001", "x", "AB"})), "");
  EXPECT_EQ(run(request(sql::kSelectByUid, {"00112233AABBCCDD"})), "family\tuser\tcert\nBRASKEL\tit's.me\tC0FFEE\n");
  EXPECT_EQ(run(request(sql::kSelectByUid, {"' OR '1'='1"})), "") << "a value is a value, not SQL";
  EXPECT_EQ(run(request(sql::kSelectAll)),
            "family\tuid\tuser\nBRASKEL\t00112233AABBCCDD\tit's.me\nHERONDALE\t0000000000000001\tx\n");
  // The UID is unique: a second row fails.
  EXPECT_EQ(run(request(sql::kInsert, {"BRASKEL", "00112233AABBCCDD", "y", "00"})), "-1");
  EXPECT_EQ(run(request(sql::kDelete, {"00112233AABBCCDD", "it's.me", "C0FFEE"})), "");
  EXPECT_EQ(run(request(sql::kSelectAll)), "family\tuid\tuser\nHERONDALE\t0000000000000001\tx\n");
  EXPECT_EQ(run(request(sql::kDelete, {"0000000000000001", "x", "AB"})), "");
  EXPECT_EQ(run(request(sql::kSelectAll)), "") << "an empty table answers an empty text";
}

// A DELETE removes the row only as it names it whole (UID, owner and
// certificate): a row that differs in any of them stays, and the answer
// says that none matched.
TEST_F(PythonMysql, ADeleteRemovesOnlyTheRowItNames) {
  ASSERT_EQ(run(request(sql::kInsert, {"BRASKEL", "0000000000000001", "bob", "AB"})), "");
  const std::string path = temp_dir() + "db/cert.sqlite";
  for (const std::vector<std::string>& values : {std::vector<std::string>{"0000000000000001", "alice", "AB"},
                                                 std::vector<std::string>{"0000000000000001", "bob", "CD"},
                                                 std::vector<std::string>{"0000000000000002", "bob", "AB"}}) {
    bool ran = false;
    ZUL_PYTHON_MGR::mysql_failure failure;
    EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(request(sql::kDelete, values), ran, &failure), "-1") << values[1];
    EXPECT_TRUE(failure.unmatched);
    EXPECT_FALSE(failure.missing);
    EXPECT_EQ(failure.text, "no row of the certificate database \"" + path + "\" matches the one named");
  }
  EXPECT_EQ(run(request(sql::kSelectAll)), "family\tuid\tuser\nBRASKEL\t0000000000000001\tbob\n");
  bool ran = false;
  ZUL_PYTHON_MGR::mysql_failure failure;
  EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(request(sql::kDelete, {"0000000000000001", "bob", "AB"}), ran, &failure), "");
  EXPECT_FALSE(failure.unmatched);
  EXPECT_EQ(run(request(sql::kSelectAll)), "");
}

// Only INSERT makes the database, with its table and nothing beside it,
// never through a symbolic link left at its path; the SELECTs and DELETE
// name the file and the reason when they cannot run.
TEST_F(PythonMysql, OnlyAnInsertCreatesTheDatabase) {
  const std::string path = temp_dir() + "db/cert.sqlite";
  for (const Request& r : {request(sql::kSelectAll), request(sql::kSelectByUid, {"0000000000000001"}),
                           request(sql::kDelete, {"0000000000000001", "u", "AB"})}) {
    bool ran = false;
    ZUL_PYTHON_MGR::mysql_failure failure;
    EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(r, ran, &failure), "-1") << r[7];
    EXPECT_TRUE(ran);
    EXPECT_EQ(failure.text, "the certificate database \"" + path + "\" does not exist");
    EXPECT_TRUE(failure.missing);
  }
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "db")) << "not even its folder";
  EXPECT_EQ(ZUL_PYTHON_MGR::mysql_database_file(request(sql::kSelectAll)), path);

  // A symbolic link at the path is never followed, whatever it leads to (a
  // database of someone's own, an empty file, nothing) and whatever the
  // statement: refused by name, and its target left as it was.
  std::filesystem::create_directories(temp_dir() + "db");
  const std::string own = temp_dir() + "own/cert.sqlite";
  {
    Request r = request(sql::kInsert, {"BRASKEL", "0000000000000009", "mine", "EF"});
    r[1] = own;
    ASSERT_EQ(run(r), "");
  }
  const std::string own_before = contents(own);
  const std::string empty = write_file("empty.sqlite", "");
  const std::string linked = "the certificate database \"" + path + "\" is a symbolic link, which is not followed";
  for (const std::string& target : {own, empty, temp_dir() + "elsewhere.sqlite"}) {
    std::filesystem::create_symlink(target, path);
    for (const Request& r : {request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"}),
                             request(sql::kSelectAll), request(sql::kSelectByUid, {"0000000000000009"}),
                             request(sql::kDelete, {"0000000000000009", "mine", "EF"})}) {
      bool ran = false;
      ZUL_PYTHON_MGR::mysql_failure failure;
      EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(r, ran, &failure), "-1") << target << " " << r[7];
      EXPECT_EQ(failure.text, linked);
      EXPECT_FALSE(failure.missing);
    }
    std::filesystem::remove(path);
  }
  EXPECT_EQ(contents(own), own_before);
  EXPECT_EQ(contents(empty), "");
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "elsewhere.sqlite"));

  // A read-only database is still read; writing it fails with SQLite's reason.
  ASSERT_EQ(run(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"})), "");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir() + "db")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"cert.sqlite"}) << "nothing left beside it";
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  EXPECT_EQ(run(request(sql::kSelectAll)), "family\tuid\tuser\nBRASKEL\t0000000000000001\tu\n");
  {
    const file_modes::owner_only owner(false);  // root writes whatever the mode says
    ASSERT_EQ(owner.error(), "");
    bool ran = false;
    ZUL_PYTHON_MGR::mysql_failure failure;
    EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(request(sql::kDelete, {"0000000000000001", "u", "AB"}), ran, &failure),
              "-1");
    EXPECT_EQ(failure.text, "cannot write the certificate database \"" + path + "\": attempt to write a readonly database");
  }
}

// What cannot be read as the database: each is "-1" with one line naming
// the file and the reason; the file is left as it was.
TEST_F(PythonMysql, DatabasesThatCannotBeReadAreNamed) {
  const std::string path = temp_dir() + "db/cert.sqlite";
  std::filesystem::create_directories(temp_dir() + "db");
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string text;
  };
  const std::string quoted = "\"" + path + "\"";
  const Case cases[] = {
      {"text", [&] { write_file("db/cert.sqlite", "certificates, one per line\n"); },
       "cannot read the certificate database " + quoted + ": file is not a database"},
      {"random bytes", [&] { write_file("db/cert.sqlite", std::string(8192, '\x5A')); },
       "cannot read the certificate database " + quoted + ": file is not a database"},
      {"directory", [&] { std::filesystem::create_directory(path); },
       "the certificate database " + quoted + " is a directory"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "the certificate database " + quoted + " is not a regular file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path);
    c.make();
    for (const Request& r : {request(sql::kSelectAll), request(sql::kInsert, {"BRASKEL", "01", "u", "AB"})}) {
      bool ran = false;
      ZUL_PYTHON_MGR::mysql_failure failure;
      EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(r, ran, &failure), "-1") << c.name;
      const std::string expected =
          r[7] == sql::kSelectAll ? c.text : std::regex_replace(c.text, std::regex("cannot read"), "cannot write");
      EXPECT_EQ(failure.text, expected) << c.name;
      EXPECT_FALSE(failure.missing);
    }
  }
  std::filesystem::remove_all(path);
  write_file("db/cert.sqlite", "certificates, one per line\n");
  run(request(sql::kInsert, {"BRASKEL", "01", "u", "AB"}));
  std::ifstream kept(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
            "certificates, one per line\n");
}

// A writer that died in the middle of a transaction (SIGKILL, a power cut)
// leaves its journal: whichever request comes next rolls it back, a read
// too, and finds the rows as they were before that transaction.
TEST_F(PythonMysql, AJournalLeftByAWriterThatDiedIsRolledBackByTheNextRequest) {
  const std::string path = temp_dir() + "db/cert.sqlite";
  const std::string stored = "family\tuid\tuser\nBRASKEL\t0000000000000001\tu\n";
  const struct {
    Request next;
    std::string answer;
    std::string rows;  // afterwards
  } rows[] = {
      {request(sql::kSelectAll), stored, stored},
      {request(sql::kSelectByUid, {"0000000000000001"}), "family\tuser\tcert\nBRASKEL\tu\tAB\n", stored},
      {request(sql::kInsert, {"HERONDALE", "0000000000000002", "v", "CD"}), "",
       stored + "HERONDALE\t0000000000000002\tv\n"},
      {request(sql::kDelete, {"0000000000000001", "u", "AB"}), "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.next[7]);
    std::filesystem::remove_all(temp_dir() + "db");
    ASSERT_EQ(run(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"})), "");
    ASSERT_EQ(hot_journal::leave(path), "");
    EXPECT_EQ(run(row.next), row.answer);
    EXPECT_FALSE(std::filesystem::exists(hot_journal::journal_of(path)));
    EXPECT_EQ(run(request(sql::kSelectAll)), row.rows);
  }

  // A file this user may not write cannot be rolled back: one line names the
  // journal, and both stay as they are for one who may.
  std::filesystem::remove_all(temp_dir() + "db");
  ASSERT_EQ(run(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"})), "");
  ASSERT_EQ(hot_journal::leave(path), "");
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  {
    const file_modes::owner_only owner(false);
    ASSERT_EQ(owner.error(), "");
    bool ran = false;
    ZUL_PYTHON_MGR::mysql_failure failure;
    EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(request(sql::kSelectAll), ran, &failure), "-1");
    EXPECT_EQ(failure.text, "cannot read the certificate database \"" + path + "\": the journal \"" + path +
                                "-journal\" of a write that did not finish must be rolled back, which takes write "
                                "access to the database file");
    EXPECT_FALSE(failure.missing);
  }
  EXPECT_TRUE(std::filesystem::exists(hot_journal::journal_of(path)));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(run(request(sql::kSelectAll)), stored);
  EXPECT_FALSE(std::filesystem::exists(hot_journal::journal_of(path)));
}

// A database another process holds locked past the wait is named with
// SQLite's reason; the wait is the bridge's busy timeout.
TEST_F(PythonMysql, ALockedDatabaseIsNamed) {
  ASSERT_EQ(run(request(sql::kInsert, {"BRASKEL", "01", "u", "AB"})), "");
  const std::string path = temp_dir() + "db/cert.sqlite";
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const int saved = ZUL_PYTHON_MGR::set_mysql_busy_timeout(50);
  bool ran = false;
  ZUL_PYTHON_MGR::mysql_failure failure;
  EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(request(sql::kSelectAll), ran, &failure), "-1");
  EXPECT_EQ(failure.text, "cannot read the certificate database \"" + path + "\": database is locked");
  ZUL_PYTHON_MGR::set_mysql_busy_timeout(saved);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(run(request(sql::kSelectAll)), "family\tuid\tuser\nBRASKEL\t01\tu\n");
}

TEST_F(PythonMysql, AnythingElseAnswersMinusOne) {
  const std::vector<Request> refused = {
      request("DROP TABLE CERT_TABLE;"),
      request("INSERT INTO CERT_TABLE VALUES ('A', 'B', 'C', 'D');"),
      request("select family, uid, user from CERT_TABLE;"),
      request(std::string(sql::kSelectAll) + " "),
      request(sql::kSelectAll, {"extra"}),
      request(sql::kInsert, {"BRASKEL", "00112233AABBCCDD", "u"}),
      request(sql::kDelete),
      request(sql::kDelete, {"0000000000000001"}),
      request(write_file("drop.sql", "DROP TABLE CERT_TABLE;"), {}),
      request(temp_dir() + "missing.sql", {}),
  };
  ASSERT_EQ(run(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"})), "");
  for (const auto& r : refused) EXPECT_EQ(run(r), "-1") << r[7];
  EXPECT_EQ(run(request(sql::kSelectAll)), "family\tuid\tuser\nBRASKEL\t0000000000000001\tu\n")
      << "the table is intact";

  // A database that cannot be opened fails; a request without its fields does not run.
  Request unopenable = request(sql::kSelectAll);
  unopenable[1] = write_file("plain", "x") + "/cert.sqlite";
  EXPECT_EQ(run(unopenable), "-1");
  bool ran = true;
  EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql({"scripts/", "a", "b", "c", "d", "e", "f"}, ran), "-1");
  EXPECT_FALSE(ran);
}

}  // namespace
