// Fuzz target: zip archives written and read back. The input is a list of
// entries (a name line, a two-byte little-endian length, that many bytes).
// An archive that write_files accepts must read back with every entry, in
// order and byte for byte (folder entries, names ending in '/', carry no
// data and are skipped by the reader).
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "zul_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  std::vector<std::pair<std::string, std::string>> entries;
  while (!in.empty() && entries.size() < 16) {
    std::string name = in.line();
    size_t length = in.byte();
    length |= static_cast<size_t>(in.byte()) << 8;
    entries.emplace_back(name, in.bytes(length));
  }
  const std::string path = velmar_fuzz::scratch_dir() + "roundtrip.zip";
  velmar_fuzz::run([&] {
    if (!ZUL_COMMON_ZIP::write_files(path, entries).empty()) return;
    std::vector<ZUL_COMMON_ZIP_FILE*> files;
    const std::string error = ZUL_COMMON_ZIP::get_files(path, files);
    FUZZ_CHECK(error.empty());
    size_t at = 0;
    for (const auto& [name, bytes] : entries) {
      if (!name.empty() && name.back() == '/') continue;
      FUZZ_CHECK(at < files.size());
      FUZZ_CHECK(files[at]->name == name);
      FUZZ_CHECK(std::string(reinterpret_cast<const char*>(files[at]->data), files[at]->size) == bytes);
      ++at;
    }
    FUZZ_CHECK(at == files.size());
    ZUL_COMMON_ZIP::delete_files(files);
  });
  return 0;
}
