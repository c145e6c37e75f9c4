// velmar_bitstream_format: the block record and the RBF writer. The other
// operations of VELMAR_BITSTREAM_FORMAT live in units of their own: the hash
// chain (velmar_bitstream_hash_chain), section and firmware packing
// (velmar_bitstream_packing, velmar_bitstream_firmware_packing), the AES walk
// over action blocks (velmar_bitstream_aes_walk), the debug text dump
// (velmar_bitstream_dump) and the data swizzle (velmar_bitstream_swizzle).
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <cstring>

#include "velmar/bitstream/velmar_bitstream_format_detail.h"
#include "velmar/core/velmar_common.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::format_detail;

// ---------------------------------------------------------------------------
// Block record.

VELMAR_BITSTREAM_BLOCK::VELMAR_BITSTREAM_BLOCK(VELMAR_BISTREAM_BLOCK_TYPE type_word, uint32_t block_size,
                                               uint8_t* block_data, bool block_pause_point,
                                               const std::string& block_name)
    : size(block_size), data(block_data), pause_point(block_pause_point), name(block_name) {
  set_type(type_word);
}

VELMAR_BITSTREAM_BLOCK::VELMAR_BITSTREAM_BLOCK(VELMAR_BISTREAM_BLOCK_TYPE type_word, const uint8_t* t2,
                                               uint32_t block_size) {
  VELMAR_CHECK(t2 != nullptr && block_size > 0, "t2 != nullptr && size > 0");
  set_type(type_word);
  size = block_size;
  data = new_tracked_buffer(block_size);
  std::memcpy(data, t2, block_size);
}

uint32_t VELMAR_BITSTREAM_FORMAT::get_hashasble_count(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                      uint32_t start) {
  uint32_t count = 0;
  for (size_t i = start; i < bitstream.size(); ++i) {
    if (bitstream[i].hashable) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// RBF writer.

void VELMAR_BITSTREAM_FORMAT::write_rbf(std::string path, std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                        bool append) {
  ZUL_COMMON::change_folder_slash(path);
  ZUL_COMMON::create_folder(path);
  // A new RBF replaces the old one in one step; an appended section lands
  // whole or not at all. Either way a failure (a full disk, a file-size
  // limit) leaves the file as it was and names the reason.
  FIO_ATOMIC_FILE created;
  FIO_APPEND_FILE appended;
  std::string error = append ? appended.open(path) : created.open(path);
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
  for (size_t i = 0; i < bitstream.size() && error.empty(); ++i) {
    const VELMAR_BITSTREAM_BLOCK& block = bitstream[i];
    if (block.size == 0) continue;
    error = append ? appended.write(block.data, block.size) : created.write(block.data, block.size);
  }
  if (error.empty()) error = append ? appended.commit() : created.commit();
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
}
