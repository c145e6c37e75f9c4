// Tests of reading and copying design images into readers: the bundled
// samples, the error modes, the PMSF check, the HPS checks and the deep copy.
#include "velmar_sof_reader.h"
#include "sof_image_test_support.h"
#include "velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "zul_npcf.h"
#include "zul_options.pb.h"
#include "zul_prsec.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;
using velmar_test::options_text;

class SofReaderReadTest : public velmar_test::VelmarTest {
 protected:
  void TearDown() override {
    prsec_set_test_failure(false);
    VelmarTest::TearDown();
  }
  std::string image(const std::string& description, const std::string& name = "a.sof") {
    return build_test_image(description, temp_dir() + name);
  }
};

TEST_F(SofReaderReadTest, BundledSamplesReadWithoutError) {
  for (const char* sample : {"bk4", "hd1", "cp1"}) {
    SCOPED_TRACE(sample);
    VELMAR_SOF_READER reader(std::string(VELMAR_SOURCE_ROOT) + "/data/samples/" + sample + ".sof", "", "", false,
                             false, false, 1, nullptr);
    EXPECT_FALSE(reader.get_device_info()->error_info.has_error()) << reader.get_device_info()->error_info.msg;
    EXPECT_TRUE(reader.get_device_info()->basic_info.support_velmar);
    EXPECT_NE(reader.get_option_data(), nullptr);
    EXPECT_FALSE(reader.get_data_list()->empty());
  }
}

}  // namespace
