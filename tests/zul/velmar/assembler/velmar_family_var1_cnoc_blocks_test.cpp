// The CNOC sequences the assembler generates: CRAM start-up records by mode,
// the IO/UIB/AIB parameter-table packages (split, package words, formats,
// addresses, delays and waits), the comment action's length limits and the
// CNOC coordinate description of the debug dump.
//
// bk4: core sector (0, 0) is at CNOC (8, 4); IO (0, 0) at (6, 0); UIB (0, 0)
// at (4, 44); AIB (0, 0) at (2, 28).
#include <gtest/gtest.h>

#include "block_test_support.h"

namespace {

using namespace velmar_test;

constexpr uint32_t WRINC = 4;
constexpr uint32_t WRINCINT = 6;
// Offsets inside an encoded CNOC send: transfer word, address word, first data word.
constexpr uint32_t TRANSFER = 20;
constexpr uint32_t ADDRESS = 24;
constexpr uint32_t DATA = 28;

class CnocBlocksTest : public BlockTest {
 protected:
  // A CRAM element of the start-up mode with one INFO child per (x, y).
  ZUL_COMMON_XML_ELEMENT* cram(const std::string& startup, const std::vector<std::pair<uint32_t, uint32_t>>& sectors) {
    auto* data = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_DATA>(ZUL_COMMON_XML_ENUM_CRAM);
    data->write_attribute_string("startup", startup);
    for (auto [x, y] : sectors) {
      auto* info = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO);
      info->write_attribute_value("x", x);
      info->write_attribute_value("y", y);
      data->add_child(info);
    }
    elements.emplace_back(data);
    return data;
  }
  // The record sizes; the records stay in `records` (freed by the next call
  // or at the end) so that a refusal half-way leaves nothing behind.
  std::vector<uint32_t> startup_sizes(std::vector<ZUL_COMMON_XML_ELEMENT*> chunk, bool group_descriptor = true) {
    free_records();
    assembler->add_cram_startup(records, chunk.begin(), chunk.end(), group_descriptor);
    std::vector<uint32_t> out;
    for (auto& r : records) out.push_back(r.size);
    return out;
  }
  void free_records() {
    for (auto& r : records) VELMAR_RELEASE_ARRAY(r.data);
    records.clear();
  }
  void TearDown() override {
    free_records();
    BlockTest::TearDown();
  }
  std::vector<VELMAR_FAMILY_VAR1::STARTUP_RECORD> records;
  static Bytes table(uint32_t size) { return counting_bytes(size, 3); }

  std::vector<std::unique_ptr<ZUL_COMMON_XML_ELEMENT>> elements;
};

constexpr uint32_t SEND = 32;   // a start-up send: header words and one data word
constexpr uint32_t DELAY = 12;  // a CNOC delay: header and cycle count

TEST_F(CnocBlocksTest, StartupRecordsByMode) {
  struct Case {
    std::string mode;
    std::vector<uint32_t> sizes;
  } cases[] = {
      {"PER_GROUP_ON", {3 * SEND + DELAY, 2 * SEND + DELAY}},
      {"AGGRESSIVE_ON", {3 * SEND + DELAY, 2 * SEND}},
      {"ALL_GROUP_ON", {3 * SEND + DELAY + 2 * SEND + DELAY}},
      {"OFF", {}},
  };
  for (const Case& c : cases) {
    assembler->m_cram_startup = ZUL_COMMON_XML_ENUM__INVALID__;
    auto* first = cram(c.mode, {{0, 0}, {0, 1}, {2, 1}});
    auto* second = cram(c.mode, {{1, 0}, {1, 1}});
    EXPECT_EQ(startup_sizes({first, second}), c.sizes) << c.mode;
  }
}

TEST_F(CnocBlocksTest, StartupRecordBytes) {
  auto* element = cram("PER_GROUP_ON", {{2, 1}});
  ASSERT_EQ(startup_sizes({element}).size(), 1u);
  const Bytes bytes(records[0].data, records[0].data + records[0].size);
  // A unicast WRINCINT send to CNOC (40, 12) with the word 0, then 16384 cycles.
  EXPECT_EQ(bytes, le({action_code("CNOC_SEND_ACTION"), SEND, 2, 0, 12u << 26 | 40u << 20, 1u << 16 | WRINCINT, 0, 0,
                       action_code("CNOC_DELAY_ACTION"), DELAY, 0x4000}));
}

TEST_F(CnocBlocksTest, StartupRefusalsAndSkips) {
  auto* per_group = cram("PER_GROUP_ON", {{0, 0}});
  auto* aggressive = cram("AGGRESSIVE_ON", {{0, 1}});
  EXPECT_EQ(internal_error_of([&] { startup_sizes({per_group, aggressive}); }),
            "m_cram_startup == data->attribute.startup || m_cram_startup == ZUL_COMMON_XML_ENUM__INVALID__");
  // A CRAM element without sectors is refused while records are built.
  assembler->m_cram_startup = ZUL_COMMON_XML_ENUM__INVALID__;
  EXPECT_EQ(internal_error_of([&] { startup_sizes({cram("PER_GROUP_ON", {})}); }), "Data info cannot be empty");
  // Partial reconfiguration or no group descriptors: no records at all.
  assembler->m_cram_startup = ZUL_COMMON_XML_ENUM__INVALID__;
  EXPECT_TRUE(startup_sizes({per_group}, false).empty());
  generator->param.pr_mode = 2;
  EXPECT_TRUE(startup_sizes({per_group}).empty());
}

TEST_F(CnocBlocksTest, IoTablePackages) {
  const Bytes data = table(10000);
  assembler->add_param_table_packages(0, 0, 10000, data.data(), 0, 4068, ZUL_COMMON_XML_ENUM_IO);
  ASSERT_EQ(blocks.size(), 9u);
  const uint32_t payload[] = {4064, 4064, 1872};
  const uint32_t first_word[] = {0x01000000, 0x01000001, 0x01010002};
  uint32_t offset = 0;
  for (int k = 0; k < 3; ++k) {
    const VELMAR_BITSTREAM_BLOCK& send = blocks[3 * k];
    EXPECT_EQ(send.size, DATA + 4 + payload[k]) << k;
    EXPECT_EQ(word_at(send, TRANSFER), 6u << 16 | WRINCINT) << k;
    EXPECT_EQ(word_at(send, ADDRESS), 0u) << k;
    EXPECT_EQ(word_at(send, DATA), first_word[k]) << k;
    EXPECT_EQ(Bytes(send.data + DATA + 4, send.data + send.size),
              Bytes(data.begin() + offset, data.begin() + offset + payload[k]))
        << k;
    offset += payload[k];
    EXPECT_EQ(word_at(blocks[3 * k + 1], 8), 200u) << k;
    // An interrupt wait of 0 waits 1000.
    EXPECT_EQ(bytes_of(blocks[3 * k + 2]), le({action_code("INTERRUPT_WAIT_ACTION"), 12, 1000})) << k;
  }
}

TEST_F(CnocBlocksTest, UibTablePackages) {
  const Bytes data = table(10000);
  assembler->add_param_table_packages(0, 0, 10000, data.data(), 77, 4068, ZUL_COMMON_XML_ENUM_UIB);
  ASSERT_EQ(blocks.size(), 5u);
  const uint32_t bytes[] = {4068, 4068, 1864};
  const uint32_t address[] = {0, 4068, 8136};
  const uint32_t format[] = {WRINC, WRINC, WRINCINT};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(blocks[k].size, DATA + bytes[k]) << k;
    EXPECT_EQ(word_at(blocks[k], TRANSFER), 5u << 16 | format[k]) << k;
    EXPECT_EQ(word_at(blocks[k], ADDRESS), address[k]) << k;
    EXPECT_EQ(word_at(blocks[k], DATA), get_dword(data.data() + address[k])) << k;
  }
  EXPECT_EQ(word_at(blocks[3], 8), 200u);
  EXPECT_EQ(word_at(blocks[4], 8), 77u);
}

TEST_F(CnocBlocksTest, OnePackageAndAibTable) {
  const Bytes data = table(40);
  assembler->add_param_table_packages(0, 0, 40, data.data(), 5, 2048, ZUL_COMMON_XML_ENUM_UIB);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(word_at(blocks[0], TRANSFER) & 0x1F, WRINCINT);
  release_blocks();
  // AIB: the whole table in one send whatever the package size, then a second send of the word 2.
  assembler->add_param_table_packages(0, 0, 40, data.data(), 5, 8, ZUL_COMMON_XML_ENUM_AIB);
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0].size, DATA + 24 + 40);
  EXPECT_EQ(Bytes(blocks[0].data + DATA, blocks[0].data + DATA + 24), le({0x601, 0, 0x50006, 0, 1, 12}));
  EXPECT_EQ(word_at(blocks[0], TRANSFER), 5u << 16 | WRINCINT);
  EXPECT_EQ(word_at(blocks[1], 8), 2500u);
  EXPECT_EQ(blocks[3].size, DATA + 4u);
  EXPECT_EQ(word_at(blocks[3], DATA), 2u);
  EXPECT_EQ(word_at(blocks[5], 8), 5u);
}

TEST_F(CnocBlocksTest, ParameterTableRefusals) {
  const Bytes data = table(16);
  const std::string package = "package_size != 0 && ((package_size % 4) == 0) && package_size <= 4068";
  const std::string size = "data_size != 0 && ((data_size % 4) == 0) && data != nullptr";
  struct Case {
    uint32_t data_size;
    uint32_t package_size;
    ZUL_COMMON_XML_ENUM kind;
    std::string error;
  } cases[] = {{16, 4072, ZUL_COMMON_XML_ENUM_IO, package},
               {16, 2, ZUL_COMMON_XML_ENUM_UIB, package},
               {16, 0, ZUL_COMMON_XML_ENUM_AIB, package},
               {6, 2048, ZUL_COMMON_XML_ENUM_DIB, size},
               {16, 2048, ZUL_COMMON_XML_ENUM_SECTOR,
                "type == ZUL_COMMON_XML_ENUM_IO || type == ZUL_COMMON_XML_ENUM_UIB || type == "
                "ZUL_COMMON_XML_ENUM_DIB || type == ZUL_COMMON_XML_ENUM_AIB"}};
  for (const Case& c : cases) {
    EXPECT_EQ(internal_error_of([&] {
                assembler->add_param_table_packages(0, 0, c.data_size, data.data(), 0, c.package_size, c.kind);
              }),
              c.error)
        << c.data_size << " " << c.package_size;
  }
}

TEST_F(CnocBlocksTest, ParameterTableSources) {
  // A USER table is read from the DAT text.
  const std::string path = write_file("io.dat", "01020304\n0A0B0C0D\n");
  assembler->add_param_table(0, 0, "USER", path, 0, 2048, ZUL_COMMON_XML_ENUM_IO);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(Bytes(blocks[0].data + DATA, blocks[0].data + blocks[0].size), le({0x01010000, 0x01020304, 0x0A0B0C0D}));
  EXPECT_EQ(internal_error_of([&] { assembler->add_param_table(0, 0, "SOF", "IO_TABLE", 0, 2048, ZUL_COMMON_XML_ENUM_IO); }),
            "Cannot locate ZULIO SOF Reader");
  EXPECT_EQ(internal_error_of([&] { assembler->add_param_table(0, 0, "FILE", path, 0, 2048, ZUL_COMMON_XML_ENUM_IO); }),
            "source.empty() || source == \"USER\"");
}

TEST_F(CnocBlocksTest, CommentLength) {
  assembler->add_comment_action(std::string(4088, 'c'));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size, 4096u);
  const std::string limit = "!comment.empty() && comment.size() <= (_4K_SIZE_ - 8)";
  EXPECT_EQ(internal_error_of([&] { assembler->add_comment_action(std::string(4089, 'c')); }), limit);
  EXPECT_EQ(internal_error_of([&] { assembler->add_comment_action(""); }), limit);
}

TEST_F(CnocBlocksTest, CnocSectorDescription) {
  std::string text;
  VELMAR_FAMILY_VAR1::cnoc_sector_description_callback(text, 8, 4, assembler->get_database());
  EXPECT_EQ(text.rfind("y: 0, x: 0, cnoc_y: 4, cnoc_x: 8, sector: SECTOR, type: ", 0), 0u) << text;
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_FAMILY_VAR1::cnoc_sector_description_callback(text, 1, 1, assembler->get_database());
            }),
            "Could not find cnoc_x 1, cnoc_y 1");
}

}  // namespace
