// Main-descriptor fill of the family assembler: the field writer over the
// generator's "BK_MAIN_DESCR" layout of the bundled braskel data, the
// section type, tool version and JTAG values, and the seal (keyed hash and
// CRC) with its position checks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "velmar/core/velmar_owner.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;

// Set as VELMAR_KEYED_HASH_KEY in SetUp, so seal_main_descriptor and verify_keyed_hash can work in
// these tests.
const char* const kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A descriptor layout of the tests that puts the keyed hash where it is told to.
class FakeDescriptorBlock : public FBGEN_IBLOCK {
 public:
  FakeDescriptorBlock(uint32_t first, uint32_t size) : m_first(first), m_size(size) {}
  bool process(bool /*on_worker*/) override { return true; }
  bool locate_option(const std::string& option, const std::string& /*block_name*/, uint32_t& ob_index,
                     uint32_t& ob_offset, uint32_t& ob_size) override {
    ob_index = m_first - 8;
    ob_offset = 8;
    ob_size = option == "SECTION_KEYED_HASH" ? m_size : 32;
    return true;
  }

 private:
  uint32_t m_first;
  uint32_t m_size;
};

// The assembler with its section state opened.
class SectionAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_section_bitstream;
};

class DescriptorTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    cfg_set_value("VELMAR_KEYED_HASH_KEY", kKey);
    argument = velmar_test::make_argument("bk4");
    assembler = std::make_unique<SectionAssembler>(argument.get());
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
    // The field positions and widths used by set_main_descriptor_field and seal_main_descriptor
    // come from this generator block.
    block = assembler->get_generator()->get_block("BK_MAIN_DESCR", 0);
    ASSERT_NE(block, nullptr);
  }
  void TearDown() override {
    // The assembler is destroyed before the key is removed from the config.
    assembler.reset();
    cfg_remove_value("VELMAR_KEYED_HASH_KEY");
    VelmarTest::TearDown();
  }
  // A name outside the known field list raises an internal error rather than returning an index.
  static uint32_t field(const char* name) { return VELMAR_FAMILY_VAR1::get_main_descriptor_field_index(name); }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<SectionAssembler> assembler;
  FBGEN_IBLOCK* block = nullptr;
};

TEST_F(DescriptorTest, FieldWriterLaysBitsAndLeavesNeighbours) {
  Bytes data(4096, 0xFF);
  // OPN_ENUM: 30 bits at byte 112; a one-byte value fills the low 8 bits and
  // clears the other 22; the two bits above (OPN_ENUM_REVISION) stay.
  const uint8_t one_byte = 0xA5;
  // The return value is the bit just past the field: byte 112 * 8 = 896, plus 30.
  EXPECT_EQ(assembler->set_main_descriptor_field(data.data(), &one_byte, 1, block, field("OPN_ENUM")), 896u + 30);
  // 30 bits span 8 + 8 + 8 + 6. Bytes 113 and 114 clear, byte 115 keeps only its top two bits
  // (0xC0), and bytes 111 and 116 are untouched.
  EXPECT_EQ(Bytes(data.begin() + 111, data.begin() + 117), (Bytes{0xFF, 0xA5, 0x00, 0x00, 0xC0, 0xFF}));
  // SECTION_TYPE, a full word at byte 12; SECTION_SIZE at byte 8.
  const uint32_t type = VELMAR_FAMILY_VAR1::get_section_type_word("HPIO");
  const uint32_t size = 37 * 4096;
  assembler->set_main_descriptor_field(data.data(), &type, 4, block, field("SECTION_TYPE"));
  assembler->set_main_descriptor_field(data.data(), &size, 4, block, field("SECTION_SIZE"));
  // 37 * 4096 = 151552 = 0x25000 is written little-endian as 00 50 02 00. The type word holds the
  // name's characters in order.
  EXPECT_EQ(Bytes(data.begin() + 8, data.begin() + 16), (Bytes{0x00, 0x50, 0x02, 0x00, 'H', 'P', 'I', 'O'}));
  // Two bits at byte 40 from a word.
  const uint32_t sha384 = 1;
  assembler->set_main_descriptor_field(data.data(), &sha384, 4, block, field("SECTION_MODE_FLAGS_HASH_MODE"));
  // Value 1 sets bit 0 and clears bit 1 of byte 40, so 0xFF becomes 0xFD.
  EXPECT_EQ(data[40], 0xFD);

  EXPECT_EQ(internal_error_of([&] { assembler->set_main_descriptor_field(data.data(), &sha384, 4, nullptr, 1); }),
            "main_desc_block != nullptr");
  EXPECT_EQ(internal_error_of([&] {
              // DUMMY1 has an index, but the layout has no such option, and this is refused.
              assembler->set_main_descriptor_field(data.data(), &sha384, 4, block, field("DUMMY1"));
            }),
            "Main descriptor field DUMMY1 is not in the BK_MAIN_DESCR layout");
  EXPECT_EQ(internal_error_of([&] { field("NO_SUCH_FIELD"); }), "Unknown main descriptor field NO_SUCH_FIELD");
}

TEST_F(DescriptorTest, SectionTypeAndToolVersionWords) {
  // The characters go in from the low byte up, with unused bytes zero: "IO" is 0x49 0x4F 0 0.
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_section_type_word("IO"), 0x00004F49u);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_section_type_word("HPIO"), 0x4F495048u);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::get_section_type_word("CORE"), 0x45524F43u);
  for (const char* bad : {"", "CORES"}) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_FAMILY_VAR1::get_section_type_word(bad); }),
              "m_tracker->bitstream_type_name.size() > 0 && m_tracker->bitstream_type_name.size() <= 4");
  }
  uint32_t version = 0;
  uint32_t build = 0;
  // The top byte is kept, the next two nibbles go to bytes 2 and 1, and the low 12 bits become the
  // build number. For example 0x12345678 gives 0x12030400 and 0x678.
  VELMAR_FAMILY_VAR1::get_tool_version_words(0xFFFFFFFF, version, build);  // unit-test mode
  EXPECT_EQ(version, 0xFF0F0F00u);
  EXPECT_EQ(build, 0xFFFu);
  VELMAR_FAMILY_VAR1::get_tool_version_words(0x12345678, version, build);
  EXPECT_EQ(version, 0x12030400u);
  EXPECT_EQ(build, 0x678u);
}

TEST_F(DescriptorTest, OptionValuesOfFields) {
  using A = VELMAR_FAMILY_VAR1;
  // The retry field is the option minus one, floored at 0, and only options 0 to 3 are accepted.
  EXPECT_EQ(A::get_rsu_max_retry_field(0), 0u);
  EXPECT_EQ(A::get_rsu_max_retry_field(1), 0u);
  EXPECT_EQ(A::get_rsu_max_retry_field(3), 2u);
  EXPECT_EQ(internal_error_of([] { A::get_rsu_max_retry_field(4); }), "temp >= 0 && temp <= 3");
  EXPECT_EQ(internal_error_of([] { A::get_rsu_max_retry_field(-1); }), "temp >= 0 && temp <= 3");
  // Temperatures are multiplied by 8 in two's complement. For example -40 gives -320, which is
  // 0xFFFFFEC0.
  EXPECT_EQ(A::get_temperature_bound_field(-40), 0xFFFFFEC0u);
  EXPECT_EQ(A::get_temperature_bound_field(127), 1016u);
  EXPECT_EQ(A::get_temperature_bound_field(-128), 0xFFFFFC00u);
  EXPECT_EQ(internal_error_of([] { A::get_temperature_bound_field(128); }), "int(temp) >= -128 && int(temp) < 128");
  EXPECT_EQ(A::get_scrambler_ratio_field(64), 64u);
  EXPECT_EQ(A::get_scrambler_ratio_field(0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_NE(internal_error_of([] { A::get_scrambler_ratio_field(3); }), "");
  // Width 16 gives 64 and width 32 gives 72. Any other width gives 0, not an error.
  EXPECT_EQ(A::get_ddr_width_field(16), 64u);
  EXPECT_EQ(A::get_ddr_width_field(32), 72u);
  EXPECT_EQ(A::get_ddr_width_field(3), 0u);
}

TEST_F(DescriptorTest, JtagFromNamedSettings) {
  uint32_t id = 0;
  uint32_t mask = 0;
  argument->cmd_arg.set_argument_value("jtagid", "0x1234ABCD");
  assembler->get_descriptor_jtag(id, mask);
  EXPECT_EQ(id, 0x1234ABCDu);
  // Without jtagmask, the mask is all ones.
  EXPECT_EQ(mask, 0xFFFFFFFFu);
  argument->cmd_arg.set_argument_value("jtagmask", "0xFFFF0000");
  assembler->get_descriptor_jtag(id, mask);
  EXPECT_EQ(id, 0x1234ABCDu);
  EXPECT_EQ(mask, 0xFFFF0000u);
  argument->cmd_arg.set_argument_value("jtagmask", "zz");
  // An unreadable mask or id raises an error instead of leaving the previous values.
  EXPECT_EQ(internal_error_of([&] { assembler->get_descriptor_jtag(id, mask); }), "valid_jtag");
  argument->cmd_arg.set_argument_value("jtagid", "zz");
  EXPECT_EQ(internal_error_of([&] { assembler->get_descriptor_jtag(id, mask); }), "valid_jtag");
}

TEST_F(DescriptorTest, SealWritesKeyedHashAndCrc) {
  Bytes data(4096, 0);
  // The pattern fills everything before the keyed hash at 2992, and byte 3500 lies between the
  // hash and the CRC.
  for (uint32_t i = 0; i < 2992; ++i) data[i] = static_cast<uint8_t>(i * 7);
  data[3500] = 0x5A;  // outside the keyed hash, inside the CRC
  assembler->seal_main_descriptor(data.data(), block);
  EXPECT_TRUE(VELMAR_COMMON::verify_keyed_hash(data.data()));
  // The CRC covers bytes 0 to 4091 and is stored inverted at 4092.
  const uint32_t crc = ~ZUL_COMMON::msb_calculate_crc32(data.data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true);
  EXPECT_EQ(get_dword(data.data() + 4092), crc);

  // Bytes 3024 onward do not change the keyed hash.
  Bytes other = data;
  std::memset(other.data() + 2992, 0, 32);
  other[3500] = 0;
  // The hash area is cleared before sealing again, because a non-zero area is refused (see below).
  assembler->seal_main_descriptor(other.data(), block);
  EXPECT_TRUE(std::equal(data.begin() + 2992, data.begin() + 3024, other.begin() + 2992));

  // A keyed hash area already written, or a layout that moves or resizes it.
  EXPECT_EQ(internal_error_of([&] { assembler->seal_main_descriptor(data.data(), block); }),
            "main_data[0xBB0 + i] == 0");
  Bytes fresh(4096, 0);
  // The hash field must start at 0xBB0 = 2992 and be 256 bits. The first fake starts at 2960, and
  // the second is 128 bits wide.
  FakeDescriptorBlock moved(2960 * 8, 256);
  EXPECT_EQ(internal_error_of([&] { assembler->seal_main_descriptor(fresh.data(), &moved); }),
            "ob_index + ob_offset == 0xBB0*8");
  FakeDescriptorBlock narrow(2992 * 8, 128);
  EXPECT_EQ(internal_error_of([&] { assembler->seal_main_descriptor(fresh.data(), &narrow); }), "ob_size == 32*8");
}

TEST_F(DescriptorTest, UpdateFillsAndSealsTheSection) {
  // 37 blocks: main descriptor, signature descriptor, 35 data blocks.
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
  Bytes zero(4096, 0);
  blocks.emplace_back(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, zero.data(), 4096);
  blocks.emplace_back(VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, zero.data(), 4096);
  for (uint32_t i = 0; i < 35; ++i) {
    Bytes data(4096, static_cast<uint8_t>(i));
    blocks.emplace_back(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, data.data(), 4096);
  }
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> element(
      velmar_test::make_element(ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR));
  assembler->start_section_tracker("IO");
  VELMAR_SECTION_TRACKER* tracker = assembler->get_tracker();
  tracker->bitstream_type_name = "IO";
  tracker->main_descriptor = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_MAIN_DESCRIPTOR*>(element.get());
  assembler->m_section_bitstream = &blocks;
  argument->cmd_arg.set_argument_value("jtagid", "0x1234ABCD");

  // No main descriptor block: nothing happens, unless the section has the element.
  EXPECT_EQ(internal_error_of([&] { assembler->update_main_descriptor(ZUL_COMMON_XML_ENUM_SHA_384, {}, {}); }),
            "m_tracker->main_descriptor == nullptr");
  tracker->found_main_descriptor = true;
  tracker->found_signature_descriptor = true;
  assembler->update_main_descriptor(ZUL_COMMON_XML_ENUM_SHA_384, {0x10000, 0x20000}, {});
  const uint8_t* md = blocks[0].data;
  // 37 * 4096 = 151552 bytes, which counts both descriptors.
  EXPECT_EQ(get_dword(md + 8), 151552u);  // SECTION_SIZE
  EXPECT_EQ(Bytes(md + 12, md + 16), (Bytes{'I', 'O', 0, 0}));
  EXPECT_EQ(md[40] & 3, 1);  // SHA-384
  EXPECT_EQ(get_dword(md + 64), 0x1234ABCDu);
  EXPECT_EQ(get_dword(md + 68), 0xFFFFFFFFu);
  EXPECT_EQ(get_dword(md + 60), VELMAR_BITSTREAM_FORMAT::get_section_hash(&blocks, 2));
  EXPECT_TRUE(VELMAR_COMMON::verify_keyed_hash(md));
  EXPECT_EQ(get_dword(md + 4092), ~ZUL_COMMON::msb_calculate_crc32(md, 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true));
  uint8_t digest[48];
  // The signature descriptor starts with the SHA-384 of the whole 4096-byte sealed main
  // descriptor, so it has to be written after the seal.
  SHA384(md, 4096, digest);
  EXPECT_EQ(Bytes(blocks[1].data, blocks[1].data + 48), Bytes(digest, digest + 48));
  EXPECT_EQ(get_dword(blocks[1].data + 3840), 2u);
  // The tracker and the assembler drop their pointers before element and blocks are destroyed.
  tracker->main_descriptor = nullptr;
  assembler->m_section_bitstream = nullptr;
  for (VELMAR_BITSTREAM_BLOCK& block : blocks) velmar::adopt_tracked_array(block.data);
}

}  // namespace
