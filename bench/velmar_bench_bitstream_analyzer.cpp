// Throughput of the bitstream analyser over two bitstreams, each beside its
// floor measured in the same run: one pass of the digest the bitstream's
// chain uses (SHA-256 or SHA-384) over the same bytes. Two ways in: the
// memory entry point (every check, the blocks copied out to the caller and
// freed), with 1 thread and with the default thread count (one per
// processor), and the integrity verdict (the same checks, no blocks kept;
// the default thread count). With 1 thread the analyser makes two passes
// over every byte one after the other (the section hash and the block
// digests), so its ratio stays below 0.5 where both are SHA-256.
//  - the large RBF: the bitstream of the large bundled design (bk6, made from
//    data/samples/large/bk6.sofdesc by the image builder and created here);
//  - a 64 MB bitstream made by the test builder: one CORE section, an action
//    block and a sector-group action governing the configuration data blocks
//    that fill the rest.
// The ratios (the floor's time over the analyser's) are printed after the
// table; the machines are shared, so only the ratios compare between runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/core/velmar.h"
#include "velmar_bench_designs.h"
#include "velmar_bench_ratio_reporter.h"
#include "wux_gen.h"

namespace {

struct Bitstream {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string family;
  ZUL_COMMON_XML_ENUM hash{};  // the digest of its chain, as the analyser found it
};

// The large design's bitstream, made once; empty with `error` set when it could not be made.
std::string make_large(Bitstream& large) {
  velmar_bench::BK6_DESIGN design(velmar_bench::kLargeCramFrames);
  if (!design.error().empty()) return design.error();
  gen_set_installation_root(design.installation());
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  void* reader = VELMAR_MGR::get_sof_reader_ptr(design.sof(), "", &info, false, false, false, full, io, msgs, nullptr);
  if (reader == nullptr) return "the design image does not open: " + info.error_info.msg;
  std::vector<VELMAR_DATA> records =
      VELMAR_MGR::create_bitstream(info.metadata_info.device_name, info.basic_info.device_pcf,
                                   info.basic_info.family_pcf + "_family", design.sof(), "", true, 0, 0, "FULL",
                                   nullptr, reader, 1, msgs);
  for (VELMAR_DATA& record : records) {
    large.bytes.insert(large.bytes.end(), record.data, record.data + record.size);
    delete[] record.data;
  }
  VELMAR_MGR::delete_sof_reader_ptr(reader);
  return large.bytes.empty() ? "create_bitstream made no records" : "";
}

void analyze(const Bitstream& b, uint32_t threads) {
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
  VELMAR_BITSTREAM_INFO info;
  ZUL_COMMON_XML_ENUM hash{};
  VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), b.family,
                                               threads, blocks, info, hash, true, true);
  benchmark::DoNotOptimize(blocks.data());
  for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
}

std::vector<Bitstream>& bitstreams() {
  static std::vector<Bitstream> all;
  return all;
}

void BM_Analyze(benchmark::State& state) {
  const Bitstream& b = bitstreams()[static_cast<size_t>(state.range(0))];
  const uint32_t threads = static_cast<uint32_t>(state.range(1));
  state.SetLabel(b.name + (threads == 1 ? ", 1 thread" : ", default threads"));
  for (auto _ : state) analyze(b, threads);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.bytes.size()));
}

void BM_DigestFloor(benchmark::State& state) {
  const Bitstream& b = bitstreams()[static_cast<size_t>(state.range(0))];
  const bool sha384 = b.hash == ZUL_COMMON_XML_ENUM_SHA_384;
  state.SetLabel(b.name + (sha384 ? " SHA-384" : " SHA-256"));
  const EVP_MD* md = sha384 ? EVP_sha384() : EVP_sha256();
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned length = 0;
    EVP_Digest(b.bytes.data(), b.bytes.size(), out, &length, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.bytes.size()));
}

void BM_Check(benchmark::State& state) {
  const Bitstream& b = bitstreams()[static_cast<size_t>(state.range(0))];
  state.SetLabel(b.name);
  for (auto _ : state) {
    const std::string verdict = VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(b.bytes.data(), b.bytes.size());
    if (!verdict.empty()) {
      state.SkipWithError(verdict.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.bytes.size()));
}

BENCHMARK(BM_Analyze)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DigestFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  Bitstream large;
  large.name = "large RBF";
  const std::string error = make_large(large);
  if (!error.empty()) {
    std::fprintf(stderr, "cannot make the large design's bitstream: %s\n", error.c_str());
    return 1;
  }
  Bitstream built;
  built.name = "64 MB built";
  // 2 descriptors, hash blocks, 2 action blocks and the data: about 64 MB.
  built.bytes = bitstream_builder::build("section CORE\naction\nconfig dc0 16250").bytes;
  for (Bitstream* b : {&large, &built}) {
    std::string verdict;
    b->family = VELMAR_BITSTREAM_ANALYZER::find_bitstream_family(b->bytes.data(), b->bytes.size(), verdict);
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    VELMAR_BITSTREAM_INFO info;
    VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(b->bytes.data(), static_cast<uint32_t>(b->bytes.size()), b->family,
                                                 1, blocks, info, b->hash, true, true);
    for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
    bitstreams().push_back(*b);
  }
  velmar_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (size_t i = 0; i < bitstreams().size(); ++i) {
    const Bitstream& b = bitstreams()[i];
    const std::string suffix = "/" + std::to_string(i) + "/min_time:2.000/real_time";
    const std::string index = "/" + std::to_string(i);
    const auto floor = reporter.milliseconds.find("BM_DigestFloor" + suffix);
    if (floor == reporter.milliseconds.end()) continue;
    std::printf("%-12s %6.1f MB, floor (one %s pass) %6.1f ms\n", b.name.c_str(),
                static_cast<double>(b.bytes.size()) / (1024.0 * 1024.0),
                b.hash == ZUL_COMMON_XML_ENUM_SHA_384 ? "SHA-384" : "SHA-256", floor->second);
    const std::pair<const char*, std::string> ways[] = {
        {"Analyze, 1 thread", "BM_Analyze" + index + "/1/min_time:2.000/real_time"},
        {"Analyze, default", "BM_Analyze" + index + "/0/min_time:2.000/real_time"},
        {"Check", "BM_Check" + suffix}};
    for (const auto& [way, name] : ways) {
      const auto run = reporter.milliseconds.find(name);
      if (run == reporter.milliseconds.end() || run->second <= 0) continue;
      std::printf("  %-18s %7.1f ms; ratio to floor %.2f (goal: at least 0.50)\n", way, run->second,
                  floor->second / run->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
