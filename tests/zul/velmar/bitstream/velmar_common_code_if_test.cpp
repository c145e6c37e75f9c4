// IF conditions: the cleaning of the condition text and its messages, the
// prefix bytecode (operators without precedence, brackets compiled first and
// re-emitted, NOT, constants and variables), the IF_ACTION around it, and the
// closing of the last IF_ACTION by counting the records behind it.
//
// IF_VARIABLE codes used here: COND 0, CVP 1, PROTECT_FPGA 2, DDR 256,
// HPS_PRESENT 257.
#include "action_test_support.h"
#include "bytes.h"

namespace {

using namespace velmar_test;
using IfAction = ZUL_COMMON_XML_FBGEN_ASSEMBLER_IF_ACTION;

constexpr uint32_t IF_ACTION = 37;

class IfConditionTest : public ActionTest {
 protected:
  IfAction* condition(const std::string& text) {
    auto* e = bare<IfAction>(ZUL_COMMON_XML_ENUM_IF_ACTION);
    e->write_attribute_string("condition", text);
    return e;
  }
  void encode(IfAction* e) { VELMAR_COMMON_ACTION::create_if_action(e, blocks); }

  // A record of the type and size, its first word the code.
  void add_record(VELMAR_BISTREAM_BLOCK_TYPE type, uint32_t size, uint32_t code = 15) {
    uint8_t* data = new uint8_t[size]();
    put_dword(data, code);
    blocks.emplace_back(type, size, data, false, "");
  }
};

TEST_F(IfConditionTest, Bytecode) {
  struct Case {
    std::string condition;
    Bytes code;  // the bytecode with its padding
  } cases[] = {
      // Blanks go; AND of two variables; one pad byte.
      {"CVP & PROTECT_FPGA", {3, 1, 1, 0, 1, 2, 0, 0}},
      // No precedence: (CVP & PROTECT_FPGA) | DDR.
      {"CVP&PROTECT_FPGA|DDR", {4, 3, 1, 1, 0, 1, 2, 0, 1, 0, 1, 0}},
      // The bracket's bytecode is re-emitted after the NOT byte.
      {"~(CVP|PROTECT_FPGA)=5", {5, 2, 4, 1, 1, 0, 1, 2, 0, 0, 5, 0}},
      // Constants in hexadecimal; "_" between capitals belongs to the name.
      {"COND=0x1F", {5, 1, 0, 0, 0, 0x1F, 0, 0}},
      {"HPS_PRESENT", {1, 1, 1, 0}},
      // Tabs and blank runs are one blank; a NOT in front of a variable.
      {"\tCVP   &  ~DDR ", {3, 1, 1, 0, 2, 1, 0, 1}},
      {"(CVP)", {1, 1, 0, 0}},
      {"DDR=65535", {5, 1, 0, 1, 0, 0xFF, 0xFF, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    Bytes expected = le({IF_ACTION, static_cast<uint32_t>(12 + c.code.size()), 0}, c.code);
    expect_one_block([&] { encode(condition(c.condition)); }, expected);
  }
}

TEST_F(IfConditionTest, RefusedConditions) {
  const std::string variables =
      "\"COND\", \"CVP\", \"PROTECT_CVP\", \"PROTECT_FPGA\", \"PROTECT_HPIO\", \"PROTECT_HPS\", \"DDR\", "
      "\"HPS_PRESENT\", \"HPS_HOLD\" or \"HPS_FIRST\"";
  auto invalid = [&](const std::string& operand) {
    return "Invalid CONDITION string \"" + operand + "\", supported CONDITION are \n    (a) variable of " + variables +
           " \n    (b) integer of range from 0 - 0xFFFF";
  };
  struct Case {
    std::string condition;
    std::string error;
  } cases[] = {
      {"", "ERROR: String is empty!"},
      {"CVP DDR", "ERROR: Missing operator between labels"},
      {"CVP 5", "ERROR: Missing operator between labels"},
      {"_CVP", "ERROR: Character '_' is not a supported character"},
      {"CVP_", "ERROR: Character '_' is not a supported character"},
      {"cvp", "ERROR: Character 'v' is not a supported character"},
      {"CVP^DDR", "ERROR: Character '^' is not a supported character"},
      {"~ 5", "ERROR: Not operator '~' must be followed by open bracket '(' or variable"},
      {"CVP&(DDR", "ERROR: Incomplete close bracket ')'"},
      // The shared bracket splitter checks each flat piece before the compiler sees it.
      {"~CVP~DDR", "ERROR: Invalid '~' operator in a label"},
      {"CVP&", "ERROR: Invalid last char of label"},
      {"CVP&&DDR", "ERROR: Invalid double operation"},
      {"70000", "ERROR: Invalid first char of label"},
      // Operands that are neither a variable nor a 16-bit number.
      {"COND=70000", invalid("70000")},
      {"NOSUCH", invalid("NOSUCH")},
      {"~~CVP", "ERROR: Invalid '~' operator in a label"},
      // The compiler's own check: a NOT must start a variable, a number or a bracket.
      {"CVP=~a", "((*i) >= '0' && (*i) <= '9') || ((*i) >= 'A' && (*i) <= 'Z') || (*i) == '#'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(internal_error_of([&] { encode(condition(c.condition)); }), c.error);
    EXPECT_TRUE(blocks.empty());
  }
}

TEST_F(IfConditionTest, DebugLinesNameTheOperators) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_debug_level(1);
  encode(condition("~(CVP|DDR)=5"));
  EXPECT_EQ(capture().texts(2), (std::vector<std::string>{"IF Condition => ~(CVP OR DDR) EQ 5",
                                                           "Temp IF Condition #0 : CVP|DDR",
                                                           "Temp IF Condition #root : ~#0=5"}));
  VELMAR_SETTING_MGR::set_standalone_exe(false);
}

TEST_F(IfConditionTest, ClosingCountsActionsAndDataBlocks) {
  encode(condition("CVP"));
  add_record(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 12);
  add_record(VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK, 4096);
  add_record(VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK, 4096);
  add_record(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 8);
  add_record(VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK, 4096);
  VELMAR_COMMON_ACTION::update_if_action(blocks);
  EXPECT_EQ(bytes_of(blocks[0]), le({IF_ACTION, 16, 3u << 16 | 2}, {1, 1, 0, 0}));

  // Only the last IF is closed.
  release_blocks();
  encode(condition("CVP"));
  add_record(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 8);
  encode(condition("DDR"));
  add_record(VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK, 4096);
  VELMAR_COMMON_ACTION::update_if_action(blocks);
  EXPECT_EQ(bytes::load_u32(blocks[2].data + 8), 1u << 16);
  EXPECT_EQ(bytes::load_u32(blocks[0].data + 8), 0u);
}

TEST_F(IfConditionTest, RefusedClosings) {
  struct Case {
    std::string name;
    std::function<void()> build;
    std::string error;
  } cases[] = {
      {"IF last", [&] { encode(condition("CVP")); }, "(action_count + data_count) > 0"},
      {"half data block",
       [&] {
         encode(condition("CVP"));
         add_record(VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK, 2048);
       },
       "(* iter).size == _4K_SIZE_"},
      {"firmware action after the IF",
       [&] {
         encode(condition("CVP"));
         add_record(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, 24, 17);
       },
       "(* iter).type != VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK"},
      {"other block type",
       [&] {
         encode(condition("CVP"));
         add_record(VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK, 8, 2);
       },
       "(* iter).type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || (* iter).type == "
       "VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK"},
      {"no IF", [&] { add_record(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 8); },
       "Not able to find IF action for END_IF termination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    release_blocks();
    c.build();
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::update_if_action(blocks); }), c.error);
  }
}

}  // namespace
