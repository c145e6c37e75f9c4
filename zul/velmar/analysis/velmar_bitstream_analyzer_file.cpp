// velmar_bitstream_analyzer_file: the analyser as a tool over files. A file
// is analysed and written out again, either as the annotated text dump of its
// blocks (".dat"; for an RBF optionally as a summary that stands one comment
// line in for each CMF, hash block and firmware run) or, in repair mode, as
// the bitstream with its broken hash chains rebuilt, followed by the dump of
// what was written.
#include <cstdio>
#include <memory>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "wux_fio.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::analyzer_detail;

namespace {

bool is_dc_fixed_data(uint32_t type) {
  return type == VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK || type == VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK;
}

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

}  // namespace

void VELMAR_BITSTREAM_ANALYZER::analyze_file(const std::string& input, const std::string& output,
                                             const std::string& family, uint32_t thread_count, bool repair, bool quiet,
                                             uint8_t summary_mode) {
  owned_blocks blocks;  // every block not yet written is freed however the call ends
  ZUL_COMMON_XML_ENUM hash = kNoHash;
  {
    VELMAR_BITSTREAM_ANALYZER analyzer(input, family, thread_count, repair, true, quiet);
    const uint32_t file_type = analyzer.get_file_type();
    VELMAR_CHECK((file_type & ~15u) == 0, "(file_type & ~15) == 0");
    VELMAR_CHECK((file_type & 15) != 0, "(file_type & 15) != 0");
    analyzer.get_bitstream(blocks.list, true);
    hash = analyzer.get_hash();
  }

  if (ZUL_COMMON::match_extension(output, {".dat"})) {
    VELMAR_CHECK(!repair, "!repair");
    FILE* opened = FIO_FILE_SYSTEM::fopen(output, "w");
    VELMAR_CHECK_F(opened != nullptr, "Fail to open file %s for writing", output.c_str());
    std::unique_ptr<FILE, int (*)(FILE*)> file(opened, &std::fclose);
    const uint32_t hash_size = hash == ZUL_COMMON_XML_ENUM_SHA_384 ? 48 : 32;
    const bool summary = summary_mode != 0 && ZUL_COMMON::match_extension(input, {".rbf"});
    dump_writer writer(opened, output, hash_size, family, summary, summary_mode);
    for (auto& block : blocks.list) {
      writer.write(block);
      release_block(block);
    }
    writer.end_run();
    blocks.list.clear();
    VELMAR_CHECK_F(std::fflush(opened) == 0 && !std::ferror(opened), "Fail to write file %s", output.c_str());
    VELMAR_CHECK_F(std::fclose(file.release()) == 0, "Fail to write file %s", output.c_str());
    return;
  }

  VELMAR_CHECK(repair, "repair");
  VELMAR_BITSTREAM_FORMAT::write_rbf(output, blocks.list, false);
  blocks.clear();
  const std::string dump = ZUL_COMMON::match_extension(output, {".rbf"})
                               ? ZUL_COMMON::change_extension(output, ".rbf", ".dat")
                               : ZUL_COMMON::change_extension(output, ".fw", ".dat");
  info(false, 0, "%s", "");
  analyze_file(output, dump, family, thread_count, false, quiet, 0);
}
