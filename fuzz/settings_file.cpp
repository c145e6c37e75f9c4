// Fuzz target: the installation's settings file (velmar.ini of a scratch
// installation; the input is the file). Every NAME=VALUE line is found by its
// name with its value, as the format says: lines split at line feeds, blanks
// (space, tab, CR, LF) trimmed, '#' lines and lines without '=' skipped, the
// first definition of a name kept. Switches read as the documented words
// say. The values that the library parses from the file end in a result or a
// clear refusal: the descriptor keyed-hash key (64 hexadecimal digits; an
// accepted key gives the HMAC-SHA256 computed here) and the braskel
// engineering root-key hash of CERT images (12 words of 8 hexadecimal
// digits, written into the image).
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_support.h"
#include "velmar/core/velmar_common.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_cfg_ini.h"
#include "wux_gen.h"

namespace {

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The file's settings as the format defines them.
std::map<std::string, std::string> settings_of(const std::string& file) {
  std::map<std::string, std::string> out;
  size_t from = 0;
  while (from < file.size()) {
    size_t to = file.find('\n', from);
    if (to == std::string::npos) to = file.size();
    const std::string line = trim(file.substr(from, to - from));
    from = to + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = trim(line.substr(0, eq));
    if (!name.empty()) out.emplace(name, trim(line.substr(eq + 1)));
  }
  return out;
}

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits (an optional 0x first, blanks around) as bytes; none when malformed.
std::optional<std::vector<uint8_t>> hex_bytes(std::string text) {
  text = trim(text);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    if (digit(text[i]) < 0 || digit(text[i + 1]) < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
  }
  return out;
}

// The 12 words of a root-key hash setting (pieces between blanks); none when malformed.
std::optional<std::vector<uint32_t>> root_key_words(const std::string& text) {
  std::vector<uint32_t> words;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string piece = trim(text.substr(from, to - from));
    from = to + 1;
    if (piece.empty()) continue;
    const auto bytes = hex_bytes("0x" + piece);
    if (piece.size() != 8 || !bytes || bytes->size() != 4) return std::nullopt;
    words.push_back(uint32_t{(*bytes)[0]} << 24 | uint32_t{(*bytes)[1]} << 16 | uint32_t{(*bytes)[2]} << 8 |
                    (*bytes)[3]);
  }
  if (words.size() != 12) return std::nullopt;
  return words;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text of the internal error the work ends in; empty when it completes.
template <class F>
std::string refusal_of(F&& work) {
  try {
    work();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    return e.get_text().empty() ? std::string("(empty)") : e.get_text();
  }
  return std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    const std::string made = velmar_fuzz::scratch_dir() + "install";
    std::filesystem::create_directories(made);
    return made;
  }();
  velmar_fuzz::input in(data, size);
  const std::string file = in.rest();
  velmar_fuzz::write_scratch("install/velmar.ini", file);
  gen_set_installation_root(root);
  cfg_clear_values();
  cfg_reload_ini();
  const std::map<std::string, std::string> settings = settings_of(file);
  // A name the environment also sets reads the environment's value.
  auto from_file = [&](const std::string& name) -> std::optional<std::string> {
    if (std::getenv(name.c_str()) != nullptr) return std::nullopt;
    auto found = settings.find(name);
    if (found == settings.end()) return std::nullopt;
    return found->second;
  };

  velmar_fuzz::run([&] {
    for (const auto& [name, value] : settings) {
      if (!from_file(name)) continue;
      FUZZ_CHECK(cfg_has_value(name));
      FUZZ_CHECK(cfg_get_value(name) == value);
      const std::string word = lower(value);
      const bool on = word == "on" || word == "true" || word == "yes" || word == "1";
      const bool off = word == "off" || word == "false" || word == "no" || word == "0";
      FUZZ_CHECK(cfg_is_on(name, false) == on);
      FUZZ_CHECK(cfg_is_on(name, true) == !off);
      cfg_get_int_value(name, 7);
    }

    // The descriptor keyed-hash key.
    std::vector<uint8_t> block(4096);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    const std::optional<std::string> key_text = from_file("VELMAR_KEYED_HASH_KEY");
    uint8_t* keyed = nullptr;
    const std::string key_refusal = refusal_of([&] { keyed = VELMAR_COMMON::calculate_keyed_hash(block.data()); });
    if (key_refusal.empty()) {
      const auto key = hex_bytes(key_text.value_or(""));
      FUZZ_CHECK(key && key->size() == 32);
      uint8_t expected[32];
      unsigned length = 0;
      HMAC(EVP_sha256(), key->data(), 32, block.data(), 2992, expected, &length);
      FUZZ_CHECK(length == 32 && std::memcmp(keyed, expected, 32) == 0);
      delete[] keyed;
    } else {
      const auto key = key_text ? hex_bytes(*key_text) : std::nullopt;
      FUZZ_CHECK(!key || key->size() != 32);
      FUZZ_CHECK(key_refusal.find("VELMAR_KEYED_HASH_KEY") != std::string::npos);
    }

    // The braskel engineering root-key hash, written into an ENGINEERING CERT image.
    const std::string cert = velmar_fuzz::scratch_dir() + "engineering.cert";
    std::filesystem::remove(cert);
    const uint8_t uid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t identity[32] = {9};
    const std::optional<std::string> hash_text = from_file("VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH");
    const std::string cert_refusal = refusal_of([&] {
      VELMAR_MGR::gen_cert(cert, uid, 8, 0x100, nullptr, {identity}, 32, "braskel", false);
    });
    const auto words = hash_text ? root_key_words(*hash_text) : std::nullopt;
    if (cert_refusal.empty()) {
      FUZZ_CHECK(words.has_value());
      const std::string image = velmar_fuzz::read_file(cert);
      FUZZ_CHECK(image.size() == 8192);
      for (size_t i = 0; i < 12; ++i) {
        FUZZ_CHECK(bytes::load_u32(reinterpret_cast<const uint8_t*>(image.data()) + 128 + 4 * i) == (*words)[i]);
      }
    } else {
      FUZZ_CHECK(!words.has_value());
      FUZZ_CHECK(cert_refusal.find("VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH") != std::string::npos);
    }
  });
  return 0;
}
