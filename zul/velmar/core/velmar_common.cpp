// velmar_common: the message function and the common helpers (category
// lookups, label expressions and choices, 4 KB block stamps, bit copies,
// small numeric helpers, zero tests and the input file stream).
#include "velmar/core/velmar_common.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstring>

#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"

#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/core/velmar_unit.h"

namespace {

namespace md = velmar::main_descriptor;
namespace sd = velmar::signature_descriptor;

// Installation setting that holds the keyed-hash key (64 hex digits).
constexpr char kKeyedHashKeySetting[] = "VELMAR_KEYED_HASH_KEY";
// The key is 32 bytes, taken from the 64 hex digits of the setting above; get_installation_key is
// asked for exactly this size.
constexpr uint32_t kKeyedHashKeySize = 32;

// Writes the complemented CRC-32 of bytes 0 to 4091 at 4092.
void stamp_block_crc(uint8_t* block) {
  // The CRC runs over crc_at bytes given as a bit count (4092 * 8 = 32736 bits), starting from an
  // all-ones value; the complement of the result is stored, so the stamp itself never takes part
  // in its own CRC.
  uint32_t crc = ZUL_COMMON::msb_calculate_crc32(block, 0, uint64_t{velmar::block_stamp::crc_at} * 8, 0xFFFFFFFF,
                                                 0x04C11DB7, true);
  put_dword(block + velmar::block_stamp::crc_at, ~crc);
}

// An unknown category ends in the failure path, so callers can use the returned table entry
// without testing it.
const VELMAR_ENUM_CATEGORY& find_category(const std::string& category) {
  auto it = enum_category_table.find(category);
  VELMAR_CHECK_F(it != enum_category_table.end(), "Category %s is invalid for enum mapping", category.c_str());
  return it->second;
}

// Name of a description enumeration value; values past the end marker have none.
const char* xml_enum_name(ZUL_COMMON_XML_ENUM value) {
  // The check is inclusive, so the end marker's own entry in xml_enum_names can be read as well.
  VELMAR_CHECK_F(value <= ZUL_COMMON_XML_ENUM__MAX__, "ZUL_COMMON_XML_ENUM value %u is beyond %u",
                 static_cast<unsigned>(value), static_cast<unsigned>(ZUL_COMMON_XML_ENUM__MAX__));
  return xml_enum_names[value];
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Plain ASCII tests with no locale, so label rules do not change with the process's character
// settings.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// strchr also matches the text's terminating zero, so '\0' is excluded explicitly. '!', '%' and
// '*' are never accepted from input; they only appear after check_label_expression_characters has
// rewritten "~|", "~&" and "~^".
bool is_operator(char c) { return std::strchr("|!%&*=^", c) != nullptr && c != '\0'; }

// The characters a user may type in a label expression. Operator characters that only the rewrite
// produces are left out, so typing them is refused.
bool is_label_expression_character(char c) {
  return c == '\t' || c == ' ' || c == '&' || c == '(' || c == ')' || is_digit(c) || is_letter(c) || c == '^' ||
         c == '_' || c == '|' || c == '~';
}

// The search starts again at the beginning after each replacement, so a match formed where text
// was just replaced is caught too. Each replacement callers make here shortens the text.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
}

// Bits count from the least significant bit of each byte: bit 10 is byte 1 with mask 0x04. The
// byte's other bits are kept.
void set_bit(uint8_t* buffer, uint64_t bit, bool value) {
  uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  if (value) {
    buffer[bit / 8] |= mask;
  } else {
    buffer[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

}  // namespace

// An indentation of 0xFFFFFFFF means "never print". Together with a null list, that leaves nothing
// to do, so the call returns before the type check and the formatting.
void record_message(std::vector<VELMAR_MSG>* list, uint8_t type, uint32_t indentation, const char* format, ...) {
  if (list == nullptr && indentation == 0xFFFFFFFFu) return;
  VELMAR_CHECK(type == 0 || type == 1, "type == 0 || type == 1");
  va_list args;
  va_start(args, format);
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  va_end(args);
  if (list != nullptr) list->push_back(VELMAR_MSG{type, text});
  // Messages are stored whatever the mode, but they are printed only by the stand-alone program,
  // and never with the no-print indentation.
  if (indentation == 0xFFFFFFFFu || !VELMAR_SETTING_MGR::is_standalone_exe()) return;
  if (type == 0) {
    ZUL_COMMON_MSG::print_msg(0, indentation + VELMAR_SETTING_MGR::get_info_offset(), "%s", text.c_str());
  } else {
    // Warnings ignore the caller's indentation and the info offset, and use a print level chosen
    // by whether a unit test is running.
    ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
  }
}

// ---------------------------------------------------------------------------
// Category lookups.

uint32_t get_enum_from_string(const std::string& category, const std::string& name, bool allow_missing,
                              bool* found) {
  // *found is set to true before the search, so only the miss path below has to change it.
  if (found != nullptr) *found = true;
  for (const auto& entry : find_category(category)) {
    if (entry.first == name) return entry.second;
  }
  // A missing name is a failure unless the caller allows it. When allowed, a caller with `found`
  // gets 0 and found == false, with no report.
  VELMAR_CHECK_F(allow_missing, "Category %s, Name %s", category.c_str(), name.c_str());
  if (found != nullptr) {
    *found = false;
    return 0;
  }
  // Without `found`, a miss is reported (printed in stand-alone mode, then mailed) and still
  // answered with 0, so 0 cannot tell a miss from an entry whose value is 0.
  std::string text = MEM_DETAIL::stl_raw_sprintf("Not able to find \"%s\" in category \"%s\" to get the enum",
                                                 name.c_str(), category.c_str());
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
  }
  // The developers hear of every name the table lacks, whatever the mode.
  ZUL_COMMON::send_auto_email_file({ZUL_COMMON_INI_EMAIL_ADDR_ENUM_DEVELOPERS}, "VELMAR notification", text, true, "",
                                   {}, {});
  return 0;
}

uint32_t get_category_enum_value_by_xml_enum(const std::string& category, ZUL_COMMON_XML_ENUM value,
                                             bool allow_missing) {
  // The enumeration value is turned into its name and looked up like any other name, without a
  // `found` output.
  return get_enum_from_string(category, xml_enum_name(value), allow_missing, nullptr);
}

std::string get_category_enum_name(const std::string& category, uint32_t code, bool allow_unknown,
                                   const std::string& default_name) {
  // The first entry with the code wins when several names share it.
  std::string name;
  bool matched = false;
  for (const auto& entry : find_category(category)) {
    if (entry.second == code) {
      name = entry.first;
      matched = true;
      break;
    }
  }
  // An unmatched code, or a match with an empty name, is a failure unless allow_unknown. In that
  // case the text below is built from the code, e.g. code 10 with default "X" gives "X { 10 or 0xA
  // }".
  VELMAR_CHECK((matched && !name.empty()) || allow_unknown,
               "(m != (* map).second.end() && !string.empty()) || allow_unknown");
  if (!name.empty()) return name;
  if (!default_name.empty()) {
    return MEM_DETAIL::stl_raw_sprintf("%s { %d or 0x%X }", default_name.c_str(), static_cast<int>(code), code);
  }
  return MEM_DETAIL::stl_raw_sprintf("Unknown { %d  or 0x%X }", static_cast<int>(code), code);
}

std::string get_category_name_list(const std::string& category) {
  // Example: entries A, B and C give "\"A\", \"B\" or \"C\""; a single entry gives just "\"A\"".
  const VELMAR_ENUM_CATEGORY& entries = find_category(category);
  std::string list;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) list += (i + 1 == entries.size()) ? " or " : ", ";
    list += "\"" + entries[i].first + "\"";
  }
  return list;
}

std::string get_sof_operation_string(uint32_t operation, std::string& name) {
  static const char* const kNames[] = {"OR", "AND", "XOR", "NOR", "NAND", "XNOR", "EQ"};
  // On a bad value, name is cleared and the error text is returned. On success, the returned text
  // is empty and name holds the operation.
  if (operation >= velmar_table_size(kNames)) {
    name.clear();
    return MEM_DETAIL::stl_raw_sprintf("ERROR: Invalid operation enum (%d)", static_cast<int>(operation));
  }
  name = kNames[operation];
  return std::string();
}

ZUL_COMMON_XML_ENUM VELMAR_COMMON::get_string_xml_enum(const std::string& name) {
  VELMAR_CHECK(!name.empty(), "!string.empty()");
  // The loop stops before the end marker, so __MAX__ is never returned; a name found nowhere is a
  // failure, not a return.
  for (unsigned value = 0; value < ZUL_COMMON_XML_ENUM__MAX__; ++value) {
    if (name == xml_enum_names[value]) return static_cast<ZUL_COMMON_XML_ENUM>(value);
  }
  VELMAR_FAIL("str_enum != ZUL_COMMON_XML_ENUM__MAX__");
}

std::string VELMAR_COMMON::get_sector_cnt_type_string(ZUL_COMMON_XML_ENUM type, ZUL_COMMON_XML_ENUM sub_type,
                                                      const std::string& file, unsigned long line) {
  // The sub-type decides when it is set; otherwise the type does. Several kinds fold into one
  // group name, e.g. "CBSSM" gives "SECTOR" and "TASKEL_CAL" gives "AIB".
  const std::string kind = xml_enum_name(sub_type != ZUL_COMMON_XML_ENUM__INVALID__ ? sub_type : type);
  if (kind == "LSM" || kind == "CBSSM" || kind == "SECTOR") return "SECTOR";
  if (kind == "IO" || kind == "UIB" || kind == "DIB") return kind;
  if (kind == "AIB" || kind == "TASKEL" || kind == "TASKEL_CAL") return "AIB";
  VELMAR_FAIL_F("Unsupported SECTOR CNT type at file %s line %lu - %s", file.c_str(), line, kind.c_str());
}

// ---------------------------------------------------------------------------
// Label expressions.

std::string VELMAR_COMMON::check_bracket_level(std::string& text) {
  // Returns empty text when the brackets balance, removing as many whole-text bracket pairs as it
  // can. Example: "((A|B))" becomes "(A|B)" and then "A|B". The caller's string is changed in
  // place.
  for (;;) {
    int depth = 0;
    unsigned top_level_groups = 0;
    for (char c : text) {
      if (c == '(') {
        // Only groups opened at depth 0 are counted, so "(A)|(B)" counts 2 and keeps its brackets,
        // while "(A|(B))" counts 1.
        if (depth == 0) ++top_level_groups;
        ++depth;
      } else if (c == ')') {
        if (depth == 0) return "ERROR: Invalid ')' level";
        --depth;
      }
    }
    if (depth > 0) return "ERROR: Incomplete close bracket ')'";
    // Strip only a text that is one bracket group as a whole, and count the
    // groups again after each strip: "((A)|(B))" must stop at "(A)|(B)".
    if (top_level_groups != 1 || text.size() < 2 || text.front() != '(' || text.back() != ')') return std::string();
    // After each strip the loop counts again, because the inner text may itself be one whole
    // group.
    text = text.substr(1, text.size() - 2);
  }
}

// On success the expression is replaced by its compact form, e.g. "A ~| ( B &  C )" becomes
// "A!(B&C)". On error, the text is returned and the expression is left as given.
std::string check_label_expression_characters(std::string& expression) {
  if (expression.empty()) return "ERROR: String is empty!";
  for (char c : expression) {
    if (!is_label_expression_character(c)) {
      return MEM_DETAIL::stl_raw_sprintf("ERROR: Character '%c' is not a supported character", c);
    }
  }
  // Tabs become blanks, runs of blanks one blank, and the ends are trimmed.
  std::string copy;
  for (char c : expression) {
    if (c == '\t') c = ' ';
    // A blank is dropped at the start or after another blank, so only a trailing blank can remain,
    // and the next line removes it.
    if (c == ' ' && (copy.empty() || copy.back() == ' ')) continue;
    copy.push_back(c);
  }
  if (!copy.empty() && copy.back() == ' ') copy.pop_back();

  // After trimming, a blank always has a character on each side.
  for (size_t i = 0; i + 1 < copy.size(); ++i) {
    // Blanks still separate tokens here, so "~ (" and "~ A" are accepted. "A ~ | B" is refused,
    // whereas "A ~| B" stays the composite operator.
    if (copy[i] == '~' && copy[i + 1] == ' ' && !(copy[i + 2] == '(' || is_letter(copy[i + 2]))) {
      return "ERROR: Not operator '~' must be followed by open bracket '(' or label";
    }
  }
  // Each blank is judged by its neighbours. "A B" lacks an operator, "A_ |B" ends a label with
  // '_', and "A| 2B" starts one with a digit.
  for (size_t i = 1; i + 1 < copy.size(); ++i) {
    if (copy[i] != ' ') continue;
    char before = copy[i - 1];
    char after = copy[i + 1];
    if ((is_letter(before) || is_digit(before)) && (is_letter(after) || is_digit(after))) {
      return "ERROR: Missing operator between labels";
    }
    if (before == '_') return "ERROR: Label cannot end with character '_'";
    if (after == '_' || is_digit(after)) return "ERROR: Label cannot start with character '_' or numberic";
  }
  // The bracket check runs on the blank-reduced copy, so whole-text brackets are stripped before
  // blanks go and operators are rewritten.
  std::string error = VELMAR_COMMON::check_bracket_level(copy);
  if (!error.empty()) return error;

  // Blanks are removed first, so "~ |" left by a label check cannot reach here; only the adjacent
  // forms are rewritten to one operator character each.
  replace_all(copy, " ", "");
  replace_all(copy, "~|", "!");
  replace_all(copy, "~&", "%");
  replace_all(copy, "~^", "*");
  expression = copy;
  return std::string();
}

// Brackets are replaced innermost first by "#n" references. Example: "A&(B|(C^D))" gives "A&#1",
// with original ["C^D", "B|#0"] and replacement ["#0", "#1"]. Then the top level and every group
// must pass the flat check.
std::string split_label_expression_brackets(std::string& expression, std::vector<std::string>& original,
                                            std::vector<std::string>& replacement) {
  if (expression.empty()) return "ERROR: String is empty!";
  // check_bracket_level takes its argument by reference, so this check also strips any bracket
  // group that spans the whole expression.
  VELMAR_CHECK(VELMAR_COMMON::check_bracket_level(expression).empty(),
               "VELMAR_COMMON::check_bracket_level(string).empty()");
  // Each pass removes one bracket pair, so the loop ends when none is left; the number gives each
  // group a distinct reference.
  for (unsigned number = 0; expression.find_first_of("()") != std::string::npos; ++number) {
    size_t close = expression.find(')');
    // The first ')' and the last '(' before it always enclose a group with no brackets inside.
    size_t open = (close == std::string::npos) ? std::string::npos : expression.rfind('(', close);
    if (close == std::string::npos || open == std::string::npos) return "ERROR: Invalid bracket index";
    std::string group = expression.substr(open, close - open + 1);
    // The check strips the group's own outer brackets, so original stores the inside, "C^D" rather
    // than "(C^D)".
    VELMAR_CHECK(VELMAR_COMMON::check_bracket_level(group).empty(),
                 "VELMAR_COMMON::check_bracket_level(original_string).empty()");
    std::string reference = "#" + std::to_string(number);
    expression.replace(open, close - open + 1, reference);
    original.push_back(group);
    replacement.push_back(reference);
  }
  VELMAR_CHECK(replacement.size() == original.size(), "replacement.size() == original.size()");
  // The first error found is returned, top level first, then the groups in the order they were cut
  // out.
  std::string error = check_flat_label_expression(expression);
  for (size_t i = 0; error.empty() && i < original.size(); ++i) error = check_flat_label_expression(original[i]);
  return error;
}

// A flat piece alternates labels and single-character operators. '~' may only begin a label, and a
// "#n" reference may only begin one, directly or after '~'. Example: "A&~#0" passes, "A#0" fails
// and "A&&B" fails.
std::string check_flat_label_expression(const std::string& piece) {
  if (piece.empty()) return "ERROR: String is empty!";
  if (std::strchr("!%&*=^_|", piece.front()) != nullptr || is_digit(piece.front())) {
    return "ERROR: Invalid first char of label";
  }
  if (std::strchr("!%&*=^_|~", piece.back()) != nullptr) return "ERROR: Invalid last char of label";
  bool in_label = false;
  bool after_operator = false;
  bool negated = false;
  // Any non-operator character starts or continues a label, so digits and "#" after a label's
  // first character are part of that label.
  for (char c : piece) {
    if (is_operator(c)) {
      if (after_operator || !in_label) return "ERROR: Invalid double operation";
      in_label = false;
      after_operator = true;
    } else if (!in_label) {
      in_label = true;
      after_operator = false;
      // negated lasts for one character only: the character after '~' is the one allowed to be
      // '#'.
      negated = (c == '~');
    } else {
      if (c == '~') return "ERROR: Invalid '~' operator in a label";
      // A group reference may only begin a label, directly or after one "~".
      if (c == '#' && !negated) return "ERROR: Missing operator between label";
      negated = false;
    }
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Choices.

unsigned long VELMAR_COMMON::find_string_to_linear_index(bool case_sensitive, const std::string& file,
                                                         unsigned long line, const std::string& input,
                                                         const std::vector<std::string>& choices) {
  // At least two choices are required; the joined list is built only for the failure text.
  VELMAR_CHECK_F(!input.empty(), "find_string_to_linear_index() File %s at line %lu: Input argument is empty",
                 file.c_str(), line);
  VELMAR_CHECK_F(choices.size() >= 2,
                 "find_string_to_linear_index() File %s at line %lu: Check string must be more than 1", file.c_str(),
                 line);
  std::string joined;
  for (size_t i = 0; i < choices.size(); ++i) {
    VELMAR_CHECK_F(!choices[i].empty(), "find_string_to_linear_index() File %s at line %lu: Check string is empty",
                   file.c_str(), line);
    if (i > 0) joined += "|";
    joined += choices[i];
  }
  // Without case sensitivity, both sides are compared upper-cased, and the failure text shows the
  // upper-cased input.
  const std::string compared = case_sensitive ? input : MEM_DETAIL::stl_toupper(input);
  for (size_t i = 0; i < choices.size(); ++i) {
    if ((case_sensitive ? choices[i] : MEM_DETAIL::stl_toupper(choices[i])) == compared) return i;
  }
  // No match is a failure, so every return is an index below choices.size().
  VELMAR_FAIL_F("File %s at line %lu - String \"%s\" is not supported, supported combination is \"%s\"", file.c_str(),
                line, compared.c_str(), joined.c_str());
}

unsigned long VELMAR_COMMON::convert_string_to_linear_index(bool case_sensitive, const std::string& file,
                                                            unsigned long line, const std::string& input,
                                                            const std::vector<std::string>& choices) {
  return find_string_to_linear_index(case_sensitive, file, line, input, choices);
}

uint64_t VELMAR_COMMON::convert_string_to_bit_index(bool case_sensitive, const std::string& file, unsigned long line,
                                                    const std::string& input, const std::vector<std::string>& choices) {
  // The input is a "|"-separated list of choice names. Empty names from a leading, trailing or
  // doubled bar are refused.
  VELMAR_CHECK_F(!input.empty(), "File: %s at line %lu -> input string is empty", file.c_str(), line);
  VELMAR_CHECK_F(input.front() != '|' && input.back() != '|',
                 "File: %s at line %lu -> input string \"%s\" cannot start and end with \"|\"", file.c_str(), line,
                 input.c_str());
  std::vector<std::string> names;
  // Splitting stops after the piece that has no following bar; "A|C" gives ["A", "C"].
  for (size_t start = 0;;) {
    size_t bar = input.find('|', start);
    names.push_back(input.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    VELMAR_CHECK_F(!names.back().empty(), "File: %s at line %lu -> cannot have two continuous \"|\"", file.c_str(),
                   line);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Bit i stands for choice i, so a 65th choice would share a bit with another.
  VELMAR_CHECK_F(choices.size() <= 64, "File: %s at line %lu -> %zu choices do not fit a 64-bit mask (at most 64)",
                 file.c_str(), line, choices.size());
  // Example: input "A|C" with choices {A, B, C} sets bits 0 and 2, giving 5. A name repeated sets
  // the same bit twice and changes nothing.
  uint64_t mask = 0;
  for (const std::string& name : names) {
    // An unknown name fails inside the lookup, so a mask is returned only when every name matched.
    mask |= uint64_t{1} << find_string_to_linear_index(case_sensitive, file, line, name, choices);
  }
  return mask;
}

// ---------------------------------------------------------------------------
// 4 KB block stamps.

void VELMAR_COMMON::get_installation_key(const char* setting, uint8_t* key, uint32_t size) {
  // The setting holds hex text. An unset setting gives empty text, which is reported as missing
  // rather than parsed.
  std::string hex = cfg_get_value(setting);
  const bool is_set = !hex.empty();
  uint8_t* bytes = is_set ? ZUL_COMMON::convert_standard_hex_string_to_byte_array(hex, size) : nullptr;
  // The hex copy is wiped before either check can end the call, so it is wiped on the failure
  // paths as well.
  OPENSSL_cleanse(hex.data(), hex.size());
  VELMAR_CHECK_F(is_set, "The keyed-hash key %s is not set in the installation settings (velmar.ini)", setting);
  // A failed conversion (no array back) is reported as the wrong number of digits, size * 2 (64
  // for the keyed-hash key).
  VELMAR_CHECK_F(bytes != nullptr, "The keyed-hash key %s must be %u hexadecimal digits", setting, size * 2);
  std::memcpy(key, bytes, size);
  OPENSSL_cleanse(bytes, size);
  delete[] bytes;
}

// The key is read again on every call and wiped after use. The caller owns the returned digest and
// frees it with delete[].
uint8_t* VELMAR_COMMON::calculate_keyed_hash(const uint8_t* block) {
  uint8_t key[kKeyedHashKeySize];
  get_installation_key(kKeyedHashKeySetting, key, kKeyedHashKeySize);
  // The keyed hash covers the bytes before it.
  uint8_t* digest = ZUL_COMMON::get_block_hmac256(block, md::keyed_hash_at, key, kKeyedHashKeySize);
  OPENSSL_cleanse(key, kKeyedHashKeySize);
  return digest;
}

bool VELMAR_COMMON::verify_keyed_hash(const uint8_t* block) {
  uint8_t* digest = calculate_keyed_hash(block);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, and 0 means equal.
  bool valid = CRYPTO_memcmp(block + md::keyed_hash_at, digest, md::keyed_hash_size) == 0;
  delete[] digest;
  return valid;
}

// Patches are applied to a 4 KB block in list order, so a later patch overwrites an earlier one
// where they overlap; then the keyed hash may be renewed, and the CRC is stamped.
void VELMAR_COMMON::update_block_with_crc(uint8_t*& block, std::vector<uint32_t> update_index,
                                          std::vector<uint32_t> update_size, std::vector<uint8_t*> update_data,
                                          bool force) {
  VELMAR_CHECK(update_index.size() == update_size.size() && update_index.size() == update_data.size(),
               "update_index.size() == update_size.size() && update_index.size() == update_data.size()");
  // Whether the keyed hash is renewed depends on the block as it came in.
  const bool renew_keyed_hash = force || verify_keyed_hash(block);
  // Every patch is checked before the first is applied, so a refused list leaves the block untouched.
  for (size_t i = 0; i < update_index.size(); ++i) {
    // Sums are formed in 64 bits so a huge size cannot wrap past the limit. With _4K_SIZE_ of
    // 4096, index 4090 with size 4 ends at 4094 and passes, while size 8 ends at 4098 and is
    // refused.
    VELMAR_CHECK(update_index[i] < _4K_SIZE_, "update_index.front() < _4K_SIZE_");
    VELMAR_CHECK(uint64_t{update_index[i]} + update_size[i] <= _4K_SIZE_,
                 "(update_index.front() + update_size.front()) <= _4K_SIZE_");
  }
  for (size_t i = 0; i < update_index.size(); ++i) {
    // A zero-size patch is skipped, so its data pointer is never read.
    if (update_size[i] > 0) std::memcpy(block + update_index[i], update_data[i], update_size[i]);
  }
  // A block whose keyed hash did not verify on entry keeps its old value unless force is set.
  if (renew_keyed_hash) {
    uint8_t* digest = calculate_keyed_hash(block);
    std::memcpy(block + md::keyed_hash_at, digest, md::keyed_hash_size);
    delete[] digest;
  }
  // The CRC comes after every other write, so it matches the block as it is left.
  stamp_block_crc(block);
}

// Signature block: the main descriptor's digest goes in when a descriptor is given, the section
// count when entries are given, and a new CRC always.
void VELMAR_COMMON::update_signature_block(const uint8_t* main_descriptor, uint8_t* signature_block, uint32_t index,
                                           std::vector<uint32_t> entries) {
  VELMAR_CHECK(signature_block != nullptr, "signature_block != NULL");
  if (main_descriptor != nullptr) {
    if (index != 0 && VELMAR_SETTING_MGR::is_standalone_exe()) {
      ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset(),
                                "Inserting hash value of main descriptor to signature descriptor at index %d",
                                static_cast<int>(index));
    }
    // The digest covers the main descriptor's whole 4 KB, so it must be taken after that block's
    // final stamps.
    uint8_t* digest = ZUL_COMMON::get_block_sha384(main_descriptor, _4K_SIZE_);
    std::memcpy(signature_block + sd::digest_at, digest, sd::digest_size);
    delete[] digest;
  }
  // With no entries, the stored count is left as it was; only the number of entries is written,
  // not their values.
  if (!entries.empty()) put_dword(signature_block + sd::section_count_at, static_cast<uint32_t>(entries.size()));
  stamp_block_crc(signature_block);
}

// ---------------------------------------------------------------------------
// Bits and numbers.

void VELMAR_COMMON::copy_bits(uint32_t src, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t size) {
  // Bits are taken from the least significant end of src: 0xB0 with src_index 4 and size 4 gives
  // 1, 1, 0, 1, written to destination bits dst_index to dst_index + 3.
  VELMAR_CHECK(src_index < 32, "src_index < 32");
  VELMAR_CHECK(uint64_t{src_index} + size <= 32, "(src_index + size) <= 32");
  // set_bit writes one destination bit at a time, so the other bits of each destination byte keep
  // their values.
  for (uint32_t i = 0; i < size; ++i) set_bit(dst, uint64_t{dst_index} + i, ((src >> (src_index + i)) & 1u) != 0);
}

// Buffer form: both ranges are checked in bits against the byte sizes before anything is written,
// so a refused copy leaves dst untouched.
void VELMAR_COMMON::copy_bits(const uint8_t* src, uint32_t src_index, uint8_t* dst, uint32_t dst_index,
                              uint32_t count, uint32_t src_size, uint32_t dst_size) {
  // A zero count returns before the null check, so empty copies accept null buffers.
  if (count == 0) return;
  VELMAR_CHECK(src != nullptr && dst != nullptr, "src != NULL && dst != NULL");
  const uint64_t src_end = uint64_t{src_index} + count;
  const uint64_t dst_end = uint64_t{dst_index} + count;
  // Example: src_size 2 gives 16 bits; src_index 10 with count 7 ends at 17 and is refused, and
  // count 6 passes.
  VELMAR_CHECK_F(src_end <= uint64_t{src_size} * 8,
                 "copy_bits(): source bits %u to %llu lie outside the source buffer of %u bytes", src_index,
                 static_cast<unsigned long long>(src_end - 1), src_size);
  VELMAR_CHECK_F(dst_end <= uint64_t{dst_size} * 8,
                 "copy_bits(): destination bits %u to %llu lie outside the destination buffer of %u bytes", dst_index,
                 static_cast<unsigned long long>(dst_end - 1), dst_size);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t bit = uint64_t{src_index} + i;
    set_bit(dst, uint64_t{dst_index} + i, ((src[bit / 8] >> (bit % 8)) & 1u) != 0);
  }
}

// mode is not used; the result is a times b in 32-bit arithmetic.
uint32_t VELMAR_COMMON::calculate_clock_cycle(uint32_t a, uint32_t b, uint8_t /*mode*/) { return a * b; }

// Divides b by a, with the rounding chosen by mode. Example: b = 10 and a = 4 give quotient 2 and
// remainder 2; mode 0 returns 3, mode 1 returns 3 because 2 >= 4 / 2, and any other mode returns
// 2.
uint32_t VELMAR_COMMON::calculate_microseconds(uint32_t a, uint32_t b, uint8_t mode) {
  VELMAR_CHECK_F(a != 0, "calculate_microseconds(): cannot divide %u by a clock of 0", b);
  const uint32_t quotient = b / a;
  const uint32_t remainder = b % a;
  switch (mode) {
    case 0:
      // Rounding up without forming b + a - 1, which would wrap for large b.
      return quotient + (remainder != 0 ? 1 : 0);
    case 1:
      // The half is a / 2 in integer division, so for odd a (e.g. 5) a remainder of 2 already
      // counts.
      return quotient + (remainder >= a / 2 ? 1 : 0);
    default:
      return quotient;
  }
}

// The digest is 32 bytes and becomes hex text; the temporary digest is freed before returning.
std::string VELMAR_COMMON::get_block_sha256_string(const uint8_t* data, uint32_t length, bool upper_case) {
  uint8_t* digest = ZUL_COMMON::get_block_sha256(data, length);
  std::string text = ZUL_COMMON::convert_byte_array_to_standard_hex_string(digest, 32, upper_case, false);
  delete[] digest;
  return text;
}

// ---------------------------------------------------------------------------
// Zero tests.

bool is_all_zero_bytes(const uint8_t* ptr, uint32_t byte_size) {
  // A null pointer or a zero length is a failure, not an answer; the scan stops at the first
  // nonzero byte.
  VELMAR_CHECK(ptr != nullptr && byte_size > 0, "ptr != NULL && byte_size > 0");
  for (uint32_t i = 0; i < byte_size; ++i) {
    if (ptr[i] != 0) return false;
  }
  return true;
}

// Checks one column across frame_count frames: frame k starts at byte0 - k * stride and spans
// col_byte_per_frame bytes. Example: byte0 100 with stride 40 reads from 100, 60 and 20. No frames
// gives true.
bool is_zero_frame_column(const uint8_t* buffer, uint32_t byte0, uint32_t col_byte_per_frame, uint32_t stride,
                          uint32_t frame_count, uint32_t size) {
  // The walk goes toward lower addresses; a start that wraps below 0 fails the range check.
  uint32_t start = byte0;
  // Each frame's range is checked before it is read, so a start that wrapped below 0 fails instead
  // of being read.
  for (uint32_t frame = 0; frame < frame_count; ++frame, start -= stride) {
    VELMAR_CHECK(start < size && uint64_t{start} + col_byte_per_frame <= size,
                 "BYTE0 < SIZE && ((BYTE0 + COL_BYTE_PER_FRAME) <= SIZE)");
    for (uint32_t i = 0; i < col_byte_per_frame; ++i) {
      if (buffer[start + i] != 0) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Input file stream.

void std::vantor_ifstream::open(const std::string& path, std::ios_base::openmode mode, int /*share*/) {
  // A stream that is already open is left as it is, with its state unchanged.
  if (is_open()) return;
  // The path is first made a full path, and reading is always added to the mode; the share
  // argument has no effect.
  if (rdbuf()->open(fio_get_unc_full_path(path), mode | std::ios_base::in) != nullptr) {
    // Success clears failure bits left by an earlier failed open on this stream.
    clear();
  } else {
    setstate(std::ios_base::failbit);
  }
}

// The tag that opens the payload of the 4 KB encryption-data-information
// comment (record 6 of table 2, compared as stored).
const char* velmar::encryption_data_info_tag() { return encoded_record_table_2[5].name; }
