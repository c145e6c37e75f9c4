// Tests of the records an assembled section becomes: one per block, the first
// typed by the section, the later ones type 1, each taking its block's array
// over (no copy) and leaving the list without it.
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
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  void TearDown() override {
    velmar::free_data_records(m_records);
    for (std::vector<VELMAR_BITSTREAM_BLOCK>& list : m_lists) {
      for (VELMAR_BITSTREAM_BLOCK& block : list) VELMAR_RELEASE_ARRAY(block.data);
    }
    VelmarTest::TearDown();
  }
  // A section's block list as the assembler holds it: each block a tracked
  // array of `size` bytes, each byte the block's number. The fixture frees
  // what the records did not take.
  std::vector<VELMAR_BITSTREAM_BLOCK>& blocks(std::vector<uint32_t> sizes) {
    std::vector<VELMAR_BITSTREAM_BLOCK>& list = m_lists.emplace_back();
    for (uint32_t size : sizes) {
      std::vector<uint8_t> bytes(size == 0 ? 1 : size, static_cast<uint8_t>(++m_made));
      list.emplace_back(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, bytes.data(), static_cast<uint32_t>(bytes.size()));
      list.back().size = size;
    }
    return list;
  }
  std::vector<VELMAR_DATA> m_records;
  std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>> m_lists;
  uint32_t m_made = 0;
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
}

TEST_F(SectionRecordsTest, RecordsTakeTheBlocksArraysOverAndLeaveTheTracker) {
  const size_t tracked_before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  std::vector<VELMAR_BITSTREAM_BLOCK>& list = blocks({4096, 8192});
  const uint8_t* first = list[0].data;
  const uint8_t* second = list[1].data;
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), tracked_before + 2);
  velmar::append_section_records("CORE", list, m_records);
  ASSERT_EQ(m_records.size(), 2u);
  EXPECT_EQ(m_records[0].data, first);
  EXPECT_EQ(m_records[1].data, second);
  EXPECT_EQ(list[0].data, nullptr);
  EXPECT_EQ(list[1].data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(m_records[1].data, m_records[1].data + 8192), std::vector<uint8_t>(8192, 2));
  // The caller frees the records with array delete; the tracker holds none of them.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), tracked_before);
}

TEST_F(SectionRecordsTest, SectionsFollowEachOtherAndAOneBlockSectionIsOneRecord) {
  velmar::append_section_records("CMF", blocks({8192}), m_records);
  velmar::append_section_records("CORE", blocks({4096, 4096}), m_records);
  std::vector<uint32_t> types;
  for (const VELMAR_DATA& record : m_records) types.push_back(record.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{2, 4, 1}));
}

TEST_F(SectionRecordsTest, EmptyBlocksAndUnknownSectionsAreRefusedAndNothingIsFreedTwice) {
  std::vector<VELMAR_BITSTREAM_BLOCK>& list = blocks({4096, 0});
  EXPECT_EQ(internal_error_of([&] { velmar::append_section_records("CORE", list, m_records); }), "data_size > 0");
  // The first block went to its record, the refused one stays with the list.
  ASSERT_EQ(m_records.size(), 1u);
  EXPECT_EQ(list[0].data, nullptr);
  EXPECT_NE(list[1].data, nullptr);
  velmar::free_data_records(m_records);
  EXPECT_EQ(internal_error_of([&] { velmar::append_section_records("core", blocks({4096}), m_records); }),
            "Unsupported main section descriptor type core");
  EXPECT_TRUE(m_records.empty());
}

}  // namespace
