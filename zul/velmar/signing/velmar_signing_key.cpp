// velmar_signing_key: ECDSA signing keys and the curve table. Keys are
// OpenSSL EVP_PKEY objects; the public point is kept beside them as raw X||Y
// because key chains and signature records carry it in that form.
#include "velmar/signing/velmar_signing_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

#include "velmar/core/velmar_unit.h"
#include "wux_fio.h"
#include "zul_common.h"

namespace {

// Module-wide curve table, in lookup order.
const std::vector<VELMAR_CURVE_INFO> M_VELMAR_CURVE_TABLE = {
    {"prime256v1", NID_X9_62_prime256v1, 32, 0x21339360, 0x00113305, {"braskel", "herondale"}},
    {"secp384r1", NID_secp384r1, 48, 0x54326648, 0x30548820, {"braskel", "herondale"}},
    {"sm2", NID_sm2, 32, 0x94912983, 0x00113305, {"herondale"}},
    {"brainpoolP256r1", NID_brainpoolP256r1, 32, 0x48912279, 0x00113305, {"herondale"}},
    {"brainpoolP384r1", NID_brainpoolP384r1, 48, 0x38183011, 0x30548820, {"herondale"}},
};

using velmar::ossl_ptr;

// How many quiet_signing_messages live on this thread.
thread_local uint32_t t_quiet_scopes = 0;

// OpenSSL's long name of a NID, never null (for messages).
const char* long_name(uint32_t nid) {
  const char* name = OBJ_nid2ln(static_cast<int>(nid));
  return name != nullptr ? name : "";
}

// Column of a message at `indentation`: 0xFFFFFFFF (and 0xFFFFFFFE, whose
// deeper lines land on 0xFFFFFFFF) print at column 0, anything else at the
// settings' information offset plus the indentation.
uint32_t column_of(uint32_t indentation) {
  return indentation >= 0xFFFFFFFEu ? 0 : VELMAR_SETTING_MGR::get_info_offset() + indentation;
}

bool is_ec_key(const EVP_PKEY* key) { return EVP_PKEY_is_a(key, "EC") == 1 || EVP_PKEY_is_a(key, "SM2") == 1; }

// NID of the key's named curve; NID_undef when it has none.
uint32_t curve_nid_of(const EVP_PKEY* key) {
  char name[80] = {0};
  size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &length) != 1) {
    return NID_undef;
  }
  int nid = OBJ_txt2nid(name);
  return nid == NID_undef ? NID_undef : static_cast<uint32_t>(nid);
}

// A key of the curve from its public point X||Y (and, when given, its private
// scalar). SM2-curve keys belong to OpenSSL's SM2 key type, the rest to EC.
// Null when OpenSSL refuses the point (for example off the curve).
ossl_ptr<EVP_PKEY> make_ec_key(uint32_t nid, const uint8_t* xy, size_t coordinate_size, const BIGNUM* private_key) {
  std::vector<uint8_t> point(1 + 2 * coordinate_size);
  point[0] = POINT_CONVERSION_UNCOMPRESSED;
  std::memcpy(point.data() + 1, xy, 2 * coordinate_size);
  ossl_ptr<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  const char* group = OBJ_nid2sn(static_cast<int>(nid));
  if (builder == nullptr || group == nullptr ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1 ||
      (private_key != nullptr && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_key) != 1)) {
    return nullptr;
  }
  ossl_ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, nid == NID_sm2 ? "SM2" : "EC", nullptr));
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* made = nullptr;
  int status = EVP_PKEY_fromdata(ctx.get(), &made, private_key != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                                 params.get());
  ossl_ptr<EVP_PKEY> key(made);
  if (status != 1) return nullptr;
  return key;
}

// The number of r||s halves, big-endian.
ossl_ptr<BIGNUM> number_of(const uint8_t* bytes, size_t size) {
  return ossl_ptr<BIGNUM>(BN_bin2bn(bytes, static_cast<int>(size), nullptr));
}

// DER form of an ECDSA signature (r, s); empty on failure.
std::vector<uint8_t> der_of(const BIGNUM* r, const BIGNUM* s) {
  ossl_ptr<ECDSA_SIG> sig(ECDSA_SIG_new());
  ossl_ptr<BIGNUM> r_copy(BN_dup(r));
  ossl_ptr<BIGNUM> s_copy(BN_dup(s));
  if (sig == nullptr || r_copy == nullptr || s_copy == nullptr || ECDSA_SIG_set0(sig.get(), r_copy.get(), s_copy.get()) != 1) {
    return {};
  }
  // The signature owns both numbers now.
  (void)r_copy.release();
  (void)s_copy.release();
  int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &out) != length) return {};
  return der;
}

// ECDSA verification of (r, s) over the digest with the key: 1 valid, 0 not.
int verify_digest(const EVP_PKEY* key, uint32_t nid, const uint8_t* xy, uint32_t coordinate_size,
                  const uint8_t* digest, size_t digest_size, const BIGNUM* r, const BIGNUM* s) {
  if (nid == NID_sm2) {
    return velmar::ecdsa_verify_on_curve(static_cast<int>(nid), xy, coordinate_size, digest, digest_size, r, s) ? 1
                                                                                                                  : 0;
  }
  std::vector<uint8_t> der = der_of(r, s);
  if (der.empty()) return 0;
  ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(key), nullptr));
  if (ctx == nullptr || EVP_PKEY_verify_init(ctx.get()) != 1) return 0;
  return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest, digest_size) == 1 ? 1 : 0;
}

// Writes a number big-endian so that it ends at the end of its field, the
// zeros already there padding it on the left; `convert_text` names the half.
void put_number(const BIGNUM* number, uint8_t* field, uint32_t field_size, const char* convert_text) {
  uint32_t temp = static_cast<uint32_t>(BN_num_bytes(number));
  VELMAR_CHECK(temp <= field_size, "temp <= m_byte_size");
  VELMAR_CHECK(static_cast<uint32_t>(BN_bn2bin(number, &field[field_size - temp])) == temp, convert_text);
}

// ECDSA's message number: the digest cut to the bit length of the order.
ossl_ptr<BIGNUM> message_number(const uint8_t* digest, size_t digest_size, const BIGNUM* order) {
  size_t bits = static_cast<size_t>(BN_num_bits(order));
  size_t take = digest_size;
  if (8 * take > bits) take = (bits + 7) / 8;
  ossl_ptr<BIGNUM> e = number_of(digest, take);
  if (e != nullptr && 8 * take > bits && BN_rshift(e.get(), e.get(), static_cast<int>(8 - (bits & 7))) != 1) {
    return nullptr;
  }
  return e;
}

// PEM pass-phrase callback: the given pass phrase, or a refusal, so that
// OpenSSL never prompts on the console from inside the library.
int passphrase_callback(char* buffer, int size, int /*rwflag*/, void* user) {
  if (user == nullptr) return -1;
  const char* passphrase = static_cast<const char*>(user);
  size_t length = std::strlen(passphrase);
  if (length > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, passphrase, length);
  return static_cast<int>(length);
}

// Key blocks of a PEM file. Besides the three kinds every curve uses, OpenSSL
// labels the traditional form of an SM2 key with its own block kind.
enum PEM_BLOCK_KIND { PEM_EC_PRIVATE, PEM_SM2_PRIVATE, PEM_ENCRYPTED_PRIVATE, PEM_PUBLIC, PEM_KIND_COUNT };
enum PEM_BLOCK_STATE { PEM_NOT_SEEN, PEM_BEGUN, PEM_ENDED };

struct PEM_BLOCK {
  const char* begin;
  const char* end;
  const char* name;
};

const PEM_BLOCK kPemBlocks[PEM_KIND_COUNT] = {
    {"-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----", "EC Private Key"},
    {"-----BEGIN SM2 PRIVATE KEY-----", "-----END SM2 PRIVATE KEY-----", "SM2 Private Key"},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----", "Encrypted Private Key"},
    {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", "Public Key"},
};

}  // namespace

// ---------------------------------------------------------------------------
// ECDSA on the group arithmetic.

bool velmar::ecdsa_verify_on_curve(int nid, const uint8_t* xy, size_t coordinate_size, const uint8_t* digest,
                                   size_t digest_size, const BIGNUM* r, const BIGNUM* s) {
  ossl_ptr<BN_CTX> ctx(BN_CTX_new());
  ossl_ptr<EC_GROUP> group(EC_GROUP_new_by_curve_name(nid));
  if (ctx == nullptr || group == nullptr || xy == nullptr || digest == nullptr) return false;
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  for (const BIGNUM* value : {r, s}) {
    if (value == nullptr || BN_is_zero(value) || BN_is_negative(value) || BN_cmp(value, order) >= 0) return false;
  }
  std::vector<uint8_t> encoded(1 + 2 * coordinate_size);
  encoded[0] = POINT_CONVERSION_UNCOMPRESSED;
  std::memcpy(encoded.data() + 1, xy, 2 * coordinate_size);
  ossl_ptr<EC_POINT> q(EC_POINT_new(group.get()));
  if (q == nullptr || EC_POINT_oct2point(group.get(), q.get(), encoded.data(), encoded.size(), ctx.get()) != 1) {
    return false;
  }
  ossl_ptr<BIGNUM> e = message_number(digest, digest_size, order);
  ossl_ptr<BIGNUM> w(BN_mod_inverse(nullptr, s, order, ctx.get()));
  ossl_ptr<BIGNUM> u1(BN_new());
  ossl_ptr<BIGNUM> u2(BN_new());
  ossl_ptr<BIGNUM> x(BN_new());
  ossl_ptr<EC_POINT> point(EC_POINT_new(group.get()));
  if (e == nullptr || w == nullptr || u1 == nullptr || u2 == nullptr || x == nullptr || point == nullptr ||
      BN_mod_mul(u1.get(), e.get(), w.get(), order, ctx.get()) != 1 ||
      BN_mod_mul(u2.get(), r, w.get(), order, ctx.get()) != 1 ||
      EC_POINT_mul(group.get(), point.get(), u1.get(), q.get(), u2.get(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group.get(), point.get()) == 1 ||
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), nullptr, ctx.get()) != 1 ||
      BN_nnmod(x.get(), x.get(), order, ctx.get()) != 1) {
    return false;
  }
  return BN_cmp(x.get(), r) == 0;
}

bool velmar::ecdsa_sign_on_curve(int nid, BIGNUM* private_key, const uint8_t* digest, size_t digest_size, BIGNUM* r,
                                 BIGNUM* s) {
  ossl_ptr<BN_CTX> ctx(BN_CTX_new());
  ossl_ptr<EC_GROUP> group(EC_GROUP_new_by_curve_name(nid));
  if (ctx == nullptr || group == nullptr || private_key == nullptr || digest == nullptr || r == nullptr ||
      s == nullptr) {
    return false;
  }
  // The private scalar is secret: OpenSSL's arithmetic takes its constant-time
  // paths for it from here on.
  BN_set_flags(private_key, BN_FLG_CONSTTIME);
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  ossl_ptr<BIGNUM> e = message_number(digest, digest_size, order);
  ossl_ptr<BIGNUM> exponent(BN_dup(order));
  if (e == nullptr || exponent == nullptr || BN_sub_word(exponent.get(), 2) != 1) return false;
  // A fresh nonce until r and s are both non-zero (a zero is vanishingly rare).
  for (int attempt = 0; attempt < 16; ++attempt) {
    ossl_ptr<BIGNUM> k(BN_new());
    ossl_ptr<BIGNUM> k_inverse(BN_new());
    ossl_ptr<BIGNUM> sum(BN_new());
    ossl_ptr<BIGNUM> x(BN_new());
    ossl_ptr<EC_POINT> point(EC_POINT_new(group.get()));
    if (k == nullptr || k_inverse == nullptr || sum == nullptr || x == nullptr || point == nullptr ||
        BN_priv_rand_range_ex(k.get(), order, 0, ctx.get()) != 1) {
      return false;
    }
    if (BN_is_zero(k.get())) continue;
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    // k^-1 by Fermat with a constant-time exponentiation, as the nonce is secret.
    if (EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), nullptr, ctx.get()) != 1 ||
        BN_nnmod(r, x.get(), order, ctx.get()) != 1 ||
        BN_mod_exp_mont_consttime(k_inverse.get(), k.get(), exponent.get(), order, ctx.get(), nullptr) != 1 ||
        BN_mod_mul(sum.get(), r, private_key, order, ctx.get()) != 1 ||
        BN_mod_add(sum.get(), sum.get(), e.get(), order, ctx.get()) != 1 ||
        BN_mod_mul(s, k_inverse.get(), sum.get(), order, ctx.get()) != 1) {
      return false;
    }
    if (!BN_is_zero(r) && !BN_is_zero(s)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// VELMAR_SIGNING_KEY

VELMAR_SIGNING_KEY::VELMAR_SIGNING_KEY(const std::string& name, uint32_t nid) : m_filename(name), m_nid(nid) {}

VELMAR_SIGNING_KEY::VELMAR_SIGNING_KEY(const std::string& pem, const char* passphrase, bool expect_private,
                                       uint32_t indentation)
    : m_filename(pem), m_is_private(expect_private) {
  // A throwing constructor runs no destructor, but the owners made so far free themselves.
  load_pem(pem, passphrase, indentation);
}

VELMAR_SIGNING_KEY::VELMAR_SIGNING_KEY(const VELMAR_SIGNING_KEY& other) { copy_from(other); }

VELMAR_SIGNING_KEY& VELMAR_SIGNING_KEY::operator=(const VELMAR_SIGNING_KEY& other) {
  if (this != &other) {
    m_ec_key.reset();
    m_xy.reset();
    copy_from(other);
  }
  return *this;
}

VELMAR_SIGNING_KEY::~VELMAR_SIGNING_KEY() = default;

void VELMAR_SIGNING_KEY::copy_from(const VELMAR_SIGNING_KEY& other) {
  m_filename = other.m_filename;
  m_nid = other.m_nid;
  m_byte_size = other.m_byte_size;
  m_magic_num = other.m_magic_num;
  m_hash_magic_num = other.m_hash_magic_num;
  m_families = other.m_families;
  m_is_private = other.m_is_private;
  if (other.m_ec_key != nullptr && EVP_PKEY_up_ref(other.m_ec_key.get()) == 1) m_ec_key.reset(other.m_ec_key.get());
  VELMAR_CHECK(other.m_ec_key == nullptr || m_ec_key != nullptr, "EVP_PKEY_up_ref(m_ec_key_ptr)");
  if (other.m_xy != nullptr) {
    m_xy = velmar::make_tracked_array<uint8_t>(2 * m_byte_size);
    std::memcpy(m_xy.get(), other.m_xy.get(), 2 * m_byte_size);
  }
}

std::string VELMAR_SIGNING_KEY::get_filename() const { return m_filename; }

void* VELMAR_SIGNING_KEY::get_ec_key() const {
  VELMAR_CHECK(m_ec_key != nullptr, "m_ec_key_ptr != NULL");
  return m_ec_key.get();
}

void VELMAR_SIGNING_KEY::load_pem(const std::string& pem, const char* passphrase, uint32_t indentation) {
  if (velmar::signing_messages_in_program()) {
    ZUL_COMMON_MSG::print_msg(0, column_of(indentation), "Read PEM file: %s", pem.c_str());
  }
  bool is_public = check_pem_file(pem);
  ossl_ptr<BIO> bio(BIO_new_file(pem.c_str(), "r"));
  VELMAR_CHECK_F(bio != nullptr, "Fail to read %s", pem.c_str());
  ossl_ptr<EVP_PKEY> key;
  if (is_public) {
    VELMAR_CHECK_F(!m_is_private, "Expect PEM file %s to be private key, but found public key", pem.c_str());
    key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    VELMAR_CHECK_F(key != nullptr, "Fail to read Public Key from PEM file %s", pem.c_str());
  } else {
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, &passphrase_callback,
                                      const_cast<void*>(static_cast<const void*>(passphrase))));
  }
  VELMAR_CHECK_F(key != nullptr && is_ec_key(key.get()), "Fail to read EC Key from PEM file %s", pem.c_str());
  m_nid = curve_nid_of(key.get());
  bool supported = false;
  for (const auto& curve : M_VELMAR_CURVE_TABLE) supported = supported || curve.nid == m_nid;
  VELMAR_CHECK_F(supported,
                 "VELMAR expects the ECDSA curve type to be either prime256v1, secp384r1, brainpoolP256r1, "
                 "brainpoolP384r1 or sm2 but the generated key is %s from PEM file %s",
                 long_name(m_nid), pem.c_str());
  m_ec_key = std::move(key);
  initialize_signing_key();
  if (!is_public && !m_is_private) {
    // A public key read from a private-key file keeps only the public point.
    ossl_ptr<EVP_PKEY> public_only = make_ec_key(m_nid, m_xy.get(), m_byte_size, nullptr);
    VELMAR_CHECK_F(public_only != nullptr, "Fail to read EC Key from PEM file %s", pem.c_str());
    m_ec_key = std::move(public_only);
  }
}

bool VELMAR_SIGNING_KEY::check_pem_file(const std::string& pem) const {
  VELMAR_CHECK(FIO_FILE_SYSTEM::exists(pem.c_str()), "FIO_FILE_SYSTEM::exists(pem.c_str())");
  std::vector<std::string> lines;
  VELMAR_CHECK(ZUL_COMMON::zul_open_input_file(pem, lines, 0, false, true),
               "ZUL_COMMON::zul_open_input_file(pem, lines, 0, false, true)");
  PEM_BLOCK_STATE state[PEM_KIND_COUNT] = {PEM_NOT_SEEN, PEM_NOT_SEEN, PEM_NOT_SEEN, PEM_NOT_SEEN};
  const char* file = pem.c_str();
  // Fails when a kind other than `kind` has been met already.
  auto require_no_other = [&](int kind) {
    for (int other = 0; other < PEM_KIND_COUNT; ++other) {
      VELMAR_CHECK_F(other == kind || state[other] == PEM_NOT_SEEN, "Basic checking on %s failed. %s is already detected",
                     file, kPemBlocks[other].name);
    }
  };
  for (const auto& line : lines) {
    for (int kind = 0; kind < PEM_KIND_COUNT; ++kind) {
      const PEM_BLOCK& block = kPemBlocks[kind];
      if (line == block.begin) {
        VELMAR_CHECK_F(state[kind] == PEM_NOT_SEEN, "Basic checking on %s failed. Keyword \"%s\" is detected twice",
                       file, block.begin);
        require_no_other(kind);
        state[kind] = PEM_BEGUN;
        break;
      }
      if (line == block.end) {
        require_no_other(kind);
        VELMAR_CHECK_F(state[kind] != PEM_NOT_SEEN,
                       "Basic checking on %s failed. Keyword \"%s\" is not detected before keyword \"%s\"", file,
                       block.begin, block.end);
        VELMAR_CHECK_F(state[kind] != PEM_ENDED, "Basic checking on %s failed. Keyword \"%s\" is detected twice", file,
                       block.end);
        state[kind] = PEM_ENDED;
        break;
      }
    }
  }
  int ended = 0;
  int seen = 0;
  for (int kind = 0; kind < PEM_KIND_COUNT; ++kind) {
    ended += state[kind] == PEM_ENDED ? 1 : 0;
    seen += state[kind] != PEM_NOT_SEEN ? 1 : 0;
  }
  VELMAR_CHECK_F(ended == 1 && seen == 1,
                 "Basic checking on %s failed. Problem in detected EC Private, Encrypted Private, or Public Key", file);
  return state[PEM_PUBLIC] == PEM_ENDED;
}

void VELMAR_SIGNING_KEY::initialize_signing_key() {
  VELMAR_CHECK(m_ec_key != nullptr, "ec_key != NULL");
  get_curve_info_from_nid(m_nid, nullptr, &m_byte_size, &m_magic_num, &m_hash_magic_num, &m_families);
  m_xy = velmar::make_tracked_array<uint8_t>(2 * m_byte_size);
  BIGNUM* x_raw = nullptr;
  BIGNUM* y_raw = nullptr;
  bool read = EVP_PKEY_get_bn_param(m_ec_key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x_raw) == 1 &&
              EVP_PKEY_get_bn_param(m_ec_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y_raw) == 1;
  ossl_ptr<BIGNUM> x(x_raw);
  ossl_ptr<BIGNUM> y(y_raw);
  VELMAR_CHECK(read, "EC_POINT_get_affine_coordinates_GFp(EC_KEY_get0_group(ec_key), pub, x, y, NULL)");
  put_number(x.get(), m_xy.get(), m_byte_size, "DWORD(BN_bn2bin(x, &m_xy[m_byte_size - temp])) == temp");
  put_number(y.get(), m_xy.get() + m_byte_size, m_byte_size, "DWORD(BN_bn2bin(y, &m_xy[2 * m_byte_size - temp])) == temp");
}

void VELMAR_SIGNING_KEY::verify(const uint8_t* data, uint32_t size, uint32_t sha_size, const uint8_t* rs,
                                uint32_t rs_size, uint32_t indentation) const {
  VELMAR_CHECK(rs_size == (2 * m_byte_size), "rs_size == (2 * m_byte_size)");
  VELMAR_CHECK(sha_size == 32 || sha_size == 48 || sha_size == 64, "sha_size == 32 || sha_size == 48 || sha_size == 64");
  if (velmar::signing_messages_in_program()) {
    ZUL_COMMON_MSG::print_msg(0, column_of(indentation), "Digest with sha%d", static_cast<int>(sha_size * 8));
  }
  VELMAR_CHECK(m_ec_key != nullptr, "ec_key != NULL");
  std::unique_ptr<uint8_t[]> sha(ZUL_COMMON::get_block_sha(data, size, sha_size));
  ossl_ptr<BIGNUM> r = rs != nullptr ? number_of(rs, m_byte_size) : nullptr;
  ossl_ptr<BIGNUM> s = rs != nullptr ? number_of(rs + m_byte_size, m_byte_size) : nullptr;
  VELMAR_CHECK(sha != nullptr && r != nullptr && s != nullptr, "sha != NULL && r != NULL && s != NULL");
  int verdict = verify_digest(m_ec_key.get(), m_nid, m_xy.get(), m_byte_size, sha.get(), sha_size, r.get(), s.get());
  VELMAR_CHECK(verdict == 1, "Failed to verify signature");
}

void VELMAR_SIGNING_KEY::match_key(const VELMAR_SIGNING_KEY& other, uint32_t indentation,
                                   const std::string& other_filename) const {
  if (velmar::signing_messages_in_program()) ZUL_COMMON_MSG::print_msg(0, column_of(indentation), "Match two keys");
  std::string filename = other_filename.empty() ? other.get_filename() : other_filename;
  VELMAR_CHECK(filename.size(), "filename.size()");
  const char* mine = m_filename.c_str();
  const char* theirs = filename.c_str();
  VELMAR_CHECK_F(m_nid == other.m_nid, "File %s with curve %s does not match with file %s with curve %s", mine,
                 long_name(m_nid), theirs, long_name(other.m_nid));
  VELMAR_CHECK_F(m_byte_size == other.m_byte_size, "File %s with byte size %d does not match with file %s with curve %d",
                 mine, static_cast<int>(m_byte_size), theirs, static_cast<int>(other.m_byte_size));
  VELMAR_CHECK_F(m_magic_num == other.m_magic_num,
                 "File %s with magic num 0x%08X does not match with file %s with magic num 0x%08X", mine, m_magic_num,
                 theirs, other.m_magic_num);
  VELMAR_CHECK_F(m_hash_magic_num == other.m_hash_magic_num,
                 "File %s with hash magic num 0x%08X does not match with file %s with hash magic num 0x%08X", mine,
                 m_hash_magic_num, theirs, other.m_hash_magic_num);
  bool same =
      m_xy != nullptr && other.m_xy != nullptr && std::memcmp(m_xy.get(), other.m_xy.get(), 2 * m_byte_size) == 0;
  VELMAR_CHECK_F(same, "File %s XY does not match with file %s XY", mine, theirs);
}

// ---------------------------------------------------------------------------
// Curve table lookups.

namespace {
void copy_curve(const VELMAR_CURVE_INFO& row, std::string* name, uint32_t* nid, uint32_t* byte_size,
                uint32_t* magic_num, uint32_t* hash_magic_num, std::vector<std::string>* families) {
  if (name != nullptr) *name = row.name;
  if (nid != nullptr) *nid = row.nid;
  if (byte_size != nullptr) *byte_size = row.byte_size;
  if (magic_num != nullptr) *magic_num = row.magic_num;
  if (hash_magic_num != nullptr) *hash_magic_num = row.hash_magic_num;
  if (families != nullptr) *families = row.families;
}
}  // namespace

void VELMAR_SIGNING_KEY::get_curve_info_from_magic_num(uint32_t magic_num, std::string* name, uint32_t* nid,
                                                       uint32_t* byte_size, uint32_t* hash_magic_num,
                                                       std::vector<std::string>* families) {
  for (const auto& row : M_VELMAR_CURVE_TABLE) {
    if (row.magic_num == magic_num) return copy_curve(row, name, nid, byte_size, nullptr, hash_magic_num, families);
  }
  VELMAR_FAIL_F("Curve magic number 0x%08X is not supported", magic_num);
}

void VELMAR_SIGNING_KEY::get_curve_info_from_name(const std::string& name, uint32_t* nid, uint32_t* byte_size,
                                                  uint32_t* magic_num, uint32_t* hash_magic_num,
                                                  std::vector<std::string>* families) {
  for (const auto& row : M_VELMAR_CURVE_TABLE) {
    if (row.name == name) return copy_curve(row, nullptr, nid, byte_size, magic_num, hash_magic_num, families);
  }
  VELMAR_FAIL_F("Curve %s is not supported", name.c_str());
}

void VELMAR_SIGNING_KEY::get_curve_info_from_nid(uint32_t nid, std::string* name, uint32_t* byte_size,
                                                 uint32_t* magic_num, uint32_t* hash_magic_num,
                                                 std::vector<std::string>* families) {
  for (const auto& row : M_VELMAR_CURVE_TABLE) {
    if (row.nid == nid) return copy_curve(row, name, nullptr, byte_size, magic_num, hash_magic_num, families);
  }
  VELMAR_FAIL_F("Curve NID %d (%s) is not supported", static_cast<int>(nid), long_name(nid));
}

// ---------------------------------------------------------------------------
// VELMAR_PUBLIC_SIGNING_KEY

VELMAR_PUBLIC_SIGNING_KEY::VELMAR_PUBLIC_SIGNING_KEY(const std::string& pem, uint32_t indentation)
    : VELMAR_SIGNING_KEY(pem, nullptr, false, indentation) {}

VELMAR_PUBLIC_SIGNING_KEY::VELMAR_PUBLIC_SIGNING_KEY(const std::string& name, const uint8_t* xy, uint32_t size,
                                                     uint32_t nid, bool verbose, uint32_t indentation)
    : VELMAR_SIGNING_KEY(name, nid) {
  VELMAR_CHECK(m_nid == NID_X9_62_prime256v1 || m_nid == NID_secp384r1 || m_nid == NID_brainpoolP256r1 ||
                   m_nid == NID_brainpoolP384r1 || m_nid == NID_sm2,
               "m_nid == NID_X9_62_prime256v1 || m_nid == NID_secp384r1 || m_nid == NID_brainpoolP256r1 || m_nid == "
               "NID_brainpoolP384r1 || m_nid == NID_sm2");
  VELMAR_CHECK(size == 32 || size == 48, "size == 32 || size == 48");
  bool print = verbose && velmar::signing_messages_shown();
  if (print) ZUL_COMMON_MSG::print_msg(0, column_of(indentation), "Generate key ...");
  ossl_ptr<BIGNUM> x = xy != nullptr ? number_of(xy, size) : nullptr;
  ossl_ptr<BIGNUM> y = xy != nullptr ? number_of(xy + size, size) : nullptr;
  VELMAR_CHECK(x != nullptr && y != nullptr, "x != NULL && y != NULL");
  if (print) {
    uint32_t column = column_of(indentation + 1);
    char* x_hex = BN_bn2hex(x.get());
    char* y_hex = BN_bn2hex(y.get());
    ZUL_COMMON_MSG::print_msg(0, column, "Curve : %s", long_name(m_nid));
    ZUL_COMMON_MSG::print_msg(0, column, "X     : %s", x_hex != nullptr ? x_hex : "");
    ZUL_COMMON_MSG::print_msg(0, column, "Y     : %s", y_hex != nullptr ? y_hex : "");
    OPENSSL_free(x_hex);
    OPENSSL_free(y_hex);
  }
  // The point in the curve's own coordinate size; a number too long for the
  // field cannot be a point of the curve.
  uint32_t field_size = 0;
  get_curve_info_from_nid(m_nid, nullptr, &field_size, nullptr, nullptr, nullptr);
  std::vector<uint8_t> point(2 * field_size, 0);
  bool fits = BN_num_bytes(x.get()) <= static_cast<int>(field_size) &&
              BN_num_bytes(y.get()) <= static_cast<int>(field_size) &&
              BN_bn2binpad(x.get(), point.data(), static_cast<int>(field_size)) == static_cast<int>(field_size) &&
              BN_bn2binpad(y.get(), point.data() + field_size, static_cast<int>(field_size)) ==
                  static_cast<int>(field_size);
  if (fits) m_ec_key = make_ec_key(m_nid, point.data(), field_size, nullptr);
  int checked = 0;
  if (m_ec_key != nullptr) {
    ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_ec_key.get(), nullptr));
    checked = ctx != nullptr ? EVP_PKEY_public_check(ctx.get()) : 0;
  }
  VELMAR_CHECK(checked == 1, "Invalid key");
  initialize_signing_key();
  VELMAR_CHECK(m_byte_size == size, "m_byte_size == size");
  VELMAR_CHECK(std::memcmp(xy, m_xy.get(), 2 * m_byte_size) == 0, "memcmp(data, m_xy, 2 * m_byte_size) == 0");
}

// ---------------------------------------------------------------------------
// VELMAR_PRIVATE_SIGNING_KEY

VELMAR_PRIVATE_SIGNING_KEY::VELMAR_PRIVATE_SIGNING_KEY(const std::string& pem, const char* passphrase,
                                                       uint32_t indentation)
    : VELMAR_SIGNING_KEY(pem, passphrase, true, indentation) {}

void VELMAR_PRIVATE_SIGNING_KEY::sign(const uint8_t* digest, uint32_t size, uint8_t* rs) const {
  VELMAR_CHECK(m_ec_key != nullptr, "ec_key != NULL");
  ossl_ptr<BIGNUM> r;
  ossl_ptr<BIGNUM> s;
  if (digest != nullptr) {
    if (m_nid == NID_sm2) {
      BIGNUM* secret = nullptr;
      if (EVP_PKEY_get_bn_param(m_ec_key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret) == 1) {
        ossl_ptr<BIGNUM> private_key(secret);
        r.reset(BN_new());
        s.reset(BN_new());
        if (r == nullptr || s == nullptr ||
            !velmar::ecdsa_sign_on_curve(static_cast<int>(m_nid), private_key.get(), digest, size, r.get(), s.get())) {
          r.reset();
          s.reset();
        }
      }
    } else {
      ossl_ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_ec_key.get(), nullptr));
      size_t der_size = 0;
      if (ctx != nullptr && EVP_PKEY_sign_init(ctx.get()) == 1 &&
          EVP_PKEY_sign(ctx.get(), nullptr, &der_size, digest, size) == 1) {
        std::vector<uint8_t> der(der_size);
        if (EVP_PKEY_sign(ctx.get(), der.data(), &der_size, digest, size) == 1) {
          const unsigned char* in = der.data();
          ossl_ptr<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der_size)));
          if (sig != nullptr) {
            r.reset(BN_dup(ECDSA_SIG_get0_r(sig.get())));
            s.reset(BN_dup(ECDSA_SIG_get0_s(sig.get())));
          }
        }
      }
    }
  }
  VELMAR_CHECK(r != nullptr && s != nullptr, "signature != NULL");
  VELMAR_CHECK(verify_digest(m_ec_key.get(), m_nid, m_xy.get(), m_byte_size, digest, size, r.get(), s.get()) == 1,
               "ECDSA_do_verify(data, size, signature, ec_key)");
  std::memset(rs, 0, 2 * m_byte_size);
  put_number(r.get(), rs, m_byte_size, "DWORD(BN_bn2bin(r, &rs[m_byte_size - temp])) == temp");
  put_number(s.get(), rs + m_byte_size, m_byte_size, "DWORD(BN_bn2bin(s, &rs[2 * m_byte_size - temp])) == temp");
}

// ---------------------------------------------------------------------------
// Quiet reads.

velmar::quiet_signing_messages::quiet_signing_messages() { ++t_quiet_scopes; }

velmar::quiet_signing_messages::~quiet_signing_messages() { --t_quiet_scopes; }

bool velmar::signing_messages_in_program() {
  return t_quiet_scopes == 0 && VELMAR_SETTING_MGR::is_standalone_exe();
}

bool velmar::signing_messages_shown() {
  return t_quiet_scopes == 0 && (VELMAR_SETTING_MGR::is_standalone_exe() || VELMAR_SETTING_MGR::is_print_enabled(0));
}
