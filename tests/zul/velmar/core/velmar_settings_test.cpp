// Settings singleton and the failure function's policy.
#include <gtest/gtest.h>

#include <cstring>

#include "velmar/core/velmar_common.h"
#include "velmar_test_support.h"
#include "wux_msg.h"

namespace {

using velmar_test::VelmarTest;

class SettingsTest : public VelmarTest {};

TEST_F(SettingsTest, FreshInstanceHasDefaults) {
  EXPECT_TRUE(VELMAR_SETTING_MGR::get_assertion());
  EXPECT_FALSE(VELMAR_SETTING_MGR::get_test_assertion());
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_standalone_exe());
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_unit_test());
  EXPECT_EQ(VELMAR_SETTING_MGR::get_info_offset(), 0u);
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_debug_enable(0));
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_debug_enable(1));
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_print_enabled(0));
  EXPECT_FALSE(VELMAR_SETTING_MGR::get_memory_track(false));
  EXPECT_EQ(VELMAR_SETTING_MGR::get_assertion_error(), "");
}

// set_print_level returns the previous level (0, then 3); a print level n is enabled when n is
// below the level, so with level 1 both 0 and -5 pass and 1 does not.
TEST_F(SettingsTest, PrintAndDebugLevels) {
  EXPECT_EQ(VELMAR_SETTING_MGR::set_print_level(3), 0);
  EXPECT_EQ(VELMAR_SETTING_MGR::set_print_level(1), 3);
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_print_enabled(0));
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_print_enabled(1));
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_print_enabled(-5));

  // Debug levels are enabled up to and including the set level: with -1, -1 passes and 0 fails;
  // with 2, 2 passes and 3 fails.
  VELMAR_SETTING_MGR::set_debug_level(-1);
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_debug_enable(0));
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_debug_enable(-1));
  VELMAR_SETTING_MGR::set_debug_level(2);
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_debug_enable(2));
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_debug_enable(3));
}

// The delta is signed: 2 + 3 = 5, then 5 - 4 = 1.
TEST_F(SettingsTest, InfoOffsetModifiedBySignedDelta) {
  VELMAR_SETTING_MGR::set_info_offset(2);
  VELMAR_SETTING_MGR::modify_info_offset(3);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_info_offset(), 5u);
  VELMAR_SETTING_MGR::modify_info_offset(-4);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_info_offset(), 1u);
}

// The feature text is a '|'-separated list matched without regard to case; an empty list matches
// nothing, and asking about an empty name is an internal error.
TEST_F(SettingsTest, UnitTestFeaturesMatchInAnyCase) {
  VELMAR_SETTING_MGR::set_unit_test_feature("fast_path|MiXed_Name");
  for (const char* name : {"FAST_PATH", "fast_path", "mixed_name", "MIXED_NAME"}) {
    EXPECT_TRUE(VELMAR_SETTING_MGR::is_unit_test_feature(name)) << name;
  }
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_unit_test_feature("other"));
  VELMAR_SETTING_MGR::set_unit_test_feature("");
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_unit_test_feature("FAST_PATH"));
  EXPECT_EQ(velmar_test::internal_error_of([] { VELMAR_SETTING_MGR::is_unit_test_feature(""); }),
            "debug_feature.size()");
}

// With empty text every supported family is returned; otherwise the comma-separated names are
// trimmed, kept in their given spelling and filtered against the supported list in any case, so
// "grellan" is dropped.
TEST_F(SettingsTest, UnitTestFamilies) {
  const std::vector<std::string> supported = {"braskel", "herondale", "cinderpeak"};
  EXPECT_EQ(VELMAR_SETTING_MGR::get_unit_test_families("", supported), supported);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_unit_test_families("HERONDALE, grellan,braskel", supported),
            (std::vector<std::string>{"HERONDALE", "braskel"}));
  // The stored list answers when the caller gives none.
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_family_support_unit_test("herondale", {}));
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_family_support_unit_test("cinderpeak", {}));
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_family_support_unit_test("cinderpeak", {"cinderpeak"}));
  // An empty supported list is an internal error.
  EXPECT_EQ(velmar_test::internal_error_of([] { VELMAR_SETTING_MGR::get_unit_test_families("braskel", {}); }),
            "SUPPORTED_FAMILIES.size()");
}

TEST_F(SettingsTest, EmptyStoredFamilyListSupportsNothing) {
  EXPECT_FALSE(VELMAR_SETTING_MGR::is_family_support_unit_test("braskel", {}));
}

// 128 hex digits for 64 bytes where byte i equals i, as the key test checks.
const char* kKeyHex =
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F";

// The key is stored only while unit-test and stand-alone mode are both on at the time of setting,
// and it is handed out only while both are still on.
TEST_F(SettingsTest, UserKeyAndIvOnlyInStandaloneUnitTestRuns) {
  uint8_t buffer[100];
  uint8_t* out = buffer;
  VELMAR_SETTING_MGR::set_user_base_key(kKeyHex);
  EXPECT_FALSE(VELMAR_SETTING_MGR::get_user_base_key_if_any(out, 64));

  VELMAR_SETTING_MGR::set_unit_test(true);
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  EXPECT_FALSE(VELMAR_SETTING_MGR::get_user_base_key_if_any(out, 64)) << "the earlier call stored nothing";
  VELMAR_SETTING_MGR::set_user_base_key(kKeyHex);
  std::memset(buffer, 0xEE, sizeof(buffer));
  // At most 64 bytes are copied: a request for 100 writes 64, a request for 10 writes exactly 10.
  EXPECT_TRUE(VELMAR_SETTING_MGR::get_user_base_key_if_any(out, 100));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer[i], i);
  EXPECT_EQ(buffer[64], 0xEE) << "at most 64 bytes are copied";
  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_TRUE(VELMAR_SETTING_MGR::get_user_base_key_if_any(out, 10));
  EXPECT_EQ(buffer[9], 9);
  EXPECT_EQ(buffer[10], 0xEE);

  VELMAR_SETTING_MGR::set_user_iv("000102030405060708090A0B0C0D0E0F");
  std::memset(buffer, 0xEE, sizeof(buffer));
  // The IV call takes no size and writes 16 bytes.
  EXPECT_TRUE(VELMAR_SETTING_MGR::get_user_iv_if_any(out));
  EXPECT_EQ(buffer[15], 15);
  EXPECT_EQ(buffer[16], 0xEE);

  // Leaving the mode hides the key; an empty text clears it.
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  EXPECT_FALSE(VELMAR_SETTING_MGR::get_user_base_key_if_any(out, 64));
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_user_base_key("");
  EXPECT_FALSE(VELMAR_SETTING_MGR::get_user_base_key_if_any(out, 64));
}

TEST_F(SettingsTest, BadUserKeyTextIsRefused) {
  VELMAR_SETTING_MGR::set_unit_test(true);
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_test_assertion(true);  // keeps the run alive in stand-alone mode
  EXPECT_EQ(velmar_test::internal_error_of([] { VELMAR_SETTING_MGR::set_user_base_key("00zz"); }), "temp != NULL");
}

// Turning tracking on prints exactly one line that begins with "MGR: ".
TEST_F(SettingsTest, MemoryTrackPrintsManagerAddress) {
  testing::internal::CaptureStdout();
  VELMAR_SETTING_MGR::get_memory_track(true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("MGR: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// ---------------------------------------------------------------------------
// The five rows of the assertion policy.

struct PolicyRow {
  bool test_assertion;
  // Set through set_assertion.
  bool policy;
  bool standalone;
  bool returns;      // text returned (else thrown)
  bool prints;       // error line printed
  bool frees;        // tracked blocks freed
};

class AssertionPolicyTest : public VelmarTest, public testing::WithParamInterface<PolicyRow> {};

// One zeroed, tracked 16-byte array is made before the failure, so a tracked count of 0 afterwards
// means the failure freed it and 1 means it was kept.
TEST_P(AssertionPolicyTest, Row) {
  const PolicyRow row = GetParam();
  VELMAR_SETTING_MGR::set_test_assertion(row.test_assertion);
  VELMAR_SETTING_MGR::set_assertion(row.policy);
  VELMAR_SETTING_MGR::set_standalone_exe(row.standalone);
  VELMAR_SETTING_MGR::set_memory_track(true);
  auto* block = new (VELMAR_ZERO_TAG{}) uint8_t[16];
  VELMAR_TRACK_ARRAY(block);

  std::string text;
  bool thrown = false;
  try {
    // Only the base name of the path appears in the printed line, and "%%" is formatted to a
    // single percent sign.
    text = assertion("/src/zul/velmar/some_unit.cpp", 42, "value %d is 100%% wrong", 7);
  } catch (const std::runtime_error& e) {
    thrown = true;
    text = e.what();
  }
  EXPECT_EQ(text, "value 7 is 100% wrong");
  EXPECT_EQ(thrown, !row.returns);
  if (thrown) {
    EXPECT_EQ(VELMAR_SETTING_MGR::get_assertion_error(), text);
  }
  // Kind 3 of the capture holds the error lines; none of the rows listed prints one.
  auto errors = capture().texts(3);
  if (row.prints) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "File: some_unit.cpp, Line: 42\nvalue 7 is 100% wrong");
  } else {
    EXPECT_TRUE(errors.empty());
  }
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), row.frees ? 0u : 1u);
  VELMAR_RELEASE_ARRAY(block);  // a block the tracker freed is not freed again
}

// Test assertion off, policy on and stand-alone on is left out because it ends the process; the
// death test below covers it.
INSTANTIATE_TEST_SUITE_P(
    Rows, AssertionPolicyTest,
    testing::Values(
        // test-assertion on: nothing printed, freed or ended
        PolicyRow{true, true, true, true, false, false}, PolicyRow{true, false, true, false, false, false},
        // off / on / off: blocks freed, text returned
        PolicyRow{false, true, false, true, false, true},
        // off / off / any: blocks freed, text stored and thrown
        PolicyRow{false, false, false, false, false, true}, PolicyRow{false, false, true, false, false, true}),
    [](const testing::TestParamInfo<PolicyRow>& info) {
      // Names join the three inputs, e.g. TestOffPolicyOffStandalone.
      const PolicyRow& r = info.param;
      return std::string(r.test_assertion ? "TestOn" : "TestOff") + (r.policy ? "PolicyOn" : "PolicyOff") +
             (r.standalone ? "Standalone" : "Library");
    });

// EXPECT_EXIT runs the block in a child process; with the capture removed the error line reaches
// the stream that the matcher reads, and the process exits with 255.
TEST_F(SettingsTest, StandalonePolicyOnPrintsFreesAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        ZUL_COMMON_MSG::set_capture(nullptr);
        VELMAR_SETTING_MGR::set_standalone_exe(true);
        assertion(__FILE__, 7, "%s", "fatal check");
      },
      testing::ExitedWithCode(255), "Error: File: velmar_settings_test.cpp, Line: 7");
}

// VELMAR_CHECK throws with the given message text, not the condition, tagged VELMAR and carrying
// the caller's file.
TEST_F(SettingsTest, ChecksReportThroughTheInternalErrorReporter) {
  try {
    VELMAR_CHECK(1 + 1 == 3, "(i % 8) == 0");
    FAIL() << "no internal error";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.get_text(), "(i % 8) == 0");
    EXPECT_EQ(e.get_tag(), "VELMAR");
    EXPECT_NE(e.get_file().find("settings_test.cpp"), std::string::npos);
  }
}

// delete_mgr clears the singleton pointer, so the next accessor builds a fresh instance and
// earlier changes are lost.
TEST_F(SettingsTest, DeleteMgrMakesAFreshInstanceNextTime) {
  VELMAR_SETTING_MGR::set_assertion(false);
  VELMAR_SETTING_MGR::set_info_offset(9);
  VELMAR_SETTING_MGR::delete_mgr();
  EXPECT_EQ(VELMAR_SETTING_MGR::m_setting_mgr, nullptr);
  EXPECT_TRUE(VELMAR_SETTING_MGR::get_assertion());
  EXPECT_EQ(VELMAR_SETTING_MGR::get_info_offset(), 0u);
}

}  // namespace
