// Tests of loading writebacks: text and binary files, messages in memory
// behind ".wbfptr" names (only names that make_writeback_pointer_name
// registered), refused files, and the bundled sample over the bundled
// geometry of cp1.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "awkward_files_test_support.h"
#include "devdb_test_support.h"
#include "velmar_test_support.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "zul_writeback.pb.h"

namespace {

using velmar_test::internal_error_of;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* const kBufferNames[] = {"regscan", "eram", "region_mask_eram", "cram", "cram_clear",
                                    "region_mask_lutram"};

class WritebackLoadingTest : public velmar_test::VelmarTest {
 protected:
  std::string sample_path() const { return velmar_test::bundled_root() + "/samples/cp1.wbftxt"; }
  // Every buffer of the manager, by name and sector, as bytes.
  static std::map<std::string, std::vector<uint8_t>> all_buffers(VELMAR_WRITEBACK_MGR& mgr) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const char* name : kBufferNames) {
      for (uint32_t x = 0; x < mgr.get_sector_x_count(); ++x) {
        for (uint32_t y = 0; y < mgr.get_sector_y_count(); ++y) {
          uint32_t size = 0, type = 0, col = 0, row = 0;
          uint8_t* data = mgr.get_data(name, x, y, size, type, col, row, true);
          if (data == nullptr) continue;
          out[std::string(name) + std::to_string(x) + std::to_string(y)].assign(data, data + size);
          delete[] data;
        }
      }
    }
    return out;
  }
};

TEST_F(WritebackLoadingTest, TextAndBinaryFormsGiveEqualBuffers) {
  PB::WRITEBACK* wb = load_writeback_from_file(sample_path());
  const std::string binary = write_file("sample.wbf", wb->SerializeAsString());
  delete_writeback(wb, sample_path());
  EXPECT_EQ(wb, nullptr);

  VELMAR_WRITEBACK_MGR from_text;
  from_text.init("cp1", sample_path(), nullptr);
  VELMAR_WRITEBACK_MGR from_binary;
  from_binary.init("CP1", binary, nullptr);
  const auto buffers = all_buffers(from_text);
  EXPECT_EQ(buffers, all_buffers(from_binary));

  // The sample over the bundled geometry: registers 0 and 2 of x0 y0 (dword
  // 0 bit 0, dword 3 bit 17), register 3 of x1 y1 (dword 7 bit 30), TBLK 1 of
  // x2 y0 and LUTRAM 0 of x0 y1.
  std::vector<uint8_t> regscan(32, 0);
  regscan[0] = 0x01;
  regscan[3 * 4 + 2] = 0x02;
  EXPECT_EQ(buffers.at("regscan00"), regscan);
  EXPECT_EQ(buffers.at("regscan11")[7 * 4 + 3], 0x40);
  const std::vector<uint8_t>& eram = buffers.at("eram20");
  ASSERT_EQ(eram.size(), 80u * 512 / 8);
  EXPECT_EQ(std::vector<uint8_t>(eram.begin(), eram.begin() + 10),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(buffers.at("cram01")[0], 0xF0);  // value bits 0-7: row 0, columns 4-11
  EXPECT_EQ(buffers.at("cram01")[1], 0x0F);
  EXPECT_EQ(buffers.count("cram00"), 0u);
  EXPECT_EQ(buffers.size(), 2u + 2 + 3);  // two register-scan, ERAM and mask, three LUTRAM buffers
}

TEST_F(WritebackLoadingTest, PointerNamesRoundTripOnlyWhileRegistered) {
  const std::string text = read_text(sample_path());
  PB::WRITEBACK* wb = load_writeback_from_memory(static_cast<uint32_t>(text.size()),
                                                 reinterpret_cast<const uint8_t*>(text.data()), true);
  const std::string name = make_writeback_pointer_name(wb);
  EXPECT_TRUE(name.size() > 7 && name.substr(name.size() - 7) == ".wbfptr") << name;
  EXPECT_EQ(load_writeback_from_file(name), wb);

  PB::WRITEBACK* alias = wb;
  delete_writeback(alias, name);  // the message stays with its owner
  EXPECT_EQ(alias, wb);
  EXPECT_EQ(wb->device(), "CP1SAMPLE-C1");
  EXPECT_NE(internal_error_of([&] { load_writeback_from_file(name); }), "");

  // A manager's run hands the name back too.
  VELMAR_WRITEBACK_MGR mgr;
  mgr.init("cp1", make_writeback_pointer_name(wb), nullptr);
  EXPECT_EQ(mgr.get_device(), "CP1SAMPLE-C1");
  EXPECT_NE(internal_error_of([&] { load_writeback_from_file(name); }), "");
  delete_writeback(wb, "");
  EXPECT_EQ(wb, nullptr);
}

TEST_F(WritebackLoadingTest, TextNeverBecomesAPointer) {
  // The address of a live message that was never registered, and one that
  // was freed after its name was made: neither is followed.
  PB::WRITEBACK unregistered;
  char name[64];
  std::snprintf(name, sizeof(name), "0x%" PRIxPTR ".wbfptr", reinterpret_cast<uintptr_t>(&unregistered));
  EXPECT_EQ(internal_error_of([&] { load_writeback_from_file(name); }),
            std::string("Writeback name ") + name +
                " was not made by make_writeback_pointer_name or is no longer valid");

  const std::string text = "device: \"x\"";
  PB::WRITEBACK* freed =
      load_writeback_from_memory(static_cast<uint32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data()), true);
  const std::string stale = make_writeback_pointer_name(freed);
  delete_writeback(freed, "");
  EXPECT_NE(internal_error_of([&] { load_writeback_from_file(stale); }), "");
  EXPECT_NE(internal_error_of([&] { load_writeback_from_file("12345.wbfptr"); }), "");
}

TEST_F(WritebackLoadingTest, BadFilesAreRefusedByName) {
  const std::string garbage = write_file("garbage.wbf", std::string("\xFF\xFF\xFF\xFF\x0F", 5));
  EXPECT_EQ(internal_error_of([&] { load_writeback_from_file(garbage); }),
            "Writeback file " + garbage + " (5 bytes) does not hold a PB::WRITEBACK message in binary form");
  const std::string bad_text = write_file("bad.wbftxt", "device: ");
  EXPECT_EQ(internal_error_of([&] { load_writeback_from_file(bad_text); }),
            "google::protobuf::TextFormat::ParseFromString(wb_string, wb)");
  const std::string empty = write_file("empty.wbf", "");
  EXPECT_EQ(internal_error_of([&] { load_writeback_from_file(empty); }),
            "file_size > 0 && file_data != NULL (writeback file " + empty + ")");
  // What is no regular file within the bound is refused before a byte is read.
  const std::string fifo = awkward_files::fifo(temp_dir() + "pipe.wbf");
  const std::string huge = awkward_files::sparse(temp_dir() + "huge.wbftxt", awkward_files::kHuge);
  EXPECT_EQ(internal_error_of([&] { load_writeback_from_file(fifo); }),
            "writeback file \"" + fifo + "\" is not a regular file");
  EXPECT_EQ(internal_error_of([&] { load_writeback_from_file(huge); }),
            "writeback file \"" + huge + "\" has 5368709120 bytes, more than the 2147483647 a writeback file may have");
  EXPECT_EQ(internal_error_of([] { load_writeback_from_memory(0, nullptr, false); }), "size > 0 && data != NULL");
  PB::WRITEBACK* none = nullptr;
  EXPECT_EQ(internal_error_of([&] { delete_writeback(none, "x.wbf"); }), "wb != NULL");
  EXPECT_EQ(internal_error_of([] { make_writeback_pointer_name(nullptr); }), "wb != NULL");
}

TEST_F(WritebackLoadingTest, TheWritebackMustBelongToThePcfAndHaveGeometry) {
  VELMAR_WRITEBACK_MGR mgr;
  EXPECT_EQ(internal_error_of([&] { mgr.init("bk4", sample_path(), nullptr); }),
            "ZUL_COMMON::compare_string(part_pcf, pcf)");
  const std::string hd1 = write_file("hd1.wbftxt", "device: \"HD1SAMPLE-E1\"");
  EXPECT_EQ(internal_error_of([&] { mgr.init("hd1", hd1, nullptr); }),
            "NPCF hd1 has no writeback geometry in the device database");
}

}  // namespace
