// wux_msg: internal-error reporting by exception.
#include "wux_msg.h"

#include <utility>

// The by-value parameters are moved into the members, so callers passing temporaries avoid a
// second copy.
MSG_INTERNAL_ERROR_EXCEPTION::MSG_INTERNAL_ERROR_EXCEPTION(std::string text, std::string tag, std::string file,
                                                           unsigned line)
    : m_text(std::move(text)), m_tag(std::move(tag)), m_file(std::move(file)), m_line(line) {}

void MSG_INTERNAL_ERROR::report(const std::string& text, const std::string& tag, const std::string& file,
                                unsigned line) {
  // The throw is the only exit, which keeps the [[noreturn]] promise of the declaration.
  throw MSG_INTERNAL_ERROR_EXCEPTION(text, tag, file, line);
}
