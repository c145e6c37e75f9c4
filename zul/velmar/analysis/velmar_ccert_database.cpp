// velmar_ccert_database: the engineering certificate database's own pieces
// under its VELMAR_MGR entry points (api/velmar_mgr_ccert_database.cpp): the
// console of the access lock (its streams, its messages, the operator's
// answers and the user names it takes), the listing's row form, and each
// family's expected engineering root key from the installation settings
// VELMAR_CCERT_DB_HERONDALE_ROOT_KEY and VELMAR_CCERT_DB_BRASKEL_ROOT_KEY
// (16 words of 8 hexadecimal digits, laid out little-endian), read from the
// installation's velmar.ini only.
#include "velmar/analysis/velmar_ccert_database.h"

#include <unistd.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "bytes.h"
#include "velmar/core/velmar.h"
#include "velmar/core/velmar_common.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_gen.h"
#include "wux_msg.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

namespace velmar::ccert_database {

namespace {

constexpr uint32_t kRootKeyBytes = 64;

std::istream* g_in = nullptr;
std::ostream* g_out = nullptr;

}  // namespace

void set_console(std::istream* in, std::ostream* out) {
  g_in = in;
  g_out = out;
}

std::istream& console_in() { return g_in != nullptr ? *g_in : std::cin; }
std::ostream& console_out() { return g_out != nullptr ? *g_out : std::cout; }

void say(uint32_t kind, uint32_t depth, const std::string& text) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  if (kind != 0 && VELMAR_SETTING_MGR::is_unit_test()) kind += 4;
  const uint32_t indentation = kind == 0 ? VELMAR_SETTING_MGR::get_info_offset() + depth : 0;
  ZUL_COMMON_MSG::print_msg(kind, indentation, "%s", text.c_str());
}
void say_info(const std::string& text) { say(0, 1, text); }
void say_warning(const std::string& text) { say(1, 0, text); }
void say_error(const std::string& text) { say(3, 0, text); }

std::string read_word(size_t limit) {
  std::istream& in = console_in();
  std::string word;
  if (!(in >> std::setw(static_cast<int>(limit + 1)) >> word)) return std::string();
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  return word;
}

std::string read_line(size_t limit) {
  std::istream& in = console_in();
  in >> std::ws;  // blank lines are skipped, as between words
  std::string line;
  for (int c = in.get(); c != std::char_traits<char>::eof() && c != '\n'; c = in.get()) {
    if (line.size() <= limit) line.push_back(static_cast<char>(c));
  }
  return std::string(gen_trimmed(line));
}

std::string read_secret_word(size_t limit) {
  // Only the process's own standard input can be a terminal; a stream a
  // host set up is read as it is.
  if (g_in != nullptr) return read_word(limit);
  const FIO_HIDDEN_INPUT hidden(STDIN_FILENO);
  return read_word(limit);
}

bool is_user_name(const std::string& word) {
  if (word.empty() || word.size() > kLongestUserName) return false;
  for (char c : word) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string ccert_row(const std::string& first, const std::string& second, const std::string& third) {
  std::string row = " " + first;
  if (row.size() < 14) row.resize(14, ' ');
  row += "| " + second;
  if (row.size() < 36) row.resize(36, ' ');
  row += "| " + third;
  return row;
}

std::string expected_root_key(const char* family, const char* setting) {
  // The installation's alone: a value of the caller's would decide which
  // certificates the database accepts.
  const std::string text = cfg_get_installation_value(setting);
  VELMAR_CHECK_F(!text.empty(),
                 "Setting %s (the %s engineering root-key value: 16 words of 8 hexadecimal digits) is not set in "
                 "the installation's velmar.ini",
                 setting, family);
  std::vector<uint32_t> words;
  for (const auto& piece : ZUL_COMMON::split_string(text, " ")) {
    bool ok = false;
    const uint32_t word = ZUL_COMMON::convert_string_to_dword("0x" + piece, true, ok);
    VELMAR_CHECK_F(ok && piece.size() == 8, "Setting %s: \"%s\" is not a word of 8 hexadecimal digits", setting,
                   piece.c_str());
    words.push_back(word);
  }
  VELMAR_CHECK(std::strlen(family) > 0, "fuses.first.size()");
  VELMAR_CHECK(words.size() == 16, "fuses.second.size() == 16");
  uint8_t bytes[kRootKeyBytes];
  for (size_t i = 0; i < words.size(); ++i) bytes::store_u32(&bytes[4 * i], words[i]);
  return ZUL_COMMON::convert_byte_array_to_standard_hex_string(bytes, kRootKeyBytes, true, false);
}

}  // namespace velmar::ccert_database
