// The bundled option databases: each encoded data/programmer/velmar_db/
// <family>_option.db is exactly what its plain source scripts/optiondb/
// <family>_option.txt encodes to under the installation's key; with
// VELMAR_WRITE_OPTION_DB=1 (scripts/make-option-db) the files are written
// from the sources instead. The bundled samples read with them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "velmar/image/velmar_sof_reader.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"
#include "zul_options.pb.h"

namespace {

// The file is read whole in binary mode, so encoded bytes pass through unchanged.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class BundledOptionDb : public velmar_test::VelmarTest {};

TEST_F(BundledOptionDb, EncodedFilesAreMadeFromTheirSources) {
  const std::string root = VELMAR_SOURCE_ROOT;
  const std::string key = cfg_get_value("VELMAR_DB_DECODE_KEY");  // the installation's velmar.ini
  // The comparison below needs a key from the configuration, so an unset value stops the test
  // here.
  ASSERT_FALSE(key.empty());
  const char* write = std::getenv("VELMAR_WRITE_OPTION_DB");
  for (const char* family : {"braskel", "herondale", "cinderpeak"}) {
    SCOPED_TRACE(family);
    const std::string source = root + "/scripts/optiondb/" + family + "_option.txt";
    const std::string encoded_path = root + "/data/programmer/velmar_db/" + family + "_option.db";
    const std::string plain = read_text(source);
    ASSERT_FALSE(plain.empty());
    const std::string encoded = ZUL_COMMON_SECURITY::encode_data(plain, key);
    // Only the exact value "1" switches to writing. The files are then rewritten from their
    // sources and the checks are skipped for that family.
    if (write != nullptr && std::string(write) == "1") {
      std::ofstream(encoded_path, std::ios::binary) << encoded;
      continue;
    }
    // The encoded file must match byte for byte what the source encodes to now.
    EXPECT_EQ(read_text(encoded_path), encoded) << "run scripts/make-option-db after changing " << source;
    // status starts at 1, so a decode that never sets it fails the zero check.
    int status = 1;
    // Decoding the bundled file must give back the plain source, so the encoding is checked in
    // both directions.
    EXPECT_EQ(ZUL_COMMON_SECURITY::decode_data_from_file(encoded_path, key, status, 2), plain);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(BundledOptionDb, SwitchedLineAppliesOnlyWhenItsSwitchIsOn) {
  const std::string sample = std::string(VELMAR_SOURCE_ROOT) + "/data/samples/bk4.sof";
  {
    // The first reader is scoped to run before the switch is set, showing the option is off by
    // default.
    VELMAR_SOF_READER reader(sample, "", "", false, false, false, 1, nullptr);
    EXPECT_FALSE(reader.get_option_data()->device().sdm().seu_fault_injection());
  }
  // With the switch on, the reader overrides the option and reports the override as its only
  // message.
  cfg_set_value("VELMAR_BRASKEL_FORCE_FAULT_INJECTION", "ON");
  std::vector<VELMAR_MSG> messages;
  VELMAR_SOF_READER reader(sample, "", "", false, false, false, 1, &messages);
  EXPECT_TRUE(reader.get_option_data()->device().sdm().seu_fault_injection());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Overwrite option device.sdm.seu_fault_injection to value true");
  // The override also reaches the device info's byte values, where fault_injection reads 1.
  EXPECT_EQ(reader.get_device_info()->byte_values["fault_injection"], 1);
}

}  // namespace
