// Die grids: records, life cycle (deep copies, release, tracker), and the
// packing of a braskel grid into its 96-bit compatibility ids and masks,
// checked against bytes written out here.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "velmar/device/velmar_common_dev.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Bytes = std::array<uint8_t, 12>;

class DieInfoTest : public velmar_test::VelmarTest {};

// Copies the 12 bytes behind p into an array, so that two grids' packed ids are compared by
// content and not by pointer; p must hold at least 12 bytes, which is MAX_BYTE of a braskel grid.
Bytes bytes_of(const uint8_t* p) {
  Bytes b{};
  std::memcpy(b.data(), p, b.size());
  return b;
}

// Sets only type, revision and mask, so pof_id keeps what the grid already held, which is zero in
// a fresh braskel grid.
void set_tile(VELMAR_DIE_INFO& info, uint32_t x, uint32_t y, uint32_t type, uint32_t revision, uint32_t mask) {
  info.taskel_die[x][y].type = type;
  info.taskel_die[x][y].revision = revision;
  info.taskel_die[x][y].mask = mask;
}

void set_uib(VELMAR_DIE_INFO& info, uint32_t x, uint32_t y, uint32_t type, uint32_t density, uint32_t mfg_id,
             uint32_t revision, uint32_t mask) {
  VELMAR_UIB_DIE_INFO& die = info.uib_die[x][y];
  die.type = type;
  die.density = density;
  die.mfg_id = mfg_id;
  die.revision = revision;
  die.mask = mask;
}

// Every field set, so that each of the 96 bits is checked. Tile ids by
// record: x0 {0x001, 0x044, 0x085}, x1 {0x003, 0x00A, 0x081}; UIB ids x0y0
// 0x015, x0y1 0x002, x1y0 0x000, x1y1 0x159 (its four pieces all differ).
void fill_full_grid(VELMAR_DIE_INFO& info) {
  // A tile's id is type in bits 0-3, pof_id in bits 4-5 and revision in bits 6-9: type 4 with
  // revision 1 gives 0x004 | 1 << 6 = 0x044. Mask 0x3CF leaves out the pof_id bits.
  set_tile(info, 0, 0, 1, 0, 0x3CF);
  set_tile(info, 0, 1, 4, 1, 0x3CF);
  set_tile(info, 0, 2, 5, 2, 0x3CF);
  set_tile(info, 1, 0, 3, 0, 0x3CF);
  set_tile(info, 1, 1, 10, 0, 0x3CF);
  // Mask 0 still packs this tile's id 0x081 into the value bytes; only its mask bits stay clear.
  set_tile(info, 1, 2, 1, 2, 0x000);
  // A UIB id is type in bits 0-1, density in 2-3, mfg_id in 4-6 and revision in 7-8: 1 | 1 << 2 |
  // 1 << 4 = 0x015.
  set_uib(info, 0, 0, 1, 1, 1, 0, 0x1FF);
  set_uib(info, 0, 1, 2, 0, 0, 0, 0x1FF);
  set_uib(info, 1, 0, 0, 0, 0, 0, 0x0AB);
  set_uib(info, 1, 1, 1, 2, 5, 2, 0x1FF);
}

TEST_F(DieInfoTest, NewBraskelGridIsEmpty) {
  VELMAR_BRASKEL_DIE_INFO info;
  EXPECT_EQ(info.MAX_TASKEL_X, 2u);
  EXPECT_EQ(info.MAX_TASKEL_Y, 3u);
  EXPECT_EQ(info.MAX_UIB_X, 2u);
  EXPECT_EQ(info.MAX_UIB_Y, 2u);
  EXPECT_EQ(info.MAX_BYTE, 12u);
  EXPECT_EQ(info.NAME, "BRASKEL");
  VELMAR_TASKEL_DIE_INFO zero_tile{};
  VELMAR_UIB_DIE_INFO zero_uib{};
  for (uint32_t x = 0; x < 2; ++x) {
    for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(&info.taskel_die[x][y], &zero_tile, sizeof(zero_tile)), 0);
    for (uint32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(&info.uib_die[x][y], &zero_uib, sizeof(zero_uib)), 0);
  }
  EXPECT_EQ(bytes_of(info.compatible_id_value), Bytes{});
  EXPECT_EQ(bytes_of(info.compatible_id_mask), Bytes{});
  // The default grid is the braskel grid.
  VELMAR_DIE_INFO plain;
  // check_same raises an internal error on the first dimension or name that differs, so passing
  // shows the default constructor builds the 2x3 tile, 2x2 UIB, 12-byte "BRASKEL" grid.
  plain.check_same(info);
}

TEST_F(DieInfoTest, SizedConstructorRefusesEmptyDimensionsAndAllocatesNothing) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  VELMAR_SETTING_MGR::set_test_assertion(true);  // keep the tracker's list to count it
  const std::string text =
      "MAX_TASKEL_X > 0 && MAX_TASKEL_Y > 0 && MAX_UIB_X > 0 && MAX_UIB_Y > 0 && MAX_BYTE > 0 && !NAME.empty()";
  // Each case breaks exactly one condition, yet all six report the same text: the whole condition
  // is checked at once.
  const struct {
    uint32_t tx, ty, ux, uy, bytes;
    const char* name;
  } cases[] = {{0, 3, 2, 2, 12, "G"}, {2, 0, 2, 2, 12, "G"}, {2, 3, 0, 2, 12, "G"},
               {2, 3, 2, 0, 12, "G"}, {2, 3, 2, 2, 0, "G"},  {2, 3, 2, 2, 12, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(internal_error_of([&] { VELMAR_DIE_INFO info(c.tx, c.ty, c.ux, c.uy, c.bytes, c.name); }), text);
    // A refused constructor leaves no tracked block behind.
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  }
  {
    VELMAR_DIE_INFO info(1, 1, 1, 1, 4, "G");
    // A 1x1 grid still needs the same six blocks; they are all freed when it leaves scope.
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 6u);  // two row arrays, two rows, two byte arrays
  }
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(DieInfoTest, CopiesAreDeepAndReleaseIsFinal) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  VELMAR_BRASKEL_DIE_INFO original;
  fill_full_grid(original);
  // Packs the ids so that the byte arrays hold nonzero bytes before they are copied.
  VELMAR_COMMON_DEV::assign_die_info("bk4", &original, false);

  VELMAR_BRASKEL_DIE_INFO copy(original);
  // Different row and byte-array pointers show that the copy made its own allocations.
  EXPECT_NE(copy.taskel_die, original.taskel_die);
  EXPECT_NE(copy.taskel_die[1], original.taskel_die[1]);
  EXPECT_NE(copy.compatible_id_value, original.compatible_id_value);
  EXPECT_EQ(copy.taskel_die[0][2].type, 5u);
  EXPECT_EQ(copy.uib_die[1][1].mfg_id, 5u);
  EXPECT_EQ(bytes_of(copy.compatible_id_value), bytes_of(original.compatible_id_value));
  EXPECT_EQ(bytes_of(copy.compatible_id_mask), bytes_of(original.compatible_id_mask));
  copy.taskel_die[0][2].type = 7;
  EXPECT_EQ(original.taskel_die[0][2].type, 5u);

  // Assignment takes the other grid's dimensions.
  VELMAR_DIE_INFO small(1, 1, 1, 1, 4, "OTHER");
  // Assignment accepts a source of other dimensions and takes its size and name, unlike copy_from.
  small = original;
  small.check_same(original);
  EXPECT_EQ(small.taskel_die[1][2].revision, 2u);
  EXPECT_EQ(bytes_of(small.compatible_id_mask), bytes_of(original.compatible_id_mask));

  VELMAR_BRASKEL_DIE_INFO fresh;
  fresh.copy_from(copy);
  EXPECT_EQ(fresh.taskel_die[0][2].type, 7u);
  const size_t before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  fresh.release();
  // A braskel grid has 8 blocks: two row arrays, two tile rows, two UIB rows and two byte arrays.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before - 8);
  EXPECT_EQ(fresh.taskel_die, nullptr);
  EXPECT_EQ(fresh.uib_die, nullptr);
  EXPECT_EQ(fresh.compatible_id_value, nullptr);
  EXPECT_EQ(fresh.compatible_id_mask, nullptr);
  EXPECT_TRUE(fresh.NAME.empty());
  // The second release must do nothing, since the destructor runs release a third time.
  fresh.release();  // and once more from the destructor
}

TEST_F(DieInfoTest, CopyFromNeedsTheSameDimensions) {
  VELMAR_BRASKEL_DIE_INFO braskel;
  VELMAR_DIE_INFO other_size(1, 1, 1, 1, 4, "OTHER");
  // Dimensions are compared before any data is copied, so the message names the first differing
  // one.
  EXPECT_EQ(internal_error_of([&] { other_size.copy_from(braskel); }), "MAX_TASKEL_X: 1 vs 2");
  braskel.release();
  // release emptied NAME, so assigning from a released grid is refused on that check.
  EXPECT_EQ(internal_error_of([&] { other_size = braskel; }), "!other.NAME.empty()");
}

TEST_F(DieInfoTest, GridOutlivesTheTrackerFreeingItsBlocks) {
  // An internal error frees every tracked block; a grid still alive must not
  // touch or free its arrays again (checked under the address sanitizer).
  VELMAR_SETTING_MGR::set_memory_track(true);
  // Allocated with the zero tag and handed to the tracker, so the internal error below frees it
  // along with every other tracked block.
  auto* heap = new (VELMAR_ZERO_TAG{}) VELMAR_BRASKEL_DIE_INFO();
  VELMAR_TRACK(heap);
  VELMAR_BRASKEL_DIE_INFO on_stack;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::assign_die_info("", &on_stack, false); }),
            "device_pcf.size()");
  // Nothing stays tracked after the error, and on_stack's destructor then runs over arrays that
  // are already freed.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

TEST_F(DieInfoTest, CheckSameNamesTheFirstDifference) {
  VELMAR_BRASKEL_DIE_INFO braskel;
  const struct {
    uint32_t tx, ty, ux, uy, bytes;
    const char* name;
    const char* text;
  } cases[] = {
      {3, 3, 2, 2, 12, "BRASKEL", "MAX_TASKEL_X: 3 vs 2"}, {2, 2, 2, 2, 12, "BRASKEL", "MAX_TASKEL_Y: 2 vs 3"},
      {2, 3, 1, 2, 12, "BRASKEL", "MAX_UIB_X: 1 vs 2"},    {2, 3, 2, 3, 12, "BRASKEL", "MAX_UIB_Y: 3 vs 2"},
      {2, 3, 2, 2, 16, "BRASKEL", "MAX_BYTE: 16 vs 12"},   {2, 3, 2, 2, 12, "braskel", "NAME: braskel vs BRASKEL"},
  };
  for (const auto& c : cases) {
    VELMAR_DIE_INFO info(c.tx, c.ty, c.ux, c.uy, c.bytes, c.name);
    EXPECT_EQ(internal_error_of([&] { info.check_same(braskel); }), c.text);
  }
}

TEST_F(DieInfoTest, CompatibilityIdsOfSingleDies) {
  VELMAR_TASKEL_DIE_INFO tile{};
  tile.type = 0xF;
  tile.pof_id = 3;
  tile.revision = 0xF;
  tile.mask = 0x3FF;
  EXPECT_EQ(tile.get_compat_id(), 0x3FFu);
  tile.pof_id = 1;
  tile.revision = 2;
  tile.type = 4;
  // 4 | 1 << 4 | 2 << 6 = 0x094.
  EXPECT_EQ(tile.get_compat_id(), 0x094u);

  VELMAR_UIB_DIE_INFO uib{};
  uib.type = 1;
  uib.density = 2;
  uib.mfg_id = 5;
  uib.revision = 2;
  uib.mask = 511;
  // 1 | 2 << 2 | 5 << 4 | 2 << 7 = 0x159, and every field stays within its width.
  EXPECT_EQ(uib.get_compat_id(), 0x159u);

  // Field checks run in order and name the field.
  const struct {
    VELMAR_TASKEL_DIE_INFO die;
    const char* text;
  } tiles[] = {{{16, 0, 4, 16, 1024, 0, 0, 0}, "type < 16"},
               {{0, 0, 4, 16, 1024, 0, 0, 0}, "pof_id < 4"},
               {{0, 0, 0, 16, 1024, 0, 0, 0}, "revision < 16"},
               {{0, 0, 0, 0, 1024, 0, 0, 0}, "mask < 1024"}};
  for (const auto& c : tiles) EXPECT_EQ(internal_error_of([&] { c.die.get_compat_id(); }), c.text);
  const struct {
    VELMAR_UIB_DIE_INFO die;
    const char* text;
  } uibs[] = {{{4, 4, 8, 4, 512, 0}, "type < 4"},
              {{0, 4, 8, 4, 512, 0}, "density < 4"},
              {{0, 0, 8, 4, 512, 0}, "mfg_id < 8"},
              {{0, 0, 0, 4, 512, 0}, "revision < 4"},
              {{0, 0, 0, 0, 512, 0}, "mask < 512"}};
  for (const auto& c : uibs) EXPECT_EQ(internal_error_of([&] { c.die.get_compat_id(); }), c.text);
}

TEST_F(DieInfoTest, PackingPutsEveryFieldAtItsBits) {
  const struct {
    const char* what;
    void (*fill)(VELMAR_DIE_INFO&);
    const char* device_pcf;
    Bytes value;
    Bytes mask;
  } cases[] = {
      {"all zero", [](VELMAR_DIE_INFO&) {}, "bk_minichip", Bytes{}, Bytes{}},
      // type 5, revision 1 at x1y2: id 0x045 at bits 52-61.
      {"tile x1y2", [](VELMAR_DIE_INFO& i) { set_tile(i, 1, 2, 5, 1, 0x3CF); }, "bk_minichip",
       Bytes{0, 0, 0, 0, 0, 0, 0x50, 0x04, 0, 0, 0, 0}, Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3C, 0, 0, 0, 0}},
      // UIB x1y1 id 0x1FF: bits 30, 31, 62, 63 and 91 to 95.
      {"UIB x1y1 all ones", [](VELMAR_DIE_INFO& i) { set_uib(i, 1, 1, 3, 3, 7, 3, 0x1FF); }, "bk_minichip",
       Bytes{0, 0, 0, 0xC0, 0, 0, 0, 0xC0, 0, 0, 0, 0xF8}, Bytes{0, 0, 0, 0xC0, 0, 0, 0, 0xC0, 0, 0, 0, 0xF8}},
      {"full grid, no remap", fill_full_grid, "bk_minichip",
       Bytes{0x01, 0x10, 0x51, 0x88, 0x03, 0x28, 0x10, 0x88, 0x15, 0x04, 0x00, 0xA8},
       Bytes{0xCF, 0x3F, 0xFF, 0xFC, 0xCF, 0x3F, 0x0F, 0xC0, 0xFF, 0xFF, 0xAF, 0xFA}},
      // BK4 (any case): locations 1 and 2 of each column are served by each other's records.
      {"full grid, BK4 remap", fill_full_grid, "Bk4",
       Bytes{0x01, 0x14, 0x42, 0x84, 0x03, 0x04, 0xA2, 0x80, 0x15, 0x04, 0x00, 0xA8},
       Bytes{0xCF, 0x3F, 0xFF, 0xFC, 0xCF, 0x03, 0xF0, 0xFC, 0xFF, 0xFF, 0xAF, 0xFA}},
  };
  for (const auto& c : cases) {
    VELMAR_BRASKEL_DIE_INFO info;
    // Stale bits must be overwritten: every one of the 96 bits is written.
    std::memset(info.compatible_id_value, 0xFF, 12);
    std::memset(info.compatible_id_mask, 0xFF, 12);
    c.fill(info);
    // Rewrites both byte arrays from the records; the device PCF decides whether tile records
    // trade places before packing.
    VELMAR_COMMON_DEV::assign_die_info(c.device_pcf, &info, false);
    EXPECT_EQ(bytes_of(info.compatible_id_value), c.value) << c.what;
    EXPECT_EQ(bytes_of(info.compatible_id_mask), c.mask) << c.what;
  }
}

TEST_F(DieInfoTest, RemapWarningsInStandaloneMode) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_BRASKEL_DIE_INFO info;
  VELMAR_COMMON_DEV::assign_die_info("bk4", &info, true);
  // Each of the four swapped locations is reported once, in order of x, then y.
  EXPECT_EQ(capture().texts(1), (std::vector<std::string>{"Remap taskel DEV location x0y1 to x0y2",
                                                          "Remap taskel DEV location x0y2 to x0y1",
                                                          "Remap taskel DEV location x1y1 to x1y2",
                                                          "Remap taskel DEV location x1y2 to x1y1"}));
  capture().clear();
  VELMAR_COMMON_DEV::assign_die_info("bk4", &info, false);
  // No warning without the warn argument, nor for a device that does not remap.
  VELMAR_COMMON_DEV::assign_die_info("bk_minichip", &info, true);
  EXPECT_TRUE(capture().records().empty());
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  // Outside standalone mode the remap stays silent even with the warn argument set.
  VELMAR_COMMON_DEV::assign_die_info("bk4", &info, true);
  EXPECT_TRUE(capture().records().empty());
}

TEST_F(DieInfoTest, DeviceLocations) {
  const struct {
    const char* pcf;
    uint32_t x, y, dev_x, dev_y;
  } cases[] = {{"bk4", 0, 0, 0, 0}, {"BK4P", 0, 1, 0, 2}, {"bk2", 1, 2, 1, 1},
               {"bk6_4", 1, 1, 1, 2}, {"bk6", 1, 1, 1, 1}, {"bk4", 5, 7, 5, 7}};
  for (const auto& c : cases) {
    uint32_t dev_x = 99;
    uint32_t dev_y = 99;
    VELMAR_COMMON_DEV::get_taskel_dev_location(c.pcf, c.x, c.y, dev_x, dev_y, false);
    EXPECT_EQ(dev_x, c.dev_x) << c.pcf << " x" << c.x << "y" << c.y;
    EXPECT_EQ(dev_y, c.dev_y) << c.pcf << " x" << c.x << "y" << c.y;
  }
  uint32_t dev_x = 99;
  uint32_t dev_y = 99;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_taskel_dev_location("bk4", 256, 0, dev_x, dev_y, false); }),
            "x < 256 && y < 256");
  // A refused location leaves both outputs at their old values.
  EXPECT_EQ(dev_x, 99u);
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::get_taskel_dev_location("", 0, 0, dev_x, dev_y, false); }),
            "!device_pcf.empty()");
}

TEST_F(DieInfoTest, PackingRefusals) {
  VELMAR_DIE_INFO lower(2, 3, 2, 2, 12, "braskel");
  // The grid name must be exactly "BRASKEL": lower case is refused before the dimensions are
  // looked at.
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::assign_die_info("bk4", &lower, false); }),
            "Unsupported VELMAR_DIE_INFO for \"braskel\"");
  VELMAR_DIE_INFO narrow(2, 2, 2, 2, 12, "BRASKEL");
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::assign_die_info("bk4", &narrow, false); }),
            "MAX_TASKEL_Y: 2 vs 3");
  VELMAR_BRASKEL_DIE_INFO info;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::assign_die_info("", &info, false); }), "device_pcf.size()");
  // Each faulty field is put back before the next is set, so every call meets one range fault; the
  // fault is found whether it sits in a tile or a UIB record.
  info.taskel_die[1][0].mask = 1024;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::assign_die_info("bk4", &info, false); }), "mask < 1024");
  info.taskel_die[1][0].mask = 0;
  info.taskel_die[0][1].type = 16;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::assign_die_info("bk4", &info, false); }), "type < 16");
  info.taskel_die[0][1].type = 0;
  info.uib_die[0][1].mask = 512;
  EXPECT_EQ(internal_error_of([&] { VELMAR_COMMON_DEV::assign_die_info("bk4", &info, false); }), "mask < 512");
}

}  // namespace
