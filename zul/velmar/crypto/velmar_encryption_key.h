// velmar_encryption_key: the encryption-key file (".zek", 144 or 176 bytes).
// Under a user password it holds an AES-256 root key, a key-derivation key
// and a 64-bit use counter; reading it yields the key chain that protects a
// section (root key, then intermediate keys each carrying the next one
// encrypted under itself). An updating use advances the counter and rewrites
// the file (beside it, then renamed over it, under an advisory lock).
//
// The unit also defines VELMAR_COMMON_ENCRYPTION::get_key_for_decryption,
// whose ".zek" sources it reads.
//
// File layout (little-endian): 0 entry magic 0x367336E4, 4 file length,
// 8 info length 24, 12 key length 96, 16 challenge length (0 or 32),
// 20 reserve 0, 24 key type magic 0x08602139, 28 maximum key uses (power of 2,
// 4 to 256), 32 intermediate key count (2 to 20), 36 step, 40 use counter
// (u64: count + 1 fields of log2(maximum uses) bits, the root field highest),
// 48 salt (16), 64 IV (16), 80 encrypted root key (32), 112 encrypted
// key-derivation key (32), 144 encrypted challenge (32, 176-byte form only).
// The three encrypted fields are AES-256-CTR under the PBKDF2 key of the
// password, each starting from the same IV (the format is defined that way).
//
// Known limit: only the 176-byte form can refuse a wrong password (its
// challenge is the SHA-256 of salt, IV, root key and key-derivation key). The
// 144-byte form carries no password check: a wrong password yields wrong keys
// without an error, found only later when a section's key challenge fails.
// The format allows nothing else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "velmar/crypto/velmar_common_encryption.h"

// The key chain of a ".zek" file: count + 1 registered key records (32-byte
// key, 16-byte IV, 116-byte kdf) that the caller owns. With `update` the file's
// counter is advanced by its step and the file rewritten; the keys returned
// are those of the counter as read. Messages of the update go to
// message_file when given (else, in stand-alone mode, are printed).
// default_iteration is the PBKDF2 iteration count unless hidden integer
// setting 2 gives one.
std::vector<VELMAR_KEY*> get_zek_keys(const std::string& path, std::string_view password, bool update,
                                      FILE* message_file, uint32_t default_iteration);

// HMAC-SHA256 under the 32-byte key of a 72-byte input: the counter bits from
// start up to (not including) end at bit 0 upwards, the label (1 to 31
// bytes) at byte 32, the context word at 64 and 256 at 68. A new 32-byte array.
uint8_t* derive_intermediate_key(const uint8_t* key, uint64_t counter, uint32_t start, uint32_t end,
                                 const std::string& data_label, uint32_t context, bool untracked);

// SHA-256 of salt (16), IV (16), root key (32) and key-derivation key (32): a
// new 32-byte array the caller frees with delete[].
uint8_t* get_zek_challenge(const uint8_t* salt, const uint8_t* iv, const uint8_t* root_key, const uint8_t* kdk);

// Bits per counter field for a maximum key use count (a power of 2, 4 to 256).
uint32_t get_key_use_bits(uint32_t max_key_use);
