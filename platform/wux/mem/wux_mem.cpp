// wux_mem: module registration, printf-style formatting into std::string and
// ASCII case conversion.
#include "wux_mem.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, int>& registry() {
  // Never destroyed: registrations end during static destruction.
  static auto* r = new std::map<std::string, int>();
  return *r;
}
}  // namespace

void wux_mem_lifecycle_event(const std::string& event) {
  if (velmar_lifecycle_event != nullptr) velmar_lifecycle_event(event.c_str());
}

MEM_INITIALIZER::MEM_INITIALIZER(const char* tag, const char* unit) : m_tag(tag ? tag : ""), m_unit(unit ? unit : "") {
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    // operator[] inserts a zero count the first time a tag is seen, so the first unit under a tag
    // yields 1. The destructor decrements the same entry back toward zero without erasing it.
    ++registry()[m_tag];
  }
  // Sent after the lock is released, so the host hook never runs while registrations are blocked.
  wux_mem_lifecycle_event("mem-init:" + m_unit);
}

MEM_INITIALIZER::~MEM_INITIALIZER() {
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    --registry()[m_tag];
  }
  wux_mem_lifecycle_event("mem-exit:" + m_unit);
}

int MEM_INITIALIZER::get_registration_count(const std::string& tag) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(tag);
  // Uses find rather than operator[], so asking about an unknown tag returns 0 without adding an
  // entry.
  return it == registry().end() ? 0 : it->second;
}

namespace MEM_DETAIL {

std::string stl_vsprintf(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list copy;
  // The first vsnprintf consumes a va_list, so it works on a copy and args stays usable for the
  // second pass.
  va_copy(copy, args);
  char small[512];
  int needed = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  // Example: a 600-character result gives needed = 600, too big for the 512-byte buffer, so a
  // 601-byte vector holds it plus the terminator.
  if (static_cast<size_t>(needed) < sizeof(small)) return std::string(small, static_cast<size_t>(needed));
  std::vector<char> big(static_cast<size_t>(needed) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(needed));
}

std::string stl_raw_sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = stl_vsprintf(format, args);
  va_end(args);
  return text;
}

std::string stl_toupper(const std::string& text) {
  std::string out(text);
  // Each char is cast through unsigned char because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string stl_tolower(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace MEM_DETAIL
