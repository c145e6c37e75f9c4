// zul_python: stand-in for the suite's script bridge. It makes compact
// certificates and checks their key chains.
#pragma once

#include <cstdint>
#include <string>

class ZUL_PYTHON_MGR {
 public:
  // Makes a compact certificate: the header (magic 0x25D04E7F, the chain offset,
  // `first`, and `second` at byte 12, the certificate type), `content` from
  // byte 16 (zero-padded to byte 536 when shorter), then the key chain: the
  // bytes of the ".zky" file `zky` (none when the path is empty), the public
  // key of the private key in the PEM file `pem`, and a final entry that
  // signs every byte before it with that key (ECDSA over SHA-384). Returns a
  // new[] array (the caller frees it) and its size in `size`; null and size 0
  // when a file cannot be read, the key cannot sign, or the certificate would
  // not stay below 4096 bytes. Layout in zul_python_ccert.cpp.
  static uint8_t* generate_compact_cert(uint32_t& size, uint32_t first, uint32_t second, const uint8_t* content,
                                        uint32_t content_size, const std::string& zky, const std::string& pem);
  // True when `content` (`content_size` bytes) is a compact certificate of
  // that layout whose final entry verifies under the key its chain ends
  // with; false for anything else, never an error.
  static bool verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size);
};
