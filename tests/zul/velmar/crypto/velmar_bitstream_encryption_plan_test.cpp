// The plan of an encryption: the sector groups that key update cannot grow,
// as the walk over a plain bitstream finds them before anything runs,
// checked against the engine's own region step on the same bitstream; the
// words of the refusal; and what the walk leaves to the engine.
#include "encryption_engine_test_support.h"

namespace {

using namespace engine_test;

constexpr uint32_t DC0_CONFIG = VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK;
constexpr uint32_t DC1_CONFIG = VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK;
using Records = std::vector<VELMAR_ENCRYPTION_DATA_INFO>;

// One section's records as the assembler hands them over: its mark, then its streams.
Records section_records(const std::vector<std::pair<uint32_t, uint32_t>>& streams) {
  Records out{{VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
  for (const auto& [type, blocks] : streams) out.emplace_back(type, blocks * 4096);
  return out;
}

// The number "velmar dump" gives the n-th ordinary action block (from 0).
uint64_t action_block_number(const bitstream_builder::built& built, size_t n) {
  for (const bitstream_builder::block_place& place : built.blocks) {
    if (place.type != VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) continue;
    if (n-- == 0) return place.offset / 4096;
  }
  ADD_FAILURE() << "no such action block";
  return 0;
}

// `fits` 0: no ratio fits every group.
std::string refusal(const std::string& section, uint32_t ratio, uint64_t block, uint32_t count, uint32_t fits) {
  return "section " + section + " cannot take key update at update ratio " + std::to_string(ratio) +
         ": its sector group at byte 0 of action block #" + std::to_string(block) +
         " (numbered from 0 as velmar dump numbers blocks) has " + std::to_string(count) +
         " data blocks, and key update at that ratio grows them by more than the one route-bitmap word per "
         "direction that the group's action can take; " +
         (fits == 0 ? "no update ratio fits every sector group but 0 (no key update)"
                    : "the smallest update ratio that fits every sector group is " + std::to_string(fits));
}

class Plan : public EngineTest {
 protected:
  // The walk's verdict on a plain bitstream, read back as the check of
  // VELMAR_MGR::encrypt_bitstream reads it (hash blocks kept).
  std::string walk(const Bytes& image, uint32_t ratio, const Records* records) {
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    VELMAR_BITSTREAM_INFO info;
    ZUL_COMMON_XML_ENUM hash{};
    std::string verdict;
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(image.data(), static_cast<uint32_t>(image.size()),
                                                             "braskel", 1, blocks, info, hash, true, true);
                verdict = VELMAR_BITSTREAM_ENCRYPTION::check_sector_group_growth({&blocks}, ratio, records);
              }),
              "");
    for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
    return verdict;
  }
};

// A sector group's action can take one more route-bitmap word per direction.
// The walk refuses exactly the groups whose growth the engine's region step
// refuses, and those it passes encrypt and decrypt again.
TEST_F(Plan, TheWalkRefusesWhatTheEnginesRegionStepRefuses) {
  const struct {
    const char* what;
    std::string description;
    std::vector<std::pair<uint32_t, uint32_t>> streams;  // (type, blocks) in the engine's order
    uint32_t ratio;
    bool fits;
  } cases[] = {
      {"64 blocks both ways: 2 words to 3, then 4", "config dc01 64", {{DC0_CONFIG, 32}, {DC1_CONFIG, 32}}, 1, true},
      {"130 blocks both ways: 5 words to 7", "config dc01 130", {{DC0_CONFIG, 65}, {DC1_CONFIG, 65}}, 1, false},
      {"the same a third longer", "config dc01 130", {{DC0_CONFIG, 65}, {DC1_CONFIG, 65}}, 3, true},
      {"48 blocks one way: twice as long, 2 words to 3", "config dc0 48", {{DC0_CONFIG, 48}}, 1, true},
      {"49 blocks one way: 2 words to 4", "config dc0 49", {{DC0_CONFIG, 49}}, 1, false},
      {"49 blocks a third longer", "config dc0 49", {{DC0_CONFIG, 49}}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes plain = bitstream_builder::build("section CORE\n" + c.description + "\n").bytes;
    Records records = section_records(c.streams);
    const std::string verdict = walk(plain, c.ratio, &records);
    EXPECT_EQ(verdict.empty(), c.fits) << verdict;
    const RunResult encrypted = run(plain, "RANDOM", 2, c.ratio, 1, &records);
    EXPECT_EQ(encrypted.error, c.fits ? "" : "extra_routing == 0 || extra_routing == 4");
    if (!c.fits) continue;
    const Bytes image = image_of(encrypted.blocks);
    EXPECT_EQ(analyze(image), "");
    EXPECT_EQ(run(image, "RANDOM", 0, 0, 2).error, "");
  }
}

// The refusal names the section, where "velmar dump" shows the group, its
// block count and the smallest ratio that fits every group: the group named
// is the one that needs the largest ratio, whichever section holds it.
TEST_F(Plan, TheRefusalNamesTheGroupThatNeedsTheLargestRatio) {
  const bitstream_builder::built one = bitstream_builder::build("section CORE\nconfig dc01 130\n");
  Records records = section_records({{DC0_CONFIG, 65}, {DC1_CONFIG, 65}});
  EXPECT_EQ(walk(one.bytes, 1, &records), refusal("CORE", 1, action_block_number(one, 0), 130, 3));

  // 64 blocks one way fit from ratio 3 on, 200 from ratio 7 on.
  const bitstream_builder::built two =
      bitstream_builder::build("section CORE\nconfig dc0 40\nsection IO\nconfig dc0 64\nconfig dc0 200\n");
  Records both = section_records({{DC0_CONFIG, 40}});
  const Records io = section_records({{DC0_CONFIG, 64}, {DC0_CONFIG, 200}});
  both.insert(both.end(), io.begin(), io.end());
  EXPECT_EQ(walk(two.bytes, 1, &both), refusal("IO", 1, action_block_number(two, 2), 200, 7));
  EXPECT_EQ(walk(two.bytes, 3, &both), refusal("IO", 3, action_block_number(two, 2), 200, 7));
  EXPECT_EQ(walk(two.bytes, 7, &both), "");

  // Past what any ratio can take: only key update off fits, and such a
  // group (from 8,192 blocks one way) is the one named.
  VELMAR_BITSTREAM_ENCRYPTION::sector_group_streams huge;
  huge.block_count = huge.dc0_blocks = 20000;
  huge.dc0_size = 20000 * 4096;
  EXPECT_FALSE(VELMAR_BITSTREAM_ENCRYPTION::sector_group_fits(huge, 255));
  EXPECT_TRUE(VELMAR_BITSTREAM_ENCRYPTION::sector_group_fits(huge, 0));
  EXPECT_EQ(VELMAR_BITSTREAM_ENCRYPTION::smallest_fitting_update_ratio(huge), 0u);
  const bitstream_builder::built none = bitstream_builder::build("section CORE\nconfig dc0 200\nconfig dc0 8192\n");
  Records beside = section_records({{DC0_CONFIG, 200}, {DC0_CONFIG, 8192}});
  EXPECT_EQ(walk(none.bytes, 1, &beside), refusal("CORE", 1, action_block_number(none, 1), 8192, 0));
}

// Each direction is planned there and back: a group whose encryption grows
// its bitmap by at most a word per direction may shrink by more on the way
// back. One block on DC0 and 63 on DC1 at ratio 1: 64 blocks grow to 65,
// then 128 (2 words to 3, then 4), and shrink to 127, then 64 (4 words to
// 2). The engine's region step encrypts that group and cannot decrypt it;
// at ratio 3, the smallest that fits, it does both.
TEST_F(Plan, AGroupFitsOnlyWhenItsDecryptionFitsToo) {
  VELMAR_BITSTREAM_ENCRYPTION::sector_group_streams group;
  group.block_count = 64;
  group.dc0_blocks = 1;
  group.dc0_size = 4096;
  group.dc1_blocks = 63;
  group.dc1_size = 63 * 4096;
  EXPECT_EQ(VELMAR_BITSTREAM_ENCRYPTION::smallest_fitting_update_ratio(group), 3u);

  std::vector<bool> map(64, true);
  map[0] = false;
  std::vector<uint32_t> types(64, DC1_CONFIG);
  types[0] = DC0_CONFIG;
  const Bytes action = sector_group(64, true, true, map);
  const std::vector<Block> data = data_blocks(types);
  const Bytes warm_up = bitstream_builder::build("section CORE").bytes;
  for (uint32_t ratio : {1u, 3u}) {
    SCOPED_TRACE("update ratio " + std::to_string(ratio));
    const bool fits = VELMAR_BITSTREAM_ENCRYPTION::sector_group_fits(group, ratio);
    EXPECT_EQ(fits, ratio == 3);
    Records records = {{DC0_CONFIG, 4096}, {DC1_CONFIG, 63 * 4096}};
    const auto encrypted = velmar_encryption_access::region(warm_up, action, data, ratio, &records);
    ASSERT_EQ(encrypted.error, "");
    const auto decrypted =
        velmar_encryption_access::region(warm_up, encrypted.action, encrypted.blocks, ratio, nullptr, &encrypted.keys);
    EXPECT_EQ(decrypted.error, fits ? "" : "extra_routing == 0 || extra_routing == 4");
  }
}

// What the walk cannot match to records it passes over, so that the engine
// names the fault in its own words; without key update nothing grows.
TEST_F(Plan, TheWalkLeavesUnmatchedStreamsToTheEngine) {
  const Bytes plain = bitstream_builder::build("section CORE\nconfig dc01 130\n").bytes;
  Records right = section_records({{DC0_CONFIG, 65}, {DC1_CONFIG, 65}});
  Records other_channel = section_records({{DC1_CONFIG, 65}, {DC0_CONFIG, 65}});
  Records no_mark(right.begin() + 1, right.end());
  EXPECT_EQ(walk(plain, 0, &right), "");
  EXPECT_EQ(walk(plain, 1, &other_channel), "");
  EXPECT_EQ(walk(plain, 1, &no_mark), "");
  // Its own data-info blocks, of which the builder makes none.
  EXPECT_EQ(walk(plain, 1, nullptr), "");
  EXPECT_EQ(run(plain, "RANDOM", 2, 1, 1, &other_channel).error.rfind("(data_type == VELMAR_BITSTREAM_CONFIG_DATA", 0),
            0u);
}

}  // namespace
