// Shared by the tests of the section encryption engine: a fixture that runs
// the engine on bitstreams made by the test builder (with a known base-key
// file, so that every derived key can be computed here), and reference
// computations made with OpenSSL directly.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "aes_reference.h"
#include "bitstream_builder.h"
#include "bytes.h"
#include "section_seal_test_support.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/crypto/velmar_bitstream_encryption.h"
#include "velmar/crypto/velmar_bitstream_encryption_internal.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zek_test_file.h"
#include "zul_common.h"

namespace engine_test {

using Bytes = aes_reference::bytes;
using velmar_test::internal_error_of;

inline constexpr uint32_t kHashBlock = 0x2000B, kHashableHashBlock = 0x2010B;

struct Block {
  uint32_t type;
  Bytes data;
};
struct RunResult {
  std::string error;
  std::vector<Block> blocks;
};

// The 116-byte key-derivation input of a derived key (counter 0).
inline Bytes kd_input(const std::string& type, const std::string& context, uint32_t word,
                      const std::string& type_context, const std::string& extra) {
  Bytes kd(116, 0);
  std::copy(type.begin(), type.end(), kd.begin() + 32);
  std::copy(context.begin(), context.end(), kd.begin() + 64);
  uint8_t* p = kd.data();
  ::bytes::store_u32(p + 68, word);
  std::copy(type_context.begin(), type_context.end(), kd.begin() + 72);
  std::copy(extra.begin(), extra.end(), kd.begin() + 80);
  ::bytes::store_u32(p + 112, 1);
  return kd;
}

// AES-256-CTR as the engine runs it: key swizzle 2 (all bytes reversed) and the reversed-IV counter.
inline Bytes engine_ctr(const Bytes& key, const Bytes& iv, const Bytes& data) {
  return aes_reference::ctr(aes_reference::reversed(key), aes_reference::reversed(iv), data);
}

inline Bytes sha512(const Bytes& data) {
  Bytes out(64);
  SHA512(data.data(), data.size(), out.data());
  return out;
}

inline Bytes image_of(const std::vector<Block>& blocks) {
  Bytes out;
  for (const auto& b : blocks) out.insert(out.end(), b.data.begin(), b.data.end());
  return out;
}

// The main sections of a block list, hash blocks left out.
inline std::vector<std::vector<Block>> sections_of(const std::vector<Block>& blocks) {
  std::vector<std::vector<Block>> out;
  for (const auto& b : blocks) {
    if (b.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) out.emplace_back();
    if (out.empty() || b.type == kHashBlock || b.type == kHashableHashBlock) continue;
    out.back().push_back(b);
  }
  return out;
}

inline std::vector<uint32_t> types_of(const std::vector<Block>& section) {
  std::vector<uint32_t> out;
  for (const auto& b : section) out.push_back(b.type);
  return out;
}

// Hand-made action blocks and data blocks, for the region steps.
inline constexpr uint32_t SETUP_DECOMP_ACTION = 21, SECTOR_GROUP_ACTION = 23, HPS_DOWNLOAD_ACTION = 43,
                          COMMENT_ACTION = 15;

// An action block from words (little-endian) placed from byte 0.
inline Bytes action_block(const std::vector<uint32_t>& words) {
  Bytes b(4096, 0);
  for (size_t i = 0; i < words.size(); ++i) ::bytes::store_u32(&b[4 * i], words[i]);
  return b;
}
// A sector group with a template on each channel given (map bits: 1 for DC1), then a comment action.
inline Bytes sector_group(uint32_t blocks, bool dc0, bool dc1, const std::vector<bool>& map_dc1) {
  std::vector<uint32_t> w = {SECTOR_GROUP_ACTION, 0, blocks, 0, 0, 0};
  for (bool has : {dc0, dc1}) {
    w.insert(w.end(), {0, has ? 1u : 0u, 0});
    if (has) w.insert(w.end(), 6, 0);
  }
  const size_t map_at = w.size();
  w.insert(w.end(), (blocks + 31) / 32, 0);
  w[1] = static_cast<uint32_t>(4 * w.size());
  for (size_t i = 0; i < map_dc1.size(); ++i) {
    if (map_dc1[i]) w[map_at + i / 32] |= 1u << (i % 32);
  }
  w.insert(w.end(), {COMMENT_ACTION, 16, 0xAABBCCDD, 0x11223344});
  return action_block(w);
}
inline Bytes pattern(uint32_t seed) {
  Bytes b(4096);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return b;
}
inline std::vector<Block> data_blocks(const std::vector<uint32_t>& types) {
  std::vector<Block> out;
  for (size_t i = 0; i < types.size(); ++i) out.push_back({types[i], pattern(static_cast<uint32_t>(i + 1))});
  return out;
}

class EngineTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
    VELMAR_SETTING_MGR::set_unit_test(true);
    m_base_content = aes_reference::sequence(64, 7);
    m_base_file = write_file("base.key", std::string(m_base_content.begin(), m_base_content.end()));
    cfg_set_value("INI_STRING_1", m_base_file);
    cfg_set_value("INI_INTEGER_2", std::to_string(zek_test::kIterations));
  }

  // The engine's base key: the SHA-512 of the base-key file.
  Bytes base_key() const { return sha512(m_base_content); }
  Bytes derived(const std::string& type, const std::string& context, uint32_t word, const std::string& type_context,
                const std::string& extra) const {
    return aes_reference::hmac256(base_key(), kd_input(type, context, word, type_context, extra));
  }

  RunResult run(const Bytes& image, const std::string& source = "RANDOM", uint32_t select = 2, uint32_t ratio = 0,
          uint8_t mode = 1, std::vector<VELMAR_ENCRYPTION_DATA_INFO>* info = nullptr,
          const std::string& password = "", uint32_t cnoc = 0, uint32_t threads = 2) {
    RunResult result;
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    result.error = internal_error_of([&] {
      VELMAR_BITSTREAM_ENCRYPTION engine(image.data(), static_cast<uint32_t>(image.size()), out, "braskel", source,
                                         select, ratio, threads, cnoc, mode, info, velmar::secret_text(password));
    });
    for (auto& block : out) {
      result.blocks.push_back({block.type, Bytes(block.data, block.data + block.size)});
      VELMAR_RELEASE_ARRAY(block.data);
    }
    return result;
  }

  // The analyser's verdict on bytes (empty when it accepts them).
  static std::string analyze(const Bytes& image) {
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    VELMAR_BITSTREAM_INFO info;
    ZUL_COMMON_XML_ENUM hash{};
    std::string error = internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(image.data(), static_cast<uint32_t>(image.size()), "braskel", 1,
                                                   blocks, info, hash, false, true);
    });
    for (auto& block : blocks) VELMAR_RELEASE_ARRAY(block.data);
    return error;
  }

  Bytes m_base_content;
  std::string m_base_file;
};

// Re-seals the section at `at` after a test changed its main descriptor:
// keyed hash, CRC and the signature descriptor's digest.
inline void reseal_descriptor(Bytes& image, size_t at) {
  uint8_t* md = &image[at];
  VELMAR_COMMON::update_block_with_crc(md, {}, {}, {}, true);
  VELMAR_COMMON::update_signature_block(md, md + 4096, 0, {});
}

// Seals one section (blocks without hash blocks) as the engine does and
// returns its bytes: for tests that change a block of an encrypted section.
inline Bytes seal(const std::vector<Block>& section) {
  std::vector<std::pair<uint32_t, Bytes>> blocks;
  for (const auto& b : section) blocks.emplace_back(b.type, b.data);
  return velmar_test::seal_section(blocks);
}

}  // namespace engine_test

// The tests' way to the engine's private steps.
struct velmar_encryption_access {
  // Frees the blocks a warm-up run of the engine handed out.
  static void drop(std::vector<VELMAR_BITSTREAM_BLOCK>& out) {
    for (auto& block : out) VELMAR_RELEASE_ARRAY(block.data);
    out.clear();
  }
  // Block records over hand-made blocks, each of its own size (the data stay the caller's).
  static std::vector<VELMAR_BITSTREAM_BLOCK> sized(std::vector<engine_test::Block>& blocks) {
    std::vector<VELMAR_BITSTREAM_BLOCK> list;
    for (auto& b : blocks) {
      list.emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(b.type), b.data.data(),
                        static_cast<uint32_t>(b.data.size()));
    }
    return list;
  }
  // Runs the section split of an engine made (and run) on `warm_up` over a
  // hand-made block list; the blocks' data are copies the run owns.
  static std::string split(const engine_test::Bytes& warm_up, std::vector<engine_test::Block> blocks) {
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    return velmar_test::internal_error_of([&] {
      VELMAR_BITSTREAM_ENCRYPTION engine(warm_up.data(), static_cast<uint32_t>(warm_up.size()), out, "braskel",
                                         "RANDOM", 2, 0, 1, 0, 1, nullptr);
      drop(out);
      std::vector<VELMAR_BITSTREAM_BLOCK> list = sized(blocks);
      engine.split_sections(list, out, ZUL_COMMON_XML_ENUM_SHA_256, "RANDOM", velmar::secret_text(), 1, 1);
    });
  }
  // The decryption walk of an engine made (and run) on `warm_up` over a
  // hand-made section, whose blocks keep their own sizes, under one key.
  static std::string decrypt_section(const engine_test::Bytes& warm_up, std::vector<engine_test::Block> blocks) {
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    return velmar_test::internal_error_of([&] {
      VELMAR_BITSTREAM_ENCRYPTION engine(warm_up.data(), static_cast<uint32_t>(warm_up.size()), out, "braskel",
                                         "RANDOM", 2, 0, 1, 0, 1, nullptr);
      drop(out);
      std::vector<VELMAR_BITSTREAM_BLOCK> section = sized(blocks);
      // The walk frees what it drops and hands back what it keeps.
      struct release_all {
        std::vector<VELMAR_BITSTREAM_BLOCK>& list;
        ~release_all() {
          for (auto& block : list) velmar::encryption_detail::release_block(block);
        }
      } release{section};
      std::vector<velmar::secret_bytes> keys;
      keys.emplace_back(32, 0);
      engine.decrypt_section(section, ZUL_COMMON_XML_ENUM_SHA_256, keys);
    });
  }
  // The stream records read from hand-made blocks.
  static std::vector<VELMAR_ENCRYPTION_DATA_INFO> data_info(const engine_test::Bytes& warm_up,
                                                            std::vector<engine_test::Block> blocks) {
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    std::vector<VELMAR_ENCRYPTION_DATA_INFO> info;
    VELMAR_BITSTREAM_ENCRYPTION engine(warm_up.data(), static_cast<uint32_t>(warm_up.size()), out, "braskel", "", 0,
                                       0, 1, 0, 1, nullptr);
    drop(out);
    std::vector<VELMAR_BITSTREAM_BLOCK> list;
    for (auto& b : blocks) {
      list.emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(b.type), 4096, b.data.data(), false, "");
    }
    engine.read_encryption_data_info(list, info);
    return info;
  }
  struct region_run {
    std::string error;
    engine_test::Bytes action;
    std::vector<engine_test::Block> blocks;
    std::vector<engine_test::Bytes> keys;
    std::vector<engine_test::Bytes> ivs;
  };
  // Encrypts (or, with keys given, decrypts) the first region of a hand-made
  // action block and its data blocks in section "CORE".
  static region_run region(const engine_test::Bytes& warm_up, const engine_test::Bytes& action_block,
                           const std::vector<engine_test::Block>& data, uint32_t ratio = 0,
                           std::vector<VELMAR_ENCRYPTION_DATA_INFO>* info = nullptr,
                           const std::vector<engine_test::Bytes>* decrypt_keys = nullptr) {
    region_run r;
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    VELMAR_BITSTREAM_ENCRYPTION engine(warm_up.data(), static_cast<uint32_t>(warm_up.size()), out, "braskel",
                                       "RANDOM", 2, 0, 1, 0, 1, nullptr);
    drop(out);
    engine.m_update_ratio = ratio;
    engine.m_encryption_data_info = info;
    engine.m_section_name = "CORE";
    r.action = action_block;
    r.error = velmar_test::internal_error_of([&] {
      VELMAR_BITSTREAM_BLOCK block(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, r.action.data(), false, "");
      std::vector<VELMAR_BITSTREAM_AES_INFO> aes;
      VELMAR_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes);
      std::vector<VELMAR_BITSTREAM_BLOCK> dc0, dc1, section;
      for (const auto& b : data) {
        VELMAR_BITSTREAM_BLOCK copy(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(b.type), b.data.data(), 4096);
        velmar::encryption_detail::sort_region_block(copy, aes.front(), dc0, dc1);
        --aes.front().block_count;
      }
      if (decrypt_keys == nullptr) {
        std::vector<velmar::tracked_ptr<VELMAR_KEY>> keys;
        engine.encrypt_aes_region(section, dc0, dc1, aes, aes.front().action_code, r.action.data(), keys);
        for (const auto& key : keys) {
          r.keys.emplace_back(key->key, key->key + 32);
          r.ivs.emplace_back(key->iv, key->iv + 16);
        }
      } else {
        std::vector<velmar::secret_bytes> keys;
        for (const auto& k : *decrypt_keys) keys.emplace_back(k.begin(), k.end());
        engine.decrypt_aes_region(section, dc0, dc1, aes, keys, r.action.data());
      }
      for (auto& b : section) {
        r.blocks.push_back({b.type, engine_test::Bytes(b.data, b.data + b.size)});
        VELMAR_RELEASE_ARRAY(b.data);
      }
    });
    return r;
  }
  // prepare_key_block of an engine run on `warm_up`, on a fresh key block
  // with `remaining` slots left.
  static std::string prepare_key_block(const engine_test::Bytes& warm_up, int32_t needed, uint32_t remaining,
                                       int32_t section_key_count) {
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    VELMAR_BITSTREAM_ENCRYPTION engine(warm_up.data(), static_cast<uint32_t>(warm_up.size()), out, "braskel",
                                       "RANDOM", 2, 0, 1, 0, 1, nullptr);
    drop(out);
    engine.m_section_name = "CORE";
    std::vector<uint8_t> key_block(4096, 0);
    velmar::tracked_ptr<VELMAR_KEY> block_key;
    std::vector<VELMAR_BITSTREAM_BLOCK> section;
    return velmar_test::internal_error_of([&] {
      engine.prepare_key_block(section, needed, key_block.data() + 32 * (128 - remaining), block_key, remaining,
                               section_key_count);
    });
  }
  // The key-update block size and key slots of an engine run on `image` with the ratio.
  static std::pair<uint32_t, uint32_t> key_block_shape(const engine_test::Bytes& image, uint32_t ratio) {
    std::vector<VELMAR_BITSTREAM_BLOCK> out;
    std::vector<VELMAR_ENCRYPTION_DATA_INFO> info = {{VELMAR_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
    VELMAR_BITSTREAM_ENCRYPTION engine(image.data(), static_cast<uint32_t>(image.size()), out, "braskel", "RANDOM", 2,
                                       ratio, 1, 0, 1, &info);
    drop(out);
    return {engine.m_block_size, engine.m_max_key_per_block};
  }
};
