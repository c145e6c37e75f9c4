// Fuzz target: the suite's encoded strings. The input is read as an encoded
// string (what a decode gives must encode to a string that decodes to it
// again) and, as plain text, must survive encoding and decoding unchanged.
#include <string>

#include "fuzz_support.h"
#include "zul_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velmar_fuzz::run([&] {
    const std::string plain = ZUL_COMMON_SECURITY::decode_string_data_string(text);
    if (!plain.empty()) {
      FUZZ_CHECK(ZUL_COMMON_SECURITY::decode_string_data_string(ZUL_COMMON_SECURITY::encode_string_data_string(plain)) ==
                 plain);
    }
    const std::string encoded = ZUL_COMMON_SECURITY::encode_string_data_string(text);
    FUZZ_CHECK(encoded.size() >= 2 && encoded[0] == '~');
    FUZZ_CHECK(encoded.find_first_not_of("~ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 1) == std::string::npos);
    FUZZ_CHECK(ZUL_COMMON_SECURITY::decode_string_data_string(encoded) == text);
  });
  return 0;
}
