// Tests of the generator's blocks served from the device database: CNT
// arrays, sector blocks with their data-type blocks, the main-descriptor
// block, and the coherence of the bundled devices' arrays.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "devdb.h"
#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "zul_fbgen.h"

namespace {

class ZulFbgenBlocksTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  // A generator with the family and device NPCF of a device PCF loaded.
  static std::unique_ptr<FBGEN_IGEN> generator(const std::string& family_pcf, const std::string& device_pcf) {
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    std::unique_ptr<FBGEN_IGEN> gen(factory->create_generator());
    gen->load_family_npcf(family_pcf);
    gen->load_device_npcf(device_pcf);
    return gen;
  }
};

TEST_F(ZulFbgenBlocksTest, ArrayBlocksOfTheMainSample) {
  auto gen = generator("braskel_family", "bk4");
  FBGEN_IBLOCK* sectors = gen->get_block("SECTOR_ARRAY", 0);
  ASSERT_NE(sectors, nullptr);
  EXPECT_EQ(sectors->get_arg_count("ARRAY_COUNT"), 2u);
  EXPECT_EQ(sectors->get_arg("ARRAY_COUNT", 0), 4u);
  EXPECT_EQ(sectors->get_arg("ARRAY_COUNT", 1), 3u);
  EXPECT_EQ(sectors->get_arg_count("ARRAY_TYPE"), 12u);
  EXPECT_EQ(sectors->get_arg("ARRAY_TYPE", 5), 9u);
  EXPECT_EQ(sectors->get_arg_width("CNOC_ADDRESSES"), 4u);
  EXPECT_EQ(sectors->get_arg_size("CNOC_ADDRESSES"), 12u);
  EXPECT_EQ(sectors->get_arg_2d("CNOC_ADDRESSES", 11, 0), 63u);  // the SDM
  EXPECT_EQ(sectors->get_arg_2d("CNOC_ADDRESSES", 11, 1), 63u);
  EXPECT_EQ(sectors->get_arg_2d("CNOC_ADDRESSES", 3, 2), 1u);    // a test sector east of the SDM
  EXPECT_EQ(sectors->get_arg_2d("CNOC_ADDRESSES", 5, 3), 0u);    // no fourth address word
  for (const char* name : {"AIB_ARRAY", "IO_ARRAY", "UIB_ARRAY"}) {
    FBGEN_IBLOCK* block = gen->get_block(name, 0);
    ASSERT_NE(block, nullptr) << name;
    EXPECT_GT(block->get_arg_count("ARRAY_COUNT"), 0u) << name;
  }
  EXPECT_EQ(gen->get_block("AIB_ARRAY", 0)->get_arg("ARRAY_COUNT", 0) * gen->get_block("AIB_ARRAY", 0)->get_arg("ARRAY_COUNT", 1),
            6u);
  EXPECT_EQ(gen->get_block("DIB_ARRAY", 0), nullptr);
  EXPECT_EQ(gen->get_block("ESRAM_ARRAY", 0), nullptr);
  EXPECT_EQ(gen->get_block("SECTOR_ARRAY", 0), sectors);
  // Loading another device serves its blocks; blocks handed out before stay readable.
  gen->load_device_npcf("bk_minichip");
  EXPECT_EQ(gen->get_block("SECTOR_ARRAY", 0)->get_arg("ARRAY_COUNT", 0), 3u);
  EXPECT_EQ(gen->get_block("UIB_ARRAY", 0), nullptr);
  EXPECT_EQ(sectors->get_arg("ARRAY_COUNT", 0), 4u);
}

TEST_F(ZulFbgenBlocksTest, EachFamilyHasTheArraysOfItsSample) {
  const struct {
    const char* family;
    const char* device;
    std::set<std::string> arrays;
  } cases[] = {
      {"herondale_family", "hd1", {"SECTOR_ARRAY", "AIB_ARRAY", "IO_ARRAY", "ESRAM_ARRAY"}},
      {"cinderpeak_family", "cp1", {"SECTOR_ARRAY"}},
      {"braskel_family", "bk6", {"SECTOR_ARRAY", "AIB_ARRAY", "IO_ARRAY", "UIB_ARRAY", "DIB_ARRAY"}},
  };
  for (const auto& c : cases) {
    auto gen = generator(c.family, c.device);
    for (const char* name : {"SECTOR_ARRAY", "AIB_ARRAY", "IO_ARRAY", "UIB_ARRAY", "DIB_ARRAY", "ESRAM_ARRAY"}) {
      EXPECT_EQ(gen->get_block(name, 0) != nullptr, c.arrays.count(name) == 1) << c.device << " " << name;
    }
  }
}

TEST_F(ZulFbgenBlocksTest, ArgumentReadsOutsideABlockAreInternalErrors) {
  auto gen = generator("braskel_family", "bk4");
  FBGEN_IBLOCK* io = gen->get_block("IO_ARRAY", 0);
  EXPECT_EQ(io->get_arg_count("BBUS_CHAIN_SIZES"), 0u);
  EXPECT_EQ(io->get_arg_size("BBUS_CHAIN_SIZES"), 0u);
  EXPECT_EQ(io->get_arg_width("BBUS_CHAIN_SIZES"), 0u);
  EXPECT_EQ(velmar_test::internal_error_of([&] { io->get_arg("BBUS_CHAIN_SIZES", 0); }),
            "FBGEN block IO_ARRAY has no argument BBUS_CHAIN_SIZES");
  EXPECT_EQ(velmar_test::internal_error_of([&] { io->get_arg("ARRAY_TYPE", 4); }),
            "FBGEN block IO_ARRAY argument ARRAY_TYPE has 4 values; index 4 is out of range");
  EXPECT_EQ(velmar_test::internal_error_of([&] { io->get_arg_2d("CNOC_ADDRESSES", 0, 4); }),
            "FBGEN block IO_ARRAY argument CNOC_ADDRESSES has 4 rows of 4 values; (0, 4) is out of range");
}

TEST_F(ZulFbgenBlocksTest, SectorBlocksServeTheDataTypeBlocksOfTheirKind) {
  auto gen = generator("braskel_family", "bk4");
  // Sector (1, 0) is of kind 2 ("f1"), sector (0, 0) of kind 1 ("cl").
  FBGEN_IBLOCK* f1 = gen->get_sector_block("SECTOR_ARRAY", 1, 0);
  ASSERT_NE(f1, nullptr);
  ASSERT_NE(f1->get_owner(), nullptr);
  FBGEN_IBLOCK* cram = f1->get_owner()->get_block("CRAM", 0);
  ASSERT_NE(cram, nullptr);
  EXPECT_EQ(cram->get_arg("CRAM_FRAME_COUNT", 0), 96u);
  EXPECT_EQ(gen->get_sector_block("SECTOR_ARRAY", 0, 0)->get_owner()->get_block("CRAM", 0)->get_arg("CRAM_FRAME_COUNT", 0),
            64u);
  // Each sector has its own owner (its data and parameter block are its
  // own), serving the arguments of its kind; the same sector gives the same block.
  FBGEN_IGEN* other_f1 = gen->get_sector_block("SECTOR_ARRAY", 2, 0)->get_owner();
  EXPECT_NE(other_f1, f1->get_owner());
  EXPECT_NE(other_f1->get_block("CRAM", 0), cram);
  EXPECT_EQ(other_f1->get_block("CRAM", 0)->get_arg("CRAM_FRAME_COUNT", 0), 96u);
  EXPECT_NE(other_f1->get_mgr_param(), f1->get_owner()->get_mgr_param());
  EXPECT_EQ(gen->get_sector_block("SECTOR_ARRAY", 1, 0), f1);
  // A kind without data-type blocks falls back to the generator's own blocks.
  FBGEN_IGEN* sdm_place = gen->get_sector_block("SECTOR_ARRAY", 3, 2)->get_owner();
  EXPECT_EQ(sdm_place->get_block("CRAM", 0), nullptr);
  EXPECT_EQ(sdm_place->get_block("AIB_ARRAY", 0), gen->get_block("AIB_ARRAY", 0));
  // Outside the array, or an unknown array: no block.
  EXPECT_EQ(gen->get_sector_block("SECTOR_ARRAY", 4, 0), nullptr);
  EXPECT_EQ(gen->get_sector_block("SECTOR_ARRAY", 0, 3), nullptr);
  EXPECT_EQ(gen->get_sector_block("DIB_ARRAY", 0, 0), nullptr);
  EXPECT_NE(gen->get_sector_block("AIB_ARRAY", 1, 2), nullptr);
}

TEST_F(ZulFbgenBlocksTest, MainDescriptorBlockLocatesFieldsByName) {
  auto gen = generator("braskel_family", "bk4");
  FBGEN_IBLOCK* descriptor = gen->get_block("BK_MAIN_DESCR", 0);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->get_block_size(), 4096u);
  const struct {
    const char* field;
    uint32_t first_bit;
    uint32_t width;
  } fields[] = {
      {"SECTION_KEYED_HASH", 23936, 256}, {"SECTION_CRC32", 4092 * 8, 32}, {"SECTION_HASH", 60 * 8, 32},
      {"SOF_CHECKSUM", 120 * 8, 32},      {"USERCODE", 144 * 8, 32},        {"SECTION_MODE_FLAGS_HASH_MODE", 40 * 8, 2},
      {"OPN_ENUM", 112 * 8, 30},          {"OPN_ENUM0", 112 * 8 + 46, 18},
  };
  for (const auto& f : fields) {
    uint32_t index = 1, offset = 1, size = 1;
    EXPECT_TRUE(descriptor->locate_option(f.field, "BK_MAIN_DESCR", index, offset, size)) << f.field;
    EXPECT_EQ(index + offset, f.first_bit) << f.field;
    EXPECT_EQ(size, f.width) << f.field;
    EXPECT_EQ(descriptor->get_option_size(f.field, "BK_MAIN_DESCR"), f.width) << f.field;
  }
  // A field of the type list that the layout does not place, and a dynamic
  // entry the block does not have.
  uint32_t index = 1, offset = 1, size = 1;
  EXPECT_FALSE(descriptor->locate_option("PREAMBLE", "BK_MAIN_DESCR", index, offset, size));
  EXPECT_EQ(index + offset + size, 0u);
  EXPECT_EQ(descriptor->get_option_size("SECTION_HASH", "OTHER"), 0u);
  EXPECT_EQ(velmar_test::internal_error_of([&] { descriptor->get_option_size("NO_SUCH_FIELD", "BK_MAIN_DESCR"); }),
            "FBGEN descriptor option NO_SUCH_FIELD is not an option-bit data type of the device database");
  // Blocks of other kinds have no layout.
  EXPECT_FALSE(gen->get_block("SECTOR_ARRAY", 0)->locate_option("SECTION_HASH", "BK_MAIN_DESCR", index, offset, size));
  EXPECT_EQ(gen->get_block("SECTOR_ARRAY", 0)->get_block_size(), 0u);
}

TEST_F(ZulFbgenBlocksTest, UnknownNpcfIsAnInternalError) {
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  std::unique_ptr<FBGEN_IGEN> gen(factory->create_generator());
  EXPECT_EQ(gen->get_block("SECTOR_ARRAY", 0), nullptr);
  EXPECT_EQ(velmar_test::internal_error_of([&] { gen->load_device_npcf("bk9"); }),
            "Device NPCF bk9 is not in the device database " + velmar_test::bundled_root() + "/devdb");
  EXPECT_EQ(velmar_test::internal_error_of([&] { gen->load_family_npcf("grellan_family"); }),
            "Family NPCF grellan_family is not in the device database " + velmar_test::bundled_root() + "/devdb");
}

// Snippet arrays that the sector database must be able to see as they are: an
// array without an extent, a sector in CNOC column 63 off the SDM's row, and a
// sector kind beyond any kind list.
TEST_F(ZulFbgenBlocksTest, SnippetArraysAreServedAsWritten) {
  velmar_test::use_device_database(temp_dir(),
                                   "npcf { name: \"f_family\" }\n"
                                   "npcf { name: \"d\"\n"
                                   "  fbgen_block { name: \"IO_ARRAY\" arg { name: \"ARRAY_TYPE\" value: [0] } }\n"
                                   "  fbgen_block { name: \"SECTOR_ARRAY\"\n"
                                   "    arg { name: \"ARRAY_COUNT\" value: [2, 1] }\n"
                                   "    arg { name: \"ARRAY_TYPE\" value: [37, 0] }\n"
                                   "    arg { name: \"CNOC_ADDRESSES\" width: 4 value: [63, 10, 0, 0,  63, 63, 0, 0] } }\n"
                                   "}\n");
  auto gen = generator("f_family", "d");
  EXPECT_EQ(gen->get_block("IO_ARRAY", 0)->get_arg_count("ARRAY_COUNT"), 0u);
  EXPECT_EQ(gen->get_sector_block("IO_ARRAY", 0, 0), nullptr);
  FBGEN_IBLOCK* sectors = gen->get_block("SECTOR_ARRAY", 0);
  EXPECT_EQ(sectors->get_arg_2d("CNOC_ADDRESSES", 0, 0), 63u);
  EXPECT_EQ(sectors->get_arg_2d("CNOC_ADDRESSES", 0, 1), 10u);
  EXPECT_EQ(sectors->get_arg("ARRAY_TYPE", 0), 37u);
  ASSERT_NE(gen->get_sector_block("SECTOR_ARRAY", 0, 0), nullptr);
  EXPECT_EQ(gen->get_sector_block("SECTOR_ARRAY", 0, 0)->get_owner()->get_block("CRAM", 0), nullptr);
}

// Every CNT array of every bundled device: the extent, one sector kind and
// one CNOC address row per sector, kinds within the family's kind lists,
// CNOC addresses within the network, column 63 used by the SDM alone, and
// exactly one SDM per device.
TEST_F(ZulFbgenBlocksTest, BundledArraysAreCoherent) {
  // The number of sector kinds per family and CNT (the sector database's kind lists).
  const std::map<std::string, std::map<std::string, uint32_t>> kinds = {
      {"braskel", {{"SECTOR", 37}, {"AIB", 5}, {"IO", 3}, {"UIB", 3}, {"DIB", 1}}},
      {"herondale", {{"SECTOR", 7}, {"AIB", 7}, {"IO", 3}, {"UIB", 3}, {"ESRAM", 1}}},
      {"cinderpeak", {{"SECTOR", 2}}},
  };
  auto db = devdb::get();
  for (const auto& device : db->data().device()) {
    const std::string family = device.family();
    auto gen = generator(db->family_of(device)->family_pcf(), device.pcf());
    uint32_t sdm_count = 0;
    for (const auto& [cnt, kind_count] : kinds.at(family)) {
      FBGEN_IBLOCK* block = gen->get_block(cnt + "_ARRAY", 0);
      if (block == nullptr) continue;
      SCOPED_TRACE(device.name() + " " + cnt);
      ASSERT_EQ(block->get_arg_count("ARRAY_COUNT"), 2u);
      uint32_t count = block->get_arg("ARRAY_COUNT", 0) * block->get_arg("ARRAY_COUNT", 1);
      ASSERT_GT(count, 0u);
      ASSERT_EQ(block->get_arg_count("ARRAY_TYPE"), count);
      ASSERT_EQ(block->get_arg_size("CNOC_ADDRESSES"), count);
      ASSERT_EQ(block->get_arg_width("CNOC_ADDRESSES"), 4u);
      std::set<std::pair<uint32_t, uint32_t>> addresses;
      for (uint32_t j = 0; j < count; ++j) {
        uint32_t x = block->get_arg_2d("CNOC_ADDRESSES", j, 0);
        uint32_t y = block->get_arg_2d("CNOC_ADDRESSES", j, 1);
        EXPECT_LE(y, 63u);
        EXPECT_TRUE(addresses.emplace(x, y).second) << "CNOC address repeated at " << j;
        EXPECT_LT(block->get_arg("ARRAY_TYPE", j), kind_count);
        EXPECT_LE(block->get_arg_2d("CNOC_ADDRESSES", j, 2), 1u);
        if (x == 63 && y == 63) {
          ++sdm_count;
        } else {
          EXPECT_LT(x, 63u);
        }
      }
    }
    EXPECT_EQ(sdm_count, 1u) << device.name();
  }
}

}  // namespace
