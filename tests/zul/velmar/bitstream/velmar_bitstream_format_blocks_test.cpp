// Block records, the RBF writer, the AES walk over action blocks, and the
// packing of action pieces and firmware images into 4 KB blocks.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "awkward_files_test_support.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "velmar_test_support.h"

namespace {

using velmar_test::internal_error_of;
using Blocks = std::vector<VELMAR_BITSTREAM_BLOCK>;
using Bytes = std::vector<uint8_t>;

// Action codes of the ACTION category.
constexpr uint32_t KEYS = 2, COMMENT = 15, UPGRADE = 16, FIXED = 17, SETUP_DECOMP = 21, SECTOR_GROUP = 23,
                   KEY_CHALLENGE = 32, IF = 37, HPS_DOWNLOAD = 43, VERIFY_HASH = 48;

// An action of `size` bytes: code, size, then the given words at their
// offsets; a comment's text is a filler pattern, other payloads are zero.
Bytes action(uint32_t code, uint32_t size, std::vector<std::pair<uint32_t, uint32_t>> words = {}) {
  // The buffer is never shorter than 8 bytes, because the code and size words are always written.
  // A size below 8, such as 6, still gets an 8-byte buffer, so the walk sees the size word as it
  // stands.
  Bytes b(std::max<uint32_t>(size, 8));  // a header at least, even for a broken size
  // Only a COMMENT gets the 0xA0-based pattern; every other code keeps a zero payload. Two
  // comments of the same size are therefore equal unless a word is set, which is why several tests
  // set a word at offset 8 to tell pieces apart.
  for (uint32_t i = 8; i < size && code == COMMENT; ++i) b[i] = static_cast<uint8_t>(0xA0 + (i % 37));
  put_dword(b.data(), code);
  put_dword(b.data() + 4, size);
  // The words go in after the code and size. A word at offset 4 therefore overrides the size, as
  // the firmware refusals do with {4, 24} on a 28-byte buffer.
  for (auto [offset, value] : words) put_dword(b.data() + offset, value);
  return b;
}

// Concatenates the parts in the order given, with nothing between them.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Zero-fills up to the given size. A longer input is cut short instead: padded(action(COMMENT,
// 8000), 64) keeps 64 bytes whose size word still says 8000.
Bytes padded(Bytes b, size_t size = 4096) {
  b.resize(size, 0);
  return b;
}

// Returns 32 bytes for SHA-256 or 48 for SHA-384. A digest failure is recorded as a test failure,
// but the buffer is still returned.
Bytes sha(const uint8_t* data, size_t size, bool sha384 = false) {
  Bytes out(sha384 ? 48 : 32);
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &n, sha384 ? EVP_sha384() : EVP_sha256(), nullptr), 1);
  return out;
}

// Copies exactly size bytes from the block's data pointer, so two blocks compare by content, not
// by address.
Bytes bytes_of(const VELMAR_BITSTREAM_BLOCK& b) { return Bytes(b.data, b.data + b.size); }

class BitstreamFormatTest : public velmar_test::VelmarTest {
 protected:
  // Memory tracking is on for every test, so get_mem_ptr_count reports how many tracked buffers
  // the blocks still hold.
  void SetUp() override {
    VelmarTest::SetUp();
    VELMAR_SETTING_MGR::set_memory_track(true);
  }
  // A block holding a tracked copy of the bytes.
  static VELMAR_BITSTREAM_BLOCK block(VELMAR_BISTREAM_BLOCK_TYPE type, const Bytes& bytes) {
    // The (type, pointer, size) form makes its own tracked copy of the bytes. The caller's vector
    // can therefore be a temporary.
    return VELMAR_BITSTREAM_BLOCK(type, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Wraps the bytes as a hashable action block, the type that the AES walk and the packer take as
  // action pieces.
  static VELMAR_BITSTREAM_BLOCK piece(const Bytes& bytes) { return block(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, bytes); }
  // A full 4096-byte block of one fill byte. Its contents are only ever compared by pointer or
  // digest.
  static VELMAR_BITSTREAM_BLOCK data_block(VELMAR_BISTREAM_BLOCK_TYPE type, uint8_t fill) {
    return block(type, Bytes(4096, fill));
  }
};

// ---------------------------------------------------------------------------
// Block record.

TEST_F(BitstreamFormatTest, TypeWordGivesDataTypeRoutingAndHashable) {
  struct Case {
    uint32_t type, data_type;
    FBGEN_BK_BLOCK_ROUTING routing;
    bool hashable;
  };
  // The cases pair the type word with its fields. The low byte gives the data type, the 0x100 bit
  // gives hashable, and the bits from 16 up give the routing. For example, 0x0002010C yields 12,
  // TYPE1 and hashable, while 0x0002000B shares the routing but lacks the 0x100 bit, so it is not
  // hashable.
  const Case cases[] = {
      {0x0002010C, 12, FBGEN_BLOCK_ROUTING_TYPE1, true},   {0x00000004, 4, FBGEN_BLOCK_ROUTING_FIFO0, false},
      {0x0001010D, 13, FBGEN_BLOCK_ROUTING_FIFO1, true},   {0x00030108, 8, FBGEN_BLOCK_ROUTING_TYPE2, true},
      {0x0002000B, 11, FBGEN_BLOCK_ROUTING_TYPE1, false},  {0x0002010B, 11, FBGEN_BLOCK_ROUTING_TYPE1, true},
      {0x00020010, 16, FBGEN_BLOCK_ROUTING_TYPE1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The five-argument form takes type, size, data, pause point and name. It is accepted here
    // with a null data pointer because only the type word is under test.
    VELMAR_BITSTREAM_BLOCK b(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(c.type), 4096, nullptr, false, "");
    EXPECT_EQ(b.data_type, c.data_type);
    EXPECT_EQ(b.routing, c.routing);
    EXPECT_EQ(b.hashable, c.hashable);
    EXPECT_EQ(b.hash_data, nullptr);
    EXPECT_FALSE(b.sha384);
  }
  // Each refusal is matched against the text of the failing check. Data type 0x10 is accepted
  // above, but 0x11 is refused, and routing field 4 has no known routing.
  const std::pair<uint32_t, const char*> refused[] = {
      {0xFFFFFFFF, "type != VELMAR_INVALID_BITSTREAM_BLOCK"},
      {0x00020011, "data_type != VELMAR_BITSTREAM_INVALID_DATA"},
      {0x00040000, "routing != FBGEN_BLOCK_ROUTING_UNKNOWN"},
  };
  for (auto [type, text] : refused) {
    // internal_error_of runs the lambda and yields the message of the internal error it raises. A
    // refusal is therefore checked by its exact text.
    EXPECT_EQ(internal_error_of([&] {
                VELMAR_BITSTREAM_BLOCK b(static_cast<VELMAR_BISTREAM_BLOCK_TYPE>(type), 0, nullptr, false, "");
              }),
              text);
  }
}

TEST_F(BitstreamFormatTest, CopiesShareDataAndRetypeIndependently) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  VELMAR_BITSTREAM_BLOCK original(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 8, bytes, true, "name");
  // A plain copy keeps the data pointer, name and pause point. set_type then recomputes hashable
  // on the copy alone.
  VELMAR_BITSTREAM_BLOCK copy = original;
  copy.set_type(VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK);
  EXPECT_EQ(original.type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_TRUE(original.hashable);
  EXPECT_FALSE(copy.hashable);
  // Equal pointers show that the copy shares the stack array rather than duplicating it.
  EXPECT_EQ(copy.data, original.data);
  EXPECT_EQ(copy.name, "name");
  EXPECT_TRUE(copy.pause_point);

  // The copying form owns a tracked copy of the bytes.
  VELMAR_BITSTREAM_BLOCK owned(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, bytes, 8);
  EXPECT_NE(owned.data, bytes);
  EXPECT_EQ(0, std::memcmp(owned.data, bytes, 8));
  // Only the owned block counts. The original and its copy point at the stack array, so they add
  // nothing to the tracked total.
  EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), 1u);
  // The copying form refuses a null source even when the size is non-zero.
  EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_BLOCK b(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, nullptr, 8); }),
            "t2 != nullptr && size > 0");
}

// ---------------------------------------------------------------------------
// RBF writer.

TEST_F(BitstreamFormatTest, RbfHoldsTheBlocksBackToBack) {
  // The two blocks are 4096 and 12288 bytes long, so the file written first is 16384 bytes.
  Blocks first = {block(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, Bytes(4096, 0x11)),
                  block(VELMAR_CPU_BISTREAM_CMF_BLOCK, Bytes(12288, 0x22))};
  Blocks second = {block(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, Bytes(4096, 0x33))};
  Blocks none;
  // Separators are normalised and missing folders made.
  const std::string path = temp_dir() + "out\\sub/design.rbf";
  // The path handed over mixes a backslash and slashes. The file is expected at the slash-only
  // spelling, under folders that did not exist before.
  const std::string written = temp_dir() + "out/sub/design.rbf";
  // Reads the whole file as it stands at each call, so every check sees the effect of the writes
  // before it.
  auto contents = [&] {
    std::ifstream in(written, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  // Append false starts the file afresh, and the append that follows adds 4096 bytes, giving 16384
  // + 4096 = 20480.
  VELMAR_BITSTREAM_FORMAT::write_rbf(path, first, false);
  VELMAR_BITSTREAM_FORMAT::write_rbf(path, second, true);
  EXPECT_EQ(contents(), join({Bytes(4096, 0x11), Bytes(12288, 0x22), Bytes(4096, 0x33)}));
  // Appending an empty list leaves the 20480 bytes alone, but creating with an empty list
  // truncates the file to nothing.
  VELMAR_BITSTREAM_FORMAT::write_rbf(path, none, true);
  EXPECT_EQ(contents().size(), 20480u);
  VELMAR_BITSTREAM_FORMAT::write_rbf(path, none, false);
  EXPECT_TRUE(contents().empty());
}

TEST_F(BitstreamFormatTest, RbfFailuresKeepTheFileAsItWasAndNameTheReason) {
  // A failure frees the tracked buffers, so each case gets fresh blocks.
  auto blocks = [] {
    return Blocks{block(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, Bytes(4096, 0x33)),
                  block(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, Bytes(4096, 0x44))};
  };
  const std::string folder = temp_dir() + "a_folder";
  std::filesystem::create_directories(folder);
  // old.rbf holds a short text that every row must leave untouched, whether the target is that
  // file or another.
  const std::string existing = write_file("old.rbf", "the first section");
  const struct {
    const char* name;
    std::string path;
    bool append;
    // The file-size limit in bytes for the process while the row runs. RLIM_INFINITY leaves it
    // unlimited.
    rlim_t limit;
    std::string error;
  } rows[] = {
      {"create over a folder", folder, false, RLIM_INFINITY, "\"" + folder + "\" is a directory"},
      {"append to a folder", folder, true, RLIM_INFINITY, "\"" + folder + "\" is a directory"},
      // A device takes the open but not the bytes: never taken for an RBF.
      {"create on a device", "/dev/full", false, RLIM_INFINITY, "\"/dev/full\" is not a regular file"},
      // A file-size limit (or a full disk) stops the write part way: a new
      // file keeps the old one, an append is cut back to where it started.
      {"create past the limit", existing, false, 6000, "cannot write \"" + existing + "\": File too large"},
      {"append past the limit", existing, true, 6000, "cannot write \"" + existing + "\": File too large"},
  };
  for (const auto& r : rows) {
    Blocks list = blocks();
    std::string error;
    {
      // The limit object is scoped to this block. It is lifted before old.rbf is read back, so the
      // read is never subject to it.
      awkward_files::file_size_limit limit(r.limit);
      // 6000 lies below the 8192 bytes of the two blocks, so the write is cut short part way
      // through.
      error = internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::write_rbf(r.path, list, r.append); });
    }
    EXPECT_EQ(error, r.error) << r.name;
    // Even the folder and device rows check old.rbf, so a failure aimed elsewhere must not touch
    // it either.
    EXPECT_EQ(awkward_files::contents(existing), "the first section") << r.name;
  }
  // Only a_folder and old.rbf may remain in the temporary folder, so no failed write leaves a side
  // file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_dir()), std::filesystem::directory_iterator()), 2);
}

// ---------------------------------------------------------------------------
// AES regions.

// A SECTOR_GROUP_ACTION: block count, AES flag, per channel (threads, user
// templates); AES fields present when the flag is 1.
Bytes sector_group(uint32_t block_count, uint32_t aes, std::pair<uint32_t, uint32_t> dc0, std::pair<uint32_t, uint32_t> dc1) {
  // The 24-byte header holds the code at 0, the size at 4, the block count at 8 and the AES flag
  // at 20. The rest stays zero.
  Bytes a(24, 0);
  put_dword(a.data(), SECTOR_GROUP);
  put_dword(a.data() + 8, block_count);
  put_dword(a.data() + 20, aes);
  for (auto [threads, templates] : {dc0, dc1}) {
    // Each channel part is 12 bytes (threads, templates, a zero word) plus 68 per thread and 24
    // per template. It has 16 bytes more when the flag is set and the channel has templates.
    Bytes part(12 + threads * 68 + templates * 24 + (aes && templates ? 16 : 0), 0x5A);
    put_dword(part.data(), threads);
    put_dword(part.data() + 4, templates);
    put_dword(part.data() + 8, 0);
    a.insert(a.end(), part.begin(), part.end());
  }
  // The bit map takes one 0xFF word per 32 blocks. For 40 blocks that is (40 + 31) / 32 = 2 words,
  // so the action is 24 + 104 + 12 + 8 = 148 bytes.
  a.resize(a.size() + ((block_count + 31) / 32) * 4, 0xFF);
  // The size word is written last, once every part and the map are in.
  put_dword(a.data() + 4, static_cast<uint32_t>(a.size()));
  return a;
}

TEST_F(BitstreamFormatTest, AesWalkFindsGovernedActionsAndTheirReserve) {
  // The values expected in one VELMAR_BITSTREAM_AES_INFO. action_offset is where the governed
  // action starts in the block.
  struct Record {
    uint32_t data_type;
    bool aes;
    uint32_t block_count;
    uint32_t action_offset;
    std::vector<uint32_t> offsets;
    uint32_t code;
  };
  struct Case {
    const char* name;
    Bytes actions;
    // reserve is the result of the walk without growth, and reserve_with_growth the result with
    // it. A plain SETUP_DECOMP or HPS_DOWNLOAD adds 16 to each, and an encrypted one adds 0.
    uint32_t reserve, reserve_with_growth;
    std::vector<Record> records;
  };
  const Bytes sg = sector_group(40, 0, {1, 1}, {0, 0});
  // Offsets mark where each channel's 16-byte AES field sits, just after its templates: 24 + 12 +
  // 68 + 24 = 128 for DC0. A channel without templates gives 0. In the encrypted group, DC1's
  // offset passes DC0's 16 extra bytes and ends after DC1's two threads and three templates.
  const std::vector<Case> cases = {
      {"comment only", action(COMMENT, 16), 0, 0, {}},
      {"setup plain", action(SETUP_DECOMP, 24, {{8, 3}}), 16, 16, {{14, false, 3, 0, {24}, SETUP_DECOMP}}},
      {"setup encrypted", action(SETUP_DECOMP, 40, {{8, 3}, {20, 1}}), 0, 0, {{14, true, 3, 0, {24}, SETUP_DECOMP}}},
      {"hps plain", action(HPS_DOWNLOAD, 40, {{8, 1}, {16, 2}}), 16, 16, {{15, false, 1, 0, {24}, HPS_DOWNLOAD}}},
      {"hps encrypted", action(HPS_DOWNLOAD, 56, {{8, 1}, {16, 2}, {20, 1}}), 0, 0, {{15, true, 1, 0, {24}, HPS_DOWNLOAD}}},
      {"sector group of 148 bytes", sg, 16, 20, {{13, false, 40, 0, {128, 0}, SECTOR_GROUP}}},
      {"sector group encrypted", sector_group(40, 1, {1, 1}, {2, 3}), 0, 0,
       {{13, true, 40, 0, {128, 128 + 16 + 12 + 2 * 68 + 3 * 24}, SECTOR_GROUP}}},
      // The bit map takes (count + 31) / 32 words, and twice the bits once encrypted.
      {"sector group of 1 block", sector_group(1, 0, {1, 1}, {0, 0}), 16, 16, {{13, false, 1, 0, {128, 0}, SECTOR_GROUP}}},
      {"sector group of 32 blocks", sector_group(32, 0, {1, 1}, {0, 0}), 16, 20,
       {{13, false, 32, 0, {128, 0}, SECTOR_GROUP}}},
      {"sector group of 33 blocks", sector_group(33, 0, {1, 1}, {0, 0}), 16, 20,
       {{13, false, 33, 0, {128, 0}, SECTOR_GROUP}}},
      {"sector group of 65 blocks", sector_group(65, 0, {1, 1}, {0, 0}), 16, 24,
       {{13, false, 65, 0, {128, 0}, SECTOR_GROUP}}},
      {"sector group of 65 blocks encrypted", sector_group(65, 1, {1, 1}, {0, 0}), 0, 0,
       {{13, true, 65, 0, {128, 0}, SECTOR_GROUP}}},
      {"in action order", join({action(COMMENT, 12), sg, action(SETUP_DECOMP, 24, {{8, 1}})}), 32, 36,
       {{13, false, 40, 12, {128, 0}, SECTOR_GROUP}, {14, false, 1, 160, {24}, SETUP_DECOMP}}},
  };
  // These checks confirm that the builder produces the sizes the cases rely on, before any case
  // runs.
  ASSERT_EQ(sg.size(), 148u);
  ASSERT_EQ(sector_group(1, 0, {1, 1}, {0, 0}).size(), 144u);
  ASSERT_EQ(sector_group(32, 0, {1, 1}, {0, 0}).size(), 144u);
  ASSERT_EQ(sector_group(33, 0, {1, 1}, {0, 0}).size(), 148u);
  ASSERT_EQ(sector_group(65, 0, {1, 1}, {0, 0}).size(), 152u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs once exact and once zero-padded to 4096. Zero bytes after the last action
    // must therefore read as the end of the actions.
    for (Bytes bytes : {c.actions, padded(c.actions)}) {
      VELMAR_BITSTREAM_BLOCK b = piece(bytes);
      std::vector<VELMAR_BITSTREAM_AES_INFO> info;
      EXPECT_EQ(VELMAR_BITSTREAM_FORMAT::analyze_aes_info(b, false, &info), c.reserve);
      // A null info pointer is accepted, and only the reserve is returned.
      EXPECT_EQ(VELMAR_BITSTREAM_FORMAT::analyze_aes_info(b, true, nullptr), c.reserve_with_growth);
      // One region key per AES field to insert, as the encryption counts them.
      EXPECT_EQ(VELMAR_BITSTREAM_FORMAT::count_missing_aes_fields(info), c.reserve / 16);
      ASSERT_EQ(info.size(), c.records.size());
      for (size_t i = 0; i < info.size(); ++i) {
        EXPECT_EQ(info[i].data_type, c.records[i].data_type);
        EXPECT_EQ(info[i].aes, c.records[i].aes);
        EXPECT_EQ(info[i].block_count, c.records[i].block_count);
        // The pointer refers into the block's own tracked copy, so it is compared against b.data
        // rather than the source bytes.
        EXPECT_EQ(info[i].pointer, b.data + c.records[i].action_offset);
        EXPECT_EQ(info[i].offset, c.records[i].offsets);
        EXPECT_EQ(info[i].action_code, c.records[i].code);
      }
    }
  }
}

TEST_F(BitstreamFormatTest, AesWalkRefusesMalformedActions) {
  // The 12-byte comment is followed by a zero code at 12. The non-zero byte at 100 lies in the
  // tail that must stay zero.
  Bytes tail_after_end = padded(action(COMMENT, 12));
  tail_after_end[100] = 1;
  // The size word claims 152 and the buffer is grown to match. The group's contents still add up
  // to 148, which the walk compares against.
  Bytes sg_short = sector_group(40, 0, {1, 1}, {0, 0});
  put_dword(sg_short.data() + 4, 152);
  sg_short.resize(152, 0);
  // The map of 33 blocks needs a second word.
  Bytes map_short = sector_group(32, 0, {1, 1}, {0, 0});
  // Raising the count from 32 to 33 after the build asks for a second map word that the 144-byte
  // action lacks.
  put_dword(map_short.data() + 8, 33);
  // A stray byte right behind the terminating zero code.
  Bytes tail_after_code = padded(action(COMMENT, 12));
  // Byte 16 comes straight after the four zero bytes at 12 to 15 that end the action list.
  tail_after_code[16] = 1;
  Bytes no_template = sector_group(40, 0, {1, 1}, {0, 0});
  // Offset 24 + 104 is DC1's thread word. Setting it to 1 gives DC1 a thread with no templates,
  // which the walk refuses.
  put_dword(no_template.data() + 24 + 12 + 68 + 24, 1);  // DC1 threads, no templates
  // Among the cases: size 6 is not a multiple of 4; size 8000 runs past a 64-byte block; a
  // SETUP_DECOMP needs 24 bytes without AES and 40 with it; an HPS_DOWNLOAD needs 24 or 40 bytes
  // plus 8 per address, read from offset 16 (24 + 3 * 8 = 48, not 40).
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {tail_after_end, "*temp == 0"},
      {tail_after_code, "*temp == 0"},
      {map_short, "Sector Group action size: expect 148 but found 144"},
      {action(COMMENT, 6), "action_size >= 8 && (action_size % 4) == 0"},
      {padded(action(COMMENT, 8000), 64), "(index + action_size) <= block.size"},
      {action(SETUP_DECOMP, 20), "action_size >= 24"},
      {action(SETUP_DECOMP, 24), "block_count > 0"},
      {action(SETUP_DECOMP, 24, {{8, 1}, {20, 2}}), "aes == 0 || aes == 1"},
      {action(SETUP_DECOMP, 40, {{8, 1}}), "action_size == 24"},
      {action(SETUP_DECOMP, 24, {{8, 1}, {20, 1}}), "action_size == 40"},
      {action(HPS_DOWNLOAD, 40, {{8, 1}, {16, 3}}), "(24 + (address_count * 8)) == action_size"},
      {action(HPS_DOWNLOAD, 40, {{8, 1}, {16, 1}, {20, 1}}), "(40 + (address_count * 8)) == action_size"},
      {sg_short, "Sector Group action size: expect 148 but found 152"},
      {no_template, "(templates + test_templates)"},
      {action(SECTOR_GROUP, 24, {{8, 1}}), "(current_index + 12) < action_size"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    Bytes b = bytes;
    // A broken size word leaves a block that is not a whole number of words: pad it.
    b.resize((b.size() + 3) / 4 * 4, 0);
    VELMAR_BITSTREAM_BLOCK blk = piece(b);
    EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::analyze_aes_info(blk, false, nullptr); }), text);
  }
  // Only hashable action blocks can be walked, so a config data block is refused before any action
  // is read.
  VELMAR_BITSTREAM_BLOCK config = data_block(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0);
  EXPECT_EQ(internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::analyze_aes_info(config, false, nullptr); }),
            "block.type == VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK");
}

TEST_F(BitstreamFormatTest, NextBlockOfARawBitstreamIsClassified) {
  std::vector<const uint8_t*> digests;
  uint32_t firmware = 0, upgrade = 0, keys = 0, challenges = 0;
  std::vector<VELMAR_BITSTREAM_AES_INFO> info;
  auto classify = [&](const Bytes& bytes, uint32_t hash_byte = 32) {
    // The counters and the list are cleared before each call. A FIXED action demands a firmware
    // count of zero on entry, as the last check shows.
    firmware = upgrade = keys = challenges = 0;
    info.clear();
    return VELMAR_BITSTREAM_FORMAT::retrieve_next_block_info(bytes.data(), 4096, digests, hash_byte, firmware, upgrade,
                                                             keys, challenges, info);
  };
  // The FIXED action lists two 48-byte digests from byte 24, with the count word at 12, so it is
  // 24 + 96 bytes long.
  const Bytes fixed = padded(action(FIXED, 24 + 2 * 48, {{12, 2}}));
  // The vector object's own address serves as an entry already in the list. It is never read, only
  // located after the call.
  const uint8_t* held = reinterpret_cast<const uint8_t*>(&fixed);
  digests = {held};
  EXPECT_EQ(classify(fixed, 48), VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  EXPECT_EQ(firmware, 2u);
  // The two table entries, at bytes 24 and 24 + 48 = 72, go in ahead of the entry already present,
  // which ends up last.
  EXPECT_EQ(digests, (std::vector<const uint8_t*>{fixed.data() + 24, fixed.data() + 72, held}));

  // The UPGRADE count is read from the word at offset 8.
  EXPECT_EQ(classify(padded(action(UPGRADE, 12, {{8, 5}}))), VELMAR_CPU_BISTREAM_UPGRADE_ACTION_BLOCK);
  EXPECT_EQ(upgrade, 5u);
  EXPECT_EQ(classify(padded(action(KEYS, 32))), VELMAR_CPU_BISTREAM_KEYS_ACTION_BLOCK);
  EXPECT_EQ(keys, 1u);
  EXPECT_EQ(classify(padded(action(KEY_CHALLENGE, 32))), VELMAR_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK);
  EXPECT_EQ(challenges, 1u);
  // The SETUP_DECOMP starts after the 12-byte comment. Its info points into the caller's bytes,
  // which are not copied.
  const Bytes actions = padded(join({action(COMMENT, 12), action(SETUP_DECOMP, 24, {{8, 2}})}));
  EXPECT_EQ(classify(actions), VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].pointer, actions.data() + 12);

  // Stray bytes behind a KEYS or KEY_CHALLENGE action, from the first byte after it to the last of the block.
  auto stray = [](uint32_t code, size_t at) {
    Bytes b = padded(action(code, 32));
    b[at] = 1;
    return b;
  };
  // A KEYS action must be exactly 32 bytes. A COMMENT of 8192 is cut to 4096 by padding, so its
  // size word exceeds the block. 100 digests of 48 bytes need 4800 bytes from byte 24.
  const std::vector<std::pair<Bytes, std::string>> refused = {
      {stray(KEYS, 4000), "data[size] == 0"},
      {stray(KEYS, 32), "data[size] == 0"},
      {stray(KEYS, 4095), "data[size] == 0"},
      {stray(KEY_CHALLENGE, 32), "data[size] == 0"},
      {padded(action(KEYS, 36)), "size == 32"},
      {padded(action(UPGRADE, 12)), "upgrade_blocks > 0"},
      {padded(action(COMMENT, 8192)), "size <= BLOCK_SIZE"},
      // A digest table that would point past the block.
      {padded(action(FIXED, 24, {{12, 100}})),
       "FIXED_ACTION lists 100 firmware block digests of 48 bytes from byte 24, past the block size of 4096"},
  };
  for (const auto& [bytes, text] : refused) {
    SCOPED_TRACE(text);
    // Every refusal runs with 48-byte digests, which the FIXED message quotes.
    EXPECT_EQ(internal_error_of([&] { classify(bytes, 48); }), text);
  }
  // A firmware count left non-zero makes a FIXED action refused, since one table per call is
  // expected.
  firmware = 1;
  EXPECT_EQ(internal_error_of([&] {
              VELMAR_BITSTREAM_FORMAT::retrieve_next_block_info(fixed.data(), 4096, digests, 32, firmware, upgrade,
                                                                keys, challenges, info);
            }),
            "firmware_blocks == 0");
}

// ---------------------------------------------------------------------------
// Packing of a design section.

TEST_F(BitstreamFormatTest, ActionPiecesPackIntoActionBlocks) {
  const Bytes c1000a = action(COMMENT, 1000), c1000b = action(COMMENT, 1000, {{8, 1}}),
              c1000c = action(COMMENT, 1000, {{8, 2}});
  // A piece whose plain SETUP_DECOMP_ACTION will grow by 16 bytes when encrypted.
  const Bytes reserved = join({action(SETUP_DECOMP, 24, {{8, 1}}), action(COMMENT, 996)});
  const Bytes plain1020 = action(COMMENT, 1020);
  // After three reserved pieces (3060 bytes, 48 reserved), 972 bytes and
  // their 16 reserved fill the block exactly; 976 do not.
  const Bytes fits972 = join({action(SETUP_DECOMP, 24, {{8, 1}}), action(COMMENT, 948)});
  const Bytes over976 = join({action(SETUP_DECOMP, 24, {{8, 1}}), action(COMMENT, 952)});
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    bool no_reserve;
    std::vector<Bytes> expected;
  };
  // Four plain 1020-byte pieces take 4080 of 4096 bytes. Four reserved pieces need 4 * 1036 =
  // 4144, so the fourth moves to a second block unless the reserve is ignored.
  const std::vector<Case> cases = {
      {"three 1000-byte pieces", {c1000a, c1000b, c1000c}, false, {padded(join({c1000a, c1000b, c1000c}))}},
      {"four 1020-byte pieces", {plain1020, plain1020, plain1020, plain1020}, false,
       {padded(join({plain1020, plain1020, plain1020, plain1020}))}},
      {"four 1020-byte pieces keeping room for AES fields", {reserved, reserved, reserved, reserved}, false,
       {padded(join({reserved, reserved, reserved})), padded(reserved)}},
      {"four 1020-byte pieces without reserve", {reserved, reserved, reserved, reserved}, true,
       {padded(join({reserved, reserved, reserved, reserved}))}},
      {"a piece and its reserve exactly fill the open block", {reserved, reserved, reserved, fits972}, false,
       {padded(join({reserved, reserved, reserved, fits972}))}},
      {"four bytes more start a new block", {reserved, reserved, reserved, over976}, false,
       {padded(join({reserved, reserved, reserved})), padded(over976)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the blocks from the previous case, so the count after repacking sees only this case's
    // buffers.
    VELMAR_SETTING_MGR::delete_all_mem_ptr(false);  // the previous case's blocks
    Blocks blocks;
    for (const auto& p : c.pieces) blocks.push_back(piece(p));
    // The arguments are the list, the keep-open flag, the block size and no_reserve. The list is
    // replaced in place by the packed blocks.
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, 4096, c.no_reserve);
    ASSERT_EQ(blocks.size(), c.expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].type, VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
      EXPECT_EQ(bytes_of(blocks[i]), c.expected[i]);
    }
    // The input pieces' buffers are gone, and one tracked buffer remains for each output block.
    EXPECT_EQ(VELMAR_SETTING_MGR::get_mem_ptr_count(), blocks.size());  // the pieces' buffers are freed
  }
}

// A bound on the AES fields of a block: a piece that would bring the open
// block above it starts a new block, whatever room is left; without a bound
// the pieces pack as before.
TEST_F(BitstreamFormatTest, AnAesFieldBoundStartsANewBlock) {
  // n plain SETUP_DECOMP_ACTIONs: n AES fields to insert.
  auto setups = [](uint32_t n, uint32_t seed) {
    Bytes b;
    for (uint32_t i = 0; i < n; ++i) {
      // The word at 16 differs per seed, so pieces of the same length can be told apart. Each
      // setup is 24 bytes, so even 40 of them (960 bytes) fit well within a block by size.
      const Bytes a = action(SETUP_DECOMP, 24, {{8, 1}, {16, seed}});
      b.insert(b.end(), a.begin(), a.end());
    }
    return b;
  };
  const Bytes s10a = setups(10, 1), s10b = setups(10, 2), s10c = setups(10, 3), s10d = setups(10, 4),
              s11 = setups(11, 5), s40 = setups(40, 6), s1 = setups(1, 7);
  const Bytes both_channels = sector_group(4, 0, {1, 1}, {1, 1});            // 2 fields
  const Bytes encrypted = action(SETUP_DECOMP, 40, {{8, 1}, {20, 1}});      // none
  const uint32_t none = VELMAR_BITSTREAM_FORMAT::NO_AES_FIELD_LIMIT;
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    uint32_t bound;
    bool no_reserve;
    std::vector<std::vector<size_t>> blocks;  // the pieces each output block holds
  };
  // With bound 31: 10 + 10 + 10 = 30 fits and the next 10 would make 40. 10 + 10 + 11 = 31 is
  // allowed. A 40-field piece exceeds the bound alone yet is still placed, in a block of its own.
  // With bound 2 the sector group's 2 fields and the encrypted action's 0 fill the block, so s1
  // starts the next.
  const std::vector<Case> cases = {
      {"no bound: 40 fields in one block", {s10a, s10b, s10c, s10d}, none, false, {{0, 1, 2, 3}}},
      {"bound 31: the fourth piece of 10 starts a block", {s10a, s10b, s10c, s10d}, 31, false, {{0, 1, 2}, {3}}},
      {"bound 31 reached exactly", {s10a, s10b, s11}, 31, false, {{0, 1, 2}}},
      {"the bound holds without reserve", {s10a, s10b, s10c, s10d}, 31, true, {{0, 1, 2}, {3}}},
      {"a piece over the bound has a block of its own", {s1, s40, s1}, 31, false, {{0}, {1}, {2}}},
      {"a sector group counts both channels, an encrypted action none", {both_channels, encrypted, s1}, 2, false,
       {{0, 1}, {2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VELMAR_SETTING_MGR::delete_all_mem_ptr(false);  // the previous case's blocks
    Blocks blocks;
    for (const auto& p : c.pieces) blocks.push_back(piece(p));
    // The fifth argument is the bound on AES fields per block. NO_AES_FIELD_LIMIT packs exactly as
    // the four-argument calls do.
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, 4096, c.no_reserve, c.bound);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      Bytes expected;
      for (size_t p : c.blocks[i]) expected.insert(expected.end(), c.pieces[p].begin(), c.pieces[p].end());
      EXPECT_EQ(bytes_of(blocks[i]), padded(expected)) << "block " << i;
    }
  }
}

TEST_F(BitstreamFormatTest, WholeBlocksDataBlocksAndPausePointsInPacking) {
  // whole is a 4096-byte comment that fills a block alone. verify is a 40-byte VERIFY_HASH action
  // with a zero payload.
  const Bytes a = action(COMMENT, 100), b = action(COMMENT, 200, {{8, 7}}), whole = padded(action(COMMENT, 4096), 4096);
  const Bytes verify = action(VERIFY_HASH, 40);
  // Each shape: the input, the keep-open flag, and per output block its kind
  // ('a' action, 'd' data) and the pieces it holds.
  auto data = [&] { return data_block(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0xD0); };
  {
    SCOPED_TRACE("a whole piece closes the open block and stays itself");
    Blocks blocks = {piece(a), piece(whole), piece(b)};
    // The pointer shows that the whole piece keeps its own buffer instead of being copied into a
    // new block.
    uint8_t* whole_data = blocks[1].data;
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, 4096, false);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(bytes_of(blocks[0]), padded(a));
    EXPECT_EQ(blocks[1].data, whole_data);
    EXPECT_EQ(bytes_of(blocks[2]), padded(b));
  }
  // With keep-open, a and b join one action block and the data block follows it. Without
  // keep-open, the three blocks stay in their input order.
  for (bool keep_open : {false, true}) {
    SCOPED_TRACE(keep_open ? "data block keeps the action block open" : "data block closes the action block");
    Blocks blocks = {piece(a), data(), piece(b)};
    uint8_t* data_buffer = blocks[1].data;
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, keep_open, 4096, false);
    if (keep_open) {
      ASSERT_EQ(blocks.size(), 2u);
      EXPECT_EQ(bytes_of(blocks[0]), padded(join({a, b})));
      EXPECT_EQ(blocks[1].data, data_buffer);
    } else {
      ASSERT_EQ(blocks.size(), 3u);
      EXPECT_EQ(bytes_of(blocks[0]), padded(a));
      EXPECT_EQ(blocks[1].data, data_buffer);
      EXPECT_EQ(bytes_of(blocks[2]), padded(b));
    }
  }
  {
    SCOPED_TRACE("a descriptor always closes the action block");
    Blocks blocks = {piece(a), block(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, Bytes(4096, 0)), piece(b)};
    // Even with keep-open true, the descriptor splits a from b, leaving three blocks.
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, true, 4096, false);
    EXPECT_EQ(blocks.size(), 3u);
  }
  {
    SCOPED_TRACE("hash verification makes its block a pause point");
    // The standalone setting is turned on for this section only and turned off at its end, so
    // later sections and tests run without it.
    VELMAR_SETTING_MGR::set_standalone_exe(true);
    Blocks blocks = {piece(a), piece(verify), piece(b)};
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, 4096, false);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(blocks[0].pause_point);
    EXPECT_EQ(bytes_of(blocks[0]), padded(join({a, verify, b})));
    // Exactly one log record is expected, with the text and indentation given.
    ASSERT_EQ(capture().records().size(), 1u);
    EXPECT_EQ(capture().records()[0].text, "Inserting pause point");
    EXPECT_EQ(capture().records()[0].indentation, 2u);
    VELMAR_SETTING_MGR::set_standalone_exe(false);
  }
  {
    SCOPED_TRACE("the pause point is the action block, not the data block behind it");
    // With keep-open true, verify joins a in the action block ahead of the data block. The flag
    // therefore lands on the action block, and the data block stays unflagged.
    Blocks blocks = {piece(a), data(), piece(verify)};
    VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, true, 4096, false);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].pause_point);
    EXPECT_FALSE(blocks[1].pause_point);
  }
}

TEST_F(BitstreamFormatTest, PackingRefusesWhatItCannotPlace) {
  // The list is taken by value, so each call packs its own blocks.
  auto repack = [](Blocks blocks) {
    return internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, 4096, false); });
  };
  VELMAR_BITSTREAM_BLOCK paused = piece(action(COMMENT, 12));
  paused.pause_point = true;
  // An empty list is refused before anything is read.
  EXPECT_EQ(repack({}), "bitstream.size()");
  EXPECT_EQ(repack({VELMAR_BITSTREAM_BLOCK(VELMAR_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 0, nullptr, false, "")}),
            "Type: 0x2010C, Size 0 > 0 and 0 <= 4096, First data [0x00000000]");
  // The message quotes the type, the size and the first word, here the COMMENT code 15.
  EXPECT_EQ(repack({piece(action(COMMENT, 4100))}), "Type: 0x2010C, Size 4100 > 0 and 4100 <= 4096, First data [0x0000000F]");
  // A main descriptor must be exactly 0x1000 bytes, and 2048 is 0x800.
  EXPECT_EQ(repack({block(VELMAR_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, Bytes(2048, 0))}),
            "Type 001 should be 0x00001000 size, but found 0x00000800 size");
  EXPECT_EQ(repack({paused}), "!temp.front().pause_point");
  // Type 0x0002000B, the unhashable type from the first test, has no packing path and is refused
  // by name.
  EXPECT_EQ(repack({block(VELMAR_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, Bytes(4096, 0))}),
            "Unsupported bistream block type in bitstream_resize_and_repack_data(): 0002000B");
}

// ---------------------------------------------------------------------------
// Firmware packing.

TEST_F(BitstreamFormatTest, FirmwareIsPackedAndItsDigestTableFilled) {
  // The words at 8, 16 and 20 are arbitrary and must come through unchanged. Only the size at 4
  // and the table count at 12 are rewritten.
  const Bytes fixed = action(FIXED, 24, {{8, 0x1234}, {16, 0x8001}, {20, 0x01000000}});
  const Bytes p1000 = action(COMMENT, 1000), p100 = action(COMMENT, 100, {{8, 1}}), p100b = action(COMMENT, 100, {{8, 2}});
  const Bytes p4072 = action(COMMENT, 4072);
  {
    SCOPED_TRACE("fits in one block: no table");
    // 24 + 3 * 1000 = 3024 bytes fit the first block, so no data blocks and no digest table are
    // needed.
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(p1000), piece(p1000), piece(p1000)};
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_256, false);
    ASSERT_EQ(fw.size(), 1u);
    EXPECT_EQ(fw[0].type, VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK);
    EXPECT_EQ(bytes_of(fw[0]), padded(join({fixed, p1000, p1000, p1000})));
  }
  {
    SCOPED_TRACE("one table entry would need a third block: two entries");
    // 24 + 4072 fills the first block exactly, so p100 forces a split. One 32-byte entry would
    // push p4072 into a second block and p100 into a third, so the table holds two entries: size
    // 24 + 64, count 2.
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(p4072), piece(p100)};
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_256, false);
    ASSERT_EQ(fw.size(), 3u);
    EXPECT_EQ(fw[0].type, VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK);
    EXPECT_EQ(fw[1].type, VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK);
    EXPECT_EQ(fw[2].type, VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK);
    Bytes grown = fixed;
    put_dword(grown.data() + 4, 24 + 64);
    put_dword(grown.data() + 12, 2);
    EXPECT_EQ(Bytes(fw[0].data, fw[0].data + 24), grown);
    // Each entry is the digest of the whole 4096-byte data block, in block order.
    EXPECT_EQ(Bytes(fw[0].data + 24, fw[0].data + 56), sha(fw[1].data, 4096));
    EXPECT_EQ(Bytes(fw[0].data + 56, fw[0].data + 88), sha(fw[2].data, 4096));
    EXPECT_EQ(Bytes(fw[0].data + 88, fw[0].data + 4096), Bytes(4008, 0));
    EXPECT_EQ(bytes_of(fw[1]), padded(p4072));
    EXPECT_EQ(bytes_of(fw[2]), padded(p100));
  }
  {
    SCOPED_TRACE("pieces exactly filling one block: no table");
    // 24 + 4072 = 4096, so the block is returned unpadded and the FIXED action keeps its 24-byte
    // size.
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(p4072)};
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_256, false);
    ASSERT_EQ(fw.size(), 1u);
    EXPECT_EQ(bytes_of(fw[0]), join({fixed, p4072}));
  }
  {
    SCOPED_TRACE("four bytes more: a second block and one entry");
    // 24 + 4076 = 4100 exceeds the block, so p4076 gets a data block and the table one entry.
    const Bytes p4076 = action(COMMENT, 4076);
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(p4076)};
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_256, false);
    ASSERT_EQ(fw.size(), 2u);
    EXPECT_EQ(get_dword(fw[0].data + 12), 1u);
    EXPECT_EQ(bytes_of(fw[1]), padded(p4076));
  }
  for (bool sha384 : {false, true}) {
    SCOPED_TRACE(sha384 ? "the one-entry table exactly fills the first block, SHA-384"
                        : "the one-entry table exactly fills the first block, SHA-256");
    const uint32_t hash_byte = sha384 ? 48 : 32;
    // rest is sized so that 24 + hash_byte + rest is exactly 4096 once one entry is in. whole then
    // fills the single data block.
    const Bytes rest = action(COMMENT, 4096 - 24 - hash_byte), whole = action(COMMENT, 4096, {{8, 3}});
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(rest), piece(whole)};
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, sha384 ? ZUL_COMMON_XML_ENUM_SHA_384 : ZUL_COMMON_XML_ENUM_SHA_256,
                                               false);
    ASSERT_EQ(fw.size(), 2u);
    Bytes grown = fixed;
    put_dword(grown.data() + 4, 24 + hash_byte);
    put_dword(grown.data() + 12, 1);
    // The first block holds the grown FIXED action, its one digest and rest, with no padding.
    EXPECT_EQ(bytes_of(fw[0]), join({grown, sha(fw[1].data, 4096, sha384), rest}));
    EXPECT_EQ(fw[1].type, VELMAR_CPU_BISTREAM_FIXED_DATA_BLOCK);
    EXPECT_EQ(bytes_of(fw[1]), whole);
  }
  {
    SCOPED_TRACE("firmware data between CPU pieces does not split them");
    // The DC0 fixed data block sits between two CPU pieces. Both pieces still join the first
    // block, and DC0 keeps its buffer and gets the table entry.
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(p100),
                 data_block(VELMAR_DC0_BISTREAM_FIXED_DATA_BLOCK, 0xF0), piece(p100b)};
    uint8_t* dc0 = fw[2].data;
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_384, false);
    ASSERT_EQ(fw.size(), 2u);
    Bytes grown = fixed;
    put_dword(grown.data() + 4, 24 + 48);
    put_dword(grown.data() + 12, 1);
    Bytes table = sha(dc0, 4096, true);
    EXPECT_EQ(bytes_of(fw[0]), padded(join({grown, table, p100, p100b})));
    EXPECT_EQ(fw[1].data, dc0);
  }
  {
    SCOPED_TRACE("an IF joins the actions it governs");
    // The IF's word at 8 is 2, so it governs the two comments after it, and all three stay
    // together.
    const Bytes if_action = action(IF, 12, {{8, 2}}), g1 = action(COMMENT, 16), g2 = action(COMMENT, 20);
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(if_action), piece(g1), piece(g2)};
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_256, false);
    ASSERT_EQ(fw.size(), 1u);
    EXPECT_EQ(bytes_of(fw[0]), padded(join({fixed, if_action, g1, g2})));
  }
  {
    SCOPED_TRACE("test mode: 64-byte blocks and marker entries");
    const Bytes small_fixed = action(FIXED, 24), p40 = action(COMMENT, 40);
    Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, small_fixed), piece(p40), piece(p40)};
    // In test mode, 24 + 2 * 8 = 40 bytes of FIXED action and table leave no room for a 40-byte
    // piece in a 64-byte block. Each piece therefore gets a block, and each entry is 8 bytes
    // instead of a digest.
    VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0xFFFFFFFF, ZUL_COMMON_XML_ENUM_SHA_256, true);
    ASSERT_EQ(fw.size(), 3u);
    EXPECT_EQ(get_dword(fw[0].data + 4), 40u);
    EXPECT_EQ(get_dword(fw[0].data + 12), 2u);
    EXPECT_EQ(Bytes(fw[0].data + 24, fw[0].data + 40),
              (Bytes{1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 2, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}));
  }
}

TEST_F(BitstreamFormatTest, FirmwareRefusals) {
  const Bytes fixed = action(FIXED, 24);
  auto finalize = [](Blocks fw) {
    return internal_error_of([&] { VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_256, false); });
  };
  // A firmware list may hold only one FIXED action block.
  EXPECT_EQ(finalize({block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed)}),
            "fixed_action_count == 1");
  // The FIXED action block must come first.
  EXPECT_EQ(finalize({piece(action(COMMENT, 12)), block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed)}),
            "block.type == VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK");
  // The size word at 4 says 24 but the block is 28 bytes. Outside test mode the two must agree.
  EXPECT_EQ(finalize({block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, action(FIXED, 28, {{4, 24}}))}),
            "test || get_dword(block.data + 4) == block.size");
  // A config data block is not allowed in firmware, and the message quotes its type.
  EXPECT_EQ(finalize({block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), data_block(VELMAR_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0)}),
            "check_fixed_action_in_firmware() - Invaid block type 0x0000010D");
  // The IF governs two actions but only one follows.
  EXPECT_EQ(finalize({block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed), piece(action(IF, 12, {{8, 2}})),
                      piece(action(COMMENT, 16))}),
            "if_action_count == 0");
  // Only SHA-256 and SHA-384 are accepted as the digest for the table.
  EXPECT_EQ(internal_error_of([&] {
              Blocks fw = {block(VELMAR_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed)};
              VELMAR_BITSTREAM_FORMAT::finalize_firmware(fw, 0, ZUL_COMMON_XML_ENUM_SHA_NONE, false);
            }),
            "hash == ZUL_COMMON_XML_ENUM_SHA_256 || hash == ZUL_COMMON_XML_ENUM_SHA_384");
}

}  // namespace
