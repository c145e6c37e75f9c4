// Fuzz target: the ".zek" encryption-key file reader on raw file bytes. The
// input is the file. A file that reads must give a whole key chain; an
// updating use of it must rewrite a file that reads again, differs from the
// old one only in the key count and the use counter, and hands out the same
// root key.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/crypto/velmar_encryption_key.h"

namespace {

// The fixture password of the seeds (scripts/fuzz-seeds/zek_file.txt).
const char kPassword[] = "velmar fuzz seed password";

struct chain_summary {
  size_t count = 0;
  std::vector<uint8_t> root;
  std::vector<uint8_t> iv8;
};

chain_summary read_chain(const std::string& path, bool update) {
  // One PBKDF2 round: the seeds are made with it, and the fuzzer needs speed.
  std::vector<VELMAR_KEY*> keys = get_zek_keys(path, kPassword, update, nullptr, 1);
  chain_summary summary;
  summary.count = keys.size();
  FUZZ_CHECK(keys.size() >= 3 && keys.size() <= 21);
  for (VELMAR_KEY* key : keys) {
    FUZZ_CHECK(key != nullptr && key->key_size == 32 && key->iv_size == 16 && key->kdf_size == 116);
    summary.iv8.push_back(key->iv[8]);
  }
  summary.root.assign(keys.front()->key, keys.front()->key + 32);
  for (VELMAR_KEY*& key : keys) VELMAR_RELEASE(key);
  return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = velmar_fuzz::write_scratch("input.zek", data, size);
  chain_summary first;
  if (!velmar_fuzz::run([&] { first = read_chain(path, false); })) return 0;

  // The file reads: an updating use must leave a file that reads as well.
  const std::string before = velmar_fuzz::read_file(path);
  chain_summary used;
  if (!velmar_fuzz::run([&] { used = read_chain(path, true); })) {
    // A refused update (an overused file that cannot grow) leaves the file as it was.
    FUZZ_CHECK(velmar_fuzz::read_file(path) == before);
    return 0;
  }
  FUZZ_CHECK(used.root == first.root && used.iv8 == first.iv8);
  const std::string after = velmar_fuzz::read_file(path);
  FUZZ_CHECK(after.size() == before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const bool count_or_counter = (i >= 32 && i < 36) || (i >= 40 && i < 48);
    FUZZ_CHECK(count_or_counter || after[i] == before[i]);
  }
  FUZZ_CHECK(after.compare(40, 8, before, 40, 8) != 0);
  velmar_fuzz::run([&] {
    velmar_fuzz::require([&] {
      chain_summary next = read_chain(path, false);
      FUZZ_CHECK(next.root == first.root);
      FUZZ_CHECK(next.count == first.count || next.count == first.count + 1);
    });
  });
  return 0;
}
