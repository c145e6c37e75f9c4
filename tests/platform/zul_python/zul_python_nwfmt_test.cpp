// The script bridge's native block-RAM and transceiver answers: chunk
// records whose headers give their lengths, overrides replacing memories,
// and the digest and size of the records (known answers written out here).
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <map>
#include <string>
#include <vector>

#include "velmar_test_support.h"
#include "zul_python.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Map = std::map<std::string, std::string>;

TEST(ZulPythonNwfmt, ChunksHashAndSize) {
  const Map memories = {{"m0", "abc"}, {"m1", "0123456789"}};
  const Map overrides = {{"m1", "Z"}};
  uint32_t size = 0;
  const Bytes chunks = ZUL_PYTHON_MGR::get_nwfmt_data("nwfmt_interface.pyc", "get_bram_chunks", "csv", memories,
                                                      overrides, "", {}, {}, size);
  // m0: n = 1, 3 bytes; m1 (overridden): index 1, n = 1, 1 byte.
  const Bytes expected = {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0,
                          1, 0, 1, 0, 1, 0, 0, 0, 'Z', 0,   0,   0, 0, 0, 0, 0};
  EXPECT_EQ(chunks, expected);
  EXPECT_EQ(size, 32u);

  const Bytes hash = ZUL_PYTHON_MGR::get_nwfmt_data("nwfmt_interface.pyc", "get_bram_hash_and_size", "csv", memories,
                                                    overrides, "", {}, {}, size);
  Bytes input = {'c', 's', 'v'};
  input.insert(input.end(), expected.begin(), expected.end());
  Bytes digest(48);
  SHA384(input.data(), input.size(), digest.data());
  EXPECT_EQ(hash, digest);
  EXPECT_EQ(size, 32u);

  EXPECT_TRUE(ZUL_PYTHON_MGR::get_nwfmt_data("s", "get_xcvr_chunks", "csv", memories, overrides, "", {}, {}, size)
                  .empty());
  EXPECT_EQ(velmar_test::internal_error_of(
                [&] { ZUL_PYTHON_MGR::get_nwfmt_data("s", "run_any_script", "", {}, {}, "", {}, {}, size); }),
            "nwfmt: unknown function run_any_script");
}

}  // namespace
