// Test keys and key chains for the signing tests. Keys are generated with
// OpenSSL for each run (none is committed) and written as PEM files in the
// forms OpenSSL produces; chains are assembled here byte by byte from the
// layout of the key-chain format, and signed with the generated keys.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/signing/velmar_signing_key.h"

namespace signing_test {

using bytes = std::vector<uint8_t>;

using velmar::ossl_ptr;

// The five curves as the formats know them.
struct curve {
  const char* name;
  int nid;
  uint32_t size;
  uint32_t magic;
  uint32_t hash_magic;
};
inline const std::vector<curve>& curves() {
  static const std::vector<curve> table = {
      {"prime256v1", NID_X9_62_prime256v1, 32, 0x21339360, 0x00113305},
      {"secp384r1", NID_secp384r1, 48, 0x54326648, 0x30548820},
      {"sm2", NID_sm2, 32, 0x94912983, 0x00113305},
      {"brainpoolP256r1", NID_brainpoolP256r1, 32, 0x48912279, 0x00113305},
      {"brainpoolP384r1", NID_brainpoolP384r1, 48, 0x38183011, 0x30548820},
  };
  return table;
}
inline const curve& curve_of(int nid) {
  for (const auto& c : curves()) {
    if (c.nid == nid) return c;
  }
  throw std::invalid_argument("curve");
}

inline bytes digest(const bytes& data, uint32_t size) {
  const EVP_MD* md = size == 32 ? EVP_sha256() : size == 48 ? EVP_sha384() : EVP_sha512();
  bytes out(size);
  unsigned written = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &written, md, nullptr);
  return out;
}

inline bytes padded(const BIGNUM* number, uint32_t size) {
  bytes out(size);
  BN_bn2binpad(number, out.data(), static_cast<int>(size));
  return out;
}

inline bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline bytes words(std::initializer_list<uint32_t> values) {
  bytes out;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

// A freshly generated key of one curve.
class test_key {
 public:
  explicit test_key(int nid) : m_curve(curve_of(nid)) {
    ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, nid == NID_sm2 ? "SM2" : "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        (nid != NID_sm2 && EVP_PKEY_CTX_set_group_name(ctx.get(), OBJ_nid2sn(nid)) != 1) ||
        EVP_PKEY_keygen(ctx.get(), &key) != 1) {
      throw std::runtime_error("key generation failed");
    }
    m_key.reset(key);
  }
  const curve& info() const { return m_curve; }
  EVP_PKEY* pkey() const { return m_key.get(); }
  bytes xy() const {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    ossl_ptr<BIGNUM> xo(x), yo(y);
    return concat({padded(x, m_curve.size), padded(y, m_curve.size)});
  }
  // r||s over a digest: OpenSSL's ECDSA, or for the SM2 curve ECDSA on its group.
  bytes sign_digest(const bytes& d) const {
    ossl_ptr<BIGNUM> r(BN_new()), s(BN_new());
    if (m_curve.nid == NID_sm2) {
      BIGNUM* secret = nullptr;
      EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret);
      ossl_ptr<BIGNUM> owner(secret);
      if (!velmar::ecdsa_sign_on_curve(m_curve.nid, secret, d.data(), d.size(), r.get(), s.get())) {
        throw std::runtime_error("sign failed");
      }
    } else {
      ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
      size_t length = 0;
      EVP_PKEY_sign_init(ctx.get());
      EVP_PKEY_sign(ctx.get(), nullptr, &length, d.data(), d.size());
      bytes der(length);
      if (EVP_PKEY_sign(ctx.get(), der.data(), &length, d.data(), d.size()) != 1) throw std::runtime_error("sign");
      const unsigned char* in = der.data();
      ossl_ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)));
      BN_copy(r.get(), ECDSA_SIG_get0_r(sig.get()));
      BN_copy(s.get(), ECDSA_SIG_get0_s(sig.get()));
    }
    return concat({padded(r.get(), m_curve.size), padded(s.get(), m_curve.size)});
  }

  // PEM forms. "public": PUBLIC KEY; "ec": the traditional EC PRIVATE KEY
  // (encrypted with a pass phrase when one is given); "pkcs8": ENCRYPTED
  // PRIVATE KEY; "sm2": the type-specific form, labelled SM2 PRIVATE KEY for
  // SM2 keys.
  std::string pem(const std::string& form, const std::string& passphrase = "") const {
    ossl_ptr<BIO> bio(BIO_new(BIO_s_mem()));
    const auto* pass = reinterpret_cast<const unsigned char*>(passphrase.c_str());
    int length = static_cast<int>(passphrase.size());
    int ok = 0;
    if (form == "public") {
      ok = PEM_write_bio_PUBKEY(bio.get(), m_key.get());
    } else if (form == "ec") {
      ok = PEM_write_bio_PrivateKey_traditional(bio.get(), m_key.get(), passphrase.empty() ? nullptr : EVP_aes_256_cbc(),
                                                passphrase.empty() ? nullptr : pass, length, nullptr, nullptr);
    } else if (form == "pkcs8") {
      ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), m_key.get(), EVP_aes_256_cbc(), passphrase.c_str(), length, nullptr,
                                         nullptr);
    } else if (form == "sm2") {
      ossl_ptr<OSSL_ENCODER_CTX> ctx(
          OSSL_ENCODER_CTX_new_for_pkey(m_key.get(), EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr));
      ok = ctx != nullptr && OSSL_ENCODER_to_bio(ctx.get(), bio.get()) == 1;
    }
    if (ok != 1) throw std::runtime_error("PEM writing failed: " + form);
    char* text = nullptr;
    long size = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<size_t>(size));
  }

 private:
  curve m_curve;
  ossl_ptr<EVP_PKEY> m_key;
};

// ---------------------------------------------------------------------------
// Key-chain layout.

constexpr uint32_t kSingleRootEntry = 0x89259036;
constexpr uint32_t kMultiRootEntry = 0x36733624;
constexpr uint32_t kPublicKeyEntry = 0x92540917;
constexpr uint32_t kBlock0Entry = 0x15364367;
constexpr uint32_t kCancelableBlock0Entry = 0x65495853;
constexpr uint32_t kSingleRootKey = 0x58700660;
constexpr uint32_t kMultiRootKey = 0x40656643;
constexpr uint32_t kSignature = 0x74881520;

inline bytes entry(uint32_t magic, const bytes& data, const bytes& signature, uint32_t sixth = 0) {
  uint32_t length = static_cast<uint32_t>(24 + data.size() + signature.size());
  return concat({words({magic, length, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(signature.size()), 0,
                        sixth}),
                 data, signature});
}

// A public-key record: magic, X size (or a multi-root word), Y size, curve,
// permission, cancel ID, X, Y.
inline bytes key_record(const test_key& key, bool multi_root, uint32_t permission, uint32_t cancel_id) {
  uint32_t n = key.info().size;
  return concat({words({multi_root ? kMultiRootKey : kSingleRootKey, multi_root ? 0u : n, multi_root ? 0u : n,
                        key.info().magic, permission, cancel_id}),
                 key.xy()});
}

// A signature record by `signer` over `signed_bytes`, with the signer's curve digest.
inline bytes signature_record(const test_key& signer, const bytes& signed_bytes, bool multi_root) {
  uint32_t n = signer.info().size;
  uint32_t sha = signer.info().hash_magic == 0x00113305 ? 32 : 48;
  return concat({words({kSignature, multi_root ? 0u : n, multi_root ? 0u : n, signer.info().hash_magic}),
                 signer.sign_digest(digest(signed_bytes, sha))});
}

// Root data of a single-root chain: root-key hash word, selection 0, the record.
inline bytes single_root_entry(const test_key& root, uint32_t hash_select = 0, uint32_t permission = 0xFFFFFFFF,
                               uint32_t cancel_id = 0xFFFFFFFF) {
  bytes record = key_record(root, false, permission, cancel_id);
  bytes xy = root.xy();
  bytes d = digest(xy, root.info().size == 32 && root.info().nid == NID_X9_62_prime256v1 ? 32 : 48);
  return entry(kSingleRootEntry, concat({bytes(d.begin(), d.begin() + 4), words({0}), record}), {}, hash_select);
}

// Root data of a multi-root chain over several root records.
inline bytes multi_root_entry(const std::vector<const test_key*>& roots, uint32_t selection,
                              const std::vector<uint32_t>& cancel_ids = {}) {
  bytes records;
  for (size_t i = 0; i < roots.size(); ++i) {
    records = concat({records, key_record(*roots[i], true, 0xFFFFFFFF, i < cancel_ids.size() ? cancel_ids[i] : ~0u)});
  }
  bytes d = digest(records, 48);
  return entry(kMultiRootEntry, concat({bytes(d.begin(), d.begin() + 4), words({selection}), records}), {});
}

inline bytes public_key_entry(const test_key& key, const test_key& signer, bool multi_root, uint32_t permission,
                              uint32_t cancel_id) {
  bytes record = key_record(key, multi_root, permission, cancel_id);
  return entry(kPublicKeyEntry, record, signature_record(signer, record, multi_root));
}

inline bytes block0_entry(const test_key& signer, const bytes& block0, bool multi_root) {
  return entry(kBlock0Entry, {}, signature_record(signer, block0, multi_root));
}

// The final entry whose signature covers its 8 data bytes and the SHA-384 of block 0.
inline bytes cancelable_block0_entry(const test_key& signer, const bytes& block0, bool multi_root) {
  bytes data = words({0x71050792, 0});
  return entry(kCancelableBlock0Entry, data, signature_record(signer, concat({data, digest(block0, 48)}), multi_root));
}

// The fuse text of a digest: little-endian words "%08X" joined by blanks.
inline std::string fuse_text(const bytes& d) {
  std::string text;
  char word[16];
  for (size_t i = 0; i + 4 <= d.size(); i += 4) {
    std::snprintf(word, sizeof(word), "%08X", get_dword(&d[i]));
    text += (text.empty() ? "" : " ") + std::string(word);
  }
  return text;
}

}  // namespace signing_test
