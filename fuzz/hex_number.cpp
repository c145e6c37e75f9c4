// Fuzz target: hexadecimal text and number conversions of zul_common. Byte 0
// is the expected byte count of the hex conversion (255: any) and byte 1 its
// flags (bit 0 reversed order) and the group size of get_dword_groups; the
// rest is the text. Numbers are checked against std::from_chars, hex text
// against the bytes it gives written back out, groups against their
// pieces; then the text's own bytes go to hex text and back unchanged.
#include <charconv>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zul_common.h"

namespace {

// The reference reading of a whole text as an unsigned number.
template <class T>
bool reference_number(const std::string& text, bool hex_allowed, T& value) {
  value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  int base = 10;
  if (hex_allowed && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
    base = 16;
  }
  if (first == last) return false;
  auto [end, error] = std::from_chars(first, last, value, base);
  return error == std::errc() && end == last;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t count_byte = in.byte();
  const uint8_t flags = in.byte();
  const uint32_t byte_count = count_byte == 255 ? 0xFFFFFFFFu : count_byte;
  const bool reverse = (flags & 1) != 0;
  const uint32_t group_size = flags >> 1;
  const std::string text = in.rest();

  velmar_fuzz::run([&] {
    for (bool hex_allowed : {false, true}) {
      bool ok = false;
      uint32_t dword = ZUL_COMMON::convert_string_to_dword(text, hex_allowed, ok);
      uint32_t expected32 = 0;
      FUZZ_CHECK(ok == reference_number(text, hex_allowed, expected32));
      FUZZ_CHECK(dword == (ok ? expected32 : 0));
      uint64_t qword = ZUL_COMMON::convert_string_to_qword(text, hex_allowed, ok);
      uint64_t expected64 = 0;
      FUZZ_CHECK(ok == reference_number(text, hex_allowed, expected64));
      FUZZ_CHECK(qword == (ok ? expected64 : 0));
    }

    uint32_t out_size = 12345;
    std::string error;
    uint8_t* bytes = ZUL_COMMON::convert_standard_hex_string_to_byte_array(text, byte_count, &out_size, reverse, &error);
    if (bytes == nullptr) {
      FUZZ_CHECK(out_size == 0 && !error.empty());
    } else {
      FUZZ_CHECK(byte_count == 0xFFFFFFFFu || out_size == byte_count);
      std::string digits = ZUL_COMMON::convert_byte_array_to_standard_hex_string(bytes, out_size, false, reverse);
      delete[] bytes;
      // What was read, written back, is the text without its blanks and "0x".
      FUZZ_CHECK(lower(text).find(digits) != std::string::npos);
      FUZZ_CHECK(digits.size() == 2 * static_cast<size_t>(out_size));
    }

    std::vector<std::vector<uint32_t>> groups;
    if (ZUL_COMMON::get_dword_groups(text, group_size, groups)) {
      FUZZ_CHECK(group_size > 0);
      std::vector<uint32_t> values;
      for (const auto& group : groups) {
        FUZZ_CHECK(group.size() == group_size);
        values.insert(values.end(), group.begin(), group.end());
      }
      // Each value is one of the text's pieces, in order.
      std::string pieces = text;
      for (char& c : pieces) {
        if (c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n') c = ' ';
      }
      size_t at = 0;
      for (const std::string& piece : ZUL_COMMON::split_string(pieces, " ")) {
        uint32_t expected = 0;
        FUZZ_CHECK(reference_number(piece, true, expected));
        FUZZ_CHECK(at < values.size() && values[at] == expected);
        ++at;
      }
      FUZZ_CHECK(at == values.size());
    }

    // The input's own bytes, to hex text and back.
    if (!text.empty()) {
      const auto* raw = reinterpret_cast<const uint8_t*>(text.data());
      const auto raw_size = static_cast<uint32_t>(text.size());
      std::string hex = ZUL_COMMON::convert_byte_array_to_hex_string(raw, raw_size, (flags & 2) != 0, (flags & 4) != 0);
      uint32_t back_size = 0;
      uint8_t* back = ZUL_COMMON::convert_standard_hex_string_to_byte_array(hex, raw_size, &back_size, false);
      FUZZ_CHECK(back != nullptr && back_size == raw_size && std::string(reinterpret_cast<char*>(back), back_size) == text);
      delete[] back;
    }
  });
  return 0;
}
