// The analyser's CERT-image checks: the names of the flag words, an unsigned
// ENGINEERING image written by the signing code read back field by field, and
// a table of images (made by the test builder) with the exact text of the
// rule each one breaks or "" for the ones that pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/signing/velmar_bitstream_signing.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"

namespace {

using velmar_test::internal_error_of;
using bitstream_builder::cert_spec;
using Bytes = std::vector<uint8_t>;

// Turns memory tracking on for every test. TearDown clears the braskel engineering root-key hash
// that one test sets, so the tests after it see none.
class CertAnalysis : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  void TearDown() override {
    cfg_set_value("VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH", "");
    VelmarTest::TearDown();
  }
  // Runs analyze_cert for the braskel family and returns the internal error text, or "" when the
  // image passes.
  std::string analyze(const Bytes& image, VELMAR_CERT_INFO& info) {
    return internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_cert(image.data(), static_cast<uint32_t>(image.size()), "braskel", info, true);
    });
  }
  std::string analyze(const Bytes& image) {
    VELMAR_CERT_INFO info;
    return analyze(image, info);
  }
};

TEST_F(CertAnalysis, FlagWordsAndTheirNames) {
  // Flags 1 to 3 are named RMA, 0x100 ENGINEERING, 0x10000 UNLOCKING and 0x1000000 to 0x3000000
  // DEBUG. 0, 4, 0x200, 0x4000000 and the combination 0x10100 get "", so a flag with two kinds set
  // has no name.
  const std::vector<std::pair<uint32_t, std::string>> names = {
      {1, "RMA"},          {2, "RMA"},         {3, "RMA"},           {0x100, "ENGINEERING"}, {0x10000, "UNLOCKING"},
      {0x1000000, "DEBUG"}, {0x2000000, "DEBUG"}, {0x3000000, "DEBUG"}, {0, ""},               {4, ""},
      {0x200, ""},         {0x4000000, ""},    {0x10100, ""}};
  for (const auto& [flag, name] : names) EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::get_cert_name(flag), name) << flag;
}

TEST_F(CertAnalysis, UnsignedEngineeringImageOfTheSigningCode) {
  // Twelve words are set as the engineering root-key hash, which the written image then carries:
  // `root_key_hash_present` reads true.
  cfg_set_value("VELMAR_BRASKEL_ENGINEERING_ROOT_KEY_HASH",
                "00000001 00000002 00000003 00000004 00000005 00000006 00000007 00000008 00000009 0000000A 0000000B "
                "0000000C");
  const std::string path = temp_dir() + "/engineering.cert";
  const uint8_t uid[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint8_t identity[32];
  // The identity bytes run F0 to FF twice, which gives the hex string expected below.
  for (int i = 0; i < 32; ++i) identity[i] = static_cast<uint8_t>(0xF0 + (i & 0xF));
  {
    VELMAR_BITSTREAM_SIGNING signing(path, "");
    // Writes an 8-byte UID, flag 0x100 and one 32-byte identity, with signing off. The image is
    // therefore read back with `is_signed` false.
    signing.write_cert(uid, 8, 0x100, nullptr, {identity}, 32, false, "braskel");
  }
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(ZUL_COMMON::zul_open_input_bin_file(path, size));
  // The written image is two 4 KB blocks.
  ASSERT_EQ(size, 8192u);
  const Bytes image(data.get(), data.get() + size);

  VELMAR_CERT_INFO info;
  ASSERT_EQ(analyze(image, info), "");
  EXPECT_FALSE(info.is_signed);
  EXPECT_TRUE(info.root_key_hash_present);
  EXPECT_FALSE(info.ccert);
  EXPECT_EQ(info.reserved_word, 0u);
  EXPECT_EQ(info.cert_name, "ENGINEERING");
  EXPECT_EQ(info.flag, 0x100u);
  EXPECT_EQ(info.uid, "0123456789ABCDEF");
  ASSERT_EQ(info.device_identities.size(), 1u);
  EXPECT_EQ(info.device_identities[0], "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");

  // The whole image is one block of the CERT type.
  std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
  VELMAR_BITSTREAM_INFO bitstream_info;
  ZUL_COMMON_XML_ENUM hash{};
  ASSERT_EQ(internal_error_of([&] {
              // The general walk over the same 8192 bytes, on one thread, must accept the image as
              // well.
              VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(image.data(), 8192, "braskel", 1, blocks, bitstream_info,
                                                           hash, true, true);
            }),
            "");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 0x20010u);
  EXPECT_EQ(blocks[0].size, 8192u);
}

TEST_F(CertAnalysis, ImagesPassOrFailWithTheirRule) {
  // Builds a CERT image of the test builder from a flag, an identity count and byte pokes given as
  // pairs of offset and value.
  auto with = [](uint32_t flag, uint32_t identities, std::vector<std::pair<uint32_t, uint8_t>> pokes = {}) {
    cert_spec shape;
    shape.flag = flag;
    shape.identities = identities;
    shape.pokes = std::move(pokes);
    return bitstream_builder::cert_image(shape);
  };
  struct Case {
    const char* name;
    Bytes image;
    std::string error;
  };
  // DEBUG needs zero identities, while RMA needs 1 to 8. Byte 191 set on an RMA image is refused
  // as an engineering root-key hash. Bytes 208 and 255 count as challenge data, which UNLOCKING
  // and DEBUG accept and the other kinds refuse.
  const std::vector<Case> cases = {
      {"unsupported flag", with(0x4000000, 1), "Flag 0x04000000 is not supported by CERT"},
      {"flag 0x200", with(0x200, 1), "Flag 0x00000200 is not supported by CERT"},
      {"DEBUG with one identity", with(0x1000000, 1), "device_id_count == 0"},
      {"DEBUG with none", with(0x1000000, 0, {{208, 0x5A}}), ""},
      {"RMA with 9", with(1, 9), "device_id_count > 0 && device_id_count <= 8"},
      {"RMA with none", with(2, 0), "device_id_count > 0 && device_id_count <= 8"},
      {"RMA with 8", with(3, 8), ""},
      {"RMA with byte 191", with(1, 1, {{191, 1}}),
       "None Engineering CERT [RMA] must not have engineering root key hash set"},
      {"UNLOCKING with challenge", with(0x10000, 2, {{208, 1}, {255, 2}}), ""},
      {"ENGINEERING with challenge", with(0x100, 1, {{255, 1}}),
       "None Unlocking/Debug CERT must not have challenge data set"},
      {"RMA with challenge", with(1, 1, {{208, 1}}), "None Unlocking/Debug CERT must not have challenge data set"},
  };
  // Each error text must match exactly; "" means the image must pass.
  for (const Case& c : cases) EXPECT_EQ(analyze(c.image), c.error) << c.name;

  // Without the root-key hash an unsigned ENGINEERING image has none present.
  VELMAR_CERT_INFO info;
  // This test sets no root-key hash setting, so an unsigned ENGINEERING image reports neither a
  // hash nor a signature.
  ASSERT_EQ(analyze(with(0x100, 1), info), "");
  EXPECT_FALSE(info.root_key_hash_present);
  EXPECT_FALSE(info.is_signed);
}

TEST_F(CertAnalysis, DamagedOrAccompaniedImagesAreRefused) {
  // An image built from the default shape, which the CRC test below alters.
  Bytes image = bitstream_builder::cert_image(cert_spec{});
  Bytes damaged = image;
  damaged[100] ^= 0x01;  // under the descriptor CRC, after sealing
  const std::string crc_error = analyze(damaged);
  EXPECT_EQ(crc_error.rfind("CERT Descriptor Block CRC mismatch, expect 0x", 0), 0u) << crc_error;

  // A CERT followed by a main section: the walk accepts it, the entry point does not.
  Bytes followed = image;
  // A main section from the builder script is appended after the CERT image.
  const auto section = bitstream_builder::build("section CORE\naction");
  followed.insert(followed.end(), section.bytes.begin(), section.bytes.end());
  // The CERT entry point accepts only a file whose type is CERT alone.
  EXPECT_EQ(analyze(followed), "file_type == 8");

  // Two CERT images: the second is refused by the walk.
  Bytes twice = image;
  twice.insert(twice.end(), image.begin(), image.end());
  EXPECT_EQ(analyze(twice), "(m_file_type & 8) == 0");
}

}  // namespace

namespace {

// copy() takes over the fields of the record it is given and refuses a null one. For a CERT record
// it also refuses more than 8 identities.
TEST_F(CertAnalysis, RecordCopies) {
  VELMAR_CERT_INFO cert;
  cert.is_signed = true;
  cert.uid = "0011223344556677";
  cert.device_identities = {"A", "B"};
  VELMAR_CERT_INFO cert_copy;
  cert_copy.copy(&cert);
  EXPECT_TRUE(cert_copy.is_signed);
  EXPECT_EQ(cert_copy.uid, cert.uid);
  EXPECT_EQ(cert_copy.device_identities, cert.device_identities);
  EXPECT_EQ(internal_error_of([&] { cert_copy.copy(nullptr); }), "info != nullptr");
  // Nine identities exceed the limit of 8 that copy() enforces.
  cert.device_identities.assign(9, "C");
  EXPECT_EQ(internal_error_of([&] { cert_copy.copy(&cert); }), "device_identities.size() <= 8");

  // The expectations show that the second initialiser is jtagid and the fourth is sha384.
  VELMAR_CMF_INFO cmf{5, 6, 7, true};
  VELMAR_CMF_INFO cmf_copy;
  cmf_copy.copy(&cmf);
  EXPECT_EQ(cmf_copy.jtagid, 6u);
  EXPECT_TRUE(cmf_copy.sha384);
  EXPECT_EQ(internal_error_of([&] { cmf_copy.copy(nullptr); }), "info != nullptr");

  VELMAR_FIRMWARE_MFEST_INFO mfest;
  mfest.name = "SDM";
  mfest.routings = {2, 0, 1};
  // Routings and pause points are vectors, so the copy is checked element by element through
  // vector equality.
  mfest.pause_points = {8192};
  VELMAR_FIRMWARE_MFEST_INFO mfest_copy;
  mfest_copy.copy(&mfest);
  EXPECT_EQ(mfest_copy.name, "SDM");
  EXPECT_EQ(mfest_copy.routings, mfest.routings);
  EXPECT_EQ(mfest_copy.pause_points, mfest.pause_points);
  EXPECT_EQ(internal_error_of([&] { mfest_copy.copy(nullptr); }), "info != nullptr");
}

}  // namespace
