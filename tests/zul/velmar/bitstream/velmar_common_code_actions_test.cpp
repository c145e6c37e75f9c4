// The action encoders: the bytes and block type of every simple action, the
// padding block, the firmware (FIXED), GENERIC and INDEXSIZE actions with
// their run arguments, the refusals, and the named-argument list.
#include "velmar/bitstream/velmar_common_code.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "description_test_support.h"

namespace {

using velmar_test::as;
using velmar_test::Element;
using velmar_test::internal_error_of;
using velmar_test::make_element;
using Blocks = std::vector<VELMAR_BITSTREAM_BLOCK>;
using Bytes = std::vector<uint8_t>;

// Little-endian bytes of the words, then the extra bytes.
Bytes le(std::initializer_list<uint32_t> words, const Bytes& tail = {}) {
  // Each word is written least significant byte first, so le({15, 16}) gives 0F 00 00 00 10 00 00
  // 00, followed by the tail bytes as given.
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Pads the text with zero bytes, so "Hello" with 3 zeros is 8 bytes, two whole words.
Bytes text_bytes(const std::string& text, size_t zeros) {
  Bytes out(text.begin(), text.end());
  out.resize(out.size() + zeros, 0);
  return out;
}

// Copies the block's size bytes into a vector so they can be compared with ==.
Bytes bytes_of(const VELMAR_BITSTREAM_BLOCK& b) { return Bytes(b.data, b.data + b.size); }

// The argument names the run's list carries.
std::vector<std::string> run_argument_names() {
  // The encoders look these names up in the argument list and refuse a list that lacks them, even
  // when no value is set.
  return {"firmware_id", "firmware_version", "firmware_comment", "indexsize_flags", "indexsize_aregs"};
}

// Calls the encoder that the element's kind asks for, as the section
// builder does.
void encode(Element* e, Blocks& blocks) {
  // Maps each element kind to its encoder. Kinds not listed fall to the encoder for actions
  // without children or attributes, which the refusal cases show accepts only TIMING_SYNC_ACTION
  // and CHECK_CNT_STATUS_ACTION.
  switch (e->info.sub_class_type) {
    case ZUL_COMMON_XML_ENUM_COMMENT_ACTION:
      return VELMAR_COMMON_ACTION::create_comment_action(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_COMMENT_ACTION>(e), blocks);
    case ZUL_COMMON_XML_ENUM_OPERATION_ACTION:
      return VELMAR_COMMON_ACTION::create_operation_action(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_OPERATION_ACTION>(e),
                                                           blocks);
    case ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION:
      return VELMAR_COMMON_ACTION::create_cnoc_delay_action(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(e),
                                                            blocks);
    case ZUL_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION:
      return VELMAR_COMMON_ACTION::create_interrupt_wait_action(
          as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(e), blocks);
    case ZUL_COMMON_XML_ENUM_SEND_REDUNDANCY_ACTION:
      return VELMAR_COMMON_ACTION::create_send_redundancy_action(
          as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SEND_REDUNDANCY_ACTION>(e), blocks);
    case ZUL_COMMON_XML_ENUM_FUSE_FILTER_ACTION:
      return VELMAR_COMMON_ACTION::create_fuse_filter_action(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FUSE_FILTER_ACTION>(e),
                                                             blocks);
    case ZUL_COMMON_XML_ENUM_CONFIG_PIN_ACTION:
      return VELMAR_COMMON_ACTION::create_config_pin_action(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_PIN_ACTION>(e),
                                                            blocks);
    case ZUL_COMMON_XML_ENUM_TEST_JTAG_ACTION:
      return VELMAR_COMMON_ACTION::create_test_jtag_action(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_TEST_JTAG_ACTION>(e),
                                                           blocks);
    case ZUL_COMMON_XML_ENUM_CONFIG_TNM_ESRAM_ACTION:
      return VELMAR_COMMON_ACTION::create_config_tnm_esram_action(
          as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CONFIG_TNM_ESRAM_ACTION>(e), blocks);
    case ZUL_COMMON_XML_ENUM_GENERIC_ACTION:
      return VELMAR_COMMON_ACTION::create_generic_action(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_GENERIC_ACTION>(e), blocks);
    default:
      return VELMAR_COMMON_ACTION::create_no_child_no_attribute_action(e, blocks);
  }
}

// The parsed trees and the blocks live in the fixture. Elements from action() and bare() point
// into trees, and blocks collects each encoder's output until release_blocks() or TearDown frees
// it.
class ActionEncoderTest : public velmar_test::DescriptionTest {
 protected:
  void SetUp() override {
    DescriptionTest::SetUp();
    // Tracking is switched on before any block is made so TearDown can count what was left
    // unfreed.
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  void TearDown() override {
    // Every block's data must be registered as an array: unregistering an
    // unknown block is an internal error with tracking on.
    for (auto& b : blocks) VELMAR_RELEASE_ARRAY(b.data);
    // A count of zero after the release means no encoder left a tracked array beyond the blocks it
    // appended.
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
    DescriptionTest::TearDown();
  }

  // The action element given as XML, read (against the schema) as the one
  // child of a firmware file, where every action kind is allowed.
  Element* action(const std::string& xml) {
    std::string error;
    // The second argument asks for validation against the schema. The action sits in an LSM
    // firmware file because that parent allows every action kind.
    auto root = parse("<FBGEN><FW_FILE type=\"LSM\">" + xml + "</FW_FILE></FBGEN>", true, &error);
    EXPECT_TRUE(root) << error;
    if (!root) return nullptr;
    auto* fbgen = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(root.get());
    Element* child = fbgen->fw_file.at(0)->get_childs().at(0);
    // The root is kept in trees because the returned child lives inside it.
    trees.push_back(std::move(root));
    return child;
  }
  // A fresh element made in code, for shapes the schema refuses.
  Element* bare(ZUL_COMMON_XML_ENUM kind) {
    // Makes an element with no children or attributes, for shapes that parse would refuse against
    // the schema.
    trees.push_back(make_element(kind));
    return trees.back().get();
  }
  template <class T>
  T* bare_as(ZUL_COMMON_XML_ENUM kind) {
    return as<T>(bare(kind));
  }
  // Frees the blocks made so far.
  void release_blocks() {
    for (auto& b : blocks) VELMAR_RELEASE_ARRAY(b.data);
    blocks.clear();
  }
  // Encodes and checks that exactly one block of the type holding the bytes was appended.
  void expect_action(Element* e, const Bytes& expected, uint32_t type = VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
    ASSERT_NE(e, nullptr);
    // Earlier blocks are freed first so the count of one refers only to this encode.
    release_blocks();
    // internal_error_of returns an empty string when the encoder raised nothing, and only then do
    // the block checks mean anything, hence ASSERT.
    std::string error = internal_error_of([&] { encode(e, blocks); });
    ASSERT_EQ(error, "");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, type);
    EXPECT_FALSE(blocks[0].pause_point);
    EXPECT_EQ(blocks[0].name, "");
    EXPECT_EQ(bytes_of(blocks[0]), expected);
  }

  Blocks blocks;
  std::vector<std::unique_ptr<Element>> trees;
};

// ---------------------------------------------------------------------------
// Simple actions.

TEST_F(ActionEncoderTest, SimpleActionsGiveTheirBytes) {
  // The header is the action code, then the total size in bytes. "Hello" gives 8 + 5 + 3 zeros =
  // 16, and "abcd" fits 12 with no padding. The milliseconds form multiplies by 1000, so 3 becomes
  // 3000. The jtag command word holds the argument count from bit 12, so 0x7FF with two arguments
  // is 0x27FF. The eSRAM words are bitsize << 16 | reserved and (cnoc_y << 6 | cnoc_x) << 20, then
  // the data, 24 bytes in all.
  struct Case {
    std::string xml;
    Bytes expected;
  } cases[] = {
      // A comment is rounded up to whole words with zeros and has no terminator.
      {"<COMMENT_ACTION>Hello</COMMENT_ACTION>", le({15, 16}, text_bytes("Hello", 3))},
      {"<COMMENT_ACTION>abcd</COMMENT_ACTION>", le({15, 12}, text_bytes("abcd", 0))},
      {"<TIMING_SYNC_ACTION/>", le({27, 8})},
      {"<CHECK_CNT_STATUS_ACTION/>", le({34, 8})},
      {"<OPERATION_ACTION><OPERATION>0x1234</OPERATION></OPERATION_ACTION>", le({33, 12, 0x1234})},
      {"<CNOC_DELAY_ACTION type=\"IO\"><DELAY_CYCLES>16384</DELAY_CYCLES></CNOC_DELAY_ACTION>",
       le({24, 12, 16384})},
      {"<SEND_REDUNDANCY_ACTION><INFO_TYPE>3</INFO_TYPE></SEND_REDUNDANCY_ACTION>", le({26, 12, 3})},
      {"<INTERRUPT_WAIT_ACTION max_wait_time=\"40\"/>", le({29, 12, 40})},
      {"<INTERRUPT_WAIT_ACTION><MAX_WAIT_TIME_MS>3</MAX_WAIT_TIME_MS></INTERRUPT_WAIT_ACTION>",
       le({29, 12, 3000})},
      {"<FUSE_FILTER_ACTION filter_type=\"2\" filter_value=\"0xABCD0001\"/>", le({36, 16, 2, 0xABCD0001})},
      // PIN_ROLE CONF_DONE is 128 and PIN_STATE ASSERT is 1, u16 each.
      {"<CONFIG_PIN_ACTION><PIN_ROLE>CONF_DONE</PIN_ROLE><PIN_STATE>ASSERT</PIN_STATE></CONFIG_PIN_ACTION>",
       le({30, 12, 0x00010080})},
      {"<TEST_JTAG_ACTION command=\"0x7FF\"><ARGUMENT>0x11</ARGUMENT><ARGUMENT>0x22</ARGUMENT></TEST_JTAG_ACTION>",
       le({44, 20, 0x27FF, 0x11, 0x22})},
      {"<TEST_JTAG_ACTION command=\"5\"/>", le({44, 12, 5})},
      // 60 bits need 8 bytes; the address word holds cnoc_y 2 and cnoc_x 3.
      {"<CONFIG_TNM_ESRAM_ACTION bitsize=\"60\" reserved=\"5\" data=\"0102030405060708\" cnoc_x=\"3\" cnoc_y=\"2\"/>",
       le({47, 24, 60u << 16 | 5, (2u << 6 | 3) << 20}, {1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    expect_action(action(c.xml), c.expected);
  }
}

TEST_F(ActionEncoderTest, InterruptWaitInMillisecondsWarnsInStandAloneMode) {
  // In stand-alone mode the milliseconds form still encodes 3000 but emits the two texts that
  // capture().texts(1) returns, while the max_wait_time form emits none.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  expect_action(action("<INTERRUPT_WAIT_ACTION><MAX_WAIT_TIME_MS>3</MAX_WAIT_TIME_MS></INTERRUPT_WAIT_ACTION>"),
                le({29, 12, 3000}));
  EXPECT_EQ(capture().texts(1),
            (std::vector<std::string>{"You should change the usage of interrupt wait to be <interrupt_wait_action "
                                      "max_wait_time=\"??\"> where max_wait_time is unit of (cycles/256)",
                                      "The final max_wait_time is 3000"}));
  // The capture is cleared so the second check sees only the second encode's texts.
  capture().clear();
  expect_action(action("<INTERRUPT_WAIT_ACTION max_wait_time=\"40\"/>"), le({29, 12, 40}));
  EXPECT_TRUE(capture().texts(1).empty());
}

// Each case builds an element that the encoder must refuse and names the expected check text.
// blocks_left is 1 where the encoder appends its block before the failing check, so that block
// stays in blocks after the refusal.
TEST_F(ActionEncoderTest, SimpleActionsRefuseBadElements) {
  // Wraps the given attributes in a CONFIG_TNM_ESRAM_ACTION element parsed against the schema.
  auto esram = [&](const std::string& attributes) {
    return action("<CONFIG_TNM_ESRAM_ACTION " + attributes + "/>");
  };
  struct Case {
    std::string name;
    std::function<Element*()> element;
    std::string error;
    size_t blocks_left;  // records appended before the failing check stay
  } cases[] = {
      {"empty comment", [&] { return bare(ZUL_COMMON_XML_ENUM_COMMENT_ACTION); },
       "action != nullptr && !action->value.empty()", 0},
      {"no-payload action of another kind", [&] { return action("<KEY_CHALLENGE_ACTION/>"); },
       "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_TIMING_SYNC_ACTION || "
       "action->info.sub_class_type == ZUL_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION",
       1},
      {"kind without an action code", [&] { return action("<NOP/>"); }, "Category ACTION, Name NOP", 0},
      {"command of 12 bits", [&] { return action("<TEST_JTAG_ACTION command=\"0x800\"/>"); },
       "action->attribute.command < 0x800", 0},
      {"both wait forms",
       [&] {
         return action(
             "<INTERRUPT_WAIT_ACTION max_wait_time=\"4\"><MAX_WAIT_TIME_MS>3</MAX_WAIT_TIME_MS></INTERRUPT_WAIT_ACTION>");
       },
       "action->max_wait_time_ms.size() == 0", 1},
      {"no wait given", [&] { return action("<INTERRUPT_WAIT_ACTION/>"); }, "action->max_wait_time_ms.size() == 1", 1},
      {"eSRAM without data", [&] { return bare(ZUL_COMMON_XML_ENUM_CONFIG_TNM_ESRAM_ACTION); },
       "config_tnm_esram_action must define data (currently NULL) with length of multiple of 4 Bytes (currently 0 "
       "Bytes)",
       0},
      {"eSRAM data of 6 bytes", [&] { return esram("bitsize=\"48\" data=\"010203040506\" cnoc_x=\"0\" cnoc_y=\"0\""); },
       "config_tnm_esram_action must define data (currently Not NULL) with length of multiple of 4 Bytes (currently 6 "
       "Bytes)",
       0},
      {"eSRAM cnoc_x 64", [&] { return esram("bitsize=\"32\" data=\"01020304\" cnoc_x=\"64\" cnoc_y=\"0\""); },
       "action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64", 0},
      {"eSRAM reserved 0x10000",
       [&] { return esram("bitsize=\"32\" reserved=\"0x10000\" data=\"01020304\" cnoc_x=\"0\" cnoc_y=\"0\""); },
       "action->attribute.reserved < 0x10000", 1},
      {"eSRAM bit size 0x10000", [&] { return esram("bitsize=\"0x10000\" data=\"01020304\" cnoc_x=\"0\" cnoc_y=\"0\""); },
       "action->attribute.bitsize < 0x10000", 1},
      {"eSRAM data shorter than the bits", [&] { return esram("bitsize=\"33\" data=\"01020304\" cnoc_x=\"0\" cnoc_y=\"0\""); },
       "bytesize <= action->attribute.data.length", 1},
      {"eSRAM data a word longer than the bits",
       [&] { return esram("bitsize=\"32\" data=\"0102030405060708\" cnoc_x=\"0\" cnoc_y=\"0\""); },
       "(action->attribute.data.length - bytesize) < 4", 1},
      // A missing child ends in the system's internal error, naming both elements.
      {"operation without OPERATION", [&] { return bare(ZUL_COMMON_XML_ENUM_OPERATION_ACTION); },
       "Element OPERATION_ACTION has no OPERATION child", 0},
      {"delay without DELAY_CYCLES", [&] { return bare(ZUL_COMMON_XML_ENUM_CNOC_DELAY_ACTION); },
       "Element CNOC_DELAY_ACTION has no DELAY_CYCLES child", 0},
      {"redundancy without INFO_TYPE", [&] { return bare(ZUL_COMMON_XML_ENUM_SEND_REDUNDANCY_ACTION); },
       "Element SEND_REDUNDANCY_ACTION has no INFO_TYPE child", 0},
      {"pin action without PIN_ROLE", [&] { return bare(ZUL_COMMON_XML_ENUM_CONFIG_PIN_ACTION); },
       "Element CONFIG_PIN_ACTION has no PIN_ROLE child", 0},
      {"pin action without PIN_STATE",
       [&] {
         // A PIN_ROLE child is added so the encoder gets past the role and fails on the missing
         // PIN_STATE. add_child receives the raw pointer that release() takes from the unique_ptr.
         Element* pin = bare(ZUL_COMMON_XML_ENUM_CONFIG_PIN_ACTION);
         auto role = make_element(ZUL_COMMON_XML_ENUM_PIN_ROLE);
         role->write_string("QSPI");
         pin->add_child(role.release());
         return pin;
       },
       "Element CONFIG_PIN_ACTION has no PIN_STATE child", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // blocks is emptied for each case so blocks_left counts only what this encode appended;
    // TearDown frees what remains.
    release_blocks();
    Element* e = c.element();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(internal_error_of([&] { encode(e, blocks); }), c.error);
    EXPECT_EQ(blocks.size(), c.blocks_left);
  }
  // A null action is refused before anything is appended.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_operation_action(nullptr, blocks); }),
            "action != nullptr");
}

// ---------------------------------------------------------------------------
// Padding block.

TEST_F(ActionEncoderTest, PaddingBlockHoldsAnOptionalComment) {
  // Four blocks are made: an empty one of 4096 bytes, one with the comment "abc", one whose
  // comment fills all 4096 bytes (8 + 4088), and an empty 4-byte one.
  VELMAR_COMMON_ACTION::create_dummy_padding_block("", blocks, 4096);
  VELMAR_COMMON_ACTION::create_dummy_padding_block("abc", blocks, 4096);
  VELMAR_COMMON_ACTION::create_dummy_padding_block(std::string(4088, 'x'), blocks, 4096);
  VELMAR_COMMON_ACTION::create_dummy_padding_block("", blocks, 4);
  ASSERT_EQ(blocks.size(), 4u);
  for (const auto& b : blocks) EXPECT_EQ(b.type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_EQ(bytes_of(blocks[0]), Bytes(4096, 0));
  // The comment action is code 15 with size 12 (8 bytes + "abc" + 1 zero), and the rest of the
  // 4096 bytes stay zero.
  Bytes with_comment = le({15, 12}, text_bytes("abc", 1));
  with_comment.resize(4096, 0);
  EXPECT_EQ(bytes_of(blocks[1]), with_comment);
  // The size word at byte 4 is 4096 because the 4088-byte comment takes the whole block.
  EXPECT_EQ(get_dword(blocks[2].data + 4), 4096u);
  EXPECT_EQ(bytes_of(blocks[3]), Bytes(4, 0));

  // The cases refuse size 0, size 4094 (not a multiple of 4), and a comment one byte longer than
  // 4096 - 8 has room for.
  struct Case {
    std::string comment;
    uint32_t size;
    std::string error;
  } refused[] = {
      {"", 0, "block_size > 0 && (block_size % 4) == 0"},
      {"", 4094, "block_size > 0 && (block_size % 4) == 0"},
      {std::string(4089, 'x'), 4096, "DWORD(comment.size()) <= (block_size - 8)"},
      // A block below 8 bytes has no room for a comment's header.
      {"a", 4, "DWORD(comment.size()) <= (block_size - 8)"},
  };
  release_blocks();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_dummy_padding_block(c.comment, blocks, c.size); }),
              c.error);
    // No block is appended when the size or the comment is refused.
    EXPECT_TRUE(blocks.empty());
  }
}

// ---------------------------------------------------------------------------
// GENERIC action.

TEST_F(ActionEncoderTest, GenericActionTypeFollowsItsFirstWord) {
  // The block type follows the first raw word. Codes 2, 17, 16 and 32 get their own block types,
  // and any other code, even an unknown one, gets a hashable action block.
  struct Case {
    uint32_t code;
    uint32_t type;
  } cases[] = {
      {2, VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK},           {17, VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK},
      {16, VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK},       {32, VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK},
      {15, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK},      {0x12345678, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    expect_action(action("<GENERIC_ACTION><RAW_DATA>" + std::to_string(c.code) +
                         "</RAW_DATA><RAW_DATA>12</RAW_DATA><RAW_DATA>0xCAFE</RAW_DATA></GENERIC_ACTION>"),
                  le({c.code, 12, 0xCAFE}), c.type);
  }
  expect_action(action("<GENERIC_ACTION><RAW_DATA>2</RAW_DATA><RAW_DATA>8</RAW_DATA></GENERIC_ACTION>"), le({2, 8}),
                VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK);
}

TEST_F(ActionEncoderTest, GenericActionWordLimits) {
  // A GENERIC_ACTION of `count` words, the second one `size` and the rest their index.
  auto generic = [&](uint32_t count, uint32_t size) {
    // The limits under test: at least two words, fewer than 1024, and the second word equal to
    // four times the word count.
    auto* e = bare_as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_GENERIC_ACTION>(ZUL_COMMON_XML_ENUM_GENERIC_ACTION);
    for (uint32_t i = 0; i < count; ++i) {
      auto word = make_element(ZUL_COMMON_XML_ENUM_RAW_DATA);
      // Word 0 is code 15, word 1 the given size, and each later word its own index.
      word->write_value(i == 0 ? 15 : i == 1 ? size : i);
      e->add_child(word.release());
    }
    return e;
  };
  // 1023 words of 4 bytes make 4092, the largest accepted action, so the expected bytes are 15,
  // 4092, then 2 to 1022.
  Bytes longest = le({15, 4092});
  for (uint32_t i = 2; i < 1023; ++i) {
    Bytes w = le({i});
    longest.insert(longest.end(), w.begin(), w.end());
  }
  expect_action(generic(1023, 4092), longest);

  const std::string refusal =
      "Generic action is used incorrectly.\n"
      "    There must at least two raw data but less than 1024 raw data.\n"
      "    First data indicates the type.\n"
      "    Second data indicates the action size which need to match up as well";
  struct Case {
    uint32_t count, size;
  } refused[] = {{1024, 4096}, {1, 4}, {0, 0}, {3, 8}, {3, 16}};
  release_blocks();
  // The refused cases are 1024 words, a single word, no words, and three words whose size of 8 or
  // 16 is not 12.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.count);
    auto* e = generic(c.count, c.size);
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_generic_action(e, blocks); }), refusal);
    EXPECT_TRUE(blocks.empty());
  }
}

// ---------------------------------------------------------------------------
// INDEXSIZE action.

TEST_F(ActionEncoderTest, IndexSizeTakesArgumentsOverAttributes) {
  // The element's own values are flags 3 and aregs 11 to 17, with areg3 written in hex as 0xD =
  // 13.
  const std::string element =
      "<INDEXSIZE_ACTION flags=\"3\" areg1=\"11\" areg2=\"12\" areg3=\"0xD\" areg4=\"14\" areg5=\"15\" areg6=\"16\" "
      "areg7=\"17\"/>";
  // The eight u16 values after the header.
  auto expected = [](std::vector<uint16_t> v) {
    // Size 24 is the 8-byte header plus eight u16 values, each written low byte first.
    Bytes out = le({39, 24});
    for (uint16_t x : v) out.push_back(static_cast<uint8_t>(x)), out.push_back(static_cast<uint8_t>(x >> 8));
    return out;
  };
  // A non-empty argument replaces the element's value. Entries in indexsize_aregs map to areg1 and
  // up by position. A "-1" or absent entry keeps the element's value, spaces around an entry are
  // allowed, and 0xFFFF is the largest value. With eight entries the eighth has no register and is
  // not written.
  struct Case {
    std::string flags, aregs;
    std::vector<uint16_t> values;
  } cases[] = {
      {"", "", {3, 11, 12, 13, 14, 15, 16, 17}},
      {"0x20", "", {0x20, 11, 12, 13, 14, 15, 16, 17}},
      // "-1" and missing entries leave the register to the element.
      {"", "5,-1", {3, 5, 12, 13, 14, 15, 16, 17}},
      {"", "-1, 0x22 ,-1,4", {3, 11, 0x22, 13, 4, 15, 16, 17}},
      {"0", "1,2,3,4,5,6,7,8", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"", "0xFFFF", {3, 0xFFFF, 12, 13, 14, 15, 16, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags + " / " + c.aregs);
    // Each case gets a fresh argument list holding all the names, even where the value is empty.
    VELMAR_CMD_ARG arg(run_argument_names());
    arg.set_argument_value("indexsize_flags", c.flags);
    arg.set_argument_value("indexsize_aregs", c.aregs);
    auto* e = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION>(action(element));
    release_blocks();
    ASSERT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_indexsize_action(e, blocks, &arg); }), "");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
    EXPECT_EQ(bytes_of(blocks[0]), expected(c.values));
  }
  // Attributes not given take their defaults.
  VELMAR_CMD_ARG arg(run_argument_names());
  auto* plain = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION>(action("<INDEXSIZE_ACTION areg7=\"9\"/>"));
  release_blocks();
  VELMAR_COMMON_ACTION::create_indexsize_action(plain, blocks, &arg);
  EXPECT_EQ(bytes_of(blocks.at(0)), expected({0, 0, 0, 0, 0, 0, 0, 9}));
}

// A list of only a comma has no values. Any value above 0xFFFF is refused, whether it comes from
// flags, aregs or an attribute (70000). A non-number is refused with the argument's name and text.
TEST_F(ActionEncoderTest, IndexSizeRefusals) {
  struct Case {
    std::string element, flags, aregs, error;
  } cases[] = {
      {"<INDEXSIZE_ACTION/>", "", ",", "values.size() > 0"},
      {"<INDEXSIZE_ACTION/>", "0x10000", "", "(value & 0xFFFF0000) == 0"},
      {"<INDEXSIZE_ACTION/>", "", "1,0x10000", "(value & 0xFFFF0000) == 0"},
      {"<INDEXSIZE_ACTION areg3=\"70000\"/>", "", "", "(value & 0xFFFF0000) == 0"},
      {"<INDEXSIZE_ACTION/>", "", "1,two", "Argument \"indexsize_aregs\" is not a number: \"two\""},
      {"<INDEXSIZE_ACTION/>", "x", "", "Argument \"indexsize_flags\" is not a number: \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element + " " + c.flags + " / " + c.aregs);
    VELMAR_CMD_ARG arg(run_argument_names());
    arg.set_argument_value("indexsize_flags", c.flags);
    arg.set_argument_value("indexsize_aregs", c.aregs);
    auto* e = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION>(action(c.element));
    release_blocks();
    EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_indexsize_action(e, blocks, &arg); }), c.error);
    // A refused INDEXSIZE action appends nothing.
    EXPECT_TRUE(blocks.empty());
  }
  // The arguments must be in the list, even when they are not given.
  VELMAR_CMD_ARG other({"firmware_id"});
  auto* e = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INDEXSIZE_ACTION>(action("<INDEXSIZE_ACTION/>"));
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_indexsize_action(e, blocks, &other); }),
            "i != args.end()");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_indexsize_action(e, blocks, nullptr); }),
            "action != nullptr && arg != nullptr");
}

// ---------------------------------------------------------------------------
// FIXED action.

TEST_F(ActionEncoderTest, FixedActionFieldsAndFlags) {
  // The FIXED block is code 17, size, firmware ID, item count, flags and version. Pause sets flag
  // value 2 and the caller's flag, and secure, last and user_flags 0xAB give 0x00AB8001. Run
  // arguments replace the children: "2.3.4" packs as 0x02030400 and "17.9.2" as 0x11090200, with
  // 17 = 0x11. Two 32-byte items make count 2 and size 24 + 64 = 88.
  struct Case {
    std::string children;
    std::string firmware_id, firmware_version;  // run arguments
    bool with_items;
    Bytes expected;
    uint32_t id;
    bool pause;
  } cases[] = {
      {"<FIRMWARE_ID>0x77</FIRMWARE_ID>", "", "", false, le({17, 24, 0x77, 0, 0, 0}), 0x77, false},
      {"<FIRMWARE_VERSION>9</FIRMWARE_VERSION><FIRMWARE_ID>1</FIRMWARE_ID>", "", "", false, le({17, 24, 1, 0, 0, 9}), 1,
       false},
      // The pause-point switch sets bit 1 and the caller's flag.
      {"<FLAGS pause_point=\"true\"/><FIRMWARE_ID>1</FIRMWARE_ID>", "", "", false, le({17, 24, 1, 0, 2, 0}), 1, true},
      {"<FLAGS secure=\"true\" last=\"true\" user_flags=\"0xAB\"/><FIRMWARE_ID>1</FIRMWARE_ID>", "", "", false,
       le({17, 24, 1, 0, 0x00AB8001, 0}), 1, false},
      // Run arguments win over the children; a dotted version is packed.
      {"<FIRMWARE_VERSION>9</FIRMWARE_VERSION><FIRMWARE_ID>1</FIRMWARE_ID>", "0x1234", "2.3.4", false,
       le({17, 24, 0x1234, 0, 0, 0x02030400}), 0x1234, false},
      {"", "42", "0x55", false, le({17, 24, 42, 0, 0, 0x55}), 42, false},
      // Minor and update numbers take four bits each: above 7 they are kept.
      {"", "1", "17.9.2", false, le({17, 24, 1, 0, 0, 0x11090200}), 1, false},
      {"", "1", "25.15.12", false, le({17, 24, 1, 0, 0, 0x190F0C00}), 1, false},
      {"<FIRMWARE_ID>5</FIRMWARE_ID>", "", "", true,
       le({17, 88, 5, 2, 0, 0}, [] {
         Bytes items(64);
         for (int i = 0; i < 64; ++i) items[i] = static_cast<uint8_t>(i + 1);
         return items;
       }()),
       5, false},
  };
  // Two 32-byte digests are taken from one 64-byte buffer holding 1 to 64, which matches the
  // expected tail.
  Bytes item_bytes(64);
  for (int i = 0; i < 64; ++i) item_bytes[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t*> items = {item_bytes.data(), item_bytes.data() + 32};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.children + " " + c.firmware_id + " " + c.firmware_version);
    VELMAR_CMD_ARG arg(run_argument_names());
    arg.set_argument_value("firmware_id", c.firmware_id);
    arg.set_argument_value("firmware_version", c.firmware_version);
    auto* e = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION>(action("<FIXED_ACTION>" + c.children + "</FIXED_ACTION>"));
    release_blocks();
    // id starts at 0xDEAD so the check shows the encoder wrote it. pause starts false because a
    // true value on entry is refused.
    uint32_t id = 0xDEAD;
    bool pause = false;
    ASSERT_EQ(internal_error_of([&] {
                VELMAR_COMMON_ACTION::create_fixed_action(e, blocks, id, pause, c.with_items ? &items : nullptr, &arg);
              }),
              "");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK);
    EXPECT_EQ(bytes_of(blocks[0]), c.expected);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(pause, c.pause);
  }
}

TEST_F(ActionEncoderTest, FixedActionRefusals) {
  VELMAR_CMD_ARG arg(run_argument_names());
  auto* e = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION>(
      action("<FIXED_ACTION><FIRMWARE_ID>1</FIRMWARE_ID></FIXED_ACTION>"));
  uint32_t id = 0;
  bool pause = true;
  // pause is an in-out flag and must come in false. None of the refusals below appends a block.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_fixed_action(e, blocks, id, pause, nullptr, &arg); }),
            "!pause_point");
  pause = false;
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_COMMON_ACTION::create_fixed_action(e, blocks, id, pause, nullptr, nullptr); }),
      "action != nullptr && arg != nullptr");
  // A bare FIXED element without FIRMWARE_ID, with no firmware_id argument set, is refused naming
  // the missing child.
  auto* no_id = bare_as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIXED_ACTION>(ZUL_COMMON_XML_ENUM_FIXED_ACTION);
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_COMMON_ACTION::create_fixed_action(no_id, blocks, id, pause, nullptr, &arg); }),
      "Element FIXED_ACTION has no FIRMWARE_ID child");
  // A firmware_id argument that is not a number is refused with its text.
  arg.set_argument_value("firmware_id", "0xZZ");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_ACTION::create_fixed_action(e, blocks, id, pause, nullptr, &arg); }),
            "Argument \"firmware_id\" is not a number: \"0xZZ\"");
  EXPECT_TRUE(blocks.empty());
}

// ---------------------------------------------------------------------------
// Named arguments.

TEST_F(ActionEncoderTest, NamedArguments) {
  // The name "a" appears twice, and get and set act on its first pair, so args[2] stays empty.
  // has_argument_value is false while the value is empty.
  VELMAR_CMD_ARG arg({"a", "b", "a"});
  EXPECT_EQ(arg.get_argument_value("a"), "");
  EXPECT_FALSE(arg.has_argument_value("a"));
  arg.set_argument_value("a", "1");
  EXPECT_EQ(arg.get_argument_value("a"), "1");
  EXPECT_TRUE(arg.has_argument_value("a"));
  EXPECT_EQ(arg.args[2].second, "");  // the first pair of a name counts
  // Writing args directly shows that get_argument_value reads the stored pair.
  arg.args[1].second = "x";
  EXPECT_EQ(arg.get_argument_value("b"), "x");

  // Lookups match exactly: "c" is absent and "A" differs from "a" by case. An empty name and an
  // empty name list are refused.
  EXPECT_EQ(internal_error_of([&] { arg.has_argument_value("c"); }), "i != args.end()");
  EXPECT_EQ(internal_error_of([&] { arg.get_argument_value("A"); }), "i != args.end()");
  EXPECT_EQ(internal_error_of([&] { arg.get_argument_value(""); }), "!arg.empty()");
  EXPECT_EQ(internal_error_of([&] { arg.has_argument_value(""); }), "!arg.empty()");
  EXPECT_EQ(internal_error_of([&] { arg.set_argument_value("c", "1"); }), "i != args.end()");
  EXPECT_EQ(internal_error_of([] { VELMAR_CMD_ARG empty({}); }), "arg_strings.size() > 0");
}

}  // namespace
