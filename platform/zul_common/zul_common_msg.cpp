// zul_common: messages and recorded notifications.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "wux_mem.h"
#include "zul_common.h"

namespace {
std::mutex g_msg_mutex;
std::vector<ZUL_COMMON_MSG_RECORD>* g_capture = nullptr;
std::mutex g_notification_mutex;
std::vector<ZUL_COMMON_NOTIFICATION> g_notifications;
}  // namespace

std::string ZUL_COMMON_MSG::format_line(uint32_t kind, uint32_t indentation, const std::string& text) {
  std::string indent(2u * std::min<uint32_t>(indentation, 64), ' ');
  switch (kind) {
    case 0:
      return "Info: " + indent + text;
    case 1:
    case 5:
      return "Warning: " + text;
    case 2:
    case 6:
      return "Info: " + indent + text;
    case 3:
    case 7:
      return "Error: " + text;
    default:
      return text;
  }
}

void ZUL_COMMON_MSG::vprint_msg(uint32_t kind, uint32_t indentation, const char* format, va_list args) {
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  if (g_capture != nullptr) {
    g_capture->push_back({kind, indentation, text});
    return;
  }
  std::string line = format_line(kind, indentation, text);
  FILE* out = (kind == 3 || kind == 7) ? stderr : stdout;
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void ZUL_COMMON_MSG::print_msg(uint32_t kind, uint32_t indentation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint_msg(kind, indentation, format, args);
  va_end(args);
}

std::vector<ZUL_COMMON_MSG_RECORD>* ZUL_COMMON_MSG::set_capture(std::vector<ZUL_COMMON_MSG_RECORD>* capture) {
  std::lock_guard<std::mutex> lock(g_msg_mutex);
  auto* previous = g_capture;
  g_capture = capture;
  return previous;
}

bool ZUL_COMMON::send_auto_email_file(const std::vector<ZUL_COMMON_INI_EMAIL_ADDR_ENUM>& recipients,
                                      const std::string& subject, const std::string& body, bool /*flag*/,
                                      const std::string& /*attachment*/, const std::vector<std::string>& /*cc*/,
                                      const std::vector<std::string>& /*bcc*/) {
  std::lock_guard<std::mutex> lock(g_notification_mutex);
  g_notifications.push_back({recipients, subject, body});
  return true;
}

std::vector<ZUL_COMMON_NOTIFICATION> ZUL_COMMON::get_notifications() {
  std::lock_guard<std::mutex> lock(g_notification_mutex);
  return g_notifications;
}

void ZUL_COMMON::clear_notifications() {
  std::lock_guard<std::mutex> lock(g_notification_mutex);
  g_notifications.clear();
}
