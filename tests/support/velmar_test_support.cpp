// Test support implementation.
#include "velmar_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "wux_cfg_ini.h"
#include "wux_gen.h"

namespace velmar_test {

// The capture target in place before is kept and handed back by the destructor, so a capture made
// while another is alive nests inside it.
MessageCapture::MessageCapture() { m_previous = ZUL_COMMON_MSG::set_capture(&m_records); }

MessageCapture::~MessageCapture() { ZUL_COMMON_MSG::set_capture(m_previous); }

// Keeps the capture order and gives an empty list when no message of that kind was printed.
std::vector<std::string> MessageCapture::texts(uint32_t kind) const {
  std::vector<std::string> out;
  for (const auto& r : m_records) {
    if (r.kind == kind) out.push_back(r.text);
  }
  return out;
}

std::string make_installation(const std::string& folder,
                              const std::vector<std::pair<std::string, std::string>>& settings) {
  namespace fs = std::filesystem;
  const fs::path bundled(VELMAR_SOURCE_DATA_DIR);
  fs::create_directories(folder);
  // Each bundled entry except velmar.ini, ccert_db and outbox is linked; symlink_status also sees
  // a dangling link, so a second call keeps the links it finds, and a failed link is ignored
  // through `ec`.
  for (const auto& entry : fs::directory_iterator(bundled)) {
    const std::string name = entry.path().filename().string();
    if (name == "velmar.ini" || name == "ccert_db" || name == "outbox") continue;
    const fs::path link = fs::path(folder) / name;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(entry.path(), link, ec);
  }
  std::ifstream in(bundled / "velmar.ini");
  std::string text;
  // A line is dropped when it starts with "name=" for any setting name; with settings {{"A","1"}},
  // the line "A=0" goes and "A=1" is added after the loop, while an empty value only drops it.
  for (std::string line; std::getline(in, line);) {
    bool replaced = false;
    for (const auto& [name, value] : settings) replaced = replaced || line.rfind(name + "=", 0) == 0;
    if (!replaced) text += line + "\n";
  }
  for (const auto& [name, value] : settings) {
    if (!value.empty()) text += name + "=" + value + "\n";
  }
  std::ofstream(fs::path(folder) / "velmar.ini", std::ios::binary | std::ios::trunc) << text;
  return folder.back() == '/' ? folder : folder + "/";
}

std::string VelmarTest::use_installation(const std::vector<std::pair<std::string, std::string>>& settings) {
  const std::string folder = make_installation(m_temp_dir + "installation", settings);
  // The root is set before the reload so that the velmar.ini read is the new folder's.
  gen_set_installation_root(folder);
  cfg_reload_ini();
  return folder;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets `ec` and gives an empty list; sorting makes the order independent of the
  // directory's.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void VelmarTest::SetUp() {
  // What a test makes gets the modes of the usual umask, whatever the one
  // the suite runs under: the certificate database refuses a folder or file
  // that its group may write, which a umask of 002 would give.
  m_saved_umask = static_cast<int>(::umask(022));
  VELMAR_SETTING_MGR::delete_all_mem_ptr(false);
  VELMAR_SETTING_MGR::delete_mgr();
  cfg_clear_values();
  ZUL_COMMON::clear_notifications();
  m_capture = new MessageCapture();
  // An empty VELMAR_TEST_TMP counts as unset.
  const char* base = std::getenv("VELMAR_TEST_TMP");
  std::string root = (base != nullptr && *base != '\0') ? base : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(root);
  std::string pattern = root + "/t_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-ended copy.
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
  // A failed test's folder is left on disk to be looked at.
  if (!m_temp_dir.empty() && !HasFailure()) std::filesystem::remove_all(m_temp_dir, ec);
  if (m_saved_umask >= 0) ::umask(static_cast<mode_t>(m_saved_umask));
}

std::string VelmarTest::write_file(const std::string& name, const std::string& content) const {
  std::string path = m_temp_dir + name;
  // Parent folders are made, so `name` may hold subfolders; an existing file is overwritten.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

}  // namespace velmar_test
