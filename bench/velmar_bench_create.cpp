// Throughput of a whole bitstream run on the large bundled design (bk6, made
// from data/samples/large/bk6.sofdesc by the image builder): the interface's
// create_bitstream with 1 and with 8 threads, from the opened design image to
// the records, in MB/s of bitstream written, beside SHA-256 and SHA-384 over
// the same output bytes (the hash floor: every byte is hashed at least once
// on its way out). The ratio to the floor is printed after the table.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sofbuild.h"
#include "velmar/core/velmar.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_gen.h"

namespace {

struct Design {
  std::string sof;
  std::string device;
  std::string device_pcf;
  std::string family_pcf;
  void* reader = nullptr;
  std::vector<uint8_t> output;  // the bitstream of one run, for the hash floor
};

Design& design() {
  static Design d = [] {
    Design made;
    gen_set_installation_root(VELMAR_SOURCE_DATA_DIR);
    made.sof = (std::filesystem::temp_directory_path() / "velmar_bench_bk6.sof").string();
    const std::string error =
        sofbuild::build_image_file(std::string(VELMAR_SOURCE_DATA_DIR) + "/samples/large/bk6.sofdesc", made.sof);
    if (!error.empty()) {
      std::fprintf(stderr, "cannot build the large design: %s\n", error.c_str());
      std::exit(1);
    }
    std::vector<VELMAR_DATA> full, io;
    std::vector<VELMAR_MSG> msgs;
    VELMAR_SOF_DEVICE_INFO info;
    made.reader = VELMAR_MGR::get_sof_reader_ptr(made.sof, "", &info, false, false, false, full, io, msgs, nullptr);
    made.device = info.metadata_info.device_name;
    made.device_pcf = info.basic_info.device_pcf;
    made.family_pcf = info.basic_info.family_pcf + "_family";
    return made;
  }();
  return d;
}

// One whole run; returns the bitstream's size and keeps its bytes when asked.
size_t create(int threads, std::vector<uint8_t>* keep) {
  Design& d = design();
  std::vector<VELMAR_MSG> msgs;
  std::vector<VELMAR_DATA> records = VELMAR_MGR::create_bitstream(
      d.device, d.device_pcf, d.family_pcf, d.sof, "", true, 0, 0, "FULL", nullptr, d.reader, threads, msgs);
  size_t size = 0;
  for (VELMAR_DATA& record : records) {
    if (keep != nullptr) keep->insert(keep->end(), record.data, record.data + record.size);
    size += record.size;
    delete[] record.data;
  }
  return size;
}

void note_rate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Create(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Design& d = design();
  if (d.output.empty()) create(8, &d.output);
  size_t bytes = 0;
  for (auto _ : state) bytes = create(threads, nullptr);
  note_rate(state, bytes);
}

void BM_HashFloor(benchmark::State& state) {
  Design& d = design();
  if (d.output.empty()) create(8, &d.output);
  const EVP_MD* md = state.range(0) == 384 ? EVP_sha384() : EVP_sha256();
  unsigned char out[64];
  for (auto _ : state) {
    unsigned n = 0;
    EVP_Digest(d.output.data(), d.output.size(), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  note_rate(state, d.output.size());
}

BENCHMARK(BM_Create)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HashFloor)->Arg(256)->Arg(384)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's real time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1000.0;  // milliseconds
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Design& d = design();
  const double mb = static_cast<double>(d.output.size()) / (1024.0 * 1024.0);
  std::printf("\nbitstream of the large design: %.1f MB\n", mb);
  const double floor_seconds = reporter.seconds.count("BM_HashFloor/384/real_time")
                                   ? reporter.seconds["BM_HashFloor/384/real_time"]
                                   : 0;
  for (const auto& [name, seconds] : reporter.seconds) {
    if (seconds <= 0) continue;
    std::printf("%-28s %9.1f MB/s", name.c_str(), mb / seconds);
    if (floor_seconds > 0) std::printf("  (%.2f x the SHA-384 floor's time)", seconds / floor_seconds);
    std::printf("\n");
  }
  VELMAR_MGR::delete_sof_reader_ptr(design().reader);
  std::filesystem::remove(d.sof);
  benchmark::Shutdown();
  return 0;
}
