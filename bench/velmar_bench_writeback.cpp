// Time to build the buffers of a large writeback: 16 x 16 sectors, each with
// 256 register entries, two TBLK entries (512 rows each) and 40 LUTRAM
// entries, handed over in memory by its ".wbfptr" name over a geometry made
// here (per sector 64 register-scan dwords, a CRAM of 320 rows of 256 bits,
// an ERAM of 512 rows of 80 bits). Reported per writeback and per entry.
#include <benchmark/benchmark.h>

#include "velmar/image/velmar_writeback_mgr.h"
#include "zul_npcf.h"
#include "zul_writeback.pb.h"

namespace {

constexpr uint32_t kSectors = 16;
constexpr uint32_t kRegisters = 256;
constexpr uint32_t kLutrams = 40;

ZUL_DEV_INFO make_device() {
  ZUL_DEV_INFO info;
  info.sector_x_count = kSectors;
  info.sector_y_count = kSectors;
  for (uint32_t x = 0; x < kSectors; ++x) {
    for (uint32_t y = 0; y < kSectors; ++y) {
      ZUL_DEV_SECTOR sector;
      sector.unique_sector = {64, 256, 320, 80, 512};
      for (uint32_t r = 0; r < kRegisters; ++r) sector.register_map[r] = (r % 31) << 16 | (r / 4);
      sector.tblk_map[0] = 0;
      sector.tblk_map[1] = uint64_t(40) << 32;
      // LUTRAM bases 8 columns and 8 rows apart (20 per row band): each
      // covers columns 4 to 11 and rows 0 to 3 from its base, so none meet.
      for (uint32_t l = 0; l < kLutrams; ++l) {
        sector.lutram_map[static_cast<uint16_t>(l)] = (l / 20) * 8u << 16 | (l % 20) * 8u;
      }
      info.sectors[x << 4 | y] = sector;
    }
  }
  // One LUTRAM kind: bit i at row i / 8, column 4 + i % 8; the mask the same.
  for (uint32_t i = 0; i < 32; ++i) info.lutram_bits.push_back((i / 8) << 16 | (4 + i % 8));
  for (uint32_t i = 0; i < 32; ++i) info.masks["LUTRAM"].push_back((i / 8) << 16 | (4 + i % 8));
  return info;
}

PB::WRITEBACK make_writeback() {
  PB::WRITEBACK wb;
  wb.set_device("CP1SAMPLE-C1");
  const std::string tblk(2560, '\x5A');
  for (uint32_t x = 0; x < kSectors; ++x) {
    for (uint32_t y = 0; y < kSectors; ++y) {
      const uint32_t loc = x << 4 | y;
      for (uint32_t r = 0; r < kRegisters; ++r) {
        auto* e = wb.add_register_();
        e->set_location(r << 8 | loc);
        e->set_value(r % 2 == 0);
      }
      for (uint32_t t = 0; t < 2; ++t) {
        auto* e = wb.add_tblk();
        e->set_location(t << 8 | loc);
        e->set_value(tblk);
      }
      for (uint32_t l = 0; l < kLutrams; ++l) {
        auto* e = wb.add_lutram();
        e->set_id(l << 8 | loc);
        e->set_value("\x0F\xF0\x55\xAA");
      }
    }
  }
  return wb;
}

void BM_WritebackBuffers(benchmark::State& state) {
  ZUL_DEV_INFO device = make_device();
  PB::WRITEBACK wb = make_writeback();
  const int64_t entries = wb.register__size() + wb.tblk_size() + wb.lutram_size();
  for (auto _ : state) {
    VELMAR_WRITEBACK_MGR mgr;
    mgr.init("cp1", make_writeback_pointer_name(&wb), &device);
    benchmark::DoNotOptimize(mgr.get_sector_x_count());
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_WritebackBuffers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
