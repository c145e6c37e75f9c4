// Tests of the records an assembled section becomes: one per block, the first
// typed by the section, the later ones type 1, each an exact copy.
#include <cstdint>
#include <string>
#include <vector>

#include "velmar/assembler/velmar_section_records.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::VelmarTest;

class SectionRecordsTest : public VelmarTest {
 protected:
  void TearDown() override {
    velmar::free_data_records(m_records);
    for (VELMAR_BITSTREAM_BLOCK& block : m_blocks) VELMAR_RELEASE_ARRAY(block.data);
    VelmarTest::TearDown();
  }
  // A block of `size` bytes, each the block's number.
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks(std::vector<uint32_t> sizes) {
    std::vector<VELMAR_BITSTREAM_BLOCK> list;
    for (uint32_t size : sizes) {
      std::vector<uint8_t> bytes(size == 0 ? 1 : size, static_cast<uint8_t>(m_blocks.size() + 1));
      m_blocks.emplace_back(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, bytes.data(), static_cast<uint32_t>(bytes.size()));
      m_blocks.back().size = size;
      list.push_back(m_blocks.back());
    }
    return list;
  }
  std::vector<VELMAR_DATA> m_records;
  std::vector<VELMAR_BITSTREAM_BLOCK> m_blocks;
};

TEST_F(SectionRecordsTest, FirstBlockHasTheSectionsTypeLaterOnesTypeOne) {
  const struct {
    const char* name;
    uint32_t type;
  } sections[] = {{"CMF", 2},  {"IO", 3},   {"CORE", 4}, {"PR", 5},    {"ASIC", 6},  {"HPIO", 7}, {"DCIO", 8},
                  {"HPS", 9},  {"TEST", 10}, {"CERT", 11}, {"FBRC", 12}, {"DPB", 13}};
  for (const auto& section : sections) {
    SCOPED_TRACE(section.name);
    velmar::free_data_records(m_records);
    velmar::append_section_records(section.name, blocks({4096, 8192, 4096}), m_records);
    ASSERT_EQ(m_records.size(), 3u);
    EXPECT_EQ(m_records[0].type, section.type);
    EXPECT_EQ(m_records[1].type, 1u);
    EXPECT_EQ(m_records[2].type, 1u);
    EXPECT_EQ(m_records[1].size, 8192u);
  }
  // Each record holds its own copy of its block's bytes.
  const VELMAR_BITSTREAM_BLOCK& last = m_blocks.back();
  EXPECT_NE(m_records[2].data, last.data);
  EXPECT_EQ(std::vector<uint8_t>(m_records[2].data, m_records[2].data + 4096),
            std::vector<uint8_t>(last.data, last.data + 4096));
}

TEST_F(SectionRecordsTest, SectionsFollowEachOtherAndAOneBlockSectionIsOneRecord) {
  velmar::append_section_records("CMF", blocks({8192}), m_records);
  velmar::append_section_records("CORE", blocks({4096, 4096}), m_records);
  std::vector<uint32_t> types;
  for (const VELMAR_DATA& record : m_records) types.push_back(record.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{2, 4, 1}));
}

TEST_F(SectionRecordsTest, EmptyBlocksAndUnknownSectionsAreRefused) {
  EXPECT_EQ(internal_error_of([&] { velmar::append_section_records("CORE", blocks({4096, 0}), m_records); }),
            "data_size > 0");
  velmar::free_data_records(m_records);
  EXPECT_EQ(internal_error_of([&] { velmar::append_section_records("core", blocks({4096}), m_records); }),
            "Unsupported main section descriptor type core");
}

}  // namespace
