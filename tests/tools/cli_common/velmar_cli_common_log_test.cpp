// The program's log at its normal level (velmar_cli_common): each warning
// text shown once as it first comes, texts that differ only in their
// numbers counted as one group whatever the numbers' widths, and at the end
// one count per group, no two named alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar_commands.h"
#include "zul_common.h"

namespace {

// The log of `warnings`, said as the library says them, up to the counts.
std::string log_of(const std::vector<std::string>& warnings) {
  testing::internal::CaptureStderr();
  for (const std::string& text : warnings) ZUL_COMMON_MSG::print_msg(1, 0, "%s", text.c_str());
  velmar_tool::finish_log();
  return testing::internal::GetCapturedStderr();
}

TEST(VelmarCliLog, RepeatedWarningsAreCountedByGroupsNamedApart) {
  velmar_tool::start_log();
  velmar_tool::set_log_level(velmar_tool::log_level::normal);
  const struct {
    std::string what;
    std::vector<std::string> warnings;
    std::string log;
  } rows[] = {
      {"the same text again",
       {"Auto-insert S4_SETUP actions", "Auto-insert S4_SETUP actions"},
       "Warning: Auto-insert S4_SETUP actions\n"
       "Warning: Auto-insert S4_SETUP actions ... and 1 more like this\n"},
      {"numbers of two widths",
       {"Could not locate table 9 of die 1", "Could not locate table 10 of die 1",
        "Could not locate table 100 of die 12"},
       "Warning: Could not locate table 9 of die 1\n"
       "Warning: Could not locate table <n> of die <n> ... and 2 more like this\n"},
      {"two groups whose texts begin alike",
       {"Missing Param Table IO_SR0_SC0 from SOF", "Missing Param Table JXR_SR0_SC0 from SOF",
        "Missing Param Table IO_SR0_SC1 from SOF", "Missing Param Table JXR_SR1_SC0 from SOF",
        "Missing Param Table JXR_SR1_SC1 from SOF"},
       "Warning: Missing Param Table IO_SR0_SC0 from SOF\n"
       "Warning: Missing Param Table JXR_SR0_SC0 from SOF\n"
       "Warning: Missing Param Table IO_SR<n>_SC<n> from SOF ... and 1 more like this\n"
       "Warning: Missing Param Table JXR_SR<n>_SC<n> from SOF ... and 2 more like this\n"},
      {"a text repeated with its numbers as they were",
       {"Remap location x0y1 to x0y2", "Remap location x0y1 to x0y2"},
       "Warning: Remap location x0y1 to x0y2\n"
       "Warning: Remap location x0y1 to x0y2 ... and 1 more like this\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(log_of(row.warnings), row.log);
  }
}

}  // namespace
