// Fuzz target: PTAG containers written and read back. Byte 0 picks the file
// type (bits 0-1: SOF, SOF_1, PMSF, CPSF; the path gets its extension), the
// next two bytes are the file version, then records follow as a two-byte id,
// a two-byte length and that many bytes. A list the writer accepts must read
// back with the same type, version and records, in order and byte for byte;
// the writer consumes the list either way it ends.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "ptag_builder.h"
#include "velmar/image/velmar_sof_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  static const std::pair<const char*, const char*> kTypes[] = {
      {"SOF\0\0\0", ".sof"}, {"SOF_1\0", ".sof"}, {"PMSF\0\0", ".pmsf"}, {"CPSF\0\0", ".cpsf"}};
  const auto& type = kTypes[in.byte() & 3];
  uint16_t version = in.byte();
  version = static_cast<uint16_t>(version | in.byte() << 8);
  std::vector<std::pair<uint16_t, std::string>> records;
  while (!in.empty() && records.size() < 64) {
    uint16_t id = in.byte();
    id = static_cast<uint16_t>(id | in.byte() << 8);
    size_t length = in.byte();
    length |= static_cast<size_t>(in.byte()) << 8;
    records.emplace_back(id, in.bytes(length));
  }
  const std::string path = velmar_fuzz::scratch_dir() + "roundtrip" + type.second;

  VELMAR_PTAG_FILE file;
  std::memcpy(file.file_type, type.first, 6);
  file.file_version = version;
  file.ptag_count = static_cast<uint32_t>(records.size() + 1);
  const bool written = velmar_fuzz::run([&] {
    for (const auto& [id, bytes] : records) file.datas.push_back(velmar_test::make_ptag_record(id, bytes));
    write_ptag_file(path, file);
  });
  if (!written) {
    // The failure freed every tracked block, the records among them.
    file.datas.clear();
    return 0;
  }
  FUZZ_CHECK(file.datas.empty());

  velmar_fuzz::run([&] {
    velmar_fuzz::require([&] {
      VELMAR_PTAG_FILE back;
      read_ptag_file(path, back, false);
      FUZZ_CHECK(std::memcmp(back.file_type, type.first, 6) == 0);
      FUZZ_CHECK(back.file_version == version);
      FUZZ_CHECK(back.ptag_count == records.size() + 1);
      FUZZ_CHECK(back.datas.size() == records.size());
      for (size_t i = 0; i < records.size(); ++i) {
        FUZZ_CHECK(back.datas[i]->ptag == records[i].first);
        FUZZ_CHECK(std::string(reinterpret_cast<const char*>(back.datas[i]->data), back.datas[i]->size) ==
                   records[i].second);
      }
      free_ptag_list(back.datas);
    });
  });
  return 0;
}
