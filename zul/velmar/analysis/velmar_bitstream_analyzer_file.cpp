// velmar_bitstream_analyzer_file: the analyser as a tool over files. A file
// is analysed and written out again, either as the annotated text dump of its
// blocks (".dat", or an open stream; for an RBF optionally as a summary that
// stands one comment line in for each CMF, hash block and firmware run) or,
// in repair mode, as the bitstream with its broken hash chains rebuilt
// together with the dump of what is written. Each output replaces its file in
// one step, a repair's two together, so a failed run keeps the old files; an
// output that is the input is refused. The kinds of the blocks, numbered
// as the dump numbers them, are given on their own for a host that shows a
// bitstream another way.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "wux_fio.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::analyzer_detail;

namespace {

bool is_dc_fixed_data(uint32_t type) {
  return type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK;
}

// A C stream over the dump's output, which replaces the file in one step
// when it is finished; dropped unfinished, the old file stays.
class dump_output {
 public:
  explicit dump_output(const std::string& path) : m_path(path) {
    const std::string opened = m_file.open(path);
    VELMAR_CHECK_F(opened.empty(), "%s", opened.c_str());
    m_stream = fio_open_write_stream([this](const void* data, size_t size) { return m_file.write(data, size); },
                                     m_error);
    VELMAR_CHECK_F(m_stream != nullptr, "Fail to open file %s for writing", path.c_str());
  }
  ~dump_output() {
    if (m_stream != nullptr) std::fclose(m_stream);
  }
  dump_output(const dump_output&) = delete;
  dump_output& operator=(const dump_output&) = delete;
  FILE* stream() const { return m_stream; }
  // Fails with the writer's reason when a write on the way was refused.
  void check() const { VELMAR_CHECK_F(m_error.empty(), "%s", m_error.c_str()); }
  // Ends the dump: the stream closed and the file whole on disk, not yet in place.
  void finish() {
    if (m_stream == nullptr) return;
    std::fclose(m_stream);  // flushes into the writer, which keeps any reason
    m_stream = nullptr;
    check();
    const std::string error = m_file.flush();
    VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
  }
  // The finished dump's writer, for a commit together with another output.
  FIO_ATOMIC_FILE& file() { return m_file; }
  // Puts the finished dump in place of the old file.
  void commit() {
    finish();
    const std::string error = m_file.commit();
    VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
  }

 private:
  std::string m_path;
  FIO_ATOMIC_FILE m_file;
  std::string m_error;
  FILE* m_stream = nullptr;
};

// Writes one line and its line feed, or the internal error naming the file.
void write_line(FILE* file, const std::string& path, const std::string& line) {
  VELMAR_CHECK_F(std::fputs(line.c_str(), file) >= 0 && std::fputc('\n', file) != EOF, "Fail to write file %s",
                 path.c_str());
}

// The text dump of a block list, full or as a summary (see analyze_file).
class dump_writer {
 public:
  dump_writer(FILE* file, const std::string& path, uint32_t hash_size, const std::string& family, bool summary,
              uint8_t mode)
      : m_file(file), m_path(path), m_hash_size(hash_size), m_family(family), m_summary(summary), m_mode(mode) {}

  void write(VELMAR_BITSTREAM_BLOCK& block) {
    if (!m_summary) {
      full(block);
      return;
    }
    const uint32_t type = block.type;
    // FIXED data blocks on the data channels extend the firmware run before them.
    if (is_dc_fixed_data(type) && m_run_open) {
      m_run_last = m_number;
      advance(1);
      return;
    }
    end_run();
    if (type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
      const uint32_t blocks = block.size / _4K_SIZE_;
      line(m_mode == 1 ? MEM_DETAIL::stl_raw_sprintf("???????? // CMF { Block #%d => #%d - Routing: CPU }",
                                                     static_cast<int>(m_number),
                                                     static_cast<int>(m_number + blocks - 1))
                       : std::string("???????? // CMF { Routing: CPU }"));
      advance(blocks);
    } else if (type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
               type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
      line(m_mode == 1 ? MEM_DETAIL::stl_raw_sprintf("???????? // Hash Block { Block #%d - Routing: CPU }",
                                                     static_cast<int>(m_number))
                       : std::string("???????? // Hash Block { Routing: CPU }"));
      advance(1);
    } else if (type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK) {
      m_run_open = true;
      m_run_name = VELMAR_COMMON::search_firmware_name(block.data, block.size);
      m_run_first = m_number;
      m_run_last = m_number;
      advance(1);
    } else if (type == VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK || is_dc_fixed_data(type)) {
      // Firmware data on the CPU channel (or data with no FIXED action before
      // it): part of the firmware, never dumped; it has ended the run before
      // it and counts as one block. Its bytes are data, not actions, so no
      // name is looked for in it.
      advance(1);
    } else {
      full(block);
    }
  }

  // Writes the pending firmware run, if it has a name.
  void end_run() {
    if (!m_run_open) return;
    m_run_open = false;
    if (m_run_name.empty()) return;
    line(m_mode == 1 ? MEM_DETAIL::stl_raw_sprintf("???????? // Firmware { Block #%d => #%d - %s }",
                                                   static_cast<int>(m_run_first), static_cast<int>(m_run_last),
                                                   m_run_name.c_str())
                     : MEM_DETAIL::stl_raw_sprintf("???????? // Firmware { %s }", m_run_name.c_str()));
  }

 private:
  void full(VELMAR_BITSTREAM_BLOCK& block) {
    VELMAR_BITSTREAM_FORMAT::debug_bitstream(m_file, block, m_number, m_hash_size, m_family, nullptr, nullptr);
  }
  void line(const std::string& text) { write_line(m_file, m_path, text); }
  void advance(uint32_t blocks) {
    if (m_mode == 1) m_number += blocks;
  }

  FILE* m_file;
  const std::string& m_path;
  uint32_t m_hash_size;
  const std::string& m_family;
  bool m_summary;
  uint8_t m_mode;
  uint32_t m_number = 0;
  bool m_run_open = false;
  std::string m_run_name;
  uint32_t m_run_first = 0;
  uint32_t m_run_last = 0;
};

// Writes the dump of every block to `stream` (which `path` names in errors),
// freeing each block once written; `check` ends the dump at once when a
// write was refused.
void write_dump(FILE* stream, const std::string& path, std::vector<VELMAR_BITSTREAM_BLOCK>& list,
                ZUL_COMMON_XML_ENUM hash, const std::string& family, bool summary, uint8_t summary_mode,
                const std::function<void()>& check) {
  const uint32_t hash_size = hash == ZUL_COMMON_XML_ENUM_SHA_384 ? 48 : 32;
  dump_writer writer(stream, path, hash_size, family, summary, summary_mode);
  for (auto& block : list) {
    writer.write(block);
    release_block(block);
    check();
  }
  writer.end_run();
  list.clear();
}

}  // namespace

void VELMAR_BITSTREAM_ANALYZER::read_file_blocks(const std::string& input, const std::string& family,
                                                 uint32_t thread_count, bool repair, bool quiet,
                                                 std::vector<VELMAR_BITSTREAM_BLOCK>& list, ZUL_COMMON_XML_ENUM& hash,
                                                 std::vector<std::string>* repaired) {
  VELMAR_BITSTREAM_ANALYZER analyzer(input, family, thread_count, repair, true, quiet);
  const uint32_t file_type = analyzer.get_file_type();
  VELMAR_CHECK((file_type & ~15u) == 0, "(file_type & ~15) == 0");
  VELMAR_CHECK((file_type & 15) != 0, "(file_type & 15) != 0");
  analyzer.get_bitstream(list, true);
  hash = analyzer.get_hash();
  if (repaired != nullptr) *repaired = analyzer.m_repairs;
}

void VELMAR_BITSTREAM_ANALYZER::dump_file(const std::string& input, FILE* output, const std::string& family,
                                          uint32_t thread_count, bool quiet, uint8_t summary_mode) {
  VELMAR_CHECK(output != nullptr, "output != nullptr");
  owned_blocks blocks;  // every block not yet written is freed however the call ends
  ZUL_COMMON_XML_ENUM hash = kNoHash;
  read_file_blocks(input, family, thread_count, false, quiet, blocks.list, hash, nullptr);
  const bool summary = summary_mode != 0 && ZUL_COMMON::match_extension(input, {".rbf"});
  write_dump(output, "(the output stream)", blocks.list, hash, family, summary, summary_mode,
             [&] { VELMAR_CHECK_F(!std::ferror(output), "Fail to write the dump of %s", input.c_str()); });
  VELMAR_CHECK_F(std::fflush(output) == 0 && !std::ferror(output), "Fail to write the dump of %s", input.c_str());
}

std::vector<std::string> VELMAR_BITSTREAM_ANALYZER::get_block_kinds(const uint8_t* data, uint32_t size,
                                                                    const std::string& family) {
  owned_blocks blocks;
  {
    VELMAR_BITSTREAM_ANALYZER analyzer(data, size, family, 1, true, false, true, true, false);
    analyzer.get_bitstream(blocks.list, true);
  }
  // The same blocks, in the same order, as the dump walks them.
  std::vector<std::string> kinds;
  for (const VELMAR_BITSTREAM_BLOCK& block : blocks.list) {
    for (uint32_t piece = 0; piece < block.size / _4K_SIZE_; ++piece) {
      kinds.push_back(VELMAR_BITSTREAM_FORMAT::get_block_kind(block.type, piece));
    }
  }
  return kinds;
}

void VELMAR_BITSTREAM_ANALYZER::analyze_file(const std::string& input, const std::string& output,
                                             const std::string& family, uint32_t thread_count, bool repair, bool quiet,
                                             uint8_t summary_mode, std::vector<std::string>* repaired) {
  // An output that is the input under another name (./x, a link) would be
  // replaced while it is the file analysed: refused before any work.
  VELMAR_CHECK_F(!FIO_FILE_SYSTEM::same_file(input, output), "Output file %s and input file %s are the same file",
                 output.c_str(), input.c_str());
  const std::string dump = ZUL_COMMON::match_extension(output, {".rbf"})
                               ? ZUL_COMMON::change_extension(output, ".rbf", ".dat")
                               : ZUL_COMMON::change_extension(output, ".fw", ".dat");
  VELMAR_CHECK_F(!repair || !FIO_FILE_SYSTEM::same_file(input, dump),
                 "Dump file %s of the repaired output and input file %s are the same file", dump.c_str(),
                 input.c_str());
  owned_blocks blocks;  // every block not yet written is freed however the call ends
  ZUL_COMMON_XML_ENUM hash = kNoHash;
  read_file_blocks(input, family, thread_count, repair, quiet, blocks.list, hash, repaired);

  if (ZUL_COMMON::match_extension(output, {".dat"})) {
    VELMAR_CHECK(!repair, "!repair");
    dump_output file(output);
    const bool summary = summary_mode != 0 && ZUL_COMMON::match_extension(input, {".rbf"});
    // A refused write ends the dump at once, with its reason.
    write_dump(file.stream(), output, blocks.list, hash, family, summary, summary_mode, [&] { file.check(); });
    file.commit();
    return;
  }

  VELMAR_CHECK(repair, "repair");
  const bool firmware = ZUL_COMMON::match_extension(input, {".fw"}) != 0;
  std::vector<uint8_t> image;
  for (const auto& block : blocks.list) image.insert(image.end(), block.data, block.data + block.size);
  blocks.clear();
  // A repaired bitstream that is still damaged is not written as one.
  if (!firmware) {
    const std::string verdict = check_bitstream_integrity(image.data(), image.size());
    VELMAR_CHECK_F(verdict.empty(), "%s is still damaged after the repair (%s); %s was not written", input.c_str(),
                   verdict.c_str(), output.c_str());
  }
  // Both outputs are written beside their files and flushed to disk before
  // either is renamed over its file: a write refused to either (a full disk,
  // a file-size limit) leaves both as they were.
  std::string copy_path = output;
  ZUL_COMMON::change_folder_slash(copy_path);
  ZUL_COMMON::create_folder(copy_path);
  FIO_ATOMIC_FILE copy;
  std::string error = copy.open(copy_path);
  if (error.empty()) error = copy.write(image.data(), image.size());
  if (error.empty()) error = copy.flush();
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
  info(false, 0, "%s", "");

  // The dump is of the copy's bytes, analysed again as they are written; a
  // bitstream's were found sound just above, so their digests are not
  // computed a second time.
  if (!quiet) {
    info(false, 0, "Input file   : %s", output.c_str());
    info(false, 0, "   File size : %d KBYTE(s)", static_cast<int>(image.size() / 1024));
    info(false, 0, "   File size : %d Block(s)", static_cast<int>(image.size() / _4K_SIZE_));
    info(false, 0, "%s", "");
  }
  {
    VELMAR_BITSTREAM_ANALYZER analyzer(image.data(), static_cast<uint32_t>(image.size()), family, thread_count,
                                       !firmware, false, true, quiet, false, nullptr, true, !firmware);
    analyzer.get_bitstream(blocks.list, true);
    hash = analyzer.get_hash();
  }
  dump_output dump_out(dump);
  write_dump(dump_out.stream(), dump, blocks.list, hash, family, false, 0, [&] { dump_out.check(); });
  dump_out.finish();

  // Both files are whole on disk; only the renames are left, made as one
  // against a signal. The second can fail after the first only in theory
  // (the folder changed meanwhile): the repaired copy is then in place
  // beside the old dump, and the error names the dump.
  error = FIO_ATOMIC_FILE::commit_together({&copy, &dump_out.file()});
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
}
