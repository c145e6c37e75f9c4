// velmar_common: the message function and the common helpers.
#include "velmar_common.h"

#include <cstdarg>

#include "velmar_unit.h"
#include "wux_mem.h"
#include "zul_common.h"

void record_message(std::vector<VELMAR_MSG>* list, uint8_t type, uint32_t indentation, const char* format, ...) {
  // With no list and the 0xFFFFFFFF indentation, nothing would use the text, so it returns before
  // formatting and before the type check.
  if (list == nullptr && indentation == 0xFFFFFFFFu) return;
  VELMAR_CHECK(type == 0 || type == 1, "type == 0 || type == 1");
  va_list args;
  va_start(args, format);
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  va_end(args);
  if (list != nullptr) list->push_back(VELMAR_MSG{type, text});
  // The list already holds the message, so only printing is skipped here.
  if (indentation == 0xFFFFFFFFu || !VELMAR_SETTING_MGR::is_standalone_exe()) return;
  if (type == 0) {
    ZUL_COMMON_MSG::print_msg(0, indentation + VELMAR_SETTING_MGR::get_info_offset(), "%s", text.c_str());
  } else {
    // Warnings ignore the caller's indentation and print at level 5 under unit tests, else at
    // level 1.
    ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
  }
}
