// The generator as the assembler drives it: a CRAM group of two sectors
// whose descriptor the action-block reader accepts, whose channel data is
// the sector data handed in, and whose bytes do not depend on the thread count.
#include <gtest/gtest.h>

#include <thread>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_fbgen_thread_mgr.h"

namespace {

using velmar_test::make_argument;
using velmar_test::TestAssembler;

class GeneratorGroupTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
};

struct GroupOutput {
  std::vector<uint8_t> descriptor;
  std::vector<uint8_t> channel[2];
};

std::vector<uint8_t> sector_data(uint32_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
  return data;
}

// BK4 sector (0, 0) is of kind "cl" (64 frames of 1024 bits: 8192 bytes),
// sector (1, 0) of kind "f1" (96 frames: 12288 bytes); the first goes to
// DC0, the second to DC1.
GroupOutput run_cram_group(uint32_t thread_count, const std::vector<uint8_t>& west, const std::vector<uint8_t>& east) {
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  assembler.resolve_sdm_feature(nullptr);
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  assembler.create_generator(factory.get(), true);
  FBGEN_IGEN* generator = assembler.get_generator();
  FBGEN_IBLOCK* sectors[2] = {generator->get_sector_block("SECTOR_ARRAY", 0, 0),
                              generator->get_sector_block("SECTOR_ARRAY", 1, 0)};
  const std::vector<uint8_t>* data[2] = {&west, &east};
  VELMAR_FBGEN_THREAD_MGR queue;
  for (int i = 0; i < 2; ++i) {
    FBGEN_IBLOCK* cram = sectors[i]->get_owner()->get_block("CRAM", 0);
    cram->set_data(VELMAR_FAMILY_VAR1::convert_data_name_to_type("CRAM"), data[i]->data(),
                   static_cast<uint32_t>(data[i]->size() * 8), nullptr);
    if (thread_count > 1) queue.add_block(i == 0 ? "SECTOR_cl" : "SECTOR_f1", cram);
  }
  if (thread_count > 1) queue.run_blocks(thread_count);
  generator->process_all_blocks();
  std::unique_ptr<FBGEN_IGROUP> group(generator->create_group());
  group->set_name("CRAM", "");
  group->add_direction_block(sectors[0], 0);
  group->add_direction_block(sectors[1], 1);
  if (thread_count > 1) {
    std::thread worker([&] { group->collect(true); });
    worker.join();
  } else {
    group->collect(false);
  }
  GroupOutput out;
  out.descriptor.resize(group->get_descriptor_size());
  group->copy_descriptor(out.descriptor.data(), static_cast<uint32_t>(out.descriptor.size()));
  for (uint32_t channel = 0; channel < 2; ++channel) {
    out.channel[channel].resize(group->get_channel_data_size(channel));
    group->copy_channel_data(out.channel[channel].data(), static_cast<uint32_t>(out.channel[channel].size()), channel);
  }
  return out;
}

uint32_t word(const std::vector<uint8_t>& bytes, uint32_t offset) { return get_dword(bytes.data() + offset); }

TEST_F(GeneratorGroupTest, CramGroupOfTwoSectors) {
  const std::vector<uint8_t> west = sector_data(8192, 1);
  const std::vector<uint8_t> east = sector_data(12288, 2);
  const GroupOutput one = run_cram_group(1, west, east);

  // Channel data: the sector data as handed in.
  EXPECT_EQ(one.channel[0], west);
  EXPECT_EQ(one.channel[1], east);

  // The descriptor, word by word: one SECTOR_GROUP_ACTION of 236 bytes.
  ASSERT_EQ(one.descriptor.size(), 236u);
  EXPECT_EQ(word(one.descriptor, 0), 23u);     // SECTOR_GROUP_ACTION
  EXPECT_EQ(word(one.descriptor, 4), 236u);    // size
  EXPECT_EQ(word(one.descriptor, 8), 5u);      // blocks: DC0 8 KB, DC1 12 KB interleaved
  EXPECT_EQ(word(one.descriptor, 12), 2u);     // sectors
  EXPECT_EQ(word(one.descriptor, 20), 0u);     // no AES fields yet
  EXPECT_EQ(word(one.descriptor, 24), 1u);     // DC0: one thread
  EXPECT_EQ(word(one.descriptor, 28), 1u);     //      one user template
  EXPECT_EQ(word(one.descriptor, 36), 8192u);  //      bytes
  EXPECT_EQ(word(one.descriptor, 104 + 8), 65536u);  // bits of its first sector
  EXPECT_EQ(word(one.descriptor, 128), 1u);    // DC1: one thread
  EXPECT_EQ(word(one.descriptor, 140), 12288u);
  EXPECT_EQ(word(one.descriptor, 208), 1u);    // first sector x
  EXPECT_EQ(word(one.descriptor, 232), 0x1Au);  // routing: DC0, DC1, DC0, DC1, DC1

  // The action-block reader accepts it: the two AES places behind each
  // channel's templates, 16 bytes each to come, and no map growth for 5 blocks.
  std::vector<uint8_t> copy = one.descriptor;
  VELMAR_BITSTREAM_BLOCK block(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, static_cast<uint32_t>(copy.size()),
                               copy.data(), false, "");
  std::vector<VELMAR_BITSTREAM_AES_INFO> records;
  EXPECT_EQ(VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, true, &records), 32u);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].data_type, 13u);
  EXPECT_FALSE(records[0].aes);
  EXPECT_EQ(records[0].block_count, 5u);
  EXPECT_EQ(records[0].offset, (std::vector<uint32_t>{128, 232}));
  EXPECT_EQ(records[0].action_code, 23u);

  // The same bytes with 8 threads.
  const GroupOutput eight = run_cram_group(8, west, east);
  EXPECT_EQ(eight.descriptor, one.descriptor);
  EXPECT_EQ(eight.channel[0], one.channel[0]);
  EXPECT_EQ(eight.channel[1], one.channel[1]);
}

}  // namespace
