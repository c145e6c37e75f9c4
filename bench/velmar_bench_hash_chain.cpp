// Throughput of the hash-and-route chain over a 64 MB section (16384
// configuration data blocks behind the two descriptors) for several thread
// counts; reported as MB/s of section data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "velmar_bitstream_format.h"

namespace {

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kDataBlocks = 64u * 1024u * 1024u / kBlockSize;

// The section's buffers are made once; each run chains a fresh copy of the
// block list and frees the hash blocks it inserted.
class Section {
 public:
  Section() : m_bytes(new uint8_t[uint64_t(kDataBlocks + 2) * kBlockSize]) {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t i = 0; i < uint64_t(kDataBlocks + 2) * kBlockSize; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      m_bytes[i] = static_cast<uint8_t>(x);
    }
    m_blocks.emplace_back(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, kBlockSize, m_bytes.get(), false, "");
    m_blocks.emplace_back(VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, kBlockSize, m_bytes.get() + kBlockSize, false,
                          "");
    for (uint32_t i = 0; i < kDataBlocks; ++i) {
      m_blocks.emplace_back(i % 2 ? VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK : VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK,
                            kBlockSize, m_bytes.get() + uint64_t(i + 2) * kBlockSize, false, "cram");
    }
  }
  const std::vector<VELMAR_BITSTREAM_BLOCK>& blocks() const { return m_blocks; }

 private:
  std::unique_ptr<uint8_t[]> m_bytes;
  std::vector<VELMAR_BITSTREAM_BLOCK> m_blocks;
};

const Section& section() {
  static const Section s;
  return s;
}

void BM_hash_and_route_data(benchmark::State& state) {
  const auto threads = static_cast<uint32_t>(state.range(0));
  const auto hash = state.range(1) == 384 ? ZUL_COMMON_XML_ENUM_SHA_384 : ZUL_COMMON_XML_ENUM_SHA_256;
  const Section& s = section();
  for (auto _ : state) {
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks = s.blocks();
    auto routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(blocks, hash, threads, 2, 15, kBlockSize, 192, 240, 16,
                                                               false);
    benchmark::DoNotOptimize(routes.data());
    state.PauseTiming();
    for (auto& b : blocks) {
      if (b.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
          b.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
        delete[] b.data;  // memory tracking is off here, so nothing is registered
      }
    }
    state.ResumeTiming();
  }
  const double bytes = double(kDataBlocks) * kBlockSize;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["MB/s"] =
      benchmark::Counter(bytes / (1024.0 * 1024.0), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_hash_and_route_data)
    ->ArgNames({"threads", "sha"})
    ->ArgsProduct({{1, 2, 4, 8}, {256, 384}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
