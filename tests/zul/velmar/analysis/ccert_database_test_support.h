// Test installation of the engineering certificate database: a database
// file, an outbox (named by the installation's velmar.ini, the only place
// that may name it) and a temporary folder of the test's own, each family's
// root-key value (the installation's too), a clock the test moves, and an operator whose answers are
// scripted (the password is read from the outbox when it is asked for).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <tuple>
#include <vector>

#include "bytes.h"
#include "ccert_test_support.h"
#include "velmar/analysis/velmar_ccert_database.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"
#include "zul_common_access.h"
#include "zul_python.h"

namespace ccert_db_test {

using Bytes = std::vector<uint8_t>;

// Root-key fill bytes of the test installation's families.
constexpr uint8_t kBraskelRoot = 0x5C;
constexpr uint8_t kHerondaleRoot = 0x4E;
constexpr uint64_t kSecond = 1000000000ull;

// An input stream whose every answer is made when the reader asks for it.
class scripted_input : public std::streambuf {
 public:
  void add(std::function<std::string()> answer) { m_answers.push_back(std::move(answer)); }
  void add_word(const std::string& word) {
    m_answers.push_back([word] { return word; });
  }
  size_t asked() const { return m_next; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_next >= m_answers.size()) return traits_type::eof();
    m_buffer = m_answers[m_next++]() + "\n";
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + m_buffer.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::function<std::string()>> m_answers;
  size_t m_next = 0;
  std::string m_buffer;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline unsigned mode_of(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0xFFFF;
}

// 16 words of the fill byte, in the settings' form.
inline std::string root_key_words(uint8_t fill) {
  std::string text;
  for (int i = 0; i < 16; ++i) {
    char word[16];
    std::snprintf(word, sizeof(word), "%s%02X%02X%02X%02X", i == 0 ? "" : " ", fill, fill, fill, fill);
    text += word;
  }
  return text;
}

class CcertDatabaseTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_standalone_exe(true);
    VELMAR_SETTING_MGR::set_test_assertion(true);  // internal errors end the test's call, not the process
    pem = temp_dir() + "key.pem";
    ccert_test::write_pem_key(pem);
    database = temp_dir() + "db/ccert.sqlite";
    outbox = temp_dir() + "outbox";
    sql_folder = temp_dir() + "tmp/";
    std::filesystem::create_directories(sql_folder);
    const char* tmpdir = std::getenv("TMPDIR");
    had_tmpdir = tmpdir != nullptr;
    if (had_tmpdir) saved_tmpdir = tmpdir;
    ::setenv("TMPDIR", sql_folder.c_str(), 1);
    set_connection(database);
    use_ccert_installation({});
    zul_common_set_nano_clock([this] { return now; });
    input_stream.rdbuf(&input);
    velmar::ccert_database::set_console(&input_stream, &console);
  }
  void TearDown() override {
    velmar::ccert_database::set_console(nullptr, nullptr);
    zul_common_set_nano_clock({});
    if (had_tmpdir) {
      ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    VelmarTest::TearDown();
  }

  // The test installation: its outbox, each family's root-key value (which
  // only velmar.ini may give), and `more` (a setting named again replaces
  // the one before).
  void use_ccert_installation(const std::vector<std::pair<std::string, std::string>>& more) {
    std::vector<std::pair<std::string, std::string>> settings = {
        {"VELMAR_MAIL_OUTBOX", outbox},
        {"VELMAR_CCERT_DB_BRASKEL_ROOT_KEY", root_key_words(kBraskelRoot)},
        {"VELMAR_CCERT_DB_HERONDALE_ROOT_KEY", root_key_words(kHerondaleRoot)},
    };
    for (const auto& setting : more) {
      std::erase_if(settings, [&](const auto& s) { return s.first == setting.first; });
      settings.push_back(setting);
    }
    use_installation(settings);
  }

  static void set_connection(const std::string& file) {
    cfg_set_value("VELMAR_CCERT_DB_CONNECTION",
                  ZUL_COMMON_SECURITY::encode_string_data_string(file + ",localhost,0,velmar,unused,CERT_DB"));
  }

  // A signed ENGINEERING compact certificate with the family's fill in its
  // root-key field, the UID's last byte `uid_tail` and the version word
  // `version` (which tells two certificates of one UID apart).
  Bytes cert(uint8_t root = kBraskelRoot, uint8_t uid_tail = 0xA8, uint32_t version = 0, uint32_t flag = 0x100,
             size_t padding = 0) const {
    Bytes content = ccert_test::engineering_content(flag, 1, root, version);
    content[71] = uid_tail;
    content.resize(content.size() + padding, 0);
    return ccert_test::make(1, content, pem);
  }
  // The password of the last mail in the outbox.
  std::string mailed_password() const {
    const std::string text = read_text(outbox);
    std::smatch match;
    std::string last;
    for (auto it = text.cbegin();
         std::regex_search(it, text.cend(), match, std::regex("Password is \"([^\"]*)\"")); it = match[0].second) {
      last = match[1];
    }
    return last;
  }
  // The operator types `user`, then (after `delay` seconds) the mailed password.
  void operator_answers(const std::string& user, uint64_t delay = 5) {
    input.add_word(user);
    input.add([this, delay] {
      now += delay * kSecond;
      return mailed_password();
    });
  }
  void add(const Bytes& bytes, const std::string& user, uint64_t delay = 5) {
    operator_answers(user, delay);
    VELMAR_MGR::add_ccert_database(bytes.data(), static_cast<uint32_t>(bytes.size()), "ignored");
  }
  // The rows as the bridge lists them ("" for none, also while no
  // certificate was ever added and the database file does not exist).
  std::string rows() const {
    if (!std::filesystem::exists(database)) return "";
    bool ran = false;
    std::vector<std::string> request = {"scripts/", database, "h", "p", "u", "w", "d",
                                        zul_python::cert_sql::kSelectAll};
    return ZUL_PYTHON_MGR::execute_mysql(request, ran);
  }
  std::vector<std::string> errors() { return capture().texts(3); }
  std::vector<std::string> infos() { return capture().texts(0); }
  // SQL files left in the temporary folder.
  size_t sql_files_left() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sql_folder)) count += entry.is_regular_file();
    return count;
  }

  std::string pem;
  std::string database;
  std::string outbox;
  std::string sql_folder;
  uint64_t now = 1000 * kSecond;
  scripted_input input;
  std::istream input_stream{nullptr};
  std::ostringstream console;

 private:
  bool had_tmpdir = false;
  std::string saved_tmpdir;
};

}  // namespace ccert_db_test
