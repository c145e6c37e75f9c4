// zul_python_ccert: compact certificates of the script bridge stand-in.
//
// Layout (little-endian words; every part starts at a multiple of 8):
//   0    magic 0x25D04E7F
//   4    S, the offset of the key chain
//   8    the caller's first word
//   12   the caller's second word: the certificate type (1 engineering)
//   16   the content; zeros after it up to S, which is at least 536 (the
//        fields the certificate analysis reads all lie below 536); for type
//        1 the word at 532 becomes the CRC of the embedded descriptor that
//        starts at 16 (ZUL_COMMON::lsb_calculate_crc32, as the analysis
//        checks it)
//   S    chain magic 0x4E494843, then Z and the Z bytes of the key-chain file
//        (zero-padded to a multiple of 8)
//   K    P and the P bytes of the signing key's public key (DER
//        SubjectPublicKeyInfo), zero-padded to a multiple of 8
//   F    final-entry magic 0x4C4E4946, then G and the G bytes of the ECDSA
//        signature (DER) over the SHA-384 of bytes 0 to F - 1, zero-padded
// The whole certificate stays below 4096 bytes. The key-chain file is walked
// by the reader the library registers (set_key_chain_reader), never here: a
// certificate verifies when it carries a chain, the chain reads and verifies,
// its last public key is the key at K, and the final entry verifies under
// that key. A certificate is made with a chain only when that will hold.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "bytes.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_python.h"

namespace {

constexpr uint32_t kMagic = 0x25D04E7F;
constexpr uint32_t kChainMagic = 0x4E494843;
constexpr uint32_t kFinalMagic = 0x4C4E4946;
constexpr uint32_t kSmallestSize = 536;
constexpr uint32_t kCrcWord = 532;  // CRC of an engineering certificate's embedded descriptor
constexpr uint32_t kLimit = 4096;  // certificates stay below it
constexpr uint64_t kLongestPem = 65536;

struct pkey_free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct md_ctx_free {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct bio_free {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, md_ctx_free>;

std::atomic<ZUL_PYTHON_MGR::key_chain_reader> s_key_chain_reader{nullptr};

uint32_t padded(size_t size) { return static_cast<uint32_t>((size + 7) / 8 * 8); }

// The public key of a DER SubjectPublicKeyInfo that is exactly `size` bytes;
// null for anything else.
pkey_ptr public_key_of(const uint8_t* der, size_t size) {
  const unsigned char* at = der;
  pkey_ptr key(d2i_PUBKEY(nullptr, &at, static_cast<long>(size)));
  return key && at == der + size ? std::move(key) : nullptr;
}

// The last public key of a key chain (DER), through the registered reader;
// false when none is registered or it gives none.
bool last_key_of_chain(const uint8_t* chain, size_t size, std::vector<uint8_t>& public_key) {
  const ZUL_PYTHON_MGR::key_chain_reader reader = s_key_chain_reader.load();
  return reader != nullptr && size > 0 && size < kLimit &&
         reader(chain, static_cast<uint32_t>(size), public_key);
}

// Whether the DER public key `der` is the public key of `key`: compared as
// keys, since one key has more than one DER form.
bool is_key_of(const std::vector<uint8_t>& der, const EVP_PKEY* key) {
  const pkey_ptr public_key = public_key_of(der.data(), der.size());
  return public_key && EVP_PKEY_eq(public_key.get(), key) == 1;
}

// Empty when the key chain of the file `zky` (its bytes `chain`) reads,
// verifies and ends with the public key of `key`, the key of `pem`;
// otherwise why not.
std::string check_signer(const std::vector<uint8_t>& chain, const std::string& zky, const EVP_PKEY* key,
                         const std::string& pem) {
  if (s_key_chain_reader.load() == nullptr) {
    return "key chain \"" + zky + "\" cannot be checked: no reader of key chains is registered";
  }
  std::vector<uint8_t> last_key;
  if (!last_key_of_chain(chain.data(), chain.size(), last_key)) {
    return "key chain \"" + zky + "\" does not read and verify as a key chain that ends with a public key";
  }
  if (!is_key_of(last_key, key)) {
    return "the public key of signing key \"" + pem + "\" is not the last key of key chain \"" + zky +
           "\": a certificate signed with it would not verify";
  }
  return "";
}

// A private key of a PEM file: only a regular file of at most kLongestPem
// bytes is read (a FIFO would keep the caller waiting).
pkey_ptr read_private_key(const std::string& path, std::string& error) {
  std::vector<uint8_t> text;
  error = FIO_FILE_SYSTEM::read_file(path, kLongestPem, "signing key", text);
  if (!error.empty()) return nullptr;
  std::unique_ptr<BIO, bio_free> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  pkey_ptr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  if (!key) error = "signing key \"" + path + "\" holds no private key in PEM form that can be read";
  return key;
}

std::string too_large(size_t size) {
  return "the compact certificate would have " + std::to_string(size) + " bytes or more, but must stay below " +
         std::to_string(kLimit);
}

// Appends a length word and the bytes, zero-padded to a multiple of 8 from
// the start of the length word.
void put_counted(bytes::writer& out, const uint8_t* data, size_t size) {
  out.u32(static_cast<uint32_t>(size));
  out.put(data, size);
  out.fill(0, padded(size + 4) - (size + 4));
}

// The certificate, or null with the reason in `error`.
uint8_t* make_compact_cert(uint32_t& size, uint32_t first, uint32_t second, const uint8_t* content,
                           uint32_t content_size, const std::string& zky, const std::string& pem, std::string& error) {
  if (content == nullptr && content_size != 0) {
    error = "no content was given";
    return nullptr;
  }
  std::vector<uint8_t> chain_file;
  if (!zky.empty()) {
    error = FIO_FILE_SYSTEM::read_file(zky, kLimit - 1, "key chain", chain_file);
    if (!error.empty()) return nullptr;
  }
  pkey_ptr key = read_private_key(pem, error);
  if (!key) return nullptr;
  unsigned char* der = nullptr;
  const int der_size = i2d_PUBKEY(key.get(), &der);
  if (der_size <= 0) {
    error = "the public key of \"" + pem + "\" cannot be written";
    return nullptr;
  }
  const std::vector<uint8_t> public_key(der, der + der_size);
  OPENSSL_free(der);
  if (!zky.empty()) {
    error = check_signer(chain_file, zky, key.get(), pem);
    if (!error.empty()) return nullptr;
  }

  const uint32_t chain_offset = std::max(kSmallestSize, padded(16 + uint64_t(content_size)));
  if (chain_offset >= kLimit) {
    error = too_large(chain_offset);
    return nullptr;
  }
  std::vector<uint8_t> cert;
  bytes::writer out(cert);
  out.u32(kMagic);
  out.u32(chain_offset);
  out.u32(first);
  out.u32(second);
  out.put(content, content_size);
  out.fill(0, chain_offset - 16 - content_size);
  // An engineering certificate's embedded descriptor (from byte 16, its byte
  // count at 24) gets its CRC at 532, over all of it but that last word.
  const uint32_t descriptor_size = bytes::load_u32(&cert[24]);
  if (second == 1 && descriptor_size >= 4 && 16 + uint64_t(descriptor_size) - 4 <= kCrcWord) {
    out.patch_u32(kCrcWord, ZUL_COMMON::lsb_calculate_crc32(&cert[16], 0, uint64_t(descriptor_size) * 8 - 32,
                                                            0x80000000, 0xC8DF352F, false, true));
  }
  out.u32(kChainMagic);
  put_counted(out, chain_file.data(), chain_file.size());
  put_counted(out, public_key.data(), public_key.size());
  out.u32(kFinalMagic);
  const size_t final_offset = cert.size() - 4;

  md_ctx_ptr ctx(EVP_MD_CTX_new());
  size_t signature_size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha384(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &signature_size, cert.data(), final_offset) != 1) {
    error = "the key of \"" + pem + "\" cannot sign with SHA-384";
    return nullptr;
  }
  std::vector<uint8_t> signature(signature_size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &signature_size, cert.data(), final_offset) != 1) {
    error = "the key of \"" + pem + "\" cannot sign with SHA-384";
    return nullptr;
  }
  put_counted(out, signature.data(), signature_size);
  if (cert.size() >= kLimit) {
    error = too_large(cert.size());
    return nullptr;
  }

  auto* result = new uint8_t[cert.size()];
  std::memcpy(result, cert.data(), cert.size());
  size = static_cast<uint32_t>(cert.size());
  return result;
}

// The parts of a certificate laid out as above, read back: the key-chain
// file's bytes (none when it was made without a chain), the signing key's
// DER, the signature, and F, where the final entry starts.
struct carried_parts {
  bytes::reader chain_file;
  bytes::reader public_key;
  bytes::reader signature;
  size_t final_offset = 0;
};

// False for bytes that are not a certificate of that layout, padding included.
bool read_carried_parts(const uint8_t* content, uint32_t content_size, carried_parts& parts) {
  if (content == nullptr || content_size < kSmallestSize || content_size >= kLimit) return false;
  const bytes::reader cert(content, content_size);
  const auto magic = cert.u32_at(0);
  const auto chain_offset = cert.u32_at(4);
  if (!magic || *magic != kMagic || !chain_offset || *chain_offset < kSmallestSize || *chain_offset % 8 != 0) {
    return false;
  }
  bytes::reader chain;
  if (!cert.slice(*chain_offset, content_size - *chain_offset, chain)) return false;
  // A counted part: its length word, its bytes, its zero padding.
  auto counted = [&](bytes::reader& in, bytes::reader& part) {
    uint32_t length = 0;
    bytes::reader padding;
    if (!in.u32(length) || !in.sub(length, part) ||
        !in.sub(padded(uint64_t(length) + 4) - (uint64_t(length) + 4), padding)) {
      return false;
    }
    return std::all_of(padding.data(), padding.data() + padding.size(), [](uint8_t b) { return b == 0; });
  };
  uint32_t word = 0;
  if (!chain.u32(word) || word != kChainMagic || !counted(chain, parts.chain_file) ||
      !counted(chain, parts.public_key)) {
    return false;
  }
  parts.final_offset = content_size - chain.remaining();
  return chain.u32(word) && word == kFinalMagic && counted(chain, parts.signature) && chain.remaining() == 0;
}

}  // namespace

uint8_t* ZUL_PYTHON_MGR::generate_compact_cert(uint32_t& size, uint32_t first, uint32_t second,
                                               const uint8_t* content, uint32_t content_size, const std::string& zky,
                                               const std::string& pem, std::string* error) {
  size = 0;
  std::string reason;
  uint8_t* cert = make_compact_cert(size, first, second, content, content_size, zky, pem, reason);
  if (cert == nullptr) {
    size = 0;
    if (error != nullptr) *error = reason;
  }
  return cert;
}

ZUL_PYTHON_MGR::key_chain_reader ZUL_PYTHON_MGR::set_key_chain_reader(key_chain_reader reader) {
  return s_key_chain_reader.exchange(reader);
}

bool ZUL_PYTHON_MGR::verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size) {
  carried_parts parts;
  if (!read_carried_parts(content, content_size, parts)) return false;
  const pkey_ptr key = public_key_of(parts.public_key.data(), parts.public_key.size());
  if (!key) return false;
  // The key that signed must be the one the carried chain hands on.
  std::vector<uint8_t> last_key;
  if (!last_key_of_chain(parts.chain_file.data(), parts.chain_file.size(), last_key) ||
      !is_key_of(last_key, key.get())) {
    return false;
  }
  md_ctx_ptr ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha384(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), parts.signature.data(), parts.signature.size(), content, parts.final_offset) ==
             1;
}

bool ZUL_PYTHON_MGR::get_compact_cert_key_chain(const uint8_t* content, uint32_t content_size,
                                                std::vector<uint8_t>& chain) {
  chain.clear();
  carried_parts parts;
  if (!read_carried_parts(content, content_size, parts) || parts.chain_file.size() == 0) return false;
  chain.assign(parts.chain_file.data(), parts.chain_file.data() + parts.chain_file.size());
  return true;
}
