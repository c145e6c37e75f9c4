// velmar_image_pages: returning the pages of used data blocks of a design
// image, and reading a block back from its file.
#include "velmar/image/velmar_image_pages.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "velmar/core/velmar.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "wux_fio.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

// A page number is an address divided by kPage: address 0x5100 lies in page 5.
constexpr uintptr_t kPage = 4096;
// A batch is returned once 256 pages (256 × 4096 bytes) are waiting.
constexpr uint64_t kBatchPages = 256;  // 1 MB
// Runs beyond kRunsPerCall go in further calls, one chunk at a time.
constexpr size_t kRunsPerCall = 1024;  // the system's limit of ranges in one call

uintptr_t page_of(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) / kPage; }

// Returns the runs of pages, as many as the system takes per call; a system
// without the batched call returns them one run at a time.
uint64_t return_pages(const std::vector<std::pair<uintptr_t, uintptr_t>>& runs) {
  // Sums the bytes the system accepted, over chunks of at most kRunsPerCall runs.
  uint64_t returned = 0;
  std::vector<iovec> ranges;
  ranges.reserve(std::min(runs.size(), kRunsPerCall));
  // process_madvise needs a pidfd naming the target process, here this one. If the pidfd cannot be
  // opened (self < 0), every chunk takes the madvise path.
  const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  for (size_t i = 0; i < runs.size(); i += kRunsPerCall) {
    ranges.clear();
    uint64_t pages = 0;
    for (size_t k = i; k < std::min(runs.size(), i + kRunsPerCall); ++k) {
      // A run [first, end) of page numbers becomes one range starting at first × kPage and (end −
      // first) × kPage bytes long: run (10, 13) starts at 40960 and has 12288 bytes.
      ranges.push_back({reinterpret_cast<void*>(runs[k].first * kPage), (runs[k].second - runs[k].first) * kPage});
      pages += runs[k].second - runs[k].first;
    }
    const long done =
        self < 0 ? -1 : syscall(SYS_process_madvise, self, ranges.data(), ranges.size(), MADV_DONTNEED, 0);
    if (done == static_cast<long>(pages * kPage)) {
      returned += pages * kPage;
      continue;
    }
    // Advice only: memory that stays is merely not returned.
    for (const iovec& range : ranges) {
      // Each range of the chunk is then advised on its own, including ranges the batched call may
      // already have covered. Only the ranges madvise accepts are counted.
      if (madvise(range.iov_base, range.iov_len, MADV_DONTNEED) == 0) returned += range.iov_len;
    }
  }
  if (self >= 0) close(self);
  return returned;
}

}  // namespace

// A null pointer is passed over. Otherwise the array is freed with delete[] only when the settings
// manager's delete_mem_ptr returns true for it.
void VELMAR_IMAGE_ARRAY_DELETER::operator()(uint8_t* bytes) const {
  if (bytes != nullptr && VELMAR_SETTING_MGR::delete_mem_ptr(bytes, true, __FILE__, __LINE__)) delete[] bytes;
}

// Lists the blocks that may be let go and finds the lowest first byte and the highest end among
// them. For every whole page in that span, it counts how many listed blocks lie on the page;
// let_go returns a page when its count reaches zero.
VELMAR_IMAGE_PAGES::VELMAR_IMAGE_PAGES(std::shared_ptr<uint8_t> array, const std::vector<VELMAR_SOF_DATA*>& blocks)
    : m_array(std::move(array)) {
  const auto* deleter = std::get_deleter<VELMAR_IMAGE_ARRAY_DELETER>(m_array);
  VELMAR_CHECK(deleter != nullptr, "the blocks share a design image's array");
  m_begin = deleter->begin;
  const uint8_t* low = nullptr;
  const uint8_t* high = nullptr;
  for (VELMAR_SOF_DATA* block : blocks) {
    // Only blocks of this array, wholly inside it: the pages between them must be the array's.
    const bool shares = block->image_bytes != nullptr && !block->image_bytes.owner_before(m_array) &&
                        !m_array.owner_before(block->image_bytes);
    // Skips empty blocks and blocks not wholly inside the array: in an array of 100 bytes, a block
    // at offset 90 with 20 bytes reaches 110 and is skipped. Skipped blocks are never let go here,
    // and they count on no page.
    if (!shares || block->size == 0 || block->data < m_begin ||
        static_cast<uint64_t>(block->data - m_begin) + block->size > deleter->size) {
      continue;
    }
    // Holds start at zero, so let_go(block, true) on a block never held lets it go at once.
    m_holds.emplace(block, 0);
    if (low == nullptr || block->data < low) low = block->data;
    if (high == nullptr || block->data + block->size > high) high = block->data + block->size;
  }
  if (low == nullptr) return;
  // Whole pages inside [low, high).
  m_first_page = (reinterpret_cast<uintptr_t>(low) + kPage - 1) / kPage;
  const uintptr_t end_page = reinterpret_cast<uintptr_t>(high) / kPage;
  // A span that holds no whole page leaves m_live empty; blocks are still let go, but no page is
  // returned.
  if (end_page <= m_first_page) return;
  m_live.assign(end_page - m_first_page, 0);
  for (const auto& [block, holds] : m_holds) {
    // Each block counts on the pages it touches, clipped to the counted span. With pages 2 to 4
    // counted, a block from 0x1800 to 0x2FFF touches pages 1 and 2 and counts on page 2 only.
    const uintptr_t first = std::max(page_of(block->data), m_first_page);
    const uintptr_t last = std::min(page_of(block->data + block->size - 1) + 1, end_page);
    for (uintptr_t page = first; page < last; ++page) ++m_live[page - m_first_page];
  }
}

// Waiting pages are returned while m_array still keeps the array alive.
VELMAR_IMAGE_PAGES::~VELMAR_IMAGE_PAGES() { flush(); }

// Blocks not listed (kept, already let go, or skipped by the constructor) are ignored.
void VELMAR_IMAGE_PAGES::hold(VELMAR_SOF_DATA* block) {
  auto held = m_holds.find(block);
  if (held != m_holds.end()) ++held->second;
}

// Once the block leaves the list, its page counts never fall, so the pages it lies on are never
// returned.
void VELMAR_IMAGE_PAGES::keep(const VELMAR_SOF_DATA* block) { m_holds.erase(block); }

void VELMAR_IMAGE_PAGES::let_go(VELMAR_SOF_DATA* block, bool used) {
  auto held = m_holds.find(block);
  if (held == m_holds.end()) return;
  // A let_go with no hold left does not wrap the count.
  if (held->second > 0) --held->second;
  // Without used, only the hold ends; the block stays listed with its bytes.
  if (held->second > 0 || !used) return;
  m_holds.erase(held);
  const uint8_t* bytes = block->data;
  // m_begin is offset 0 of the file, so the distance from it is the file offset that read_back
  // needs.
  block->image_offset = static_cast<uint64_t>(bytes - m_begin);
  // The CRC is taken before the bytes can be returned to the system.
  block->image_crc = velmar::image_pages::crc32c(bytes, block->size);
  block->released = true;
  block->data = nullptr;
  // Only the block's share goes. The pages stay mapped through m_array until they are returned,
  // and bytes still points into them for the counting below.
  block->image_bytes.reset();
  if (m_live.empty()) return;
  const uintptr_t end_page = m_first_page + m_live.size();
  // The same clipping as in the constructor, so the counts fall exactly where they were raised.
  const uintptr_t first = std::max(page_of(bytes), m_first_page);
  const uintptr_t last = std::min(page_of(bytes + block->size - 1) + 1, end_page);
  for (uintptr_t page = first; page < last; ++page) {
    uint32_t& live = m_live[page - m_first_page];
    VELMAR_CHECK(live > 0, "a data block lets go of a page of the design image that no block holds");
    // A page joins the waiting runs only when no listed block lies on it any more.
    if (--live != 0) continue;
    // Pages freed in ascending order extend the last run; otherwise a new run starts. Pages 7, 8
    // and then 20 give runs (7, 9) and (20, 21).
    if (!m_waiting.empty() && m_waiting.back().second == page) {
      ++m_waiting.back().second;
    } else {
      m_waiting.emplace_back(page, page + 1);
    }
    ++m_waiting_pages;
  }
  if (m_waiting_pages >= kBatchPages) flush();
}

// Returns all waiting runs, however few. m_returned adds only what the system accepted.
void VELMAR_IMAGE_PAGES::flush() {
  if (m_waiting.empty()) return;
  m_returned += return_pages(m_waiting);
  m_waiting.clear();
  m_waiting_pages = 0;
}

namespace velmar::image_pages {

namespace {

// The same bytewise CRC register step as velmar_image_blocks, on the raw register.
uint32_t crc32c_by_bits(uint32_t crc, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return crc;
}

#if defined(__x86_64__)
// Eight bytes per instruction, then the zero to seven bytes left one at a time. This version uses
// a single lane.
__attribute__((target("sse4.2"))) uint32_t crc32c_by_instruction(uint32_t crc, const uint8_t* bytes, size_t size) {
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
#endif

}  // namespace

// Starts from all ones and complements the result; an empty input gives 0. The CPU check is made
// once.
uint32_t crc32c(const uint8_t* bytes, size_t size) {
#if defined(__x86_64__)
  static const bool instruction = __builtin_cpu_supports("sse4.2");
  if (instruction) return ~crc32c_by_instruction(0xFFFFFFFFu, bytes, size);
#endif
  return ~crc32c_by_bits(0xFFFFFFFFu, bytes, size);
}

// Opens the file anew by path on each call and closes it before the CRC check. If another file now
// stands at the path, it is the one read, and the CRC comparison refuses bytes that differ.
std::string read_back(const std::string& path, uint64_t offset, uint32_t size, uint32_t crc, uint8_t* out) {
  std::string error;
  uint64_t file_size = 0;
  // UINT64_MAX sets no size bound here. file_size serves only the "shorter" message.
  const int fd = FIO_FILE_SYSTEM::open_input(path, UINT64_MAX, "design image", file_size, error);
  if (fd < 0) return error;
  uint64_t done = 0;
  while (done < size && error.empty()) {
    // Loops until size bytes are in. EINTR is retried; end of file or any other failure sets the
    // error and ends the loop.
    const ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got > 0) {
      done += static_cast<uint64_t>(got);
    } else if (got == 0) {
      error = "design image " + path + " is shorter than when it was read (" + std::to_string(file_size) +
              " bytes, a data block at offset " + std::to_string(offset) + " has " + std::to_string(size) + ")";
    } else if (errno != EINTR) {
      error = "cannot read design image " + path + " again: " + std::strerror(errno);
    }
  }
  close(fd);
  if (error.empty() && crc32c(out, size) != crc) {
    error = "design image " + path + " changed while it was read (the " + std::to_string(size) +
            " bytes of a data block at offset " + std::to_string(offset) + " differ)";
  }
  return error;
}

}  // namespace velmar::image_pages
