// Helpers of the section block-list tests: a generator and a data group whose
// answers the test writes (library sizes, set-up data, codebooks, group
// descriptors, channel data), an assembler over the bundled bk4 device whose
// generator is such a fake (the real one stays alive behind the sector
// database), and readers of the block list it appends to.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "byte_list_test_support.h"
#include "devdb_test_support.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "zul_fbgen.h"

namespace velmar_test {

// A generator block holding fixed bytes (the main descriptor template).
class FakeBlock : public FBGEN_IBLOCK {
 public:
  bool process(bool) override { return true; }
  uint32_t get_data_size() override { return static_cast<uint32_t>(data.size()); }
  void copy_data(uint8_t* buffer) override { std::copy(data.begin(), data.end(), buffer); }
  std::vector<uint8_t> data;
};

class FakeGenerator : public FBGEN_IGEN {
 public:
  FakeGenerator() { main_descriptor.data.assign(4096, 0x5A); }
  FBGEN_IBLOCK* get_block(const std::string& name, uint32_t) override {
    return name == "BK_MAIN_DESCR" ? &main_descriptor : nullptr;
  }
  FBGEN_MGR_PARAM* get_mgr_param() override { return &param; }
  uint32_t get_2d_library_size() override { return static_cast<uint32_t>(two_d_library.size()); }
  uint32_t copy_2d_library(uint8_t* buffer, uint32_t size) override {
    std::copy(two_d_library.begin(), two_d_library.begin() + size, buffer);
    return size;
  }
  uint32_t get_library_count() override { return library_count; }
  uint32_t get_library_size(uint32_t index) override { return index < library_sizes.size() ? library_sizes[index] : 0; }
  uint32_t get_library_word(uint32_t index) override { return library_words[index]; }
  uint32_t get_s4_setup_size() override { return static_cast<uint32_t>(s4_setup.size()); }
  uint32_t copy_s4_setup(uint8_t* buffer, uint32_t size) override {
    std::copy(s4_setup.begin(), s4_setup.begin() + size, buffer);
    return size;
  }
  uint32_t get_codebook_size(uint32_t block_type) override {
    auto i = codebooks.find(block_type);
    return i == codebooks.end() ? 0 : static_cast<uint32_t>(i->second.size());
  }
  uint32_t copy_vantor_codebook(uint8_t* buffer, uint32_t size, uint32_t block_type, uint32_t) override {
    const std::vector<uint8_t>& book = codebooks.at(block_type);
    std::copy(book.begin(), book.begin() + std::min<size_t>(size, book.size()), buffer);
    return static_cast<uint32_t>(std::min<size_t>(size, book.size()));
  }

  FakeBlock main_descriptor;
  FBGEN_MGR_PARAM param;
  uint32_t library_count = 0;
  std::vector<uint32_t> library_sizes;
  uint32_t library_words[2] = {0, 0};
  std::vector<uint8_t> two_d_library;
  std::vector<uint8_t> s4_setup;
  std::map<uint32_t, std::vector<uint8_t>> codebooks;  // by NPCF block type
};

class FakeGroup : public FBGEN_IGROUP {
 public:
  void add_block(FBGEN_IBLOCK*, uint32_t) override {}
  void add_direction_block(FBGEN_IBLOCK*, uint32_t) override {}
  void set_name(const std::string&, const std::string&) override {}
  void set_interleave(bool) override {}
  uint32_t get_descriptor_size() override { return static_cast<uint32_t>(descriptor.size()); }
  void copy_descriptor(uint8_t* buffer, uint32_t size) override {
    std::copy(descriptor.begin(), descriptor.begin() + size, buffer);
  }
  uint32_t get_channel_data_size(uint32_t c) override { return static_cast<uint32_t>(channel[c].size()); }
  void copy_channel_data(uint8_t* buffer, uint32_t size, uint32_t c) override {
    std::copy(channel[c].begin(), channel[c].begin() + size, buffer);
  }
  void collect(bool) override {}
  uint32_t get_2d_setup_size(uint32_t d) override { return static_cast<uint32_t>(setup[d].size()); }
  uint32_t get_2d_setup_data(uint8_t* buffer, uint32_t d) override {
    std::copy(setup[d].begin(), setup[d].end(), buffer);
    return static_cast<uint32_t>(setup[d].size()) - setup_short[d];
  }
  uint8_t& get_mcast_flag() override { return mcast; }

  std::vector<uint8_t> descriptor;
  std::vector<uint8_t> channel[2];
  std::vector<uint8_t> setup[2];
  uint32_t setup_short[2] = {0, 0};  // bytes get_2d_setup_data claims not to have copied
  uint8_t mcast = 0;
};

// The assembler with the members the block-list tests prepare or read.
class BlockAssembler : public TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_cram_startup;
  using VELMAR_FAMILY_VAR1::m_encryption_data_info_tag;
  using VELMAR_FAMILY_VAR1::m_generator;
  using VELMAR_FAMILY_VAR1::m_hex_firmware_data_sizes;
  using VELMAR_FAMILY_VAR1::m_last_codebook_data_type;
  using VELMAR_FAMILY_VAR1::m_last_data_type;
  using VELMAR_FAMILY_VAR1::m_option_data_answer;
  using VELMAR_FAMILY_VAR1::m_section_bitstream;
  using VELMAR_FAMILY_VAR1::m_zulio_sof_reader;
  using VELMAR_FAMILY_VAR1::encryption_key_block_slots;
};

// Bytes of `count` words counting up from `first` (distinct, so that cuts show).
inline Bytes counting_bytes(uint32_t count, uint8_t seed = 1) {
  Bytes out(count);
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return out;
}

// Little-endian word at a byte offset of a block.
inline uint32_t word_at(const VELMAR_BITSTREAM_BLOCK& block, uint32_t offset) {
  EXPECT_LE(offset + 4, block.size);
  return offset + 4 <= block.size ? get_dword(block.data + offset) : 0;
}

// The ACTION category's code of a name.
inline uint32_t action_code(const std::string& name) { return get_category_enum_value("ACTION", name); }

class BlockTest : public VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    use_bundled_installation();
    argument = make_argument(device_pcf());
    assembler = std::make_unique<BlockAssembler>(argument.get());
    assembler->resolve_sdm_feature(nullptr);
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
    assembler->setup_database(family(), device_pcf());
    real_generator.reset(assembler->m_generator);
    generator = new FakeGenerator();
    assembler->m_generator = generator;
    assembler->start_section_tracker("CORE");
    assembler->m_section_bitstream = &blocks;
    assembler->set_messages(&messages);
  }
  void TearDown() override {
    release_blocks();
    assembler.reset();
    real_generator.reset();
    VelmarTest::TearDown();
  }
  void release_blocks() {
    for (auto& b : blocks) VELMAR_RELEASE_ARRAY(b.data);
    blocks.clear();
  }
  // The device of the fixture (bk4 unless a test says otherwise) and its family.
  virtual std::string device_pcf() const { return "bk4"; }
  virtual std::string family() const { return "braskel"; }
  // The texts of the warnings recorded so far.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const VELMAR_MSG& m : messages) {
      if (m.type == 1) out.push_back(m.text);
    }
    return out;
  }
  std::vector<uint32_t> types() const {
    std::vector<uint32_t> out;
    for (const auto& b : blocks) out.push_back(b.type);
    return out;
  }
  std::vector<uint32_t> sizes() const {
    std::vector<uint32_t> out;
    for (const auto& b : blocks) out.push_back(b.size);
    return out;
  }

  Blocks blocks;
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<FBGEN_IGEN> real_generator;
  std::unique_ptr<BlockAssembler> assembler;
  FakeGenerator* generator = nullptr;  // owned by the assembler
  std::vector<VELMAR_MSG> messages;
};

}  // namespace velmar_test
