// The set-up actions the assembler inserts by itself: SETUP_LIBRARIES (LITE
// and FULL sizes, 16-bit library fields), SETUP_DECOMP with its set-up data
// blocks (codebook once per change of data type, 2D sector information per
// direction), SETUP_S4 and its 4 KB limit.
#include <gtest/gtest.h>

#include "block_test_support.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"

namespace {

using namespace velmar_test;

// Checks the byte layout of the set-up actions that the assembler inserts into its block list,
// using the fixture's fake generator and the `blocks` it collects. `create_setup_libraries_action`
// writes library sizes for two directions and adds the library words only under FULL.
// `insert_decompression_setup` takes either a generator, which supplies a data type's codebook or
// a 2D library, or a group, which supplies 2D sector data per direction. It emits an action
// followed by the data split into 4096-byte set-up blocks. The `m_last_data_type` and
// `m_last_codebook_data_type` members persist between calls and decide whether a codebook is
// inserted again. `create_setup_s4_action` emits a single action that must not exceed 4 KB.
constexpr uint32_t CRAM_BLOCK_TYPE = 1;  // NPCF block types of the bundled database
constexpr uint32_t ERAM_BLOCK_TYPE = 2;

class SetupActionsTest : public BlockTest {};

TEST_F(SetupActionsTest, SetupLibrariesLayout) {
  generator->library_count = 5;
  // With sizes 0x11 and 0x12345, the first size word takes the low 16 bits of each: 0x2345 << 16 |
  // 0x0011 = 0x23450011. Library 4 fills a whole word, 0x76543210.
  generator->library_sizes = {0x11, 0x12345, 0x33, 0x44, 0x76543210};
  generator->library_words[0] = 0xAAAA0001;
  generator->library_words[1] = 0xBBBB0002;
  const uint32_t code = action_code("SETUP_LIBRARIES_ACTION");
  // Library 1 keeps its low 16 bits; library 4 has a whole word.
  const uint32_t s01 = 0x23450011, s23 = 0x00440033, s4 = 0x76543210;
  struct Case {
    ZUL_COMMON_XML_ENUM feature;
    Bytes west;
    Bytes east;
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_LITE, le({code, 24, 0, s01, s23, s4}), le({code, 24, 1, s01, s23, s4})},
      {ZUL_COMMON_XML_ENUM_AUTO, le({code, 24, 0, s01, s23, s4}), le({code, 24, 1, s01, s23, s4})},
      {ZUL_COMMON_XML_ENUM_FULL, le({code, 32, 0, s01, s23, s4, 0xAAAA0001, 0xBBBB0002}),
       le({code, 32, 1, s01, s23, s4, 0xAAAA0001, 0xBBBB0002})},
  };
  for (const Case& c : cases) {
    release_blocks();
    assembler->m_sdm_feature = c.feature;
    assembler->create_setup_libraries_action();
    ASSERT_EQ(blocks.size(), 2u) << zul_xml_enum_name(c.feature);
    EXPECT_EQ(bytes_of(blocks[0]), c.west) << zul_xml_enum_name(c.feature);
    EXPECT_EQ(bytes_of(blocks[1]), c.east) << zul_xml_enum_name(c.feature);
    // Only the first block's type is pinned.
    EXPECT_EQ(blocks[0].type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  }
}

TEST_F(SetupActionsTest, LibraryCount) {
  assembler->m_sdm_feature = ZUL_COMMON_XML_ENUM_LITE;
  assembler->create_setup_libraries_action();
  ASSERT_EQ(blocks.size(), 2u);
  // The fixture's default generator gives zero sizes, so every size word is 0.
  EXPECT_EQ(bytes_of(blocks[0]), le({action_code("SETUP_LIBRARIES_ACTION"), 24, 0, 0, 0, 0}));
  release_blocks();
  generator->library_count = 6;
  EXPECT_EQ(internal_error_of([&] { assembler->create_setup_libraries_action(); }), "lib_count <= 5");
  // The count is checked before anything is emitted, so a refused call leaves no blocks.
  EXPECT_TRUE(blocks.empty());
}

TEST_F(SetupActionsTest, CodebookOncePerChangeOfDataType) {
  generator->codebooks[CRAM_BLOCK_TYPE] = counting_bytes(100);
  generator->codebooks[ERAM_BLOCK_TYPE] = counting_bytes(40, 9);
  struct Case {
    std::vector<std::string> sequence;
    uint32_t insertions;
  } cases[] = {{{"CRAM", "CRAM"}, 1}, {{"CRAM", "ERAM", "CRAM"}, 3}, {{"BBUS", "CRAM"}, 1}};
  for (const Case& c : cases) {
    release_blocks();
    // Both trackers are cleared so that each case starts as if no data had been seen yet.
    assembler->m_last_data_type.clear();
    assembler->m_last_codebook_data_type.clear();
    for (const std::string& type : c.sequence) assembler->insert_decompression_setup(generator, nullptr, type);
    // Two directions, each an action and one data block.
    EXPECT_EQ(blocks.size(), 4 * c.insertions) << c.sequence.size();
  }
  // BBUS has no codebook: nothing, and the last codebook type stays CRAM.
  EXPECT_EQ(assembler->m_last_codebook_data_type, "CRAM");
  // A name with no NPCF block type in the database is refused with the name in the text.
  EXPECT_EQ(internal_error_of([&] { assembler->insert_decompression_setup(generator, nullptr, "NO_SUCH"); }),
            "Cannot find NPCF block type from data type name NO_SUCH");
}

TEST_F(SetupActionsTest, CodebookActionAndData) {
  generator->codebooks[CRAM_BLOCK_TYPE] = counting_bytes(4097);
  assembler->insert_decompression_setup(generator, nullptr, "CRAM");
  const uint32_t code = action_code("SETUP_DECOMP_ACTION");
  // Per direction: the action (two blocks follow, kind 2), then the data in
  // two 4 KB blocks, the second holding one byte.
  ASSERT_EQ(blocks.size(), 6u);
  // The fourth word is the direction, 0 here and 1 in the second action.
  EXPECT_EQ(bytes_of(blocks[0]), le({code, 24, 2, 0, 2, 0}));
  EXPECT_EQ(bytes_of(blocks[3]), le({code, 24, 2, 1, 2, 0}));
  EXPECT_EQ(types(), (std::vector<uint32_t>{VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK,
                                            VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK,
                                            VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
                                            VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK}));
  const Bytes book = generator->codebooks[CRAM_BLOCK_TYPE];
  EXPECT_EQ(Bytes(blocks[1].data, blocks[1].data + 4096), Bytes(book.begin(), book.begin() + 4096));
  // The last block is always a full 4096 bytes: byte 4096 of the codebook, then zero padding.
  Bytes last(4096, 0);
  last[0] = book[4096];
  EXPECT_EQ(bytes_of(blocks[2]), last);
  EXPECT_EQ(blocks[1].name, "SETUP_DATA");
  // Both directions are recorded for the encryption.
  const auto& info = assembler->get_encryption_data_info();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].block_type, VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK);
  // The recorded size is the codebook's 4097 bytes, not the padded 8192.
  EXPECT_EQ(info[1].size, 4097u);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Auto-insert SETUP_DECOMP action for GZIP codebook for data CRAM"});
}

TEST_F(SetupActionsTest, SetupDataBlockCount) {
  for (uint32_t size : {4096u, 4097u}) {
    release_blocks();
    // An empty data type sends the generator's 2D library through, which gives the fifth word 4.
    generator->two_d_library = counting_bytes(size);
    assembler->insert_decompression_setup(generator, nullptr, "");
    // The block count is the size rounded up to whole 4096-byte blocks: 4096 needs 1 and 4097
    // needs 2.
    const uint32_t count = size == 4096 ? 1 : 2;
    ASSERT_EQ(blocks.size(), 2 * (1 + count)) << size;
    EXPECT_EQ(bytes_of(blocks[0]), le({action_code("SETUP_DECOMP_ACTION"), 24, count, 0, 4, 0})) << size;
  }
}

TEST_F(SetupActionsTest, TwoDSectorInformationOfOneDirection) {
  FakeGroup group;
  group.setup[1] = counting_bytes(100);
  assembler->insert_decompression_setup(nullptr, &group, "");
  ASSERT_EQ(blocks.size(), 2u);
  // Only direction 1 holds data, so only its action is emitted, with direction 1 and kind 8.
  // Direction 0, being empty, adds nothing.
  EXPECT_EQ(bytes_of(blocks[0]), le({action_code("SETUP_DECOMP_ACTION"), 24, 1, 1, 8, 0}));
  EXPECT_EQ(blocks[1].type, VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK);
  // Refused forms: both sources, neither, or a group with a data type.
  const std::string form =
      "(generator != nullptr && group == nullptr) || (generator == nullptr && group != nullptr && "
      "data_type.empty())";
  EXPECT_EQ(internal_error_of([&] { assembler->insert_decompression_setup(generator, &group, ""); }), form);
  EXPECT_EQ(internal_error_of([&] { assembler->insert_decompression_setup(nullptr, nullptr, ""); }), form);
  EXPECT_EQ(internal_error_of([&] { assembler->insert_decompression_setup(nullptr, &group, "CRAM"); }), form);
}

TEST_F(SetupActionsTest, TwoDSectorInformationCopiedShortIsRefused) {
  FakeGroup group;
  group.setup[0] = counting_bytes(100);
  // The fake group copies 4 bytes fewer than the 100 it reports, so the length check fails.
  group.setup_short[0] = 4;
  EXPECT_EQ(internal_error_of([&] { assembler->insert_decompression_setup(nullptr, &group, ""); }),
            "group->get_2d_setup_data(data, dir) == data_size");
}

TEST_F(SetupActionsTest, SetupS4) {
  generator->s4_setup = counting_bytes(4088);
  assembler->create_setup_s4_action(generator);
  ASSERT_EQ(blocks.size(), 1u);
  // The size word counts the 8-byte header too: 4088 + 8 = 4096.
  EXPECT_EQ(bytes_of(blocks[0]), le({action_code("SETUP_S4_ACTION"), 4096}, generator->s4_setup));
  generator->s4_setup = counting_bytes(4092);
  // 4092 + 8 = 4100 is over 4096, and the size appears in the text.
  EXPECT_EQ(internal_error_of([&] { assembler->create_setup_s4_action(generator); }),
            "Action cannot be more than 4K size (4100)");
  generator->s4_setup = counting_bytes(6);
  // Six bytes are not a multiple of 4, so the data is refused.
  EXPECT_EQ(internal_error_of([&] { assembler->create_setup_s4_action(generator); }),
            "data_size > 0 && (data_size % 4) == 0");
}

}  // namespace
