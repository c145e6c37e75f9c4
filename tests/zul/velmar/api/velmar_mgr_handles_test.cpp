// Tests of the design-image reader handles: opening, copying, comparing and
// freeing them, the search for an embedded bitstream, the production-firmware
// check, the queries of one item of an image and the parser's verdict.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sof_image_test_support.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"

namespace {

using velmar_test::bk4_description;
using velmar_test::build_test_image;
using velmar_test::internal_error_of;
using velmar_test::VelmarTest;

// Fixture that opens design images through VELMAR_MGR and records each handle it gets back, so
// TearDown can free them; every open() call in a test shares the same data and message vectors.
class SofHandleTest : public VelmarTest {
 protected:
  // Frees the recorded handles and removes FIRMWARE_DEST_ROOT, which the production-firmware
  // fixture sets, so neither outlives the test.
  void TearDown() override {
    for (void* handle : m_handles) VELMAR_MGR::delete_sof_reader_ptr(handle);
    unsetenv("FIRMWARE_DEST_ROOT");
    VelmarTest::TearDown();
  }
  // Builds a bk4 test image with the extra description text appended; a second image in one test
  // needs its own name, or it lands on the same path.
  std::string image(const std::string& extra = "", const std::string& name = "bk4.sof") {
    return build_test_image(bk4_description(extra), temp_dir() + name);
  }
  // embedded asks for embedded bitstream records to be looked at, info receives device data, and a
  // non-null given handle is handed back unchanged.
  void* open(const std::string& sof, bool embedded = false, VELMAR_SOF_DEVICE_INFO* info = nullptr,
             void* given = nullptr) {
    void* handle = VELMAR_MGR::get_sof_reader_ptr(sof, "", info, false, false, embedded, m_full, m_io, m_msgs, given);
    // A given handle stays the caller's, so only newly made handles are recorded; recording it too
    // would free it twice at teardown.
    if (handle != nullptr && handle != given) m_handles.push_back(handle);
    return handle;
  }
  std::vector<VELMAR_DATA> m_full, m_io;
  std::vector<VELMAR_MSG> m_msgs;
  std::vector<void*> m_handles;
};

// With memory tracking on, the pointer count rises on open and on duplicate and falls back as each
// handle is deleted, ending where it began.
TEST_F(SofHandleTest, HandlesAreTrackedCopiedComparedAsTextsAndFreed) {
  const std::string sof = image();
  VELMAR_SETTING_MGR::set_memory_track(true);
  const size_t before = VELMAR_SETTING_MGR::get_mem_ptr_count();
  void* handle = VELMAR_MGR::get_sof_reader_ptr(sof, "", nullptr, false, false, false, m_full, m_io, m_msgs, nullptr);
  ASSERT_NE(handle, nullptr);
  const size_t opened = VELMAR_SETTING_MGR::get_mem_ptr_count();
  EXPECT_GT(opened, before);

  EXPECT_TRUE(VELMAR_MGR::is_sof_reader_file_match(handle, sof, ""));
  // The same file named through "./" does not match, because path texts are compared, not the
  // files they name.
  EXPECT_FALSE(VELMAR_MGR::is_sof_reader_file_match(handle, temp_dir() + "./bk4.sof", ""));
  EXPECT_FALSE(VELMAR_MGR::is_sof_reader_file_match(handle, sof, "other.smsf"));
  EXPECT_FALSE(VELMAR_MGR::is_sof_reader_file_match(nullptr, sof, ""));

  // A given handle is returned as it is; nothing is read or registered.
  EXPECT_EQ(VELMAR_MGR::get_sof_reader_ptr(temp_dir() + "no.sof", "", nullptr, false, false, false, m_full, m_io,
                                           m_msgs, handle),
            handle);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), opened);

  void* copy = VELMAR_MGR::duplicate_sof_reader_ptr(handle);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, handle);
  EXPECT_TRUE(VELMAR_MGR::is_sof_reader_file_match(copy, sof, ""));
  EXPECT_GT(VELMAR_SETTING_MGR::get_mem_ptr_count(), opened);
  // Duplicating null returns null and deleting null does nothing, so callers need no null check.
  EXPECT_EQ(VELMAR_MGR::duplicate_sof_reader_ptr(nullptr), nullptr);
  VELMAR_MGR::delete_sof_reader_ptr(nullptr);

  VELMAR_MGR::delete_sof_reader_ptr(copy);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), opened);
  VELMAR_MGR::delete_sof_reader_ptr(handle);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), before);
}

TEST_F(SofHandleTest, InputsAreChecked) {
  // An empty path and data vectors that are not empty on entry are both refused by this one check,
  // whose text is the error.
  const std::string text = "!sof_file.empty() && full_data.size() == 0 && io_data.size() == 0";
  EXPECT_EQ(internal_error_of([&] { open(""); }), text);
  m_full.push_back(VELMAR_DATA{});
  EXPECT_EQ(internal_error_of([&] { open(image()); }), text);
  m_full.clear();
}

TEST_F(SofHandleTest, DebugFeatureBitTwoSwitchesStandAloneModeOnForGood) {
  // The value 4 is bit two (1 << 2) of the debug feature setting.
  cfg_set_value("VELMAR_DEBUG_FEATURE", "4");
  ASSERT_NE(open(image()), nullptr);
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_standalone_exe());
  // The mode stays on after the open, so it is switched off here to keep it from reaching later
  // tests.
  VELMAR_SETTING_MGR::set_standalone_exe(false);
}

TEST_F(SofHandleTest, EmbeddedBitstreamRecordsAreLookedAtOnlyWhenAskedFor) {
  // No embedded records: the image is opened normally.
  EXPECT_NE(open(image(), true), nullptr);
  // A bitstream record without its version record before it.
  const std::string orphan = image("record { id: 61 hex: \"00\" }", "orphan.sof");
  EXPECT_EQ(internal_error_of([&] { open(orphan, true); }), "velmar_tracking == 1");
  // Without the request for embedded records the same image opens, and nothing is collected into
  // m_full.
  EXPECT_NE(open(orphan, false), nullptr);
  EXPECT_TRUE(m_full.empty());
  // A version record that does not decode is refused, and stand-alone mode
  // (switched off while it is decoded) is what it was before.
  const std::string versioned = image("record { id: 60 hex: \"01\" } record { id: 61 hex: \"00\" }", "v.sof");
  // Set to true first so the check below can tell a restored value from the mode simply being left
  // off.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  EXPECT_NE(internal_error_of([&] { open(versioned, true); }), "");
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_standalone_exe());
  VELMAR_SETTING_MGR::set_standalone_exe(false);
}

TEST_F(SofHandleTest, VsectionQueries) {
  // The bytes 41 00 42 00 43 read as "A\0B\0C", so the core string keeps its zeros and has 5
  // characters; of the two debug-file sections, the type 2 one's bytes are expected.
  const std::string sof = image(
      "vsection { name: \"ENCRYPTED_IP_CORE_STRINGS\" type: 3 subtype: 0 hex: \"4100420043\" } "
      "vsection { name: \"WATCHLINE_DEBUG_FILES\" type: 3 subtype: 0 hex: \"EE\" } "
      "vsection { name: \"WATCHLINE_DEBUG_FILES\" type: 2 subtype: 0 hex: \"0102030405\" } "
      "vsection { cpinfo { subdevid: 7 } }");
  void* handle = open(sof);
  EXPECT_EQ(VELMAR_MGR::get_core_string(handle), std::string("A\0B\0C", 5));
  // Preset to 99 so the test proves each call writes the size: 5 here, 0 when nothing is found.
  uint32_t size = 99;
  std::unique_ptr<uint8_t[]> sld(VELMAR_MGR::get_sld_data(handle, size));
  ASSERT_EQ(size, 5u);
  EXPECT_EQ(std::vector<uint8_t>(sld.get(), sld.get() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(VELMAR_MGR::get_cpinfo_subdevice_id(handle), 7);

  // An image without these sections, and a null handle, both give empty answers: null data with
  // size 0, an empty string and subdevice id 0.
  void* plain = open(image("", "plain.sof"));
  size = 99;
  EXPECT_EQ(VELMAR_MGR::get_sld_data(plain, size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(VELMAR_MGR::get_core_string(plain), "");
  EXPECT_EQ(VELMAR_MGR::get_cpinfo_subdevice_id(plain), 0);
  size = 99;
  EXPECT_EQ(VELMAR_MGR::get_sld_data(nullptr, size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(VELMAR_MGR::get_core_string(nullptr), "");
  EXPECT_EQ(VELMAR_MGR::get_cpinfo_subdevice_id(nullptr), 0);
}

TEST_F(SofHandleTest, IntegrityVerdictOfTheParser) {
  // An empty verdict means the parser accepted the image; any other text is its reason for
  // refusing.
  EXPECT_EQ(VELMAR_MGR::check_sof_integrity(image()), "");
  const std::string broken = write_file("broken.sof", "SOF\0\0\0 not a container");
  EXPECT_NE(VELMAR_MGR::check_sof_integrity(broken), "");
}

// ----- production firmware ----------------------------------------------------------

class ProductionFirmwareTest : public SofHandleTest {
 protected:
  void SetUp() override {
    SofHandleTest::SetUp();
    setenv("FIRMWARE_DEST_ROOT", (temp_dir() + "fw").c_str(), 1);
  }
  static VELMAR_SOF_DEVICE_INFO device(const std::string& device_pcf) {
    VELMAR_SOF_DEVICE_INFO info;
    info.basic_info.device_pcf = device_pcf;
    info.basic_info.family_pcf = "braskel";
    info.basic_info.support_velmar = true;
    return info;
  }
  // Every call writes fw/braskel.zip, so a later call's entries replace the earlier ones; each
  // entry holds "fw".
  void archive(const std::vector<std::string>& entries) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& entry : entries) files.emplace_back(entry, "fw");
    std::filesystem::create_directories(temp_dir() + "fw");
    ASSERT_EQ(ZUL_COMMON_ZIP::write_files(temp_dir() + "fw/braskel.zip", files), "");
  }
};

TEST_F(ProductionFirmwareTest, AMissingArchiveOrDeviceIsRecordedNotRaised) {
  VELMAR_SOF_DEVICE_INFO info = device("bk4p");
  // A missing archive is stored in error_info instead of being thrown.
  velmar::mgr_detail::check_production_firmware(&info);
  EXPECT_EQ(info.error_info.reason_type, 9u);
  EXPECT_EQ(info.error_info.reason, "not enabled");
  EXPECT_EQ(info.error_info.msg, "Family braskel is not enabled");

  // "bk4p" is searched as "bk4"; the message still names "bk4p".
  archive({"bk6/SHA_256/fw.bin"});
  info = device("bk4p");
  velmar::mgr_detail::check_production_firmware(&info);
  EXPECT_EQ(info.error_info.msg, "Device bk4p is not enabled");
  archive({"bk6/SHA_256/fw.bin", "bk4/SHA_256/fw.bin"});
  info = device("bk4p");
  velmar::mgr_detail::check_production_firmware(&info);
  EXPECT_EQ(info.error_info.msg, "");
  info = device("bk4");
  velmar::mgr_detail::check_production_firmware(&info);
  EXPECT_EQ(info.error_info.msg, "");
  // A prefix must end at the device's own folder.
  archive({"bk4/SHA_384/fw.bin", "bk44/SHA_256/fw.bin"});
  info = device("bk4");
  velmar::mgr_detail::check_production_firmware(&info);
  // Neither an entry under SHA_384 nor one under bk44/ counts for bk4.
  EXPECT_EQ(info.error_info.msg, "Device bk4 is not enabled");
}

TEST_F(ProductionFirmwareTest, OpeningChecksOnlyASoundImageOfASupportedFamily) {
  const std::string sof = image();
  VELMAR_SOF_DEVICE_INFO info;
  // The handle is returned even though the family's archive is absent; the finding lands only in
  // info.error_info.
  ASSERT_NE(open(sof, false, &info), nullptr);
  ASSERT_TRUE(info.basic_info.support_velmar);
  EXPECT_EQ(info.error_info.msg, "Family braskel is not enabled");
  // Without device information nothing is checked or recorded.
  EXPECT_NE(open(sof), nullptr);
}

}  // namespace
