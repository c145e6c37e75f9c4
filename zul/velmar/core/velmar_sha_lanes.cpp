// velmar_sha_lanes: SHA-256 and SHA-384 several streams at a time (see the
// header for why). SHA-256 rounds use the processor's SHA instructions; the
// message schedule of a 64-byte block is worked out once per stream, or once
// for both when the two streams take the same bytes. SHA-384 keeps word i of
// eight streams in one 512-bit register, each stream in its own 64-bit lane.
#include "velmar/core/velmar_sha_lanes.h"

#include <algorithm>
#include <cstring>

#include "velmar/core/velmar.h"
#include "zul_common.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMAR_SHA_LANES 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define VELMAR_SHA_LANES 0
#endif

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void store_big_endian(const uint32_t state[8], uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
}

// The last one or two blocks of a message of `total` bytes whose last
// `tail` bytes (under one block) are `rest`: the rest, 0x80, zeros and the
// length in bits, big-endian, in the last `length_bytes` bytes. Returns the
// number of blocks written to `blocks` (room for two).
size_t padding_blocks(const uint8_t* rest, size_t tail, uint64_t total, size_t block_size, size_t length_bytes,
                      uint8_t* blocks) {
  std::memset(blocks, 0, 2 * block_size);
  if (tail > 0) std::memcpy(blocks, rest, tail);
  blocks[tail] = 0x80;
  const size_t count = tail < block_size - length_bytes ? 1 : 2;
  const uint64_t bits = total * 8;  // messages here are far under 2^61 bytes
  for (int i = 0; i < 8; ++i) blocks[count * block_size - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  return count;
}

size_t sha256_padding(const uint8_t* rest, size_t tail, uint64_t total, uint8_t blocks[128]) {
  return padding_blocks(rest, tail, total, 64, 8, blocks);
}

#if VELMAR_SHA_LANES

#define VELMAR_SHA256_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define VELMAR_SHA384_TARGET __attribute__((target("avx512f,avx512bw")))

alignas(16) constexpr uint32_t kRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The eight state words as the SHA instructions hold them: A B E F and C D G H.
struct lane {
  __m128i abef;
  __m128i cdgh;
};

VELMAR_SHA256_TARGET inline lane load_lane(const uint32_t* state) {
  const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  return {_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

VELMAR_SHA256_TARGET inline void store_lane(const lane& l, uint32_t* state) {
  const __m128i feba = _mm_shuffle_epi32(l.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(l.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Message words 4j..4j+3 of a block: the first sixteen read big-endian,
// each later four from the sixteen before them.
VELMAR_SHA256_TARGET inline __m128i schedule(__m128i* w, int j, const uint8_t* block, __m128i byte_order) {
  if (j < 4) {
    w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * j)), byte_order);
  } else {
    const __m128i sigma0 = _mm_sha256msg1_epu32(w[j - 4], w[j - 3]);
    w[j] = _mm_sha256msg2_epu32(_mm_add_epi32(sigma0, _mm_alignr_epi8(w[j - 1], w[j - 2], 4)), w[j - 1]);
  }
  return _mm_add_epi32(w[j], _mm_load_si128(reinterpret_cast<const __m128i*>(kRounds + 4 * j)));
}

// Four rounds of one lane with its message words plus round constants.
VELMAR_SHA256_TARGET inline void four_rounds(lane& l, __m128i words) {
  l.cdgh = _mm_sha256rnds2_epu32(l.cdgh, l.abef, words);
  l.abef = _mm_sha256rnds2_epu32(l.abef, l.cdgh, _mm_shuffle_epi32(words, 0x0E));
}

VELMAR_SHA256_TARGET inline void add_lane(lane& l, const lane& before) {
  l.abef = _mm_add_epi32(l.abef, before.abef);
  l.cdgh = _mm_add_epi32(l.cdgh, before.cdgh);
}

VELMAR_SHA256_TARGET inline __m128i byte_order_mask() {
  return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
}

VELMAR_SHA256_TARGET void compress_one(uint32_t* state, const uint8_t* data, size_t blocks) {
  const __m128i byte_order = byte_order_mask();
  lane x = load_lane(state);
  for (; blocks > 0; --blocks, data += 64) {
    const lane x0 = x;
    __m128i w[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) four_rounds(x, schedule(w, j, data, byte_order));
    add_lane(x, x0);
  }
  store_lane(x, state);
}

// Two states over the same blocks: one schedule feeds both.
VELMAR_SHA256_TARGET void compress_same(uint32_t* state_a, uint32_t* state_b, const uint8_t* data, size_t blocks) {
  const __m128i byte_order = byte_order_mask();
  lane x = load_lane(state_a);
  lane y = load_lane(state_b);
  for (; blocks > 0; --blocks, data += 64) {
    const lane x0 = x;
    const lane y0 = y;
    __m128i w[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      const __m128i words = schedule(w, j, data, byte_order);
      four_rounds(x, words);
      four_rounds(y, words);
    }
    add_lane(x, x0);
    add_lane(y, y0);
  }
  store_lane(x, state_a);
  store_lane(y, state_b);
}

// Two states over two messages, interleaved.
VELMAR_SHA256_TARGET void compress_pair(uint32_t* state_a, const uint8_t* a, uint32_t* state_b, const uint8_t* b,
                                        size_t blocks) {
  const __m128i byte_order = byte_order_mask();
  lane x = load_lane(state_a);
  lane y = load_lane(state_b);
  for (; blocks > 0; --blocks, a += 64, b += 64) {
    const lane x0 = x;
    const lane y0 = y;
    __m128i v[16];
    __m128i w[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      const __m128i words_a = schedule(v, j, a, byte_order);
      const __m128i words_b = schedule(w, j, b, byte_order);
      four_rounds(x, words_a);
      four_rounds(y, words_b);
    }
    add_lane(x, x0);
    add_lane(y, y0);
  }
  store_lane(x, state_a);
  store_lane(y, state_b);
}

// ----- SHA-384, eight lanes -----

alignas(64) constexpr uint64_t kRounds512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

constexpr uint64_t kInitial384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                     0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                     0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};

VELMAR_SHA384_TARGET inline __m512i add(__m512i a, __m512i b) { return _mm512_add_epi64(a, b); }
// Rotation and shift right of every lane. (The zero-masked forms with every
// lane kept are the same instructions; the plain ones start from an
// undefined register that this compiler takes for an uninitialised read.)
template <int n>
VELMAR_SHA384_TARGET inline __m512i ror(__m512i x) {
  return _mm512_maskz_ror_epi64(0xFF, x, n);
}
template <int n>
VELMAR_SHA384_TARGET inline __m512i shr(__m512i x) {
  return _mm512_maskz_srli_epi64(0xFF, x, n);
}
VELMAR_SHA384_TARGET inline __m512i xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// One round with word t of the eight schedules; the caller turns the roles
// of the eight state registers instead of moving them.
#define VELMAR_SHA384_ROUND(a, b, c, d, e, f, g, h, t)                                                \
  do {                                                                                                \
    const __m512i word = schedule(w, t);                                                              \
    const __m512i sigma1 = xor3(ror<14>(e), ror<18>(e), ror<41>(e));                                  \
    const __m512i choose = _mm512_ternarylogic_epi64(e, f, g, 0xCA);                                  \
    const __m512i t1 = add(add(h, sigma1), add(choose, add(_mm512_set1_epi64(kRounds512[t]), word))); \
    const __m512i sigma0 = xor3(ror<28>(a), ror<34>(a), ror<39>(a));                                  \
    d = add(d, t1);                                                                                   \
    h = add(t1, add(sigma0, _mm512_ternarylogic_epi64(a, b, c, 0xE8)));                               \
  } while (0)

// Word t of the message schedule, kept in a ring of sixteen.
VELMAR_SHA384_TARGET inline __m512i schedule(__m512i* w, int t) {
  if (t < 16) return w[t];
  const __m512i before15 = w[(t - 15) & 15];
  const __m512i before2 = w[(t - 2) & 15];
  const __m512i s0 = xor3(ror<1>(before15), ror<8>(before15), shr<7>(before15));
  const __m512i s1 = xor3(ror<19>(before2), ror<61>(before2), shr<6>(before2));
  w[t & 15] = add(add(w[t & 15], s0), add(w[(t - 7) & 15], s1));
  return w[t & 15];
}

// `blocks` 128-byte blocks of each of eight messages into `state` (word i
// of the eight in state[i]).
VELMAR_SHA384_TARGET void compress_eight(__m512i* state, const uint8_t* const* messages, size_t blocks) {
  // Within each 64-bit lane, the bytes in reverse: message words are big-endian.
  const __m512i byte_order =
      _mm512_set_epi64(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL, 0x08090a0b0c0d0e0fLL, 0x0001020304050607LL,
                       0x08090a0b0c0d0e0fLL, 0x0001020304050607LL, 0x08090a0b0c0d0e0fLL, 0x0001020304050607LL);
  // Lane l reads its words from messages[l]: the gathers take addresses as indices from zero.
  __m512i at = _mm512_set_epi64(reinterpret_cast<long long>(messages[7]), reinterpret_cast<long long>(messages[6]),
                                reinterpret_cast<long long>(messages[5]), reinterpret_cast<long long>(messages[4]),
                                reinterpret_cast<long long>(messages[3]), reinterpret_cast<long long>(messages[2]),
                                reinterpret_cast<long long>(messages[1]), reinterpret_cast<long long>(messages[0]));
  __m512i a = state[0], b = state[1], c = state[2], d = state[3];
  __m512i e = state[4], f = state[5], g = state[6], h = state[7];
  for (; blocks > 0; --blocks, at = add(at, _mm512_set1_epi64(128))) {
    __m512i w[16];
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
      const __m512i words =
          _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xFF, add(at, _mm512_set1_epi64(8 * t)), nullptr, 1);
      w[t] = _mm512_shuffle_epi8(words, byte_order);
    }
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d, e0 = e, f0 = f, g0 = g, h0 = h;
#pragma GCC unroll 10
    for (int t = 0; t < 80; t += 8) {
      VELMAR_SHA384_ROUND(a, b, c, d, e, f, g, h, t);
      VELMAR_SHA384_ROUND(h, a, b, c, d, e, f, g, t + 1);
      VELMAR_SHA384_ROUND(g, h, a, b, c, d, e, f, t + 2);
      VELMAR_SHA384_ROUND(f, g, h, a, b, c, d, e, t + 3);
      VELMAR_SHA384_ROUND(e, f, g, h, a, b, c, d, t + 4);
      VELMAR_SHA384_ROUND(d, e, f, g, h, a, b, c, t + 5);
      VELMAR_SHA384_ROUND(c, d, e, f, g, h, a, b, t + 6);
      VELMAR_SHA384_ROUND(b, c, d, e, f, g, h, a, t + 7);
    }
    a = add(a, a0), b = add(b, b0), c = add(c, c0), d = add(d, d0);
    e = add(e, e0), f = add(f, f0), g = add(g, g0), h = add(h, h0);
  }
  state[0] = a, state[1] = b, state[2] = c, state[3] = d;
  state[4] = e, state[5] = f, state[6] = g, state[7] = h;
}

#undef VELMAR_SHA384_ROUND

// The SHA-384 digests of eight messages of `length` bytes each.
VELMAR_SHA384_TARGET void sha384_eight(const uint8_t* const* messages, uint8_t* const* digests, size_t length) {
  __m512i state[8];
  for (int i = 0; i < 8; ++i) state[i] = _mm512_set1_epi64(static_cast<long long>(kInitial384[i]));
  const size_t whole = length / 128;
  compress_eight(state, messages, whole);
  const size_t tail = length % 128;
  uint8_t last[8][256];
  const uint8_t* last_of[8];
  size_t count = 0;
  for (int l = 0; l < 8; ++l) {
    count = padding_blocks(messages[l] + whole * 128, tail, length, 128, 16, last[l]);
    last_of[l] = last[l];
  }
  compress_eight(state, last_of, count);
  alignas(64) uint64_t words[6][8];
  for (int i = 0; i < 6; ++i) _mm512_store_si512(words[i], state[i]);
  for (int l = 0; l < 8; ++l) {
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 8; ++j) digests[l][8 * i + j] = static_cast<uint8_t>(words[i][l] >> (56 - 8 * j));
    }
  }
}

#else

// Never called: neither kind is available here.
void compress_one(uint32_t*, const uint8_t*, size_t) { VELMAR_FAIL("SHA lanes on a processor without them"); }
void compress_same(uint32_t*, uint32_t*, const uint8_t*, size_t) { compress_one(nullptr, nullptr, 0); }
void compress_pair(uint32_t*, const uint8_t*, uint32_t*, const uint8_t*, size_t) { compress_one(nullptr, nullptr, 0); }
void sha384_eight(const uint8_t* const*, uint8_t* const*, size_t) { compress_one(nullptr, nullptr, 0); }

#endif

}  // namespace

namespace velmar::sha_lanes {

namespace {

// One digest through OpenSSL; false when it fails. The common library's
// digests keep their fetched algorithm and a context per thread (a fetch
// per call would serialise the hashing threads on OpenSSL's lock).
bool one_digest(bool sha384_kind, const uint8_t* data, size_t length, uint8_t* out) {
  const std::unique_ptr<uint8_t[]> digest(sha384_kind ? ZUL_COMMON::get_block_sha384(data, length)
                                                      : ZUL_COMMON::get_block_sha256(data, length));
  if (digest == nullptr) return false;
  std::memcpy(out, digest.get(), sha384_kind ? sha384_size : sha256_size);
  return true;
}

// The SHA-256 of one message, through OpenSSL.
void sha256(const uint8_t* data, size_t length, uint8_t* out) {
  VELMAR_CHECK(one_digest(false, data, length, out), "EVP_Digest(SHA-256) == 1");
}

}  // namespace

bool sha256_available() {
#if VELMAR_SHA_LANES
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
  }();
  return has;
#else
  return false;
#endif
}

void sha256_pair(const uint8_t* a, const uint8_t* b, size_t length, uint8_t* digest_a, uint8_t* digest_b, bool lanes) {
  if (!lanes) {
    sha256(a, length, digest_a);
    sha256(b, length, digest_b);
    return;
  }
  VELMAR_CHECK(sha256_available(), "SHA-256 lanes on a processor without them");
  uint32_t state_a[8];
  uint32_t state_b[8];
  std::memcpy(state_a, kInitial, sizeof state_a);
  std::memcpy(state_b, kInitial, sizeof state_b);
  const size_t whole = length / 64;
  compress_pair(state_a, a, state_b, b, whole);
  uint8_t last_a[128];
  uint8_t last_b[128];
  const size_t tail = length % 64;
  const size_t count = sha256_padding(a + whole * 64, tail, length, last_a);
  sha256_padding(b + whole * 64, tail, length, last_b);
  compress_pair(state_a, last_a, state_b, last_b, count);
  store_big_endian(state_a, digest_a);
  store_big_endian(state_b, digest_b);
}

sha256_running::sha256_running(bool lanes) : lanes_(lanes) {
  std::memcpy(state_, kInitial, sizeof state_);
  if (lanes_) {
    VELMAR_CHECK(sha256_available(), "SHA-256 lanes on a processor without them");
    return;
  }
  context_.reset(EVP_MD_CTX_new());
  VELMAR_CHECK(context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1,
               "EVP_DigestInit_ex(SHA-256) == 1");
}

sha256_running::~sha256_running() = default;

void sha256_running::update(const uint8_t* data, size_t length) {
  if (!lanes_) {
    VELMAR_CHECK(EVP_DigestUpdate(context_.get(), data, length) == 1, "EVP_DigestUpdate(SHA-256) == 1");
    return;
  }
  size_t held = length_ % 64;
  length_ += length;
  if (held > 0) {
    const size_t take = std::min(length, 64 - held);
    std::memcpy(pending_ + held, data, take);
    data += take;
    length -= take;
    held += take;
    if (held < 64) return;
    compress_one(state_, pending_, 1);
  }
  compress_one(state_, data, length / 64);
  if (length % 64 > 0) std::memcpy(pending_, data + length - length % 64, length % 64);
}

void sha256_running::update_and_digest(const uint8_t* data, size_t length, uint8_t* piece_digest) {
  // Both streams take whole blocks together only when the running one is
  // at a block's start; otherwise each goes its own way.
  if (!lanes_ || length_ % 64 != 0) {
    update(data, length);
    sha256(data, length, piece_digest);
    return;
  }
  uint32_t piece[8];
  std::memcpy(piece, kInitial, sizeof piece);
  const size_t whole = length / 64;
  compress_same(state_, piece, data, whole);
  length_ += whole * 64;
  const size_t tail = length % 64;
  uint8_t last[128];
  const size_t count = sha256_padding(data + whole * 64, tail, length, last);
  compress_one(piece, last, count);
  store_big_endian(piece, piece_digest);
  if (tail > 0) update(data + whole * 64, tail);
}

void sha256_running::final(uint8_t* out) {
  if (!lanes_) {
    unsigned written = 0;
    const bool ok = EVP_DigestFinal_ex(context_.get(), out, &written) == 1 && written == sha256_size;
    VELMAR_CHECK(ok, "EVP_DigestFinal_ex(SHA-256) == 1");
    return;
  }
  uint8_t last[128];
  const size_t count = sha256_padding(pending_, length_ % 64, length_, last);
  compress_one(state_, last, count);
  store_big_endian(state_, out);
}

bool sha384_available() {
#if VELMAR_SHA_LANES
  // The compiler's own test also asks whether the system saves the 512-bit registers.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }();
  return has;
#else
  return false;
#endif
}

bool digests(bool sha384_kind, const uint8_t* const* messages, uint8_t* const* out, size_t count, size_t length,
             bool lanes) {
  size_t k = 0;
  if (lanes && sha384_kind) {
    VELMAR_CHECK(sha384_available(), "SHA-384 lanes on a processor without them");
    for (; k + 8 <= count; k += 8) sha384_eight(messages + k, out + k, length);
    // Two or more left share one run of eight: the spare lanes hash the
    // last message again, into digests thrown away.
    if (count - k >= 2) {
      const uint8_t* rest[8];
      uint8_t spare[8][sha384_size];
      uint8_t* rest_out[8];
      for (size_t l = 0; l < 8; ++l) {
        rest[l] = messages[std::min(k + l, count - 1)];
        rest_out[l] = k + l < count ? out[k + l] : spare[l];
      }
      sha384_eight(rest, rest_out, length);
      k = count;
    }
  } else if (lanes) {
    for (; k + 2 <= count; k += 2) sha256_pair(messages[k], messages[k + 1], length, out[k], out[k + 1], true);
  }
  bool ok = true;
  for (; k < count; ++k) ok = one_digest(sha384_kind, messages[k], length, out[k]) && ok;
  return ok;
}

bool digests(bool sha384_kind, const uint8_t* const* messages, uint8_t* const* out, size_t count, size_t length) {
  return digests(sha384_kind, messages, out, count, length, sha384_kind ? sha384_available() : sha256_available());
}

}  // namespace velmar::sha_lanes
