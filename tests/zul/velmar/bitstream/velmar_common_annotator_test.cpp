// The action-block annotator: comments of each annotated action written out
// as expected texts, the structure checks of a block (zero tail, first-word
// actions, end index) and the skipping of actions it cannot explain.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_owner.h"
#include "velmar_test_support.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;
using Comments = std::vector<std::pair<uint32_t, std::string>>;

// A 4 KB block with the given words from word 0; the rest is zero.
std::vector<uint8_t> block_of(std::initializer_list<uint32_t> words) {
  // Words go in little-endian order, four bytes each, from byte 0, so word 27 becomes 1B 00 00 00.
  std::vector<uint8_t> block(4096, 0);
  size_t at = 0;
  for (uint32_t w : words) {
    for (int k = 0; k < 4; ++k) block[at++] = static_cast<uint8_t>(w >> (8 * k));
  }
  return block;
}

// annotate() turns the annotator's per-byte strings into (byte index, text) pairs. error_of() runs
// the same path with default arguments and returns the internal error text, which is empty when
// nothing was raised.
class AnnotatorTest : public velmar_test::VelmarTest {
 protected:
  // The non-empty comments of the annotated block, by byte index.
  Comments annotate(const std::vector<uint8_t>& block, uint32_t hash_words = 8,
                    VELMAR_COMMON::sector_name_fn fn = nullptr) {
    // The call returns one string per byte of the 4096-byte block, and owner holds that array
    // while the loop reads it.
    auto owner = velmar::adopt_tracked_array(VELMAR_COMMON::get_action_debug_bitstream(block.data(), hash_words, fn,
                                                                                       nullptr, true));
    Comments out;
    // Only indices with text are kept, so each pair's index is the byte offset of that comment,
    // for example 8 for the first payload word.
    for (uint32_t i = 0; i < 4096; ++i) {
      if (!owner[i].empty()) out.emplace_back(i, owner[i]);
    }
    return out;
  }
  std::string error_of(const std::vector<uint8_t>& block) {
    return internal_error_of([&] { annotate(block); });
  }
};

// CNOC packet header of sector (3, 2): SDM source, unicast; WR of 2 words to register 1.
constexpr uint32_t kHeader0 = (3u << 20) | (2u << 26);
// The low bits 3 read as WR, bits 5 and up as tlen 2, and bits 16 and up as register 1, as the
// expected "--> addr reg:1, tlen: 2, operation:WR" text shows.
constexpr uint32_t kHeader1 = (1u << 16) | (2u << 5) | 3;

TEST_F(AnnotatorTest, AllZeroBlockGivesNoComments) { EXPECT_TRUE(annotate(block_of({})).empty()); }

// Each block is valid until one byte is set to 7, and the refusal names that byte's index. In the
// second case TIMING_SYNC_ACTION fills bytes 0 to 7, the zero word at 8 ends the actions, and byte
// 13 lies after it.
TEST_F(AnnotatorTest, NonZeroByteAfterTheLastActionIsRefused) {
  struct Case {
    std::vector<uint8_t> block;
    size_t stray;
    std::string expected;
  } cases[] = {
      {block_of({}), 100, "Expect data at index 100 is 0, but found 0x07"},
      // TIMING_SYNC_ACTION, then the zero code word, then a stray byte.
      {block_of({27, 8}), 13, "Expect data at index 13 is 0, but found 0x07"},
      // Nothing may follow a KEYS_ACTION, not even a further action.
      {block_of({2, 32, 0, 1, 9, 9, 9, 9}), 40, "Expect data at index 40 is 0, but found 0x07"},
  };
  for (auto& c : cases) {
    c.block[c.stray] = 7;
    EXPECT_EQ(error_of(c.block), c.expected) << c.stray;
  }
}

// Size 32 spans eight words: code and size, then word 2 as key padding and word 3 as key count.
// Words 4 to 7 form the IV, which is commented once at its first byte, 16.
TEST_F(AnnotatorTest, KeysActionIsExplainedWordByWord) {
  EXPECT_EQ(annotate(block_of({2, 32, 0, 1, 9, 9, 9, 9})),
            (Comments{{0, "KEYS_ACTION"}, {8, "Key padding"}, {12, "Key count"}, {16, "AES IV"}}));
}

// Size 28 gives seven words. The direction word 0x01000005 at byte 8 reads as West and Test West
// with IOSSM branch 1, while 0x8 below reads as Test East with branch 0. The two header words
// follow at 16 and 20 and the register address at 24.
TEST_F(AnnotatorTest, CnocSendNamesDirectionsHeaderAndTarget) {
  EXPECT_EQ(annotate(block_of({22, 28, 0x01000005, 0, kHeader0, kHeader1, 0x1234})),
            (Comments{{0, "CNOC_SEND_ACTION"},
                      {8, "--> Test West, West (IOSSM Branch: 1)"},
                      {12, "Sync after"},
                      {16, "--> cnoc_x: 3, cnoc_y: 2, msg:UNICAST, info:0, source:SDM"},
                      {20, "--> addr reg:1, tlen: 2, operation:WR"},
                      {24, "--> addr"}}));
  // Size 36 adds two words. The IPC word at byte 28 has the target in bits 12 and up (1 for LSM,
  // 15 unknown) and the command in the low bits. 0x3E7 has no command name, so only the target
  // shows.
  struct Case {
    uint32_t ipc;
    std::string expected;
  } targets[] = {{(1u << 12) | 8, "--> Target: LSM (CRAM_WRITE_REQUEST)"},
                 {(1u << 12) | 0x3E7, "--> Target: LSM"},
                 {(15u << 12) | 8, "--> Target: UNKNOWN_TARGET { 15 or 0xF }"}};
  for (const auto& c : targets) {
    Comments got = annotate(block_of({22, 36, 0x8, 0, kHeader0, kHeader1, 0, c.ipc, 0}));
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[1].second, "--> Test East (IOSSM Branch: 0)");
    EXPECT_EQ(got[6], (std::pair<uint32_t, std::string>{28, c.expected}));
  }
  // A partial-reconfiguration request explains its two argument words.
  Comments pr = annotate(block_of({22, 40, 1, 0, kHeader0, kHeader1, 0, (1u << 12) | 19, (7u << 16) | (5u << 8) | 3, 1}));
  EXPECT_EQ(pr.back(), (std::pair<uint32_t, std::string>{36, "----> Bitline: " +
                                                                 get_category_enum_name("BITLINE_OPCODE", 1)}));
  EXPECT_EQ(pr[pr.size() - 2].second, "----> Start row: 3, Start frame: 5, Number of frame: 7");

  // A direction word of 16 has its low 24 bits outside 1 to 15.
  EXPECT_EQ(error_of(block_of({22, 28, 16, 0, kHeader0, kHeader1, 0})),
            "(temp & 0xFFFFFF) > 0 && (temp & 0xFFFFFF) < 16");
  // Setting the low header bits to 0xF gives a value with no known name, and unknown names are not
  // allowed here.
  EXPECT_EQ(error_of(block_of({22, 28, 1, 0, kHeader0 | 0xF, kHeader1, 0})),
            "(m != (* map).second.end() && !string.empty()) || allow_unknown");
}

// Names any sector by its coordinates and ignores the void* argument.
std::string sector_name(uint16_t x, uint16_t y, void*) {
  return "S(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

TEST_F(AnnotatorTest, SectorNameFunctionNamesCnocAddresses) {
  Comments got = annotate(block_of({22, 28, 1, 0, kHeader0, kHeader1, 0}), 8, sector_name);
  // With a name function, the cnoc_x and cnoc_y fields are replaced by the function's text in
  // braces.
  EXPECT_EQ(got[3].second, "--> { S(3,2) }, msg:UNICAST, info:0, source:SDM");
  // MULTICAST_ACTION: one West and one Test East address.
  EXPECT_EQ(annotate(block_of({19, 24, 1, 1u << 16, kHeader0, kHeader0}), 8, sector_name),
            (Comments{{0, "MULTICAST_ACTION"}, {16, "--> West { S(3,2) }"}, {20, "--> Test East { S(3,2) }"}}));
  // Size 24 leaves four content words. Counts of 1 and 1 plus the 2 in the check match them, but
  // raising the first count to 2 makes the sum 5.
  EXPECT_EQ(error_of(block_of({19, 24, 2, 1u << 16, kHeader0, kHeader0})),
            "(count[0] + count[1] + count[2] + count[3] + 2) == content_size");
}

// Size 56 is 14 words: six header and field words, then the eight hash words after count 1. The
// version word packs major, minor and update in its top three bytes, so 0x01020300 reads as 1.2.3.
// A zero update is left out, and 0x00FFFF00 is shown as Unknown.
TEST_F(AnnotatorTest, FixedActionVersions) {
  struct Case {
    uint32_t version;
    std::string expected;
  } cases[] = {{0x01020300, "--> firmware version (1.2.3)"},
               {0x05060000, "--> firmware version (5.6)"},
               {0x00FFFF00, "--> firmware version (Unknown)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(annotate(block_of({17, 56, 0x55, 1, 0, c.version, 1, 2, 3, 4, 5, 6, 7, 8})),
              (Comments{{0, "FIXED_ACTION"},
                        {8, "--> firmware ID"},
                        {12, "--> count"},
                        {16, "--> flags"},
                        {20, c.expected},
                        {24, "--> hash data"}}));
  }
  // A FIXED_ACTION must open the block.
  EXPECT_EQ(error_of(block_of({27, 8, 17, 24, 0, 0, 0, 0})), "dw == 0");
  // Its size must cover the digests it counts.
  EXPECT_EQ(error_of(block_of({17, 52, 0x55, 1, 0, 0})),
            "get_action_debug_bitstream(FIXED_ACTION) - Expect end index 12 but found 13");
}

// Code 99 has no name, so it is shown by number in decimal and hex. The annotator passes over it
// and HASHES_ACTION by their size of 12, so the next actions start at bytes 12 and 24.
TEST_F(AnnotatorTest, UnknownCodesAndUnexplainedActionsAreSkipped) {
  // Code 99 and a HASHES_ACTION: names only, payloads passed over.
  EXPECT_EQ(annotate(block_of({99, 12, 0xFFFFFFFF, 1, 12, 0xFFFFFFFF, 27, 8})),
            (Comments{{0, "UNKNOWN_ACTION { 99 or 0x63 }"}, {12, "HASHES_ACTION"}, {24, "TIMING_SYNC_ACTION"}}));
}

// With size 72 the last word, index 17, is the padding the test name refers to. With size 68 the
// annotator finds the end at index 17 where it expects 16, as the refusal text states.
TEST_F(AnnotatorTest, UpgradeActionTakesAPaddingWordAfterAnEvenEnd) {
  // No CMF, one firmware with a version word: its digest ends at word 16.
  auto upgrade = [](uint32_t size) {
    return block_of({16, size, 3, 64, 0x6DABF6E8, 1u << 8, 0x10007, 1u << 16, 0x01000000, 1, 2, 3, 4, 5, 6, 7, 8,
                     0});
  };
  EXPECT_EQ(annotate(upgrade(72)), (Comments{{0, "UPGRADE_ACTION"},
                                             {8, "--> Number of data blocks"},
                                             {12, "--> Length of data to be signed"},
                                             {16, "--> Magic number"},
                                             {20, "--> #0 CMF, #1 Firmware"},
                                             {24, "--> Firmware0 ID, Flags[31:16]"},
                                             {32, "--> Firmware0 version because Flags[16] is set"},
                                             {36, "--> Firmware0 SHA_256"}}));
  EXPECT_EQ(error_of(upgrade(68)), "get_action_debug_bitstream(UPGRADE_ACTION) - Expect end index 16 but found 17");
}

// Size 52 is 13 words. The flag word 0x01000001 sets bits 0 and 24, shown as the FIFO flag and
// IOSSM branch 1. The type word picks the name: 1 is CRAM and 7 has none.
TEST_F(AnnotatorTest, SectorGroupAction) {
  auto group = [](uint32_t type) { return block_of({23, 52, 1, 0x01000001, type, 0, 0, 0, 0, 0, 0, 0, 1}); };
  Comments got = annotate(group(7));
  EXPECT_EQ(got[1].second, "--> number of block");
  EXPECT_EQ(got[2].second,
            "--> flags (Dont flush DC0/1 FIFO: 1, 4CNOC mode: 0, 1CNOC mode: 0, Vantor GZIP mode: 0, 2D mode: 0, 2D "
            "PR mode: 0, S4 mask mode: 0, IOSSM branch: 1)");
  EXPECT_EQ(got[3], (std::pair<uint32_t, std::string>{16, "--> type (Unknown)"}));
  EXPECT_EQ(got.back(), (std::pair<uint32_t, std::string>{48, "--> Data routing that used up 1 DWORD(s) or 4 Bytes"}));
  EXPECT_EQ(annotate(group(1))[3].second, "--> type (CRAM)");
  // DC0 announces one user template but holds a test template.
  EXPECT_EQ(error_of(block_of({23, 76, 1, 0, 1, 0, 0, 1, 0, 0x100, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
            "Expect to have DC0 USER Templates Setup, but found TEST Templates Setup");
}

TEST_F(AnnotatorTest, CommentActionText) {
  // Size 20 leaves 12 text bytes from byte 8, so "hello" is followed by zeros.
  std::vector<uint8_t> block = block_of({15, 20, 0, 0, 0});
  std::string text = "hello";
  std::copy(text.begin(), text.end(), block.begin() + 8);
  EXPECT_EQ(annotate(block), (Comments{{0, "COMMENT_ACTION"}, {8, "hello"}}));

  std::string encoded = "EncodedName:" + ZUL_COMMON_SECURITY::encode_string_data_string("fw.bin");
  // The size rounds the text up to whole words with at least one zero byte after it: (n + 4) / 4 *
  // 4 turns both 16 and 17 bytes into 20.
  std::vector<uint8_t> named = block_of({15, static_cast<uint32_t>(8 + (encoded.size() + 4) / 4 * 4)});
  std::copy(encoded.begin(), encoded.end(), named.begin() + 8);
  EXPECT_EQ(annotate(named)[1].second, "File name: fw.bin");

  std::string hash = "NameHash:" + std::string(64, 'A');
  // The 73 text bytes fit in 76 with three zeros after them. Both the comment and the name search
  // give Unknown Firmware for this hash.
  std::vector<uint8_t> hashed = block_of({15, 8 + 76});
  std::copy(hash.begin(), hash.end(), hashed.begin() + 8);
  EXPECT_EQ(annotate(hashed)[1].second, hash + " [Filename: Unknown Firmware]");
  EXPECT_EQ(VELMAR_COMMON::search_firmware_name(hashed.data(), 4096), "Unknown Firmware");

  // A comment without text (found by the fuzzer; no encoder writes one): the
  // dump names the action and nothing else, the firmware-name search refuses it.
  std::vector<uint8_t> empty(4096, 0);
  // Byte 0 holds code 15 and byte 4 the size 8, an action with no text word. The name search needs
  // at least 12 bytes, the header plus one word.
  const uint8_t found[] = {0x0F, 0x00, 0x00, 0x00, 0x08};
  std::copy(std::begin(found), std::end(found), empty.begin());
  EXPECT_EQ(annotate(empty), (Comments{{0, "COMMENT_ACTION"}}));
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON::search_firmware_name(empty.data(), 4096); }), "size >= 12");
}

// Each block breaks one rule of one action kind, and the expected string is the text of the failed
// check, so rewording a check changes these strings.
TEST_F(AnnotatorTest, MalformedActionsAreRefusedWithTheirChecks) {
  struct Case {
    std::vector<uint8_t> block;
    std::string expected;
  } cases[] = {
      {block_of({27, 6}), "(size >= 8) && ((size % 4) == 0)"},
      {block_of({30, 16, 0, 0}), "content_size == 1"},
      {block_of({30, 12, 0xFFFF}), "(m != (* map).second.end() && !string.empty()) || allow_unknown"},
      {block_of({32, 32, 1, 0, 0, 0, 0, 0}), "get_dword(data + byte_index) == 0"},
      {block_of({21, 24, 1, 0, 3, 0}), "temp == 2 || temp == 4 || temp == 8"},
      {block_of({21, 24, 1, 0, 2, 1}), "content_size == 8"},
      {block_of({31, 24, 2, 0, 0, 0}), "temp == 0 || temp == 1"},
      {block_of({16, 24, 0, 0, 0x12345678, 0}), "get_dword(data + byte_index) == 0x6DABF6E8"},
      {block_of({48, 64, 0, 2u << 16}), "lengthOfTrigger>3"},
      // An action whose size runs past the block.
      {block_of({99, 0x10000}), "index <= block_size"},
      {block_of({15, 0x10000}), "(index + content_size) <= block_size"},
      {block_of({27, 8, 27, 0}), "(size >= 8) && ((size % 4) == 0)"},
  };
  // The expected text is streamed as the failure label because several cases share a code.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.block), c.expected) << c.expected;
}

// Action code by name.
uint32_t code(const char* name) { return get_category_enum_value("ACTION", name); }

// Every kind of action the annotator explains, each in a block of its own
// (or several without payload comments in one), with the comments expected
// word by word: the kinds that the bundled samples' bitstreams do not carry.
TEST_F(AnnotatorTest, EveryAnnotatedKindIsExplainedWordByWord) {
  // Size 56 holds twelve words after the header: eight s4mask words, then four iplength words
  // numbered from 0.
  std::vector<uint32_t> s4 = {code("SETUP_S4_ACTION"), 56};
  Comments s4_comments = {{0, "SETUP_S4_ACTION"}};
  for (uint32_t k = 0; k < 12; ++k) {
    s4.push_back(k);
    s4_comments.emplace_back(8 + 4 * k, k < 8 ? "--> s4mask" + std::to_string(k)
                                              : "--> iplength" + std::to_string(k - 8));
  }
  // Size 80 is 20 words: the data size, a flags word whose bytes 14 and 15 get their own comments,
  // and twelve hash words from byte 16. A four-word trigger packet starts at byte 64 and matches
  // the length 4 in bits 16 to 23 of the flags word.
  std::vector<uint32_t> verify = {code("VERIFY_HASH_ACTION"), 80, 48, 4u << 16};
  Comments verify_comments = {{0, "VERIFY_HASH_ACTION"},
                              {8, "--> Data size return from CBSSM"},
                              {12, "--> Flags"},
                              {14, "--> Length of trigger packet (in words)"},
                              {15, "--> Reserved)"}};
  for (uint32_t k = 0; k < 12; ++k) {
    verify.push_back(k);
    verify_comments.emplace_back(16 + 4 * k, "--> Expected hash");
  }
  // The trigger packet reuses the CNOC header words and an IPC word for LSM's CRAM_WRITE_REQUEST,
  // and is explained as in a CNOC send.
  for (uint32_t w : {kHeader0, kHeader1, 0u, (1u << 12) | 8}) verify.push_back(w);
  verify_comments.insert(verify_comments.end(), {{64, "--> cnoc_x: 3, cnoc_y: 2, msg:UNICAST, info:0, source:SDM"},
                                                 {68, "--> addr reg:1, tlen: 2, operation:WR"},
                                                 {72, "--> addr"},
                                                 {76, "--> Target: LSM (CRAM_WRITE_REQUEST)"}});
  // The pin word holds pin 130 in its low half and state 1 in its high half. The IF word's high
  // half 2 and low half 3 read as 2 data and 3 actions. An address range number of 2 adds two
  // address and length pairs from byte 40.
  struct Case {
    std::vector<uint32_t> words;
    Comments expected;
  } cases[] = {
      {{code("CONFIG_PIN_ACTION"), 12, (1u << 16) | 130},
       {{0, "CONFIG_PIN_ACTION"}, {8, "--> pin:INIT_DONE, state:ASSERT"}}},
      {{code("KEY_CHALLENGE_ACTION"), 32, 0, 64, 1, 2, 3, 4},
       {{0, "KEY_CHALLENGE_ACTION"}, {12, "Size of challenge after decryption"}, {16, "AES IV"}}},
      {{code("FUSE_FILTER_ACTION"), 16, 1, 2}, {{0, "FUSE_FILTER_ACTION"}, {8, "--> type"}, {12, "--> value"}}},
      {{code("TEST_JTAG_ACTION"), 20, 0x614, 1, 2},
       {{0, "TEST_JTAG_ACTION"}, {8, "--> Command"}, {12, "--> Argument #0"}, {16, "--> Argument #1"}}},
      {{code("IF_ACTION"), 20, (2u << 16) | 3, 0x12, 0},
       {{0, "IF_ACTION"}, {8, "--> Skip 3 Actions and 2 Data"}, {12, "--> Condition"}}},
      {{code("SETUP_DECOMP_ACTION"), 40, 3, 1, 4, 1, 5, 6, 7, 8},
       {{0, "SETUP_DECOMP_ACTION"},
        {8, "--> 3 blocks data"},
        {12, "--> EAST"},
        {16, "--> Table: 2D IP lib"},
        {20, "--> AES key select"},
        {24, "--> AES IV"}}},
      {{code("HPS_DOWNLOAD_ACTION"), 56, 2, 0, 2, 1, 5, 6, 7, 8, 0xFFE00000, 16, 0xFFE00010, 32},
       {{0, "HPS_DOWNLOAD_ACTION"},
        {8, "--> Compressed block number"},
        {12, "--> Flags"},
        {16, "--> Address range number"},
        {20, "--> AES key select"},
        {24, "--> AES IV"},
        {40, "--> Addr 0"},
        {44, "--> Length 0"},
        {48, "--> Addr 1"},
        {52, "--> Length 1"}}},
      {s4, s4_comments},
      {verify, verify_comments},
      // Kinds with payload but no comments of it, one after another.
      {{code("OPERATION_ACTION"), 12, 5, code("INDEXSIZE_ACTION"), 24, 1, 2, 3, 4, code("TIMING_SYNC_ACTION"), 8},
       {{0, "OPERATION_ACTION"}, {12, "INDEXSIZE_ACTION"}, {36, "TIMING_SYNC_ACTION"}}},
  };
  // The words are packed as block_of does, because block_of takes only an initializer list.
  for (const auto& c : cases) {
    std::vector<uint8_t> block(4096, 0);
    for (size_t k = 0; k < c.words.size(); ++k) {
      for (int b = 0; b < 4; ++b) block[4 * k + b] = static_cast<uint8_t>(c.words[k] >> (8 * b));
    }
    EXPECT_EQ(annotate(block), c.expected) << c.expected.front().second;
  }
}

// The IPC word has the target in bits 12 and up and the command below. For target 2 (AIB), command
// 11 has no name, so the command string comes back empty.
TEST_F(AnnotatorTest, IpcPacketInfo) {
  std::string target;
  std::string command;
  VELMAR_COMMON::get_ipc_packet_info((0u << 12) | 11, target, command);
  EXPECT_EQ(target + "/" + command, "COMMON/ENTER_USER_MODE");
  VELMAR_COMMON::get_ipc_packet_info((2u << 12) | 11, target, command);
  EXPECT_EQ(target + "/" + command, "AIB/");
}

}  // namespace
