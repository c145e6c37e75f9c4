// velmar_bitstream_swizzle: the data swizzle of sector bits. A sector's
// buffer is rearranged row by row by the swizzle list of its sector type, as
// the family's sector table gives it, in either direction.
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <string>

#include "velmar/core/velmar_common.h"
#include "velmar/device/velmar_sector_table.h"
#include "zul_npcf.h"
#include "velmar/core/velmar_unit.h"

// Exchanges two bits of a byte array, counting bits least significant first within each byte (bit
// 10 is bit 2 of byte 1); both indices are checked against max_bit.
void VELMAR_BITSTREAM_FORMAT::swizzle_data(uint8_t* data, uint32_t bit0, uint32_t bit1, uint32_t max_bit) {
  VELMAR_CHECK(bit0 < max_bit, "bit0 < max_bit");
  VELMAR_CHECK(bit1 < max_bit, "bit1 < max_bit");
  const bool v0 = ((data[bit0 / 8] >> (bit0 % 8)) & 1) != 0;
  const bool v1 = ((data[bit1 / 8] >> (bit1 % 8)) & 1) != 0;
  // Two differing bits are exchanged by inverting both.
  if (v0 != v1) {
    // Example: data[0] = 0x02, bit0 1, bit1 5. Then v0 = 1 and v1 = 0, and flipping both gives
    // 0x20. Equal bits need no change.
    data[bit0 / 8] ^= static_cast<uint8_t>(1u << (bit0 % 8));
    data[bit1 / 8] ^= static_cast<uint8_t>(1u << (bit1 % 8));
  }
}

// Copies count bits upward one at a time, overwriting the destination bits and leaving the source
// bits as they were; each source and destination index is checked against max_bit.
void VELMAR_BITSTREAM_FORMAT::copy_data(uint8_t* data, uint32_t src, uint32_t dest, uint32_t count, uint32_t max_bit) {
  for (uint32_t i = 0; i < count; ++i, ++src, ++dest) {
    VELMAR_CHECK(src < max_bit, "src < max_bit");
    VELMAR_CHECK(dest < max_bit, "dest < max_bit");
    const uint8_t mask = static_cast<uint8_t>(1u << (dest % 8));
    if (((data[src / 8] >> (src % 8)) & 1) != 0) {
      data[dest / 8] |= mask;
    } else {
      data[dest / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

// Looks up the sector table for the family and type, then reads the row count and row width for
// the selector. For every row it applies each (offset, kind) entry of the selector's swizzle list
// at base r * width + offset.
void VELMAR_BITSTREAM_FORMAT::apply_swizzle_data(uint8_t** data, uint32_t size, bool forward, uint32_t selector,
                                                 const std::string& type_name, const std::string& family,
                                                 const std::string& /*unused*/) {
  VELMAR_CHECK(data != nullptr, "data != NULL");
  VELMAR_CHECK((*data) != nullptr, "(* data) != NULL");
  VELMAR_CHECK(size > 0, "size > 0");
  VELMAR_CHECK(!type_name.empty(), "!type_name.empty()");
  const velmar::sector_table table(family, type_name, "Unsupported family (%s) for data swizzling");
  const NPCF_DEVICE_INFO* device_info = &table.device();
  const uint32_t rows = table.single_value(5, selector);
  const uint32_t width = table.single_value(6, selector);
  // The product is taken in 64 bits, so a wrapped product cannot pass for size.
  VELMAR_CHECK_F(static_cast<uint64_t>(rows) * width == size, "%d x %d = %d", static_cast<int>(rows),
                 static_cast<int>(width), static_cast<int>(size));

  const NPCF_ARG_LIST* arg_list = device_info->get_argument_list();
  VELMAR_CHECK(arg_list != nullptr && arg_list->size() > 0, "arg_list != NULL && arg_list->size() > 0");
  const NPCF_ARG* swap_idx_arg = NPCF_MANAGER::search_argument_from_list(32, arg_list, selector);
  VELMAR_CHECK(swap_idx_arg != nullptr, "swap_idx_arg != NULL");
  std::vector<std::vector<uint32_t>> entries;
  const uint32_t arg_width = NPCF_MANAGER::get_uint_arg_list(swap_idx_arg, entries);
  // Each list entry must be a pair: the bit offset within the row and the kind of rearrangement.
  VELMAR_CHECK(arg_width == 2, "arg_width == 2");

  uint8_t* bits = *data;
  // Both helpers pass size as the bound, so every bit they touch is range-checked.
  auto swap = [&](uint32_t b, uint32_t x, uint32_t y) { swizzle_data(bits, b + x, b + y, size); };
  auto copy2 = [&](uint32_t b, uint32_t s, uint32_t d) { copy_data(bits, b + s, b + d, 2, size); };
  // Rows run in ascending order, and entries run in list order in both directions. Only the steps
  // inside one entry are reversed.
  for (uint32_t r = 0; r < rows; ++r) {
    for (const std::vector<uint32_t>& entry : entries) {
      const uint32_t b = r * width + entry[0];
      switch (entry[1]) {
        case 0:
          // Each swap undoes itself, so running the same swaps in reverse order undoes the forward
          // rearrangement of this entry's bits.
          if (forward) {
            swap(b, 5, 6), swap(b, 3, 6), swap(b, 2, 4), swap(b, 1, 2);
          } else {
            swap(b, 1, 2), swap(b, 2, 4), swap(b, 3, 6), swap(b, 5, 6);
          }
          break;
        case 1:
          // Forward copies bits 32 and 33 of the row into bits 3 and 4; reverse copies them back.
          // The source bits are left unchanged.
          forward ? copy2(b, 32, 3) : copy2(b, 3, 32);
          break;
        case 2:
          forward ? copy2(b, 60, 0) : copy2(b, 0, 60);
          break;
        case 3:
          // Kind 3 is a valid kind that changes nothing, listed so it is not refused.
          break;
        case 4:
          // These two swaps touch disjoint pairs, so the same pair serves both directions.
          swap(b, 0, 56), swap(b, 1, 57);
          break;
        case 5:
          if (forward) {
            swap(b, 5, 7), swap(b, 4, 5), swap(b, 3, 4), swap(b, 2, 4), swap(b, 1, 6), swap(b, 0, 4);
          } else {
            swap(b, 0, 4), swap(b, 1, 6), swap(b, 2, 4), swap(b, 3, 4), swap(b, 4, 5), swap(b, 5, 7);
          }
          break;
        default:
          // An unknown kind stops the swizzle partway, with earlier rows already rearranged.
          VELMAR_FAIL_F("Unsupported swizzling of type %d", static_cast<int>(entry[1]));
      }
    }
  }
}
