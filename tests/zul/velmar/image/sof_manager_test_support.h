// Helpers of the labelled image-set tests: small bk4 images whose core
// sectors hold one-byte sections, so that combined bytes can be checked by
// hand, and a fixture that builds them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sof_image_test_support.h"
#include "velmar/image/velmar_sof_manager.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"

namespace velmar_test {

// A section of one row of eight bits holding `byte` (two hex digits).
inline std::string byte_section(uint32_t id, const std::string& data_name, const std::string& byte) {
  return "section { id: " + std::to_string(id) + " data_name: \"" + data_name +
         "\" rows: 1 bits_per_row: 8 data { hex: \"" + byte + "\" } } ";
}

// A bk4 image whose 2 x 1 core grid holds the given sections; `extra` adds records.
inline std::string small_image(const std::string& sections, const std::string& device_name = "BK4SAMPLE-F1",
                               const std::string& extra = "", const std::string& options = options_text()) {
  return "device_name: \"" + device_name +
         "\" comment: \"test\" design_hash: \"00112233445566778899AABBCCDDEEFF\" jtag_user_code: 7 checksum: 9 "
         "grid { cnt_name: \"core\" x_count: 2 y_count: 1 " +
         sections + "} vsection { options { " + options + " } } " + extra;
}

// Options that a PMSF may carry: the base feature only.
inline std::string pmsf_options() {
  std::string text = options_text();
  const std::string tracking = "features { id: 2 name: \"TRACKING\" } ";
  return text.replace(text.find(tracking), tracking.size(), "");
}

// The bytes of every block of a data name, in list order.
inline std::vector<uint8_t> block_bytes(VELMAR_SOF_READER* reader, const std::string& data_name) {
  std::vector<uint8_t> bytes;
  for (const VELMAR_SOF_DATA* data : *reader->get_data_list()) {
    if (data->data_name == data_name) bytes.insert(bytes.end(), data->data, data->data + data->size);
  }
  return bytes;
}

class SofManagerTest : public VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    manager = std::make_unique<VELMAR_SOF_MANAGER>("design.xml", "bk4", false);
  }
  void TearDown() override {
    manager.reset();
    VelmarTest::TearDown();
  }
  // Builds an image file under the test folder.
  std::string image(const std::string& name, const std::string& description) {
    return build_test_image(description, temp_dir() + name);
  }
  // Registers a SOF file labelled `label` whose core sectors hold one cram byte.
  void add_cram_sof(const std::string& label, const std::string& byte) {
    manager->check_sof_definition(label, image(label + ".sof", small_image(byte_section(1, "cram", byte))), false,
                                  nullptr, false, "");
  }
  // Prints warnings and debug lines as a stand-alone run does, failures thrown.
  static void standalone() {
    VELMAR_SETTING_MGR::set_standalone_exe(true);
    VELMAR_SETTING_MGR::set_unit_test(true);
    VELMAR_SETTING_MGR::set_test_assertion(true);
  }

  std::unique_ptr<VELMAR_SOF_MANAGER> manager;
};

}  // namespace velmar_test
