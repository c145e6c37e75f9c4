// Seals one main section again after a test changed one of its blocks, as
// the engine and the assembler seal a section: the hash-and-route chain
// (SHA-256, 15 preroutes), the section hash and size, the main descriptor's
// keyed hash and CRC and the signature descriptor's digest. For tests that
// need a sound bitstream the builders cannot make directly (an encrypted
// section with a damaged block, a plain one with a data-info block).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bytes.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar/core/velmar.h"
#include "velmar/core/velmar_common.h"

namespace velmar_test {

// `section`: its blocks (type, 4 KB of bytes) without hash blocks, the main
// and signature descriptors first; the result is the sealed section's bytes.
inline std::vector<uint8_t> seal_section(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& section) {
  std::vector<VELMAR_BITSTREAM_BLOCK> list;
  for (const auto& [type, data] : section) {
    list.emplace_back(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), data.data(), static_cast<uint32_t>(data.size()));
  }
  const ZUL_COMMON_XML_ENUM hash = ZUL_COMMON_XML_ENUM_SHA_256;
  auto routes = VELMAR_BITSTREAM_FORMAT::hash_and_route_data(list, hash, 1, 2, 15, 4096, 192, 240, 16, false);
  VELMAR_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(list, hash, routes, 0, 2, 192, 188);
  uint8_t* md = list[0].data;
  ::bytes::store_u32(md + 60, VELMAR_BITSTREAM_FORMAT::get_section_hash(&list, 2));
  ::bytes::store_u32(md + 8, static_cast<uint32_t>(list.size()) * 4096);
  VELMAR_COMMON::update_block_with_crc(md, {}, {}, {}, true);
  VELMAR_COMMON::update_signature_block(md, list[1].data, 0, {});
  std::vector<uint8_t> out;
  for (auto& block : list) {
    out.insert(out.end(), block.data, block.data + block.size);
    VELMAR_RELEASE_ARRAY(block.data);
  }
  return out;
}

}  // namespace velmar_test
