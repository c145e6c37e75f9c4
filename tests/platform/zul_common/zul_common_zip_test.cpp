// Tests of the zip archives of zul_common: what write_files writes,
// get_files and get_file read back, byte for byte, and the entries they
// refuse (wrong CRC, sizes claimed or too large).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "bytes.h"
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
// made the reader reserve the claimed size before reading. A claim above
// 256 MiB is refused for its size alone; a claim up to it must be refused as
// unreadable, reserving memory only for the data that is there: under an
// address-space limit 128 MiB above the process's size, reserving a 256 MiB
// claim would fail as "Out of memory" instead. Data longer than the claim is
// refused too (it was served cut to the claim).
TEST_F(ZipTest, EntrySizeClaimsAreBoundedAndMustMatchTheData) {
  // "a" holding "abc" (deflated), sizes patched at 0x16 (local) and 0x3C (central).
  const unsigned char archive[] = {
      0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x28, 0xC2, 0x41, 0x24, 0x35,
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x61, 0x4B, 0x4C, 0x4A, 0x06, 0x00,
      0x50, 0x4B, 0x01, 0x02, 0x3F, 0x03, 0x14, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x28, 0xC2, 0x41,
      0x24, 0x35, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0xB6, 0x81, 0x00, 0x00, 0x00, 0x00, 0x61, 0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x01, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    uint32_t claim;
    const char* error;  // after "<text> a of zip file <path>"; empty: read as "abc"
  };
  const Case cases[] = {
      {0xF0000000u, "too large: 4026531840 bytes (at most 268435456)"},
      {0x10000001u, "too large: 268435457 bytes (at most 268435456)"},
      {0x10000000u, "unreadable"},
      {4, "unreadable"},
      {2, "unreadable"},
      {3, ""},
  };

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
  for (const Case& c : cases) {
    std::string image(reinterpret_cast<const char*>(archive), sizeof(archive));
    for (size_t at : {size_t{0x16}, size_t{0x3C}}) bytes::store_u32(reinterpret_cast<uint8_t*>(&image[at]), c.claim);
    const std::string path = write_file("claim.zip", image);
    const std::string expected = std::string(c.error) == "unreadable" ? "Fail to read entry a of zip file " + path
                                 : *c.error == '\0'                 ? std::string()
                                                                    : "Entry a of zip file " + path + " is " + c.error;
#ifdef VELMAR_LIMIT_ADDRESS_SPACE
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
    std::fclose(statm);
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (rlim_t{1} << 27);
    if (previous.rlim_cur != RLIM_INFINITY && previous.rlim_cur < limited.rlim_cur) limited.rlim_cur = previous.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
#endif
    std::vector<ZUL_COMMON_ZIP_FILE*> files;
    const std::string whole = ZUL_COMMON_ZIP::get_files(path, files);
    const size_t read = files.size();
    ZUL_COMMON_ZIP::delete_files(files);
    ZUL_COMMON_ZIP_FILE alone("a");
    const std::string one = ZUL_COMMON_ZIP::get_file(path, alone);
#ifdef VELMAR_LIMIT_ADDRESS_SPACE
    ASSERT_EQ(setrlimit(RLIMIT_AS, &previous), 0);
#endif
    EXPECT_EQ(whole, expected) << c.claim;
    EXPECT_EQ(one, expected) << c.claim;
    if (expected.empty()) {
      EXPECT_EQ(read, 1u);
      ASSERT_NE(alone.data, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(alone.data), alone.size), "abc");
    } else {
      EXPECT_EQ(read, 0u) << c.claim;
      EXPECT_EQ(alone.data, nullptr) << c.claim;
    }
  }
}

// An entry whose data do not give the CRC its headers carry is refused, read
// alone or with the whole archive, naming the archive, the entry and both
// values. The archive is written with libzip here (the firmware "fw.bin"
// stored or deflated, beside a sound entry), then its stored CRC or one data
// byte is changed.
TEST_F(ZipTest, EntryWithWrongCrcIsRefused) {
  std::string firmware;
  for (int i = 0; i < 3000; ++i) firmware += static_cast<char>("FW-0123456789"[i % 13] ^ (i >> 7));
  const uint32_t good_crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(firmware.data()), firmware.size()));

  // Writes "fw.bin" (first) and "other" with the given method; returns the archive's bytes.
  auto make = [&](zip_int32_t method) {
    const std::string path = temp_dir() + "crc.zip";
    std::remove(path.c_str());
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    const std::pair<const char*, const std::string*> entries[] = {{"fw.bin", &firmware}, {"other", &firmware}};
    for (const auto& [name, data] : entries) {
      zip_source_t* source = zip_source_buffer(zip, data->data(), data->size(), 0);
      const zip_int64_t index = zip_file_add(zip, name, source, 0);
      EXPECT_GE(index, 0);
      EXPECT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, 0), 0);
    }
    EXPECT_EQ(zip_close(zip), 0);
    return read_bytes(path);
  };
  // The CRC of the first entry: at 14 of its local header, at 16 of its central header.
  auto set_crc = [&](std::string& image, uint32_t crc) {
    ASSERT_EQ(image.compare(0, 4, "PK\x03\x04"), 0);
    const size_t central = image.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    ASSERT_EQ(image.compare(central + 46, 6, "fw.bin"), 0);
    bytes::store_u32(reinterpret_cast<uint8_t*>(&image[14]), crc);
    bytes::store_u32(reinterpret_cast<uint8_t*>(&image[central + 16]), crc);
  };

  struct Case {
    const char* what;
    zip_int32_t method;
    bool change_data;  // else the stored CRC
  };
  const Case cases[] = {
      {"stored, one data byte changed", ZIP_CM_STORE, true},
      {"stored, CRC changed", ZIP_CM_STORE, false},
      {"deflated, CRC changed", ZIP_CM_DEFLATE, false},
  };
  for (const Case& c : cases) {
    std::string image = make(c.method);
    uint32_t data_crc = good_crc;
    uint32_t stored_crc = good_crc;
    if (c.change_data) {
      const size_t at = image.find(firmware.substr(0, 64));
      ASSERT_NE(at, std::string::npos) << c.what;
      image[at + 1000] = static_cast<char>(image[at + 1000] ^ 0x10);
      std::string changed = firmware;
      changed[1000] = static_cast<char>(changed[1000] ^ 0x10);
      data_crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(changed.data()), changed.size()));
    } else {
      stored_crc = good_crc ^ 0x00800000u;
      set_crc(image, stored_crc);
    }
    const std::string path = write_file("crc.zip", image);
    char values[64];
    std::snprintf(values, sizeof(values), "its data give 0x%08X, the archive gives 0x%08X", data_crc, stored_crc);
    const std::string expected = "CRC error in entry fw.bin of zip file " + path + ": " + values;

    ZUL_COMMON_ZIP_FILE alone("fw.bin");
    EXPECT_EQ(ZUL_COMMON_ZIP::get_file(path, alone), expected) << c.what;
    EXPECT_EQ(alone.data, nullptr) << c.what;
    std::vector<ZUL_COMMON_ZIP_FILE*> files;
    EXPECT_EQ(ZUL_COMMON_ZIP::get_files(path, files), expected) << c.what;
    EXPECT_TRUE(files.empty()) << c.what;
    ZUL_COMMON_ZIP::delete_files(files);
    // The sound entry beside it still reads.
    ZUL_COMMON_ZIP_FILE other("other");
    EXPECT_EQ(ZUL_COMMON_ZIP::get_file(path, other), "") << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(other.data), other.size), firmware) << c.what;
  }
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
