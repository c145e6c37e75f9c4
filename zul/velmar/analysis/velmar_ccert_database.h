// velmar_ccert_database: the engineering certificate database's own pieces
// under the VELMAR_MGR entry points that add, read, delete and list its rows
// (api/velmar_mgr_ccert_database.cpp): the console seam of the access lock
// (prompts to an output stream, the operator's answers from an input stream:
// standard output and input unless a test or a host sets others), its
// messages, the answers it reads, the listing's row form and each family's
// expected engineering root key. Not a header for hosts of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace velmar::ccert_database {

// The longest mail user name the lock takes.
inline constexpr size_t kLongestUserName = 64;

// Sets the lock's input and output streams (borrowed); null restores
// standard input, respectively standard output.
void set_console(std::istream* in, std::ostream* out);
std::istream& console_in();
std::ostream& console_out();

// Messages of stand-alone mode: information (kind 0) at the information
// offset plus `depth`, warnings (1) and errors (3) at 0, as their unit-test
// kinds in unit-test mode. Nothing outside stand-alone mode.
void say(uint32_t kind, uint32_t depth, const std::string& text);
void say_info(const std::string& text);
void say_warning(const std::string& text);
void say_error(const std::string& text);

// The first blank-delimited word of the operator's next answer line, at most
// `limit` + 1 characters (so that an overlong word is seen as such); the rest
// of the line is dropped. Empty at the end of input.
std::string read_word(size_t limit);
// read_word for a secret answer (the one-time password): when the answer is
// typed on a terminal, the terminal does not echo it.
std::string read_secret_word(size_t limit);
// The operator's next answer line that is not blank, without its leading and
// trailing blanks (words inside stay, so that an answer of two words is seen
// as such), at most `limit` + 1 characters of it; the rest of the line is
// dropped. Empty at the end of input.
std::string read_line(size_t limit);

// A mail user name: 1 to 64 of A-Z, a-z, 0-9, '.', '_', '-'.
bool is_user_name(const std::string& word);

// One line of the listing: the three columns padded to their widths.
std::string ccert_row(const std::string& first, const std::string& second, const std::string& third);

// The expected engineering root-key value of a family setting of the
// installation's velmar.ini (never a host value or the environment), as the
// hexadecimal text of its 64 bytes (16 words, each little-endian); a setting
// that is unset or malformed is a failed check.
std::string expected_root_key(const char* family, const char* setting);

}  // namespace velmar::ccert_database
