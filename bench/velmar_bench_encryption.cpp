// Throughput of the section encryption engine over a 64 MB bitstream (one
// main section of sixteen sector groups of 1000 configuration blocks each,
// made by the test builder): the whole job (analysis, encryption of every
// region, key blocks, key challenge, re-hash and re-seal) with 1 and with 8
// threads, in MB/s of input, and its ratio to a floor measured in the same
// run: OpenSSL's EVP AES-256-CTR and two SHA-256 passes over the same bytes
// (the least the job can do: check the input's chain, encrypt, chain the
// output). Each job runs in turns, round after round, and keeps its fastest
// round, so that a busy machine slows the floor and the engine alike.
// The engine hashes every byte four times, each required: the input's
// section hash and chain (checked by the analyser), the output's chain and
// its section hash, which covers the new hash blocks. With 8 threads the
// input's two passes run side by side and the chain is spread; with 1
// thread the four run one after the other, which bounds the ratio near 0.5
// before any copy.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"

namespace {

constexpr int kRounds = 5;

double seconds_of(const std::function<void()>& job) {
  auto start = std::chrono::steady_clock::now();
  job();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

}  // namespace

int main() {
  std::string description = "section CORE\n";
  for (int i = 0; i < 16; ++i) description += "config dc0 1000\n";
  const bitstream_builder::built input = bitstream_builder::build(description);
  const double mb = static_cast<double>(input.bytes.size()) / (1024.0 * 1024.0);

  auto engine = [&](uint32_t threads) {
    return [&input, threads] {
      std::vector<VELMAR_BITSTREAM_BLOCK> out;
      VELMAR_BITSTREAM_ENCRYPTION run(input.bytes.data(), static_cast<uint32_t>(input.bytes.size()), out, "braskel",
                                      "RANDOM", 2, 0, threads, 0, 1, nullptr);
      for (auto& block : out) VELMAR_RELEASE_ARRAY(block.data);
    };
  };
  std::vector<uint8_t> output(input.bytes.size() + 16);
  auto openssl_ctr = [&] {
    static const uint8_t key[32] = {1, 2, 3};
    static const uint8_t iv[16] = {4, 5, 6};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, output.data(), &n, input.bytes.data(), static_cast<int>(input.bytes.size()));
    EVP_CIPHER_CTX_free(ctx);
  };
  auto openssl_sha = [&](const std::vector<uint8_t>& bytes) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  };
  // The floor: the input's chain checked, the input encrypted, the output chained.
  auto floor = [&] {
    openssl_sha(input.bytes);
    openssl_ctr();
    openssl_sha(output);
  };

  struct job {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<job> jobs = {{"floor (AES-256-CTR + 2 x SHA-256)", floor},
                                 {"engine, 1 thread", engine(1)},
                                 {"engine, 8 threads", engine(8)},
                                 {"OpenSSL AES-256-CTR", openssl_ctr},
                                 {"OpenSSL SHA-256", [&] { openssl_sha(input.bytes); }}};
  std::vector<double> best(jobs.size(), 1e30);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t j = 0; j < jobs.size(); ++j) best[j] = std::min(best[j], seconds_of(jobs[j].run));
  }
  std::printf("%.1f MB bitstream, best of %d rounds\n", mb, kRounds);
  for (size_t j = 0; j < jobs.size(); ++j) std::printf("%-34s %9.1f MB/s\n", jobs[j].name, mb / best[j]);
  // Goal: at least 0.5 of the floor.
  std::printf("ratio to the floor, engine 1 thread:  %.2f\n", best[0] / best[1]);
  std::printf("ratio to the floor, engine 8 threads: %.2f\n", best[0] / best[2]);
  return 0;
}
