// Throughput of the AES layer over 64 MB: ECB, CTR and CTR with key update
// (VELMAR_COMMON_ENCRYPTION::encrypt, AES-256), each beside OpenSSL's own EVP
// AES-256 of the same mode on the same bytes, printed as MB/s and the ratio
// to it. Whatever is compared runs in turns, round after round, and each
// keeps its fastest round, so that a burst of other work on the machine falls
// on all of them alike; on a loaded machine compare the ratios of one run,
// not figures of different runs.
//
// The library returns a new array each time, so OpenSSL is timed twice:
// into one buffer used again (its pages already mapped: the cipher alone)
// and into a new[] array made for the call (what a fresh result costs when
// its memory comes from the allocator as it is). Freeing is left out of
// both, as it is of the library's calls. Many short calls are set against
// OpenSSL doing the same: a context, a key and a new array per call.
//
// The key-update rows show what the stream cannot avoid for each inserted
// key: its derivation (HMAC-SHA256 of the 116-byte derivation input under the
// base key, keyed once) and a new AES key in the running context. The
// stream's time is read against "plain CTR + derivations" and against
// "plain CTR + derivations + key set-ups"; what remains above 1.00 is the
// stream's own work per key.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "velmar/crypto/velmar_common_encryption.h"

namespace {

constexpr uint32_t kSize = 64u * 1024u * 1024u;
constexpr uint32_t kPiece = 16u * 1024u;
// Rounds of each comparison; those with many keys take long and run fewer.
constexpr int kRounds = 11;
constexpr int kLongRounds = 3;

// One thing to time; `after` (untimed) cleans up a run.
struct timed {
  std::function<void()> run;
  std::function<void()> after = [] {};
};

// The fastest seconds of each job over `rounds` rounds that run every job once in turn.
std::vector<double> best_seconds(const std::vector<timed>& jobs, int rounds) {
  std::vector<double> best(jobs.size(), 1e30);
  for (int round = 0; round < rounds; ++round) {
    for (size_t j = 0; j < jobs.size(); ++j) {
      auto start = std::chrono::steady_clock::now();
      jobs[j].run();
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best[j] = std::min(best[j], took.count());
      jobs[j].after();
    }
  }
  return best;
}

double mb_per_s(double seconds) { return double(kSize) / (1024.0 * 1024.0) / seconds; }

std::vector<uint8_t> random_bytes(size_t size, uint64_t seed) {
  std::vector<uint8_t> out(size);
  uint64_t x = seed;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

// OpenSSL's AES-256 in the given mode over `size` input bytes into `out`,
// with a context of its own.
void openssl_aes(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t size,
                 uint8_t* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int length = 0;
  EVP_EncryptUpdate(ctx, out, &length, in, static_cast<int>(size));
  EVP_CIPHER_CTX_free(ctx);
}

// The benchmark's inputs and the buffers its jobs write.
struct bench_data {
  std::vector<uint8_t> plain = random_bytes(kSize, 0x9E3779B97F4A7C15ull);
  std::vector<uint8_t> key_bytes = random_bytes(32, 7);
  std::vector<uint8_t> iv = random_bytes(16, 11);
  std::vector<uint8_t> base = random_bytes(64, 13);
  std::vector<uint8_t> reused = std::vector<uint8_t>(kSize);
  std::unique_ptr<uint8_t[]> fresh;
  VELMAR_KEY key{32, 16, 116};
  uint8_t* result = nullptr;
  uint32_t result_size = 0;

  bench_data() {
    key.set_key(key_bytes.data(), 32, 0);
    key.set_iv(iv.data(), 16, 0);
  }

  // OpenSSL over the whole input into the reused buffer, or into a new array.
  timed openssl_reused(const EVP_CIPHER* cipher) {
    return {[this, cipher] { openssl_aes(cipher, key_bytes.data(), iv.data(), plain.data(), kSize, reused.data()); }};
  }
  timed openssl_fresh(const EVP_CIPHER* cipher) {
    return {[this, cipher] {
              fresh.reset(new uint8_t[kSize]);
              openssl_aes(cipher, key_bytes.data(), iv.data(), plain.data(), kSize, fresh.get());
            },
            [this] { fresh.reset(); }};
  }
  // The library over the whole input; freeing the result, which its caller
  // does, is left out as it is for OpenSSL's new array.
  timed library(VELMAR_COMMON_AES_MODE mode, uint32_t interval) {
    return {[this, mode, interval] {
              result = VELMAR_COMMON_ENCRYPTION::encrypt(mode, plain.data(), kSize, &key, result_size, interval, true,
                                                         2, 3, base.data(), static_cast<uint32_t>(base.size()));
            },
            [this] { velmar::wipe_release_array(result, result_size); }};
  }
};

void print_rate(const char* name, double seconds) { std::printf("%-46s %7.0f MB/s\n", name, mb_per_s(seconds)); }

void print_row(const char* name, double seconds, double reused, double fresh) {
  std::printf("%-46s %7.0f MB/s   %5.2fx reused   %6.2fx new array\n", name, mb_per_s(seconds), reused / seconds,
              fresh / seconds);
}

}  // namespace

int main() {
  bench_data d;
  std::printf("64 MB, AES-256, best of %d rounds (%d with many keys); ratio = library's rate / OpenSSL's\n", kRounds,
              kLongRounds);

  // One call over 64 MB.
  std::vector<double> ctr = best_seconds(
      {d.openssl_reused(EVP_aes_256_ctr()), d.openssl_fresh(EVP_aes_256_ctr()), d.library(VELMAR_COMMON_AES_CTR_MODE, 0)},
      kRounds);
  print_rate("OpenSSL EVP AES-256-CTR, reused buffer", ctr[0]);
  print_rate("OpenSSL EVP AES-256-CTR, new array", ctr[1]);
  print_row("encrypt CTR", ctr[2], ctr[0], ctr[1]);
  std::vector<double> ecb = best_seconds(
      {d.openssl_reused(EVP_aes_256_ecb()), d.openssl_fresh(EVP_aes_256_ecb()), d.library(VELMAR_COMMON_AES_ECB_MODE, 0)},
      kRounds);
  print_rate("OpenSSL EVP AES-256-ECB, reused buffer", ecb[0]);
  print_rate("OpenSSL EVP AES-256-ECB, new array", ecb[1]);
  print_row("encrypt ECB", ecb[2], ecb[0], ecb[1]);

  // Many short calls (16 KB each), as sections are encrypted piece by piece,
  // against OpenSSL doing the same (a context and a key per call, into the
  // reused buffer or a new array per call); the library's results are freed
  // in the time, as a caller of short calls frees each.
  std::vector<double> pieces = best_seconds(
      {{[&] {
         for (uint32_t at = 0; at < kSize; at += kPiece)
           openssl_aes(EVP_aes_256_ctr(), d.key_bytes.data(), d.iv.data(), d.plain.data() + at, kPiece,
                       d.reused.data() + at);
       }},
       {[&] {
         for (uint32_t at = 0; at < kSize; at += kPiece) {
           std::unique_ptr<uint8_t[]> piece(new uint8_t[kPiece]);
           openssl_aes(EVP_aes_256_ctr(), d.key_bytes.data(), d.iv.data(), d.plain.data() + at, kPiece, piece.get());
         }
       }},
       {[&] {
         for (uint32_t at = 0; at < kSize; at += kPiece) {
           uint32_t size = 0;
           uint8_t* piece = VELMAR_COMMON_ENCRYPTION::encrypt(VELMAR_COMMON_AES_CTR_MODE, d.plain.data() + at, kPiece,
                                                              &d.key, size, 0, true, 2, 3, nullptr, 0);
           velmar::wipe_release_array(piece, size);
         }
       }}},
      kRounds);
  print_rate("OpenSSL AES-256-CTR, 16 KB calls, reused", pieces[0]);
  print_rate("OpenSSL AES-256-CTR, 16 KB calls, new arrays", pieces[1]);
  print_row("encrypt CTR, 16 KB calls", pieces[2], pieces[0], pieces[1]);

  // Key update: the interval is twice the section's update ratio (1 to 255).
  // Each row runs beside plain CTR (library and OpenSSL into a reused buffer)
  // and beside the per-key work on its own.
  for (uint32_t interval : {510u, 30u, 2u}) {
    uint32_t inserted = 0;
    VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(kSize, interval, 256, inserted);
    // The derivations alone: OpenSSL's HMAC-SHA256 keyed once with the base
    // key, one 116-byte input per inserted key (the least they can cost).
    timed derivations{[&] {
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
      char digest_name[] = "SHA256";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_construct_end()};
      EVP_MAC_init(ctx, d.base.data(), d.base.size(), params);
      uint8_t derived[32];
      size_t length = 0;
      for (uint32_t i = 0; i < inserted; ++i) {
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, d.key.kdf, 116);
        EVP_MAC_final(ctx, derived, &length, sizeof(derived));
      }
      EVP_MAC_CTX_free(ctx);
      EVP_MAC_free(mac);
    }};
    // The key set-ups alone: a new key into one running AES-256-CTR context per inserted key.
    timed setups{[&] {
      EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(ctx, cipher, nullptr, d.key_bytes.data(), d.iv.data());
      uint8_t next[32];
      std::copy(d.key_bytes.begin(), d.key_bytes.end(), next);
      for (uint32_t i = 0; i < inserted; ++i) {
        next[0] = static_cast<uint8_t>(i);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, next, nullptr);
      }
      EVP_CIPHER_CTX_free(ctx);
      EVP_CIPHER_free(cipher);
    }};
    std::vector<double> t = best_seconds({d.openssl_reused(EVP_aes_256_ctr()), d.library(VELMAR_COMMON_AES_CTR_MODE, 0),
                                          d.library(VELMAR_COMMON_AES_CTR_MODE, interval), derivations, setups},
                                         interval < 100 ? kLongRounds : kRounds);
    const double plain_ctr = t[1], stream = t[2];
    char name[64];
    std::snprintf(name, sizeof(name), "encrypt CTR, key update every %u", interval);
    std::printf("%-46s %7.0f MB/s   %5.2fx OpenSSL CTR reused\n", name, mb_per_s(stream), t[0] / stream);
    std::printf("%-46s %7u keys: plain CTR %.1f ms, derivations %.1f ms, key set-ups %.1f ms\n", "", inserted,
                plain_ctr * 1e3, t[3] * 1e3, t[4] * 1e3);
    std::printf("%-46s stream / (CTR + derivations) = %.2f, / (CTR + derivations + set-ups) = %.2f\n", "",
                stream / (plain_ctr + t[3]), stream / (plain_ctr + t[3] + t[4]));
  }
  return 0;
}
