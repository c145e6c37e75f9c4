// wux_mem: the suite's memory-library registration of a module and its string
// formatting and case helpers.
#pragma once

#include <cstdarg>
#include <string>

// Registration of one source unit of a module with the memory library. Units
// build one before anything else and destroy it last. A host may observe the
// registrations and their ends through the weak hook below (used by the
// unload-order test); nothing else depends on them.
class MEM_INITIALIZER {
 public:
  explicit MEM_INITIALIZER(const char* tag, const char* unit = "");
  ~MEM_INITIALIZER();
  MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
  MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;

  // Number of live registrations under the tag.
  static int get_registration_count(const std::string& tag);

 private:
  std::string m_tag;
  std::string m_unit;
};

// Lifecycle hook: a host that defines this function (with default visibility)
// is told of module events ("mem-init:<unit>", "mem-exit:<unit>", and events
// that modules send through wux_mem_lifecycle_event). Weak: absent by default.
extern "C" void velmar_lifecycle_event(const char* event) __attribute__((weak));

// Sends an event to the host hook when the host defines one.
void wux_mem_lifecycle_event(const std::string& event);

namespace MEM_DETAIL {
std::string stl_raw_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string stl_vsprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string stl_toupper(const std::string& text);
std::string stl_tolower(const std::string& text);
}  // namespace MEM_DETAIL
