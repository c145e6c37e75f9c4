// hot_journal_test_support: a certificate database as a writer that died
// in the middle of a transaction leaves it. A child process deletes every
// row and adds many large ones in one transaction, with a cache so small
// that changed pages reach the database file before the commit, and is
// killed by SIGKILL there: the file holds half a transaction and its journal
// stays beside it, hot (no process holds a lock on the file any more).
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace hot_journal {

inline std::string journal_of(const std::string& database) { return database + "-journal"; }

// Leaves `database` (which holds CERT_TABLE) so; empty when it is, else
// what went otherwise.
inline std::string leave(const std::string& database) {
  auto bytes = [&] {
    std::ifstream in(database, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string before = bytes();
  const pid_t child = ::fork();
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ::_exit(2);
    if (sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; DELETE FROM CERT_TABLE;", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      ::_exit(3);
    }
    const std::string text(4000, 'F');
    for (int i = 0; i < 64; ++i) {
      const std::string insert = "INSERT INTO CERT_TABLE VALUES ('BRASKEL', 'HOT" + std::to_string(i) +
                                 "', 'dead.writer', '" + text + "');";
      if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(4);
    }
    ::raise(SIGKILL);
    ::_exit(5);
  }
  if (child < 0) return "cannot fork";
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "cannot wait for the writer";
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    return "the writer ended otherwise (status " + std::to_string(status) + ")";
  }
  if (!std::filesystem::exists(journal_of(database))) return "no journal was left";
  if (bytes() == before) return "no changed page reached the database file";
  return std::string();
}

}  // namespace hot_journal
