// velmar_fuzz_seeds: writes the fuzz seed corpora from their text
// descriptions (scripts/fuzz-seeds/<target>.txt; scripts/make-fuzz-seeds runs
// it), and describes a binary input as such text, for adding inputs the
// fuzzer found.
//
//   velmar_fuzz_seeds write <description> <corpus folder>
//   velmar_fuzz_seeds check <description> <corpus folder>   (the folder holds exactly those seeds)
//   velmar_fuzz_seeds describe <name> <input file>
//
// A description is a list of seeds, one directive per line; '#' starts a
// comment line, and, outside "text" lines, a comment after a blank.
//   seed <file name>          starts a seed (written to <corpus folder>/<file name>)
//   text <text>               appends the rest of the line, with the escapes
//                             \n \r \t \0 \\ \xHH (and "\ " for a blank at an end)
//   hex <hex digits>          appends bytes (blanks between digits ignored)
//   u8|u16|u32|u64 <number>   appends a little-endian number (decimal or 0x)
//   zeros <count>             appends zero bytes
//   repeat <count> <text>     appends the text (escaped as above) count times
//   zek-encrypt <iterations> <password>
//                             makes the seed a ".zek" file: its bytes are the
//                             file with plain fields, salt at 48, IV at 64,
//                             root key at 80, key-derivation key at 112; a
//                             176-byte file gets its challenge at 144; then
//                             the three fields are encrypted under the password
//   encode-string <text>      appends the encoded-string form of the text (escaped)
//   encode-data <key> <text>  appends the encoded-file form of the text under the key
//   zip-entry <name> <text>   collects an archive entry (text escaped as above)
//   zip-write                 replaces the seed's bytes with an archive of the
//                             collected entries
//   patch <offset> <hex>      overwrites bytes
//   truncate <size>           cuts the seed to its first bytes
//   bitstream <text>          appends the bitstream the test builder makes of
//                             the description (escaped as above; the format is
//                             in tests/support/bitstream_builder.h); only
//                             unsigned sections, so the bytes never change
//   ptag-end [<from>]         appends a PTAG terminator record (id 8, length
//                             2) with the CRC-16 of the seed's bytes so far,
//                             from offset <from> on (default 0: the container
//                             starts after that many leading bytes)
//   pof-image <text>          appends the design image that the structure
//                             library writes for an IMAGE message in text form
//                             (escaped as above; a "file_type" of PMSF or CPSF
//                             picks that type)
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "bitstream_builder.h"
#include "ptag_builder.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "velmar/crypto/velmar_encryption_key.h"
#include "wux_kfz.h"
#include "wux_msg.h"
#include "zul_common.h"
#include "zul_pof.h"

namespace {

struct seed {
  std::string name;
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> zip_entries;
};

[[noreturn]] void fail(const std::string& where, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", where.c_str(), why.c_str());
  std::exit(1);
}

std::string unescape(const std::string& text, const std::string& where) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i >= text.size()) fail(where, "escape at the end of the line");
    switch (text[i]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case '\\': out.push_back('\\'); break;
      case ' ': out.push_back(' '); break;
      case 'x': {
        if (i + 2 >= text.size()) fail(where, "short \\x escape");
        std::string digits = text.substr(i + 1, 2);
        uint32_t size = 0;
        uint8_t* byte = ZUL_COMMON::convert_standard_hex_string_to_byte_array(digits, 1, &size);
        if (byte == nullptr || digits.size() != 2) fail(where, "bad \\x escape");
        out.push_back(static_cast<char>(byte[0]));
        delete[] byte;
        i += 2;
        break;
      }
      default: fail(where, std::string("unknown escape \\") + text[i]);
    }
  }
  return out;
}

std::string hex_bytes(std::string digits, const std::string& where) {
  std::string compact;
  for (char c : digits) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
  }
  if (compact.empty()) return std::string();
  uint32_t size = 0;
  uint8_t* bytes = ZUL_COMMON::convert_standard_hex_string_to_byte_array(compact, 0xFFFFFFFF, &size);
  if (bytes == nullptr) fail(where, "bad hex text");
  std::string out(reinterpret_cast<char*>(bytes), size);
  delete[] bytes;
  return out;
}

uint64_t number(const std::string& text, const std::string& where) {
  bool ok = false;
  uint64_t value = ZUL_COMMON::convert_string_to_qword(text, true, ok);
  if (!ok) fail(where, "bad number \"" + text + "\"");
  return value;
}

std::string strip_comment(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) return text.substr(0, i);
  }
  return text;
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

void encrypt_zek(std::string& bytes, uint32_t iterations, const std::string& password, const std::string& where) {
  if (bytes.size() != 144 && bytes.size() != 176) fail(where, "a .zek seed is 144 or 176 bytes");
  auto* file = reinterpret_cast<uint8_t*>(bytes.data());
  if (bytes.size() == 176) {
    uint8_t* challenge = get_zek_challenge(file + 48, file + 64, file + 80, file + 112);
    std::memcpy(file + 144, challenge, 32);
    delete[] challenge;
  }
  uint8_t* key = VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(reinterpret_cast<const uint8_t*>(password.data()),
                                                          static_cast<uint32_t>(password.size()), iterations,
                                                          file + 48, 16, true);
  const uint8_t swizzle = static_cast<uint8_t>(ZUL_COMMON_INI::get_integer(velmar::INI_INTEGER_FIRST_KEY_SWIZZLE, 2));
  for (uint32_t offset = 80; offset < bytes.size(); offset += 32) {
    uint32_t size = 0;
    // CTR is its own inverse.
    uint8_t* cipher = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, file + offset, 32, key, 256,
                                                        file + 64, 16, size, 0, true, swizzle, swizzle);
    std::memcpy(file + offset, cipher, 32);
    velmar::wipe_release_array(cipher, size);
  }
  velmar::wipe_delete_array(key, 32);
}

std::string write_zip(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& where) {
  const std::string path = std::filesystem::temp_directory_path().string() + "/velmar_fuzz_seed_" + std::to_string(::getpid()) + ".zip";
  std::string error = ZUL_COMMON_ZIP::write_files(path, entries);
  if (!error.empty()) fail(where, error);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

std::string read_whole(const std::string& path, const std::string& where) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(where, "cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of the design image of an IMAGE text, through the structure
// library's own template, set and writer.
std::string pof_image(const std::string& text, const std::string& where) {
  POF_IIO_FACTORY* io = pof_get_io_factory();
  std::unique_ptr<POF_IPROTOBUF> image(io->create_protobuf(text, false));
  if (image == nullptr || !image->prepare(0)) fail(where, "pof-image: " + io->get_last_error());
  std::unique_ptr<POF_ISECTORS> sectors(io->create_sectors(image.get()));
  if (sectors == nullptr) fail(where, "pof-image: " + io->get_last_error());
  const std::string type = sectors->get_file_type();
  const std::string path = std::filesystem::temp_directory_path().string() + "/velmar_fuzz_seed_" +
                           std::to_string(::getpid()) + (type == "PMSF" ? ".pmsf" : type == "CPSF" ? ".cpsf" : ".sof");
  bool written = false;
  {
    KFZ_ZOFSTREAM out(path, KFZ_MODE_OUT | KFZ_MODE_BINARY);
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_output_transport(out));
    written = io->write_sof(transport.get(), sectors.get(), 0, 0, -1);
    written = out.close() && written;
  }
  std::string bytes = read_whole(path, where);
  std::filesystem::remove(path);
  if (!written) fail(where, "pof-image: " + io->get_last_error());
  return bytes;
}

std::vector<seed> read_seeds(const std::string& description) {
  std::ifstream in(description);
  if (!in) fail(description, "cannot be read");
  std::vector<seed> seeds;
  std::string line;
  for (int number_of_line = 1; std::getline(in, line); ++number_of_line) {
    const std::string where = description + ":" + std::to_string(number_of_line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty() || trim(line)[0] == '#') continue;
    const size_t blank = line.find(' ');
    const std::string directive = line.substr(0, blank);
    const std::string raw_argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const std::string argument = trim(strip_comment(raw_argument));
    if (directive == "seed") {
      if (argument.empty() || argument.find('/') != std::string::npos) fail(where, "bad seed name");
      seeds.push_back(seed{argument, {}, {}});
      continue;
    }
    if (seeds.empty()) fail(where, "directive before the first seed");
    std::string& bytes = seeds.back().bytes;
    if (directive == "text") {
      bytes += unescape(raw_argument, where);
    } else if (directive == "hex") {
      bytes += hex_bytes(argument, where);
    } else if (directive == "u8" || directive == "u16" || directive == "u32" || directive == "u64") {
      const uint64_t value = number(argument, where);
      if (directive == "u8") {
        bytes.push_back(static_cast<char>(value));
      } else if (directive == "u16") {
        bytes += velmar_test::le16(static_cast<uint16_t>(value));
      } else if (directive == "u32") {
        bytes += velmar_test::le32(static_cast<uint32_t>(value));
      } else {
        bytes += velmar_test::le64(value);
      }
    } else if (directive == "zeros") {
      bytes.append(number(argument, where), '\0');
    } else if (directive == "repeat") {
      const size_t space = raw_argument.find(' ');
      const uint64_t count = number(trim(raw_argument.substr(0, space)), where);
      const std::string text = unescape(space == std::string::npos ? "" : raw_argument.substr(space + 1), where);
      for (uint64_t k = 0; k < count; ++k) bytes += text;
    } else if (directive == "zek-encrypt") {
      const size_t space = argument.find(' ');
      if (space == std::string::npos) fail(where, "zek-encrypt <iterations> <password>");
      encrypt_zek(bytes, static_cast<uint32_t>(number(argument.substr(0, space), where)), argument.substr(space + 1),
                  where);
    } else if (directive == "encode-string") {
      bytes += ZUL_COMMON_SECURITY::encode_string_data_string(unescape(raw_argument, where));
    } else if (directive == "encode-data") {
      const size_t space = raw_argument.find(' ');
      const std::string key = raw_argument.substr(0, space);
      const std::string text = space == std::string::npos ? std::string() : raw_argument.substr(space + 1);
      bytes += ZUL_COMMON_SECURITY::encode_data(unescape(text, where), unescape(key, where));
    } else if (directive == "zip-entry") {
      const size_t space = raw_argument.find(' ');
      const std::string name = raw_argument.substr(0, space);
      const std::string text = space == std::string::npos ? std::string() : raw_argument.substr(space + 1);
      seeds.back().zip_entries.emplace_back(unescape(name, where), unescape(text, where));
    } else if (directive == "zip-write") {
      bytes = write_zip(seeds.back().zip_entries, where);
    } else if (directive == "patch") {
      const size_t space = argument.find(' ');
      const uint64_t offset = number(argument.substr(0, space), where);
      const std::string patch = hex_bytes(space == std::string::npos ? "" : argument.substr(space + 1), where);
      if (offset + patch.size() > bytes.size()) fail(where, "patch past the end of the seed");
      bytes.replace(offset, patch.size(), patch);
    } else if (directive == "ptag-end") {
      const uint64_t from = argument.empty() ? 0 : number(argument, where);
      if (from > bytes.size()) fail(where, "ptag-end from past the end of the seed");
      velmar_test::append_ptag_terminator(bytes, from);
    } else if (directive == "pof-image") {
      bytes += pof_image(unescape(raw_argument, where), where);
    } else if (directive == "bitstream") {
      const std::string text = unescape(raw_argument, where);
      if (text.find("chains=") != std::string::npos && text.find("chains=0") == std::string::npos) {
        fail(where, "bitstream: signed sections change with every run");
      }
      try {
        const auto built = bitstream_builder::build(text);
        bytes.append(built.bytes.begin(), built.bytes.end());
      } catch (const std::exception& e) {
        fail(where, e.what());
      }
    } else if (directive == "truncate") {
      const uint64_t size = number(argument, where);
      if (size > bytes.size()) fail(where, "truncate past the end of the seed");
      bytes.resize(size);
    } else {
      fail(where, "unknown directive " + directive);
    }
  }
  return seeds;
}

int write_seeds(const std::string& description, const std::string& folder) {
  const std::vector<seed> seeds = read_seeds(description);
  std::filesystem::create_directories(folder);
  for (const seed& s : seeds) {
    std::ofstream out(folder + "/" + s.name, std::ios::binary | std::ios::trunc);
    out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
    if (!out) fail(folder + "/" + s.name, "cannot be written");
  }
  std::printf("%s: %zu seeds\n", folder.c_str(), seeds.size());
  return 0;
}

// The corpus must be what its description makes, file for file.
int check_seeds(const std::string& description, const std::string& folder) {
  const std::vector<seed> seeds = read_seeds(description);
  int differences = 0;
  std::vector<std::string> names;
  for (const seed& s : seeds) {
    names.push_back(s.name);
    std::ifstream in(folder + "/" + s.name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || bytes != s.bytes) {
      std::fprintf(stderr, "%s/%s: %s\n", folder.c_str(), s.name.c_str(),
                   in.is_open() ? "differs from its description" : "is missing");
      ++differences;
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      std::fprintf(stderr, "%s/%s: has no description\n", folder.c_str(), name.c_str());
      ++differences;
    }
  }
  if (differences != 0) std::fprintf(stderr, "run scripts/make-fuzz-seeds after changing %s\n", description.c_str());
  return differences == 0 ? 0 : 1;
}

// Prints a seed description of a file: text lines where at least four
// printable bytes follow each other, hex lines elsewhere.
int describe(const std::string& name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot be read");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto texty = [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t' || c == '\r'; };
  // Length of the text run at i: up to 64 bytes, ending after a line end.
  auto text_run = [&](size_t i) {
    size_t n = 0;
    while (i + n < bytes.size() && n < 64 && texty(static_cast<unsigned char>(bytes[i + n]))) {
      if (bytes[i + n++] == '\n') break;
    }
    return n;
  };
  std::printf("seed %s\n", name.c_str());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t run = text_run(i);
    if (run >= 4 || (run > 0 && i + run == bytes.size())) {
      std::string text;
      for (size_t k = i; k < i + run; ++k) {
        const char c = bytes[k];
        text += c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : c == '\\' ? "\\\\" : std::string(1, c);
      }
      // A blank at the end would be lost to an editor.
      if (text.back() == ' ') text = text.substr(0, text.size() - 1) + "\\ ";
      std::printf("text %s\n", text.c_str());
      i += run;
      continue;
    }
    std::string hex;
    for (size_t count = 0; i < bytes.size() && count < 24; ++count, ++i) {
      if (count > 0 && text_run(i) >= 4) break;
      char digits[4];
      std::snprintf(digits, sizeof(digits), "%02X ", static_cast<unsigned char>(bytes[i]));
      hex += digits;
    }
    std::printf("hex %s\n", trim(hex).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "write") return write_seeds(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "check") return check_seeds(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "describe") return describe(argv[2], argv[3]);
  } catch (const std::exception& e) {
    fail(argv[0], e.what());
  }
  std::fprintf(stderr, "usage: %s write|check <description> <corpus folder> | describe <name> <input file>\n",
               argv[0]);
  return 2;
}
