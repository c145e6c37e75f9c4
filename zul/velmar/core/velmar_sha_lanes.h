// velmar_sha_lanes: SHA-256 and SHA-384 several streams at a time. A
// bitstream's bytes are hashed more than once over (a section hash over the
// whole section and a digest of each 4 KB block: thousands of independent
// digests of one length), and one stream waits on its own rounds. Where the
// processor has the SHA extensions, two SHA-256 streams interleaved cost
// little more than one; where it has AVX-512, eight SHA-384 streams run side
// by side in its 64-bit lanes. The results are those of any other SHA-256
// and SHA-384; elsewhere each stream goes through OpenSSL, as every other
// digest of the library does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmar/core/velmar_owner.h"

namespace velmar::sha_lanes {

// ----- SHA-256 -------------------------------------------------------------
inline constexpr size_t sha256_size = 32;

// True where the processor runs two interleaved SHA-256 streams (SHA, SSSE3
// and SSE4.1 on x86-64).
bool sha256_available();

// The SHA-256 digests of two messages of the same length, with the two
// streams interleaved when `lanes` (which needs sha256_available()).
void sha256_pair(const uint8_t* a, const uint8_t* b, size_t length, uint8_t* digest_a, uint8_t* digest_b,
                 bool lanes = sha256_available());

// A SHA-256 of a stream fed piece by piece, that can hand back the digest
// of a piece on the same pass as it takes it in (the two streams then share
// the piece's message schedule).
class sha256_running {
 public:
  explicit sha256_running(bool lanes = sha256_available());
  sha256_running(const sha256_running&) = delete;
  sha256_running& operator=(const sha256_running&) = delete;
  ~sha256_running();

  void update(const uint8_t* data, size_t length);
  // update(data, length), and the SHA-256 of these `length` bytes alone
  // into `piece_digest`.
  void update_and_digest(const uint8_t* data, size_t length, uint8_t* piece_digest);
  // The digest of everything taken; the stream is spent after it.
  void final(uint8_t* out);

 private:
  bool lanes_;
  uint32_t state_[8];
  uint64_t length_ = 0;                   // bytes taken
  uint8_t pending_[64];                   // the bytes of an unfinished 64-byte block
  velmar::ossl_ptr<EVP_MD_CTX> context_;  // without lanes
};

// ----- SHA-384 -------------------------------------------------------------
inline constexpr size_t sha384_size = 48;

// True where the processor runs eight SHA-384 streams side by side (AVX-512
// F and BW on x86-64, with the system keeping their registers).
bool sha384_available();

// ----- either --------------------------------------------------------------
// The digests (SHA-384 when `sha384`, else SHA-256) of `count` messages of
// `length` bytes each, messages[k]'s into digests[k], as many streams at a
// time as `lanes` allows (which needs the kind's *_available(); without it,
// the kind's availability decides). False when OpenSSL failed on one.
bool digests(bool sha384, const uint8_t* const* messages, uint8_t* const* digests, size_t count, size_t length,
             bool lanes);
bool digests(bool sha384, const uint8_t* const* messages, uint8_t* const* digests, size_t count, size_t length);

}  // namespace velmar::sha_lanes
