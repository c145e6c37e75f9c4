// Fuzz target: the suite's encoded files. The input's first line is the key
// text and the rest the file, read by the decoder; a file that decodes must
// encode under the same key to one that decodes to the same text. Then the
// rest, as plain text, is encoded under the key, written and read back, and
// must come back unchanged.
#include <string>

#include "fuzz_support.h"
#include "zul_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const std::string key = in.line();
  const std::string body = in.rest();
  velmar_fuzz::run([&] {
    int status = -1;
    const std::string path = velmar_fuzz::write_scratch("input.enc", body);
    const std::string plain = ZUL_COMMON_SECURITY::decode_data_from_file(path, key, status, 0);
    FUZZ_CHECK(status == 0 || plain.empty());
    if (status == 0) {
      velmar_fuzz::write_scratch("again.enc", ZUL_COMMON_SECURITY::encode_data(plain, key));
      int again = -1;
      FUZZ_CHECK(ZUL_COMMON_SECURITY::decode_data_from_file(velmar_fuzz::scratch_dir() + "again.enc", key, again, 0) ==
                 plain);
      FUZZ_CHECK(again == 0);
    }

    const std::string encoded = ZUL_COMMON_SECURITY::encode_data(body, key);
    const std::string written = velmar_fuzz::write_scratch("plain.enc", encoded);
    int round = -1;
    FUZZ_CHECK(ZUL_COMMON_SECURITY::decode_data_from_file(written, key, round, 0) == body);
    FUZZ_CHECK(round == 0);
  });
  return 0;
}
