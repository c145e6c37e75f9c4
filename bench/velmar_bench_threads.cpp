// What worker threads buy a whole bitstream run: the interface's
// create_bitstream on the large bundled design (bk6, made from
// data/samples/large/bk6.sofdesc by the image builder), from the opened design
// image to the records, with 1 thread, with 8 and with the default (0: one
// per hardware thread, as the program's --threads takes it). The three runs
// take turns, round after round, so that the load of a shared machine falls
// on all of them alike; each keeps its median round. The 1-thread run is the
// floor: the ratios printed are its time over the others' (at least 1.00
// means the threads cost nothing; above it, they pay). Every run's bitstream
// must equal the 1-thread one.
//
//   velmar_bench_threads [rounds [threads]]   (default 9 rounds; a thread
//   count given alone runs only that count, to profile it)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "velmar/api/velmar_mgr.h"
#include "velmar/core/velmar.h"
#include "velmar_bench_designs.h"
#include "wux_gen.h"

namespace {

struct Opened {
  std::string device;
  std::string device_pcf;
  std::string family_pcf;
  void* reader = nullptr;
};

// The process's user and system time so far, in seconds.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The records of one whole run.
std::vector<VELMAR_DATA> create_records(const velmar_bench::BK6_DESIGN& design, const Opened& opened, int threads) {
  std::vector<VELMAR_MSG> msgs;
  return VELMAR_MGR::create_bitstream(opened.device, opened.device_pcf, opened.family_pcf, design.sof(), "", true, 0,
                                      0, "FULL", nullptr, opened.reader, threads, msgs);
}

// The records' bytes, one after the other; frees the records.
std::vector<uint8_t> bytes_of(std::vector<VELMAR_DATA>& records) {
  std::vector<uint8_t> bytes;
  for (VELMAR_DATA& record : records) {
    bytes.insert(bytes.end(), record.data, record.data + record.size);
    delete[] record.data;
  }
  return bytes;
}

struct Timing {
  std::vector<double> wall;
  std::vector<double> cpu;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  velmar_bench::BK6_DESIGN design(velmar_bench::kLargeCramFrames);
  if (!design.error().empty()) {
    std::fprintf(stderr, "cannot make the large design: %s\n", design.error().c_str());
    return 1;
  }
  gen_set_installation_root(design.installation());
  Opened opened;
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  opened.reader = VELMAR_MGR::get_sof_reader_ptr(design.sof(), "", &info, false, false, false, full, io, msgs, nullptr);
  if (opened.reader == nullptr || !info.error_info.msg.empty()) {
    std::fprintf(stderr, "the large design image does not open: %s\n", info.error_info.msg.c_str());
    return 1;
  }
  opened.device = info.metadata_info.device_name;
  opened.device_pcf = info.basic_info.device_pcf;
  opened.family_pcf = info.basic_info.family_pcf + "_family";

  // The first run loads the device database and settings once per process.
  std::vector<VELMAR_DATA> first = create_records(design, opened, 1);
  const std::vector<uint8_t> expected = bytes_of(first);
  if (expected.empty()) {
    std::fprintf(stderr, "the 1-thread run made no bitstream\n");
    return 1;
  }

  const int counts[] = {1, 8, 0};
  Timing timings[3];
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      if (only >= 0 && counts[k] != only) continue;
      const double cpu_before = cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      std::vector<VELMAR_DATA> records = create_records(design, opened, counts[k]);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      timings[k].wall.push_back(took.count());
      timings[k].cpu.push_back(cpu_seconds() - cpu_before);
      if (bytes_of(records) != expected) {
        std::fprintf(stderr, "the bitstream with --threads %d differs from the 1-thread one\n", counts[k]);
        return 1;
      }
    }
  }
  VELMAR_MGR::delete_sof_reader_ptr(opened.reader);

  std::printf("create of the large design (%.1f MB bitstream), median of %d interleaved rounds, %u hardware threads\n",
              static_cast<double>(expected.size()) / (1024.0 * 1024.0), rounds, std::thread::hardware_concurrency());
  const char* names[] = {"1 thread", "8 threads", "default (0)"};
  for (int k = 0; k < 3; ++k) {
    if (timings[k].wall.empty()) continue;
    std::printf("  %-12s %8.1f ms wall %8.1f ms CPU\n", names[k], median(timings[k].wall) * 1000,
                median(timings[k].cpu) * 1000);
  }
  if (only >= 0) return 0;
  const double one = median(timings[0].wall);
  std::printf("ratio 8 threads vs 1:  %.2f x (1-thread time over 8-thread time; goal: at least 1.00)\n",
              one / median(timings[1].wall));
  std::printf("ratio default vs 1:    %.2f x (goal: at least 1.00)\n", one / median(timings[2].wall));
  return 0;
}
