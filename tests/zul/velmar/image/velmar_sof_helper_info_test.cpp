// Tests of a design image's device and error information: the named-value
// maps, the copies and the recording of image errors.
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "zul_voq_struct_auto_export.h"

namespace {

using velmar_test::internal_error_of;

// Adds nothing to velmar_test::VelmarTest, so every test below runs with its setup.
class SofInfoTest : public velmar_test::VelmarTest {};

// Each of the four map kinds is filled with the duplicate flag false, so every name here must be
// new. The 255-character name is the longest length the checks further down accept.
TEST_F(SofInfoTest, NamedValueMapsSetGetAndRefuse) {
  VELMAR_SOF_DEVICE_INFO info;
  const std::string longest(255, 'n');
  option_byte_map_set(info.byte_values, "hps_present", 1, false);
  option_byte_map_set(info.byte_values, longest, 7, false);
  option_dword_map_set(info.dword_values, "prog_mode", 13, false);
  option_enum_map_set(info.enum_values, "hps_config_order", 3, false);
  std::vector<uint8_t> hash(16, 0xAB);
  option_bytes_map_set(info.bytes_values, "design_hash", hash, false);
  hash[0] = 0;  // the map holds its own copy

  bool found = false;
  // The getters take the map, the name, an optional found flag, whether a missing name is allowed,
  // and a default. A present name sets the flag true and returns the stored value.
  EXPECT_EQ(option_byte_map_get(info.byte_values, "hps_present", &found, false, 0), 1);
  EXPECT_TRUE(found);
  // A null found pointer is accepted when the name is present.
  EXPECT_EQ(option_byte_map_get(info.byte_values, longest, nullptr, false, 0), 7);
  EXPECT_EQ(option_dword_map_get(info.dword_values, "prog_mode", nullptr, false, 0), 13u);
  // Sixteen 0xAB bytes come back even though hash[0] was zeroed after the set.
  EXPECT_EQ(option_bytes_map_get(info.bytes_values, "design_hash", nullptr, false, {}), std::vector<uint8_t>(16, 0xAB));
  // Enum values are read straight from the map with at(), and the stored number is the one given
  // to the setter.
  EXPECT_EQ(info.enum_values.at("hps_config_order"), 3u);

  // Missing names: the default and a cleared flag when allowed, an error otherwise.
  found = true;
  // found is preset to true so the test proves the getter clears it. The default 1 is returned
  // because the name was never set.
  EXPECT_EQ(option_dword_map_get(info.dword_values, "rsu_max_retry", &found, true, 1), 1u);
  EXPECT_FALSE(found);
  // The bytes getter returns its default vector {9} in the same way.
  EXPECT_EQ(option_bytes_map_get(info.bytes_values, "device_design_zky", &found, true, {9}), std::vector<uint8_t>{9});
  // With missing names not allowed, the getter raises an internal error whose text quotes the
  // name.
  EXPECT_EQ(internal_error_of([&] { option_byte_map_get(info.byte_values, "asic", nullptr, false, 0); }),
            "Cannot locate name asic");

  // Duplicates replace only when allowed.
  EXPECT_EQ(internal_error_of([&] { option_dword_map_set(info.dword_values, "prog_mode", 7, false); }),
            "allow_duplication");
  // With the flag true, the setter replaces the old 13 instead of refusing.
  option_dword_map_set(info.dword_values, "prog_mode", 7, true);
  EXPECT_EQ(option_dword_map_get(info.dword_values, "prog_mode", nullptr, false, 0), 7u);

  // Names of 1 to 255 characters only, for every operation.
  const std::string name_check = "name.size() > 0 && name.size() < 256";
  // 256 is the first length refused, and the empty name is the other bound.
  const std::string too_long(256, 'n');
  // The length check fires even with the allow flag true, on setters and getters alike.
  EXPECT_EQ(internal_error_of([&] { option_byte_map_set(info.byte_values, "", 1, true); }), name_check);
  EXPECT_EQ(internal_error_of([&] { option_enum_map_set(info.enum_values, too_long, 1, true); }), name_check);
  EXPECT_EQ(internal_error_of([&] { option_bytes_map_get(info.bytes_values, too_long, nullptr, true, {}); }),
            name_check);
  EXPECT_EQ(internal_error_of([&] { option_dword_map_get(info.dword_values, "", nullptr, true, 0); }), name_check);
}

// The copy must reach every field: the nested basic and metadata structs, all five maps, the error
// record, the name width and the firmware list.
TEST_F(SofInfoTest, CopiesCarryEveryField) {
  VELMAR_SOF_DEVICE_INFO source;
  source.basic_info = {"bk4", "braskel", true, 11, 12, {"PART_IS_SOC", "PART_HAS_UIB"}};
  source.metadata_info = {"BK4A1F35I1", "Keldran Crest Version 25.1.0", "three", "four", "comment"};
  source.byte_values = {{"cvp_capable", 1}};
  source.dword_values = {{"crc", 0x1234}};
  source.string_values = {{"text", "value"}};
  source.enum_values = {{"hps_dap_split_mode", 19}};
  source.bytes_values = {{"design_hash", {1, 2, 3}}};
  source.error_info = {true, 5, "incomplete", "Power management ..."};
  source.firmware_name_width = 9;
  source.firmware_list = {{"fw.cmf (zip)", "ABCDEF"}};

  VELMAR_SOF_DEVICE_INFO destination;
  // Stale entries in the destination let the map comparisons below show that copy_to replaces the
  // maps rather than merging into them.
  destination.byte_values = {{"stale", 1}};
  destination.firmware_list = {{"old", "old"}};
  VELMAR_SOF_DEVICE_INFO::copy_to(source, destination);
  EXPECT_EQ(destination.basic_info.device_pcf, "bk4");
  EXPECT_EQ(destination.basic_info.family_pcf, "braskel");
  EXPECT_TRUE(destination.basic_info.support_velmar);
  EXPECT_EQ(destination.basic_info.spare_1, 11u);
  EXPECT_EQ(destination.basic_info.spare_2, 12u);
  EXPECT_EQ(destination.basic_info.family_variant, source.basic_info.family_variant);
  EXPECT_EQ(destination.metadata_info.device_name, "BK4A1F35I1");
  EXPECT_EQ(destination.metadata_info.creator, source.metadata_info.creator);
  EXPECT_EQ(destination.metadata_info.text_3, "three");
  EXPECT_EQ(destination.metadata_info.text_4, "four");
  EXPECT_EQ(destination.metadata_info.comment, "comment");
  EXPECT_EQ(destination.byte_values, source.byte_values);
  EXPECT_EQ(destination.dword_values, source.dword_values);
  EXPECT_EQ(destination.string_values, source.string_values);
  EXPECT_EQ(destination.enum_values, source.enum_values);
  EXPECT_EQ(destination.bytes_values, source.bytes_values);
  EXPECT_TRUE(destination.error_info.vid_incomplete);
  EXPECT_EQ(destination.error_info.reason_type, 5u);
  EXPECT_EQ(destination.error_info.reason, "incomplete");
  EXPECT_EQ(destination.error_info.msg, "Power management ...");
  EXPECT_EQ(destination.firmware_name_width, 9u);
  EXPECT_EQ(destination.firmware_list, source.firmware_list);

  // The error record has its own copy_to, used here apart from the device information.
  VELMAR_SOF_ERROR_INFO error;
  VELMAR_SOF_ERROR_INFO::copy_to(source.error_info, error);
  EXPECT_TRUE(error.vid_incomplete);
  EXPECT_EQ(error.reason_type, 5u);
  EXPECT_EQ(error.reason, "incomplete");
  EXPECT_EQ(error.msg, "Power management ...");
}

// Only the first error is stored. A later one is printed to stdout and leaves every field as it
// was.
TEST_F(SofInfoTest, ReportSofErrorKeepsTheFirstError) {
  VELMAR_SOF_ERROR_INFO info;
  // Set beforehand to show that report_sof_error leaves vid_incomplete as it found it.
  info.vid_incomplete = true;
  // The message is printf-formatted from the trailing arguments: "#%d" with 2 becomes "#2".
  report_sof_error(info, 8, "incomplete", "PRPOF ID Option exist but information is missing at ID index #%d", 2);
  EXPECT_EQ(info.reason_type, 8u);
  EXPECT_EQ(info.reason, "incomplete");
  EXPECT_EQ(info.msg, "PRPOF ID Option exist but information is missing at ID index #2");
  EXPECT_TRUE(info.vid_incomplete);

  // stdout is captured because the second error is only printed, with its reason and message,
  // never stored.
  testing::internal::CaptureStdout();
  report_sof_error(info, 10, "invalid", "%s", "second");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SOF/PMSF/CPSF error already exists. Additional erorr is detected. File is invalid - second\n");
  // The second call's type 10 and message do not replace the first.
  EXPECT_EQ(info.reason_type, 8u);
  EXPECT_EQ(info.msg, "PRPOF ID Option exist but information is missing at ID index #2");
}

// The argument checks hold whether or not an error is already stored, so a bad call is refused
// rather than printed as a further error.
TEST_F(SofInfoTest, ReportSofErrorRefusesIncompleteErrorsEvenAfterAnError) {
  for (bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "error recorded" : "no error");
    VELMAR_SOF_ERROR_INFO info;
    if (recorded) info.msg = "first";
    const std::string type_check =
        "reason_type != ZUL_VELMAR_GENERIC_ENUM_INVALID && reason_type != ZUL_VELMAR_GENERIC_ENUM_UNKNOWN";
    // Types 0 and 21 both fail the reason-type check.
    EXPECT_EQ(internal_error_of([&] { report_sof_error(info, 0, "corrupted", "text"); }), type_check);
    EXPECT_EQ(internal_error_of([&] { report_sof_error(info, 21, "corrupted", "text"); }), type_check);
    // An empty reason is refused.
    EXPECT_EQ(internal_error_of([&] { report_sof_error(info, 4, "", "text"); }), "reason.size()");
    // The check applies to the formatted message: "%s" with an empty argument yields an empty
    // text.
    EXPECT_EQ(internal_error_of([&] { report_sof_error(info, 4, "corrupted", "%s", ""); }), "msg.size()");
    // Refused calls leave the stored message untouched.
    EXPECT_EQ(info.msg, recorded ? "first" : "");
  }
}

}  // namespace
