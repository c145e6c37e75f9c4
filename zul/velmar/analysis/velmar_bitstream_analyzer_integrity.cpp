// velmar_bitstream_analyzer_integrity: the one-line integrity verdict on a
// bitstream (the family its leading sections name, a silent pass and, when
// asked, a listing pass, with a summary per section), and the ordering part
// number a bitstream was built for, read from its main descriptors. Both
// read outside input through the byte layer and never fail on it: the
// verdict, or the empty part number, says what was wrong.
#include <optional>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "velmar/bitstream/velmar_cert_layout.h"
#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/device/velmar_common_firmware.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_dev.h"

using namespace velmar::analyzer_detail;

namespace sdesc = velmar::section_descriptor;
namespace mdesc = velmar::main_descriptor;
namespace cmf_image = velmar::cmf_image;
namespace cert_image = velmar::cert_image;

namespace {

// Puts the print level and the assertion policy back as they were when the
// guard was made, on every way out of a pass (exceptions included).
class integrity_pass_guard {
 public:
  explicit integrity_pass_guard(int32_t level)
      : m_level(VELMAR_SETTING_MGR::set_print_level(level)), m_policy(VELMAR_SETTING_MGR::get_assertion()) {
    VELMAR_SETTING_MGR::set_assertion(false);
  }
  ~integrity_pass_guard() {
    VELMAR_SETTING_MGR::set_assertion(m_policy);
    VELMAR_SETTING_MGR::set_print_level(m_level);
  }
  integrity_pass_guard(const integrity_pass_guard&) = delete;
  integrity_pass_guard& operator=(const integrity_pass_guard&) = delete;

 private:
  int32_t m_level;
  bool m_policy;
};

const std::vector<std::string> MAIN_SECTION_NAMES = {"IO", "CORE", "PR", "TEST", "HPIO", "DCIO", "HPS", "ASIC"};

// The section name of a descriptor: its four name bytes up to the first zero.
std::string descriptor_name(const bytes::reader& whole, uint32_t index) {
  const bytes::reader name = slice_of(whole, uint64_t(index) + sdesc::type_at, sdesc::type_size, "section name");
  std::string text(reinterpret_cast<const char*>(name.data()), sdesc::type_size);
  return text.substr(0, text.find('\0'));
}

// The family of the leading sections, or a verdict text; both empty when the
// sections name no family.
void find_integrity_family(const bytes::reader& whole, std::string& family, std::string& verdict) {
  uint32_t index = 0;
  while (index < whole.size() && family.empty() && verdict.empty()) {
    const int block = static_cast<int>(index / _4K_SIZE_);
    const uint32_t magic = word_at(whole, index, "section magic");
    if (magic == velmar::cmf_magic_word) {
      const uint32_t format = word_at(whole, index + cmf_image::format_at, "CMF descriptor format");
      if (format == 0x00 || format == 0x10) {
        family = "braskel";
      } else if (format == 0x20 || format == 0x30) {
        family = "herondale";
      } else if (format == 0x40) {
        family = "cinderpeak";
      } else {
        verdict = MEM_DETAIL::stl_raw_sprintf("Unrecognized CMF descriptor format 0x%08X", format);
      }
    } else if (magic == velmar::section_descriptor_magic_word) {
      const std::string name = descriptor_name(whole, index);
      if (ZUL_COMMON::compare_strings(name, MAIN_SECTION_NAMES, true)) {
        const uint8_t format =
            static_cast<uint8_t>(word_at(whole, index + sdesc::flags_at, "main descriptor format") >> 24);
        if (format > 2) {
          verdict = MEM_DETAIL::stl_raw_sprintf("Unrecognized main section %s descriptor format 0x%02X", name.c_str(),
                                                format);
        } else {
          family = format == 2 ? "herondale" : "braskel";
        }
      } else if (name == "CERT") {
        const uint32_t section_size = word_at(whole, index + cert_image::size_at, "CERT section size");
        if (section_size != 2 * _4K_SIZE_) {
          verdict = MEM_DETAIL::stl_raw_sprintf("Invalid CERT section size %d Bytes at block #%d",
                                                static_cast<int>(section_size), block);
        }
        index += 2 * _4K_SIZE_;
      } else {
        verdict = MEM_DETAIL::stl_raw_sprintf("Unrecognized section %s at block #%d", name.c_str(), block);
      }
    } else {
      verdict = MEM_DETAIL::stl_raw_sprintf("Unrecognized section magic number 0x%08X at block #%d", magic, block);
    }
  }
}

// The sections after one the walk could not finish, from their descriptors
// alone (name and size), for as long as those can be read and stay inside
// the data.
void list_unwalked_sections(const bytes::reader& whole, uint64_t index, std::vector<VELMAR_SECTION_SUMMARY>& sections) {
  while (index + 16 <= whole.size()) {
    const uint32_t magic = *whole.u32_at(static_cast<size_t>(index));
    uint64_t descriptor = index;
    if (magic == velmar::cmf_magic_word) {
      descriptor += cmf_image::section_descriptor_at;
    } else if (magic != velmar::section_descriptor_magic_word) {
      return;
    }
    const auto size = descriptor + 16 <= whole.size()
                          ? whole.u32_at(static_cast<size_t>(descriptor) + sdesc::size_at)
                          : std::nullopt;
    if (!size || *size == 0 || *size % _4K_SIZE_ != 0 || index + *size > whole.size()) return;
    VELMAR_SECTION_SUMMARY summary;
    summary.name = descriptor_name(whole, static_cast<uint32_t>(descriptor));
    summary.offset = static_cast<uint32_t>(index);
    summary.size = *size;
    sections.push_back(summary);
    index += *size;
  }
}

}  // namespace

std::string VELMAR_BITSTREAM_ANALYZER::find_bitstream_family(const uint8_t* data, uint64_t size, std::string& verdict) {
  verdict.clear();
  std::string family;
  if (data == nullptr || size == 0 || size > 0xFFFFF000ull || size % _4K_SIZE_ != 0) {
    verdict = MEM_DETAIL::stl_raw_sprintf(
        "File size is %llu Bytes; a bitstream is a non-zero multiple of 4 KBytes up to 4294963200 Bytes",
        static_cast<unsigned long long>(size));
    return family;
  }
  find_integrity_family(bytes::reader(data, static_cast<size_t>(size)), family, verdict);
  if (verdict.empty() && family.empty()) family = "braskel";
  return family;
}

std::string VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(const std::string& path, int level) {
  (void)level;  // part of the interface; the check does not use it
  uint32_t size = 0;
  std::string unreadable;
  std::unique_ptr<uint8_t[]> data(
      ZUL_COMMON::zul_open_input_bin_file(path, size, ZUL_COMMON::kMaxInputFileSize, "bitstream file", unreadable));
  if (data == nullptr || size == 0) {
    // The reader's reason for a file that is there (a folder, a FIFO, too
    // large) says more than the bare text, which stays for a missing or empty one.
    if (!unreadable.empty() && FIO_FILE_SYSTEM::exists(path)) return unreadable;
    return MEM_DETAIL::stl_raw_sprintf("Fail to read %s or the file is empty", path.c_str());
  }
  return check_bitstream_integrity(data.get(), size, nullptr, nullptr, true);
}

std::string VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(const uint8_t* data, uint64_t size,
                                                                 std::vector<VELMAR_SECTION_SUMMARY>* sections,
                                                                 VELMAR_BITSTREAM_INFO* info_out, bool listing) {
  if (sections != nullptr) sections->clear();
  if (data == nullptr || size == 0) return "The bitstream is empty";
  if (size > 0xFFFFF000ull) {
    return MEM_DETAIL::stl_raw_sprintf("File size is %llu Bytes, more than the 4294963200 a bitstream may have",
                                       static_cast<unsigned long long>(size));
  }
  if (size % _4K_SIZE_ != 0) {
    return MEM_DETAIL::stl_raw_sprintf("File size is %llu Bytes, which is not multiple of 4 KBytes",
                                       static_cast<unsigned long long>(size));
  }
  const bytes::reader whole(data, static_cast<size_t>(size));
  std::string verdict;
  const std::string family = find_bitstream_family(data, size, verdict);

  // A silent pass, then (when it found nothing) a listing pass under the
  // verdict line. Neither keeps the blocks: both check them where they lie.
  // The listing pass walks bytes the silent pass found sound, so it does not
  // compute their digests again. The digests are computed on the default
  // thread count (one thread per processor); the verdict never depends on it.
  for (int32_t pass = 0; pass < (listing ? 2 : 1) && verdict.empty(); ++pass) {
    integrity_pass_guard guard(pass);
    if (pass == 1) info(true, 1, "Integrity status: OK");
    try {
      VELMAR_BITSTREAM_ANALYZER analyzer(data, static_cast<uint32_t>(size), family, 0, true, false, true, true, false,
                                         pass == 0 ? sections : nullptr, false, pass == 1);
      const uint32_t file_type = analyzer.get_file_type();
      VELMAR_CHECK((file_type & 0xFFFFFFF4) == 0, "(file_type & 0xFFFFFFF4) == 0");
      VELMAR_CHECK((file_type & 0xB) != 0, "(file_type & 0xB) != 0");
      if (info_out != nullptr) *info_out = analyzer.get_bitstream_info();
    } catch (const std::exception& e) {
      verdict = e.what();
    } catch (...) {
      verdict = "Fail to check bitstream integrity";
    }
  }
  // The section the walk stopped in carries the defect; the rest are listed.
  if (sections != nullptr && !verdict.empty() && !sections->empty() && !sections->back().checked) {
    sections->back().verdict = verdict;
    list_unwalked_sections(whole, uint64_t(sections->back().offset) + sections->back().size, *sections);
  }
  return verdict;
}

// ---------------------------------------------------------------------------
// The part number a bitstream was built for.

namespace {

const std::vector<std::string> OPN_MAIN_SECTION_NAMES = {"IO",   "CORE", "PR",   "TEST", "HPIO",
                                                         "DCIO", "HPS",  "ASIC", "FBRC", "DPB"};

// The part of a main descriptor's OPN word: kind 0 holds the enumeration
// value + 1 in bits 0-29, kind 1 a 48-bit hash (bits 0-29 of the word, then
// its bits 46-63); kinds 2 and 3 and the value 0 name none.
std::string opn_of_word(uint64_t word) {
  const uint32_t kind = static_cast<uint32_t>(word >> 30) & 3;
  const uint32_t low = static_cast<uint32_t>(word & 0x3FFFFFFF);
  if (kind == 0) return low == 0 ? std::string() : ZULDEV_MGR::get_opn(low - 1);
  if (kind == 1) return ZULDEV_MGR::get_opn_from_hash(uint64_t(low) | (word >> 46) << 30);
  return std::string();
}

}  // namespace

std::string VELMAR_BITSTREAM_ANALYZER::get_opn_info(const uint8_t* data, uint32_t size) {
  VELMAR_CHECK(data != nullptr && size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0,
               "data != NULL && size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
  const bytes::reader whole(data, size);
  // Reads that would pass the end give up like every other unknown layout.
  auto word = [&](uint64_t offset) { return offset > whole.size() ? std::nullopt : whole.u32_at(offset); };

  bool cmf_found = false;
  uint32_t cmf_offset = 0;
  uint32_t main_sections = 0;
  uint64_t opn_word = 0;
  uint32_t checksum = 0;
  uint64_t index = 0;
  while (index < size) {
    const auto magic = word(index);
    if (!magic) return std::string();
    std::optional<uint32_t> section_size;
    if (*magic == velmar::cmf_magic_word) {
      section_size = word(index + cmf_image::section_size_at);
      if (!cmf_found) cmf_offset = static_cast<uint32_t>(index);
      cmf_found = true;
    } else if (*magic == velmar::section_descriptor_magic_word) {
      section_size = word(index + sdesc::size_at);
    } else {
      return std::string();
    }
    if (!section_size || *section_size < 2 * _4K_SIZE_ || *section_size % _4K_SIZE_ != 0 ||
        index + *section_size > size) {
      return std::string();
    }
    if (*magic == velmar::section_descriptor_magic_word) {
      const std::string name = descriptor_name(whole, static_cast<uint32_t>(index));
      if (ZUL_COMMON::compare_strings(name, OPN_MAIN_SECTION_NAMES, true)) {
        const auto low = word(index + mdesc::opn_word_at);
        const auto high = word(index + mdesc::opn_word_at + 4);
        const auto sum = word(index + mdesc::checksum_at);
        if (!low || !high || !sum) return std::string();
        const uint64_t this_word = uint64_t(*low) | uint64_t(*high) << 32;
        if (main_sections == 0) {
          opn_word = this_word;
          checksum = *sum;
        } else if (this_word != opn_word || *sum != checksum) {
          return std::string();
        }
        ++main_sections;
      } else if (name != "CERT") {
        return std::string();
      }
    }
    index += *section_size;
  }

  if (main_sections > 0) return opn_of_word(opn_word);
  if (!cmf_found || !cfg_is_on("VELMAR_ALLOW_CMF_IN_RBF", false)) return std::string();
  const auto format = word(uint64_t(cmf_offset) + cmf_image::format_at);
  const auto jtagid = word(uint64_t(cmf_offset) + cmf_image::jtag_id_at);
  const auto jtagmask = word(uint64_t(cmf_offset) + cmf_image::jtag_mask_at);
  if (!format || !jtagid || !jtagmask) return std::string();
  std::string family;
  if (*format == 0x00 || *format == 0x10) {
    family = "braskel";
  } else if (*format == 0x20 || *format == 0x30) {
    family = "herondale";
  } else {
    return std::string();
  }
  const std::string device_pcf = VELMAR_COMMON_FIRMWARE::get_device(family, *jtagid, *jtagmask, true, true);
  return device_pcf.empty() ? std::string() : ZULDEV_MGR::get_part_name_from_pcf(device_pcf);
}
