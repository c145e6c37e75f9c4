// The script bridge's database call over an embedded SQLite file: the four
// statements with bound values, the reply protocol, the ".sql" file form,
// "-1" for everything else, the file made only by INSERT, the journal of a
// writer that died rolled back by whichever request comes next, and the
// line that names the file and SQLite's reason when the database cannot be
// used.
#include <gtest/gtest.h>
#include <signal.h>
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

#include "awkward_files_test_support.h"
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

// Links in the folders above the file (an installation reached through a
// link, a linked folder of the database) are followed like any path: the
// first INSERT makes the file in the target, and every statement then works
// by the linked path as by the real one.
TEST_F(PythonMysql, LinksAboveTheFileAreFollowed) {
  std::filesystem::create_directories(temp_dir() + "velmar-1");
  std::filesystem::create_symlink(temp_dir() + "velmar-1", temp_dir() + "current");
  std::filesystem::create_directories(temp_dir() + "elsewhere");
  std::filesystem::create_symlink(temp_dir() + "elsewhere", temp_dir() + "velmar-1/linked");
  const struct {
    std::string named;
    std::string real;
  } rows[] = {
      {temp_dir() + "current/db/cert.sqlite", temp_dir() + "velmar-1/db/cert.sqlite"},
      {temp_dir() + "current/linked/cert.sqlite", temp_dir() + "elsewhere/cert.sqlite"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.named);
    const auto at = [&](Request r) {
      r[1] = row.named;
      return r;
    };
    EXPECT_EQ(run(at(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"}))), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(row.real)));
    EXPECT_EQ(run(at(request(sql::kInsert, {"BRASKEL", "0000000000000002", "v", "CD"}))), "");
    EXPECT_EQ(run(at(request(sql::kSelectByUid, {"0000000000000001"}))), "family\tuser\tcert\nBRASKEL\tu\tAB\n");
    EXPECT_EQ(run(at(request(sql::kDelete, {"0000000000000001", "u", "AB"}))), "");
    EXPECT_EQ(run(at(request(sql::kSelectAll))), "family\tuid\tuser\nBRASKEL\t0000000000000002\tv\n");
    Request real = request(sql::kSelectAll);
    real[1] = row.real;
    EXPECT_EQ(run(real), "family\tuid\tuser\nBRASKEL\t0000000000000002\tv\n");
  }
}

// The folder the first INSERT makes is its owner's alone whatever the
// umask; a first INSERT that fails leaves no file and no folder it made.
TEST_F(PythonMysql, TheFirstInsertMakesAPrivateFolderOrNothing) {
  const mode_t saved = ::umask(0);
  for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(temp_dir() + "db");
    ::umask(mask);
    const std::string answer = run(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"}));
    ::umask(saved);
    EXPECT_EQ(answer, "");
    struct stat status {};
    ASSERT_EQ(::stat((temp_dir() + "db").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((temp_dir() + "db/cert.sqlite").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  ::umask(saved);

  std::filesystem::remove_all(temp_dir() + "db");
  {
    const awkward_files::file_size_limit limit(100);  // the database cannot be written
    bool ran = false;
    ZUL_PYTHON_MGR::mysql_failure failure;
    EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"}), ran,
                                            &failure),
              "-1");
    EXPECT_NE(failure.text.find("the certificate database \"" + temp_dir() + "db/cert.sqlite\""), std::string::npos)
        << failure.text;
  }
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "db")) << "no folder, no file";
}

// As a server checks its data folder: a database whose folder or file
// another account owns (root aside), or that group or others may write, is
// refused by every statement, reads included, with one line naming the
// folder or file and why; nothing is changed.
TEST_F(PythonMysql, AFolderOrFileOthersMayChangeIsRefused) {
  const std::string folder = temp_dir() + "db";
  const std::string path = folder + "/cert.sqlite";
  const std::string database = "the certificate database \"" + path + "\"";
  const std::string of_folder = "the folder \"" + folder + "\" of " + database;
  const std::string folder_risk = ": whoever may change the folder can replace the database";
  const std::string file_risk = ": whoever may change the file can change its rows";
  const bool root = ::geteuid() == 0;
  const std::string not_ours = root ? "not to this account (root)"
                                    : "not to this account (uid " + std::to_string(::geteuid()) + ") or root";
  const struct {
    std::string what;
    bool file_there;
    std::function<int()> make;  // 0 when done
    std::string text;
  } rows[] = {
      {"folder 0775", true, [&] { return ::chmod(folder.c_str(), 0775); },
       of_folder + " may be written by its group or others (mode 0775)" + folder_risk},
      {"folder 0703", true, [&] { return ::chmod(folder.c_str(), 0703); },
       of_folder + " may be written by its group or others (mode 0703)" + folder_risk},
      {"folder 0770, no file yet", false, [&] { return ::chmod(folder.c_str(), 0770); },
       of_folder + " may be written by its group or others (mode 0770)" + folder_risk},
      {"file 0660", true, [&] { return ::chmod(path.c_str(), 0660); },
       database + " may be written by its group or others (mode 0660)" + file_risk},
      {"file 0602", true, [&] { return ::chmod(path.c_str(), 0602); },
       database + " may be written by its group or others (mode 0602)" + file_risk},
      {"folder of another account", true, [&] { return ::chown(folder.c_str(), 65534, 65534); },
       of_folder + " belongs to uid 65534, " + not_ours + folder_risk},
      {"file of another account", true, [&] { return ::chown(path.c_str(), 65534, 65534); },
       database + " belongs to uid 65534, " + not_ours + file_risk},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(folder);
    if (row.file_there) {
      ASSERT_EQ(run(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"})), "");
    } else {
      std::filesystem::create_directory(folder);
    }
    const std::string before = contents(path);
    if (row.make() != 0) {
      EXPECT_FALSE(root) << "root may give a file away";
      continue;  // only root can give a file to another account
    }
    for (const Request& r : {request(sql::kSelectAll), request(sql::kSelectByUid, {"0000000000000001"}),
                             request(sql::kInsert, {"BRASKEL", "0000000000000002", "v", "CD"}),
                             request(sql::kDelete, {"0000000000000001", "u", "AB"})}) {
      bool ran = false;
      ZUL_PYTHON_MGR::mysql_failure failure;
      EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(r, ran, &failure), "-1") << r[7];
      EXPECT_EQ(failure.text, row.text) << r[7];
      EXPECT_FALSE(failure.missing);
    }
    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(std::filesystem::exists(path), row.file_there) << "none made";
  }
}

// A change that was made runs the caller's step with the signals still
// held; one that was not (a second row of a UID, a DELETE that matches no
// row) does not run it, and says which it was.
TEST_F(PythonMysql, AChangeMadeRunsTheCallersStepWithTheSignalsHeld) {
  int runs = 0;
  bool held = true;
  const std::function<void()> step = [&] {
    ++runs;
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    held = held && sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
  };
  const auto change = [&](const Request& r, ZUL_PYTHON_MGR::mysql_failure* failure = nullptr) {
    bool ran = false;
    return ZUL_PYTHON_MGR::execute_mysql(r, ran, failure, step);
  };
  EXPECT_EQ(change(request(sql::kInsert, {"BRASKEL", "0000000000000001", "u", "AB"})), "") << "the first";
  EXPECT_EQ(change(request(sql::kInsert, {"BRASKEL", "0000000000000002", "v", "CD"})), "");
  EXPECT_EQ(runs, 2);
  ZUL_PYTHON_MGR::mysql_failure failure;
  EXPECT_EQ(change(request(sql::kInsert, {"BRASKEL", "0000000000000001", "w", "EF"}), &failure), "-1");
  EXPECT_TRUE(failure.duplicate);
  EXPECT_FALSE(failure.unmatched);
  EXPECT_EQ(change(request(sql::kDelete, {"0000000000000001", "w", "EF"}), &failure), "-1");
  EXPECT_TRUE(failure.unmatched);
  EXPECT_FALSE(failure.duplicate);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(change(request(sql::kDelete, {"0000000000000001", "u", "AB"})), "");
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(held);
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
