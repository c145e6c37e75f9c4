// Tests of the writeback buffers: register-scan, ERAM with its mask, CRAM
// with its clear buffer and LUTRAM mask, and get_data. Each test builds its
// writeback in memory and hands it over by its ".wbfptr" name, over a small
// device geometry spelt out here.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "velmar_test_support.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "zul_npcf.h"
#include "zul_writeback.pb.h"

namespace {

using velmar_test::internal_error_of;

// Sector location byte of (x, y).
constexpr uint32_t loc(uint32_t x, uint32_t y) { return x << 4 | y; }

// Geometry: 2 x 3 sectors, each with 4 register-scan dwords, a CRAM of 8 rows
// of 16 bits, an ERAM of 512 rows of 80 bits. Register 0 is dword 1 bit 3,
// register 1 bit 31 (refused); TBLK 0 at ERAM column 0, TBLK 1 at column 40;
// LUTRAM 0 at the CRAM origin, value bit i at row i / 8, column 4 + i % 8; the
// LUTRAM mask covers (row 0, column 4) and (row 1, column 5).
ZUL_DEV_INFO small_device() {
  ZUL_DEV_INFO info;
  info.sector_x_count = 2;
  info.sector_y_count = 3;
  for (uint32_t x = 0; x < 2; ++x) {
    for (uint32_t y = 0; y < 3; ++y) {
      ZUL_DEV_SECTOR sector;
      sector.unique_sector = {4, 16, 8, 80, 512};
      sector.register_map[0] = 3u << 16 | 1;
      sector.register_map[1] = 31u << 16 | 0;
      sector.tblk_map[0] = 0;
      sector.tblk_map[1] = uint64_t(40) << 32;
      sector.lutram_map[0] = 0;
      info.sectors[loc(x, y)] = sector;
    }
  }
  for (uint32_t i = 0; i < 32; ++i) info.lutram_bits.push_back((i / 8) << 16 | (4 + i % 8));
  info.masks["LUTRAM"] = {0u << 16 | 4, 1u << 16 | 5};
  return info;
}

std::string tblk_value(uint8_t first) {
  std::string value(2560, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(first + i % 5);
  return value;
}

class WritebackBuffersTest : public velmar_test::VelmarTest {
 public:
  void SetUp() override {
    VelmarTest::SetUp();
    m_wb.set_device("CP1SAMPLE-C1");  // a part of the bundled device cp1
    m_device = small_device();
  }
  void TearDown() override {
    m_mgr.reset();
    VelmarTest::TearDown();
  }
  void add_register(uint32_t location, bool value) {
    auto* r = m_wb.add_register_();
    r->set_location(location);
    r->set_value(value);
  }
  void add_tblk(uint32_t location, const std::string& value) {
    auto* t = m_wb.add_tblk();
    t->set_location(location);
    t->set_value(value);
  }
  void add_lutram(uint32_t id, const std::string& value) {
    auto* l = m_wb.add_lutram();
    l->set_id(id);
    l->set_value(value);
  }
  void run() {
    m_mgr = std::make_unique<VELMAR_WRITEBACK_MGR>();
    m_mgr->init("cp1", make_writeback_pointer_name(&m_wb), &m_device);
  }
  // The buffer's bytes (empty when there is none) with its type and dimension.
  std::vector<uint8_t> buffer(const std::string& name, uint32_t x, uint32_t y, uint32_t* type = nullptr,
                              uint32_t* col = nullptr, uint32_t* row = nullptr) {
    uint32_t size = 0, t = 0, c = 0, r = 0;
    uint8_t* data = m_mgr->get_data(name, x, y, size, t, c, r, true);
    std::vector<uint8_t> bytes(data, data + size);
    delete[] data;
    if (type) *type = t;
    if (col) *col = c;
    if (row) *row = r;
    return bytes;
  }

  PB::WRITEBACK m_wb;
  ZUL_DEV_INFO m_device;
  std::unique_ptr<VELMAR_WRITEBACK_MGR> m_mgr;
};

TEST_F(WritebackBuffersTest, RegistersMakeOnlyRegisterScanBuffers) {
  add_register(0 << 8 | loc(1, 2), true);
  add_register(0 << 8 | loc(0, 0), false);  // makes its buffer, sets no bit
  run();
  EXPECT_EQ(m_mgr->get_device(), "CP1SAMPLE-C1");
  EXPECT_EQ(m_mgr->get_sector_x_count(), 2u);
  EXPECT_EQ(m_mgr->get_sector_y_count(), 3u);

  uint32_t type = 0, col = 0, row = 0;
  std::vector<uint8_t> expected(16, 0);
  expected[4] = 0x08;  // dword 1, bit 3
  EXPECT_EQ(buffer("regscan", 1, 2, &type, &col, &row), expected);
  EXPECT_EQ(type, 0x12u);
  EXPECT_EQ(col, 32u);
  EXPECT_EQ(row, 4u);
  EXPECT_EQ(buffer("regscan", 0, 0), std::vector<uint8_t>(16, 0));
  for (const char* name : {"eram", "region_mask_eram", "cram", "cram_clear", "region_mask_lutram"}) {
    EXPECT_TRUE(buffer(name, 1, 2).empty()) << name;
  }
}

TEST_F(WritebackBuffersTest, EntriesThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    std::function<void(WritebackBuffersTest&)> add;
    std::string error;
  };
  const Case cases[] = {
      {"register bit 31", [](WritebackBuffersTest& t) { t.add_register(1 << 8 | loc(0, 0), true); },
       "dword < unique_sector->regscan_dword_size && bit < 31"},
      {"sector outside the counts", [](WritebackBuffersTest& t) { t.add_register(loc(2, 0), true); },
       "x < device->sector_x_count && y < device->sector_y_count"},
      {"short TBLK", [](WritebackBuffersTest& t) { t.add_tblk(loc(0, 0), std::string(2559, '\0')); },
       "tblk_data.size() == 2560"},
      {"LUTRAM number not a multiple of 3", [](WritebackBuffersTest& t) { t.add_lutram(1u << 24 | loc(0, 0), "abcd"); },
       "(lutram_n % 3) == 0"},
      {"LUTRAM kind beyond the bit table", [](WritebackBuffersTest& t) { t.add_lutram(3u << 24 | loc(0, 0), "abcd"); },
       "The LUTRAM bit table holds 32 words; LUTRAM kind 1 needs word 32"},
      {"unmapped register", [](WritebackBuffersTest& t) { t.add_register(7 << 8 | loc(0, 0), true); },
       "Register 7 of sector x0 y0 is not in the register map"},
  };
  for (const Case& c : cases) {
    m_wb.Clear();
    m_wb.set_device("CP1SAMPLE-C1");
    c.add(*this);
    EXPECT_EQ(internal_error_of([&] { run(); }), c.error) << c.what;
  }
}

TEST_F(WritebackBuffersTest, TwoTblkColumnsFillDisjointSlicesAndTheMask) {
  add_tblk(0 << 8 | loc(1, 1), tblk_value(0x10));
  add_tblk(1 << 8 | loc(1, 1), tblk_value(0x80));
  run();
  uint32_t type = 0, col = 0, row = 0;
  const std::vector<uint8_t> eram = buffer("eram", 1, 1, &type, &col, &row);
  ASSERT_EQ(eram.size(), 80u * 512 / 8);
  EXPECT_EQ(type, 0x11u);
  EXPECT_EQ(col, 80u);
  EXPECT_EQ(row, 512u);
  // Row r: bytes 10r..10r+4 from TBLK 0, 10r+5..10r+9 from TBLK 1.
  for (size_t r : {size_t(0), size_t(1), size_t(511)}) {
    EXPECT_EQ(eram[r * 10], 0x10) << r;
    EXPECT_EQ(eram[r * 10 + 4], 0x14) << r;
    EXPECT_EQ(eram[r * 10 + 5], 0x80) << r;
    EXPECT_EQ(eram[r * 10 + 9], 0x84) << r;
  }
  EXPECT_EQ(buffer("region_mask_eram", 1, 1), std::vector<uint8_t>(eram.size(), 0xFF));
}

TEST_F(WritebackBuffersTest, TheSameTblkTwiceIsRefusedByTheMask) {
  add_tblk(0 << 8 | loc(0, 1), tblk_value(1));
  add_tblk(0 << 8 | loc(0, 1), tblk_value(2));
  EXPECT_EQ(internal_error_of([&] { run(); }),
            "memcmp(&data_mask->data[k], (BYTE *)(\"\\x00\\x00\\x00\\x00\\x00\"), 5) == 0");
}

TEST_F(WritebackBuffersTest, LutramZerosGoToTheClearBufferOnesToTheCram) {
  add_lutram(0 << 24 | 0 << 8 | loc(0, 0), std::string(4, '\0'));
  add_lutram(0 << 24 | 0 << 8 | loc(1, 2), std::string(4, '\xFF'));
  run();
  // 32 bits at rows 0 to 3, columns 4 to 11 of a 16-column CRAM: per row the
  // high nibble of byte 2r and the low nibble of byte 2r + 1.
  std::vector<uint8_t> lutram(16, 0);
  for (size_t r = 0; r < 4; ++r) {
    lutram[2 * r] = 0xF0;
    lutram[2 * r + 1] = 0x0F;
  }
  // Mask: (row 0, column 4) and (row 1, column 5).
  std::vector<uint8_t> mask(16, 0);
  mask[0] = 0x10;
  mask[2] = 0x20;
  EXPECT_EQ(buffer("cram_clear", 0, 0), lutram);
  EXPECT_EQ(buffer("cram", 0, 0), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(buffer("region_mask_lutram", 0, 0), mask);
  uint32_t col = 0, row = 0, type = 0;
  EXPECT_EQ(buffer("CRAM", 1, 2, &type, &col, &row), lutram);  // the name is lower-cased
  EXPECT_EQ(col, 16u);
  EXPECT_EQ(row, 8u);
  EXPECT_EQ(buffer("cram_clear", 1, 2), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(buffer("region_mask_lutram", 1, 2), mask);
  EXPECT_TRUE(buffer("cram", 0, 1).empty());  // a sector without LUTRAM entries
}

TEST_F(WritebackBuffersTest, TwoLutramsOnOneBitAreRefused) {
  add_lutram(loc(0, 0), std::string(4, '\xFF'));
  add_lutram(loc(0, 0), std::string(4, '\xFF'));
  EXPECT_EQ(internal_error_of([&] { run(); }), "(data->data[lutram_addr] & lutram_bit) == 0");
}

TEST_F(WritebackBuffersTest, BuffersAndTrackedCopiesAreAllReleased) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  add_register(loc(0, 0), true);
  add_lutram(loc(0, 1), "abcd");
  run();
  const size_t held = VELMAR_SETTING_MGR::get_mem_ptr_count();
  EXPECT_EQ(held, 4u * 2);  // four buffers, each a record and its array
  uint32_t size = 0, type = 0, col = 0, row = 0;
  uint8_t* tracked = m_mgr->get_data("regscan", 0, 0, size, type, col, row, false);
  ASSERT_NE(tracked, nullptr);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), held + 1);
  EXPECT_TRUE(VELMAR_SETTING_MGR::delete_mem_ptr(tracked, true, __FILE__, __LINE__));
  delete[] tracked;
  uint8_t* untracked = m_mgr->get_data("regscan", 0, 0, size, type, col, row, true);
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), held);
  delete[] untracked;
  size = 99;
  EXPECT_EQ(m_mgr->get_data("regscan", 1, 0, size, type, col, row, false), nullptr);
  EXPECT_EQ(size, 0u);
  m_mgr.reset();
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}

}  // namespace
