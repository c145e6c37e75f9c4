// Test support: a fixture that resets the settings singleton and captures
// printed messages, and a temporary folder per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "zul_common.h"

namespace velmar_test {

// Captures every ZUL_COMMON_MSG::print_msg call while alive.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();
  const std::vector<ZUL_COMMON_MSG_RECORD>& records() const { return m_records; }
  void clear() { m_records.clear(); }
  // The texts of the captured messages of one kind.
  std::vector<std::string> texts(uint32_t kind) const;

 private:
  std::vector<ZUL_COMMON_MSG_RECORD> m_records;
  std::vector<ZUL_COMMON_MSG_RECORD>* m_previous;
};

// Makes `folder` an installation like the bundled one: its folders linked,
// not copied, and its velmar.ini the bundled one with each setting of
// `settings` given its value, or left out when the value is empty (the
// settings that only velmar.ini may give are named there). The bundled
// installation's own certificate database and outbox are not taken over.
// Returns the folder, ending with '/'.
std::string make_installation(const std::string& folder,
                              const std::vector<std::pair<std::string, std::string>>& settings);

// The names in a folder, sorted (none when it is not there).
std::vector<std::string> names_in(const std::string& folder);

// Base fixture: a fresh settings singleton before and after each test,
// host configuration values cleared, messages captured, and an empty
// temporary folder (`temp_dir()`, ending with '/').
class VelmarTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& temp_dir() const { return m_temp_dir; }
  // Writes bytes or text to a file under temp_dir() and returns its path.
  std::string write_file(const std::string& name, const std::string& content) const;
  MessageCapture& capture() { return *m_capture; }
  // An installation made by make_installation under temp_dir() becomes the
  // process's (gen_set_installation_root, its velmar.ini read afresh) until
  // the test ends; made again, its velmar.ini is replaced. Returns its folder.
  std::string use_installation(const std::vector<std::pair<std::string, std::string>>& settings);

 private:
  std::string m_temp_dir;
  MessageCapture* m_capture = nullptr;
  int m_saved_umask = -1;
};

// Runs a callable and returns the text of the internal error it raised
// (empty when it raised none).
template <class F>
std::string internal_error_of(F&& f);

}  // namespace velmar_test

#include "wux_msg.h"

template <class F>
std::string velmar_test::internal_error_of(F&& f) {
  try {
    f();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    return e.get_text();
  }
  return std::string();
}
