// Die grids filled from a design image's options or tile data, from the
// device database or from a PCF tile vector; the retry driver with its
// warnings; UIB dies and part flags.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "devdb_test_support.h"
#include "sof_reader_double.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::SofReaderDouble;
using Bytes = std::array<uint8_t, 12>;
using Messages = std::vector<std::pair<uint32_t, std::string>>;

// Parts beside the bundled ones: HBM codes, and die types where they do not belong.
const char* const kDatabase = R"(
part { id: 901 name: "TESTHBM-C" device: "BK4" die { location: "UIB_00" type: "UIB_HBM_REVB" } hbm_code: "C" }
part { id: 902 name: "TESTHBM-A" device: "BK4" die { location: "UIB_00" type: "UIB_HBM_REVA" } hbm_code: "A" }
part { id: 903 name: "TESTHBM-K" device: "BK4" die { location: "UIB_00" type: "UIB_HBM_REVA" } hbm_code: "K" }
part { id: 904 name: "TESTHBM-J" device: "BK4" die { location: "UIB_00" type: "UIB_HBM_REVB" } hbm_code: "J" }
part { id: 905 name: "TESTHBM-EMPTY" device: "BK4" die { location: "UIB_00" type: "UIB_HBM_REVA" } }
part { id: 906 name: "TESTHBM-X" device: "BK4" die { location: "UIB_00" type: "UIB_HBM_REVA" } hbm_code: "X" }
part { id: 907 name: "TESTHBM-LOWER" device: "BK4" die { location: "UIB_00" type: "UIB_HBM_REVB" } hbm_code: "c" }
part { id: 908 name: "TESTBADTILE" device: "BK4" die { location: "HSSI_0_0" type: "UIB_ASIC" } }
part { id: 909 name: "TESTBADUIB" device: "BK4" die { location: "UIB_11" type: "TASKEL1_REVA" } }
part { id: 910 name: "TESTNOTILE" device: "BK4" die { location: "HSSI_2_1" type: "NULL" } }
)";

const std::vector<uint32_t> kPcfVector = {2, 3, 0, 0, 2, 2, 3, 3};

// Each test starts from the VelmarTest setup and then installs the parts of kDatabase from a
// temporary directory, so the bundled parts and the test parts can both be looked up by name.
class DieSourceTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_device_database(temp_dir(), kDatabase, true);
  }
  // Gathers the kind and text of every captured record in capture order, so a test can compare the
  // whole sequence at once. In these tests, kind 0 records are the "Get ... from" step headings
  // and kind 1 records are the warnings.
  Messages messages() {
    Messages out;
    for (const auto& r : capture().records()) out.emplace_back(r.kind, r.text);
    return out;
  }
};

// Copies exactly 12 bytes, so the pointer must reach at least 12 readable bytes, as
// compatible_id_value and compatible_id_mask do.
Bytes bytes_of(const uint8_t* p) {
  Bytes b{};
  std::memcpy(b.data(), p, b.size());
  return b;
}

// The field order matches the brace order of every expected tile below. All seven fields are
// uint32_t, so the struct has no padding for memcmp to trip on.
struct Tile {
  uint32_t type, fbgen_type, variant, revision, mask, state, compatibility;
};

// Compares all seven fields in one memcmp and, on a mismatch, prints the actual values in Tile
// order so they can be pasted into the expected value.
void expect_tile(const VELMAR_DIE_INFO& info, uint32_t x, uint32_t y, const Tile& t) {
  const VELMAR_TASKEL_DIE_INFO& d = info.taskel_die[x][y];
  const Tile got{d.type, d.fbgen_type, d.variant, d.revision, d.mask, d.state, d.compatibility};
  EXPECT_EQ(std::memcmp(&got, &t, sizeof(Tile)), 0)
      << "x" << x << "y" << y << ": " << d.type << " " << d.fbgen_type << " " << d.variant << " " << d.revision << " "
      << d.mask << " " << d.state << " " << d.compatibility;
  // Every source exercised in this file leaves pof_id at zero, so it is checked apart from Tile.
  EXPECT_EQ(d.pof_id, 0u);
}

// Tile kinds of the bundled data by revision, as the database and PCF sources fill them.
const Tile kT1A = {1, 1, 13100, 0, 975, 1, 1};
const Tile kT2eA = {4, 3, 13200, 0, 975, 1, 1};
const Tile kT2pB = {3, 2, 13301, 1, 975, 1, 1};
const Tile kT3A = {5, 4, 13400, 0, 975, 1, 1};
const Tile kJxrA = {10, 7, 13700, 0, 975, 1, 1};

TEST_F(DieSourceTest, DeviceDatabaseGridOfAPart) {
  VELMAR_BRASKEL_DIE_INFO info;
  ASSERT_TRUE(VELMAR_COMMON_DEV::get_die_info_from_dev("BK4SAMPLE-F1", &info));
  // HSSI_<y>_<x> of the database is record [x][y].
  expect_tile(info, 0, 0, kT1A);
  expect_tile(info, 1, 0, kT1A);
  expect_tile(info, 0, 1, kT3A);
  expect_tile(info, 1, 1, kJxrA);
  expect_tile(info, 0, 2, kT2eA);
  expect_tile(info, 1, 2, kT2pB);

  // TESTNOTILE names HSSI_2_1 with a NULL type, so record [1][2] is touched: its mask becomes 1023
  // and all its other fields zero.
  ASSERT_TRUE(VELMAR_COMMON_DEV::get_die_info_from_dev("TESTNOTILE", &info));
  expect_tile(info, 1, 2, {0, 0, 0, 0, 1023, 0, 0});
  // A UIB die type at an HSSI location is an internal error, not a false return.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_die_info_from_dev("TESTBADTILE", &info); }),
            "UIB_ASIC is unsupported");
  // An empty name fails its precondition, whereas an unknown name only returns false, as the calls
  // below show.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_die_info_from_dev("", &info); }), "!part_name.empty()");

  // In stand-alone mode each refused name returns false and prints one kind-1 message. BK_GENERIC
  // is refused the same way as a name that is not in the database.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  EXPECT_FALSE(VELMAR_COMMON_DEV::get_die_info_from_dev("NOPART", &info));
  EXPECT_FALSE(VELMAR_COMMON_DEV::get_die_info_from_dev("BK_GENERIC", &info));
  EXPECT_EQ(messages(), (Messages{{1, "Part \"NOPART\" is not a valid Keldran part"},
                                  {1, "Part \"BK_GENERIC\" is not a valid Keldran part"}}));
}

TEST_F(DieSourceTest, UibDiesAndHbmCodes) {
  const struct {
    const char* part;
    VELMAR_UIB_DIE_INFO x0y0;  // type, density, mfg_id, revision, mask, variant
  } cases[] = {
      {"TESTHBM-C", {1, 1, 1, 1, 511, 11}},      // "C" gives density 1, not 2
      {"TESTHBM-A", {1, 0, 1, 0, 511, 10}},
      {"TESTHBM-K", {1, 0, 0, 0, 511, 10}},
      {"TESTHBM-J", {1, 0, 0, 1, 511, 11}},
      {"BK4SAMPLE-H2", {1, 1, 0, 1, 511, 11}},   // "L"
      {"TESTHBM-LOWER", {1, 1, 1, 1, 511, 11}},  // "c" counts as "C"
      {"TESTHBM-EMPTY", {1, 0, 0, 0, 511, 10}},
      {"BK4SAMPLE-U1", {2, 0, 0, 0, 511, 20}},
  };
  for (const auto& c : cases) {
    VELMAR_BRASKEL_DIE_INFO info;
    VELMAR_COMMON_DEV::get_uib_die_info(c.part, &info);
    EXPECT_EQ(std::memcmp(&info.uib_die[0][0], &c.x0y0, sizeof(VELMAR_UIB_DIE_INFO)), 0) << c.part;
  }
  // An empty location: only its mask and variant.
  VELMAR_BRASKEL_DIE_INFO info;
  // Planting variant 33 first shows that the call rewrites even a location with no die, leaving
  // only mask 511 there.
  info.uib_die[0][1].variant = 33;
  VELMAR_COMMON_DEV::get_uib_die_info("TESTHBM-C", &info);
  const VELMAR_UIB_DIE_INFO empty = {0, 0, 0, 0, 511, 0};
  EXPECT_EQ(std::memcmp(&info.uib_die[0][1], &empty, sizeof(empty)), 0);

  // Unknown or empty part names change nothing.
  info.uib_die[1][1].density = 3;
  // get_uib_die_info neither fails nor writes on an unknown or empty name, so the planted density
  // 3 survives. This differs from get_die_info_from_dev, which asserts on an empty name.
  VELMAR_COMMON_DEV::get_uib_die_info("NOPART", &info);
  VELMAR_COMMON_DEV::get_uib_die_info("", &info);
  EXPECT_EQ(info.uib_die[1][1].density, 3u);

  // The message lists the codes accepted for a revision-A HBM die and quotes the code that was
  // found.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_uib_die_info("TESTHBM-X", &info); }),
            "Part TESTHBM-X has HBM die of UIB_HBM_REVA, expects HBM code to be empty, A, B, C, J, K, L but found \"X\"");
  // TESTBADUIB puts a tile die type at a UIB location, which fails the check that such a die be
  // NULL.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_uib_die_info("TESTBADUIB", &info); }),
            "die == DEV_DIE_TYPE_NULL");

  // TESTHBM-EMPTY was already read in the loop above, but only this call, made after switching to
  // stand-alone mode, leaves a captured warning.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_COMMON_DEV::get_uib_die_info("TESTHBM-EMPTY", &info);
  EXPECT_EQ(messages(), (Messages{{1, "Part TESTHBM-EMPTY has HBM die of UIB_HBM_REVA, but its HBM code is empty"}}));
}

TEST_F(DieSourceTest, UibMaskVariableIsUsedAsSet) {
  VELMAR_BRASKEL_DIE_INFO info;
  // The configured mask replaces 511 at all four UIB locations, including those without a die.
  cfg_set_value("VELMAR_COMPAT_ID_UIB_MASK", "255");
  VELMAR_COMMON_DEV::get_uib_die_info("TESTHBM-C", &info);
  for (uint32_t x = 0; x < 2; ++x) {
    for (uint32_t y = 0; y < 2; ++y) EXPECT_EQ(info.uib_die[x][y].mask, 255u);
  }
  // 600 is refused because a UIB mask must stay below 512. The retry driver reaches that check on
  // its way to the UIB dies, here with word 0x0021: one try, from the database.
  cfg_set_value("VELMAR_COMPAT_ID_UIB_MASK", "600");
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "bk6", kPcfVector, &info, 0x0021, "TESTHBM-C");
            }),
            "mask < 512");
}

TEST_F(DieSourceTest, RetryWithoutReaderFallsBackToThePcf) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_BRASKEL_DIE_INFO info;
  // As the message order in these tests shows, the low four bits of the retry word give the number
  // of tries (1 to 3), and each next four bits, read from the lowest, name one source: 0 image
  // options, 1 image tile data, 2 database. So 0x1023 tries the database, then the options, then
  // the data. With no reader and no name all three fail, and the result 4 marks the PCF fallback.
  // The UIB dies are attempted afterwards, in both of their ways.
  EXPECT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "bk6", kPcfVector, &info, 0x1023, ""), 4u);
  EXPECT_EQ(messages(),
            (Messages{{0, "Get TASKEL die information from DEV"},
                      {1, "SOF Reader is not available to get the TASKEL die information from DEV (need part name)"},
                      {1, "External part name is not available to get the TASKEL die information from DEV"},
                      {0, "Get TASKEL die information from SOF option"},
                      {1, "SOF Reader is not available to get the TASKEL die information from SOF option"},
                      {0, "Get TASKEL die information from SOF data"},
                      {1, "SOF Reader is not available to get the TASKEL die information from SOF data"},
                      {1, "SOF Reader is not available to get the UIB die information from SOF data"},
                      {1, "External part name is not available to get the UIB die information from DEV"}}));
  // Step headings are indented one level, and the warnings under them are not.
  for (const auto& r : capture().records()) EXPECT_EQ(r.indentation, r.kind == 0 ? 1u : 0u) << r.text;
  // The PCF vector: row 0 generator type 1, row 1 type 3 (taskel2e, the first
  // such row), row 2 type 4.
  for (uint32_t x = 0; x < 2; ++x) {
    expect_tile(info, x, 0, kT1A);
    expect_tile(info, x, 1, kT2eA);
    expect_tile(info, x, 2, kT3A);
  }
  EXPECT_EQ(bytes_of(info.compatible_id_value), (Bytes{0x01, 0x10, 0x50, 0x00, 0x01, 0x10, 0x50, 0x00, 0, 0, 0, 0}));

  // Clearing the capture leaves only this call's records. Word 0x0011 tries the image data alone
  // and, when it fails, still falls back to the PCF with result 4.
  capture().clear();
  EXPECT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "bk6", kPcfVector, &info, 0x0011, ""), 4u);
  EXPECT_EQ(messages(), (Messages{{0, "Get TASKEL die information from SOF data"},
                                  {1, "SOF Reader is not available to get the TASKEL die information from SOF data"},
                                  {1, "SOF Reader is not available to get the UIB die information from SOF data"},
                                  {1, "External part name is not available to get the UIB die information from DEV"}}));
}

TEST_F(DieSourceTest, RetryFromTheDatabaseWithAnExternalPartName) {
  VELMAR_BRASKEL_DIE_INFO info;
  // With no reader, the external part name feeds the database source, which the word tries first;
  // the result 2 marks it. The UIB dies come from the same part.
  EXPECT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "BK4", kPcfVector, &info, 0x1023, "BK4SAMPLE-F1"), 2u);
  expect_tile(info, 1, 1, kJxrA);
  EXPECT_EQ(info.uib_die[1][0].variant, 10u);
  // Tiles packed through the BK4 remap, the two HBM dies at x0y0 and x1y0.
  EXPECT_EQ(bytes_of(info.compatible_id_value),
            (Bytes{0x01, 0x10, 0x50, 0x00, 0x01, 0x0C, 0xA1, 0x00, 0x15, 0x00, 0x54, 0x00}));
  EXPECT_EQ(bytes_of(info.compatible_id_mask),
            (Bytes{0xCF, 0x3F, 0xFF, 0xFC, 0xCF, 0x3F, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(DieSourceTest, RetryFromOptionsThenDataThenDatabase) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  // No sectors and no tile data: the options warn, the data finds nothing, the database answers.
  SofReaderDouble reader("BK4SAMPLE-F1");
  VELMAR_BRASKEL_DIE_INFO info;
  // Word 0x2103 tries the options, then the data, then the database, which answers with 2. For
  // device "bk4" the database grid is remapped, swapping rows 1 and 2 in both columns, with one
  // warning for each moved location.
  EXPECT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(&reader, "bk4", kPcfVector, &info, 0x2103, "IGNORED"), 2u);
  EXPECT_EQ(messages(), (Messages{{0, "Get TASKEL die information from SOF option"},
                                  {1, "SOF Option is not available or there is no sectors to get the die information"},
                                  {0, "Get TASKEL die information from SOF data"},
                                  {0, "Get TASKEL die information from DEV"},
                                  {1, "Remap taskel DEV location x0y1 to x0y2"},
                                  {1, "Remap taskel DEV location x0y2 to x0y1"},
                                  {1, "Remap taskel DEV location x1y1 to x1y2"},
                                  {1, "Remap taskel DEV location x1y2 to x1y1"}}));
  EXPECT_EQ(bytes_of(info.compatible_id_value),
            (Bytes{0x01, 0x10, 0x50, 0x00, 0x01, 0x0C, 0xA1, 0x00, 0x15, 0x00, 0x54, 0x00}));

  // Tile data of the image ("N/A" names no tile); the UIB dies still come from the reader's part.
  reader.has_options = false;
  reader.tiles[{1, 2}] = "z1330c";
  reader.tiles[{0, 0}] = "N/A";
  EXPECT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(&reader, "bk6", kPcfVector, &info, 0x2103, ""), 1u);
  expect_tile(info, 1, 2, {3, 2, 13302, 2, 975, 1, 1});
  // "N/A" leaves the whole record zero, mask included, unlike a sector without a tile die in
  // OptionsSource.
  expect_tile(info, 0, 0, {0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(info.uib_die[0][0].variant, 10u);

  // An unknown type name in the tile data is fatal. The error only surfaces with stand-alone mode
  // off, which is set inside the lambda, and word 0x0011 reads the tile data alone.
  reader.tiles[{0, 1}] = "Z0000A";
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_SETTING_MGR::set_standalone_exe(false);
              VELMAR_COMMON_DEV::retry_to_get_die_info(&reader, "bk6", kPcfVector, &info, 0x0011, "");
            }),
            "Part BK4SAMPLE-F1 has unsupported taskel type Z0000A");
}

TEST_F(DieSourceTest, OptionsSource) {
  SofReaderDouble reader("BK4SAMPLE-F1");
  reader.add_sector(0, 5, 9);  // a core sector, not looked at
  // The arguments are the sector type, then x0 as the row and x1 as the column (see the faults
  // below), so this sector fills record [1][2]. Its state 1 and compatibility 0 appear unchanged
  // in the expected tile.
  PB::OPTIONS_SECTOR* tile = reader.add_sector(1, 2, 1);
  tile->set_taskel_present(true);
  tile->set_taskel_type("Z1340B");
  tile->set_taskel_state(1);
  tile->set_taskel_compatibility(0);
  reader.add_sector(1, 0, 0);  // a tile sector without a tile die
  // This sector sets no state, so record [0][1] ends with state 0 and compatibility 1.
  tile = reader.add_sector(1, 1, 0);
  tile->set_taskel_present(true);
  tile->set_taskel_type("z1330c");
  tile->set_taskel_compatibility(1);

  VELMAR_BRASKEL_DIE_INFO info;
  // Word 0x0001 reads only the options, which answer with result 0.
  EXPECT_EQ(VELMAR_COMMON_DEV::retry_to_get_die_info(&reader, "bk6", kPcfVector, &info, 0x0001, ""), 0u);
  expect_tile(info, 1, 2, {5, 4, 13401, 1, 975, 1, 0});
  // A tile sector without a tile die sets only the mask, 0x3FF, at [0][0].
  expect_tile(info, 0, 0, {0, 0, 0, 0, 0x3FF, 0, 0});
  expect_tile(info, 0, 1, {3, 2, 13302, 2, 975, 0, 1});
  // No sector names [1][0], so it keeps every field zero, including the mask.
  expect_tile(info, 1, 0, {0, 0, 0, 0, 0, 0, 0});

  // Two tile sectors are not a grid of 1, 3, 4 or 6 tiles.
  SofReaderDouble two("BK4SAMPLE-F1");
  two.add_sector(1, 0, 0);
  two.add_sector(1, 1, 0);
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::retry_to_get_die_info(&two, "bk4", kPcfVector, &info, 0x2103, "");
            }),
            "hssi_sector_size == 1 || hssi_sector_size == 3 || hssi_sector_size == 4 || hssi_sector_size == 6");

  // Each fault starts from one valid tile sector at column 1, row 0, with type Z1310A, and changes
  // one thing. The bounds cases show a grid of 2 columns by 3 rows.
  const struct {
    void (*edit)(PB::OPTIONS_SECTOR&);
    const char* text;
  } faults[] = {
      {[](PB::OPTIONS_SECTOR& s) { s.clear_x1(); }, "sector.has_type() && sector.has_x0() && sector.has_x1()"},
      {[](PB::OPTIONS_SECTOR& s) { s.set_x1(2); }, "sector.x1() < info->MAX_TASKEL_X"},
      {[](PB::OPTIONS_SECTOR& s) { s.set_x0(3); }, "sector.x0() < info->MAX_TASKEL_Y"},
      {[](PB::OPTIONS_SECTOR& s) { s.set_taskel_state(2); },
       "info->taskel_die[x][y].state == 0 || info->taskel_die[x][y].state == 1"},
      {[](PB::OPTIONS_SECTOR& s) { s.set_taskel_compatibility(2); },
       "info->taskel_die[x][y].compatibility == 0 || info->taskel_die[x][y].compatibility == 1"},
      {[](PB::OPTIONS_SECTOR& s) { s.set_taskel_type("Z0000A"); }, "Part BK4SAMPLE-F1 has unsupported taskel type Z0000A"},
  };
  for (const auto& f : faults) {
    // A new reader for each fault keeps the edits from piling up.
    SofReaderDouble one("BK4SAMPLE-F1");
    PB::OPTIONS_SECTOR* s = one.add_sector(1, 0, 1);
    s->set_taskel_present(true);
    s->set_taskel_type("Z1310A");
    f.edit(*s);
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_COMMON_DEV::retry_to_get_die_info(&one, "bk6", kPcfVector, &info, 0x0001, "");
              }),
              f.text);
  }
  // The reader's part name is required once a reader is there.
  SofReaderDouble nameless;
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::retry_to_get_die_info(&nameless, "bk6", kPcfVector, &info, 0x0001, "BK4SAMPLE-F1");
            }),
            "!part_name.empty()");
}

TEST_F(DieSourceTest, RetryWordsAndVectorsThatAreRefused) {
  // Assertion-test mode: warnings are printed in stand-alone mode, failures end nothing.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_test_assertion(true);
  VELMAR_BRASKEL_DIE_INFO info;
  // Each case should end in exactly the listed check. In the overflow case, 0xFFFFFFFF times
  // 0xFFFFFFFF wraps to 1 in 32 bits, and 2 + 1 would equal the vector size 3. A 2 by 3 vector
  // needs 2 + 6 = 8 entries, so 7 fails. The counts 3 and 4 step past the 2 by 3 grid.
  const struct {
    uint32_t retry;
    std::vector<uint32_t> vector;
    const char* text;
  } cases[] = {
      {0x0004, kPcfVector, "retry_count >= 1 && retry_count <= 3"},
      {0x0000, kPcfVector, "retry_count >= 1 && retry_count <= 3"},
      {0x0031, kPcfVector, "source < 3"},
      {0x0002, {2, 3, 0, 0, 0, 0, 0}, "DWORD(taskel_pcf_info.size()) == (2 + (taskel_pcf_info.at(0) * taskel_pcf_info.at(1)))"},
      // A product past 32 bits must not pass for a short vector.
      {0x0001, {0xFFFFFFFF, 0xFFFFFFFF, 0}, "DWORD(taskel_pcf_info.size()) == (2 + (taskel_pcf_info.at(0) * taskel_pcf_info.at(1)))"},
      {0x0001, {2}, "taskel_pcf_info.size() > 2"},
      {0x0001, {2, 3, 0, 0, 0, 0, 0, 7}, "i != M_VELMAR_TASKEL_INFO_MAP.end()"},
      {0x0001, {3, 2, 0, 0, 0, 0, 0, 0}, "x < info->MAX_TASKEL_X"},
      {0x0001, {1, 4, 0, 0, 0, 0}, "y < info->MAX_TASKEL_Y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "bk6", c.vector, &info, c.retry, "");
              }),
              c.text)
        << std::hex << c.retry;
  }
  // Clearing first shows that word 0x0112, which names source 1 twice, runs that source once and
  // prints its one warning before the repeat is refused.
  capture().clear();
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "bk6", kPcfVector, &info, 0x0112, "");
            }),
            "(tracking & 2) == 0");
  EXPECT_EQ(capture().texts(1),
            (std::vector<std::string>{"SOF Reader is not available to get the TASKEL die information from SOF data"}));
  // Both an empty device name and a null result pointer fail their preconditions before any source
  // is tried.
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "", kPcfVector, &info, 0x0001, "");
            }),
            "device_pcf.size()");
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_COMMON_DEV::retry_to_get_die_info(nullptr, "bk6", kPcfVector, nullptr, 0x0001, "");
            }),
            "info != NULL");
}

TEST_F(DieSourceTest, PartFlags) {
  const struct {
    const char* part;
    std::vector<std::string> flags;
  } cases[] = {
      {"BK4SAMPLE-F1", {"PART_HAS_UIB", "BK4_PART_HAS_UIB_HBM_REVA"}},
      {"BK4SAMPLE-S1", {"PART_IS_SOC"}},  // no UIB dies: its core has no HBM interface
      {"BK4SAMPLE-U1", {"PART_HAS_UIB", "PART_HAS_UIB_ASIC"}},
      {"BK4SAMPLE-H2", {"PART_HAS_UIB", "BK4_PART_HAS_UIB_HBM_REVB"}},
      {"HD1SAMPLE-E1S", {"PART_IS_SOC"}},
      {"HD1SAMPLE-E1", {}},
      {"NOPART", {}},
      {"BK_GENERIC", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> flags;
    // The flags are appended to the vector, which must be empty on entry, as the end of this test
    // checks. Unknown names add nothing and raise no error.
    VELMAR_COMMON_DEV::get_dev_part_info(c.part, flags);
    EXPECT_EQ(flags, c.flags) << c.part;
  }
  std::vector<std::string> filled = {"PART_IS_SOC"};
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_dev_part_info("BK4SAMPLE-F1", filled); }),
            "info.family_variant.size() == 0");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_dev_part_info("", filled); }), "!part_name.empty()");
}

}  // namespace
