// Byte lists written out by hand in tests: little-endian words with a tail,
// and the bytes of a block.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "velmar/bitstream/velmar_bitstream_format.h"

namespace velmar_test {

using Blocks = std::vector<VELMAR_BITSTREAM_BLOCK>;
using Bytes = std::vector<uint8_t>;

// Little-endian bytes of the words, then the extra bytes.
inline Bytes le(std::initializer_list<uint32_t> words, const Bytes& tail = {}) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

inline Bytes bytes_of(const VELMAR_BITSTREAM_BLOCK& b) { return Bytes(b.data, b.data + b.size); }

}  // namespace velmar_test
