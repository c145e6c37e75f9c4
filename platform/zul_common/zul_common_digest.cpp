// zul_common: digests, CRCs, machine information, time, randomness, versions and zlib.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "wux_thr.h"
#include "zul_common.h"
#include "zul_common_access.h"
#include "zul_common_digest_detail.h"

namespace {

// One digest context per thread, reused across calls; freed when the thread
// ends, or by a pooled thread each time it runs out of work (below).
struct thread_digest_context {
  EVP_MD_CTX* ctx = nullptr;
  ~thread_digest_context() { EVP_MD_CTX_free(ctx); }
};
thread_local thread_digest_context t_digest;

// Digests run on pooled threads, and both this unit and OpenSSL keep state
// per thread (the context above; OpenSSL's error queue) that goes when the
// thread ends, unless OpenSSL's own clean-up at exit came first: a pooled
// thread that outlives that clean-up would leave it behind, or free it too
// late. So a pooled thread frees both each time it runs out of work.
void rest_thread() {
  EVP_MD_CTX_free(t_digest.ctx);
  t_digest.ctx = nullptr;
  OPENSSL_thread_stop();
}
const bool g_rest_hook_set = [] {
  thr_set_worker_rest_hook(&rest_thread);
  return true;
}();

// Digests are fetched once: the implicit fetch behind EVP_sha256() takes a
// global lock on every call, which serialises the hashing threads.
const EVP_MD* fetched(const char* name) {
  return EVP_MD_fetch(nullptr, name, nullptr);  // kept for the process's life
}

uint8_t* digest(const EVP_MD* md, const uint8_t* data, uint64_t size, unsigned length) {
  if (t_digest.ctx == nullptr) t_digest.ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* const ctx = t_digest.ctx;
  static const uint8_t empty = 0;
  auto* out = new uint8_t[length];
  unsigned written = 0;
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, data != nullptr ? data : &empty, static_cast<size_t>(size)) != 1 ||
      EVP_DigestFinal_ex(ctx, out, &written) != 1 || written != length) {
    delete[] out;
    return nullptr;
  }
  return out;
}

}  // namespace

uint8_t* ZUL_COMMON::get_block_sha256(const uint8_t* data, uint64_t size) {
  static const EVP_MD* md = fetched("SHA256");
  return digest(md, data, size, 32);
}
uint8_t* ZUL_COMMON::get_block_sha384(const uint8_t* data, uint64_t size) {
  static const EVP_MD* md = fetched("SHA384");
  return digest(md, data, size, 48);
}
uint8_t* ZUL_COMMON::get_block_sha512(const uint8_t* data, uint64_t size) {
  static const EVP_MD* md = fetched("SHA512");
  return digest(md, data, size, 64);
}

uint8_t* ZUL_COMMON::get_block_hmac256(const uint8_t* data, uint64_t size, const uint8_t* key, uint32_t key_size) {
  auto* out = new uint8_t[32];
  unsigned written = 0;
  static const uint8_t empty = 0;
  if (HMAC(EVP_sha256(), key != nullptr ? key : &empty, static_cast<int>(key_size), data != nullptr ? data : &empty,
           static_cast<size_t>(size), out, &written) == nullptr ||
      written != 32) {
    delete[] out;
    return nullptr;
  }
  return out;
}

uint32_t ZUL_COMMON::msb_calculate_crc32(const uint8_t* data, uint64_t first_bit, uint64_t bit_count, uint32_t init,
                                         uint32_t poly, bool /*final_flag*/) {
  uint32_t crc = init;
  uint64_t bit = first_bit;
  uint64_t end = first_bit + bit_count;
  // Leading bits up to a byte boundary, then whole bytes, then trailing bits.
  while (bit < end && (bit & 7) != 0) {
    uint32_t in = (data[bit >> 3] >> (7 - (bit & 7))) & 1u;
    uint32_t top = (crc >> 31) ^ in;
    crc = (crc << 1) ^ (top ? poly : 0u);
    ++bit;
  }
  static thread_local uint32_t table[256];
  static thread_local uint32_t table_poly = 0;
  static thread_local bool table_ready = false;
  if (!table_ready || table_poly != poly) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ poly : (r << 1);
      table[i] = r;
    }
    table_poly = poly;
    table_ready = true;
  }
  while (end - bit >= 8) {
    crc = (crc << 8) ^ table[((crc >> 24) ^ data[bit >> 3]) & 0xFFu];
    bit += 8;
  }
  while (bit < end) {
    uint32_t in = (data[bit >> 3] >> (7 - (bit & 7))) & 1u;
    uint32_t top = (crc >> 31) ^ in;
    crc = (crc << 1) ^ (top ? poly : 0u);
    ++bit;
  }
  return crc;
}

uint32_t ZUL_COMMON::lsb_calculate_crc32(const uint8_t* data, uint64_t first_bit, uint64_t bit_count, uint32_t init,
                                         uint32_t poly, bool complement, bool /*final_flag*/) {
  uint32_t reflected = 0;
  for (int i = 0; i < 32; ++i) {
    if (poly & (1u << i)) reflected |= 1u << (31 - i);
  }
  uint32_t crc = init;
  uint64_t bit = first_bit;
  const uint64_t end = first_bit + bit_count;
  auto one_bit = [&] {
    const uint32_t in = (data[bit >> 3] >> (bit & 7)) & 1u;
    crc = ((crc ^ in) & 1u) ? (crc >> 1) ^ reflected : (crc >> 1);
    ++bit;
  };
  while (bit < end && (bit & 7) != 0) one_bit();
  while (end - bit >= 8) {
    crc ^= data[bit >> 3];
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ reflected : (crc >> 1);
    bit += 8;
  }
  while (bit < end) one_bit();
  return complement ? ~crc : crc;
}

namespace {

// Slicing-by-16 tables of the CRC-16 with polynomial 0x1021, most significant
// bit first: kSofCrc16[k][b] is the register after the byte b and then k zero
// bytes, from a zero register. The CRC is linear, so sixteen bytes (the first
// two XORed with the register) come out as the XOR of sixteen lookups, with
// no chain from one byte to the next; the container CRC covers whole images.
constexpr size_t kSofCrc16Slices = 16;
constexpr std::array<std::array<uint16_t, 256>, kSofCrc16Slices> make_sof_crc16_tables() {
  std::array<std::array<uint16_t, 256>, kSofCrc16Slices> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t r = static_cast<uint16_t>(i << 8);
    for (int k = 0; k < 8; ++k) r = (r & 0x8000u) ? static_cast<uint16_t>((r << 1) ^ 0x1021u) : static_cast<uint16_t>(r << 1);
    t[0][i] = r;
  }
  for (size_t k = 1; k < kSofCrc16Slices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint16_t r = t[k - 1][i];
      t[k][i] = static_cast<uint16_t>((r << 8) ^ t[0][r >> 8]);
    }
  }
  return t;
}
constexpr auto kSofCrc16 = make_sof_crc16_tables();

// The register after `size` bytes from `crc`, by the tables: sixteen bytes a
// step, then the rest one byte at a time.
uint32_t sof_crc16_table_run(const uint8_t* p, uint64_t size, uint32_t crc) {
  for (uint64_t blocks = size / 16; blocks != 0; --blocks, p += 16) {
    crc = kSofCrc16[15][p[0] ^ (crc >> 8)] ^ kSofCrc16[14][p[1] ^ (crc & 0xFFu)] ^ kSofCrc16[13][p[2]] ^
          kSofCrc16[12][p[3]] ^ kSofCrc16[11][p[4]] ^ kSofCrc16[10][p[5]] ^ kSofCrc16[9][p[6]] ^ kSofCrc16[8][p[7]] ^
          kSofCrc16[7][p[8]] ^ kSofCrc16[6][p[9]] ^ kSofCrc16[5][p[10]] ^ kSofCrc16[4][p[11]] ^
          kSofCrc16[3][p[12]] ^ kSofCrc16[2][p[13]] ^ kSofCrc16[1][p[14]] ^ kSofCrc16[0][p[15]];
  }
  for (uint64_t i = 0; i < size % 16; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kSofCrc16[0][((crc >> 8) ^ p[i]) & 0xFFu]);
  }
  return crc;
}

uint16_t sof_crc16_result(uint32_t crc, bool complement) {
  return complement ? static_cast<uint16_t>(~crc) : static_cast<uint16_t>(crc);
}

// Below this many bytes the tables are as quick as folding: the fold's set-up
// and its final reduction cost about as much as a few table steps.
constexpr uint64_t kSofCrc16FoldFrom = 128;

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUL_COMMON_SOF_CRC16_FOLD 1
#include <immintrin.h>
#else
#define ZUL_COMMON_SOF_CRC16_FOLD 0
#endif

#if ZUL_COMMON_SOF_CRC16_FOLD
namespace {

// Folding. Sixteen message bytes, byte-reversed into one 128-bit lane, put
// the coefficient of x^i in bit i, as PCLMULQDQ reads its operands (the first
// byte's top bit is x^127). The message is then a sum of such blocks, each
// times x^(128 * blocks after it), and its CRC is that sum times x^16 mod P.
// An accumulator A = A_hi x^64 + A_lo moves forward by D bits as
// A_hi (x^(D+64) mod P) + A_lo (x^D mod P): two products of under 80 bits,
// so each step keeps 128 bits that are congruent to the bytes folded so far.
// Four accumulators take every fourth block, so four chains of products run
// side by side.

// x^n mod P, for the fold distances below.
constexpr uint64_t sof_crc16_x_pow_mod(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000u) != 0) r ^= 0x11021u;
  }
  return r;
}

#define ZUL_COMMON_SOF_CRC16_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

// The pair of constants that moves an accumulator forward by `bits`, worked
// out when compiling.
template <unsigned bits>
ZUL_COMMON_SOF_CRC16_FOLD_TARGET inline __m128i fold_constants() {
  constexpr uint64_t low = sof_crc16_x_pow_mod(bits);
  constexpr uint64_t high = sof_crc16_x_pow_mod(bits + 64);
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

ZUL_COMMON_SOF_CRC16_FOLD_TARGET inline __m128i fold_forward(__m128i a, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, constants, 0x00), _mm_clmulepi64_si128(a, constants, 0x11));
}

ZUL_COMMON_SOF_CRC16_FOLD_TARGET inline __m128i load_block(const uint8_t* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// The register after `size` bytes (at least 64) from `running`.
ZUL_COMMON_SOF_CRC16_FOLD_TARGET uint32_t sof_crc16_fold_run(const uint8_t* p, uint64_t size, uint16_t running) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The register XORs into the first two bytes, x^127 down to x^112; from
  // there the fold runs as from a zero register.
  const __m128i first_two = _mm_set_epi64x(static_cast<long long>(uint64_t{running} << 48), 0);
  __m128i a0 = _mm_xor_si128(load_block(p, reverse), first_two);
  __m128i a1 = load_block(p + 16, reverse);
  __m128i a2 = load_block(p + 32, reverse);
  __m128i a3 = load_block(p + 48, reverse);
  p += 64;
  size -= 64;
  const __m128i by512 = fold_constants<512>();
  for (; size >= 64; size -= 64, p += 64) {
    a0 = _mm_xor_si128(fold_forward(a0, by512), load_block(p, reverse));
    a1 = _mm_xor_si128(fold_forward(a1, by512), load_block(p + 16, reverse));
    a2 = _mm_xor_si128(fold_forward(a2, by512), load_block(p + 32, reverse));
    a3 = _mm_xor_si128(fold_forward(a3, by512), load_block(p + 48, reverse));
  }
  const __m128i by128 = fold_constants<128>();
  // The four into one: each moved forward past the blocks after it.
  __m128i a = _mm_xor_si128(fold_forward(a0, fold_constants<384>()), fold_forward(a1, fold_constants<256>()));
  a = _mm_xor_si128(a, _mm_xor_si128(fold_forward(a2, by128), a3));
  for (; size >= 16; size -= 16, p += 16) a = _mm_xor_si128(fold_forward(a, by128), load_block(p, reverse));
  // The 128 bits left, in message order, through the tables from a zero
  // register give their value times x^16 mod P; the tail of under sixteen
  // bytes continues from there.
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(a, reverse));
  return sof_crc16_table_run(p, size, sof_crc16_table_run(rest, 16, 0));
}

}  // namespace
#endif

uint16_t zul_common_detail::sof_crc16_by_table(const uint8_t* data, uint64_t size, uint16_t running, bool complement) {
  return sof_crc16_result(sof_crc16_table_run(data, size, running), complement);
}

bool zul_common_detail::sof_crc16_can_fold() {
#if ZUL_COMMON_SOF_CRC16_FOLD
  static const bool can = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  }();
  return can;
#else
  return false;
#endif
}

uint16_t zul_common_detail::sof_crc16_by_folding(const uint8_t* data, uint64_t size, uint16_t running,
                                                 bool complement) {
#if ZUL_COMMON_SOF_CRC16_FOLD
  if (size >= 64) return sof_crc16_result(sof_crc16_fold_run(data, size, running), complement);
#endif
  return sof_crc16_by_table(data, size, running, complement);
}

uint16_t ZUL_COMMON::calculate_sof_crc16(const uint8_t* data, uint64_t size, uint16_t running, bool complement,
                                         const uint16_t* /*table*/) {
  if (size >= kSofCrc16FoldFrom && zul_common_detail::sof_crc16_can_fold()) {
    return zul_common_detail::sof_crc16_by_folding(data, size, running, complement);
  }
  return zul_common_detail::sof_crc16_by_table(data, size, running, complement);
}

uint32_t ZUL_COMMON::get_random_dword(bool /*flag*/) {
  uint32_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1) {
    static thread_local std::mt19937 fallback(std::random_device{}());
    value = fallback();
  }
  return value;
}

namespace {
std::mutex g_clock_mutex;
std::function<uint64_t()> g_clock;
}  // namespace

void zul_common_set_nano_clock(std::function<uint64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_clock = std::move(clock);
}

uint64_t ZUL_COMMON::get_nano_time() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

uint8_t* ZUL_COMMON::get_unique_info(bool /*flag*/) {
  // The machine id when the system has one, else the host name: stable per machine.
  std::string identity;
  std::ifstream id("/etc/machine-id");
  std::getline(id, identity);
  if (identity.empty()) {
    char host[256] = {0};
    gethostname(host, sizeof(host) - 1);
    identity = host;
  }
  uint8_t* sha = get_block_sha256(reinterpret_cast<const uint8_t*>(identity.data()), identity.size());
  auto* out = new uint8_t[16];
  std::memcpy(out, sha, 16);
  delete[] sha;
  return out;
}

void ZUL_COMMON::get_thread_count(uint32_t& thread_count, bool /*flag*/) {
  if (thread_count == 0) {
    unsigned cores = std::thread::hardware_concurrency();
    thread_count = cores == 0 ? 1 : cores;
  }
  if (thread_count > 64) thread_count = 64;
}

// The suite's packed version: major in bits 24-31, minor in bits 20-23 and
// update in bits 16-19 (25.1.0 for this build).
uint32_t ZUL_COMMON::get_keldran_full_version() { return get_keldran_version("25.1.0"); }

std::string ZUL_COMMON::get_keldran_full_version_string(uint32_t version) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%u.%u.%u", version >> 24, (version >> 20) & 0xFu, (version >> 16) & 0xFu);
  return buffer;
}

// "major.minor[.update]" packed as major << 24 | minor << 20 | update << 16 (the form the descriptor and
// firmware version fields unpack); 0 when not a version.
uint32_t ZUL_COMMON::get_keldran_version(const std::string& text) {
  auto parts = split_string(text, ".");
  uint32_t numbers[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size() && i < 3; ++i) {
    bool ok = false;
    numbers[i] = convert_string_to_dword(parts[i], false, ok);
    if (!ok) return 0;
  }
  return (numbers[0] & 0xFFu) << 24 | (numbers[1] & 0xFu) << 20 | (numbers[2] & 0xFu) << 16;
}

uint8_t* ZUL_COMMON::zlib_compress(const uint8_t* data, uint32_t size, uint32_t& compressed_size, int level) {
  compressed_size = 0;
  uLongf bound = compressBound(size);
  auto* out = new (std::nothrow) uint8_t[bound];
  if (out == nullptr) return nullptr;
  if (compress2(out, &bound, data, size, level) != Z_OK) {
    delete[] out;
    return nullptr;
  }
  compressed_size = static_cast<uint32_t>(bound);
  return out;
}
