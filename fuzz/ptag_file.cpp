// Fuzz target: the PTAG container reader, with the writer behind it. Byte 0
// picks the file's extension (bits 0-1: ".sof", ".pmsf", ".cpsf", ".pof"),
// a legacy read (bit 2) and stand-alone messages (bit 3); the rest is the
// file. A container the reader accepts has exactly the count of records its
// header says, the structure library's whole read agrees with it record for
// record, and the writer gives back the very bytes that were read; a
// container it refuses hands on no record.
#include <string>

#include "fuzz_support.h"
#include "velmar/image/velmar_sof_helper.h"
#include "zul_pof_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  static const char* const kExtensions[] = {".sof", ".pmsf", ".cpsf", ".pof"};
  const std::string extension = kExtensions[flags & 3];
  const bool legacy = (flags & 4) != 0;
  const std::string bytes = in.rest();
  const std::string path = velmar_fuzz::write_scratch("in" + extension, bytes);
  const std::string copy = velmar_fuzz::scratch_dir() + "copy" + extension;

  VELMAR_PTAG_FILE file;
  const bool read = velmar_fuzz::run([&] {
    if (flags & 8) {
      VELMAR_SETTING_MGR::set_standalone_exe(true);
      VELMAR_SETTING_MGR::set_test_assertion(true);  // refusals throw instead of ending the process
    }
    read_ptag_file(path, file, legacy);
    FUZZ_CHECK(!file.datas.empty());
    // A legacy read keeps the terminator last; the writer adds its own.
    if (legacy) {
      FUZZ_CHECK(file.datas.back()->ptag == 8 && file.datas.back()->size == 2);
      VELMAR_POF_PTAG_DATA* terminator = file.datas.back();
      file.datas.pop_back();
      VELMAR_RELEASE(terminator);
    }
    FUZZ_CHECK(uint64_t(file.ptag_count) == uint64_t(file.datas.size()) + 1);
    for (const VELMAR_POF_PTAG_DATA* record : file.datas) FUZZ_CHECK(record->ptag != 0 && record->ptag != 8);
    // A container of a known extension that the library reads is one the
    // structure library reads too, with the same records.
    if ((flags & 3) != 3) {
      zul_pof::container whole;
      std::string error;
      FUZZ_CHECK(zul_pof::parse_container(bytes, whole, error));
      FUZZ_CHECK(whole.records.size() == file.datas.size());
      for (size_t i = 0; i < whole.records.size() && i < file.datas.size(); ++i) {
        FUZZ_CHECK(whole.records[i].first == file.datas[i]->ptag);
        FUZZ_CHECK(whole.records[i].second ==
                   std::string(reinterpret_cast<const char*>(file.datas[i]->data), file.datas[i]->size));
      }
    }
    velmar_fuzz::require([&] { write_ptag_file(copy, file); });
    FUZZ_CHECK(file.datas.empty());
    FUZZ_CHECK(velmar_fuzz::read_file(copy) == bytes);
  });
  if (!read) FUZZ_CHECK(file.datas.empty());
  return 0;
}
