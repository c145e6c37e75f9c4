// Helpers of the main-descriptor tests: a braskel family assembler of the
// bundled bk4 with its generator, sector database and descriptor layout,
// the members the descriptor fill reads opened, design options written as
// protobuf text, and a section of blocks the tests own.
#pragma once

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "sof_reader_double.h"
#include "variant_test_support.h"
#include "velmar/assembler/velmar_braskel.h"
#include "velmar/core/velmar_owner.h"
#include "wux_cfg_ini.h"
#include "zul_fbgen.h"
#include "zul_options.pb.h"

namespace velmar_test {

// The braskel assembler with the members of the descriptor fill opened.
class DescriptorAssembler : public VELMAR_BRASKEL {
 public:
  explicit DescriptorAssembler(VELMAR_BRASKEL_ARG* argument) : VELMAR_BRASKEL(argument, 0, false) {}
  using VELMAR_FAMILY_VAR1::m_asic;
  using VELMAR_FAMILY_VAR1::m_bitstream_condition;
  using VELMAR_FAMILY_VAR1::m_input_file;
  using VELMAR_FAMILY_VAR1::m_section_bitstream;
};

// Parses design options written as protobuf text; fails the test on a typo.
inline PB::OPTIONS options_of(const std::string& text) {
  PB::OPTIONS options;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &options)) << text;
  return options;
}

// A 64-character hash text of one repeated byte pair ("ab" gives "abab...").
inline std::string hash_text(const std::string& pair) {
  std::string text;
  for (int i = 0; i < 32; ++i) text += pair;
  return text;
}

// The bk4 assembler of the bundled installation, a reader double (set as
// the run's design image), the descriptor block and a section tracker.
class DescriptorFixture : public VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    use_bundled_installation();
    cfg_set_value("VELMAR_KEYED_HASH_KEY", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    argument = make_argument("bk4");
    assembler = std::make_unique<DescriptorAssembler>(argument.get());
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
    block = assembler->get_generator()->get_block("BK_MAIN_DESCR", 0);
    ASSERT_NE(block, nullptr);
    assembler->set_messages(&messages);
    assembler->start_section_tracker("IO");
    tracker()->bitstream_type_name = "IO";
  }
  void TearDown() override {
    release_section();
    assembler.reset();
    cfg_remove_value("VELMAR_KEYED_HASH_KEY");
    VelmarTest::TearDown();
  }
  VELMAR_SECTION_TRACKER* tracker() { return assembler->get_tracker(); }
  // Makes the reader double (with these options) the run's design image.
  void use_options(const std::string& text) {
    reader.options = options_of(text);
    reader.has_options = true;
    assembler->set_sof_reader(&reader);
  }
  // A section of `count` zero blocks: main descriptor, signature descriptor
  // when asked, then data; owned by the fixture.
  void make_section(uint32_t count, bool signature = false) {
    release_section();
    const std::vector<uint8_t> zero(4096, 0);
    for (uint32_t i = 0; i < count; ++i) {
      VELMAR_BISTREAM_BLOCK_TYPE type = i == 0                ? VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK
                                        : i == 1 && signature ? VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK
                                                              : VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
      blocks.emplace_back(type, zero.data(), 4096);
    }
    assembler->m_section_bitstream = &blocks;
    tracker()->found_main_descriptor = true;
    tracker()->found_signature_descriptor = signature;
  }
  void release_section() {
    if (assembler) assembler->m_section_bitstream = nullptr;
    for (VELMAR_BITSTREAM_BLOCK& b : blocks) velmar::adopt_tracked_array(b.data);
    blocks.clear();
  }
  static uint32_t field(const char* name) { return VELMAR_FAMILY_VAR1::get_main_descriptor_field_index(name); }

  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<DescriptorAssembler> assembler;
  FBGEN_IBLOCK* block = nullptr;
  SofReaderDouble reader;
  std::vector<VELMAR_MSG> messages;
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
};

}  // namespace velmar_test
