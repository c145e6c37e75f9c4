// Encrypted regions of actions and data blocks on hand-made action blocks:
// where the IVs go, how the action, its block count and route bitmap grow,
// what the region keys derive from, the room and data-info rules, and the
// way back by decryption.
#include "encryption_engine_test_support.h"

namespace {

using namespace engine_test;

Bytes slice(const Bytes& b, size_t at, size_t size) { return Bytes(b.begin() + at, b.begin() + at + size); }
uint32_t word(const Bytes& b, size_t at) { return ::bytes::load_u32(&b[at]); }

// Concatenates, in block order, the data of every block of one type, which is one channel's CTR
// stream across its blocks.
Bytes joined(const std::vector<Block>& blocks, uint32_t type) {
  Bytes out;
  for (const auto& b : blocks) {
    if (b.type == type) out.insert(out.end(), b.data.begin(), b.data.end());
  }
  return out;
}

constexpr uint32_t DC0_CONFIG = VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, DC1_CONFIG = VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK,
                   DC0_SETUP = VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, DC1_SETUP = VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
                   DC0_HPS = VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK;

// Each `region` call receives `warm_up`, a built one-section image whose section name ("CORE")
// appears in the derived region keys.
class RegionTest : public EngineTest {
 protected:
  Bytes warm_up = bitstream_builder::build("section CORE").bytes;
};

// The action fields are code, size 24, block count 2 and a 1 at word 20, which selects DC1. The IV
// goes at byte 24, growing the action to 40.
TEST_F(RegionTest, SetupRegionOnDc1TakesItsIvAtTheOneOffset) {
  const Bytes action = action_block({SETUP_DECOMP_ACTION, 24, 2, 1, 0, 0});
  const auto data = data_blocks({DC1_SETUP, DC1_SETUP});
  const auto r = velmar_encryption_access::region(warm_up, action, data);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_EQ(r.keys[0], derived("ACTION", "CORE", SETUP_DECOMP_ACTION, "", "DC1 #0"));
  EXPECT_EQ(word(r.action, 4), 40u);
  EXPECT_EQ(word(r.action, 8), 2u);
  EXPECT_EQ(word(r.action, 20), 1u);
  EXPECT_EQ(slice(r.action, 24, 16), r.ivs[0]);
  EXPECT_EQ(slice(r.action, 40, 4056), Bytes(4056, 0));
  ASSERT_EQ(types_of(r.blocks), (std::vector<uint32_t>{DC1_SETUP, DC1_SETUP}));
  EXPECT_EQ(engine_ctr(r.keys[0], r.ivs[0], joined(r.blocks, DC1_SETUP)), joined(data, DC1_SETUP));
}

// DC0's IV follows its template at 60 and DC1's follows at 112. Two IVs make the action 32 bytes
// longer, and the next action shifts by the same amount.
TEST_F(RegionTest, SectorGroupWithBothDirectionsInterleavesAndMovesLaterActions) {
  const Bytes action = sector_group(4, true, true, {false, true, false, true});
  const auto data = data_blocks({DC0_CONFIG, DC1_CONFIG, DC0_CONFIG, DC1_CONFIG});
  const auto r = velmar_encryption_access::region(warm_up, action, data);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.keys.size(), 2u);
  EXPECT_EQ(r.keys[0], derived("ACTION", "CORE", SECTOR_GROUP_ACTION, "", "DC0 #0"));
  EXPECT_EQ(r.keys[1], derived("ACTION", "CORE", SECTOR_GROUP_ACTION, "", "DC1 #0"));
  // DC0's IV after its template (60), DC1's after its own, 16 bytes further than analysed (96 + 16).
  EXPECT_EQ(slice(r.action, 60, 16), r.ivs[0]);
  EXPECT_EQ(slice(r.action, 112, 16), r.ivs[1]);
  EXPECT_EQ(word(r.action, 4), 100u + 32u);
  // The bitmap bits follow block order, with DC1 blocks set: map {0, 1, 0, 1} gives bits 1 and 3,
  // 0xA.
  EXPECT_EQ(word(r.action, 128), 0xAu);  // the bitmap: 0, 1, 0, 1
  EXPECT_EQ(slice(r.action, 132, 16), slice(action, 100, 16));  // the comment moved by 32
  EXPECT_EQ(types_of(r.blocks), (std::vector<uint32_t>{DC0_CONFIG, DC1_CONFIG, DC0_CONFIG, DC1_CONFIG}));
  EXPECT_EQ(engine_ctr(r.keys[0], r.ivs[0], joined(r.blocks, DC0_CONFIG)), joined(data, DC0_CONFIG));
  EXPECT_EQ(engine_ctr(r.keys[1], r.ivs[1], joined(r.blocks, DC1_CONFIG)), joined(data, DC1_CONFIG));
}

TEST_F(RegionTest, KeyUpdateThatAddsABlockWidensTheBitmap) {
  const Bytes action = sector_group(32, true, false, {});
  const auto data = data_blocks(std::vector<uint32_t>(32, DC0_CONFIG));
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> info = {{DC0_CONFIG, 32 * 4096}};
  // Ratio 255: a key after every 510 data blocks of 16 bytes, 16 keys in all.
  const auto r = velmar_encryption_access::region(warm_up, action, data, 255, &info);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(info.empty());
  // The inserted 32-byte keys push the DC0 stream past 32 * 4096 bytes, so a 33rd block is added.
  // 33 bits need a second bitmap word, and the action grows by 16 (IV) + 4 = 20.
  EXPECT_EQ(r.blocks.size(), 33u);
  EXPECT_EQ(word(r.action, 8), 33u);
  EXPECT_EQ(word(r.action, 4), word(action, 4) + 20);
  EXPECT_EQ(slice(r.action, word(action, 4) + 12, 8), Bytes(8, 0));  // two bitmap words, all DC0
  EXPECT_EQ(slice(r.action, word(action, 4) + 20, 16), slice(action, word(action, 4), 16));  // moved by 20
}

TEST_F(RegionTest, RegionsThatCannotTakeTheirIvOrDataInfoAreRefused) {
  // A comment action filling the block up to a non-zero last byte leaves no room.
  Bytes full = action_block({SETUP_DECOMP_ACTION, 24, 1, 0, 0, 0, COMMENT_ACTION, 4096 - 24});
  // A non-zero last byte means no free tail is left for the 16-byte IV.
  full[4095] = 1;
  EXPECT_EQ(velmar_encryption_access::region(warm_up, full, data_blocks({DC0_SETUP})).error,
            "block_addr[_4K_SIZE_ - i - 1] == 0");

  const Bytes setup = action_block({SETUP_DECOMP_ACTION, 24, 2, 0, 0, 0});
  const auto two = data_blocks({DC0_SETUP, DC0_SETUP});
  // 5000 bytes round up to 2 blocks, matching the two data blocks. 4000 rounds to 1 and is
  // refused.
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> fits = {{DC0_SETUP, 5000}};
  EXPECT_EQ(velmar_encryption_access::region(warm_up, setup, two, 1, &fits).error, "");
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> too_small = {{DC0_SETUP, 4000}};
  EXPECT_EQ(velmar_encryption_access::region(warm_up, setup, two, 1, &too_small).error,
            "((m_encryption_data_info->front().size + _4K_SIZE_ - 1)/_4K_SIZE_) == DWORD(blocks.size())");
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> other_channel = {{DC1_SETUP, 5000}};
  EXPECT_NE(velmar_encryption_access::region(warm_up, setup, two, 1, &other_channel)
                .error.find("(data_type == VELMAR_BITSTREAM_CONFIG_DATA && is_dc0 && "),
            std::string::npos);
  // At a non-zero ratio, a missing record list is refused with this message.
  EXPECT_EQ(velmar_encryption_access::region(warm_up, setup, two, 1, nullptr).error,
            "The bitstream is missing important information to support update mode");

  // A sector group ending at byte 4080, its last bitmap word and the block's
  // tail zero: the IV alone would fit, the IV and a second bitmap word (32
  // blocks becoming 33) would end past the block.
  const Bytes group = sector_group(32, true, false, {});
  const uint32_t group_size = word(group, 4);
  Bytes at_end = action_block({COMMENT_ACTION, 4080 - group_size});
  // The group is copied so that it ends at byte 4080, leaving exactly 16 zero bytes.
  std::copy(group.begin(), group.begin() + group_size, at_end.begin() + (4080 - group_size));
  std::vector<VELMAR_ENCRYPTION_DATA_INFO> grows = {{DC0_CONFIG, 32 * 4096}};
  // At ratio 255 the IV plus the second bitmap word need 20 bytes, 4 more than the 16 left. At the
  // default ratio only the IV is added and it fits.
  EXPECT_EQ(velmar_encryption_access::region(warm_up, at_end, data_blocks(std::vector<uint32_t>(32, DC0_CONFIG)), 255,
                                             &grows)
                .error,
            "(prev_size + action_size + 16 + extra_routing) <= _4K_SIZE_");
  EXPECT_EQ(velmar_encryption_access::region(warm_up, at_end, data_blocks(std::vector<uint32_t>(32, DC0_CONFIG))).error,
            "");
}

TEST_F(RegionTest, DecryptionGivesBackActionBlocksAndBitmap) {
  struct Case {
    const char* name;
    Bytes action;
    std::vector<uint32_t> types;
  } cases[] = {
      {"setup dc0", action_block({SETUP_DECOMP_ACTION, 24, 3, 0, 0, 0}), {DC0_SETUP, DC0_SETUP, DC0_SETUP}},
      {"setup dc1", action_block({SETUP_DECOMP_ACTION, 24, 1, 1, 0, 0}), {DC1_SETUP}},
      {"hps", action_block({HPS_DOWNLOAD_ACTION, 32, 2, 0, 1, 0, 0xFFE00000, 0}), {DC0_HPS, DC0_HPS}},
      {"sector group dc0", sector_group(3, true, false, {}), {DC0_CONFIG, DC0_CONFIG, DC0_CONFIG}},
      {"sector group both", sector_group(5, true, true, {false, true, false, true, false}),
       {DC0_CONFIG, DC1_CONFIG, DC0_CONFIG, DC1_CONFIG, DC0_CONFIG}},
  };
  for (const auto& c : cases) {
    const auto data = data_blocks(c.types);
    const auto encrypted = velmar_encryption_access::region(warm_up, c.action, data);
    ASSERT_EQ(encrypted.error, "") << c.name;
    EXPECT_NE(encrypted.action, c.action) << c.name;
    // Ratio 0 with no records, and the keys from the encryption passed in, takes the region back
    // to its plain form.
    const auto decrypted =
        velmar_encryption_access::region(warm_up, encrypted.action, encrypted.blocks, 0, nullptr, &encrypted.keys);
    ASSERT_EQ(decrypted.error, "") << c.name;
    EXPECT_EQ(decrypted.action, c.action) << c.name;
    EXPECT_EQ(types_of(decrypted.blocks), c.types) << c.name;
    // Both sizes bound the loop, so a count mismatch reported by the types check cannot index past
    // either vector.
    for (size_t i = 0; i < data.size() && i < decrypted.blocks.size(); ++i) {
      EXPECT_EQ(decrypted.blocks[i].data, data[i].data) << c.name << " " << i;
    }
  }
}

TEST_F(RegionTest, DecryptionClearsBitmapBitsPastTheLastBlock) {
  // Stray bits after the last block (as the encrypted action may carry them) are cleared on the way back.
  const Bytes action = sector_group(3, true, false, {});
  const auto data = data_blocks({DC0_CONFIG, DC0_CONFIG, DC0_CONFIG});
  auto encrypted = velmar_encryption_access::region(warm_up, action, data);
  ASSERT_EQ(encrypted.error, "");
  // The bitmap is the last 32-bit word of the action. Setting byte 1 to 0xFF sets bits 8..15, far
  // past block 2.
  const uint32_t map_at = word(encrypted.action, 4) - 4;
  encrypted.action[map_at + 1] = 0xFF;
  const auto decrypted =
      velmar_encryption_access::region(warm_up, encrypted.action, encrypted.blocks, 0, nullptr, &encrypted.keys);
  ASSERT_EQ(decrypted.error, "");
  EXPECT_EQ(decrypted.action, action);
}

}  // namespace
