// Tests of the shared byte layer: little-endian loads and stores against
// bytes written out here, the reader's refusals at and past the end (a
// refused read returns false and leaves the position where it was), its
// sub/slice/seek bounds, and the writer's growth, limit and fixed-range
// refusals and patch_u32.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"

namespace {

const std::vector<uint8_t> kWords = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(BytesLittleEndian, LoadsAndStoresMatchKnownBytes) {
  EXPECT_EQ(bytes::load_u16(kWords.data()), 0x0201);
  EXPECT_EQ(bytes::load_u32(kWords.data()), 0x04030201u);
  EXPECT_EQ(bytes::load_u64(kWords.data()), 0x0807060504030201ull);
  // Bytes with the top bit set must not sign-extend into the higher bytes.
  const uint8_t high[] = {0xFF, 0x80, 0xFE, 0x81};
  EXPECT_EQ(bytes::load_u16(high), 0x80FF);
  EXPECT_EQ(bytes::load_u32(high), 0x81FE80FFu);

  uint8_t out[8] = {};
  bytes::store_u64(out, 0x0807060504030201ull);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), kWords);
  bytes::store_u32(out, 0xA1B2C3D4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
  bytes::store_u16(out, 0xBEEF);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 2), (std::vector<uint8_t>{0xEF, 0xBE}));
}

// One reader operation on a buffer of `size` bytes (the first of kWords, or
// more zeros), starting at `start`: whether it succeeds and where the
// reader stands afterwards.
struct reader_case {
  const char* name;
  size_t size;
  size_t start;
  std::function<bool(bytes::reader&)> op;
  bool ok;
  size_t position_after;
};

TEST(BytesReader, ReadsSucceedUpToTheEndAndNeverPastIt) {
  uint8_t sink[16] = {};
  const uint8_t* taken = nullptr;
  const reader_case cases[] = {
      {"u8 of the last byte", 8, 7, [](bytes::reader& r) { return r.u8().has_value(); }, true, 8},
      {"u8 at the end", 8, 8, [](bytes::reader& r) { return r.u8().has_value(); }, false, 8},
      {"u16 ending at the end", 8, 6, [](bytes::reader& r) { return r.u16().has_value(); }, true, 8},
      {"u16 one byte short", 8, 7, [](bytes::reader& r) { return r.u16().has_value(); }, false, 7},
      {"u32 ending at the end", 8, 4, [](bytes::reader& r) { return r.u32().has_value(); }, true, 8},
      {"u32 one byte short", 8, 5, [](bytes::reader& r) { return r.u32().has_value(); }, false, 5},
      {"u64 of the whole buffer", 8, 0, [](bytes::reader& r) { return r.u64().has_value(); }, true, 8},
      {"u64 one byte short", 7, 0, [](bytes::reader& r) { return r.u64().has_value(); }, false, 0},
      {"u32 on an empty buffer", 0, 0, [](bytes::reader& r) { return r.u32().has_value(); }, false, 0},
      {"copy of the rest", 8, 3, [&](bytes::reader& r) { return r.copy(sink, 5); }, true, 8},
      {"copy one past the rest", 8, 3, [&](bytes::reader& r) { return r.copy(sink, 6); }, false, 3},
      {"copy of nothing at the end", 8, 8, [&](bytes::reader& r) { return r.copy(sink, 0); }, true, 8},
      {"take of the rest", 8, 2, [&](bytes::reader& r) { return r.take(6, taken); }, true, 8},
      {"take of a huge count", 8, 2, [&](bytes::reader& r) { return r.take(SIZE_MAX, taken); }, false, 2},
      {"skip to the end", 8, 1, [](bytes::reader& r) { return r.skip(7); }, true, 8},
      {"skip past the end", 8, 1, [](bytes::reader& r) { return r.skip(8); }, false, 1},
      {"sub of the rest", 8, 5,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.sub(3, part) && part.size() == 3 && part.position() == 0;
       },
       true, 8},
      {"sub one past the rest", 8, 5,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.sub(4, part);
       },
       false, 5},
      {"sub of a huge count", 8, 5,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.sub(SIZE_MAX, part);
       },
       false, 5},
      {"seek to the end", 8, 2, [](bytes::reader& r) { return r.seek(8); }, true, 8},
      {"seek back to the start", 8, 6, [](bytes::reader& r) { return r.seek(0); }, true, 0},
      {"seek past the end", 8, 2, [](bytes::reader& r) { return r.seek(9); }, false, 2},
      // slice and u32_at look by absolute offset and never move.
      {"slice ending at the end", 8, 3,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.slice(6, 2, part) && part.size() == 2 && part.data() == r.data() + 6;
       },
       true, 3},
      {"slice of nothing at the end", 8, 3,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.slice(8, 0, part) && part.empty();
       },
       true, 3},
      {"slice starting past the end", 8, 3,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.slice(9, 0, part);
       },
       false, 3},
      {"slice one past the end", 8, 3,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.slice(6, 3, part);
       },
       false, 3},
      {"slice whose end wraps around", 8, 3,
       [](bytes::reader& r) {
         bytes::reader part;
         return r.slice(4, SIZE_MAX - 2, part);
       },
       false, 3},
      {"u32_at ending at the end", 8, 1, [](bytes::reader& r) { return r.u32_at(4) == 0x08070605u; }, true, 1},
      {"u32_at one byte short", 8, 1, [](bytes::reader& r) { return r.u32_at(5).has_value(); }, false, 1},
      {"u32_at of a huge offset", 8, 1, [](bytes::reader& r) { return r.u32_at(SIZE_MAX - 1).has_value(); }, false,
       1},
  };
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(kWords.begin(), kWords.begin() + std::min(c.size, kWords.size()));
    buffer.resize(c.size);
    bytes::reader r(buffer);
    ASSERT_TRUE(r.seek(c.start));
    EXPECT_EQ(c.op(r), c.ok);
    EXPECT_EQ(r.position(), c.position_after);
    EXPECT_EQ(r.remaining(), c.size - c.position_after);
  }
}

TEST(BytesReader, ReadsInOrderAndSubReadersStayInsideTheirRange) {
  bytes::reader r(kWords);
  uint16_t first = 0;
  ASSERT_TRUE(r.u16(first));
  EXPECT_EQ(first, 0x0201);
  bytes::reader part;
  ASSERT_TRUE(r.sub(3, part));
  EXPECT_EQ(part.u16(), 0x0403);
  EXPECT_EQ(part.u16(), std::nullopt);  // one byte left in the part, though the whole has more
  EXPECT_EQ(part.u8(), 0x05);
  EXPECT_TRUE(part.empty());
  EXPECT_EQ(r.u16(), 0x0706);  // the whole went on after the part

  // A copy is an independent look-ahead.
  bytes::reader ahead = r;
  EXPECT_EQ(ahead.u8(), 0x08);
  EXPECT_EQ(r.position(), 7u);
}

TEST(BytesReader, NullDataIsAnEmptyRange) {
  bytes::reader r(nullptr, 16);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_FALSE(r.u8().has_value());
  EXPECT_FALSE(r.skip(1));
  EXPECT_TRUE(r.empty());
}

TEST(BytesWriter, GrowsAVectorInLittleEndianOrder) {
  std::vector<uint8_t> out = {0xAA};  // writes append after what is there
  bytes::writer w(out);
  EXPECT_TRUE(w.u8(0x01));
  EXPECT_TRUE(w.u16(0x0302));
  EXPECT_TRUE(w.u32(0x07060504u));
  EXPECT_TRUE(w.u64(0x0F0E0D0C0B0A0908ull));
  EXPECT_TRUE(w.put(std::string("xy")));
  EXPECT_TRUE(w.fill(0xEE, 2));
  EXPECT_TRUE(w.put(nullptr, 0));
  const std::vector<uint8_t> expected = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                         0x0C, 0x0D, 0x0E, 0x0F, 'x',  'y',  0xEE, 0xEE};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(w.position(), expected.size());
}

// One writer operation on a writer whose output already holds `used` bytes
// of at most `limit`: whether it is accepted and how many bytes are written
// in all afterwards. Run over a growing vector and over a fixed range.
struct writer_case {
  const char* name;
  size_t used;
  size_t limit;
  std::function<bool(bytes::writer&)> op;
  bool ok;
  size_t size_after;
};

// SIZE_MAX hidden from the optimiser, which would otherwise warn about the
// memset of the refused branch.
size_t huge() {
  static volatile size_t value = SIZE_MAX;
  return value;
}

TEST(BytesWriter, RefusesWhatDoesNotFitAndChangesNothing) {
  const writer_case cases[] = {
      {"u32 filling the limit", 4, 8, [](bytes::writer& w) { return w.u32(1); }, true, 8},
      {"u32 one byte over the limit", 5, 8, [](bytes::writer& w) { return w.u32(1); }, false, 5},
      {"u64 over the limit", 0, 7, [](bytes::writer& w) { return w.u64(1); }, false, 0},
      {"u8 at the limit", 8, 8, [](bytes::writer& w) { return w.u8(1); }, false, 8},
      {"put filling the limit", 2, 8, [](bytes::writer& w) { return w.put(std::string("abcdef")); }, true, 8},
      {"put over the limit", 3, 8, [](bytes::writer& w) { return w.put(std::string("abcdef")); }, false, 3},
      {"fill over the limit", 3, 8, [](bytes::writer& w) { return w.fill(0, 6); }, false, 3},
      {"fill of a huge count", 3, 8, [](bytes::writer& w) { return w.fill(0, huge()); }, false, 3},
      {"nothing at the limit", 8, 8, [](bytes::writer& w) { return w.put(nullptr, 0) && w.fill(0, 0); }, true, 8},
  };
  for (const writer_case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("growing vector");
      std::vector<uint8_t> out;
      bytes::writer w(out, c.limit);
      ASSERT_TRUE(w.fill(0x55, c.used));
      EXPECT_EQ(c.op(w), c.ok);
      EXPECT_EQ(out.size(), c.size_after);
      EXPECT_EQ(w.position(), c.size_after);
    }
    {
      SCOPED_TRACE("fixed range");
      std::vector<uint8_t> range(c.limit + 1, 0x77);  // one guard byte past the range
      bytes::writer w(range.data(), c.limit);
      ASSERT_TRUE(w.fill(0x55, c.used));
      EXPECT_EQ(c.op(w), c.ok);
      EXPECT_EQ(w.position(), c.size_after);
      EXPECT_EQ(w.remaining(), c.limit - c.size_after);
      EXPECT_EQ(range.back(), 0x77);
      if (!c.ok) {
        for (size_t i = c.used; i < c.limit; ++i) EXPECT_EQ(range[i], 0x77) << "byte " << i;
      }
    }
  }
}

TEST(BytesWriter, AVectorAlreadyPastTheLimitTakesNothingMore) {
  // The limit bounds the vector's whole size, what it held before included.
  std::vector<uint8_t> out(10, 0x11);
  bytes::writer w(out, 4);
  EXPECT_EQ(w.remaining(), 0u);
  EXPECT_FALSE(w.u8(1));
  EXPECT_FALSE(w.fill(0, 1));
  EXPECT_TRUE(w.put(nullptr, 0));
  EXPECT_EQ(out.size(), 10u);
}

TEST(BytesWriter, PatchU32OverwritesOnlyWordsAlreadyWritten) {
  std::vector<uint8_t> out;
  bytes::writer w(out);
  ASSERT_TRUE(w.u32(0));
  ASSERT_TRUE(w.u16(0xBBAA));
  EXPECT_TRUE(w.patch_u32(0, 0x44332211u));
  EXPECT_TRUE(w.patch_u32(2, 0xDDCCBBAAu));  // the last four bytes written
  EXPECT_FALSE(w.patch_u32(3, 0));           // would reach one byte past what is written
  EXPECT_FALSE(w.patch_u32(7, 0));
  EXPECT_FALSE(w.patch_u32(SIZE_MAX - 1, 0));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x11, 0x22, 0xAA, 0xBB, 0xCC, 0xDD}));

  uint8_t range[8] = {};
  bytes::writer fixed(range, sizeof(range));
  ASSERT_TRUE(fixed.u32(0));
  EXPECT_FALSE(fixed.patch_u32(4, 1));  // inside the range but not written yet
  EXPECT_TRUE(fixed.patch_u32(0, 0x04030201u));
  EXPECT_EQ(bytes::load_u32(range), 0x04030201u);
}

}  // namespace
