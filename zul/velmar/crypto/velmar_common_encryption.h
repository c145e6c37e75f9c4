// velmar_common_encryption: the AES layer of the bitstream encryption. The key
// record VELMAR_KEY, AES in ECB and CTR mode over whole 16-byte blocks under
// swizzled keys, the key-update mode that inserts fresh keys into a running
// stream, key derivation by HMAC-SHA256, PBKDF2 keys, unique IVs, keys from key
// strings, and the reading of files that hold key material. The section
// encryption engine and the encryption-key file reader (velmar_encryption_key,
// which also defines get_key_for_decryption) build on it; other modules of the
// suite call VELMAR_COMMON_ENCRYPTION directly.
//
// Key material is zeroed before its memory is freed, and never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/image/velmar_byte.h"
#include "velmar/core/velmar_owner.h"

enum VELMAR_COMMON_AES_MODE : uint32_t {
  VELMAR_COMMON_AES_ECB_MODE = 0,
  // Declared for the suite; every operation refuses it.
  VELMAR_COMMON_AES_CBC_MODE = 1,
  VELMAR_COMMON_AES_CTR_MODE = 2,
};

// An AES key record: key (16, 24 or 32 bytes), IV / initial counter block (16)
// and key-derivation input (116, its first 32 bytes a little-endian counter
// that the key-update mode advances). The record owns the three arrays and
// zeroes them when it is destroyed.
struct VELMAR_EXPORT VELMAR_KEY {
  uint8_t* key = nullptr;
  uint8_t* iv = nullptr;
  uint8_t* kdf = nullptr;
  uint32_t key_size = 0;
  uint32_t iv_size = 0;
  uint32_t kdf_size = 0;

  // Three zero-filled arrays of the given sizes.
  VELMAR_KEY(uint32_t k_size, uint32_t i_size, uint32_t d_size);
  // Adopts the three arrays.
  VELMAR_KEY(uint8_t* k, uint32_t k_size, uint8_t* i, uint32_t i_size, uint8_t* d, uint32_t d_size);
  ~VELMAR_KEY();
  VELMAR_KEY(const VELMAR_KEY&) = delete;
  VELMAR_KEY& operator=(const VELMAR_KEY&) = delete;

  // Copy `size` bytes from the source into the array at the offset.
  void set_key(const uint8_t* k, uint32_t size, uint32_t offset);
  void set_iv(const uint8_t* i, uint32_t size, uint32_t offset);
  void set_kdf(const uint8_t* k, uint32_t size, uint32_t offset);
};

// An AES key schedule (encryption or decryption) and the mode it runs in,
// private to the unit.
struct VELMAR_AES_SCHEDULE;
// The settings of one encrypt or decrypt call, private to the unit.
struct VELMAR_AES_STREAM;

// Static AES, key and IV functions. A "registered" result is recorded in the
// memory tracker (array form); the caller unregisters it before freeing it
// (velmar::wipe_release_array for key material). An "untracked" result is a
// plain new[] array. Sizes are in bytes unless a parameter says bits.
class VELMAR_EXPORT VELMAR_COMMON_ENCRYPTION {
 public:
  VELMAR_COMMON_ENCRYPTION() = delete;

  // ----- AES ---------------------------------------------------------------
  // Encrypts whole 16-byte blocks under the record's key (first swizzled by
  // `swizzle_type`) into a new registered array of outdata_size bytes. CTR
  // starts from the record's IV (reversed first when reverse_iv is set). With
  // update_interval above 0 a new key derived from the record's kdf (counter
  // advanced first, so the record continues its sequence) is put into the
  // stream after every update_interval data blocks but the last, and takes
  // over with `inserted_swizzle_type`.
  static uint8_t* encrypt(VELMAR_COMMON_AES_MODE mode, const uint8_t* indata, uint32_t indata_size,
                          const VELMAR_KEY* key, uint32_t& outdata_size, uint32_t update_interval, bool reverse_iv,
                          uint8_t swizzle_type, uint8_t inserted_swizzle_type, const uint8_t* base_key,
                          uint32_t base_key_size);
  // The inverse of encrypt over raw key bytes (key_size in bits); inserted keys
  // are read from the stream and produce no output.
  static uint8_t* decrypt(VELMAR_COMMON_AES_MODE mode, const uint8_t* indata, uint32_t indata_size, const uint8_t* key,
                          uint32_t key_size, const uint8_t* iv, uint32_t iv_size, uint32_t& outdata_size,
                          uint32_t update_interval, bool reverse_iv, uint8_t swizzle_type,
                          uint8_t inserted_swizzle_type);
  // Ciphertext size of insize plaintext bytes in key-update mode (key_size in bits).
  static uint32_t get_update_mode_encryption_size(uint32_t insize, uint32_t update_interval, uint32_t key_size,
                                                  uint32_t& extra_key);
  // Plaintext size of insize ciphertext bytes in key-update mode. A stream
  // whose tail could only be a key is an internal error unless
  // allow_possible_error is set (then the tail is dropped).
  static uint32_t get_update_mode_decryption_size(uint32_t insize, uint32_t update_interval, uint32_t key_size,
                                                  uint32_t& extra_key, bool allow_possible_error);
  // Swizzles a key in place: 1 reverses each 16-byte half, 2 reverses all 32
  // bytes, 3 exchanges the halves, 4 swaps the byte pairs of hidden string
  // setting 2; 0 and above 4 change nothing. The flag is always set to false.
  static void swizzle_key(uint8_t* key, uint32_t key_size, uint8_t swizzle_type, bool& flag);
  // HMAC-SHA256 of the data under the base key (or, without one, under a
  // fresh random 64-byte key): a new 32-byte array.
  static uint8_t* get_hmac256_key(const uint8_t* data, uint32_t size, bool untracked, const uint8_t* base_key,
                                  uint32_t base_key_size);
  // A new array of `size` random bytes.
  static uint8_t* get_random_key(bool untracked, uint32_t size);

  // ----- key derivation, keys and IVs -------------------------------------
  // The 116-byte key-derivation input: counter 0 (bytes 0-31), type (32-63),
  // section context (64-67), word (68-71), type context (72-79), extra context
  // (80-111), the value 1 (112-115). A new registered VELMAR_BYTE.
  static VELMAR_BYTE* get_kd_input(std::string type, std::string section_context, uint32_t word,
                                   std::string type_context, std::string extra_context, uint32_t output_bit_size,
                                   bool tracked);
  // Adds one to the input's 256-bit little-endian counter.
  static void update_kd_input_counter(VELMAR_BYTE& kd_input);
  // HMAC-SHA256 of the input under the base key; 32 random bytes without an input.
  static uint8_t* get_key(bool untracked, VELMAR_BYTE* kd_input, const uint8_t* base_key, uint32_t base_key_size);
  // A new registered key record whose key is derived from the base key and
  // the key-derivation input it keeps, with a fresh IV.
  static VELMAR_KEY* get_velmar_key(std::string type, std::string section_context, uint32_t word,
                                    std::string type_context, std::string extra_context, uint32_t output_bit_size,
                                    const uint8_t* base_key, uint32_t base_key_size);
  // A new registered key record from a key string: "file.key:name",
  // "file.key:name:auto" (the name followed by "#" and key_number) or
  // hexadecimal key text.
  static VELMAR_KEY* get_velmar_key(std::string key_string, std::string extra_info, uint32_t key_number);
  // PBKDF2-HMAC-SHA256 of a password of at least 13 bytes: a new 32-byte array.
  static uint8_t* get_pbkdf2_key(const uint8_t* password, uint32_t password_size, uint32_t iteration,
                                 const uint8_t* salt, uint32_t salt_size, bool untracked);
  // A new 16-byte IV: 8 bytes of machine information, then the unique
  // nanosecond time (little-endian).
  static uint8_t* get_iv(bool untracked);
  // The first 8 bytes of the machine-unique information, in memory order.
  static uint64_t get_machine_info(bool flag);
  // Nanoseconds, strictly increasing across every call of the process (all threads).
  static uint64_t get_unique_nano_time();
  // Adds one to the array read as a little-endian number of `length` bytes.
  static void update_iv(uint8_t* iv, uint32_t length);

  // ----- decryption requests ------------------------------------------------
  // One 32-byte key for decryption from "RANDOM", a ".zek" file (its root key)
  // or a key string: a new registered array. Defined by the key-file unit
  // (velmar_encryption_key.cpp), which it needs for ".zek" sources, so that
  // this unit does not depend on that one.
  static uint8_t* get_key_for_decryption(std::string key_source, std::string password, uint32_t key_number);

 private:
  static void VELMAR_AES_set_encrypt_key(const uint8_t* key, uint32_t size, VELMAR_AES_SCHEDULE* aes_key, bool decrypt,
                                         uint8_t swizzle_type, bool& flag);
  static void swizzle_key_byte(uint8_t* key, uint32_t i, uint32_t j);
  // The key-update stream of encrypt and decrypt: runs of at most
  // update_interval data blocks, each run but the last followed by the blocks
  // of a new key, which then takes over. A new registered array.
  static uint8_t* run_update_stream(const VELMAR_AES_STREAM& stream, uint32_t& outdata_size);
};

namespace velmar {

// Numbers of the hidden installation settings (ZUL_COMMON_INI) that the
// encryption reads, with their defaults.
inline constexpr uint32_t INI_INTEGER_FIRST_KEY_SWIZZLE = 0;     // get_integer, default 2
inline constexpr uint32_t INI_INTEGER_INSERTED_KEY_SWIZZLE = 1;  // get_integer, default 3
inline constexpr uint32_t INI_INTEGER_PBKDF2_ITERATION = 2;      // get_integer, default: the caller's count
inline constexpr uint32_t INI_STRING_BASE_KEY_FILE = 1;          // get_string, default empty
inline constexpr uint32_t INI_STRING_SWIZZLE_PAIRS = 2;          // get_string, default empty

// Zeroes memory in a way the compiler does not remove.
void wipe_bytes(void* p, size_t size);

// ----- files and texts that hold key material ---------------------------------
// Reads a whole regular file that holds key material (key files,
// encryption-key files, pass-phrase files) straight into bytes that are wiped
// when freed: no stream buffer keeps a copy. False (and `out` empty) when the
// file cannot be opened or read or is not a regular file (a FIFO is refused,
// never waited on).
bool read_secret_file(const std::string& path, secret_bytes& out);
// The same within the format's bound, checked from the file's size before a
// byte is read; on failure `error` holds one line naming the file (as `what`)
// and the problem (see FIO_FILE_SYSTEM::read_file).
bool read_secret_file(const std::string& path, secret_bytes& out, uint64_t max_size,
                      const std::string& what, std::string& error);
// The lines of such a file as the suite's text reader gives them: line ends
// removed, blanks trimmed, empty lines kept.
std::vector<secret_text> secret_lines(const secret_bytes& data);
// The pieces of a text between delimiters, trimmed of blanks, empty pieces
// dropped (as ZUL_COMMON::split_string gives them), in wiped texts.
std::vector<secret_text> split_secret(std::string_view text, char delimiter);
// Moves a text that held key material into a wiped text and zeroes the original.
secret_text take_secret(std::string& text);

// A fixed-size local buffer for key material, zeroed when it goes out of scope.
template <size_t N>
struct secret_buffer {
  uint8_t bytes[N] = {};
  secret_buffer() = default;
  secret_buffer(const secret_buffer&) = delete;
  secret_buffer& operator=(const secret_buffer&) = delete;
  ~secret_buffer() { wipe_bytes(bytes, N); }
  uint8_t* data() { return bytes; }
};

// Registers an array of `size` bytes that holds key material; when the
// tracker itself has to free it (after an internal error) it is zeroed first,
// over the size recorded here.
void track_secret_array(uint8_t* p, uint32_t size, const char* file, uint32_t line);
// Unregisters, zeroes (size bytes) and frees a registered array; sets it null.
void wipe_release_array(uint8_t*& p, uint32_t size);
// Zeroes and frees an untracked array; sets it null.
void wipe_delete_array(uint8_t*& p, uint32_t size);

// A new[] array holding key material, zeroed over the size it records and
// freed by `Free` when the scope ends (also when an internal error unwinds
// it) unless handed out with release(). Moving it moves its size along.
template <void (*Free)(uint8_t*&, uint32_t)>
struct wiped_array_deleter {
  uint32_t size = 0;
  void operator()(uint8_t* p) const {
    uint8_t* q = p;
    Free(q, size);
  }
};
template <void (*Free)(uint8_t*&, uint32_t)>
class wiped_array : public std::unique_ptr<uint8_t[], wiped_array_deleter<Free>> {
 public:
  wiped_array(uint8_t* p, uint32_t size)
      : std::unique_ptr<uint8_t[], wiped_array_deleter<Free>>(p, wiped_array_deleter<Free>{size}) {}
};
// An untracked array.
using scoped_secret = wiped_array<&wipe_delete_array>;
// A registered one (track_secret_array, or a result of the functions above
// that is not "untracked"): unregistered as well.
using registered_secret = wiped_array<&wipe_release_array>;

}  // namespace velmar
