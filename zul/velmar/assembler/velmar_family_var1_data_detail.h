// velmar_family_var1_data_detail: what the two units of the family
// assembler's sector data share (velmar_family_var1_sector_data.cpp makes a
// sector's data, velmar_family_var1_data_groups.cpp the groups that collect
// it): the S4 mode names of the description, a name test and the debug line
// of a stand-alone run.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "zul_common.h"

namespace velmar::data_detail {

// The description's S4 modes in the order of their generator codes.
inline const std::vector<std::string> kS4Modes = {"OFF", "ON", "FULL", "FRAGMENTED"};

inline bool is_one_of(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

// Debug lines (kind 2, 6 in unit-test mode) of a stand-alone run at a debug level.
template <class... Args>
void debug_line(int32_t level, uint32_t depth, const char* format, Args... args) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe() || !VELMAR_SETTING_MGR::is_debug_enable(level)) return;
  const uint32_t kind = VELMAR_SETTING_MGR::is_unit_test() ? 6 : 2;
  const uint32_t indentation = depth + VELMAR_SETTING_MGR::get_info_offset();
  // Without values the text is passed as a value, not as a format (clang warns of a format that is no literal).
  if constexpr (sizeof...(Args) == 0) {
    ZUL_COMMON_MSG::print_msg(kind, indentation, "%s", format);
  } else {
    ZUL_COMMON_MSG::print_msg(kind, indentation, format, args...);
  }
}

}  // namespace velmar::data_detail
