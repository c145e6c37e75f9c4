// velmar_common_code_if: the IF_ACTION encoder of VELMAR_COMMON_ACTION. A
// condition's text is tidied, parsed into labels, data and operators, and
// compiled to prefix bytecode; update_if_action later fills in how many
// blocks each IF governs.
#include "velmar/bitstream/velmar_common_code.h"

#include <algorithm>

#include "velmar/bitstream/velmar_common_code_detail.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::code_detail;

// ---------------------------------------------------------------------------
// IF conditions.
//
// A condition compiles to prefix bytecode: 0 constant (u16 follows), 1
// variable (u16 code of the IF_VARIABLE category follows), 2 NOT (one
// operand), 3 AND, 4 OR, 5 EQUAL (two operands each). Operators of one
// bracket-free expression apply left to right without precedence: each
// operator byte goes to the front of what the expression has built so far.

namespace {

constexpr uint8_t IF_CONSTANT = 0;
constexpr uint8_t IF_VARIABLE = 1;
constexpr uint8_t IF_NOT = 2;
constexpr uint8_t IF_AND = 3;
constexpr uint8_t IF_OR = 4;
constexpr uint8_t IF_EQUAL = 5;
// Operation of the last operand of an expression: no operator follows.
constexpr int IF_NO_OPERATION = -1;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// SOF_OPERATION codes of the condition operators, looked up once.
struct if_operation_codes {
  uint32_t or_code = get_category_enum_value("SOF_OPERATION", "|");
  uint32_t and_code = get_category_enum_value("SOF_OPERATION", "&");
  uint32_t equal_code = get_category_enum_value("SOF_OPERATION", "=");
};
const if_operation_codes& if_operations() {
  static const if_operation_codes codes;
  return codes;
}

void print_if_debug(uint32_t depth, const std::string& text) {
  ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 6 : 2, VELMAR_SETTING_MGR::get_info_offset() + depth,
                            "%s", text.c_str());
}

}  // namespace

bool VELMAR_COMMON_ACTION::is_additional_no_space_chars(char c, char previous, char next, const std::string& extra) {
  return extra.find(c) != std::string::npos && is_upper(previous) && is_upper(next);
}

// Checks every character, then tidies the text in a local copy. The caller's string is overwritten
// only when every check has passed; otherwise it is left as it was and the error text is returned.
// An empty return means success.
std::string VELMAR_COMMON_ACTION::get_rid_if_condition_operation_redundancy_char(std::string& condition,
                                                                                const std::string& extra) {
  if (condition.empty()) return "ERROR: String is empty!";
  for (size_t i = 0; i < condition.size(); ++i) {
    const char c = condition[i];
    // The only lower-case letters allowed are a to f and x, which is enough to write hexadecimal
    // constants such as 0x1f.
    const bool plain = c == '\t' || c == ' ' || c == '&' || c == '(' || c == ')' || is_decimal(c) || c == '=' ||
                       is_upper(c) || (c >= 'a' && c <= 'f') || c == 'x' || c == '|' || c == '~';
    if (plain) continue;
    const char previous = i > 0 ? condition[i - 1] : '\0';
    const char next = i + 1 < condition.size() ? condition[i + 1] : '\0';
    if (!is_additional_no_space_chars(c, previous, next, extra)) {
      return MEM_DETAIL::stl_raw_sprintf("ERROR: Character '%c' is not a supported character", c);
    }
  }
  // Tabs become blanks, runs of blanks one blank, and the ends are trimmed.
  std::string copy;
  for (char c : condition) {
    if (c == '\t') c = ' ';
    // A blank at the start or right after another blank is dropped. For example, "A  &\tB" becomes
    // "A & B".
    if (c == ' ' && (copy.empty() || copy.back() == ' ')) continue;
    copy.push_back(c);
  }
  // Only one trailing blank can remain after the loop above, and it is removed here.
  if (!copy.empty() && copy.back() == ' ') copy.pop_back();
  // Only a '~' followed by a blank is checked here. "~ A" and "~ (" pass, while "~ 5" and a
  // trailing "~ " are refused.
  for (size_t i = 0; i + 1 < copy.size(); ++i) {
    if (copy[i] != '~' || copy[i + 1] != ' ') continue;
    if (i + 2 >= copy.size()) return "ERROR: String cannot end with NOT operator '~'";
    if (copy[i + 2] != '(' && !is_upper(copy[i + 2])) {
      return "ERROR: Not operator '~' must be followed by open bracket '(' or variable";
    }
  }
  // A blank between two label characters means two operands with no operator between them, as in
  // "A B" or "A 1". This has to be checked before the blanks are removed below, or "A B" would
  // become the single label AB.
  for (size_t i = 1; i + 1 < copy.size(); ++i) {
    if (copy[i] != ' ') continue;
    const char before = copy[i - 1];
    const char after = copy[i + 1];
    if ((is_upper(before) || is_decimal(before)) && (is_upper(after) || is_decimal(after))) {
      return "ERROR: Missing operator between labels";
    }
  }
  // check_bracket_level works on a copy, so copy stays as it is whatever the call does with its
  // argument.
  std::string brackets = copy;
  std::string error = VELMAR_COMMON::check_bracket_level(brackets);
  if (!error.empty()) return error;
  copy.erase(std::remove(copy.begin(), copy.end(), ' '), copy.end());
  condition = copy;
  return std::string();
}

// The operand takes three bytes: the kind, then the u16 value low byte first. An optional NOT
// comes before them. For example, constant 0x1234 gives 00 34 12, and an inverted variable with
// code 7 gives 02 01 07 00.
void VELMAR_COMMON_ACTION::push_back_label(std::vector<uint8_t>& condition, const std::string& label, bool inverted) {
  if (inverted) condition.push_back(IF_NOT);
  bool found = false;
  // A label is first looked up as an IF_VARIABLE name. It is parsed as a number only when no such
  // name exists, so a name always wins over a number.
  const uint32_t variable = get_category_enum_value("IF_VARIABLE", label, true, &found);
  uint8_t kind = IF_VARIABLE;
  uint32_t value = variable;
  if (found) {
    VELMAR_CHECK(variable <= 0xFFFF, "variable <= 0xFFFF");
  } else {
    bool ok = false;
    value = ZUL_COMMON::convert_string_to_dword(label, true, ok);
    VELMAR_CHECK_F(ok && value <= 0xFFFF,
                   "Invalid CONDITION string \"%s\", supported CONDITION are \n    (a) variable of %s \n    (b) "
                   "integer of range from 0 - 0xFFFF",
                   label.c_str(), get_category_name_list("IF_VARIABLE").c_str());
    kind = IF_CONSTANT;
  }
  condition.push_back(kind);
  condition.push_back(static_cast<uint8_t>(value & 0xFF));
  condition.push_back(static_cast<uint8_t>(value >> 8));
}

// conditions holds the expressions compiled so far. The first entry whose label matches is copied
// inline, so the result needs no later lookup. Any other label becomes a variable or a constant.
void VELMAR_COMMON_ACTION::push_back_label_or_data(std::vector<VELMAR_IF_CONDITION>& conditions,
                                                   std::vector<uint8_t>& condition, const std::string& label,
                                                   bool inverted) {
  // A bracket's name stands for its compiled bytecode.
  for (const VELMAR_IF_CONDITION& compiled : conditions) {
    if (compiled.label != label) continue;
    if (inverted) condition.push_back(IF_NOT);
    condition.insert(condition.end(), compiled.condition.begin(), compiled.condition.end());
    return;
  }
  push_back_label(condition, label, inverted);
}

// The operand is appended, and then the opcode is inserted at the front. For "A&B|C" the steps
// give [AND A], then [OR AND A B], then [OR AND A B C], which is OR(AND(A,B),C).
void VELMAR_COMMON_ACTION::perform_if_condition(std::vector<VELMAR_IF_CONDITION>& conditions,
                                                const std::string& label, bool inverted,
                                                std::vector<uint8_t>& condition, int operation) {
  push_back_label_or_data(conditions, condition, label, inverted);
  if (operation == IF_NO_OPERATION) return;
  const if_operation_codes& codes = if_operations();
  uint8_t code = 0;
  if (static_cast<uint32_t>(operation) == codes.or_code) {
    code = IF_OR;
  } else if (static_cast<uint32_t>(operation) == codes.and_code) {
    code = IF_AND;
  } else {
    // Any operation that is not OR or AND must be EQUAL, or the check fails.
    VELMAR_CHECK(static_cast<uint32_t>(operation) == codes.equal_code, "operation == EQ");
    code = IF_EQUAL;
  }
  condition.insert(condition.begin(), code);
}

// Compiles one bracket-free expression and records it in conditions under label, so later
// expressions can refer to it. The compiled bytes are also returned.
std::vector<uint8_t> VELMAR_COMMON_ACTION::get_linear_if_condition(std::vector<VELMAR_IF_CONDITION>& conditions,
                                                                   const std::string& label,
                                                                   const std::string& equation) {
  VELMAR_CHECK(equation.size(), "equation.size()");
  std::string operand;
  uint32_t label_count = 0;
  uint32_t opeation_count = 0;
  bool inverted = false;
  bool must_be_label = false;          // after "~"
  bool must_not_be_operation = false;  // after an operator
  std::vector<uint8_t> condition;
  for (char c : equation) {
    // Right after '~', exactly one character starts the operand. Any characters after it reach the
    // last branch and extend that operand.
    if (must_be_label) {
      VELMAR_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '#',
                   "((*i) >= '0' && (*i) <= '9') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#'");
      VELMAR_CHECK(!must_not_be_operation && operand.empty(), "!must_not_be_operation && label.empty()");
      // The operand is counted here, because the last branch counts only when operand is empty.
      ++label_count;
      operand = std::string(1, c);
      must_be_label = false;
      must_not_be_operation = false;
    } else if (c == '~') {
      VELMAR_CHECK(!inverted, "!inverted");
      inverted = true;
      must_be_label = true;
      must_not_be_operation = false;
      VELMAR_CHECK(operand.empty(), "label.empty()");
    } else if (c == '|' || c == '&' || c == '=') {
      ++opeation_count;
      // The counts must be equal after the increment, so each operator follows exactly one
      // operand.
      VELMAR_CHECK(label_count == opeation_count, "label_count == opeation_count");
      VELMAR_CHECK(!must_be_label && !must_not_be_operation && !operand.empty(),
                   "!must_be_label && !must_not_be_operation && !label.empty()");
      const if_operation_codes& codes = if_operations();
      const uint32_t operation = c == '|' ? codes.or_code : c == '&' ? codes.and_code : codes.equal_code;
      // The operand before the operator is emitted together with that operator. inverted applies
      // to this operand only and is reset just after.
      perform_if_condition(conditions, operand, inverted, condition, static_cast<int>(operation));
      must_not_be_operation = true;
      inverted = false;
      operand.clear();
    } else {
      if (operand.empty()) ++label_count;
      operand.push_back(c);
      must_not_be_operation = false;
    }
  }
  // n operands need n-1 operators, and the last operand is emitted with no operator.
  VELMAR_CHECK(label_count == (opeation_count + 1), "label_count == (opeation_count + 1)");
  VELMAR_CHECK(!must_be_label && !must_not_be_operation && !operand.empty(),
               "!must_be_label && !must_not_be_operation && !label.empty()");
  perform_if_condition(conditions, operand, inverted, condition, IF_NO_OPERATION);
  conditions.push_back({label, condition});
  return condition;
}

// Tidies the text with '_' allowed between upper-case letters, then splits the bracketed groups
// out of it. Each group is compiled in the order the split returns, and the rest of the text is
// compiled last as "#root". Only the root bytecode is returned.
std::vector<uint8_t> VELMAR_COMMON_ACTION::get_condition(std::string text) {
  const std::string error = get_rid_if_condition_operation_redundancy_char(text, "_");
  if (!error.empty()) VELMAR_FAIL_F("%s", error.c_str());
  const bool standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  if (standalone && VELMAR_SETTING_MGR::is_debug_enable(1)) {
    std::string spelled;
    for (char c : text) {
      if (c != '&' && c != '=' && c != '|') {
        spelled.push_back(c);
        continue;
      }
      const if_operation_codes& codes = if_operations();
      std::string name;
      // In the debug text, each operator character is spelled as its SOF_OPERATION name, with a
      // blank on each side.
      get_sof_operation_string(c == '|' ? codes.or_code : c == '&' ? codes.and_code : codes.equal_code, name);
      spelled += " " + name + " ";
    }
    print_if_debug(2, "IF Condition => " + spelled);
  }
  std::vector<std::string> groups;
  std::vector<std::string> names;
  std::string split_error = split_label_expression_brackets(text, groups, names);
  if (!split_error.empty()) VELMAR_FAIL_F("%s", split_error.c_str());
  std::vector<VELMAR_IF_CONDITION> conditions;
  // Order matters here. A name that has not yet been compiled is not found in conditions, so
  // push_back_label tries it as a variable or number.
  for (size_t i = 0; i < names.size(); ++i) {
    if (standalone && VELMAR_SETTING_MGR::is_debug_enable(0)) {
      print_if_debug(3, "Temp IF Condition " + names[i] + " : " + groups[i]);
    }
    get_linear_if_condition(conditions, names[i], groups[i]);
  }
  if (standalone && VELMAR_SETTING_MGR::is_debug_enable(0)) print_if_debug(3, "Temp IF Condition #root : " + text);
  return get_linear_if_condition(conditions, "#root", text);
}

// The payload is 12 bytes plus the condition. Its count halves start at zero and are filled in by
// update_if_action once the matching end is reached.
void VELMAR_COMMON_ACTION::create_if_action(ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION* action,
                                            std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  VELMAR_CHECK(action != nullptr, "action != nullptr");
  std::vector<uint8_t> condition = get_condition(action->attribute.condition);
  VELMAR_CHECK(condition.size() > 0, "condition.size() > 0");
  // The condition is padded to round_up_4 of its size. Any added bytes are zero.
  condition.resize(round_up_4(static_cast<uint32_t>(condition.size())), 0);
  bytes::writer payload = create_bitstream_action_block(bitstream, action_code_of(action),
                                                        12 + static_cast<uint32_t>(condition.size()),
                                                        VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  put_halves(payload, {0, 0});  // the counts, until the matching IF_ACTION_END
  put_bytes(payload, condition.data(), condition.size());
}

// Walks back from the newest block to the nearest block whose first u32 is IF_ACTION. On the way
// it counts the action blocks and the data blocks after that IF. The two counts are written into
// bytes 8 to 11 of that IF block, and the method returns at the first IF found.
void VELMAR_COMMON_ACTION::update_if_action(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  static const uint32_t IF_ACTION = get_category_enum_value("ACTION", "IF_ACTION");
  uint32_t action_count = 0;
  uint32_t data_count = 0;
  for (auto iter = bitstream.rbegin(); iter != bitstream.rend(); ++iter) {
    VELMAR_BITSTREAM_BLOCK& block = *iter;
    VELMAR_CHECK(block.type != VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                 "(* iter).type != VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
    if (block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
      bytes::reader record(block.data, block.size);
      // When the record has no u32 at offset 0, the optional is empty and the block counts as an
      // ordinary action.
      const std::optional<uint32_t> code = record.u32_at(0);
      if (code && *code == IF_ACTION) {
        // An IF with no blocks after it is refused.
        VELMAR_CHECK((action_count + data_count) > 0, "(action_count + data_count) > 0");
        VELMAR_CHECK(action_count <= 0xFFFF, "action_count <= 0xFFFF");
        VELMAR_CHECK(data_count <= 0xFFFF, "data_count <= 0xFFFF");
        VELMAR_CHECK(block.size >= 12, "(* iter).size >= 12");
        // Bytes 8 to 11 hold the action count, then the data count, each as a half. The size check
        // above makes sure they exist.
        bytes::writer counts(block.data + 8, 4);
        put_halves(counts, {static_cast<uint16_t>(action_count), static_cast<uint16_t>(data_count)});
        return;
      }
      ++action_count;
      continue;
    }
    VELMAR_CHECK(block.type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || block.type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK,
                 "(* iter).type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || (* iter).type == "
                 "VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK");
    // A data block is counted only when it is a DC0 or DC1 fixed data block of exactly _4K_SIZE_
    // bytes.
    VELMAR_CHECK(block.size == _4K_SIZE_, "(* iter).size == _4K_SIZE_");
    ++data_count;
  }
  // Reached when the walk passes the oldest block without finding an IF_ACTION.
  VELMAR_FAIL("Not able to find IF action for END_IF termination");
}
