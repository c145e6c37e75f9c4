// velmar analyse and velmar check: the section table and its JSON form over
// every bundled sample (and a CMF), the record list with type names and the
// dump blocks each record covers, the
// reason a damaged bitstream gives in its table row, and the exit codes that
// tell a defect (1) from a file that cannot be read or a usage error (2).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "velmar_cli_test_support.h"

namespace {

using velmar_cli_test::last_line;
using velmar_cli_test::run_result;
using velmar_cli_test::sample;
using velmar_cli_test::slurp;

class VelmarCliAnalyse : public velmar_cli_test::VelmarCliTest {};

// The rows of the default table: its words up to the verdict, and the verdict.
std::vector<std::vector<std::string>> table_rows(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string word;
    for (int i = 0; i < 8 && words >> word; ++i) row.push_back(word);
    std::string verdict;
    std::getline(words >> std::ws, verdict);
    row.push_back(verdict);
    rows.push_back(row);
  }
  return rows;
}

std::string hex(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

TEST_F(VelmarCliAnalyse, TableAndJsonAgreeForEverySample) {
  const std::vector<std::string> files = {sample_rbf("bk4.sof"), sample_rbf("hd1.sof"), sample_rbf("cp1.sof"),
                                          sample_rbf("bk4_pr.pmsf", "PR"), sample("bk4_user.cmf")};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const run_result table = run({"analyse", file});
    ASSERT_EQ(table.code, 0) << table.err;
    const run_result json = run({"analyse", "--json", file});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["sound"], true);
    const auto rows = table_rows(table.out);
    ASSERT_EQ(rows.size(), doc["sections"].size());
    uint64_t offset = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const nlohmann::json& s = doc["sections"][i];
      EXPECT_EQ(rows[i][0], s["name"].get<std::string>());
      EXPECT_EQ(rows[i][2], hex(s["offset"].get<uint64_t>()));
      EXPECT_EQ(rows[i][3], hex(s["size"].get<uint64_t>()));
      EXPECT_EQ(rows[i][4], std::to_string(s["blocks"].get<uint64_t>()));
      EXPECT_EQ(rows[i][5], s["hash"].get<std::string>());
      EXPECT_EQ(rows[i][6], s["encrypted"].get<bool>() ? "yes" : "no");
      EXPECT_EQ(rows[i][7], s["signed"].get<bool>() ? "yes" : "no");
      EXPECT_EQ(rows[i][8], "sound");
      EXPECT_EQ(s["offset"].get<uint64_t>(), offset);  // the sections cover the file in order
      offset += s["size"].get<uint64_t>();
    }
    EXPECT_EQ(offset, slurp(file).size());
  }
  // A CMF alone is read as check reads it.
  const nlohmann::json cmf = nlohmann::json::parse(run({"analyse", "--json", sample("bk4_user.cmf")}).out);
  EXPECT_EQ(cmf["sections"][0]["name"], "CMF");
}

// A file name need not be UTF-8; in the JSON its other bytes become U+FFFD.
TEST_F(VelmarCliAnalyse, JsonOfAFileWhoseNameIsNotUtf8) {
  const std::string file = write_file("bad\xff\xc3.rbf", slurp(sample_rbf("bk4.sof")));
  const run_result r = run({"analyse", "--json", file});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["file"], temp_dir() + "bad\xef\xbf\xbd\xef\xbf\xbd.rbf");
  EXPECT_EQ(doc["sound"], true);
}

TEST_F(VelmarCliAnalyse, RecordsCarryTypeNames) {
  const std::string rbf = sample_rbf("bk4.sof");
  const run_result r = run({"analyse", "--records", rbf});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("velmar analyse: " + rbf + " holds 106 records\n  part BK4SAMPLE-F1, family braskel\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  record 0: CMF, 12288 bytes at 0x0, blocks 0-2 (first: CMF Descriptor)\n"
                       "  record 1: IO, 4096 bytes at 0x3000, block 3 (Main Descriptor)\n"
                       "  record 2: DATA, 4096 bytes at 0x4000, block 4 (Signature Descriptor)\n"),
            std::string::npos)
      << r.out;
  const nlohmann::json doc = nlohmann::json::parse(run({"analyse", "--json", "--records", rbf}).out);
  EXPECT_EQ(doc["records"].size(), 106u);
  EXPECT_EQ(doc["part"], "BK4SAMPLE-F1");
  EXPECT_EQ(doc["records"][22]["type"], "CORE");
  EXPECT_EQ(doc["records"][22]["first_block"], 24);
  EXPECT_EQ(doc["records"][22]["first_block_kind"], "Main Descriptor");
}

// The two views of one file match: the records cover the dump's blocks one
// after the other, and each names the kind the dump gives its first block.
TEST_F(VelmarCliAnalyse, RecordsNameTheDumpBlocksTheyCover) {
  for (const std::string& file : {sample_rbf("bk4.sof"), sample("bk4_user.cmf")}) {
    SCOPED_TRACE(file);
    const std::string dat = temp_dir() + "view.dat";
    ASSERT_EQ(run({"dump", file, "-o", dat}).code, 0);
    std::vector<std::string> kinds;  // by the dump's block number
    const std::string dump = slurp(dat);
    const std::regex caption("Block #([0-9]+) \\(([^)]*)\\)");
    for (auto at = std::sregex_iterator(dump.begin(), dump.end(), caption); at != std::sregex_iterator(); ++at) {
      ASSERT_EQ(std::stoul((*at)[1]), kinds.size());
      kinds.push_back((*at)[2]);
    }
    const nlohmann::json doc = nlohmann::json::parse(run({"analyse", "--json", "--records", file}).out);
    size_t next = 0;
    for (const auto& record : doc["records"]) {
      SCOPED_TRACE(record.dump());
      ASSERT_EQ(record["first_block"], next);
      ASSERT_LT(record["first_block"].get<size_t>(), kinds.size());
      EXPECT_EQ(record["first_block_kind"], kinds[next]);
      EXPECT_EQ(record["last_block"].get<size_t>() - next + 1, record["size"].get<size_t>() / 4096);
      next = record["last_block"].get<size_t>() + 1;
    }
    EXPECT_EQ(next, kinds.size());
  }
}

// A bitstream cut in half names the section that runs past its end, in its
// table row and in the refusal; check gives the same verdict.
TEST_F(VelmarCliAnalyse, ADamagedBitstreamSaysWhy) {
  const std::string whole = slurp(sample_rbf("bk4.sof"));
  const std::string half = write_file("half.rbf", whole.substr(0, whole.size() / 2));
  const std::string reason =
      "Section CORE at block #24 declares 344064 bytes, but 122880 bytes of the bitstream remain from there (its "
      "size is 221184 bytes): the bitstream is cut short or the section size is wrong";
  run_result r = run({"analyse", half});
  EXPECT_EQ(r.code, 1);
  const auto rows = table_rows(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows[1][8], "sound");
  EXPECT_EQ(rows[2][0], "CORE");
  EXPECT_EQ(rows[2][8], reason);
  EXPECT_EQ(last_line(r.err), "velmar analyse: " + half + " is damaged: " + reason);
  r = run({"check", half});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "velmar check: " + half + ": " + reason + "\n");

  // A section after a damaged one is listed from its descriptor, unchecked.
  std::string flipped = whole;
  flipped[3 * 4096 + 2992 + 5] ^= 1;  // the IO section's keyed hash
  const nlohmann::json doc =
      nlohmann::json::parse(run({"analyse", "--json", write_file("flipped.rbf", flipped)}).out);
  EXPECT_EQ(doc["sound"], false);
  EXPECT_EQ(doc["sections"][1]["verdict"], "Main Descriptor is corrupted");
  EXPECT_EQ(doc["sections"][2]["verdict"], "not checked");
  EXPECT_EQ(doc["sections"][2]["name"], "CORE");
  // Its records still name their blocks; their kinds are not known.
  const nlohmann::json records =
      nlohmann::json::parse(run({"analyse", "--json", "--records", temp_dir() + "flipped.rbf"}).out)["records"];
  ASSERT_GT(records.size(), 1u);
  EXPECT_EQ(records[1]["first_block"], 3);
  EXPECT_TRUE(records[1]["first_block_kind"].is_null());
}

// Builder-made bitstreams: values of the descriptors and a digest defect.
TEST_F(VelmarCliAnalyse, CheckTellsADefectFromAFileItCannotRead) {
  const auto sound = bitstream_builder::build("cmf\nsection IO opn=101\naction").bytes;
  auto broken = sound;
  broken[broken.size() - 100] ^= 0x01;  // the last block no longer matches its digest
  const std::string good = write_file("good.rbf", std::string(sound.begin(), sound.end()));
  const std::string bad = write_file("bad.rbf", std::string(broken.begin(), broken.end()));
  const std::string folder = this->folder("folder.rbf");
  const std::string fifo = this->fifo("fifo.rbf");
  const std::string sparse = this->sparse("sparse.rbf");
  const std::string empty = write_file("empty.rbf", "");
  const std::string text = write_file("text.rbf", "hello\n");
  // A design image is told by its header, not by its name or size: one
  // renamed and padded to whole 4 KB blocks is still named as one.
  std::string image = slurp(sample("bk4_pr.pmsf"));
  image.resize((image.size() + 4095) / 4096 * 4096, '\0');
  const std::string padded = write_file("padded.rbf", image);
  const std::string short_type = write_file("short.rbf", "SOF");
  const std::string is_image = " is a design image (";
  const std::string made_by = "), not a bitstream: velmar create makes its bitstream\n";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"check", good}, 0, "velmar check: " + good + " is sound\n", ""},
      {{"check", "--level=3", good}, 0, "velmar check: " + good + " is sound\n", ""},
      {{"check", bad}, 1, "velmar check: " + bad + ": ", ""},
      {{"check", sample("bk4.sof")}, 1, "velmar check: " + sample("bk4.sof") + is_image + "SOF" + made_by, ""},
      {{"check", sample("cp1_asic.cpsf")}, 1, "velmar check: " + sample("cp1_asic.cpsf") + is_image + "CPSF" + made_by, ""},
      {{"check", padded}, 1, "velmar check: " + padded + is_image + "PMSF" + made_by, ""},
      {{"check", short_type}, 1,
       "velmar check: " + short_type + ": File size is 3 Bytes, which is not multiple of 4 KBytes\n", ""},
      {{"check", text}, 1, "velmar check: " + text + ": File size is 6 Bytes, which is not multiple of 4 KBytes\n", ""},
      {{"check", temp_dir() + "missing.rbf"}, 2, "",
       "velmar check: bitstream \"" + temp_dir() + "missing.rbf\" does not exist"},
      {{"check", folder}, 2, "", "velmar check: bitstream \"" + folder + "\" is a directory"},
      {{"check", fifo}, 2, "", "velmar check: bitstream \"" + fifo + "\" is not a regular file"},
      {{"check", sparse}, 2, "",
       "velmar check: bitstream \"" + sparse + "\" has 5368709120 bytes, more than the 4294963200 a bitstream may have"},
      {{"check", "--level", "many", good}, 2, "", "velmar check: --level needs a number from 0 to 1000, got \"many\""},
      {{"check"}, 2, "", "velmar check: needs one bitstream"},
      {{"analyse", good}, 0, "SECTION ", ""},
      {{"analyse", "--", good}, 0, "SECTION ", ""},
      {{"analyse", bad}, 1, "SECTION ", "velmar analyse: " + bad + " is damaged: "},
      // No section found: nothing is answered, not even the table's heading.
      {{"analyse", empty}, 1, "", "velmar analyse: " + empty + " is damaged: The bitstream is empty"},
      {{"analyse", "-"}, 1, "", "velmar analyse: standard input is damaged: The bitstream is empty"},
      {{"analyse", text}, 1, "", "velmar analyse: " + text + " is damaged: File size is 6 Bytes"},
      {{"analyse", padded}, 1, "", "velmar analyse: " + padded + " is damaged: "},
      {{"analyse", "--jsn", good}, 2, "", "velmar analyse: unknown option \"--jsn\"; did you mean --json?"},
      {{"analyse", sparse}, 2, "", "velmar analyse: bitstream \"" + sparse + "\" has 5368709120 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const run_result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(last_line(r.err).substr(0, c.err.size()), c.err) << r.err;
  }
  const nlohmann::json doc = nlohmann::json::parse(run({"analyse", "--json", good}).out);
  EXPECT_EQ(doc["part"], "BK4SAMPLE-F1");
  EXPECT_EQ(doc["family"], "braskel");
  EXPECT_EQ(doc["sections"].size(), 2u);

  // -v adds the check's listing of a sound bitstream to the log, never to the answer.
  const run_result verbose = run({"-v", "check", good});
  EXPECT_EQ(verbose.out, "velmar check: " + good + " is sound\n");
  EXPECT_NE(verbose.err.find("Integrity status: OK"), std::string::npos) << verbose.err;
  EXPECT_EQ(run({"check", good}).err, "");
}

// Which sections are signed (a signature chain) and encrypted (a key block).
TEST_F(VelmarCliAnalyse, SignedAndEncryptedSections) {
  const auto built = bitstream_builder::build(
      "cmf chains=1\nsection IO chains=1 opn=101\naction\nsection CORE opn=101\nkeys\naction");
  const std::string file = write_file("mixed.rbf", std::string(built.bytes.begin(), built.bytes.end()));
  const run_result r = run({"analyse", "--json", file});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["sections"].size(), 3u);
  EXPECT_EQ(doc["sections"][0]["signed"], true);
  EXPECT_EQ(doc["sections"][1]["signed"], true);
  EXPECT_EQ(doc["sections"][1]["encrypted"], false);
  EXPECT_EQ(doc["sections"][2]["signed"], false);
  EXPECT_EQ(doc["sections"][2]["encrypted"], true);
}

}  // namespace
