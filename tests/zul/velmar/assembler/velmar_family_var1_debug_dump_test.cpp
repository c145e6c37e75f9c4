// The ".debug.dat" file of a run: block numbering restarted by a new file and
// continued by appended sections, CNOC addresses named by their sectors, and
// failed writes named with the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "awkward_files_test_support.h"
#include "block_test_support.h"
#include "devdb_test_support.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_argument;

// Lets a test install any block vector as the assembler's current section, so dumps can be written
// without building a bitstream.
class DumpingAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  ~DumpingAssembler() override { m_section_bitstream = nullptr; }  // the test owns the list
  void set_section(std::vector<VELMAR_BITSTREAM_BLOCK>* blocks) { m_section_bitstream = blocks; }
};

// Each test switches to the bundled installation after the shared fixture setup, before making its
// bk4 argument.
class DebugDumpFileTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    velmar_test::use_bundled_installation();
  }
  // The captions ("Block #..." texts) of the file, in order.
  static std::vector<std::string> captions(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find("{ Block #");
      // The substring starts two characters after the brace, skipping "{ ", and its length leaves
      // out the last two characters of the line.
      if (at != std::string::npos) out.push_back(line.substr(at + 2, line.size() - at - 4));
    }
    return out;
  }
};

TEST_F(DebugDumpFileTest, NumberingStartsWithTheFileAndContinuesOverSections) {
  auto argument = make_argument("bk4");
  // The dump goes next to the output, as output + ".debug.dat".
  argument->output = temp_dir() + "out.rbf";
  DumpingAssembler assembler(argument.get());
  // One 4096-byte zero buffer backs every block; only the block kinds and data names matter for
  // the captions.
  std::vector<uint8_t> data(4096, 0);
  std::vector<VELMAR_BITSTREAM_BLOCK> first = {
      VELMAR_BITSTREAM_BLOCK(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4096, data.data(), false, "CRAM"),
      VELMAR_BITSTREAM_BLOCK(VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4096, data.data(), false, "")};
  std::vector<VELMAR_BITSTREAM_BLOCK> second = {
      VELMAR_BITSTREAM_BLOCK(VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 4096, data.data(), false, "")};
  const std::string path = temp_dir() + "out.rbf.debug.dat";

  assembler.set_section(&first);
  assembler.write_debug_bitstream(32, false);
  assembler.set_section(&second);
  // Appending continues the count, so the single block of the second section becomes #2, not #0.
  assembler.write_debug_bitstream(32, true);
  EXPECT_EQ(captions(path), (std::vector<std::string>{"Block #0 (Data) - Routing: DC0 (data => CRAM)",
                                                      "Block #1 (Data) - Routing: DC1",
                                                      "Block #2 (Setup Data) - Routing: DC0"}));
  // A new file starts again at 0.
  assembler.write_debug_bitstream(32, false);
  EXPECT_EQ(captions(path), (std::vector<std::string>{"Block #0 (Setup Data) - Routing: DC0"}));

  std::vector<VELMAR_BITSTREAM_BLOCK> empty;
  assembler.set_section(&empty);
  // An empty section is refused, and the assertion text is compared whole.
  EXPECT_EQ(internal_error_of([&] { assembler.write_debug_bitstream(32, false); }),
            "hex_file.size() && m_section_bitstream->size()");
}

// Each assembler numbers its own dump: another assembler's dump, started
// between two sections of the first (as on another thread), neither restarts
// nor advances the first one's numbering.
TEST_F(DebugDumpFileTest, EachAssemblerNumbersItsOwnDump) {
  auto first_argument = make_argument("bk4");
  first_argument->output = temp_dir() + "first.rbf";
  auto second_argument = make_argument("bk4");
  second_argument->output = temp_dir() + "second.rbf";
  DumpingAssembler first(first_argument.get());
  DumpingAssembler second(second_argument.get());
  std::vector<uint8_t> data(4096, 0);
  std::vector<VELMAR_BITSTREAM_BLOCK> two = {
      VELMAR_BITSTREAM_BLOCK(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4096, data.data(), false, ""),
      VELMAR_BITSTREAM_BLOCK(VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4096, data.data(), false, "")};
  std::vector<VELMAR_BITSTREAM_BLOCK> one = {
      VELMAR_BITSTREAM_BLOCK(VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK, 4096, data.data(), false, "")};

  // The calls interleave: first starts, second starts, first appends, second appends; each file
  // must still count 0, 1, 2 on its own.
  first.set_section(&two);
  first.write_debug_bitstream(32, false);
  second.set_section(&one);
  second.write_debug_bitstream(32, false);
  first.set_section(&one);
  first.write_debug_bitstream(32, true);
  second.set_section(&two);
  second.write_debug_bitstream(32, true);
  EXPECT_EQ(captions(temp_dir() + "first.rbf.debug.dat"),
            (std::vector<std::string>{"Block #0 (Data) - Routing: DC0", "Block #1 (Data) - Routing: DC1",
                                      "Block #2 (Setup Data) - Routing: DC0"}));
  EXPECT_EQ(captions(temp_dir() + "second.rbf.debug.dat"),
            (std::vector<std::string>{"Block #0 (Setup Data) - Routing: DC0", "Block #1 (Data) - Routing: DC0",
                                      "Block #2 (Data) - Routing: DC1"}));
}

TEST_F(DebugDumpFileTest, FailedWritesKeepTheFileAsItWasAndNameTheReason) {
  auto argument = make_argument("bk4");
  DumpingAssembler assembler(argument.get());
  std::vector<uint8_t> data(4096, 0);
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks = {
      VELMAR_BITSTREAM_BLOCK(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4096, data.data(), false, "")};
  assembler.set_section(&blocks);
  const std::string device = temp_dir() + "full.rbf.debug.dat";
  // ASSERT stops the test if the link cannot be made, since the first row depends on it.
  ASSERT_EQ(symlink("/dev/full", device.c_str()), 0);
  // The existing dump must survive every row unchanged, including the appending one.
  const std::string existing = write_file("old.rbf.debug.dat", "the first section\n");
  const struct {
    std::string output;
    bool append;
    rlim_t limit;
    std::string error;
  } rows[] = {
      {temp_dir() + "full.rbf", false, RLIM_INFINITY, "\"" + device + "\" is not a regular file"},
      {temp_dir() + "missing/folder/out.rbf", false, RLIM_INFINITY,
       "the folder of \"" + temp_dir() + "missing/folder/out.rbf.debug.dat\" does not exist"},
      // Past a file-size limit a new dump keeps the old file, and an appended
      // section is cut back to where it started.
      {temp_dir() + "old.rbf", false, 1024, "cannot write \"" + existing + "\": File too large"},
      {temp_dir() + "old.rbf", true, 1024, "cannot write \"" + existing + "\": File too large"},
  };
  for (const auto& r : rows) {
    argument->output = r.output;
    std::string error;
    {
      awkward_files::file_size_limit limit(r.limit);
      error = internal_error_of([&] { assembler.write_debug_bitstream(32, r.append); });
    }
    EXPECT_EQ(error, r.error) << r.output;
    // Checked on every row: neither a refused path nor a write past the size limit may change the
    // old dump.
    EXPECT_EQ(awkward_files::contents(existing), "the first section\n");
  }
}

// The dump names the sector a CNOC send reaches (bk4: IO (0, 0) is at CNOC (6, 0)).
class DebugDumpSectorTest : public velmar_test::BlockTest {};

TEST_F(DebugDumpSectorTest, CnocAddressesAreNamedBySector) {
  // BlockTest supplies argument, assembler and blocks; only the output path is set here.
  argument->output = temp_dir() + "named.rbf";
  const std::vector<uint8_t> table(8, 1);
  // Eight bytes of value 1 are sent as an IO parameter table at (0, 0).
  assembler->add_param_table_packages(0, 0, static_cast<uint32_t>(table.size()), table.data(), 0, 2048,
                                      ZUL_COMMON_XML_ENUM_IO);
  // The blocks are resized and repacked to 4K before dumping.
  VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, _4K_SIZE_, false);
  assembler->write_debug_bitstream(32, false);
  std::ifstream in(argument->output + ".debug.dat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("--> { y: 0, x: 0, cnoc_y: 0, cnoc_x: 6, sector: "), std::string::npos) << text;
  // The bare CNOC form must not appear alongside the sector-named form.
  EXPECT_EQ(text.find("--> cnoc_x: 6, cnoc_y: 0"), std::string::npos);
}

}  // namespace
