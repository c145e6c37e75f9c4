// The CMF section of the family assembler: the bundled user CMF and the
// archive image as the section's one block, the header words kept for the
// main descriptors, the compatibility check (and its absence in unit-test
// mode), the refusals of the path and size checks, and the image count and
// CRC stamped by the update.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "awkward_files_test_support.h"
#include "sof_reader_double.h"
#include "velmar/core/velmar_owner.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_element;

// Exposes the protected CMF words, the digest and the block list, so the tests can read them and
// point the block list at the fixture's own vector.
class CmfAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_cmf_digest;
  using VELMAR_FAMILY_VAR1::m_cmf_word;
  using VELMAR_FAMILY_VAR1::m_cmf_words;
  using VELMAR_FAMILY_VAR1::m_section_bitstream;
};

// Little-endian u32 of a byte string.
uint32_t word_at(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  // Bytes are read from offset + 3 down to offset, so bytes[offset] lands in the lowest byte:
  // "\x01\x02\x03\x04" gives 0x04030201.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

// CRC-32, polynomial 0x04C11DB7, register 0xFFFFFFFF, bits most significant first, no final XOR.
uint32_t reference_crc(const uint8_t* data, size_t size) {
  // Each input bit is compared with the register's top bit before the shift, and the polynomial is
  // XORed in when they differ. The test compares the complement of the result with the word
  // written into the image.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((data[i] >> bit) & 1) != 0;
      const bool top = (crc & 0x80000000u) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7;
    }
  }
  return crc;
}

std::string read_file(const std::string& path) {
  uint32_t size = 0;
  // The call returns a new[] buffer and sets size. The bytes are copied out before the buffer is
  // freed with delete[].
  uint8_t* data = ZUL_COMMON::zul_open_input_bin_file(path, size);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  delete[] data;
  return bytes;
}

// The fixture prepares a bk4 argument, an assembler with a CMF section tracker hashing with
// SHA-384, and a block list the tests read directly.
class CmfSectionTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    argument = velmar_test::make_argument("bk4");
    assembler = std::make_unique<CmfAssembler>(argument.get());
    assembler->set_messages(&messages);
    assembler->start_section_tracker("CMF");
    // The hash kind selects the archive folder, so PROD "main" resolves to bk4/SHA_384/main.cmf.
    assembler->get_tracker()->hash = ZUL_COMMON_XML_ENUM_SHA_384;
    assembler->m_section_bitstream = &blocks;
  }
  void TearDown() override {
    // Block data is released through adopt_tracked_array before the assembler goes away.
    for (VELMAR_BITSTREAM_BLOCK& block : blocks) velmar::adopt_tracked_array(block.data).reset();
    assembler.reset();
    VelmarTest::TearDown();
  }
  // A description whose BITSTREAM holds one CMF_SECTION.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> tree(const std::string& source, const std::string& path,
                                                             bool include = true) {
    auto root = velmar_test::make_bitstream_tree();
    auto* cmf = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CMF_SECTION>(ZUL_COMMON_XML_ENUM_CMF_SECTION);
    cmf->attribute.source = source;
    cmf->attribute.filepath = path;
    cmf->attribute.include_in_bitstream = include;
    root->bitstream.at(0)->add_child(cmf);
    return root;
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const VELMAR_MSG& message : messages) {
      // Messages of type 1 count as warnings here.
      if (message.type == 1) texts.push_back(message.text);
    }
    return texts;
  }
  static std::string user_cmf_path() { return ZUL_COMMON::zul_get_common_programmer() + "../samples/bk4_user.cmf"; }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<CmfAssembler> assembler;
  std::vector<VELMAR_MSG> messages;
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
};

// The whole 12288-byte file becomes one unnamed CMF block. The header words are kept, and for this
// file word 3 equals word 1 XOR word 2. The digest is the 32 bytes at offset 1376. The
// design-image reader double receives one firmware entry, "name (SOURCE)", with the image's
// SHA-256 and a name width equal to that entry's length.
TEST_F(CmfSectionTest, BundledUserCmfBecomesOneBlockAndKeepsItsHeaderWords) {
  const std::string image = read_file(user_cmf_path());
  ASSERT_EQ(image.size(), 12288u);
  velmar_test::SofReaderDouble reader;
  assembler->set_sof_reader(&reader);

  auto root = tree("USER", user_cmf_path());
  EXPECT_TRUE(assembler->create_cmf_section(root.get()));

  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, VELMAR_CPU_BISTREAM_CMF_BLOCK);
  EXPECT_EQ(blocks[0].size, 12288u);
  EXPECT_EQ(blocks[0].name, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[0].data), 12288), image);
  // The words of the bundled braskel CMF (version, data-structure hash, build, file hash).
  EXPECT_EQ(assembler->m_cmf_word, 0xFC1A6CE1u);
  EXPECT_EQ(assembler->m_cmf_words[0], 0x00140400u);
  EXPECT_EQ(assembler->m_cmf_words[1], 0xFC1A6CE1u);
  EXPECT_EQ(assembler->m_cmf_words[2], 1201u);
  EXPECT_EQ(assembler->m_cmf_words[3], 0xFC1A6CE1u ^ 1201u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(assembler->m_cmf_digest), 32), image.substr(1376, 32));
  // The bundled list accepts the hash silently.
  EXPECT_TRUE(warnings().empty());

  ASSERT_EQ(reader.device_info.firmware_list.size(), 1u);
  EXPECT_EQ(reader.device_info.firmware_list[0].first, "bk4_user.cmf (USER)");
  EXPECT_EQ(reader.device_info.firmware_list[0].second,
            VELMAR_COMMON::get_block_sha256_string(reinterpret_cast<const uint8_t*>(image.data()), 12288, true));
  EXPECT_EQ(reader.device_info.firmware_name_width, std::string("bk4_user.cmf (USER)").size());
}

// With include_in_bitstream false the header is still read and checked, so m_cmf_word is set. The
// call then returns false, adds no block and warns.
TEST_F(CmfSectionTest, ExcludedCmfIsCheckedThenDropped) {
  auto root = tree("", user_cmf_path(), false);
  EXPECT_FALSE(assembler->create_cmf_section(root.get()));
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(assembler->m_cmf_word, 0xFC1A6CE1u);
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"Do not include CMF in bitstream, just for compatibility hash checking"});
}

TEST_F(CmfSectionTest, ArchiveEntryFollowsDeviceFolderHashKindAndSourceOverride) {
  // The PROD archive's bk4/SHA_384/main.cmf is the image the bundled user file copies.
  const std::string user = read_file(user_cmf_path());
  auto root = tree("PROD", "main");
  ASSERT_TRUE(assembler->create_cmf_section(root.get()));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[0].data), blocks[0].size), user);

  // The caller's source wins over the description's, with a warning; the
  // TEST image differs from PROD in its type word at 0x428.
  argument->cmd_arg.set_argument_value("cmf_firmware_source", "PROD");
  auto test_root = tree("TEST", "main");
  ASSERT_TRUE(assembler->create_cmf_section(test_root.get()));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[1].data), blocks[1].size), user);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Overwrite CMF/Firmware source: PROD"});
}

// The extension test is case sensitive, so main.CMF is refused like main.bin. A 5000-byte file
// fails the size check. A directory, a FIFO and a 5 GiB sparse file are refused by their file type
// or size alone. An empty file fails when its data comes back null.
TEST_F(CmfSectionTest, RefusesBadPathsAndSizes) {
  const std::string odd = write_file("odd.cmf", std::string(5000, '\0'));
  const std::string wrong = write_file("main.bin", std::string(4096, '\0'));
  const std::string empty = write_file("empty.cmf", "");
  // A user CMF is held to the bound of a firmware archive's entries, and
  // what is no regular file is refused before a byte is read.
  const std::string folder = awkward_files::folder(temp_dir() + "folder.cmf");
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.cmf");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.cmf", awkward_files::kHuge);
  struct Case {
    std::string path, error;
  } cases[] = {
      {wrong, "Cannot find CMF from folder, expect \"" + wrong + "\" to be filepath with \".cmf\" extension"},
      {temp_dir() + "main.CMF",
       "Cannot find CMF from folder, expect \"" + temp_dir() + "main.CMF\" to be filepath with \".cmf\" extension"},
      {odd, "CMF source: USER, path: " + odd + ", size: 5000"},
      {temp_dir() + "missing.cmf", "CMF file \"" + temp_dir() + "missing.cmf\" does not exist"},
      {folder, "CMF file \"" + folder + "\" is a directory"},
      {fifo, "CMF file \"" + fifo + "\" is not a regular file"},
      {huge, "CMF file \"" + huge + "\" has 5368709120 bytes, more than the 268435456 a CMF file may have"},
      {empty, "data != nullptr"},
  };
  for (const Case& c : cases) {
    auto root = tree("", c.path);
    EXPECT_EQ(internal_error_of([&] { assembler->create_cmf_section(root.get()); }), c.error) << c.path;
    // Each refusal leaves the block list empty.
    EXPECT_TRUE(blocks.empty());
  }
  auto no_cmf = velmar_test::make_bitstream_tree();
  EXPECT_EQ(internal_error_of([&] { assembler->create_cmf_section(no_cmf.get()); }),
            "fbgen->bitstream.size() == 1 && fbgen->bitstream.at(0)->cmf_section.size() == 1");
}

TEST_F(CmfSectionTest, UnitTestModeKeepsNoWordsAndSkipsTheCompatibilityCheck) {
  // A data-structure hash that no list knows.
  std::string image = read_file(user_cmf_path());
  // Bytes 1060 to 1063 are the ones changed to make the unknown data-structure hash.
  image[1060] = '\x01';
  image[1061] = '\x02';
  image[1062] = '\x03';
  image[1063] = '\x04';
  const std::string path = write_file("unknown.cmf", image);

  auto root = tree("USER", path);
  // Outside unit-test mode, the unknown hash makes the call fail and no block is added.
  EXPECT_NE(internal_error_of([&] { assembler->create_cmf_section(root.get()); }), "");
  EXPECT_TRUE(blocks.empty());

  // With unit-test mode on, a freshly made assembler accepts the same image. It leaves every CMF
  // word and digest byte at zero and still emits the 12288-byte block.
  VELMAR_SETTING_MGR::set_unit_test(true);
  CmfAssembler fresh(argument.get());
  fresh.set_messages(&messages);
  fresh.start_section_tracker("CMF");
  fresh.m_section_bitstream = &blocks;
  EXPECT_TRUE(fresh.create_cmf_section(root.get()));
  EXPECT_EQ(fresh.m_cmf_word, 0u);
  for (uint32_t word : fresh.m_cmf_words) EXPECT_EQ(word, 0u);
  for (uint8_t byte : fresh.m_cmf_digest) EXPECT_EQ(byte, 0u);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size, 12288u);
}

TEST_F(CmfSectionTest, UpdateWritesImageCountAndCrcOfTheSecondBlock) {
  auto root = tree("USER", user_cmf_path());
  ASSERT_TRUE(assembler->create_cmf_section(root.get()));
  uint8_t* data = blocks[0].data;
  const std::string before(reinterpret_cast<const char*>(data), 12288);

  // The list has four entries, which is the 4 written at byte 7936.
  assembler->update_cmf_section({0x1000, 0x2000, 0x3000, 0x4000});

  const std::string after(reinterpret_cast<const char*>(data), 12288);
  EXPECT_EQ(word_at(after, 7936), 4u);
  // The CRC covers bytes 4096 to 8187, that is 4092 bytes: the second 4 KB block up to, but not
  // including, the CRC word at 8188.
  EXPECT_EQ(word_at(after, 8188), ~reference_crc(data + 4096, 8188 - 4096));
  // Nothing else changes.
  EXPECT_EQ(after.substr(0, 7936), before.substr(0, 7936));
  EXPECT_EQ(after.substr(7940, 8188 - 7940), before.substr(7940, 8188 - 7940));
  EXPECT_EQ(after.substr(8192), before.substr(8192));

  // A list too short for the stamped words is refused rather than overrun.
  std::vector<VELMAR_BITSTREAM_BLOCK> short_list;
  // A 4096-byte block is too short for the count and CRC words, so update_cmf_section refuses it
  // before writing.
  short_list.emplace_back(VELMAR_CPU_BISTREAM_CMF_BLOCK, data, 4096);
  assembler->m_section_bitstream = &short_list;
  EXPECT_EQ(internal_error_of([&] { assembler->update_cmf_section({1}); }),
            "CMF block size 4096 is below the 8192 bytes of the image count and CRC");
  for (VELMAR_BITSTREAM_BLOCK& block : short_list) velmar::adopt_tracked_array(block.data).reset();
  assembler->m_section_bitstream = &blocks;
}

}  // namespace
