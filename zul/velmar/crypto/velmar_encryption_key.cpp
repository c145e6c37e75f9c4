// velmar_encryption_key: reading, checking, advancing and rewriting ".zek"
// encryption-key files, and the key chain they yield (layout in the header).
#include "velmar/crypto/velmar_encryption_key.h"

#include <fcntl.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "velmar/core/velmar_byte_cursor.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"

#include "velmar/core/velmar_unit.h"

namespace {

constexpr uint32_t ZEK_SIZE = 144;
constexpr uint32_t ZEK_SIZE_WITH_CHALLENGE = 176;
constexpr uint32_t ZEK_ENTRY_MAGIC = 0x367336E4;
constexpr uint32_t ZEK_KEY_TYPE_MAGIC = 0x08602139;
constexpr uint32_t ZEK_INFO_LENGTH = 24;
constexpr uint32_t ZEK_KEY_LENGTH = 96;
constexpr uint32_t ZEK_COUNT_OFFSET = 32;
constexpr uint32_t ZEK_COUNTER_OFFSET = 40;
constexpr uint32_t ZEK_MAX_INTERMEDIATE_KEYS = 20;

// An exclusive advisory lock on the file a path names, held by an updating use
// from before it reads the file until the new file has replaced it, so that
// two updating uses never hand out the same counter. The file is replaced by
// rename, so after waiting the lock is checked to still be on the file the
// path names.
class zek_update_lock {
 public:
  explicit zek_update_lock(const std::string& path) {
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
      // O_NONBLOCK: whatever replaced the file meanwhile is never waited on.
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) break;
      int locked = 0;
      do {
        locked = ::flock(fd, LOCK_EX);
      } while (locked != 0 && errno == EINTR);
      struct stat held {};
      struct stat named {};
      if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        m_fd = fd;
      } else {
        ::close(fd);
        if (locked != 0) break;
      }
    }
    VELMAR_CHECK_F(m_fd >= 0, "Fail to lock ZEK file %s for update", path.c_str());
  }
  ~zek_update_lock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  zek_update_lock(const zek_update_lock&) = delete;
  zek_update_lock& operator=(const zek_update_lock&) = delete;

 private:
  int m_fd = -1;
};

// Replaces the file with the new image in one step (FIO_ATOMIC_FILE: a hidden
// temporary file beside it, 0600 until whole, synced, then renamed over it,
// the file's mode kept), so a crash leaves the old or the new file whole.
void write_zek_file(const std::string& path, const uint8_t* data, uint32_t size) {
  const std::string error = fio_write_file_atomically(path, data, size);
  VELMAR_CHECK_F(error.empty(), "Fail to write ZEK file %s: %s", path.c_str(), error.c_str());
}

// A message of an updating use: to the message file when given, else printed
// as a warning in stand-alone mode.
void zek_message(FILE* message_file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void zek_message(FILE* message_file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = MEM_DETAIL::stl_vsprintf(format, args);
  va_end(args);
  if (message_file != nullptr) {
    std::fprintf(message_file, "%s\n", text.c_str());
  } else if (VELMAR_SETTING_MGR::is_standalone_exe()) {
    ZUL_COMMON_MSG::print_msg(VELMAR_SETTING_MGR::is_unit_test() ? 5 : 1, 0, "%s", text.c_str());
  }
}

// Upper-case hexadecimal text of bytes that are key material, in a wiped text.
velmar::secret_text hex_text_of(const uint8_t* data, uint32_t size) {
  std::string text = ZUL_COMMON::convert_byte_array_to_standard_hex_string(data, size, true);
  return velmar::take_secret(text);
}

// Field `index` of the use counter (field 0 in the lowest bits).
uint64_t counter_field(uint64_t counter, uint32_t index, uint32_t bits) {
  return (counter >> (index * bits)) & ((uint64_t(1) << bits) - 1);
}

}  // namespace

uint32_t get_key_use_bits(uint32_t max_key_use) {
  VELMAR_CHECK_F(max_key_use >= 4 && max_key_use <= 256,
                 "Maximum key uses count should be at least 4 and not more than 256, the specified uses is %d",
                 static_cast<int>(max_key_use));
  VELMAR_CHECK_F((max_key_use & (max_key_use - 1)) == 0, "Maximum key uses must be power of 2, but found %d",
                 static_cast<int>(max_key_use));
  uint32_t bits = 0;
  while ((DWORD(1) << (bits + 1)) <= max_key_use) bits++;
  VELMAR_CHECK(bits >= 2 && bits <= 8, "bits >= 2 && bits <= 8");
  VELMAR_CHECK((DWORD(1) << bits) == max_key_use, "(DWORD(1) << bits) == max_key_use");
  return bits;
}

uint8_t* derive_intermediate_key(const uint8_t* key, uint64_t counter, uint32_t start, uint32_t end,
                                 const std::string& data_label, uint32_t context, bool untracked) {
  VELMAR_CHECK(key != nullptr, "key != NULL");
  VELMAR_CHECK(data_label.size() > 0 && data_label.size() < 32, "data_label.size() > 0 && data_label.size() < 32");
  VELMAR_CHECK_F(start < end, "Counter start index (%d) must be less than end+1 index (%d)", static_cast<int>(start),
                 static_cast<int>(end));
  VELMAR_CHECK_F(start <= 63, "Counter start index (%d) must be less than 64 (QWORD bit size)",
                 static_cast<int>(start));
  VELMAR_CHECK_F(end <= 64, "Counter end+1 index (%d) must be less than or equal to 64 (QWORD bit size)",
                 static_cast<int>(end));
  velmar::secret_buffer<72> input;
  uint32_t width = end - start;
  uint64_t bits = counter >> start;
  if (width < 64) bits &= (uint64_t(1) << width) - 1;
  put_qword(input.data(), bits);
  std::memcpy(input.data() + 32, data_label.data(), data_label.size());
  put_dword(input.data() + 64, context);
  put_dword(input.data() + 68, 256);
  return VELMAR_COMMON_ENCRYPTION::get_hmac256_key(input.data(), 72, untracked, key, 32);
}

uint8_t* get_zek_challenge(const uint8_t* salt, const uint8_t* iv, const uint8_t* root_key, const uint8_t* kdk) {
  velmar::secret_buffer<96> buffer;
  std::memcpy(buffer.data(), salt, 16);
  std::memcpy(buffer.data() + 16, iv, 16);
  std::memcpy(buffer.data() + 32, root_key, 32);
  std::memcpy(buffer.data() + 64, kdk, 32);
  uint8_t* digest = ZUL_COMMON::get_block_sha256(buffer.data(), 96);
  VELMAR_CHECK(digest != nullptr, "Fail to compute the SHA-256 of the ZEK challenge data");
  return digest;
}

namespace {

// The fields of a ".zek" file image, checked; the byte fields point into the image.
struct zek_fields {
  uint32_t max_key_use = 0;
  uint32_t count = 0;
  uint32_t step = 0;
  uint32_t bits = 0;  // bits per counter field
  uint64_t counter = 0;
  const uint8_t* salt = nullptr;
  const uint8_t* iv = nullptr;
  const uint8_t* encrypted_root_key = nullptr;
  const uint8_t* encrypted_kdk = nullptr;
  const uint8_t* encrypted_challenge = nullptr;  // null in the 144-byte form
};

// Reads the header and parameters of a file image through the cursor and
// checks each as the format requires.
zek_fields read_zek_fields(const velmar::secret_bytes& image, const std::string& path) {
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(image.size(), UINT32_MAX));
  VELMAR_CHECK_F(size == ZEK_SIZE || size == ZEK_SIZE_WITH_CHALLENGE,
                 "ZEK file size must be %d or %d Bytes, but found %d Bytes", static_cast<int>(ZEK_SIZE),
                 static_cast<int>(ZEK_SIZE_WITH_CHALLENGE), static_cast<int>(size));

  // Header.
  velmar::byte_cursor cursor(image.data(), size, path);
  uint32_t magic = cursor.read_u32("entry magic");
  VELMAR_CHECK_F(magic == ZEK_ENTRY_MAGIC, "AES entry magic number must be 0x367336E4, but found 0x%08X", magic);
  uint32_t file_length = cursor.read_u32("file length");
  VELMAR_CHECK_F(file_length == size, "ZEK file length size (%d Bytes) does not match with real file size (%d Bytes)",
                 static_cast<int>(file_length), static_cast<int>(size));
  uint32_t info_length = cursor.read_u32("info length");
  VELMAR_CHECK_F(info_length == ZEK_INFO_LENGTH, "ZEK info length size must be 24 Bytes, but found %d Bytes",
                 static_cast<int>(info_length));
  uint32_t key_length = cursor.read_u32("key length");
  VELMAR_CHECK_F(key_length == ZEK_KEY_LENGTH, "ZEK key length size must be 96 Bytes, but found %d Bytes",
                 static_cast<int>(key_length));
  uint32_t challenge_length = cursor.read_u32("challenge length");
  VELMAR_CHECK_F(challenge_length == size - ZEK_SIZE,
                 "ZEK challenge length size (%d Bytes) does not match with calculation (%d)",
                 static_cast<int>(challenge_length), static_cast<int>(size - ZEK_SIZE));
  VELMAR_CHECK(cursor.read_u32("reserve") == 0, "ZEK reserve must be NULL");
  uint32_t key_type = cursor.read_u32("key type magic");
  VELMAR_CHECK_F(key_type == ZEK_KEY_TYPE_MAGIC, "AES key type magic number must be 0x08602139, but found 0x%08X",
                 key_type);
  zek_fields fields;
  fields.max_key_use = cursor.read_u32("maximum key uses");
  fields.count = cursor.read_u32("intermediate key count");
  fields.step = cursor.read_u32("step");
  const uint8_t* counter_bytes = cursor.take(8, "use counter");
  fields.counter = bytes::load_u64(counter_bytes);
  fields.salt = cursor.take(16, "salt");
  fields.iv = cursor.take(16, "IV");
  fields.encrypted_root_key = cursor.take(32, "encrypted root key");
  fields.encrypted_kdk = cursor.take(32, "encrypted key-derivation key");
  if (challenge_length > 0) fields.encrypted_challenge = cursor.take(32, "encrypted challenge");

  // Parameters.
  const uint32_t count = fields.count;
  const uint32_t max_key_use = fields.max_key_use;
  VELMAR_CHECK_F(count >= 2 && count <= ZEK_MAX_INTERMEDIATE_KEYS,
                 "Intermediate keys count should be at least 2 and not more than 20, the specified count is %d",
                 static_cast<int>(count));
  VELMAR_CHECK_F(max_key_use >= 4 && max_key_use <= 256,
                 "Maximum key uses count should be at least 4 and not more than 256, the specified uses is %d",
                 static_cast<int>(max_key_use));
  VELMAR_CHECK_F(fields.step >= 1 && fields.step <= max_key_use,
                 "Step (%d) should be greater than zero and not greater than maximum key uses count (%d)",
                 static_cast<int>(fields.step), static_cast<int>(max_key_use));
  fields.bits = get_key_use_bits(max_key_use);
  const uint32_t total_bits = (count + 1) * fields.bits;
  VELMAR_CHECK_F(total_bits <= 64,
                 "Total uses counter is 64 bits. However the maximum key use count (%d) needs %d bits per key, and "
                 "there are total of %d intermediate key and a section key, which needs %d bits, exceeding supported "
                 "maximum bit count",
                 static_cast<int>(max_key_use), static_cast<int>(fields.bits), static_cast<int>(count),
                 static_cast<int>(total_bits));
  if (total_bits < 64 && fields.counter >= (uint64_t(1) << total_bits)) {
    std::string counter_text = ZUL_COMMON::convert_byte_array_to_standard_hex_string(counter_bytes, 8, true);
    VELMAR_FAIL_F("ZEK file %s invalid, total counter is %s, exceeding the maximum bit count (%d)", path.c_str(),
                  counter_text.c_str(), static_cast<int>(total_bits));
  }
  return fields;
}

// Password key, then the two keys (and the challenge) it protects; a
// challenge that does not match refuses the password.
void open_zek_keys(const zek_fields& fields, std::string_view password, uint32_t iteration, uint8_t swizzle,
                   velmar::secret_buffer<32>& root_key, velmar::secret_buffer<32>& kdk) {
  velmar::scoped_secret password_key(
      VELMAR_COMMON_ENCRYPTION::get_pbkdf2_key(reinterpret_cast<const uint8_t*>(password.data()),
                                               static_cast<uint32_t>(password.size()), iteration, fields.salt, 16,
                                               true),
      32);
  VELMAR_CHECK(password_key.get() != nullptr, "final_password != NULL");
  auto decrypt_field = [&](const uint8_t* field, velmar::secret_buffer<32>& plain) {
    uint32_t plain_size = 0;
    uint8_t* decrypted = VELMAR_COMMON_ENCRYPTION::decrypt(VELMAR_COMMON_AES_CTR_MODE, field, 32, password_key.get(),
                                                           256, fields.iv, 16, plain_size, 0, true, swizzle, swizzle);
    bool ok = plain_size == 32;
    if (ok) std::memcpy(plain.data(), decrypted, 32);
    velmar::wipe_release_array(decrypted, plain_size);
    VELMAR_CHECK(ok, "Invalid decrypted data size");
  };
  decrypt_field(fields.encrypted_root_key, root_key);
  decrypt_field(fields.encrypted_kdk, kdk);
  if (fields.encrypted_challenge == nullptr) return;

  velmar::secret_buffer<32> challenge;
  decrypt_field(fields.encrypted_challenge, challenge);
  velmar::scoped_secret expected(get_zek_challenge(fields.salt, fields.iv, root_key.data(), kdk.data()), 32);
  if (CRYPTO_memcmp(challenge.data(), expected.get(), 32) != 0) {
    // The failure text shows both as the format defines it; the working texts are wiped.
    velmar::secret_text decrypted_text = hex_text_of(challenge.data(), 32);
    velmar::secret_text expected_text = hex_text_of(expected.get(), 32);
    VELMAR_FAIL_F("Fail to challenge ZEK. Decrypted challenge data is %s. Expected challenge data from AES Root "
                  "Key and Key Derivation Key is %s.",
                  decrypted_text.c_str(), expected_text.c_str());
  }
}

// The chain: record i carries counter field count - i in IV byte 8; record 0
// holds the root key, record i (1 to count) intermediate key i, and each
// record but the last the next record's key encrypted under itself. The
// records are wiped and freed on any failure until they are handed out.
std::vector<std::unique_ptr<VELMAR_KEY>> make_key_chain(const zek_fields& fields,
                                                        velmar::secret_buffer<32>& root_key,
                                                        velmar::secret_buffer<32>& kdk, uint8_t swizzle) {
  const uint32_t count = fields.count;
  const uint32_t bits = fields.bits;
  std::vector<std::unique_ptr<VELMAR_KEY>> keys;
  for (uint32_t i = 0; i <= count; ++i) {
    keys.emplace_back(new (VELMAR_ZERO_TAG{}) VELMAR_KEY(32, 16, 116));
    keys.back()->iv[8] = static_cast<uint8_t>(counter_field(fields.counter, count - i, bits));
  }
  keys[0]->set_key(root_key.data(), 32, 0);
  for (uint32_t i = 1; i <= count; ++i) {
    velmar::scoped_secret derived(derive_intermediate_key(kdk.data(), fields.counter, bits * (count - i + 1),
                                                          bits * (count + 1), "Key", count - i + 1, true),
                                  32);
    keys[i]->set_key(derived.get(), 32, 0);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t encrypted_size = 0;
    uint8_t* encrypted = VELMAR_COMMON_ENCRYPTION::encrypt(VELMAR_COMMON_AES_CTR_MODE, keys[i + 1]->key, 32,
                                                           keys[i].get(), encrypted_size, 0, true, swizzle, swizzle,
                                                           nullptr, 0);
    bool ok = encrypted_size == 32;
    if (ok) keys[i]->set_kdf(encrypted, 32, 0);
    velmar::wipe_release_array(encrypted, encrypted_size);
    VELMAR_CHECK(ok, "Invalid encrypted data size");
  }
  return keys;
}

// Update: the counter advanced by the step serves the next use (this use
// keeps the keys of the counter as read); a root field that runs full gains
// one more intermediate key. The file is then rewritten.
void advance_zek_file(const std::string& path, velmar::secret_bytes& image, const zek_fields& fields,
                      FILE* message_file) {
  const uint32_t count = fields.count;
  const uint32_t bits = fields.bits;
  const uint32_t max_key_use = fields.max_key_use;
  uint64_t advanced = fields.counter + fields.step;  // the 64-bit counter wraps as the format's bytes do
  uint64_t root_counter = counter_field(advanced, count, bits);
  VELMAR_CHECK(root_counter < max_key_use, "root_counter < max_key_use");
  uint32_t new_count = count;
  if (root_counter == max_key_use - 1) {
    zek_message(message_file, "ZEK file %s is overused, extend the intermediate keys count (from %d to %d)",
                path.c_str(), static_cast<int>(count), static_cast<int>(count + 1));
    VELMAR_CHECK_F((count + 2) * bits <= 64,
                   "Total uses counter is 64 bits. However the maximum key use count (%d) needs %d bits per key, and "
                   "there are total of %d intermediate key after extension and a section key, which needs %d bits, "
                   "exceeding supported maximum bit count. Use a new ZEK instead",
                   static_cast<int>(max_key_use), static_cast<int>(bits), static_cast<int>(count + 1),
                   static_cast<int>((count + 2) * bits));
    VELMAR_CHECK_F(count + 1 <= ZEK_MAX_INTERMEDIATE_KEYS,
                   "New intermediate key count is %d, which exceeds maximum count of 20. Use a new ZEK instead",
                   static_cast<int>(count + 1));
    // The full root field moves up one place as (value - 1) and a new
    // intermediate field starts from zero below it.
    advanced &= ~(((uint64_t(1) << bits) - 1) << (count * bits));
    uint64_t value = root_counter - 1;
    for (uint32_t b = 0; b < bits; ++b) {
      uint32_t index = (count + 1) * bits + b;
      VELMAR_CHECK(index < 64, "index < 64");
      if ((value >> b) & 1) advanced |= uint64_t(1) << index;
    }
    new_count = count + 1;
  }
  // The image's size was checked when it was read: both fields lie inside it.
  put_qword(image.data() + ZEK_COUNTER_OFFSET, advanced);
  put_dword(image.data() + ZEK_COUNT_OFFSET, new_count);
  zek_message(message_file, "Update ZEK %s", path.c_str());
  write_zek_file(path, image.data(), static_cast<uint32_t>(image.size()));
}

}  // namespace

std::vector<VELMAR_KEY*> get_zek_keys(const std::string& path, std::string_view password, bool update,
                                      FILE* message_file, uint32_t default_iteration) {
  const uint8_t swizzle = static_cast<uint8_t>(ZUL_COMMON_INI::get_integer(velmar::INI_INTEGER_FIRST_KEY_SWIZZLE, 2));

  VELMAR_CHECK_F(ZUL_COMMON::match_extension(path, {".zek"}) != 0, "ZEK file %s must have \".zek\" extension",
                 path.c_str());
  VELMAR_CHECK_F(FIO_FILE_SYSTEM::exists(path), "ZEK file %s does not exists", path.c_str());
  VELMAR_CHECK(!password.empty(), "Password of ZEK must be specified");
  VELMAR_CHECK_F(password.size() >= 13, "ZEK password size must be at least 13 characters, but found %d characters",
                 static_cast<int>(password.size()));

  // What the path names is checked before anything opens it to read or lock
  // it: a FIFO is refused, not waited on, and the size alone tells a file
  // that cannot be a ".zek" before a byte of it is read.
  uint64_t file_size = 0;
  const std::string unreadable = FIO_FILE_SYSTEM::check_input(path, UINT64_MAX, "ZEK file", &file_size);
  VELMAR_CHECK_F(unreadable.empty(), "%s", unreadable.c_str());
  VELMAR_CHECK_F(file_size == ZEK_SIZE || file_size == ZEK_SIZE_WITH_CHALLENGE,
                 "ZEK file size must be %d or %d Bytes, but found %llu Bytes", static_cast<int>(ZEK_SIZE),
                 static_cast<int>(ZEK_SIZE_WITH_CHALLENGE), static_cast<unsigned long long>(file_size));

  std::unique_ptr<zek_update_lock> lock;
  if (update) lock = std::make_unique<zek_update_lock>(path);

  // The file image is key material: it is read into bytes wiped when freed.
  velmar::secret_bytes image;
  std::string error;
  VELMAR_CHECK_F(velmar::read_secret_file(path, image, ZEK_SIZE_WITH_CHALLENGE, "ZEK file", error), "%s",
                 error.c_str());
  const zek_fields fields = read_zek_fields(image, path);

  uint32_t iteration = static_cast<uint32_t>(
      ZUL_COMMON_INI::get_integer(velmar::INI_INTEGER_PBKDF2_ITERATION, static_cast<int>(default_iteration)));
  velmar::secret_buffer<32> root_key;
  velmar::secret_buffer<32> kdk;
  open_zek_keys(fields, password, iteration, swizzle, root_key, kdk);

  VELMAR_CHECK(counter_field(fields.counter, fields.count, fields.bits) < fields.max_key_use - 1,
               "Root counter overflow");
  std::vector<std::unique_ptr<VELMAR_KEY>> keys = make_key_chain(fields, root_key, kdk, swizzle);
  if (update) advance_zek_file(path, image, fields, message_file);

  std::vector<VELMAR_KEY*> chain;
  for (auto& key : keys) {
    chain.push_back(key.release());
    VELMAR_TRACK(chain.back());
  }
  return chain;
}

uint8_t* VELMAR_COMMON_ENCRYPTION::get_key_for_decryption(std::string key_source, std::string password,
                                                          uint32_t key_number) {
  // The source may be a key string: it is looked at in place (ASCII case
  // ignored, as compare_string and match_extension do), never copied unwiped.
  const velmar::secret_text source = velmar::take_secret(key_source);
  const velmar::secret_text pass = velmar::take_secret(password);
  auto ends_with = [&source](std::string_view tail) {
    return source.size() >= tail.size() &&
           ::strncasecmp(source.data() + source.size() - tail.size(), tail.data(), tail.size()) == 0;
  };
  if (source.size() == 6 && ends_with("RANDOM")) return get_key(false, nullptr, nullptr, 0);
  velmar::scoped_secret key(new (VELMAR_ZERO_TAG{}) uint8_t[32], 32);
  if (ends_with(".zek")) {
    std::vector<velmar::tracked_ptr<VELMAR_KEY>> zek_keys;
    for (VELMAR_KEY* record : get_zek_keys(std::string(source.view()), pass.view(), false, nullptr, 2000000)) {
      zek_keys.push_back(velmar::adopt_tracked(record));
    }
    VELMAR_CHECK(zek_keys.size() >= 3 && zek_keys.size() <= 21, "zek_keys.size() >= 3 && zek_keys.size() <= 21");
    std::memcpy(key.get(), zek_keys.front()->key, 32);
  } else {
    velmar::tracked_ptr<VELMAR_KEY> record =
        velmar::adopt_tracked(get_velmar_key(std::string(source.view()), "decryption", key_number));
    std::memcpy(key.get(), record->key, 32);
  }
  uint8_t* result = key.release();
  velmar::track_secret_array(result, 32, __FILE__, __LINE__);
  return result;
}
