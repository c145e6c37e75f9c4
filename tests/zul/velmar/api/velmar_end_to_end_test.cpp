// Whole runs on the bundled installation: each sample design image goes
// through the interface's bitstream creation, and the bitstream that comes
// back is checked from its bytes alone by a walker written here (CMF first,
// section placement, descriptor magic, CRC and keyed hash, the signature
// block's digest, the section hash and every hash chain), then by the
// analyser; 1 and 8 threads must give the same bytes, and an image with the
// bitstream embedded must carry those bytes. The sample writeback goes
// through a writeback run and is checked the same way.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitstream_run_test_support.h"
#include "bytes.h"
#include "devdb_test_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/core/velmar_common.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"

namespace {

using velmar_test::VelmarTest;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kCmfMagic = 0x62294895;
constexpr uint32_t kSectionMagic = 0x97566593;

std::vector<uint8_t> digest(const uint8_t* data, size_t size, const EVP_MD* md) {
  std::vector<uint8_t> out(EVP_MD_size(md));
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &n, md, nullptr), 1);
  return out;
}

// The block seal: CRC-32, most significant bit first, polynomial 0x04C11DB7,
// initial value all ones, complemented.
uint32_t block_crc(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((data[i] >> bit) & 1) != 0;
      const bool top = (crc >> 31) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7;
    }
  }
  return ~crc;
}

// Walks one section's hash chain from the descriptor's digest: each hash
// block's digests must match later blocks in order; the chain goes on at the
// block its last digest covers when that is a hash block. Returns the number
// of blocks the chain covers.
size_t walk_hash_chain(const uint8_t* section, size_t blocks, size_t first, bool sha384) {
  const EVP_MD* md = sha384 ? EVP_sha384() : EVP_sha256();
  const size_t hash_bytes = sha384 ? 48 : 32;
  const uint8_t* descriptor_digest = section + 192;
  EXPECT_EQ(0, std::memcmp(descriptor_digest, digest(section + first * kBlock, kBlock, md).data(), hash_bytes))
      << "the main descriptor's digest of the first hash block";
  size_t covered = 0;
  size_t hash_block = first;
  while (true) {
    const uint8_t* h = section + hash_block * kBlock;
    EXPECT_EQ(bytes::load_u32(h), 1u) << "hash action code at block " << hash_block;
    const uint32_t count = bytes::load_u32(h + 8);
    EXPECT_GT(count, 0u) << "hash block " << hash_block;
    size_t j = hash_block + 1;
    for (uint32_t k = 0; k < count; ++k) {
      while (j < blocks &&
             std::memcmp(h + 16 + k * hash_bytes, digest(section + j * kBlock, kBlock, md).data(), hash_bytes) != 0) {
        ++j;
      }
      if (j >= blocks) {
        ADD_FAILURE() << "digest " << k << " of hash block " << hash_block << " matches no later block";
        return covered;
      }
      ++covered;
      if (k + 1 < count) ++j;
    }
    // The last digest covers the next hash block, if the chain goes on.
    const uint8_t* last = section + j * kBlock;
    const bool next_is_hash = j != hash_block && bytes::load_u32(last) == 1 && bytes::load_u32(last + 8) > 0 &&
                              bytes::load_u32(last + 4) == 16 + bytes::load_u32(last + 8) * hash_bytes +
                                                                  (bytes::load_u32(last + 12) + 15) / 16 * 4;
    if (!next_is_hash) return covered;
    hash_block = j;
  }
}

// Checks a whole bitstream from its bytes; returns the sections' start offsets.
std::vector<size_t> walk_bitstream(const std::vector<uint8_t>& image, bool cmf_first) {
  std::vector<size_t> starts;
  EXPECT_EQ(image.size() % kBlock, 0u);
  size_t at = 0;
  if (cmf_first) {
    EXPECT_EQ(bytes::load_u32(image.data()), kCmfMagic) << "the CMF comes first";
    const uint32_t cmf_size = bytes::load_u32(image.data() + 0x408);
    EXPECT_GT(cmf_size, 2 * kBlock);
    EXPECT_EQ(cmf_size % kBlock, 0u);
    // The CMF's signature block opens with the digest of its first block.
    EXPECT_EQ(0, std::memcmp(image.data() + kBlock, digest(image.data(), kBlock, EVP_sha384()).data(), 48));
    EXPECT_EQ(bytes::load_u32(image.data() + 2 * kBlock - 4), block_crc(image.data() + kBlock, kBlock - 4));
    at = cmf_size;
  }
  while (at < image.size()) {
    SCOPED_TRACE("section at " + std::to_string(at));
    starts.push_back(at);
    if (cmf_first) {
      EXPECT_GT(at, 2 * kBlock);
    }
    EXPECT_EQ(at % kBlock, 0u);
    const uint8_t* section = image.data() + at;
    EXPECT_EQ(bytes::load_u32(section), kSectionMagic);
    const uint32_t size = bytes::load_u32(section + 8);
    if (size < kBlock || size % kBlock != 0 || at + size > image.size()) {
      ADD_FAILURE() << "section size " << size;
      return starts;
    }
    const size_t blocks = size / kBlock;
    EXPECT_EQ(bytes::load_u32(section + kBlock - 4), block_crc(section, kBlock - 4)) << "main descriptor CRC";
    EXPECT_TRUE(VELMAR_COMMON::verify_keyed_hash(section)) << "main descriptor keyed hash";
    const bool sha384 = (section[40] & 3) == 1;
    size_t first = 1;
    if (blocks > 1 &&
        std::memcmp(section + kBlock, digest(section, kBlock, EVP_sha384()).data(), 48) == 0) {
      EXPECT_EQ(bytes::load_u32(section + 2 * kBlock - 4), block_crc(section + kBlock, kBlock - 4))
          << "signature block CRC";
      first = 2;
    }
    if (size > 2 * kBlock) {
      const std::vector<uint8_t> rest = digest(section + 2 * kBlock, size - 2 * kBlock, EVP_sha256());
      EXPECT_EQ(bytes::load_u32(section + 60), bytes::load_u32(rest.data())) << "section hash";
    }
    if (first < blocks) {
      EXPECT_GT(walk_hash_chain(section, blocks, first, sha384), 0u);
    }
    at += size;
  }
  return starts;
}

struct Sample {
  const char* image;
  const char* condition;
  bool cmf_first;
  std::vector<uint32_t> section_types;  // record type of each section's first record, CMF included
  const char* description;              // the bundled description the run uses
  // When set, the runs take the description with its DEVELOPER element
  // replaced by `developer` ("" removes it), and must give the bytes of the
  // run whose DEVELOPER element is `same_as`.
  const char* developer = nullptr;
  const char* same_as = nullptr;
};

class EndToEndTest : public VelmarTest, public ::testing::WithParamInterface<Sample> {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    if (GetParam().developer != nullptr) use_developer(GetParam().developer);
  }

  // Runs take the sample's description with its DEVELOPER element replaced
  // by `element`, through the installation's description override.
  void use_developer(const std::string& element) {
    std::ifstream in(velmar_test::bundled_root() + "/programmer/xml/" + GetParam().description);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t start = text.find("<DEVELOPER");
    ASSERT_NE(start, std::string::npos);
    const size_t end = text.find("/>", start);
    ASSERT_NE(end, std::string::npos);
    text.replace(start, end + 2 - start, element);
    cfg_set_value("INI_ENCRYPTED_STRING_0", write_file("developer.xml", text));
  }

  // The sample's bitstream, its records' blocks back to back; `records`
  // receives each record's (offset, type).
  std::vector<uint8_t> create(int threads, std::vector<std::pair<size_t, uint32_t>>* records_out = nullptr) {
    std::vector<VELMAR_DATA> records = velmar_test::create_bitstream_records(
        velmar_test::bundled_root() + "/samples/" + GetParam().image, GetParam().condition, threads);
    std::vector<uint8_t> out;
    for (VELMAR_DATA& record : records) {
      if (records_out != nullptr) records_out->emplace_back(out.size(), record.type);
      out.insert(out.end(), record.data, record.data + record.size);
      delete[] record.data;
    }
    return out;
  }
};

TEST_P(EndToEndTest, TheBitstreamIsSoundAndTheSameForAnyThreadCount) {
  std::vector<std::pair<size_t, uint32_t>> records;
  const std::vector<uint8_t> one = create(1, &records);
  ASSERT_FALSE(one.empty());
  const std::vector<size_t> starts = walk_bitstream(one, GetParam().cmf_first);
  EXPECT_FALSE(starts.empty());
  // Every section's first record carries its section's type, the others type 1.
  std::vector<uint32_t> section_types;
  for (const auto& [offset, type] : records) {
    const bool section_start =
        offset == 0 || std::find(starts.begin(), starts.end(), offset) != starts.end();
    EXPECT_EQ(type != VELMAR_DATA_TYPE_DATA, section_start) << "record at " << offset;
    if (section_start) section_types.push_back(type);
  }
  EXPECT_EQ(section_types, GetParam().section_types);
  // The walker is not blind: one flipped bit near the end is found.
  std::vector<uint8_t> flipped = one;
  flipped[flipped.size() - 100] ^= 1;
  ::testing::TestPartResultArray found;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &found);
    walk_bitstream(flipped, GetParam().cmf_first);
  }
  EXPECT_GT(found.size(), 0);
  EXPECT_EQ(one, create(8));

  const std::string rbf = write_file("out.rbf", std::string(one.begin(), one.end()));
  EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(rbf, 0), "");

  if (GetParam().same_as != nullptr) {
    use_developer(GetParam().same_as);
    EXPECT_EQ(one, create(1)) << "the run differs from the one with " << GetParam().same_as;
  }
}

// A host that makes one bitstream from each image it opens has the image
// read a section at a time and lets the blocks go as the bitstream takes
// them in: the bitstream is the same, and the blocks read in place were let
// go (a partial image's sector is used by two passes and read back for the
// second).
TEST_P(EndToEndTest, AOneUseHandleLetsItsBlocksGoAndMakesTheSameBitstream) {
  const std::string image = velmar_test::bundled_root() + "/samples/" + GetParam().image;
  const std::vector<uint8_t> reference = create(1);
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  VELMAR_SETTING_MGR::set_one_use_images(true);
  void* handle = VELMAR_MGR::get_sof_reader_ptr(image, "", &info, false, false, false, full, io, msgs, nullptr);
  VELMAR_SETTING_MGR::set_one_use_images(false);
  ASSERT_NE(handle, nullptr);
  // The list itself: asking the reader for it again reads every block back.
  const std::vector<VELMAR_SOF_DATA*> blocks = *static_cast<VELMAR_SOF_READER*>(handle)->get_data_list();
  std::vector<VELMAR_DATA> records = VELMAR_MGR::create_bitstream(
      info.metadata_info.device_name, info.basic_info.device_pcf, info.basic_info.family_pcf + "_family", image, "",
      true, 0, 0, GetParam().condition, nullptr, handle, 2, msgs);
  size_t let_go = 0;
  for (const VELMAR_SOF_DATA* block : blocks) let_go += block->data == nullptr ? 1 : 0;
  VELMAR_MGR::delete_sof_reader_ptr(handle);
  std::vector<uint8_t> out;
  for (VELMAR_DATA& record : records) {
    out.insert(out.end(), record.data, record.data + record.size);
    delete[] record.data;
  }
  EXPECT_EQ(out, reference);
  if (std::string(GetParam().image) == "bk4.sof") {
    EXPECT_GT(let_go, 0u);
  }
}

TEST_P(EndToEndTest, AnEmbeddedImageCarriesTheBitstream) {
  const std::string sof = velmar_test::bundled_root() + "/samples/" + GetParam().image;
  const std::string extension = std::string(GetParam().image).substr(std::string(GetParam().image).rfind('.'));
  std::vector<VELMAR_MSG> msgs;
  ASSERT_TRUE(VELMAR_MGR::embedded_rbf_into_sof(sof, temp_dir() + "out" + extension, "", false, false, 2, msgs));
  std::vector<VELMAR_DATA> full, io;
  VELMAR_SOF_DEVICE_INFO info;
  EXPECT_EQ(VELMAR_MGR::get_sof_reader_ptr(temp_dir() + "out" + extension, "", &info, false, false, true, full, io,
                                           msgs, nullptr),
            nullptr);
  std::vector<uint8_t> embedded;
  for (VELMAR_DATA& record : full) {
    embedded.insert(embedded.end(), record.data, record.data + record.size);
    delete[] record.data;
  }
  for (VELMAR_DATA& record : io) delete[] record.data;
  EXPECT_EQ(embedded, create(2));
}

// With the debug-dump bit the run also writes the annotated text beside its
// output (the design image's path for the interface): block numbers start
// at 0 and run on over the sections.
TEST_P(EndToEndTest, TheDebugDumpNumbersEveryBlockOfTheRun) {
  const std::string copy = temp_dir() + GetParam().image;
  std::filesystem::copy_file(velmar_test::bundled_root() + "/samples/" + GetParam().image, copy);
  cfg_set_value("VELMAR_DEBUG_FEATURE", "1");
  std::vector<VELMAR_DATA> records = velmar_test::create_bitstream_records(copy, GetParam().condition, 2);
  ASSERT_FALSE(records.empty());
  size_t size = 0;
  for (VELMAR_DATA& record : records) {
    size += record.size;
    delete[] record.data;
  }
  std::ifstream in(copy + ".debug.dat");
  ASSERT_TRUE(in.good());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t blocks = size / kBlock;
  EXPECT_NE(text.find("{ Block #0 ("), std::string::npos);
  EXPECT_NE(text.find("{ Block #" + std::to_string(blocks - 1) + " ("), std::string::npos);
  EXPECT_EQ(text.find("{ Block #" + std::to_string(blocks) + " ("), std::string::npos);
  EXPECT_EQ(text.find("{ Block #0 (", text.find("{ Block #0 (") + 1), std::string::npos) << "numbering restarted";
}

// Encryption asked for in the description (its SETTINGS with encryption
// "ON", through a copy named by the description override), or by the
// configuration variable that stands in for that attribute: every main
// section comes out encrypted under the key update ratio the description
// gives (127, also the default), the walker and the analyser find the
// bitstream sound, and it decrypts (its keys are in its descriptors) to a
// sound plain one. Without either the run stays plain.
TEST_P(EndToEndTest, EncryptionAskedForByTheDescriptionOrTheConfigurationIsSound) {
  std::ifstream in(velmar_test::bundled_root() + "/programmer/xml/" + GetParam().description);
  std::string description((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t settings = description.find("<SETTINGS ");
  ASSERT_NE(settings, std::string::npos);
  description.insert(settings + 10, "encryption=\"ON\" ");

  auto check_encrypted = [&](const std::vector<uint8_t>& image, uint32_t key_select) {
    ASSERT_FALSE(image.empty());
    const std::vector<size_t> starts = walk_bitstream(image, GetParam().cmf_first);
    ASSERT_EQ(starts.size() + (GetParam().cmf_first ? 1 : 0), GetParam().section_types.size());
    for (size_t at : starts) {
      EXPECT_EQ(bytes::load_u32(image.data() + at + 4080), 0x80000000u | key_select) << "section at " << at;
      EXPECT_EQ(bytes::load_u32(image.data() + at + 276), 127u) << "section at " << at;
    }
    const std::string rbf = write_file("encrypted.rbf", std::string(image.begin(), image.end()));
    EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(rbf, 0), "");
    VELMAR_ENCRYPTION_KEY_SOURCE no_key;
    ASSERT_EQ(VELMAR_MGR::decrypt_bitstream(rbf, temp_dir() + "decrypted.rbf", no_key, 2), "");
    EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(temp_dir() + "decrypted.rbf", 0), "");
  };

  cfg_set_value("INI_ENCRYPTED_STRING_0", write_file("encrypted.xml", description));
  check_encrypted(create(2), 0);
  cfg_remove_value("INI_ENCRYPTED_STRING_0");

  const std::vector<uint8_t> plain = create(2);
  for (size_t at : walk_bitstream(plain, GetParam().cmf_first)) {
    EXPECT_EQ(bytes::load_u32(plain.data() + at + 4080), 0u) << "section at " << at;
  }
  cfg_set_value("VELMAR_ENCRYPTION", "OFF");
  EXPECT_EQ(create(2), plain);
  cfg_set_value("VELMAR_ENCRYPTION", "on");
  cfg_set_value("VELMAR_ENCRYPTION_KEY_SELECT", "2");
  check_encrypted(create(2), 2);
}

INSTANTIATE_TEST_SUITE_P(Samples, EndToEndTest,
                         ::testing::Values(Sample{"bk4.sof", "FULL", true,
                                                  {VELMAR_DATA_TYPE_CMF, VELMAR_DATA_TYPE_IO, VELMAR_DATA_TYPE_CORE},
                                                  "braskel_family.xml"},
                                           Sample{"bk4_pr.pmsf", "PR", false, {VELMAR_DATA_TYPE_PR},
                                                  "braskel_family_pr.xml"},
                                           Sample{"hd1.sof", "FULL", true,
                                                  {VELMAR_DATA_TYPE_CMF, VELMAR_DATA_TYPE_IO, VELMAR_DATA_TYPE_CORE},
                                                  "herondale_family.xml"},
                                           Sample{"cp1.sof", "FULL", true,
                                                  {VELMAR_DATA_TYPE_CMF, VELMAR_DATA_TYPE_DCIO, VELMAR_DATA_TYPE_FBRC},
                                                  "cinderpeak_family.xml"},
                                           // Without a DEVELOPER element the run takes 15 preroutes, 240
                                           // route buffers and no action optimisation (the element's own
                                           // default for that one is true).
                                           Sample{"hd1.sof", "FULL", true,
                                                  {VELMAR_DATA_TYPE_CMF, VELMAR_DATA_TYPE_IO, VELMAR_DATA_TYPE_CORE},
                                                  "herondale_family.xml", "",
                                                  "<DEVELOPER preroutes=\"15\" route_buffer_count=\"240\" "
                                                  "optimize_bitstream_action=\"false\"/>"}),
                         [](const auto& info) {
                           std::string name = info.param.image;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           if (info.param.developer != nullptr) name += "_developer_defaults";
                           return name;
                         });


// The bundled writeback sample through a whole writeback run and a partial
// rerun on the kept handle: one record each, an ASIC section that the walker
// and the analyser accept, carrying the register-scan words the writeback
// sets (sectors x0 y0 and x2 y1) and its TBLK rows (sector x3 y1).
TEST_F(VelmarTest, TheSampleWritebackGivesOneSoundRecord) {
  velmar_test::use_bundled_installation();
  std::vector<VELMAR_DATA> out;
  void* handle = VELMAR_MGR::get_asic_writeback_and_run(velmar_test::bundled_root() + "/samples/bk4.wbftxt", "", &out);
  ASSERT_NE(handle, nullptr);
  // The kept handle runs the same writeback again to the same bytes.
  VELMAR_MGR::asic_writeback_partial_run(handle, velmar_test::bundled_root() + "/samples/bk4.wbftxt", "", &out);
  VELMAR_MGR::delete_asic_writeback(handle);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, VELMAR_DATA_TYPE_DATA);
  const std::vector<uint8_t> bitstream(out[0].data, out[0].data + out[0].size);
  EXPECT_EQ(std::vector<uint8_t>(out[1].data, out[1].data + out[1].size), bitstream);
  velmar::free_data_records(out);
  EXPECT_EQ(walk_bitstream(bitstream, false).size(), 1u);

  const std::string rbf = write_file("wb.rbf", std::string(bitstream.begin(), bitstream.end()));
  EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(rbf, 0), "");
  std::vector<VELMAR_DATA> records;
  VELMAR_BITSTREAM_INFO info;
  EXPECT_EQ(VELMAR_MGR::analyze_bitstream(rbf, records, info), "");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].type, VELMAR_DATA_TYPE_ASIC);
  velmar::free_data_records(records);

  auto words = [](std::initializer_list<std::pair<int, uint32_t>> set) {
    std::vector<uint8_t> out(32, 0);
    for (const auto& [index, value] : set) bytes::store_u32(out.data() + index * 4, value);
    return out;
  };
  std::vector<uint8_t> tblk_rows;
  for (int row = 0; row < 8; ++row) tblk_rows.insert(tblk_rows.end(), {1, 2, 3, 4, 5});
  for (const std::vector<uint8_t>& expected :
       {words({{0, 1}, {3, 1u << 17}}), words({{7, 1u << 30}}), tblk_rows}) {
    EXPECT_NE(std::search(bitstream.begin(), bitstream.end(), expected.begin(), expected.end()), bitstream.end());
  }
}

// The writeback run asked for encryption by the configuration: its one ASIC
// section comes out encrypted (key in its descriptor) and sound.
TEST_F(VelmarTest, TheSampleWritebackEncryptsWhenAskedTo) {
  velmar_test::use_bundled_installation();
  cfg_set_value("VELMAR_ENCRYPTION", "ON");
  std::vector<VELMAR_DATA> out;
  void* handle = VELMAR_MGR::get_asic_writeback_and_run(velmar_test::bundled_root() + "/samples/bk4.wbftxt", "", &out);
  VELMAR_MGR::delete_asic_writeback(handle);
  ASSERT_EQ(out.size(), 1u);
  const std::vector<uint8_t> bitstream(out[0].data, out[0].data + out[0].size);
  velmar::free_data_records(out);
  ASSERT_EQ(walk_bitstream(bitstream, false).size(), 1u);
  EXPECT_EQ(bytes::load_u32(bitstream.data() + 4080), 0x80000000u);
  const std::string rbf = write_file("wb.rbf", std::string(bitstream.begin(), bitstream.end()));
  EXPECT_EQ(VELMAR_MGR::check_bitstream_integrity(rbf, 0), "");
}

}  // namespace
