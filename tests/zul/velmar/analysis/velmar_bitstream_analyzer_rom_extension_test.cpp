// The ROM-extension reader over CMF images with a boot loader made by the
// test builder: the accepted layouts with what they yield (boot-loader place,
// ROM extension, pmtab entries, RIM URI texts) and a table of broken images,
// each with the exact text of its failed rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using bitstream_builder::boot_loader;
using Bytes = std::vector<uint8_t>;

// Runs the ROM-extension reader inside internal_error_of, so each call gives back the text of the
// rule that failed, or an empty string when every rule held.
class RomExtension : public velmar_test::VelmarTest {
 protected:
  // Fills the caller's info, so a test can seed it with stale values beforehand and then check
  // what the reader leaves behind.
  std::string analyze(const Bytes& image, VELMAR_ROM_EXT_INFO& info) {
    return internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_rom_extension(image.data(), static_cast<uint32_t>(image.size()), info);
    });
  }
  // For cases that only check the error text; the result is read into a local info and thrown
  // away.
  std::string analyze(const Bytes& image) {
    VELMAR_ROM_EXT_INFO info;
    return analyze(image, info);
  }
};

// A boot loader of 8 KB whose ROM extension lies past the first 4 KB, so the
// header scan sees only what a case puts there.
boot_loader two_page_loader() {
  boot_loader shape;
  // A 16 KB image holds the two 4 KB CMF pages, then the 8 KB loader starting at 8192, which ends
  // exactly at 8192 + 8192 = 16384.
  shape.image_size = 16384;
  shape.ssbl_length = 8192;
  // 0x1000 puts the extension at the start of the loader's second page, outside the first 4 KB
  // that the header scan walks.
  shape.rom_ext_offset = 0x1000;
  return shape;
}

TEST_F(RomExtension, SmallestImageYieldsLoaderExtensionAndEntries) {
  boot_loader shape;  // 12288 bytes, a 4 KB boot loader at 8192
  // The second entry has its high word all ones and its low word 1, so a reader that dropped or
  // swapped either half of a 64-bit entry would show a different value.
  shape.pmtab_entries = {0x1122334455667788ull, 0xFFFFFFFF00000001ull};
  const Bytes image = bitstream_builder::cmf_with_boot_loader(shape);
  VELMAR_ROM_EXT_INFO info;
  ASSERT_EQ(analyze(image, info), "");
  EXPECT_EQ(info.ssbl_offset, 8192u);
  EXPECT_EQ(info.ssbl_length, 4096u);
  EXPECT_EQ(info.rom_ext_offset, 0x800u);
  // rom_ext points into the caller's own image, 8192 + 0x800 = 10240 bytes in, so it stays valid
  // only while the image does.
  EXPECT_EQ(info.rom_ext, image.data() + 8192 + 0x800);
  EXPECT_EQ(info.rom_ext_length, 32u);
  EXPECT_EQ(info.rom_ext_word12, 0x0BADF00Du);
  EXPECT_EQ(info.pmtab_entries, (std::vector<uint64_t>{0x1122334455667788ull, 0xFFFFFFFF00000001ull}));
  EXPECT_TRUE(info.rimuri_text1.empty() && info.rimuri_suffix.empty() && info.rimuri_text3.empty());

  // An image of exactly 8 KB has no room for a boot loader.
  EXPECT_EQ(analyze(Bytes(image.begin(), image.begin() + 8192)),
            "data != NULL && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
}

TEST_F(RomExtension, OptionalPartsMayBeAbsentAndEarlierResultsAreCleared) {
  boot_loader none = two_page_loader();
  none.pmtab = false;
  VELMAR_ROM_EXT_INFO info;
  // Stale values go in first: a pass that finds no pmtab and no record must leave both emptied,
  // not keep what was there.
  info.pmtab_entries = {1};
  info.rimuri_text1 = "stale";
  ASSERT_EQ(analyze(bitstream_builder::cmf_with_boot_loader(none), info), "");
  EXPECT_TRUE(info.pmtab_entries.empty());
  EXPECT_TRUE(info.rimuri_text1.empty());

  boot_loader empty_table;  // count 0: L = 8
  // The same info is reused across the three analyses, so each one also shows that the previous
  // results were replaced.
  ASSERT_EQ(analyze(bitstream_builder::cmf_with_boot_loader(empty_table), info), "");
  EXPECT_TRUE(info.pmtab_entries.empty());

  // A pmtab ending exactly at byte 4096 leaves no room for a record.
  boot_loader at_end = two_page_loader();
  // 4096 - 16 - 8 = 4072. A count of 1 gives L = 8 + 1 * 8 = 16, and the rule i + L + 8 <= 4096
  // gives 4072 + 16 + 8 = 4096: the table sits exactly at the limit and is accepted.
  at_end.pmtab_offset = 4096 - 16 - 8;
  at_end.pmtab_entries = {42};
  ASSERT_EQ(analyze(bitstream_builder::cmf_with_boot_loader(at_end), info), "");
  EXPECT_EQ(info.pmtab_entries, std::vector<uint64_t>{42});
}

TEST_F(RomExtension, RimUriTextsAreCopiedByTheirLengths) {
  boot_loader third_only;
  third_only.rimuri = true;
  third_only.rimuri_text3 = "abcde";  // a 0, b 0, c 5: M = 16
  const Bytes image = bitstream_builder::cmf_with_boot_loader(third_only);
  // The empty pmtab (L = 8) covers 16 bytes from 0x60, so the record starts at 0x70 and its length
  // word is 4 bytes into it. Checking M here pins the builder's layout before the reader is tested
  // against it.
  EXPECT_EQ(bytes::load_u32(&image[8192 + 0x60 + 8 + 8 + 4]), 16u);
  VELMAR_ROM_EXT_INFO info;
  ASSERT_EQ(analyze(image, info), "");
  EXPECT_EQ(info.rimuri_text1, "");
  EXPECT_EQ(info.rimuri_suffix, "");
  EXPECT_EQ(info.rimuri_text3, "abcde");

  boot_loader all;
  all.pmtab_entries = {7};
  all.rimuri = true;
  all.rimuri_text1 = std::string("host\0x", 6);  // copied byte for byte
  all.rimuri_suffix = ".sfx";
  all.rimuri_text3 = "third";
  ASSERT_EQ(analyze(bitstream_builder::cmf_with_boot_loader(all), info), "");
  EXPECT_EQ(info.rimuri_text1, std::string("host\0x", 6));
  EXPECT_EQ(info.rimuri_suffix, ".sfx");
  EXPECT_EQ(info.rimuri_text3, "third");

  boot_loader empty_record;
  empty_record.rimuri = true;
  // A length of 0 marks the record as empty, so the text the builder still writes is never read
  // and text1 comes back empty.
  empty_record.rimuri_length = 0;
  empty_record.rimuri_text1 = "ignored";
  ASSERT_EQ(analyze(bitstream_builder::cmf_with_boot_loader(empty_record), info), "");
  EXPECT_EQ(info.rimuri_text1, "");
}

TEST_F(RomExtension, BrokenImagesFailWithTheirRule) {
  // Each case can break a rule through the builder's shape, by patching the built bytes, or both,
  // so some rules are reached only by writing past what the builder allows.
  struct Case {
    const char* name;
    std::function<void(boot_loader&)> shape;
    std::function<void(Bytes&)> patch;
    std::string error;
  };
  // These do-nothing defaults let a case change just one side: the shape or the bytes.
  const auto none = [](Bytes&) {};
  const auto keep = [](boot_loader&) {};
  // Each expected text is compared whole, so a case passes only when that exact rule is the first
  // one to fail.
  const std::vector<Case> cases = {
      {"not a CMF", keep, [](Bytes& b) { b[0] ^= 1; }, "get_dword(data) == 0x62294895"},
      {"loader in the first 8 KB", [](boot_loader& s) { s.ssbl_offset = 4096; }, none,
       "info.ssbl_offset >= (2 * _4K_SIZE_) && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) == 0"},
      {"loader length 0", [](boot_loader& s) { s.ssbl_length = 0; }, none,
       "info.ssbl_length >= _4K_SIZE_ && (info.ssbl_length % _4K_SIZE_) == 0"},
      {"loader past the image", [](boot_loader& s) { s.ssbl_length = 8192; }, none,
       "(info.ssbl_offset + info.ssbl_length) <= size"},
      // 8192 + 0xFFFFF000 wraps to 4096 in 32 bits; the sum must not pass.
      {"loader length wrapping", keep, [](Bytes& b) { bytes::store_u32(&b[0x100], 0xFFFFF000); },
       "(info.ssbl_offset + info.ssbl_length) <= size"},
      {"extension at length - 16", [](boot_loader& s) { s.rom_ext_offset = 4096 - 16; }, none,
       "info.rom_ext_offset + 16 < info.ssbl_length"},
      {"extension offset wrapping", keep, [](Bytes& b) { bytes::store_u32(&b[0xF8], 0xFFFFFFF8); },
       "info.rom_ext_offset + 16 < info.ssbl_length"},
      {"extension magic", keep, [](Bytes& b) { b[8192 + 0x800] ^= 1; }, "get_dword(info.rom_ext) == 0x70539217"},
      {"extension length 16", [](boot_loader& s) { s.rom_ext_length = 16; }, none,
       "info.rom_ext_length > 16 && (info.rom_ext_length % 4) == 0"},
      {"extension past the loader", [](boot_loader& s) { s.rom_ext_length = 0x804; }, none,
       "info.rom_ext_offset + info.rom_ext_length <= info.ssbl_length"},
      {"header byte 63", keep, [](Bytes& b) { b[8192 + 63] = 1; }, "ssbl[i] == 0"},
      {"header tag", keep, [](Bytes& b) { b[8192 + 0x40] ^= 1; }, "get_dword(&ssbl[0x40]) == 0x31305341"},
      {"header version", keep, [](Bytes& b) { b[8192 + 0x44] ^= 1; }, "get_dword(&ssbl[0x44]) == 0x00180002"},
      {"word before the pmtab", keep, [](Bytes& b) { bytes::store_u32(&b[8192 + 0x5C], 0x1234); },
       "After offset 0x5C at SSBL, expect a series of 0 until magic number 0x56082778 is found, but found "
       "0x00001234"},
      {"pmtab at 0xFFC", [](boot_loader& s) { s = two_page_loader(); s.pmtab = false; },
       [](Bytes& b) { bytes::store_u32(&b[8192 + 0xFFC], 0x56082778); }, "i < 0xFFC"},
      {"pmtab length 0", [](boot_loader& s) { s.pmtab_length = 0; }, none, "temp"},
      {"pmtab past 4 KB", [](boot_loader& s) { s.pmtab_length = 4096 - 0x60; }, none, "(i + temp + 8) <= 4096"},
      {"pmtab length 12", [](boot_loader& s) { s.pmtab_length = 12; }, none, "(temp % 8) == 0"},
      {"pmtab L 16 count 2", [](boot_loader& s) { s.pmtab_length = 16; s.pmtab_count = 2; }, none,
       "temp == (8 + (get_dword(&pmtab[8]) * 8))"},
      {"pmtab word 12", keep, [](Bytes& b) { b[8192 + 0x60 + 12] = 1; }, "get_dword(&pmtab[12]) == 0"},
      {"record longer than the room", [](boot_loader& s) { s.rimuri = true; s.rimuri_length = 4096; }, none,
       "(temp + 8) <= rimuri_max_size"},
      // A record whose magic is the last word of the first 4 KB has no room for its length.
      {"record of 4 bytes",
       [](boot_loader& s) { s = two_page_loader(); s.pmtab_offset = 4096 - 20; s.rimuri = true; }, none,
       "(temp + 8) <= rimuri_max_size"},
      {"record byte 11", [](boot_loader& s) { s.rimuri = true; s.rimuri_text3 = "x"; },
       [](Bytes& b) { b[8192 + 0x60 + 16 + 11] = 1; }, "rimuri[11] == 0"},
      {"record length", [](boot_loader& s) { s.rimuri = true; s.rimuri_text3 = "abcde"; s.rimuri_length = 24; }, none,
       "24 vs 16"},
      {"text without suffix", [](boot_loader& s) { s.rimuri = true; s.rimuri_text1 = "abc"; }, none, "suffix"},
      {"suffix without text", [](boot_loader& s) { s.rimuri = true; s.rimuri_suffix = "abc"; }, none, "suffix == 0"},
  };
  for (const Case& c : cases) {
    // A fresh default shape for every case keeps the cases independent. shape runs before the
    // image is built and patch runs after, so patches work on the finished bytes, checksums
    // included.
    boot_loader shape;
    c.shape(shape);
    Bytes image = bitstream_builder::cmf_with_boot_loader(shape);
    c.patch(image);
    // The case name tags any failure, since every case goes through this single assertion.
    EXPECT_EQ(analyze(image), c.error) << c.name;
  }
}

}  // namespace
