// Encoded record tables. The committed zul/velmar/core/velmar_encoded_records.inc
// must be exactly what scripts/encoded_records.txt encodes to; with
// VELMAR_WRITE_ENCODED_RECORDS=1 (scripts/make-encoded-records) the first
// test writes the .inc from the description instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmar/core/velmar_common.h"
#include "zul_common.h"

namespace {

namespace fs = std::filesystem;

// Sizes the tables keep, in the order they are built.
const std::vector<uint32_t> kRecordCounts = {10, 6, 14, 18, 3, 11, 6, 3, 3};

struct PlainRecord {
  std::string name;
  uint32_t number = 0;
  std::string label;
  std::string data;
};

fs::path source_root() { return fs::path(VELMAR_SOURCE_ROOT); }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the description; adds a test failure for every malformed line.
std::vector<std::vector<PlainRecord>> read_description(const fs::path& path) {
  std::vector<std::vector<PlainRecord>> tables;
  std::vector<std::string> lines;
  EXPECT_TRUE(ZUL_COMMON::zul_open_input_file(path.string(), lines, 0, true, true)) << path;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("table ", 0) == 0) {
      EXPECT_EQ(line, "table " + std::to_string(tables.size() + 1));
      tables.emplace_back();
      continue;
    }
    std::vector<std::string> fields = ZUL_COMMON::split_string(line, "|", true, true);
    if (fields.size() != 4 || tables.empty()) {
      ADD_FAILURE() << "malformed record line: " << line;
      continue;
    }
    bool ok = false;
    PlainRecord record{fields[0], ZUL_COMMON::convert_string_to_dword(fields[1], true, ok), fields[2], fields[3]};
    EXPECT_TRUE(ok) << line;
    tables.back().push_back(record);
  }
  return tables;
}

std::string render(const std::vector<std::vector<PlainRecord>>& tables) {
  std::ostringstream out;
  out << "// velmar_encoded_records.inc: the encoded record tables of the shared header,\n"
         "// made from scripts/encoded_records.txt by scripts/make-encoded-records.\n"
         "// Do not edit: change the description and run the script.\n";
  for (size_t t = 0; t < tables.size(); ++t) {
    out << "\ninline constexpr VELMAR_ENCODED_NAME_RECORD encoded_record_table_" << t + 1 << "[] = {\n";
    for (size_t r = 0; r < tables[t].size(); ++r) {
      const PlainRecord& record = tables[t][r];
      std::string data = record.data.empty() ? "" : ZUL_COMMON_SECURITY::encode_string_data_string(record.data);
      out << "    {\"" << ZUL_COMMON_SECURITY::encode_string_data_string(record.name) << "\", " << record.number
          << ", \"" << record.label << "\",\n     \"" << data << "\"}" << (r + 1 < tables[t].size() ? "," : "};")
          << "\n";
    }
  }
  out << "\ninline constexpr VELMAR_ENCODED_NAME_TABLE encoded_name_records[] = {\n";
  for (size_t t = 0; t < tables.size(); ++t) {
    out << "    {" << tables[t].size() << ", encoded_record_table_" << t + 1 << "}"
        << (t + 1 < tables.size() ? "," : "};") << "\n";
  }
  return out.str();
}

// The limits the tables' readers rely on.
void check_description(const std::vector<std::vector<PlainRecord>>& tables) {
  ASSERT_EQ(tables.size(), kRecordCounts.size());
  for (size_t t = 0; t < tables.size(); ++t) {
    EXPECT_EQ(tables[t].size(), kRecordCounts[t]) << "table " << t + 1;
    for (const PlainRecord& record : tables[t]) {
      size_t name = ZUL_COMMON_SECURITY::encode_string_data_string(record.name).size();
      EXPECT_TRUE(name >= 20 && name <= 72) << record.name << " encodes to " << name << " characters";
      EXPECT_LE(ZUL_COMMON_SECURITY::encode_string_data_string(record.data).size(), 154u) << record.data;
      EXPECT_LE(record.label.size(), 10u) << record.label;
      EXPECT_EQ(record.label.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << record.label;
    }
  }
  ASSERT_GE(tables[1].size(), 6u);
  ASSERT_GE(tables[2].size(), 9u);
  EXPECT_EQ(ZUL_COMMON_SECURITY::encode_string_data_string(tables[1][5].name).size(), 64u);
  EXPECT_EQ(ZUL_COMMON_SECURITY::encode_string_data_string(tables[2][8].data).size(), 32u);
}

TEST(EncodedRecords, IncludeFileIsMadeFromTheDescription) {
  const fs::path description = source_root() / "scripts" / "encoded_records.txt";
  const fs::path include = source_root() / "zul" / "velmar" / "core" / "velmar_encoded_records.inc";
  auto tables = read_description(description);
  check_description(tables);
  ASSERT_FALSE(HasFailure());
  const std::string text = render(tables);
  const char* write = std::getenv("VELMAR_WRITE_ENCODED_RECORDS");
  if (write != nullptr && std::string(write) == "1") {
    std::ofstream(include, std::ios::binary) << text;
    std::printf("wrote %s\n", include.string().c_str());
    return;
  }
  EXPECT_EQ(read_text(include), text) << "run scripts/make-encoded-records after changing " << description;
}

TEST(EncodedRecords, ReadersReachTheTagAndTheKeptRecordOfTable3) {
  ASSERT_EQ(velmar_table_size(encoded_name_records), kRecordCounts.size());
  for (size_t t = 0; t < kRecordCounts.size(); ++t) EXPECT_EQ(encoded_name_records[t].count, kRecordCounts[t]);
  EXPECT_EQ(encoded_name_records[0].records, encoded_record_table_1);
  EXPECT_EQ(encoded_name_records[8].records, encoded_record_table_9);

  // The data-information tag is used as stored: 64 characters.
  const std::string tag = encoded_name_records[1].records[5].name;
  EXPECT_EQ(tag, encoded_record_table_2[5].name);
  EXPECT_EQ(tag.size(), 64u);
  // Table 3, record 9 (kept, no longer read: the root user is a setting) is
  // stored encoded (32 characters) and decodes to a name.
  const std::string root = encoded_name_records[2].records[8].data;
  EXPECT_EQ(root.size(), 32u);
  EXPECT_EQ(ZUL_COMMON_SECURITY::decode_string_data_string(root).size(), 18u);
}

}  // namespace
