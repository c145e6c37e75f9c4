// velmar_bitstream_signing: the signature-chain reader and the signing object
// that writes fuse information and CERT images. Chains are outside input:
// every word is read through a bounds-checked cursor and every entry must lie
// inside the bytes given before its contents are read.
#include "velmar/signing/velmar_bitstream_signing.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/bitstream/velmar_cert_layout.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_signature_descriptor_layout.h"
#include "velmar/crypto/velmar_common_encryption.h"
#include "velmar/core/velmar_unit.h"
#include "wux_cfg_ini.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"

namespace {

namespace chain_layout = velmar::signature_chain;
namespace cert = velmar::cert_image;

// The braskel engineering root-key hash of ENGINEERING CERT images: an
// installation constant, 12 words in the form of a fuse text.
const char* const kEngineeringRootKeyHashSetting = "VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH";

// True for both block-0 entry kinds, the plain one and the cancelable one. parse and
// get_chain_size stop at either one as the chain's last entry.
bool is_final_entry(uint32_t magic_num) {
  return magic_num == chain_layout::block0_entry_magic || magic_num == chain_layout::cancelable_block0_entry_magic;
}

// Column of a chain message at `indentation` (-1: column 0).
uint32_t chain_column(int32_t indentation) {
  // Example: indentation -1 gives column 0. Indentation 2 with an info offset of 4 gives column 6,
  // so nested chain messages line up under the setting's info column.
  return indentation == -1 ? 0 : VELMAR_SETTING_MGR::get_info_offset() + static_cast<uint32_t>(indentation);
}

// The fuse text of a digest: its little-endian words as "%08X", joined by blanks.
std::string fuse_text_of(const uint8_t* digest, uint32_t size) {
  // The result matches the form that get_fuse_value reads back. A 32-byte digest gives 8 words and
  // a 48-byte digest gives 12. Trailing bytes short of a whole word are dropped, and a size under
  // 4 gives an empty text.
  std::string text;
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    // The blank goes before every word but the first, so the text has no leading or trailing
    // blank.
    if (!text.empty()) text += " ";
    text += MEM_DETAIL::stl_raw_sprintf("%08X", get_dword(&digest[i]));
  }
  return text;
}

// A little-endian word of a chain at an absolute offset, bounds-checked.
uint32_t word_at(velmar::byte_cursor& chain, size_t offset, const char* field) {
  // The field name goes to both the seek and the read, so a failed bounds check names the field
  // whose offset or word fell outside the chain.
  chain.seek(offset, field);
  return chain.read_u32(field);
}

// `count` bytes of a chain at an absolute offset, bounds-checked.
const uint8_t* bytes_at(velmar::byte_cursor& chain, size_t offset, size_t count, const char* field) {
  // Seek first, then take `count` bytes. Either step fails with the field's name when the range
  // runs past the chain's end.
  chain.seek(offset, field);
  return chain.take(count, field);
}


// Writes a whole buffer as the output file, replaced in one step (a
// temporary file beside it, renamed over it): a failed or cut write keeps
// the old file. The output's missing folders are made only now, once the
// contents are complete, and removed again when the write fails, so that a
// failed request leaves nothing behind. Failing to open or to write the file
// is an internal error naming the system's reason.
void write_whole_file(const std::string& path, const void* bytes, size_t size) {
  namespace fs = std::filesystem;
  // Walks up from the output's parent and collects every folder that does not exist yet, stopping
  // at the first one that does. Example: for a/b/c/out.bin with only a present, made is {a/b/c,
  // a/b}. That order lets removal run child before parent.
  std::vector<fs::path> made;  // deepest first
  // The error_code overloads of exists and remove are used so that neither call throws. Their
  // errors are left in ec and not read.
  std::error_code ec;
  for (fs::path folder = fs::path(path).parent_path(); !folder.empty() && !fs::exists(folder, ec);
       folder = folder.parent_path()) {
    made.push_back(folder);
  }
  ZUL_COMMON::create_folder(path);
  FIO_ATOMIC_FILE file;
  // Each step runs only when the one before left `error` empty, so `error` ends up holding the
  // first failure's text. commit is the step that puts the finished file in place.
  std::string error = file.open(path);
  const bool opened = error.empty();
  if (opened) error = file.write(bytes, size);
  if (error.empty()) error = file.commit();
  // On any failure the temporary file is dropped, and the folders collected above are removed
  // deepest first. A folder that now holds something else stays.
  if (!error.empty()) {
    file.discard();
    for (const fs::path& folder : made) fs::remove(folder, ec);  // only while empty
  }
  // The checks run after the cleanup. When opening failed, this condition holds and the next line
  // reports the open failure. When opening worked but the write or commit failed, this line
  // reports it.
  VELMAR_CHECK_F(!opened || error.empty(), "Fail to write %s: %s", path.c_str(), error.c_str());
  VELMAR_CHECK_F(opened, "Fail to open %s for writing: %s", path.c_str(), error.c_str());
}

}  // namespace

// Only these exact values map to a name. A combined value such as 0x101 matches no case and gives
// "", which write_cert refuses. RMA accepts 1 to 3, and DEBUG accepts the three values held in the
// top byte.
std::string velmar::cert_flag_name(uint32_t flag) {
  switch (flag) {
    case 1:
    case 2:
    case 3:
      return "RMA";
    case 0x100:
      return "ENGINEERING";
    case 0x10000:
      return "UNLOCKING";
    case 0x1000000:
    case 0x2000000:
    case 0x3000000:
      return "DEBUG";
    default:
      return "";
  }
}

// ---------------------------------------------------------------------------
// VELMAR_SIGNATURE_CHAIN

// A throwing constructor runs no destructor; the members own what was made so far.
VELMAR_SIGNATURE_CHAIN::VELMAR_SIGNATURE_CHAIN(const uint8_t* data, uint32_t size, const uint8_t* block0, bool verbose,
                                               int32_t indentation) {
  // block0 may be null here; parse asks for it only when it reaches a block-0 entry. The size is
  // checked again, with the other limits, inside parse.
  VELMAR_CHECK(data != nullptr && size > 0, "data != NULL && size > 0");
  parse(data, size, verbose, indentation, block0);
}

VELMAR_SIGNATURE_CHAIN::VELMAR_SIGNATURE_CHAIN(const std::string& zky, bool verbose, int32_t indentation)
    : m_filename(zky) {
  if (velmar::signing_messages_in_program()) {
    ZUL_COMMON_MSG::print_msg(0, chain_column(indentation), "Read ZKY %s", zky.c_str());
  }
  // A chain has at most signature_chain::max_size bytes: a larger file is refused from
  // its size, and a FIFO is never waited on.
  std::string unreadable;
  // The file is read with chain_layout::max_size as its cap. Its name is kept in m_filename and
  // passed to every key made from the chain.
  m_data.reset(ZUL_COMMON::zul_open_input_bin_file(zky, m_size, chain_layout::max_size, "key-chain file", unreadable));
  // An unopenable, empty, oversized or non-multiple-of-8 file raises no error here. parse is
  // simply skipped, so m_key stays as it was built, and write_zky_fuse_info then treats the chain
  // as not valid.
  if (m_data == nullptr || m_size == 0 || m_size > chain_layout::max_size || (m_size % 8) != 0) return;
  // One level deeper than the "Read ZKY" line printed above, so the entries show nested under the
  // file name.
  parse(m_data.get(), m_size, verbose, indentation + 1, nullptr);
}

VELMAR_SIGNATURE_CHAIN::~VELMAR_SIGNATURE_CHAIN() = default;

// Every cancel ID is kept in cancel_ids, but 0xFFFFFFFF is left out of the printable text.
// Example: IDs 3, 0xFFFFFFFF, 7 give the text "3, 7". Each ID is printed as a signed 32-bit
// number.
void VELMAR_SIGNATURE_CHAIN::add_cancel_id(uint32_t cancel_id) {
  m_info.cancel_ids.push_back(cancel_id);
  if (cancel_id == 0xFFFFFFFF) return;
  if (!m_info.cancel_id_string.empty()) m_info.cancel_id_string += ", ";
  m_info.cancel_id_string += MEM_DETAIL::stl_raw_sprintf("%d", static_cast<int32_t>(cancel_id));
}

// On entry `offset` is the start of an entry's header. On return it points just past the 24-byte
// header, at the entry's data. Only the header is checked to lie inside the given bytes; whether
// the whole entry does is checked by the callers.
void VELMAR_SIGNATURE_CHAIN::read_entry_info(velmar::byte_cursor& chain, uint32_t& offset,
                                             VELMAR_SIGNATURE_ENTRY_INFO& entry_info) {
  // The strict < means at least one byte must follow the header. The uint64_t keeps offset + 24
  // from wrapping.
  VELMAR_CHECK(uint64_t(offset) + chain_layout::entry_header_size < chain.size(), "(offset + 24) < size");
  chain.seek(offset, "entry header");
  entry_info.magic_num = chain.read_u32("entry magic");
  entry_info.length = chain.read_u32("entry length");
  entry_info.data_length = chain.read_u32("entry data length");
  entry_info.signature_length = chain.read_u32("entry signature length");
  entry_info.sha_length = chain.read_u32("entry SHA length");
  entry_info.root_hash_select_or_reserved = chain.read_u32("entry root hash select");
  VELMAR_CHECK((entry_info.length % 4) == 0, "(entry_info.length % 4) == 0");
  VELMAR_CHECK((entry_info.data_length % 4) == 0, "(entry_info.data_length % 4) == 0");
  VELMAR_CHECK((entry_info.signature_length % 4) == 0, "(entry_info.signature_length % 4) == 0");
  VELMAR_CHECK((entry_info.sha_length % 4) == 0, "(entry_info.sha_length % 4) == 0");
  // The SHA length must be 0, so the next check makes length exactly header + data + signature.
  // Example: data 0x58 and signature 0x70 need length 0x18 + 0x58 + 0x70 = 0xE0.
  VELMAR_CHECK(entry_info.sha_length == 0, "entry_info.sha_length == 0");
  VELMAR_CHECK_F(uint64_t(chain_layout::entry_header_size) + entry_info.data_length + entry_info.signature_length ==
                     entry_info.length,
                 "(0x18 + 0x%X + 0x%X + 0x%X) should == 0x%X, but not", entry_info.data_length,
                 entry_info.signature_length, 0u, entry_info.length);
  // The length must also be a non-zero multiple of 8 and no more than max_size. The next check
  // keeps the entry's end within the descriptor's chain area, whatever the buffer size.
  VELMAR_CHECK_F(entry_info.length != 0 && (entry_info.length % 8) == 0 && entry_info.length <= chain_layout::max_size,
                 "Invalid signature entry length %d (offset %d)", static_cast<int>(entry_info.length),
                 static_cast<int>(offset));
  VELMAR_CHECK(uint64_t(offset) + entry_info.length <= velmar::signature_descriptor::chain_area_end,
               "(offset + entry_info.length) <= 0xF00");
  offset += chain_layout::entry_header_size;
}

// These rules come from the entry's place in the chain. The first (root) entry has data but no
// signature. The last entry is a block-0 kind: the plain one has no data and the cancelable one
// exactly 8 bytes, and both are signed. Every middle entry has both data and a signature. An entry
// can't be both first and last.
void VELMAR_SIGNATURE_CHAIN::check_entry_info(bool first, bool last, const VELMAR_SIGNATURE_ENTRY_INFO& entry_info) {
  VELMAR_CHECK((first & last) == false, "(first & last) == false");
  if (first) {
    VELMAR_CHECK(entry_info.data_length > 0, "entry_info.data_length > 0");
    VELMAR_CHECK(entry_info.signature_length == 0, "entry_info.signature_length == 0");
  } else if (last) {
    VELMAR_CHECK(
        (entry_info.magic_num == chain_layout::block0_entry_magic && entry_info.data_length == 0) ||
            (entry_info.magic_num == chain_layout::cancelable_block0_entry_magic && entry_info.data_length == 8),
        "(entry_info.magic_num == 0x15364367 && entry_info.data_length == 0) || (entry_info.magic_num == "
        "0x65495853 && entry_info.data_length == 8)");
    VELMAR_CHECK(entry_info.signature_length > 0, "entry_info.signature_length > 0");
  } else {
    VELMAR_CHECK(entry_info.data_length > 0, "entry_info.data_length > 0");
    VELMAR_CHECK(entry_info.signature_length > 0, "entry_info.signature_length > 0");
  }
}

// The root entry's magic picks the chain's format. That format sets the key magic that every later
// key must carry, and the curves allowed: two for single-root, five for multi-root. This must run
// before parse_root_entry, which reads m_param and m_info.multi_root. Any other magic is an
// internal error.
void VELMAR_SIGNATURE_CHAIN::set_root_entry_kind(uint32_t magic_num) {
  if (magic_num == chain_layout::single_root_entry_magic) {
    m_info.multi_root = false;
    m_param.public_key_magic_num = chain_layout::single_root_key_magic;
    m_param.curve_magic_nums = {chain_layout::curve_prime256v1, chain_layout::curve_secp384r1};
    // Both formats accept a root hash select from 0 to 5, taken from the first entry's header at
    // parse.
    VELMAR_CHECK_F(m_info.root_hash_select_or_reserved <= 5,
                   "Single-root signing family valid root hash select is 0 - 5, but found %d",
                   static_cast<int>(m_info.root_hash_select_or_reserved));
  } else if (magic_num == chain_layout::multi_root_entry_magic) {
    m_info.multi_root = true;
    m_param.public_key_magic_num = chain_layout::multi_root_key_magic;
    m_param.curve_magic_nums = {chain_layout::curve_prime256v1, chain_layout::curve_secp384r1,
                                chain_layout::curve_brainpool_p384r1, chain_layout::curve_brainpool_p256r1,
                                chain_layout::curve_sm2};
    VELMAR_CHECK_F(m_info.root_hash_select_or_reserved <= 5,
                   "Multi-root signing family valid root hash select is 0 - 5, but found %d",
                   static_cast<int>(m_info.root_hash_select_or_reserved));
  } else {
    VELMAR_FAIL_F("Root Entry magic number could only be 0x89259036 or 0x36733624, but found 0x%08X", magic_num);
  }
}

// `offset` enters at the root entry's data and leaves past it. No signature follows, because
// check_entry_info requires the first entry to have none. The returned key is the one that must
// verify the next entry's signature.
velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> VELMAR_SIGNATURE_CHAIN::parse_root_entry(velmar::byte_cursor& chain,
                                                                                     uint32_t& offset,
                                                                                     uint32_t data_length,
                                                                                     bool verbose,
                                                                                     int32_t indentation) {
  // A chain object is parsed once: m_info must still hold its starting values. A second parse on
  // the same object fails here.
  require_fresh_info();
  m_info.root_public_key_hash = word_at(chain, offset + chain_layout::root_public_key_hash_at, "root public key hash");
  m_info.public_key_selection = word_at(chain, offset + chain_layout::root_key_selection_at, "public key selection");
  uint32_t temp =
      word_at(chain, offset + chain_layout::root_records_at + chain_layout::key_magic_at, "root public key magic");
  // Only the first root record's key magic is checked here. The multi-root walk checks every
  // record again.
  VELMAR_CHECK(temp != 0 && temp == m_param.public_key_magic_num,
               "temp != 0 && temp == m_param.public_key_magic_num");
  read_root_digest(chain, offset, data_length, indentation);
  if (m_info.multi_root) {
    walk_root_records(chain, offset, data_length, verbose, indentation);
  } else {
    // A single-root entry has one record starting at 0, so the selection can't point anywhere
    // else.
    VELMAR_CHECK(m_info.public_key_selection == 0, "m_info.public_key_selection == 0");
  }
  velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> key =
      make_selected_root_key(chain, offset, data_length, verbose, indentation);
  // Moves past the data as a whole, whatever the root walk read, so the next header starts right
  // after it.
  offset += data_length;
  return key;
}

void VELMAR_SIGNATURE_CHAIN::require_fresh_info() const {
  VELMAR_CHECK(m_info.permission == DWORD(-1), "m_info.permission == DWORD(-1)");
  VELMAR_CHECK(m_info.curve_magic_num == 0, "m_info.curve_magic_num == 0");
  VELMAR_CHECK(m_info.curve_size == 0, "m_info.curve_size == 0");
  VELMAR_CHECK(m_info.nid == 0, "m_info.nid == 0");
  VELMAR_CHECK(m_info.root_public_key_hash == 0, "m_info.root_public_key_hash == 0");
  VELMAR_CHECK(m_info.public_key_selection == 0, "m_info.public_key_selection == 0");
  VELMAR_CHECK(m_info.public_key_hash.empty(), "m_info.public_key_hash.empty()");
  VELMAR_CHECK(m_info.cancel_id_string.empty(), "m_info.cancel_id_string.empty()");
  VELMAR_CHECK(m_info.cancel_ids.size() == 0, "m_info.cancel_ids.size() == 0");
  VELMAR_CHECK(m_info.multiroot_addresses.empty(), "m_info.multiroot_addresses.empty()");
}

void VELMAR_SIGNATURE_CHAIN::read_root_digest(velmar::byte_cursor& chain, uint32_t offset, uint32_t data_length,
                                              int32_t indentation) {
  // Root-key digest: the fuse value.
  std::unique_ptr<uint8_t[]> sha;
  // The digest size defaults to 48 for multi-root. For single-root it depends on the curve, set at
  // 431.
  uint32_t sha_size = 48;
  if (m_info.multi_root) {
    // The records span the data less its first 8 bytes. Data of 8 bytes or fewer gives an empty
    // span.
    uint32_t records_size = data_length > 8 ? data_length - 8 : 0;
    const uint8_t* records = bytes_at(chain, offset + chain_layout::root_records_at, records_size, "root key records");
    sha.reset(ZUL_COMMON::get_block_sha(records, records_size, sha_size));
  } else {
    // Single-root data holds exactly one record of a 24-byte header plus X and Y. Example: a
    // 32-byte curve needs 8 + 24 + 64 = 96 bytes, and a 48-byte curve needs 128.
    VELMAR_CHECK(data_length == (8 + 24 + (2 * 32)) || data_length == (8 + 24 + (2 * 48)),
                 "data_length == (8 + 24 + (2 * 32)) || data_length == (8 + 24 + (2 * 48))");
    // The single-root format allows only its own curves; its digest choice rests on that.
    uint32_t curve =
        word_at(chain, offset + chain_layout::root_records_at + chain_layout::key_curve_magic_at, "root curve magic");
    bool allowed = false;
    for (uint32_t magic : m_param.curve_magic_nums) allowed = allowed || magic == curve;
    VELMAR_CHECK_F(allowed, "Curve magic number 0x%08X is not supported", curve);
    // prime256v1 takes a 32-byte digest. The other curve allowed for single-root takes 48.
    sha_size = curve == chain_layout::curve_prime256v1 ? 32 : 48;
    constexpr uint32_t point_at = chain_layout::root_records_at + chain_layout::key_point_at;
    // The point runs from its place in the record to the end of the data. The check at 423 sets
    // its length to twice the curve size.
    const uint8_t* point = bytes_at(chain, offset + point_at, data_length - point_at, "root public key");
    sha.reset(ZUL_COMMON::get_block_sha(point, data_length - point_at, sha_size));
  }
  VELMAR_CHECK(sha != nullptr, "sha != NULL");
  // The hash word stored in the entry must equal the digest's first little-endian word. The full
  // digest becomes the fuse text: 8 words for 32 bytes, 12 for 48.
  VELMAR_CHECK(m_info.root_public_key_hash == get_dword(sha.get()), "m_info.root_public_key_hash == get_dword(sha)");
  m_info.public_key_hash = fuse_text_of(sha.get(), sha_size);
  if (velmar::signing_messages_shown()) {
    ZUL_COMMON_MSG::print_msg(0, chain_column(indentation), "Fuse: %s", m_info.public_key_hash.c_str());
  }
}

void VELMAR_SIGNATURE_CHAIN::walk_root_records(velmar::byte_cursor& chain, uint32_t offset, uint32_t data_length,
                                               bool verbose, int32_t indentation) {
  // Every root record of a multi-root entry must be a key on an allowed curve;
  // the selection must name the start of one of them.
  VELMAR_CHECK(m_info.public_key_selection == DWORD(-1) || m_info.public_key_selection < data_length,
               "m_info.public_key_selection == DWORD(-1) || m_info.public_key_selection < data_length");
  // root_data_size is the running offset of the next record within the record area. Each offset
  // where a record starts is saved in multiroot_addresses.
  uint32_t root_data_size = 0;
  int record = 0;
  // Records follow one another, each a 24-byte header plus X and Y of the curve's size. Example:
  // two records on a 32-byte curve take 88 bytes each, giving addresses {0, 88}, and the data must
  // be 8 + 176 = 184 bytes.
  while (8 + root_data_size < data_length) {
    m_info.multiroot_addresses.push_back(root_data_size);
    uint32_t at = offset + chain_layout::root_records_at + root_data_size;
    VELMAR_CHECK(word_at(chain, at, "public key magic") == m_param.public_key_magic_num,
                 "get_dword(&data[offset + 8 + root_data_size]) == m_param.public_key_magic_num");
    uint32_t root_curve_magic_number = word_at(chain, at + chain_layout::key_curve_magic_at, "curve magic");
    bool allowed = false;
    for (uint32_t magic : m_param.curve_magic_nums) allowed = allowed || magic == root_curve_magic_number;
    VELMAR_CHECK_F(allowed, "Curve magic number 0x%08X is not supported", root_curve_magic_number);
    // Each multi-root record gives one cancel ID, read from byte 20 of its header.
    add_cancel_id(word_at(chain, at + 20, "cancel ID"));
    uint32_t nid = 0;
    uint32_t curve_size = 0;
    VELMAR_SIGNING_KEY::get_curve_info_from_magic_num(root_curve_magic_number, nullptr, &nid, &curve_size, nullptr,
                                                      nullptr);
    // Checked before the point is taken, so a record that claims more than the data holds is
    // refused with this message and not by the cursor.
    VELMAR_CHECK(uint64_t(8) + root_data_size + 24 + (2 * curve_size) <= data_length,
                 "(8 + root_data_size + (2 * curve_size)) <= data_length");
    if (velmar::signing_messages_in_program()) {
      ZUL_COMMON_MSG::print_msg(0, chain_column(indentation), "Multi-root #%d", record);
    }
    const uint8_t* point = bytes_at(chain, at + 24, 2 * curve_size, "root public key");
    // A key is made from every record so that its curve magic and size can be compared with the
    // record's. It is not kept; only the selected record becomes the chain's key.
    VELMAR_PUBLIC_SIGNING_KEY temp_key(m_filename, point, curve_size, nid, verbose,
                                       static_cast<uint32_t>(indentation + 1));
    VELMAR_CHECK(root_curve_magic_number == temp_key.get_magic_num(),
                 "root_curve_magic_number == temp_key.get_magic_num()");
    VELMAR_CHECK(curve_size == temp_key.get_byte_size(), "curve_size == temp_key.get_byte_size()");
    root_data_size += 24 + 2 * curve_size;
    ++record;
  }
  VELMAR_CHECK(root_data_size > 0, "root_data_size > 0");
  // There must be at least one record, and the records must fill the data exactly, with no
  // trailing bytes.
  VELMAR_CHECK((8 + root_data_size) == data_length, "(8 + root_data_size) == data_length");
  // A selection of all ones means the first record, at address 0.
  if (m_info.public_key_selection == DWORD(-1)) m_info.public_key_selection = 0;
  const auto& addresses = m_info.multiroot_addresses;
  auto selection = std::find(addresses.begin(), addresses.end(), m_info.public_key_selection);
  // The selection must be the start of one record, not any offset inside one. Example: with
  // addresses {0, 88}, a selection of 88 is printed as "Root selection: 1", while 40 is refused.
  VELMAR_CHECK(selection != addresses.end(), "selection != m_info.multiroot_addresses.end()");
  if (velmar::signing_messages_in_program()) {
    ZUL_COMMON_MSG::print_msg(0, chain_column(indentation), "Root selection: %d",
                              static_cast<int>(selection - addresses.begin()));
  }
}

velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> VELMAR_SIGNATURE_CHAIN::make_selected_root_key(
    velmar::byte_cursor& chain, uint32_t offset, uint32_t data_length, bool verbose, int32_t indentation) {
  // The selected root record fixes the chain's curve and holds the key that signs the next entry.
  uint32_t selected = offset + chain_layout::root_records_at + m_info.public_key_selection;
  // The curve fixed here is the chain's curve. parse_public_key_entry refuses later keys on any
  // other curve.
  m_info.curve_magic_num = word_at(chain, selected + chain_layout::key_curve_magic_at, "root curve magic");
  m_info.permission = word_at(chain, selected + chain_layout::key_permission_at, "root permission");
  // The root must grant every permission bit. Later keys are ANDed in, so permissions can only
  // narrow down the chain.
  VELMAR_CHECK_F(m_info.permission == 0xFFFFFFFF,
                 "Root key can only have permission value of 0xFFFFFFFF but found 0x%08X", m_info.permission);
  uint32_t nid = 0;
  VELMAR_SIGNING_KEY::get_curve_info_from_magic_num(m_info.curve_magic_num, nullptr, &nid, &m_info.curve_size, nullptr,
                                                    nullptr);
  m_info.nid = static_cast<int32_t>(nid);
  if (!m_info.multi_root) {
    // The single-root cancel ID goes into cancel_ids directly, not through add_cancel_id. It must
    // be 0xFFFFFFFF, which would not appear in the printable text in any case.
    uint32_t cancel_id = word_at(chain, selected + chain_layout::key_cancel_id_at, "root cancel ID");
    m_info.cancel_ids.push_back(cancel_id);
    VELMAR_CHECK_F(cancel_id == 0xFFFFFFFF, "Root key can only have cancel ID of -1 but found 0x%08X", cancel_id);
    VELMAR_CHECK(word_at(chain, offset + chain_layout::root_records_at + chain_layout::key_x_size_at, "root X size") ==
                     m_info.curve_size,
                 "get_dword(&data[offset + 8 + 4]) == m_info.curve_size");
    VELMAR_CHECK(word_at(chain, offset + chain_layout::root_records_at + chain_layout::key_y_size_at, "root Y size") ==
                     m_info.curve_size,
                 "get_dword(&data[offset + 8 + 8]) == m_info.curve_size");
    // With the curve size now known, this is stricter than the either-or check at 423.
    VELMAR_CHECK((8 + 24 + (2 * m_info.curve_size)) == data_length,
                 "(8 + 24 + (2 * m_info.curve_size)) == data_length");
  }
  // The selected record, point included, must end inside the data before its bytes are taken.
  VELMAR_CHECK(uint64_t(8) + m_info.public_key_selection + 24 + (2 * m_info.curve_size) <= data_length,
               "(8 + m_info.public_key_selection + 24 + (2 * m_info.curve_size)) <= data_length");
  const uint8_t* point = bytes_at(chain, selected + 24, 2 * m_info.curve_size, "root public key");
  return velmar::make_tracked<VELMAR_PUBLIC_SIGNING_KEY>(m_filename, point, m_info.curve_size, nid, verbose,
                                                         static_cast<uint32_t>(indentation));
}

// This needs the root entry already parsed: the curve, its size and NID, and at least one cancel
// ID are all set there. Offsets here count from the entry's data, which starts straight with the
// key record, with no 8-byte prefix.
velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> VELMAR_SIGNATURE_CHAIN::parse_public_key_entry(
    velmar::byte_cursor& chain, uint32_t& offset, uint32_t data_length, bool verbose, int32_t indentation) {
  VELMAR_CHECK(m_info.curve_magic_num != 0, "m_info.curve_magic_num != 0");
  VELMAR_CHECK(m_info.curve_size != 0, "m_info.curve_size != 0");
  VELMAR_CHECK(m_info.nid != 0, "m_info.nid != 0");
  VELMAR_CHECK(m_info.cancel_ids.size() >= 1, "m_info.cancel_ids.size() >= 1");
  uint32_t magic = word_at(chain, offset + chain_layout::key_magic_at, "public key magic");
  VELMAR_CHECK_F(magic != 0 && magic == m_param.public_key_magic_num,
                 "Public key magic number 0x%08X does not match with expected magic number 0x%08X for multi-root %d",
                 magic, m_param.public_key_magic_num, m_info.multi_root ? 1 : 0);
  uint32_t curve_magic = word_at(chain, offset + chain_layout::key_curve_magic_at, "curve magic");
  VELMAR_CHECK(m_info.curve_magic_num == curve_magic, "m_info.curve_magic_num == get_dword(&data[offset + 12])");
  // Permissions accumulate by AND. Example: 0xFFFFFFFF from the root, then 0x0F, then 0x03, leaves
  // 0x03.
  m_info.permission &= word_at(chain, offset + chain_layout::key_permission_at, "permission");
  add_cancel_id(word_at(chain, offset + chain_layout::key_cancel_id_at, "cancel ID"));
  uint32_t nid = 0;
  uint32_t curve_size = 0;
  VELMAR_SIGNING_KEY::get_curve_info_from_magic_num(curve_magic, nullptr, &nid, &curve_size, nullptr, nullptr);
  // The NID comes from the entry's curve magic and must equal the root's, so one chain can't mix
  // curves.
  VELMAR_CHECK(static_cast<int32_t>(nid) == m_info.nid, "Detect mix ECDSA curve prime256v1 and secp384r1");
  VELMAR_CHECK(curve_size == m_info.curve_size, "curve_size == m_info.curve_size");
  if (!m_info.multi_root) {
    VELMAR_CHECK(word_at(chain, offset + chain_layout::key_x_size_at, "X size") == m_info.curve_size,
                 "get_dword(&data[offset + 4]) == m_info.curve_size");
    VELMAR_CHECK(word_at(chain, offset + chain_layout::key_y_size_at, "Y size") == m_info.curve_size,
                 "get_dword(&data[offset + 8]) == m_info.curve_size");
  }
  // The data is exactly one key record. Example: 24 + 64 = 88 bytes for a 32-byte curve, 120 for a
  // 48-byte curve.
  VELMAR_CHECK((24 + (2 * m_info.curve_size)) == data_length, "(24 + (2 * m_info.curve_size)) == data_length");
  const uint8_t* point = bytes_at(chain, offset + chain_layout::key_point_at, 2 * m_info.curve_size, "public key");
  velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY> key = velmar::make_tracked<VELMAR_PUBLIC_SIGNING_KEY>(
      m_filename, point, m_info.curve_size, nid, verbose, static_cast<uint32_t>(indentation));
  // The key made here is the one that must verify the next entry, not this entry's own signature.
  offset += data_length;
  return key;
}

// `key` is the one taken from the previous entry. `offset` enters at this entry's signature and
// leaves just past it.
void VELMAR_SIGNATURE_CHAIN::verify_entry_signature(velmar::byte_cursor& chain, uint32_t& offset,
                                                    const VELMAR_PUBLIC_SIGNING_KEY& key, uint32_t signature_length,
                                                    uint32_t signed_size, const uint8_t* signed_data,
                                                    int32_t indentation) const {
  VELMAR_CHECK(m_info.curve_size == 32 || m_info.curve_size == 48, "m_info.curve_size == 32 || m_info.curve_size == 48");
  // A 16-byte signature header plus R and S. Example: 80 bytes for a 32-byte curve, 112 for a
  // 48-byte curve.
  VELMAR_CHECK((16 + (2 * m_info.curve_size)) == signature_length, "(16 + (2 * m_info.curve_size)) == signature_length");
  VELMAR_CHECK(
      word_at(chain, offset + chain_layout::signature_magic_at, "signature magic") == chain_layout::signature_magic,
      "get_dword(&data[offset]) == 0x74881520");
  uint32_t r_size = word_at(chain, offset + chain_layout::signature_r_size_at, "R size");
  uint32_t s_size = word_at(chain, offset + chain_layout::signature_s_size_at, "S size");
  // Multi-root signatures leave the R and S size words at 0. Single-root ones repeat the curve
  // size in each.
  if (m_info.multi_root) {
    VELMAR_CHECK(r_size == 0, "get_dword(&data[offset + 4]) == 0");
    VELMAR_CHECK(s_size == 0, "get_dword(&data[offset + 8]) == 0");
  } else {
    VELMAR_CHECK(r_size == m_info.curve_size, "get_dword(&data[offset + 4]) == m_info.curve_size");
    VELMAR_CHECK(s_size == m_info.curve_size, "get_dword(&data[offset + 8]) == m_info.curve_size");
  }
  uint32_t signature_hash_magic = word_at(chain, offset + chain_layout::signature_hash_magic_at, "hash magic");
  // The hash magic picks the digest size passed to verify: 32, 48 or 64 bytes. Any other magic
  // gives 0, which the next check refuses.
  uint32_t sha_size = signature_hash_magic == chain_layout::hash_sha256   ? 32
                      : signature_hash_magic == chain_layout::hash_sha384 ? 48
                      : signature_hash_magic == chain_layout::hash_sha512 ? 64
                                                                          : 0;
  VELMAR_CHECK(sha_size != 0,
               "signature_hash_magic == 0x00113305 || signature_hash_magic == 0x30548820 || signature_hash_magic == "
               "0x46652138");
  const uint8_t* rs =
      bytes_at(chain, offset + chain_layout::signature_rs_at, 2 * m_info.curve_size, "signature R and S");
  // The signed bytes come from the caller: the key record, block 0, or the 56-byte cancelable
  // message.
  key.verify(signed_data, signed_size, sha_size, rs, 2 * m_info.curve_size, static_cast<uint32_t>(indentation));
  offset += signature_length;
}

void VELMAR_SIGNATURE_CHAIN::parse(const uint8_t* data, uint32_t size, bool verbose, int32_t indentation,
                                   const uint8_t* block0) {
  // The key must still be empty, so a chain is parsed at most once.
  VELMAR_CHECK(m_key == nullptr, "m_key == NULL");
  VELMAR_CHECK(data != nullptr && size > 0 && size <= chain_layout::max_size && (size % 8) == 0,
               "data != NULL && size > 0 && size <= 3744 && (size % 8) == 0");
  velmar::byte_cursor chain(data, size, "key chain");
  // The public keys open while the chain is walked: each signs the next entry.
  std::deque<velmar::tracked_ptr<VELMAR_PUBLIC_SIGNING_KEY>> public_keys;
  bool shown = velmar::signing_messages_shown();
  int32_t deeper = indentation + 1;
  if (shown) ZUL_COMMON_MSG::print_msg(0, chain_column(indentation), "Entry #0");

  uint32_t offset = 0;
  VELMAR_SIGNATURE_ENTRY_INFO entry_info_and_length;
  // Entry 0 must be the root: a first entry with data and no signature, whose magic sets the
  // format.
  read_entry_info(chain, offset, entry_info_and_length);
  check_entry_info(true, false, entry_info_and_length);
  m_info.root_hash_select_or_reserved = entry_info_and_length.root_hash_select_or_reserved;
  set_root_entry_kind(entry_info_and_length.magic_num);
  // An entry's contents are read only once the whole entry lies inside the chain.
  auto require_entry_inside = [&](const VELMAR_SIGNATURE_ENTRY_INFO& entry_info) {
    // Here `offset` is already past the header, so the header size is subtracted to get the
    // entry's start. offset is at least 24 by then, so the subtraction can't go below zero.
    VELMAR_CHECK(uint64_t(offset) - chain_layout::entry_header_size + entry_info.length <= size,
                 "(offset + entry_info.length) <= size");
  };
  require_entry_inside(entry_info_and_length);
  public_keys.push_back(parse_root_entry(chain, offset, entry_info_and_length.data_length, verbose, deeper));
  VELMAR_CHECK(public_keys.back() != nullptr, "public_key != NULL");
  VELMAR_CHECK(offset <= size, "offset <= size");
  m_info.entries = 1;

  bool complete = false;
  while (offset < size) {
    // A final entry must be the last one: any bytes after it are refused.
    VELMAR_CHECK(!complete, "!complete");
    if (shown) ZUL_COMMON_MSG::print_msg(0, chain_column(indentation), "Entry #%d", static_cast<int>(m_info.entries));
    read_entry_info(chain, offset, entry_info_and_length);
    uint32_t magic = entry_info_and_length.magic_num;
    VELMAR_CHECK(magic == chain_layout::public_key_entry_magic || is_final_entry(magic),
                 "entry_info_and_length.magic_num == 0x92540917 || entry_info_and_length.magic_num == 0x15364367 || "
                 "entry_info_and_length.magic_num == 0x65495853");
    bool last = is_final_entry(magic);
    check_entry_info(false, last, entry_info_and_length);
    // The header can't end the chain, since every later entry carries at least a signature.
    VELMAR_CHECK(offset < size, "offset < size");
    VELMAR_CHECK(entry_info_and_length.signature_length, "entry_info_and_length.signature_length");
    require_entry_inside(entry_info_and_length);

    const uint8_t* signed_data = nullptr;
    uint32_t signed_size = 0;
    // The signed message of a cancelable entry: 8 data bytes followed by a 48-byte digest of block
    // 0, 56 bytes in all.
    uint8_t cancelable[8 + 48];
    if (magic == chain_layout::public_key_entry_magic) {
      public_keys.push_back(parse_public_key_entry(chain, offset, entry_info_and_length.data_length, verbose, deeper));
      VELMAR_CHECK(public_keys.back() != nullptr, "public_key != NULL");
      VELMAR_CHECK(offset <= size, "offset <= size");
      signed_size = entry_info_and_length.data_length;
      // The signed bytes are the entry's own key record, re-read from just behind the offset that
      // parsing advanced.
      signed_data = bytes_at(chain, offset - signed_size, signed_size, "signed public key record");
    } else if (magic == chain_layout::block0_entry_magic) {
      VELMAR_CHECK(block0 != nullptr, "block0 != NULL");
      // The plain block-0 entry signs _4K_SIZE_ bytes starting at block0. The caller must supply
      // at least that many; the size is not checked here.
      signed_data = block0;
      signed_size = _4K_SIZE_;
    } else {
      VELMAR_CHECK(block0 != nullptr, "block0 != NULL");
      // The entry's 8 data bytes, then the SHA-384 digest of block 0.
      chain.seek(offset, "cancelable entry data");
      chain.read_bytes(cancelable, 8, "cancelable entry data");
      std::unique_ptr<uint8_t[]> sha(ZUL_COMMON::get_block_sha384(block0, _4K_SIZE_));
      VELMAR_CHECK(sha != nullptr, "sha != NULL");
      std::memcpy(&cancelable[8], sha.get(), 48);
      // Only the 8 data bytes are in the chain. The digest half of the message is computed, not
      // read, so the offset moves by 8.
      offset += 8;
      signed_data = cancelable;
      signed_size = sizeof(cancelable);
    }
    complete = last;
    VELMAR_CHECK(public_keys.size(), "public_keys.size()");
    // The key from the previous entry verifies this entry. For the first entry after the root,
    // that is the root's selected key.
    verify_entry_signature(chain, offset, *public_keys.front(), entry_info_and_length.signature_length, signed_size,
                           signed_data, deeper);
    public_keys.pop_front();
    VELMAR_CHECK(offset <= size, "offset <= size");
    ++m_info.entries;
  }
  // The entries must fill the given bytes exactly.
  VELMAR_CHECK(offset == size, "offset == size");
  // Example: root, public key, block 0 leaves no key, since each key was used once. Root then
  // public key leaves the last key, which becomes m_key; a root-only chain leaves the root key.
  if (complete) {
    VELMAR_CHECK(public_keys.size() == 0, "public_keys.size() == 0");
  } else {
    VELMAR_CHECK(public_keys.size() == 1, "public_keys.size() == 1");
    m_key = std::move(public_keys.front());
  }
}

// This sums entry lengths only; it checks headers and bounds but not signatures or keys. With
// entries = -1 it stops at the first final entry. With a count, it stops after exactly that many,
// and the last one must be final.
uint32_t VELMAR_SIGNATURE_CHAIN::get_chain_size(const uint8_t* data, uint32_t size, int32_t entries) {
  VELMAR_CHECK(entries > 0 || entries == -1, "entries > 0 || entries == -1");
  velmar::byte_cursor chain(data, size, "key chain");
  uint32_t offset = 0;
  uint32_t data_size = 0;
  int32_t count = 0;
  while (true) {
    VELMAR_SIGNATURE_ENTRY_INFO entry_info;
    read_entry_info(chain, offset, entry_info);
    // The size is used to copy and hash the chain: every entry, the last one
    // included, must lie inside the bytes given.
    VELMAR_CHECK(uint64_t(offset) - chain_layout::entry_header_size + entry_info.length <= size,
                 "(offset + entry_info.length) <= size");
    // read_entry_info already moved past the header, and sha_length is always 0, so the offset
    // lands exactly on the next header. Example: lengths 0x80, 0x88 and 0x90 give a size of 0x198.
    offset += entry_info.data_length + entry_info.signature_length + entry_info.sha_length;
    data_size += entry_info.length;
    // The running total may not exceed _4K_SIZE_; a chain that reaches no final entry within that
    // limit is refused here.
    VELMAR_CHECK(data_size <= _4K_SIZE_, "data_size <= _4K_SIZE_");
    ++count;
    if (entries == -1) {
      if (is_final_entry(entry_info.magic_num)) break;
    } else if (count == entries) {
      VELMAR_CHECK(is_final_entry(entry_info.magic_num),
                   "entry_info.magic_num == 0x15364367 || entry_info.magic_num == 0x65495853");
      break;
    }
  }
  return data_size;
}

// ---------------------------------------------------------------------------
// VELMAR_BITSTREAM_SIGNING

VELMAR_BITSTREAM_SIGNING::VELMAR_BITSTREAM_SIGNING(const std::string& output_file, const std::string& passphrase_file)
    : m_output_file(output_file) {
  // This makes every cipher and digest available for lookup by name before any key or pass phrase
  // is used.
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  // The output's folders are made when the output is written (write_whole_file),
  // so that a request refused on the way leaves none behind.
  read_pass_phrase(passphrase_file);
}

VELMAR_BITSTREAM_SIGNING::~VELMAR_BITSTREAM_SIGNING() = default;

// Only the first line is used, and it must read "Pass phrase: " followed by at least one
// character. Otherwise, or when there is no file, the pass phrase stays empty. Example: "Pass
// phrase: abc\r\n" gives "abc" and, in the standalone program, a short-phrase warning.
void VELMAR_BITSTREAM_SIGNING::read_pass_phrase(const std::string& passphrase_file) {
  // The inline buffer of a short text keeps its characters after clear():
  // the whole capacity is zeroed.
  OPENSSL_cleanse(m_passphrase.data(), m_passphrase.capacity());
  m_passphrase.clear();
  if (passphrase_file.empty() || !FIO_FILE_SYSTEM::exists(passphrase_file)) return;

  static const std::string_view kPrefix = "Pass phrase: ";
  velmar::secret_bytes content;
  if (!velmar::read_secret_file(passphrase_file, content)) return;
  std::string_view line(reinterpret_cast<const char*>(content.data()), content.size());
  line = line.substr(0, line.find('\n'));
  // A line written with a CR LF ending reads as it would in text mode.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) return;
  line.remove_prefix(kPrefix.size());
  if (line.size() < 4 && VELMAR_SETTING_MGR::is_standalone_exe()) {
    // The warning is printed at level 5 under unit tests and at level 1 otherwise.
    ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0,
                              "PEM pass phrase length is less than 4 characters, which might cause problem");
  }
  m_passphrase.assign(line.data(), line.size());
}

// This reverses fuse_text_of: 8 or 12 words of exactly 8 hex digits, each stored with put_dword.
// The caller owns the returned array, of 32 or 48 bytes.
uint8_t* VELMAR_BITSTREAM_SIGNING::get_fuse_value(const std::string& fuse_info, uint32_t& size) {
  size = 0;
  std::vector<std::string> fuse_strings = ZUL_COMMON::split_string(fuse_info, " ");
  VELMAR_CHECK(fuse_strings.size() == 8 || fuse_strings.size() == 12,
               "fuse_strings.size() == 8 || fuse_strings.size() == 12");
  // The zero-filled array is held by unique_ptr so that a malformed word frees it before the
  // internal error propagates.
  std::unique_ptr<uint8_t[]> bytes(new (VELMAR_ZERO_TAG{}) uint8_t[4 * fuse_strings.size()]);
  uint32_t filled = 0;
  for (const auto& fuse_string : fuse_strings) {
    VELMAR_CHECK(fuse_string.size() == 8, "fuse_string.size() == 8");
    bool ok = false;
    put_dword(&bytes[filled], ZUL_COMMON::convert_string_to_dword("0x" + fuse_string, true, ok));
    filled += 4;
  }
  size = filled;
  return bytes.release();
}

// `fuse` and `size` are given together or both left null, and `*fuse` must be null on entry. A
// chain that fails to load gives a null fuse and size 0 and writes nothing; a chain that loads but
// is malformed raises an internal error in parse.
void VELMAR_BITSTREAM_SIGNING::write_zky_fuse_info(const std::string& zky, uint8_t** fuse, uint32_t* size) {
  if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    ZUL_COMMON_MSG::print_msg(0, VELMAR_SETTING_MGR::get_info_offset(), "%s", "");
  }
  // verbose, indentation 1: the chain's messages print under the blank line above.
  VELMAR_SIGNATURE_CHAIN chain(zky, true, 1);
  if (!chain.is_valid()) {
    if (fuse != nullptr) {
      *fuse = nullptr;
      VELMAR_CHECK(size, "size");
      *size = 0;
    }
    return;
  }
  std::string fuse_info = chain.get_info()->public_key_hash;
  VELMAR_CHECK(!fuse_info.empty(), "!fuse_info.empty()");
  if (fuse == nullptr) {
    VELMAR_CHECK(size == nullptr, "size == NULL");
  } else {
    VELMAR_CHECK(size != nullptr, "size != NULL");
    VELMAR_CHECK((*fuse) == nullptr, "(* fuse) == NULL");
    *fuse = get_fuse_value(fuse_info, *size);
  }
  // With no output file, only the fuse value is returned.
  if (m_output_file.empty()) return;

  const std::string rule(49, '#');
  std::string text;
  text += rule + "\n";
  text += "#\n";
  text += "# This is ZKY root key\n";
  text += "#\n";
  text += "# ZKY input: " + zky + "\n";
  text += "#\n";
  text += "#     Format (data is in hexadecimal character):\n";
  text += "#\n";
  text += "#        <Word #0> <Word #1> <Word #2> <Word #3> <Word #3> ... <Word #n-2> <Word #n-1>\n";
  text += "#\n";
  text += "#        Each word is 32bits or 4Bytes with following order\n";
  text += "#\n";
  text += "#           word = <Byte #3><Byte #2><Byte #1><Byte #0>\n";
  text += "#\n";
  text += "#           Example word = 12345678\n";
  text += "#                   Byte #0 is 0x78\n";
  text += "#                   Byte #1 is 0x56\n";
  text += "#                   Byte #2 is 0x34\n";
  text += "#                   Byte #3 is 0x12\n";
  text += "#\n";
  text += rule + "\n\n";
  // The fuse text is the root key digest's words as built by fuse_text_of, so the file ends with 8
  // or 12 words.
  text += "Fuse: " + fuse_info;
  write_whole_file(m_output_file, text.data(), text.size());
}

// The CERT kind comes from cert_flag through cert_flag_name. Only "" and "braskel" are accepted as
// family. Every check and the configuration read happen before the image is built or any file is
// written.
void VELMAR_BITSTREAM_SIGNING::write_cert(const uint8_t* uid, uint32_t uid_size, uint32_t cert_flag,
                                          const uint8_t* challenge, std::vector<uint8_t*> device_ids,
                                          uint32_t device_id_size, bool public_flag, const std::string& family) {
  VELMAR_CHECK(uid != nullptr && uid_size == 8, "uid != NULL && uid_size == 8");
  VELMAR_CHECK(ZUL_COMMON::compare_strings(family, {"", "braskel"}),
               "ZUL_COMMON::compare_strings(family, { \"\", \"braskel\" })");
  std::string cert_name = velmar::cert_flag_name(cert_flag);
  VELMAR_CHECK_F(!cert_name.empty(), "Flag 0x%08X is not supported by CERT", cert_flag);
  bool is_debug = cert_name == "DEBUG";
  // Every kind except DEBUG needs 1 to 8 device IDs of 32 bytes each. DEBUG images carry no device
  // IDs and no count.
  VELMAR_CHECK(is_debug || (device_ids.size() > 0 && device_ids.size() <= 8 && device_id_size == 32),
               "ZUL_COMMON::compare_strings(cert_name, {\"DEBUG\"}) != 0 || (device_ids.size() > 0 && "
               "device_ids.size() <= 8 && device_id_size == 32)");
  // UNLOCKING and DEBUG images carry a challenge, which must then be given. The other kinds ignore
  // it.
  bool has_challenge = cert_name == "UNLOCKING" || is_debug;
  VELMAR_CHECK(!has_challenge || challenge != nullptr, "Unlocking CERT must have challenge data");

  // The engineering root-key hash is an installation constant, read before
  // anything is built so that a missing setting leaves nothing behind.
  bool with_root_key_hash = cert_name == "ENGINEERING" && family == "braskel";
  uint32_t root_key_hash[12] = {0};
  if (with_root_key_hash) {
    std::string setting = cfg_get_value(kEngineeringRootKeyHashSetting);
    VELMAR_CHECK_F(!setting.empty(),
                   "Configuration variable %s is not set: it holds the braskel engineering root key hash of "
                   "ENGINEERING CERT images",
                   kEngineeringRootKeyHashSetting);
    std::vector<std::string> words = ZUL_COMMON::split_string(setting, " ");
    // This stops at the first word that is not exactly 8 characters or does not convert. Example:
    // 11 words, or a word "1234567", make the setting malformed.
    bool well_formed = words.size() == 12;
    for (size_t i = 0; well_formed && i < words.size(); ++i) {
      bool ok = words[i].size() == 8;
      if (ok) root_key_hash[i] = ZUL_COMMON::convert_string_to_dword("0x" + words[i], true, ok);
      well_formed = ok;
    }
    VELMAR_CHECK_F(well_formed, "Configuration variable %s must be 12 words of 8 hexadecimal digits, but found \"%s\"",
                   kEngineeringRootKeyHashSetting, setting.c_str());
  }

  // Registered with the tracker; after an internal error the tracker may have freed it already.
  velmar::tracked_ptr<uint8_t[]> owner = velmar::make_tracked_array<uint8_t>(cert::size);
  uint8_t* image = owner.get();
  put_dword(&image[cert::magic_at], velmar::section_descriptor_magic_word);
  put_dword(&image[cert::public_flag_at], public_flag ? cert::public_flag : 0);
  put_dword(&image[cert::size_at], cert::size);
  put_dword(&image[cert::type_at], cert::type_word);
  put_dword(&image[cert::version_at], 0);
  put_dword(&image[cert::flags_at], cert_flag);
  // For DEBUG the count field is never written.
  if (!is_debug) put_dword(&image[cert::device_identity_count_at], static_cast<uint32_t>(device_ids.size()));
  std::memcpy(&image[cert::uid_at], uid, cert::uid_size);
  // Only ENGINEERING images of the braskel family carry the root key hash, parsed above. The same
  // 12 words are written in order.
  if (with_root_key_hash) {
    for (uint32_t i = 0; i < cert::root_key_hash_words; ++i) {
      put_dword(&image[cert::root_key_hash_at + 4 * i], root_key_hash[i]);
    }
  }
  if (has_challenge) std::memcpy(&image[cert::challenge_at], challenge, cert::challenge_size);
  if (!is_debug) {
    for (size_t i = 0; i < device_ids.size(); ++i) {
      std::memcpy(&image[cert::device_identities_at + cert::device_identity_size * i], device_ids[i], device_id_size);
    }
  }
  // Block 0 gets its CRC alone (a CERT carries no keyed hash, so none is
  // asked of the installation): the signature-block stamp without a
  // descriptor writes just that. Block 1, the unsigned signature block,
  // gets the SHA-384 of block 0 and its own CRC.
  VELMAR_COMMON::update_signature_block(nullptr, image, 0, {});
  VELMAR_COMMON::update_signature_block(image, &image[cert::signature_block_at], 0, {});
  // The file is written only once the whole image is complete and both blocks are stamped.
  write_whole_file(m_output_file, image, cert::size);
}
