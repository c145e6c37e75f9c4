// velmar_family_var1_detail: what several units of the family assembler
// share and no caller outside them needs: the messages of a stand-alone run
// (information, warnings and debug lines), the S4 mode names of the
// description and a name test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"

namespace velmar::assembler_detail {

// Information (kind 0) of a stand-alone run, at a depth below the current offset.
template <class... Args>
void info(uint32_t depth, const char* format, Args... args) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  // Without values the text is passed as a value, not as a format (clang warns of a format that is no literal).
  if constexpr (sizeof...(Args) == 0) {
    record_message(nullptr, 0, depth, "%s", format);
  } else {
    record_message(nullptr, 0, depth, format, args...);
  }
}

// Warnings (kind 1, 5 in unit-test mode) of a stand-alone run.
template <class... Args>
void warn(const char* format, Args... args) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe()) return;
  if constexpr (sizeof...(Args) == 0) {
    record_message(nullptr, 1, 0, "%s", format);
  } else {
    record_message(nullptr, 1, 0, format, args...);
  }
}

// Debug lines (kind 2, 6 in unit-test mode) of a stand-alone run at a debug level.
template <class... Args>
void debug_line(int32_t level, uint32_t depth, const char* format, Args... args) {
  if (!VELMAR_SETTING_MGR::is_standalone_exe() || !VELMAR_SETTING_MGR::is_debug_enable(level)) return;
  const uint32_t kind = VELMAR_SETTING_MGR::is_unit_test() ? 6 : 2;
  const uint32_t indentation = depth + VELMAR_SETTING_MGR::get_info_offset();
  if constexpr (sizeof...(Args) == 0) {
    ZUL_COMMON_MSG::print_msg(kind, indentation, "%s", format);
  } else {
    ZUL_COMMON_MSG::print_msg(kind, indentation, format, args...);
  }
}

// The description's S4 modes in the order of their generator codes.
inline const std::vector<std::string> kS4Modes = {"OFF", "ON", "FULL", "FRAGMENTED"};

inline bool is_one_of(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace velmar::assembler_detail
