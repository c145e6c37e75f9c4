// Tests of the CMF image updates: the main-image count and pointer lists of
// a CMF image, the digest of a signature block and the user RSU version of a
// DCIO main descriptor, each re-sealed. Seals are checked against a CRC-32
// and digests against SHA-384 computed here, not by the code under test.
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "devdb_test_support.h"
#include "velmar/core/velmar_common.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;

// CRC-32, polynomial 0x04C11DB7, most significant bit first, initial value
// all ones, no final complement.
uint32_t crc32_msb(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= uint32_t{data[i]} << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

uint32_t u32_at(const std::vector<uint8_t>& v, size_t offset) {
  return uint32_t{v[offset]} | uint32_t{v[offset + 1]} << 8 | uint32_t{v[offset + 2]} << 16 |
         uint32_t{v[offset + 3]} << 24;
}

void put_u32(std::vector<uint8_t>& v, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// True when the 4 KB block at `offset` carries its seal.
bool sealed(const std::vector<uint8_t>& v, size_t offset) {
  return u32_at(v, offset + 4092) == ~crc32_msb(v.data() + offset, 4092);
}

// Bytes in which two images differ.
std::vector<size_t> changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<size_t> out;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) out.push_back(i);
  }
  return out;
}

class CmfUpdateTest : public velmar_test::VelmarTest {
 protected:
  // A 12 KB CMF image with a patterned body and a stored image count of 2.
  std::vector<uint8_t> cmf_image() const {
    std::vector<uint8_t> image(12288);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    put_u32(image, 0x1F00, 2);
    return image;
  }
};

TEST_F(CmfUpdateTest, ImageCountMovesOnlyToZeroOrTheNext) {
  const struct {
    uint32_t count;
    const char* error;
  } cases[] = {
      {3, ""},
      {0, ""},
      {2, "(image_count == 0) || ((image_count > 0) && ((get_dword(&data[0x1F00]) + 1) == image_count))"},
      {4, "(image_count == 0) || ((image_count > 0) && ((get_dword(&data[0x1F00]) + 1) == image_count))"},
      {5, "image_count <= 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<uint8_t> before = cmf_image();
    std::vector<uint8_t> image = before;
    EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::update_cmf_main_image_count(image.data(), c.count); }), c.error);
    if (*c.error != '\0') {
      EXPECT_EQ(image, before);
      continue;
    }
    EXPECT_EQ(u32_at(image, 0x1F00), c.count);
    EXPECT_TRUE(sealed(image, 4096));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4096, before.begin()));
  }
  EXPECT_EQ(internal_error_of([] { VELMAR_MGR::update_cmf_main_image_count(nullptr, 0); }), "data != nullptr");
}

TEST_F(CmfUpdateTest, PointerListsLandInTheirSlots) {
  // One main pointer: only its eight bytes and the seal change.
  std::vector<uint8_t> image = cmf_image();
  const std::vector<uint8_t> before = image;
  VELMAR_MGR::update_cmf_main_image_pointers(image.data(), {0x1122334455667788ull}, {}, {});
  EXPECT_TRUE(sealed(image, 4096));
  for (size_t i : changed(before, image)) {
    EXPECT_TRUE((i >= 0x1F08 && i < 0x1F10) || (i >= 8188 && i < 8192)) << i;
  }
  EXPECT_EQ(image[0x1F08], 0x88);
  EXPECT_EQ(image[0x1F0F], 0x11);

  // Fourteen RSU pointers without PUF pointers fill slots 0x1F30 to 0x1F9F.
  std::vector<uint64_t> rsu(14);
  for (size_t i = 0; i < rsu.size(); ++i) rsu[i] = 0xA000 + i;
  image = cmf_image();
  VELMAR_MGR::update_cmf_main_image_pointers(image.data(), {}, rsu, {});
  EXPECT_EQ(u32_at(image, 0x1F30), 0xA000u);
  EXPECT_EQ(u32_at(image, 0x1F30 + 13 * 8), 0xA00Du);
  EXPECT_TRUE(sealed(image, 4096));

  // Twelve RSU pointers and two PUF pointers share the area without overlap.
  image = cmf_image();
  rsu.resize(12);
  VELMAR_MGR::update_cmf_main_image_pointers(image.data(), {1, 2, 3, 4}, rsu, {0xB0, 0xB1});
  EXPECT_EQ(u32_at(image, 0x1F08 + 3 * 8), 4u);
  EXPECT_EQ(u32_at(image, 0x1F30 + 11 * 8), 0xA00Bu);
  EXPECT_EQ(u32_at(image, 0x1F90), 0xB0u);
  EXPECT_EQ(u32_at(image, 0x1F98), 0xB1u);
}

TEST_F(CmfUpdateTest, PointerListRefusalsLeaveTheImage) {
  const std::vector<uint64_t> none;
  const std::vector<uint64_t> thirteen(13, 5);
  const struct {
    std::vector<uint64_t> main, rsu, puf;
    std::string error;
  } cases[] = {
      {std::vector<uint64_t>(5, 1), none, none, "pointers.size() >= 0 && pointers.size() <= 4"},
      {none, std::vector<uint64_t>(15, 1), none, "rsu_pointers.size() >= 0 && rsu_pointers.size() <= 14"},
      {none, none, std::vector<uint64_t>(3, 1), "puf_pointers.size() >= 0 && puf_pointers.size() <= 2"},
      {none, none, none, "pointers.size() > 0 || rsu_pointers.size() > 0 || puf_pointers.size() > 0"},
      // RSU slots 13 and 14 are the PUF slots: both lists cannot be written.
      {none, thirteen, {7}, "13 RSU pointers and 1 PUF pointers: with PUF pointers at most 12 RSU pointers fit "
                            "(RSU slots 13 and 14 are the PUF slots)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<uint8_t> image = cmf_image();
    const std::vector<uint8_t> before = image;
    EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::update_cmf_main_image_pointers(image.data(), c.main, c.rsu, c.puf); }),
              c.error);
    EXPECT_EQ(image, before);
  }
  EXPECT_EQ(internal_error_of([] { VELMAR_MGR::update_cmf_main_image_pointers(nullptr, {1}, {}, {}); }),
            "data != nullptr");
}

TEST_F(CmfUpdateTest, SignatureBlockDigest) {
  std::vector<uint8_t> block(4096, 0x5A);
  std::vector<uint8_t> source(4096);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  VELMAR_MGR::update_cmf_hash_in_signature_block(block.data(), source.data(), true);
  uint8_t digest[SHA384_DIGEST_LENGTH];
  SHA384(source.data(), source.size(), digest);
  EXPECT_EQ(std::memcmp(block.data(), digest, 48), 0);
  EXPECT_TRUE(sealed(block, 0));
  EXPECT_EQ(block[48], 0x5A);

  // Given, not computed: the 48 bytes verbatim.
  VELMAR_MGR::update_cmf_hash_in_signature_block(block.data(), source.data() + 100, false);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 48, source.begin() + 100));
  EXPECT_TRUE(sealed(block, 0));

  // A missing pointer is an internal error, not a write or read through null.
  const char* error = "signature_block != nullptr && source != nullptr";
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::update_cmf_hash_in_signature_block(nullptr, source.data(), true); }),
            error);
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::update_cmf_hash_in_signature_block(block.data(), nullptr, false); }),
            error);
}

class DcioUpdateTest : public CmfUpdateTest {
 protected:
  void SetUp() override {
    CmfUpdateTest::SetUp();
    velmar_test::use_bundled_installation();  // the keyed-hash key
  }
  // A 4 KB main descriptor of a section type, with a keyed hash when asked.
  static std::vector<uint8_t> descriptor(const char* type, bool keyed_hash) {
    std::vector<uint8_t> d(4096);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 13);
    put_u32(d, 0, 0x97566593);
    std::memset(d.data() + 12, 0, 4);
    std::memcpy(d.data() + 12, type, std::strlen(type));
    if (keyed_hash) {
      std::unique_ptr<uint8_t[]> hash(VELMAR_COMMON::calculate_keyed_hash(d.data()));
      std::memcpy(d.data() + 2992, hash.get(), 32);
    }
    return d;
  }
};

TEST_F(DcioUpdateTest, VersionKeyedHashSealAndSignatureBlock) {
  for (bool keyed : {true, false}) {
    SCOPED_TRACE(keyed);
    std::vector<uint8_t> mdesc = descriptor("DCIO", keyed);
    const std::vector<uint8_t> before = mdesc;
    std::vector<uint8_t> signature(4096, 0xC3);
    const uint32_t version = 0x01020304;
    VELMAR_MGR::update_dcio_mdesc_usr_rsu_ver(mdesc.data(), signature.data(), version);
    EXPECT_EQ(u32_at(mdesc, 20), version);
    EXPECT_TRUE(sealed(mdesc, 0));
    const bool hash_bytes_same = std::equal(mdesc.begin() + 2992, mdesc.begin() + 3024, before.begin() + 2992);
    if (keyed) {
      EXPECT_FALSE(hash_bytes_same);
      EXPECT_TRUE(VELMAR_COMMON::verify_keyed_hash(mdesc.data()));
    } else {
      EXPECT_TRUE(hash_bytes_same);
    }
    for (size_t i : changed(before, mdesc)) {
      EXPECT_TRUE((i >= 20 && i < 24) || (i >= 2992 && i < 3024) || i >= 4092) << i;
    }
    uint8_t digest[SHA384_DIGEST_LENGTH];
    SHA384(mdesc.data(), mdesc.size(), digest);
    EXPECT_EQ(std::memcmp(signature.data(), digest, 48), 0);
    EXPECT_TRUE(sealed(signature, 0));
    EXPECT_EQ(u32_at(signature, 3840), 0xC3C3C3C3u);  // the entry count is not touched
  }
}

TEST_F(DcioUpdateTest, Refusals) {
  std::vector<uint8_t> signature(4096);
  std::vector<uint8_t> core = descriptor("CORE", true);
  std::vector<uint8_t> bad_magic = descriptor("DCIO", false);
  bad_magic[0] ^= 1;
  const uint32_t version = 7;
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::update_dcio_mdesc_usr_rsu_ver(core.data(), signature.data(), version); }),
            "ZUL_COMMON::get_null_termination_string(&main_descriptor_data[MDESC_OFFSET_SECTION_TYPE], 4) == \"DCIO\"");
  EXPECT_EQ(
      internal_error_of([&] { VELMAR_MGR::update_dcio_mdesc_usr_rsu_ver(bad_magic.data(), signature.data(), version); }),
      "get_dword(&main_descriptor_data[MDESC_OFFSET_MAGIC_WORD]) == MDESC_MAGIC_WORD");
  EXPECT_EQ(internal_error_of([&] { VELMAR_MGR::update_dcio_mdesc_usr_rsu_ver(core.data(), nullptr, version); }),
            "main_descriptor_data != nullptr && signature_data != nullptr");
  EXPECT_EQ(core, descriptor("CORE", true));
}

}  // namespace
