// Tests of the device-parameter library: NPCF data of the bundled database
// and of snippets, sector-table files, and type names.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "devdb.h"
#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "zul_npcf.h"

namespace {

// Every test here reads the bundled device database unless it installs a snippet database of its
// own.
class ZulNpcfTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  // Passing false as the first flag makes an unknown name return null instead of raising an error;
  // the caller owns the result.
  static std::unique_ptr<NPCF_INFO> load(const std::string& pcf) {
    return std::unique_ptr<NPCF_INFO>(NPCF_DATA_SERVER::keldran_get_npcf_info(pcf, false, true, true));
  }
  // Reads each entry of a parameter in order through get_const_value.
  static std::vector<uint32_t> values(const NPCF_PARAMETER* p) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < p->get_length(); ++i) out.push_back(p->get_const_value(i));
    return out;
  }
};

TEST_F(ZulNpcfTest, DeviceParametersAndArgumentsById) {
  auto info = load("BK4");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->get_name(), "bk4");
  const NPCF_DEVICE_INFO* device = info->get_device_info();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(info->get_family_info(), nullptr);
  // The tile grid (group 54) and the sector grid (group 41) share ids.
  const NPCF_PARAMETER* tiles = NPCF_MANAGER::search_parameter_from_list(55, device->get_parameter_list(), 54);
  ASSERT_NE(tiles, nullptr);
  EXPECT_EQ(values(tiles), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(tiles->get_const_offset(1), 1u);
  // Id 56 holds one value per tile: 2 × 3 = 6 entries.
  EXPECT_EQ(values(NPCF_MANAGER::search_parameter_from_list(56, device->get_parameter_list(), 54)),
            (std::vector<uint32_t>{0, 0, 3, 6, 2, 1}));
  EXPECT_EQ(values(NPCF_MANAGER::search_parameter_from_list(55, device->get_parameter_list(), 41)),
            (std::vector<uint32_t>{4, 3}));
  // A group the device does not have, or a null list, gives null rather than an error.
  EXPECT_EQ(NPCF_MANAGER::search_parameter_from_list(55, device->get_parameter_list(), 37), nullptr);
  EXPECT_EQ(NPCF_MANAGER::search_parameter_from_list(55, nullptr, 54), nullptr);

  const NPCF_ARG* cnoc = NPCF_MANAGER::search_argument_from_list(30, device->get_argument_list(), 41);
  ASSERT_NE(cnoc, nullptr);
  std::vector<std::vector<uint32_t>> rows;
  // The return value is the row width (4), and the rows themselves fill the vector, here 12 of
  // them.
  EXPECT_EQ(NPCF_MANAGER::get_uint_arg_list(cnoc, rows), 4u);
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows.at(11), (std::vector<uint32_t>{63, 63, 0, 0}));  // the SDM
  EXPECT_EQ(rows.at(0), (std::vector<uint32_t>{8, 4, 1, 1}));
}

TEST_F(ZulNpcfTest, CinderpeakDeviceHasNoTileGrid) {
  auto info = load("cp1");
  ASSERT_NE(info, nullptr);
  // CP1 has a sector grid in group 41 but no tile grid in group 54.
  EXPECT_EQ(NPCF_MANAGER::search_parameter_from_list(55, info->get_device_info()->get_parameter_list(), 54), nullptr);
  EXPECT_NE(NPCF_MANAGER::search_parameter_from_list(55, info->get_device_info()->get_parameter_list(), 41), nullptr);
}

TEST_F(ZulNpcfTest, FamilyInformationHoldsTheMainDescriptorLayout) {
  auto info = load("braskel_family");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->get_device_info(), nullptr);
  const NPCF_FAMILY_INFO* family = info->get_family_info();
  ASSERT_NE(family, nullptr);
  ASSERT_EQ(family->get_block_list()->size(), 1u);
  const NPCF_BLOCK* block = family->get_block_list()->front();
  EXPECT_EQ(block->get_id(), 47u);
  // The block length of 1024 is in 32-bit words, i.e. 4096 bytes or 32768 bits, which matches the
  // dynamic length below.
  EXPECT_EQ(block->get_length(), 1024u);
  ASSERT_EQ(block->get_dynamic_list()->size(), 1u);
  const NPCF_DYNAMIC* dynamic = block->get_dynamic_list()->front();
  EXPECT_EQ(dynamic->get_id(), 29u);
  EXPECT_EQ(dynamic->get_length(), 32768u);
  bool keyed_hash = false;
  for (const NPCF_OPTION_BIT* bit : *dynamic->get_option_bit_list()) {
    EXPECT_EQ(bit->get_bit_offset(), 0u);
    EXPECT_LE(bit->get_bit_index() + bit->get_length(), 32768u);
    if (bit->get_id() == 444) {
      keyed_hash = true;
      // Bit 23936 is byte 2992, and 256 bits are 32 bytes, so the keyed hash fills bytes 2992 to
      // 3023.
      EXPECT_EQ(bit->get_bit_index(), 23936u);
      EXPECT_EQ(bit->get_length(), 256u);
    }
  }
  EXPECT_TRUE(keyed_hash);
}

TEST_F(ZulNpcfTest, UnknownPcfGivesNullOrTheErrorAndFlagsLeaveInformationOut) {
  EXPECT_EQ(load("bk9"), nullptr);
  // With the first flag true, an unknown name raises an error that names the database path.
  EXPECT_EQ(velmar_test::internal_error_of([] { NPCF_DATA_SERVER::keldran_get_npcf_info("bk9", true, true, true); }),
            "NPCF bk9 is not in the device database " + velmar_test::bundled_root() + "/devdb");
  std::unique_ptr<NPCF_INFO> bare(NPCF_DATA_SERVER::keldran_get_npcf_info("bk4", false, false, false));
  ASSERT_NE(bare, nullptr);
  // With all flags false the NPCF is still found but carries no device information.
  EXPECT_EQ(bare->get_device_info(), nullptr);
}

TEST_F(ZulNpcfTest, SnippetParametersKeepTheirShape) {
  // "nogrid" has only id 54, so the extent lookup fails; "short" gives five tile values instead of
  // 2 × 3 = 6; id 57 uses explicit constants at offsets 0 and 2.
  velmar_test::use_device_database(temp_dir(),
                                   "npcf { name: \"nogrid\" device_info { parameter { id: 54 group: 54 value: 1 } } }\n"
                                   "npcf { name: \"short\" device_info {\n"
                                   "  parameter { id: 55 group: 54 value: [2, 3] }\n"
                                   "  parameter { id: 56 group: 54 value: [0, 0, 1, 1, 2] }\n"
                                   "  parameter { id: 57 group: 54 constant { offset: 0 value: 9 } constant { offset: 2 value: 8 } }\n"
                                   "} }\n");
  auto nogrid = load("nogrid");
  EXPECT_EQ(NPCF_MANAGER::search_parameter_from_list(55, nogrid->get_device_info()->get_parameter_list(), 54), nullptr);
  auto shortened = load("short");
  const NPCF_PARAMETER_LIST* list = shortened->get_device_info()->get_parameter_list();
  const NPCF_PARAMETER* tiles = NPCF_MANAGER::search_parameter_from_list(56, list, 54);
  EXPECT_EQ(tiles->get_length(), 5u);
  EXPECT_EQ(velmar_test::internal_error_of([&] { tiles->get_const_value(5); }),
            "NPCF parameter 56 of group 54 has 5 entries; index 5 is out of range");
  const NPCF_PARAMETER* offsets = NPCF_MANAGER::search_parameter_from_list(57, list, 54);
  // get_const_offset(i) returns the stored offset of the i-th constant, so index 1 gives offset 2,
  // not 1.
  EXPECT_EQ(offsets->get_const_offset(1), 2u);
  EXPECT_EQ(offsets->get_const_value(1), 8u);
}

TEST_F(ZulNpcfTest, SectorTableFileIsLoadedByPath) {
  std::string path = write_file("bk_sector_f1.voq",
                                "name: \"bk_sector_f1\"\n"
                                "device_info {\n"
                                "  parameter { id: 5 group: 37 value: 2 }\n"
                                "  parameter { id: 6 group: 37 value: 64 }\n"
                                "  parameter { id: 20 group: 37 value: [32, 32] }\n"
                                "  argument { id: 32 group: 37 width: 2 value: [0, 5, 8, 3] }\n"
                                "}\n");
  // Loads a standalone sector-table file by its path; a path that does not exist gives null.
  std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::get_npcf_info(path, true));
  ASSERT_NE(info, nullptr);
  const NPCF_DEVICE_INFO* device = info->get_device_info();
  EXPECT_EQ(NPCF_MANAGER::search_parameter_from_list(6, device->get_parameter_list(), 37)->get_const_value(0), 64u);
  const NPCF_ARG* swizzle = NPCF_MANAGER::search_argument_from_list(32, device->get_argument_list(), 37);
  ASSERT_NE(swizzle, nullptr);
  // A width of 2 turns the four values into 2 entries of 2 columns, so get_value(1, 1) is the last
  // value, 3.
  EXPECT_EQ(swizzle->get_size(), 2u);
  EXPECT_EQ(swizzle->get_value(1, 1), 3u);
  EXPECT_EQ(velmar_test::internal_error_of([&] { swizzle->get_value(2, 0); }),
            "NPCF argument 32 of group 37 has 2 entries; index 2 is out of range");
  EXPECT_EQ(NPCF_DATA_SERVER::get_npcf_info(temp_dir() + "bk_sector_none.voq", true), nullptr);
}

TEST_F(ZulNpcfTest, TypeNamesOfBlockTypesAndOptionBits) {
  const struct {
    uint32_t list;
    const char* name;
    bool found;
    uint32_t code;
  } cases[] = {
      {NPCF_TYPE_NAME_LIST_BLOCK, "CRAM", true, 1},
      {NPCF_TYPE_NAME_LIST_BLOCK, "ESRAM_BBUS", true, 18},
      {NPCF_TYPE_NAME_LIST_BLOCK, "BK_MAIN_DESCR", true, 47},
      {NPCF_TYPE_NAME_LIST_BLOCK, "SECTION_CRC32", false, 0},
      {NPCF_TYPE_NAME_LIST_OPTION_BIT, "SECTION_KEYED_HASH", true, 444},
      {NPCF_TYPE_NAME_LIST_OPTION_BIT, "SECTION_CRC32", true, 360},
      {NPCF_TYPE_NAME_LIST_OPTION_BIT, "OPN_ENUM0", true, 396},
      {NPCF_TYPE_NAME_LIST_OPTION_BIT, "DUMMY1", true, 1},
      {NPCF_TYPE_NAME_LIST_OPTION_BIT, "section_crc32", false, 0},
      {NPCF_TYPE_NAME_LIST_OPTION_BIT, "", false, 0},
      {3, "CRAM", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t code = 0;
    // The name is matched exactly per list: SECTION_CRC32 is an option bit but not a block type,
    // lowercase does not match, and list 3 finds nothing.
    EXPECT_EQ(NPCF_MANAGER::check_type_name_supported(c.list, c.name, code), c.found) << c.name;
    if (c.found) {
      // The code is checked only when the name is found, because the output is left unspecified
      // otherwise.
      EXPECT_EQ(code, c.code) << c.name;
    }
  }
}

// The tile grid of each bundled device PCF names, for every grid place, the
// generator type - 1 of the tile die that the device database lists there.
// On BK4-style devices (BK4, BK4P) grid rows 1 and 2 are served by the
// device database's tile locations 2 and 1.
TEST_F(ZulNpcfTest, BundledTileGridsAgreeWithTheDevicesTileDies) {
  auto db = devdb::get();
  for (const auto& device : db->data().device()) {
    SCOPED_TRACE(device.name());
    auto info = load(device.pcf());
    ASSERT_NE(info, nullptr);
    const NPCF_PARAMETER_LIST* list = info->get_device_info()->get_parameter_list();
    const NPCF_PARAMETER* extent = NPCF_MANAGER::search_parameter_from_list(55, list, 54);
    std::map<uint32_t, uint32_t> dies;
    for (const auto& die : device.die()) {
      // Maps each die's location id to its die-type id so that grid places can be looked up by
      // location.
      dies[db->find_die_location(die.location())->id()] = db->find_die_type(die.type())->id();
    }
    if (extent == nullptr) {
      // A device without a tile extent must have only its core die.
      EXPECT_EQ(dies.size(), 1u);  // the core die only
      continue;
    }
    // Entry 0 of the extent is the column count and entry 1 the row count.
    uint32_t columns = extent->get_const_value(0);
    uint32_t rows = extent->get_const_value(1);
    const NPCF_PARAMETER* tiles = NPCF_MANAGER::search_parameter_from_list(56, list, 54);
    ASSERT_NE(tiles, nullptr);
    ASSERT_EQ(tiles->get_length(), columns * rows);
    // Tile values stand in device order (row y holds HSSI_<y>_<x>) on every
    // device, the remapped ones included: the packing remaps all die sources alike.
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < columns; ++x) {
        std::string location = "HSSI_" + std::to_string(y) + "_" + std::to_string(x);
        auto die = dies.find(db->find_die_location(location)->id());
        ASSERT_NE(die, dies.end()) << location;
        // Tile values are row-major and one below the die type's fbgen type; for BK4 (2 columns),
        // place x1 y2 is index 2 × 2 + 1 = 5.
        EXPECT_EQ(tiles->get_const_value(y * columns + x) + 1, db->die_type_by_id(die->second)->tile().fbgen_type())
            << location;
      }
    }
  }
}

}  // namespace

namespace {

// Bootloader records of a BOOTLOADER ptag: the layout written out by hand.
TEST(ZulNpcfBootloader, ReadsTheRecordsOfTheLayout) {
  // Layout: record count, then for each record the name length, name, load address, data size and
  // data; the second record has an empty name, address 0x20 and no data.
  const std::vector<uint8_t> bytes = {2, 0, 0, 0,                                   // two records
                                      2, 0, 0, 0, 'b', '1', 0x10, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB,
                                      0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0};  // unnamed, empty
  std::vector<ZUL_VELMAR_BOOTLOADER*> list;
  // The reader allocates each record, and the caller deletes them at the end of the test.
  NPCF_DATA_SERVER::read_velmar_bootloader(bytes.data(), static_cast<uint32_t>(bytes.size()), list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name, "b1");
  EXPECT_EQ(list[0]->load_address, 0x10u);
  EXPECT_EQ(std::vector<uint8_t>(list[0]->data, list[0]->data + list[0]->size), (std::vector<uint8_t>{0xAA, 0xBB}));
  EXPECT_EQ(list[1]->size, 0u);
  // A record with no data comes back with a null data pointer, not an empty buffer.
  EXPECT_EQ(list[1]->data, nullptr);
  // Writing the two records reproduces the input bytes exactly.
  EXPECT_EQ(NPCF_DATA_SERVER::write_velmar_bootloader({list[0], list[1]}), bytes);
  for (ZUL_VELMAR_BOOTLOADER* record : list) delete record;
}

TEST(ZulNpcfBootloader, RefusesBytesThatDoNotHoldTheLayout) {
  struct bad_case {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  // The cases are: 2 bytes cannot hold the count, a 9-byte name with 1 byte present, 5 data bytes
  // with 1 present, and a trailing byte after zero records.
  const std::vector<bad_case> cases = {
      {{1, 0}, "BOOTLOADER record of 2 bytes: the record count at offset 0 does not fit"},
      {{1, 0, 0, 0, 9, 0, 0, 0, 'a'}, "BOOTLOADER record of 9 bytes: the name of bootloader 0 at offset 8 does not fit"},
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1},
       "BOOTLOADER record of 17 bytes: the data of bootloader 0 at offset 16 does not fit"},
      {{0, 0, 0, 0, 7}, "BOOTLOADER record of 5 bytes: bytes after the last bootloader at offset 4 does not fit"},
  };
  for (const bad_case& c : cases) {
    std::vector<ZUL_VELMAR_BOOTLOADER*> list;
    std::string text;
    // The exception is caught directly, so a read that does not throw leaves the text empty and
    // the comparison fails.
    try {
      NPCF_DATA_SERVER::read_velmar_bootloader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), list);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
      text = e.get_text();
    }
    EXPECT_EQ(text, c.text);
    // After a refusal the list stays empty, so the caller has nothing to free.
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
