// velmar_family_var1_encryption_setup: the encryption data-info list (which
// kind of data, how long before it was cut into 4 KB blocks) that the
// assembler records while it builds the block lists, the 4 KB data-info
// block that can carry it inside the bitstream, and the decision whether a
// finished bitstream is encrypted, its hand-over to the section encryption
// engine and the rebuilding of the section lists from the engine's output.
//
// The decision reads the description's SETTINGS encryption attributes; three
// configuration variables stand in for them when set, so that a run can be
// asked for encryption without editing the installation's description:
// VELMAR_ENCRYPTION ("ON" or "OFF") for `encryption`,
// VELMAR_ENCRYPTION_KEY_SELECT for `encryption_key_select` and
// VELMAR_ENCRYPTION_UPDATE_RATIO for `encryption_update_ratio`.
//
// The data-info block's layout is in bitstream/velmar_encrypted_section_layout.h.
#include <cstring>

#include "velmar/bitstream/velmar_encrypted_section_layout.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/core/velmar_common.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/core/velmar_tables.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"
#include "zul_options.pb.h"

namespace {

namespace dib = velmar::data_info_block;
constexpr uint32_t MAX_TAG_END = 280;

uint32_t tag_end(const std::string& tag) { return dib::tag_at + ((static_cast<uint32_t>(tag.size()) + 3) & ~3u); }

void write_data_info_crc(uint8_t* block) {
  put_dword(block + dib::crc_at,
            ZUL_COMMON::msb_calculate_crc32(block, 0, dib::crc_at * 8, 0xFFFFFFFF, 0x04C11DB7, true));
}

// The SETTINGS encryption attributes of a run: the description's (or the
// element's defaults without one), each replaced by its configuration
// variable when that is set.
struct encryption_settings {
  std::string mode;
  uint32_t key_select = 0;
  uint32_t update_ratio = 0;
};

uint32_t number_variable(const char* name, uint32_t value) {
  const std::string text = cfg_get_value(name);
  if (text.empty()) return value;
  bool ok = false;
  const uint32_t number = ZUL_COMMON::convert_string_to_dword(text, true, ok);
  VELMAR_CHECK_F(ok, "Configuration variable %s must be a number, but found \"%s\"", name, text.c_str());
  return number;
}

encryption_settings read_encryption_settings(const ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS* description) {
  const ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS defaults(ZUL_COMMON_XML_ENUM_SETTINGS);
  const ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS& settings = description != nullptr ? *description : defaults;
  encryption_settings result;
  result.mode = settings.attribute.encryption;
  const std::string mode = cfg_get_value("VELMAR_ENCRYPTION");
  if (!mode.empty()) {
    VELMAR_CHECK_F(ZUL_COMMON::compare_strings(mode, {"ON", "OFF"}, false),
                   "Configuration variable VELMAR_ENCRYPTION must be ON or OFF, but found \"%s\"", mode.c_str());
    result.mode = mode;
  }
  result.key_select = number_variable("VELMAR_ENCRYPTION_KEY_SELECT", settings.attribute.encryption_key_select);
  result.update_ratio =
      number_variable("VELMAR_ENCRYPTION_UPDATE_RATIO", settings.attribute.encryption_update_ratio);
  return result;
}

}  // namespace

void VELMAR_FAMILY_VAR1::init_encryption_data_info(uint32_t sequence) {
  static const uint32_t COMMENT_ACTION = get_category_enum_value("ACTION", "COMMENT_ACTION");
  VELMAR_CHECK(m_encryption_data_info_pointer == nullptr, "m_encryption_data_info_pointer == nullptr");
  VELMAR_CHECK(m_encryption_data_info_index == 0, "m_encryption_data_info_index == 0");
  if (m_encryption_data_info_tag.empty()) m_encryption_data_info_tag = velmar::encryption_data_info_tag();
  const std::string& name = m_encryption_data_info_tag;
  VELMAR_CHECK(name.size() < 256, "name.size() < 256");
  m_encryption_data_info_pointer = new uint8_t[_4K_SIZE_]();
  VELMAR_TRACK_ARRAY(m_encryption_data_info_pointer);
  put_dword(m_encryption_data_info_pointer + dib::code_at, COMMENT_ACTION);
  put_dword(m_encryption_data_info_pointer + dib::size_at, _4K_SIZE_);
  std::memcpy(m_encryption_data_info_pointer + dib::tag_at, name.data(), name.size());
  m_encryption_data_info_index = tag_end(name);
  VELMAR_CHECK(m_encryption_data_info_index > 0, "m_encryption_data_info_index > 0");
  VELMAR_CHECK(m_encryption_data_info_index <= MAX_TAG_END, "m_encryption_data_info_index <= 280");
  put_dword(m_encryption_data_info_pointer + m_encryption_data_info_index, sequence);
  m_encryption_data_info_index += 4;
  write_data_info_crc(m_encryption_data_info_pointer);
}

void VELMAR_FAMILY_VAR1::add_encryption_data_info_block() {
  VELMAR_CHECK(m_section_bitstream != nullptr, "m_section_bitstream != nullptr");
  init_encryption_data_info(0);
  add_bitstream(_4K_SIZE_, m_encryption_data_info_pointer, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  m_encryption_data_info_insert = static_cast<uint32_t>(m_section_bitstream->size());
}

void VELMAR_FAMILY_VAR1::add_encryption_data_info(uint32_t type, uint32_t size) {
  // The record checks the type and size pair itself.
  m_encryption_data_info.push_back({type, size});
  if (m_encryption_data_info_pointer == nullptr) return;
  VELMAR_CHECK(m_encryption_data_info_index > 0 && m_encryption_data_info_index < _4K_SIZE_,
               "m_encryption_data_info_index > 0 && m_encryption_data_info_index < _4K_SIZE_");
  VELMAR_CHECK((m_encryption_data_info_index % 4) == 0, "(m_encryption_data_info_index % 4) == 0");
  auto code = M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.find(type);
  VELMAR_CHECK(code != M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.end(),
               "M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.find(type) != M_VELMAR_ENCRYPTION_ENUM_TO_BYTE_MAP.end()");
  VELMAR_CHECK(size <= 0xFFFFFF, "size <= 0xFFFFFF");
  put_dword(m_encryption_data_info_pointer + m_encryption_data_info_index, code->second | size << 8);
  write_data_info_crc(m_encryption_data_info_pointer);
  m_encryption_data_info_index += 4;
  if (m_encryption_data_info_index < dib::crc_at) return;

  // Full: a continuation block follows the previous data-info block directly.
  const uint32_t sequence = get_dword(m_encryption_data_info_pointer + tag_end(m_encryption_data_info_tag));
  m_encryption_data_info_pointer = nullptr;
  m_encryption_data_info_index = 0;
  init_encryption_data_info(sequence + 1);
  VELMAR_CHECK(m_section_bitstream != nullptr && m_encryption_data_info_insert <= m_section_bitstream->size(),
               "m_section_bitstream != nullptr && m_encryption_data_info_insert <= m_section_bitstream->size()");
  m_section_bitstream->insert(m_section_bitstream->begin() + m_encryption_data_info_insert,
                              VELMAR_BITSTREAM_BLOCK(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, _4K_SIZE_,
                                                     m_encryption_data_info_pointer, false, ""));
  ++m_encryption_data_info_insert;
}

// ---------------------------------------------------------------------------
// The decision and the hand-over.

namespace {

using SECTION_LISTS = std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>;

// Every block of every section, back to back, for the engine; cmf_size is
// the size of the one CMF block (0 when there is none).
velmar::tracked_ptr<uint8_t[]> join_sections(const SECTION_LISTS& sections, uint32_t& size, uint32_t& cmf_size) {
  uint32_t data_input_size = 0;
  cmf_size = 0;
  for (const std::vector<VELMAR_BITSTREAM_BLOCK>* bitstream : sections) {
    VELMAR_CHECK(bitstream != nullptr, "bitstream != nullptr");
    VELMAR_CHECK(bitstream->size(), "bitstream->size()");
    for (const VELMAR_BITSTREAM_BLOCK& block : *bitstream) {
      VELMAR_CHECK(block.data != nullptr, "block.data != nullptr");
      if (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
        VELMAR_CHECK(cmf_size == 0, "cmf_size == 0");
        cmf_size = block.size;
      }
      data_input_size += block.size;
    }
  }
  auto input_owner = velmar::make_tracked_array<uint8_t>(data_input_size == 0 ? 1 : data_input_size);
  uint8_t* input = input_owner.get();
  size = 0;
  for (const std::vector<VELMAR_BITSTREAM_BLOCK>* bitstream : sections) {
    for (const VELMAR_BITSTREAM_BLOCK& block : *bitstream) {
      std::memcpy(input + size, block.data, block.size);
      size += block.size;
    }
  }
  VELMAR_CHECK(size == data_input_size, "size == data_input_size");
  return input_owner;
}

// Frees the sections and makes them again from the engine's blocks: a new
// section starts at the CMF block and at each main descriptor.
void replace_sections(SECTION_LISTS& sections, std::vector<VELMAR_BITSTREAM_BLOCK>& new_bitstream, uint32_t cmf_size) {
  const uint32_t section_size = static_cast<uint32_t>(sections.size());
  while (!sections.empty()) {
    std::vector<VELMAR_BITSTREAM_BLOCK>* bitstream = sections.back();
    sections.pop_back();
    for (VELMAR_BITSTREAM_BLOCK& block : *bitstream) VELMAR_RELEASE_ARRAY(block.data);
    VELMAR_RELEASE(bitstream);
  }
  bool cmf_seen = false;
  for (VELMAR_BITSTREAM_BLOCK& block : new_bitstream) {
    if (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
      VELMAR_CHECK(!cmf_seen, "size == 0");
      VELMAR_CHECK(cmf_size > 0 && block.size == cmf_size, "cmf_size > 0 && new_bitstream.front().size == cmf_size");
      cmf_seen = true;
    } else {
      VELMAR_CHECK(block.size == _4K_SIZE_,
                   "new_bitstream.front().type == VELMAR_CPU_BISTREAM_CMF_BLOCK || new_bitstream.front().size == "
                   "_4K_SIZE_");
    }
    if (block.type == VELMAR_CPU_BISTREAM_CMF_BLOCK || block.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK ||
        sections.empty()) {
      auto* section = new std::vector<VELMAR_BITSTREAM_BLOCK>();
      VELMAR_TRACK(section);
      sections.push_back(section);
    }
    sections.back()->push_back(block);
  }
  VELMAR_CHECK(section_size == static_cast<uint32_t>(sections.size()), "section_size == DWORD(bitstreams.size())");
}

}  // namespace

void VELMAR_FAMILY_VAR1::setup_section_encryption(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                                                  std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>& sections,
                                                  bool firmware_mode) {
  VELMAR_CHECK(fbgen != nullptr, "fbgen != nullptr");
  ENCRYPTION_REQUEST request;
  const bool encrypt = decide_section_encryption(fbgen, firmware_mode, request);
  if (encrypt) encrypt_sections(sections, request);
  if (m_zulio_sof_reader != nullptr) {
    m_zulio_sof_reader->get_device_info()->byte_values["bitstream_encryption"] = encrypt ? 1 : 0;
  }
}

bool VELMAR_FAMILY_VAR1::decide_section_encryption(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen, bool firmware_mode,
                                                   ENCRYPTION_REQUEST& request) {
  if (firmware_mode) return false;
  const encryption_settings settings =
      read_encryption_settings(fbgen->settings.empty() ? nullptr : fbgen->settings.front());
  if (ZUL_COMMON::compare_strings(settings.mode, {"ON", "OFF"}, false)) {
    request.key_select = settings.key_select;
    request.update_ratio = settings.update_ratio;
    request.cnoc_scrambling = 0;
    return ZUL_COMMON::compare_string(settings.mode, "ON", false);
  }
  const PB::OPTIONS* option = lookup_option_data();
  if (option == nullptr) return false;
  VELMAR_CHECK(option->has_device(), "option->has_device()");
  const auto& device = option->device();
  if (!device.has_sdm() || !device.sdm().has_encryption() || !device.sdm().encryption()) return false;
  VELMAR_CHECK(device.sdm().has_encryption_key_select(), "device.sdm().has_encryption_key_select()");
  VELMAR_CHECK(device.sdm().has_encryption_update_ratio(), "device.sdm().has_encryption_update_ratio()");
  const uint32_t key_select = device.sdm().encryption_key_select();
  VELMAR_CHECK_F(key_select <= 3, "Key Select %d is not supported", key_select);
  request.key_select = key_select + 1;
  request.update_ratio = device.sdm().encryption_update_ratio();
  request.cnoc_scrambling = device.sdm().has_cnoc_scrambling() && device.sdm().cnoc_scrambling() ? 0xFFFFFFFFu : 0u;
  return true;
}

uint32_t VELMAR_FAMILY_VAR1::encryption_key_block_slots(ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen,
                                                        bool firmware_mode) {
  ENCRYPTION_REQUEST request;
  if (!decide_section_encryption(fbgen, firmware_mode, request)) return NO_ENCRYPTION;
  return VELMAR_BITSTREAM_ENCRYPTION::first_key_block_region_slots(request.update_ratio);
}

void VELMAR_FAMILY_VAR1::encrypt_sections(std::vector<std::vector<VELMAR_BITSTREAM_BLOCK>*>& sections,
                                          const ENCRYPTION_REQUEST& request) {
  // A sector group that key update would grow past what its action can take
  // is refused here, in the words of the encryption of an existing
  // bitstream, rather than by the engine part way.
  const std::string refusal =
      VELMAR_BITSTREAM_ENCRYPTION::check_sector_group_growth(sections, request.update_ratio, &m_encryption_data_info);
  if (!refusal.empty()) VELMAR_FAIL_F("%s; nothing was written", refusal.c_str());
  uint32_t size = 0;
  uint32_t cmf_size = 0;
  const velmar::tracked_ptr<uint8_t[]> input = join_sections(sections, size, cmf_size);
  std::vector<VELMAR_BITSTREAM_BLOCK> new_bitstream;
  run_section_encryption(input.get(), size, request, new_bitstream);
  VELMAR_CHECK(new_bitstream.size(), "new_bitstream.size()");
  VELMAR_CHECK(request.update_ratio == 0 || m_encryption_data_info.size() == 0,
               "update_ratio == 0 || m_encryption_data_info.size() == 0");
  replace_sections(sections, new_bitstream, cmf_size);
}

// ---------------------------------------------------------------------------
// The places where neighbouring services are connected.

void VELMAR_FAMILY_VAR1::run_section_encryption(const uint8_t* data, uint32_t size, const ENCRYPTION_REQUEST& request,
                                                std::vector<VELMAR_BITSTREAM_BLOCK>& output) {
  // The engine does its work while it is built; its destructor wipes its keys.
  VELMAR_BITSTREAM_ENCRYPTION engine(data, size, output, m_argument->family_pcf, "RANDOM", request.key_select,
                                     request.update_ratio, static_cast<uint32_t>(m_argument->thread_count),
                                     request.cnoc_scrambling, 1, &m_encryption_data_info);
}

std::string VELMAR_FAMILY_VAR1::lookup_param_table_name(ZUL_COMMON_XML_ENUM kind) {
  return get_param_table_name(kind).cnt_name;
}

const PB::OPTIONS* VELMAR_FAMILY_VAR1::lookup_option_data() {
  // The design image's options, else its PR options; a test may set the answer.
  if (m_option_data_answer != nullptr) return m_option_data_answer;
  const PB::OPTIONS* option = get_option_data();
  return option != nullptr ? option : get_pr_option_data();
}
