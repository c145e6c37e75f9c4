// velmar_bitstream_analyzer: the section walk, section and main descriptors,
// the hash-chain replay of main sections with its repair, signature
// descriptors and the order check of block lists. Every byte of the input is
// read through the byte layer (`bytes::reader` slices and `velmar::byte_cursor`),
// so a malformed bitstream ends in an internal error, never in a read past
// its end.
#include "velmar/analysis/velmar_bitstream_analyzer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer_detail.h"
#include "velmar/bitstream/velmar_cert_layout.h"
#include "velmar/bitstream/velmar_cmf_layout.h"
#include "velmar/core/velmar_main_descriptor_layout.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/signing/velmar_bitstream_signing.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_common.h"
#include "velmar/crypto/velmar_bitstream_readback.h"
#include "velmar/device/velmar_common_dev.h"
#include "velmar/core/velmar_unit.h"
#include "wux_cfg_ini.h"
#include "wux_mem.h"
#include "zul_common.h"

namespace {

using namespace velmar::analyzer_detail;

namespace sdesc = velmar::section_descriptor;
namespace mdesc = velmar::main_descriptor;
namespace sd = velmar::signature_descriptor;
namespace chain = velmar::signature_chain;
namespace cmf_image = velmar::cmf_image;
namespace cert_image = velmar::cert_image;

// retrieve_bitstream_info looks up the byte at the main descriptor's image-type offset here. A
// byte of 9, for example, yields 13. A byte that has no entry yields 0xFFFFFFFF rather than a
// failure.
const std::map<uint32_t, uint32_t> M_PROG_MODE_MAP = {{8, 22}, {9, 13}, {13, 21}, {14, 20}};
// The key is the low two bits of the main descriptor's HPS flags byte. Key 3 has no entry, so
// retrieve_bitstream_info records 0 for it.
const std::map<uint32_t, uint32_t> M_HPS_DAP_SPLIT_MODE_MAP = {{0, 18}, {1, 19}, {2, 20}};

// A name's position here matches its position in both support_formats lists. So main format 1 and
// CMF format 0x10 both name "BK-SDM-Full". descriptor_format_name checks that each list has this
// length.
const std::vector<std::string> SUPPORT_DESCRIPTOR_FORMAT_NAMES = {"BK-SDM-Lite", "BK-SDM-Full", "HD6-REVA",
                                                                  "HD6-REVB", "CP"};
// get_descriptor_info refuses a descriptor whose four name bytes are not among these, compared
// without case.
const std::vector<std::string> SECTION_NAMES = {"CMF", "IO",   "CORE", "PR",   "TEST", "HPIO",
                                                "HPS", "ASIC", "CERT", "DCIO", "FBRC", "DPB"};
// Indexed by the CMF type field, bits 2 to 5 of the descriptor flags word. get_descriptor_info
// refuses the values 4 to 15 before indexing.
const std::vector<std::string> CMF_TYPE_NAMES = {"Unsigned", "Production", "Test", "Production Debug"};

// Chain permission bits and their names, in ascending bit order.
const std::vector<std::pair<uint32_t, const char*>> PERMISSION_NAMES = {
    {0, "SIGN_CODE"},     {1, "SIGN_CORE"},       {2, "SIGN_HPS"},    {3, "SIGN_DEBUG_ENABLE"},
    {4, "SIGN_BKP_DH"},   {16, "SIGN_CERT"},      {17, "SIGN_LICENCE"}, {18, "SIGN_UPGRADE"},
    {19, "SIGN_ENGUP"},   {20, "SIGN_UNLOCK"},    {21, "SIGN_ECIES_CMND"}, {22, "SIGN_ROMEXT"}};

// Family names compared without case and without a "_family" ending.
bool family_is(const std::string& family, const char* name) {
  return ZUL_COMMON::compare_strings(VELMAR_COMMON_DEV::simplify_family_name(family), {name}, false);
}

// These are the only two types that get_bitstream drops on request and that repair_section always
// drops before it rebuilds the chain.
bool is_hash_block_type(uint32_t type) {
  return type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK || type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
}

// The name of a descriptor format word among the supported ones (main
// descriptors and CMF descriptors number them apart; a CMF word is printed
// with 8 digits, a main one with 2); every section of one bitstream must
// carry the same.
const std::string& descriptor_format_name(const std::vector<uint32_t>& support_formats, uint32_t format,
                                          bool cmf_word, std::string& current) {
  VELMAR_CHECK(support_formats.size() == SUPPORT_DESCRIPTOR_FORMAT_NAMES.size(),
               "support_formats.size() == SUPPORT_DESCRIPTOR_FORMAT_NAMES.size()");
  // A format that is not found fails at the check below, so the index is only computed for a found
  // format. For example, CMF word 0x30 sits at position 3 and names "HD6-REVB".
  auto it = std::find(support_formats.begin(), support_formats.end(), format);
  if (cmf_word) {
    VELMAR_CHECK_F(it != support_formats.end(), "Descriptor format 0x%08X is not supported", format);
  } else {
    VELMAR_CHECK_F(it != support_formats.end(), "Descriptor format 0x%02X is not supported", format);
  }
  const size_t index = static_cast<size_t>(it - support_formats.begin());
  VELMAR_CHECK(index < SUPPORT_DESCRIPTOR_FORMAT_NAMES.size(), "index < SUPPORT_DESCRIPTOR_FORMAT_NAMES.size()");
  const std::string& name = SUPPORT_DESCRIPTOR_FORMAT_NAMES[index];
  VELMAR_CHECK(name.size(), "name.size()");
  // The first call fixes `current` (the analyser's m_descriptor_format). A later section whose
  // format names another entry fails here, whether its word came from a main or a CMF descriptor.
  VELMAR_CHECK_F(current.empty() || current == name, "Inconsistent descriptor format, was %s but found %s",
                 current.c_str(), name.c_str());
  current = name;
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

void VELMAR_CERT_INFO::copy(const VELMAR_CERT_INFO* info) {
  VELMAR_CHECK(info != nullptr, "info != nullptr");
  *this = *info;
  // The record is copied first and then refused if it holds more than 8 device identities.
  VELMAR_CHECK(device_identities.size() <= 8, "device_identities.size() <= 8");
}

void VELMAR_CMF_INFO::copy(const VELMAR_CMF_INFO* info) {
  VELMAR_CHECK(info != nullptr, "info != nullptr");
  *this = *info;
}

void VELMAR_FIRMWARE_MFEST_INFO::copy(const VELMAR_FIRMWARE_MFEST_INFO* info) {
  VELMAR_CHECK(info != nullptr, "info != nullptr");
  *this = *info;
}

// ---------------------------------------------------------------------------
// Owners.

VELMAR_BITSTREAM_ANALYZER::owned_blocks::owned_blocks(const owned_blocks& other) { *this = other; }

VELMAR_BITSTREAM_ANALYZER::owned_blocks& VELMAR_BITSTREAM_ANALYZER::owned_blocks::operator=(const owned_blocks& other) {
  // Self-assignment must return early: clear() below would release the very blocks that are about
  // to be read.
  if (this == &other) return *this;
  clear();
  for (const auto& block : other.list) {
    // A new block record is built from each source block's type, data and size, with its pause
    // point and name carried over. This list's previous blocks were already released by clear().
    VELMAR_BITSTREAM_BLOCK copy(block.type, block.data, block.size);
    copy.pause_point = block.pause_point;
    copy.name = block.name;
    list.push_back(copy);
  }
  return *this;
}

void VELMAR_BITSTREAM_ANALYZER::owned_blocks::clear() {
  // Each block goes back through release_block before the records are dropped, so the list never
  // keeps a record whose bytes were freed.
  for (auto& block : list) release_block(block);
  list.clear();
}

VELMAR_BITSTREAM_ANALYZER::standalone_restore::~standalone_restore() {
  // Only an analyser that went through enter_quiet puts the setting back, restoring the value it
  // had before quiet mode changed it.
  if (armed) VELMAR_SETTING_MGR::set_standalone_exe(saved);
}

// ---------------------------------------------------------------------------
// Construction.

VELMAR_BITSTREAM_ANALYZER::VELMAR_BITSTREAM_ANALYZER(const VELMAR_BITSTREAM_ANALYZER& other) = default;
VELMAR_BITSTREAM_ANALYZER& VELMAR_BITSTREAM_ANALYZER::operator=(const VELMAR_BITSTREAM_ANALYZER& other) = default;

void VELMAR_BITSTREAM_ANALYZER::check_family() {
  // Both constructors call this, so an analyser for a family outside this flow fails before any
  // byte is read.
  VELMAR_CHECK(VELMAR_COMMON_DEV::supported_family_base_flow(m_family, "braskel"),
               "VELMAR_COMMON_DEV::supported_family_base_flow(m_family, \"braskel\")");
}

void VELMAR_BITSTREAM_ANALYZER::enter_quiet(bool quiet) {
  // m_standalone keeps the value from before quiet mode. m_restore arms the destructor to restore
  // it, so quiet mode ends with this analyser even when the analysis fails part-way.
  m_standalone = VELMAR_SETTING_MGR::is_standalone_exe();
  m_restore.saved = m_standalone;
  m_restore.armed = true;
  if (quiet) VELMAR_SETTING_MGR::set_standalone_exe(false);
}

VELMAR_BITSTREAM_ANALYZER::VELMAR_BITSTREAM_ANALYZER(const uint8_t* data, uint32_t size, const std::string& family,
                                                     uint32_t thread_count, bool is_bitstream, bool repair,
                                                     bool manifest, bool quiet, bool compact_certificate,
                                                     std::vector<VELMAR_SECTION_SUMMARY>* sections, bool keep_blocks,
                                                     bool digests_sound)
    : m_family(family), m_keep_blocks(keep_blocks), m_digests_sound(digests_sound), m_sections(sections) {
  check_family();
  m_repair = repair;
  // The flag is stored and then must be false, so this in-memory constructor never repairs. Repair
  // is reached only through the path constructor.
  VELMAR_CHECK(!m_repair, "!m_repair");
  enter_quiet(quiet);
  VELMAR_CHECK(data != nullptr, "data != nullptr");
  VELMAR_CHECK(size > 0, "size > 0");
  // A compact certificate is the one input not measured in 4 KB blocks. It must reach the compact
  // minimum, stay below one block, and it skips the section walk.
  if (compact_certificate) {
    VELMAR_CHECK(size >= velmar::compact_cert::min_size && size < _4K_SIZE_,
                 "size >= _COMPACT_CERTIFICATE_SIZE_ && size < _4K_SIZE_");
    analyze_ccert_bitstream(data, size);
    return;
  }
  // Every other input is a whole number of 4 KB blocks. is_bitstream chooses the section walk over
  // the firmware analysis.
  VELMAR_CHECK(size % _4K_SIZE_ == 0, "size % _4K_SIZE_ == 0");
  if (is_bitstream) {
    analyze_bitstream(data, size, thread_count);
  } else {
    analyze_firmware(data, size, manifest);
  }
}

VELMAR_BITSTREAM_ANALYZER::VELMAR_BITSTREAM_ANALYZER(const std::string& path, const std::string& family,
                                                     uint32_t thread_count, bool repair, bool manifest, bool quiet)
    : m_family(family) {
  m_repair = repair;
  // A result of 0 means no extension matched. The checks below treat 2 as ".dat" and 4 as ".fw",
  // that is, the list counted from 1. ".rbf", ".cmf" and ".cert" all go to the section walk.
  const uint32_t extension_index = ZUL_COMMON::match_extension(path, {".rbf", ".dat", ".cmf", ".fw", ".cert"});
  VELMAR_CHECK(extension_index, "extension_index");
  // Unlike the in-memory constructor, this one checks the extension before the family and keeps
  // the repair flag as given.
  check_family();
  enter_quiet(quiet);
  uint32_t size = 0;
  std::string unreadable;
  // A .dat file is converted to raw bytes first; every other kind is read as it is, up to
  // kMaxInputFileSize. Either way the unique_ptr owns the buffer for the whole analysis and frees
  // it when the constructor returns or fails.
  std::unique_ptr<uint8_t[]> data(
      extension_index == 2
          ? ZUL_COMMON::convert_dat_to_rbf(path, size, &unreadable)
          : ZUL_COMMON::zul_open_input_bin_file(path, size, ZUL_COMMON::kMaxInputFileSize, "bitstream file", unreadable));
  // A non-empty `unreadable` holds the reader's own reason, so it is reported before the generic
  // size checks.
  VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
  VELMAR_CHECK(data != nullptr && size > 0 && (size % _4K_SIZE_) == 0,
               "data != NULL && size > 0 && (size % _4K_SIZE_) == 0");
  info(false, 0, "Input file   : %s", path.c_str());
  // The size is a whole number of blocks. A 12288-byte file therefore prints 12 KBYTE(s) and 3
  // Block(s).
  info(false, 0, "   File size : %d KBYTE(s)", static_cast<int>(size / 1024));
  info(false, 0, "   File size : %d Block(s)", static_cast<int>(size / _4K_SIZE_));
  info(false, 0, "%s", "");
  if (extension_index == 4) {
    analyze_firmware(data.get(), size, manifest);
  } else {
    analyze_bitstream(data.get(), size, thread_count);
  }
}

// ---------------------------------------------------------------------------
// Entry points and accessors.

void VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(const uint8_t* data, uint32_t size, const std::string& family,
                                                  uint32_t thread_count, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                  VELMAR_BITSTREAM_INFO& info_out, ZUL_COMMON_XML_ENUM& hash,
                                                  bool keep_hash_blocks, bool quiet,
                                                  std::vector<VELMAR_SECTION_SUMMARY>* sections) {
  // This runs the in-memory constructor as a bitstream walk, with no repair and no
  // compact-certificate path. keep_blocks and digests_sound are left at their declared defaults.
  VELMAR_BITSTREAM_ANALYZER analyzer(data, size, family, thread_count, true, false, true, quiet, false, sections);
  const uint32_t file_type = analyzer.get_file_type();
  // The mask 0xFFFFFFF4 covers every bit except 0, 1 and 3, so only those three file-type bits may
  // be set. The next check requires at least one of them; bit 3 is the one analyze_cert_bitstream
  // sets.
  VELMAR_CHECK((file_type & 0xFFFFFFF4) == 0, "(file_type & 0xFFFFFFF4) == 0");
  VELMAR_CHECK((file_type & 0xB) != 0, "(file_type & 0xB) != 0");
  // The blocks leave the analyser here, before its destructor runs. The caller owns them from then
  // on.
  analyzer.get_bitstream(bitstream, keep_hash_blocks);
  info_out = analyzer.get_bitstream_info();
  hash = analyzer.get_hash();
}

namespace {

// The encryption engine's read-back (crypto/velmar_bitstream_readback.h): the
// memory entry point without the summary, which the engine does not read.
void read_back_for_engine(const uint8_t* data, uint32_t size, const std::string& family, uint32_t thread_count,
                          std::vector<VELMAR_BITSTREAM_BLOCK>& blocks, ZUL_COMMON_XML_ENUM& hash,
                          bool keep_hash_blocks, bool quiet) {
  // The summary is filled by the analysis and then discarded.
  VELMAR_BITSTREAM_INFO info;
  VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(data, size, family, thread_count, blocks, info, hash, keep_hash_blocks,
                                               quiet);
}

// This object is built during static initialisation. It hands read_back_for_engine to the
// read-back registration, which is how the encryption engine reaches this analyser.
const velmar::bitstream_readback_registration s_readback_registration(&read_back_for_engine);

}  // namespace

// Named by the static archive's link options, so that every program linked
// with the archive has this unit, and so the registration above.
extern "C" const int velmar_link_bitstream_readback = 1;

void VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(const std::string& path, const std::string& family,
                                                  uint32_t thread_count, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                  ZUL_COMMON_XML_ENUM& hash, bool keep_hash_blocks, bool quiet,
                                                  uint8_t* file_type_out, VELMAR_CERT_INFO* cert_info) {
  // The path constructor runs with repair off and manifest on, so a .fw file's manifest is
  // analysed too.
  VELMAR_BITSTREAM_ANALYZER analyzer(path, family, thread_count, false, true, quiet);
  const uint32_t file_type = analyzer.get_file_type();
  VELMAR_CHECK((file_type & 0xFFFFFFF4) == 0, "(file_type & 0xFFFFFFF4) == 0");
  VELMAR_CHECK((file_type & 0xB) != 0, "(file_type & 0xB) != 0");
  // Narrowing to uint8_t loses nothing, because the checks above leave only bits 0, 1 and 3.
  if (file_type_out != nullptr) *file_type_out = static_cast<uint8_t>(file_type);
  if (cert_info != nullptr) *cert_info = analyzer.get_cert_info();
  analyzer.get_bitstream(bitstream, keep_hash_blocks);
  hash = analyzer.get_hash();
}

void VELMAR_BITSTREAM_ANALYZER::get_bitstream(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, bool keep_hash_blocks) {
  // The first call empties m_bitstream, so a second call fails here. So does a call on an analyser
  // that kept no blocks.
  VELMAR_CHECK(m_bitstream.list.size(), "m_bitstream.size()");
  // The caller's vector must start empty, so the result holds only this analyser's blocks.
  VELMAR_CHECK(bitstream.size() == 0, "bitstream.size() == 0");
  // Blocks leave the owner one by one, so a failure half-way frees each block once.
  std::vector<VELMAR_BITSTREAM_BLOCK> taken;
  // Swapping into a local first means that if a push fails, m_bitstream already holds nothing, and
  // no block can be released through both lists.
  taken.swap(m_bitstream.list);
  bitstream.reserve(taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    // Hash blocks are released at once unless the caller asked for them; every other block moves
    // to the caller.
    if (keep_hash_blocks || !is_hash_block_type(taken[i].type)) {
      bitstream.push_back(taken[i]);
    } else {
      release_block(taken[i]);
    }
    // Each entry of `taken` forgets its bytes after they change hands. Nothing left in `taken`
    // then points at bytes the caller now owns or that were just released.
    taken[i].data = nullptr;
  }
}

VELMAR_BITSTREAM_INFO VELMAR_BITSTREAM_ANALYZER::get_bitstream_info() const {
  // valid is set on the copy even when no main section filled the record, as in a CMF-only or
  // CERT-only stream. In that case the fields keep the values m_bitstream_info was constructed
  // with.
  VELMAR_BITSTREAM_INFO copy = m_bitstream_info;
  copy.valid = true;
  return copy;
}

// ---------------------------------------------------------------------------
// Section walk.

void VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(const uint8_t* data, uint32_t size, uint32_t thread_count) {
  const bytes::reader whole(data, size);
  uint32_t index = 0;
  // Each turn reads one section at `index` and advances by its size. The size check below keeps
  // every step positive and inside the data, so the loop ends.
  while (index < size) {
    const bytes::reader rest = slice_of(whole, index, size - index, "bitstream");
    const uint32_t magic_num = word_at(rest, 0, "section magic");
    uint32_t version = 0;
    uint32_t section_size = 0;
    uint32_t cmf_version = 0;
    std::string section_type;
    std::string cmf_type;
    // A CMF image keeps its section descriptor at a fixed offset inside the image; other sections
    // start with theirs. get_descriptor_info checks the descriptor magic at the descriptor itself,
    // and the name must agree with the magic that chose the path.
    if (magic_num == velmar::cmf_magic_word) {
      const bytes::reader descriptor = slice_of(rest, cmf_image::section_descriptor_at,
                                                rest.size() - cmf_image::section_descriptor_at, "CMF descriptor");
      get_descriptor_info(descriptor.data(), static_cast<uint32_t>(descriptor.size()), version, section_size,
                          cmf_version, section_type, cmf_type);
      VELMAR_CHECK(section_type == "CMF", "gen_strcmp(section_type.c_str(), \"CMF\") == 0");
    } else if (magic_num == velmar::section_descriptor_magic_word) {
      get_descriptor_info(rest.data(), static_cast<uint32_t>(rest.size()), version, section_size, cmf_version,
                          section_type, cmf_type);
      VELMAR_CHECK(section_type != "CMF", "gen_strcmp(section_type.c_str(), \"CMF\") != 0");
    } else {
      // Any other leading word stops the walk with an internal error.
      VELMAR_FAIL("magic_num == 0x62294895 || magic_num == 0x97566593");
    }
    info(true, 1, "Section");
    info(false, 2, "Version: %d", static_cast<int>(version));
    info(false, 2, "CMF version: 0x%08X", cmf_version);
    info(false, 2, "Size: %d KBYTE(s)", static_cast<int>(section_size / 1024));
    info(true, 2, "Type: %s", section_type.c_str());
    // The name and offset of the current section are kept only for repair_section's report.
    m_section_name = section_type;
    m_section_offset = index;
    // The summary is pushed before the section is walked, so a failing section still appears with
    // checked false. The section walks fill in fields of this last entry.
    if (m_sections != nullptr) {
      VELMAR_SECTION_SUMMARY summary;
      summary.name = section_type;
      summary.type = cmf_type;
      summary.offset = index;
      summary.size = section_size;
      m_sections->push_back(summary);
    }
    // A section that would run past the data (or not advance at all) is
    // refused before it is walked.
    VELMAR_CHECK_F(section_size > 0 && section_size <= size - index,
                   "Section %s at block #%u declares %u bytes, but %u bytes of the bitstream remain from there "
                   "(its size is %u bytes): the bitstream is cut short or the section size is wrong",
                   section_type.c_str(), index / _4K_SIZE_, section_size, size - index, size);
    // Example: in a 12288-byte bitstream, a section at index 8192 that declares 8192 bytes has
    // only 4096 left. The check above fails before this slice is taken.
    const bytes::reader section = slice_of(whole, index, section_size, "section");
    // CMF and CERT sections have walks of their own; every other accepted name is walked as a main
    // section.
    if (section_type == "CMF") {
      analyze_cmf_bitstream(section.data(), section_size);
    } else if (section_type == "CERT") {
      analyze_cert_bitstream(section.data(), section_size);
    } else {
      analyze_main_section(section.data(), section_size, thread_count);
    }
    // This is set only after the section's walk returns, so a failure inside a walk leaves checked
    // false.
    if (m_sections != nullptr) m_sections->back().checked = true;
    index += section_size;
  }
  // Every section fits in the data that remains, so this guards the loop's only exit.
  VELMAR_CHECK(index == size, "index == size");
}

void VELMAR_BITSTREAM_ANALYZER::get_descriptor_info(const uint8_t* data, uint32_t available, uint32_t& version,
                                                    uint32_t& section_size, uint32_t& cmf_version,
                                                    std::string& section_name, std::string& cmf_type_name) {
  // The cursor is bounded by `available`. A descriptor cut short by the end of the data fails on
  // the read that would cross it.
  velmar::byte_cursor descriptor(data, available, "section descriptor");
  VELMAR_CHECK(descriptor.read_u32("magic") == velmar::section_descriptor_magic_word, "magic_num == 0x97566593");
  version = descriptor.read_u32("version");
  section_size = descriptor.read_u32("section size");
  const uint8_t* name = descriptor.take(4, "section name");
  section_name = ZUL_COMMON::get_null_termination_string(name, 4);
  // The list ignores case; the walk picks the CMF and CERT walks by the exact names.
  VELMAR_CHECK(ZUL_COMMON::compare_strings(section_name, SECTION_NAMES, false),
               "ZUL_COMMON::compare_strings(name, { \"CMF\", \"IO\", \"CORE\", \"PR\", \"TEST\", \"HPIO\", \"HPS\", "
               "\"ASIC\", \"CERT\", \"DCIO\", \"FBRC\", \"DPB\" })");
  // An installation may force the size of one kind of section.
  section_size = static_cast<uint32_t>(
      cfg_get_int_value(section_name + "_SECTION_SIZE_OVERWRITE", static_cast<int>(section_size)));
  // seek moves to absolute layout offsets, so the fields after the name are read by their
  // positions, not by the order of the reads before.
  descriptor.seek(sdesc::cmf_version_at, "CMF version");
  cmf_version = descriptor.read_u32("CMF version");
  cmf_type_name.clear();
  if (section_name == "CMF") {
    descriptor.seek(sdesc::flags_at, "CMF type");
    // Example: a flags word of 0x0000000C gives (0xC >> 2) & 0xF = 3, which names "Production
    // Debug". The four-bit field can hold up to 15; the values 4 to 15 are refused.
    const uint32_t cmf_type = (descriptor.read_u32("CMF type") >> 2) & 0xF;
    VELMAR_CHECK_F(cmf_type < 4, "Unknown CMF type %d", static_cast<int>(cmf_type));
    cmf_type_name = CMF_TYPE_NAMES[cmf_type];
  }
}

void VELMAR_BITSTREAM_ANALYZER::retrieve_bitstream_info(const uint8_t* main_descriptor) {
  // The cursor spans one 4 KB block; the caller passes a main section, which is at least two
  // blocks long.
  velmar::byte_cursor descriptor(main_descriptor, _4K_SIZE_, "main descriptor");
  descriptor.seek(mdesc::skip_conf_done_at, "skip CONF_DONE check");
  // Only the lowest bit of this word is the flag.
  const bool skip_conf_done_check = (descriptor.read_u32("skip CONF_DONE check") & 1) != 0;
  descriptor.seek(mdesc::checksum_at, "checksum");
  const uint32_t checksum = descriptor.read_u32("checksum");
  descriptor.seek(mdesc::usercode_at, "usercode");
  const uint32_t usercode = descriptor.read_u32("usercode");
  descriptor.seek(mdesc::hps_flags_at, "HPS DAP split mode");
  const uint32_t dap = descriptor.read_u8("HPS DAP split mode") & 3;
  descriptor.seek(mdesc::image_type_at, "programming mode");
  const uint32_t prog_byte = descriptor.read_u8("programming mode");
  auto prog = M_PROG_MODE_MAP.find(prog_byte);
  // An image-type byte missing from the map is not an error here. It is recorded as 0xFFFFFFFF and
  // must then repeat in every later section.
  const uint32_t prog_mode = prog == M_PROG_MODE_MAP.end() ? 0xFFFFFFFF : prog->second;
  auto split = M_HPS_DAP_SPLIT_MODE_MAP.find(dap);
  const uint32_t hps_dap_split_mode = split == M_HPS_DAP_SPLIT_MODE_MAP.end() ? 0 : split->second;
  // The first main section fills the record. Every later one must carry the same five values,
  // including an unmapped programming mode or DAP split mode.
  if (m_bitstream_info.valid) {
    VELMAR_CHECK(m_bitstream_info.usercode == usercode, "m_bitstream_info.usercode == usercode");
    VELMAR_CHECK(m_bitstream_info.checksum == checksum, "m_bitstream_info.checksum == checksum");
    VELMAR_CHECK(m_bitstream_info.prog_mode == prog_mode, "m_bitstream_info.prog_mode == prog_mode");
    VELMAR_CHECK(m_bitstream_info.hps_dap_split_mode == hps_dap_split_mode,
                 "m_bitstream_info.hps_dap_split_mode == hps_dap_split_mode");
    VELMAR_CHECK(m_bitstream_info.skip_conf_done_check == skip_conf_done_check,
                 "m_bitstream_info.skip_conf_done_check == skip_conf_done_check");
    return;
  }
  m_bitstream_info.usercode = usercode;
  m_bitstream_info.checksum = checksum;
  m_bitstream_info.prog_mode = prog_mode;
  m_bitstream_info.hps_dap_split_mode = hps_dap_split_mode;
  m_bitstream_info.skip_conf_done_check = skip_conf_done_check;
  m_bitstream_info.valid = true;
}

// ---------------------------------------------------------------------------
// Descriptor formats.

void VELMAR_BITSTREAM_ANALYZER::check_main_descriptor_format(uint8_t format) {
  // A format is the top byte of the descriptor flags word. The values 0 to 4 name the five formats
  // in list order.
  static const std::vector<uint32_t> support_formats = {0, 1, 2, 3, 4};
  const std::string& name = descriptor_format_name(support_formats, format, false, m_descriptor_format);
  bool valid = false;
  // The accepted values depend on the family: braskel takes 0 and 1, herondale 2 and 3, and any
  // other family only 4. The name check runs first, so a format that differs from earlier sections
  // reports the inconsistency rather than the family.
  if (family_is(m_family, "braskel")) {
    valid = format < 2;
  } else if (family_is(m_family, "herondale")) {
    valid = format == 2 || format == 3;
  } else {
    valid = format == 4;
  }
  VELMAR_CHECK_F(valid, "Family %s has invalid CMF version of 0x%02X (%s)", m_family.c_str(), format, name.c_str());
  info(false, 4, "Descriptor format: %s", name.c_str());
}

void VELMAR_BITSTREAM_ANALYZER::check_cmf_descriptor_format(uint32_t format) {
  // These are the same five formats in CMF numbering, 0x10 apart. A CMF word of 0x20 and a main
  // byte of 2 both name "HD6-REVA", so they agree across sections.
  static const std::vector<uint32_t> support_formats = {0x00, 0x10, 0x20, 0x30, 0x40};
  const std::string& name = descriptor_format_name(support_formats, format, true, m_descriptor_format);
  bool valid = false;
  if (family_is(m_family, "braskel")) {
    valid = format == 0x00 || format == 0x10;
  } else if (family_is(m_family, "herondale")) {
    valid = format == 0x20 || format == 0x30;
  } else {
    valid = format == 0x40;
  }
  VELMAR_CHECK_F(valid, "Family %s has invalid CMF version of 0x%08X (%s)", m_family.c_str(), format, name.c_str());
  info(false, 4, "Descriptor format: %s", name.c_str());
}

// ---------------------------------------------------------------------------
// Main descriptor.

const uint8_t* VELMAR_BITSTREAM_ANALYZER::verify_main_descriptor(const uint8_t* data, bool has_more, bool& sha384,
                                                                 std::vector<uint32_t>& routings,
                                                                 uint32_t section_size,
                                                                 uint32_t section_hash) {
  // A main section is its main descriptor and signature descriptor, followed by whole 4 KB blocks.
  VELMAR_CHECK(section_size >= (2 * _4K_SIZE_) && (section_size % _4K_SIZE_) == 0 && data != NULL,
               "section_size >= (2 * _4K_SIZE_) && (section_size % _4K_SIZE_) == 0 && data != NULL");
  const bytes::reader section(data, section_size);
  const bytes::reader descriptor = slice_of(section, 0, _4K_SIZE_, "main descriptor");
  info(false, 3, "Main Descriptor ...");
  check_main_descriptor_format(static_cast<uint8_t>(word_at(descriptor, sdesc::flags_at, "format") >> 24));
  // routings must arrive empty, because routes are only appended here.
  VELMAR_CHECK(routings.size() == 0, "routings.size() == 0");
  // Only a hash-mode field of 1 selects SHA-384; the values 0, 2 and 3 all mean SHA-256.
  sha384 = (word_at(descriptor, mdesc::hash_mode_at, "hash mode") & 3) == 1;
  info(false, 4, "SHA type: %d", sha384 ? 384 : 256);

  const uint32_t route_word = word_at(descriptor, mdesc::route_word_at, "routes");
  // With no route word, or no blocks after the descriptors, routings stays empty, and
  // analyze_main_section supplies the first route itself.
  if (has_more && route_word != 0) {
    // Routes are two bits each, lowest first. A route word of 0x0000001E gives 2, 3, 1 and then
    // thirteen 0s. All 16 are taken; analyze_main_section trims them to the blocks present.
    for (uint32_t r = 0; r < 16; ++r) routings.push_back((route_word >> (2 * r)) & 3);
    VELMAR_CHECK_F(routings.front() == FBGEN_BLOCK_ROUTING_TYPE1,
                   "Routing retrieve from main descriptor must start with routing CPU (2), but found %d",
                   static_cast<int>(routings.front()));
  }

  // The section hash is only checked when there are blocks after the descriptors. A stored 0
  // counts as unset and only warns. With m_digests_sound set, the comparison is skipped.
  if (section_size > 2 * _4K_SIZE_) {
    const uint32_t stored = word_at(descriptor, mdesc::section_hash_at, "section hash");
    if (stored == 0) {
      record_message(nullptr, 1, 0,
                     "This bitstream might be generated by older tool which still does not support section hash yet");
    } else if (!m_digests_sound) {
      VELMAR_CHECK_F(stored == section_hash, "Section hash mismatch, expect 0x%08X but found 0x%08X", stored,
                     section_hash);
    }
  }

  // A descriptor never stamped carries no keyed hash to check.
  const bytes::reader keyed = slice_of(descriptor, mdesc::keyed_hash_at, mdesc::keyed_hash_size, "keyed hash");
  bool stamped = false;
  for (size_t i = 0; i < keyed.size(); ++i) stamped = stamped || keyed.data()[i] != 0;
  // In repair mode, a wrong keyed hash or CRC only marks the descriptor for the repair report and
  // the walk goes on. Otherwise it ends the analysis.
  if (stamped && !VELMAR_COMMON::verify_keyed_hash(descriptor.data())) {
    if (m_repair) {
      m_descriptor_stamp_mismatch = true;
      record_message(nullptr, 1, 0, "Detect Keyed Hash mismatched at main descriptor");
    } else {
      VELMAR_FAIL("Main Descriptor is corrupted");
    }
  }

  const uint32_t stored_crc = word_at(descriptor, mdesc::crc_at, "CRC");
  // The CRC is compared whether or not the descriptor carries a keyed hash.
  const uint32_t computed_crc = block_crc(descriptor);
  if (stored_crc != computed_crc) {
    if (m_repair) {
      m_descriptor_stamp_mismatch = true;
      record_message(nullptr, 1, 0, "Detect CRC mismatched at main descriptor");
    } else {
      VELMAR_FAIL_F("Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", stored_crc, computed_crc);
    }
  }
  info(false, 4, "CRC32");
  // The first digest is always sliced as 48 bytes. For SHA-256, verify_hash compares only its
  // first 32. A section of its two descriptors returns no digest.
  return has_more ? slice_of(descriptor, mdesc::first_hash_at, 48, "first hash block digest").data() : nullptr;
}

// ---------------------------------------------------------------------------
// Digests and hash blocks.

void VELMAR_BITSTREAM_ANALYZER::verify_hash(uint8_t kind, const uint8_t* data, const uint8_t* hash_data, uint32_t line,
                                            uint32_t size, bool repairable, const uint8_t* computed) {
  VELMAR_CHECK(data != NULL && hash_data != NULL, "data != NULL && hash_data != NULL");
  // With m_digests_sound set, no digest is compared and no mismatch is counted.
  if (m_digests_sound) return;
  // Kind 0 gives (0 + 2) × 16 = 32 bytes (SHA-256); kind 1 gives 48 bytes (SHA-384).
  const uint32_t digest_size = (uint32_t(kind) + 2) * 16;
  std::unique_ptr<uint8_t[]> sha;
  // A digest computed beforehand is used as it is. Otherwise one is computed here, and the
  // unique_ptr frees it on every exit.
  if (computed == nullptr) {
    sha.reset(ZUL_COMMON::get_block_sha(data, size, digest_size));
    VELMAR_CHECK(sha != nullptr, "sha != NULL");
    computed = sha.get();
  }
  if (std::equal(computed, computed + digest_size, hash_data)) return;
  // Only a repairable digest in repair mode is tolerated. It is counted for the report and marks
  // the section for repair_section, and the walk then goes on as if it had matched.
  if (m_repair && repairable) {
    m_hash_mismatch = true;
    ++m_digest_mismatches;
    record_message(nullptr, 1, 0, "Detect sha/hash mismatched");
    return;
  }
  // Both digests are printed in hex, with the caller's line, for the failure message.
  const std::string recalculated = ZUL_COMMON::convert_byte_array_to_standard_hex_string(computed, digest_size, true);
  const std::string stored = ZUL_COMMON::convert_byte_array_to_standard_hex_string(hash_data, digest_size, true);
  VELMAR_FAIL_F("verify_hash() sha%d mismatch %s [recalculate] vs %s [in file] at line %d",
                static_cast<int>(digest_size * 8), recalculated.c_str(), stored.c_str(), static_cast<int>(line));
}

void VELMAR_BITSTREAM_ANALYZER::verify_hash(bool sha384, const uint8_t* data, std::vector<const uint8_t*>& hashes,
                                            uint32_t line, uint32_t size, bool repairable, const uint8_t* computed) {
  VELMAR_CHECK(hashes.size() != 0, "hashes.size() != 0");
  // The front digest is checked against this block and then removed, whether it matched or was
  // tolerated, so the next call checks the next block's digest.
  verify_hash(sha384 ? 1 : 0, data, hashes.front(), line, size, repairable, computed);
  hashes.erase(hashes.begin());
}

void VELMAR_BITSTREAM_ANALYZER::verify_hash_block(const uint8_t* data, std::vector<const uint8_t*>& hashes,
                                                  std::vector<uint32_t>& routings, bool sha384,
                                                  const uint8_t* computed) {
  // A hash block is verified only when its own digest is the only one pending. The digests it
  // carries then become the whole pending list.
  VELMAR_CHECK(hashes.size() == 1, "hashes.size() == 1");
  VELMAR_CHECK(routings.size() != 0, "routings.size() != 0");
  VELMAR_CHECK_F(routings.front() == FBGEN_BLOCK_ROUTING_TYPE1, "Expect Hash Block routiing to be 2, but found %d ",
                 static_cast<int>(routings.front()));
  // A hash block's digest is never repairable, so a bad one fails even in repair mode.
  verify_hash(sha384, data, hashes, __LINE__, _4K_SIZE_, false, computed);
  routings.erase(routings.begin());
  info(false, 3, "Hash Block ...");

  velmar::byte_cursor block(data, _4K_SIZE_, "hash block");
  const uint32_t action = block.read_u32("action code");
  // Action code 1 marks a hash block. The header that follows gives its size, its digest count and
  // its route count.
  VELMAR_CHECK_F(action == 1, "Expect it is a hash block, but found action %d", static_cast<int>(action));
  const uint32_t temp = block.read_u32("action size");
  const uint32_t hash_count = block.read_u32("hash count");
  const uint32_t routing_count = block.read_u32("routing count");
  VELMAR_CHECK(hash_count != 0 || routing_count != 0, "hash_count != 0 || routing_count != 0");
  if (sha384) {
    // The limits fill one block exactly: 84 × 48 and 126 × 32 both make 4032 bytes of digests. Add
    // 16 header bytes and, for 192 routes, 12 route words (48 bytes), and the total is 4096.
    VELMAR_CHECK(hash_count <= 84, "hash_count <= 84");
  } else {
    VELMAR_CHECK(hash_count <= 126, "hash_count <= 126");
  }
  VELMAR_CHECK(routing_count <= 192, "routing_count <= 192");
  info(false, 4, "Hash count: %d", static_cast<int>(hash_count));
  info(false, 4, "Routing count: %d", static_cast<int>(routing_count));
  VELMAR_CHECK(temp <= _4K_SIZE_, "temp <= _4K_SIZE_");
  const uint32_t digest_size = sha384 ? 48 : 32;
  // The declared size must match exactly. For example, SHA-256 with 10 digests and 20 routes needs
  // 16 + 320 + 2 × 4 = 344 bytes.
  VELMAR_CHECK(temp == (16 + (hash_count * digest_size) + (((routing_count + 15) / 16) * 4)),
               "temp == (16 + (hash_count * (sha384 ? 48 : 32)) + (((routing_count + 15)/16) * 4))");
  // The digests are pointers into the block itself, so the block must stay where it is until they
  // are checked. The walk reads views of the input for that reason.
  for (uint32_t k = 0; k < hash_count; ++k) hashes.push_back(block.take(digest_size, "digest"));
  uint32_t word = 0;
  for (uint32_t r = 0; r < routing_count; ++r) {
    // A new route word is read at every 16th route; routes are taken from the low bits up.
    if (r % 16 == 0) word = block.read_u32("routings");
    routings.push_back((word >> (2 * (r % 16))) & 3);
  }
  // The routes left over (from the descriptor word or an earlier hash block, minus those already
  // used) plus the new ones must not exceed 240.
  VELMAR_CHECK(routings.size() <= 240, "routings.size() <= 240");
}

void VELMAR_BITSTREAM_ANALYZER::set_hash_kind(bool sha384) {
  // The first main section fixes the analyser's hash kind; every later main section must use the
  // same SHA width.
  if (m_hash == kNoHash) {
    m_hash = sha384 ? ZUL_COMMON_XML_ENUM_SHA_384 : ZUL_COMMON_XML_ENUM_SHA_256;
  } else if (sha384) {
    VELMAR_CHECK(m_hash == ZUL_COMMON_XML_ENUM_SHA_384, "m_hash == ZUL_COMMON_XML_ENUM_SHA_384");
  } else {
    VELMAR_CHECK(m_hash == ZUL_COMMON_XML_ENUM_SHA_256, "m_hash == ZUL_COMMON_XML_ENUM_SHA_256");
  }
}

void VELMAR_BITSTREAM_ANALYZER::check_zero_blocks(uint32_t firmware, uint32_t upgrade, uint32_t key,
                                                  uint32_t key_challenge, uint32_t dc01, uint32_t line) {
  // Each caller names the counters that must already be spent at its point in the walk; `line`
  // identifies the caller in the message.
  VELMAR_CHECK_F(firmware == 0 && upgrade == 0 && key == 0 && key_challenge == 0 && dc01 == 0,
                 "check_zero_blocks at line %d: firmware %d, upgrade %d, key %d, key challenge %d, dc01 %d",
                 static_cast<int>(line), static_cast<int>(firmware), static_cast<int>(upgrade), static_cast<int>(key),
                 static_cast<int>(key_challenge), static_cast<int>(dc01));
}

// Every byte is added into a 32-bit total that wraps on overflow. Empty input gives 0, and the
// bytes 0xFF and 0x01 give 0x100.
uint32_t VELMAR_BITSTREAM_ANALYZER::checksum_data(const uint8_t* data, uint32_t length) {
  bytes::reader in(data, length);
  uint32_t sum = 0;
  uint8_t byte = 0;
  while (in.u8(byte)) sum += byte;
  return sum;
}

// ---------------------------------------------------------------------------
// Main section.

namespace {

// Block `index` of a main section, as a block record that points into the
// section (the walk only reads it; nothing frees it).
VELMAR_BITSTREAM_BLOCK section_block_view(const bytes::reader& section, uint32_t index, VELMAR_BISTREAM_BLOCK_TYPE type) {
  // The 64-bit product keeps a large index from wrapping before slice_of checks that the block
  // lies inside the section.
  const uint8_t* block = slice_of(section, uint64_t(index) * _4K_SIZE_, _4K_SIZE_, "block").data();
  // The const_cast only fits the block record. The walk never writes through it, and the view owns
  // nothing, so it must never be released.
  return VELMAR_BITSTREAM_BLOCK(type, _4K_SIZE_, const_cast<uint8_t*>(block), false, "");
}

// A block that owns a tracked copy of a view's bytes. Every byte is copied,
// so the array is not zero-filled first.
VELMAR_BITSTREAM_BLOCK owned_copy(const VELMAR_BITSTREAM_BLOCK& view) {
  // The unique_ptr frees the array if tracking throws. After release(), the block record holds the
  // array.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[view.size]);
  std::memcpy(bytes.get(), view.data, view.size);
  VELMAR_TRACK_ARRAY(bytes.get());
  VELMAR_BITSTREAM_BLOCK block = view;
  block.data = bytes.release();
  return block;
}

// The type of a firmware data block of a FIXED action, by its routing.
VELMAR_BISTREAM_BLOCK_TYPE fixed_data_block_type(uint32_t routing) {
  // The route alone picks the FIFO; any other route ends the walk.
  if (routing == FBGEN_BLOCK_ROUTING_TYPE1) return VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK;
  if (routing == FBGEN_BLOCK_ROUTING_FIFO0) return VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK;
  if (routing == FBGEN_BLOCK_ROUTING_FIFO1) return VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK;
  VELMAR_FAIL_F("Unexpected routing for firmware FIXED data: %d", static_cast<int>(routing));
}

// The type of a data block that the first of `aes_info` governs (a sector
// group, set-up or HPS download action), by the data it carries and its
// routing; the action's count of blocks still to come goes down by one.
VELMAR_BISTREAM_BLOCK_TYPE governed_data_block_type(const uint8_t* block, uint32_t routing,
                                                    std::vector<VELMAR_BITSTREAM_AES_INFO>& aes_info) {
  const bytes::reader words(block, _4K_SIZE_);
  VELMAR_BITSTREAM_AES_INFO& front = aes_info.front();
  // The action must still announce blocks. An entry is erased when its count reaches zero, so a
  // zero count here means a malformed action list.
  VELMAR_CHECK(front.block_count, "aes_info.front().block_count");
  // The first four words only appear in failure messages.
  const uint32_t w0 = word_at(words, 0, "word 0");
  const uint32_t w1 = word_at(words, 4, "word 1");
  const uint32_t w2 = word_at(words, 8, "word 2");
  const uint32_t w3 = word_at(words, 12, "word 3");
  VELMAR_BISTREAM_BLOCK_TYPE type = VELMAR_INVALID_BITSTREAM_BLOCK;
  if (front.data_type == VELMAR_BITSTREAM_CONFIG_DATA) {
    if (routing == FBGEN_BLOCK_ROUTING_FIFO0) {
      type = VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK;
    } else if (routing == FBGEN_BLOCK_ROUTING_FIFO1) {
      type = VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK;
    } else {
      VELMAR_FAIL_F("Unexpected routing for DC01 block for config data: %d (%08X %08X %08X %08X ...)",
                    static_cast<int>(routing), w0, w1, w2, w3);
    }
  } else if (front.data_type == VELMAR_BITSTREAM_SETUP_DATA) {
    // The announcing action is at least 24 bytes (checked when it was read).
    const uint32_t channel = bytes::load_u32(bytes::reader(front.pointer, 24).current() + 12);
    // The route must match that channel: FIFO0 requires channel 0 and FIFO1 requires channel 1.
    if (routing == FBGEN_BLOCK_ROUTING_FIFO0) {
      VELMAR_CHECK(channel == 0, "get_dword(aes_info.front().pointer + 12) == 0");
      type = VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK;
    } else if (routing == FBGEN_BLOCK_ROUTING_FIFO1) {
      VELMAR_CHECK(channel == 1, "get_dword(aes_info.front().pointer + 12) == 1");
      type = VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK;
    } else {
      VELMAR_FAIL_F("Unexpected routing for DC01 block for setup data: %d (%08X %08X %08X %08X ...)",
                    static_cast<int>(routing), w0, w1, w2, w3);
    }
  } else if (front.data_type == VELMAR_BITSTREAM_HPS_DATA) {
    // HPS download data is accepted only on FIFO0.
    VELMAR_CHECK_F(routing == FBGEN_BLOCK_ROUTING_FIFO0,
                   "Unexpected routing for DC01 block for hps data: %d (%08X %08X %08X %08X ...)",
                   static_cast<int>(routing), w0, w1, w2, w3);
    type = VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK;
  } else {
    VELMAR_FAIL_F("Unsupported DC01 data type: %d", static_cast<int>(front.data_type));
  }
  // Example: an action announcing 3 blocks types the next three data blocks and is then erased.
  // The fourth block goes to the next entry, or to the action parser if none remain.
  if (--front.block_count == 0) aes_info.erase(aes_info.begin());
  return type;
}

}  // namespace

// What the replay of a main section's hash chain carries from block to block.
struct VELMAR_BITSTREAM_ANALYZER::main_section_walk {
  uint32_t block_count = 0;  // 4 KB blocks of the section, its two descriptors included
  bool sha384 = false;
  // Before the block loop this is set to the analyser's hash kind. Only the action parser reads
  // it.
  uint32_t digest_size = 32;
  std::vector<uint32_t> routings;      // routes still to come, the next block's first
  std::vector<const uint8_t*> hashes;  // digests still to check, the next block's first
  bool expect_hash_block = true;       // the block after the descriptors is a hash block
  // This is set when a FIXED action is read with one digest pending. It stops that last digest
  // from forcing a hash block, since the firmware data ends the section.
  bool fixed_covers_rest = false;      // a FIXED action's data runs to the section's end
  // The first hash block after the descriptors takes the unhashable type; every later one takes
  // the hashable type.
  VELMAR_BISTREAM_BLOCK_TYPE next_hash_type = VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK;
  // Data blocks that the actions read so far still announce.
  uint32_t firmware = 0;
  uint32_t upgrade = 0;
  uint32_t key = 0;
  uint32_t key_challenge = 0;
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  // Points at analyze_main_section's local digests, so it is valid only during that call.
  const section_digests* digests = nullptr;  // set before the walk starts
};

void VELMAR_BITSTREAM_ANALYZER::analyze_main_section(const uint8_t* data, uint32_t size, uint32_t thread_count) {
  m_file_type |= VELMAR_ANALYZER_FILE_MAIN_SECTION;
  VELMAR_CHECK(size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL,
               "size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL");
  const bytes::reader section(data, size);
  main_section_walk walk;
  walk.block_count = size / _4K_SIZE_;
  section_digests digests;
  // Every block's digest is computed first, on up to thread_count threads. The descriptor check
  // compares the section hash, and each block check may reuse a precomputed digest.
  compute_section_digests(data, size, thread_count, digests);
  walk.digests = &digests;
  // The descriptors are checked before any block: they give the SHA width, the first routes and
  // the first block's digest.
  const uint8_t* first_block_hash = check_main_section_descriptors(data, size, walk);

  // The walk reads each block once, where it lies (its digest and, for an
  // action block, its actions); only the blocks the analyser keeps are
  // copied, at the hand-over.
  std::vector<VELMAR_BITSTREAM_BLOCK> views;
  views.reserve(walk.block_count);
  // Blocks 0 and 1 are always the two descriptors and take no part in the hash chain.
  views.push_back(section_block_view(section, 0, VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK));
  views.push_back(section_block_view(section, 1, VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK));
  if (walk.block_count > 2) {
    VELMAR_CHECK(first_block_hash != NULL, "first_block_hash != NULL");
    // When the descriptor gave no routes, the block after the descriptors gets the CPU route, and
    // its hash block supplies the rest.
    if (walk.routings.empty()) {
      walk.routings.push_back(FBGEN_BLOCK_ROUTING_TYPE1);
    } else if (walk.routings.size() > walk.block_count - 2) {
      walk.routings.resize(walk.block_count - 2);
    }
    walk.hashes = {first_block_hash};
    // set_hash_kind has just set m_hash from this section's SHA width, so this agrees with
    // walk.sha384.
    walk.digest_size = m_hash == ZUL_COMMON_XML_ENUM_SHA_384 ? 48 : 32;
    for (uint32_t i = 2; i < walk.block_count; ++i) {
      // Each block starts as a hashable action-block view; the replay decides its real type.
      VELMAR_BITSTREAM_BLOCK view = section_block_view(section, i, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
      view.set_type(next_main_section_block_type(view.data, i, walk));
      views.push_back(view);
    }
    // Once every block is read, every announced data block must have arrived and every digest and
    // route must be used. Anything left means the chain runs longer than the section.
    check_zero_blocks(walk.firmware, walk.upgrade, walk.key, walk.key_challenge,
                      static_cast<uint32_t>(walk.aes_info.size()), __LINE__);
    VELMAR_CHECK_F(walk.hashes.empty(), "Left %d hash block", static_cast<int>(walk.hashes.size()));
    VELMAR_CHECK_F(walk.routings.empty(), "Left %d routing block", static_cast<int>(walk.routings.size()));
  }
  // This runs for a two-block section too, where views holds only the descriptors.
  finish_main_section(views, thread_count, digests);
}

const uint8_t* VELMAR_BITSTREAM_ANALYZER::check_main_section_descriptors(const uint8_t* data, uint32_t size,
                                                                         main_section_walk& walk) {
  // The repair counters are reset per section, so a report counts only this section's mismatches.
  m_digest_mismatches = 0;
  m_descriptor_stamp_mismatch = false;
  const uint8_t* first_block_hash =
      verify_main_descriptor(data, size > 2 * _4K_SIZE_, walk.sha384, walk.routings, size, walk.digests->section_hash);
  VELMAR_CHECK(walk.routings.size() == 0 || walk.routings.front() == 2,
               "routings.size() == 0 || routings.front() == 2");
  // The first block's signature digest is repairable here. The count of chains found marks the
  // section as signed.
  const uint32_t chains = verify_signature(data, true, false);
  set_hash_kind(walk.sha384);
  // The usercode, checksum and modes must agree with any earlier main section.
  retrieve_bitstream_info(data);
  // These fill the summary entry that the section walk pushed for this section;
  // m_descriptor_format is the name verify_main_descriptor just checked.
  if (m_sections != nullptr && !m_sections->empty()) {
    m_sections->back().type = m_descriptor_format;
    m_sections->back().hash = walk.sha384 ? "SHA-384" : "SHA-256";
    m_sections->back().is_signed = chains != 0;
  }
  return first_block_hash;
}

VELMAR_BISTREAM_BLOCK_TYPE VELMAR_BITSTREAM_ANALYZER::next_main_section_block_type(const uint8_t* block,
                                                                                   uint32_t index,
                                                                                   main_section_walk& walk) {
  // The FIXED action code is looked up once and kept for every later call.
  static const uint32_t FIXED_ACTION = get_category_enum_value("ACTION", "FIXED_ACTION");
  const bytes::reader words(block, _4K_SIZE_);
  const uint32_t N = walk.block_count;
  VELMAR_CHECK(walk.routings.size(), "routings.size()");
  VELMAR_CHECK(walk.hashes.size(), "hashes.size()");
  // A FIXED action is only considered when it is the last pending digest's block and sits on the
  // CPU route. Its fourth word is compared with the number of blocks after it.
  if (walk.hashes.size() == 1 && walk.routings.front() == FBGEN_BLOCK_ROUTING_TYPE1 &&
      word_at(words, 0, "action code") == FIXED_ACTION) {
    // Example: with N = 10 blocks, a FIXED action at index 4 announcing 5 firmware blocks covers
    // blocks 5 to 9, the end of the section. No hash block is then due after it.
    walk.fixed_covers_rest = word_at(words, 12, "firmware block count") == N - index - 1;
  }
  // A block is a hash block if it is the first after the descriptors. Short of the last two
  // blocks, it is also one if it holds the last route, or the last digest with no FIXED data
  // covering the rest.
  const bool is_hash_block =
      walk.expect_hash_block ||
      (index < N - 2 && (walk.routings.size() == 1 || (walk.hashes.size() == 1 && !walk.fixed_covers_rest)));
  // A precomputed digest is used only if it was computed at this section's SHA width; otherwise
  // verify_hash computes one.
  const uint8_t* computed = walk.digests->sha384 == walk.sha384 ? walk.digests->of_block(index) : nullptr;
  if (is_hash_block) {
    walk.expect_hash_block = false;
    // verify_hash_block removes this block's route itself and loads the next digests and routes.
    verify_hash_block(block, walk.hashes, walk.routings, walk.sha384, computed);
    const VELMAR_BISTREAM_BLOCK_TYPE type = walk.next_hash_type;
    walk.next_hash_type = VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
    return type;
  }
  // In repair mode a mismatch is tolerated only for a block that no action claimed as data, that
  // is, an action block. Data blocks and hash blocks must match.
  const bool repairable = walk.firmware == 0 && walk.upgrade == 0 && walk.key == 0 && walk.key_challenge == 0 &&
                          walk.aes_info.empty();
  verify_hash(walk.sha384, block, walk.hashes, __LINE__, _4K_SIZE_, repairable, computed);
  // The block is typed before its route is removed, because the type depends on the route at the
  // front.
  const VELMAR_BISTREAM_BLOCK_TYPE type = main_section_data_block_type(block, walk);
  walk.routings.erase(walk.routings.begin());
  return type;
}

VELMAR_BISTREAM_BLOCK_TYPE VELMAR_BITSTREAM_ANALYZER::main_section_data_block_type(const uint8_t* block,
                                                                                   main_section_walk& walk) {
  // The counters are tried in a fixed order. check_zero_blocks requires every later counter to be
  // zero, so at most one kind of data is pending at a time.
  const uint32_t routing = walk.routings.front();
  const uint32_t dc01 = static_cast<uint32_t>(walk.aes_info.size());
  if (walk.firmware > 0) {
    check_zero_blocks(0, walk.upgrade, walk.key, walk.key_challenge, dc01, __LINE__);
    --walk.firmware;
    return fixed_data_block_type(routing);
  }
  if (walk.upgrade > 0) {
    check_zero_blocks(0, 0, walk.key, walk.key_challenge, dc01, __LINE__);
    VELMAR_CHECK_F(routing == FBGEN_BLOCK_ROUTING_TYPE1, "Unexpected routing for upgrade data: %d",
                   static_cast<int>(routing));
    --walk.upgrade;
    return VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK;
  }
  if (walk.key > 0) {
    check_zero_blocks(0, 0, 0, walk.key_challenge, dc01, __LINE__);
    VELMAR_CHECK_F(routing == FBGEN_BLOCK_ROUTING_TYPE2, "Unexpected routing for key data: %d",
                   static_cast<int>(routing));
    --walk.key;
    return VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK;
  }
  if (walk.key_challenge > 0) {
    check_zero_blocks(0, 0, 0, 0, dc01, __LINE__);
    VELMAR_CHECK_F(routing == FBGEN_BLOCK_ROUTING_FIFO0, "Unexpected routing for key challenge data: %d",
                   static_cast<int>(routing));
    --walk.key_challenge;
    return VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK;
  }
  if (!walk.aes_info.empty()) return governed_data_block_type(block, routing, walk.aes_info);
  VELMAR_CHECK_F(routing == FBGEN_BLOCK_ROUTING_TYPE1, "Unexpected routing for action block: %d",
                 static_cast<int>(routing));
  // Otherwise this is an action block on the CPU route. The action parser reads its actions,
  // appends any digests they carry and sets the counters and aes_info for the data blocks they
  // announce.
  return VELMAR_BITSTREAM_FORMAT::retrieve_next_block_info(block, _4K_SIZE_, walk.hashes, walk.digest_size,
                                                           walk.firmware, walk.upgrade, walk.key, walk.key_challenge,
                                                           walk.aes_info);
}

void VELMAR_BITSTREAM_ANALYZER::finish_main_section(std::vector<VELMAR_BITSTREAM_BLOCK>& views,
                                                    uint32_t thread_count, section_digests& digests) {
  if (m_sections != nullptr && !m_sections->empty()) {
    // A section is marked encrypted if any of its blocks was typed as a keys action block.
    m_sections->back().encrypted = std::any_of(views.begin(), views.end(), [](const VELMAR_BITSTREAM_BLOCK& block) {
      return block.type == VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK;
    });
  }
  // A verdict alone keeps no blocks (and never repairs: repair is a file's).
  if (!m_keep_blocks) return;
  // `blocks` holds the copies until the hand-over; nothing in it points at the input.
  owned_blocks blocks;
  std::vector<VELMAR_BITSTREAM_BLOCK>& list = blocks.list;
  list.reserve(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    // The descriptors, and every block when no copies were made, are copied here.
    uint8_t* copy = nullptr;
    // The copies made while computing digests cover blocks from index 2 on. Swapping one out
    // leaves a null in `digests`, which therefore no longer holds it.
    if (i >= 2 && i - 2 < digests.copies.size()) std::swap(copy, digests.copies[i - 2]);
    if (copy == nullptr) {
      // The descriptors, and any block without a prepared copy, get a new tracked copy of the
      // view's bytes.
      list.push_back(owned_copy(views[i]));
      continue;
    }
    // The prepared copy is tracked only now that a block record holds it.
    VELMAR_TRACK_ARRAY(copy);
    VELMAR_BITSTREAM_BLOCK block = views[i];
    block.data = copy;
    list.push_back(block);
  }
  // m_hash_mismatch is raised only in repair mode, so repair happens only then. It rewrites the
  // copies, never the input.
  if (m_hash_mismatch) repair_section(list, thread_count);
  // Blocks pass to the analyser one by one; each is owned by exactly one list.
  m_bitstream.list.reserve(m_bitstream.list.size() + list.size());
  // Each block is pushed and then nulled in `list`, so `blocks` ends up pointing at nothing that
  // m_bitstream now holds.
  for (auto& block : list) {
    m_bitstream.list.push_back(block);
    block.data = nullptr;
  }
  list.clear();
}

void VELMAR_BITSTREAM_ANALYZER::repair_section(std::vector<VELMAR_BITSTREAM_BLOCK>& section, uint32_t thread_count) {
  record_message(nullptr, 1, 0, "Repair the hash block");
  // The report names the section, its first block, the number of mismatched digests and whether
  // the descriptor's stamp was wrong.
  m_repairs.push_back(MEM_DETAIL::stl_raw_sprintf(
      "section %s at block #%u: %u digest%s did not match%s; hash chain rebuilt, main and signature descriptors "
      "renewed",
      m_section_name.c_str(), m_section_offset / _4K_SIZE_, m_digest_mismatches, m_digest_mismatches == 1 ? "" : "s",
      m_descriptor_stamp_mismatch ? ", the main descriptor's keyed hash or CRC was wrong" : ""));
  std::vector<VELMAR_BITSTREAM_BLOCK> kept;
  kept.reserve(section.size());
  // Hash blocks are released and dropped, and the other blocks keep their order. Each old entry is
  // nulled, so after the swap the old vector points at nothing.
  for (auto& block : section) {
    if (is_hash_block_type(block.type)) {
      release_block(block);
    } else {
      kept.push_back(block);
    }
    block.data = nullptr;
  }
  section.swap(kept);
  // A section of its two descriptors only has no chain to rebuild.
  if (section.size() > 2) {
    // Digests and routes are rebuilt over the blocks after the two descriptors. The route limits
    // 192 and 240 are the same ones verify_hash_block enforces.
    const std::vector<FBGEN_BK_BLOCK_ROUTING> routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(
        section, m_hash, thread_count, 2, 15, _4K_SIZE_, 192, 240, 16, false);
    // The first hash block's digest and the route word are written into block 0, at the offsets
    // verify_main_descriptor reads them from.
    VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(section, m_hash, routes, 0, 2, mdesc::first_hash_at,
                                                                   mdesc::route_word_at);
  }
  // Block 0's CRC is renewed after its hash and route fields change. The signature descriptor is
  // renewed last because its digest covers the finished block 0.
  VELMAR_COMMON::update_block_with_crc(section[0].data, {}, {}, {}, true);
  VELMAR_COMMON::update_signature_block(section[0].data, section[1].data, 0, {});
  // The flag is cleared so the next section starts with no pending repair.
  m_hash_mismatch = false;
}

// ---------------------------------------------------------------------------
// Block order.

uint8_t VELMAR_BITSTREAM_ANALYZER::check_bitstream_sequence(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream) {
  // The result collects file-type bits. The two flags track how far the current section has got:
  // main descriptor seen, then signature descriptor seen.
  uint8_t bitstream_sequence = 0;
  bool is_section_main_descriptor = false;
  bool is_section_signature_descriptor = false;
  for (const auto& block : bitstream) {
    VELMAR_CHECK(block.size >= _4K_SIZE_ && (block.size % _4K_SIZE_) == 0,
                 "block.size >= _4K_SIZE_ && (block.size % _4K_SIZE_) == 0");
    if (block.type == velmar::cert_image_block_type) {
      // A CERT image is one two-block record and is allowed only at the very start.
      VELMAR_CHECK(block.size == (2 * _4K_SIZE_), "block.size == (2 * _4K_SIZE_)");
      VELMAR_CHECK(bitstream_sequence == 0, "bitstream_sequence == 0");
      bitstream_sequence |= VELMAR_ANALYZER_FILE_CERT;
    } else if (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
      // A CMF record spans more than two blocks and is refused once bit 0 or bit 1 is already set.
      VELMAR_CHECK(block.size > (2 * _4K_SIZE_), "block.size > (2 * _4K_SIZE_)");
      VELMAR_CHECK((bitstream_sequence & 1) == 0, "(bitstream_sequence & 1) == 0");
      VELMAR_CHECK((bitstream_sequence & 2) == 0, "(bitstream_sequence & 2) == 0");
      bitstream_sequence |= VELMAR_ANALYZER_FILE_CMF;
    } else {
      // Every other record is a single block of a main section.
      VELMAR_CHECK(block.size == _4K_SIZE_, "block.size == _4K_SIZE_");
      bitstream_sequence |= VELMAR_ANALYZER_FILE_MAIN_SECTION;
      if (block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
        // A main descriptor may start a section only when no section is open yet, or the open one
        // got past its signature descriptor; both cases leave the flags equal.
        VELMAR_CHECK(is_section_main_descriptor == is_section_signature_descriptor,
                     "is_section_main_descriptor == is_section_signature_descriptor");
        is_section_main_descriptor = true;
        is_section_signature_descriptor = false;
      } else if (block.type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) {
        // The signature descriptor must come directly after a main descriptor, because any other
        // block in between has already failed.
        VELMAR_CHECK(is_section_main_descriptor && !is_section_signature_descriptor,
                     "is_section_main_descriptor && !is_section_signature_descriptor");
        is_section_signature_descriptor = true;
      } else {
        // Example: main, signature, data, main, signature passes, while main followed by data
        // fails here.
        VELMAR_CHECK(is_section_main_descriptor && is_section_signature_descriptor,
                     "is_section_main_descriptor && is_section_signature_descriptor");
      }
    }
  }
  return bitstream_sequence;
}

// ---------------------------------------------------------------------------
// Signature descriptor.

std::string VELMAR_BITSTREAM_ANALYZER::get_chain_permission_info(uint32_t permission) {
  // 0xFFFFFFFF means every permission and is shown as "Full".
  if (permission == 0xFFFFFFFF) return "Full";
  std::string text;
  // Names are joined in ascending bit order, so 0x00010003 gives "SIGN_CODE, SIGN_CORE,
  // SIGN_CERT". Bits without a name are ignored, so 0, or only unnamed bits, gives "None".
  for (const auto& [bit, name] : PERMISSION_NAMES) {
    if ((permission & (1u << bit)) == 0) continue;
    text = text.empty() ? std::string(name) : MEM_DETAIL::stl_raw_sprintf("%s, %s", text.c_str(), name);
  }
  return text.empty() ? "None" : text;
}

uint32_t VELMAR_BITSTREAM_ANALYZER::verify_signature(const uint8_t* data, bool repairable, bool engineering) {
  info(true, 3, "Signature Descriptor ...");
  info(false, 4, "SHA384");
  const bytes::reader section(data, 2 * _4K_SIZE_);
  const bytes::reader first_block = slice_of(section, 0, _4K_SIZE_, "first block");
  const bytes::reader signature = slice_of(section, _4K_SIZE_, sd::size, "signature descriptor");
  // Kind 1 is always SHA-384 of the first block, 48 bytes whatever the section's own SHA width. It
  // is compared with the digest in the signature descriptor.
  verify_hash(1, first_block.data(), signature.data() + sd::digest_at, __LINE__, _4K_SIZE_, repairable);

  // One flag per byte of the descriptor: non-zero while the byte is free.
  std::vector<uint8_t> tracking(_4K_SIZE_, 0);
  // Only the chain area starts out free. A chain starting outside it fails the offset check, and
  // two overlapping chains fail the tracking check.
  std::fill(tracking.begin() + sd::chain_area_start, tracking.begin() + sd::chain_area_end, 1);
  const bool braskel = family_is(m_family, "braskel");
  const uint32_t slots = braskel ? sd::braskel_chain_slots : sd::chain_slots;
  uint32_t chains = 0;
  bool root_format_known = false;
  bool multi_root = false;
  std::string fuse_text;
  for (uint32_t c = 0; c < slots; ++c) {
    // Non-braskel slots hold only an offset, so entries stays 0xFFFFFFFF and reaches the chain
    // reader as -1.
    uint32_t entries = 0xFFFFFFFF;
    uint32_t offset = 0;
    if (braskel) {
      entries = word_at(signature, sd::chain_table_at + sd::braskel_chain_slot_size * c, "chain entry count");
      offset = word_at(signature,
                       sd::chain_table_at + sd::braskel_chain_slot_size * c + sd::braskel_chain_offset_in_slot,
                       "chain offset");
    } else {
      offset = word_at(signature, sd::chain_table_at + sd::chain_slot_size * c, "chain offset");
    }
    info(true, 4, "Signature chain #%d (entries: %d, offset: %d)", static_cast<int>(c), static_cast<int>(entries),
         static_cast<int>(offset));
    // A braskel slot is empty only when both its count and its offset are zero; one zero without
    // the other fails.
    if (braskel && (entries == 0 || offset == 0)) {
      VELMAR_CHECK(entries == 0 && offset == 0, "entries == 0 && offset == 0");
      continue;
    }
    if (!braskel && offset == 0) continue;
    ++chains;
    if (braskel) {
      // After the int cast, a count of 0x80000000 or more is negative and fails, as do 0 and 1. A
      // braskel chain needs at least two entries.
      VELMAR_CHECK(int(entries) >= 2, "int(entries) >= 2");
    } else {
      VELMAR_CHECK(int(entries) == -1, "int(entries) == -1");
    }
    VELMAR_CHECK(offset >= sd::chain_area_start && offset < sd::chain_area_end, "offset >= 0x60 && offset < 0xF00");
    const bytes::reader area = slice_of(signature, offset, sd::chain_area_end - offset, "chain");
    // The chain size is measured within the bytes from its offset to the end of the area, so a
    // chain cannot extend past the area.
    const uint32_t chain_size = VELMAR_SIGNATURE_CHAIN::get_chain_size(area.data(), static_cast<uint32_t>(area.size()),
                                                                       static_cast<int32_t>(entries));
    VELMAR_CHECK(chain_size, "chain_size");
    // A 64-bit index keeps offset plus size from wrapping. Each byte may be claimed by one chain
    // only.
    for (uint64_t j = offset; j < uint64_t(offset) + chain_size; ++j) {
      VELMAR_CHECK(j >= sd::chain_area_start && j < sd::chain_area_end, "j >= 0x60 && j < 0xF00");
      VELMAR_CHECK(tracking[j], "tracking[j]");
      tracking[j] = 0;
    }
    const bytes::reader chain = slice_of(signature, offset, chain_size, "chain");
    VELMAR_SIGNATURE_CHAIN zky_reader(chain.data(), chain_size, first_block.data(), true, 5);
    VELMAR_CHECK(zky_reader.check_zky(), "zky_reader.check_zky()");
    const VELMAR_SIGNATURE_CHAIN_INFO* chain_info = zky_reader.get_info();
    // The entry count must equal what the reader found, unless the slot gave no count (-1).
    VELMAR_CHECK(chain_info->entries == entries || entries == DWORD(-1),
                 "zky_reader.get_info()->entries == entries || entries == DWORD(-1)");
    info(true, 5, "Keychain permission: %s", get_chain_permission_info(chain_info->permission).c_str());
    if (!chain_info->cancel_id_string.empty()) {
      info(true, 5, "Keychain can be cancelled by ID: %s", chain_info->cancel_id_string.c_str());
    }
    // Only the public-key hash of the last chain read survives the loop. An engineering
    // certificate is compared against that one.
    fuse_text = chain_info->public_key_hash;
    // The first chain fixes single-root or multi-root, and every later chain must match it. The
    // family then decides which of the two is required.
    if (!root_format_known) {
      root_format_known = true;
      multi_root = chain_info->multi_root;
    } else {
      VELMAR_CHECK(multi_root == chain_info->multi_root, "Detect mix of signle-root and multi-root signing format");
    }
    if (braskel) {
      VELMAR_CHECK_F(!multi_root, "Family %s should not have multi-Root ZKY", m_family.c_str());
    } else {
      VELMAR_CHECK_F(multi_root, "Family %s should have multi-Root ZKY", m_family.c_str());
    }
  }

  info(false, 4, "CRC32");
  const uint32_t stored_crc = word_at(signature, sd::crc_at, "CRC");
  const uint32_t computed_crc = block_crc(signature);
  VELMAR_CHECK_F(stored_crc == computed_crc, "Signature Block CRC mismatch, expect 0x%08X but found 0x%08X",
                 stored_crc, computed_crc);

  // For an engineering certificate with at least one chain, the public-key hash text is split into
  // words and compared with the root-key hash words stored in the first block.
  if (chains > 0 && engineering) {
    const std::vector<std::string> fuses = ZUL_COMMON::split_string(fuse_text, " ");
    VELMAR_CHECK(fuses.size() == 8 || fuses.size() == 12, "fuses.size() == 8 || fuses.size() == 12");
    for (uint32_t f = 0; f < fuses.size(); ++f) {
      VELMAR_CHECK(fuses.at(f).size() == 8, "fuses.at(f).size() == 8");
      bool ok = false;
      const uint32_t value = ZUL_COMMON::convert_string_to_dword("0x" + fuses.at(f), true, ok);
      // Each word of 8 hex digits is read as a dword and must equal the word at root_key_hash_at +
      // 4 × f.
      VELMAR_CHECK(ok && value == word_at(first_block, cert_image::root_key_hash_at + 4 * f, "root key hash"),
                   "Engineering Root Key Hash mismatch.");
    }
  }
  return chains;
}

void VELMAR_BITSTREAM_ANALYZER::get_signature_entry_info(const uint8_t* data, uint32_t size, uint32_t& offset,
                                                         uint32_t& length, uint32_t& data_length,
                                                         uint32_t& signature_length, uint32_t& sha_length,
                                                         uint8_t* tracking, bool is_root_entry, bool is_final_entry,
                                                         bool& multi_root) {
  VELMAR_CHECK(data != nullptr && tracking != nullptr, "data != NULL && tracking != NULL");
  const bytes::reader all(data, size);
  const uint32_t magic = word_at(all, offset + chain::entry_magic_at, "entry magic");
  length = word_at(all, offset + chain::entry_length_at, "entry length");
  data_length = word_at(all, offset + chain::entry_data_length_at, "entry data length");
  signature_length = word_at(all, offset + chain::entry_signature_length_at, "entry signature length");
  sha_length = word_at(all, offset + chain::entry_sha_length_at, "entry SHA length");
  const uint32_t reserve = word_at(all, offset + chain::entry_root_hash_select_at, "entry reserved word");
  // An entry length must be a non-zero multiple of 8 and no more than the chain maximum.
  VELMAR_CHECK_F(length != 0 && (length % 8) == 0 && length <= chain::max_size,
                 "Invalid signature entry length %d (offset %d)", static_cast<int>(length), static_cast<int>(offset));
  // The sum is taken in 64 bits so a huge length cannot wrap below the area's end.
  VELMAR_CHECK(uint64_t(offset) + length <= sd::chain_area_end, "(offset + length) <= 0xF00");
  // The entry must lie in the data the tracking map describes.
  slice_of(all, offset, length, "signature entry");
  // There is one tracking flag per 8-byte unit, indexed k / 8. An entry at offset 0x40 of length
  // 0x30 claims flags 8 to 13, and a flag claimed twice fails.
  for (uint64_t k = offset; k < uint64_t(offset) + length; k += 8) {
    VELMAR_CHECK(tracking[k / 8], "tracking[k/8]");
    tracking[k / 8] = 0;
  }
  VELMAR_CHECK((data_length % 4) == 0, "(data_length % 4) == 0");
  VELMAR_CHECK((signature_length % 4) == 0, "(signature_length % 4) == 0");
  VELMAR_CHECK((sha_length % 4) == 0, "(sha_length % 4) == 0");
  // Header, data, signature and SHA lengths must add up to exactly the entry length. The 64-bit
  // sum stops large fields from wrapping into a match.
  VELMAR_CHECK((chain::entry_header_size + uint64_t(data_length) + signature_length + sha_length) == length,
               "(0x18 + data_length + signature_length + sha_length) == length");
  // The root entry carries key data only. Its magic decides multi_root, and its select word may be
  // 0 to 5.
  if (is_root_entry) {
    VELMAR_CHECK(magic == chain::single_root_entry_magic || magic == chain::multi_root_entry_magic,
                 "root_entry_magic_num == 0x89259036 || root_entry_magic_num == 0x36733624");
    VELMAR_CHECK(data_length > 0 && signature_length == 0 && sha_length == 0,
                 "data_length > 0 && signature_length == 0 && sha_length == 0");
    multi_root = magic == chain::multi_root_entry_magic;
    VELMAR_CHECK(reserve <= 5, "reserve >= 0 && reserve <= 5");
  } else if (is_final_entry) {
    const bool plain = magic == chain::block0_entry_magic && data_length == 0;
    const bool cancelable = magic == chain::cancelable_block0_entry_magic &&
                            data_length == chain::cancelable_block0_data_size &&
                            word_at(all, offset + chain::entry_header_size, "final entry data") ==
                                chain::cancelable_block0_data_magic;
    VELMAR_CHECK(plain || cancelable,
                 "(get_dword(&data[offset]) == 0x15364367 && data_length == 0) || (get_dword(&data[offset]) == "
                 "0x65495853 && get_dword(&data[offset + 0x18]) == 0x71050792 && data_length == 8)");
    VELMAR_CHECK(signature_length > 0 && sha_length == 0, "signature_length > 0 && sha_length == 0");
    VELMAR_CHECK(reserve == 0, "reserve == 0");
  } else {
    // Every middle entry is a public-key entry with both data and a signature.
    VELMAR_CHECK(magic == chain::public_key_entry_magic, "get_dword(&data[offset]) == 0x92540917");
    VELMAR_CHECK(data_length > 0 && signature_length > 0 && sha_length == 0,
                 "data_length > 0 && signature_length > 0 && sha_length == 0");
    VELMAR_CHECK(reserve == 0, "reserve == 0");
  }
  // Only the header is skipped, so the caller continues at the entry's data.
  offset += chain::entry_header_size;
}

// ---------------------------------------------------------------------------
// CERT images.

std::string VELMAR_BITSTREAM_ANALYZER::get_cert_name(uint32_t flag) { return velmar::cert_flag_name(flag); }

void VELMAR_BITSTREAM_ANALYZER::analyze_cert(const uint8_t* data, uint32_t size, const std::string& family,
                                             VELMAR_CERT_INFO& cert_info, bool quiet) {
  // The analyser is built with one thread, as a bitstream walk, with no repair.
  VELMAR_BITSTREAM_ANALYZER analyzer(data, size, family, 1, true, false, true, quiet, false);
  // Only bit 3, the one analyze_cert_bitstream sets, may be present, so the input must be a CERT
  // image alone.
  VELMAR_CHECK(analyzer.get_file_type() == 8, "file_type == 8");
  cert_info = analyzer.get_cert_info();
}

void VELMAR_BITSTREAM_ANALYZER::analyze_cert_bitstream(const uint8_t* data, uint32_t size) {
  // A bitstream may hold one CERT image at most.
  VELMAR_CHECK((m_file_type & 8) == 0, "(m_file_type & 8) == 0");
  m_file_type |= 8;
  VELMAR_CHECK(size == cert_image::size && data != nullptr, "size == (2 * _4K_SIZE_) && data != NULL");
  const bytes::reader image(data, size);
  VELMAR_CHECK(word_at(image, cert_image::magic_at, "CERT magic") == velmar::section_descriptor_magic_word,
               "get_dword(data) == 0x97566593");

  // The version word is stored as reserved_word.
  m_cert_info.reserved_word = word_at(image, cert_image::version_at, "CERT version");
  m_cert_info.flag = word_at(image, cert_image::flags_at, "CERT flags");
  m_cert_info.cert_name = get_cert_name(m_cert_info.flag);
  // A flag with no known name yields an empty name and is refused.
  VELMAR_CHECK_F(!m_cert_info.cert_name.empty(), "Flag 0x%08X is not supported by CERT", m_cert_info.flag);
  const bool debug = m_cert_info.cert_name == "DEBUG";
  const bool engineering = m_cert_info.cert_name == "ENGINEERING";
  const bool unlocking = m_cert_info.cert_name == "UNLOCKING";

  const uint32_t device_id_count = word_at(image, cert_image::device_identity_count_at, "CERT device identity count");
  // A DEBUG certificate carries no device identities; every other kind carries between one and the
  // maximum.
  if (debug) {
    VELMAR_CHECK(device_id_count == 0, "device_id_count == 0");
  } else {
    VELMAR_CHECK(device_id_count > 0 && device_id_count <= cert_image::max_device_identities,
                 "device_id_count > 0 && device_id_count <= 8");
  }
  m_cert_info.device_identities.clear();
  const bytes::reader uid = slice_of(image, cert_image::uid_at, cert_image::uid_size, "CERT UID");
  // The UID is printed from its first 8 bytes, in hex.
  m_cert_info.uid = ZUL_COMMON::convert_byte_array_to_standard_hex_string(uid.data(), 8, true, false);
  for (uint32_t i = 0; i < device_id_count; ++i) {
    const bytes::reader identity =
        slice_of(image, cert_image::device_identities_at + cert_image::device_identity_size * i,
                 cert_image::device_identity_size, "CERT device identity");
    // Each identity is printed from its first 32 bytes, in hex.
    m_cert_info.device_identities.push_back(
        ZUL_COMMON::convert_byte_array_to_standard_hex_string(identity.data(), 32, true, false));
  }

  info(false, 3, "CRC32");
  const bytes::reader descriptor = slice_of(image, 0, _4K_SIZE_, "CERT descriptor");
  const uint32_t stored = word_at(descriptor, cert_image::crc_at, "CERT CRC");
  // The CRC covers the image's first 4 KB block.
  const uint32_t computed = block_crc(descriptor);
  VELMAR_CHECK_F(stored == computed, "CERT Descriptor Block CRC mismatch, expect 0x%08X but found 0x%08X", stored,
                 computed);

  // The signature digest is not repairable here. An engineering certificate also has its root-key
  // hash compared against the last chain's.
  m_cert_info.is_signed = verify_signature(data, false, engineering) != 0;

  const bytes::reader root_key_hash =
      slice_of(image, cert_image::root_key_hash_at, cert_image::root_key_hash_size, "CERT engineering root key hash");
  // All 64 bytes of the root-key hash field count; any non-zero byte marks it set.
  const bool hash_set = std::any_of(root_key_hash.data(), root_key_hash.data() + 64, [](uint8_t b) { return b != 0; });
  if (engineering) {
    // Kept as the format has it: for a CERT image the flag starts from the signing verdict.
    m_cert_info.root_key_hash_present = m_cert_info.is_signed || hash_set;
  } else {
    VELMAR_CHECK_F(!hash_set, "None Engineering CERT [%s] must not have engineering root key hash set",
                   m_cert_info.cert_name.c_str());
  }
  // The challenge field may be filled only in UNLOCKING and DEBUG certificates; for every other
  // kind all 48 bytes must be zero.
  if (!unlocking && !debug) {
    const bytes::reader challenge =
        slice_of(image, cert_image::challenge_at, cert_image::challenge_size, "CERT challenge");
    VELMAR_CHECK(std::all_of(challenge.data(), challenge.data() + 48, [](uint8_t b) { return b == 0; }),
                 "None Unlocking/Debug CERT must not have challenge data set");
  }

  if (m_sections != nullptr && !m_sections->empty()) {
    m_sections->back().type = m_cert_info.cert_name;
    m_sections->back().is_signed = m_cert_info.is_signed;
  }
  // The whole image becomes one record of the CERT block type that check_bitstream_sequence
  // accepts only at the start.
  m_bitstream.list.emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(velmar::cert_image_block_type), data, size);
}
