// velmar_image_blocks: data blocks of a design image that are read from the
// image file when needed, for a caller that makes one bitstream from an image.
// A design image is read whole into one array, and its data blocks share it
// (velmar_sof_helper). Such a caller needs each block's bytes only until the
// generator has copied them into the bitstream: holding the whole image
// meanwhile doubles the memory of a run. So the blocks let go of the image
// (whose array is then freed, for the bitstream to take), and each block is
// read back from the file into an array of its own when asked for, and freed
// again once it has been used.
//
// Each block keeps where its bytes lie in the file and their CRC-32C, taken
// from the bytes first read and checked; bytes read back that differ (the
// file was changed or replaced meanwhile) are refused, never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct VELMAR_SOF_DATA;

// The deleter of a whole image's array: it remembers where the array begins
// and how long it is, so that every share of the image (std::get_deleter)
// can tell a block's offset in the file.
struct VELMAR_IMAGE_ARRAY_DELETER {
  const uint8_t* begin = nullptr;
  uint64_t size = 0;
  void operator()(uint8_t* bytes) const;
};

class VELMAR_IMAGE_BLOCKS {
 public:
  // Takes the blocks of `blocks` that share one image's array, when they are
  // all that share it: each keeps where its bytes lie and their CRC-32C, and
  // lets go of its share, so that the array is freed. Null, with nothing
  // changed, when that does not hold (a block of another image, a share kept
  // elsewhere) or the file cannot be opened again.
  static std::unique_ptr<VELMAR_IMAGE_BLOCKS> take(const std::string& path,
                                                   const std::vector<VELMAR_SOF_DATA*>& blocks);
  VELMAR_IMAGE_BLOCKS(const VELMAR_IMAGE_BLOCKS&) = delete;
  VELMAR_IMAGE_BLOCKS& operator=(const VELMAR_IMAGE_BLOCKS&) = delete;
  ~VELMAR_IMAGE_BLOCKS();

  // Gives the block its bytes again if it let go of them (read back and
  // checked; a failure is an error naming the file). Other blocks pass.
  void load(VELMAR_SOF_DATA* block);
  // Loads the block and holds its bytes for a caller that reads them in
  // place until the matching release. False for a block not taken here.
  bool hold(VELMAR_SOF_DATA* block);
  // Ends one hold; a block that nobody holds any more lets go of its bytes.
  void release(VELMAR_SOF_DATA* block);
  // The block leaves (another reader owns it from now on): loaded, and
  // never let go again.
  void keep(VELMAR_SOF_DATA* block);
  // Loads every block taken here.
  void load_all();

  // Bytes read back so far.
  uint64_t read_back_bytes() const { return m_read_back; }

 private:
  struct PLACE {
    uint64_t offset = 0;
    uint32_t crc = 0;
    uint32_t holds = 0;
  };
  VELMAR_IMAGE_BLOCKS(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  void load_locked(VELMAR_SOF_DATA* block, const PLACE& place);

  std::string m_path;
  int m_fd = -1;
  uint64_t m_read_back = 0;
  std::unordered_map<const VELMAR_SOF_DATA*, PLACE> m_places;
  std::mutex m_mutex;
};

namespace velmar::image_blocks {

// CRC-32C (Castagnoli, reflected, initial and final complement), as iSCSI
// and ext4 use it.
uint32_t crc32c(const uint8_t* bytes, size_t size);

// Reads `size` bytes at `offset` of the open file `fd` (named `path` in
// messages) into `out` and checks them against `crc`; empty on success, else
// the reason (the file cannot be read, is shorter, or its bytes there differ
// from the ones read before).
std::string read_back(int fd, const std::string& path, uint64_t offset, uint32_t size, uint32_t crc, uint8_t* out);

}  // namespace velmar::image_blocks
