// The sector data the family assembler hands to the generator: patterns,
// data files, design-image blocks (with the CRAM swizzle), mmbus placement,
// block geometry, via-ROM records, and the frame ranges of PR sectors and
// generation windows of the others. Tested through a family class of the
// tests with fake generator blocks where the geometry is the point.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assembler_test_support.h"
#include "velmar/image/velmar_sof_reader.h"
#include "wux_gen.h"
#include "zul_fbgen_generator.h"
#include "wux_mem.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_argument;
using velmar_test::make_element;
using Bytes = std::vector<uint8_t>;

// A generator block with named arguments (rows of `width` values), and an
// owner that serves data-type blocks by name.
class FakeBlock : public FBGEN_IBLOCK {
 public:
  bool process(bool) override { return true; }
  // Storing under an existing name replaces that argument's values and width, so a test can
  // rewrite SOF_OFFSETS between calls.
  void arg(const std::string& name, std::vector<uint32_t> values, uint32_t width = 1) {
    m_args[name] = {std::move(values), width};
  }
  // Reads the flat value list; std::map::at and vector::at throw on an unknown name or an index
  // past the end rather than returning a default.
  uint32_t get_arg(const std::string& name, uint32_t index) override { return m_args.at(name).first.at(index); }
  // An unknown name counts as zero values instead of throwing, so code probing for an optional
  // argument sees it as empty.
  uint32_t get_arg_count(const std::string& name) override {
    return m_args.count(name) ? static_cast<uint32_t>(m_args[name].first.size()) : 0;
  }
  // Rows are stored flat, row-major: with BBUS_CHAIN_SIZES {8, 8, 13, 16} of width 2, row 1 index
  // 0 reads element 1 * 2 + 0 = 2, which is 13.
  uint32_t get_arg_2d(const std::string& name, uint32_t row, uint32_t index) override {
    return m_args.at(name).first.at(row * m_args.at(name).second + index);
  }
  // Size is the number of rows, that is, the value count over the width: the nine SOF_OFFSETS
  // values of width 3 give 3 rows.
  uint32_t get_arg_size(const std::string& name) override {
    return m_args.count(name) ? get_arg_count(name) / m_args[name].second : 0;
  }
  uint32_t get_arg_width(const std::string& name) override { return m_args.count(name) ? m_args[name].second : 0; }
  // Returns whatever the test stored in m_owner, which stays null unless set, so a block without
  // an owner cannot reach other data-type blocks.
  FBGEN_IGEN* get_owner() override { return m_owner; }
  FBGEN_IGEN* m_owner = nullptr;

 private:
  std::map<std::string, std::pair<std::vector<uint32_t>, uint32_t>> m_args;
};

// Serves blocks by name from a map; blocks added after a lookup do not move earlier ones because
// std::map nodes are stable.
class FakeOwner : public FBGEN_IGEN {
 public:
  // The index argument is ignored, and an absent name yields nullptr, which get_block_geometry
  // reports as "iblock != nullptr".
  FBGEN_IBLOCK* get_block(const std::string& name, uint32_t) override {
    auto i = blocks.find(name);
    return i == blocks.end() ? nullptr : &i->second;
  }
  FBGEN_MGR_PARAM* get_mgr_param() override { return &param; }
  std::map<std::string, FakeBlock> blocks;
  FBGEN_MGR_PARAM param;
};

class SectorAssembler : public velmar_test::TestAssembler {
 public:
  using TestAssembler::TestAssembler;
  using VELMAR_FAMILY_VAR1::m_cnt_name;
  using VELMAR_FAMILY_VAR1::m_input_file;
  using VELMAR_FAMILY_VAR1::m_lowercase_data_name;
  using VELMAR_FAMILY_VAR1::m_sector_type_name;
  using VELMAR_FAMILY_VAR1::m_swizzle_sof;
  using VELMAR_FAMILY_VAR1::m_uppercase_data_name;
  // Sets the CNT and both spellings of the data kind together, so the upper and lower names can
  // never disagree within a test.
  void data_kind(const std::string& cnt, const std::string& kind) {
    m_cnt_name = cnt;
    m_uppercase_data_name = kind;
    m_lowercase_data_name = MEM_DETAIL::stl_tolower(kind);
  }
};

class SectorDataTest : public velmar_test::VelmarTest {
 protected:
  // The sector is x1y0 behind CNOC x12y6; these numbers appear in the expected "SECTOR SSM X1Y0
  // (CNOC X12Y6)" and "X1Y0 (CNOC X12Y6)" error texts.
  void SetUp() override {
    VelmarTest::SetUp();
    argument = make_argument("bk4");
    assembler = std::make_unique<SectorAssembler>(argument.get());
    info.reset(make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO>(ZUL_COMMON_XML_ENUM_INFO));
    info->attribute.xy_address.x = 1;
    info->attribute.xy_address.y = 0;
    info->attribute.xy_address.cnoc_x = 12;
    info->attribute.xy_address.cnoc_y = 6;
  }
  void TearDown() override {
    // The assembler is destroyed before the base fixture's TearDown runs.
    assembler.reset();
    VelmarTest::TearDown();
  }
  // A design image whose only block is `data_name` of the sector x1y0 of `cnt`.
  void image(const std::string& cnt, const std::string& data_name, uint32_t col, uint32_t row, const Bytes& bytes,
             uint32_t x = 1) {
    // Each call replaces the reader, so the image holds exactly the one block built here and
    // nothing from an earlier call.
    reader = std::make_unique<VELMAR_SOF_READER>();
    ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS address = info->attribute.xy_address;
    // The key is derived from the sector's own address, so it is the name the assembler computes
    // when it looks the block up.
    const std::string key = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name("braskel", cnt, data_name, address);
    // Row index y is fixed at 0, while x is a parameter so a case can give the block an x index
    // that disagrees with the sector.
    reader->create_data(cnt, data_name, key, "N/A", static_cast<int>(x), 0, static_cast<int>(col),
                        static_cast<int>(row), static_cast<uint32_t>(bytes.size()), bytes.data());
    use_reader();
  }
  // The run's reader is reached through the run's INPUT_FILE element, as in a run.
  void use_reader() {
    assembler->set_sof_reader(reader.get());
    // The assembler reaches the reader through its INPUT_FILE element, so this pointer must be set
    // as well as the reader.
    assembler->m_input_file = run_input.get();
  }
  // Returns the internal-error text raised by fill_sector_data, or an empty string when the call
  // succeeds; it fills a scratch buffer of `size` bytes.
  std::string fill_error(uint32_t size, uint32_t rows, uint32_t cols, uint32_t pad) {
    return internal_error_of([&] {
      Bytes buffer(size);
      uint8_t* p = buffer.data();
      assembler->fill_sector_data(info->attribute.data_source, &p, size, rows, cols, pad, info->attribute, "", "");
    });
  }
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<SectorAssembler> assembler;
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INFO> info;
  std::unique_ptr<VELMAR_SOF_READER> reader;
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE> run_input{
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE>(ZUL_COMMON_XML_ENUM_INPUT_FILE)};
};

// The FIX pattern here starts at 1 and steps by 2.
TEST_F(SectorDataTest, FixPatternCountsAndTheMmbusPathLeavesThePatternAlone) {
  assembler->data_kind("SECTOR", "CRAM");
  auto& pattern = info->attribute.data_source;
  pattern = {2, 1, ZUL_COMMON_XML_ENUM_FIX};
  Bytes buffer(12);
  uint8_t* p = buffer.data();
  // One row of 96 bits is 12 bytes, or three little-endian words 1, 3, 5; fill_sector_data then
  // leaves the pattern's value at 7, the next one in the series.
  assembler->fill_sector_data(pattern, &p, 12, 1, 96, 0, info->attribute, "", "");
  EXPECT_EQ(buffer, (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(pattern.value, 7u);

  pattern = {2, 1, ZUL_COMMON_XML_ENUM_FIX};
  assembler->data_kind("AIB", "HIP_MMBUS");
  uint32_t words = 3;
  velmar::tracked_ptr<uint8_t[]> data(
      assembler->get_mmbus_sector_data(nullptr, pattern, info->attribute, "", "", words, false, nullptr, nullptr));
  EXPECT_EQ(Bytes(data.get(), data.get() + 12), (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  // The mmbus path produces the same words but leaves the caller's pattern value at 1.
  EXPECT_EQ(pattern.value, 1u);
  words = 0;
  // A word count of zero is refused before any data is made.
  EXPECT_EQ(internal_error_of([&] {
              assembler->get_mmbus_sector_data(nullptr, pattern, info->attribute, "", "", words, false, nullptr,
                                               nullptr);
            }),
            "auto_gen_data_size > 0");
  // CRAM is not an mmbus data name, so the same call is refused on that check instead.
  assembler->data_kind("SECTOR", "CRAM");
  EXPECT_NE(internal_error_of([&] {
              assembler->get_mmbus_sector_data(nullptr, pattern, info->attribute, "", "", words, false, nullptr,
                                               nullptr);
            }).find("is_mmbus_related_data_name"),
            std::string::npos);
}

TEST_F(SectorDataTest, DesignImageBlockMustMatchTheGeometry) {
  // 100 rows of 30 bits and 2 pad bits: 3200 bits in 400 bytes; the image
  // block has 32 bits a row and 397 to 400 bytes.
  assembler->data_kind("SECTOR", "CRAM");
  // 397 bytes is 3 short of 400, the largest shortfall the size check accepts.
  Bytes bytes(397);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  image("SECTOR", "cram", 32, 100, bytes);
  // 0xEE marks the bytes past the block, so the test can see whether the copy stopped at the
  // block's end.
  Bytes buffer(400, 0xEE);
  uint8_t* p = buffer.data();
  assembler->fill_sector_data(info->attribute.data_source, &p, 400, 100, 30, 2, info->attribute, "", "");
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
  EXPECT_EQ(buffer[397], 0xEE) << "only the block's bytes are copied";

  struct Case {
    uint32_t col, row, size, x;
    const char* text;
  };
  // 396 is 4 bytes short and 401 is 1 byte over, and both fail the size check; the other cases
  // each change only the column count, the row count or the x index.
  const Case cases[] = {
      {32, 100, 396, 1,
       "data_dword_aligned_size >= sof_data->size && (data_dword_aligned_size - sof_data->size) <= 3"},
      {32, 100, 401, 1,
       "data_dword_aligned_size >= sof_data->size && (data_dword_aligned_size - sof_data->size) <= 3"},
      {31, 100, 400, 1, "SOF col data and NPCF col data mismatch: 31 vs (30 + 2)"},
      {32, 99, 400, 1, "SOF row data and NPCF row data mismatch: 99 vs 100"},
      {32, 100, 400, 0, "SOF x index and NPCF x index mismatch: 0 vs 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    image("SECTOR", "cram", c.col, c.row, Bytes(c.size), c.x);
    EXPECT_EQ(fill_error(400, 100, 30, 2), c.text);
  }
  // An ERAM block under its own key does not satisfy a CRAM lookup, so the expected key name is
  // reported.
  image("SECTOR", "eram", 32, 100, Bytes(400));
  EXPECT_EQ(fill_error(400, 100, 30, 2),
            "Could not locate CRAM data from SECTOR SSM X1Y0 (CNOC X12Y6) - expect cnt_core_data_cram_x1_y0 exist in "
            "SOF");
}

TEST_F(SectorDataTest, SwizzleOnTurnsCramWithType37AndCramHipiWith65) {
  // The device file gives parameters and arguments for the groups 37 and 65 that the swizzle
  // reads.
  write_file("programmer/bk_sector_tt.voq",
             "name: \"bk_sector_tt\"\ndevice_info {\n"
             "  parameter { id: 5 group: 37 value: [1] }\n  parameter { id: 6 group: 37 value: [32] }\n"
             "  parameter { id: 5 group: 65 value: [1] }\n  parameter { id: 6 group: 65 value: [32] }\n"
             "  argument { id: 32 group: 37 width: 2 value: [0, 5] }\n"
             "  argument { id: 32 group: 65 width: 2 value: [8, 5] }\n}\n");
  // The installation root points at the temp directory, so the programmer/ file written above is
  // the one found.
  gen_set_installation_root(temp_dir());
  // The sector type name "tt" matches the suffix of the device file's name.
  assembler->m_sector_type_name = "tt";
  struct Case {
    const char* kind;
    ZUL_COMMON_XML_ENUM swizzle;
    Bytes expected;
  };
  // With BA_ON, the block {01, 01, 0, 0} becomes {10, 01} for CRAM and {01, 10} for CRAM_HIPI; ON,
  // or a kind other than these two, copies it unchanged.
  const Case cases[] = {{"CRAM", ZUL_COMMON_XML_ENUM_BA_ON, {0x10, 0x01, 0, 0}},
                        {"CRAM_HIPI", ZUL_COMMON_XML_ENUM_BA_ON, {0x01, 0x10, 0, 0}},
                        {"CRAM", ZUL_COMMON_XML_ENUM_ON, {0x01, 0x01, 0, 0}},
                        {"ERAM", ZUL_COMMON_XML_ENUM_BA_ON, {0x01, 0x01, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    assembler->data_kind("SECTOR", c.kind);
    assembler->m_swizzle_sof = c.swizzle;
    // The block is keyed by the lowercase data name, so it follows each case's kind.
    image("SECTOR", assembler->m_lowercase_data_name, 32, 1, {0x01, 0x01, 0, 0});
    Bytes buffer(4);
    uint8_t* p = buffer.data();
    assembler->fill_sector_data(info->attribute.data_source, &p, 4, 1, 32, 0, info->attribute, "", "");
    EXPECT_EQ(buffer, c.expected);
  }
}

// A block read from a design image shares the image's bytes: its data goes to
// the generator in place, with a share that outlives the reader. Blocks of
// their own array, blocks shorter than the bit count, swizzled CRAM and
// patterns are copied or made as before.
TEST_F(SectorDataTest, ImageBlocksAreHandedOnInPlaceUnlessTheyMustChange) {
  assembler->data_kind("SECTOR", "CRAM");
  const ZUL_COMMON_XML_FBGEN_ASSEMBLER_XY_ADDRESS address = info->attribute.xy_address;
  const std::string key = VELMAR_DATABASE::convert_cnt_data_name_to_sof_data_name("braskel", "SECTOR", "cram", address);
  // An image of 8 leading bytes and the block's `size` bytes after them.
  auto shared_image = [&](uint32_t size) {
    // The array deleter matches the new[] allocation.
    std::shared_ptr<uint8_t> bytes(new uint8_t[8 + size], std::default_delete<uint8_t[]>());
    for (uint32_t i = 0; i < 8 + size; ++i) bytes.get()[i] = static_cast<uint8_t>(i * 7 + 1);
    reader = std::make_unique<VELMAR_SOF_READER>();
    reader->add_data(velmar::make_tracked<VELMAR_SOF_DATA>("SECTOR", "cram", key, "N/A", 1, 0, 32, 100,
                                                           std::shared_ptr<uint8_t>(bytes, bytes.get() + 8), size)
                         .release());
    use_reader();
    return bytes;
  };
  // 100 rows of 30 bits plus 2 pad bits make 3200 bits, or 400 bytes.
  auto take = [&] { return assembler->image_sector_bytes(info->attribute, 400, 100, 30, 2, 3200, "", nullptr); };

  std::shared_ptr<uint8_t> bytes = shared_image(400);
  // A full-size block shared with the image comes back as the very pointer into the image.
  EXPECT_EQ(take(), bytes.get() + 8);
  reader.reset();
  // The two shares are the test's `bytes` and the one the assembler kept; the reader's share went
  // with reset().
  EXPECT_EQ(bytes.use_count(), 2) << "the assembler keeps its share after the reader is gone";

  // Shorter than the 400 bytes of 3200 bits: copied, the tail zero.
  bytes = shared_image(397);
  const uint8_t* copy = take();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, bytes.get() + 8);
  EXPECT_TRUE(std::equal(bytes.get() + 8, bytes.get() + 8 + 397, copy));
  EXPECT_EQ(Bytes(copy + 397, copy + 400), Bytes(3, 0));

  // A block of its own array: copied.
  Bytes own(400, 0x5A);
  // image() hands create_data a vector the reader does not share, so the result must be a copy,
  // not the reader's pointer.
  image("SECTOR", "cram", 32, 100, own);
  copy = take();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, reader->get_data(key)->data);
  EXPECT_EQ(Bytes(copy, copy + 400), own);

  // Swizzled CRAM and patterns are made by fill_sector_data.
  shared_image(400);
  // A null result here means the caller must build the data through fill_sector_data.
  assembler->m_swizzle_sof = ZUL_COMMON_XML_ENUM_BA_ON;
  EXPECT_EQ(take(), nullptr);
  assembler->m_swizzle_sof = ZUL_COMMON_XML_ENUM_ON;
  // The fixture's default data pattern is kept so it can be restored for the final geometry check.
  const ZUL_COMMON_XML_ENUM from_image = info->attribute.data_source.data_pattern;
  for (ZUL_COMMON_XML_ENUM pattern : {ZUL_COMMON_XML_ENUM_FIX, ZUL_COMMON_XML_ENUM_RANDOM, ZUL_COMMON_XML_ENUM_DAT}) {
    info->attribute.data_source.data_pattern = pattern;
    EXPECT_EQ(take(), nullptr) << zul_xml_enum_name(pattern);
  }
  // The geometry is checked on the in-place path too.
  info->attribute.data_source.data_pattern = from_image;
  // 99 rows times 32 bits is 3168 bits; the message puts the image's row count (100) first and the
  // requested one (99) second.
  EXPECT_EQ(
      internal_error_of([&] { assembler->image_sector_bytes(info->attribute, 400, 99, 30, 2, 3168, "", nullptr); }),
      "SOF row data and NPCF row data mismatch: 100 vs 99");
}

class DataFileTest : public SectorDataTest {
 protected:
  // Data files are looked up by relative name, so the working directory moves to the temp
  // directory and is restored in TearDown.
  void SetUp() override {
    SectorDataTest::SetUp();
    previous = std::filesystem::current_path();
    std::filesystem::current_path(temp_dir());
    assembler->data_kind("SECTOR", "CRAM");
    info->attribute.data_source.data_pattern = ZUL_COMMON_XML_ENUM_DAT;
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    SectorDataTest::TearDown();
  }
  // Returns exactly the bytes that cover `bits`, rounded up, e.g. 16 bits read as 2 bytes.
  Bytes read(uint32_t& bits, std::string* frame = nullptr, std::string* delay = nullptr) {
    std::unique_ptr<uint8_t[]> data(assembler->read_dat_file_data(info->attribute, bits, frame, delay));
    return Bytes(data.get(), data.get() + (bits + 7) / 8);
  }
  std::filesystem::path previous;
};

// Files are written from the lowest-priority name to the highest, so each newly written file must
// win over all earlier ones.
TEST_F(DataFileTest, NamesAreTriedInOrderAndReadInTheirForm) {
  uint32_t bits = 0;
  EXPECT_EQ(internal_error_of([&] { read(bits); }),
            "cnt_core_data_cram_x1_y0.bin, cnt_core_data_cram_x1_y0.dat, x1_y0.cram and cram_x1_y0.dat do not exist");
  // Lines starting with "//" are header lines; the hex text "01020304" is read back byte-reversed
  // as 4, 3, 2, 1.
  write_file("cram_x1_y0.dat", "// Delay: 5\n// Frame Size: 1, 1\n// Frame Size: 9\n01020304\n");
  EXPECT_EQ(read(bits), (Bytes{4, 3, 2, 1}));
  // A file with the .cram suffix is taken as raw bytes, so its ASCII digits come back unchanged.
  write_file("x1_y0.cram", "01020304");
  EXPECT_EQ(read(bits), (Bytes{'0', '1', '0', '2', '0', '3', '0', '4'})) << "read as binary";
  write_file("cnt_core_data_cram_x1_y0.dat", "AABBCCDD\n");
  EXPECT_EQ(read(bits), (Bytes{0xDD, 0xCC, 0xBB, 0xAA}));
  // A .bin file is raw, and the bit count is its size times 8.
  write_file("cnt_core_data_cram_x1_y0.bin", "\x11\x22");
  EXPECT_EQ(read(bits), (Bytes{0x11, 0x22}));
  EXPECT_EQ(bits, 16u);

  std::string frame, delay;
  // Header values keep the text after the colon, leading space included, and only the first "Frame
  // Size" line is used.
  assembler->read_dat_file_header("cram_x1_y0.dat", &frame, &delay);
  EXPECT_EQ(delay, " 5");
  EXPECT_EQ(frame, " 1, 1") << "a third header line is not read";
  // Asking for the frame without a delay pointer is refused.
  EXPECT_EQ(internal_error_of([&] { assembler->read_dat_file_header("cram_x1_y0.dat", &frame, nullptr); }),
            "delay != nullptr");

  // A short file leaves the rest of the buffer zero.
  Bytes buffer(8, 0xEE);
  buffer.assign(8, 0);
  uint8_t* p = buffer.data();
  // 64 bits need 8 bytes, but the .bin file has 2, so the rest stays zero.
  assembler->fill_sector_data(info->attribute.data_source, &p, 8, 1, 64, 0, info->attribute, "", "");
  EXPECT_EQ(buffer, (Bytes{0x11, 0x22, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DataFileTest, DatDirectoryPrefixesEveryName) {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE> input(
      make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INPUT_FILE>(ZUL_COMMON_XML_ENUM_INPUT_FILE));
  // The DAT_DIRECTORY child of INPUT_FILE is prefixed to each candidate name, so "sub/x1_y0.cram"
  // is found.
  auto* directory = make_element(ZUL_COMMON_XML_ENUM_DAT_DIRECTORY);
  directory->write_string("sub");
  input->add_child(directory);
  assembler->m_input_file = input.get();
  write_file("sub/x1_y0.cram", "\x5A");
  uint32_t bits = 0;
  EXPECT_EQ(read(bits), (Bytes{0x5A}));
  // `input` is destroyed when the test ends, so the assembler's pointer to it is cleared first.
  assembler->m_input_file = nullptr;
}

TEST_F(SectorDataTest, MmbusPlacementOfTileType3ComesFromSofOffsets) {
  assembler->m_die_info = new VELMAR_BRASKEL_DIE_INFO();
  VELMAR_TRACK(assembler->m_die_info);
  // The sector at [1][0] is taken to be of type 3, which places the mmbus data by SOF_OFFSETS.
  assembler->m_die_info->taskel_die[1][0].fbgen_type = 3;
  assembler->data_kind("AIB", "HIP_MMBUS");
  FakeOwner owner;
  FakeBlock block;
  block.m_owner = &owner;
  // Three rows of width 3, with the first row {start 2, end 5, offset 1} in DWORDs; this gives
  // byte offset (2 + 1) * 4 = 12 and length (5 - 2 + 1) * 4 = 16, so the last byte is 27.
  owner.blocks["HIP_MMBUS"].arg("SOF_OFFSETS", {2, 5, 1, 0, 0, 0, 0, 0, 0}, 3);
  uint32_t offset = 0, length = 0;
  assembler->get_mmbus_data_offset_and_size(&block, info->attribute, 64, offset, length);
  EXPECT_EQ(offset, 12u);
  EXPECT_EQ(length, 16u);

  owner.blocks["HIP_MMBUS"].arg("SOF_OFFSETS", {5, 2, 1, 0, 0, 0, 0, 0, 0}, 3);
  // An end below the start is refused.
  EXPECT_EQ(internal_error_of([&] { assembler->get_mmbus_data_offset_and_size(&block, info->attribute, 64, offset, length); }),
            "Invalid SOF_OFFSETS for data HIP_MMBUS in AIB TASKEL X1Y0 (type 3) => Start 5, End 2, Offset 1 (DWORD)\n"
            "    [End must be equal or great than start]");
  owner.blocks["HIP_MMBUS"].arg("SOF_OFFSETS", {2, 5, 1, 0, 0, 0, 0, 0, 0}, 3);
  // The last byte, 27, does not fit in 24 bytes of data.
  EXPECT_EQ(internal_error_of([&] { assembler->get_mmbus_data_offset_and_size(&block, info->attribute, 24, offset, length); }),
            "Invalid SOF_OFFSETS for data HIP_MMBUS in AIB TASKEL X1Y0 (type 3) => Start 2, End 5, Offset 1 (DWORD)\n"
            "    [End address 27 must be less than data size 24 (BYTE)");

  // Types 1 and 2 take HIP_MMBUS whole; type 8 is refused.
  assembler->m_die_info->taskel_die[1][0].fbgen_type = 2;
  assembler->get_mmbus_data_offset_and_size(nullptr, info->attribute, 64, offset, length);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 64u);
  assembler->m_die_info->taskel_die[1][0].fbgen_type = 8;
  EXPECT_NE(internal_error_of([&] { assembler->get_mmbus_data_offset_and_size(nullptr, info->attribute, 64, offset, length); })
                .find("fbgen_type == 5"),
            std::string::npos);

  // Through the design image: the 16 bytes at byte 12.
  assembler->m_die_info->taskel_die[1][0].fbgen_type = 3;
  Bytes bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  // 16 rows of 32 bits fill the 64-byte block; the words come from bytes 12 to 27 of it, 16 bytes
  // or 4 words.
  image("AIB", "hip_mmbus", 32, 16, bytes);
  uint32_t words = 0;
  velmar::tracked_ptr<uint8_t[]> data(assembler->get_mmbus_sector_data(
      &block, info->attribute.data_source, info->attribute, "", "", words, false, nullptr, nullptr));
  EXPECT_EQ(words, 4u);
  EXPECT_EQ(Bytes(data.get(), data.get() + 16), Bytes(bytes.begin() + 12, bytes.begin() + 28));

  // REGSCAN data cannot come from the design image, only from a FIX, RANDOM or DAT pattern.
  assembler->data_kind("SECTOR", "REGSCAN");
  EXPECT_EQ(internal_error_of([&] {
              assembler->get_mmbus_sector_data(&block, info->attribute.data_source, info->attribute, "", "", words,
                                               false, nullptr, nullptr);
            }),
            "REGSCAN info does not exist in SOF file, you need to use FIX, RANDOM or DAT data pattern for now");
}

TEST_F(SectorDataTest, BramWithoutStructuredAsicMessagesWarnsAndGivesNoData) {
  // Standalone mode is switched back off right after the call, before the checks.
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  reader = std::make_unique<VELMAR_SOF_READER>();
  use_reader();
  assembler->data_kind("SECTOR", "BRAM");
  // The words count is set to 5 so the test can see it reset to 0.
  uint32_t words = 5;
  uint8_t* data = assembler->get_mmbus_sector_data(nullptr, info->attribute.data_source, info->attribute, "", "",
                                                   words, false, nullptr, nullptr);
  VELMAR_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(words, 0u);
  // Three warnings are logged, one each for the cpinfo, cpbram and cpxcvr data, and no data is
  // returned.
  EXPECT_EQ(capture().texts(1), (std::vector<std::string>{"BRAM is skipped, cannot locate cpinfo data",
                                                          "bRAM is skipped, cannot locate cpbram data",
                                                          "XCVR is skipped, cannot locate cpxcvr data"}));
}

TEST_F(SectorDataTest, BlockGeometryOfChainsAndCsrs) {
  FakeOwner owner;
  FakeBlock block;
  block.m_owner = &owner;
  FakeBlock top;
  // Sector x1y0 of a CNT 2 sectors wide is row 1 of the top block.
  top.arg("BBUS_CHAIN_SIZES", {8, 8, 13, 16}, 2);
  top.arg("IOSSM_AUX_MASTER", {1, 0});
  owner.blocks["BBUS"].arg("BBUS_BIT_COUNT", {2});
  owner.blocks["IO_CSR"].arg("CSR_OFFSETS", {8, 5, 16});
  owner.blocks["ERAM"].arg("ERAM_ROW_COUNT", {1024});
  owner.blocks["ERAM"].arg("ERAM_COL_COUNT", {40});
  struct Case {
    const char* kind;
    uint32_t frames, bits, padding;
  };
  // Padding tops 29 bits up to 32 and 13 up to 16; ERAM frames and bits are its row and column
  // counts, 1024 and 40, with no padding.
  const Case cases[] = {{"BBUS", 1, 29, 3}, {"IO_CSR", 1, 13, 3}, {"ERAM", 1024, 40, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    assembler->data_kind("SECTOR", c.kind);
    uint32_t frames = 0, bits = 0, padding = 0;
    assembler->get_block_geometry(&block, &top, info->attribute, 2, frames, bits, padding);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(padding, c.padding);
  }
  assembler->data_kind("SECTOR", "HIP_MMBUS");
  uint32_t frames = 0, bits = 0, padding = 0;
  // The owner has no HIP_MMBUS block yet, so the lookup returns nullptr.
  EXPECT_EQ(internal_error_of([&] { assembler->get_block_geometry(&block, &top, info->attribute, 2, frames, bits, padding); }),
            "iblock != nullptr");
  // operator[] creates an empty HIP_MMBUS block, which gets past the lookup to the
  // unsupported-kind error.
  owner.blocks["HIP_MMBUS"];
  EXPECT_EQ(internal_error_of([&] { assembler->get_block_geometry(&block, &top, info->attribute, 2, frames, bits, padding); }),
            "Unsupported data type HIP_MMBUS");
}

TEST_F(SectorDataTest, OverlappingActiveRangesOfOneSectorAreRefused) {
  assembler->data_kind("SECTOR", "CRAM");
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::vector<bool> first;
    const char* text;
  };
  // Every overlap message starts with this text, the label L, and the sector and CNOC coordinates
  // passed below.
  const char* overlap = "PR CRAM data (label: L) has active frame overlapping at X1Y0 (CNOC X12Y6) - ";
  const Case cases[] = {
      {{{0, 5}, {5, 9}}, {true, false}, "(5 - 9) overlap with (0 - 5)"},
      {{{0, 5}, {6, 9}}, {true, false}, ""},
      {{{0, 9}, {2, 3}}, {true, false}, "(2 - 3) overlap with (0 - 9)"},
      {{{2, 3}, {0, 9}}, {true, false}, "(0 - 9) overlap with (2 - 3)"},
      {{{0, 9}, {0, 9}}, {true, true}, ""},  // the same range in the next sector
      {{{7, 6}}, {true}, "start <= end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string error = internal_error_of([&] {
      for (size_t i = 0; i < c.ranges.size(); ++i) {
        // The arguments are start, end, the new-sector flag, sector x1y0, CNOC x12y6 and the
        // label.
        assembler->check_pr_frame_overlap(c.ranges[i].first, c.ranges[i].second, c.first[i], 1, 0, 12, 6, "L");
      }
    });
    const std::string expected(c.text);
    // An empty expected text means no error; the start <= end check is reported without the
    // overlap prefix.
    EXPECT_EQ(error, expected.empty() || expected == "start <= end" ? expected : overlap + expected);
  }
}

class FrameRangeTest : public SectorDataTest {
 protected:
  void SetUp() override {
    SectorDataTest::SetUp();
    // A real generator is built here, since the frame ranges are recorded in its CRAM data block.
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    assembler->create_generator(factory.get(), true);
    assembler->data_kind("SECTOR", "CRAM");
    sector = assembler->get_generator()->get_sector_block("SECTOR_ARRAY", 1, 0);
    ASSERT_NE(sector, nullptr);
  }
  // Each ACTIVE child of the INFO gives one inclusive frame range.
  void active(uint32_t start, uint32_t end) {
    auto* range = make_element<ZUL_COMMON_XML_FBGEN_ASSEMBLER_ACTIVE>(ZUL_COMMON_XML_ENUM_ACTIVE);
    range->write_attribute_value("start_frame", start);
    range->write_attribute_value("end_frame", end);
    info->add_child(range);
  }
  // Reads the ranges the generator's CRAM block recorded, or none if that block is not a
  // zul_fbgen::DataBlock.
  std::vector<FBGEN_FRAME_RANGE> recorded() {
    auto* data = dynamic_cast<zul_fbgen::DataBlock*>(sector->get_owner()->get_block("CRAM", 0));
    return data == nullptr ? std::vector<FBGEN_FRAME_RANGE>() : data->ranges();
  }
  FBGEN_IBLOCK* sector = nullptr;
  // One counter per index; a call with index 1 adds to counts[1].
  uint32_t counts[2] = {0, 0};
};

TEST_F(FrameRangeTest, ActiveRangesMustLieInsideTheFrames) {
  // With 100 frames, end frame 100 is past the last frame, 99.
  active(10, 100);
  EXPECT_EQ(internal_error_of([&] {
              assembler->set_active_frame_ranges(sector, info.get(), ZUL_COMMON_XML_ENUM_LUT2_A, 1, counts, 100, "A",
                                                 "B");
            }),
            "(* active)->attribute.start_frame < frame && (* active)->attribute.end_frame < frame");
  // The failing range is removed before valid ones are added, as all ranges are checked together.
  info->remove_child(info->active.front(), true);
  active(10, 99);
  active(0, 9);
  // The ranges are recorded in the order the ACTIVE elements appear, not sorted.
  assembler->set_active_frame_ranges(sector, info.get(), ZUL_COMMON_XML_ENUM_LUT2_A, 1, counts, 100, "A", "B");
  const std::vector<FBGEN_FRAME_RANGE> ranges = recorded();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, 10u);
  EXPECT_EQ(ranges[0].end, 99u);
  EXPECT_EQ(ranges[0].direction, 1u);
  EXPECT_EQ(ranges[0].count, 0u);
  EXPECT_EQ(ranges[1].start, 0u);
  EXPECT_EQ(ranges[1].data_kind, "CRAM");
  EXPECT_EQ(counts[1], 1u);

  // ACTIVE ranges and a generation window cannot both be given on one INFO.
  info->write_attribute_value("gen_start_frame", 3);
  EXPECT_EQ(internal_error_of([&] {
              assembler->set_active_frame_ranges(sector, info.get(), ZUL_COMMON_XML_ENUM_LUT2_A, 0, counts, 100, "A",
                                                 "");
            }),
            "info->is_attribute_empty(\"gen_start_frame\")");
}

TEST_F(FrameRangeTest, GenerationWindowIsSetOnlyWhenValid) {
  FBGEN_MGR_PARAM* param = sector->get_owner()->get_mgr_param();
  struct Case {
    uint32_t start, end, frames;
    bool set;
  };
  // The window is kept only when start <= end and end < frames: end 20 fails with 20 frames, and
  // start 0xFFFFFFFF or 12 > 11 fails too.
  const Case cases[] = {{10, 20, 21, true}, {10, 20, 20, false}, {0xFFFFFFFF, 20, 21, false}, {12, 11, 21, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    // 0xFFFFFFFF marks an unset window, reset before each case so a refused case shows as
    // unchanged.
    param->bk_cram_gen_start_frame = param->bk_cram_gen_end_frame = 0xFFFFFFFF;
    info->write_attribute_value("gen_start_frame", c.start);
    info->write_attribute_value("gen_end_frame", c.end);
    assembler->set_generation_frame_range(info.get(), sector, c.frames);
    EXPECT_EQ(param->bk_cram_gen_start_frame, c.set ? c.start : 0xFFFFFFFF);
    EXPECT_EQ(param->bk_cram_gen_end_frame, c.set ? c.end : 0xFFFFFFFF);
  }
}

}  // namespace
