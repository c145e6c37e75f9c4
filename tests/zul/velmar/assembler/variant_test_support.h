// Helpers of the family-variant tests: small devices written as snippets of
// the device database (a sector grid per CNT), the family classes with their
// protected members opened, and a family assembler over such a device with
// its generator and sector database made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "velmar/assembler/velmar_herondale.h"
#include "zul_fbgen.h"

namespace velmar_test {

constexpr uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

// One sector of a snippet grid: its sector-type index and CNOC address; the
// CNOC test flag and the CNOC flag (fourth address word).
struct GridSector {
  uint32_t type = 1;
  uint32_t cnoc_x = 0;
  uint32_t cnoc_y = 0;
  uint32_t test = 0;
  uint32_t cnoc_flag = 1;
};

// The "<cnt>_ARRAY" block of a grid of `columns` sectors a row, row after row.
inline std::string grid_block(const std::string& cnt, uint32_t columns, const std::vector<GridSector>& sectors) {
  std::string types;
  std::string addresses;
  for (const GridSector& s : sectors) {
    types += (types.empty() ? "" : ", ") + std::to_string(s.type);
    addresses += (addresses.empty() ? "" : ", ") + std::to_string(s.cnoc_x) + ", " + std::to_string(s.cnoc_y) + ", " +
                 std::to_string(s.test) + ", " + std::to_string(s.cnoc_flag);
  }
  return "  fbgen_block { name: \"" + cnt + "_ARRAY\"\n    arg { name: \"ARRAY_COUNT\" value: [" +
         std::to_string(columns) + ", " + std::to_string(sectors.size() / columns) +
         "] }\n    arg { name: \"ARRAY_TYPE\" value: [" + types +
         "] }\n    arg { name: \"CNOC_ADDRESSES\" width: 4 value: [" + addresses + "] } }\n";
}

// A device of a family with the given blocks, in database text.
inline std::string device_snippet(uint32_t id, const std::string& name, const std::string& family,
                                  const std::string& pcf, const std::string& blocks) {
  return "device { id: " + std::to_string(id) + " name: \"" + name + "\" family: \"" + family + "\" pcf: \"" + pcf +
         "\" }\nnpcf { name: \"" + pcf + "\"\n" + blocks + "}\n";
}

// The herondale device "hd9": a core grid of 7 x 5 sectors of type "fs" (1)
// with the SDM at x0y0, "apls" (2) at x1y3 and x3y3, "afs" (3) at x2y3 and a
// "pls" (4) at x6y2 (every herondale sector lies west of the SDM); an IO grid
// of 4 x 2 whose x0y1 lacks the CNOC flag; an ESRAM grid of 2 x 2.
inline std::string herondale_snippet() {
  std::vector<GridSector> core;
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 7; ++x) core.push_back({1, 4 + 8 * x, 2 + 4 * y, 0, 1});
  }
  core[0] = {0, 63, 63, 0, 0};
  core[3 * 7 + 1].type = 2;
  core[3 * 7 + 3].type = 2;
  core[3 * 7 + 2].type = 3;
  core[2 * 7 + 6].type = 4;
  std::vector<GridSector> io;
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) io.push_back({x % 3, 6 + 8 * x, 40 + y, 0, 1});
  }
  io[4].cnoc_flag = 0;
  const std::vector<GridSector> esram = {{0, 10, 50, 0, 1}, {0, 20, 50, 0, 1}, {0, 10, 54, 0, 1}, {0, 20, 54, 0, 1}};
  return device_snippet(909, "HD9", "herondale", "hd9",
                        grid_block("SECTOR", 7, core) + grid_block("IO", 4, io) + grid_block("ESRAM", 2, esram));
}

// A family class with the members the tests prepare opened.
template <class Family>
class Variant : public Family {
 public:
  Variant(VELMAR_BRASKEL_ARG* argument) : Family(argument, 0, false) {}
  using Family::m_bitstream_condition;
  using Family::m_uppercase_data_name;
};

// A family assembler of the device PCF with its generator and sector
// database made; the argument record outlives it.
template <class Family>
struct VariantRun {
  explicit VariantRun(const std::string& device_pcf) : argument(make_argument(device_pcf)) {
    assembler = std::make_unique<Variant<Family>>(argument.get());
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
  }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<Variant<Family>> assembler;
};

// Tests on the herondale assembler of the small device "hd9".
class HerondaleTest : public VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    use_device_database(temp_dir(), herondale_snippet(), true);
    run = std::make_unique<VariantRun<VELMAR_HERONDALE>>("hd9");
  }
  void TearDown() override {
    run.reset();
    VelmarTest::TearDown();
  }
  Variant<VELMAR_HERONDALE>& hd() { return *run->assembler; }
  std::unique_ptr<VariantRun<VELMAR_HERONDALE>> run;
};

}  // namespace velmar_test
