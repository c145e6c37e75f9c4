// velmar_mgr_ccert_database: the VELMAR_MGR members that add, read, delete
// and list the rows of the engineering compact-certificate database (its
// console, messages and root-key settings: analysis/velmar_ccert_database). Table
// CERT_TABLE holds one row per device UID: family ("HERONDALE" or
// "BRASKEL"), UID (16 upper-case hexadecimal digits), owner (the mail user
// name given at the lock) and the certificate as upper-case hexadecimal
// text. Every statement goes to the script bridge
// (ZUL_PYTHON_MGR::execute_mysql) with the installation's connection fields
// and its values as bound parameters, never inside SQL text. Reading and
// listing never create the database (the first certificate added does);
// when a statement cannot run, the entry points hand the bridge's reason
// (the database file and the database's own text) to their caller besides
// printing their messages.
//
// Installation settings (velmar.ini; the connection may also come from a
// host value or the environment; the root user and the root keys only from
// velmar.ini, since they decide who may change the database and what it
// accepts):
//   VELMAR_CCERT_DB_CONNECTION     encoded text (ZUL_COMMON_SECURITY string
//                                  form) of six comma-separated connection
//                                  fields; the first names the database file
//   VELMAR_CCERT_DB_ROOT_USER      encoded text of the root user's name, who
//                                  may delete any row; none when unset
//   VELMAR_CCERT_DB_HERONDALE_ROOT_KEY, VELMAR_CCERT_DB_BRASKEL_ROOT_KEY
//                                  each family's expected engineering
//                                  root-key value: 16 words of 8 hexadecimal
//                                  digits, laid out little-endian
#include "velmar/api/velmar_mgr.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_ccert_database.h"
#include "velmar/core/velmar.h"
#include "velmar/core/velmar_common.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_common_access.h"
#include "zul_python.h"
#include "velmar/core/velmar_unit.h"

namespace {

using namespace velmar::ccert_database;

constexpr uint32_t kCompactCertificateSize = 536;  // the smallest compact certificate
constexpr uint32_t kRootKeyField = 144;            // engineering root-key field of a compact certificate
constexpr uint32_t kRootKeyBytes = 64;
constexpr size_t kLongestCertText = 2 * (_4K_SIZE_ - 1);  // the hex text of the largest certificate
constexpr size_t kPasswordLength = 32;
// Kept as written: a password typed up to just under 121 seconds after the prompt passes.
constexpr uint64_t kPasswordWindow = 120999999999ull;
constexpr size_t kRuleWidth = 71;

const char* const kConnectionSetting = "VELMAR_CCERT_DB_CONNECTION";
const char* const kRootUserSetting = "VELMAR_CCERT_DB_ROOT_USER";
// The families a certificate can belong to, in the order they are tried.
const std::pair<const char*, const char*> kFamilyRootKeys[] = {
    {"HERONDALE", "VELMAR_CCERT_DB_HERONDALE_ROOT_KEY"},
    {"BRASKEL", "VELMAR_CCERT_DB_BRASKEL_ROOT_KEY"},
};

// Wipes texts that held a one-time password when the scope ends.
class wipe_on_exit {
 public:
  explicit wipe_on_exit(std::initializer_list<std::string*> texts) : m_texts(texts) {}
  ~wipe_on_exit() {
    for (std::string* text : m_texts) OPENSSL_cleanse(text->data(), text->size());
  }
  wipe_on_exit(const wipe_on_exit&) = delete;
  wipe_on_exit& operator=(const wipe_on_exit&) = delete;

 private:
  std::vector<std::string*> m_texts;
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Line feeds for every CR LF pair.
std::string without_carriage_returns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Runs one request at the script bridge; `ran` tells whether it ran, and
// `failure` says why a "-1" came back.
std::string run_bridge(const std::vector<std::string>& request, bool& ran, ZUL_PYTHON_MGR::mysql_failure& failure) {
  ran = false;
  return ZUL_PYTHON_MGR::execute_mysql(request, ran, &failure);
}

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Runs a request that changes the database (an insert or a delete), which
// answers nothing when it worked: says the outcome with the operation's
// texts, and gives the bridge's reason in `error` when it could not run.
// `unmatched` is said when a delete found its row changed.
// `committed` runs once the change is made, with the signals still held.
// `duplicate` (may be empty) tells an insert that found its UID stored.
bool run_change(const std::vector<std::string>& request, const char* failed, const char* answered,
                const char* done, std::string* error, const std::string& unmatched = std::string(),
                const std::function<void()>& committed = {}, const std::function<bool()>& duplicate = {}) {
  bool ran = false;
  ZUL_PYTHON_MGR::mysql_failure failure;
  const std::string result = ZUL_PYTHON_MGR::execute_mysql(request, ran, &failure, committed);
  if (!ran) {
    set_error(error, failure.text);
    return false;
  }
  if (result == "-1" && failure.unmatched) {
    say_error(unmatched);
    return false;
  }
  if (result == "-1" && failure.duplicate && duplicate) return duplicate();
  if (result == "-1") {
    say_error(failed);
    set_error(error, failure.text);
    return false;
  }
  if (!result.empty()) {
    say_error(MEM_DETAIL::stl_raw_sprintf(answered, result.c_str()));
    return false;
  }
  say_info(done);
  return true;
}

// Why the request's SQL file cannot be made in the temporary folder, or
// nothing; `cause` is the errno of the failed attempt.
std::string sql_file_refusal(int cause) {
  return MEM_DETAIL::stl_raw_sprintf("Cannot make the request's SQL file in the temporary folder \"%s\" (TMPDIR): %s",
                                     gen_get_temp_path().c_str(), std::strerror(cause));
}

// Checks, before the operator is asked for anything, that the SQL file of an
// INSERT can be made: a folder that may be written and searched. (The
// folder's path ends in '/', so a file that is not a folder is ENOTDIR.)
void check_sql_folder() {
  const int cause = ::access(gen_get_temp_path().c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  VELMAR_CHECK_F(cause == 0, "%s", sql_file_refusal(cause).c_str());
}

// A certificate read from the database is never written over the database file itself.
void check_output(const std::string& output, const std::string& database) {
  VELMAR_CHECK_F(!FIO_FILE_SYSTEM::same_file(output, database),
                 "The certificate output %s is the certificate database %s itself", output.c_str(), database.c_str());
}

// Writes a certificate read from the database to `output`.
void write_certificate(const std::string& output, const uint8_t* cert, uint32_t size, const std::string& database) {
  check_output(output, database);
  const std::string written = fio_write_file_atomically(output, cert, size);
  VELMAR_CHECK_F(written.empty(), "Cannot write the certificate: %s", written.c_str());
}

// What an add says of a certificate whose UID has one stored: nothing is
// added; the same bytes are fine (true, `stored_already` set), others an error.
bool stored_before(const uint8_t* stored, uint32_t stored_size, const uint8_t* data, uint32_t size,
                   bool* stored_already) {
  if (stored_size == size && std::memcmp(stored, data, size) == 0) {
    say_info("Duplicated cert. Skip adding the cert into database, but it is OK since certificate contents are "
             "identical");
    if (stored_already != nullptr) *stored_already = true;
    return true;
  }
  say_error("Duplicated cert. Skip adding the cert into database, you need to delete the exisiting cert first, "
            "in order to add a new one");
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Private steps.

std::vector<std::string> VELMAR_MGR::get_ccert_database_settings() {
  const std::string encoded = cfg_get_value(kConnectionSetting);
  VELMAR_CHECK_F(!encoded.empty(),
                 "Setting %s (the encoded connection text of the engineering certificate database) is not set",
                 kConnectionSetting);
  std::string plain = ZUL_COMMON_SECURITY::decode_string_data_string(encoded);
  wipe_on_exit wipe{&plain};
  VELMAR_CHECK(!plain.empty(), "dummy != nullptr");
  VELMAR_CHECK(plain.size() > 0 && plain.size() == std::strlen(plain.c_str()),
               "size > 0 && size == DWORD(string.size())");
  std::vector<std::string> settings = ZUL_COMMON::split_string(plain, ",");
  VELMAR_CHECK(settings.size() == 6, "sql_info.size() == 6");
  settings.insert(settings.begin(),
                  MEM_DETAIL::stl_raw_sprintf("%s/mysql/", ZUL_COMMON::zul_get_unshipped_programmer().c_str()));
  return settings;
}

std::string VELMAR_MGR::write_sql_file(const std::string& statement) {
  // Made by mkstemps with mode 0600 under a name of its own; opened again to
  // write. The caller's FIO_TEMPORARY_FILE holds the signals until it tracks
  // the file, so a handler never finds it made but untracked.
  const std::string path = gen_create_temp_file_with_extension(gen_get_temp_path(), "SQL", "sql");
  if (path.empty()) return path;
  FILE* output = FIO_FILE_SYSTEM::fopen(path, "w");
  if (output == nullptr) {
    FIO_FILE_SYSTEM::remove(path);
    VELMAR_FAIL("output != nullptr");
  }
  const bool written = std::fputs(statement.c_str(), output) >= 0;
  const bool closed = std::fclose(output) == 0;
  if (!written || !closed) {
    FIO_FILE_SYSTEM::remove(path);
    VELMAR_FAIL_F("Cannot write the SQL file %s", path.c_str());
  }
  return path;
}

uint8_t* VELMAR_MGR::convert_uid_to_bytes(std::string& uid) {
  VELMAR_CHECK(uid.size() == 16, "id.size() == 16");
  uid = MEM_DETAIL::stl_toupper(uid);
  for (char c : uid) {
    if (!is_hex_digit(c)) return nullptr;
  }
  return ZUL_COMMON::convert_standard_hex_string_to_byte_array(uid, 8);
}

void VELMAR_MGR::print_ccert_row(const std::string& first, const std::string& second, const std::string& third) {
  say(0, 0, ccert_row(first, second, third));
}

bool VELMAR_MGR::check_ccert_database_access(std::string& owner, std::string uid) {
  uid = MEM_DETAIL::stl_toupper(uid);
  std::ostream& out = console_out();
  out << "Enter your Kavro email user name, the part before the mail domain (for example first_name.last_name) : "
      << std::flush;
  // The whole line: "first last" is no user name, not "first".
  const std::string email = read_line(kLongestUserName);
  // Only the end of the input leaves no word: a refusal, not a failed check.
  if (email.empty()) {
    out << "\n" << std::flush;
    say_error("No mail user name was given: the input ended");
    return false;
  }
  if (!is_user_name(email)) {
    say_error("The mail user name must be 1 to 64 characters of A-Z, a-z, 0-9, '.', '_' and '-'");
    return false;
  }
  const bool adding = owner.empty();
  if (!adding && owner != email) {
    std::string root = ZUL_COMMON_SECURITY::decode_string_data_string(cfg_get_installation_value(kRootUserSetting));
    if (!root.empty() && root == email) {
      out << "\n" << std::flush;
      say_warning("This is root user");
    } else {
      say_error(MEM_DETAIL::stl_raw_sprintf(
          "Engineering cert with UID %s is belong to %s, you (%s) are not allowed to delete it", uid.c_str(),
          owner.c_str(), email.c_str()));
      return false;
    }
  }
  out << "\nPassword will be sent to your Kavro email address" << std::flush;

  const uint64_t seed_time = ZUL_COMMON::get_nano_time();
  const std::string seed =
      MEM_DETAIL::stl_raw_sprintf("Email: %s, ID: %s, Time: %d%d", email.c_str(), uid.c_str(),
                                  static_cast<int32_t>(seed_time >> 32), static_cast<int32_t>(seed_time));
  std::string password =
      ZUL_COMMON_SECURITY::gen_password(seed, static_cast<uint32_t>(seed_time >> 16), kPasswordLength, true, true, true);
  std::string mail;
  std::string typed;
  wipe_on_exit wipe{&password, &mail, &typed};
  VELMAR_CHECK(password.size() == kPasswordLength, "password.size() == 32");
  mail = MEM_DETAIL::stl_raw_sprintf(
      "You are about to %s engineering cert with UID of %s %s database. Password is \"%s\", which is valid for 2mins",
      adding ? "add" : "delete", uid.c_str(), adding ? "into" : "from", password.c_str());
  std::string unsent;
  if (!ZUL_COMMON::send_auto_email_file({ZUL_COMMON_INI_EMAIL_ADDR_ENUM_SENDER, ZUL_COMMON_INI_EMAIL_ADDR_ENUM_REPLY_TO,
                                         ZUL_COMMON_INI_EMAIL_ADDR_ENUM_SECURITY_OFFICERS},
                                        "Password to modify Engineering Compact Cert database", mail, false, "",
                                        {email}, {}, &unsent)) {
    out << "\n" << std::flush;  // the line above ends without one
    say_error("Fail to send the password" + (unsent.empty() ? std::string() : ": " + unsent));
    return false;
  }

  const uint64_t start = ZUL_COMMON::get_nano_time();
  out << "\nEnter password (within 2mins) :\n" << std::flush;
  typed = read_secret_word(kPasswordLength);
  const uint64_t answered = ZUL_COMMON::get_nano_time();
  if (typed.size() != password.size() || CRYPTO_memcmp(typed.data(), password.data(), password.size()) != 0) {
    say_error("Invalid password");
    return false;
  }
  if (answered - start > kPasswordWindow) {
    say_error("Password has expired");
    return false;
  }
  owner = email;
  return true;
}

// ---------------------------------------------------------------------------
// Entry points.

bool VELMAR_MGR::add_ccert_database(const uint8_t* data, uint32_t size, const std::string& /*user*/,
                                    std::string* error, bool* stored_already) {
  set_error(error, std::string());
  if (stored_already != nullptr) *stored_already = false;
  VELMAR_CHECK(data != nullptr && size >= kCompactCertificateSize && size < _4K_SIZE_,
               "data != nullptr && size >= _COMPACT_CERTIFICATE_SIZE_ && size < _4K_SIZE_");
  VELMAR_CERT_INFO cert_info;
  VELMAR_BITSTREAM_ANALYZER::analyze_ccert(data, size, "braskel", cert_info, true);
  VELMAR_CHECK(cert_info.uid.size() == 16, "cert_info.uid.size() == 16");
  VELMAR_CHECK_F(cert_info.cert_name == "ENGINEERING", "The certificate flag is 0x%08X, which is not an engineering ccert",
                 cert_info.flag);
  VELMAR_CHECK(cert_info.ccert, "Cannot store non compact certificate format engineering ccert");
  VELMAR_CHECK_F(cert_info.is_signed, "Cannot store unsigned certificate with UID of %s", cert_info.uid.c_str());

  // The family whose expected root-key value the certificate carries.
  std::vector<std::pair<std::string, std::string>> families;
  for (const auto& [family, setting] : kFamilyRootKeys) families.emplace_back(family, expected_root_key(family, setting));
  const std::string root_key =
      ZUL_COMMON::convert_byte_array_to_standard_hex_string(data + kRootKeyField, kRootKeyBytes, true, false);
  std::string family;
  for (const auto& [name, expected] : families) {
    if (root_key == expected) {
      family = name;
      break;
    }
  }
  VELMAR_CHECK(!family.empty(), "Cannot store certificate because root hash does not match any family");

  // A database that does not exist yet holds nothing; the INSERT makes it.
  // One that cannot be read ends the request before the operator is asked
  // for anything.
  uint32_t stored_size = 0;
  bool missing = false;
  std::string lookup_error;
  std::unique_ptr<uint8_t[]> stored(
      read_stored_cert(cert_info.uid, false, nullptr, nullptr, &stored_size, &lookup_error, &missing, nullptr));
  if (!stored && !lookup_error.empty() && !missing) {
    set_error(error, lookup_error);
    return false;
  }
  if (stored) return stored_before(stored.get(), stored_size, data, size, stored_already);

  // Refused now rather than after the operator typed the password.
  check_sql_folder();
  std::string username;
  if (!check_ccert_database_access(username, cert_info.uid)) return false;
  VELMAR_CHECK(username.size(), "username.size()");

  std::vector<std::string> request = get_ccert_database_settings();
  // Made, written and tracked as one step, and removed however the request
  // ends, by an ending signal's handler too. The folder is checked again
  // here: it may have changed while the password was asked.
  int cause = 0;
  const FIO_TEMPORARY_FILE sql_file([&cause] {
    std::string path = write_sql_file(zul_python::cert_sql::kInsert);
    if (path.empty()) cause = errno;
    return path;
  });
  VELMAR_CHECK_F(sql_file.path().size(), "%s", sql_file_refusal(cause).c_str());
  request.push_back(sql_file.path());
  request.push_back(family);
  request.push_back(cert_info.uid);
  request.push_back(username);
  request.push_back(ZUL_COMMON::convert_byte_array_to_standard_hex_string(data, size, true, false));
  // Another add of the UID that passed its lookup too and stored first: told
  // as the lookup would have told it.
  const auto raced = [&] {
    std::unique_ptr<uint8_t[]> now_stored(
        read_stored_cert(cert_info.uid, false, nullptr, nullptr, &stored_size, error, nullptr, nullptr));
    if (!now_stored) {
      say_error("Fail to add ccert");
      return false;
    }
    return stored_before(now_stored.get(), stored_size, data, size, stored_already);
  };
  return run_change(request, "Fail to add ccert", "Fail to add ccert with respond: %s", "Successfully add ccert", error,
                    std::string(), {}, raced);
}

bool VELMAR_MGR::add_ccert_database(const std::string& file, const std::string& user, std::string* error,
                                    bool* stored_already) {
  VELMAR_CHECK(ZUL_COMMON::match_extension(file, {".ccert"}) && FIO_FILE_SYSTEM::exists(file.c_str()),
               "ZUL_COMMON::match_extension(file, {\".ccert\"}) && FIO_FILE_SYSTEM::exists(file.c_str())");
  // Read only as a regular file within the largest certificate's size: a
  // FIFO or a huge file is refused before a byte is read.
  std::vector<uint8_t> data;
  const std::string reason = FIO_FILE_SYSTEM::read_file(file, _4K_SIZE_ - 1, "compact certificate", data);
  VELMAR_CHECK_F(reason.empty(), "%s", reason.c_str());
  return add_ccert_database(data.data(), static_cast<uint32_t>(data.size()), user, error, stored_already);
}

uint8_t* VELMAR_MGR::read_cert_database(std::string id, bool verbose, std::string* family, std::string* user,
                                        uint32_t* size, std::string* error) {
  return read_stored_cert(std::move(id), verbose, family, user, size, error, nullptr, nullptr);
}

uint8_t* VELMAR_MGR::read_stored_cert(std::string id, bool verbose, std::string* family, std::string* user,
                                      uint32_t* size, std::string* error, bool* missing, std::string* stored_text) {
  set_error(error, std::string());
  if (missing != nullptr) *missing = false;
  VELMAR_CHECK(id.size() == 16, "id.size() == 16");
  std::unique_ptr<uint8_t[]> id_bytes(convert_uid_to_bytes(id));
  VELMAR_CHECK(id_bytes != nullptr, "id_bytes != nullptr");

  std::vector<std::string> request = get_ccert_database_settings();
  request.push_back(zul_python::cert_sql::kSelectByUid);
  request.push_back(id);
  bool ran = false;
  ZUL_PYTHON_MGR::mysql_failure failure;
  const std::string result = run_bridge(request, ran, failure);
  if (!ran) {
    set_error(error, failure.text);
    return nullptr;
  }
  if (result == "-1") {
    set_error(error, failure.text);
    // A caller that asks about a missing database (adding, which looks a
    // UID up in a database that may not exist yet) handles it quietly.
    if (missing != nullptr && failure.missing) {
      *missing = true;
    } else {
      say_error("Fail to read cert");
    }
    return nullptr;
  }
  if (result.empty()) {
    if (verbose) say_error("Cert not found");
    return nullptr;
  }
  const std::vector<std::string> strings = ZUL_COMMON::split_string(without_carriage_returns(result), "\n");
  VELMAR_CHECK(strings.size() == 2 && strings.at(0) == "family\tuser\tcert",
               "strings.size() == 2 && strings.at(0) == \"family\\tuser\\tcert\"");
  const std::vector<std::string> words = ZUL_COMMON::split_string(strings.at(1), "\t");
  VELMAR_CHECK(words.size() == 3, "words.size() == 3");
  VELMAR_CHECK(ZUL_COMMON::compare_strings(words.at(0), {"HERONDALE", "BRASKEL"}),
               "ZUL_COMMON::compare_strings(words.at(0), {\"HERONDALE\", \"BRASKEL\"})");
  VELMAR_CHECK(words.at(1).size(), "words.at(1).size()");
  // The hex text of a certificate of up to 4095 bytes.
  VELMAR_CHECK(words.at(2).size() <= kLongestCertText, "words.at(2).size() <= 2 * (_4K_SIZE_ - 1)");
  uint32_t cert_size = 0;
  std::unique_ptr<uint8_t[]> cert(
      ZUL_COMMON::convert_standard_hex_string_to_byte_array(words.at(2), 0xFFFFFFFF, &cert_size));
  VELMAR_CHECK_F(cert != nullptr, "Certificate corrupted (UID -> %s): the stored text is not hexadecimal", id.c_str());
  if (verbose) {
    say_info(MEM_DETAIL::stl_raw_sprintf("Successfully read cert (family: %s, user: %s, size: %d)",
                                         words.at(0).c_str(), words.at(1).c_str(), static_cast<int>(cert_size)));
  }

  VELMAR_CERT_INFO cert_info;
  VELMAR_BITSTREAM_ANALYZER::analyze_ccert(cert.get(), cert_size, "braskel", cert_info, true);
  VELMAR_CHECK(cert_info.uid.size() == 16, "cert_info.uid.size() == 16");
  VELMAR_CHECK_F(cert_info.uid == id, "Certificate corrupted (UID -> %s): Data in cert shows UID of %s", id.c_str(),
                 cert_info.uid.c_str());
  VELMAR_CHECK_F(cert_info.cert_name == "ENGINEERING", "The certificate flag is 0x%08X, which is not an engineering cert",
                 cert_info.flag);
  VELMAR_CHECK_F(cert_info.is_signed, "Certificate corrupted (UID -> %s): Impossible unsigned certificate being stored",
                 id.c_str());

  if (family != nullptr) *family = words.at(0);
  if (user != nullptr) *user = words.at(1);
  if (size != nullptr) *size = cert_size;
  if (stored_text != nullptr) *stored_text = words.at(2);
  return cert.release();
}

bool VELMAR_MGR::read_cert_database(std::string id, const std::string& output, bool verbose, std::string* family,
                                    std::string* user, std::string* error) {
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> cert(read_cert_database(id, verbose, family, user, &size, error));
  if (!cert) return false;
  if (!output.empty()) {
    write_certificate(output, cert.get(), size, ZUL_PYTHON_MGR::mysql_database_file(get_ccert_database_settings()));
  }
  return true;
}

bool VELMAR_MGR::delete_ccert_database(std::string id, const std::string& output, std::string* error) {
  std::string owner;
  std::string stored_text;
  std::string reason;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> cert(
      read_stored_cert(id, false, nullptr, &owner, &size, &reason, nullptr, &stored_text));
  if (!cert) {
    // A database that could not be read has said so already.
    set_error(error, reason);
    if (reason.empty()) say_error("Cert not found");
    return false;
  }
  std::vector<std::string> request = get_ccert_database_settings();
  const std::string database = ZUL_PYTHON_MGR::mysql_database_file(request);
  // What needs no password is refused before it is asked.
  if (!output.empty()) check_output(output, database);
  VELMAR_CHECK(owner.size(), "user.size()");
  std::string user = owner;
  if (!check_ccert_database_access(user, id)) return false;

  std::unique_ptr<uint8_t[]> id_bytes(convert_uid_to_bytes(id));
  VELMAR_CHECK(id_bytes != nullptr, "id_bytes != nullptr");
  // The copy is made only now that the lock said yes, whole and flushed
  // beside the output before the row goes, and put in place once the
  // delete is committed (with the signals still held, so that no ending
  // signal removes it between the two); a delete refused or failed removes
  // it and leaves the output as it was.
  FIO_ATOMIC_FILE copy;
  if (!output.empty()) {
    check_output(output, database);
    std::string written = copy.open(output);
    if (written.empty()) written = copy.write(cert.get(), size);
    if (written.empty()) written = copy.flush();
    VELMAR_CHECK_F(written.empty(), "Cannot write the certificate: %s", written.c_str());
  }
  std::string unplaced;
  std::string kept;
  const auto put_in_place = [&] {
    if (!output.empty()) unplaced = copy.commit_keeping(kept);
  };
  // Only the row the lock checked and the copy holds: one that another
  // operator deleted, added or replaced while the password was asked stays.
  request.push_back(zul_python::cert_sql::kDelete);
  request.push_back(id);
  request.push_back(owner);
  request.push_back(stored_text);
  const bool deleted =
      run_change(request, "Fail to delete cert", "Fail to delete cert respond: %s", "Successfully delete cert", error,
                 MEM_DETAIL::stl_raw_sprintf("The certificate with UID %s changed while the password was asked: "
                                             "nothing was deleted",
                                             id.c_str()),
                 put_in_place);
  // The row is gone: its copy must not be.
  if (!unplaced.empty()) {
    const std::string where = kept.empty() ? std::string() : "; the copy is kept as \"" + kept + "\"";
    VELMAR_FAIL_F("The certificate with UID %s was deleted, but its copy could not be put in place: %s%s", id.c_str(),
                  unplaced.c_str(), where.c_str());
  }
  return deleted;
}

bool VELMAR_MGR::query_ccert_database(uint32_t* count, std::string* error, std::vector<std::string>* table) {
  set_error(error, std::string());
  if (count != nullptr) *count = 0;
  std::vector<std::string> request = get_ccert_database_settings();
  request.push_back(zul_python::cert_sql::kSelectAll);
  bool ran = false;
  ZUL_PYTHON_MGR::mysql_failure failure;
  const std::string result = run_bridge(request, ran, failure);
  if (!ran) {
    set_error(error, failure.text);
    return false;
  }
  if (result.empty()) return true;
  if (result == "-1") {
    say_error("Fail to list ccert");
    set_error(error, failure.text);
    return false;
  }
  const std::vector<std::string> lines = ZUL_COMMON::split_string(without_carriage_returns(result), "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    VELMAR_CHECK(line.size(), "line.size()");
    const std::vector<std::string> words = ZUL_COMMON::split_string(line, "\t");
    VELMAR_CHECK(words.size() == 3, "words.size() == 3");
    if (i == 0) {
      VELMAR_CHECK_F(words[0] == "family", "Expect 1st line 1st word is \"family\", but found \"%s\"", words[0].c_str());
      VELMAR_CHECK_F(words[1] == "uid", "Expect 1st line 2nd word is \"uid\", but found \"%s\"", words[1].c_str());
      VELMAR_CHECK_F(words[2] == "user", "Expect 1st line 3rd word is \"user\", but found \"%s\"", words[2].c_str());
    }
    if (table != nullptr) {
      table->push_back(ccert_row(words[0], words[1], words[2]));
      if (i == 0) table->push_back(std::string(kRuleWidth, '-'));
      continue;
    }
    print_ccert_row(words[0], words[1], words[2]);
    if (i == 0) say(0, 0, std::string(kRuleWidth, '-'));
  }
  if (count != nullptr && !lines.empty()) *count = static_cast<uint32_t>(lines.size() - 1);
  return true;
}
