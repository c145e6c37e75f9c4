// End-to-end run on the bundled herondale sample: the library makes the
// bitstream of data/samples/hd1.sof from the bundled installation, the
// records come back in the order and at the places an RBF needs, the
// analyser finds no defect in them written back to back, and the thread
// count does not change a byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "devdb_test_support.h"
#include "velmar_data.h"
#include "velmar_mgr.h"
#include "velmar_sof_info.h"
#include "velmar_test_support.h"

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kCmfMagic = 0x62294895;
constexpr uint32_t kSectionMagic = 0x97566593;

class EndToEndHerondaleTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    // A copy, so that nothing the run may write lands beside the bundled sample.
    m_sof = temp_dir() + "hd1.sof";
    std::filesystem::copy_file(velmar_test::bundled_root() + "/samples/hd1.sof", m_sof);
  }

  // The records' bytes back to back, as `velmar create` writes them, and
  // the records' (type, size) in order.
  std::string create(int threads, std::vector<std::pair<uint32_t, uint32_t>>* records = nullptr) {
    std::vector<VELMAR_DATA> full, io, result;
    std::vector<VELMAR_MSG> msgs;
    VELMAR_SOF_DEVICE_INFO info;
    void* reader = VELMAR_MGR::get_sof_reader_ptr(m_sof, "", &info, false, false, false, full, io, msgs, nullptr);
    std::string bytes;
    try {
      EXPECT_EQ(info.error_info.msg, "");
      result = VELMAR_MGR::create_bitstream(info.metadata_info.device_name, info.basic_info.device_pcf,
                                            info.basic_info.family_pcf + "_family", m_sof, "", true, 0, 0xFFFFFFFF,
                                            "FULL", &info, reader, threads, msgs);
      EXPECT_EQ(info.error_info.msg, "");
      for (const VELMAR_DATA& record : result) {
        bytes.append(reinterpret_cast<const char*>(record.data), record.size);
        if (records != nullptr) records->emplace_back(record.type, record.size);
      }
    } catch (...) {
      velmar::free_data_records(result);
      VELMAR_MGR::delete_sof_reader_ptr(reader);
      throw;
    }
    velmar::free_data_records(result);
    VELMAR_MGR::delete_sof_reader_ptr(reader);
    return bytes;
  }

  std::string m_sof;
};

TEST_F(EndToEndHerondaleTest, SampleMakesASoundBitstreamWhateverTheThreadCount) {
  std::vector<std::pair<uint32_t, uint32_t>> records;
  const std::string bytes = create(1, &records);
  ASSERT_FALSE(records.empty());

  // CMF first, as one record of its whole image.
  EXPECT_EQ(records.front().first, static_cast<uint32_t>(VELMAR_DATA_TYPE_CMF));
  EXPECT_GT(records.front().second, 2 * kBlock);
  EXPECT_EQ(records.front().second % kBlock, 0u);
  EXPECT_EQ(bytes::load_u32(reinterpret_cast<const uint8_t*>(bytes.data())), kCmfMagic);

  // Then the IO and the CORE section, each a first block of its section type
  // followed by data blocks of 4 KB; each starts above 8 KB on a 4 KB
  // boundary with the section magic, and its descriptor's size reaches the
  // next section.
  std::vector<std::pair<uint32_t, uint64_t>> sections;  // type, offset
  uint64_t offset = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& [type, size] = records[i];
    if (i > 0) {
      EXPECT_EQ(size, kBlock) << "record " << i;
      if (type != VELMAR_DATA_TYPE_DATA) sections.emplace_back(type, offset);
    }
    offset += size;
  }
  EXPECT_EQ(offset, bytes.size());
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].first, static_cast<uint32_t>(VELMAR_DATA_TYPE_IO));
  EXPECT_EQ(sections[1].first, static_cast<uint32_t>(VELMAR_DATA_TYPE_CORE));
  for (size_t s = 0; s < sections.size(); ++s) {
    const uint64_t start = sections[s].second;
    const uint64_t end = s + 1 < sections.size() ? sections[s + 1].second : bytes.size();
    EXPECT_GT(start, 2 * kBlock);
    EXPECT_EQ(start % kBlock, 0u);
    const auto* descriptor = reinterpret_cast<const uint8_t*>(bytes.data() + start);
    EXPECT_EQ(bytes::load_u32(descriptor), kSectionMagic) << "section " << s;
    EXPECT_EQ(bytes::load_u32(descriptor + 8), end - start) << "section " << s;
  }

  // The analyser finds no defect in the records written back to back.
  const std::string rbf = write_file("hd1.rbf", bytes);
  EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(rbf, 0), "");

  // Eight threads make the same bytes.
  EXPECT_TRUE(create(8) == bytes);
}

}  // namespace
