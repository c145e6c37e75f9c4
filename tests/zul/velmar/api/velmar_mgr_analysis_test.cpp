// VELMAR_MGR's analysis entry points: an RBF file read back into records
// (its refusals as texts, the record types, the assertion policy and the
// memory tracker around a failed analysis), the part number and hash kind of
// a bitstream, and three records of an older programming file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "bitstream_builder.h"
#include "bytes.h"
#include "devdb_test_support.h"
#include "ptag_builder.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/core/velmar_data.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Kind-0 OPN word of BK4SAMPLE-F1 (enumeration value 100).
constexpr const char* kSoundBitstream = "cmf\nsection IO opn=101\naction";

class MgrAnalysis : public velmar_test::VelmarTest {
 protected:
  void TearDown() override {
    velmar_test::use_bundled_installation();
    VelmarTest::TearDown();
  }
  std::string rbf(const std::string& name, const Bytes& bytes) const {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  // The result text; the records are checked and freed by the caller.
  static std::string analyze(const std::string& path, std::vector<VELMAR_DATA>& data, VELMAR_BITSTREAM_INFO& info) {
    return VELMAR_MGR::analyze_bitstream(path, data, info);
  }
  static std::string analyze(const std::string& path) {
    std::vector<VELMAR_DATA> data;
    VELMAR_BITSTREAM_INFO info;
    const std::string result = analyze(path, data, info);
    EXPECT_TRUE(result.empty() || data.empty()) << result;
    velmar::free_data_records(data);
    return result;
  }
};

Bytes with_first_word(size_t size, uint32_t word) {
  Bytes bytes(size, 0);
  if (size >= 4) bytes::store_u32(bytes.data(), word);
  return bytes;
}

TEST_F(MgrAnalysis, FileLevelRefusalsAreTexts) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {"empty.rbf", {}, "Fail to read file"},
      {"one_block.rbf", with_first_word(4096, 0x62294895),
       "File size must be at least 8K Bytes and multiple of 4K Byts, but found 4096 Bytes"},
      {"ragged.rbf", with_first_word(8196, 0x62294895),
       "File size must be at least 8K Bytes and multiple of 4K Byts, but found 8196 Bytes"},
      // 12288 bytes pass the size check; the first word is next.
      {"magic.rbf", with_first_word(12288, 0x0BADF00D),
       "Magic word expects to be 0x62294895 or 0x97566593, but found 0x0BADF00D"},
      {"no_opn.rbf", bitstream_builder::build("section IO\naction").bytes, "Not able to find OPN information"},
  };
  for (const auto& c : cases) EXPECT_EQ(analyze(rbf(c.name, c.bytes)), c.expected) << c.name;

  // What is no regular file within the bound is refused with the reason,
  // before a byte is read (a FIFO is never waited on).
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.rbf");
  const std::string folder = awkward_files::folder(temp_dir() + "folder.rbf");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.rbf", awkward_files::kHuge);
  const std::pair<std::string, std::string> unreadable[] = {
      {fifo, "bitstream file \"" + fifo + "\" is not a regular file"},
      {folder, "bitstream file \"" + folder + "\" is a directory"},
      {huge, "bitstream file \"" + huge + "\" has 5368709120 bytes, more than the 4294967295 a bitstream file may have"},
  };
  for (const auto& [path, reason] : unreadable) {
    EXPECT_EQ(analyze(path), reason);
    EXPECT_TRUE(VELMAR_MGR::get_rbf_opn_info(path).empty());
  }
}

TEST_F(MgrAnalysis, BadPathsAreInternalErrors) {
  const std::string sound = rbf("sound.bin", bitstream_builder::build(kSoundBitstream).bytes);
  for (const std::string& path : {std::string(), sound, temp_dir() + "missing.rbf"}) {
    EXPECT_EQ(internal_error_of([&] { analyze(path); }),
              "RBF file " + path + " must be exist and with extension \".rbf\"");
    EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::get_rbf_opn_info(path); }),
              "RBF file " + path + " must be exist and with extension \".rbf\"");
  }
}

TEST_F(MgrAnalysis, SectionsBecomeTypedRecords) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  const auto built = bitstream_builder::build(kSoundBitstream);
  // CMF, then the IO descriptor, signature descriptor, hash block and action block.
  ASSERT_EQ(built.blocks.size(), 5u);
  std::vector<VELMAR_DATA> data;
  VELMAR_BITSTREAM_INFO info;
  ASSERT_EQ(analyze(rbf("sound.rbf", built.bytes), data, info), "");
  ASSERT_EQ(data.size(), 5u);
  const uint32_t types[] = {VELMAR_DATA_TYPE_CMF, VELMAR_DATA_TYPE_IO, VELMAR_DATA_TYPE_DATA, VELMAR_DATA_TYPE_DATA,
                            VELMAR_DATA_TYPE_DATA};
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].type, types[i]) << i;
    ASSERT_EQ(data[i].size, built.blocks[i].size) << i;
    EXPECT_EQ(Bytes(data[i].data, data[i].data + data[i].size),
              Bytes(built.bytes.begin() + built.blocks[i].offset,
                    built.bytes.begin() + built.blocks[i].offset + built.blocks[i].size))
        << i;
  }
  EXPECT_EQ(info.opn, "BK4SAMPLE-F1");
  EXPECT_EQ(info.family, "braskel");
  EXPECT_TRUE(info.valid);
  // The records are the caller's plain arrays: nothing of them stays tracked.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  velmar::free_data_records(data);
}

TEST_F(MgrAnalysis, DefectKeepsTheAssertionPolicyAndTheCallersRecords) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  const std::string sound = rbf("sound.rbf", bitstream_builder::build(kSoundBitstream).bytes);
  Bytes broken = bitstream_builder::build(kSoundBitstream).bytes;
  broken[broken.size() - 100] ^= 0x01;  // the action block no longer matches its digest
  const std::string defect = rbf("defect.rbf", broken);
  for (const bool policy : {true, false}) {
    VELMAR_SETTING_MGR::set_assertion(policy);
    // Records of an earlier request stay the caller's when a later analysis
    // fails and the tracker releases what it holds.
    std::vector<VELMAR_DATA> kept;
    VELMAR_BITSTREAM_INFO info;
    ASSERT_EQ(analyze(sound, kept, info), "");
    EXPECT_EQ(analyze(defect), "Fail to check bitstream integrity");
    EXPECT_EQ(VELMAR_SETTING_MGR::get_assertion(), policy);
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
    velmar::free_data_records(kept);  // would free them a second time if they had stayed tracked
    // The tracker works on: another sound analysis registers and releases.
    EXPECT_EQ(analyze(sound), "");
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  }
}

TEST_F(MgrAnalysis, FamilyOutsideTheBaseFlow) {
  // A part of a family that the analyser does not serve, with its own OPN value.
  const Bytes bytes = bitstream_builder::build("section IO opn=701\naction").bytes;
  velmar_test::use_device_database(temp_dir(),
                                   "family { name: \"orvale\" family_pcf: \"orvale_family\" }\n"
                                   "device { id: 901 name: \"OV1\" family: \"orvale\" pcf: \"ov1\" }\n"
                                   "part { id: 902 name: \"OV1SAMPLE-A1\" device: \"OV1\" opn_enum: 700 }\n",
                                   true);
  EXPECT_EQ(analyze(rbf("orvale.rbf", bytes)), "Family \"orvale\" is not supported by bitstream analyzer");
  EXPECT_EQ(VELMAR_MGR::get_rbf_opn_info(rbf("orvale_opn.rbf", bytes)),
            (std::vector<std::string>{"OV1SAMPLE-A1", "orvale"}));
}

TEST_F(MgrAnalysis, PartNumberOfAnRbf) {
  EXPECT_EQ(VELMAR_MGR::get_rbf_opn_info(rbf("sound.rbf", bitstream_builder::build(kSoundBitstream).bytes)),
            (std::vector<std::string>{"BK4SAMPLE-F1", "braskel"}));
  // Short files and files without a part give nothing.
  EXPECT_TRUE(VELMAR_MGR::get_rbf_opn_info(rbf("short.rbf", Bytes(4096, 0))).empty());
  EXPECT_TRUE(VELMAR_MGR::get_rbf_opn_info(rbf("empty.rbf", {})).empty());
  EXPECT_TRUE(
      VELMAR_MGR::get_rbf_opn_info(rbf("none.rbf", bitstream_builder::build("section IO\naction").bytes)).empty());
}

TEST_F(MgrAnalysis, HashKindOfADescriptor) {
  const struct {
    bool cmf;
    uint8_t byte;
    const char* expected;
  } cases[] = {
      {false, 0x05, "SHA_384"}, {false, 0x06, "SHA_256"}, {false, 0x01, "SHA_384"}, {false, 0x00, "SHA_256"},
      {true, 0x05, "SHA_384"},  {true, 0x03, "SHA_256"},
  };
  for (const auto& c : cases) {
    Bytes block(4096, 0);
    block[c.cmf ? 1064 : 40] = c.byte;
    // The other selector's byte is not looked at.
    block[c.cmf ? 40 : 1064] = 0x01;
    EXPECT_EQ(VELMAR_MGR::get_bitstream_hash(block.data(), c.cmf), c.expected) << c.cmf << " " << int(c.byte);
  }
}

TEST_F(MgrAnalysis, IntegrityVerdictIsTheAnalysers) {
  const std::string sound = rbf("sound.rbf", bitstream_builder::build(kSoundBitstream).bytes);
  Bytes broken = bitstream_builder::build(kSoundBitstream).bytes;
  broken[broken.size() - 100] ^= 0x01;
  const std::string defect = rbf("defect.rbf", broken);
  for (const std::string& path : {sound, defect}) {
    EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(path, 3),
              VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(path, 3));
  }
  EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(sound, 0), "");
  EXPECT_NE(VELMAR_MGR::check_bitstream_integrity(defect, 0), "");
}

TEST_F(MgrAnalysis, LegacyFileRecords) {
  using velmar_test::ptag_record;
  const std::string container = velmar_test::ptag_container(
      velmar_test::kSofType,
      {{1, "first creator"}, {3, "a comment"}, {2, "skipped"}, {1, std::string("last\0creator", 12)}});
  const std::string path = write_file("old.pof", container);
  // The terminator's CRC, as the container stores it.
  const uint16_t stored = static_cast<uint16_t>(static_cast<uint8_t>(container[container.size() - 2]) |
                                                static_cast<uint8_t>(container[container.size() - 1]) << 8);
  uint16_t crc = 0;
  std::string creator = "before";
  std::string comment = "before";
  VELMAR_MGR::read_legacy_zul_file(path, &crc, &creator, &comment);
  EXPECT_EQ(crc, stored);
  EXPECT_EQ(crc, velmar_test::ptag_crc(std::string_view(container).substr(0, container.size() - 2)));
  EXPECT_EQ(creator, std::string("last\0creator", 12));  // the last one, every byte
  EXPECT_EQ(comment, "a comment");

  VELMAR_SETTING_MGR::set_memory_track(true);
  VELMAR_MGR::read_legacy_zul_file(path, nullptr, nullptr, nullptr);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  std::string only_comment;
  VELMAR_MGR::read_legacy_zul_file(path, nullptr, nullptr, &only_comment);
  EXPECT_EQ(only_comment, "a comment");
}

}  // namespace
