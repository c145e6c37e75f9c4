// velmar_image_blocks: data blocks of a design image that let go of their
// bytes once used and read them back from the image file when asked for
// again, for a caller that makes one bitstream from an image. Such an image
// is read one section at a time, each into an array of its own that its data
// block shares, and its file stays open (velmar_sof_helper). Such a caller needs a block's bytes only
// until the generator has copied them into the bitstream: keeping every
// block meanwhile holds the whole image beside the whole bitstream. So a
// block lets its array go once used, and that memory takes the bitstream's
// next blocks.
//
// A block that lets go keeps where its bytes lie in the file and their
// CRC-32C; bytes read back that differ (the file was changed or replaced
// meanwhile) are refused, never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

struct VELMAR_SOF_DATA;

// A design image file kept open while bytes read from it may be read back:
// every array read from it shares it, and so does every block that let its
// bytes go. Closed with its last share.
struct VELMAR_IMAGE_FILE {
  VELMAR_IMAGE_FILE(int descriptor, std::string file_path) : fd(descriptor), path(std::move(file_path)) {}
  VELMAR_IMAGE_FILE(const VELMAR_IMAGE_FILE&) = delete;
  VELMAR_IMAGE_FILE& operator=(const VELMAR_IMAGE_FILE&) = delete;
  ~VELMAR_IMAGE_FILE();

  const int fd;
  const std::string path;  // for messages
};

// The deleter of an array of an image file's bytes: it remembers where the
// array begins, the file it was read from (null when its bytes can not be
// read back, as for an image read whole) and where in that file its first
// byte lies, so that every share of the array (std::get_deleter) can tell a
// block's place in its file.
struct VELMAR_IMAGE_ARRAY_DELETER {
  const uint8_t* begin = nullptr;
  uint64_t file_offset = 0;
  std::shared_ptr<const VELMAR_IMAGE_FILE> file;
  void operator()(uint8_t* bytes) const;
};

class VELMAR_IMAGE_BLOCKS {
 public:
  // Gives a block that let go its bytes again (read back from its file and
  // checked; a failure is an error naming the file). Other blocks pass.
  void load(VELMAR_SOF_DATA* block);
  // Loads the block and holds its bytes for a caller that reads them in
  // place until the matching release. False, with nothing held, for a block
  // whose bytes can not be read back (its own, or an image read whole).
  bool hold(VELMAR_SOF_DATA* block);
  // Ends one hold; a block that nobody holds any more lets its bytes go.
  void release(VELMAR_SOF_DATA* block);
  // The block leaves (another reader owns it from now on): loaded, and
  // forgotten here.
  void keep(VELMAR_SOF_DATA* block);
  // Loads every block that let its bytes go.
  void load_all();

 private:
  struct PLACE {
    std::shared_ptr<const VELMAR_IMAGE_FILE> file;  // set while the block's bytes are let go
    uint64_t offset = 0;                            // in the file
    uint32_t crc = 0;                               // of the bytes let go
    uint32_t holds = 0;
  };
  void load_locked(VELMAR_SOF_DATA* block, const PLACE& place);

  std::unordered_map<const VELMAR_SOF_DATA*, PLACE> m_places;
  std::mutex m_mutex;
};

namespace velmar::image_blocks {

// CRC-32C (Castagnoli, reflected, initial and final complement), as iSCSI
// and ext4 use it.
uint32_t crc32c(const uint8_t* bytes, size_t size);

// A tracked array for `size` bytes of `file` (may be null) from `offset` on,
// not zero-filled first, owned by the share returned.
std::shared_ptr<uint8_t> new_array(size_t size, uint64_t offset, std::shared_ptr<const VELMAR_IMAGE_FILE> file);

// Reads `size` bytes at `offset` of the file into `out` and checks them
// against `crc`; empty on success, else the reason (the file cannot be read,
// is shorter, or its bytes there differ from the ones read before).
std::string read_back(const VELMAR_IMAGE_FILE& file, uint64_t offset, uint32_t size, uint32_t crc, uint8_t* out);

}  // namespace velmar::image_blocks
