// velmar_bitstream_packing: the packing of a design section's action pieces
// into action blocks of the section's block size, with room kept for the
// bytes that encryption adds to the AES-governed actions and, when asked,
// with a bound on the AES fields (region keys) one action block may carry.
#include "velmar/bitstream/velmar_bitstream_format.h"

#include <vector>

#include "velmar/bitstream/velmar_bitstream_format_detail.h"
#include "velmar/core/velmar_common.h"
#include "velmar/core/velmar_unit.h"

using namespace velmar::format_detail;

// ---------------------------------------------------------------------------
// Packing of a design section.

void VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream,
                                                               bool keep_open, uint32_t BLOCK_SIZE, bool no_reserve,
                                                               uint32_t max_aes_fields) {
  // The action code is looked up by name once per process and compared against the first word of
  // each hashable action piece.
  static const uint32_t VERIFY_HASH_ACTION = action_code("VERIFY_HASH_ACTION");
  // An empty bitstream fails here, so the loop below always sees at least one piece.
  VELMAR_CHECK(bitstream.size(), "bitstream.size()");
  // The pieces are read from this copy while the caller's vector is rebuilt in place as the packed
  // output.
  std::vector<VELMAR_BITSTREAM_BLOCK> temp(bitstream);
  bitstream.clear();
  const size_t none = SIZE_MAX;
  // open_block is the index in the output of the action block that still accepts pieces; `none`
  // means no block is open and the next small piece starts a new block.
  size_t open_block = none;  // index of the open action block
  // Bytes already written into the open block; the next piece is written at this offset.
  uint32_t fill_index = 0;
  // Bytes kept free in the open block for the encryption growth of the pieces it holds; they count
  // against capacity but are never written here.
  uint32_t block_reserve = 0;
  // AES fields counted for the open block; this is compared with max_aes_fields only when the
  // limit applies.
  uint32_t block_aes_fields = 0;
  const bool limited = max_aes_fields != NO_AES_FIELD_LIMIT;
  std::vector<VELMAR_BITSTREAM_AES_INFO> aes_info;
  for (auto& piece : temp) {
    // Every piece must hold 1 to BLOCK_SIZE bytes, whatever its type.
    VELMAR_CHECK_F(piece.size > 0 && piece.size <= BLOCK_SIZE, "Type: 0x%0X, Size %d > 0 and %d <= %d, First data [0x%08X]",
                   static_cast<unsigned>(piece.type), static_cast<int>(piece.size), static_cast<int>(piece.size),
                   static_cast<int>(BLOCK_SIZE), first_dword(piece));
    switch (piece.type) {
      case VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK:
      case VELMAR_DC1_BISTREAM_FIXED_DATA_BLOCK:
      case VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK:
      case VELMAR_DC0_BISTREAM_SETUP_DATA_BLOCK:
      case VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK:
      case VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK:
      case VELMAR_DC1_BISTREAM_SETUP_DATA_BLOCK:
      case VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK:
      case VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK:
      case VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK:
      case VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK:
      case VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK:
      case VELMAR_CPU_BISTREAM_UPGRADE_DATA_BLOCK: {
        // Data and fixed blocks pass through unchanged and must already be exactly one block long.
        VELMAR_CHECK_F(piece.size == BLOCK_SIZE, "Type %03X should be 0x%08X size, but found 0x%08X size",
                       static_cast<unsigned>(piece.data_type), static_cast<unsigned>(BLOCK_SIZE),
                       static_cast<unsigned>(piece.size));
        bitstream.push_back(piece);
        const bool governed_data = piece.data_type == VELMAR_BITSTREAM_CONFIG_DATA ||
                                   piece.data_type == VELMAR_BITSTREAM_SETUP_DATA ||
                                   piece.data_type == VELMAR_BITSTREAM_HPS_DATA;
        // A pushed block closes the open action block, unless keep_open is set and it carries
        // config, setup or HPS data. For example, if action A (100 bytes) opens block 0 and config
        // data follows as block 1 with keep_open, the next action B is written into block 0 at
        // offset 100 when it fits.
        if (!(keep_open && governed_data)) open_block = none;
        break;
      }
      case VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK: {
        // Pause points are set only by this function, so an incoming hashable piece must not carry
        // one yet.
        VELMAR_CHECK(!piece.pause_point, "!temp.front().pause_point");
        // The action code is read before release_block_data drops the piece's bytes.
        const uint32_t code = first_dword(piece);
        size_t receiver;
        // A full-size action becomes its own block and closes the open one, so later pieces start
        // a fresh block after it.
        if (piece.size == BLOCK_SIZE) {
          open_block = none;
          bitstream.push_back(piece);
          receiver = bitstream.size() - 1;
        } else {
          uint32_t piece_reserve = 0;
          uint32_t piece_aes_fields = 0;
          // analyze_aes_info runs only when a reserve or a field count is needed. Its reserve is
          // used only without no_reserve, and aes_info is filled only under a limit.
          if (!no_reserve || limited) {
            aes_info.clear();
            const uint32_t reserve = analyze_aes_info(piece, true, limited ? &aes_info : nullptr);
            if (!no_reserve) piece_reserve = reserve;
            piece_aes_fields = count_missing_aes_fields(aes_info);
          }
          // The sums are taken in 64 bits so they cannot wrap. With BLOCK_SIZE 4096, fill 3000,
          // block reserve 64, piece 1000 and piece reserve 32, the total is exactly 4096 and the
          // piece fits; one byte more would open a new block.
          if (open_block != none &&
              uint64_t(fill_index) + block_reserve + piece.size + piece_reserve <= BLOCK_SIZE &&
              (!limited || uint64_t(block_aes_fields) + piece_aes_fields <= max_aes_fields)) {
            write_into(bitstream[open_block], fill_index, block_bytes(piece));
            fill_index += piece.size;
            block_reserve += piece_reserve;
            block_aes_fields += piece_aes_fields;
          } else {
            // A new block of BLOCK_SIZE starts with this piece's bytes, and the counters restart
            // from this piece alone.
            uint8_t* buffer = tracked_buffer_of(BLOCK_SIZE, {block_bytes(piece)});
            fill_index = piece.size;
            block_reserve = piece_reserve;
            block_aes_fields = piece_aes_fields;
            bitstream.emplace_back(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, BLOCK_SIZE, buffer, false, "");
            open_block = bitstream.size() - 1;
          }
          receiver = open_block;
          // The piece itself is never pushed: its bytes now live in the receiving block, and its
          // own data is released.
          release_block_data(piece);
        }
        // The block that received a hash verification is where the SDM pauses.
        if (code == VERIFY_HASH_ACTION && !bitstream[receiver].pause_point) {
          // The check above lets a block get its pause point and message only once, even if
          // several hash verifications land in it.
          bitstream[receiver].pause_point = true;
          record_message(nullptr, 0, 2, "Inserting pause point");
        }
        break;
      }
      default:
        // Any other block type stops the repack.
        VELMAR_FAIL_F("Unsupported bistream block type in bitstream_resize_and_repack_data(): %08X",
                      static_cast<unsigned>(piece.type));
    }
  }
}
