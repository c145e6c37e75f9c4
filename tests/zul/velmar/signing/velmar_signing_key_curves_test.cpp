// Signing keys: curve table, PEM loading on every curve, keys from
// coordinates, ECDSA signing and verification, key matching and copies.
#include <openssl/bn.h>
#include <openssl/obj_mac.h>

#include "signing_test_keys.h"
#include "velmar/signing/velmar_signing_key.h"
#include "velmar_test_support.h"

using namespace signing_test;
using velmar_test::internal_error_of;

namespace {

class SigningKeyTest : public velmar_test::VelmarTest {
 protected:
  // Stand-alone mode prints; test assertion keeps a failed check from ending the process.
  void standalone() {
    VELMAR_SETTING_MGR::set_standalone_exe(true);
    VELMAR_SETTING_MGR::set_test_assertion(true);
  }
  std::string pem_file(const std::string& name, const std::string& text) { return write_file(name, text); }
};

bytes hex(const std::string& text) {
  bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

}  // namespace

TEST_F(SigningKeyTest, CurveLookupsAgreeWithTheTable) {
  for (const auto& c : curves()) {
    std::string name;
    uint32_t nid = 0, size = 0, magic = 0, hash = 0;
    std::vector<std::string> families;
    VELMAR_SIGNING_KEY::get_curve_info_from_magic_num(c.magic, &name, &nid, &size, &hash, &families);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(nid, static_cast<uint32_t>(c.nid));
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(hash, c.hash_magic);
    VELMAR_SIGNING_KEY::get_curve_info_from_name(c.name, &nid, &size, &magic, &hash, &families);
    EXPECT_EQ(magic, c.magic);
    name.clear();
    VELMAR_SIGNING_KEY::get_curve_info_from_nid(static_cast<uint32_t>(c.nid), &name, &size, &magic, &hash, nullptr);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(magic, c.magic);
  }
  std::vector<std::string> families;
  uint32_t nid = 0;
  VELMAR_SIGNING_KEY::get_curve_info_from_magic_num(0x94912983, nullptr, &nid, nullptr, nullptr, &families);
  EXPECT_EQ(nid, 1172u);
  EXPECT_EQ(families, std::vector<std::string>({"herondale"}));
  VELMAR_SIGNING_KEY::get_curve_info_from_name("prime256v1", nullptr, nullptr, nullptr, nullptr, &families);
  EXPECT_EQ(families, std::vector<std::string>({"braskel", "herondale"}));

  EXPECT_EQ(internal_error_of([] { VELMAR_SIGNING_KEY::get_curve_info_from_name("SM2", nullptr, nullptr, nullptr, nullptr, nullptr); }),
            "Curve SM2 is not supported");
  EXPECT_EQ(internal_error_of([] { VELMAR_SIGNING_KEY::get_curve_info_from_nid(714, nullptr, nullptr, nullptr, nullptr, nullptr); }),
            "Curve NID 714 (secp256k1) is not supported");
  EXPECT_EQ(internal_error_of([] { VELMAR_SIGNING_KEY::get_curve_info_from_magic_num(0x12345678, nullptr, nullptr, nullptr, nullptr, nullptr); }),
            "Curve magic number 0x12345678 is not supported");
}

// Every curve loads from every PEM form OpenSSL writes for it, with and
// without a pass phrase, as a public and as a private key.
TEST_F(SigningKeyTest, PemKeysLoadOnEveryCurve) {
  for (const auto& c : curves()) {
    SCOPED_TRACE(c.name);
    test_key key(c.nid);
    struct form {
      std::string name;
      std::string text;
      const char* passphrase;
    };
    std::vector<form> privates = {
        {"ec", key.pem("ec"), nullptr},
        {"ec_pass", key.pem("ec", "open sesame"), "open sesame"},
        {"pkcs8_pass", key.pem("pkcs8", "open sesame"), "open sesame"},
    };
    if (c.nid == NID_sm2) privates.push_back({"sm2", key.pem("sm2"), nullptr});
    std::string public_pem = pem_file(std::string(c.name) + "_public.pem", key.pem("public"));
    VELMAR_PUBLIC_SIGNING_KEY from_public(public_pem, 0);
    EXPECT_EQ(from_public.get_nid(), static_cast<uint32_t>(c.nid));
    EXPECT_EQ(from_public.get_byte_size(), c.size);
    EXPECT_EQ(from_public.get_magic_num(), c.magic);
    EXPECT_EQ(from_public.get_hash_magic_num(), c.hash_magic);
    EXPECT_EQ(bytes(from_public.get_x(), from_public.get_x() + 2 * c.size), key.xy());
    for (const auto& f : privates) {
      SCOPED_TRACE(f.name);
      std::string path = pem_file(std::string(c.name) + "_" + f.name + ".pem", f.text);
      VELMAR_PRIVATE_SIGNING_KEY private_key(path, f.passphrase, 0);
      EXPECT_EQ(private_key.get_nid(), static_cast<uint32_t>(c.nid));
      EXPECT_EQ(bytes(private_key.get_x(), private_key.get_x() + 2 * c.size), key.xy());
      private_key.match_key(from_public, 0, "");
      if (f.passphrase == nullptr) {
        // A public key read from a private-key file keeps only the public point.
        VELMAR_PUBLIC_SIGNING_KEY public_only(path, 0);
        BIGNUM* secret = nullptr;
        EXPECT_NE(EVP_PKEY_get_bn_param(static_cast<EVP_PKEY*>(public_only.get_ec_key()), "priv", &secret), 1);
        BN_free(secret);
        public_only.match_key(private_key, 0, "");
      } else {
        std::string expected = "Fail to read EC Key from PEM file " + path;
        EXPECT_EQ(internal_error_of([&] { VELMAR_PRIVATE_SIGNING_KEY k(path, "wrong phrase", 0); }), expected);
        // No pass phrase: refused at once, never prompted for.
        EXPECT_EQ(internal_error_of([&] { VELMAR_PRIVATE_SIGNING_KEY k(path, nullptr, 0); }), expected);
      }
    }
  }
}

TEST_F(SigningKeyTest, PemFilesOfTheWrongKindAreRefused) {
  test_key key(NID_X9_62_prime256v1);
  std::string public_pem = pem_file("public.pem", key.pem("public"));
  EXPECT_EQ(internal_error_of([&] { VELMAR_PRIVATE_SIGNING_KEY k(public_pem, nullptr, 0); }),
            "Expect PEM file " + public_pem + " to be private key, but found public key");

  // The SM2 label does not carry a key of another curve.
  std::string relabelled = key.pem("ec");
  for (const std::string from : {"BEGIN EC", "END EC"}) {
    relabelled.replace(relabelled.find(from), from.size(), from.substr(0, from.size() - 2) + "SM2");
  }
  std::string relabelled_pem = pem_file("relabelled.pem", relabelled);
  EXPECT_EQ(internal_error_of([&] { VELMAR_PRIVATE_SIGNING_KEY k(relabelled_pem, nullptr, 0); }),
            "Fail to read EC Key from PEM file " + relabelled_pem);

  // A curve outside the table.
  ossl_ptr<EVP_PKEY> k1(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1"));
  ossl_ptr<BIO> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), k1.get());
  char* text = nullptr;
  long size = BIO_get_mem_data(bio.get(), &text);
  std::string k1_pem = pem_file("k1.pem", std::string(text, static_cast<size_t>(size)));
  EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k(k1_pem, 0); }),
            "VELMAR expects the ECDSA curve type to be either prime256v1, secp384r1, brainpoolP256r1, brainpoolP384r1 "
            "or sm2 but the generated key is secp256k1 from PEM file " +
                k1_pem);

  // A public key that is not an EC key.
  ossl_ptr<EVP_PKEY> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ossl_ptr<BIO> ed_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(ed_bio.get(), ed.get());
  size = BIO_get_mem_data(ed_bio.get(), &text);
  std::string ed_pem = pem_file("ed.pem", std::string(text, static_cast<size_t>(size)));
  EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k(ed_pem, 0); }),
            "Fail to read EC Key from PEM file " + ed_pem);
}

// The block structure of a PEM file is checked before OpenSSL reads it.
TEST_F(SigningKeyTest, PemFileStructureIsChecked) {
  const std::string bp = "-----BEGIN PUBLIC KEY-----", ep = "-----END PUBLIC KEY-----";
  const std::string be = "-----BEGIN EC PRIVATE KEY-----", ee = "-----END EC PRIVATE KEY-----";
  const std::string bs = "-----BEGIN SM2 PRIVATE KEY-----", es = "-----END SM2 PRIVATE KEY-----";
  const std::string bx = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
  struct row {
    std::vector<std::string> lines;
    std::string message;  // after "Basic checking on <file> failed. "
  };
  const std::vector<row> rows = {
      {{bp, "AAAA", ep, be, "AAAA", ee}, "Public Key is already detected"},
      {{bp, ep, bp, ep}, "Keyword \"" + bp + "\" is detected twice"},
      {{bp, ep, ep}, "Keyword \"" + ep + "\" is detected twice"},
      {{ep}, "Keyword \"" + bp + "\" is not detected before keyword \"" + ep + "\""},
      {{be, bp}, "EC Private Key is already detected"},
      {{bp, ee}, "Public Key is already detected"},
      {{bs, "AAAA", es, bx}, "SM2 Private Key is already detected"},
      {{"-----BEGIN PRIVATE KEY-----", "AAAA", "-----END PRIVATE KEY-----"},
       "Problem in detected EC Private, Encrypted Private, or Public Key"},
      {{bp, "AAAA"}, "Problem in detected EC Private, Encrypted Private, or Public Key"},
      {{"no boundary at all"}, "Problem in detected EC Private, Encrypted Private, or Public Key"},
  };
  int index = 0;
  for (const auto& r : rows) {
    std::string text;
    for (const auto& line : r.lines) text += line + "\n";
    std::string path = pem_file("case" + std::to_string(index++) + ".pem", text);
    SCOPED_TRACE(text);
    EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k(path, 0); }),
              "Basic checking on " + path + " failed. " + r.message);
  }
  std::string missing = temp_dir() + "missing.pem";
  EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k(missing, 0); }), "FIO_FILE_SYSTEM::exists(pem.c_str())");
}

TEST_F(SigningKeyTest, KeysFromCoordinates) {
  for (const auto& c : curves()) {
    SCOPED_TRACE(c.name);
    test_key key(c.nid);
    bytes xy = key.xy();
    VELMAR_PUBLIC_SIGNING_KEY from_xy("chain.zky", xy.data(), c.size, static_cast<uint32_t>(c.nid), false, 0);
    EXPECT_EQ(from_xy.get_filename(), "chain.zky");
    EXPECT_EQ(from_xy.get_magic_num(), c.magic);
    EXPECT_EQ(bytes(from_xy.get_y(), from_xy.get_y() + c.size), bytes(xy.begin() + c.size, xy.end()));
    VELMAR_PUBLIC_SIGNING_KEY from_pem(pem_file(std::string(c.name) + ".pem", key.pem("public")), 0);
    from_xy.match_key(from_pem, 0, "");
    from_pem.match_key(from_xy, 0, "");

    bytes off_curve = xy;
    off_curve.back() ^= 1;
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_PUBLIC_SIGNING_KEY k("x", off_curve.data(), c.size, static_cast<uint32_t>(c.nid), false, 0);
              }),
              "Invalid key");
  }
  test_key key(NID_X9_62_prime256v1);
  bytes xy = key.xy();
  EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k("x", xy.data(), 40, NID_X9_62_prime256v1, false, 0); }),
            "size == 32 || size == 48");
  EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k("x", xy.data(), 32, 714, false, 0); }),
            "m_nid == NID_X9_62_prime256v1 || m_nid == NID_secp384r1 || m_nid == NID_brainpoolP256r1 || m_nid == "
            "NID_brainpoolP384r1 || m_nid == NID_sm2");
  // P-256 coordinates given as 48-byte numbers are the same point, but not of the stated size.
  bytes wide = concat({bytes(16, 0), bytes(xy.begin(), xy.begin() + 32), bytes(16, 0), bytes(xy.begin() + 32, xy.end())});
  EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k("x", wide.data(), 48, NID_X9_62_prime256v1, false, 0); }),
            "m_byte_size == size");
  EXPECT_EQ(internal_error_of([] { VELMAR_SIGNING_KEY empty("x", NID_X9_62_prime256v1); empty.get_ec_key(); }),
            "m_ec_key_ptr != NULL");
}

TEST_F(SigningKeyTest, CoordinateKeyPrintsItsPointWhenVerbose) {
  standalone();
  VELMAR_SETTING_MGR::set_info_offset(2);
  test_key key(NID_X9_62_prime256v1);
  bytes xy = key.xy();
  VELMAR_PUBLIC_SIGNING_KEY k("x", xy.data(), 32, NID_X9_62_prime256v1, true, 1);
  ossl_ptr<BIGNUM> x(BN_bin2bn(xy.data(), 32, nullptr));
  char* x_hex = BN_bn2hex(x.get());
  const auto& records = capture().records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].text, "Generate key ...");
  EXPECT_EQ(records[0].indentation, 3u);
  EXPECT_EQ(records[1].text, "Curve : prime256v1");
  EXPECT_EQ(records[1].indentation, 4u);
  EXPECT_EQ(records[2].text, std::string("X     : ") + x_hex);
  EXPECT_EQ(records[3].text.substr(0, 8), "Y     : ");
  OPENSSL_free(x_hex);
  capture().clear();
  // 0xFFFFFFFE puts the point lines at column 0.
  VELMAR_PUBLIC_SIGNING_KEY k2("x", xy.data(), 32, NID_X9_62_prime256v1, true, 0xFFFFFFFE);
  for (const auto& r : capture().records()) EXPECT_EQ(r.indentation, 0u) << r.text;
}

// A P-256 key whose X begins with a zero byte keeps it, padded to 32 bytes.
TEST_F(SigningKeyTest, LeadingZeroCoordinateIsPadded) {
  for (int attempt = 0; attempt < 5000; ++attempt) {
    test_key key(NID_X9_62_prime256v1);
    bytes xy = key.xy();
    if (xy[0] != 0) continue;
    VELMAR_PUBLIC_SIGNING_KEY from_pem(pem_file("zero.pem", key.pem("public")), 0);
    EXPECT_EQ(from_pem.get_x()[0], 0);
    EXPECT_EQ(bytes(from_pem.get_x(), from_pem.get_x() + 64), xy);
    VELMAR_PUBLIC_SIGNING_KEY from_xy("x", xy.data(), 32, NID_X9_62_prime256v1, false, 0);
    from_xy.match_key(from_pem, 0, "");
    return;
  }
  FAIL() << "no key with a leading zero byte";
}

TEST_F(SigningKeyTest, SignThenVerifyOnEveryCurve) {
  bytes data = text_bytes("configuration block");
  for (const auto& c : curves()) {
    SCOPED_TRACE(c.name);
    test_key key(c.nid);
    std::string path = pem_file(std::string(c.name) + ".pem", key.pem("ec"));
    VELMAR_PRIVATE_SIGNING_KEY signer(path, nullptr, 0);
    VELMAR_PUBLIC_SIGNING_KEY verifier(pem_file(std::string(c.name) + "_pub.pem", key.pem("public")), 0);
    for (uint32_t sha : {32u, 48u, 64u}) {
      bytes rs(2 * c.size, 0xAA);
      signer.sign(digest(data, sha).data(), sha, rs.data());
      verifier.verify(data.data(), static_cast<uint32_t>(data.size()), sha, rs.data(), 2 * c.size, 0);
      // The signature is plain ECDSA on the curve, as the group arithmetic checks.
      ossl_ptr<BIGNUM> r(BN_bin2bn(rs.data(), static_cast<int>(c.size), nullptr));
      ossl_ptr<BIGNUM> s(BN_bin2bn(rs.data() + c.size, static_cast<int>(c.size), nullptr));
      bytes xy = key.xy();
      EXPECT_TRUE(velmar::ecdsa_verify_on_curve(c.nid, xy.data(), c.size, digest(data, sha).data(), sha, r.get(), s.get()));
      bytes other = data;
      other[0] ^= 1;
      EXPECT_EQ(internal_error_of([&] {
                  verifier.verify(other.data(), static_cast<uint32_t>(other.size()), sha, rs.data(), 2 * c.size, 0);
                }),
                "Failed to verify signature");
    }
    // ECDSA made on the group arithmetic marks the private scalar constant-time
    // before using it, and verifies (through OpenSSL's own ECDSA on every
    // curve but SM2's).
    ossl_ptr<BIGNUM> r(BN_new()), s(BN_new());
    BIGNUM* secret = nullptr;
    EVP_PKEY_get_bn_param(key.pkey(), "priv", &secret);
    ossl_ptr<BIGNUM> owner(secret);
    ASSERT_EQ(BN_get_flags(secret, BN_FLG_CONSTTIME), 0);
    bytes d = digest(data, 48);
    ASSERT_TRUE(velmar::ecdsa_sign_on_curve(c.nid, secret, d.data(), d.size(), r.get(), s.get()));
    EXPECT_NE(BN_get_flags(secret, BN_FLG_CONSTTIME), 0);
    bytes rs = concat({padded(r.get(), c.size), padded(s.get(), c.size)});
    verifier.verify(data.data(), static_cast<uint32_t>(data.size()), 48, rs.data(), 2 * c.size, 0);
  }
}

TEST_F(SigningKeyTest, VerifyChecksSizesFirst) {
  standalone();
  test_key key(NID_X9_62_prime256v1);
  VELMAR_PUBLIC_SIGNING_KEY verifier(pem_file("k.pem", key.pem("public")), 0);
  bytes data = text_bytes("data");
  bytes rs96(96, 1);
  capture().clear();
  EXPECT_EQ(internal_error_of([&] { verifier.verify(data.data(), 4, 32, rs96.data(), 96, 0); }),
            "rs_size == (2 * m_byte_size)");
  EXPECT_TRUE(capture().texts(0).empty());  // failed before any digest was made
  bytes rs64(64, 1);
  EXPECT_EQ(internal_error_of([&] { verifier.verify(data.data(), 4, 20, rs64.data(), 64, 0); }),
            "sha_size == 32 || sha_size == 48 || sha_size == 64");
  // r = 0 is no signature.
  bytes zero_r = concat({bytes(32, 0), bytes(32, 1)});
  EXPECT_EQ(internal_error_of([&] { verifier.verify(data.data(), 4, 32, zero_r.data(), 64, 0); }),
            "Failed to verify signature");
}

// Deterministic-ECDSA known answers (RFC 6979, appendix A.2.5 and A.2.6).
TEST_F(SigningKeyTest, PublishedVectorsVerify) {
  struct vector {
    int nid;
    uint32_t size;
    std::string x, y, message, r, s;
  };
  const std::vector<vector> vectors = {
      {NID_X9_62_prime256v1, 32, "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
       "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299", "sample",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {NID_X9_62_prime256v1, 32, "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
       "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299", "test",
       "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
      {NID_secp384r1, 48,
       "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13",
       "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720", "sample",
       "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
       "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.message);
    bytes xy = concat({hex(v.x), hex(v.y)});
    VELMAR_PUBLIC_SIGNING_KEY key("vector", xy.data(), v.size, static_cast<uint32_t>(v.nid), false, 0);
    bytes message = text_bytes(v.message);
    bytes rs = concat({hex(v.r), hex(v.s)});
    key.verify(message.data(), static_cast<uint32_t>(message.size()), v.size, rs.data(), 2 * v.size, 0);
    ossl_ptr<BIGNUM> r(BN_bin2bn(rs.data(), static_cast<int>(v.size), nullptr));
    ossl_ptr<BIGNUM> s(BN_bin2bn(rs.data() + v.size, static_cast<int>(v.size), nullptr));
    bytes d = digest(message, v.size);
    EXPECT_TRUE(velmar::ecdsa_verify_on_curve(v.nid, xy.data(), v.size, d.data(), d.size(), r.get(), s.get()));
    rs.back() ^= 1;
    EXPECT_EQ(internal_error_of([&] {
                key.verify(message.data(), static_cast<uint32_t>(message.size()), v.size, rs.data(), 2 * v.size, 0);
              }),
              "Failed to verify signature");
  }
}

TEST_F(SigningKeyTest, MatchKeyNamesTheFirstDifference) {
  test_key p256(NID_X9_62_prime256v1), other(NID_X9_62_prime256v1), p384(NID_secp384r1);
  VELMAR_PUBLIC_SIGNING_KEY a(pem_file("a.pem", p256.pem("public")), 0);
  VELMAR_PUBLIC_SIGNING_KEY b(pem_file("b.pem", other.pem("public")), 0);
  VELMAR_PUBLIC_SIGNING_KEY c(pem_file("c.pem", p384.pem("public")), 0);
  std::string fa = temp_dir() + "a.pem", fc = temp_dir() + "c.pem";
  EXPECT_EQ(internal_error_of([&] { a.match_key(c, 0, ""); }),
            "File " + fa + " with curve prime256v1 does not match with file " + fc +
                " with curve secp384r1");
  EXPECT_EQ(internal_error_of([&] { a.match_key(b, 0, "named.pem"); }),
            "File " + fa + " XY does not match with file named.pem XY");
  bytes xy = p256.xy();
  VELMAR_PUBLIC_SIGNING_KEY unnamed("", xy.data(), 32, NID_X9_62_prime256v1, false, 0);
  EXPECT_EQ(internal_error_of([&] { a.match_key(unnamed, 0, ""); }), "filename.size()");
  unnamed.match_key(a, 0, "");
}

// Copies own their key reference and coordinates: destroying either leaves
// the other whole, and nothing is freed twice or left tracked.
TEST_F(SigningKeyTest, CopiesAreIndependent) {
  VELMAR_SETTING_MGR::set_memory_track(true);
  test_key key(NID_secp384r1);
  std::string path = pem_file("k.pem", key.pem("ec"));
  bytes data = text_bytes("data");
  bytes rs(96);
  {
    auto* original = new VELMAR_PRIVATE_SIGNING_KEY(path, nullptr, 0);
    VELMAR_PRIVATE_SIGNING_KEY copy(*original);
    VELMAR_PRIVATE_SIGNING_KEY assigned(path, nullptr, 0);
    assigned = copy;
    EXPECT_NE(copy.get_x(), original->get_x());
    delete original;
    copy.sign(digest(data, 48).data(), 48, rs.data());
    assigned.verify(data.data(), 4, 48, rs.data(), 96, 0);
    VELMAR_PRIVATE_SIGNING_KEY& same = assigned;
    assigned = same;
    copy.match_key(assigned, 0, "");
  }
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
  // A key that fails half-way frees nothing twice (the tracker has freed its array).
  bytes off = key.xy();
  off.back() ^= 1;
  EXPECT_EQ(internal_error_of([&] { VELMAR_PUBLIC_SIGNING_KEY k("x", off.data(), 48, NID_secp384r1, false, 0); }),
            "Invalid key");
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 0u);
}
