// velmar_common: the message function and the common helpers (category
// lookups, label expressions and choices, 4 KB block stamps, bit copies,
// small numeric helpers, zero tests and the input file stream).
#include "velmar_common.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstring>

#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"

#include "velmar_byte_cursor.h"
#include "velmar_common_firmware.h"
#include "velmar_owner.h"
#include "velmar_unit.h"

namespace {

// Layout of a stamped 4 KB block.
constexpr uint32_t kCrcOffset = 4092;
constexpr uint64_t kCrcBitCount = 4092 * 8;
constexpr uint32_t kKeyedHashOffset = 2992;
constexpr uint32_t kKeyedHashSize = 32;
constexpr uint32_t kSignatureDigestSize = 48;
constexpr uint32_t kSignatureCountOffset = 3840;

// Installation setting that holds the keyed-hash key (64 hex digits).
constexpr char kKeyedHashKeySetting[] = "VELMAR_KEYED_HASH_KEY";

// Writes the complemented CRC-32 of bytes 0 to 4091 at 4092.
void stamp_block_crc(uint8_t* block) {
  uint32_t crc = ZUL_COMMON::msb_calculate_crc32(block, 0, kCrcBitCount, 0xFFFFFFFF, 0x04C11DB7, true);
  put_dword(block + kCrcOffset, ~crc);
}

const VELMAR_ENUM_CATEGORY& find_category(const std::string& category) {
  auto it = enum_category_table.find(category);
  VELMAR_CHECK_F(it != enum_category_table.end(), "Category %s is invalid for enum mapping", category.c_str());
  return it->second;
}

// Name of a description enumeration value; values past the end marker have none.
const char* xml_enum_name(ZUL_COMMON_XML_ENUM value) {
  VELMAR_CHECK_F(value <= ZUL_COMMON_XML_ENUM__MAX__, "ZUL_COMMON_XML_ENUM value %u is beyond %u",
                 static_cast<unsigned>(value), static_cast<unsigned>(ZUL_COMMON_XML_ENUM__MAX__));
  return xml_enum_names[value];
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_operator(char c) { return std::strchr("|!%&*=^", c) != nullptr && c != '\0'; }

bool is_label_expression_character(char c) {
  return c == '\t' || c == ' ' || c == '&' || c == '(' || c == ')' || is_digit(c) || is_letter(c) || c == '^' ||
         c == '_' || c == '|' || c == '~';
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
}

void set_bit(uint8_t* buffer, uint64_t bit, bool value) {
  uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  if (value) {
    buffer[bit / 8] |= mask;
  } else {
    buffer[bit / 8] &= static_cast<uint8_t>(~mask);
  }
}

}  // namespace

void record_message(std::vector<VELMAR_MSG>* list, uint8_t type, uint32_t indentation, const char* format, ...) {
  if (list == nullptr && indentation == 0xFFFFFFFFu) return;
  VELMAR_CHECK(type == 0 || type == 1, "type == 0 || type == 1");
  va_list args;
  va_start(args, format);
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  va_end(args);
  if (list != nullptr) list->push_back(VELMAR_MSG{type, text});
  if (indentation == 0xFFFFFFFFu || !VELMAR_SETTING_MGR::is_standalone_exe()) return;
  if (type == 0) {
    ZUL_COMMON_MSG::print_msg(0, indentation + VELMAR_SETTING_MGR::get_info_offset(), "%s", text.c_str());
  } else {
    ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
  }
}

// ---------------------------------------------------------------------------
// Category lookups.

uint32_t get_enum_from_string(const std::string& category, const std::string& name, bool allow_missing,
                              bool* found) {
  if (found != nullptr) *found = true;
  for (const auto& entry : find_category(category)) {
    if (entry.first == name) return entry.second;
  }
  VELMAR_CHECK_F(allow_missing, "Category %s, Name %s", category.c_str(), name.c_str());
  if (found != nullptr) {
    *found = false;
    return 0;
  }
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
  return get_enum_from_string(category, xml_enum_name(value), allow_missing, nullptr);
}

std::string get_category_enum_name(const std::string& category, uint32_t code, bool allow_unknown,
                                   const std::string& default_name) {
  std::string name;
  bool matched = false;
  for (const auto& entry : find_category(category)) {
    if (entry.second == code) {
      name = entry.first;
      matched = true;
      break;
    }
  }
  VELMAR_CHECK((matched && !name.empty()) || allow_unknown,
               "(m != (* map).second.end() && !string.empty()) || allow_unknown");
  if (!name.empty()) return name;
  if (!default_name.empty()) {
    return MEM_DETAIL::stl_raw_sprintf("%s { %d or 0x%X }", default_name.c_str(), static_cast<int>(code), code);
  }
  return MEM_DETAIL::stl_raw_sprintf("Unknown { %d  or 0x%X }", static_cast<int>(code), code);
}

std::string get_category_name_list(const std::string& category) {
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
  if (operation >= velmar_table_size(kNames)) {
    name.clear();
    return MEM_DETAIL::stl_raw_sprintf("ERROR: Invalid operation enum (%d)", static_cast<int>(operation));
  }
  name = kNames[operation];
  return std::string();
}

ZUL_COMMON_XML_ENUM VELMAR_COMMON::get_string_xml_enum(const std::string& name) {
  VELMAR_CHECK(!name.empty(), "!string.empty()");
  for (unsigned value = 0; value < ZUL_COMMON_XML_ENUM__MAX__; ++value) {
    if (name == xml_enum_names[value]) return static_cast<ZUL_COMMON_XML_ENUM>(value);
  }
  VELMAR_FAIL("str_enum != ZUL_COMMON_XML_ENUM__MAX__");
}

std::string VELMAR_COMMON::get_sector_cnt_type_string(ZUL_COMMON_XML_ENUM type, ZUL_COMMON_XML_ENUM sub_type,
                                                      const std::string& file, unsigned long line) {
  const std::string kind = xml_enum_name(sub_type != ZUL_COMMON_XML_ENUM__INVALID__ ? sub_type : type);
  if (kind == "LSM" || kind == "CBSSM" || kind == "SECTOR") return "SECTOR";
  if (kind == "IO" || kind == "UIB" || kind == "DIB") return kind;
  if (kind == "AIB" || kind == "TASKEL" || kind == "TASKEL_CAL") return "AIB";
  VELMAR_FAIL_F("Unsupported SECTOR CNT type at file %s line %lu - %s", file.c_str(), line, kind.c_str());
}

// ---------------------------------------------------------------------------
// Label expressions.

std::string VELMAR_COMMON::check_bracket_level(std::string& text) {
  for (;;) {
    int depth = 0;
    unsigned top_level_groups = 0;
    for (char c : text) {
      if (c == '(') {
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
    text = text.substr(1, text.size() - 2);
  }
}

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
    if (c == ' ' && (copy.empty() || copy.back() == ' ')) continue;
    copy.push_back(c);
  }
  if (!copy.empty() && copy.back() == ' ') copy.pop_back();

  // After trimming, a blank always has a character on each side.
  for (size_t i = 0; i + 1 < copy.size(); ++i) {
    if (copy[i] == '~' && copy[i + 1] == ' ' && !(copy[i + 2] == '(' || is_letter(copy[i + 2]))) {
      return "ERROR: Not operator '~' must be followed by open bracket '(' or label";
    }
  }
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
  std::string error = VELMAR_COMMON::check_bracket_level(copy);
  if (!error.empty()) return error;

  replace_all(copy, " ", "");
  replace_all(copy, "~|", "!");
  replace_all(copy, "~&", "%");
  replace_all(copy, "~^", "*");
  expression = copy;
  return std::string();
}

std::string split_label_expression_brackets(std::string& expression, std::vector<std::string>& original,
                                            std::vector<std::string>& replacement) {
  if (expression.empty()) return "ERROR: String is empty!";
  VELMAR_CHECK(VELMAR_COMMON::check_bracket_level(expression).empty(),
               "VELMAR_COMMON::check_bracket_level(string).empty()");
  for (unsigned number = 0; expression.find_first_of("()") != std::string::npos; ++number) {
    size_t close = expression.find(')');
    size_t open = (close == std::string::npos) ? std::string::npos : expression.rfind('(', close);
    if (close == std::string::npos || open == std::string::npos) return "ERROR: Invalid bracket index";
    std::string group = expression.substr(open, close - open + 1);
    VELMAR_CHECK(VELMAR_COMMON::check_bracket_level(group).empty(),
                 "VELMAR_COMMON::check_bracket_level(original_string).empty()");
    std::string reference = "#" + std::to_string(number);
    expression.replace(open, close - open + 1, reference);
    original.push_back(group);
    replacement.push_back(reference);
  }
  VELMAR_CHECK(replacement.size() == original.size(), "replacement.size() == original.size()");
  std::string error = check_flat_label_expression(expression);
  for (size_t i = 0; error.empty() && i < original.size(); ++i) error = check_flat_label_expression(original[i]);
  return error;
}

std::string check_flat_label_expression(const std::string& piece) {
  if (piece.empty()) return "ERROR: String is empty!";
  if (std::strchr("!%&*=^_|", piece.front()) != nullptr || is_digit(piece.front())) {
    return "ERROR: Invalid first char of label";
  }
  if (std::strchr("!%&*=^_|~", piece.back()) != nullptr) return "ERROR: Invalid last char of label";
  bool in_label = false;
  bool after_operator = false;
  bool negated = false;
  for (char c : piece) {
    if (is_operator(c)) {
      if (after_operator || !in_label) return "ERROR: Invalid double operation";
      in_label = false;
      after_operator = true;
    } else if (!in_label) {
      in_label = true;
      after_operator = false;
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
  const std::string compared = case_sensitive ? input : MEM_DETAIL::stl_toupper(input);
  for (size_t i = 0; i < choices.size(); ++i) {
    if ((case_sensitive ? choices[i] : MEM_DETAIL::stl_toupper(choices[i])) == compared) return i;
  }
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
  VELMAR_CHECK_F(!input.empty(), "File: %s at line %lu -> input string is empty", file.c_str(), line);
  VELMAR_CHECK_F(input.front() != '|' && input.back() != '|',
                 "File: %s at line %lu -> input string \"%s\" cannot start and end with \"|\"", file.c_str(), line,
                 input.c_str());
  std::vector<std::string> names;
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
  uint64_t mask = 0;
  for (const std::string& name : names) {
    mask |= uint64_t{1} << find_string_to_linear_index(case_sensitive, file, line, name, choices);
  }
  return mask;
}

// ---------------------------------------------------------------------------
// 4 KB block stamps.

void VELMAR_COMMON::get_installation_key(const char* setting, uint8_t* key, uint32_t size) {
  std::string hex = cfg_get_value(setting);
  const bool is_set = !hex.empty();
  uint8_t* bytes = is_set ? ZUL_COMMON::convert_standard_hex_string_to_byte_array(hex, size) : nullptr;
  OPENSSL_cleanse(hex.data(), hex.size());
  VELMAR_CHECK_F(is_set, "The keyed-hash key %s is not set in the installation settings (velmar.ini)", setting);
  VELMAR_CHECK_F(bytes != nullptr, "The keyed-hash key %s must be %u hexadecimal digits", setting, size * 2);
  std::memcpy(key, bytes, size);
  OPENSSL_cleanse(bytes, size);
  delete[] bytes;
}

uint8_t* VELMAR_COMMON::calculate_keyed_hash(const uint8_t* block) {
  uint8_t key[kKeyedHashSize];
  get_installation_key(kKeyedHashKeySetting, key, kKeyedHashSize);
  uint8_t* digest = ZUL_COMMON::get_block_hmac256(block, kKeyedHashOffset, key, kKeyedHashSize);
  OPENSSL_cleanse(key, kKeyedHashSize);
  return digest;
}

bool VELMAR_COMMON::verify_keyed_hash(const uint8_t* block) {
  uint8_t* digest = calculate_keyed_hash(block);
  bool valid = CRYPTO_memcmp(block + kKeyedHashOffset, digest, kKeyedHashSize) == 0;
  delete[] digest;
  return valid;
}

void VELMAR_COMMON::update_block_with_crc(uint8_t*& block, std::vector<uint32_t> update_index,
                                          std::vector<uint32_t> update_size, std::vector<uint8_t*> update_data,
                                          bool force) {
  VELMAR_CHECK(update_index.size() == update_size.size() && update_index.size() == update_data.size(),
               "update_index.size() == update_size.size() && update_index.size() == update_data.size()");
  // Whether the keyed hash is renewed depends on the block as it came in.
  const bool renew_keyed_hash = force || verify_keyed_hash(block);
  // Every patch is checked before the first is applied, so a refused list leaves the block untouched.
  for (size_t i = 0; i < update_index.size(); ++i) {
    VELMAR_CHECK(update_index[i] < _4K_SIZE_, "update_index.front() < _4K_SIZE_");
    VELMAR_CHECK(uint64_t{update_index[i]} + update_size[i] <= _4K_SIZE_,
                 "(update_index.front() + update_size.front()) <= _4K_SIZE_");
  }
  for (size_t i = 0; i < update_index.size(); ++i) {
    if (update_size[i] > 0) std::memcpy(block + update_index[i], update_data[i], update_size[i]);
  }
  if (renew_keyed_hash) {
    uint8_t* digest = calculate_keyed_hash(block);
    std::memcpy(block + kKeyedHashOffset, digest, kKeyedHashSize);
    delete[] digest;
  }
  stamp_block_crc(block);
}

void VELMAR_COMMON::update_signature_block(const uint8_t* main_descriptor, uint8_t* signature_block, uint32_t index,
                                           std::vector<uint32_t> entries) {
  VELMAR_CHECK(signature_block != nullptr, "signature_block != NULL");
  if (main_descriptor != nullptr) {
    if (index != 0 && VELMAR_SETTING_MGR::is_standalone_exe()) {
      ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset(),
                                "Inserting hash value of main descriptor to signature descriptor at index %d",
                                static_cast<int>(index));
    }
    uint8_t* digest = ZUL_COMMON::get_block_sha384(main_descriptor, _4K_SIZE_);
    std::memcpy(signature_block, digest, kSignatureDigestSize);
    delete[] digest;
  }
  if (!entries.empty()) put_dword(signature_block + kSignatureCountOffset, static_cast<uint32_t>(entries.size()));
  stamp_block_crc(signature_block);
}

// ---------------------------------------------------------------------------
// Bits and numbers.

void VELMAR_COMMON::copy_bits(uint32_t src, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t size) {
  VELMAR_CHECK(src_index < 32, "src_index < 32");
  VELMAR_CHECK(uint64_t{src_index} + size <= 32, "(src_index + size) <= 32");
  for (uint32_t i = 0; i < size; ++i) set_bit(dst, uint64_t{dst_index} + i, ((src >> (src_index + i)) & 1u) != 0);
}

void VELMAR_COMMON::copy_bits(const uint8_t* src, uint32_t src_index, uint8_t* dst, uint32_t dst_index,
                              uint32_t count, uint32_t src_size, uint32_t dst_size) {
  if (count == 0) return;
  VELMAR_CHECK(src != nullptr && dst != nullptr, "src != NULL && dst != NULL");
  const uint64_t src_end = uint64_t{src_index} + count;
  const uint64_t dst_end = uint64_t{dst_index} + count;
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

uint32_t VELMAR_COMMON::calculate_clock_cycle(uint32_t a, uint32_t b, uint8_t /*mode*/) { return a * b; }

uint32_t VELMAR_COMMON::calculate_microseconds(uint32_t a, uint32_t b, uint8_t mode) {
  VELMAR_CHECK_F(a != 0, "calculate_microseconds(): cannot divide %u by a clock of 0", b);
  const uint32_t quotient = b / a;
  const uint32_t remainder = b % a;
  switch (mode) {
    case 0:
      // Rounding up without forming b + a - 1, which would wrap for large b.
      return quotient + (remainder != 0 ? 1 : 0);
    case 1:
      return quotient + (remainder >= a / 2 ? 1 : 0);
    default:
      return quotient;
  }
}

std::string VELMAR_COMMON::get_block_sha256_string(const uint8_t* data, uint32_t length, bool upper_case) {
  uint8_t* digest = ZUL_COMMON::get_block_sha256(data, length);
  std::string text = ZUL_COMMON::convert_byte_array_to_standard_hex_string(digest, 32, upper_case, false);
  delete[] digest;
  return text;
}

// ---------------------------------------------------------------------------
// Zero tests.

bool is_all_zero_bytes(const uint8_t* ptr, uint32_t byte_size) {
  VELMAR_CHECK(ptr != nullptr && byte_size > 0, "ptr != NULL && byte_size > 0");
  for (uint32_t i = 0; i < byte_size; ++i) {
    if (ptr[i] != 0) return false;
  }
  return true;
}

bool is_zero_frame_column(const uint8_t* buffer, uint32_t byte0, uint32_t col_byte_per_frame, uint32_t stride,
                          uint32_t frame_count, uint32_t size) {
  // The walk goes toward lower addresses; a start that wraps below 0 fails the range check.
  uint32_t start = byte0;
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
  if (is_open()) return;
  if (rdbuf()->open(fio_get_unc_full_path(path), mode | std::ios_base::in) != nullptr) {
    clear();
  } else {
    setstate(std::ios_base::failbit);
  }
}

// The tag that opens the payload of the 4 KB encryption-data-information
// comment (record 6 of table 2, compared as stored).
const char* velmar::encryption_data_info_tag() { return encoded_record_table_2[5].name; }

// ---------------------------------------------------------------------------
// Debug dumps of 4 KB blocks: the action-block annotator, the hash-block
// comments, the firmware-name search and the text lines of one block. These
// read bitstreams from outside (the analyser dumps files it is given), so
// every word is read through the bounded cursor after the block-size check.

namespace {

constexpr uint32_t kBlockWords = _4K_SIZE_ / 4;
constexpr uint32_t kNameHashTextSize = 73;
constexpr char kNameHashPrefix[] = "NameHash:";
constexpr char kEncodedNamePrefix[] = "EncodedName:";
constexpr uint32_t kUpgradeMagic = 0x6DABF6E8;

// True when `bytes` bytes at `p` begin with the encryption-data-information tag.
bool starts_with_data_info_tag(const uint8_t* p, size_t bytes) {
  const char* tag = velmar::encryption_data_info_tag();
  size_t n = std::strlen(tag);
  return bytes >= n && std::memcmp(p, tag, n) == 0;
}

// Word reads and comment writes of one annotated action block.
class block_annotation {
 public:
  block_annotation(const uint8_t* data, std::string* comments, uint32_t block_size)
      : m_in(data, _4K_SIZE_, "action block"), m_comments(comments), m_block_size(block_size) {}

  // The word at index `dw`; the index must lie below the block size.
  uint32_t word(uint64_t dw) {
    VELMAR_CHECK(dw < m_block_size, "index < block_size");
    m_in.seek(static_cast<size_t>(dw) * 4, "action word");
    return m_in.read_u32("action word");
  }
  uint8_t byte_of(uint64_t dw, uint32_t k) { return static_cast<uint8_t>(word(dw) >> (8 * k)); }
  // Writes the comment of byte `k` of word `dw` (the word is checked first).
  void note(uint64_t dw, const std::string& text, uint32_t k = 0) {
    word(dw);
    uint32_t byte_index = static_cast<uint32_t>(dw) * 4;
    if (k == 0) {
      VELMAR_CHECK(m_comments[byte_index].empty(), "(*comments)[byte_index].empty()");
    } else {
      VELMAR_CHECK_F(m_comments[byte_index + k].empty(), "(*comments)[byte_index + %u].empty()", k);
    }
    m_comments[byte_index + k] = text;
  }
  // Moves past `count` words; the new index may be the block size itself.
  void skip(uint64_t& dw, uint64_t count) {
    dw += count;
    VELMAR_CHECK(dw <= m_block_size, "index <= block_size");
  }

 private:
  velmar::byte_cursor m_in;
  std::string* m_comments;
  uint32_t m_block_size;
};

bool debug_printing() {
  return VELMAR_SETTING_MGR::is_standalone_exe() && VELMAR_SETTING_MGR::is_debug_enable(1);
}
uint32_t message_kind(uint32_t kind) { return VELMAR_SETTING_MGR::is_unit_test() ? kind + 4 : kind; }

std::string sector_text(VELMAR_COMMON::sector_name_fn fn, uint32_t address, void* context) {
  return fn(static_cast<uint16_t>((address >> 20) & 0x3F), static_cast<uint16_t>((address >> 26) & 0x3F), context);
}

std::string target_text(uint32_t packet) {
  std::string target;
  std::string command;
  VELMAR_COMMON::get_ipc_packet_info(packet, target, command);
  if (command.empty()) return MEM_DETAIL::stl_raw_sprintf("--> Target: %s", target.c_str());
  return MEM_DETAIL::stl_raw_sprintf("--> Target: %s (%s)", target.c_str(), command.c_str());
}

}  // namespace

std::string* VELMAR_COMMON::create_comment_array(uint32_t count) {
  std::string* comments = new std::string[count];
  VELMAR_TRACK_ARRAY(comments);
  return comments;
}

void VELMAR_COMMON::get_ipc_packet_info(uint32_t packet, std::string& target, std::string& command) {
  target = get_category_enum_name("IPC_TARGET", (packet >> 12) & 0xF, true, "UNKNOWN_TARGET");
  command.clear();
  if (target.rfind("UNKNOWN_TARGET", 0) == 0) return;
  auto it = enum_category_table.find(target + "_IPC_COMMAND");
  if (it == enum_category_table.end()) return;
  for (const auto& entry : it->second) {
    if (entry.second == (packet & 0xFFF)) {
      command = entry.first;
      return;
    }
  }
}

void VELMAR_COMMON::cnoc_packet_header_debug_bitstream(sector_name_fn fn, uint32_t block_size, uint32_t& dw,
                                                       std::string*& comments, const uint8_t* data, void* context) {
  block_annotation a(data, comments, block_size);
  uint64_t i = dw;
  uint32_t h0 = a.word(i);
  std::string source = get_category_enum_name("IPC_SOURCE", h0 & 0xF);
  std::string message = get_category_enum_name("IPC_MESSAGE", (h0 >> 16) & 0xF);
  uint32_t info = (h0 >> 4) & 0xFFF;
  if (fn == nullptr) {
    a.note(i, MEM_DETAIL::stl_raw_sprintf("--> cnoc_x: %d, cnoc_y: %d, msg:%s, info:%d, source:%s",
                                          (h0 >> 20) & 0x3F, (h0 >> 26) & 0x3F, message.c_str(), info,
                                          source.c_str()));
  } else {
    a.note(i, MEM_DETAIL::stl_raw_sprintf("--> { %s }, msg:%s, info:%d, source:%s",
                                          sector_text(fn, h0, context).c_str(), message.c_str(), info,
                                          source.c_str()));
  }
  ++i;
  uint32_t h1 = a.word(i);
  a.note(i, MEM_DETAIL::stl_raw_sprintf("--> addr reg:%d, tlen: %d, operation:%s", (h1 >> 16) & 0x7,
                                        (h1 >> 5) & 0x3FF, get_category_enum_name("IPC_FORMAT", h1 & 0xF).c_str()));
  ++i;
  a.note(i, "--> addr");
  ++i;
  dw = static_cast<uint32_t>(i);
}

void VELMAR_COMMON::get_action_debug_bitstream(std::string action_string, uint32_t& dw, const uint8_t* data,
                                               std::string*& comments, uint32_t block_size, uint32_t hash_length,
                                               sector_name_fn fn, void* context) {
  using MEM_DETAIL::stl_raw_sprintf;
  VELMAR_CHECK(action_string.size() && comments != nullptr, "action_string.size() && *comments != nullptr");
  VELMAR_CHECK_F(data != nullptr && block_size <= kBlockWords && hash_length > 0,
                 "action block: data %s, block size %u words (at most %u), hash length %u words (above 0)",
                 data != nullptr ? "given" : "null", block_size, kBlockWords, hash_length);
  block_annotation a(data, comments, block_size);
  const std::string& name = action_string;
  const uint64_t start = dw;
  uint64_t i = start;
  a.word(i);
  ++i;
  uint32_t size = a.word(i);
  VELMAR_CHECK((size >= 8) && ((size % 4) == 0), "(size >= 8) && ((size % 4) == 0)");
  ++i;
  const uint32_t content_size = size / 4 - 2;
  const uint64_t end = start + size / 4 - 1;
  auto need = [&](bool ok, const char* text) { VELMAR_CHECK(ok, text); };
  // Runs of words of which only the first gets a comment.
  auto note_run = [&](const std::string& text, uint64_t words) {
    a.note(i, text);
    a.skip(i, words);
  };

  if (name.rfind("UNKNOWN_ACTION", 0) == 0) {
    a.skip(i, content_size);
  } else if (name == "CONFIG_PIN_ACTION") {
    need(content_size == 1, "content_size == 1");
    uint32_t w = a.word(i);
    a.note(i, stl_raw_sprintf("--> pin:%s, state:%s", get_category_enum_name("PIN_ROLE", w & 0xFFFF).c_str(),
                              get_category_enum_name("PIN_STATE", w >> 16).c_str()));
    ++i;
  } else if (name == "CNOC_DELAY_ACTION" || name == "INTERRUPT_WAIT_ACTION" || name == "SEND_REDUNDANCY_ACTION" ||
             name == "OPERATION_ACTION") {
    need(content_size == 1, "content_size == 1");
    a.skip(i, 1);
  } else if (name == "TIMING_SYNC_ACTION" || name == "CHECK_CNT_STATUS_ACTION") {
    need(content_size == 0, "content_size == 0");
  } else if (name == "INDEXSIZE_ACTION") {
    need(content_size == 4, "content_size == 4");
    a.skip(i, 4);
  } else if (name == "KEYS_ACTION" || name == "KEY_CHALLENGE_ACTION") {
    need(content_size == 6, "content_size == 6");
    if (name == "KEYS_ACTION") {
      a.note(i, "Key padding");
      ++i;
      a.note(i, "Key count");
    } else {
      need(a.word(i) == 0, "get_dword(data + byte_index) == 0");
      ++i;
      a.note(i, "Size of challenge after decryption");
    }
    ++i;
    note_run("AES IV", 4);
  } else if (name == "FUSE_FILTER_ACTION") {
    need(content_size == 2, "content_size == 2");
    a.note(i++, "--> type");
    a.note(i++, "--> value");
  } else if (name == "TEST_JTAG_ACTION") {
    need(content_size >= 1, "content_size >= 1");
    a.note(i++, "--> Command");
    for (uint32_t k = 0; k + 1 < content_size; ++k) a.note(i++, stl_raw_sprintf("--> Argument #%d", k));
  } else if (name == "IF_ACTION") {
    need(content_size >= 2, "content_size >= 2");
    uint32_t w = a.word(i);
    a.note(i++, stl_raw_sprintf("--> Skip %d Actions and %d Data", w & 0xFFFF, w >> 16));
    a.note(i++, "--> Condition");
    a.skip(i, content_size - 2);
  } else if (name == "CONFIG_TNM_ESRAM_ACTION") {
    need(content_size > 2, "content_size > 2");
    a.note(i, "Reserved");
    a.note(i, "BitSize", 2);
    ++i;
    uint32_t w = a.word(i);
    a.note(i++, stl_raw_sprintf("--> cnoc_x: %d, cnoc_y: %d", (w >> 20) & 0x3F, (w >> 26) & 0x3F));
    note_run(stl_raw_sprintf("Data (%d Bytes)", size - 16), content_size - 2);
  } else if (name == "SETUP_LIBRARIES_ACTION") {
    need(content_size == 4 || content_size == 6, "content_size == 4 || content_size == 6");
    uint32_t side = a.word(i);
    need(side == 0 || side == 1, "temp == 0 || temp == 1");
    a.note(i++, side == 0 ? "--> WEST" : "--> EAST");
    for (const char* format : {"--> ip1 addr: %s, ip0 addr: %s", "--> ip3 addr: %s, ip2 addr: %s"}) {
      uint32_t w = a.word(i);
      a.note(i++, stl_raw_sprintf(format, ZUL_COMMON::convert_dword_to_hex_string(w & 0xFFFF, 4, true).c_str(),
                                  ZUL_COMMON::convert_dword_to_hex_string(w >> 16, 4, true).c_str()));
    }
    a.note(i++, "--> ip4 addr");
    if (content_size == 6) {
      a.note(i++, "--> 2D Predict Setting 0");
      a.note(i++, "--> 2D Predict Setting 1");
    }
  } else if (name == "SETUP_DECOMP_ACTION") {
    need(content_size == 4 || content_size == 8, "content_size == 4 || content_size == 8");
    uint32_t blocks = a.word(i);
    need(blocks > 0, "temp > 0");
    a.note(i++, stl_raw_sprintf("--> %d blocks data", blocks));
    uint32_t side = a.word(i);
    need(side == 0 || side == 1, "temp == 0 || temp == 1");
    a.note(i++, side == 0 ? "--> WEST" : "--> EAST");
    uint32_t table = a.word(i);
    need(table == 2 || table == 4 || table == 8, "temp == 2 || temp == 4 || temp == 8");
    a.note(i++, stl_raw_sprintf("--> Table: %s", table == 2   ? "GZIP codebook"
                                                  : table == 4 ? "2D IP lib"
                                                               : "2D Sector info"));
    uint32_t key = a.word(i);
    a.note(i++, "--> AES key select");
    if (key == 0) {
      need(content_size == 4, "content_size == 4");
    } else {
      need(content_size == 8, "content_size == 8");
      note_run("--> AES IV", 4);
    }
  } else if (name == "SETUP_S4_ACTION") {
    need(content_size == 12 || content_size == 34, "content_size == 12 || content_size == 34");
    if (content_size == 12) {
      for (int k = 0; k < 8; ++k) a.note(i++, stl_raw_sprintf("--> s4mask%d", k));
      for (int k = 0; k < 4; ++k) a.note(i++, stl_raw_sprintf("--> iplength%d", k));
    } else {
      a.note(i++, "--> CORE IP Length");
      a.note(i++, "--> CORE IP Start");
      for (int k = 0; k < 16; ++k) a.note(i++, stl_raw_sprintf("--> IP%d EVEN S4 Mask and Length", k));
      for (int k = 0; k < 16; ++k) a.note(i++, stl_raw_sprintf("--> IP%d ODD S4 Mask and Length", k));
    }
  } else if (name == "CNOC_SEND_ACTION") {
    need(content_size >= 5, "content_size >= 5");
    uint32_t destination = a.word(i);
    need((destination & 0xFFFFFF) > 0 && (destination & 0xFFFFFF) < 16,
         "(temp & 0xFFFFFF) > 0 && (temp & 0xFFFFFF) < 16");
    std::string text;
    const std::pair<uint32_t, const char*> directions[] = {
        {3, "Test East"}, {2, "Test West"}, {1, "East"}, {0, "West"}};
    for (const auto& [bit, label] : directions) {
      if ((destination >> bit) & 1) {
        text = text.empty() ? stl_raw_sprintf("--> %s", label) : stl_raw_sprintf("%s, %s", text.c_str(), label);
      }
    }
    a.note(i++, stl_raw_sprintf("%s (IOSSM Branch: %d)", text.c_str(), (destination >> 24) & 1));
    a.note(i++, "Sync after");
    uint32_t index = static_cast<uint32_t>(i);
    cnoc_packet_header_debug_bitstream(fn, block_size, index, comments, data, context);
    i = index;
    if (content_size > 5) {
      uint32_t packet = a.word(i);
      std::string target;
      std::string command;
      get_ipc_packet_info(packet, target, command);
      a.note(i++, target_text(packet));
      if (target == "LSM" && command == "CRAM_PARTIAL_RECONFIG_REQUEST") {
        need(content_size == 8, "content_size == 8");
        need((i + 3) <= block_size, "(index + 3) <= block_size");
        uint32_t w6 = a.word(i);
        a.note(i++, stl_raw_sprintf("----> Start row: %d, Start frame: %d, Number of frame: %d", w6 & 0x3F,
                                    (w6 >> 8) & 0xFF, w6 >> 16));
        uint32_t w7 = a.word(i);
        a.note(i++,
               stl_raw_sprintf("----> Bitline: %s", get_category_enum_name("BITLINE_OPCODE", w7 & 0xF).c_str()));
      }
    }
    uint64_t done = i - (start + 2);
    if (done < content_size) a.skip(i, content_size - done);
  } else if (name == "MCAST_FILTER_ACTION" || name == "MULTICAST_ACTION" || name == "SECTOR_LIST_ACTION") {
    need((content_size == 2 && (name == "MCAST_FILTER_ACTION" || name == "MULTICAST_ACTION")) || (content_size > 2),
         "(content_size == 2 && (action_string == \"MCAST_FILTER_ACTION\" || action_string == "
         "\"MULTICAST_ACTION\")) || (content_size > 2)");
    uint32_t w0 = a.word(i);
    uint32_t w1 = a.word(i + 1);
    uint64_t count[4] = {w0 & 0xFFFF, w0 >> 16, w1 & 0xFFFF, w1 >> 16};
    a.skip(i, 2);
    need((count[0] + count[1] + count[2] + count[3] + 2) == content_size,
         "(count[0] + count[1] + count[2] + count[3] + 2) == content_size");
    const char* labels[4] = {"West", "East", "Test West", "Test East"};
    for (int d = 0; d < 4; ++d) {
      for (uint64_t k = 0; k < count[d]; ++k) {
        uint32_t address = a.word(i);
        if (fn == nullptr) {
          a.note(i++, stl_raw_sprintf("--> %s, cnoc_x: %d, cnoc_y: %d", labels[d], (address >> 20) & 0x3F,
                                      (address >> 26) & 0x3F));
        } else {
          a.note(i++, stl_raw_sprintf("--> %s { %s }", labels[d], sector_text(fn, address, context).c_str()));
        }
      }
    }
  } else if (name == "FIXED_ACTION") {
    need(content_size >= 4, "content_size >= 4");
    a.note(i++, "--> firmware ID");
    uint32_t count = a.word(i);
    a.note(i++, "--> count");
    a.note(i++, "--> flags");
    uint32_t version = a.word(i);
    uint32_t b3 = version >> 24, b2 = (version >> 16) & 0xFF, b1 = (version >> 8) & 0xFF;
    if (b3 == 0) {
      a.note(i++, "--> firmware version (Unknown)");
    } else if (b1 == 0) {
      a.note(i++, stl_raw_sprintf("--> firmware version (%d.%d)", b3, b2));
    } else {
      a.note(i++, stl_raw_sprintf("--> firmware version (%d.%d.%d)", b3, b2, b1));
    }
    for (uint32_t k = 0; k < count; ++k) note_run("--> hash data", hash_length);
  } else if (name == "SECTOR_GROUP_ACTION") {
    need(content_size > 4 && i < block_size, "content_size > 4 && index < block_size");
    uint32_t blocks = a.word(i);
    need(blocks > 0, "blocks > 0");
    a.note(i++, "--> number of block");
    uint32_t flags = a.word(i);
    a.note(i++, stl_raw_sprintf("--> flags (Dont flush DC0/1 FIFO: %d, 4CNOC mode: %d, 1CNOC mode: %d, Vantor GZIP "
                                "mode: %d, 2D mode: %d, 2D PR mode: %d, S4 mask mode: %d, IOSSM branch: %d)",
                                flags & 1, (flags >> 1) & 1, (flags >> 2) & 1, (flags >> 3) & 1, (flags >> 4) & 1,
                                (flags >> 5) & 1, (flags >> 11) & 1, (flags >> 24) & 1));
    uint32_t type = a.word(i);
    auto label = debug_region_labels.find(static_cast<int>(type));
    a.note(i++, label != debug_region_labels.end() ? stl_raw_sprintf("--> type (%s)", label->second.c_str())
                                                   : std::string("--> type (Unknown)"));
    uint32_t key = a.word(i);
    a.note(i++, "--> AES key select");
    for (uint32_t d = 0; d < 2; ++d) {
      uint32_t threads = a.word(i);
      a.note(i++, stl_raw_sprintf("--> DC%d Decompression Thread Count", d));
      uint32_t templates = a.word(i);
      uint32_t user = templates & 0xFF, test = (templates >> 8) & 0xFF;
      a.note(i++, stl_raw_sprintf("--> DC%d Templates Count (User: %d, Test: %d), ERAM interleave mode: %d", d,
                                  user, test, (templates >> 16) & 1));
      a.note(i++, stl_raw_sprintf("--> DC%d 2D Row Info", d));
      for (uint32_t t = 0; t < threads; ++t) {
        a.note(i++, stl_raw_sprintf("--> DC%d Decompression + S4 Setup #%d ----> framesizes", d, t));
        for (const char* text : {"----> 2d_params ", "----> 2d_offsets2blocks", "----> 2d_offsets2blocks",
                                 "----> 2d_num_erams_row", "----> 2d_offsets2eram", "----> pr_start_end"}) {
          a.note(i++, text);
        }
        a.skip(i, 1);
        a.note(i, "----> s4_sector_row");
        a.note(i, "s4_start_row", 1);
        a.note(i, "s4_flags", 2);
        ++i;
        for (int r = 0; r < 8; ++r) a.note(i++, stl_raw_sprintf("--> <cnoc>secn_reg%d", r));
      }
      for (uint32_t kind = 0; kind < 2; ++kind) {
        uint32_t n = kind == 0 ? user : test;
        for (uint32_t k = 0; k < n; ++k) {
          uint32_t found = a.byte_of(i, 1) & 1;
          VELMAR_CHECK_F(found == kind, "Expect to have DC%d %s Templates Setup, but found %s Templates Setup", d,
                         kind == 0 ? "USER" : "TEST", kind == 0 ? "TEST" : "USER");
          note_run(stl_raw_sprintf("--> DC%d %sTemplates Setup #%d", d, kind == 0 ? "" : "(TEST) ", k), 6);
        }
      }
      if (key != 0 && user + test != 0) note_run("--> AES IV", 4);
    }
    uint64_t words = (uint64_t(blocks) + 31) / 32;
    note_run(stl_raw_sprintf("--> Data routing that used up %d DWORD(s) or %d Bytes", static_cast<int>(words),
                             static_cast<int>(words * 4)),
             words);
  } else if (name == "COMMENT_ACTION") {
    need((i + content_size) <= block_size, "(index + content_size) <= block_size");
    const uint8_t* text_data = data + i * 4;  // inside the block: checked just above
    if (!(content_size == kBlockWords - 2 && starts_with_data_info_tag(text_data, content_size * 4))) {
      std::string text = ZUL_COMMON::get_null_termination_string(text_data, content_size * 4);
      if (text.rfind(kEncodedNamePrefix, 0) == 0) {
        std::vector<std::string> parts = ZUL_COMMON::split_string(text, ":");
        if (parts.size() == 2 && parts[0] == "EncodedName") {
          std::string decoded = ZUL_COMMON_SECURITY::decode_string_data_string(parts[1]);
          if (!decoded.empty()) text = stl_raw_sprintf("File name: %s", decoded.c_str());
        }
      } else if (text.size() == kNameHashTextSize && text.rfind(kNameHashPrefix, 0) == 0) {
        text = stl_raw_sprintf("%s [Filename: %s]", text.c_str(),
                               VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(text.substr(9)).c_str());
      }
      if (content_size > 0) a.note(i, text);
    }
    a.skip(i, content_size);
  } else if (name == "UPGRADE_ACTION") {
    need(content_size >= 3, "content_size >= 3");
    a.note(i++, "--> Number of data blocks");
    a.note(i++, "--> Length of data to be signed");
    need(a.word(i) == kUpgradeMagic, "get_dword(data + byte_index) == 0x6DABF6E8");
    a.note(i++, "--> Magic number");
    uint32_t counts = a.word(i);
    uint32_t cmf = counts & 0xFF, firmware = (counts >> 8) & 0xFF;
    a.note(i++, stl_raw_sprintf("--> #%d CMF, #%d Firmware", cmf, firmware));
    for (uint32_t k = 0; k < cmf; ++k) {
      note_run(stl_raw_sprintf("--> CMF%d version", k), 2);
      note_run(stl_raw_sprintf("--> CMF%d SHA_384", k), 12);
    }
    for (uint32_t k = 0; k < firmware; ++k) {
      uint32_t id = a.word(i);
      note_run(stl_raw_sprintf("--> Firmware%d ID, Flags[31:16]", k), 2);
      if ((id >> 16) & 1) note_run(stl_raw_sprintf("--> Firmware%d version because Flags[16] is set", k), 1);
      note_run(stl_raw_sprintf("--> Firmware%d SHA_%d", k, hash_length * 32), hash_length);
    }
    if (i % 2 == 1) a.skip(i, 1);
  } else if (name == "HPS_DOWNLOAD_ACTION") {
    need(content_size >= 6, "content_size >= 6");
    a.note(i++, "--> Compressed block number");
    a.note(i++, "--> Flags");
    uint32_t ranges = a.word(i);
    a.note(i++, "--> Address range number");
    uint32_t key = a.word(i);
    a.note(i++, "--> AES key select");
    if (key != 0) note_run("--> AES IV", 4);
    for (uint32_t r = 0; r < ranges; ++r) {
      a.note(i++, stl_raw_sprintf("--> Addr %d", r));
      a.note(i++, stl_raw_sprintf("--> Length %d", r));
    }
  } else if (name == "VERIFY_HASH_ACTION") {
    need(content_size >= 14, "content_size >= 14");
    a.note(i++, "--> Data size return from CBSSM");
    uint32_t trigger = a.byte_of(i, 2);
    a.note(i, "--> Flags");
    a.note(i, "--> Length of trigger packet (in words)", 2);
    a.note(i, "--> Reserved)", 3);
    ++i;
    for (int k = 0; k < 12; ++k) a.note(i++, "--> Expected hash");
    if (trigger != 0) {
      need(trigger > 3, "lengthOfTrigger>3");
      uint32_t index = static_cast<uint32_t>(i);
      cnoc_packet_header_debug_bitstream(fn, block_size, index, comments, data, context);
      i = index;
      a.note(i, target_text(a.word(i)));
      a.skip(i, trigger - 3);
    }
  } else {
    // Named actions without an annotation: skipped with a warning.
    a.skip(i, content_size);
    if (VELMAR_SETTING_MGR::is_standalone_exe()) {
      ZUL_COMMON_MSG::print_msg(message_kind(1), 0, "Unknown action: %s", name.c_str());
    }
  }
  VELMAR_CHECK_F(i - 1 == end, "get_action_debug_bitstream(%s) - Expect end index %d but found %d", name.c_str(),
                 static_cast<int>(end), static_cast<int>(i - 1));
  dw = static_cast<uint32_t>(end);
}

std::string* VELMAR_COMMON::get_action_debug_bitstream(const uint8_t* data, uint32_t hash_length, sector_name_fn fn,
                                                       void* context, bool verbose) {
  VELMAR_CHECK(data != nullptr, "data != NULL");
  velmar::tracked_ptr<std::string[]> owner = velmar::adopt_tracked_array(create_comment_array(_4K_SIZE_));
  std::string* comments = owner.get();
  bool print = verbose && debug_printing();
  uint32_t offset = VELMAR_SETTING_MGR::get_info_offset();
  if (print) ZUL_COMMON_MSG::print_msg(message_kind(2), offset, "New action block");
  block_annotation a(data, comments, kBlockWords);
  uint32_t dw = 0;
  while (true) {
    uint32_t code = a.word(dw);
    if (code == 0) break;
    std::string name = get_category_enum_name("ACTION", code, true, "UNKNOWN_ACTION");
    if (print) ZUL_COMMON_MSG::print_msg(message_kind(2), offset + 1, "%s", name.c_str());
    a.note(dw, name);
    bool keys = name == "KEYS_ACTION" || name == "KEY_CHALLENGE_ACTION";
    if (keys || name == "FIXED_ACTION") VELMAR_CHECK(dw == 0, "dw == 0");
    get_action_debug_bitstream(name, dw, data, comments, kBlockWords, hash_length, fn, context);
    VELMAR_CHECK(dw < kBlockWords, "dw < (_4K_SIZE_/4)");
    ++dw;
    if (keys || dw == kBlockWords) break;
  }
  velmar::byte_cursor in(data, _4K_SIZE_, "action block");
  in.seek(static_cast<size_t>(dw) * 4, "zero tail");
  while (!in.empty()) {
    size_t at = in.position();
    uint8_t value = in.read_u8("zero tail");
    VELMAR_CHECK_F(value == 0, "Expect data at index %d is 0, but found 0x%02X", static_cast<int>(at), value);
  }
  return velmar::hand_over(owner);
}

namespace {

// Writes text to a dump stream; a short write (full disk, closed stream) is
// an internal error, so a dump cut short never passes as written.
void write_dump_text(FILE* output, const std::string& text) {
  if (text.empty()) return;
  VELMAR_CHECK_F(std::fwrite(text.data(), 1, text.size(), output) == text.size() && !std::ferror(output),
                 "Failed to write %zu bytes of the debug dump", text.size());
}

// Appends a comment to a dump line. Comment texts can come from the block
// itself (comment actions of an analysed file): control characters are
// written as "\xHH" so that a comment never breaks the one-line-per-word form.
void append_comment_text(std::string& line, const std::string& comment) {
  for (char c : comment) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      line += MEM_DETAIL::stl_raw_sprintf("\\x%02X", u);
    } else {
      line += c;
    }
  }
}

}  // namespace

void VELMAR_COMMON::print_debug_bitstream(FILE* output, const std::string* comments, uint32_t block_size,
                                          const uint8_t* data, std::string block_info, bool bit_mode) {
  if (bit_mode) {
    VELMAR_CHECK(output != nullptr && block_size == (_4K_SIZE_ * 8) && data != nullptr && block_info.size(),
                 "output != NULL && block_size == (_4K_SIZE_ * 8) && data != NULL && block_info.size()");
  } else {
    VELMAR_CHECK(output != nullptr && block_size == _4K_SIZE_ && data != nullptr && block_info.size(),
                 "output != NULL && block_size == _4K_SIZE_ && data != NULL && block_info.size()");
  }
  const uint32_t per_line = bit_mode ? 32 : 4;
  const uint32_t per_byte = bit_mode ? 8 : 1;
  std::string text;
  text.reserve(_4K_SIZE_ * 12);
  std::string hex;
  std::string comment;
  for (uint32_t i = 0; i < block_size; ++i) {
    if (comments != nullptr && !comments[i].empty()) {
      if (comment.empty()) {
        comment = comments[i];
      } else {
        comment += " + ";
        comment += comments[i];
      }
    }
    if ((i + 1) % per_byte == 0) {
      // The same byte in both modes: bits are taken least significant first.
      hex.insert(0, MEM_DETAIL::stl_raw_sprintf("%02X", data[i / per_byte]));
    }
    if ((i + 1) % per_line == 0) {
      text += hex;
      if (!comment.empty()) {
        text += " // ";
        append_comment_text(text, comment);
      }
      if (i + 1 == per_line) {
        if (comment.empty()) text += " //";
        text += " { " + block_info + " }";
      }
      text += "\n";
      hex.clear();
      comment.clear();
    }
  }
  write_dump_text(output, text);
}

uint32_t VELMAR_COMMON::get_hash_block_debug_bitstream(std::string** comments, uint32_t block_size,
                                                       const uint8_t* data, uint32_t hash_byte_size) {
  using MEM_DETAIL::stl_raw_sprintf;
  VELMAR_CHECK(block_size == _4K_SIZE_, "block_size == _4K_SIZE_");
  VELMAR_CHECK(comments != nullptr && *comments == nullptr, "comments != NULL && * comments == NULL");
  VELMAR_CHECK(data != nullptr && hash_byte_size > 0, "data != NULL && hash_byte_size > 0");
  // The array reaches the caller only with a whole check: a refused block frees it.
  velmar::tracked_ptr<std::string[]> owner = velmar::adopt_tracked_array(create_comment_array(_4K_SIZE_));
  std::string* out = owner.get();
  velmar::byte_cursor in(data, _4K_SIZE_, "hash block");
  uint32_t type = in.read_u32("type");
  uint32_t size = in.read_u32("size");
  uint32_t count = in.read_u32("count");
  uint32_t routes = in.read_u32("routes");
  VELMAR_CHECK(type == 1, "type == 1");
  VELMAR_CHECK(size > 16 && size <= _4K_SIZE_, "size > 16 && size <= _4K_SIZE_");
  VELMAR_CHECK(count > 0, "count > 0");
  uint64_t routing_data_byte = (uint64_t(routes) + 15) / 16 * 4;
  uint64_t raw_hash_size = size - 16;
  VELMAR_CHECK(raw_hash_size >= routing_data_byte && ((raw_hash_size - routing_data_byte) % hash_byte_size) == 0,
               "((raw_hash_size - routing_data_byte) % hash_byte_size) == 0");
  VELMAR_CHECK(((raw_hash_size - routing_data_byte) / hash_byte_size) == count,
               "((raw_hash_size - routing_data_byte)/ hash_byte_size) == count");
  out[8] = stl_raw_sprintf("Number of hashes %d", count);
  out[12] = stl_raw_sprintf("Number of data routing %d", routes);
  for (uint32_t k = 0; k < count; ++k) out[16 + k * hash_byte_size] = stl_raw_sprintf("Hash #%d", k);
  // Routes of a block without routing data would start at the block's end.
  if (16 + uint64_t(count) * hash_byte_size < _4K_SIZE_) out[16 + count * hash_byte_size] = "Routes";
  *comments = velmar::hand_over(owner);
  return count;
}

std::string VELMAR_COMMON::search_firmware_name(const uint8_t* data, uint32_t data_size) {
  VELMAR_CHECK(data != nullptr && data_size == _4K_SIZE_, "data != NULL && data_size == _4K_SIZE_");
  std::string result;
  velmar::byte_cursor in(data, _4K_SIZE_, "action block");
  uint32_t byte = 0;
  while (true) {
    in.seek(byte, "action code");
    uint32_t code = in.read_u32("action code");
    if (code == 0) break;
    VELMAR_CHECK((byte + 4) < _4K_SIZE_, "(byte + 4) < _4K_SIZE_");
    uint32_t size = in.read_u32("action size");
    VELMAR_CHECK(size >= 8 && (size % 4) == 0 && (uint64_t(byte) + size) <= _4K_SIZE_,
                 "size >= 8 && (size % 4) == 0 && (byte + size) <= _4K_SIZE_");
    std::string name = get_category_enum_name("ACTION", code, true, "UNKNOWN_ACTION");
    if (name == "COMMENT_ACTION") {
      VELMAR_CHECK(size >= 12, "size >= 12");
      const uint8_t* text_data = in.take(size - 8, "comment text");
      if (!(size == _4K_SIZE_ && starts_with_data_info_tag(text_data, size - 8))) {
        std::string text = ZUL_COMMON::get_null_termination_string(text_data, size - 8);
        if (text.size() == kNameHashTextSize && text.rfind(kNameHashPrefix, 0) == 0) {
          result = VELMAR_COMMON_FIRMWARE::get_firmware_from_hashname(text.substr(9));
        }
      }
    }
    byte += size;
    if (byte == _4K_SIZE_) return result;
  }
  for (uint32_t k = byte; k < _4K_SIZE_; ++k) {
    VELMAR_CHECK_F(data[k] == 0, "Expect data at index %d is 0, but found 0x%02X", static_cast<int>(k), data[k]);
  }
  return result;
}
