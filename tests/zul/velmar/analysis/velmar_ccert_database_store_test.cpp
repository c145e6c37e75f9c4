// The engineering certificate database: adding (checks, family, duplicates),
// reading back, the listing, the files a request leaves behind, and the
// outcome each entry point hands back when the database cannot be used.
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "awkward_files_test_support.h"
#include "ccert_database_test_support.h"

namespace {

using ccert_db_test::Bytes;
using ccert_db_test::CcertDatabaseTest;
using ccert_db_test::kSecond;
using velmar_test::internal_error_of;

class CcertStore : public CcertDatabaseTest {};

TEST_F(CcertStore, AddReadsBackAndDuplicatesChangeNothing) {
  const Bytes first = cert();
  add(first, "first.last");
  EXPECT_EQ(infos(), std::vector<std::string>{"Successfully add ccert"});
  EXPECT_EQ(rows(), "family\tuid\tuser\nBRASKEL\tA1A2A3A4A5A6A7A8\tfirst.last\n");

  // The mail goes to the operator named, with the password in its text.
  const std::string mail = ccert_db_test::read_text(outbox);
  EXPECT_NE(mail.find("To: first.last\nSubject: Password to modify Engineering Compact Cert database\n\nYou are about "
                      "to add engineering cert with UID of A1A2A3A4A5A6A7A8 into database. Password is \""),
            std::string::npos)
      << mail;
  EXPECT_NE(mail.find("\", which is valid for 2mins\n"), std::string::npos);

  // Read back, by the UID in either case.
  std::string family;
  std::string user;
  uint32_t size = 0;
  uint8_t* bytes = VELMAR_MGR::read_cert_database("a1a2a3a4a5a6a7a8", true, &family, &user, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes, bytes + size), first);
  delete[] bytes;
  EXPECT_EQ(family, "BRASKEL");
  EXPECT_EQ(user, "first.last");
  const std::string output = temp_dir() + "out.ccert";
  EXPECT_TRUE(VELMAR_MGR::read_cert_database("A1A2A3A4A5A6A7A8", output, false, nullptr, nullptr));
  EXPECT_EQ(ccert_db_test::read_text(output), std::string(first.begin(), first.end()));

  // Same certificate again: a message, no prompt, and the caller told so.
  // Another for the same UID: the error.
  capture().clear();
  console.str("");
  bool already = false;
  EXPECT_TRUE(VELMAR_MGR::add_ccert_database(first.data(), static_cast<uint32_t>(first.size()), "", nullptr, &already));
  EXPECT_TRUE(already);
  EXPECT_EQ(infos(), std::vector<std::string>{"Duplicated cert. Skip adding the cert into database, but it is OK since "
                                              "certificate contents are identical"});
  const Bytes second = cert(ccert_db_test::kBraskelRoot, 0xA8, 7);
  EXPECT_FALSE(VELMAR_MGR::add_ccert_database(second.data(), static_cast<uint32_t>(second.size()), "", nullptr, &already));
  EXPECT_FALSE(already);
  EXPECT_EQ(errors(), std::vector<std::string>{"Duplicated cert. Skip adding the cert into database, you need to "
                                               "delete the exisiting cert first, in order to add a new one"});
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(rows(), "family\tuid\tuser\nBRASKEL\tA1A2A3A4A5A6A7A8\tfirst.last\n");

  // Not found: null, and "Cert not found" only when verbose.
  capture().clear();
  EXPECT_EQ(VELMAR_MGR::read_cert_database("00000000000000AA", false, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(VELMAR_MGR::read_cert_database("00000000000000AA", "", true, nullptr, nullptr));
  EXPECT_EQ(errors(), std::vector<std::string>{"Cert not found"});
}

TEST_F(CcertStore, TheRootKeyFieldNamesTheFamily) {
  add(cert(ccert_db_test::kHerondaleRoot, 0x01), "h.user");
  // Neither family: refused before the lock asks anything.
  const Bytes stranger = cert(0x11, 0x02);
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_MGR::add_ccert_database(stranger.data(), static_cast<uint32_t>(stranger.size()), "");
            }),
            "Cannot store certificate because root hash does not match any family");
  EXPECT_EQ(input.asked(), 2u) << "only the first add asked";
  EXPECT_EQ(rows(), "family\tuid\tuser\nHERONDALE\tA1A2A3A4A5A6A701\th.user\n");

  // Only the installation says which root keys the families have: a value
  // of the caller's, as a host value or in the environment, counts for
  // nothing, even where the installation gives none.
  const Bytes zeros = cert(0x00, 0x03);
  const std::string zero_words = ccert_db_test::root_key_words(0x00);
  cfg_set_value("VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", zero_words);
  ::setenv("VELMAR_CCERT_DB_HERONDALE_ROOT_KEY", zero_words.c_str(), 1);
  const std::string refusal = internal_error_of(
      [&] { VELMAR_MGR::add_ccert_database(zeros.data(), static_cast<uint32_t>(zeros.size()), ""); });
  use_ccert_installation({{"VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", ""}});
  const std::string unset = internal_error_of(
      [&] { VELMAR_MGR::add_ccert_database(zeros.data(), static_cast<uint32_t>(zeros.size()), ""); });
  ::unsetenv("VELMAR_CCERT_DB_HERONDALE_ROOT_KEY");
  cfg_remove_value("VELMAR_CCERT_DB_BRASKEL_ROOT_KEY");
  EXPECT_EQ(refusal, "Cannot store certificate because root hash does not match any family");
  EXPECT_EQ(unset.rfind("Setting VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", 0), 0u) << unset;
  EXPECT_EQ(rows(), "family\tuid\tuser\nHERONDALE\tA1A2A3A4A5A6A701\th.user\n");

  // A family value that is not 16 words is a clear error.
  use_ccert_installation({{"VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", "01020304 05060708"}});
  const Bytes any = cert();
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::add_ccert_database(any.data(), static_cast<uint32_t>(any.size()), ""); }),
            "fuses.second.size() == 16");
}

TEST_F(CcertStore, CertificatesThatCannotBeStored) {
  const Bytes engineering = cert();
  Bytes unsigned_cert = engineering;
  unsigned_cert[unsigned_cert.size() - 20] ^= 0x01;
  // The key chain carried, but signed by a key that is not its last; none carried.
  const std::string other = temp_dir() + "other.pem";
  ccert_test::write_pem_key(other);
  const Bytes forged = ccert_test::by_hand(engineering, ccert_test::chain_bytes(pem), other);
  const Bytes no_chain = ccert_test::by_hand(engineering, {}, pem);
  const Bytes rma = cert(ccert_db_test::kBraskelRoot, 0xA8, 0, 0x1);
  const Bytes big(4096, 0);
  struct Case {
    const uint8_t* data;
    uint32_t size;
    std::string error;
  };
  const Case cases[] = {
      {unsigned_cert.data(), static_cast<uint32_t>(unsigned_cert.size()),
       "Cannot store unsigned certificate with UID of A1A2A3A4A5A6A7A8"},
      {forged.data(), static_cast<uint32_t>(forged.size()),
       "Cannot store unsigned certificate with UID of A1A2A3A4A5A6A7A8"},
      {no_chain.data(), static_cast<uint32_t>(no_chain.size()),
       "Cannot store unsigned certificate with UID of A1A2A3A4A5A6A7A8"},
      {rma.data(), static_cast<uint32_t>(rma.size()), "The certificate flag is 0x00000001, which is not an engineering ccert"},
      {engineering.data(), 535, "data != nullptr && size >= _COMPACT_CERTIFICATE_SIZE_ && size < _4K_SIZE_"},
      {big.data(), 4096, "data != nullptr && size >= _COMPACT_CERTIFICATE_SIZE_ && size < _4K_SIZE_"},
      {nullptr, 600, "data != nullptr && size >= _COMPACT_CERTIFICATE_SIZE_ && size < _4K_SIZE_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::add_ccert_database(c.data, c.size, ""); }), c.error);
  }
  EXPECT_EQ(input.asked(), 0u);
  EXPECT_EQ(rows(), "");

  // The file form wants an existing ".ccert" file.
  const std::string file = write_file("a.ccert", std::string(engineering.begin(), engineering.end()));
  for (const std::string& path : {temp_dir() + "missing.ccert", write_file("a.cert", "x")}) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::add_ccert_database(path, ""); }),
              "ZUL_COMMON::match_extension(file, {\".ccert\"}) && FIO_FILE_SYSTEM::exists(file.c_str())");
  }
  operator_answers("file.user");
  VELMAR_MGR::add_ccert_database(file, "");
  EXPECT_EQ(rows(), "family\tuid\tuser\nBRASKEL\tA1A2A3A4A5A6A7A8\tfile.user\n");
}

TEST_F(CcertStore, CertificatesUpToTheLargestAreReadBack) {
  // The largest certificate the script bridge signs (sizes come in steps of
  // 8 there): its text is far above 4096 characters.
  // An ECDSA signature's length varies from one signing to the next, so a
  // padding that gave 4088 bytes once can give 4096 (refused) the next time.
  Bytes largest;
  size_t padding = 0;
  for (int attempt = 0; largest.size() != 4088; ++attempt) {
    ASSERT_LT(attempt, 64);
    try {
      largest = cert(ccert_db_test::kBraskelRoot, 0xA8, 0, 0x100, padding);
    } catch (const std::runtime_error&) {
      padding -= 8;
      continue;
    }
    ASSERT_LT(largest.size(), 4096u);
    padding += 4088 - static_cast<int64_t>(largest.size());
  }
  add(largest, "big.user");
  EXPECT_EQ(infos(), std::vector<std::string>{"Successfully add ccert"});
  uint32_t size = 0;
  uint8_t* bytes = VELMAR_MGR::read_cert_database("A1A2A3A4A5A6A7A8", false, nullptr, nullptr, &size);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes, bytes + size), largest);
  delete[] bytes;
}

TEST_F(CcertStore, StoredRowsAreCheckedOnTheWayOut) {
  // Rows put in behind the system's back.
  auto put = [&](const std::string& family, const std::string& uid, const std::string& text) {
    bool ran = false;
    EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql({"s/", database, "h", "p", "u", "w", "d", zul_python::cert_sql::kInsert,
                                             family, uid, "u", text},
                                            ran),
              "");
  };
  const Bytes good = cert();
  const std::string hex = ZUL_COMMON::convert_byte_array_to_standard_hex_string(good.data(),
                                                                                static_cast<uint32_t>(good.size()), true);
  put("BRASKEL", "0000000000000001", hex);
  put("CINDERPEAK", "0000000000000002", hex);
  put("BRASKEL", "0000000000000003", hex.substr(1));
  put("BRASKEL", "0000000000000004", std::string(8192, 'A'));
  const std::pair<const char*, std::string> cases[] = {
      {"0000000000000001", "Certificate corrupted (UID -> 0000000000000001): Data in cert shows UID of A1A2A3A4A5A6A7A8"},
      {"0000000000000002", "ZUL_COMMON::compare_strings(words.at(0), {\"HERONDALE\", \"BRASKEL\"})"},
      {"0000000000000003", "Certificate corrupted (UID -> 0000000000000003): the stored text is not hexadecimal"},
      {"0000000000000004", "words.at(2).size() <= 2 * (_4K_SIZE_ - 1)"},
      {"000000000000001", "id.size() == 16"},
      {"00000000000000'1", "id_bytes != nullptr"},
  };
  for (const auto& [uid, error] : cases) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::read_cert_database(uid, false, nullptr, nullptr, nullptr); }), error)
        << uid;
  }
}

TEST_F(CcertStore, ListingPadsTheColumns) {
  bool ran = false;
  for (const auto& [family, uid, user] : {std::tuple{"BRASKEL", "00000000000000A1", "first.last"},
                                          std::tuple{"THIRTEEN_CHAR", "00000000000000A2", "x"},
                                          std::tuple{"FOURTEEN_CHARS", "00000000000000A3", "y"}}) {
    ZUL_PYTHON_MGR::execute_mysql(
        {"s/", database, "h", "p", "u", "w", "d", zul_python::cert_sql::kInsert, family, uid, user, "00"}, ran);
  }
  VELMAR_SETTING_MGR::set_info_offset(2);
  VELMAR_MGR::query_ccert_database();
  const std::vector<std::string> expected = {
      " family       | uid                 | user",
      std::string(71, '-'),
      " BRASKEL      | 00000000000000A1    | first.last",
      " THIRTEEN_CHAR| 00000000000000A2    | x",
      " FOURTEEN_CHARS| 00000000000000A3   | y",
  };
  EXPECT_EQ(infos(), expected);
  for (const auto& record : capture().records()) EXPECT_EQ(record.indentation, 2u) << "at the offset itself";
}

TEST_F(CcertStore, FailedStatementsAreMessagesAndLeaveNoFiles) {
  // No database yet: listing and reading refuse it, name it, and make none.
  uint32_t count = 99;
  std::string error;
  const std::string missing = "the certificate database \"" + database + "\" does not exist";
  EXPECT_FALSE(VELMAR_MGR::query_ccert_database(&count, &error));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(error, missing);
  EXPECT_FALSE(VELMAR_MGR::read_cert_database("A1A2A3A4A5A6A7A8", "", true, nullptr, nullptr, &error));
  EXPECT_EQ(error, missing);
  EXPECT_EQ(errors(), (std::vector<std::string>{"Fail to list ccert", "Fail to read cert"}));
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "db"));

  // An add that the lock refuses makes none either; the first certificate
  // added makes it, with no word about the lookup before.
  capture().clear();
  const Bytes first = cert();
  EXPECT_FALSE(VELMAR_MGR::add_ccert_database(first.data(), static_cast<uint32_t>(first.size()), "", &error));
  EXPECT_EQ(error, "") << "a refusal the messages tell";
  EXPECT_EQ(errors(), std::vector<std::string>{"No mail user name was given: the input ended"});
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "db"));
  input_stream.clear();
  capture().clear();
  add(first, "first.last");
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(infos(), std::vector<std::string>{"Successfully add ccert"});
  EXPECT_EQ(sql_files_left(), 0u);
  EXPECT_EQ(ccert_db_test::mode_of(database), 0600u);
  EXPECT_EQ(ccert_db_test::mode_of(outbox), 0600u);
  EXPECT_TRUE(VELMAR_MGR::query_ccert_database(&count, &error));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(error, "");

  // A database that cannot be opened: every statement answers "-1", and the
  // request ends there, before the operator is asked for anything.
  set_connection(temp_dir() + "db");
  const std::string directory = "the certificate database \"" + temp_dir() + "db\" is a directory";
  capture().clear();
  EXPECT_FALSE(VELMAR_MGR::query_ccert_database(&count, &error));
  EXPECT_EQ(error, directory);
  EXPECT_EQ(errors(), std::vector<std::string>{"Fail to list ccert"});
  EXPECT_TRUE(infos().empty()) << "no rows printed";
  capture().clear();
  const size_t asked = input.asked();
  const Bytes other = cert(ccert_db_test::kBraskelRoot, 0x01);
  EXPECT_FALSE(VELMAR_MGR::add_ccert_database(other.data(), static_cast<uint32_t>(other.size()), "", &error));
  EXPECT_EQ(error, directory);
  EXPECT_EQ(errors(), std::vector<std::string>{"Fail to read cert"});
  EXPECT_EQ(input.asked(), asked);
  EXPECT_EQ(sql_files_left(), 0u);
  capture().clear();
  EXPECT_FALSE(VELMAR_MGR::delete_ccert_database("A1A2A3A4A5A6A7A8", "", &error));
  EXPECT_EQ(error, directory);
  EXPECT_EQ(errors(), std::vector<std::string>{"Fail to read cert"}) << "not \"Cert not found\"";

  // An empty table is listed as such.
  set_connection(database);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM CERT_TABLE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  capture().clear();
  EXPECT_TRUE(VELMAR_MGR::query_ccert_database(&count, &error));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(capture().records().empty());
}

// A database held locked by another operator past the wait: named with the
// database's reason, and nobody is asked for a password.
TEST_F(CcertStore, ALockedDatabaseEndsTheRequestBeforeTheLock) {
  add(cert(), "first.last");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const int saved = ZUL_PYTHON_MGR::set_mysql_busy_timeout(50);
  const std::string locked = "cannot read the certificate database \"" + database + "\": database is locked";
  std::string error;
  EXPECT_FALSE(VELMAR_MGR::query_ccert_database(nullptr, &error));
  EXPECT_EQ(error, locked);
  const size_t asked = input.asked();
  const Bytes other = cert(ccert_db_test::kBraskelRoot, 0x01);
  EXPECT_FALSE(VELMAR_MGR::add_ccert_database(other.data(), static_cast<uint32_t>(other.size()), "", &error));
  EXPECT_EQ(error, locked);
  EXPECT_EQ(input.asked(), asked);
  ZUL_PYTHON_MGR::set_mysql_busy_timeout(saved);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

// Reading writes only the output: never the database (not even through
// -o), and an output cut short keeps its old contents. The file form of
// adding reads only a regular file of a compact certificate's size.
TEST_F(CcertStore, ReadsWriteOnlyTheirOutputAndWriteItWhole) {
  const Bytes stored = cert();
  add(stored, "first.last");
  const std::string before = ccert_db_test::read_text(database);
  ASSERT_EQ(::chmod(database.c_str(), 0400), 0);
  std::string error;
  EXPECT_TRUE(VELMAR_MGR::query_ccert_database(nullptr, &error)) << error;
  const std::string output = write_file("out.ccert", "old output");
  EXPECT_TRUE(VELMAR_MGR::read_cert_database("A1A2A3A4A5A6A7A8", output, false, nullptr, nullptr, &error)) << error;
  EXPECT_EQ(ccert_db_test::read_text(output), std::string(stored.begin(), stored.end()));
  EXPECT_EQ(ccert_db_test::read_text(database), before);

  EXPECT_EQ(internal_error_of([&] {
              VELMAR_MGR::read_cert_database("A1A2A3A4A5A6A7A8", temp_dir() + "db/../db/ccert.sqlite", false, nullptr,
                                             nullptr);
            }),
            "The certificate output " + temp_dir() + "db/../db/ccert.sqlite is the certificate database " + database +
                " itself");
  EXPECT_EQ(ccert_db_test::read_text(database), before);

  write_file("out.ccert", "old output");
  {
    const awkward_files::file_size_limit limit(100);
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_MGR::read_cert_database("A1A2A3A4A5A6A7A8", output, false, nullptr, nullptr);
              }),
              "Cannot write the certificate: cannot write \"" + output + "\": File too large");
  }
  EXPECT_EQ(ccert_db_test::read_text(output), "old output");

  const std::string fifo = temp_dir() + "fifo.ccert";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = write_file("huge.ccert", std::string(5000, 'c'));
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::add_ccert_database(fifo, ""); }),
            "compact certificate \"" + fifo + "\" is not a regular file");
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::add_ccert_database(huge, ""); }),
            "compact certificate \"" + huge + "\" has 5000 bytes, more than the 4095 a compact certificate may have");
}

// An add's SQL file needs the temporary folder: one that cannot take it is
// named with the reason before the operator is asked for anything, and one
// that went away while the password was asked is named the same way then.
TEST_F(CcertStore, AnUnusableTemporaryFolderIsNamed) {
  const Bytes bytes = cert();
  const auto adding = [&] {
    return internal_error_of([&] { VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), ""); });
  };
  const auto refusal = [](const std::string& folder, const std::string& why) {
    return "Cannot make the request's SQL file in the temporary folder \"" + folder + "\" (TMPDIR): " + why;
  };
  const std::string plain = write_file("plain", "x");
  const std::pair<std::string, std::string> folders[] = {
      {temp_dir() + "nonexistent", "No such file or directory"},
      {plain, "Not a directory"},
  };
  for (const auto& [folder, why] : folders) {
    ::setenv("TMPDIR", folder.c_str(), 1);
    EXPECT_EQ(adding(), refusal(folder + "/", why));
  }
  EXPECT_EQ(input.asked(), 0u);
  EXPECT_EQ(ccert_db_test::read_text(outbox), "") << "no password mailed";

  const std::string going = temp_dir() + "going/";
  std::filesystem::create_directories(going);
  ::setenv("TMPDIR", going.c_str(), 1);
  input.add_word("first.last");
  input.add([&] {
    std::filesystem::remove_all(going);
    return mailed_password();
  });
  EXPECT_EQ(adding(), refusal(going, "No such file or directory"));
  EXPECT_EQ(rows(), "");
}

// Two adds of one UID that both passed the lookup: the one that stores
// second is told as the lookup would have told it (the same bytes are fine,
// others are the duplicate's error), and the row stored first stays.
TEST_F(CcertStore, AnAddThatLosesARaceForItsUidIsADuplicate) {
  const Bytes mine = cert();
  const Bytes other = cert(ccert_db_test::kBraskelRoot, 0xA8, 7);
  const struct {
    std::string what;
    const Bytes* stored_meanwhile;
    bool first;  // the database is made by the race's winner
    bool result;
    std::vector<std::string> infos;
    std::vector<std::string> errors;
  } cases[] = {
      {"the same bytes", &mine, false, true,
       {"Duplicated cert. Skip adding the cert into database, but it is OK since certificate contents are identical"},
       {}},
      {"other bytes", &other, false, false, {},
       {"Duplicated cert. Skip adding the cert into database, you need to delete the exisiting cert first, in order "
        "to add a new one"}},
      {"other bytes, both first adds", &other, true, false, {},
       {"Duplicated cert. Skip adding the cert into database, you need to delete the exisiting cert first, in order "
        "to add a new one"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(temp_dir() + "db");
    if (!row.first) add(cert(ccert_db_test::kBraskelRoot, 0x01), "first.last");
    input.add_word("first.last");
    input.add([&] {
      now += 5 * kSecond;
      bool ran = false;
      EXPECT_EQ(ZUL_PYTHON_MGR::execute_mysql(
                    {"s/", database, "h", "p", "u", "w", "d", zul_python::cert_sql::kInsert, "BRASKEL",
                     "A1A2A3A4A5A6A7A8", "winner",
                     ZUL_COMMON::convert_byte_array_to_standard_hex_string(
                         row.stored_meanwhile->data(), static_cast<uint32_t>(row.stored_meanwhile->size()), true)},
                    ran),
                "");
      return mailed_password();
    });
    capture().clear();
    bool already = false;
    std::string error;
    EXPECT_EQ(VELMAR_MGR::add_ccert_database(mine.data(), static_cast<uint32_t>(mine.size()), "", &error, &already),
              row.result);
    EXPECT_EQ(already, row.result);
    EXPECT_EQ(error, "");
    EXPECT_EQ(infos(), row.infos);
    EXPECT_EQ(errors(), row.errors);
    EXPECT_NE(rows().find("\tA1A2A3A4A5A6A7A8\twinner\n"), std::string::npos) << rows();
  }
}

// The temporary folder must be searchable too, not only writable: one its
// user may write but not search (mode 0600) is refused before the password
// is mailed. Root may search any folder, so this runs as an unprivileged
// account in a child process, or is skipped where there is none.
TEST_F(CcertStore, ATemporaryFolderThatCannotBeSearchedIsRefusedBeforeThePassword) {
  const Bytes bytes = cert();
  const std::string unsearchable = temp_dir() + "unsearchable";
  std::filesystem::create_directory(unsearchable);
  const auto adding = [&] {
    ::setenv("TMPDIR", unsearchable.c_str(), 1);
    ::chmod(unsearchable.c_str(), 0600);
    input.add_word("first.last");
    input.add([this] { return mailed_password(); });
    const std::string failed = internal_error_of(
        [&] { VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), ""); });
    const std::string expected = "Cannot make the request's SQL file in the temporary folder \"" + unsearchable +
                                 "/\" (TMPDIR): Permission denied";
    if (failed != expected) return "refused with \"" + failed + "\"";
    if (input.asked() != 0) return std::string("the operator was asked");
    if (!ccert_db_test::read_text(outbox).empty()) return std::string("a password was mailed");
    return std::string();
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(adding(), "");
    return;
  }
  constexpr uid_t kNobody = 65534;
  const std::string kUnreachable = "unreachable";
  if (::getpwuid(kNobody) == nullptr) GTEST_SKIP() << "no unprivileged account";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Everything the add touches becomes the account's, then the account it runs as.
    ::close(report[0]);
    std::error_code ec;
    ::chown(temp_dir().c_str(), kNobody, kNobody);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_dir(), ec)) {
      ::lchown(entry.path().c_str(), kNobody, kNobody);
    }
    std::string failure;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      failure = "cannot become uid 65534";
    } else if (::access(temp_dir().c_str(), X_OK) != 0) {
      failure = kUnreachable;  // a folder above it is closed to the account
    } else {
      failure = adding();
    }
    if (::write(report[1], failure.data(), failure.size()) < 0) failure.clear();
    ::_exit(0);
  }
  ::close(report[1]);
  std::string failure;
  for (char buffer[512];;) {
    const ssize_t n = ::read(report[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    failure.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (failure == kUnreachable) GTEST_SKIP() << "the test's folder " << temp_dir() << " is closed to uid 65534";
  EXPECT_EQ(failure, "");
}

TEST_F(CcertStore, ConnectionSettings) {
  // The bundled installation's value decodes to the six fields.
  cfg_clear_values();
  const std::string bundled = ZUL_COMMON_SECURITY::decode_string_data_string(cfg_get_value("VELMAR_CCERT_DB_CONNECTION"));
  EXPECT_EQ(ZUL_COMMON::split_string(bundled, ",").size(), 6u) << bundled;

  const std::pair<std::string, std::string> cases[] = {
      {"", "Setting VELMAR_CCERT_DB_CONNECTION (the encoded connection text of the engineering certificate database) "
           "is not set"},
      {"plain,text,is,not,encoded,here", "dummy != nullptr"},
      {ZUL_COMMON_SECURITY::encode_string_data_string("a,b,c,d,e"), "sql_info.size() == 6"},
      {ZUL_COMMON_SECURITY::encode_string_data_string(std::string("a,b,c,d,e,f\0g", 13)),
       "size > 0 && size == DWORD(string.size())"},
  };
  for (const auto& [value, error] : cases) {
    cfg_set_value("VELMAR_CCERT_DB_CONNECTION", value);
    EXPECT_EQ(internal_error_of([] { VELMAR_MGR::query_ccert_database(); }), error);
  }
}

}  // namespace
