// The section block list: the walk over a section's children (descriptors,
// actions, data elements with their groups, start-up records, ERAM aborts,
// parameter tables, HPS data, padding, HEX firmware), the group-descriptor
// split, the configuration-data split into DC0/DC1 blocks, and the refusals.
// Data groups are fakes whose descriptor and channel data the test writes.
#include <gtest/gtest.h>

#include "block_test_support.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "wux_cfg_ini.h"

namespace {

using namespace velmar_test;

// These are short names for the block types that the expectations compare against.
constexpr uint32_t ACTION = VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
constexpr uint32_t DC0 = VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK;
constexpr uint32_t DC1 = VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK;

// A group descriptor of actions given as (kind, size), each filled with its own byte.
Bytes descriptor(const std::vector<std::pair<std::string, uint32_t>>& actions) {
  Bytes out;
  uint8_t fill = 1;
  for (const auto& [kind, size] : actions) {
    // resize pads or cuts the action to exactly size bytes, header included, so size is the
    // action's whole length in the descriptor. For example, (COMMENT_ACTION, 2000) takes
    // descriptor bytes 0 to 1999, and the fill byte then moves on for the next action.
    Bytes action = le({action_code(kind), size});
    action.resize(size, fill++);
    out.insert(out.end(), action.begin(), action.end());
  }
  return out;
}

// The fixture collects children, fake groups and start-up records. run() then hands them to
// create_section_bitstream, and the produced blocks are inspected through BlockTest's blocks,
// sizes() and types().
class BlockListTest : public BlockTest {
 protected:
  void SetUp() override {
    BlockTest::SetUp();
    // The root carries one BITSTREAM child. FirmwareFileRun swaps in a root with a firmware-file
    // child instead.
    root.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
    root->add_child(make_element(ZUL_COMMON_XML_ENUM_BITSTREAM));
    settings.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS>(ZUL_COMMON_XML_ENUM_SETTINGS));
    // 2D compression is off unless a test turns it on, as AutomaticSetupAtTheFirstDataElement
    // does.
    settings->write_attribute_string("two_d_compression", "OFF");
  }
  void TearDown() override {
    // The record buffers come from new[] in add_startup and are released here, once per test.
    for (auto& r : startup) VELMAR_RELEASE_ARRAY(r.data);
    startup.clear();
    BlockTest::TearDown();
  }
  // The element is owned by children, and the order of child() calls is the order in which the
  // section walk meets the elements.
  template <class T = ZUL_COMMON_XML_ELEMENT>
  T* child(ZUL_COMMON_XML_ENUM kind) {
    T* element = make_element<T>(kind);
    children.emplace_back(element);
    return element;
  }
  // The data element gets one INFO child per sector, placed at (i, 0), so sectors = 3 gives (0,0),
  // (1,0) and (2,0).
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA* data(ZUL_COMMON_XML_ENUM kind, uint32_t sectors = 1) {
    auto* element = child<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(kind);
    for (uint32_t i = 0; i < sectors; ++i) {
      auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
      info->write_attribute_value("x", i);
      info->write_attribute_value("y", 0);
      element->add_child(info);
    }
    return element;
  }
  // channel[0] becomes DC0 data and channel[1] becomes DC1 data, as ChannelSplit's byte checks
  // show. Each data element walked takes the next group in the order they were added.
  FakeGroup* group(const Bytes& desc, uint32_t dc0, uint32_t dc1 = 0) {
    groups.push_back(std::make_unique<FakeGroup>());
    groups.back()->descriptor = desc;
    groups.back()->channel[0] = counting_bytes(dc0, 11);
    groups.back()->channel[1] = counting_bytes(dc1, 77);
    return groups.back().get();
  }
  void add_startup(std::initializer_list<uint32_t> sizes) {
    for (uint32_t size : sizes) {
      auto* bytes = new uint8_t[size]();
      startup.push_back({size, bytes, 1});
    }
  }
  // Passing false sends no start-up record list, which is how the firmware-file run calls it.
  void run(bool bitstream_run = true) {
    std::vector<ZUL_COMMON_XML_ELEMENT*> list;
    for (auto& c : children) list.push_back(c.get());
    std::vector<FBGEN_IGROUP*> group_list;
    for (auto& g : groups) group_list.push_back(g.get());
    auto first = std::cbegin(list);
    assembler->create_section_bitstream(first, std::cend(list), root.get(), group_list, settings.get(), nullptr,
                                        bitstream_run ? &startup : nullptr);
  }
  // This returns the internal error text, or an empty string when run() succeeds, which the
  // StartupRecords cases rely on.
  std::string run_error() {
    return internal_error_of([&] { run(); });
  }

  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> root;
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS> settings;
  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> children;
  std::vector<std::unique_ptr<FakeGroup>> groups;
  std::vector<VELMAR_FAMILY_VAR1::STARTUP_RECORD> startup;
};

// Each listed type is refused, with the type printed as eight hex digits. A hashable action block
// of 8 bytes is accepted and adds exactly one block.
TEST_F(BlockListTest, AddBitstreamTypes) {
  for (uint32_t type : {0x20107u, 0x20109u, 0x2010Bu, 0x2000Bu, 0x10Au, 0x30108u}) {
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Invalid type %08X in add_bitstream()", type);
    EXPECT_EQ(internal_error_of([&] {
                assembler->add_bitstream(8, nullptr, static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), false, "");
              }),
              expected);
  }
  assembler->add_bitstream(8, new uint8_t[8](), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  EXPECT_EQ(blocks.size(), 1u);
}

// A descriptor of up to 3840 bytes goes out as one block before the data block, while one of 3844
// bytes is split at its action boundaries. Sector-group actions, together with whatever lies
// between them (1000 + 500 + 600 = 2100), form one block before the data. Actions after the last
// sector group (the trailing 300) follow the data block.
TEST_F(BlockListTest, GroupDescriptorWholeOrSplit) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, uint32_t>> actions;
    std::vector<uint32_t> sizes;  // of the blocks; 4096 is the one data block
  } cases[] = {
      {"3840 whole", {{"COMMENT_ACTION", 2000}, {"SETUP_DECOMP_ACTION", 1840}}, {3840, 4096}},
      {"3844 split", {{"COMMENT_ACTION", 2000}, {"COMMENT_ACTION", 1844}}, {2000, 1844, 4096}},
      {"sector groups together, the rest after the data",
       {{"COMMENT_ACTION", 1000},
        {"COMMENT_ACTION", 1000},
        {"SECTOR_GROUP_ACTION", 1000},
        {"COMMENT_ACTION", 500},
        {"SECTOR_GROUP_ACTION", 600},
        {"COMMENT_ACTION", 300}},
       {1000, 1000, 2100, 4096, 300}},
      {"last action the only sector group",
       {{"COMMENT_ACTION", 2000}, {"COMMENT_ACTION", 1000}, {"SECTOR_GROUP_ACTION", 1000}},
       {2000, 1000, 1000, 4096}},
  };
  for (const Case& c : cases) {
    // The fixture is shared by every case of the loop, so blocks, children and groups are emptied
    // before each case.
    release_blocks();
    children.clear();
    groups.clear();
    data(ZUL_COMMON_XML_ENUM_CRAM);
    const Bytes desc = descriptor(c.actions);
    // 100 DC0 bytes fill a single 4096-byte data block, which is the 4096 in each expected list.
    group(desc, 100);
    run();
    EXPECT_EQ(sizes(), c.sizes) << c.name;
    // The byte checks run only for the sector-group case, and only if it made five blocks, so that
    // blocks[4] is never read past the end. Descriptor offsets 2000 to 4100 hold the first sector
    // group, the comment and the second sector group.
    if (c.name.rfind("sector groups", 0) == 0 && blocks.size() == 5) {
      EXPECT_EQ(bytes_of(blocks[2]), Bytes(desc.begin() + 2000, desc.begin() + 4100));
      EXPECT_EQ(bytes_of(blocks[4]), Bytes(desc.begin() + 4100, desc.end()));
      EXPECT_EQ(blocks[3].type, DC0);
    }
  }
}

// A run of sector groups is measured as a whole: 2000 + 1500 + 1000 = 4500 is over the limit and
// is reported at offset 0. Set-up and HPS-download actions are refused in a split descriptor, and
// the expected wording differs between the two contexts.
TEST_F(BlockListTest, GroupDescriptorSplitRefusals) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, uint32_t>> actions;
    std::string error;
  } cases[] = {
      {"sector-group run above 4 KB",
       {{"SECTOR_GROUP_ACTION", 2000}, {"COMMENT_ACTION", 1500}, {"SECTOR_GROUP_ACTION", 1000}},
       "Illegal action size 4500 at offset 0 [Action: SECTOR_GROUP_ACTION]"},
      {"set-up action in a split descriptor",
       {{"COMMENT_ACTION", 2000}, {"SETUP_DECOMP_ACTION", 1844}},
       "Should not expect there is SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in GroupDescriptor, but found "
       "SETUP_DECOMP_ACTION"},
      {"HPS download behind a sector group",
       {{"SECTOR_GROUP_ACTION", 2000}, {"HPS_DOWNLOAD_ACTION", 1844}},
       "Should not expect there is SETUP_DECOMP_ACTION or HPS_DOWNLOAD_ACTION in Group descriptor, but found "
       "HPS_DOWNLOAD_ACTION"},
      {"action size beyond 4 KB", {{"COMMENT_ACTION", 4100}}, "Illegal action size 4100 at offset 0 [Action: COMMENT_ACTION]"},
  };
  for (const Case& c : cases) {
    release_blocks();
    children.clear();
    groups.clear();
    data(ZUL_COMMON_XML_ENUM_CRAM);
    group(descriptor(c.actions), 100);
    EXPECT_EQ(run_error(), c.error) << c.name;
  }
  // An unknown action code is named UNKNOWN_ACTION.
  release_blocks();
  children.clear();
  groups.clear();
  data(ZUL_COMMON_XML_ENUM_CRAM);
  Bytes desc = descriptor({{"COMMENT_ACTION", 3000}, {"COMMENT_ACTION", 1000}});
  // Overwrites the second action's header at offset 3000 with an unlisted code and size 6. The
  // error reports that size and offset and names the action UNKNOWN_ACTION.
  put_dword(desc.data() + 3000, 0x7777);
  put_dword(desc.data() + 3004, 6);
  group(desc, 100);
  EXPECT_EQ(run_error(), "Illegal action size 6 at offset 3000 [Action: UNKNOWN_ACTION]");
}

// Data goes out in 4096-byte blocks, taking DC0 and DC1 in turn while both have data. So 5000/100
// gives DC0, DC1, DC0; 0/9000 gives three DC1 blocks; 4000/4096 gives DC0, DC1; and 4096/0 gives
// one DC0 block.
TEST_F(BlockListTest, ChannelSplit) {
  struct Case {
    uint32_t dc0;
    uint32_t dc1;
    std::vector<uint32_t> types;
  } cases[] = {{5000, 100, {DC0, DC1, DC0}}, {0, 9000, {DC1, DC1, DC1}}, {4000, 4096, {DC0, DC1}}, {4096, 0, {DC0}}};
  for (const Case& c : cases) {
    release_blocks();
    FakeGroup* g = group({}, c.dc0, c.dc1);
    std::vector<uint8_t*> buffers;
    std::vector<FBGEN_BK_BLOCK_ROUTING> routing;
    // add_data_blocks consumes what split_group_data put into buffers and routing, leaving both
    // empty, so the same vectors can be reused further down.
    assembler->split_group_data(g, buffers, routing, false, true);
    assembler->add_data_blocks(buffers, routing, "CRAM");
    EXPECT_TRUE(buffers.empty() && routing.empty());
    EXPECT_EQ(types(), c.types) << c.dc0 << "/" << c.dc1;
    for (const auto& b : blocks) EXPECT_EQ(b.name, "CRAM");
  }
  // The last case's neighbours: 5000 + 100 interleaved, byte for byte.
  release_blocks();
  FakeGroup* g = group({}, 5000, 100);
  std::vector<uint8_t*> buffers;
  std::vector<FBGEN_BK_BLOCK_ROUTING> routing;
  // The first block holds DC0 bytes 0 to 4095. The second holds DC1's 100 bytes padded with zeros
  // to 4096. The third holds DC0's last 904 bytes, padded the same way.
  assembler->split_group_data(g, buffers, routing, false, false);
  assembler->add_data_blocks(buffers, routing, "CRAM");
  ASSERT_EQ(blocks.size(), 3u);
  Bytes dc1 = g->channel[1];
  dc1.resize(4096, 0);
  Bytes dc0_tail(g->channel[0].begin() + 4096, g->channel[0].end());
  dc0_tail.resize(4096, 0);
  EXPECT_EQ(bytes_of(blocks[0]), Bytes(g->channel[0].begin(), g->channel[0].begin() + 4096));
  EXPECT_EQ(bytes_of(blocks[1]), dc1);
  EXPECT_EQ(bytes_of(blocks[2]), dc0_tail);
  // 9000 bytes on DC1: the last block holds 808 data bytes.
  release_blocks();
  g = group({}, 0, 9000);
  assembler->split_group_data(g, buffers, routing, false, false);
  assembler->add_data_blocks(buffers, routing, "ERAM");
  ASSERT_EQ(blocks.size(), 3u);
  // 9000 = 2 × 4096 + 808, so the third DC1 block starts at byte 8192.
  Bytes last(g->channel[1].begin() + 8192, g->channel[1].end());
  ASSERT_EQ(last.size(), 808u);
  last.resize(4096, 0);
  EXPECT_EQ(bytes_of(blocks[2]), last);
  // Encryption entries of the first loop: one per channel that held data.
  const auto& info = assembler->get_encryption_data_info();
  // Only the loop's calls, whose last argument is true, add entries here: one per channel holding
  // data, so 2 + 1 + 2 + 1 = 6. Each entry keeps the channel's whole size, such as 5000, and not
  // the size of a block.
  ASSERT_EQ(info.size(), 6u);
  EXPECT_EQ(info[0].block_type, DC0);
  EXPECT_EQ(info[0].size, 5000u);
  EXPECT_EQ(info[1].block_type, DC1);
}

// cp1 knows BRAM and XCVR data.
class CinderpeakBlockListTest : public BlockListTest {
 protected:
  // These overrides make BlockTest build the assembler for the cinderpeak device cp1.
  std::string device_pcf() const override { return "cp1"; }
  std::string family() const override { return "cinderpeak"; }
};

// BRAM and XCVR elements with no group behind them make no block, only one warning each.
TEST_F(CinderpeakBlockListTest, SkippedWithoutGroups) {
  data(ZUL_COMMON_XML_ENUM_BRAM);
  data(ZUL_COMMON_XML_ENUM_XCVR);
  run();
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Skip generation for BRAM", "Skip generation for XCVR"}));
}

// The walk pairs data elements with groups one to one. A data element without a group fails the
// first check, and a group left over once the children run out fails the second.
TEST_F(BlockListTest, MissingGroups) {
  // A CRAM element in the place where BRAM is skipped is refused.
  data(ZUL_COMMON_XML_ENUM_CRAM);
  EXPECT_EQ(run_error(), "group_iter != fbgen_data_groups.end()");
  // A group left over is refused too.
  children.clear();
  group(descriptor({{"COMMENT_ACTION", 8}}), 4);
  EXPECT_EQ(run_error(), "group_iter == fbgen_data_groups.end()");
}

// AGGRESSIVE_ON puts the 12- and 16-byte records before the first descriptor and the 20-byte
// record before the second. PER_GROUP_ON puts one record before each descriptor. Without group
// descriptors, the three data blocks are still written, but the run is refused because records are
// left unused.
TEST_F(BlockListTest, StartupRecordsBeforeGroupDescriptors) {
  struct Case {
    ZUL_COMMON_XML_ENUM mode;
    bool group_descriptor;
    std::vector<uint32_t> sizes;
    std::string error;
  } cases[] = {
      // Records of 12, 16 and 20 bytes; descriptors of 8; data blocks of 4096.
      {ZUL_COMMON_XML_ENUM_AGGRESSIVE_ON, true, {12, 16, 8, 4096, 20, 8, 4096, 8, 4096}, ""},
      {ZUL_COMMON_XML_ENUM_PER_GROUP_ON, true, {12, 8, 4096, 16, 8, 4096, 20, 8, 4096}, ""},
      {ZUL_COMMON_XML_ENUM_PER_GROUP_ON, false, {4096, 4096, 4096}, "cram_startup->size() == 0"},
  };
  for (const Case& c : cases) {
    release_blocks();
    for (auto& r : startup) VELMAR_RELEASE_ARRAY(r.data);
    startup.clear();
    children.clear();
    groups.clear();
    // The start-up mode is set directly on the assembler, not through the settings element.
    assembler->m_cram_startup = c.mode;
    settings->write_attribute_value("group_descriptor", c.group_descriptor);
    add_startup({12, 16, 20});
    for (int i = 0; i < 3; ++i) {
      data(ZUL_COMMON_XML_ENUM_CRAM);
      group(descriptor({{"COMMENT_ACTION", 8}}), 64);
    }
    EXPECT_EQ(run_error(), c.error) << zul_xml_enum_name(c.mode);
    EXPECT_EQ(sizes(), c.sizes) << zul_xml_enum_name(c.mode);
  }
}

TEST_F(BlockListTest, EramAbort) {
  auto* abort = child<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ERAM_ABORT>(ZUL_COMMON_XML_ENUM_ERAM_ABORT);
  abort->write_attribute_value("x", 2);
  abort->write_attribute_value("y", 1);
  abort->write_attribute_value("delay", 99);
  abort->write_attribute_value("word_count", 2);
  run();
  // The abort gives three blocks: the request, one carrying the delay, and the flush. The
  // comparisons below skip each block's first 16 bytes.
  ASSERT_EQ(blocks.size(), 3u);
  // Request: WRINCINT, the word 0x1004; flush: WRINC to register 4 at 0x2000, 0xF0 and two zero words.
  EXPECT_EQ(Bytes(blocks[0].data + 16, blocks[0].data + blocks[0].size),
            le({12u << 26 | 40u << 20, 1u << 16 | 6, 0, 0x1004}));
  EXPECT_EQ(word_at(blocks[1], 8), 99u);
  EXPECT_EQ(Bytes(blocks[2].data + 16, blocks[2].data + blocks[2].size),
            le({12u << 26 | 40u << 20, 4u << 16 | 4, 0x2000, 0xF0, 0, 0}));
  // A firmware file takes no coordinates; a bitstream needs both.
  release_blocks();
  // Emptying y alone is enough to fail the check, which needs both coordinates in a bitstream run.
  abort->write_attribute_string("y", "");
  EXPECT_EQ(run_error(), "!eram_abort->is_attribute_empty(\"x\") && !eram_abort->is_attribute_empty(\"y\")");
}

// With numbering set, count 3 gives three 4096-byte blocks, each with "pad #i" at byte 8. With
// empty text the blocks are all zero, and a count of 0 is refused.
TEST_F(BlockListTest, PaddingComments) {
  auto* padding = child<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DUMMY_PADDING_BLOCK>(ZUL_COMMON_XML_ENUM_DUMMY_PADDING_BLOCK);
  padding->write_attribute_value("count", 3);
  padding->write_attribute_value("numbering", 1);
  padding->write_string("pad");
  run();
  ASSERT_EQ(blocks.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i].size, 4096u);
    const std::string text = "pad #" + std::to_string(i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[i].data + 8), text.size()), text);
  }
  release_blocks();
  padding->write_string("");
  run();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(bytes_of(blocks[2]), Bytes(4096, 0));
  padding->write_attribute_value("count", 0);
  EXPECT_EQ(run_error(), "dummy_padding_block->attribute.count > 0");
}

TEST_F(BlockListTest, MainDescriptorAndSignature) {
  // With this INI value on and a SHA-256 hash, the main descriptor is followed by a zero-filled
  // signature descriptor and an action block whose word 4 is 4096.
  cfg_set_value("INI_BOOLEAN_9", "ON");
  assembler->get_tracker()->hash = ZUL_COMMON_XML_ENUM_SHA_256;
  child(ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR);
  run();
  // The value is removed right after the run so that it does not carry over into other tests.
  cfg_remove_value("INI_BOOLEAN_9");
  EXPECT_EQ(types(), (std::vector<uint32_t>{VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                                            VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, ACTION}));
  EXPECT_EQ(bytes_of(blocks[0]), Bytes(4096, 0x5A));
  EXPECT_EQ(bytes_of(blocks[1]), Bytes(4096, 0));
  EXPECT_EQ(word_at(blocks[2], 4), 4096u);  // the data-info block
  // A second run is refused because the tracker still holds the main descriptor from the first
  // run.
  EXPECT_EQ(run_error(), "m_tracker->main_descriptor == nullptr");
}

// An HPS-download child with a file-backed HPS_DATA gives an action block and one HPS data block,
// and it records one encryption entry. An item naming the design image fails when no design-image
// reader is set.
TEST_F(BlockListTest, HpsDownloadChild) {
  const Bytes bytes = counting_bytes(100);
  const std::string path = write_file("hps.bin", std::string(bytes.begin(), bytes.end()));
  auto* action = child<ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DOWNLOAD_ACTION>(ZUL_COMMON_XML_ENUM_HPS_DOWNLOAD_ACTION);
  auto* hps = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_HPS_DATA>(ZUL_COMMON_XML_ENUM_HPS_DATA);
  hps->write_string(path);
  hps->write_attribute_value("address", 0xFFE00000);
  action->add_child(hps);
  run();
  EXPECT_EQ(types(), (std::vector<uint32_t>{ACTION, VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK}));
  const auto& info = assembler->get_encryption_data_info();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].block_type, VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK);
  EXPECT_GT(info[0].size, 0u);
  // A design-image item with no design image open.
  release_blocks();
  hps->write_string("SOF:HPS_HANDOFF");
  EXPECT_EQ(run_error(), "Cannot locate ZULIO SOF Reader");
}

// A user parameter table at IO (0, 0) gives three blocks, and its first block carries the CNOC
// coordinate. The map lookups pin two entries of the parameter-table table.
TEST_F(BlockListTest, ParameterTableChild) {
  const std::string path = write_file("io.dat", "01020304\n");
  auto* table = child<ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE>(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE);
  table->write_attribute_value("x", 0);
  table->write_attribute_value("y", 0);
  table->write_attribute_string("filepath", path);
  table->write_attribute_string("source", "USER");
  // The table's CNT name comes from the parameter-table table.
  run();
  ASSERT_EQ(blocks.size(), 3u);
  // IO (0, 0) sits at CNOC (6, 0).
  EXPECT_EQ(word_at(blocks[0], 16), 6u << 20);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::VELMAR_PARAM_TABLE_MAP.at(ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE).csr_kind,
            ZUL_COMMON_XML_ENUM_DIB_BBUS);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::VELMAR_PARAM_TABLE_MAP.at(ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE).cnt_name, "AIB");
}

// Turning on 2D compression with fragmented S4 makes the first data element insert library, S4 and
// set-up data once. Only the first group, whose setup[0] is set, gets the 24-byte action and its
// 4096-byte data. Afterwards the tracker's data flags are cleared.
TEST_F(BlockListTest, AutomaticSetupAtTheFirstDataElement) {
  settings->write_attribute_string("two_d_compression", "ON");
  settings->write_attribute_string("enable_s4", "FRAGMENTED");
  assembler->get_tracker()->data_flags = 1;
  generator->library_count = 1;
  generator->library_sizes = {64};
  generator->s4_setup = counting_bytes(8);
  data(ZUL_COMMON_XML_ENUM_CRAM);
  group(descriptor({{"COMMENT_ACTION", 8}}), 64)->setup[0] = counting_bytes(8);
  data(ZUL_COMMON_XML_ENUM_CRAM);
  group(descriptor({{"COMMENT_ACTION", 8}}), 64);
  run();
  // Libraries (two), S4, then per group: the 2D sector information of WEST
  // (action and data), descriptor and data; only once the libraries and S4.
  EXPECT_EQ(sizes(), (std::vector<uint32_t>{32, 32, 16, 24, 4096, 8, 4096, 8, 4096}));
  EXPECT_EQ(assembler->get_tracker()->data_flags, 0);
  EXPECT_EQ(warnings().front(), "Auto-insert SETUP_LIBRARIES + SETUP_DECOMP actions and lib data for 2D compression");
}

// In the firmware-file run a 3900-byte descriptor stays one action block, where a CRAM descriptor
// is split above 3840. 100 DC0 bytes make one fixed block and 5000 DC1 bytes make two. Both sizes
// are kept, and no encryption entry is made.
TEST_F(BlockListTest, FirmwareFileRun) {
  root.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN>(ZUL_COMMON_XML_ENUM_FBGEN));
  auto* fw_file = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FW_FILE>(ZUL_COMMON_XML_ENUM_FW_FILE);
  fw_file->write_attribute_string("type", "LSM");
  fw_file->add_child(make_element(ZUL_COMMON_XML_ENUM_HEX_FIRMWARE));
  root->add_child(fw_file);
  child(ZUL_COMMON_XML_ENUM_HEX_FIRMWARE);
  group(descriptor({{"COMMENT_ACTION", 3900}}), 100, 5000);
  run(false);
  // The firmware descriptor is never split; its data are fixed data.
  EXPECT_EQ(types(), (std::vector<uint32_t>{ACTION, VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK,
                                            VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK,
                                            VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK}));
  EXPECT_EQ(assembler->m_hex_firmware_data_sizes, (std::vector<uint32_t>{100, 5000}));
  EXPECT_TRUE(assembler->get_encryption_data_info().empty());
}

// A child that the section walk does not handle is refused by name.
TEST_F(BlockListTest, UnsupportedChild) {
  child(ZUL_COMMON_XML_ENUM_KEY_CHALLENGE_ACTION);
  EXPECT_EQ(run_error(), "Unsupported child element KEY_CHALLENGE_ACTION");
}

}  // namespace
