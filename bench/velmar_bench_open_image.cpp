// Opening the large design image (bk6, 23 MB, made by the image builder from
// data/samples/large/bk6.sofdesc): the interface's get_sof_reader_ptr, which
// reads the image, checks its container and structure and keeps every data
// block and vsection in the reader, then frees the reader; beside the floor
// measured in the same run: reading the file into memory and the container's
// CRC-16 over it. The ratio of the two is printed after the table (the
// machines are shared, so only the ratio is comparable between runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar_bench_designs.h"
#include "velmar_bench_ratio_reporter.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_gen.h"
#include "zul_pof_container.h"

namespace {

velmar_bench::BK6_DESIGN& design() {
  static velmar_bench::BK6_DESIGN made(velmar_bench::kLargeCramFrames);
  return made;
}

// Opens the design image and frees the reader; empty when it opened, else why not.
std::string open_image() {
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  void* reader = VELMAR_MGR::get_sof_reader_ptr(design().sof(), "", &info, false, false, false, full, io, msgs, nullptr);
  if (reader == nullptr) return "no reader";
  VELMAR_MGR::delete_sof_reader_ptr(reader);
  return info.error_info.msg;
}

void BM_OpenImage(benchmark::State& state) {
  for (auto _ : state) {
    const std::string error = open_image();
    if (!error.empty()) {
      state.SkipWithError(("the design image does not open: " + error).c_str());
      break;
    }
  }
}

// The floor: the file's bytes in memory that is not zero-filled first, and
// the CRC-16 that the container's terminator holds, over every byte before it.
void BM_ReadAndCrcFloor(benchmark::State& state) {
  const std::string& sof = design().sof();
  for (auto _ : state) {
    const int fd = ::open(sof.c_str(), O_RDONLY);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size < 8) {
      if (fd >= 0) ::close(fd);
      state.SkipWithError(("cannot read " + sof).c_str());
      break;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(fd, bytes.get() + done, size - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(zul_pof::container_crc(bytes.get(), done - 2));
  }
}

BENCHMARK(BM_OpenImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ReadAndCrcFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  if (!design().error().empty()) {
    std::fprintf(stderr, "cannot make the large design: %s\n", design().error().c_str());
    return 1;
  }
  gen_set_installation_root(design().installation());
  // The first open loads the device database and the settings, once per
  // process; it is made here so that each run measures the image alone.
  const std::string error = open_image();
  if (!error.empty()) {
    std::fprintf(stderr, "the large design image does not open: %s\n", error.c_str());
    return 1;
  }
  velmar_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto open = reporter.milliseconds.find("BM_OpenImage/min_time:2.000/real_time");
  const auto floor = reporter.milliseconds.find("BM_ReadAndCrcFloor/min_time:2.000/real_time");
  if (open != reporter.milliseconds.end() && floor != reporter.milliseconds.end() && floor->second > 0) {
    std::printf("\nopening the large design image: %.1f ms; floor (read into memory + CRC-16): %.1f ms\n",
                open->second, floor->second);
    std::printf("ratio to floor: %.2f (goal: at most 2.00)\n", open->second / floor->second);
  }
  benchmark::Shutdown();
  return 0;
}
