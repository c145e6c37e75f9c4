// The generator's firmware group: its blocks, the data read from the HEX
// file on each direction it was added for (sized to the parameter block),
// its descriptor, and the refusals of a bad file and of sector blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "zul_fbgen.h"

namespace {

using velmar_test::internal_error_of;

class ZulFbgenFirmwareTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    gen.reset(factory->create_generator());
    gen->load_family_npcf("braskel_family");
    gen->load_device_npcf("bk4");
    group.reset(gen->create_group(nullptr, 0));
  }
  std::vector<uint8_t> channel(uint32_t c) {
    std::vector<uint8_t> d(group->get_channel_data_size(c));
    if (!d.empty()) group->copy_channel_data(d.data(), static_cast<uint32_t>(d.size()), c);
    return d;
  }
  std::unique_ptr<FBGEN_IGEN> gen;
  std::unique_ptr<FBGEN_IGROUP> group;
};

TEST_F(ZulFbgenFirmwareTest, BothDirectionsCarryTheFileSizedToTheParameterBlock) {
  for (const char* name : {"TASKEL_CAL", "CNT_FW", "FW_PARAMS_WEST", "FW_PARAMS_EAST"}) {
    EXPECT_NE(gen->get_block(name, 0), nullptr) << name;
  }
  // Two bytes at 0x20, two at 0x22 of another record, one at 0x30:
  // the gap stays zero.
  const std::string path = write_file("t.hex", ":020020001122AB\n:02002200334465\n:01003000557A\n:00000001FF\n");
  FBGEN_IBLOCK* fw = gen->get_block("CNT_FW", 0);
  fw->set_property(6, path);
  gen->get_mgr_param()->bk_fw_size = 18;  // cut after byte 17, padded to 20
  gen->get_mgr_param()->bk_fw_type = 2;
  group->add_direction_block(fw, 0);
  group->add_direction_block(gen->get_block("FW_PARAMS_WEST", 0), 0);
  group->add_direction_block(fw, 1);
  group->add_direction_block(gen->get_block("FW_PARAMS_EAST", 0), 1);
  group->collect(false);
  const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0, 0, 0x55, 0, 0, 0};
  EXPECT_EQ(channel(0), expected);
  EXPECT_EQ(channel(1), expected);
  std::vector<uint8_t> descriptor(group->get_descriptor_size());
  ASSERT_EQ(descriptor.size(), 16u);
  group->copy_descriptor(descriptor.data(), 16);
  EXPECT_EQ(bytes::load_u32(&descriptor[0]), 2u);
  EXPECT_EQ(bytes::load_u32(&descriptor[4]), 18u);
  EXPECT_EQ(bytes::load_u32(&descriptor[12]), 3u);
}

TEST_F(ZulFbgenFirmwareTest, Refusals) {
  FBGEN_IBLOCK* fw = gen->get_block("CNT_FW", 0);
  EXPECT_NE(internal_error_of([&] { group->add_direction_block(fw, 2); }), "");
  EXPECT_NE(internal_error_of([&] { group->add_direction_block(gen->get_sector_block("SECTOR_ARRAY", 0, 0), 0); }),
            "");
  fw->set_property(6, write_file("bad.hex", ":0100000055AA\n"));  // bad checksum
  gen->get_mgr_param()->bk_fw_size = 16;
  group->add_direction_block(fw, 0);
  EXPECT_NE(internal_error_of([&] { group->collect(false); }), "");
}

}  // namespace
