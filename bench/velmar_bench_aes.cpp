// Throughput of the AES layer over 64 MB: ECB, CTR and CTR with key update
// (VELMAR_COMMON_ENCRYPTION::encrypt, AES-256), each beside OpenSSL's own EVP
// AES-256-CTR on the same bytes, printed as MB/s and the ratio to it (best of
// several runs). The key-update rows also show what their key derivations
// alone cost (HMAC-SHA256 of the 116-byte derivation input, as many as the
// stream inserts), so that the stream's time can be read against
// "plain CTR + derivations". The library returns a new array each time; the
// OpenSSL rows write into one buffer used again (its pages already mapped).
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "velmar_common_encryption.h"

namespace {

constexpr uint32_t kSize = 64u * 1024u * 1024u;
constexpr int kRuns = 5;

// Seconds of the fastest of kRuns runs; `after` (untimed) cleans up a run.
double best_seconds(const std::function<void()>& run, const std::function<void()>& after = [] {}) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
    after();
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

// OpenSSL's AES-256 in the given mode over the input, into `out`.
void openssl_aes(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& in,
                 std::vector<uint8_t>& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int length = 0;
  EVP_EncryptUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
}

// Seconds of the fastest library encrypt over the input (the time to free
// the result, which its caller spends, is left out).
double library_seconds(VELMAR_COMMON_AES_MODE mode, const std::vector<uint8_t>& in, const VELMAR_KEY& key,
                       uint32_t interval, const std::vector<uint8_t>& base) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  return best_seconds(
      [&] {
        out = VELMAR_COMMON_ENCRYPTION::encrypt(mode, in.data(), kSize, &key, size, interval, true, 2, 3,
                                                base.data(), static_cast<uint32_t>(base.size()));
      },
      [&] { velmar::wipe_release_array(out, size); });
}

}  // namespace

int main() {
  const std::vector<uint8_t> plain = random_bytes(kSize, 0x9E3779B97F4A7C15ull);
  const std::vector<uint8_t> key_bytes = random_bytes(32, 7);
  const std::vector<uint8_t> iv = random_bytes(16, 11);
  const std::vector<uint8_t> base = random_bytes(64, 13);
  std::vector<uint8_t> out(kSize);
  VELMAR_KEY key(32, 16, 116);
  key.set_key(key_bytes.data(), 32, 0);
  key.set_iv(iv.data(), 16, 0);

  const double openssl_ctr = best_seconds([&] { openssl_aes(EVP_aes_256_ctr(), key_bytes.data(), iv.data(), plain, out); });
  const double openssl_ecb = best_seconds([&] { openssl_aes(EVP_aes_256_ecb(), key_bytes.data(), nullptr, plain, out); });
  std::printf("64 MB, AES-256, best of %d runs\n", kRuns);
  std::printf("%-34s %9.0f MB/s\n", "OpenSSL EVP AES-256-CTR", mb_per_s(openssl_ctr));
  std::printf("%-34s %9.0f MB/s\n", "OpenSSL EVP AES-256-ECB", mb_per_s(openssl_ecb));

  auto row = [&](const char* name, double seconds) {
    std::printf("%-34s %9.0f MB/s   %.2fx OpenSSL CTR\n", name, mb_per_s(seconds), openssl_ctr / seconds);
  };
  // What a new 64 MB result costs by itself: OpenSSL's CTR into a fresh new[] array.
  std::printf("%-34s %9.0f MB/s\n", "OpenSSL AES-256-CTR, new array",
              mb_per_s(best_seconds([&] {
                std::unique_ptr<uint8_t[]> fresh(new uint8_t[kSize]);
                EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
                EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key_bytes.data(), iv.data());
                int length = 0;
                EVP_EncryptUpdate(ctx, fresh.get(), &length, plain.data(), static_cast<int>(kSize));
                EVP_CIPHER_CTX_free(ctx);
              })));
  row("encrypt ECB", library_seconds(VELMAR_COMMON_AES_ECB_MODE, plain, key, 0, base));
  const double ctr = library_seconds(VELMAR_COMMON_AES_CTR_MODE, plain, key, 0, base);
  row("encrypt CTR", ctr);
  // Many short calls (16 KB each), as sections are encrypted piece by piece.
  row("encrypt CTR, 16 KB calls", best_seconds([&] {
        constexpr uint32_t kPiece = 16 * 1024;
        for (uint32_t at = 0; at < kSize; at += kPiece) {
          uint32_t size = 0;
          uint8_t* piece = VELMAR_COMMON_ENCRYPTION::encrypt(VELMAR_COMMON_AES_CTR_MODE, plain.data() + at, kPiece, &key,
                                                             size, 0, true, 2, 3, nullptr, 0);
          velmar::wipe_release_array(piece, size);
        }
      }));

  // Key update: the interval is twice the section's update ratio (1 to 255).
  for (uint32_t interval : {510u, 30u, 2u}) {
    uint32_t inserted = 0;
    VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(kSize, interval, 256, inserted);
    const double stream = library_seconds(VELMAR_COMMON_AES_CTR_MODE, plain, key, interval, base);
    // The derivations alone: OpenSSL's HMAC-SHA256 keyed once with the base
    // key, one 116-byte input per inserted key (the least they can cost).
    const double derivations = best_seconds([&] {
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
      char digest_name[] = "SHA256";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_construct_end()};
      EVP_MAC_init(ctx, base.data(), base.size(), params);
      uint8_t derived[32];
      size_t length = 0;
      for (uint32_t i = 0; i < inserted; ++i) {
        EVP_MAC_init(ctx, nullptr, 0, nullptr);
        EVP_MAC_update(ctx, key.kdf, 116);
        EVP_MAC_final(ctx, derived, &length, sizeof(derived));
      }
      EVP_MAC_CTX_free(ctx);
      EVP_MAC_free(mac);
    });
    char name[64];
    std::snprintf(name, sizeof(name), "encrypt CTR, key update every %u", interval);
    row(name, stream);
    std::printf("%-34s %9u keys, %.1f ms of derivations; stream / (CTR + derivations) = %.2f\n", "", inserted,
                derivations * 1e3, stream / (ctr + derivations));
  }
  return 0;
}
