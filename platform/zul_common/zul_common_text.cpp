// zul_common: strings, numbers and hexadecimal text.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wux_gen.h"
#include "zul_common.h"

namespace {

// Compares case-insensitively, byte by byte, using tolower in the current C locale. Strings of
// different lengths never match.
bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the whole text as an unsigned number of at most max_value.
bool parse_unsigned(const std::string& text, bool hex_allowed, uint64_t max_value, uint64_t& value) {
  value = 0;
  if (text.empty()) return false;
  size_t i = 0;
  unsigned base = 10;
  // "0x" switches to base 16 only when a digit follows. "0x" alone stays decimal and fails on the
  // 'x'. Signs and blanks are never accepted.
  if (hex_allowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    int digit = base == 16 ? hex_value(text[i]) : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
    if (digit < 0) return false;
    // value * base + digit stays within max exactly when value <= (max - digit) / base. With max
    // 0xFFFFFFFF, base 10, value 429496729 and digit 6, the bound is 429496728, so "4294967296" is
    // rejected.
    if (value > (max_value - static_cast<uint64_t>(digit)) / base) return false;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return true;
}

}  // namespace

// Splits on the whole delimiter string, not on any of its characters. Unless max_count is
// 0xFFFFFFFF, once max_count - 1 pieces are kept the rest of the text becomes one last piece:
// "a,b,c" split on "," with 2 gives "a" and "b,c". Dropped empty pieces do not count toward
// max_count.
std::vector<std::string> ZUL_COMMON::split_string(const std::string& text, const std::string& delimiter, bool trim,
                                                   bool keep_empty, uint32_t max_count,
                                                   const std::vector<std::string>& /*ignore*/,
                                                   const std::string& /*comment*/, bool /*flag*/) {
  std::vector<std::string> pieces;
  auto add = [&](std::string piece) {
    if (trim) piece = gen_remove_leading_and_trailing_white_spaces(piece);
    if (!piece.empty() || keep_empty) pieces.push_back(piece);
  };
  if (delimiter.empty()) {
    add(text);
    return pieces;
  }
  size_t start = 0;
  while (true) {
    if (max_count != 0xFFFFFFFF && pieces.size() + 1 >= max_count) {
      add(text.substr(start));
      break;
    }
    size_t pos = text.find(delimiter, start);
    if (pos == std::string::npos) {
      add(text.substr(start));
      break;
    }
    add(text.substr(start, pos - start));
    start = pos + delimiter.size();
  }
  return pieces;
}

bool ZUL_COMMON::compare_string(const std::string& a, const std::string& b, bool exact) {
  return exact ? a == b : iequal(a, b);
}

bool ZUL_COMMON::compare_strings(const std::string& text, const std::vector<std::string>& list, bool exact) {
  for (const auto& entry : list) {
    if (compare_string(text, entry, exact)) return true;
  }
  return false;
}

// Stops at the first zero byte or after max_size bytes. With no zero in range, the result is
// max_size bytes long.
std::string ZUL_COMMON::get_null_termination_string(const uint8_t* data, uint32_t max_size) {
  if (data == nullptr) return std::string();
  uint32_t n = 0;
  while (n < max_size && data[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(data), n);
}

std::string ZUL_COMMON::get_null_termination_string(const char* data, uint32_t max_size) {
  return get_null_termination_string(reinterpret_cast<const uint8_t*>(data), max_size);
}

// Cuts from the first occurrence of the marker to the end, then trims the rest. An empty marker
// cuts nothing.
std::string ZUL_COMMON::get_rid_header_and_trailer_white_space_and_comment(const std::string& text,
                                                                            const std::string& comment_marker) {
  std::string t = text;
  if (!comment_marker.empty()) {
    size_t pos = t.find(comment_marker);
    if (pos != std::string::npos) t.erase(pos);
  }
  return gen_remove_leading_and_trailing_white_spaces(t);
}

// On failure ok is false, the result is 0, and error (if given) quotes the text. A value above
// 0xFFFFFFFF fails rather than wrapping.
uint32_t ZUL_COMMON::convert_string_to_dword(const std::string& text, bool hex_allowed, bool& ok, std::string* error,
                                             bool /*report*/) {
  uint64_t value = 0;
  ok = parse_unsigned(text, hex_allowed, 0xFFFFFFFFull, value);
  if (!ok) {
    if (error != nullptr) *error = "Invalid number \"" + text + "\"";
    return 0;
  }
  return static_cast<uint32_t>(value);
}

uint64_t ZUL_COMMON::convert_string_to_qword(const std::string& text, bool hex_allowed, bool& ok, std::string* error,
                                             bool /*report*/) {
  uint64_t value = 0;
  ok = parse_unsigned(text, hex_allowed, ~0ull, value);
  if (!ok) {
    if (error != nullptr) *error = "Invalid number \"" + text + "\"";
    return 0;
  }
  return value;
}

// Numbers may be separated by spaces, commas, semicolons, tabs or line breaks. "1,2;3 4" with
// group_size 2 gives {1,2} and {3,4}. A bad number or a partial last group gives false, and groups
// then keeps the groups completed so far.
bool ZUL_COMMON::get_dword_groups(const std::string& text, uint32_t group_size,
                                  std::vector<std::vector<uint32_t>>& groups) {
  groups.clear();
  if (group_size == 0) return false;
  std::string normalised = text;
  for (char& c : normalised) {
    if (c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  std::vector<uint32_t> current;
  for (const auto& piece : split_string(normalised, " ")) {
    bool ok = false;
    uint32_t value = convert_string_to_dword(piece, true, ok);
    if (!ok) return false;
    current.push_back(value);
    if (current.size() == group_size) {
      groups.push_back(current);
      current.clear();
    }
  }
  return current.empty();
}

// Accepts optional surrounding blanks and a 0x prefix. The digit count must be even, and the byte
// count must equal byte_count unless that is 0xFFFFFFFF. The caller frees the result with
// delete[]. With reverse, "0102" gives {0x02, 0x01}.
uint8_t* ZUL_COMMON::convert_standard_hex_string_to_byte_array(const std::string& text, uint32_t byte_count,
                                                               uint32_t* out_size, bool reverse, std::string* error) {
  std::string digits = gen_remove_leading_and_trailing_white_spaces(text);
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  // The text is often key material: wipe the working copy however we leave.
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
  } wipe{digits};
  auto fail = [&](const std::string& why) -> uint8_t* {
    if (error != nullptr) *error = why;
    if (out_size != nullptr) *out_size = 0;
    return nullptr;
  };
  if (digits.empty() || digits.size() % 2 != 0) return fail("Hex text must hold an even, non-zero number of digits");
  uint32_t count = static_cast<uint32_t>(digits.size() / 2);
  if (byte_count != 0xFFFFFFFF && count != byte_count) return fail("Hex text does not hold the expected byte count");
  // nothrow new turns an allocation failure into an error result instead of an exception.
  auto* bytes = new (std::nothrow) uint8_t[count];
  if (bytes == nullptr) return fail("Out of memory");
  for (uint32_t i = 0; i < count; ++i) {
    int hi = hex_value(digits[2 * i]);
    int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      delete[] bytes;
      return fail("Hex text holds a character that is not a hexadecimal digit");
    }
    bytes[reverse ? count - 1 - i : i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (out_size != nullptr) *out_size = count;
  return bytes;
}

std::string ZUL_COMMON::convert_byte_array_to_standard_hex_string(const uint8_t* data, uint32_t size, bool upper_case,
                                                                  bool reverse) {
  static const char* lower = "0123456789abcdef";
  static const char* upper = "0123456789ABCDEF";
  const char* digits = upper_case ? upper : lower;
  std::string text;
  if (data == nullptr) return text;
  text.reserve(size * 2u);
  for (uint32_t i = 0; i < size; ++i) {
    // Two digits per byte, high nibble first. With reverse, the bytes are read from the end.
    uint8_t b = data[reverse ? size - 1 - i : i];
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

std::string ZUL_COMMON::convert_byte_array_to_hex_string(const uint8_t* data, uint32_t size, bool with_prefix,
                                                         bool upper_case) {
  return (with_prefix ? "0x" : "") + convert_byte_array_to_standard_hex_string(data, size, upper_case, false);
}

std::string ZUL_COMMON::convert_dword_to_hex_string(uint32_t value, uint32_t digits, bool with_prefix) {
  char buffer[32];
  // The width is a minimum capped at 8, so 0x1F with 4 digits gives "001F", while a longer value
  // prints in full.
  std::snprintf(buffer, sizeof(buffer), "%0*X", static_cast<int>(digits > 8 ? 8 : digits), value);
  return (with_prefix ? "0x" : "") + std::string(buffer);
}
