// velmar_image_pages: giving the memory of a design image's data blocks back
// to the system once they are used. A design image is read whole into one
// array and its data blocks point into it (velmar_sof_helper); a caller that
// makes one bitstream from an image needs each block's bytes until the
// generator has copied them into the bitstream, and rarely again.
//
// The pages that no block holds any more go back in batches of at least a
// megabyte, with one system call per batch: each call costs the system a
// flush of the process's address translations, which on virtual machines
// costs more than the work done on the pages. A used block asked for again is
// read back from the image file and checked against the CRC-32C of its bytes
// taken when it was let go, so that a file changed meanwhile is refused
// rather than used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

class VELMAR_IMAGE_PAGES {
 public:
  // The blocks that share one image's array (`array`, a share of it that this
  // object keeps, so that the array outlives every page it returns). Only
  // pages that lie wholly between the first block's first byte and the last
  // block's last byte are returned, so that a page is never shared with
  // memory outside the array.
  VELMAR_IMAGE_PAGES(std::shared_ptr<uint8_t> array, const std::vector<VELMAR_SOF_DATA*>& blocks);
  VELMAR_IMAGE_PAGES(const VELMAR_IMAGE_PAGES&) = delete;
  VELMAR_IMAGE_PAGES& operator=(const VELMAR_IMAGE_PAGES&) = delete;
  // Returns the pages still waiting for their batch.
  ~VELMAR_IMAGE_PAGES();

  // Somebody reads the block's bytes in place until a matching let_go.
  void hold(VELMAR_SOF_DATA* block);
  // Ends one hold. With `used`, a block that nobody holds any more is let go:
  // it keeps where its bytes lie in the file and their CRC-32C (its `data`
  // becomes null), and the pages that no block holds any more go back.
  void let_go(VELMAR_SOF_DATA* block, bool used);
  // The block leaves (another reader takes it): it is never let go, and its
  // pages stay.
  void keep(const VELMAR_SOF_DATA* block);
  // Returns the pages waiting for their batch now.
  void flush();
  // Bytes returned so far.
  uint64_t returned_bytes() const { return m_returned; }

 private:
  std::shared_ptr<uint8_t> m_array;
  const uint8_t* m_begin = nullptr;                        // offset 0 of the image file
  uintptr_t m_first_page = 0;                              // page number of m_live[0]
  std::vector<uint32_t> m_live;                            // per page: the blocks not let go that lie on it
  std::map<const VELMAR_SOF_DATA*, uint32_t> m_holds;      // the blocks that may be let go, with their holds
  std::vector<std::pair<uintptr_t, uintptr_t>> m_waiting;  // runs of pages [first, end) to return
  uint64_t m_waiting_pages = 0;
  uint64_t m_returned = 0;
};

namespace velmar::image_pages {

// CRC-32C (Castagnoli, reflected, initial and final complement), as iSCSI
// and ext4 use it.
uint32_t crc32c(const uint8_t* bytes, size_t size);

// Reads `size` bytes at `offset` of the file into `out` and checks them
// against `crc`; empty on success, else the reason (the file cannot be read,
// is shorter, or its bytes there differ from the ones read before).
std::string read_back(const std::string& path, uint64_t offset, uint32_t size, uint32_t crc, uint8_t* out);

}  // namespace velmar::image_pages
