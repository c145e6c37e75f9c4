// Fuzz target: signing keys from PEM files and from raw points. Byte 0 picks
// the form of the rest:
//   'G' a key generated once per process (byte 1 its curve) written in a PEM
//       form (byte 2: public, EC private, EC private under a pass phrase,
//       encrypted PKCS#8, type-specific), byte 3 the read (bit 0 as a private
//       key, bit 1 with a wrong pass phrase, bit 2 with none), byte 4 a count
//       of edits (op, u16 offset, byte) applied to the text. Unedited files
//       that fit the read must give the key's point; a private key read so
//       signs digests that its point, made into a public key, verifies.
//   'X' a public key from a point: byte 1 the curve (5 and up: a curve the
//       formats do not know), byte 2 the coordinate size, then X||Y, then a
//       signature r||s to verify over the bytes that follow. A key made must
//       hold exactly the point given.
//   anything else: byte 1 the read (bit 0 as a private key, bit 1 with the
//       pass phrase of the next line, bit 2 stand-alone messages), then the
//       pass-phrase line, then the PEM file as it is.
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "signing_test_keys.h"
#include "velmar/signing/velmar_signing_key.h"

using namespace signing_test;

namespace {

const char kPassPhrase[] = "velmar fuzz pass phrase";

const test_key& pool_key(size_t curve) {
  static std::vector<std::unique_ptr<test_key>> pool(curves().size());
  if (pool[curve] == nullptr) pool[curve] = std::make_unique<test_key>(curves()[curve].nid);
  return *pool[curve];
}

bool same_point(const VELMAR_SIGNING_KEY& key, const bytes& xy) {
  return key.get_byte_size() * 2 == xy.size() && std::memcmp(key.get_x(), xy.data(), key.get_byte_size()) == 0 &&
         std::memcmp(key.get_y(), xy.data() + key.get_byte_size(), key.get_byte_size()) == 0;
}

void generated(velmar_fuzz::input& in) {
  const size_t curve = in.byte() % curves().size();
  const uint8_t form = in.byte() % 5;
  const uint8_t read = in.byte();
  const bool as_private = (read & 1) != 0;
  const bool wrong = (read & 2) != 0;
  const bool none = (read & 4) != 0;
  const test_key& key = pool_key(curve);
  static const char* const kForms[] = {"public", "ec", "ec", "pkcs8", "sm2"};
  const bool encrypted = form == 2 || form == 3;
  std::string text;
  try {
    text = key.pem(kForms[form], encrypted ? kPassPhrase : "");
  } catch (const std::exception&) {
    return;  // OpenSSL writes no such form for this curve
  }
  const size_t edits = in.byte() % 8;
  for (size_t i = 0; i < edits && !text.empty(); ++i) {
    const uint8_t op = in.byte();
    size_t at = in.byte();
    at = (at | static_cast<size_t>(in.byte()) << 8) % text.size();
    const char value = static_cast<char>(in.byte());
    switch (op % 4) {
      case 0: text[at] = value; break;
      case 1: text.erase(at, 1 + static_cast<uint8_t>(value) % 64); break;
      case 2: text.insert(at, 1, value); break;
      default: text.insert(at, text.substr(at, 1 + static_cast<uint8_t>(value) % 128)); break;
    }
  }
  const std::string path = velmar_fuzz::write_scratch("key.pem", text);
  const char* passphrase = none ? nullptr : wrong ? "not the pass phrase" : kPassPhrase;
  const bool must_read = edits == 0 && !(as_private && form == 0) && !(encrypted && (none || wrong));

  velmar_fuzz::run([&] {
    auto work = [&] {
      if (!as_private) {
        VELMAR_SIGNING_KEY read_key(path, passphrase, false, 0);
        FUZZ_CHECK(read_key.get_nid() == static_cast<uint32_t>(key.info().nid));
        FUZZ_CHECK(same_point(read_key, key.xy()));
        return;
      }
      VELMAR_PRIVATE_SIGNING_KEY private_key(path, passphrase, 0);
      FUZZ_CHECK(same_point(private_key, key.xy()));
      const bytes message = {'v', 'e', 'l', 'm', 'a', 'r'};
      const uint32_t sha_size = key.info().hash_magic == 0x00113305 ? 32 : 48;
      bytes rs(2 * private_key.get_byte_size());
      private_key.sign(digest(message, sha_size).data(), sha_size, rs.data());
      VELMAR_PUBLIC_SIGNING_KEY public_key("point", private_key.get_x(), private_key.get_byte_size(),
                                          private_key.get_nid(), false, 0);
      public_key.verify(message.data(), static_cast<uint32_t>(message.size()), sha_size, rs.data(),
                        static_cast<uint32_t>(rs.size()), 0);
    };
    if (must_read) {
      velmar_fuzz::require(work);
    } else {
      work();
    }
  });
}

void point(velmar_fuzz::input& in) {
  const uint8_t choice = in.byte();
  const uint32_t nid = choice < curves().size() ? static_cast<uint32_t>(curves()[choice].nid) : NID_secp521r1;
  const uint32_t size = in.byte();
  std::string xy = in.bytes(2 * size);
  xy.resize(2 * size, '\0');
  std::string rs = in.bytes(2 * size);
  rs.resize(2 * size, '\0');
  const std::string message = in.rest();
  // Exactly the point's bytes, so that a read past them is seen.
  std::vector<uint8_t> point_bytes(xy.begin(), xy.end());
  std::vector<uint8_t> signature(rs.begin(), rs.end());

  velmar_fuzz::run([&] {
    VELMAR_PUBLIC_SIGNING_KEY key("point", point_bytes.empty() ? nullptr : point_bytes.data(), size, nid, true, 0);
    FUZZ_CHECK(key.get_nid() == nid && key.get_byte_size() == size);
    FUZZ_CHECK(same_point(key, bytes(point_bytes.begin(), point_bytes.end())));
    uint32_t magic = 0;
    VELMAR_SIGNING_KEY::get_curve_info_from_nid(nid, nullptr, nullptr, &magic, nullptr, nullptr);
    FUZZ_CHECK(key.get_magic_num() == magic);
    // A copy is the same key.
    VELMAR_PUBLIC_SIGNING_KEY copy = key;
    key.match_key(copy, 0, "copy");
    key.verify(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size()), 48,
               signature.data(), static_cast<uint32_t>(signature.size()), 0);
  });
}

void raw(velmar_fuzz::input& in) {
  const uint8_t read = in.byte();
  const std::string passphrase = in.line();
  const std::string path = velmar_fuzz::write_scratch("raw.pem", in.rest());
  velmar_fuzz::run([&] {
    if (read & 4) {
      VELMAR_SETTING_MGR::set_standalone_exe(true);
      VELMAR_SETTING_MGR::set_test_assertion(true);  // refusals throw instead of ending the process
    }
    const char* pass = (read & 2) ? passphrase.c_str() : nullptr;
    VELMAR_SIGNING_KEY key(path, pass, (read & 1) != 0, 0);
    FUZZ_CHECK(key.get_byte_size() == 32 || key.get_byte_size() == 48);
    FUZZ_CHECK(key.get_x() != nullptr && key.get_ec_key() != nullptr);
    // The point read makes the same public key.
    VELMAR_PUBLIC_SIGNING_KEY again("point", key.get_x(), key.get_byte_size(), key.get_nid(), false, 0);
    key.match_key(again, 0, "point");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  switch (in.byte()) {
    case 'G':
      generated(in);
      break;
    case 'X':
      point(in);
      break;
    default:
      raw(in);
      break;
  }
  return 0;
}
