// Throughput of the bitstream analyser over a 64 MB bitstream (one CORE
// section: an action block and a sector-group action governing the
// configuration data blocks that fill the rest), made by the test builder;
// reported as MB/s of bitstream read back into blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bitstream_builder.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"

namespace {

const std::vector<uint8_t>& bitstream() {
  // 2 descriptors, hash blocks, 2 action blocks and the data: about 64 MB.
  static const std::vector<uint8_t> bytes = bitstream_builder::build("section CORE\naction\nconfig dc0 16250").bytes;
  return bytes;
}

void BM_analyze_bitstream(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = bitstream();
  for (auto _ : state) {
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    VELMAR_BITSTREAM_INFO info;
    ZUL_COMMON_XML_ENUM hash{};
    VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), static_cast<uint32_t>(bytes.size()), "braskel", 1,
                                                 blocks, info, hash, true, true);
    benchmark::DoNotOptimize(blocks.data());
    for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["MB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_analyze_bitstream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
