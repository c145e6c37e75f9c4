// zul_common: zip archives over libzip (reading, and writing for tests and
// the tools that build the bundled data). An entry is served only when it
// reads whole, no larger than its header says, with the CRC the archive
// gives, and no larger than kMaxEntrySize.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <new>
#include <vector>

#include "bytes.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace {

struct Archive {
  zip_t* handle = nullptr;
  ~Archive() {
    if (handle != nullptr) zip_discard(handle);
  }
};

std::string open_archive(const std::string& path, Archive& archive) {
  // Checked first: libzip would wait on a FIFO, and a file past the bound is
  // no firmware archive.
  const std::string problem = FIO_FILE_SYSTEM::check_input(path, ZUL_COMMON_ZIP::kMaxArchiveSize, "zip file");
  if (!problem.empty()) return problem;
  int error = 0;
  archive.handle = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive.handle == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string text = "Fail to open zip file " + path + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
  }
  return std::string();
}

// No firmware comes near kMaxEntrySize; a larger claim is refused before
// anything is read (a few hundred kilobytes of deflated zeros can claim
// hundreds of MB).
constexpr zip_uint64_t kMaxEntrySize = ZUL_COMMON_ZIP::kMaxEntrySize;

std::string crc_error(const ZUL_COMMON_ZIP_FILE& file, const std::string& path, const std::vector<uint8_t>& data,
                      uint32_t stored) {
  const uint32_t computed = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
  char values[64];
  std::snprintf(values, sizeof(values), "its data give 0x%08X, the archive gives 0x%08X", computed, stored);
  return "CRC error in entry " + file.name + " of zip file " + path + ": " + values;
}

std::string read_entry(zip_t* handle, zip_uint64_t index, const std::string& path, ZUL_COMMON_ZIP_FILE& file) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(handle, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return "Fail to read entry " + file.name + " of zip file " + path;
  }
  if (st.size > kMaxEntrySize) {
    return "Entry " + file.name + " of zip file " + path + " is too large: " + std::to_string(st.size) +
           " bytes (at most " + std::to_string(kMaxEntrySize) + ")";
  }
  zip_file_t* entry = zip_fopen_index(handle, index, 0);
  if (entry == nullptr) return "Fail to open entry " + file.name + " of zip file " + path;
  const auto size = static_cast<size_t>(st.size);
  // The size comes from the archive, so it is not trusted with the
  // allocation: a header of a few bytes could claim far more than the data
  // holds. The buffer grows with the data actually read, and the writer
  // refuses anything past the size the header gives. Reading goes on until
  // libzip reports the end of the entry: only that read checks the CRC.
  std::vector<uint8_t> buffer;
  bool failed = false;
  bool crc_failed = false;
  try {
    bytes::writer out(buffer, size);
    std::vector<uint8_t> chunk(std::min<size_t>(size + 1, 64 * 1024));
    for (;;) {
      const zip_int64_t got = zip_fread(entry, chunk.data(), chunk.size());
      if (got == 0) break;
      if (got < 0) {
        crc_failed = zip_error_code_zip(zip_file_get_error(entry)) == ZIP_ER_CRC;
        failed = true;
        break;
      }
      if (!out.put(chunk.data(), static_cast<size_t>(got))) {
        failed = true;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    zip_fclose(entry);
    return "Out of memory reading entry " + file.name + " of zip file " + path;
  }
  zip_fclose(entry);
  if (buffer.size() != size || (failed && !crc_failed)) return "Fail to read entry " + file.name + " of zip file " + path;
  // The whole declared size came through; check the CRC here as well, so that
  // a wrong one is refused with its values whatever libzip's layers check.
  if (crc_failed || ((st.valid & ZIP_STAT_CRC) && crc32_z(0, buffer.data(), buffer.size()) != st.crc)) {
    return crc_error(file, path, buffer, st.crc);
  }
  // One spare zero byte so that text entries can be read as C strings.
  auto* data = new (std::nothrow) uint8_t[size + 1u];
  if (data == nullptr) return "Out of memory reading entry " + file.name + " of zip file " + path;
  bytes::writer(data, size + 1u).put(buffer.data(), size);
  data[size] = 0;
  delete[] file.data;
  file.data = data;
  file.size = static_cast<uint32_t>(size);
  return std::string();
}

}  // namespace

std::string ZUL_COMMON_ZIP::get_files(const std::string& path, std::vector<ZUL_COMMON_ZIP_FILE*>& files) {
  Archive archive;
  std::string error = open_archive(path, archive);
  if (!error.empty()) return error;
  zip_int64_t count = zip_get_num_entries(archive.handle, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.handle, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) return "Fail to read the entry names of zip file " + path;
    std::string entry_name(name);
    if (!entry_name.empty() && entry_name.back() == '/') continue;  // folders carry no data
    auto* file = new ZUL_COMMON_ZIP_FILE(entry_name);
    error = read_entry(archive.handle, static_cast<zip_uint64_t>(i), path, *file);
    if (!error.empty()) {
      delete file;
      return error;
    }
    files.push_back(file);
  }
  return std::string();
}

std::string ZUL_COMMON_ZIP::get_file(const std::string& path, ZUL_COMMON_ZIP_FILE& file) {
  Archive archive;
  std::string error = open_archive(path, archive);
  if (!error.empty()) return error;
  zip_int64_t index = zip_name_locate(archive.handle, file.name.c_str(), 0);
  if (index < 0) return "Fail to find " + file.name + " in zip file " + path;
  return read_entry(archive.handle, static_cast<zip_uint64_t>(index), path, file);
}

void ZUL_COMMON_ZIP::delete_files(std::vector<ZUL_COMMON_ZIP_FILE*>& files) {
  for (auto* file : files) delete file;
  files.clear();
}

std::string ZUL_COMMON_ZIP::write_files(const std::string& path,
                                        const std::vector<std::pair<std::string, std::string>>& entries) {
  if (entries.empty()) {
    // libzip writes no file for an archive without entries; an empty archive
    // is its end-of-central-directory record alone.
    static const char kEmptyArchive[22] = {'P', 'K', 5, 6};
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return "Fail to create zip file " + path;
    bool written = std::fwrite(kEmptyArchive, 1, sizeof(kEmptyArchive), out) == sizeof(kEmptyArchive);
    if (std::fclose(out) != 0 || !written) return "Fail to write zip file " + path;
    return std::string();
  }
  // libzip takes names as C strings: a zero byte would cut a name short.
  for (const auto& entry : entries) {
    if (entry.first.find('\0') != std::string::npos) {
      return "Fail to add an entry to zip file " + path + ": its name holds a zero byte";
    }
  }
  int error = 0;
  zip_t* handle = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (handle == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string text = "Fail to create zip file " + path + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
  }
  // A fixed time stamp (2000-01-01 00:00:00) keeps archives byte-identical between runs.
  const time_t kFixedTime = 946684800;
  for (const auto& [name, bytes] : entries) {
    // The entries outlive zip_close, which is when libzip reads the buffers.
    zip_source_t* source = zip_source_buffer(handle, bytes.data(), bytes.size(), 0);
    zip_int64_t index = source == nullptr ? -1 : zip_file_add(handle, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (source != nullptr) zip_source_free(source);
      std::string text = "Fail to add " + name + " to zip file " + path + ": " + zip_strerror(handle);
      zip_discard(handle);
      return text;
    }
    if (zip_file_set_mtime(handle, static_cast<zip_uint64_t>(index), kFixedTime, 0) != 0 ||
        zip_set_file_compression(handle, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0) {
      std::string text = "Fail to add " + name + " to zip file " + path + ": " + zip_strerror(handle);
      zip_discard(handle);
      return text;
    }
  }
  if (zip_close(handle) != 0) {
    std::string text = "Fail to write zip file " + path + ": " + zip_strerror(handle);
    zip_discard(handle);
    return text;
  }
  return std::string();
}
