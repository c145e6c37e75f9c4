// The whole-file readers of zul_common refuse what is not a regular file
// within their format's bound before they read a byte, and say why: a FIFO
// (never waited on), a folder, a 5 GB sparse file, a missing file. The table
// holds one row per reader and kind of file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "awkward_files_test_support.h"
#include "velmar_test_support.h"
#include "zul_common.h"
#include "zul_common_xml.h"
#include "zulio_hex_reader.h"

namespace {

class ZulCommonFileRefusalsTest : public velmar_test::VelmarTest {};

// A reader under test: the reason it gives for a path, "" when it read it.
using reader = std::function<std::string(const std::string& path)>;

// Each expected reason names its path in double quotes.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

TEST_F(ZulCommonFileRefusalsTest, EveryReaderRefusesAwkwardFilesBeforeReading) {
  // Four awkward paths under the test's folder. The sparse one reports 5368709120 bytes, which is
  // more than any reader's bound in the table.
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.bin");
  const std::string folder = awkward_files::folder(temp_dir() + "folder.bin");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.bin", awkward_files::kHuge);
  const std::string missing = temp_dir() + "missing.bin";

  const reader bin_file = [](const std::string& path) {
    // Size starts at 7, so the check that a refusal sets it to 0 means something.
    uint32_t size = 7;
    std::string error;
    std::unique_ptr<uint8_t[]> data(
        ZUL_COMMON::zul_open_input_bin_file(path, size, ZUL_COMMON::kMaxInputFileSize, "bitstream file", error));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    // The suite's two-argument form refuses the same files, without a reason.
    std::unique_ptr<uint8_t[]> plain(ZUL_COMMON::zul_open_input_bin_file(path, size));
    EXPECT_EQ(plain, nullptr);
    return error;
  };
  const reader dat_file = [](const std::string& path) {
    uint32_t size = 0;
    std::string error;
    std::unique_ptr<uint8_t[]> data(ZUL_COMMON::convert_dat_to_rbf(path, size, &error));
    EXPECT_EQ(data, nullptr);
    return error;
  };
  const reader icd_file = [](const std::string& path) {
    uint32_t bits = 0;
    std::string error;
    std::unique_ptr<uint8_t[]> data(ZUL_COMMON::parse_icd_file(path, true, bits, &error));
    EXPECT_EQ(data, nullptr);
    return error;
  };
  // zul_open_input_file gives only true or false, so a refusal becomes the fixed reason "refused".
  // A read returns "", which matches no row.
  const reader text_file = [](const std::string& path) {
    std::vector<std::string> lines;
    return ZUL_COMMON::zul_open_input_file(path, lines) ? std::string() : std::string("refused");
  };
  const reader hex_file = [](const std::string& path) {
    ZULIO_HEX_READER hex;
    hex.set_file(path);
    EXPECT_FALSE(hex.read_hex_file(false, false));
    return hex.get_error();
  };
  // The zip reader returns its reason directly. The list is released whatever get_files returned.
  const reader zip_file = [](const std::string& path) {
    std::vector<ZUL_COMMON_ZIP_FILE*> files;
    const std::string error = ZUL_COMMON_ZIP::get_files(path, files);
    ZUL_COMMON_ZIP::delete_files(files);
    return error;
  };

  // A row holds a reference to one of the reader lambdas above, which live until the end of the
  // test body and so outlive the rows.
  struct row {
    const char* reader_name;
    const reader& read;
    std::string path;
    std::string reason;
  };
  // Not every reader has every kind of file: dat has no missing row, icd has no folder or missing
  // row, and hex has no folder row. Each bound differs: 4294967295 for bin and dat, 536870911 for
  // icd, 67108864 for hex, and 1073741824 for zip.
  const std::vector<row> rows = {
      {"bin", bin_file, fifo, "bitstream file " + quoted(fifo) + " is not a regular file"},
      {"bin", bin_file, folder, "bitstream file " + quoted(folder) + " is a directory"},
      {"bin", bin_file, huge,
       "bitstream file " + quoted(huge) + " has 5368709120 bytes, more than the 4294967295 a bitstream file may have"},
      {"bin", bin_file, missing, "bitstream file " + quoted(missing) + " does not exist"},
      {"dat", dat_file, fifo, quoted(fifo) + " is not a regular file"},
      {"dat", dat_file, folder, quoted(folder) + " is a directory"},
      {"dat", dat_file, huge, quoted(huge) + " has 5368709120 bytes, more than the 4294967295 it may have"},
      {"icd", icd_file, fifo, quoted(fifo) + " is not a regular file"},
      {"icd", icd_file, huge, quoted(huge) + " has 5368709120 bytes, more than the 536870911 it may have"},
      {"text", text_file, fifo, "refused"},
      {"text", text_file, folder, "refused"},
      {"text", text_file, huge, "refused"},
      {"hex", hex_file, fifo, "HEX file " + quoted(fifo) + " is not a regular file"},
      {"hex", hex_file, huge, "HEX file " + quoted(huge) + " has 5368709120 bytes, more than the 67108864 a HEX file may have"},
      {"hex", hex_file, missing, "HEX file " + quoted(missing) + " does not exist"},
      {"zip", zip_file, fifo, "zip file " + quoted(fifo) + " is not a regular file"},
      {"zip", zip_file, folder, "zip file " + quoted(folder) + " is a directory"},
      {"zip", zip_file, huge,
       "zip file " + quoted(huge) + " has 5368709120 bytes, more than the 1073741824 a zip file may have"},
  };
  // An empty reason here means the reader read the file. A mismatch names the reader and the path.
  for (const row& r : rows) EXPECT_EQ(r.read(r.path), r.reason) << r.reader_name << " " << r.path;
}

}  // namespace
