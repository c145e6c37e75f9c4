// Throughput of a whole bitstream run on the large bundled design (bk6, made
// from data/samples/large/bk6.sofdesc by the image builder), in two parts.
//
// In process: the interface's create_bitstream with 1 and with 8 threads, from
// the opened design image to the records, in MB/s of bitstream, beside SHA-256
// and SHA-384 over the same output bytes (every byte is hashed at least once
// on its way out); the ratios to the SHA-384 pass follow the table.
//
// Whole process: the program itself (`velmar create --threads 1`), started
// afresh each round, beside the floor of the same job measured in the same
// run: reading the design image into memory, SHA-384 over the bitstream and
// writing the bitstream the way the program must (replaced in one step).
// Rounds of the two alternate and the medians are compared, because the
// machines are shared and only ratios carry over. The same is done for a
// design of about 4x the large one's data (scripts/make-devdb-bk6 makes its
// installation) to show that the time per MB stays flat, and each output is
// checked by `velmar check`. The program's peak memory (the high-water mark
// of its resident set) is printed beside the image size. For context, the
// same floor also runs as a fresh process (velmar_bench_floor_process), which,
// like the program and unlike the in-process floor, first touches the memory
// that holds the image and the bitstream.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velmar/api/velmar_mgr.h"
#include "velmar/core/velmar.h"
#include "velmar_bench_designs.h"
#include "velmar_bench_ratio_reporter.h"
#include "wux_fio.h"
#include "wux_gen.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// ----- in process ---------------------------------------------------------------

struct Design {
  velmar_bench::BK6_DESIGN image{velmar_bench::kLargeCramFrames};
  std::string device;
  std::string device_pcf;
  std::string family_pcf;
  void* reader = nullptr;
  std::vector<uint8_t> output;  // the bitstream of one run, for the hash floor
};

Design& design() {
  static Design d;
  return d;
}

bool open_design() {
  Design& d = design();
  if (!d.image.error().empty()) {
    std::fprintf(stderr, "cannot make the large design: %s\n", d.image.error().c_str());
    return false;
  }
  gen_set_installation_root(d.image.installation());
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  d.reader = VELMAR_MGR::get_sof_reader_ptr(d.image.sof(), "", &info, false, false, false, full, io, msgs, nullptr);
  if (d.reader == nullptr || !info.error_info.msg.empty()) {
    std::fprintf(stderr, "the large design image does not open: %s\n", info.error_info.msg.c_str());
    return false;
  }
  d.device = info.metadata_info.device_name;
  d.device_pcf = info.basic_info.device_pcf;
  d.family_pcf = info.basic_info.family_pcf + "_family";
  return true;
}

// One whole run; returns the bitstream's size and keeps its bytes when asked.
size_t create(int threads, std::vector<uint8_t>* keep) {
  Design& d = design();
  std::vector<VELMAR_MSG> msgs;
  std::vector<VELMAR_DATA> records = VELMAR_MGR::create_bitstream(
      d.device, d.device_pcf, d.family_pcf, d.image.sof(), "", true, 0, 0, "FULL", nullptr, d.reader, threads, msgs);
  size_t size = 0;
  for (VELMAR_DATA& record : records) {
    if (keep != nullptr) keep->insert(keep->end(), record.data, record.data + record.size);
    size += record.size;
  }
  velmar::free_data_records(records);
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


// ----- whole process ------------------------------------------------------------

struct ProgramRun {
  int code = -1;
  double seconds = 0;
  long peak_kb = 0;  // the child's maximum resident set
};

// The high-water mark of a running process's resident set, in KB; 0 once it
// is gone. (The rusage of a child started from this process counts this
// process's own resident set too, which is far larger by now.)
long resident_high_water_kb(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// Runs the program with its output thrown away and VELMAR_HOME set for it.
ProgramRun run_program(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> environment{"VELMAR_HOME=" + home};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string(*variable).rfind("VELMAR_HOME=", 0) != 0) environment.emplace_back(*variable);
  }
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProgramRun result;
  const auto started = clock_type::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  // The child's high-water mark is read while it runs (it only grows), a
  // millisecond apart, until it has exited.
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) break;
    result.peak_kb = std::max(result.peak_kb, resident_high_water_kb(child));
    usleep(1000);
  }
  result.seconds = std::chrono::duration<double>(clock_type::now() - started).count();
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<uint8_t> read_whole(const std::string& path) {
  std::vector<uint8_t> bytes;
  const std::string error = FIO_FILE_SYSTEM::read_file(path, uint64_t{1} << 32, "file", [&bytes](uint64_t size) {
    bytes.resize(size);
    return bytes.data();
  });
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return bytes;
}

// The floor of one run: the image read into memory that is not zero-filled,
// SHA-384 over the bitstream and the bitstream written as the program writes it.
double floor_seconds(const std::string& image, const std::vector<uint8_t>& bitstream, const std::string& output) {
  const auto started = clock_type::now();
  std::unique_ptr<uint8_t[]> bytes;
  const std::string error = FIO_FILE_SYSTEM::read_file(image, uint64_t{1} << 32, "design image", [&bytes](uint64_t size) {
    bytes.reset(new uint8_t[size]);
    return bytes.get();
  });
  unsigned char digest[64];
  unsigned length = 0;
  EVP_Digest(bitstream.data(), bitstream.size(), digest, &length, EVP_sha384(), nullptr);
  benchmark::DoNotOptimize(digest);
  const std::string written = fio_write_file_atomically(output, bitstream.data(), bitstream.size());
  if (!error.empty() || !written.empty()) std::fprintf(stderr, "floor: %s%s\n", error.c_str(), written.c_str());
  return std::chrono::duration<double>(clock_type::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct WholeProcess {
  double image_mb = 0;
  double bitstream_mb = 0;
  double create_seconds = 0;  // medians
  double floor_seconds = 0;
  double floor_process_seconds = 0;
  long peak_kb = 0;  // the largest of the rounds
  int check_code = -1;
};

bool whole_process(const velmar_bench::BK6_DESIGN& made, int rounds, WholeProcess& result) {
  const std::string output = made.sof().substr(0, made.sof().size() - 4) + ".rbf";
  const std::string floor_output = output + ".floor";
  std::vector<double> created, floors, floor_processes;
  std::vector<uint8_t> bitstream;
  for (int round = 0; round < rounds; ++round) {
    const ProgramRun run =
        run_program({VELMAR_PROGRAM, "create", "--threads", "1", "-q", "-o", output, made.sof()}, made.installation());
    if (run.code != 0) {
      std::fprintf(stderr, "velmar create %s failed (exit code %d)\n", made.sof().c_str(), run.code);
      return false;
    }
    created.push_back(run.seconds);
    result.peak_kb = std::max(result.peak_kb, run.peak_kb);
    if (bitstream.empty()) bitstream = read_whole(output);
    floors.push_back(floor_seconds(made.sof(), bitstream, floor_output));
    const ProgramRun floor_run = run_program({VELMAR_FLOOR_PROGRAM, made.sof(), output, floor_output}, made.installation());
    if (floor_run.code != 0) {
      std::fprintf(stderr, "velmar_bench_floor_process failed (exit code %d)\n", floor_run.code);
      return false;
    }
    floor_processes.push_back(floor_run.seconds);
  }
  result.check_code = run_program({VELMAR_PROGRAM, "check", output}, made.installation()).code;
  std::error_code ignored;
  result.image_mb = static_cast<double>(std::filesystem::file_size(made.sof(), ignored)) / (1024.0 * 1024.0);
  result.bitstream_mb = static_cast<double>(bitstream.size()) / (1024.0 * 1024.0);
  result.create_seconds = median(created);
  result.floor_seconds = median(floors);
  result.floor_process_seconds = median(floor_processes);
  std::filesystem::remove(output, ignored);
  std::filesystem::remove(floor_output, ignored);
  return true;
}

void print_whole_process(const char* name, const WholeProcess& w) {
  std::printf("%s: image %.1f MB, bitstream %.1f MB; velmar create --threads 1: %.0f ms (%.1f ms per MB of bitstream); "
              "floor %.0f ms; ratio to floor %.2f (goal: at most 2.50)\n",
              name, w.image_mb, w.bitstream_mb, w.create_seconds * 1000, w.create_seconds * 1000 / w.bitstream_mb,
              w.floor_seconds * 1000, w.create_seconds / w.floor_seconds);
  std::printf("%s: peak memory %.1f MB = %.2f x the image (goal: at most 2.50); velmar check of the output: %s\n", name,
              static_cast<double>(w.peak_kb) / 1024.0, static_cast<double>(w.peak_kb) / 1024.0 / w.image_mb,
              w.check_code == 0 ? "sound" : ("exit code " + std::to_string(w.check_code)).c_str());
  std::printf("%s: for context, the floor as a fresh process holding the image and the bitstream in new memory: "
              "%.0f ms; velmar create's ratio to it %.2f\n",
              name, w.floor_process_seconds * 1000, w.create_seconds / w.floor_process_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  if (!open_design()) return 1;
  velmar_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Design& d = design();
  const double mb = static_cast<double>(d.output.size()) / (1024.0 * 1024.0);
  std::printf("\nbitstream of the large design: %.1f MB\n", mb);
  const double floor = reporter.milliseconds.count("BM_HashFloor/384/real_time")
                           ? reporter.milliseconds["BM_HashFloor/384/real_time"] / 1000.0
                           : 0;
  for (const auto& [name, milliseconds] : reporter.milliseconds) {
    const double seconds = milliseconds / 1000.0;
    if (seconds <= 0) continue;
    std::printf("%-28s %9.1f MB/s", name.c_str(), mb / seconds);
    if (floor > 0) std::printf("  (%.2f x the SHA-384 floor's time)", seconds / floor);
    std::printf("\n");
  }
  VELMAR_MGR::delete_sof_reader_ptr(design().reader);

  std::printf("\nwhole process (each a fresh velmar create; medians of alternating rounds):\n");
  WholeProcess large, scaled;
  if (!whole_process(d.image, 5, large)) return 1;
  print_whole_process("1x (large)", large);
  velmar_bench::BK6_DESIGN four_times(velmar_bench::kScaledCramFrames);
  if (!four_times.error().empty()) {
    std::fprintf(stderr, "cannot make the 4x design: %s\n", four_times.error().c_str());
    return 1;
  }
  if (!whole_process(four_times, 3, scaled)) return 1;
  print_whole_process("4x", scaled);
  std::printf("scaling: time per MB of bitstream at 4x / at 1x: %.2f (linear growth: about 1.00); "
              "4x's ratio to its floor %.2f\n",
              (scaled.create_seconds / scaled.bitstream_mb) / (large.create_seconds / large.bitstream_mb),
              scaled.create_seconds / scaled.floor_seconds);
  benchmark::Shutdown();
  return 0;
}
