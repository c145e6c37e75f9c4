// velmar_sha256_lanes: SHA-256 two at a time (see the header for why).
// The rounds use the processor's SHA instructions; the message schedule of
// a 64-byte block is worked out once per stream, or once for both when the
// two streams take the same bytes.
#include "velmar/core/velmar_sha256_lanes.h"

#include <algorithm>
#include <cstring>

#include "velmar/core/velmar.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The SHA-instruction paths are compiled only for x86-64 under GCC or Clang, and even then
// available() checks the processor at run time before any of them is used.
#define VELMAR_SHA256_LANES 1
#include <cpuid.h>
#include <immintrin.h>
#else
// On other builds, available() reports false and the compress functions only fail, so digest_pair
// and running work there only with lanes off.
#define VELMAR_SHA256_LANES 0
#endif

namespace {

// This is the standard SHA-256 starting state A to H. Every new digest (single, pair or running)
// copies it before its first block.
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Writes the state as the 32-byte digest, word A first, each word most significant byte first.
void store_big_endian(const uint32_t state[8], uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
}

// The last one or two blocks of a message of `total` bytes whose last
// `tail` bytes (under 64) are `rest`: the rest, 0x80, zeros and the length
// in bits, big-endian. Returns the number of blocks.
size_t padding_blocks(const uint8_t* rest, size_t tail, uint64_t total, uint8_t blocks[128]) {
  // Zeroing all 128 bytes first supplies the zero fill, including the whole second block when two
  // are used.
  std::memset(blocks, 0, 128);
  if (tail > 0) std::memcpy(blocks, rest, tail);
  blocks[tail] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes. With tail 55 they fit in one block
  // (55+1+8=64); with tail 56 they spill into a second block.
  const size_t count = tail < 56 ? 1 : 2;
  const uint64_t bits = total * 8;
  // The bit count fills the last 8 bytes of the last used block, low byte last. For total 3, bits
  // is 24 and the last byte holds 0x18.
  for (int i = 0; i < 8; ++i) blocks[count * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  return count;
}

#if VELMAR_SHA256_LANES

// Lets only these functions use the SHA, SSE4.1 and SSSE3 instructions. They are reached only once
// available() has been checked.
#define VELMAR_SHA256_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// These are the 64 SHA-256 round constants. They are aligned to 16 bytes because schedule reads
// four at a time with an aligned load.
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
  // Each rounds instruction updates one half from the other, so both halves always travel together
  // through four_rounds.
  __m128i abef;
  __m128i cdgh;
};

VELMAR_SHA256_TARGET inline lane load_lane(const uint32_t* state) {
  // Shuffling the A..D and E..H words and then joining them with alignr and blend rearranges the
  // plain array into the two-register layout. store_lane undoes exactly this.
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
  // The first four calls of a block load its sixteen words. From j=4 on, each call needs w[j-4] to
  // w[j-1], so the calls must come in order, j=0 to 15.
  if (j < 4) {
    w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * j)), byte_order);
  } else {
    // msg1, the alignr of w[j-1] and w[j-2], and msg2 together build the next four schedule words
    // from the sixteen before them.
    const __m128i sigma0 = _mm_sha256msg1_epu32(w[j - 4], w[j - 3]);
    w[j] = _mm_sha256msg2_epu32(_mm_add_epi32(sigma0, _mm_alignr_epi8(w[j - 1], w[j - 2], 4)), w[j - 1]);
  }
  // The constants of rounds 4j to 4j+3 are added here, so four_rounds receives words ready to use.
  return _mm_add_epi32(w[j], _mm_load_si128(reinterpret_cast<const __m128i*>(kRounds + 4 * j)));
}

// Four rounds of one lane with its message words plus round constants.
VELMAR_SHA256_TARGET inline void four_rounds(lane& l, __m128i words) {
  // Each rnds2 call does two rounds with the low two words; the 0x0E shuffle moves the high two
  // words down for the next pair of rounds.
  l.cdgh = _mm_sha256rnds2_epu32(l.cdgh, l.abef, words);
  l.abef = _mm_sha256rnds2_epu32(l.abef, l.cdgh, _mm_shuffle_epi32(words, 0x0E));
}

// Adding the state from before the block is SHA-256's end-of-block feed-forward.
VELMAR_SHA256_TARGET inline void add_lane(lane& l, const lane& before) {
  l.abef = _mm_add_epi32(l.abef, before.abef);
  l.cdgh = _mm_add_epi32(l.cdgh, before.cdgh);
}

VELMAR_SHA256_TARGET inline __m128i byte_order_mask() {
  // This mask reverses the bytes of each 32-bit word, so the message's big-endian words load as
  // native ones.
  return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
}

// Compresses `blocks` whole 64-byte blocks in order into one state; zero blocks leave the state
// unchanged.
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
  // The two states may start out different. Only the message words are shared, so the schedule is
  // built once per block for both.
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
  // a and b must each hold `blocks` whole blocks. The two hash chains share nothing but the loop.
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

#else

// Never called: available() is false here.
void compress_one(uint32_t*, const uint8_t*, size_t) { VELMAR_FAIL("SHA-256 lanes on a processor without them"); }
// These keep the same signatures so the shared code still compiles; reaching any of them fails.
void compress_same(uint32_t*, uint32_t*, const uint8_t*, size_t) { compress_one(nullptr, nullptr, 0); }
void compress_pair(uint32_t*, const uint8_t*, uint32_t*, const uint8_t*, size_t) { compress_one(nullptr, nullptr, 0); }

#endif

}  // namespace

namespace velmar::sha256_lanes {

bool available() {
#if VELMAR_SHA256_LANES
  // The processor check runs once, on the first call, and its result is kept in a function-local
  // static.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // If the processor lacks a cpuid leaf, the answer is false.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    // Bits 9 and 19 of ECX in leaf 1 are SSSE3 and SSE4.1, and bit 29 of EBX in leaf 7 is SHA: the
    // three features named in the target attribute.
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

void digest(const uint8_t* data, size_t length, uint8_t* out) {
  unsigned written = 0;
  // This is a one-shot OpenSSL SHA-256. A result shorter than digest_size fails the check just as
  // a failed call does.
  const bool ok = EVP_Digest(data, length, out, &written, EVP_sha256(), nullptr) == 1 && written == digest_size;
  VELMAR_CHECK(ok, "EVP_Digest(SHA-256) == 1");
}

// Both messages share one length, so the whole-block count, the tail and the number of padding
// blocks agree. One compress_pair call therefore covers each stage. With lanes off, each message
// is hashed in turn through OpenSSL.
void digest_pair(const uint8_t* a, const uint8_t* b, size_t length, uint8_t* digest_a, uint8_t* digest_b, bool lanes) {
  if (!lanes) {
    digest(a, length, digest_a);
    digest(b, length, digest_b);
    return;
  }
  VELMAR_CHECK(available(), "SHA-256 lanes on a processor without them");
  uint32_t state_a[8];
  uint32_t state_b[8];
  std::memcpy(state_a, kInitial, sizeof state_a);
  std::memcpy(state_b, kInitial, sizeof state_b);
  const size_t whole = length / 64;
  compress_pair(state_a, a, state_b, b, whole);
  uint8_t last_a[128];
  uint8_t last_b[128];
  const size_t tail = length % 64;
  // The count from a also serves b, since both tails are the same length. For example, length 100
  // gives one whole block, a tail of 36 and one padding block.
  const size_t count = padding_blocks(a + whole * 64, tail, length, last_a);
  padding_blocks(b + whole * 64, tail, length, last_b);
  compress_pair(state_a, last_a, state_b, last_b, count);
  store_big_endian(state_a, digest_a);
  store_big_endian(state_b, digest_b);
}

// state_ is seeded in both modes, but only lanes mode uses state_, length_ and pending_; the other
// mode keeps an OpenSSL context.
running::running(bool lanes) : lanes_(lanes) {
  std::memcpy(state_, kInitial, sizeof state_);
  if (lanes_) {
    VELMAR_CHECK(available(), "SHA-256 lanes on a processor without them");
    return;
  }
  context_.reset(EVP_MD_CTX_new());
  VELMAR_CHECK(context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1,
               "EVP_DigestInit_ex(SHA-256) == 1");
}

running::~running() = default;

void running::update(const uint8_t* data, size_t length) {
  if (!lanes_) {
    VELMAR_CHECK(EVP_DigestUpdate(context_.get(), data, length) == 1, "EVP_DigestUpdate(SHA-256) == 1");
    return;
  }
  // held is the number of bytes of a partial block already waiting in pending_, read before
  // length_ grows. For example, length_ 70 gives 6.
  size_t held = length_ % 64;
  length_ += length;
  if (held > 0) {
    const size_t take = std::min(length, 64 - held);
    std::memcpy(pending_ + held, data, take);
    data += take;
    length -= take;
    held += take;
    // Still short of a full block: the new bytes only topped up pending_, and nothing is
    // compressed yet.
    if (held < 64) return;
    compress_one(state_, pending_, 1);
  }
  // Whole blocks are compressed straight from the caller's data. The remainder under 64 bytes is
  // copied to pending_ for the next update or final. For example, held 6 and length 200 gives 58
  // bytes to fill pending_, then two blocks compressed and 14 bytes waiting.
  compress_one(state_, data, length / 64);
  if (length % 64 > 0) std::memcpy(pending_, data + length - length % 64, length % 64);
}

// Extends the running hash with data and also writes the digest of data alone into piece_digest.
void running::update_and_digest(const uint8_t* data, size_t length, uint8_t* piece_digest) {
  // Both streams take whole blocks together only when the running one is
  // at a block's start; otherwise each goes its own way.
  if (!lanes_ || length_ % 64 != 0) {
    update(data, length);
    digest(data, length, piece_digest);
    return;
  }
  uint32_t piece[8];
  // piece starts a fresh SHA-256 of this data only, while state_ continues the running hash over
  // the same blocks.
  std::memcpy(piece, kInitial, sizeof piece);
  const size_t whole = length / 64;
  compress_same(state_, piece, data, whole);
  // length_ counts only the whole blocks here; the tail is counted by the update call below.
  length_ += whole * 64;
  const size_t tail = length % 64;
  uint8_t last[128];
  const size_t count = padding_blocks(data + whole * 64, tail, length, last);
  // Only the piece is padded and finished; the running hash stays open.
  compress_one(piece, last, count);
  store_big_endian(piece, piece_digest);
  // length_ is at a block start now, so update just stores the tail in pending_.
  if (tail > 0) update(data + whole * 64, tail);
}

void running::final(uint8_t* out) {
  if (!lanes_) {
    unsigned written = 0;
    const bool ok = EVP_DigestFinal_ex(context_.get(), out, &written) == 1 && written == digest_size;
    VELMAR_CHECK(ok, "EVP_DigestFinal_ex(SHA-256) == 1");
    return;
  }
  uint8_t last[128];
  // Pads pending_ using the total in length_. For example, length_ 120 leaves 56 bytes pending,
  // which needs two final blocks.
  const size_t count = padding_blocks(pending_, length_ % 64, length_, last);
  compress_one(state_, last, count);
  store_big_endian(state_, out);
}

}  // namespace velmar::sha256_lanes
