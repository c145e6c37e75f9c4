// The floor of `velmar create` as a process of its own, run by
// velmar_bench_create beside the program: started afresh, it holds the design
// image and the bitstream in memory new to it, as `velmar create` must (the
// bitstream is read from the program's output here, standing for making it),
// hashes the bitstream with SHA-384 and writes it the way the program does
// (replaced in one step). A fresh process pays for the first touch of every
// page it holds; the in-process floor, whose reads reuse memory resident from
// its earlier rounds, does not. The memory is advised for huge pages, as the
// program's heap is, so that the floor is not slower than the program there.
//
// Usage: velmar_bench_floor_process IMAGE BITSTREAM OUTPUT
#include <openssl/evp.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wux_fio.h"

namespace {

uint8_t* new_memory(uint64_t size) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  fio_advise_huge_pages(memory, size);
  return static_cast<uint8_t*>(memory);
}

bool read_whole(const std::string& path, uint8_t*& bytes, uint64_t& size) {
  const std::string error = FIO_FILE_SYSTEM::read_file(path, uint64_t{1} << 32, "file", [&](uint64_t length) {
    size = length;
    bytes = new_memory(length);
    return bytes;
  });
  if (!error.empty()) std::fprintf(stderr, "velmar_bench_floor_process: %s\n", error.c_str());
  return error.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velmar_bench_floor_process IMAGE BITSTREAM OUTPUT\n");
    return 2;
  }
  uint8_t* image = nullptr;
  uint8_t* bitstream = nullptr;
  uint64_t image_size = 0;
  uint64_t bitstream_size = 0;
  if (!read_whole(argv[1], image, image_size) || !read_whole(argv[2], bitstream, bitstream_size)) return 1;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(bitstream, bitstream_size, digest, &length, EVP_sha384(), nullptr) != 1) return 1;
  const std::string written = fio_write_file_atomically(argv[3], bitstream, bitstream_size);
  if (!written.empty()) {
    std::fprintf(stderr, "velmar_bench_floor_process: %s\n", written.c_str());
    return 1;
  }
  return 0;
}
