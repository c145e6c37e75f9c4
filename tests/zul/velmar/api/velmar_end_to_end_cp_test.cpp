// A whole run on the bundled cinderpeak sample: its design image goes through
// the interface's bitstream creation; the records must come back as the CMF
// followed by the DCIO and fabric sections, each section placed above the CMF
// on a 4 KB boundary with the section-descriptor magic, the analyser must find
// no defect in the records written back to back, and 1 and 8 threads must
// give the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "devdb_test_support.h"
#include "velmar_mgr.h"
#include "velmar_test_support.h"

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kCmfMagic = 0x62294895;
constexpr uint32_t kSectionMagic = 0x97566593;

struct RunResult {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, uint32_t>> records;  // offset and type of each record
};

class EndToEndCinderpeakTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }

  RunResult create(int threads) {
    const std::string sof = velmar_test::bundled_root() + "/samples/cp1.sof";
    std::vector<VELMAR_DATA> full, io;
    std::vector<VELMAR_MSG> msgs;
    VELMAR_SOF_DEVICE_INFO info;
    void* reader = VELMAR_MGR::get_sof_reader_ptr(sof, "", &info, false, false, false, full, io, msgs, nullptr);
    EXPECT_NE(reader, nullptr);
    EXPECT_EQ(info.basic_info.family_pcf, "cinderpeak");
    VELMAR_SOF_DEVICE_INFO after;
    std::vector<VELMAR_DATA> records = VELMAR_MGR::create_bitstream(
        info.metadata_info.device_name, info.basic_info.device_pcf, info.basic_info.family_pcf + "_family", sof, "",
        true, 0, 0, "FULL", &after, reader, threads, msgs);
    VELMAR_MGR::delete_sof_reader_ptr(reader);
    RunResult run;
    for (VELMAR_DATA& record : records) {
      run.records.emplace_back(run.bytes.size(), record.type);
      run.bytes.insert(run.bytes.end(), record.data, record.data + record.size);
      delete[] record.data;
    }
    return run;
  }
};

TEST_F(EndToEndCinderpeakTest, TheSampleMakesASoundBitstreamForAnyThreadCount) {
  const RunResult one = create(1);
  ASSERT_GE(one.records.size(), 3u);
  ASSERT_EQ(one.bytes.size() % kBlock, 0u);

  // The CMF first, as one record of its whole size.
  EXPECT_EQ(one.records[0], (std::pair<size_t, uint32_t>{0, VELMAR_DATA_TYPE_CMF}));
  ASSERT_EQ(bytes::load_u32(one.bytes.data()), kCmfMagic);
  const uint32_t cmf_size = bytes::load_u32(one.bytes.data() + 0x408);
  EXPECT_EQ(one.records[1].first, cmf_size);

  // Then the sections, one after the other: each starts above 8 KB on a 4 KB
  // boundary with the descriptor magic, and its first record carries its
  // section's type while every later block is a data record.
  std::vector<std::pair<size_t, uint32_t>> sections;
  for (size_t at = cmf_size; at < one.bytes.size();) {
    SCOPED_TRACE("section at " + std::to_string(at));
    EXPECT_GT(at, 2 * kBlock);
    EXPECT_EQ(at % kBlock, 0u);
    ASSERT_EQ(bytes::load_u32(one.bytes.data() + at), kSectionMagic);
    const uint32_t size = bytes::load_u32(one.bytes.data() + at + 8);
    ASSERT_TRUE(size >= 2 * kBlock && size % kBlock == 0 && at + size <= one.bytes.size()) << size;
    sections.emplace_back(at, 0);
    at += size;
  }
  for (const auto& [offset, type] : one.records) {
    if (offset == 0) continue;
    bool starts_section = false;
    for (auto& section : sections) {
      if (section.first == offset) {
        starts_section = true;
        section.second = type;
      }
    }
    if (!starts_section) {
      EXPECT_EQ(type, VELMAR_DATA_TYPE_DATA) << "record at " << offset;
    }
  }
  EXPECT_EQ(sections, (std::vector<std::pair<size_t, uint32_t>>{{cmf_size, VELMAR_DATA_TYPE_DCIO},
                                                                 {sections.at(1).first, VELMAR_DATA_TYPE_FBRC}}));

  const std::string rbf = write_file("cp1.rbf", std::string(one.bytes.begin(), one.bytes.end()));
  EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(rbf, 0), "");

  EXPECT_EQ(create(8).bytes, one.bytes);
}

}  // namespace
