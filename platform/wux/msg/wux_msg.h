// wux_msg: the suite's internal-error reporter. Reporting ends the request by
// throwing MSG_INTERNAL_ERROR_EXCEPTION, which the host catches at its top.
#pragma once

#include <exception>
#include <string>

#include "wux_export.h"

class WUX_EXPORT MSG_INTERNAL_ERROR_EXCEPTION : public std::exception {
 public:
  MSG_INTERNAL_ERROR_EXCEPTION(std::string text, std::string tag, std::string file, unsigned line);
  const char* what() const noexcept override { return m_text.c_str(); }
  const std::string& get_text() const { return m_text; }
  const std::string& get_tag() const { return m_tag; }
  const std::string& get_file() const { return m_file; }
  unsigned get_line() const { return m_line; }

 private:
  std::string m_text;
  std::string m_tag;
  std::string m_file;
  unsigned m_line;
};

class WUX_EXPORT MSG_INTERNAL_ERROR {
 public:
  // Ends the request: throws MSG_INTERNAL_ERROR_EXCEPTION with the four values.
  [[noreturn]] static void report(const std::string& text, const std::string& tag, const std::string& file,
                                  unsigned line);
};
