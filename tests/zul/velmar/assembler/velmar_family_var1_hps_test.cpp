// The HPS data callbacks: the design image's HPS features gate the handoff,
// DDR and bootloader data, the size check comes before the data check, and
// a device information without the feature byte fails in its lookup.
#include <gtest/gtest.h>

#include "block_test_support.h"
#include "sof_reader_double.h"
#include "zul_npcf.h"

namespace {

using namespace velmar_test;

class HpsCallbackTest : public BlockTest {
 protected:
  void SetUp() override {
    BlockTest::SetUp();
    reader.device_info.byte_values["hps_present"] = 1;
    reader.device_info.byte_values["hps_ddr_present"] = 0;
    assembler->set_sof_reader(&reader);
  }
  void TearDown() override {
    assembler->set_sof_reader(nullptr);
    for (auto* b : *reader.get_bootloader_list()) delete b;
    reader.get_bootloader_list()->clear();
    BlockTest::TearDown();
  }
  std::string handoff_error() {
    return internal_error_of([&] {
      uint32_t size = 0;
      VELMAR_FAMILY_VAR1::hps_handoff_callback(size, assembler.get());
    });
  }
  std::string ddr_error() {
    return internal_error_of([&] {
      uint32_t size = 0;
      VELMAR_FAMILY_VAR1::hps_ddr_data_callback(size, assembler.get(), "DDR_IMEM");
    });
  }
  std::string bootloader_error() {
    return internal_error_of([&] { VELMAR_FAMILY_VAR1::hps_bootloader_callback(assembler.get()); });
  }
  SofReaderDouble reader;
};

TEST_F(HpsCallbackTest, FeatureGates) {
  // HPS present without any handoff data: the size is asked first.
  EXPECT_EQ(handoff_error(), "SOF does not have any handoff data size");
  EXPECT_EQ(ddr_error(), "HPS DDR feature is not enabled in SOF");
  reader.device_info.byte_values["hps_ddr_present"] = 1;
  EXPECT_EQ(ddr_error(), "Size of HPS DDR data in SOF is 0");
  EXPECT_EQ(bootloader_error(), "SOF does not have bootloader data");
  reader.device_info.byte_values["hps_present"] = 0;
  EXPECT_EQ(handoff_error(), "SOF does not have HPS");
  EXPECT_EQ(bootloader_error(), "SOF does not have HPS");
  reader.device_info.byte_values.erase("hps_present");
  EXPECT_EQ(handoff_error(), "SOF device information has no byte named hps_present");
  assembler->set_sof_reader(nullptr);
  EXPECT_EQ(bootloader_error(), "Cannot locate ZULIO SOF Reader");
  EXPECT_EQ(internal_error_of([&] { VELMAR_FAMILY_VAR1::hps_bootloader_callback(nullptr); }), "fbgen != nullptr");
}

TEST_F(HpsCallbackTest, BootloaderListItself) {
  auto* record = new ZUL_VELMAR_BOOTLOADER();
  reader.get_bootloader_list()->push_back(record);
  EXPECT_EQ(VELMAR_FAMILY_VAR1::hps_bootloader_callback(assembler.get()), reader.get_bootloader_list());
}

}  // namespace
