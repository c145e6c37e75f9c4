// The access lock of the engineering certificate database: the operator's
// mail user name, ownership and the root user, and the one-time password
// with its time window; the password typed on a terminal is not echoed.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "ccert_database_test_support.h"
#include "terminal_runner_test_support.h"
#include "velmar/analysis/velmar_ccert_database.h"

namespace {

using ccert_db_test::Bytes;
using ccert_db_test::CcertDatabaseTest;
using ccert_db_test::kSecond;
using velmar_test::internal_error_of;
using velmar_test::names_in;

class CcertLock : public CcertDatabaseTest {
 protected:
  const std::string kStoredRow = "family\tuid\tuser\nBRASKEL\tA1A2A3A4A5A6A7A8\towner.one\n";
};

TEST_F(CcertLock, PasswordWindow) {
  // Typed 122 s after the prompt: expired. Within 120 s: stored.
  add(cert(), "late.user", 122);
  EXPECT_EQ(errors(), std::vector<std::string>{"Password has expired"});
  EXPECT_EQ(rows(), "");
  capture().clear();
  add(cert(), "owner.one", 120);
  EXPECT_EQ(infos(), std::vector<std::string>{"Successfully add ccert"});
  EXPECT_EQ(rows(), kStoredRow);
  EXPECT_EQ(console.str(),
            "Enter your Kavro email user name, the part before the mail domain (for example first_name.last_name) : \n"
            "Password will be sent to your Kavro email address\nEnter password (within 2mins) :\n"
            "Enter your Kavro email user name, the part before the mail domain (for example first_name.last_name) : \n"
            "Password will be sent to your Kavro email address\nEnter password (within 2mins) :\n");
}

TEST_F(CcertLock, WrongPasswordChangesNothing) {
  const Bytes bytes = cert();
  const std::vector<std::function<std::string(const std::string&)>> wrong = {
      [](const std::string& p) { return p.substr(0, 31); },
      [](const std::string& p) { return p + "x"; },
      [](const std::string& p) { return std::string(p.rbegin(), p.rend()); },
  };
  for (const auto& make_wrong : wrong) {
    capture().clear();
    input.add_word("some.user");
    input.add([&] { return make_wrong(mailed_password()); });
    VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), "");
    EXPECT_EQ(errors(), std::vector<std::string>{"Invalid password"});
  }
  EXPECT_EQ(rows(), "");
  // The password is in the mail and nowhere else.
  const std::string password = mailed_password();
  ASSERT_EQ(password.size(), 32u);
  EXPECT_EQ(console.str().find(password), std::string::npos);
  for (const auto& record : capture().records()) EXPECT_EQ(record.text.find(password), std::string::npos);
  EXPECT_TRUE(ZUL_COMMON::get_notifications().empty());
  // Each attempt mailed a password of its own.
  EXPECT_EQ(ccert_db_test::read_text(outbox).find(password), ccert_db_test::read_text(outbox).rfind(password));
}

TEST_F(CcertLock, OwnersAndTheRootUser) {
  const Bytes bytes = cert();
  add(bytes, "owner.one");
  ASSERT_EQ(rows(), kStoredRow);

  // Another operator is refused, and the result says nothing was deleted;
  // the output keeps what it held.
  capture().clear();
  input.add_word("other.user");
  const std::string output = write_file("deleted.ccert", "my notes\n");
  EXPECT_FALSE(VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", output));
  EXPECT_EQ(errors(), std::vector<std::string>{"Engineering cert with UID A1A2A3A4A5A6A7A8 is belong to owner.one, you "
                                               "(other.user) are not allowed to delete it"});
  EXPECT_EQ(ccert_db_test::read_text(output), "my notes\n");
  EXPECT_EQ(rows(), kStoredRow);

  // No root user in the installation: nobody bypasses ownership, whatever
  // name is typed, nor by naming a root user as a host value or in the
  // environment.
  const std::string root = ZUL_COMMON_SECURITY::encode_string_data_string("root.user");
  cfg_set_value("VELMAR_CCERT_DB_ROOT_USER", root);
  ::setenv("VELMAR_CCERT_DB_ROOT_USER", root.c_str(), 1);
  input.add_word("root.user");
  const bool deleted = VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", "");
  ::unsetenv("VELMAR_CCERT_DB_ROOT_USER");
  cfg_remove_value("VELMAR_CCERT_DB_ROOT_USER");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(rows(), kStoredRow);

  // The root user the installation names may delete any row (named in lower case here).
  use_ccert_installation({{"VELMAR_CCERT_DB_ROOT_USER", root}});
  capture().clear();
  operator_answers("root.user");
  EXPECT_TRUE(VELMAR_MGR::delete_ccert_database("a1a2a3a4a5a6a7a8", ""));
  EXPECT_EQ(capture().texts(1), std::vector<std::string>{"This is root user"});
  EXPECT_EQ(infos(), std::vector<std::string>{"Successfully delete cert"});
  EXPECT_EQ(rows(), "");
  EXPECT_NE(ccert_db_test::read_text(outbox).find("You are about to delete engineering cert with UID of "
                                                  "A1A2A3A4A5A6A7A8 from database."),
            std::string::npos);

  // The owner deletes their own row; a wrong password keeps it.
  add(bytes, "owner.one");
  input.add_word("owner.one");
  input.add_word("not-the-password");
  EXPECT_FALSE(VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", ""));
  EXPECT_EQ(rows(), kStoredRow);
  operator_answers("owner.one");
  EXPECT_TRUE(VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", ""));
  EXPECT_EQ(rows(), "");
  capture().clear();
  EXPECT_FALSE(VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", ""));
  EXPECT_EQ(errors(), std::vector<std::string>{"Cert not found"});
}

TEST_F(CcertLock, WordsThatAreNotMailUserNamesAreRefused) {
  const Bytes bytes = cert();
  // A line of two words is no user name either: neither word is taken.
  for (const std::string& word : {std::string("a');DROP TABLE CERT_TABLE;--"), std::string(65, 'a'),
                                  std::string("first@last"), std::string("x'"), std::string("first last"),
                                  std::string("  first.last\tlast ")}) {
    capture().clear();
    input.add_word(word);
    VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), "");
    EXPECT_EQ(errors(), std::vector<std::string>{"The mail user name must be 1 to 64 characters of A-Z, a-z, 0-9, "
                                                 "'.', '_' and '-'"})
        << word;
  }
  EXPECT_FALSE(ccert_db_test::read_text(outbox).size()) << "no password mailed";
  // The end of the input is a refusal like the others, not a failed check.
  capture().clear();
  bool stored = true;
  EXPECT_EQ(internal_error_of([&] {
              stored = VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), "");
            }),
            "");
  EXPECT_FALSE(stored);
  EXPECT_EQ(errors(), std::vector<std::string>{"No mail user name was given: the input ended"});
  input_stream.clear();
  // The table is intact and still takes rows.
  add(bytes, std::string(64, 'a'));
  EXPECT_EQ(rows(), "family\tuid\tuser\nBRASKEL\tA1A2A3A4A5A6A7A8\t" + std::string(64, 'a') + "\n");
}

// A delete removes the row only as the lock checked it: when another
// operator deleted it, or it was stored again (by another owner, or by its
// owner with other bytes), while the password was asked, nothing is
// deleted, one line says so, and the row stored meanwhile stays. The root
// user deletes the row it was shown on the same terms.
TEST_F(CcertLock, ADeleteRemovesOnlyTheRowTheLockChecked) {
  const Bytes first = cert();
  const Bytes second = cert(ccert_db_test::kBraskelRoot, 0xA8, 7);
  const std::string root = ZUL_COMMON_SECURITY::encode_string_data_string("root.user");
  use_ccert_installation({{"VELMAR_CCERT_DB_ROOT_USER", root}});
  // The row of the UID, replaced behind the lock's back.
  const auto store_again = [this](const std::string& owner, const Bytes& bytes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM CERT_TABLE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    bool ran = false;
    EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(
                  {"s/", database, "h", "p", "u", "w", "d", zul_python::cert_sql::kInsert, "BRASKEL",
                   "A1A2A3A4A5A6A7A8", owner,
                   ZUL_COMMON::convert_byte_array_to_standard_hex_string(bytes.data(),
                                                                         static_cast<uint32_t>(bytes.size()), true)},
                  ran),
              "");
  };
  const struct {
    std::string what;
    std::string deleter;
    std::string new_owner;  // stored meanwhile
    const Bytes* new_bytes;
  } cases[] = {
      {"deleted, then stored by another owner", "owner.one", "bob", &first},
      {"stored again by its owner with other bytes", "owner.one", "owner.one", &second},
      {"the root user's delete, stored again by another owner", "root.user", "bob", &second},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(temp_dir() + "db");
    add(first, "owner.one");
    write_file("deleted.ccert", "");
    const std::vector<std::string> names_before = names_in(temp_dir());
    ASSERT_EQ(rows(), kStoredRow);
    capture().clear();
    input.add_word(row.deleter);
    input.add([&] {
      now += 5 * kSecond;
      store_again(row.new_owner, *row.new_bytes);
      return mailed_password();
    });
    const std::string output = write_file("deleted.ccert", "my notes\n");
    EXPECT_FALSE(VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", output));
    EXPECT_EQ(errors(), std::vector<std::string>{"The certificate with UID A1A2A3A4A5A6A7A8 changed while the password "
                                                 "was asked: nothing was deleted"});
    EXPECT_EQ(rows(), "family\tuid\tuser\nBRASKEL\tA1A2A3A4A5A6A7A8\t" + row.new_owner + "\n");
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> kept(VELMAR_MGR::read_cert_database("A1A2A3A4A5A6A7A8", false, nullptr, nullptr, &size));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Bytes(kept.get(), kept.get() + size), *row.new_bytes);
    EXPECT_EQ(ccert_db_test::read_text(output), "my notes\n") << "nothing deleted, nothing written";
    EXPECT_EQ(names_in(temp_dir()), names_before) << "no copy left beside it";
  }
}

// A delete's output is written only when the row is deleted: its copy is
// made once the lock said yes and put in place after the delete; a delete
// refused at the password, or whose output can no longer be written, leaves
// the output (and the row) as they were. An output that is the database
// itself is refused before anything is asked.
TEST_F(CcertLock, ADeleteWritesItsOutputOnlyWhenItDeletes) {
  const Bytes bytes = cert();
  const std::string kept = "my notes\n";
  const std::string output = temp_dir() + "out/keep.txt";
  std::filesystem::create_directories(temp_dir() + "out");
  const struct {
    std::string what;
    std::function<void()> answer;  // the operator's answers
    bool deleted;
    std::string error;  // the failed check's text, or ""
  } cases[] = {
      {"a wrong password", [&] { input.add_word("owner.one"); input.add_word("not-the-password"); }, false, ""},
      {"an expired password", [&] { operator_answers("owner.one", 122); }, false, ""},
      {"the output became a folder while the password was asked",
       [&] {
         input.add_word("owner.one");
         input.add([&] {
           now += 5 * kSecond;
           std::filesystem::remove(output);
           std::filesystem::create_directory(output);
           return mailed_password();
         });
       },
       false, "Cannot write the certificate: \"" + output + "\" is a directory"},
      {"carried out", [&] { operator_answers("owner.one"); }, true, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(temp_dir() + "db");
    std::filesystem::remove_all(output);
    add(bytes, "owner.one");
    write_file("out/keep.txt", kept);
    row.answer();
    bool deleted = false;
    EXPECT_EQ(internal_error_of([&] { deleted = VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", output); }),
              row.error);
    EXPECT_EQ(deleted, row.deleted);
    EXPECT_EQ(rows(), row.deleted ? "" : kStoredRow);
    if (std::filesystem::is_regular_file(output)) {
      EXPECT_EQ(ccert_db_test::read_text(output), row.deleted ? std::string(bytes.begin(), bytes.end()) : kept);
    }
    EXPECT_EQ(names_in(temp_dir() + "out"), std::vector<std::string>{"keep.txt"}) << "no copy left beside it";
  }

  // The database as the output: refused before the lock asks.
  add(bytes, "owner.one");
  const size_t asked = input.asked();
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", database); }),
            "The certificate output " + database + " is the certificate database " + database + " itself");
  EXPECT_EQ(input.asked(), asked);
  EXPECT_EQ(rows(), kStoredRow);
}

// The user name is the answer line without the blanks around it, after any
// blank lines: each of these is the operator first.last.
TEST_F(CcertLock, TheUserNameIsTheLineWithoutItsBlanks) {
  const Bytes bytes = cert();
  const std::vector<std::string> answers[] = {
      {"  first.last "},
      {"first.last\t"},
      {"", "first.last"},
      {"", " \t", "  first.last"},
  };
  for (const auto& lines : answers) {
    SCOPED_TRACE(testing::PrintToString(lines));
    std::filesystem::remove_all(temp_dir() + "db");
    capture().clear();
    for (const std::string& line : lines) input.add_word(line);
    input.add([this] {
      now += 5 * kSecond;
      return mailed_password();
    });
    EXPECT_TRUE(VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), ""));
    EXPECT_EQ(errors(), std::vector<std::string>{});
    EXPECT_EQ(rows(), "family\tuid\tuser\nBRASKEL\tA1A2A3A4A5A6A7A8\tfirst.last\n");
  }
  EXPECT_NE(ccert_db_test::read_text(outbox).find("To: first.last\nSubject:"), std::string::npos);
}

// A password that cannot be mailed: the line starts on its own and names the
// outbox and why; nothing is written through a link, and nothing is stored.
TEST_F(CcertLock, APasswordThatCannotBeSentNamesTheOutbox) {
  const Bytes bytes = cert();
  const std::string target = write_file("target.txt", "kept\n");
  const struct {
    std::string what;
    std::string outbox;
    std::function<void(const std::string&)> make;
    std::string why;
  } outboxes[] = {
      {"a missing folder", temp_dir() + "none/outbox", [](const std::string&) {},
       "cannot write the outbox \"" + temp_dir() + "none/outbox\": No such file or directory"},
      {"a folder", temp_dir() + "box.d", [](const std::string& path) { std::filesystem::create_directory(path); },
       "cannot write the outbox \"" + temp_dir() + "box.d\": Is a directory"},
      {"a symbolic link", temp_dir() + "box.link",
       [&](const std::string& path) { std::filesystem::create_symlink(target, path); },
       "the outbox \"" + temp_dir() + "box.link\" is a symbolic link, which is not followed"},
  };
  for (const auto& row : outboxes) {
    SCOPED_TRACE(row.what);
    row.make(row.outbox);
    use_ccert_installation({{"VELMAR_MAIL_OUTBOX", row.outbox}});
    capture().clear();
    console.str("");
    input.add_word("some.user");
    EXPECT_FALSE(VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), ""));
    EXPECT_EQ(errors(), std::vector<std::string>{"Fail to send the password: " + row.why});
    const std::string ended = "Password will be sent to your Kavro email address\n";
    ASSERT_GE(console.str().size(), ended.size());
    EXPECT_EQ(console.str().substr(console.str().size() - ended.size()), ended) << "ended before the error";
  }
  EXPECT_EQ(ccert_db_test::read_text(target), "kept\n");
  EXPECT_EQ(rows(), "");
}

// The one-time password answered on a terminal (a pseudo-terminal standing
// in as the process's standard input): the terminal shows only the line end,
// and its echo is back on afterwards.
TEST(CcertLockTerminal, PasswordIsNotEchoed) {
  const terminal_runner::pseudo_terminal terminal;
  ASSERT_TRUE(terminal.ok());
  const int master = terminal.master;
  const int slave = terminal.slave;
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(slave, STDIN_FILENO), STDIN_FILENO);
  std::clearerr(stdin);
  std::cin.clear();
  velmar::ccert_database::set_console(nullptr, nullptr);

  const std::string secret = "S3cretOneTimeWord";
  // The operator types once the terminal has stopped echoing (or, should it
  // never stop, after a while, so that the echo shows instead of a hang).
  std::thread operator_at_terminal([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    termios mode{};
    while (::tcgetattr(slave, &mode) == 0 && (mode.c_lflag & ECHO) != 0 &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    const std::string line = secret + "\n";
    EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  });
  const std::string word = velmar::ccert_database::read_secret_word(64);
  operator_at_terminal.join();

  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  std::string shown(256, '\0');
  const int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  const ssize_t n = ::read(master, shown.data(), shown.size());
  shown.resize(n > 0 ? static_cast<size_t>(n) : 0);

  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  std::clearerr(stdin);
  std::cin.clear();

  EXPECT_EQ(word, secret);
  EXPECT_EQ(shown, "\r\n") << "only the line end shows, so the next line starts afresh";
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is restored";
}

}  // namespace
