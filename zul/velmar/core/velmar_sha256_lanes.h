// velmar_sha256_lanes: SHA-256 two at a time. A bitstream's bytes are hashed
// more than once over (a section hash over the whole section and a digest
// of each 4 KB block; thousands of independent block digests), and one
// SHA-256 stream waits on its own rounds: where the processor has the SHA
// extensions, two streams interleaved cost little more than one. The
// results are those of any other SHA-256; elsewhere each stream goes
// through OpenSSL, as every other digest of the library does.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmar::sha256_lanes {

inline constexpr size_t digest_size = 32;

// True where the processor runs two interleaved streams (SHA, SSSE3 and
// SSE4.1 on x86-64).
bool available();

// The SHA-256 digests of two messages of the same length, with the two
// streams interleaved when `lanes` (which needs available()).
void digest_pair(const uint8_t* a, const uint8_t* b, size_t length, uint8_t* digest_a, uint8_t* digest_b,
                 bool lanes = available());

// The SHA-256 of one message, through OpenSSL.
void digest(const uint8_t* data, size_t length, uint8_t* out);

// A SHA-256 of a stream fed piece by piece, that can hand back the digest
// of a piece on the same pass as it takes it in (the two streams then share
// the piece's message schedule).
class running {
 public:
  explicit running(bool lanes = available());
  running(const running&) = delete;
  running& operator=(const running&) = delete;
  ~running();

  void update(const uint8_t* data, size_t length);
  // update(data, length), and the SHA-256 of these `length` bytes alone
  // into `piece_digest`.
  void update_and_digest(const uint8_t* data, size_t length, uint8_t* piece_digest);
  // The digest of everything taken; the stream is spent after it.
  void final(uint8_t* out);

 private:
  struct evp_free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };

  bool lanes_;
  uint32_t state_[8];
  uint64_t length_ = 0;  // bytes taken
  uint8_t pending_[64];  // the bytes of an unfinished 64-byte block
  std::unique_ptr<EVP_MD_CTX, evp_free> context_;  // without lanes
};

}  // namespace velmar::sha256_lanes
