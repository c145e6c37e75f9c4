// velmar_analyse: "velmar analyse", a bitstream's sections (or, with
// --records, its records) as a table or as one JSON document, and "velmar
// check", the integrity verdict. Both read what the analyser's integrity
// check reads (an RBF, a CMF, standard input) and take their answers from
// it: the verdict, one summary per section, the values of the main
// descriptors; the part number comes from the descriptors too.
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar_commands.h"
#include "velmar/core/velmar_data.h"
#include "velmar/api/velmar_mgr.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_pof_container.h"

namespace velmar_tool {

const char* const kAnalyseUsage =
    "Usage: velmar analyse [options] BITSTREAM\n"
    "\n"
    "Prints one row per section of a bitstream (an RBF or a CMF; - reads standard\n"
    "input): its name, type (the CMF type, the certificate name or the descriptor\n"
    "format), offset, size, 4 KB blocks, hash kind, whether it is encrypted and\n"
    "signed, and its verdict (sound, the defect found, or not checked when an\n"
    "earlier section is damaged).\n"
    "\n"
    "SIGNED yes and sound say that each signature chain verifies in itself:\n"
    "every entry signed by the one before it, the final entry over its section.\n"
    "Whether the chain's root is one the device trusts is not checked (the\n"
    "device's fuses decide): velmar check -vv prints each chain's Fuse: line to\n"
    "compare with the device's. An ENGINEERING CERT's root is compared with the\n"
    "root-key hash it carries. A main descriptor whose keyed hash is all zero\n"
    "(never stamped) is accepted without a keyed-hash check.\n"
    "\n"
    "Options:\n"
    "  --records                  one row per record instead (CMF and CERT whole,\n"
    "                             every other section block by block), with the part\n"
    "                             number and the values of the main descriptors; each\n"
    "                             record names the blocks it covers, numbered as velmar\n"
    "                             dump numbers them, and the kind of its first block\n"
    "  --json                     the same as one JSON document\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 sound; 1 damaged (the reason on standard error and in the row\n"
    "of the section); 2 a usage error or a file that cannot be read.\n";

const char* const kCheckUsage =
    "Usage: velmar check [options] BITSTREAM\n"
    "\n"
    "Prints the integrity verdict on a bitstream (an RBF or a CMF; - reads\n"
    "standard input). A design image (SOF, PMSF or CPSF, told by its header) is\n"
    "named as one: velmar create makes its bitstream.\n"
    "\n"
    "It checks every section's descriptors, hash chain and block digests, its\n"
    "signature descriptor and chains, and the CMF section's checksums, CRC and\n"
    "digest. sound says that each signature chain verifies in itself: every\n"
    "entry signed by the one before it, the final entry over its section. It\n"
    "does not say that the chain's root is one the device trusts (its fuses\n"
    "decide): -vv prints each chain's Fuse: line, the root key's fuse text, to\n"
    "compare with the device's. An ENGINEERING CERT's root is compared with the\n"
    "root-key hash it carries. A main descriptor whose keyed hash is all zero\n"
    "(never stamped) is accepted without a keyed-hash check.\n"
    "\n"
    "Options:\n"
    "  --level N                  verdict level handed to the check (default 0)\n"
    "  -q, -v, -vv                only errors / also Info lines / also detail\n"
    "  -h, --help                 print this help and exit\n"
    "\n"
    "Exit codes: 0 sound; 1 the verdict names a defect, or the file is a design\n"
    "image; 2 a usage error or a file that cannot be read (missing, not a regular\n"
    "file, too large).\n";

namespace {

const command kAnalyse{"analyse", kAnalyseUsage};
const command kCheck{"check", kCheckUsage};

constexpr uint32_t kBlockSize = 4096;

// What the analyser tells of one bitstream.
struct analysis {
  std::string name;  // as the user named it ("standard input" for -)
  std::vector<uint8_t> bytes;
  std::string verdict;
  std::vector<VELMAR_SECTION_SUMMARY> sections;
  VELMAR_BITSTREAM_INFO info;
  std::string part;
  std::string family;
  std::vector<std::string> kinds;  // of every 4 KB block, as the dump captions them (--records)
};

std::string display_name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string section_verdict(const VELMAR_SECTION_SUMMARY& s) {
  if (s.checked) return "sound";
  return s.verdict.empty() ? "not checked" : s.verdict;
}

// One record of the bitstream: CMF and CERT sections whole, every other
// section one record per 4 KB block, its first of the section's type. The
// dump numbers the 4 KB blocks of the file from 0, so a record covers the
// blocks from offset / 4 KB on.
struct record_row {
  std::string type;
  uint32_t offset;
  uint32_t size;
  uint32_t first_block() const { return offset / kBlockSize; }
  uint32_t last_block() const { return (offset + size) / kBlockSize - 1; }
};

std::vector<record_row> records_of(const std::vector<VELMAR_SECTION_SUMMARY>& sections) {
  std::vector<record_row> rows;
  for (const VELMAR_SECTION_SUMMARY& s : sections) {
    if (s.name == "CMF" || s.name == "CERT") {
      rows.push_back({s.name, s.offset, s.size});
      continue;
    }
    for (uint32_t at = 0; at < s.size; at += kBlockSize) rows.push_back({at == 0 ? s.name : "DATA", s.offset + at, kBlockSize});
  }
  return rows;
}

// The kind of a record's first block; empty when the blocks are not known.
std::string first_kind(const analysis& a, const record_row& r) {
  return r.first_block() < a.kinds.size() ? a.kinds[r.first_block()] : std::string();
}

void print_table(FILE* out, const analysis& a) {
  // A file in which no section was found is refused on its own line: a
  // heading over no rows would be an answer for a file that has none.
  if (a.sections.empty()) return;
  std::fprintf(out, "%-8s %-18s %-10s %-10s %7s  %-8s %-9s %-6s %s\n", "SECTION", "TYPE", "OFFSET", "SIZE", "BLOCKS",
               "HASH", "ENCRYPTED", "SIGNED", "VERDICT");
  for (const VELMAR_SECTION_SUMMARY& s : a.sections) {
    std::fprintf(out, "%-8s %-18s 0x%08X 0x%08X %7u  %-8s %-9s %-6s %s\n", s.name.c_str(),
                 s.type.empty() ? "-" : s.type.c_str(), s.offset, s.size, s.size / kBlockSize,
                 s.hash.empty() ? "-" : s.hash.c_str(), s.checked ? (s.encrypted ? "yes" : "no") : "-",
                 s.checked ? (s.is_signed ? "yes" : "no") : "-", section_verdict(s).c_str());
  }
}

void print_records(FILE* out, const analysis& a) {
  const std::vector<record_row> rows = records_of(a.sections);
  std::fprintf(out, "velmar analyse: %s holds %zu records\n", a.name.c_str(), rows.size());
  std::fprintf(out, "  part %s, family %s\n", a.part.empty() ? "unknown" : a.part.c_str(), a.family.c_str());
  if (a.info.valid) {
    std::fprintf(out, "  usercode 0x%08X, checksum 0x%08X, programming mode 0x%08X, HPS DAP split mode %u, %s\n",
                 a.info.usercode, a.info.checksum, a.info.prog_mode, a.info.hps_dap_split_mode,
                 a.info.skip_conf_done_check ? "CONF_DONE check skipped" : "CONF_DONE checked");
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const record_row& r = rows[i];
    const std::string blocks = r.last_block() == r.first_block()
                                   ? "block " + std::to_string(r.first_block()) + " (" + first_kind(a, r) + ")"
                                   : "blocks " + std::to_string(r.first_block()) + "-" +
                                         std::to_string(r.last_block()) + " (first: " + first_kind(a, r) + ")";
    std::fprintf(out, "  record %zu: %s, %u bytes at 0x%X, %s\n", i, r.type.c_str(), r.size, r.offset, blocks.c_str());
  }
}

nlohmann::ordered_json json_of(const analysis& a, bool with_records) {
  nlohmann::ordered_json doc;
  doc["file"] = a.name;
  doc["size"] = a.bytes.size();
  doc["part"] = a.part.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(a.part);
  doc["family"] = a.family;
  doc["sound"] = a.verdict.empty();
  doc["verdict"] = a.verdict.empty() ? "sound" : a.verdict;
  if (a.info.valid) {
    doc["usercode"] = a.info.usercode;
    doc["checksum"] = a.info.checksum;
    doc["programming_mode"] = a.info.prog_mode;
    doc["hps_dap_split_mode"] = a.info.hps_dap_split_mode;
    doc["conf_done_check_skipped"] = a.info.skip_conf_done_check;
  }
  nlohmann::ordered_json sections = nlohmann::ordered_json::array();
  for (const VELMAR_SECTION_SUMMARY& s : a.sections) {
    nlohmann::ordered_json row;
    row["name"] = s.name;
    row["type"] = s.type.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.type);
    row["offset"] = s.offset;
    row["size"] = s.size;
    row["blocks"] = s.size / kBlockSize;
    row["hash"] = s.hash.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.hash);
    row["encrypted"] = s.checked ? nlohmann::ordered_json(s.encrypted) : nlohmann::ordered_json(nullptr);
    row["signed"] = s.checked ? nlohmann::ordered_json(s.is_signed) : nlohmann::ordered_json(nullptr);
    row["verdict"] = section_verdict(s);
    sections.push_back(row);
  }
  doc["sections"] = sections;
  if (with_records) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const record_row& r : records_of(a.sections)) {
      const std::string kind = first_kind(a, r);
      records.push_back({{"type", r.type},
                         {"offset", r.offset},
                         {"size", r.size},
                         {"first_block", r.first_block()},
                         {"last_block", r.last_block()},
                         {"first_block_kind", kind.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(kind)}});
    }
    doc["records"] = records;
  }
  return doc;
}

// Reads and analyses the bitstream; nothing when done (a damaged bitstream
// included: its verdict says so), else the exit code of a file that could
// not be read.
std::optional<int> analyse(const command& c, const std::string& path, analysis& a, bool listing) {
  a.name = display_name(path);
  if (auto code = read_input(c, path, kMaxBitstreamSize, "bitstream", a.bytes)) return code;
  a.verdict = VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(a.bytes.data(), a.bytes.size(), &a.sections,
                                                                   &a.info, listing);
  std::string unknown;
  a.family = VELMAR_BITSTREAM_ANALYZER::find_bitstream_family(a.bytes.data(), a.bytes.size(), unknown);
  if (a.bytes.size() >= 2 * kBlockSize && a.bytes.size() % kBlockSize == 0) {
    a.part = VELMAR_BITSTREAM_ANALYZER::get_opn_info(a.bytes.data(), static_cast<uint32_t>(a.bytes.size()));
  }
  return std::nullopt;
}

// The type of design image (SOF, PMSF, CPSF) that the bytes are, told by the
// file type their container starts with, whatever the file's name; empty for
// any other file.
std::string design_image_type(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < zul_pof::kFileTypeSize) return std::string();
  return zul_pof::file_type_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), zul_pof::kFileTypeSize));
}

}  // namespace

int run_analyse(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  bool records = false;
  bool json = false;
  command_line line(kAnalyse, args);
  line.flag("--records", records).flag("--json", json).operands(1, 1, "one bitstream", inputs);
  if (auto code = line.parse()) return *code;

  analysis a;
  if (auto code = analyse(kAnalyse, inputs.front(), a, false)) return *code;
  if (records && a.verdict.empty()) {
    const std::string failed = library_refusal([&] {
      a.kinds = VELMAR_BITSTREAM_ANALYZER::get_block_kinds(a.bytes.data(), static_cast<uint32_t>(a.bytes.size()),
                                                           a.family);
    });
    if (!failed.empty()) return refuse(kAnalyse, a.name + ": " + failed);
  }
  if (json) {
    // A file name need not be UTF-8: bytes that are not become U+FFFD.
    const std::string text = json_of(a, records).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fprintf(answers(), "%s\n", text.c_str());
  } else if (records) {
    // Records are those of a whole walk: a damaged bitstream has none to show.
    if (a.verdict.empty()) print_records(answers(), a);
  } else {
    print_table(answers(), a);
  }
  if (a.verdict.empty()) return kDone;
  return refuse(kAnalyse, a.name + " is damaged: " + a.verdict);
}

int run_check(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  uint32_t level = 0;
  command_line line(kCheck, args);
  line.number("--level", 1000, level).operands(1, 1, "one bitstream", inputs);
  if (auto code = line.parse()) return *code;
  (void)level;  // accepted as before; the check does not use it

  analysis a;
  // With -v, a sound bitstream's sections are listed on the log as well.
  if (auto code = analyse(kCheck, inputs.front(), a, get_log_level() >= log_level::verbose)) return *code;
  if (a.verdict.empty()) {
    std::fprintf(answers(), "velmar check: %s is sound\n", a.name.c_str());
    return kDone;
  }
  // A design image is no damaged bitstream but what a bitstream is made
  // from: the verdict on it as a bitstream (its size, its first block) would
  // not say so.
  const std::string image = design_image_type(a.bytes);
  if (!image.empty()) {
    std::fprintf(answers(), "velmar check: %s is a design image (%s), not a bitstream: velmar create makes its bitstream\n",
                 a.name.c_str(), image.c_str());
    return kRefused;
  }
  std::fprintf(answers(), "velmar check: %s: %s\n", a.name.c_str(), a.verdict.c_str());
  return kRefused;
}

}  // namespace velmar_tool
