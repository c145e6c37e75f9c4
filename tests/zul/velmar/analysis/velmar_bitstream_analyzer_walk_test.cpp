// The bitstream analyser over bitstreams made by the test builder: clean
// walks of every block kind (types checked against what the builder made),
// the section walk and its descriptors, main-descriptor and format checks,
// the hash-chain replay with its errors and repair, signature descriptors
// and the order check of block lists.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream_builder.h"
#include "bytes.h"
#include "velmar/analysis/velmar_bitstream_analyzer.h"
#include "velmar/core/velmar_common.h"
#include "velmar_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common.h"

// The tests' way to the analyser's private parts.
struct velmar_analyzer_access {
  static void repair_from_memory(const std::vector<uint8_t>& bytes, const std::string& family) {
    VELMAR_BITSTREAM_ANALYZER analyzer(bytes.data(), static_cast<uint32_t>(bytes.size()), family, 1, true, true, true,
                                       false, false);
  }
  // Repairs a file; returns the blocks (hash blocks included).
  static std::vector<VELMAR_BITSTREAM_BLOCK> repair_file(const std::string& path, const std::string& family) {
    VELMAR_BITSTREAM_ANALYZER analyzer(path, family, 2, true, true, false);
    std::vector<VELMAR_BITSTREAM_BLOCK> blocks;
    analyzer.get_bitstream(blocks, true);
    return blocks;
  }
  static std::string permission(uint32_t word) { return VELMAR_BITSTREAM_ANALYZER::get_chain_permission_info(word); }
  // The routes a main descriptor yields, read by an analyser of `clean`.
  static std::vector<uint32_t> routes(const std::vector<uint8_t>& clean, const std::vector<uint8_t>& section,
                                      const std::string& family) {
    VELMAR_BITSTREAM_ANALYZER analyzer(clean.data(), static_cast<uint32_t>(clean.size()), family, 1, true, false, true,
                                       false, false);
    bool sha384 = false;
    std::vector<uint32_t> routings;
    // The section hash as the analyser computes it before its walk: the
    // first four bytes of the SHA-256 of everything after the descriptors.
    uint32_t section_hash = 0;
    if (section.size() > 2 * _4K_SIZE_) {
      std::unique_ptr<uint8_t[]> sha(
          ZUL_COMMON::get_block_sha(section.data() + 2 * _4K_SIZE_, section.size() - 2 * _4K_SIZE_, 32));
      section_hash = bytes::load_u32(sha.get());
    }
    analyzer.verify_main_descriptor(section.data(), true, sha384, routings, static_cast<uint32_t>(section.size()),
                                    section_hash);
    return routings;
  }
  static uint32_t chains(const std::vector<uint8_t>& section, const std::string& family, bool engineering = false) {
    VELMAR_BITSTREAM_ANALYZER analyzer(section.data(), static_cast<uint32_t>(section.size()), family, 1, true, false,
                                       true, false, false);
    return analyzer.verify_signature(section.data(), false, engineering);
  }
};

namespace {

using velmar_test::internal_error_of;
using Bytes = std::vector<uint8_t>;
using Blocks = std::vector<VELMAR_BITSTREAM_BLOCK>;

class Analyzer : public velmar_test::VelmarTest {
 protected:
  void every_thread_count_walks_alike(int sha);
  void SetUp() override {
    VelmarTest::SetUp();
    // Blocks handed out are tracked: the fixture's clean-up frees them.
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  void TearDown() override {
    cfg_set_value("CORE_SECTION_SIZE_OVERWRITE", "");
    VelmarTest::TearDown();
  }

  // Analyses bytes; the error text, empty on success.
  std::string analyze(const Bytes& bytes, const std::string& family, Blocks* out = nullptr, bool keep = true,
                      VELMAR_BITSTREAM_INFO* info_out = nullptr) {
    Blocks blocks;
    VELMAR_BITSTREAM_INFO info;
    ZUL_COMMON_XML_ENUM hash{};
    std::string error = internal_error_of([&] {
      VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), static_cast<uint32_t>(bytes.size()), family, 2,
                                                   blocks, info, hash, keep, true);
    });
    if (out != nullptr) *out = blocks;
    if (info_out != nullptr) *info_out = info;
    return error;
  }

  std::string write_rbf(const std::string& name, const Bytes& bytes) {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
};

std::string family_of(const std::string& description) {
  for (const char* family : {"herondale", "cinderpeak"}) {
    if (description.find(std::string("family ") + family) != std::string::npos) return family;
  }
  return "braskel";
}

// Re-seals the section at `at` after a test changed it: the first hash
// block's digest and the section hash in the main descriptor, its keyed hash
// and CRC, and the signature descriptor's digest and CRC.
void reseal(Bytes& bytes, size_t at, size_t blocks, bool sha384 = false) {
  uint8_t* md = &bytes[at];
  if (blocks > 2) {
    std::unique_ptr<uint8_t[]> d(ZUL_COMMON::get_block_sha(md + 2 * 4096, 4096, sha384 ? 48 : 32));
    std::memcpy(md + 192, d.get(), sha384 ? 48 : 32);
    std::unique_ptr<uint8_t[]> s(ZUL_COMMON::get_block_sha(md + 2 * 4096, (blocks - 2) * 4096, 32));
    bytes::store_u32(md + 60, bytes::load_u32(s.get()));
  }
  VELMAR_COMMON::update_block_with_crc(md, {}, {}, {}, true);
  VELMAR_COMMON::update_signature_block(md, md + 4096, 0, {});
}

// ---------------------------------------------------------------------------

TEST_F(Analyzer, CleanWalksTypeEveryBlockAsItWasMade) {
  const std::vector<std::string> descriptions = {
      "section CORE",  // descriptors only
      "section IO\naction",
      "section IO routes=none\naction 3",
      "section CORE sha=384\naction\nconfig dc0 3\nconfig dc1 2",
      "section CORE\nsetup dc0 2\nsetup dc1 1\nhps 2\naction",
      "section IO\nfixed 3 cpu\naction\nfixed 2 dc0\nfixed 1 dc1",
      "section IO sha=384\naction\nfixed 4 dc0",  // firmware running to the end of the section
      "section CORE\nkeys\nchallenge\nupgrade 2\naction",
      "section CORE\naction 130\nconfig dc0 200",  // several hash blocks, routes past the store
      "section CORE sha=384 routes=none\naction 90\nconfig dc1 120",
      "cmf format=0x10\nsection IO chains=2 permission=0x3\naction\nconfig dc0 2\nsection CORE chains=1\nhps 1",
      "family herondale\ncmf format=0x30\nsection IO format=3 chains=1\naction\nsection HPS format=3\nhps 3",
      "family cinderpeak\nsection IO format=4 chains=2\nsetup dc1 2",
  };
  for (const auto& description : descriptions) {
    SCOPED_TRACE(description);
    const auto built = bitstream_builder::build(description);
    Blocks blocks;
    ASSERT_EQ(analyze(built.bytes, family_of(description), &blocks), "");
    ASSERT_EQ(blocks.size(), built.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].type, built.blocks[i].type) << "block " << i;
      ASSERT_EQ(blocks[i].size, built.blocks[i].size);
      EXPECT_EQ(std::memcmp(blocks[i].data, &built.bytes[built.blocks[i].offset], blocks[i].size), 0);
    }
  }
}

// The walk reads blocks where they lie in the caller's data; what it hands
// back must still be the caller's own: tracked copies, none pointing into
// the data it was given.
TEST_F(Analyzer, HandedOutBlocksAreTrackedCopiesOfTheData) {
  const auto built = bitstream_builder::build("section CORE\naction 3\nconfig dc0 4\nsection IO\nhps 2\naction");
  const size_t tracked = VELMAR_SETTING_MGR::get_mem_ptr_count();
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(built.bytes.data(), built.bytes.size()), "");
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), tracked);
  Blocks blocks;
  ASSERT_EQ(analyze(built.bytes, "braskel", &blocks), "");
  ASSERT_EQ(blocks.size(), built.blocks.size());
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), tracked + blocks.size());
  const uint8_t* begin = built.bytes.data();
  const uint8_t* end = begin + built.bytes.size();
  for (const auto& block : blocks) EXPECT_TRUE(block.data + block.size <= begin || block.data >= end);
}

TEST_F(Analyzer, HashBlocksReachTheCallerOnlyWhenKept) {
  const auto built = bitstream_builder::build("section CORE\naction 130\nconfig dc0 10");
  Blocks without;
  ASSERT_EQ(analyze(built.bytes, "braskel", &without, false), "");
  size_t hash_blocks = 0;
  for (const auto& place : built.blocks) {
    hash_blocks += place.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
                   place.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
  }
  EXPECT_GE(hash_blocks, 2u);
  EXPECT_EQ(without.size(), built.blocks.size() - hash_blocks);
  for (const auto& block : without) {
    EXPECT_NE(block.type, VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK);
    EXPECT_NE(block.type, VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK);
  }
}

TEST_F(Analyzer, InformationComesFromTheMainDescriptors) {
  const auto built = bitstream_builder::build(
      "section IO usercode=0xCAFE checksum=0x1234 progmode=13 dap=2 skipcd=1\naction\n"
      "section CORE usercode=0xCAFE checksum=0x1234 progmode=13 dap=2 skipcd=1\naction");
  VELMAR_BITSTREAM_INFO info;
  ASSERT_EQ(analyze(built.bytes, "braskel", nullptr, true, &info), "");
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.usercode, 0xCAFEu);
  EXPECT_EQ(info.checksum, 0x1234u);
  EXPECT_EQ(info.prog_mode, 21u);
  EXPECT_EQ(info.hps_dap_split_mode, 20u);
  EXPECT_TRUE(info.skip_conf_done_check);

  const auto unknown = bitstream_builder::build("section IO progmode=7 dap=3\naction");
  ASSERT_EQ(analyze(unknown.bytes, "braskel", nullptr, true, &info), "");
  EXPECT_EQ(info.prog_mode, 0xFFFFFFFFu);
  EXPECT_EQ(info.hps_dap_split_mode, 0u);

  const auto two_usercodes = bitstream_builder::build("section IO usercode=1\naction\nsection CORE usercode=2\naction");
  EXPECT_EQ(analyze(two_usercodes.bytes, "braskel"), "m_bitstream_info.usercode == usercode");
}

TEST_F(Analyzer, FilesOfEveryKindAndTheirFileTypeBits) {
  const auto cmf_only = bitstream_builder::build("cmf blocks=5 format=0x00 sha=384 version=0x77 jtag=0x1234");
  Blocks blocks;
  ZUL_COMMON_XML_ENUM hash{};
  uint8_t file_type = 0;
  ASSERT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(write_rbf("cmf.rbf", cmf_only.bytes), "braskel", 1, blocks,
                                                           hash, true, true, &file_type);
            }),
            "");
  EXPECT_EQ(file_type, 1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, VELMAR_CPU_BISTREAM_CMF_BLOCK);
  EXPECT_EQ(blocks[0].size, 5u * 4096);
  EXPECT_EQ(hash, ZUL_COMMON_XML_ENUM_SHA_384);

  // The same bitstream as an RBF and as its text dump.
  const auto mixed = bitstream_builder::build("cmf\nsection IO\naction\nconfig dc1 2");
  std::string dat;
  char line[32];
  for (size_t i = 0; i < mixed.bytes.size(); i += 4) {
    std::snprintf(line, sizeof(line), "%08X%s\n", bytes::load_u32(&mixed.bytes[i]), i % 4096 == 0 ? " // { block }" : "");
    dat += line;
  }
  for (const std::string& path : {write_rbf("mixed.rbf", mixed.bytes), write_file("mixed.dat", dat)}) {
    SCOPED_TRACE(path);
    Blocks read;
    ASSERT_EQ(internal_error_of([&] {
                VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(path, "braskel", 1, read, hash, true, true, &file_type);
              }),
              "");
    EXPECT_EQ(file_type, 3);
    EXPECT_EQ(read.size(), mixed.blocks.size());
  }
  EXPECT_EQ(internal_error_of([&] {
              Blocks none;
              VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(write_rbf("x.bin", mixed.bytes), "braskel", 1, none, hash,
                                                           true, true);
            }),
            "extension_index");
}

TEST_F(Analyzer, SectionWalkRefusals) {
  const auto one = bitstream_builder::build("section IO\naction");
  const size_t size = one.bytes.size();
  auto past = [size](size_t declared) {
    return "Section IO at block #0 declares " + std::to_string(declared) + " bytes, but " + std::to_string(size) +
           " bytes of the bitstream remain from there (its size is " + std::to_string(size) +
           " bytes): the bitstream is cut short or the section size is wrong";
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"trailing junk", [](Bytes& b) { b.insert(b.end(), 4096, 0x11); },
       "magic_num == 0x62294895 || magic_num == 0x97566593"},
      {"section named CMF", [](Bytes& b) { std::memcpy(&b[12], "CMF", 4); },
       "gen_strcmp(section_type.c_str(), \"CMF\") != 0"},
      {"unknown section name", [](Bytes& b) { std::memcpy(&b[12], "XYZ", 4); },
       "ZUL_COMMON::compare_strings(name, { \"CMF\", \"IO\", \"CORE\", \"PR\", \"TEST\", \"HPIO\", \"HPS\", \"ASIC\", "
       "\"CERT\", \"DCIO\", \"FBRC\", \"DPB\" })"},
      // A size that runs past the data is refused before anything is read
      // there, with the sizes that disagree.
      {"size past the data", [](Bytes& b) { bytes::store_u32(&b[8], 0x7FFFF000); }, past(0x7FFFF000)},
      {"size one block too long", [](Bytes& b) { bytes::store_u32(&b[8], static_cast<uint32_t>(b.size() + 4096)); },
       past(size + 4096)},
      {"size zero", [](Bytes& b) { bytes::store_u32(&b[8], 0); }, past(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = one.bytes;
    c.change(bytes);
    EXPECT_EQ(analyze(bytes, "braskel"), c.expected);
  }
  const auto cmf_type_4 = bitstream_builder::build("cmf type=4\nsection IO\naction");
  EXPECT_EQ(analyze(cmf_type_4.bytes, "braskel"), "Unknown CMF type 4");
  EXPECT_EQ(analyze(one.bytes, "other"), "VELMAR_COMMON_DEV::supported_family_base_flow(m_family, \"braskel\")");
  EXPECT_EQ(internal_error_of([&] { velmar_analyzer_access::repair_from_memory(one.bytes, "braskel"); }), "!m_repair");
}

TEST_F(Analyzer, SectionNamesAreKnownInAnyCase) {
  // The list of section names ignores case; only "CMF" and "CERT" choose a
  // walk of their own, and they must be written exactly.
  struct Case {
    const char* name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"core", ""},
      {"Io", ""},
      {"cmf", ""},   // not exactly "CMF": a main section like any other
      {"cert", ""},  // not exactly "CERT": likewise
      {"CERT", "size == (2 * _4K_SIZE_) && data != NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = bitstream_builder::build("section CORE\naction");
    std::memset(&built.bytes[12], 0, 4);
    std::memcpy(&built.bytes[12], c.name, std::strlen(c.name));
    reseal(built.bytes, 0, built.blocks.size());
    Blocks blocks;
    EXPECT_EQ(analyze(built.bytes, "braskel", &blocks), c.expected);
    if (c.expected.empty()) {
      EXPECT_EQ(blocks.size(), built.blocks.size());
    }
  }
}

TEST_F(Analyzer, AFailedQuietAnalysisGivesTheStandAloneFlagBack) {
  // The analysis runs quiet (stand-alone printing off) and fails half-way,
  // after the first section's blocks were taken.
  Bytes bytes = bitstream_builder::build("section IO\naction\nsection CORE\naction").bytes;
  bytes.insert(bytes.end(), 4096, 0x22);
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_memory_track(false);
  EXPECT_EQ(analyze(bytes, "braskel"), "magic_num == 0x62294895 || magic_num == 0x97566593");
  EXPECT_TRUE(VELMAR_SETTING_MGR::is_standalone_exe());
  VELMAR_SETTING_MGR::set_standalone_exe(false);
}

TEST_F(Analyzer, SectionSizeOverrideChangesOnlyThatKindOfSection) {
  // The CORE descriptor (of four blocks) claims a block more than it has.
  auto built = bitstream_builder::build("section CORE\naction\nsection IO\naction");
  bytes::store_u32(&built.bytes[8], 5 * 4096);
  reseal(built.bytes, 0, 4);
  EXPECT_NE(analyze(built.bytes, "braskel"), "");
  cfg_set_value("CORE_SECTION_SIZE_OVERWRITE", "16384");
  EXPECT_EQ(analyze(built.bytes, "braskel"), "");
  // The IO section keeps its own size: a bitstream of IO sections only is untouched.
  const auto io = bitstream_builder::build("section IO\naction 2");
  EXPECT_EQ(analyze(io.bytes, "braskel"), "");
}

TEST_F(Analyzer, DescriptorFormatsMustSuitTheFamilyAndAgree) {
  struct Case {
    std::string description;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"family herondale\ncmf format=0x30\nsection IO format=3\naction\nsection CORE format=3\naction", ""},
      {"family herondale\ncmf format=0x30\nsection IO format=3\naction\nsection CORE format=2\naction",
       "Inconsistent descriptor format, was HD6-REVB but found HD6-REVA"},
      {"cmf format=0x40\nsection IO\naction", "Family braskel has invalid CMF version of 0x00000040 (CP)"},
      {"cmf format=0x50\nsection IO\naction", "Descriptor format 0x00000050 is not supported"},
      {"section IO format=5\naction", "Descriptor format 0x05 is not supported"},
      {"section IO format=2\naction", "Family braskel has invalid CMF version of 0x02 (HD6-REVA)"},
      {"family cinderpeak\nsection IO format=1\naction", "Family cinderpeak has invalid CMF version of 0x01 (BK-SDM-Full)"},
      {"section IO sha=384\naction\nsection CORE\naction", "m_hash == ZUL_COMMON_XML_ENUM_SHA_256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(analyze(bitstream_builder::build(c.description).bytes, family_of(c.description)), c.expected);
  }
}

TEST_F(Analyzer, MainDescriptorRoutesSectionHashKeyedHashAndCrc) {
  auto built = bitstream_builder::build("section IO\naction 2");
  const Bytes clean = built.bytes;
  Bytes routes_a = clean;
  bytes::store_u32(&routes_a[188], 0x0000000A);
  reseal(routes_a, 0, 5);
  const std::vector<uint32_t> expected = {2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(velmar_analyzer_access::routes(clean, routes_a, "braskel"), expected);
  Bytes routes_9 = clean;
  bytes::store_u32(&routes_9[188], 0x00000009);
  reseal(routes_9, 0, 5);
  EXPECT_EQ(analyze(routes_9, "braskel"),
            "Routing retrieve from main descriptor must start with routing CPU (2), but found 1");

  // Unstamped descriptors and sections without a section hash pass.
  EXPECT_EQ(analyze(bitstream_builder::build("section IO keyedhash=no sectionhash=no\naction 2").bytes, "braskel"), "");

  Bytes data_changed = clean;
  data_changed[3 * 4096 + 100] ^= 1;
  EXPECT_EQ(analyze(data_changed, "braskel").rfind("Section hash mismatch, expect 0x", 0), 0u);

  // Below 2992 the keyed hash is checked before the CRC.
  Bytes flipped = clean;
  flipped[500] ^= 0x10;
  EXPECT_EQ(analyze(flipped, "braskel"), "Main Descriptor is corrupted");
  Bytes unstamped = bitstream_builder::build("section IO keyedhash=no\naction").bytes;
  unstamped[500] ^= 0x10;
  EXPECT_EQ(analyze(unstamped, "braskel").rfind("Main Descriptor CRC mismatch, expect 0x", 0), 0u);

  // Repair mode only warns about both, and repairs the signature descriptor's digest.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_unit_test(true);
  capture().clear();
  Blocks repaired;
  ASSERT_EQ(internal_error_of([&] { repaired = velmar_analyzer_access::repair_file(write_rbf("f.rbf", flipped), "braskel"); }),
            "");
  const auto warnings = capture().texts(5);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Detect Keyed Hash mismatched at main descriptor"), warnings.end());
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Detect CRC mismatched at main descriptor"), warnings.end());
}

// Rewrites the hash block at `at` with its digests and routes changed by `edit`.
void rewrite_hash_block(Bytes& bytes, size_t at, bool sha384,
                        const std::function<void(std::vector<Bytes>&, std::vector<uint32_t>&)>& edit) {
  const uint32_t digest = sha384 ? 48 : 32;
  uint8_t* block = &bytes[at];
  const uint32_t count = bytes::load_u32(block + 8);
  const uint32_t route_count = bytes::load_u32(block + 12);
  std::vector<Bytes> digests;
  for (uint32_t k = 0; k < count; ++k) digests.emplace_back(block + 16 + k * digest, block + 16 + (k + 1) * digest);
  std::vector<uint32_t> routes;
  for (uint32_t r = 0; r < route_count; ++r) {
    routes.push_back((bytes::load_u32(block + 16 + count * digest + (r / 16) * 4) >> (2 * (r % 16))) & 3);
  }
  edit(digests, routes);
  std::memset(block, 0, 4096);
  const uint32_t size = 16 + static_cast<uint32_t>(digests.size()) * digest + ((routes.size() + 15) / 16) * 4;
  bytes::store_u32(block, 1);
  bytes::store_u32(block + 4, size);
  bytes::store_u32(block + 8, static_cast<uint32_t>(digests.size()));
  bytes::store_u32(block + 12, static_cast<uint32_t>(routes.size()));
  for (size_t k = 0; k < digests.size(); ++k) std::memcpy(block + 16 + k * digest, digests[k].data(), digest);
  for (size_t r = 0; r < routes.size(); ++r) {
    uint8_t* word = block + 16 + digests.size() * digest + (r / 16) * 4;
    bytes::store_u32(word, bytes::load_u32(word) | routes[r] << (2 * (r % 16)));
  }
}

TEST_F(Analyzer, HashChainErrors) {
  // Digest counts past what one block holds.
  for (bool sha384 : {false, true}) {
    auto built = bitstream_builder::build(sha384 ? "section IO sha=384\naction" : "section IO\naction");
    rewrite_hash_block(built.bytes, 2 * 4096, sha384, [&](std::vector<Bytes>& digests, std::vector<uint32_t>&) {
      digests.resize(sha384 ? 85 : 127, digests[0]);
    });
    // The oversized block overruns its own 4 KB only in its size word, which is checked after the count.
    reseal(built.bytes, 0, 4, sha384);
    EXPECT_EQ(analyze(built.bytes, "braskel"), sha384 ? "hash_count <= 84" : "hash_count <= 126");
  }

  auto extra = bitstream_builder::build("section IO\naction 2");
  rewrite_hash_block(extra.bytes, 2 * 4096, false,
                     [](std::vector<Bytes>& digests, std::vector<uint32_t>&) { digests.push_back(Bytes(32, 0xAB)); });
  reseal(extra.bytes, 0, 5);
  EXPECT_EQ(analyze(extra.bytes, "braskel"), "Left 1 hash block");

  // The key data block's route (third of the descriptor's list) made CPU.
  auto keys = bitstream_builder::build("section IO\nkeys");
  const uint32_t word = bytes::load_u32(&keys.bytes[188]);
  bytes::store_u32(&keys.bytes[188], (word & ~(3u << 4)) | (2u << 4));
  reseal(keys.bytes, 0, 5);
  EXPECT_EQ(analyze(keys.bytes, "braskel"), "Unexpected routing for key data: 2");

  // A data block changed after sealing, with no section hash to catch it first.
  auto data = bitstream_builder::build("section IO sectionhash=no\naction\nconfig dc0 2");
  data.bytes[4 * 4096 + 7] ^= 0x40;
  EXPECT_EQ(analyze(data.bytes, "braskel").rfind("verify_hash() sha256 mismatch ", 0), 0u);
}

// The section hash and the block digests are computed before the walk, on
// as many threads as the caller gives (0: one per processor): every thread
// count must hand out the same blocks and end in the same text, the first
// defect in walk order, with the digest it recalculated. The sections span
// many shares of blocks, so a digest filed under the wrong block shows.
// Both digest kinds: on one thread, SHA-256 digests are computed on the
// section hash's own pass, and digests of either kind go several blocks at a
// time.
TEST_F(Analyzer, EveryThreadCountWalksAlike) {
  for (const int sha : {384, 256}) {
    SCOPED_TRACE(sha);
    every_thread_count_walks_alike(sha);
  }
}

void Analyzer::every_thread_count_walks_alike(int sha) {
  const std::string kind = "sha=" + std::to_string(sha);
  const std::string digest_mismatch = "verify_hash() sha" + std::to_string(sha) + " mismatch ";
  const auto built = bitstream_builder::build("section CORE " + kind + "\naction 130\nconfig dc0 200\n" +
                                              "section IO " + kind + " sectionhash=no\naction 20\nconfig dc1 40\n" +
                                              "section HPS " + kind + " sectionhash=no\nhps 60");
  // The n-th block of a type from the start, and the first block of a section.
  auto nth = [&](uint32_t type, size_t n) {
    for (const auto& place : built.blocks) {
      if (place.type == type && n-- == 0) return size_t(place.offset);
    }
    ADD_FAILURE() << "no block " << n << " of type " << type;
    return size_t(0);
  };
  const size_t core_data = nth(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 150);
  const size_t io_data = nth(VELMAR_DC1_BISTREAM_CONFIG_DATA_BLOCK, 33);
  const size_t hps_last = nth(VELMAR_DC0_BISTREAM_HPS_DATA_BLOCK, 59);
  const size_t io_descriptor = nth(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 1);
  auto changed = [&](std::initializer_list<size_t> at) {
    Bytes bytes = built.bytes;
    for (size_t byte : at) bytes[byte] ^= 0x20;
    return bytes;
  };
  struct walk_case {
    const char* name;
    Bytes bytes;
    std::string error;  // how the text starts
  };
  const std::vector<walk_case> cases = {
      {"clean", built.bytes, ""},
      // Caught by the section hash, before the digest and the descriptor's CRC.
      {"CORE data and descriptor", changed({core_data + 9, 3000}), "Section hash mismatch, expect 0x"},
      {"IO data", changed({io_data + 4000}), digest_mismatch},
      {"IO data and a later HPS block", changed({io_data + 1, hps_last + 2}), digest_mismatch},
      {"last HPS block", changed({hps_last + 4095}), digest_mismatch},
      // The descriptor is checked before any digest of its section.
      {"IO descriptor CRC and data", changed({io_descriptor + 4091, io_data}), "Main Descriptor CRC mismatch"},
  };
  for (const auto& [name, bytes, expected] : cases) {
    SCOPED_TRACE(name);
    std::string first_error;
    Blocks first_blocks;
    for (uint32_t threads : {1u, 2u, 8u, 0u}) {
      SCOPED_TRACE(threads);
      Blocks blocks;
      VELMAR_BITSTREAM_INFO info;
      ZUL_COMMON_XML_ENUM hash{};
      const std::string error = internal_error_of([&] {
        VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), static_cast<uint32_t>(bytes.size()), "braskel",
                                                     threads, blocks, info, hash, true, true);
      });
      if (threads == 1) {
        first_error = error;
        first_blocks = blocks;
        EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
        EXPECT_EQ(error.empty(), expected.empty()) << error;
        continue;
      }
      EXPECT_EQ(error, first_error);
      ASSERT_EQ(blocks.size(), first_blocks.size());
      for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].type, first_blocks[i].type);
        EXPECT_EQ(std::memcmp(blocks[i].data, first_blocks[i].data, blocks[i].size), 0);
      }
    }
    EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(bytes.data(), bytes.size()), first_error);
  }
}

TEST_F(Analyzer, RepairRebuildsTheChainOfAChangedActionBlock) {
  auto built = bitstream_builder::build("section IO sectionhash=no\naction 3\nconfig dc0 2\nsection CORE sectionhash=no\naction");
  const size_t action = 3 * 4096;  // the first action block, behind the first hash block
  ASSERT_EQ(built.blocks[3].type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  built.bytes[action + 12] ^= 0x01;  // the comment action's text
  EXPECT_EQ(analyze(built.bytes, "braskel").rfind("verify_hash() sha256 mismatch", 0), 0u);

  VELMAR_SETTING_MGR::set_standalone_exe(true);
  VELMAR_SETTING_MGR::set_unit_test(true);
  capture().clear();
  Blocks repaired;
  ASSERT_EQ(internal_error_of([&] { repaired = velmar_analyzer_access::repair_file(write_rbf("r.rbf", built.bytes), "braskel"); }),
            "");
  const auto warnings = capture().texts(5);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Repair the hash block"), warnings.end());
  Bytes rebuilt;
  for (const auto& block : repaired) rebuilt.insert(rebuilt.end(), block.data, block.data + block.size);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(analyze(rebuilt, "braskel"), "");

  // A changed hash block or firmware data block is not repairable.
  auto hash_changed = bitstream_builder::build("section IO sectionhash=no\naction 3");
  hash_changed.bytes[2 * 4096 + 20] ^= 0x01;
  EXPECT_NE(internal_error_of([&] { velmar_analyzer_access::repair_file(write_rbf("h.rbf", hash_changed.bytes), "braskel"); }),
            "");
  auto firmware_changed = bitstream_builder::build("section IO sectionhash=no\naction\nfixed 2 dc0");
  firmware_changed.bytes[5 * 4096 + 20] ^= 0x01;
  ASSERT_EQ(firmware_changed.blocks[5].type, VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK);
  EXPECT_EQ(internal_error_of([&] {
              velmar_analyzer_access::repair_file(write_rbf("w.rbf", firmware_changed.bytes), "braskel");
            }).rfind("verify_hash() sha256 mismatch", 0),
            0u);
}

TEST_F(Analyzer, SignatureDescriptors) {
  EXPECT_EQ(velmar_analyzer_access::chains(bitstream_builder::build("section IO").bytes, "braskel"), 0u);
  EXPECT_EQ(velmar_analyzer_access::chains(bitstream_builder::build("family herondale\nsection IO format=2").bytes,
                                           "herondale"),
            0u);
  EXPECT_EQ(velmar_analyzer_access::chains(bitstream_builder::build("section IO chains=3").bytes, "braskel"), 3u);

  // Engineering certificates carry the root key's fuse words (8 for the single-root P-256 key, 12 for multi-root).
  EXPECT_EQ(velmar_analyzer_access::chains(bitstream_builder::build("section IO chains=1 roothash=yes").bytes,
                                           "braskel", true),
            1u);
  EXPECT_EQ(velmar_analyzer_access::chains(
                bitstream_builder::build("family herondale\nsection IO format=2 chains=2 roothash=yes").bytes,
                "herondale", true),
            2u);
  EXPECT_EQ(internal_error_of([] {
              velmar_analyzer_access::chains(
                  bitstream_builder::build("family herondale\nsection IO format=2 chains=1 roothash=wrong").bytes,
                  "herondale", true);
            }),
            "Engineering Root Key Hash mismatch.");

  EXPECT_EQ(analyze(bitstream_builder::build("family herondale\nsection IO format=2 chains=1 root=single").bytes,
                    "herondale"),
            "Family herondale should have multi-Root ZKY");
  EXPECT_EQ(analyze(bitstream_builder::build("section IO chains=1 root=multi").bytes, "braskel"),
            "Family braskel should not have multi-Root ZKY");

  // Two chains sharing one byte: the second starts on the first one's last byte.
  auto two = bitstream_builder::build("section IO chains=2");
  uint8_t* sig = &two.bytes[4096];
  const uint32_t first = bytes::load_u32(sig + 0x44), second = bytes::load_u32(sig + 0x4C);
  const Bytes chain2(sig + second, sig + second + (second - first));
  std::memcpy(sig + second - 1, chain2.data(), chain2.size());
  bytes::store_u32(sig + 0x44, second - 1);  // slot 0 now holds the intact, moved chain
  bytes::store_u32(sig + 0x4C, first);
  VELMAR_COMMON::update_signature_block(&two.bytes[0], sig, 0, {});
  EXPECT_EQ(analyze(two.bytes, "braskel"), "tracking[j]");

  auto crc = bitstream_builder::build("section IO");
  crc.bytes[4096 + 3000] ^= 1;
  EXPECT_EQ(analyze(crc.bytes, "braskel").rfind("Signature Block CRC mismatch, expect 0x", 0), 0u);

  auto odd_slot = bitstream_builder::build("section IO");
  bytes::store_u32(&odd_slot.bytes[4096 + 0x40], 2);
  VELMAR_COMMON::update_signature_block(&odd_slot.bytes[0], &odd_slot.bytes[4096], 0, {});
  EXPECT_EQ(analyze(odd_slot.bytes, "braskel"), "entries == 0 && offset == 0");
}

TEST_F(Analyzer, PermissionTexts) {
  EXPECT_EQ(velmar_analyzer_access::permission(0), "None");
  EXPECT_EQ(velmar_analyzer_access::permission(0x3), "SIGN_CODE, SIGN_CORE");
  EXPECT_EQ(velmar_analyzer_access::permission(0xFFFFFFFF), "Full");
  EXPECT_EQ(velmar_analyzer_access::permission(0x00410020), "SIGN_CERT, SIGN_ROMEXT");
}

TEST_F(Analyzer, SignatureEntryHeaders) {
  struct Case {
    std::vector<uint32_t> words;
    bool root, final_entry;
    std::string expected;
    uint32_t at = 0;  // the entry's offset in the 4 KB block
  };
  const std::vector<Case> cases = {
      {{0x65495853, 0x20, 8, 0, 0, 0, 0x71050792, 0}, false, true, "signature_length > 0 && sha_length == 0"},
      {{0x15364367, 0x58, 0, 0x40, 0, 0}, false, true, ""},
      {{0x89259036, 0x20, 8, 0, 0, 6}, true, false, "reserve >= 0 && reserve <= 5"},
      {{0x92540917, 0x1C, 4, 0, 0, 0}, false, false, "Invalid signature entry length 28 (offset 0)"},
      {{0x92540917, 0x20, 4, 4, 0, 0}, false, false, ""},
      // The chain area ends at 0xF00: an entry may end there, not one byte later.
      {{0x92540917, 0x20, 4, 4, 0, 0}, false, false, "", 0xEE0},
      {{0x92540917, 0x20, 4, 4, 0, 0}, false, false, "(offset + length) <= 0xF00", 0xEE1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    Bytes data(4096, 0);
    for (size_t i = 0; i < c.words.size(); ++i) bytes::store_u32(&data[c.at + 4 * i], c.words[i]);
    std::vector<uint8_t> tracking(data.size() / 8, 1);
    uint32_t offset = c.at, length = 0, data_length = 0, signature_length = 0, sha_length = 0;
    bool multi_root = false;
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_BITSTREAM_ANALYZER::get_signature_entry_info(data.data(), static_cast<uint32_t>(data.size()),
                                                                    offset, length, data_length, signature_length,
                                                                    sha_length, tracking.data(), c.root,
                                                                    c.final_entry, multi_root);
              }),
              c.expected);
    if (c.expected.empty()) {
      EXPECT_EQ(offset, c.at + 0x18u);
      // The entry's units are used now: a second look at them fails.
      offset = c.at;
      EXPECT_EQ(internal_error_of([&] {
                  VELMAR_BITSTREAM_ANALYZER::get_signature_entry_info(data.data(), static_cast<uint32_t>(data.size()),
                                                                      offset, length, data_length, signature_length,
                                                                      sha_length, tracking.data(), c.root,
                                                                      c.final_entry, multi_root);
                }),
                "tracking[k/8]");
    }
  }
}

TEST_F(Analyzer, BlockOrder) {
  uint8_t* cmf_data = nullptr;
  auto block = [&](uint32_t type, uint32_t size) {
    return VELMAR_BITSTREAM_BLOCK(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), size, cmf_data, false, "");
  };
  const Blocks cmf_section = {block(0x20000, 3 * 4096), block(0x20001, 4096), block(0x20002, 4096),
                              block(0x2010C, 4096)};
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_sequence(cmf_section), 3);
  EXPECT_EQ(VELMAR_BITSTREAM_ANALYZER::check_bitstream_sequence({block(0x20010, 2 * 4096)}), 8);
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_ANALYZER::check_bitstream_sequence({block(0x20002, 4096), block(0x20001, 4096)});
            }),
            "is_section_main_descriptor && !is_section_signature_descriptor");
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_ANALYZER::check_bitstream_sequence(
                  {block(0x20001, 4096), block(0x20002, 4096), block(0x20000, 3 * 4096)});
            }),
            "(bitstream_sequence & 2) == 0");
}

// Any one bit flipped in a descriptor, signature descriptor, hash, action or
// data block makes the analysis fail: every bit of the descriptors and hash
// blocks (a CMF section's first 8 KB, its descriptor with checksums and
// digest and its signature descriptor, included; its body is the firmware's
// own and is left out), and a seeded sample of 2,500 other positions per
// bitstream (12,500 over the five) hitting every block. The integrity
// verdict of a file with a flipped bit in a CMF's first 8 KB is not empty
// either (one bit per byte, the bit turning with the byte). One bitstream per case, so that the
// cases run side by side. Under the sanitizers, which make each analysis
// many times slower, the descriptors and hash blocks get one flipped bit per
// byte (the bit turning with the byte) instead of all eight.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kDescriptorBitStride = 9;
#else
constexpr size_t kDescriptorBitStride = 1;
#endif
class EveryFlippedBit : public Analyzer, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryFlippedBit, IsFound) {
  const auto built = bitstream_builder::build(GetParam());
  ASSERT_EQ(analyze(built.bytes, "braskel"), "");
  Bytes bytes = built.bytes;
  auto fails = [&](size_t bit) {
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    Blocks blocks;
    VELMAR_BITSTREAM_INFO info;
    ZUL_COMMON_XML_ENUM hash{};
    bool failed = false;
    try {
      VELMAR_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), static_cast<uint32_t>(bytes.size()), "braskel", 1,
                                                   blocks, info, hash, true, true);
    } catch (const std::exception&) {
      failed = true;
    }
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    return failed;
  };
  auto verdict_is_given = [&](size_t bit) {
    Bytes flipped = bytes;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    const std::string path = write_rbf("flipped.rbf", flipped);
    return !VELMAR_BITSTREAM_ANALYZER::check_bitstream_integrity(path, 0).empty();
  };
  std::vector<bitstream_builder::block_place> others;
  for (const auto& place : built.blocks) {
    if (place.type == VELMAR_CPU_BISTREAM_CMF_BLOCK) {
      for (size_t b = size_t(place.offset) * 8; b < (size_t(place.offset) + 2 * 4096) * 8; b += kDescriptorBitStride) {
        ASSERT_TRUE(fails(b)) << "CMF bit " << b;
      }
      for (size_t byte = place.offset; byte < size_t(place.offset) + 2 * 4096; byte += kDescriptorBitStride) {
        ASSERT_TRUE(verdict_is_given(byte * 8 + byte % 8)) << "CMF byte " << byte;
      }
      continue;
    }
    const bool every_bit = place.type == VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK ||
                           place.type == VELMAR_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK ||
                           place.type == VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
                           place.type == VELMAR_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
    if (!every_bit) {
      others.push_back(place);
      continue;
    }
    for (size_t b = size_t(place.offset) * 8; b < (size_t(place.offset) + place.size) * 8;
         b += kDescriptorBitStride) {
      ASSERT_TRUE(fails(b)) << "bit " << b;
    }
  }
  ASSERT_FALSE(others.empty());
  std::mt19937 random(20261213);
  for (size_t k = 0; k < 2500; ++k) {
    const auto& place = others[k % others.size()];
    const size_t b = size_t(place.offset) * 8 + random() % (size_t(place.size) * 8);
    ASSERT_TRUE(fails(b)) << "bit " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bitstreams, EveryFlippedBit,
    ::testing::Values("section IO chains=1\naction\nfixed 2 dc0\nconfig dc1 2",
                      "section CORE\nsetup dc0 1\nhps 1\nkeys\nchallenge\nsection IO\naction",
                      "section IO sha=384 routes=none\naction\nconfig dc0 2\nupgrade 1\nfixed 1 cpu",
                      "section CORE sha=384\nsetup dc1 1\nsection HPS sha=384 chains=1\nhps 2",
                      "cmf\nsection IO\naction 2"));

}  // namespace
