// Design images for reader tests: a sound braskel (bk4) description whose
// parts a test replaces, built through the sample-image builder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sofbuild.h"

namespace velmar_test {

// Seventeen unused pins with one named usage at a position (-1: none).
inline std::string pinmux_text(int position = -1, const std::string& usage = "nLOADFACTORY", int count = 17) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "pinmux { usage: \"" + (i == position ? usage : std::string("NA")) + "\" } ";
  return text;
}

// The option text of a sound bk4 design; `device_extra` and `options_extra`
// are added inside the device and at the top level.
inline std::string options_text(const std::string& device_extra = "", const std::string& options_extra = "",
                                const std::string& sdm_extra = "") {
  return "device { cvp_capable: false configuration_scheme: 0 device_init_clock_hz: 25000000 "
         "sdm { seu_enable: true seu_auto_correction_enable: true " +
         pinmux_text() + " power_management { vid_mode: NOT_VID_PART } " + sdm_extra + " } " + device_extra + " } features { id: 0 name: \"BASE\" } features { id: 2 name: \"TRACKING\" } " +
         options_extra;
}

// A bk4 image description: one 2 x 1 core grid with 4 rows of CRAM; `extra`
// adds vsections or records, `options` replaces the OPTIONS payload (empty: none).
inline std::string bk4_description(const std::string& extra = "", const std::string& options = options_text(),
                                   const std::string& device_name = "BK4SAMPLE-F1") {
  std::string text = "device_name: \"" + device_name +
                     "\" comment: \"test\" design_hash: \"00112233445566778899AABBCCDDEEFF\" "
                     "jtag_user_code: 7 checksum: 9 "
                     "grid { cnt_name: \"core\" x_count: 2 y_count: 1 "
                     "section { id: 1 data_name: \"cram\" rows: 4 bits_per_row: 32 data { count { start: 1 } } } } ";
  if (!options.empty()) text += "vsection { options { " + options + " } } ";
  return text + extra;
}

// Builds an image and fails the test when the builder refuses the description.
inline std::string build_test_image(const std::string& description, const std::string& path) {
  const std::string error = sofbuild::build_image(description, path);
  EXPECT_EQ(error, "") << description;
  return path;
}

}  // namespace velmar_test
