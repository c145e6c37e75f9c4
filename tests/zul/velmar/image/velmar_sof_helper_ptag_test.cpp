// Tests of the PTAG container reader and writer and the ptag name table.
// Containers are spelled byte by byte by the shared builder (ptag_builder.h).
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "awkward_files_test_support.h"
#include "ptag_builder.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::le16;
using velmar_test::le32;
using velmar_test::make_ptag_record;
using velmar_test::ptag_container;
using velmar_test::ptag_crc;

using velmar_test::kCpsfType;
using velmar_test::kPmsfType;
using velmar_test::kSof1Type;
using velmar_test::kSofType;

// Returns the whole file as raw bytes; a path that cannot be opened gives an empty string.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searching resumes after the inserted text, so a replacement that itself contains from is not
// matched again.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Adds nothing to velmar_test::VelmarTest.
class PtagTest : public velmar_test::VelmarTest {};

TEST_F(PtagTest, CrcOfTheSuiteIsTheNonReflectedCcittCrcWithComplement) {
  // CRC-16 with polynomial 0x1021, initial 0xFFFF, no reflection, complemented: 0xD64E for "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(ptag_crc(check), 0xD64E);
}

// Layout written: six type bytes, a little-endian 16-bit version, a 32-bit ptag count that
// includes the terminator, then each record as a 16-bit id, a 32-bit length and its data. Last
// comes terminator id 8, whose 2 data bytes are the CRC of everything before it.
TEST_F(PtagTest, WriterProducesTheKnownBytes) {
  VELMAR_PTAG_FILE file;
  std::memcpy(file.file_type, kSofType.data(), 6);
  file.file_version = 0x0102;
  // 3 counts the two records and the terminator the writer appends.
  file.ptag_count = 3;
  file.datas.push_back(make_ptag_record(1, "AB"));
  file.datas.push_back(make_ptag_record(30, std::string(1, '\x01')));
  const std::string path = temp_dir() + "known.sof";
  write_ptag_file(path, file);
  // A successful write leaves datas empty, so these records need no freeing here.
  EXPECT_TRUE(file.datas.empty());

  // The length is given because the bytes hold zeros: 6 + 2 + 4 header bytes, 8 for the first
  // record, 7 for the second and 6 for the terminator's id and length make 33.
  std::string expected(
      "SOF\0\0\0"
      "\x02\x01"
      "\x03\x00\x00\x00"
      "\x01\x00\x02\x00\x00\x00"
      "AB"
      "\x1E\x00\x01\x00\x00\x00\x01"
      "\x08\x00\x02\x00\x00\x00",
      33);
  // The CRC covers all 33 bytes and is stored little-endian as the terminator's data.
  expected += le16(ptag_crc(expected));
  EXPECT_EQ(read_bytes(path), expected);
}

// Memory tracking is on, so the pointer count of 0 at the end shows every allocation of the reader
// was released by the writer.
TEST_F(PtagTest, ReadThenWriteIsByteIdentical) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  for (const std::string& type : {kSofType, kSof1Type}) {
    // Version 7 and count 4, which covers the three records and the terminator.
    const std::string bytes =
        ptag_container(type, 7, 4, {{1, "Keldran Crest Version 25.1.0"}, {58, std::string("\x00\x01\x02", 3)}, {62, "x"}});
    const std::string in = write_file("in.sof", bytes);
    VELMAR_PTAG_FILE file;
    read_ptag_file(in, file, false);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.file_type), 6), type);
    EXPECT_EQ(file.file_version, 7);
    ASSERT_EQ(file.datas.size(), 3u);  // the terminator is dropped ...
    EXPECT_EQ(file.ptag_count, 4u);    // ... but still counted
    EXPECT_EQ(file.datas[1]->ptag, 58);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.datas[1]->data), file.datas[1]->size),
              std::string("\x00\x01\x02", 3));

    const std::string out = temp_dir() + "out.sof";
    write_ptag_file(out, file);
    EXPECT_TRUE(file.datas.empty());
    // The rewrite reproduces every byte, the recomputed CRC included.
    EXPECT_EQ(read_bytes(out), bytes);
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  }
}

TEST_F(PtagTest, SmallestFileAndLegacyReadKeepTheTerminator) {
  // The smallest accepted file: one record and the terminator, with count 2.
  const std::string bytes = ptag_container(kCpsfType, 1, 2, {{3, "c"}});
  VELMAR_PTAG_FILE file;
  read_ptag_file(write_file("small.cpsf", bytes), file, false);
  ASSERT_EQ(file.datas.size(), 1u);
  EXPECT_EQ(file.datas[0]->size, 1u);
  // Records that are read but not written must be released with free_ptag_list.
  free_ptag_list(file.datas);

  // Legacy: any extension and any type; the terminator stays last with the stored CRC.
  const std::string legacy = ptag_container("OLD\x01\x02\x03", 1, 2, {{1, "creator"}});
  VELMAR_PTAG_FILE old;
  // true selects the legacy read, which accepts the .pof extension and the unlisted type.
  read_ptag_file(write_file("old.pof", legacy), old, true);
  ASSERT_EQ(old.datas.size(), 2u);
  EXPECT_EQ(old.ptag_count, 2u);
  // The kept terminator, id 8, is the last record.
  EXPECT_EQ(old.datas[1]->ptag, 8);
  // get_word reads the terminator's two data bytes, which equal the CRC of every byte but the last
  // two.
  EXPECT_EQ(get_word(old.datas[1]->data), ptag_crc(legacy.substr(0, legacy.size() - 2)));
  free_ptag_list(old.datas);
}

// Every refused file must raise its own message, leave datas empty and leave no tracked
// allocation, both with memory tracking on and off.
TEST_F(PtagTest, ReaderRefusesEveryDefectWithItsMessage) {
  const std::string good = ptag_container(kSofType, 1, 2, {{1, "AB"}});
  std::string bad_crc = good;
  // 6 + 2 + 4 header bytes plus the record's 2-byte id and 4-byte length put its data at byte 18.
  bad_crc[18] ^= 0x01;  // a byte of the record data
  const uint16_t computed = ptag_crc(bad_crc.substr(0, bad_crc.size() - 2));
  // The stored CRC is little-endian, so the message prints the file's last byte, the high one,
  // before the byte ahead of it.
  char crc_text[80];
  std::snprintf(crc_text, sizeof(crc_text), "CRC 0x%04X does not match with file CRC 0x%02X%02X", computed,
                uint8_t(bad_crc[bad_crc.size() - 1]), uint8_t(bad_crc[bad_crc.size() - 2]));
  // A SOF header with version 1 and count 2, 12 bytes long, to which the short cases add partial
  // records.
  const std::string header2 = kSofType + le16(1) + le32(2);

  struct failure_case {
    const char* name;
    const char* file;  // null: the file is not written
    std::string bytes;
    bool legacy;
    std::string message;  // {path} stands for the file's path
  };
  // Byte counts in the messages follow from header2. One more byte gives 13. An id and three of
  // the four length bytes give 17. An id, a length of 100 and three data bytes give 21.
  const std::vector<failure_case> cases = {
      {"extension", "a.bin", good, false, "File {path} should have .sof, .pmsf and .cpsf extension"},
      {"missing file", nullptr, good, false, "File {path} does not exist"},
      {"empty file", "a.sof", "", false, "data != NULL && size > 0"},
      {"no room for the type", "a.sof", kSofType, false,
       "SOF/PMSF/CPSF file {path} (6 BYTE) does not have enought space to get file type"},
      {"sof of pmsf type", "a.sof", ptag_container(kPmsfType, 1, 2, {{1, "AB"}}), false,
       "SOF file {path} does not match the file type - PMSF"},
      {"sof of pmsf type, legacy", "a.sof", ptag_container(kPmsfType, 1, 2, {{1, "AB"}}), true,
       "SOF file {path} does not match the file type - PMSF"},
      {"pmsf of sof type", "a.pmsf", good, false, "PMSF file {path} does not match the file type - SOF"},
      {"cpsf of sof_1 type", "a.cpsf", ptag_container(kSof1Type, 1, 2, {{1, "AB"}}), false,
       "CPSF file {path} does not match the file type - SOF_1"},
      {"unprintable type", "a.sof", ptag_container(std::string("S\x01\\F\0\0", 6), 1, 2, {{1, "AB"}}), false,
       "SOF file {path} does not match the file type - S\\x01\\\\F"},
      {"no room for the version", "a.sof", kSofType + "\x01", false,
       "SOF/PMSF/CPSF file {path} (7 BYTE) does not have enought space to get file version"},
      {"no room for the count", "a.sof", kSofType + le16(1) + le32(2), false,
       "SOF/PMSF/CPSF file {path} (12 BYTE) does not have enought space to get ptag count"},
      {"count below two", "a.sof", ptag_container(kSofType, 1, 1, {{1, "AB"}}), false,
       "SOF/PMSF/CPSF file {path} must at least have two ptags"},
      {"13-byte file", "a.sof", header2 + "\x01", false,
       "SOF/PMSF/CPSF file {path} (13 BYTE) does not have enought space to get ptag"},
      {"zero id", "a.sof", ptag_container(kSofType, 1, 2, {{0, "AB"}}), false,
       "SOF/PMSF/CPSF file {path} contain ptag with ZERO value"},
      {"no room for the length", "a.sof", header2 + le16(1) + std::string("\x02\x00\x00", 3), false,
       "SOF/PMSF/CPSF file {path} (17 BYTE) does not have enought space to get ptag (1) data size"},
      {"zero length", "a.sof", ptag_container(kSofType, 1, 3, {{5, ""}, {1, "AB"}}), false,
       "SOF/PMSF/CPSF file {path} ptag 5 must have data"},
      {"data past the end", "a.sof", header2 + le16(5) + le32(100) + "abc", false,
       "SOF/PMSF/CPSF file {path} (21 BYTE) does not have enought space to get ptag (5) data"},
      {"no terminator", "a.sof", ptag_container(kSofType, 1, 2, {{1, "AB"}, {5, "xy"}}, false), false,
       "SOF/PMSF/CPSF file {path} must end with terminator ptag"},
      {"terminator of three bytes", "a.sof", ptag_container(kSofType, 1, 2, {{1, "AB"}, {8, "abc"}}, false), false,
       "SOF/PMSF/CPSF file {path} terminator ptag CRC data should be 2 BYTE, but found"},
      {"crc mismatch", "a.sof", bad_crc, false, std::string("SOF/PMSF/CPSF file {path} ") + crc_text},
      {"early terminator", "a.sof", ptag_container(kSofType, 1, 3, {{8, "xy"}, {1, "AB"}}), false,
       "SOF/PMSF/CPSF file {path} should not find terminator ptag before file end"},
      {"more records than counted", "a.sof", ptag_container(kSofType, 1, 2, {{1, "AB"}, {2, "CD"}}), false,
       "ptag_index <= sof_data.ptag_count"},
      {"fewer records than counted", "a.sof", ptag_container(kSofType, 1, 4, {{1, "AB"}}), false,
       "SOF/PMSF/CPSF file {path} cannot match the read ptag (2) with file ptag count (4)"},
  };
  // With tracking on the tracker frees what was read; with it off the reader
  // must free it itself (the sanitizer run sees a leak otherwise).
  for (bool track : {true, false}) {
    // Each pass sets tracking for all cases, and the pointer count must be 0 either way.
    VELMAR_SETTING_MGR::set_memory_track(track);
    for (const failure_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (track ? ", tracked" : ", untracked"));
      // A null file name leaves the path unwritten, so the reader meets a missing file.
      const std::string path = c.file != nullptr ? write_file(c.file, c.bytes) : temp_dir() + "absent.sof";
      std::string expected = c.message;
      // Messages quote the full path, so the placeholder is filled in per case.
      replace_all(expected, "{path}", path);
      VELMAR_PTAG_FILE file;
      EXPECT_EQ(internal_error_of([&] { read_ptag_file(path, file, c.legacy); }), expected);
      EXPECT_TRUE(file.datas.empty());  // nothing read is handed on
      EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
      // Removing each file stops one case's file from affecting the next. For the unwritten path,
      // std::filesystem::remove just returns false.
      std::filesystem::remove(path);
    }
  }

  // What is not a regular file within the bound of a design image is refused
  // before a byte is read (a FIFO is never waited on), with the reason.
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.sof");
  const std::string folder = awkward_files::folder(temp_dir() + "folder.sof");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.sof", awkward_files::kHuge);
  // 2147483647 is the largest signed 32-bit value, the bound the size message quotes.
  const std::pair<std::string, std::string> unreadable[] = {
      {fifo, "design image \"" + fifo + "\" is not a regular file"},
      {folder, "design image \"" + folder + "\" is a directory"},
      {huge, "design image \"" + huge + "\" has 5368709120 bytes, more than the 2147483647 a design image may have"},
  };
  for (const auto& [path, reason] : unreadable) {
    VELMAR_PTAG_FILE file;
    EXPECT_EQ(internal_error_of([&] { read_ptag_file(path, file, false); }), reason);
    EXPECT_TRUE(file.datas.empty());
  }
}

// Each list that could not become a file the reader accepts is refused, and no file is created.
TEST_F(PtagTest, WriterRefusesListsThatWouldMakeABrokenFile) {
  const std::string path = temp_dir() + "w.sof";
  struct writer_case {
    const char* name;
    std::vector<std::pair<uint16_t, std::string>> records;
    int32_t count_delta;  // ptag_count = records + 1 + delta
    std::string target;
    std::string message;
  };
  const std::vector<writer_case> cases = {
      {"no records", {}, 0, path, "sof_data.datas.size()"},
      {"count not the records and the terminator",
       {{1, "A"}},
       1,
       path,
       "SOF/PMSF/CPSF file " + path + " ptag count (3) does not match the 1 ptag(s) to write and the terminator"},
      {"terminator in the list", {{1, "A"}, {8, "xy"}}, 0, path, "sof_data.datas.front()->ptag != 8"},
      {"record without data", {{1, "A"}, {5, ""}}, 0, path, "data != NULL && size != 0"},
      // Found by fuzzing: a record of id 0 was written, and its file then refused by the reader.
      {"record of id 0", {{1, "A"}, {0, "B"}}, 0, path,
       "SOF/PMSF/CPSF file " + path + " cannot be written with a ptag of ZERO value"},
      {"unopenable path",
       {{1, "A"}},
       0,
       temp_dir() + "no/such/folder/w.sof",
       "the folder of \"" + temp_dir() + "no/such/folder/w.sof\" does not exist"},
      {"a folder as the output", {{1, "A"}}, 0, temp_dir(), "\"" + temp_dir() + "\" is a directory"},
  };
  for (const writer_case& c : cases) {
    SCOPED_TRACE(c.name);
    VELMAR_PTAG_FILE file;
    std::memcpy(file.file_type, kSofType.data(), 6);
    for (const auto& r : c.records) file.datas.push_back(make_ptag_record(r.first, r.second));
    // The delta is added in signed arithmetic before the cast. The second case's delta of 1 with
    // one record gives the count 3 quoted in its message.
    file.ptag_count = uint32_t(int32_t(file.datas.size()) + 1 + c.count_delta);
    EXPECT_EQ(internal_error_of([&] { write_ptag_file(c.target, file); }), c.message);
    // path is checked even for cases that target another path, so no case may create it.
    EXPECT_FALSE(std::filesystem::exists(path));  // refused before anything is written
    // Whatever the refused write left in datas is released.
    free_ptag_list(file.datas);
  }
}

// A write that fails partway must leave the existing file byte for byte and report the system's
// reason.
TEST_F(PtagTest, AWriteThatFailsKeepsTheOldFileAndNamesTheReason) {
  const std::string path = write_file("w.sof", ptag_container(kSofType, 1, 2, {{1, "old"}}));
  const std::string old_bytes = read_bytes(path);
  VELMAR_PTAG_FILE file;
  std::memcpy(file.file_type, kSofType.data(), 6);
  file.datas.push_back(make_ptag_record(1, std::string(8192, 'n')));
  file.ptag_count = 2;
  std::string error;
  {
    // Inside this scope, the 8192-byte record exceeds the 4096-byte limit set by file_size_limit,
    // so the write fails with the reason File too large.
    awkward_files::file_size_limit limit(4096);
    error = internal_error_of([&] { write_ptag_file(path, file); });
  }
  // Freed here, whatever the failed write left in datas.
  free_ptag_list(file.datas);
  EXPECT_EQ(error, "cannot write \"" + path + "\": File too large");
  // The old bytes are intact.
  EXPECT_EQ(read_bytes(path), old_bytes);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_dir()), std::filesystem::directory_iterator()), 1);
}

// Standalone mode and info offset 1 make the reader emit progress lines. They are captured with
// their indentation: 2 for the read line and 3 for each record.
TEST_F(PtagTest, ProgressLinesPrintRecordTextsExactlyAndEscaped) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_info_offset(1);
  // The creator text carries no terminating zero; its bytes are printed, no more.
  const std::string path = write_file("p.sof", ptag_container(kSofType, 1, 3, {{1, std::string("A\x01\\B", 4)}, {29, "xyz"}}));
  VELMAR_PTAG_FILE file;
  read_ptag_file(path, file, false);
  free_ptag_list(file.datas);
  std::vector<std::pair<uint32_t, std::string>> lines;
  for (const auto& r : capture().records()) lines.emplace_back(r.indentation, r.text);
  // The creator's byte 0x01 is printed as \x01 and its backslash doubled. SLD_DATA shows its size
  // only, and the terminator is still listed though it is dropped from datas.
  const std::vector<std::pair<uint32_t, std::string>> expected = {{2, "Read " + path + " ..."},
                                                                  {3, "PTAG CREATOR_ID (4 BYTE) - A\\x01\\\\B"},
                                                                  {3, "PTAG SLD_DATA (3 BYTE)"},
                                                                  {3, "PTAG TERMINATOR (2 BYTE)"}};
  EXPECT_EQ(lines, expected);
}

// Ids with their expected names, including the trailing space of "PB_DATA ". 0 and ids without a
// name read UNKNOWN.
TEST_F(PtagTest, PtagNames) {
  const std::vector<std::pair<uint16_t, std::string>> names = {
      {1, "CREATOR_ID"}, {8, "TERMINATOR"}, {9, "SYMBOL_TABLE"}, {10, "UNKNOWN"},   {16, "UNKNOWN"},
      {17, "CRAM_DATA"}, {54, "PB_META"},   {55, "PB_DATA "},    {58, "PB_DATAV2"}, {62, "BOOTLOADER"},
      {63, "UNKNOWN"},   {64, "UNKNOWN"},   {65, "KEYED_HASH"},  {0, "UNKNOWN"}};
  for (const auto& entry : names) EXPECT_EQ(get_ptag_name(entry.first), entry.second) << entry.first;
  int named = 0;
  // id is 32-bit so the loop ends after 0xFFFF, whereas a 16-bit counter would wrap to 0 and never
  // stop. Of the 65536 ids, 56 have a name.
  for (uint32_t id = 0; id <= 0xFFFF; ++id) named += get_ptag_name(uint16_t(id)) != "UNKNOWN";
  EXPECT_EQ(named, 56);
}

}  // namespace
