// velmar_image_blocks: data blocks of a design image read back from the
// image file when needed, and let go once used.
#include "velmar/image/velmar_image_blocks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_sof_data_struct.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

// The descriptor is closed only here, when the last share of the file goes. Every array deleter
// made with a file holds a share, and so does every PLACE of a let-go block, so read_back can use
// fd as long as any of them lives.
VELMAR_IMAGE_FILE::~VELMAR_IMAGE_FILE() { ::close(fd); }

// Frees the bytes through the tracked array deleter, the counterpart of the tracked allocation in
// new_array. The file share kept in the deleter is not touched by this call.
void VELMAR_IMAGE_ARRAY_DELETER::operator()(uint8_t* bytes) const { velmar::tracked_delete<uint8_t[]>()(bytes); }

void VELMAR_IMAGE_BLOCKS::load_locked(VELMAR_SOF_DATA* block, const PLACE& place) {
  // The caller holds m_mutex. A block whose bytes were never let go (place.file null) or that has
  // them again (data set) is left alone, so load, hold, keep and load_all may all reach it
  // repeatedly. place.file stays set after a read-back, and only the non-null data stops a second
  // read.
  if (place.file == nullptr || block->data != nullptr) return;
  // An array of the file's bytes again, as the first one was: readers of the
  // bytes in place, and a later let-go, work the same way.
  std::shared_ptr<uint8_t> bytes = velmar::image_blocks::new_array(block->size, place.offset, place.file);
  const std::string error =
      velmar::image_blocks::read_back(*place.file, place.offset, block->size, place.crc, bytes.get());
  // A read failure or a CRC mismatch stops here as an internal error naming the file, before data
  // is set, so a block never carries bytes that differ from the ones it let go.
  VELMAR_CHECK_F(error.empty(), "%s", error.c_str());
  block->data = bytes.get();
  // data is the array's start because the whole block was read from place.offset into it.
  // image_bytes then owns the array, and through its deleter a share of the file.
  block->image_bytes = std::move(bytes);
}

// A block without an entry (never held, or taken out by keep) keeps its bytes as they are.
void VELMAR_IMAGE_BLOCKS::load(VELMAR_SOF_DATA* block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto place = m_places.find(block);
  if (place != m_places.end()) load_locked(block, place->second);
}

// A known block is loaded back if needed and held once more. An unknown block is admitted only if
// its bytes are a file-backed array from new_array. A block with its own copied array has no such
// deleter, and a whole-image array has a null file; both give false and get no entry.
bool VELMAR_IMAGE_BLOCKS::hold(VELMAR_SOF_DATA* block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto place = m_places.find(block);
  if (place != m_places.end()) {
    load_locked(block, place->second);
  } else if (const auto* array = std::get_deleter<VELMAR_IMAGE_ARRAY_DELETER>(block->image_bytes);
             array == nullptr || array->file == nullptr) {
    return false;
  } else {
    // The new entry has a null file: the bytes are still in memory and nothing needs to be read
    // back.
    place = m_places.emplace(block, PLACE{}).first;
  }
  // Holds are counted so that only the release matching the last hold lets the bytes go: two holds
  // need two releases.
  ++place->second.holds;
  return true;
}

void VELMAR_IMAGE_BLOCKS::release(VELMAR_SOF_DATA* block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto place = m_places.find(block);
  // Returns for an unknown block, for a release with no hold left (the count stays 0 and never
  // wraps), and while other holds remain. With two holds, the first release goes from 2 to 1 and
  // returns; the second reaches 0 and goes on.
  if (place == m_places.end() || place->second.holds == 0 || --place->second.holds != 0) return;
  const auto* array = std::get_deleter<VELMAR_IMAGE_ARRAY_DELETER>(block->image_bytes);
  // A block already let go (data null), or whose array is not file-backed, keeps its entry with
  // zero holds and its bytes untouched.
  if (block->data == nullptr || array == nullptr || array->file == nullptr) return;
  place->second.file = array->file;
  // The file offset is the array's own offset plus how far data lies inside the array: an array
  // read from offset 4096 with data at begin + 100 gives 4196. The entry stays in the map with
  // zero holds so that load, hold and load_all can find it.
  place->second.offset = array->file_offset + static_cast<uint64_t>(block->data - array->begin);
  // The CRC is taken from the bytes in memory before they are dropped. load_locked passes it to
  // read_back, which refuses bytes that differ.
  place->second.crc = velmar::image_blocks::crc32c(block->data, block->size);
  block->data = nullptr;
  block->image_bytes.reset();  // the array goes with its last share
}

void VELMAR_IMAGE_BLOCKS::keep(VELMAR_SOF_DATA* block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto place = m_places.find(block);
  if (place == m_places.end()) return;
  load_locked(block, place->second);
  m_places.erase(place);
}

// Each entry goes through load_locked, which skips blocks whose bytes are present. The map's keys
// are pointers to const, hence the cast.
void VELMAR_IMAGE_BLOCKS::load_all() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& [block, place] : m_places) load_locked(const_cast<VELMAR_SOF_DATA*>(block), place);
}

namespace velmar::image_blocks {

namespace {

// Works one byte at a time, with eight shift steps per byte. 0u - (crc & 1u) is all ones when the
// low bit is set and zero otherwise, so the polynomial is XORed in without a branch. It takes and
// returns the raw register, with no initial or final complement.
uint32_t crc32c_by_bits(uint32_t crc, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return crc;
}

#if defined(__x86_64__)
// Feeds eight bytes per instruction, then the zero to seven bytes left one at a time; memcpy loads
// the words at any alignment. For 13 bytes: one 8-byte step, then five byte steps.
__attribute__((target("sse4.2"))) uint32_t crc32c_one_lane(uint32_t crc, const uint8_t* bytes, size_t size) {
  uint64_t wide = crc;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    wide = _mm_crc32_u64(wide, word);
  }
  crc = static_cast<uint32_t>(wide);
  for (; i < size; ++i) crc = _mm_crc32_u8(crc, bytes[i]);
  return crc;
}

// The instruction takes three cycles to give its result and can start one
// every cycle: three independent lanes over three neighbouring runs of bytes
// keep it busy, and their CRCs are joined afterwards. A CRC register c
// followed by n zero bytes becomes c x^(8n) mod P, linear in c, so the
// joining is four table look-ups per lane.
constexpr size_t kLane = 1024;

// Without the complements, the register update is linear over XOR, so the register after kLane
// zero bytes for c is the XOR of the results for c's set bits. basis holds those 32 results, and
// table[k][b] holds their XOR for byte value b in byte k of c. For c = 3: table[0][3] = basis[0] ^
// basis[1].
struct LANE_SHIFT {
  uint32_t table[4][256];
  LANE_SHIFT() {
    static const uint8_t zeros[kLane] = {};
    uint32_t basis[32];
    for (int bit = 0; bit < 32; ++bit) basis[bit] = crc32c_one_lane(uint32_t{1} << bit, zeros, kLane);
    for (int k = 0; k < 4; ++k) {
      for (uint32_t b = 0; b < 256; ++b) {
        uint32_t shifted = 0;
        for (int bit = 0; bit < 8; ++bit) {
          if ((b >> bit) & 1u) shifted ^= basis[8 * k + bit];
        }
        table[k][b] = shifted;
      }
    }
  }
  // The register c after kLane zero bytes.
  uint32_t operator()(uint32_t c) const {
    return table[0][c & 0xFF] ^ table[1][(c >> 8) & 0xFF] ^ table[2][(c >> 16) & 0xFF] ^ table[3][c >> 24];
  }
};

__attribute__((target("sse4.2"))) uint32_t crc32c_by_instruction(uint32_t crc, const uint8_t* bytes, size_t size) {
  // Built once, on the first call. C++ runs the initialization of a function-local static once,
  // even when several threads call.
  static const LANE_SHIFT shift;
  // Only whole runs of 3 × kLane bytes go through the three lanes; the rest goes through one lane.
  // For 7000 bytes: two runs of 3072 bytes, then 856 bytes in crc32c_one_lane.
  for (; size >= 3 * kLane; bytes += 3 * kLane, size -= 3 * kLane) {
    // Lane a continues from crc. b and c start at zero, so each holds only its own run's effect.
    uint64_t a = crc, b = 0, c = 0;
    for (size_t i = 0; i < kLane; i += 8) {
      uint64_t wa, wb, wc;
      std::memcpy(&wa, bytes + i, 8);
      std::memcpy(&wb, bytes + kLane + i, 8);
      std::memcpy(&wc, bytes + 2 * kLane + i, 8);
      a = _mm_crc32_u64(a, wa);
      b = _mm_crc32_u64(b, wb);
      c = _mm_crc32_u64(c, wc);
    }
    // a is moved past b's kLane bytes and joined with b, and that pair is moved past c's. The
    // result equals one lane run over the 3072 bytes in order, so the next run or the remainder
    // continues from it.
    crc = shift(shift(static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^ static_cast<uint32_t>(c);
  }
  return crc32c_one_lane(crc, bytes, size);
}
#endif

}  // namespace

// Both paths start from all ones and complement the result, so they give the same value; an empty
// input returns 0. The CPU check is made once and kept in a static.
uint32_t crc32c(const uint8_t* bytes, size_t size) {
#if defined(__x86_64__)
  static const bool instruction = __builtin_cpu_supports("sse4.2");
  if (instruction) return ~crc32c_by_instruction(0xFFFFFFFFu, bytes, size);
#endif
  return ~crc32c_by_bits(0xFFFFFFFFu, bytes, size);
}

// The array is not zero-filled. begin is taken before the tracked pointer lets go, so any share
// can learn, through std::get_deleter, where byte 0 of the array lies in the file. If building the
// shared_ptr throws, the standard has it call the deleter on the pointer.
std::shared_ptr<uint8_t> new_array(size_t size, uint64_t offset, std::shared_ptr<const VELMAR_IMAGE_FILE> file) {
  velmar::tracked_ptr<uint8_t[]> bytes = velmar::make_tracked_array_for_overwrite<uint8_t>(size);
  const uint8_t* begin = bytes.get();
  return std::shared_ptr<uint8_t>(bytes.release(), VELMAR_IMAGE_ARRAY_DELETER{begin, offset, std::move(file)});
}

// pread may return fewer bytes than asked, so it is called until size bytes are in. An interrupted
// call (EINTR) is repeated; end of file before then is the "shorter" error; any other failure ends
// with the system's reason. The CRC is compared only after a complete read.
std::string read_back(const VELMAR_IMAGE_FILE& file, uint64_t offset, uint32_t size, uint32_t crc, uint8_t* out) {
  const std::string& path = file.path;
  std::string error;
  uint64_t done = 0;
  while (done < size && error.empty()) {
    // Each call asks for what is still missing, at the file position just after the bytes already
    // read. pread leaves the descriptor's own offset alone, so reads through the shared fd do not
    // move one another.
    const ssize_t got = ::pread(file.fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got > 0) {
      done += static_cast<uint64_t>(got);
    } else if (got == 0) {
      error = "design image \"" + path + "\" is shorter than when it was read (a data block at offset " +
              std::to_string(offset) + " has " + std::to_string(size) + " bytes)";
    } else if (errno != EINTR) {
      error = "cannot read design image \"" + path + "\" again: " + std::strerror(errno);
    }
  }
  // A complete read whose CRC differs from the one taken at let-go means the file's bytes there
  // changed in between.
  if (error.empty() && crc32c(out, size) != crc) {
    error = "design image \"" + path + "\" changed while it was read (the " + std::to_string(size) +
            " bytes of a data block at offset " + std::to_string(offset) + " differ)";
  }
  return error;
}

}  // namespace velmar::image_blocks
