// Tests of the device information that design-image options and sector sets
// give: named values, the CvP sector, the VID rule, pin-mux, design hash and
// the oscillator and ASIC tri-state flags.
#include <google/protobuf/text_format.h>

#include "sof_image_test_support.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "zul_options.pb.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::options_text;
using velmar_test::pinmux_text;

// Parses protobuf text format into options. A parse failure is a non-fatal test failure that shows
// the text, and the partly filled message is still returned.
PB::OPTIONS parse(const std::string& text) {
  PB::OPTIONS options;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &options)) << text;
  return options;
}

// Adds nothing to velmar_test::VelmarTest.
class SofOptionsTest : public velmar_test::VelmarTest {};

// These are the tile fields that make a type 1 sector at x0 0, x1 0 give cvp_capable 1. The
// trailing space lets more fields follow inside the same sector.
const char kTile[] = "taskel_present: true taskel_type: \"Z1310A\" ";

TEST_F(SofOptionsTest, CvpCapableNeedsASoundTileAtTheOrigin) {
  struct cvp_case {
    std::string options;
    uint8_t cvp_capable;  // 0xFF: internal error
    std::string error;
  };
  const std::string cvp = "cvp_capable: true cvp_hash: \"AB\"";
  // Shadows the shared options_text. It builds the default options with the given sectors, then
  // replaces the 18 characters of "cvp_capable: false" with the device text.
  auto options_text = [](const std::string& device, const std::string& sectors) {
    std::string text = velmar_test::options_text("", sectors);
    return text.replace(text.find("cvp_capable: false"), 18, device);
  };
  // With cvp off, the sectors are not read, so even an incomplete sector passes. With it on, a
  // sector lacking x1 is refused, and a type 0 sector at the origin ahead of the type 1 one gives
  // the error "found". A missing cvp_hash is refused. cvp_capable is 1 for the plain kTile tile,
  // and 0 without the tile fields or with taskel_state 1 or taskel_compatibility 1.
  const std::vector<cvp_case> cases = {
      {options_text("cvp_capable: false", "sectors { type: 1 x0: 0 }"), 0, ""},  // sectors not looked at
      {options_text(cvp, "sectors { type: 0 x0: 0 x1: 0 } sectors { type: 1 x0: 0 x1: 1 }"), 0xFF, "found"},
      {options_text(cvp, "sectors { type: 1 x0: 0 x1: 0 " + std::string(kTile) + "}"), 1, ""},
      {options_text(cvp, "sectors { type: 1 x0: 0 x1: 0 }"), 0, ""},
      {options_text(cvp, "sectors { type: 1 x0: 0 x1: 0 " + std::string(kTile) + "taskel_state: 1 }"), 0, ""},
      {options_text(cvp, "sectors { type: 1 x0: 0 x1: 0 " + std::string(kTile) + "taskel_compatibility: 1 }"), 0, ""},
      {options_text("cvp_capable: true", "sectors { type: 1 x0: 0 x1: 0 " + std::string(kTile) + "}"), 0xFF,
       "option_data->device().has_cvp_hash()"},
      {options_text(cvp, "sectors { type: 1 x0: 0 }"), 0xFF, "sector.has_type() && sector.has_x0() && sector.has_x1()"},
  };
  for (const cvp_case& c : cases) {
    SCOPED_TRACE(c.options);
    PB::OPTIONS options = parse(c.options);
    VELMAR_SOF_DEVICE_INFO info;
    // internal_error_of yields an empty text when nothing is raised, which is what the success
    // cases expect.
    std::string error = internal_error_of([&] { get_device_info_from_options(&options, info); });
    EXPECT_EQ(error, c.error);
    // 0xFF marks a refused case, whose info is not checked.
    if (c.cvp_capable != 0xFF) {
      EXPECT_EQ(info.byte_values["cvp_capable"], c.cvp_capable);
    }
  }
}

// Scheme 0 gives prog_mode 7, and schemes 1 and 5 give 13. Scheme 4 with pinmux_text(16,
// "nloadfactory") gives 22, and scheme 2 with pinmux_text(3, "LOADFACTORY") gives 20, both with
// remote_update 1. Scheme 6, a missing scheme, and pin-mux lists of 16 or 18 entries instead of 17
// are refused.
TEST_F(SofOptionsTest, ConfigurationSchemesAndPinMux) {
  struct scheme_case {
    std::string device;
    std::string sdm;
    uint32_t prog_mode;
    uint8_t remote_update;
    std::string error;
  };
  // Options without the default pins: the sdm text brings its own.
  auto text = [](const std::string& device, const std::string& pins) {
    // SEU is on, auto-correction off and vid mode NOT_VID_PART, so the seu and seu_auto_correction
    // values checked below are fixed for every case.
    return "device { cvp_capable: false device_init_clock_hz: 1 " + device +
           " sdm { seu_enable: true seu_auto_correction_enable: false " + pins +
           " power_management { vid_mode: NOT_VID_PART } } }";
  };
  const std::vector<scheme_case> cases = {
      {"configuration_scheme: 0", pinmux_text(), 7, 0, ""},
      {"configuration_scheme: 1", pinmux_text(), 13, 0, ""},
      {"configuration_scheme: 5", pinmux_text(), 13, 0, ""},
      {"configuration_scheme: 4", pinmux_text(16, "nloadfactory"), 22, 1, ""},
      {"configuration_scheme: 2", pinmux_text(3, "LOADFACTORY"), 20, 1, ""},
      {"configuration_scheme: 6", pinmux_text(), 0, 0, "Unknown Configuration Scheme in SOF option data"},
      {"", pinmux_text(), 0, 0, "option_data->device().has_configuration_scheme()"},
      {"configuration_scheme: 0", pinmux_text(-1, "", 16), 0, 0, "option_data->device().sdm().pinmux_size() == 17"},
      {"configuration_scheme: 0", pinmux_text(-1, "", 18), 0, 0, "option_data->device().sdm().pinmux_size() == 17"},
  };
  for (const scheme_case& c : cases) {
    SCOPED_TRACE(c.device + " / " + c.sdm);
    PB::OPTIONS options = parse(text(c.device, c.sdm));
    VELMAR_SOF_DEVICE_INFO info;
    EXPECT_EQ(internal_error_of([&] { get_device_info_from_options(&options, info); }), c.error);
    // Refused cases skip the value checks.
    if (!c.error.empty()) continue;
    EXPECT_EQ(info.dword_values["prog_mode"], c.prog_mode);
    EXPECT_EQ(info.byte_values["remote_update"], c.remote_update);
    EXPECT_EQ(info.byte_values["seu"], 1);
    EXPECT_EQ(info.byte_values["seu_auto_correction"], 0);
    EXPECT_EQ(info.dword_values["rsu_max_retry"], 1u);  // not in the options
    // Without an hps section, the config order reads 0.
    EXPECT_EQ(info.enum_values["hps_config_order"], 0u);
  }
}

// DISABLE_ON_VID_PART makes the option reader record an "incomplete" error of type 5 with
// vid_incomplete set, even though a "corrupted" error of type 4 was stored first.
// ENABLE_ON_VID_PART leaves the earlier error in place.
TEST_F(SofOptionsTest, VidModeTwoReplacesAnEarlierError) {
  for (const char* mode : {"DISABLE_ON_VID_PART", "ENABLE_ON_VID_PART"}) {
    SCOPED_TRACE(mode);
    std::string text = options_text();
    // 12 is the length of "NOT_VID_PART", the vid mode in the shared options text.
    text.replace(text.find("NOT_VID_PART"), 12, mode);
    PB::OPTIONS options = parse(text);
    VELMAR_SOF_DEVICE_INFO info;
    // The earlier error is stored before the options are read, so the test can see whether it
    // survives.
    report_sof_error(info.error_info, 4, "corrupted", "earlier");
    get_device_info_from_options(&options, info);
    const bool vid = std::string(mode) == "DISABLE_ON_VID_PART";
    EXPECT_EQ(info.error_info.vid_incomplete, vid);
    EXPECT_EQ(info.error_info.reason_type, vid ? 5u : 4u);
    EXPECT_EQ(info.error_info.reason, vid ? "incomplete" : "corrupted");
    // rfind with position 0 tests whether the message starts with the expected text.
    EXPECT_EQ(info.error_info.msg.rfind(vid ? "Power management settings are not set up" : "earlier", 0), 0u);
  }
}

// One options text sets every one of these values, so all the derived entries are checked from a
// single read.
TEST_F(SofOptionsTest, HardProcessorEncryptionAndKeyChain) {
  PB::OPTIONS options = parse(options_text(
      "asic_prototyping: true design_zky: \"\\001\\002\" hps { hps_present: true hps_ddr_present: false "
      "config_order: HPS_BY_FPGA hps_dap_split_mode: USE_HPS_PINS }",
      "", "encryption: true rsu_max_retry_count: 3 seu_fault_injection: true"));
  VELMAR_SOF_DEVICE_INFO info;
  get_device_info_from_options(&options, info);
  EXPECT_EQ(info.byte_values["hps_present"], 1);
  EXPECT_EQ(info.byte_values["hps_ddr_present"], 0);
  // Enum options are stored as numbers: HPS_BY_FPGA reads 3 and USE_HPS_PINS reads 20.
  EXPECT_EQ(info.enum_values["hps_config_order"], 3u);
  EXPECT_EQ(info.enum_values["hps_dap_split_mode"], 20u);
  EXPECT_EQ(info.byte_values["asic"], 1);
  EXPECT_EQ(info.byte_values["fault_injection"], 1);
  EXPECT_EQ(info.byte_values["sof_option_encryption"], 1);
  EXPECT_EQ(info.dword_values["rsu_max_retry"], 3u);
  // The two escaped bytes in design_zky parse to {1, 2}.
  EXPECT_EQ(info.bytes_values["device_design_zky"], (std::vector<uint8_t>{1, 2}));

  // info is reused from above. An empty design_zky is refused, and so is an hps section without
  // config_order.
  PB::OPTIONS empty_zky = parse(options_text("design_zky: \"\""));
  EXPECT_EQ(internal_error_of([&] { get_device_info_from_options(&empty_zky, info); }), "zky.size()");
  PB::OPTIONS hps_without_order = parse(options_text("hps { hps_present: true hps_ddr_present: true }"));
  EXPECT_EQ(internal_error_of([&] { get_device_info_from_options(&hps_without_order, info); }),
            "option_data->device().hps().has_config_order()");
}

// The flags are in-and-out values. A zero clock makes intosc 1 and a nonzero clock makes it 2;
// asic_prototyping makes asic 2, and its absence makes it 1. An input of 0, or one already equal
// to the derived value, is kept. Another value up to 2 is refused with the matching check, 3 fails
// the range check, and a missing device_init_clock_hz is refused.
TEST_F(SofOptionsTest, IntoscAndAsicFlagsMayBeConfirmedButNotChanged) {
  struct flag_case {
    std::string device;
    uint8_t intosc, asic;  // in
    uint8_t intosc_out, asic_out;
    std::string error;
  };
  const std::vector<flag_case> cases = {
      {"device_init_clock_hz: 0", 0, 0, 1, 1, ""},
      {"device_init_clock_hz: 5", 2, 0, 2, 1, ""},
      {"device_init_clock_hz: 0 asic_prototyping: true", 1, 2, 1, 2, ""},
      {"device_init_clock_hz: 0", 2, 0, 0, 0,
       "intosc == VELMAR_BYTE_HAS_NOT_INITIALIZE || intosc == VELMAR_BYTE_BOOLEAN_FALSE"},
      {"device_init_clock_hz: 5", 1, 0, 0, 0,
       "intosc == VELMAR_BYTE_HAS_NOT_INITIALIZE || intosc == VELMAR_BYTE_BOOLEAN_TRUE"},
      {"device_init_clock_hz: 5", 0, 2, 0, 0,
       "asic == VELMAR_BYTE_HAS_NOT_INITIALIZE || asic == VELMAR_BYTE_BOOLEAN_FALSE"},
      {"device_init_clock_hz: 5", 3, 0, 0, 0, "intosc <= VELMAR_BYTE_BOOLEAN_TRUE"},
      {"cvp_capable: false", 0, 0, 0, 0, "device.has_device_init_clock_hz()"},
  };
  for (const flag_case& c : cases) {
    SCOPED_TRACE(c.device);
    PB::OPTIONS options = parse("device { " + c.device + " }");
    // Copied into locals because the function updates both flags through references.
    uint8_t intosc = c.intosc, asic = c.asic;
    EXPECT_EQ(internal_error_of([&] { get_sof_intosc_and_asic_flags(&options, intosc, asic); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(intosc, c.intosc_out);
      EXPECT_EQ(asic, c.asic_out);
    }
  }
  uint8_t intosc = 2, asic = 1;
  get_sof_intosc_and_asic_flags(nullptr, intosc, asic);  // without options nothing changes
  EXPECT_EQ(intosc, 2);
  EXPECT_EQ(asic, 1);
}

// A known name sets both pcfs and ignores the hint "hd1". An unknown name takes the hint
// lowercased, along with its family "herondale". With no hint, both pcfs stay empty, and an empty
// name is refused.
TEST_F(SofOptionsTest, DevicePcfsFromTheDatabaseOrTheHint) {
  VELMAR_SOF_BASIC_INFO known;
  get_sof_device_pcfs("BK4SAMPLE-F1", known, "hd1");
  EXPECT_EQ(known.device_pcf, "bk4");
  EXPECT_EQ(known.family_pcf, "braskel");

  VELMAR_SOF_BASIC_INFO unknown;
  get_sof_device_pcfs("NOSUCHPART", unknown, "");
  EXPECT_EQ(unknown.device_pcf, "");
  EXPECT_EQ(unknown.family_pcf, "");

  VELMAR_SOF_BASIC_INFO hinted;
  get_sof_device_pcfs("NOSUCHPART", hinted, "HD1");
  EXPECT_EQ(hinted.device_pcf, "hd1");
  EXPECT_EQ(hinted.family_pcf, "herondale");
  EXPECT_EQ(internal_error_of([&] { get_sof_device_pcfs("", hinted, ""); }), "device_name.size() > 0");
}

}  // namespace
