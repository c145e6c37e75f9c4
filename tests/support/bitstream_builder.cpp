// bitstream_builder: the description reader and the section sealer.
#include "bitstream_builder.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "bytes.h"
#include "signing_test_keys.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar_common.h"
#include "zul_common.h"

namespace bitstream_builder {
namespace {

// Every block the builder makes is 4 KB. The action numbers below go in the first word of an
// action.
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kCommentAction = 15, kUpgradeAction = 16, kFixedAction = 17, kSetupAction = 21,
                   kSectorGroupAction = 23, kKeysAction = 2, kKeyChallengeAction = 32, kHpsAction = 43;

// One item line inside a section. count is the number of data blocks, or of comment actions for
// "action". channel is the value from channel_of.
struct item {
  std::string kind;
  uint32_t count = 1;
  uint32_t channel = 0;  // routing of the data blocks
  bool named = false;    // a FIXED action block that names its firmware
};

// A section or cmf line. Fields keep these defaults unless an option sets them, and the "format"
// option writes both format and cmf_format.
struct section_spec {
  std::string name;
  bool cmf = false;
  bool sha384 = false;
  uint32_t format = 1;
  uint32_t usercode = 0, checksum = 0, progmode = 8, dap = 0, skipcd = 0;
  uint32_t opn = 0;  // low word of the OPN field at byte 112 (kind 0: the part's enumeration value + 1)
  bool stored_routes = true, section_hash = true, keyed_hash = true;
  uint32_t chains = 0;
  int multi_root = -1;  // -1: as the family says
  uint32_t permission = 0xFFFFFFFF;
  int root_hash = 0;  // 1: the root key's fuse words at byte 128; 2: the same with the last word changed
  // CMF only.
  uint32_t blocks = 3, cmf_format = 0x10, cmf_type = 0, version = 0, jtag = 0, mask = 0xFFFFFFFF;
  std::vector<item> items;
};

// Every description error goes through here, so each message carries the description's line
// number.
[[noreturn]] void bad(size_t line, const std::string& why) {
  throw std::invalid_argument("bitstream description line " + std::to_string(line) + ": " + why);
}

// Base 0 accepts "16", "0x10" and "020" alike. Trailing text or a value over 32 bits is refused:
// "-1" wraps in stoull to the largest value and fails the bound. std::invalid_argument and
// std::out_of_range both derive from std::logic_error, so the catch reports both.
uint32_t number(const std::string& text, size_t line) {
  try {
    size_t used = 0;
    unsigned long long value = std::stoull(text, &used, 0);
    if (used != text.size() || value > 0xFFFFFFFFull) bad(line, "not a 32-bit number: " + text);
    return static_cast<uint32_t>(value);
  } catch (const std::logic_error&) {
    bad(line, "not a number: " + text);
  }
}

// dc01 (3) means both data channels and is honoured only by "config". Any other name is refused.
uint32_t channel_of(const std::string& text, size_t line) {
  if (text == "dc0") return 0;
  if (text == "dc1") return 1;
  if (text == "cpu") return 2;
  if (text == "dc01") return 3;
  bad(line, "unknown channel " + text);
}

// Tracked 4 KB blocks of one section, freed when the section is done.
struct section_blocks {
  std::vector<VELMAR_BITSTREAM_BLOCK> list;
  // Every block is freed here, also when a build step throws half-way through a section.
  ~section_blocks() {
    for (auto& block : list) {
      uint8_t* data = block.data;
      VELMAR_RELEASE_ARRAY(data);
    }
  }
  // The block is zero-filled and tracked. seed goes up once per block, so later data blocks get
  // different bytes.
  uint8_t* add(uint32_t type, uint32_t& seed) {
    auto* data = new (VELMAR_ZERO_TAG{}) uint8_t[kBlock];
    VELMAR_TRACK_ARRAY(data);
    list.emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), kBlock, data, false, "");
    ++seed;
    return data;
  }
  // The fill is a linear congruential sequence started from seed and taking bits 16 to 23 of each
  // step. The same description therefore always builds the same bytes.
  uint8_t* add_data(uint32_t type, uint32_t& seed) {
    uint8_t* data = add(type, seed);
    uint32_t x = seed * 2654435761u + 12345;
    for (uint32_t i = 0; i < kBlock; ++i) {
      x = x * 1103515245u + 12345;
      data[i] = static_cast<uint8_t>(x >> 16);
    }
    return data;
  }
};

// An action block holding one action of `size` bytes (words given from byte 0).
uint8_t* action_block(section_blocks& blocks, uint32_t& seed, std::initializer_list<uint32_t> words,
                      uint32_t type = VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
  // The given words are written at 4-byte steps from byte 0, and the rest of the block stays zero.
  uint8_t* data = blocks.add(type, seed);
  uint32_t at = 0;
  for (uint32_t w : words) {
    bytes::store_u32(data + at, w);
    at += 4;
  }
  return data;
}

void add_item(section_blocks& blocks, const item& it, bool sha384, uint32_t& seed) {
  const uint32_t n = it.count;
  if (it.kind == "action") {
    // Each comment action is 16 bytes: action number, size, then seed and a marker word, so every
    // block differs.
    for (uint32_t i = 0; i < n; ++i) action_block(blocks, seed, {kCommentAction, 16, seed, 0xC0FFEE00u + seed});
  } else if (it.kind == "config" && it.channel == 3) {
    // Both channels with one template each, then the block bit map (1 for DC1).
    const uint32_t map_bytes = ((n + 31) / 32) * 4;
    // A 24-byte header plus two channels of 12 + 24 bytes each plus the map. For example, n = 4
    // gives 24 + 72 + 4 = 100.
    const uint32_t size = 24 + 2 * (12 + 24) + map_bytes;
    uint8_t* action = action_block(blocks, seed, {kSectorGroupAction, size, n, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  1, 0});
    for (uint32_t i = 0; i < n; ++i) {
      // Odd-numbered blocks go to DC1 and set their bit i % 8 of map byte i / 8. For example, i =
      // 9 sets bit 1 of the map's second byte.
      if (i % 2 == 1) action[size - map_bytes + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      blocks.add_data(i % 2 == 0 ? VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK : VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, seed);
    }
  } else if (it.kind == "config") {
    // Channel DC0 with one template, DC1 with none, then the block bit map.
    const uint32_t size = 24 + 12 + 24 + 12 + ((n + 31) / 32) * 4;
    action_block(blocks, seed, {kSectorGroupAction, size, n, 0, 0, 0, 0, 1, 0});
    for (uint32_t i = 0; i < n; ++i) {
      // Any channel other than 0, cpu included, gives DC1 blocks here.
      blocks.add_data(it.channel == 0 ? VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK : VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK,
                      seed);
    }
  } else if (it.kind == "setup") {
    // Blocks of data, channel, table (2: the GZIP codebook), no AES key.
    action_block(blocks, seed, {kSetupAction, 24, n, it.channel, 2, 0});
    for (uint32_t i = 0; i < n; ++i) {
      blocks.add_data(it.channel == 0 ? VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK : VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
                      seed);
    }
  } else if (it.kind == "setups") {
    // As many regions in one action block as fit: each set-up action a region of one block.
    uint8_t* data = blocks.add(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, seed);
    // The actions sit 24 bytes apart in one block. build() keeps n * 24 within 4096, which allows
    // at most 170.
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t at = i * 24;
      for (uint32_t w : {kSetupAction, 24u, 1u, it.channel, 2u, 0u}) {
        bytes::store_u32(data + at, w);
        at += 4;
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      blocks.add_data(it.channel == 0 ? VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK : VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK,
                      seed);
    }
  } else if (it.kind == "hps") {
    // Blocks of data, flags, one address range, no AES key, then the range.
    action_block(blocks, seed, {kHpsAction, 32, n, 0, 1, 0, 0x10000, n * kBlock});
    for (uint32_t i = 0; i < n; ++i) blocks.add_data(VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, seed);
  } else if (it.kind == "fixed") {
    const uint32_t digest = sha384 ? 48 : 32;
    // This block's index is kept so that the data blocks' digests can be written into it once each
    // data block exists.
    const size_t action_index = blocks.list.size();
    // The header is followed by one digest slot per data block. The fourth word holds n.
    uint8_t* fixed = action_block(blocks, seed, {kFixedAction, 24 + n * digest, 0, n, 0, 0},
                                  VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK);
    if (it.named) {
      // A comment action with a name hash no firmware has: "Unknown Firmware".
      const std::string text = "NameHash:" + std::string(64, 'A');
      // The comment starts right after the digest slots. Its length word counts 8 header bytes
      // plus 76 bytes of text room, of which the 73-character text uses 73 and the rest stays
      // zero.
      uint8_t* comment = fixed + 24 + n * digest;
      bytes::store_u32(comment, kCommentAction);
      bytes::store_u32(comment + 4, 8 + 76);
      std::memcpy(comment + 8, text.data(), text.size());
    }
    // Channel 0 gives DC0 blocks, 1 gives DC1, and anything else gives CPU blocks.
    const uint32_t type = it.channel == 0   ? VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK
                          : it.channel == 1 ? VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK
                                            : VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK;
    for (uint32_t i = 0; i < n; ++i) {
      // Firmware data for the CPU is itself a list of actions; on the data
      // channels it is plain data.
      const uint8_t* data = it.channel == 2
                                ? action_block(blocks, seed, {kCommentAction, 16, seed, 0xF1D0A000u + seed}, type)
                                : blocks.add_data(type, seed);
      // The digest covers the whole 4 KB block and goes into slot i at byte 24 + i * digest of the
      // FIXED action.
      auto d = signing_test::digest(signing_test::bytes(data, data + kBlock), digest);
      std::memcpy(blocks.list[action_index].data + 24 + i * digest, d.data(), digest);
    }
  } else if (it.kind == "upgrade") {
    action_block(blocks, seed, {kUpgradeAction, 16, n, 0}, VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK);
    for (uint32_t i = 0; i < n; ++i) blocks.add_data(VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK, seed);
  } else if (it.kind == "keys") {
    // A keys or challenge item is always a single action block followed by a single data block,
    // since build() sets its count to 1.
    action_block(blocks, seed, {kKeysAction, 32}, VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK);
    blocks.add_data(VELMAR_KEY_BISTREAM_KEY_DATA_BLOCK, seed);
  } else if (it.kind == "challenge") {
    action_block(blocks, seed, {kKeyChallengeAction, 32}, VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK);
    blocks.add_data(VELMAR_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, seed);
  }
}

// The keys that sign every chain of a run.
const signing_test::test_key& root_key() {
  // Made once per process, so every section and chain of a run is signed by the same key pair.
  static const signing_test::test_key key(NID_X9_62_prime256v1);
  return key;
}
const signing_test::test_key& signing_key() {
  static const signing_test::test_key key(NID_X9_62_prime256v1);
  return key;
}

// The keys of sign_section, on the curve a signing tool uses.
const signing_test::test_key& p384_root_key() {
  static const signing_test::test_key key(NID_secp384r1);
  return key;
}
const signing_test::test_key& p384_signing_key() {
  static const signing_test::test_key key(NID_secp384r1);
  return key;
}

// A chain from `root` through `signer`, whose final entry signs `block0`.
signing_test::bytes chain(const uint8_t* block0, bool multi_root, uint32_t permission,
                          const signing_test::test_key& root = root_key(),
                          const signing_test::test_key& signer = signing_key()) {
  namespace st = signing_test;
  const st::bytes first(block0, block0 + kBlock);
  // The root entry differs by form: multi_root uses a multi-root record holding this one key,
  // otherwise a single-root entry.
  st::bytes root_entry = multi_root ? st::multi_root_entry({&root}, 0xFFFFFFFF) : st::single_root_entry(root);
  return st::concat({root_entry, st::public_key_entry(signer, root, multi_root, permission, 0xFFFFFFFF),
                     st::block0_entry(signer, first, multi_root)});
}

// Fills the signature descriptor `sig` of the 4 KB block `block0`: the
// shape's chains, then the block's SHA-384 and the descriptor's CRC.
void seal_signature(const uint8_t* block0, uint8_t* sig, const section_spec& shape, bool braskel, bool multi_root) {
  // Chains are laid out from byte 0x60 up. Their offsets go in the slot table that starts at 0x40.
  uint32_t at = 0x60;
  for (uint32_t c = 0; c < shape.chains; ++c) {
    const auto bytes_of_chain = chain(block0, multi_root, shape.permission);
    // Each chain must end by 0xF00. braskel has four 8-byte slots and the other family eight
    // 4-byte slots, both filling 0x40 to 0x5F.
    if (at + bytes_of_chain.size() > 0xF00 || c >= (braskel ? 4u : 8u)) {
      throw std::invalid_argument("bitstream description: too many chains for one signature descriptor");
    }
    std::memcpy(sig + at, bytes_of_chain.data(), bytes_of_chain.size());
    if (braskel) {
      // The braskel slot holds the word 3 followed by the chain's offset. The other family stores
      // the offset only.
      bytes::store_u32(sig + 0x40 + 8 * c, 3);
      bytes::store_u32(sig + 0x44 + 8 * c, at);
    } else {
      bytes::store_u32(sig + 0x40 + 4 * c, at);
    }
    at += static_cast<uint32_t>(bytes_of_chain.size());
  }
  // The seal comes only after all chains are in place, so it covers them.
  VELMAR_COMMON::update_signature_block(block0, sig, 0, {});
}

// The sum wraps modulo 2^32.
uint32_t byte_sum(const uint8_t* data, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += data[i];
  return sum;
}

void build_cmf(const section_spec& shape, bool braskel, uint32_t& seed, built& out) {
  section_blocks blocks;
  std::vector<uint8_t> cmf;
  // The random data blocks are copied into one buffer. The tracked originals are freed when blocks
  // goes out of scope.
  for (uint32_t i = 0; i < shape.blocks; ++i) {
    const uint8_t* data = blocks.add_data(VELMAR_CPU_BISTREAM_CMF_BLOCK, seed);
    cmf.insert(cmf.end(), data, data + kBlock);
  }
  // The descriptor and its signature block take two blocks; a shorter CMF
  // (for refusal tests) is sealed whole and then cut to its length.
  cmf.resize(std::max<size_t>(cmf.size(), 2 * kBlock));
  uint8_t* p = cmf.data();
  bytes::store_u32(p, 0x62294895);
  bytes::store_u32(p + 4, shape.cmf_format);
  bytes::store_u32(p + 0x180, shape.jtag);
  bytes::store_u32(p + 0x184, shape.mask);
  bytes::store_u32(p + 0x400, 0x97566593);
  bytes::store_u32(p + 0x404, 1);
  bytes::store_u32(p + 0x408, shape.blocks * kBlock);
  std::memcpy(p + 0x40C, "CMF\0", 4);
  bytes::store_u32(p + 0x420, shape.version);
  // The CMF type goes in bits 2 and up, and bit 0 marks SHA-384.
  bytes::store_u32(p + 0x428, shape.cmf_type << 2 | (shape.sha384 ? 1u : 0u));
  // The descriptor's checks, each covering the ones before it.
  bytes::store_u32(p + 0x7C, byte_sum(p, 0x7C));
  // The CRC is computed over 0x3B4 * 8 bits, that is every byte before it, the first sum included,
  // and is stored inverted.
  bytes::store_u32(p + 0x3B4, ~ZUL_COMMON::msb_calculate_crc32(p, 0, 0x3B4 * 8, 0xFFFFFFFF, 0x04C11DB7, true));
  bytes::store_u32(p + 0x3B8, byte_sum(p, 0x3B8));
  // The digest over the first 0x3C0 bytes is 48 bytes when cmf_format is 0 and 64 otherwise.
  const auto digest = signing_test::digest(signing_test::bytes(p, p + 0x3C0), shape.cmf_format == 0 ? 48 : 64);
  std::memcpy(p + 0x3C0, digest.data(), digest.size());
  // The signature block had been filled with random data and must start zeroed before the chains
  // go in.
  std::memset(p + kBlock, 0, kBlock);
  // By default braskel uses a single root and the other family multiple roots. The root option
  // overrides this either way.
  const bool multi_root = shape.multi_root < 0 ? !braskel : shape.multi_root == 1;
  seal_signature(p, p + kBlock, shape, braskel, multi_root);
  cmf.resize(static_cast<size_t>(shape.blocks) * kBlock);
  // The whole CMF is recorded as one block entry at its offset in the output.
  out.blocks.push_back({static_cast<uint32_t>(out.bytes.size()), shape.blocks * kBlock, VELMAR_CPU_BISTREAM_CMF_BLOCK});
  out.bytes.insert(out.bytes.end(), cmf.begin(), cmf.end());
}

void build_section(const section_spec& shape, bool braskel, uint32_t& seed, built& out) {
  section_blocks blocks;
  // Block 0 is the main descriptor and block 1 the signature descriptor. Item blocks follow from
  // index 2.
  uint8_t* md = blocks.add(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, seed);
  blocks.add(VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, seed);
  for (const item& it : shape.items) add_item(blocks, it, shape.sha384, seed);
  const ZUL_COMMON_XML_ENUM hash = shape.sha384 ? ZUL_COMMON_XML_ENUM_SHA_384 : ZUL_COMMON_XML_ENUM_SHA_256;
  // Hashing and routes are done only when the section has items. Any routes value other than
  // "stored" passes 0 instead of 15.
  if (blocks.list.size() > 2) {
    auto routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(blocks.list, hash, 2, 2, shape.stored_routes ? 15 : 0,
                                                               kBlock, 192, 240, 16, false);
    VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(blocks.list, hash, routes, 0, 2, 192, 188);
  }
  // The descriptor is fetched again from the list after the hashing calls, which were handed the
  // list.
  md = blocks.list[0].data;
  bytes::store_u32(md, 0x97566593);
  bytes::store_u32(md + 4, 1);
  bytes::store_u32(md + 8, static_cast<uint32_t>(blocks.list.size()) * kBlock);
  std::memcpy(md + 12, shape.name.c_str(), std::min<size_t>(shape.name.size(), 4));
  // The format goes in the top byte, and bit 0 marks SHA-384.
  bytes::store_u32(md + 40, (shape.format << 24) | (shape.sha384 ? 1u : 0u));
  // With sectionhash=no this word stays zero.
  if (shape.section_hash) bytes::store_u32(md + 60, VELMAR_BITSTREAM_FORMAT::get_section_hash(&blocks.list, 2));
  bytes::store_u32(md + 112, shape.opn);
  bytes::store_u32(md + 116, shape.skipcd);
  bytes::store_u32(md + 120, shape.checksum);
  bytes::store_u32(md + 144, shape.usercode);
  md[153] = static_cast<uint8_t>(shape.dap);
  md[155] = static_cast<uint8_t>(shape.progmode);
  const bool multi_root = shape.multi_root < 0 ? !braskel : shape.multi_root == 1;
  if (shape.root_hash != 0) {
    // What an engineering certificate carries: the fuse value of the chains' root key.
    const auto xy = root_key().xy();
    // multi_root takes the SHA-384 of the key record, and single root the SHA-256 of the key's
    // coordinates.
    const auto fuse = multi_root ? signing_test::digest(
                                       signing_test::key_record(root_key(), true, 0xFFFFFFFF, 0xFFFFFFFF), 48)
                                 : signing_test::digest(xy, 32);
    std::memcpy(md + 128, fuse.data(), fuse.size());
    // With roothash=wrong, the low bit of the fuse value's last byte is flipped.
    if (shape.root_hash == 2) md[128 + fuse.size() - 1] ^= 0x01;
  }
  // The CRC is written after every descriptor field is set, so it covers them all.
  VELMAR_COMMON::update_block_with_crc(md, {}, {}, {}, shape.keyed_hash);

  // The signature comes last, because it signs the finished descriptor.
  seal_signature(md, blocks.list[1].data, shape, braskel, multi_root);

  // Each block is appended and recorded with its byte offset in the output.
  for (const auto& block : blocks.list) {
    out.blocks.push_back({static_cast<uint32_t>(out.bytes.size()), block.size, block.type});
    out.bytes.insert(out.bytes.end(), block.data, block.data + block.size);
  }
}

}  // namespace

// Signs a section already in a bitstream in place. The section must start on a 4 KB boundary, have
// room for two blocks and open with the descriptor word. It is refused if any slot word from 0x40
// to 0x5F is non-zero. One P-384 chain is put at 0x60.
void sign_section(std::vector<uint8_t>& bitstream, size_t at, bool braskel) {
  if (at % kBlock != 0 || at + 2 * kBlock > bitstream.size() || bytes::load_u32(&bitstream[at]) != 0x97566593) {
    throw std::invalid_argument("sign_section: no main descriptor at byte " + std::to_string(at));
  }
  const uint8_t* md = &bitstream[at];
  uint8_t* sig = &bitstream[at + kBlock];
  for (uint32_t word = 0x40; word < 0x60; word += 4) {
    if (bytes::load_u32(sig + word) != 0) throw std::invalid_argument("sign_section: the section is signed already");
  }
  const auto bytes_of_chain = chain(md, !braskel, 0xFFFFFFFF, p384_root_key(), p384_signing_key());
  std::memcpy(sig + 0x60, bytes_of_chain.data(), bytes_of_chain.size());
  if (braskel) {
    bytes::store_u32(sig + 0x40, 3);
    bytes::store_u32(sig + 0x44, 0x60);
  } else {
    bytes::store_u32(sig + 0x40, 0x60);
  }
  VELMAR_COMMON::update_signature_block(md, sig, 0, {});
}

// Works in two passes. All lines are parsed into specs first, so errors are thrown before anything
// is built. Then each section is built in order with one seed starting at 1.
built build(const std::string& description) {
  std::istringstream in(description);
  std::string text;
  size_t line = 0;
  bool braskel = true;
  std::vector<section_spec> sections;
  while (std::getline(in, text)) {
    ++line;
    const size_t hash_mark = text.find('#');
    // Text from '#' onward is a comment. Words are then split on whitespace.
    if (hash_mark != std::string::npos) text.resize(hash_mark);
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& d = w[0];
    if (d == "family") {
      if (w.size() != 2) bad(line, "family takes one name");
      // Any family name other than braskel selects the other family, and braskel is the default.
      // The setting applies to every section, wherever the line stands.
      braskel = w[1] == "braskel";
      continue;
    }
    if (d == "section" || d == "cmf") {
      section_spec shape;
      size_t first_option = 1;
      if (d == "cmf") {
        shape.cmf = true;
        shape.name = "CMF";
      } else {
        if (w.size() < 2) bad(line, "section needs a name");
        shape.name = w[1];
        first_option = 2;
      }
      for (size_t i = first_option; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        if (eq == std::string::npos) bad(line, "option without '=': " + w[i]);
        const std::string key = w[i].substr(0, eq);
        const std::string value = w[i].substr(eq + 1);
        if (key == "sha") {
          if (value != "256" && value != "384") bad(line, "sha is 256 or 384");
          shape.sha384 = value == "384";
        } else if (key == "routes") {
          // Here, as for the yes/no options below, any other value turns the feature off rather
          // than being refused.
          shape.stored_routes = value == "stored";
        } else if (key == "sectionhash") {
          shape.section_hash = value == "yes";
        } else if (key == "keyedhash") {
          shape.keyed_hash = value == "yes";
        } else if (key == "roothash") {
          shape.root_hash = value == "yes" ? 1 : value == "wrong" ? 2 : 0;
        } else if (key == "root") {
          // Any value other than "multi" gives single root and overrides the family default.
          shape.multi_root = value == "multi" ? 1 : 0;
        } else {
          const uint32_t v = number(value, line);
          if (key == "format") {
            shape.format = v;
            shape.cmf_format = v;
          } else if (key == "usercode") {
            shape.usercode = v;
          } else if (key == "checksum") {
            shape.checksum = v;
          } else if (key == "progmode") {
            shape.progmode = v;
          } else if (key == "dap") {
            shape.dap = v;
          } else if (key == "skipcd") {
            shape.skipcd = v;
          } else if (key == "opn") {
            shape.opn = v;
          } else if (key == "chains") {
            shape.chains = v;
          } else if (key == "permission") {
            shape.permission = v;
          } else if (key == "blocks") {
            shape.blocks = v;
          } else if (key == "type") {
            shape.cmf_type = v;
          } else if (key == "version") {
            shape.version = v;
          } else if (key == "jtag") {
            shape.jtag = v;
          } else if (key == "mask") {
            shape.mask = v;
          } else {
            bad(line, "unknown option " + key);
          }
        }
      }
      sections.push_back(shape);
      continue;
    }
    // Item lines need a preceding section line, and a cmf line cannot take items.
    if (sections.empty() || sections.back().cmf) bad(line, d + " outside a section");
    item it;
    it.kind = d;
    if (d == "action" || d == "hps" || d == "upgrade") {
      // The count is optional and defaults to 1.
      it.count = w.size() > 1 ? number(w[1], line) : 1;
    } else if (d == "config" || d == "setup" || d == "setups") {
      if (w.size() != 3) bad(line, d + " takes a channel and a count");
      it.channel = channel_of(w[1], line);
      it.count = number(w[2], line);
      // 170 actions take 4080 bytes, while 171 would take 4104.
      if (d == "setups" && it.count * 24 > kBlock) bad(line, "setups fits at most 170 actions in a block");
    } else if (d == "fixed") {
      if (w.size() < 2) bad(line, "fixed takes a count");
      it.count = number(w[1], line);
      // The word after the count is either a channel or "named"; the channel defaults to cpu.
      // "fixed 2 named" is therefore CPU and named.
      it.channel = w.size() > 2 && w[2] != "named" ? channel_of(w[2], line) : 2;
      it.named = w.back() == "named";
    } else if (d == "keys" || d == "challenge") {
      it.count = 1;
    } else {
      bad(line, "unknown directive " + d);
    }
    // A zero count is refused for every kind but action, where it simply adds nothing.
    if (it.count == 0 && d != "action") bad(line, d + " needs at least one data block");
    sections.back().items.push_back(it);
  }
  built out;
  // Shared by all sections, so no two blocks in a bitstream get the same fill.
  uint32_t seed = 1;
  for (const auto& shape : sections) {
    if (shape.cmf) {
      build_cmf(shape, braskel, seed, out);
    } else {
      build_section(shape, braskel, seed, out);
    }
  }
  return out;
}

}  // namespace bitstream_builder

namespace bitstream_builder {

std::vector<uint8_t> cmf_with_boot_loader(const boot_loader& shape) {
  // The image is all zero except for the words put writes. put refuses any word that would reach
  // past image_size.
  std::vector<uint8_t> image(shape.image_size, 0);
  auto put = [&](uint64_t at, uint32_t value) {
    if (at + 4 > image.size()) throw std::invalid_argument("boot loader word past the image");
    bytes::store_u32(&image[at], value);
  };
  put(0, 0x62294895);
  put(0xF8, shape.rom_ext_offset);
  put(0x100, shape.ssbl_length);
  put(0x108, shape.ssbl_offset);
  // The SSBL words, the table and the ROM extension are all placed relative to ssbl_offset.
  const uint64_t ssbl = shape.ssbl_offset;
  put(ssbl, 0x4C425353);  // bytes 0 to 3 are not read
  put(ssbl + 0x40, 0x31305341);
  put(ssbl + 0x44, 0x00180002);
  if (shape.pmtab) {
    const uint64_t at = ssbl + shape.pmtab_offset;
    // A negative count or length means it is taken from the entries instead. For example, 3
    // entries give count 3 and length 8 + 24 = 32.
    const uint32_t count = shape.pmtab_count >= 0 ? uint32_t(shape.pmtab_count) : uint32_t(shape.pmtab_entries.size());
    const uint32_t length = shape.pmtab_length >= 0 ? uint32_t(shape.pmtab_length)
                                                   : uint32_t(8 + 8 * shape.pmtab_entries.size());
    put(at, 0x56082778);
    put(at + 4, length);
    put(at + 8, count);
    // Entries start at byte 16 of the table. The bound check covers each entry's 8 bytes.
    for (size_t n = 0; n < shape.pmtab_entries.size(); n++) {
      if (at + 24 + 8 * n > image.size()) throw std::invalid_argument("pmtab entry past the image");
      bytes::store_u64(&image[at + 16 + 8 * n], shape.pmtab_entries[n]);
    }
    if (shape.rimuri) {
      // The RIM URI record follows the table at 8 + length bytes past its start.
      const uint64_t r = at + 8 + length;
      const size_t a = shape.rimuri_text1.size(), b = shape.rimuri_suffix.size(), c = shape.rimuri_text3.size();
      // The default body rounds a + b + c + 11 down to a multiple of 8. For example, 5, 3 and 4
      // give 23, which rounds to 16.
      const uint32_t body = shape.rimuri_length >= 0 ? uint32_t(shape.rimuri_length) : uint32_t((a + b + c + 11) & ~size_t(7));
      put(r, 0x27968925);
      put(r + 4, body);
      // The three text lengths share one word, a byte each. For example, 5, 3 and 4 give 0x040305.
      put(r + 8, uint32_t(a | b << 8 | c << 16));
      const std::string texts = shape.rimuri_text1 + shape.rimuri_suffix + shape.rimuri_text3;
      if (r + 12 + texts.size() > image.size()) throw std::invalid_argument("RIM URI texts past the image");
      std::memcpy(&image[r + 12], texts.data(), texts.size());
    }
  }
  const uint64_t rom = ssbl + shape.rom_ext_offset;
  put(rom, 0x70539217);
  put(rom + 4, shape.rom_ext_length);
  put(rom + 12, shape.rom_ext_word12);
  return image;
}

}  // namespace bitstream_builder

namespace bitstream_builder {

// The image is 8 KB: a descriptor in the first 4 KB and its signature block in the second.
std::vector<uint8_t> cert_image(const cert_spec& shape) {
  std::vector<uint8_t> image(8192, 0);
  bytes::store_u32(&image[0], 0x97566593);
  bytes::store_u32(&image[8], 8192);
  std::memcpy(&image[12], "CERT", 4);
  bytes::store_u32(&image[32], shape.version);
  bytes::store_u32(&image[36], shape.flag);
  bytes::store_u32(&image[40], shape.identities);
  for (uint32_t i = 0; i < 8; ++i) image[64 + i] = static_cast<uint8_t>(0xA1 + i);
  // Filling stops before passing byte 4092, which limits it to 119 identities, while the word at
  // 40 keeps the count as given.
  for (uint32_t n = 0; n < shape.identities && 256 + 32 * (n + 1) <= 4092; ++n) {
    for (uint32_t i = 0; i < 32; ++i) image[256 + 32 * n + i] = static_cast<uint8_t>(16 * n + i);
  }
  // Pokes are applied before both update_signature_block calls. Offsets from 4092 up are refused.
  for (const auto& [offset, value] : shape.pokes) {
    if (offset >= 4092) throw std::invalid_argument("CERT poke outside the descriptor");
    image[offset] = value;
  }
  // The first call has no block0 and works on the descriptor alone. The second seals the second 4
  // KB against the descriptor.
  VELMAR_COMMON::update_signature_block(nullptr, image.data(), 0, {});
  VELMAR_COMMON::update_signature_block(image.data(), &image[4096], 0, {});
  return image;
}

}  // namespace bitstream_builder

namespace bitstream_builder {

// The first route is always 2, plus another 2 for each further hashed block, then one route per
// data block, defaulting to 2. For example, blocks_to_hash 2, two data blocks and routings {0}
// give "2 2 0 2".
std::string firmware_manifest(const firmware_spec& shape) {
  std::string routes = "2";
  if (shape.blocks_to_hash >= 2) routes += " 2";
  if (shape.blocks_to_hash == 3) routes += " 2";
  for (uint32_t i = 0; i < shape.data_blocks; ++i) {
    routes += " " + std::to_string(i < shape.data_routings.size() ? shape.data_routings[i] : 2);
  }
  return "[fw_test]\nFirmwareId=" + std::to_string(shape.firmware_id) + "\nJTAGID=0x043B41BB\nDataRouting=" + routes +
         "\nBlocksToHash=" + std::to_string(shape.blocks_to_hash) + "\nPCFNAME=bk4\n";
}

std::vector<uint8_t> firmware_file(const firmware_spec& shape) {
  const uint32_t digest = shape.sha384 ? 48 : 32;
  std::vector<std::vector<uint8_t>> blocks;
  auto words_block = [](std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> block(kBlock, 0);
    uint32_t at = 0;
    for (uint32_t w : words) {
      bytes::store_u32(&block[at], w);
      at += 4;
    }
    return block;
  };
  uint32_t seed = 0x5EED;
  // A seed of its own, separate from build()'s, so a firmware file's bytes depend only on its
  // spec.
  auto data_block = [&seed] {
    std::vector<uint8_t> block(kBlock);
    uint32_t x = ++seed * 2654435761u;
    for (auto& b : block) {
      x = x * 1103515245u + 12345;
      b = static_cast<uint8_t>(x >> 16);
    }
    return block;
  };
  constexpr uint32_t kMarker = 0x6DABF6E8;
  // Two hashed blocks give one block holding both a FIXED and an UPGRADE action. Three give an
  // UPGRADE block and a data block. Any other value adds no leading block.
  if (shape.blocks_to_hash == 2) {
    blocks.push_back(words_block({kFixedAction, 24, shape.firmware_id, 0, 0, 0, kUpgradeAction, 24, 0, 0, kMarker, 0}));
  } else if (shape.blocks_to_hash == 3) {
    blocks.push_back(words_block({kUpgradeAction, 24, 1, 0, kMarker, 0}));
    blocks.push_back(data_block());
  }
  const size_t fixed_index = blocks.size();
  blocks.push_back(words_block({kFixedAction, 24 + shape.data_blocks * digest, shape.firmware_id, shape.data_blocks, 0, 0}));
  for (uint32_t i = 0; i < shape.data_blocks; ++i) {
    blocks.push_back(data_block());
    const auto d = signing_test::digest(blocks.back(), digest);
    // 24 + (i + 1) * digest must fit in the block, which allows 127 SHA-256 or 84 SHA-384 digests.
    if (24 + (i + 1) * digest > kBlock) throw std::invalid_argument("too many FIXED data blocks for one action");
    std::memcpy(&blocks[fixed_index][24 + i * digest], d.data(), digest);
  }
  // An empty manifest in the spec means the generated one is used.
  const std::string text = shape.manifest.empty() ? firmware_manifest(shape) : shape.manifest;
  // The text starts at byte 12, so at most 4084 characters fit.
  if (text.size() > kBlock - 12) throw std::invalid_argument("manifest longer than an MFST block holds");
  std::vector<uint8_t> mfst(kBlock, 0);
  std::memcpy(&mfst[4], "MFST", 4);
  // A negative mfst_length stores the real text size. Any other value is stored as given, for
  // refusal tests.
  bytes::store_u32(&mfst[8], shape.mfst_length >= 0 ? uint32_t(shape.mfst_length) : uint32_t(text.size()));
  std::memcpy(&mfst[12], text.data(), text.size());
  blocks.push_back(mfst);

  std::vector<uint8_t> file;
  for (const auto& block : blocks) file.insert(file.end(), block.begin(), block.end());
  // Poke offsets count from the start of the whole file and are applied after everything else is
  // built.
  for (const auto& [offset, value] : shape.pokes) {
    if (offset >= file.size()) throw std::invalid_argument("firmware poke past the file");
    file[offset] = value;
  }
  return file;
}

}  // namespace bitstream_builder
