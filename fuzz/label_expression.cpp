// Fuzz target: the label-expression checks. The input is an expression. Each
// check answers with an error text ("ERROR: ..."), never an internal error,
// except the consistency checks of the bracket split on brackets that do not
// pair up. An expression that passes the character check is normalised
// (no blanks, balanced brackets) and then splits into bracket-free pieces
// with no internal error, the groups numbered in order.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/core/velmar_common.h"

namespace {

bool is_error_text(const std::string& text) { return text.empty() || text.rfind("ERROR: ", 0) == 0; }

void check_split(std::string expression, bool must_split) {
  std::vector<std::string> original;
  std::vector<std::string> replacement;
  std::string error;
  auto split = [&] { error = split_label_expression_brackets(expression, original, replacement); };
  if (must_split) {
    velmar_fuzz::require(split);
  } else {
    split();
  }
  FUZZ_CHECK(is_error_text(error));
  FUZZ_CHECK(original.size() == replacement.size());
  for (size_t i = 0; i < replacement.size(); ++i) {
    FUZZ_CHECK(replacement[i] == "#" + std::to_string(i));
    FUZZ_CHECK(original[i].find_first_of("()") == std::string::npos);
  }
  if (error.empty()) FUZZ_CHECK(expression.find_first_of("()") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velmar_fuzz::run([&] {
    std::string expression = text;
    std::string error = check_label_expression_characters(expression);
    FUZZ_CHECK(is_error_text(error));
    if (!error.empty()) {
      FUZZ_CHECK(expression == text);
    } else {
      FUZZ_CHECK(expression.find_first_of(" \t") == std::string::npos);
      std::string again = expression;
      FUZZ_CHECK(VELMAR_COMMON::check_bracket_level(again).empty());
      check_split(expression, true);
    }
  });
  velmar_fuzz::run([&] { FUZZ_CHECK(is_error_text(check_flat_label_expression(text))); });
  velmar_fuzz::run([&] {
    std::string stripped = text;
    std::string error = VELMAR_COMMON::check_bracket_level(stripped);
    FUZZ_CHECK(is_error_text(error));
    // Stripping only ever removes matching outer brackets.
    FUZZ_CHECK(stripped.size() <= text.size() && (text.size() - stripped.size()) % 2 == 0);
    const size_t removed = (text.size() - stripped.size()) / 2;
    FUZZ_CHECK(stripped == text.substr(removed, stripped.size()));
    FUZZ_CHECK(error.empty() || removed == 0);
  });
  // On raw text the split may end in its consistency checks (brackets that do not pair up).
  velmar_fuzz::run([&] { check_split(text, false); });
  return 0;
}
