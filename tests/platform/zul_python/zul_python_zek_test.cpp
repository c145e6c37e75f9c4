// The script bridge stand-in's root key of an encryption-key file: handed
// out through the reader the library registers, 32 bytes in a new array;
// nothing without a reader or when the reader gives no key.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "velmar_test_support.h"
#include "zul_python.h"

namespace {

std::string g_seen_file;
std::string g_seen_password;

bool fake_reader(const std::string& zek_file, const std::string& password, uint8_t* key) {
  g_seen_file = zek_file;
  g_seen_password = password;
  for (uint8_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  return true;
}
bool refusing_reader(const std::string&, const std::string&, uint8_t*) { return false; }

class ZulPythonZek : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    m_registered = ZUL_PYTHON_MGR::set_zek_root_key_reader(nullptr);
  }
  void TearDown() override {
    ZUL_PYTHON_MGR::set_zek_root_key_reader(m_registered);
    VelmarTest::TearDown();
  }

 private:
  ZUL_PYTHON_MGR::zek_root_key_reader m_registered = nullptr;
};

TEST_F(ZulPythonZek, RootKeyThroughTheRegisteredReader) {
  uint32_t size = 5;
  EXPECT_EQ(ZUL_PYTHON_MGR::get_zek_root_key("k.zek", size, "pw"), nullptr);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(ZUL_PYTHON_MGR::set_zek_root_key_reader(&refusing_reader), nullptr);
  size = 5;
  EXPECT_EQ(ZUL_PYTHON_MGR::get_zek_root_key("k.zek", size, "pw"), nullptr);
  EXPECT_EQ(size, 0u);

  EXPECT_EQ(ZUL_PYTHON_MGR::set_zek_root_key_reader(&fake_reader), &refusing_reader);
  std::unique_ptr<uint8_t[]> key(ZUL_PYTHON_MGR::get_zek_root_key("k.zek", size, "the password"));
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(size, 32u);
  for (uint8_t i = 0; i < 32; ++i) EXPECT_EQ(key[i], 0xA0 + i);
  EXPECT_EQ(g_seen_file, "k.zek");
  EXPECT_EQ(g_seen_password, "the password");
}

}  // namespace
