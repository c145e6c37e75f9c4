// Tests of the zip archives of zul_common: what write_files writes,
// get_files and get_file read back, byte for byte.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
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

// Found by fuzzing: an entry of three bytes whose headers claim 0xF0000000
// made the reader reserve the claimed size before reading. It must be
// refused as unreadable, reserving memory only for the data that is there:
// under an address-space limit 1 GB above the process's size, reserving the
// claim would fail as "Out of memory" instead.
TEST_F(ZipTest, EntryClaimingFarMoreThanItsDataIsRefusedWithoutReservingTheClaim) {
  // "a" holding "abc" (deflated), sizes patched at 0x16 (local) and 0x3C (central).
  const unsigned char archive[] = {
      0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x28, 0xC2, 0x41, 0x24, 0x35,
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x61, 0x4B, 0x4C, 0x4A, 0x06, 0x00,
      0x50, 0x4B, 0x01, 0x02, 0x3F, 0x03, 0x14, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x28, 0xC2, 0x41,
      0x24, 0x35, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0xB6, 0x81, 0x00, 0x00, 0x00, 0x00, 0x61, 0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x01, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::string path = write_file("claim.zip", std::string(reinterpret_cast<const char*>(archive), sizeof(archive)));
  const std::string refused = "Fail to read entry a of zip file " + path;

  // The address sanitizer reserves its shadow up front and cannot run under such a limit.
#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_NO_ADDRESS_LIMIT 1
#endif
#endif
#ifndef VELMAR_NO_ADDRESS_LIMIT
#define VELMAR_LIMIT_ADDRESS_SPACE 1
#endif
#ifdef VELMAR_LIMIT_ADDRESS_SPACE
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(statm, nullptr);
  ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
  std::fclose(statm);
  rlimit limited = previous;
  limited.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (rlim_t{1} << 30);
  if (previous.rlim_cur != RLIM_INFINITY && previous.rlim_cur < limited.rlim_cur) limited.rlim_cur = previous.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
#endif
  std::vector<ZUL_COMMON_ZIP_FILE*> files;
  const std::string whole = ZUL_COMMON_ZIP::get_files(path, files);
  ZUL_COMMON_ZIP::delete_files(files);
  ZUL_COMMON_ZIP_FILE alone("a");
  const std::string one = ZUL_COMMON_ZIP::get_file(path, alone);
#ifdef VELMAR_LIMIT_ADDRESS_SPACE
  ASSERT_EQ(setrlimit(RLIMIT_AS, &previous), 0);
#endif
  EXPECT_EQ(whole, refused);
  EXPECT_EQ(one, refused);
  EXPECT_EQ(alone.data, nullptr);
}

// Found by fuzzing: a name with a zero byte was written cut short at it (the
// archive then held "em" for "em\0\0") and reported as written.
TEST_F(ZipTest, NameWithZeroByteIsRefusedNotCutShort) {
  const std::string path = temp_dir() + "zero.zip";
  EXPECT_EQ(ZUL_COMMON_ZIP::write_files(path, {{"fine", "x"}, {std::string("em\0\0", 4), ""}}),
            "Fail to add an entry to zip file " + path + ": its name holds a zero byte");
  EXPECT_FALSE(std::ifstream(path).good());
}

}  // namespace
