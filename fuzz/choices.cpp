// Fuzz target: the choice conversions (a name to its index among choices, a
// "|"-separated list of names to a bit mask). Byte 0: bit 0 compares case
// exactly, bit 1 uses the fixed choices NONE, DENSE, SPARSE instead of the
// input's own; then the first line is the name text and every further line
// a choice. A conversion either refuses with an internal error or answers
// with choices that really match.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/core/velmar_common.h"
#include "wux_mem.h"

namespace {

bool same(bool exact, const std::string& a, const std::string& b) {
  return exact ? a == b : MEM_DETAIL::stl_toupper(a) == MEM_DETAIL::stl_toupper(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  const bool exact = (flags & 1) != 0;
  const std::string text = in.line();
  std::vector<std::string> choices;
  if (flags & 2) {
    choices = {"NONE", "DENSE", "SPARSE"};
  } else {
    while (!in.empty()) choices.push_back(in.line());
  }

  velmar_fuzz::run([&] {
    unsigned long index = VELMAR_COMMON::convert_string_to_linear_index(exact, "fuzz.cpp", 1, text, choices);
    FUZZ_CHECK(index < choices.size());
    FUZZ_CHECK(same(exact, choices[index], text));
    for (unsigned long i = 0; i < index; ++i) FUZZ_CHECK(!same(exact, choices[i], text));
  });
  velmar_fuzz::run([&] {
    uint64_t mask = VELMAR_COMMON::convert_string_to_bit_index(exact, "fuzz.cpp", 1, text, choices);
    FUZZ_CHECK(mask != 0);
    FUZZ_CHECK(choices.size() >= 64 || mask >> choices.size() == 0);
    // Every set bit is a choice that one of the names matches, and the first such.
    for (size_t bit = 0; bit < 64; ++bit) {
      if (((mask >> bit) & 1) == 0) continue;
      bool named = false;
      size_t start = 0;
      while (!named) {
        size_t bar = text.find('|', start);
        std::string name = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        named = same(exact, choices[bit], name);
        for (size_t earlier = 0; named && earlier < bit; ++earlier) named = !same(exact, choices[earlier], name);
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      FUZZ_CHECK(named);
    }
  });
  return 0;
}
