// Test support implementation.
#include "velmar_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "wux_cfg_ini.h"
#include "wux_gen.h"

namespace velmar_test {

MessageCapture::MessageCapture() { m_previous = ZUL_COMMON_MSG::set_capture(&m_records); }

MessageCapture::~MessageCapture() { ZUL_COMMON_MSG::set_capture(m_previous); }

std::vector<std::string> MessageCapture::texts(uint32_t kind) const {
  std::vector<std::string> out;
  for (const auto& r : m_records) {
    if (r.kind == kind) out.push_back(r.text);
  }
  return out;
}

void VelmarTest::SetUp() {
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  VELMAR_SETTING_MGR::delete_mgr();
  cfg_clear_values();
  ZUL_COMMON::clear_notifications();
  m_capture = new MessageCapture();
  const char* base = std::getenv("VELMAR_TEST_TMP");
  std::string root = (base != nullptr && *base != '\0') ? base : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(root);
  std::string pattern = root + "/t_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  char* made = mkdtemp(buffer.data());
  ASSERT_NE(made, nullptr);
  m_temp_dir = std::string(made) + "/";
}

void VelmarTest::TearDown() {
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  VELMAR_SETTING_MGR::delete_mgr();
  cfg_clear_values();
  gen_set_installation_root("");
  delete m_capture;
  m_capture = nullptr;
  std::error_code ec;
  if (!m_temp_dir.empty() && !HasFailure()) std::filesystem::remove_all(m_temp_dir, ec);
}

std::string VelmarTest::write_file(const std::string& name, const std::string& content) const {
  std::string path = m_temp_dir + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

}  // namespace velmar_test
