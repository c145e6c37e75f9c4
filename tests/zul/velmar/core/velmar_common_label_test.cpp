// Label expressions (character check and normalising, bracket levels,
// bracket splitting, flat pieces) and the choice conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Strings = std::vector<std::string>;

class LabelExpression : public velmar_test::VelmarTest {};

TEST_F(LabelExpression, CharacterCheckNormalisesOrNamesTheFirstFault) {
  struct Case {
    const char* input;
    const char* error;
    const char* result;  // the caller's text afterwards
  };
  // Besides dropping blanks and tabs, the check rewrites each negated operator to one character:
  // "~|" to "!", "~&" to "%" and "~^" to "*". It also strips brackets that enclose the whole
  // expression. Any error leaves the caller's text exactly as given. A "!" typed by the user is
  // refused even though the rewrite produces it, and a blank between "~" and "|" stops the
  // rewrite.
  const Case cases[] = {
      {"A & ~B", "", "A&~B"},
      {"A ~| B", "", "A!B"},
      {"A ~& B ~^ (C|D)", "", "A%B*(C|D)"},
      {"\t lab_1  &\tLab2 ", "", "lab_1&Lab2"},
      {"~ (A|B)", "", "~(A|B)"},
      {"(A)", "", "A"},
      {"((A))", "", "A"},
      {"((A)|(B))", "", "(A)|(B)"},  // one group stripped, then two remain
      {"(A)|B", "", "(A)|B"},
      {"", "ERROR: String is empty!", ""},
      {"A B", "ERROR: Missing operator between labels", "A B"},
      // Runs of blanks and tabs between labels read as one blank, never as nothing.
      {"A  B", "ERROR: Missing operator between labels", "A  B"},
      {"A\t B", "ERROR: Missing operator between labels", "A\t B"},
      {"A \t\t  B", "ERROR: Missing operator between labels", "A \t\t  B"},
      {"A\t\t1", "ERROR: Missing operator between labels", "A\t\t1"},
      {"A  &\t\tB", "", "A&B"},
      {"A 1", "ERROR: Missing operator between labels", "A 1"},
      {"A & 1B", "ERROR: Label cannot start with character '_' or numberic", "A & 1B"},
      {"A & _B", "ERROR: Label cannot start with character '_' or numberic", "A & _B"},
      {"A_ & B", "ERROR: Label cannot end with character '_'", "A_ & B"},
      {"A = B", "ERROR: Character '=' is not a supported character", "A = B"},
      {"A|#0", "ERROR: Character '#' is not a supported character", "A|#0"},
      {"A!B", "ERROR: Character '!' is not a supported character", "A!B"},
      {"A ~ | B", "ERROR: Not operator '~' must be followed by open bracket '(' or label", "A ~ | B"},
      {"A & ~ 1", "ERROR: Not operator '~' must be followed by open bracket '(' or label", "A & ~ 1"},
      {"A)", "ERROR: Invalid ')' level", "A)"},
      {"(A", "ERROR: Incomplete close bracket ')'", "(A"},
      {"(A))(", "ERROR: Invalid ')' level", "(A))("},
  };
  // The expression is an in/out argument: it is rewritten on success and compared afterwards in
  // both cases.
  for (const Case& c : cases) {
    std::string expression = c.input;
    EXPECT_EQ(check_label_expression_characters(expression), c.error) << "'" << c.input << "'";
    EXPECT_EQ(expression, c.result) << "'" << c.input << "'";
  }
}

TEST_F(LabelExpression, BracketLevelStripsOnlyWholeGroups) {
  struct Case {
    const char* input;
    const char* error;
    const char* result;
  };
  // Stripping repeats while one bracket pair encloses the whole text. "(A)|(B)" is left alone
  // because its first ")" closes before the end. An empty pair strips to an empty string with no
  // error, while unbalanced text comes back unchanged with an error.
  const Case cases[] = {
      {"(A)", "", "A"},           {"((A))", "", "A"},           {"(A)|B", "", "(A)|B"},
      {"(A)|(B)", "", "(A)|(B)"}, {"((A)|(B))", "", "(A)|(B)"}, {"()", "", ""},
      {"A", "", "A"},             {"A)", "ERROR: Invalid ')' level", "A)"},
      {"((A)", "ERROR: Incomplete close bracket ')'", "((A)"},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    EXPECT_EQ(VELMAR_COMMON::check_bracket_level(text), c.error) << c.input;
    EXPECT_EQ(text, c.result) << c.input;
  }
}

TEST_F(LabelExpression, SplittingReplacesGroupsInnermostFirst) {
  struct Case {
    const char* input;
    const char* error;
    const char* expression;
    Strings original;
    Strings replacement;
  };
  // Groups are replaced innermost first and numbered in the order they close. In "A|(B&(C|D))" the
  // group C|D becomes #0, then B&#0 becomes #1, leaving A|#1. An enclosing group is stripped
  // first, so "(A)" yields no pieces. Each piece is checked as it is taken, and the first bad one
  // returns its error with the expression and lists as far as they got.
  const Case cases[] = {
      {"A|(B&(C|D))", "", "A|#1", {"C|D", "B&#0"}, {"#0", "#1"}},
      {"(A)|(B)", "", "#0|#1", {"A", "B"}, {"#0", "#1"}},
      {"((A)|(B))", "", "#0|#1", {"A", "B"}, {"#0", "#1"}},
      {"~(A^B)*~(C)", "", "~#0*~#1", {"A^B", "C"}, {"#0", "#1"}},
      {"(A)", "", "A", {}, {}},
      {"A|()", "ERROR: String is empty!", "A|#0", {""}, {"#0"}},
      {"A|(B||C)", "ERROR: Invalid double operation", "A|#0", {"B||C"}, {"#0"}},
      {"A(B)", "ERROR: Missing operator between label", "A#0", {"B"}, {"#0"}},
      {"", "ERROR: String is empty!", "", {}, {}},
  };
  for (const Case& c : cases) {
    std::string expression = c.input;
    Strings original;
    Strings replacement;
    EXPECT_EQ(split_label_expression_brackets(expression, original, replacement), c.error) << c.input;
    EXPECT_EQ(expression, c.expression) << c.input;
    EXPECT_EQ(original, c.original) << c.input;
    EXPECT_EQ(replacement, c.replacement) << c.input;
  }
  // Balanced brackets are a precondition here: unbalanced text raises an internal error with the
  // condition's text instead of returning an error string.
  EXPECT_EQ(internal_error_of([] {
              std::string expression = "A)";
              Strings original, replacement;
              split_label_expression_brackets(expression, original, replacement);
            }),
            "VELMAR_COMMON::check_bracket_level(string).empty()");
}

// The intended order: the character check normalises user text, then the split turns each group
// into a placeholder.
TEST_F(LabelExpression, UserTextThroughCheckThenSplit) {
  std::string expression = " ( (X_1 | Y) ~& (~Z) ) ";
  ASSERT_EQ(check_label_expression_characters(expression), "");
  EXPECT_EQ(expression, "(X_1|Y)%(~Z)");
  Strings original;
  Strings replacement;
  EXPECT_EQ(split_label_expression_brackets(expression, original, replacement), "");
  EXPECT_EQ(expression, "#0%#1");
  EXPECT_EQ(original, (Strings{"X_1|Y", "~Z"}));
}

TEST_F(LabelExpression, FlatPieces) {
  struct Case {
    const char* piece;
    const char* error;
  };
  // Flat pieces accept every binary operator, "=" included, although the character check refuses
  // "=" in user input. "~" may only lead a label or placeholder, and a placeholder needs an
  // operator before it. A piece must not start with a digit, "_" or an operator, nor end on an
  // operator or "~".
  const Case cases[] = {
      {"A|B&C^D!E%F*G=H", ""},
      {"~#0|B", ""},
      {"#0&~#1", ""},
      {"~A", ""},
      {"", "ERROR: String is empty!"},
      {"A||B", "ERROR: Invalid double operation"},
      {"A#0", "ERROR: Missing operator between label"},
      {"~A#0", "ERROR: Missing operator between label"},
      {"1A", "ERROR: Invalid first char of label"},
      {"_A", "ERROR: Invalid first char of label"},
      {"|A", "ERROR: Invalid first char of label"},
      {"A|", "ERROR: Invalid last char of label"},
      {"A~", "ERROR: Invalid last char of label"},
      {"~~A", "ERROR: Invalid '~' operator in a label"},
      {"A~B", "ERROR: Invalid '~' operator in a label"},
  };
  for (const Case& c : cases) EXPECT_EQ(check_flat_label_expression(c.piece), c.error) << c.piece;
}

class Choices : public velmar_test::VelmarTest {
 protected:
  const Strings kModes = {"NONE", "DENSE", "SPARSE"};
};

TEST_F(Choices, NamesTurnIntoIndexesAndMasks) {
  // Case-insensitive matching: "sparse" finds SPARSE at index 2.
  EXPECT_EQ(VELMAR_COMMON::convert_string_to_linear_index(false, "f.cpp", 1, "sparse", kModes), 2u);
  EXPECT_EQ(VELMAR_COMMON::convert_string_to_linear_index(true, "f.cpp", 1, "DENSE", kModes), 1u);
  // When case folding makes two choices equal, the first one's index is returned.
  EXPECT_EQ(VELMAR_COMMON::convert_string_to_linear_index(false, "f.cpp", 1, "none", {"none", "None"}), 0u);
  // Bit indexes OR together 1 << index for each "|"-separated name. DENSE is index 1 and NONE
  // index 0, giving 2 | 1 = 3. SPARSE named twice sets bit 2 once, giving 4.
  EXPECT_EQ(VELMAR_COMMON::convert_string_to_bit_index(false, "f.cpp", 1, "dense|none", kModes), 3u);
  EXPECT_EQ(VELMAR_COMMON::convert_string_to_bit_index(false, "f.cpp", 1, "SPARSE|sparse", kModes), 4u);

  Strings many;
  for (int i = 0; i < 64; ++i) many.push_back("C" + std::to_string(i));
  // Sixty-four choices still fit: C63 sets the top bit and C0 bit 0.
  EXPECT_EQ(VELMAR_COMMON::convert_string_to_bit_index(true, "f.cpp", 1, "C63|C0", many),
            (uint64_t{1} << 63) | 1u);
}

TEST_F(Choices, BadInputsAreInternalErrorsNamingTheCaller) {
  struct Case {
    bool bit_index;
    bool case_sensitive;
    const char* input;
    Strings choices;
    const char* error;
  };
  const Strings modes = kModes;
  // Case-insensitive errors quote the input upper-cased. Linear lookups also need a non-empty
  // input and at least two choices, none of them empty. Bit lookups check the "|" layout first,
  // then report an unknown name with the same text as the linear lookup.
  const Case cases[] = {
      {false, true, "sparse", modes,
       "File f.cpp at line 42 - String \"sparse\" is not supported, supported combination is \"NONE|DENSE|SPARSE\""},
      {false, false, "thin", modes,
       "File f.cpp at line 42 - String \"THIN\" is not supported, supported combination is \"NONE|DENSE|SPARSE\""},
      {false, false, "", modes, "find_string_to_linear_index() File f.cpp at line 42: Input argument is empty"},
      {false, false, "NONE", {"NONE"},
       "find_string_to_linear_index() File f.cpp at line 42: Check string must be more than 1"},
      {false, false, "NONE", {"NONE", ""},
       "find_string_to_linear_index() File f.cpp at line 42: Check string is empty"},
      {true, false, "", modes, "File: f.cpp at line 42 -> input string is empty"},
      {true, false, "A||B", modes, "File: f.cpp at line 42 -> cannot have two continuous \"|\""},
      {true, false, "|A", modes, "File: f.cpp at line 42 -> input string \"|A\" cannot start and end with \"|\""},
      {true, false, "A|", modes, "File: f.cpp at line 42 -> input string \"A|\" cannot start and end with \"|\""},
      {true, false, "DENSE|THIN", modes,
       "File f.cpp at line 42 - String \"THIN\" is not supported, supported combination is \"NONE|DENSE|SPARSE\""},
  };
  for (const Case& c : cases) {
    std::string error = internal_error_of([&] {
      if (c.bit_index) {
        VELMAR_COMMON::convert_string_to_bit_index(c.case_sensitive, "f.cpp", 42, c.input, c.choices);
      } else {
        VELMAR_COMMON::convert_string_to_linear_index(c.case_sensitive, "f.cpp", 42, c.input, c.choices);
      }
    });
    EXPECT_EQ(error, c.error) << "'" << c.input << "'";
  }
}

TEST_F(Choices, MasksRefuseMoreThan64Choices) {
  // Bit 64 would alias bit 0: the mask cannot tell choice 64 from choice 0.
  Strings many;
  for (int i = 0; i < 65; ++i) many.push_back("C" + std::to_string(i));
  // The choice count is refused even though the input names a valid first choice.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::convert_string_to_bit_index(true, "f.cpp", 9, "C0", many); }),
            "File: f.cpp at line 9 -> 65 choices do not fit a 64-bit mask (at most 64)");
}

}  // namespace
