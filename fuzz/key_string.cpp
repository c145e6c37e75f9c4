// Fuzz target: key strings and ".key" files. Byte 0 picks the form, byte 1
// the key number:
//   'D' the rest is a key string read as it is (hexadecimal key text; texts
//       that would name a ".key" file are skipped, so that no file outside
//       the scratch folder is opened);
//   'F' / 'A' the first line is a key name and the rest a ".key" file, read
//       through "<file>:<name>" / "<file>:<name>:auto";
//   'R' round trip: up to four (name, 32-byte key) entries taken from the
//       input are written as a key file in hexadecimal text of varied form,
//       and every entry, looked up by name and by direct key text, must give
//       its key (the first entry of an equal name, ignoring case, wins).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "zul_common.h"

namespace {

// The key bytes of a record, checked for the record's fixed shape.
std::string key_of(VELMAR_KEY*& record) {
  FUZZ_CHECK(record != nullptr && record->key_size == 32 && record->iv_size == 16 && record->kdf_size == 116);
  // The key sits at the end of the key-derivation input too.
  FUZZ_CHECK(std::memcmp(record->kdf + 84, record->key, 32) == 0);
  std::string key(reinterpret_cast<const char*>(record->key), 32);
  VELMAR_RELEASE(record);
  return key;
}

std::string hex_text(const std::string& bytes, uint8_t form) {
  std::string hex = ZUL_COMMON::convert_byte_array_to_standard_hex_string(
      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), (form & 1) != 0);
  if (form & 2) hex = ((form & 4) ? "0X" : "0x") + hex;
  if (form & 8) hex = " " + hex + "\t";
  return hex;
}

void round_trip(velmar_fuzz::input& in, uint32_t key_number) {
  struct entry {
    std::string name;
    std::string key;
  };
  std::vector<entry> entries;
  const size_t wanted = 1 + in.byte() % 4;
  std::string file_text;
  for (size_t i = 0; i < wanted; ++i) {
    // Names of letters, digits and '_' (what survives the trimming splits).
    std::string raw = in.bytes(1 + in.byte() % 8);
    std::string name;
    for (char c : raw) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    if (name.empty()) name = "k";
    std::string key = in.bytes(32);
    key.resize(32, '\0');
    file_text += name + "\t" + hex_text(key, in.byte()) + (in.byte() & 1 ? "\r\n" : "\n");
    entries.push_back({name, key});
  }
  const std::string path = velmar_fuzz::write_scratch("round.key", file_text);
  for (const entry& e : entries) {
    auto first = std::find_if(entries.begin(), entries.end(),
                              [&](const entry& other) { return ZUL_COMMON::compare_string(other.name, e.name, false); });
    velmar_fuzz::require([&] {
      VELMAR_KEY* record = VELMAR_COMMON_ENCRYPTION::get_velmar_key(path + ":" + e.name, "fuzz", key_number);
      FUZZ_CHECK(key_of(record) == first->key);
      record = VELMAR_COMMON_ENCRYPTION::get_velmar_key(hex_text(e.key, in.byte() & 7), "fuzz", key_number);
      FUZZ_CHECK(key_of(record) == e.key);
      // The ":auto" form looks the name up with "#<key number>" appended.
      const std::string numbered = e.name + "#" + std::to_string(key_number);
      const std::string auto_path = velmar_fuzz::write_scratch("auto.key", numbered + "\t" + hex_text(e.key, 0) + "\n");
      record = VELMAR_COMMON_ENCRYPTION::get_velmar_key(auto_path + ":" + e.name + ":auto", "fuzz", key_number);
      FUZZ_CHECK(key_of(record) == e.key);
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const char form = static_cast<char>(in.byte());
  const uint32_t key_number = in.byte();
  velmar_fuzz::run([&] {
    switch (form) {
      case 'D': {
        std::string text = in.rest();
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find(".key") != std::string::npos) return;
        VELMAR_KEY* record = VELMAR_COMMON_ENCRYPTION::get_velmar_key(text, "fuzz", key_number);
        key_of(record);
        break;
      }
      case 'F':
      case 'A': {
        std::string name = in.line();
        const std::string path = velmar_fuzz::write_scratch("input.key", in.rest());
        VELMAR_KEY* record = VELMAR_COMMON_ENCRYPTION::get_velmar_key(
            path + ":" + name + (form == 'A' ? ":auto" : ""), "fuzz", key_number);
        key_of(record);
        break;
      }
      case 'R':
        round_trip(in, key_number);
        break;
      default:
        break;
    }
  });
  return 0;
}
