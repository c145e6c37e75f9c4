// velmar_rom_extension: the analyser's ROM-extension reader. A CMF firmware
// image names its second-stage boot loader (offset and length in the CMF
// descriptor) and the ROM extension inside it; the boot loader's first 4 KB
// hold a fixed header, an optional table of 64-bit entries (the pmtab) and an
// optional RIM URI record of three texts. Only the structure is checked and
// extracted; nothing is hashed. Every read goes through `bytes::reader`
// slices, and offsets from the image are added in 64 bits so that no sum can
// wrap past a bound.
#include <string>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_common.h"

namespace {

constexpr uint32_t kRomExtMagic = 0x70539217;
constexpr uint32_t kBootLoaderTag = 0x31305341;  // "AS01"
constexpr uint32_t kBootLoaderVersion = 0x00180002;
constexpr uint32_t kPmtabMagic = 0x56082778;
constexpr uint32_t kRimUriMagic = 0x27968925;
constexpr uint32_t kRomExtOffsetByte = 0xF8;
constexpr uint32_t kSsblLengthByte = 0x100;
constexpr uint32_t kSsblOffsetByte = 0x108;
constexpr uint32_t kHeaderScanStart = 0x5C;
constexpr uint32_t kPage = 4096;

uint32_t word(const bytes::reader& range, size_t offset, const char* what) {
  auto value = range.u32_at(offset);
  if (!value) VELMAR_FAIL_F("%s at offset %zu is past the end (size %zu)", what, offset, range.size());
  return *value;
}

uint8_t byte(const bytes::reader& range, size_t offset, const char* what) {
  bytes::reader one;
  if (!range.slice(offset, 1, one)) {
    VELMAR_FAIL_F("%s at offset %zu is past the end (size %zu)", what, offset, range.size());
  }
  return one.data()[0];
}

bytes::reader part(const bytes::reader& whole, uint64_t offset, uint64_t count, const char* what) {
  bytes::reader out;
  if (offset > whole.size() || !whole.slice(static_cast<size_t>(offset), static_cast<size_t>(count), out)) {
    VELMAR_FAIL_F("%s: %llu bytes at offset %llu are past the end (size %zu)", what,
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset), whole.size());
  }
  return out;
}

std::string text(const bytes::reader& range, size_t offset, size_t count, const char* what) {
  const bytes::reader t = part(range, offset, count, what);
  return std::string(reinterpret_cast<const char*>(t.data()), t.size());
}

}  // namespace

void VELMAR_BITSTREAM_ANALYZER::analyze_rom_extension(const uint8_t* data, uint32_t size, VELMAR_ROM_EXT_INFO& info) {
  VELMAR_CHECK(data != nullptr && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0,
               "data != NULL && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
  const bytes::reader image(data, size);
  VELMAR_CHECK(word(image, 0, "CMF magic") == velmar::cmf_magic_word, "get_dword(data) == 0x62294895");

  info.rom_ext_offset = word(image, kRomExtOffsetByte, "ROM extension offset");
  info.ssbl_length = word(image, kSsblLengthByte, "SSBL_CODE_SIZE");
  info.ssbl_offset = word(image, kSsblOffsetByte, "SSBL_CODE_OFFSET");

  VELMAR_CHECK(info.ssbl_offset >= (2 * _4K_SIZE_) && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) == 0,
               "info.ssbl_offset >= (2 * _4K_SIZE_) && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) == 0");
  VELMAR_CHECK(info.ssbl_length >= _4K_SIZE_ && (info.ssbl_length % _4K_SIZE_) == 0,
               "info.ssbl_length >= _4K_SIZE_ && (info.ssbl_length % _4K_SIZE_) == 0");
  VELMAR_CHECK(uint64_t(info.ssbl_offset) + info.ssbl_length <= size, "(info.ssbl_offset + info.ssbl_length) <= size");
  VELMAR_CHECK(uint64_t(info.rom_ext_offset) + 16 < info.ssbl_length, "info.rom_ext_offset + 16 < info.ssbl_length");

  const bytes::reader ssbl = part(image, info.ssbl_offset, info.ssbl_length, "SSBL");
  const bytes::reader rom_ext_head = part(ssbl, info.rom_ext_offset, 16, "ROM extension");
  info.rom_ext = rom_ext_head.data();
  VELMAR_CHECK(word(rom_ext_head, 0, "ROM extension magic") == kRomExtMagic, "get_dword(info.rom_ext) == 0x70539217");
  info.rom_ext_length = word(rom_ext_head, 4, "ROM extension length");
  VELMAR_CHECK(info.rom_ext_length > 16 && (info.rom_ext_length % 4) == 0,
               "info.rom_ext_length > 16 && (info.rom_ext_length % 4) == 0");
  info.rom_ext_word12 = word(rom_ext_head, 12, "ROM extension word 12");
  VELMAR_CHECK(uint64_t(info.rom_ext_offset) + info.rom_ext_length <= info.ssbl_length,
               "info.rom_ext_offset + info.rom_ext_length <= info.ssbl_length");

  info.pmtab_entries.clear();
  info.rimuri_text1.clear();
  info.rimuri_suffix.clear();
  info.rimuri_text3.clear();

  // Boot loader header: its first 4 KB.
  const bytes::reader header = part(ssbl, 0, kPage, "SSBL header");
  for (uint32_t i = 4; i < 64; i++) VELMAR_CHECK(byte(header, i, "SSBL header") == 0, "ssbl[i] == 0");
  VELMAR_CHECK(word(header, 0x40, "SSBL tag") == kBootLoaderTag, "get_dword(&ssbl[0x40]) == 0x31305341");
  VELMAR_CHECK(word(header, 0x44, "SSBL version") == kBootLoaderVersion, "get_dword(&ssbl[0x44]) == 0x00180002");

  // Zero words up to the pmtab; a header with none has no pmtab and no record.
  uint32_t i = kHeaderScanStart;
  for (; i < kPage; i += 4) {
    const uint32_t value = word(header, i, "SSBL header");
    if (value == 0) continue;
    VELMAR_CHECK_F(value == kPmtabMagic,
                   "After offset 0x5C at SSBL, expect a series of 0 until magic number 0x56082778 is found, but found "
                   "0x%08X",
                   value);
    break;
  }
  if (i >= kPage) return;

  VELMAR_CHECK(i < 0xFFC, "i < 0xFFC");
  const uint32_t length = word(header, i + 4, "pmtab length");
  VELMAR_CHECK(length != 0, "temp");
  VELMAR_CHECK(uint64_t(i) + length + 8 <= kPage, "(i + temp + 8) <= 4096");
  VELMAR_CHECK((length % 8) == 0, "(temp % 8) == 0");
  const bytes::reader pmtab = part(header, i, uint64_t(length) + 8, "pmtab");
  const uint32_t count = word(pmtab, 8, "pmtab count");
  VELMAR_CHECK(length == 8 + uint64_t(count) * 8, "temp == (8 + (get_dword(&pmtab[8]) * 8))");
  VELMAR_CHECK(word(pmtab, 12, "pmtab word 12") == 0, "get_dword(&pmtab[12]) == 0");
  bytes::reader entries = part(pmtab, 16, uint64_t(count) * 8, "pmtab entries");
  for (uint32_t n = 0; n < count; n++) {
    uint64_t entry = 0;
    if (!entries.u64(entry)) VELMAR_FAIL_F("pmtab entry %u is past the end of the pmtab", n);
    info.pmtab_entries.push_back(entry);
  }

  // RIM URI record right after the pmtab, when there is room for one.
  const uint32_t r = i + 8 + length;
  if (r >= kPage) return;
  const uint32_t rimuri_max_size = kPage - r;
  const bytes::reader rimuri = part(header, r, rimuri_max_size, "RIM URI record");
  if (word(rimuri, 0, "RIM URI magic") != kRimUriMagic) return;
  // A record too short to hold its length word cannot satisfy the length rule.
  VELMAR_CHECK(rimuri_max_size >= 8, "(temp + 8) <= rimuri_max_size");
  const uint32_t body = word(rimuri, 4, "RIM URI length");
  VELMAR_CHECK(uint64_t(body) + 8 <= rimuri_max_size, "(temp + 8) <= rimuri_max_size");
  if (body == 0) return;
  VELMAR_CHECK(byte(rimuri, 11, "RIM URI byte 11") == 0, "rimuri[11] == 0");
  const uint32_t a = byte(rimuri, 8, "RIM URI first length");
  const uint32_t b = byte(rimuri, 9, "RIM URI suffix length");
  const uint32_t c = byte(rimuri, 10, "RIM URI third length");
  const uint32_t expected = (a + b + c + 11) & ~7u;
  VELMAR_CHECK_F(body == expected, "%d vs %d", static_cast<int>(body), static_cast<int>(expected));
  if (a != 0) {
    VELMAR_CHECK(b != 0, "suffix");
  } else {
    VELMAR_CHECK(b == 0, "suffix == 0");
  }
  info.rimuri_text1 = text(rimuri, 12, a, "RIM URI first text");
  info.rimuri_suffix = text(rimuri, 12 + a, b, "RIM URI suffix");
  info.rimuri_text3 = text(rimuri, 12 + a + b, c, "RIM URI third text");
}
