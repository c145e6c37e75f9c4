// Throughput of the hash-and-route chain over a 64 MB section (16384
// configuration data blocks behind the two descriptors) for several thread
// counts, beside OpenSSL's one-shot digest (EVP_Digest) of the same 64 MB in
// one process. Each chain row reports MB/s of section data and `x_EVP`, its
// rate over that single-process digest rate (the goal: at least 0.9 with one
// thread and 5 with eight). Run it with --benchmark_min_time=2 or more on a
// busy machine: x_EVP compares the fastest runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"

namespace {

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kDataBlocks = 64u * 1024u * 1024u / kBlockSize;
constexpr double kDataBytes = double(kDataBlocks) * kBlockSize;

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
  // The 64 MB of data blocks, contiguous.
  const uint8_t* data() const { return m_bytes.get() + 2 * kBlockSize; }

 private:
  std::unique_ptr<uint8_t[]> m_bytes;
  std::vector<VELMAR_BITSTREAM_BLOCK> m_blocks;
};

const Section& section() {
  static const Section s;
  return s;
}

const EVP_MD* digest_of(int64_t sha) { return sha == 384 ? EVP_sha384() : EVP_sha256(); }

void evp_digest(const Section& s, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(s.data(), size_t(kDataBytes), out, &length, md, nullptr);
  benchmark::DoNotOptimize(out);
}

void BM_evp_digest(benchmark::State& state) {
  const Section& s = section();
  for (auto _ : state) evp_digest(s, digest_of(state.range(0)));
  state.counters["MB/s"] =
      benchmark::Counter(kDataBytes / (1024.0 * 1024.0), benchmark::Counter::kIsIterationInvariantRate);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration chains a fresh copy of the block list and, outside the
// timed part, digests the same 64 MB with EVP_Digest once, so that both are
// measured under the same load. x_EVP is the ratio of the fastest run of
// each (the digest's seconds over the chain's): other processes on the
// machine slow single runs, never speed them up.
void BM_hash_and_route_data(benchmark::State& state) {
  const auto threads = static_cast<uint32_t>(state.range(0));
  const auto hash = state.range(1) == 384 ? ZUL_COMMON_XML_ENUM_SHA_384 : ZUL_COMMON_XML_ENUM_SHA_256;
  const Section& s = section();
  double fastest_chain = 1e9;
  double fastest_digest = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    evp_digest(s, digest_of(state.range(1)));
    fastest_digest = std::min(fastest_digest, seconds_since(start));
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks = s.blocks();
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    auto routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(blocks, hash, threads, 2, 15, kBlockSize, 192, 240, 16,
                                                               false);
    fastest_chain = std::min(fastest_chain, seconds_since(start));
    benchmark::DoNotOptimize(routes.data());
    state.PauseTiming();
    for (auto& b : blocks) {
      if (b.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
          b.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
        delete[] b.data;  // memory tracking is off here, so nothing is registered
      }
    }
    blocks.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDataBytes));
  state.counters["MB/s"] =
      benchmark::Counter(kDataBytes / (1024.0 * 1024.0), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_EVP"] = fastest_digest / fastest_chain;
}

}  // namespace

BENCHMARK(BM_evp_digest)->ArgName("sha")->Arg(256)->Arg(384)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_hash_and_route_data)
    ->ArgNames({"threads", "sha"})
    ->ArgsProduct({{1, 2, 4, 8}, {256, 384}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
