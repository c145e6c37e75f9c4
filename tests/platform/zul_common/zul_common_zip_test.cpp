// Tests of the zip archives of zul_common: what write_files writes,
// get_files and get_file read back, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "velmar_test_support.h"
#include "zul_common.h"

namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZipTest : public velmar_test::VelmarTest {};

TEST_F(ZipTest, WrittenEntriesReadBackInOrder) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"b/second.bin", std::string("\0\1\2\3", 4)}, {"a/first.txt", "text"}, {"empty", ""}};
  std::string path = temp_dir() + "x.zip";
  ASSERT_EQ(ZUL_COMMON_ZIP::write_files(path, entries), "");

  std::vector<ZUL_COMMON_ZIP_FILE*> files;
  ASSERT_EQ(ZUL_COMMON_ZIP::get_files(path, files), "");
  ASSERT_EQ(files.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(files[i]->name, entries[i].first);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(files[i]->data), files[i]->size), entries[i].second);
  }
  ZUL_COMMON_ZIP::delete_files(files);
  EXPECT_TRUE(files.empty());

  ZUL_COMMON_ZIP_FILE one("a/first.txt");
  EXPECT_EQ(ZUL_COMMON_ZIP::get_file(path, one), "");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(one.data), one.size + 1), std::string("text\0", 5));
  ZUL_COMMON_ZIP_FILE missing("nope");
  EXPECT_EQ(ZUL_COMMON_ZIP::get_file(path, missing), "Fail to find nope in zip file " + path);

  // The same entries give the same bytes (the bundled archives rely on it).
  std::string again = temp_dir() + "y.zip";
  ASSERT_EQ(ZUL_COMMON_ZIP::write_files(again, entries), "");
  EXPECT_EQ(read_bytes(path), read_bytes(again));
}

TEST_F(ZipTest, ArchiveWithoutEntries) {
  std::string path = temp_dir() + "empty.zip";
  ASSERT_EQ(ZUL_COMMON_ZIP::write_files(path, {}), "");
  EXPECT_EQ(read_bytes(path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  std::vector<ZUL_COMMON_ZIP_FILE*> files;
  EXPECT_EQ(ZUL_COMMON_ZIP::get_files(path, files), "");
  EXPECT_TRUE(files.empty());
  EXPECT_NE(ZUL_COMMON_ZIP::write_files(temp_dir() + "no/folder/x.zip", {{"a", "b"}}), "");
}

}  // namespace
