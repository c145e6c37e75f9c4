// Tests of the generator's data groups and set-up data: how sector data is
// laid onto the two channels, the sector-group descriptor and its routing
// map, the set-up data a parameter block asks for, golden dumps, and the
// misuses the stand-in refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "awkward_files_test_support.h"
#include "devdb.h"
#include "devdb_test_support.h"
#include "velmar_database_test_support.h"
#include "velmar/core/velmar.h"
#include "velmar_test_support.h"
#include "zul_fbgen.h"

namespace {

using velmar_test::internal_error_of;

class ZulFbgenGroupsTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    gen.reset(factory->create_generator());
    gen->load_family_npcf("braskel_family");
    gen->load_device_npcf("bk4");
  }
  // Hands `bytes` bytes (bits when `bits` is set) of a pattern to the CRAM block of BK4 sector (x, 0).
  FBGEN_IBLOCK* sector_with_data(uint32_t x, uint32_t bits, uint8_t seed) {
    FBGEN_IBLOCK* sector = gen->get_sector_block("SECTOR_ARRAY", x, 0);
    data.emplace_back(std::make_unique<std::vector<uint8_t>>((bits + 7) / 8));
    for (size_t i = 0; i < data.back()->size(); ++i) (*data.back())[i] = static_cast<uint8_t>(seed + i);
    sector->get_owner()->get_block("CRAM", 0)->set_data(0, data.back()->data(), bits, nullptr);
    return sector;
  }
  std::unique_ptr<FBGEN_IGEN> gen;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> data;
};

std::vector<uint8_t> descriptor_of(FBGEN_IGROUP& group) {
  std::vector<uint8_t> d(group.get_descriptor_size());
  group.copy_descriptor(d.data(), static_cast<uint32_t>(d.size()));
  return d;
}

std::vector<uint8_t> channel_of(FBGEN_IGROUP& group, uint32_t channel) {
  std::vector<uint8_t> d(group.get_channel_data_size(channel));
  if (!d.empty()) group.copy_channel_data(d.data(), static_cast<uint32_t>(d.size()), channel);
  return d;
}

TEST_F(ZulFbgenGroupsTest, BlocksAndRoutingOfTheChannels) {
  // Blocks as the assembler cuts them: one channel alone, both within 4 KB
  // (DC0 then DC1), or interleaved block by block until each runs out.
  const struct {
    uint32_t dc0_bytes, dc1_bytes;
    uint32_t blocks, map;
  } cases[] = {
      {100, 0, 1, 0x0},        {0, 5000, 2, 0x3},        {4096, 4096, 2, 0x2},
      {8192, 100, 3, 0x2},     {4097, 12288, 5, 0x1A},   {40 * 4096, 0, 40, 0x0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FBGEN_IGROUP> group(gen->create_group());
    group->set_name("CRAM", "");
    if (c.dc0_bytes) group->add_direction_block(sector_with_data(0, c.dc0_bytes * 8, 1), 0);
    if (c.dc1_bytes) group->add_direction_block(sector_with_data(1, c.dc1_bytes * 8, 2), 1);
    group->collect(false);
    const std::vector<uint8_t> d = descriptor_of(*group);
    const uint32_t parts = (c.dc0_bytes ? 104 : 12) + (c.dc1_bytes ? 104 : 12);
    const uint32_t map_words = (c.blocks + 31) / 32;
    ASSERT_EQ(d.size(), 24 + parts + 4 * map_words) << c.dc0_bytes << "/" << c.dc1_bytes;
    EXPECT_EQ(get_dword(d.data() + 4), d.size());
    EXPECT_EQ(get_dword(d.data() + 8), c.blocks) << c.dc0_bytes << "/" << c.dc1_bytes;
    EXPECT_EQ(get_dword(d.data() + 24 + parts), c.map) << c.dc0_bytes << "/" << c.dc1_bytes;
    // Each sector's data is padded to whole words.
    EXPECT_EQ(group->get_channel_data_size(0), (c.dc0_bytes + 3) / 4 * 4);
    EXPECT_EQ(group->get_channel_data_size(1), (c.dc1_bytes + 3) / 4 * 4);
    gen->end_pass();
  }
}

TEST_F(ZulFbgenGroupsTest, SectorsOfOneChannelFollowInTheOrderAdded) {
  std::unique_ptr<FBGEN_IGROUP> group(gen->create_group());
  group->set_name("CRAM", "");
  group->add_block(sector_with_data(2, 13, 0xF0), 0);  // 13 bits: 2 bytes, the last 3 bits cleared, padded to 4
  group->add_block(sector_with_data(0, 32, 0x10), 0);
  group->get_mcast_flag() = 1;
  group->collect(false);
  // The group's bytes outlive the pass's blocks (the caller's data stays):
  // a block that had to be cut and padded hands the group its own copy.
  gen->end_pass();
  EXPECT_EQ(channel_of(*group, 0), (std::vector<uint8_t>{0xF0, 0x11, 0, 0, 0x10, 0x11, 0x12, 0x13}));
  EXPECT_TRUE(channel_of(*group, 1).empty());
  EXPECT_EQ(group->get_mcast_flag(), 1);
  const std::vector<uint8_t> d = descriptor_of(*group);
  EXPECT_EQ(get_dword(d.data() + 12), 2u);       // sectors
  EXPECT_EQ(get_dword(d.data() + 36), 8u);       // DC0 bytes
  EXPECT_EQ(get_dword(d.data() + 104), 2u);      // first sector x
  EXPECT_EQ(get_dword(d.data() + 112), 13u);     // its bits
}

TEST_F(ZulFbgenGroupsTest, SetUpDataOnlyWhenThePartsBlockAsksForIt) {
  FBGEN_MGR_PARAM* p = gen->get_mgr_param();
  EXPECT_EQ(gen->get_library_count() + gen->get_2d_library_size() + gen->get_s4_setup_size() +
                gen->get_codebook_size(29) + gen->get_library_word(0),
            0u);
  p->bk_compression = 1;
  EXPECT_EQ(gen->get_library_count(), 2u);
  EXPECT_EQ(gen->get_library_size(0), 1024u);
  EXPECT_EQ(gen->get_library_size(1), 512u);
  EXPECT_EQ(gen->get_library_size(2), 0u);
  EXPECT_EQ(gen->get_library_word(0), 0x00010002u);
  EXPECT_EQ(gen->get_codebook_size(29), 1024u);
  EXPECT_EQ(gen->get_codebook_size(0), 0u);
  EXPECT_EQ(gen->get_2d_library_size(), 0u);
  p->bk_2d_compression = 3;
  p->bk_s4_mode = 1;
  EXPECT_EQ(gen->get_2d_library_size(), 2048u);
  EXPECT_EQ(gen->get_s4_setup_size(), 136u);  // 34 words
  std::vector<uint8_t> a(136), b(256);
  EXPECT_EQ(gen->copy_s4_setup(a.data(), 136), 136u);
  EXPECT_EQ(gen->copy_s4_setup(b.data(), 256), 136u);
  b.resize(136);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[1] - a[0], 7);
  std::unique_ptr<FBGEN_IGROUP> group(gen->create_group());
  EXPECT_EQ(group->get_2d_setup_size(0), 64u);
  EXPECT_EQ(group->get_2d_setup_size(2), 0u);
  // Sector parameter blocks are the sector's own, apart from the generator's.
  FBGEN_IGEN* owner = gen->get_sector_block("SECTOR_ARRAY", 0, 0)->get_owner();
  EXPECT_NE(owner->get_mgr_param(), p);
  EXPECT_EQ(owner->get_mgr_param()->bk_compression, 0);
}

TEST_F(ZulFbgenGroupsTest, GoldenDumpsWhileAFolderIsSet) {
  gen->start_golden_dump(temp_dir() + "golden");
  std::unique_ptr<FBGEN_IGROUP> group(gen->create_group());
  group->set_name("CRAM", "");
  group->add_block(sector_with_data(1, 64, 5), 0);
  group->collect(false);
  gen->end_golden_dump(0);
  std::ifstream in(temp_dir() + "golden/SECTOR_ARRAYX1Y0/CRAM.img", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  std::unique_ptr<FBGEN_IGROUP> later(gen->create_group());
  later->add_block(sector_with_data(2, 64, 5), 0);
  later->collect(false);
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "golden/SECTOR_ARRAYX2Y0"));

  // A dump that cannot be written is refused with the reason and keeps the
  // file it would have replaced.
  gen->start_golden_dump(temp_dir() + "golden");
  std::unique_ptr<FBGEN_IGROUP> again(gen->create_group());
  again->set_name("CRAM", "");
  again->add_block(sector_with_data(1, 64, 9), 0);
  std::string error;
  {
    awkward_files::file_size_limit limit(4);
    error = internal_error_of([&] { again->collect(false); });
  }
  gen->end_golden_dump(0);
  const std::string file = temp_dir() + "golden/SECTOR_ARRAYX1Y0/CRAM.img";
  EXPECT_EQ(error, "FBGEN cannot write the golden dump " + file + ": cannot write \"" + file + "\": File too large");
  EXPECT_EQ(awkward_files::contents(file), std::string("\x05\x06\x07\x08\x09\x0A\x0B\x0C"));
}

TEST_F(ZulFbgenGroupsTest, MisusesAreRefused) {
  std::unique_ptr<FBGEN_IGROUP> group(gen->create_group());
  group->set_name("CRAM", "");
  FBGEN_IBLOCK* sector = sector_with_data(0, 64, 1);
  EXPECT_EQ(internal_error_of([&] { group->get_descriptor_size(); }), "FBGEN group CRAM: get_descriptor_size before collect");
  EXPECT_EQ(internal_error_of([&] { group->add_direction_block(sector, 2); }),
            "FBGEN group CRAM: direction 2 is neither 0 (DC0) nor 1 (DC1)");
  EXPECT_EQ(internal_error_of([&] { group->add_block(gen->get_block("SECTOR_ARRAY", 0), 0); }),
            "FBGEN group CRAM: add_block needs a sector block");
  EXPECT_EQ(internal_error_of([&] { group->collect(false); }), "FBGEN group CRAM has no data to collect");
  group.reset(gen->create_group());
  group->set_name("CRAM", "");
  group->add_block(sector, 0);
  group->collect(false);
  EXPECT_EQ(internal_error_of([&] { group->add_block(sector, 0); }), "FBGEN group CRAM: add_block after collect");
  std::vector<uint8_t> small(4);
  EXPECT_EQ(internal_error_of([&] { group->copy_channel_data(small.data(), 4, 0); }),
            "FBGEN group CRAM: copy_channel_data of 4 bytes on channel 0");
  FBGEN_IBLOCK* cram = sector->get_owner()->get_block("CRAM", 0);
  EXPECT_EQ(internal_error_of([&] { cram->set_data(0, nullptr, 8, nullptr); }),
            "FBGEN block CRAM: set_data needs data and a bit count (8 bits)");
  EXPECT_EQ(internal_error_of([&] { cram->set_data(0, small.data(), 0, nullptr); }),
            "FBGEN block CRAM: set_data needs data and a bit count (0 bits)");
  // No data and no bits: the golden release of a pass's end takes the data back.
  EXPECT_NO_THROW(cram->set_data(0, nullptr, 0, nullptr));
  EXPECT_EQ(internal_error_of([&] { gen->get_block("SECTOR_ARRAY", 0)->set_data(0, small.data(), 8, nullptr); }),
            "FBGEN block takes no data");
  EXPECT_EQ(internal_error_of([&] { gen->set_tile_kind("AIB_ARRAY", 2, 0, 1); }),
            "FBGEN set_tile_kind: AIB_ARRAY has no tile x2y0");
  // A pass ends: the sectors forget their data.
  gen->end_pass();
  std::unique_ptr<FBGEN_IGROUP> next(gen->create_group());
  next->set_name("CRAM", "");
  next->add_block(sector, 0);
  EXPECT_EQ(internal_error_of([&] { next->collect(false); }), "FBGEN group CRAM has no data to collect");
}

TEST_F(ZulFbgenGroupsTest, PcfsAndFactsComeFromTheDatabase) {
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  std::unique_ptr<FBGEN_IGEN> fresh(factory->create_generator());
  EXPECT_EQ(fresh->process_pcfs(true, false, true, nullptr, 70), FBGEN_ERROR_NPCF_MISSING);
  fresh->load_family_npcf("braskel_family");
  EXPECT_EQ(fresh->process_pcfs(true, false, true, nullptr, 70), FBGEN_ERROR_NPCF_MISSING);
  fresh->load_device_npcf("bk4");
  EXPECT_EQ(fresh->process_pcfs(true, false, true, nullptr, 70), FBGEN_NO_ERROR);
  // The descriptor template: the section-descriptor magic, then zero bytes.
  FBGEN_IBLOCK* descriptor = fresh->get_block("BK_MAIN_DESCR", 0);
  ASSERT_EQ(descriptor->get_data_size(), 4096u);
  std::vector<uint8_t> bytes(4096, 0xFF);
  descriptor->copy_data(bytes.data());
  std::vector<uint8_t> expected(4096, 0);
  expected[0] = 0x93, expected[1] = 0x65, expected[2] = 0x56, expected[3] = 0x97;
  EXPECT_EQ(bytes, expected);

  // A database without the generator's facts cannot make a descriptor.
  velmar_test::use_device_database(temp_dir(), velmar_test::snippet_device(
      "  fbgen_block { name: \"SECTOR_ARRAY\" arg { name: \"ARRAY_COUNT\" value: [1, 1] }"
      " arg { name: \"ARRAY_TYPE\" value: [1] } }\n"
      "  fbgen_sector_kind { array: \"SECTOR_ARRAY\" type_index: 1"
      " block { name: \"CRAM\" arg { name: \"CRAM_FRAME_COUNT\" value: 1 } } }\n"));
  std::unique_ptr<FBGEN_IGEN> bare(factory->create_generator());
  bare->load_family_npcf("f_family");
  bare->load_device_npcf("d");
  FBGEN_IBLOCK* sector = bare->get_sector_block("SECTOR_ARRAY", 0, 0);
  uint8_t word[4] = {1, 2, 3, 4};
  sector->get_owner()->get_block("CRAM", 0)->set_data(0, word, 32, nullptr);
  std::unique_ptr<FBGEN_IGROUP> group(bare->create_group());
  group->add_block(sector, 0);
  EXPECT_EQ(internal_error_of([&] { group->collect(false); }),
            "FBGEN generator fact ACTION_CODES/SECTOR_GROUP_ACTION[0] is not in the device database " + temp_dir() +
                "devdb");
}

// The main-descriptor template leaves free the bytes that the hash chain
// (route word at 188, digest at 192 to 239) and the descriptor stamps write,
// and places the section hash, keyed hash and CRC fields exactly there.
TEST_F(ZulFbgenGroupsTest, MainDescriptorLayoutLeavesTheStampedBytesToTheirFields) {
  const devdb::Npcf* family = devdb::get()->find_npcf("braskel_family");
  ASSERT_NE(family, nullptr);
  ASSERT_EQ(family->family_info().block_size(), 1);
  const devdb::NpcfBlock& block = family->family_info().block(0);
  EXPECT_EQ(block.length() * 4, 4096u);
  const struct {
    uint32_t first, last;  // bytes
    const char* owner;     // the one field allowed there; empty: none
  } regions[] = {{60, 63, "SECTION_HASH"}, {188, 239, ""}, {2992, 3023, "SECTION_KEYED_HASH"}, {4092, 4095, "SECTION_CRC32"}};
  for (const auto& r : regions) {
    bool owner_found = false;
    for (const auto& bit : block.dynamic(0).option_bit()) {
      const uint32_t first = bit.bit_index() + bit.bit_offset();
      const uint32_t end = first + bit.size();
      const bool overlaps = first < (r.last + 1) * 8 && end > r.first * 8;
      if (!overlaps) continue;
      EXPECT_EQ(bit.type(), r.owner) << "bytes " << r.first << "-" << r.last;
      if (bit.type() == r.owner) {
        EXPECT_EQ(first, r.first * 8) << r.owner;
        EXPECT_EQ(end, (r.last + 1) * 8) << r.owner;
        owner_found = true;
      }
    }
    EXPECT_EQ(owner_found, *r.owner != '\0') << "bytes " << r.first << "-" << r.last;
  }
}

}  // namespace
