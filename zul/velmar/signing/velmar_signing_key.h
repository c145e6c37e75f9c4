// velmar_signing_key: ECDSA signing keys on the five curves that the bitstream
// formats know, and the curve table that ties each curve's OpenSSL NID and
// name to the magic numbers written into key chains and signature records.
// The key-chain reader (velmar_bitstream_signing) makes public keys from the
// coordinates it reads and verifies signatures with them; other modules of
// the suite load keys from PEM files, sign digests and compare keys.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_owner.h"

// One row of the curve table.
struct VELMAR_CURVE_INFO {
  std::string name;                   // "prime256v1", "secp384r1", "sm2", ...
  uint32_t nid = 0;                   // OpenSSL NID
  uint32_t byte_size = 0;             // coordinate size, 32 or 48
  uint32_t magic_num = 0;             // curve magic of key records
  uint32_t hash_magic_num = 0;        // hash magic of signature records
  std::vector<std::string> families;  // families that accept the curve
};

// An elliptic-curve key with what the formats need of its curve and its
// public point as raw big-endian X and Y. The OpenSSL key is an EVP_PKEY.
// Copies take their own reference to the key and their own coordinate array.
class VELMAR_EXPORT VELMAR_SIGNING_KEY {
 public:
  // An empty key of a curve: no OpenSSL key, no coordinates.
  VELMAR_SIGNING_KEY(const std::string& name, uint32_t nid);
  // Loads a key from a PEM file; `passphrase` (zero-terminated, may be null)
  // opens an encrypted private key. A key not asked for as private keeps only
  // its public point, even when the file holds the private key.
  VELMAR_SIGNING_KEY(const std::string& pem, const char* passphrase, bool expect_private, uint32_t indentation);
  VELMAR_SIGNING_KEY(const VELMAR_SIGNING_KEY& other);
  VELMAR_SIGNING_KEY& operator=(const VELMAR_SIGNING_KEY& other);
  virtual ~VELMAR_SIGNING_KEY();

  std::string get_filename() const;
  // The key as an untyped pointer to its EVP_PKEY (borrowed).
  void* get_ec_key() const;
  uint32_t get_nid() const { return m_nid; }
  uint32_t get_byte_size() const { return m_byte_size; }
  uint32_t get_magic_num() const { return m_magic_num; }
  uint32_t get_hash_magic_num() const { return m_hash_magic_num; }
  std::vector<std::string> get_families() const { return m_families; }
  // X and Y, each get_byte_size() bytes, big-endian (borrowed).
  const uint8_t* get_x() const { return m_xy.get(); }
  const uint8_t* get_y() const { return m_xy == nullptr ? nullptr : m_xy.get() + m_byte_size; }

  // Verifies the ECDSA signature r||s over the digest (sha_size 32, 48 or 64
  // bytes) of the data; a failure is an internal error.
  void verify(const uint8_t* data, uint32_t size, uint32_t sha_size, const uint8_t* rs, uint32_t rs_size,
              uint32_t indentation) const;
  // Requires the other key to be the same key (curve, sizes, magics, point);
  // any difference is an internal error naming both files.
  void match_key(const VELMAR_SIGNING_KEY& other, uint32_t indentation, const std::string& other_filename) const;

  // Curve table lookups; every out pointer may be null. No match is an internal error.
  static void get_curve_info_from_magic_num(uint32_t magic_num, std::string* name, uint32_t* nid, uint32_t* byte_size,
                                            uint32_t* hash_magic_num, std::vector<std::string>* families);
  static void get_curve_info_from_name(const std::string& name, uint32_t* nid, uint32_t* byte_size,
                                       uint32_t* magic_num, uint32_t* hash_magic_num,
                                       std::vector<std::string>* families);
  static void get_curve_info_from_nid(uint32_t nid, std::string* name, uint32_t* byte_size, uint32_t* magic_num,
                                      uint32_t* hash_magic_num, std::vector<std::string>* families);

 protected:
  // Fills the curve fields and the coordinate array from the key.
  void initialize_signing_key();

  std::string m_filename;
  velmar::ossl_ptr<EVP_PKEY> m_ec_key;
  uint32_t m_nid = 0;
  uint32_t m_byte_size = 0;
  uint32_t m_magic_num = 0;
  uint32_t m_hash_magic_num = 0;
  std::vector<std::string> m_families;
  velmar::tracked_ptr<uint8_t[]> m_xy;  // X||Y, registered with the tracker
  bool m_is_private = false;

 private:
  // True when the file holds a public key; any other layout than exactly one
  // key block is an internal error.
  bool check_pem_file(const std::string& pem) const;
  void load_pem(const std::string& pem, const char* passphrase, uint32_t indentation);
  void copy_from(const VELMAR_SIGNING_KEY& other);
};

class VELMAR_EXPORT VELMAR_PUBLIC_SIGNING_KEY : public VELMAR_SIGNING_KEY {
 public:
  VELMAR_PUBLIC_SIGNING_KEY(const std::string& pem, uint32_t indentation);
  // A public key from raw X||Y of `size` bytes each on the curve `nid`; a
  // point off the curve is the internal error "Invalid key".
  VELMAR_PUBLIC_SIGNING_KEY(const std::string& name, const uint8_t* xy, uint32_t size, uint32_t nid, bool verbose,
                            uint32_t indentation);
  ~VELMAR_PUBLIC_SIGNING_KEY() override = default;
  VELMAR_PUBLIC_SIGNING_KEY(const VELMAR_PUBLIC_SIGNING_KEY& other) = default;
  VELMAR_PUBLIC_SIGNING_KEY& operator=(const VELMAR_PUBLIC_SIGNING_KEY& other) = default;
};

class VELMAR_EXPORT VELMAR_PRIVATE_SIGNING_KEY : public VELMAR_SIGNING_KEY {
 public:
  VELMAR_PRIVATE_SIGNING_KEY(const std::string& pem, const char* passphrase, uint32_t indentation);
  ~VELMAR_PRIVATE_SIGNING_KEY() override = default;
  VELMAR_PRIVATE_SIGNING_KEY(const VELMAR_PRIVATE_SIGNING_KEY& other) = default;
  VELMAR_PRIVATE_SIGNING_KEY& operator=(const VELMAR_PRIVATE_SIGNING_KEY& other) = default;

  // Signs the caller's digest (nothing is hashed here) and writes r||s,
  // 2 * get_byte_size() bytes, each big-endian and left-padded with zeros.
  void sign(const uint8_t* digest, uint32_t size, uint8_t* rs) const;
};

namespace velmar {

// ECDSA computed on the curve's group arithmetic. OpenSSL's providers sign
// and verify keys on the SM2 curve only with the SM2 scheme, while the formats
// carry plain ECDSA on that curve like on the others; these keep it ECDSA.
// `xy` is X||Y of `coordinate_size` bytes each; the digest is cut to the bit
// length of the group order as ECDSA does.
bool ecdsa_verify_on_curve(int nid, const uint8_t* xy, size_t coordinate_size, const uint8_t* digest,
                           size_t digest_size, const BIGNUM* r, const BIGNUM* s);
// Signs with the private scalar, which it first marks constant-time
// (BN_FLG_CONSTTIME); r and s receive the signature. False when the group or
// the arithmetic fails.
bool ecdsa_sign_on_curve(int nid, BIGNUM* private_key, const uint8_t* digest, size_t digest_size, BIGNUM* r,
                         BIGNUM* s);

// Keeps the signing keys and key-chain readers of this thread silent while it
// lives: a chain read only for a verdict (the key chain a compact certificate
// carries) prints no account of itself. Scopes nest.
class quiet_signing_messages {
 public:
  quiet_signing_messages();
  ~quiet_signing_messages();
  quiet_signing_messages(const quiet_signing_messages&) = delete;
  quiet_signing_messages& operator=(const quiet_signing_messages&) = delete;
};
// When the signing messages of this thread print, both false while a
// quiet_signing_messages lives on it: in the stand-alone program; in it or at
// print level 0.
bool signing_messages_in_program();
bool signing_messages_shown();

}  // namespace velmar
