// velmar_common_encryption: AES primitives, key records, key derivation, IVs,
// key strings and the reading of files that hold key material (see the
// header). The ciphers are OpenSSL's AES-ECB and AES-CTR through the EVP
// interface; the key-update stream layout is ours, because the stream format
// depends on it, and so is the counter form OpenSSL's CTR does not have.
#include "velmar/crypto/velmar_common_encryption.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"

#include "velmar/core/velmar_unit.h"

namespace {

constexpr uint32_t AES_BLOCK_SIZE = 16;
// Counter blocks encrypted per cipher call in CTR runs.
constexpr uint32_t CTR_BATCH_BLOCKS = 256;

using velmar::scoped_secret;
using velmar::secret_buffer;

// The sizes of the registered arrays of key material, so that the tracker's
// deleter (which is given the address alone) zeroes exactly the array.
std::mutex g_secret_sizes_mutex;
std::unordered_map<const void*, uint32_t>& secret_sizes() {
  static auto* sizes = new std::unordered_map<const void*, uint32_t>();
  return *sizes;
}
uint32_t forget_secret_size(const void* p) {
  std::lock_guard<std::mutex> lock(g_secret_sizes_mutex);
  auto found = secret_sizes().find(p);
  if (found == secret_sizes().end()) return 0;
  uint32_t size = found->second;
  secret_sizes().erase(found);
  return size;
}

// Linux's advice numbers (6.1 and 5.14), which the C library's header may
// not name yet; an older kernel refuses them.
constexpr int kMadviseCollapse = 25;
constexpr int kMadvisePopulateWrite = 23;

// A new[] array of at least `size` bytes, not zero-filled, for a result
// about to be written whole; it is freed with delete[] as any other. Fresh
// memory costs the kernel a fault and a page clear per page, and in small
// pages that costs more than the cipher itself, so a large result is laid
// out for huge pages and mapped in one step before it is written:
// - the size asked for is a whole number of huge pages less the allocator's
//   header, so that the block the allocator maps for it by itself is a whole
//   number of huge pages, which the kernel places on a huge-page boundary;
// - the allocator has already written its header into the first small page,
//   which would keep the first 2 MB in small pages: that range is collapsed
//   into one huge page (its bytes kept);
// - the whole range is then populated writable at once, which costs less
//   than a fault per page while the cipher writes.
// Each step is advice that keeps the bytes as they are: where the kernel
// lacks it, or the block is not laid out as hoped, the array is just slower.
uint8_t* new_result_array(size_t size) {
  constexpr size_t kHugePage = size_t(2) << 20;
  constexpr size_t kSmallPage = 4096;
  // What the C library's allocator keeps in front of (and rounds onto) a
  // block it maps by itself.
  constexpr size_t kAllocatorOverhead = 3 * sizeof(size_t);
  if (size < 2 * kHugePage) return new uint8_t[size];
  const size_t pages = (size + kAllocatorOverhead + kHugePage - 1) / kHugePage;
  auto* p = new uint8_t[pages * kHugePage - kAllocatorOverhead];
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(kSmallPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size + kSmallPage - 1) & ~(kSmallPage - 1);
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  if ((begin & (kHugePage - 1)) == 0) (void)::madvise(reinterpret_cast<void*>(begin), kHugePage, kMadviseCollapse);
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, kMadvisePopulateWrite);
  return p;
}

// The tracker's deleter of registered arrays of key material.
void wipe_delete_tracked(void* p) {
  auto* bytes = static_cast<uint8_t*>(p);
  velmar::wipe_delete_array(bytes, forget_secret_size(p));
}

// A result handed out: registered (as key material) unless asked for untracked.
uint8_t* hand_out(velmar::scoped_secret& result, uint32_t size, bool untracked, const char* file, uint32_t line) {
  if (!untracked) velmar::track_secret_array(result.get(), size, file, line);
  return result.release();
}

void bounded_copy(uint8_t* dest, uint32_t dest_size, uint32_t offset, const uint8_t* src, uint32_t src_size) {
  VELMAR_CHECK(offset < dest_size, "offset < dest_size");
  VELMAR_CHECK(static_cast<uint64_t>(offset) + src_size <= dest_size, "(offset + src_size) <= dest_size");
  std::memcpy(dest + offset, src, src_size);
}

// Failure texts may quote key strings and key-file lines; any piece of them
// that could be a key (16 or more hexadecimal digits) is withheld.
std::string hide_key_text(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ':' || text[i] == ' ' || text[i] == '\t') {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = text.find_first_of(": \t", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    std::string_view digits = word;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    bool key_like = digits.size() >= 16 &&
                    std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    out += key_like ? std::string_view("<hidden>") : word;
    i = end;
  }
  return out;
}

// The 32 key bytes of a hexadecimal key text: a new untracked array, null
// when the text is no such key. The working copy of the text is wiped.
uint8_t* key_of_hex(std::string_view hex, uint32_t& size) {
  std::string text(hex);
  uint8_t* key = ZUL_COMMON::convert_standard_hex_string_to_byte_array(text, 32, &size);
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

// OpenSSL's AES-CTR (ctr) or AES-ECB for the key size in bits, fetched once
// for the process: the named ciphers (EVP_aes_256_ctr() and its kind) look
// their implementation up again in every EVP_CipherInit_ex, which costs as
// much as encrypting a few kilobytes. The fetched ciphers live as long as the
// process (freeing them at exit could follow OpenSSL's own clean-up).
const EVP_CIPHER* aes_cipher(bool ctr, uint32_t bits) {
  static const std::array<const EVP_CIPHER*, 6> ciphers = [] {
    std::array<const EVP_CIPHER*, 6> fetched{};
    const char* names[6] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB", "AES-128-CTR", "AES-192-CTR", "AES-256-CTR"};
    const EVP_CIPHER* named[6] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb(),
                                  EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()};
    for (size_t i = 0; i < fetched.size(); ++i) {
      // Where the fetch fails, the named cipher (fetched at each use) still works.
      const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, names[i], nullptr);
      fetched[i] = cipher != nullptr ? cipher : named[i];
    }
    return fetched;
  }();
  return ciphers[(ctr ? 3 : 0) + (bits == 128 ? 0 : bits == 192 ? 1 : 2)];
}

}  // namespace

// ---------------------------------------------------------------------------
// AES key schedule and the mode it runs in.
//
// ECB is OpenSSL's AES-ECB. CTR keeps its counter as a 16-byte little-endian
// number that advances by one per block. With the reverse flag the block
// encrypted is that number byte-reversed, a 128-bit big-endian counter:
// exactly OpenSSL's AES-CTR, which then runs whole runs in one call and
// carries its counter across calls, so only a new key (or the start) sets it.
// Without the flag the counter blocks are made here and encrypted by ECB in
// batches, and the keystream is XORed in 64-bit words.
struct VELMAR_AES_SCHEDULE {
  // `iv` is the counter's start (CTR only; null leaves it zero).
  VELMAR_AES_SCHEDULE(bool ctr_mode, bool reverse_counter, const uint8_t* iv) : ctr(ctr_mode), reverse(reverse_counter) {
    if (iv != nullptr) std::memcpy(counter.data(), iv, AES_BLOCK_SIZE);
  }
  VELMAR_AES_SCHEDULE(const VELMAR_AES_SCHEDULE&) = delete;
  VELMAR_AES_SCHEDULE& operator=(const VELMAR_AES_SCHEDULE&) = delete;

  void set_key(const uint8_t* key, uint32_t bits, bool decrypt) {
    const bool openssl_ctr = ctr && reverse;
    const EVP_CIPHER* cipher = aes_cipher(openssl_ctr, bits);
    if (ctx == nullptr) ctx.reset(EVP_CIPHER_CTX_new());
    VELMAR_CHECK(ctx != nullptr, "Fail to call openssl EVP_CIPHER_CTX_new() for the AES key schedule");
    // A new key of the same cipher (key update) keeps the context's cipher
    // and, in CTR, its running counter, which has advanced block by block
    // exactly as `counter` has: only the key changes.
    const bool same_cipher = cipher == m_cipher;
    secret_buffer<AES_BLOCK_SIZE> start;
    const bool set_counter = openssl_ctr && !same_cipher;
    if (set_counter) std::reverse_copy(counter.data(), counter.data() + AES_BLOCK_SIZE, start.data());
    VELMAR_CHECK(EVP_CipherInit_ex(ctx.get(), same_cipher ? nullptr : cipher, nullptr, key,
                                   set_counter ? start.data() : nullptr, decrypt ? 0 : 1) == 1 &&
                     (same_cipher || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1),
                 "Fail to call openssl EVP_CipherInit_ex() to set the AES key");
    m_cipher = cipher;
  }

  // The mode over `count` whole blocks; in and out may be the same buffer.
  void run(const uint8_t* in, uint8_t* out, uint32_t count) {
    if (!ctr || reverse) {
      cipher_blocks(in, out, count);
      if (ctr) advance_counter(count);
      return;
    }
    const size_t wanted = size_t(std::min(count, CTR_BATCH_BLOCKS)) * AES_BLOCK_SIZE;
    if (keystream.size() < wanted) keystream.resize(wanted);
    while (count > 0) {
      uint32_t batch = std::min(count, static_cast<uint32_t>(keystream.size() / AES_BLOCK_SIZE));
      for (uint32_t b = 0; b < batch; ++b) {
        std::memcpy(keystream.data() + size_t(b) * AES_BLOCK_SIZE, counter.data(), AES_BLOCK_SIZE);
        advance_counter(1);
      }
      cipher_blocks(keystream.data(), keystream.data(), batch);
      size_t length = size_t(batch) * AES_BLOCK_SIZE;
      for (size_t i = 0; i < length; i += 8) put_qword(out + i, get_qword(in + i) ^ get_qword(keystream.data() + i));
      in += length;
      out += length;
      count -= batch;
    }
  }

 private:
  // The cipher call over whole blocks, in slices (it takes an int length).
  void cipher_blocks(const uint8_t* in, uint8_t* out, uint32_t count) {
    constexpr uint32_t slice_blocks = 1u << 20;
    while (count > 0) {
      uint32_t slice = std::min(count, slice_blocks);
      int written = 0;
      int length = static_cast<int>(slice * AES_BLOCK_SIZE);
      VELMAR_CHECK(ctx != nullptr && EVP_CipherUpdate(ctx.get(), out, &written, in, length) == 1 && written == length,
                   "Fail to call openssl EVP_CipherUpdate() for AES");
      in += length;
      out += length;
      count -= slice;
    }
  }
  // Adds n to the 128-bit little-endian counter.
  void advance_counter(uint64_t n) {
    uint64_t low = get_qword(counter.data());
    uint64_t high = get_qword(counter.data() + 8);
    uint64_t sum = low + n;
    if (sum < low) ++high;
    put_qword(counter.data(), sum);
    put_qword(counter.data() + 8, high);
  }

  const bool ctr;
  const bool reverse;
  velmar::ossl_ptr<EVP_CIPHER_CTX> ctx;
  const EVP_CIPHER* m_cipher = nullptr;  // the cipher the context is set up with
  // The running counter is a copy: the caller's IV is never changed.
  secret_buffer<AES_BLOCK_SIZE> counter;
  velmar::secret_bytes keystream;  // counter blocks, then their keystream (without the reverse flag)
};

// ---------------------------------------------------------------------------
// HMAC-SHA256 under one key for many short inputs (the keys a key-update
// stream inserts): keyed once, then each input hashed from the keyed state,
// which OpenSSL keeps, instead of fetching, keying and freeing per key.
class keyed_hmac256 {
 public:
  keyed_hmac256(const uint8_t* key, uint32_t size) {
    velmar::ossl_ptr<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (mac != nullptr) m_ctx.reset(EVP_MAC_CTX_new(mac.get()));
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_construct_end()};
    VELMAR_CHECK(m_ctx != nullptr && EVP_MAC_init(m_ctx.get(), key, size, params) == 1,
                 "Fail to call openssl EVP_MAC_init() for HMAC-SHA256");
  }
  // The 32-byte HMAC of the data into `out`.
  void digest(const uint8_t* data, size_t size, uint8_t* out) {
    size_t length = 0;
    // A null key restarts from the key already set.
    VELMAR_CHECK(EVP_MAC_init(m_ctx.get(), nullptr, 0, nullptr) == 1 && EVP_MAC_update(m_ctx.get(), data, size) == 1 &&
                     EVP_MAC_final(m_ctx.get(), out, &length, 32) == 1 && length == 32,
                 "hmac_key_size == 32");
  }

 private:
  velmar::ossl_ptr<EVP_MAC_CTX> m_ctx;
};

// ---------------------------------------------------------------------------
// Helpers for key material.

// The C library's explicit_bzero is a memset the compiler may not remove;
// OPENSSL_cleanse is as safe but stores a few bytes at a time, which costs
// more than the cipher did on a result freed after a short call.
void velmar::wipe_bytes(void* p, size_t size) { ::explicit_bzero(p, size); }

bool velmar::read_secret_file(const std::string& path, secret_bytes& out) {
  std::string error;
  return read_secret_file(path, out, UINT64_MAX, "", error);
}

bool velmar::read_secret_file(const std::string& path, secret_bytes& out, uint64_t max_size,
                              const std::string& what, std::string& error) {
  out.clear();
  uint64_t size = 0;
  const int fd = FIO_FILE_SYSTEM::open_input(path, max_size, what, size, error);
  if (fd < 0) return false;
  // Room for the whole file and the read that finds its end, so the bytes
  // are normally never moved (a move would leave a wiped copy only).
  out.resize(static_cast<size_t>(size) + 1);
  size_t used = 0;
  bool ok = true;
  while (ok) {
    if (used == out.size()) out.resize(2 * out.size());
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) error = "cannot read \"" + path + "\": " + std::strerror(errno);
      break;
    }
    used += static_cast<size_t>(n);
    // A file that grew past the bound while it was read is refused as well.
    if (used > max_size) {
      error = (what.empty() ? "\"" + path + "\"" : what + " \"" + path + "\"") + " has more than the " +
              std::to_string(max_size) + " bytes " + (what.empty() ? std::string("it") : "a " + what) + " may have";
      ok = false;
    }
  }
  ::close(fd);
  out.resize(ok ? used : 0);
  return ok;
}

namespace {
std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
}  // namespace

std::vector<velmar::secret_text> velmar::secret_lines(const secret_bytes& data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<secret_text> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimmed(text.substr(start, end - start));
    lines.emplace_back(line.data(), line.size());
    start = end + 1;
  }
  return lines;
}

std::vector<velmar::secret_text> velmar::split_secret(std::string_view text, char delimiter) {
  std::vector<secret_text> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trimmed(text.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece.data(), piece.size());
    start = end + 1;
  }
  return pieces;
}

velmar::secret_text velmar::take_secret(std::string& text) {
  secret_text taken(text.data(), text.size());
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
  return taken;
}

void velmar::track_secret_array(uint8_t* p, uint32_t size, const char* file, uint32_t line) {
  {
    std::lock_guard<std::mutex> lock(g_secret_sizes_mutex);
    secret_sizes()[p] = size;
  }
  // The name is made once: demangling it costs as much as a short cipher call.
  static const std::string type = velmar::type_name<uint8_t>();
  VELMAR_SETTING_MGR::store_mem_ptr(type, true, p, file, line, &wipe_delete_tracked);
}

void velmar::wipe_release_array(uint8_t*& p, uint32_t size) {
  if (p == nullptr) return;
  // Unregister first: after an internal error the tracker may already have
  // freed (and zeroed) the block.
  if (VELMAR_SETTING_MGR::delete_mem_ptr(p, true, __FILE__, __LINE__)) {
    forget_secret_size(p);
    wipe_delete_array(p, size);
  }
  p = nullptr;
}

void velmar::wipe_delete_array(uint8_t*& p, uint32_t size) {
  if (p == nullptr) return;
  wipe_bytes(p, size);
  delete[] p;
  p = nullptr;
}

// ---------------------------------------------------------------------------
// VELMAR_KEY

VELMAR_KEY::VELMAR_KEY(uint32_t k_size, uint32_t i_size, uint32_t d_size)
    : VELMAR_KEY(new (VELMAR_ZERO_TAG{}) uint8_t[k_size], k_size, new (VELMAR_ZERO_TAG{}) uint8_t[i_size], i_size,
                 new (VELMAR_ZERO_TAG{}) uint8_t[d_size], d_size) {}

VELMAR_KEY::VELMAR_KEY(uint8_t* k, uint32_t k_size, uint8_t* i, uint32_t i_size, uint8_t* d, uint32_t d_size)
    : key(k), iv(i), kdf(d), key_size(k_size), iv_size(i_size), kdf_size(d_size) {
  const char* failure = nullptr;
  if (!(key_size == 16 || key_size == 24 || key_size == 32)) {
    failure = "key_size == 16 || key_size == 24 || key_size == 32";
  } else if (iv_size != 16) {
    failure = "iv_size == 16";
  } else if (kdf_size != 116) {
    failure = "kdf_size == 116";
  } else if (key == nullptr) {
    failure = "key != NULL";
  } else if (iv == nullptr) {
    failure = "iv != NULL";
  } else if (kdf == nullptr) {
    failure = "kdf != NULL";
  }
  if (failure != nullptr) {
    // The record owns the arrays now, and no destructor runs for a
    // constructor that fails.
    velmar::wipe_delete_array(key, key_size);
    velmar::wipe_delete_array(iv, iv_size);
    velmar::wipe_delete_array(kdf, kdf_size);
    VELMAR_FAIL(failure);
  }
}

VELMAR_KEY::~VELMAR_KEY() {
  velmar::wipe_delete_array(key, key_size);
  velmar::wipe_delete_array(iv, iv_size);
  velmar::wipe_delete_array(kdf, kdf_size);
}

void VELMAR_KEY::set_key(const uint8_t* k, uint32_t size, uint32_t offset) {
  VELMAR_CHECK(k != nullptr && size > 0, "k != NULL && size > 0");
  bounded_copy(key, key_size, offset, k, size);
}

void VELMAR_KEY::set_iv(const uint8_t* i, uint32_t size, uint32_t offset) {
  VELMAR_CHECK(i != nullptr && size > 0, "i != NULL && size > 0");
  bounded_copy(iv, iv_size, offset, i, size);
}

void VELMAR_KEY::set_kdf(const uint8_t* k, uint32_t size, uint32_t offset) {
  VELMAR_CHECK(k != nullptr && size > 0, "k != NULL && size > 0");
  bounded_copy(kdf, kdf_size, offset, k, size);
}

// ---------------------------------------------------------------------------
// Key schedule and swizzles.

void VELMAR_COMMON_ENCRYPTION::VELMAR_AES_set_encrypt_key(const uint8_t* key, uint32_t size,
                                                          VELMAR_AES_SCHEDULE* aes_key, bool decrypt,
                                                          uint8_t swizzle_type, bool& flag) {
  VELMAR_CHECK(size == 128 || size == 192 || size == 256, "size == 128 || size == 192 || size == 256");
  VELMAR_CHECK(aes_key != nullptr, "aes_key != NULL");
  VELMAR_CHECK(key != nullptr, "key != NULL");
  // The caller's key bytes are never changed: the swizzle works on a copy.
  secret_buffer<32> copy;
  std::memcpy(copy.data(), key, size / 8);
  swizzle_key(copy.data(), size / 8, swizzle_type, flag);
  aes_key->set_key(copy.data(), size, decrypt);
}

void VELMAR_COMMON_ENCRYPTION::swizzle_key_byte(uint8_t* key, uint32_t i, uint32_t j) { std::swap(key[i], key[j]); }

void VELMAR_COMMON_ENCRYPTION::swizzle_key(uint8_t* key, uint32_t key_size, uint8_t swizzle_type, bool& flag) {
  flag = false;
  VELMAR_CHECK(key != nullptr, "key != NULL");
  switch (swizzle_type) {
    case 1:
      VELMAR_CHECK(key_size == 16 || key_size == 32, "key_size == 16 || key_size == 32");
      for (uint32_t half = 0; half < key_size; half += 16) {
        for (uint32_t i = 0; i < 8; ++i) swizzle_key_byte(key, half + i, half + 15 - i);
      }
      break;
    case 2:
      VELMAR_CHECK(key_size == 32, "key_size == 32");
      for (uint32_t i = 0; i < 16; ++i) swizzle_key_byte(key, i, 31 - i);
      break;
    case 3:
      for (uint32_t i = 0; i < key_size / 2; ++i) swizzle_key_byte(key, i, key_size / 2 + i);
      break;
    case 4: {
      std::vector<std::vector<uint32_t>> groups;
      bool whole =
          ZUL_COMMON::get_dword_groups(ZUL_COMMON_INI::get_string(velmar::INI_STRING_SWIZZLE_PAIRS), 2, groups);
      for (const auto& pattern : groups) {
        VELMAR_CHECK(pattern.size() == 2, "pattern.size() == 2");
        VELMAR_CHECK(pattern[0] < key_size, "pattern[0] < key_size");
        VELMAR_CHECK(pattern[1] < key_size, "pattern[1] < key_size");
        swizzle_key_byte(key, pattern[0], pattern[1]);
      }
      // A trailing lone number (or text that is no number) is a group of other than two.
      VELMAR_CHECK(whole, "pattern.size() == 2");
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Update-mode sizes.

uint32_t VELMAR_COMMON_ENCRYPTION::get_update_mode_encryption_size(uint32_t insize, uint32_t update_interval,
                                                                   uint32_t key_size, uint32_t& extra_key) {
  VELMAR_CHECK(insize > 0 && (insize % AES_BLOCK_SIZE) == 0, "insize > 0 && (insize % AES_BLOCK_SIZE) == 0");
  extra_key = 0;
  if (update_interval == 0) return insize;
  VELMAR_CHECK(key_size == 128 || key_size == 256, "key_size == 128 || key_size == 256");
  uint32_t blocks = insize / AES_BLOCK_SIZE;
  VELMAR_CHECK(blocks > 0, "block");
  extra_key = blocks / update_interval;
  // No key follows the last data block.
  if ((blocks % update_interval) == 0 && extra_key > 0) extra_key--;
  uint64_t size = static_cast<uint64_t>(insize) + static_cast<uint64_t>(extra_key) * (key_size / 8);
  VELMAR_CHECK_F(size <= 0xFFFFFFFFull,
                 "Encryption size of %u Bytes with update interval %u and %u inserted keys exceeds 4 GB", insize,
                 update_interval, extra_key);
  return static_cast<uint32_t>(size);
}

uint32_t VELMAR_COMMON_ENCRYPTION::get_update_mode_decryption_size(uint32_t insize, uint32_t update_interval,
                                                                   uint32_t key_size, uint32_t& extra_key,
                                                                   bool allow_possible_error) {
  VELMAR_CHECK(insize > 0 && (insize % AES_BLOCK_SIZE) == 0, "insize > 0 && (insize % AES_BLOCK_SIZE) == 0");
  extra_key = 0;
  if (update_interval == 0) return insize;
  VELMAR_CHECK(key_size == 128 || key_size == 256, "key_size == 128 || key_size == 256");
  const uint64_t chunk = static_cast<uint64_t>(update_interval) * AES_BLOCK_SIZE;
  const uint64_t key_bytes = key_size / 8;
  uint64_t remaining = insize;
  uint64_t result = 0;
  while (remaining > chunk) {
    uint64_t rest = remaining - chunk;
    if (rest > key_bytes) {
      result += chunk;
      extra_key++;
      remaining = rest - key_bytes;
      continue;
    }
    // What follows the chunk could only be a key with no data after it.
    VELMAR_CHECK(allow_possible_error, "insize > (key_size/8) || allow_possible_error");
    return static_cast<uint32_t>(result + chunk);
  }
  return static_cast<uint32_t>(result + remaining);
}

// ---------------------------------------------------------------------------
// Encryption and decryption.

// One encrypt or decrypt call as the stream body that both share sees it.
struct VELMAR_AES_STREAM {
  VELMAR_COMMON_AES_MODE mode;
  // Decrypting reads each inserted key from the input; encrypting makes it
  // with make_key and writes it into the output.
  bool decrypting;
  const uint8_t* indata;
  uint32_t indata_size;
  const uint8_t* key;
  uint32_t key_bits;
  const uint8_t* iv;
  uint32_t iv_size;
  // The failure text of a missing CTR IV, as the caller names it.
  const char* iv_check;
  uint32_t update_interval;
  bool reverse_iv;
  uint8_t swizzle_type;
  uint8_t inserted_swizzle_type;
  std::function<void(uint8_t* new_key)> make_key;
};

uint8_t* VELMAR_COMMON_ENCRYPTION::encrypt(VELMAR_COMMON_AES_MODE mode, const uint8_t* indata, uint32_t indata_size,
                                           const VELMAR_KEY* key, uint32_t& outdata_size, uint32_t update_interval,
                                           bool reverse_iv, uint8_t swizzle_type, uint8_t inserted_swizzle_type,
                                           const uint8_t* base_key, uint32_t base_key_size) {
  VELMAR_CHECK(indata != nullptr && indata_size > 0 && (indata_size % AES_BLOCK_SIZE) == 0,
               "indata != NULL && indata_size > 0 && (indata_size % AES_BLOCK_SIZE) == 0");
  VELMAR_CHECK(key != nullptr, "key != NULL");
  VELMAR_CHECK(key->key_size == 16 || key->key_size == 24 || key->key_size == 32,
               "key->key_size == 16 || key->key_size == 24 || key->key_size == 32");
  for (uint8_t type : {swizzle_type, inserted_swizzle_type}) {
    if (type == 2) VELMAR_CHECK(key->key_size == 32, "key->key_size == 32");
    if (type == 1) VELMAR_CHECK(key->key_size != 24, "key->key_size != 24");
  }
  std::unique_ptr<keyed_hmac256> hmac;
  VELMAR_AES_STREAM stream{.mode = mode,
                           .decrypting = false,
                           .indata = indata,
                           .indata_size = indata_size,
                           .key = key->key,
                           .key_bits = key->key_size * 8,
                           .iv = key->iv,
                           .iv_size = key->iv_size,
                           .iv_check = "key->iv != NULL && key->iv_size == AES_BLOCK_SIZE",
                           .update_interval = update_interval,
                           .reverse_iv = reverse_iv,
                           .swizzle_type = swizzle_type,
                           .inserted_swizzle_type = inserted_swizzle_type,
                           .make_key = [&](uint8_t* new_key) {
                             // The advanced counter stays in the record, so each use of it
                             // continues its sequence of inserted keys.
                             update_iv(key->kdf, 32);
                             // A stream under a base key keys one HMAC once; without one
                             // (a fresh random key each time) or with a refused one, the
                             // primitive makes each key and reports what it refuses.
                             if (base_key != nullptr && base_key_size > 0) {
                               if (hmac == nullptr) hmac = std::make_unique<keyed_hmac256>(base_key, base_key_size);
                               hmac->digest(key->kdf, key->kdf_size, new_key);
                               return;
                             }
                             scoped_secret derived(
                                 get_hmac256_key(key->kdf, key->kdf_size, true, base_key, base_key_size), 32);
                             VELMAR_CHECK(derived.get() != nullptr, "temp_key != NULL");
                             std::memcpy(new_key, derived.get(), 32);
                           }};
  return run_update_stream(stream, outdata_size);
}

uint8_t* VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_MODE mode, const uint8_t* indata, uint32_t indata_size,
                                           const uint8_t* key, uint32_t key_size, const uint8_t* iv, uint32_t iv_size,
                                           uint32_t& outdata_size, uint32_t update_interval, bool reverse_iv,
                                           uint8_t swizzle_type, uint8_t inserted_swizzle_type) {
  VELMAR_CHECK(indata != nullptr && indata_size > 0 && (indata_size % AES_BLOCK_SIZE) == 0,
               "indata != NULL && indata_size > 0 && (indata_size % AES_BLOCK_SIZE) == 0");
  VELMAR_CHECK(key_size == 128 || key_size == 192 || key_size == 256,
               "key_size == 128 || key_size == 192 || key_size == 256");
  VELMAR_CHECK(key != nullptr, "key != NULL");
  for (uint8_t type : {swizzle_type, inserted_swizzle_type}) {
    if (type == 2) VELMAR_CHECK(key_size == 256, "key_size == 256");
    if (type == 1) VELMAR_CHECK(key_size != 192, "key_size != 192");
  }
  VELMAR_AES_STREAM stream{.mode = mode,
                           .decrypting = true,
                           .indata = indata,
                           .indata_size = indata_size,
                           .key = key,
                           .key_bits = key_size,
                           .iv = iv,
                           .iv_size = iv_size,
                           .iv_check = "iv != NULL && iv_size == AES_BLOCK_SIZE",
                           .update_interval = update_interval,
                           .reverse_iv = reverse_iv,
                           .swizzle_type = swizzle_type,
                           .inserted_swizzle_type = inserted_swizzle_type,
                           .make_key = nullptr};
  return run_update_stream(stream, outdata_size);
}

uint8_t* VELMAR_COMMON_ENCRYPTION::run_update_stream(const VELMAR_AES_STREAM& stream, uint32_t& outdata_size) {
  const bool ctr = stream.mode == VELMAR_COMMON_AES_CTR_MODE;
  // ECB decrypts with the decryption schedule; CTR runs the cipher forward both ways.
  const bool schedule_decrypts = stream.decrypting && !ctr;
  bool flag = false;
  // A missing IV is refused below, before any block is run.
  const bool iv_given = stream.iv != nullptr && stream.iv_size == AES_BLOCK_SIZE;
  VELMAR_AES_SCHEDULE schedule(ctr, stream.reverse_iv, ctr && iv_given ? stream.iv : nullptr);
  VELMAR_AES_set_encrypt_key(stream.key, stream.key_bits, &schedule, schedule_decrypts, stream.swizzle_type, flag);

  uint32_t extra_key = 0;
  outdata_size = stream.decrypting ? get_update_mode_decryption_size(stream.indata_size, stream.update_interval,
                                                                     stream.key_bits, extra_key, false)
                                   : get_update_mode_encryption_size(stream.indata_size, stream.update_interval,
                                                                     stream.key_bits, extra_key);
  if (stream.mode == VELMAR_COMMON_AES_CBC_MODE) VELMAR_FAIL("CBC encryption is not ready yet!!!");
  if (stream.mode != VELMAR_COMMON_AES_ECB_MODE) VELMAR_CHECK(ctr, "mode == VELMAR_COMMON_AES_CTR_MODE");
  if (ctr) VELMAR_CHECK(iv_given, stream.iv_check);
  auto run = [&](const uint8_t* in, uint8_t* out, uint32_t count) { schedule.run(in, out, count); };

  // Plaintext may itself be key material (key data blocks, key records), so
  // the output is wiped whenever it is freed before it is handed out. Every
  // byte of it is written below (checked at the end): it is not zero-filled.
  scoped_secret output(new_result_array(outdata_size), outdata_size);
  uint8_t* temp = output.get();
  const uint32_t block_count = stream.indata_size / AES_BLOCK_SIZE;
  uint32_t i = 0;  // input blocks used, inserted keys included
  uint32_t data_blocks = 0;
  uint32_t current_extra_key = 0;
  bool must_not_be_key = true;
  while (i < block_count) {
    uint32_t count = block_count - i;
    if (stream.update_interval > 0) count = std::min(count, stream.update_interval);
    run(stream.indata + static_cast<size_t>(i) * AES_BLOCK_SIZE, temp, count);
    temp += static_cast<size_t>(count) * AES_BLOCK_SIZE;
    i += count;
    data_blocks += count;
    must_not_be_key = true;
    if (stream.update_interval == 0 || (data_blocks % stream.update_interval) != 0 || i >= block_count) continue;

    // The next key passes through the cipher in force (one block, two for a
    // 256-bit key), then takes over.
    secret_buffer<32> new_key;
    const uint32_t key_blocks = stream.key_bits / 8 / AES_BLOCK_SIZE;
    if (stream.decrypting) {
      VELMAR_CHECK(i + key_blocks <= block_count, "i < (indata_size/AES_BLOCK_SIZE)");
      run(stream.indata + static_cast<size_t>(i) * AES_BLOCK_SIZE, new_key.data(), key_blocks);
      i += key_blocks;
    } else {
      stream.make_key(new_key.data());
      run(new_key.data(), temp, key_blocks);
      temp += static_cast<size_t>(key_blocks) * AES_BLOCK_SIZE;
    }
    VELMAR_AES_set_encrypt_key(new_key.data(), stream.key_bits, &schedule, schedule_decrypts,
                               stream.inserted_swizzle_type, flag);
    current_extra_key++;
    must_not_be_key = false;
  }
  VELMAR_CHECK((output.get() + outdata_size) == temp, "(outdata + outdata_size) == temp");
  VELMAR_CHECK(extra_key == current_extra_key, "extra_key == current_extra_key");
  VELMAR_CHECK(must_not_be_key, "must_not_be_key");
  return hand_out(output, outdata_size, false, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Key primitives.

uint8_t* VELMAR_COMMON_ENCRYPTION::get_hmac256_key(const uint8_t* data, uint32_t size, bool untracked,
                                                   const uint8_t* base_key, uint32_t base_key_size) {
  scoped_secret random_base(nullptr, 64);
  if (base_key == nullptr) {
    VELMAR_CHECK(base_key_size == 0, "base_key_size == 0");
    random_base = scoped_secret(get_random_key(true, 64), 64);
  } else {
    VELMAR_CHECK(base_key_size > 0, "base_key_size > 0");
  }
  VELMAR_CHECK(data != nullptr || size == 0, "data != NULL");
  const uint8_t* hmac_base = base_key != nullptr ? base_key : random_base.get();
  uint32_t hmac_base_size = base_key != nullptr ? base_key_size : 64;
  scoped_secret digest(ZUL_COMMON::get_block_hmac256(data, size, hmac_base, hmac_base_size), 32);
  VELMAR_CHECK(digest.get() != nullptr, "hmac_key_size == 32");
  scoped_secret result(new (VELMAR_ZERO_TAG{}) uint8_t[32], 32);
  std::memcpy(result.get(), digest.get(), 32);
  return hand_out(result, 32, untracked, __FILE__, __LINE__);
}

uint8_t* VELMAR_COMMON_ENCRYPTION::get_random_key(bool untracked, uint32_t size) {
  scoped_secret result(new (VELMAR_ZERO_TAG{}) uint8_t[size], size);
  VELMAR_CHECK(RAND_bytes(result.get(), static_cast<int>(size)) == 1,
               "Fail to call openssl RAND_bytes() to get cryptographically strong random data");
  return hand_out(result, size, untracked, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Key derivation.

VELMAR_BYTE* VELMAR_COMMON_ENCRYPTION::get_kd_input(std::string type, std::string section_context, uint32_t word,
                                                    std::string type_context, std::string extra_context,
                                                    uint32_t output_bit_size, bool tracked) {
  VELMAR_CHECK(type.size() > 0 && type.size() < 32, "type.size() > 0 && type.size() < 32");
  VELMAR_CHECK(section_context.size() > 0 && section_context.size() <= 4,
               "section_context.size() > 0 && section_context.size() <= 4");
  VELMAR_CHECK(type_context.size() < 8, "type_context.size() < 8");
  VELMAR_CHECK(extra_context.size() <= 32, "extra_context.size() <= 32");
  VELMAR_CHECK(output_bit_size == 256, "output_bit_size == 256");
  auto* kd_input = new (VELMAR_ZERO_TAG{}) VELMAR_BYTE(116, 0, tracked);
  VELMAR_TRACK(kd_input);
  auto text = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  uint8_t word_bytes[4];
  put_dword(word_bytes, word);
  uint8_t one[4];
  put_dword(one, 1);
  kd_input->write(text(type), static_cast<uint32_t>(type.size()), 32);
  kd_input->write(text(section_context), static_cast<uint32_t>(section_context.size()), 64);
  kd_input->write(word_bytes, 4, 68);
  if (!type_context.empty()) kd_input->write(text(type_context), static_cast<uint32_t>(type_context.size()), 72);
  if (!extra_context.empty()) kd_input->write(text(extra_context), static_cast<uint32_t>(extra_context.size()), 80);
  kd_input->write(one, 4, 112);
  return kd_input;
}

void VELMAR_COMMON_ENCRYPTION::update_kd_input_counter(VELMAR_BYTE& kd_input) {
  VELMAR_CHECK(kd_input.is_valid() && kd_input.size == 116, "kd_input.is_valid() && kd_input.size == 116");
  update_iv(kd_input.data, 32);
}

uint8_t* VELMAR_COMMON_ENCRYPTION::get_key(bool untracked, VELMAR_BYTE* kd_input, const uint8_t* base_key,
                                           uint32_t base_key_size) {
  if (kd_input == nullptr) return get_random_key(untracked, 32);
  VELMAR_CHECK(kd_input->is_valid(), "kd_input->is_valid()");
  return get_hmac256_key(kd_input->data, kd_input->size, untracked, base_key, base_key_size);
}

VELMAR_KEY* VELMAR_COMMON_ENCRYPTION::get_velmar_key(std::string type, std::string section_context, uint32_t word,
                                                     std::string type_context, std::string extra_context,
                                                     uint32_t output_bit_size, const uint8_t* base_key,
                                                     uint32_t base_key_size) {
  // After an internal error the tracker may have freed the input already: its owner finds out.
  velmar::tracked_ptr<VELMAR_BYTE> kd = velmar::adopt_tracked(
      get_kd_input(type, section_context, word, type_context, extra_context, output_bit_size, false));
  scoped_secret iv(get_iv(true), 16);
  scoped_secret key(get_key(true, kd.get(), base_key, base_key_size), 32);
  // The record adopts the three arrays; the input buffer is left empty.
  auto* record = new (VELMAR_ZERO_TAG{}) VELMAR_KEY(key.release(), 32, iv.release(), 16, kd->data, kd->size);
  kd->data = nullptr;
  kd->size = 0;
  VELMAR_TRACK(record);
  return record;
}

VELMAR_KEY* VELMAR_COMMON_ENCRYPTION::get_velmar_key(std::string key_string, std::string extra_info,
                                                     uint32_t key_number) {
  VELMAR_CHECK(extra_info.size(), "extra_info.size()");
  std::unique_ptr<VELMAR_KEY> record(new (VELMAR_ZERO_TAG{}) VELMAR_KEY(32, 16, 116));
  // The key string, the key file and every piece of them are held in wiped texts.
  const velmar::secret_text key_text = velmar::take_secret(key_string);
  const std::vector<velmar::secret_text> parts = velmar::split_secret(key_text.view(), ':');
  const bool from_file = parts.size() == 2 || (parts.size() == 3 && parts[2] == "auto");
  uint32_t converted_size = 0;
  scoped_secret converted(nullptr, 32);
  std::string extra;
  if (from_file) {
    const std::string file(parts[0].view());
    std::string name(parts[1].view());
    if (parts.size() == 3) name += "#" + std::to_string(key_number);
    VELMAR_CHECK_F(ZUL_COMMON::match_extension(file, {".key"}) != 0,
                   "In key string, first info must be file with \".key\" extension and second info is key name - %s",
                   hide_key_text(key_text.view()).c_str());
    velmar::secret_bytes content;
    VELMAR_CHECK_F(velmar::read_secret_file(file, content), "Failed to parse key file %s", file.c_str());
    for (const velmar::secret_text& line : velmar::secret_lines(content)) {
      const std::vector<velmar::secret_text> fields = velmar::split_secret(line.view(), '\t');
      VELMAR_CHECK_F(fields.size() == 2, "Invalid key format (\"key name<tab>key string\" in key file (%s) - %s",
                     file.c_str(), hide_key_text(line.view()).c_str());
      if (ZUL_COMMON::compare_string(std::string(fields[0].view()), name, false)) {
        converted = scoped_secret(key_of_hex(fields[1].view(), converted_size), 32);
        break;
      }
    }
    VELMAR_CHECK_F(converted.get() != nullptr, "Could not locate key name %s in key file %s", name.c_str(),
                   file.c_str());
    extra = extra_info + ": Key is retrieved from key file";
  } else {
    converted = scoped_secret(key_of_hex(key_text.view(), converted_size), 32);
    extra =
        extra_info + " #" + std::to_string(static_cast<int32_t>(key_number)) + ": Key is directly from input string";
  }
  VELMAR_CHECK(extra.size() <= 52, "extra_info.size() <= 52");
  record->set_kdf(reinterpret_cast<const uint8_t*>(extra.data()), static_cast<uint32_t>(extra.size()), 32);
  record->set_kdf(converted.get(), converted_size, 84);
  record->set_key(converted.get(), 32, 0);
  scoped_secret iv(get_iv(true), 16);
  record->set_iv(iv.get(), 16, 0);
  VELMAR_KEY* result = record.release();
  VELMAR_TRACK(result);
  return result;
}

uint8_t* VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(const uint8_t* password, uint32_t password_size, uint32_t iteration,
                                                  const uint8_t* salt, uint32_t salt_size, bool untracked) {
  VELMAR_CHECK(password != nullptr && password_size > 0, "password != NULL && password_size > 0");
  VELMAR_CHECK(salt != nullptr && salt_size > 0, "salt != NULL && salt_size > 0");
  VELMAR_CHECK_F(password_size >= 13,
                 "Password size must be at least 13 characters for PKCS5_PBKDF2_HMAC(), but found %d characters",
                 static_cast<int>(password_size));
  VELMAR_CHECK(iteration > 0, "iteration > 0");
  scoped_secret result(new (VELMAR_ZERO_TAG{}) uint8_t[32], 32);
  int status = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), static_cast<int>(password_size), salt,
                                 static_cast<int>(salt_size), static_cast<int>(std::min<uint32_t>(iteration, INT_MAX)),
                                 EVP_sha256(), 32, result.get());
  VELMAR_CHECK_F(status == 1, "Fail to call PKCS5_PBKDF2_HMAC(), return status %d", status);
  return hand_out(result, 32, untracked, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// IVs and the unique clock.

uint8_t* VELMAR_COMMON_ENCRYPTION::get_iv(bool untracked) {
  scoped_secret iv(new (VELMAR_ZERO_TAG{}) uint8_t[16], 16);
  uint64_t time = get_unique_nano_time();
  std::unique_ptr<uint8_t[]> info(ZUL_COMMON::get_unique_info(false));
  // Without machine information the time alone keeps the IV unique.
  if (info != nullptr) std::memcpy(iv.get(), info.get(), 8);
  put_qword(iv.get() + 8, time);
  return hand_out(iv, 16, untracked, __FILE__, __LINE__);
}

uint64_t VELMAR_COMMON_ENCRYPTION::get_machine_info(bool flag) {
  std::unique_ptr<uint8_t[]> info(ZUL_COMMON::get_unique_info(flag));
  if (info == nullptr) return 0;
  uint64_t value = 0;
  std::memcpy(&value, info.get(), sizeof(value));
  return value;
}

uint64_t VELMAR_COMMON_ENCRYPTION::get_unique_nano_time() {
  // Strictly increasing across threads: a repeated time would repeat an IV,
  // and with it a CTR keystream.
  static std::atomic<uint64_t> last{ZUL_COMMON::get_nano_time()};
  uint64_t now = ZUL_COMMON::get_nano_time();
  uint64_t previous = last.load();
  uint64_t next = 0;
  do {
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

void VELMAR_COMMON_ENCRYPTION::update_iv(uint8_t* iv, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (++iv[i] != 0) break;
  }
}
