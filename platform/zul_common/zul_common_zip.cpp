// zul_common: zip archives over libzip (reading, and writing for tests and
// the tools that build the bundled data).
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "zul_common.h"

namespace {

struct Archive {
  zip_t* handle = nullptr;
  ~Archive() {
    if (handle != nullptr) zip_discard(handle);
  }
};

std::string open_archive(const std::string& path, Archive& archive) {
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

std::string read_entry(zip_t* handle, zip_uint64_t index, const std::string& path, ZUL_COMMON_ZIP_FILE& file) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(handle, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    return "Fail to read entry " + file.name + " of zip file " + path;
  }
  if (st.size > 0xFFFFFFFEull) return "Entry " + file.name + " of zip file " + path + " is too large";
  zip_file_t* entry = zip_fopen_index(handle, index, 0);
  if (entry == nullptr) return "Fail to open entry " + file.name + " of zip file " + path;
  const auto size = static_cast<uint32_t>(st.size);
  // The size comes from the archive, so it is not trusted with the
  // allocation: a header of a few bytes could claim 4 GB. The buffer grows
  // with the data actually read, up to the size the header gives.
  std::vector<uint8_t> buffer;
  bool failed = false;
  try {
    while (!failed && buffer.size() < size) {
      const size_t have = buffer.size();
      const size_t want = std::min<size_t>(size - have, std::max<size_t>(have, 64 * 1024));
      buffer.resize(have + want);
      const zip_int64_t got = zip_fread(entry, buffer.data() + have, want);
      failed = got <= 0;
      buffer.resize(have + (failed ? 0 : static_cast<size_t>(got)));
    }
  } catch (const std::bad_alloc&) {
    zip_fclose(entry);
    return "Out of memory reading entry " + file.name + " of zip file " + path;
  }
  zip_fclose(entry);
  if (failed || buffer.size() != size) return "Fail to read entry " + file.name + " of zip file " + path;
  // One spare zero byte so that text entries can be read as C strings.
  auto* data = new (std::nothrow) uint8_t[size + 1u];
  if (data == nullptr) return "Out of memory reading entry " + file.name + " of zip file " + path;
  if (size != 0) std::memcpy(data, buffer.data(), size);
  data[size] = 0;
  delete[] file.data;
  file.data = data;
  file.size = size;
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
