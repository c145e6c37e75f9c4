// Tests of the payload messages: every field the system reads exists under
// its name, and the constants it names have their values.
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "zul_handoff_ddr.pb.h"
#include "zul_handoff_hps.pb.h"
#include "zul_handoff_tavik.pb.h"
#include "zul_options.pb.h"
#include "zul_writeback.pb.h"

namespace {

// These static_asserts pin enum values at compile time, so a renumbering in the .proto breaks the
// build instead of changing what stored values mean. Both generated spellings are covered: the
// prefixed constant (OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA) and the class-scoped alias
// (OPTIONS_HPS::HPS_FIRST).
static_assert(PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA == 2 && PB::OPTIONS_HPS::HPS_FIRST == 0);
static_assert(PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS == 2 && PB::OPTIONS_HPS::DISABLED == 0);
static_assert(PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART == 2);
// The four fuse states, OFF through ON_CHECK, must stay 0 to 3 in that order.
static_assert(PB::OPTIONS_FUSE::OFF == 0 && PB::OPTIONS_FUSE::ON == 1 && PB::OPTIONS_FUSE::ON_STICKY == 2 &&
              PB::OPTIONS_FUSE::ON_CHECK == 3);
static_assert(PB::OPTIONS_ANTI_TAMPER::DISABLE == 0 && PB::OPTIONS_ANTI_TAMPER::HIDDEN_DISABLE == 1 &&
              PB::OPTIONS_ANTI_TAMPER::TYPEII == 2 && PB::OPTIONS_ANTI_TAMPER::TYPEIII == 3 &&
              PB::OPTIONS_ANTI_TAMPER::TYPEIV == 4 && PB::OPTIONS_ANTI_TAMPER::TYPEV == 5);

// TextFormat::ParseFromString fails on an unknown field name or a value of the wrong kind. A
// passing parse therefore proves that every name in the text exists at its nesting level. Enum
// fields given by name, such as TYPEV or HPS_BY_FPGA, also prove the value names.
template <class M>
void expect_parses(const std::string& text) {
  // A fresh default message on each call keeps fields from an earlier parse out of the result.
  M message;
  // The whole input is streamed on failure so the failing block can be found.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
}

TEST(ZulOptions, EveryFieldTheSystemReadsHasItsName) {
  // One misspelt name anywhere fails the whole parse. Hex literals such as 0x0102 are accepted for
  // integer fields. The negative values (b: -2, linear_format_n: -12,
  // temperature_detection_lower_value: -40) only parse if those fields are signed.
  expect_parses<PB::OPTIONS>(R"(
    device {
      cvp_capable: true cvp_hash: "AB" configuration_scheme: 6 asic_prototyping: true device_init_clock_hz: 1
      design_zky: "k" pr_security: true run_config_cpu_from_int_osc: true active_serial_clock_hz: 2
      allow_jtag_debug_wo_certificate: false allow_fabric_jtag_wo_certificate: false bitstream_scrambler_ratio: 3
      permitted_owner_cancellation_id: 4 enable_pr_pof_id: true test_burnin_mode: true test_burnin_argument0: 5
      test_burnin_argument1: 6 io_hash: "io" hpio_hash: "hpio" cvp_taskel_coords: 0x0102
      sdm {
        seu_enable: true seu_auto_correction_enable: true seu_fault_injection: true seu_min_interval: 20
        encryption: true encryption_key_select: 1 encryption_update_ratio: 2 cnoc_scrambling: true
        rsu_max_retry_count: 3 pinmux { usage: "nLOADFACTORY" }
        power_management {
          vid_mode: DISABLE_ON_VID_PART mode: 0 voltage_stable_delay_millis: 10 fpga_release_delay_millis: 1
          initial_delay_millis: 2 bus_speed_mode_khz: 1 slave_device_type: 3 vid_enable: true
          slave_address { slave_address: 63 } direct_format { m: 1 b: -2 r: 3 } vout_format: 1
          linear_format_n: -12 voltage_unit: 1 page_command_payload: 255 page_command_enable: true
          vout_reading_error_margin: 5
        }
      }
      hps {
        hps_present: true hps_ddr_present: true config_order: HPS_BY_FPGA hps_dap_split_mode: USE_HPS_PINS
        hps_wachdog_expiration: 1 allow_hps_debug_wo_certificate: false retain_ddr_content: true hps_ddr_mode: 16
        ddr_hash: "ddr"
      }
      fuse {
        disable_jtag: ON force_sdm_clock_to_int_osc: OFF force_encryption_key_update: ON_STICKY
        disable_virtual_efuses: ON_CHECK lock_security_efuses: ON disable_hps_debug: ON
        disable_encryption_key_in_efuses: ON disable_encryption_key_in_bbram: ON
        disable_puf_wrapped_encryption_key: ON
      }
      anti_tamper {
        response: TYPEV enable_fpga_tamper_detection: true enable_frequency_detection: true
        frequency_range_detection_in_percentage: 10 enable_temperature_detection: true
        temperature_detection_upper_value: 100 temperature_detection_lower_value: -40
        enable_vccl_voltage_detection: true enable_vccl_sdm_voltage_detection: true
        voltage_range_detection_in_percentage: 5
      }
    }
    features { id: 1 name: "F" }
    prpof_id { rid: 0x10 hash: "h" }
    sectors {
      type: 1 x0: 0 x1: 1 blacklisted: true seu_priority: true taskel_type: "Z1A" taskel_present: true
      taskel_state: 0 taskel_compatibility: 1
      lsm { outs { enabled: true usage: "postuser" timingseq: "100" } }
    })");
  // Binary payloads are written as quoted strings in text format.
  expect_parses<PB::HANDOFF_HPS>(R"(device { handoff_binary: "h" })");
  expect_parses<PB::HANDOFF_DDR>(
      R"(device { handoff_binary: "d" calcode { imem_2d_binary: "a" dmem_2d_binary: "b" imem_binary: "c" dmem_binary: "d" } })");
  // memories appears under both bram_init and xcvr_init, so both must carry the repeated
  // instance/contents message.
  expect_parses<PB::CPINFO>(R"(
    jtagid: 1 subdevid: 2
    viarom { bram { start_idx: 0 start_addr: 1 } xcvr { start_idx: 2 start_addr: 3 no_blocks: 4 } hash: "h" }
    bram_init { bram_csv: "c" memories { instance: "i" contents: "c" } }
    xcvr_init { xcvr_csv: "c" memories { instance: "i" contents: "c" } })");
  // CPBRAM and CPXCVR must share the same overrides shape.
  expect_parses<PB::CPBRAM>(R"(overrides { instance: "i" contents: "c" })");
  expect_parses<PB::CPXCVR>(R"(overrides { instance: "i" contents: "c" })");
  // The value type differs by list: a bool for register, a string for tblk and lutram.
  expect_parses<PB::WRITEBACK>(R"(
    device: "BK4A1F35I1"
    register { location: 0x0112 value: true }
    tblk { location: 0x000312 value: "v" }
    lutram { id: 0x03000112 value: "abcd" })");

  // The writeback's register list reads as register_ in C++.
  PB::WRITEBACK writeback;
  // protoc adds a trailing underscore to field names that are C++ keywords. Its size accessor is
  // that name plus "_size", which gives the double underscore.
  writeback.add_register_()->set_value(true);
  EXPECT_EQ(writeback.register__size(), 1);
}

}  // namespace
