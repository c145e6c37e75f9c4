// The encryption set-up: the data-info records (list and 4 KB block: tag,
// sequence number, records, CRC, continuation blocks), the decision between
// SETTINGS and the design image's options, and the rebuilding of the section
// lists from the engine's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "bitstream_builder.h"
#include "block_test_support.h"
#include "bytes.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "wux_cfg_ini.h"
#include "zul_options.pb.h"

namespace {

using namespace velmar_test;

// CRC-32, most significant bit first, no reflection, no final XOR, written
// out here so that the block's CRC word is checked independently.
uint32_t crc32_msb(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

class DataInfoTest : public BlockTest {
 protected:
  void open_block(const std::string& tag) {
    assembler->m_encryption_data_info_tag = tag;
    assembler->add_encryption_data_info_block();
  }
};

TEST_F(DataInfoTest, BlockLayout) {
  open_block("TAG-12-BYTES");
  assembler->add_encryption_data_info(VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, 0x12345);
  assembler->add_encryption_data_info(VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0);
  ASSERT_EQ(blocks.size(), 1u);
  const VELMAR_BITSTREAM_BLOCK& block = blocks[0];
  EXPECT_EQ(block.type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  ASSERT_EQ(block.size, 4096u);
  Bytes expected = le({action_code("COMMENT_ACTION"), 4096});
  const std::string tag = "TAG-12-BYTES";
  expected.insert(expected.end(), tag.begin(), tag.end());
  const Bytes tail = le({0, 0x01234502, 0x00000000});  // sequence 0, then the two records
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected.resize(4092, 0);
  EXPECT_EQ(Bytes(block.data, block.data + 4092), expected);
  EXPECT_EQ(word_at(block, 4092), crc32_msb(block.data, 4092));
  EXPECT_EQ(assembler->get_encryption_data_info().size(), 2u);
}

TEST_F(DataInfoTest, ContinuationBlockFollowsTheFirst) {
  blocks.emplace_back(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096, new uint8_t[4096](), false, "");
  open_block("TAG-12-BYTES");
  assembler->add_comment_action("after");
  // (4092 - 24) / 4 = 1017 records fit; the 1017th fills the block.
  for (int i = 0; i < 1016; ++i) assembler->add_encryption_data_info(VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, 1);
  EXPECT_EQ(blocks.size(), 3u);
  assembler->add_encryption_data_info(VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, 7);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(word_at(blocks[1], 4088), 7u << 8 | 5);
  EXPECT_EQ(word_at(blocks[1], 4092), crc32_msb(blocks[1].data, 4092));
  // The continuation (sequence 1) stands right after the first block; the
  // next record goes into it.
  EXPECT_EQ(word_at(blocks[2], 20), 1u);
  EXPECT_EQ(blocks[3].size, 16u);  // the comment
  assembler->add_encryption_data_info(VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 2);
  EXPECT_EQ(word_at(blocks[2], 24), 2u << 8 | 3);
  EXPECT_EQ(word_at(blocks[2], 4092), crc32_msb(blocks[2].data, 4092));
}

TEST_F(DataInfoTest, RecordRefusals) {
  const std::string valid =
      "(type == VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK && size == 0) || ((type == VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK "
      "|| type == VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK || type == VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK || type == "
      "VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK || type == VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK) && size > 0)";
  // Without a block the records are only listed, whatever their size.
  assembler->add_encryption_data_info(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0x1000000);
  EXPECT_TRUE(blocks.empty());
  open_block("T");
  EXPECT_EQ(
      internal_error_of([&] { assembler->add_encryption_data_info(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0x1000000); }),
      "size <= 0xFFFFFF");
  EXPECT_EQ(
      internal_error_of([&] { assembler->add_encryption_data_info(VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, 4); }),
      valid);
  EXPECT_EQ(internal_error_of([&] { assembler->add_encryption_data_info(VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 4); }),
            valid);
}

TEST_F(DataInfoTest, TagLimits) {
  // The bundled tag is the shared table's record, as the dumps recognise it.
  assembler->add_encryption_data_info_block();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[0].data + 8), 64),
            std::string(velmar::encryption_data_info_tag()));
  release_blocks();
  assembler = std::make_unique<BlockAssembler>(argument.get());
  assembler->m_section_bitstream = &blocks;
  EXPECT_EQ(internal_error_of([&] { open_block(std::string(256, 't')); }), "name.size() < 256");
}

// An assembler whose engine returns a list made by the test.
class EngineAssembler : public BlockAssembler {
 public:
  using BlockAssembler::BlockAssembler;
  using VELMAR_FAMILY_VAR1::m_encryption_data_info;
  void run_section_encryption(const uint8_t* data, uint32_t size, const ENCRYPTION_REQUEST& request,
                              std::vector<VELMAR_BITSTREAM_BLOCK>& output) override {
    input.assign(data, data + size);
    key_select = request.key_select;
    update_ratio = request.update_ratio;
    cnoc_scrambling = request.cnoc_scrambling;
    for (uint32_t type : engine_types) {
      const uint32_t block_size = type == VELMAR_CPU_BISTREAM_CMF_BLOCK ? 8192 : 4096;
      output.emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), block_size, new uint8_t[block_size](), false,
                          "");
      made.push_back(output.back().data);
    }
  }
  Bytes input;
  uint32_t key_select = 0, update_ratio = 0, cnoc_scrambling = 0;
  std::vector<uint32_t> engine_types;
  std::vector<uint8_t*> made;  // the engine's arrays, for a test that stops before they are taken over
};

class EncryptionDecisionTest : public VelmarTest {
 protected:
  using Section = std::vector<VELMAR_BITSTREAM_BLOCK>;
  void SetUp() override {
    VelmarTest::SetUp();
    use_bundled_installation();
    argument = make_argument("bk4");
    assembler = std::make_unique<EngineAssembler>(argument.get());
    root.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
  }
  void TearDown() override {
    free_plain_sections();
    assembler.reset();
    VelmarTest::TearDown();
  }
  Section* section(std::vector<std::pair<uint32_t, uint32_t>> type_sizes) {
    auto* s = new Section();
    for (auto [type, size] : type_sizes) {
      s->emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), size, new uint8_t[size](), false, "");
      s->back().data[0] = static_cast<uint8_t>(sections.size() + 1);
    }
    sections.push_back(s);
    return s;
  }
  // The sections of a built bitstream, each block in an array of its own (a
  // CMF block and each main descriptor start one).
  void add_sections(const bitstream_builder::built& input) {
    for (const bitstream_builder::block_place& place : input.blocks) {
      if (place.type == VELMAR_CPU_BISTREAM_CMF_BLOCK || place.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
        sections.push_back(new Section());
      }
      uint8_t* data = new uint8_t[place.size];
      std::memcpy(data, input.bytes.data() + place.offset, place.size);
      sections.back()->emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(place.type), place.size, data, false, "");
    }
  }
  // The sections' bytes back to back.
  std::vector<uint8_t> joined_sections() const {
    std::vector<uint8_t> image;
    for (const Section* s : sections) {
      for (const VELMAR_BITSTREAM_BLOCK& block : *s) image.insert(image.end(), block.data, block.data + block.size);
    }
    return image;
  }
  // Sections of the test's own arrays.
  void free_plain_sections() {
    for (Section* s : sections) {
      for (auto& b : *s) delete[] b.data;
      delete s;
    }
    sections.clear();
  }
  // Sections the real engine made: its arrays are registered, so they are released here.
  void release_engine_sections() {
    for (Section* s : sections) {
      for (auto& block : *s) VELMAR_RELEASE_ARRAY(block.data);
      delete s;
    }
    sections.clear();
  }
  void settings(const std::string& encryption, uint32_t key_select, uint32_t update_ratio) {
    auto* s = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS>(ZUL_COMMON_XML_ENUM_SETTINGS);
    s->write_attribute_string("encryption", encryption);
    s->write_attribute_value("encryption_key_select", key_select);
    s->write_attribute_value("encryption_update_ratio", update_ratio);
    root->add_child(s);
  }
  void options(uint32_t key_select, bool scrambling) {
    auto* sdm = option_data.mutable_device()->mutable_sdm();
    sdm->set_encryption(true);
    sdm->set_encryption_key_select(key_select);
    sdm->set_encryption_update_ratio(0);
    sdm->set_cnoc_scrambling(scrambling);
    assembler->m_option_data_answer = &option_data;
  }
  void run() { assembler->setup_section_encryption(root.get(), sections, false); }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<EngineAssembler> assembler;
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> root;
  std::vector<Section*> sections;
  PB::OPTIONS option_data;
};

TEST_F(EncryptionDecisionTest, SettingsWinOverOptions) {
  settings("ON", 3, 0);
  options(0, true);
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}});
  assembler->engine_types = {VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK};
  run();
  EXPECT_EQ(assembler->key_select, 3u);
  EXPECT_EQ(assembler->cnoc_scrambling, 0u);
}

TEST_F(EncryptionDecisionTest, KeySelectFromOptions) {
  assembler->engine_types = {VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK};
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}});
  for (uint32_t key_select : {0u, 3u}) {
    options(key_select, true);
    run();
    EXPECT_EQ(assembler->key_select, key_select + 1);
    EXPECT_EQ(assembler->cnoc_scrambling, 0xFFFFFFFFu);
  }
  options(4, false);
  EXPECT_EQ(internal_error_of([&] { run(); }), "Key Select 4 is not supported");
}

TEST_F(EncryptionDecisionTest, NoEncryption) {
  // SETTINGS "OFF" wins over options that ask for encryption; a firmware
  // file and options without encryption do not ask the engine.
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}});
  options(1, false);
  settings("off", 1, 0);
  run();
  EXPECT_TRUE(assembler->input.empty());
  root.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
  assembler->setup_section_encryption(root.get(), sections, true);
  option_data.mutable_device()->mutable_sdm()->set_encryption(false);
  run();
  EXPECT_TRUE(assembler->input.empty());
  EXPECT_EQ(sections.size(), 1u);
}

// The three configuration variables stand in for the SETTINGS attributes of
// the same meaning, each on its own; unset, the description decides.
TEST_F(EncryptionDecisionTest, ConfigurationStandsInForTheSettingsAttributes) {
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}});
  assembler->engine_types = {VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK};
  const struct {
    const char* what;
    bool with_settings;  // SETTINGS encryption "OFF", key select 1, ratio 3
    std::vector<std::pair<std::string, std::string>> variables;
    bool encrypted;
    uint32_t key_select, update_ratio;
  } cases[] = {
      {"the description alone", true, {}, false, 0, 0},
      {"ON over the description's OFF", true, {{"VELMAR_ENCRYPTION", "ON"}}, true, 1, 3},
      {"and its values", true,
       {{"VELMAR_ENCRYPTION", "on"}, {"VELMAR_ENCRYPTION_KEY_SELECT", "2"}, {"VELMAR_ENCRYPTION_UPDATE_RATIO", "0x7"}},
       true, 2, 7},
      {"no SETTINGS element: the element's defaults", false, {{"VELMAR_ENCRYPTION", "ON"}}, true, 0, 127},
      {"values without ON ask for nothing", false, {{"VELMAR_ENCRYPTION_UPDATE_RATIO", "1"}}, false, 0, 0},
  };
  for (const auto& c : cases) {
    root.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
    if (c.with_settings) settings("OFF", 1, 3);
    cfg_clear_values();
    for (const auto& [name, value] : c.variables) cfg_set_value(name, value);
    assembler->input.clear();
    assembler->key_select = assembler->update_ratio = 99;
    run();
    EXPECT_EQ(!assembler->input.empty(), c.encrypted) << c.what;
    if (c.encrypted) {
      EXPECT_EQ(assembler->key_select, c.key_select) << c.what;
      EXPECT_EQ(assembler->update_ratio, c.update_ratio) << c.what;
      EXPECT_EQ(assembler->cnoc_scrambling, 0u) << c.what;
    }
  }
  cfg_clear_values();
  for (const auto& [name, value, error] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"VELMAR_ENCRYPTION", "YES",
            "Configuration variable VELMAR_ENCRYPTION must be ON or OFF, but found \"YES\""},
           {"VELMAR_ENCRYPTION_KEY_SELECT", "one",
            "Configuration variable VELMAR_ENCRYPTION_KEY_SELECT must be a number, but found \"one\""},
           {"VELMAR_ENCRYPTION_UPDATE_RATIO", "7x",
            "Configuration variable VELMAR_ENCRYPTION_UPDATE_RATIO must be a number, but found \"7x\""}}) {
    cfg_set_value(name, value);
    EXPECT_EQ(internal_error_of([&] { run(); }), error);
    cfg_remove_value(name);
  }
}

TEST_F(EncryptionDecisionTest, SectionsRebuiltFromEngineOutput) {
  settings("ON", 1, 0);
  section({{VELMAR_CPU_BISTREAM_CMF_BLOCK, 8192}});
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}, {VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4096}});
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}});
  assembler->engine_types = {VELMAR_CPU_BISTREAM_CMF_BLOCK,
                             VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                             VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                             VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK,
                             VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                             VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK};
  run();
  // The engine saw every block back to back.
  ASSERT_EQ(assembler->input.size(), 8192u + 3 * 4096);
  EXPECT_EQ(assembler->input[0], 1);
  EXPECT_EQ(assembler->input[8192], 2);
  EXPECT_EQ(assembler->input[8192 + 8192], 3);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0]->size(), 1u);
  EXPECT_EQ(sections[1]->size(), 3u);
  EXPECT_EQ(sections[2]->size(), 2u);
  EXPECT_EQ(sections[2]->front().type, VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
}

TEST_F(EncryptionDecisionTest, EngineOutputRefusals) {
  settings("ON", 1, 16);
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}});
  assembler->engine_types = {VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK};
  assembler->m_encryption_data_info.push_back({VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4});
  EXPECT_EQ(internal_error_of([&] { run(); }), "update_ratio == 0 || m_encryption_data_info.size() == 0");
  for (uint8_t* data : assembler->made) delete[] data;
  assembler->made.clear();
  assembler->m_encryption_data_info.clear();
  // A different section count from the engine is refused.
  section({{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096}});
  EXPECT_EQ(internal_error_of([&] { run(); }), "section_size == DWORD(bitstreams.size())");
}

TEST_F(EncryptionDecisionTest, RealEngineEncryptsEachSectionForTheAnalyser) {
  // The engine's base key comes from a key file named by the installation.
  cfg_set_value("INI_STRING_1", write_file("base.key", std::string(64, '\x07')));
  BlockAssembler plain(argument.get());
  settings("ON", 2, 0);
  const bitstream_builder::built input =
      bitstream_builder::build("cmf blocks=3\nsection IO\naction\nsection CORE\naction 2");
  add_sections(input);
  ASSERT_EQ(sections.size(), 3u);
  plain.setup_section_encryption(root.get(), sections, false);

  // CMF, IO and CORE come back as three sections, the CMF unchanged.
  ASSERT_EQ(sections.size(), 3u);
  ASSERT_EQ(sections[0]->size(), 1u);
  EXPECT_EQ(sections[0]->front().type, VELMAR_CPU_BISTREAM_CMF_BLOCK);
  EXPECT_EQ(0, std::memcmp(sections[0]->front().data, input.bytes.data(), sections[0]->front().size));
  const std::vector<uint8_t> image = joined_sections();
  for (size_t i = 1; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i]->front().type, VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
    EXPECT_GT(sections[i]->size(), 2u);
    // Encrypted under the root key select 2.
    EXPECT_EQ(::bytes::load_u32(sections[i]->front().data + 4080), 0x80000002u);
  }
  std::vector<VELMAR_BITSTREAM_BLOCK> analysed;
  VELMAR_BITSTREAM_INFO info;
  ZUL_COMMON_XML_ENUM hash{};
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(image.data(), static_cast<uint32_t>(image.size()), "braskel",
                                                           1, analysed, info, hash, false, true);
            }),
            "");
  for (auto& block : analysed) VELMAR_RELEASE_ARRAY(block.data);
  release_engine_sections();
}

// A run with key update refuses, before its engine runs, a sector group
// whose route bitmap the ratio would grow by more than its action can take
// (130 blocks both ways at ratio 1), in one line naming the group as velmar
// dump shows it and the smallest ratio that fits; at that ratio the run
// encrypts, the data-info records all taken.
TEST_F(EncryptionDecisionTest, KeyUpdateThatASectorGroupCannotTakeIsRefusedBeforeTheEngine) {
  cfg_set_value("INI_STRING_1", write_file("base.key", std::string(64, '\x07')));
  const bitstream_builder::built input = bitstream_builder::build("cmf blocks=3\nsection CORE\nconfig dc01 130");
  const auto group =
      std::find_if(input.blocks.begin(), input.blocks.end(), [](const bitstream_builder::block_place& b) {
        return b.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
      });
  ASSERT_NE(group, input.blocks.end());
  struct RecordsAssembler : BlockAssembler {
    using BlockAssembler::BlockAssembler;
    using VELMAR_FAMILY_VAR1::m_encryption_data_info;
  };
  for (uint32_t ratio : {1u, 3u}) {
    SCOPED_TRACE("update ratio " + std::to_string(ratio));
    RecordsAssembler engine_run(argument.get());
    engine_run.m_encryption_data_info = {{VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0},
                                         {VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 65 * 4096},
                                         {VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, 65 * 4096}};
    root.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
    settings("ON", 2, ratio);
    add_sections(input);
    const std::string error =
        internal_error_of([&] { engine_run.setup_section_encryption(root.get(), sections, false); });
    if (ratio == 1) {
      EXPECT_EQ(error, "section CORE cannot take key update at update ratio 1: its sector group at byte 0 of action "
                       "block #" + std::to_string(group->offset / 4096) +
                           " (numbered from 0 as velmar dump numbers blocks) has 130 data blocks, and key update at "
                           "that ratio grows them by more than the one route-bitmap word per direction that the "
                           "group's action can take; the smallest update ratio that fits every sector group is 3; "
                           "nothing was written");
      // Nothing was handed to the engine: the records and the plain sections are as they were.
      EXPECT_EQ(engine_run.m_encryption_data_info.size(), 3u);
      ASSERT_EQ(sections.size(), 2u);
      EXPECT_EQ(::bytes::load_u32(sections[1]->front().data + 4080), 0u);
      free_plain_sections();
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_TRUE(engine_run.m_encryption_data_info.empty());
    const std::vector<uint8_t> image = joined_sections();
    EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(image.data(), image.size()), "");
    release_engine_sections();
  }
}

}  // namespace
