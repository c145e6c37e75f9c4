// SHA-256 and SHA-384 several streams at a time, held against OpenSSL's
// one-shot digests, with the streams side by side and without them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmar/core/velmar_sha_lanes.h"

namespace {

namespace lanes = velmar::sha_lanes;

// The OpenSSL one-shot digest, returned as raw bytes (32, or 48 for SHA-384); the buffer is sized
// for the larger one.
std::string reference(const uint8_t* data, size_t length, bool sha384 = false) {
  uint8_t out[48];
  unsigned written = 0;
  EVP_Digest(data, length, out, &written, sha384 ? EVP_sha384() : EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), written);
}

// Wraps raw digest bytes so the assertions compare and print them as strings.
std::string text(const uint8_t* digest, size_t size = 32) {
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// The same seed always yields the same bytes, so a failing length or seed can be reproduced.
std::vector<uint8_t> random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Both ways where the processor has the lanes, else the OpenSSL way alone.
std::vector<bool> ways(bool sha384 = false) {
  // true selects the lane path and false the fallback; the lane path is tried only where the
  // processor reports it.
  if (sha384 ? lanes::sha384_available() : lanes::sha256_available()) return {true, false};
  return {false};
}

TEST(ShaLanesTest, PairOfDigestsMatchesOneShotForEveryTailAndLongMessages) {
  const std::vector<uint8_t> bytes = random_bytes(3 * 4096 + 300, 7);
  std::vector<size_t> lengths;
  // Every length from 0 to 200 covers each tail within a 64-byte block, including 55 and 56 where
  // the length field stops fitting; the long lengths repeat those edges after three 4096-byte
  // chunks.
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {4096u, 4096u * 3 + 17, 4096u * 3 + 55, 4096u * 3 + 56, 4096u * 3 + 64}) lengths.push_back(n);
  for (bool way : ways()) {
    for (size_t length : lengths) {
      // Two different messages, one starting at an odd offset.
      const uint8_t* a = bytes.data();
      // b starts 201 bytes in, so it is unaligned and its content differs from a; 12588 bytes
      // cover 201 + 12352.
      const uint8_t* b = bytes.data() + 201;
      uint8_t digest_a[32];
      uint8_t digest_b[32];
      lanes::sha256_pair(a, b, length, digest_a, digest_b, way);
      ASSERT_EQ(text(digest_a), reference(a, length)) << "length " << length << " lanes " << way;
      ASSERT_EQ(text(digest_b), reference(b, length)) << "length " << length << " lanes " << way;
    }
  }
}

// A stream fed in random pieces, some with their own digest on the same
// pass (block-aligned and not), against the digests of the same bytes.
TEST(ShaLanesTest, RunningStreamAndPieceDigestsMatchOneShot) {
  const std::vector<uint8_t> bytes = random_bytes(64 * 1024, 11);
  for (bool way : ways()) {
    for (unsigned seed = 0; seed < 40; ++seed) {
      std::mt19937 generator(seed);
      lanes::sha256_running stream(way);
      size_t at = 0;
      while (at < bytes.size()) {
        const unsigned kind = generator() % 4;
        // A piece is 4096 bytes, a multiple of 64 up to 2496 (possibly 0), or under 300 bytes,
        // then clipped to what is left.
        size_t length = kind == 0 ? 4096 : kind == 1 ? 64 * (generator() % 40) : generator() % 300;
        length = std::min(length, bytes.size() - at);
        // About half the pieces also get their own digest, while every piece still feeds the
        // running stream that is checked at the end.
        if (generator() % 2 == 0) {
          uint8_t piece[32];
          stream.update_and_digest(bytes.data() + at, length, piece);
          ASSERT_EQ(text(piece), reference(bytes.data() + at, length)) << "seed " << seed << " at " << at;
        } else {
          stream.update(bytes.data() + at, length);
        }
        at += length;
      }
      uint8_t whole[32];
      stream.final(whole);
      ASSERT_EQ(text(whole), reference(bytes.data(), bytes.size())) << "seed " << seed << " lanes " << way;
    }
  }
}

TEST(ShaLanesTest, EmptyStreamAndEmptyPiece) {
  for (bool way : ways()) {
    lanes::sha256_running stream(way);
    uint8_t piece[32];
    // A null pointer with length 0 must give the empty message's digest both for the piece and for
    // the stream.
    stream.update_and_digest(nullptr, 0, piece);
    EXPECT_EQ(text(piece), reference(nullptr, 0));
    uint8_t whole[32];
    stream.final(whole);
    EXPECT_EQ(text(whole), reference(nullptr, 0));
  }
}

// Any number of messages (whole runs of eight, a remainder, one alone),
// every tail length around the padding's edges, at odd addresses.
TEST(ShaLanesTest, ManyDigestsOfEitherKindMatchOneShot) {
  const std::vector<uint8_t> bytes = random_bytes(20 * 5003 + 64, 13);
  for (bool sha384 : {false, true}) {
    const size_t size = sha384 ? 48 : 32;
    for (bool way : ways(sha384)) {
      // Lengths sit around SHA-256's padding edge (55/56), SHA-384's (111/112) and the 128-byte
      // block.
      for (size_t length : {0u, 1u, 55u, 56u, 111u, 112u, 127u, 128u, 129u, 4096u, 5000u}) {
        // Counts cover none, one, a partial group, whole runs of eight and runs with a remainder.
        for (size_t count : {0u, 1u, 2u, 7u, 8u, 9u, 17u}) {
          std::vector<const uint8_t*> messages;
          // Each output has one spare byte set to 0xEE, which must survive the call.
          std::vector<std::vector<uint8_t>> out(count, std::vector<uint8_t>(size + 1, 0xEE));
          std::vector<uint8_t*> out_of;
          for (size_t k = 0; k < count; ++k) {
            // Messages are 5003 bytes apart with k % 3 added, so start addresses vary; the last
            // one (k = 16, length 5000) ends within the buffer.
            messages.push_back(bytes.data() + k * 5003 + k % 3);
            out_of.push_back(out[k].data());
          }
          ASSERT_TRUE(lanes::digests(sha384, messages.data(), out_of.data(), count, length, way));
          for (size_t k = 0; k < count; ++k) {
            ASSERT_EQ(text(out[k].data(), size), reference(messages[k], length, sha384))
                << (sha384 ? "SHA-384" : "SHA-256") << " length " << length << " count " << count << " k " << k;
            ASSERT_EQ(out[k][size], 0xEE) << "written past the digest";
          }
        }
      }
    }
  }
}

// Messages that end where their mapping ends, before a page that cannot be
// read: a load or gather past a message's last byte faults here instead of
// reading a neighbour's bytes unseen.
class guarded_message {
 public:
  guarded_message(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // The readable part is the length rounded up to whole pages plus one page; with 4096-byte
    // pages a length of 4097 gives 12288 readable bytes and 16384 mapped.
    readable_ = (length + page - 1) / page * page + page;  // at least one readable page
    size_ = readable_ + page;
    void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(mapped);
    // The page after the readable part is made unreadable; if that fails the mapping is released
    // before throwing.
    if (::mprotect(base_ + readable_, page, PROT_NONE) != 0) {
      ::munmap(base_, size_);
      throw std::runtime_error("mprotect failed");
    }
    // The message ends exactly at the last readable byte, so any read past it touches the guard
    // page.
    data_ = base_ + readable_ - length;
    std::memcpy(data_, bytes.data() + offset, length);
  }
  // Copies are deleted because two owners would unmap the same pages.
  guarded_message(const guarded_message&) = delete;
  guarded_message& operator=(const guarded_message&) = delete;
  ~guarded_message() { ::munmap(base_, size_); }
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t readable_ = 0;
  size_t size_ = 0;
};

TEST(ShaLanesTest, MessagesEndingAtAnUnreadablePageAreReadNoFurther) {
  const std::vector<uint8_t> bytes = random_bytes(40 * 4200, 17);
  for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 127u, 128u, 129u, 4095u, 4096u, 4097u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::vector<std::unique_ptr<guarded_message>> guarded;
    std::vector<const uint8_t*> messages;
    // Eleven messages make one full group of eight and a remainder, both ending at guard pages.
    for (size_t k = 0; k < 11; ++k) {
      guarded.push_back(std::make_unique<guarded_message>(bytes, k * 4200, length));
      messages.push_back(guarded.back()->data());
    }
    for (bool way : ways()) {
      uint8_t a[32];
      uint8_t b[32];
      lanes::sha256_pair(messages[0], messages[1], length, a, b, way);
      EXPECT_EQ(text(a), reference(messages[0], length));
      EXPECT_EQ(text(b), reference(messages[1], length));
      lanes::sha256_running stream(way);
      // Message 2 only advances the stream; the digest from update_and_digest must cover message 3
      // alone.
      stream.update(messages[2], length);
      stream.update_and_digest(messages[3], length, a);
      EXPECT_EQ(text(a), reference(messages[3], length));
    }
    for (bool sha384 : {false, true}) {
      const size_t size = sha384 ? 48 : 32;
      for (bool way : ways(sha384)) {
        std::vector<std::vector<uint8_t>> out(messages.size(), std::vector<uint8_t>(size));
        std::vector<uint8_t*> out_of;
        for (auto& digest : out) out_of.push_back(digest.data());
        ASSERT_TRUE(lanes::digests(sha384, messages.data(), out_of.data(), messages.size(), length, way));
        for (size_t k = 0; k < messages.size(); ++k) {
          EXPECT_EQ(text(out[k].data(), size), reference(messages[k], length, sha384)) << "k " << k << " lanes " << way;
        }
      }
    }
  }
}

}  // namespace
