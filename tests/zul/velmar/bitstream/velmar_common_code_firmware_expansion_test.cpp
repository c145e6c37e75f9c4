// The firmware, parameter-table and via-ROM factories: IO calibration
// firmware behind one multicast filter each, parameter tables named after
// their position, the verify-hash element (encoded back through the
// verify-hash encoder) and the CBSSM sequences of the via-ROM set-ups and
// hash check, whose IPC data words are read back as the CNOC send encoder
// reads them.
#include "action_test_support.h"

namespace {

using namespace velmar_test;
using Casting = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CASTING_ACTION;
using Firmware = ZUL_COMMON_XML_FBGEN_ASSEMBLER_FIRMWARE;
using ParamTable = ZUL_COMMON_XML_FBGEN_ASSEMBLER_PARAM_TABLE;
using Send = ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_SEND_ACTION;
using Expansion = VELMAR_COMMON_EXPANSION;

constexpr uint32_t pos(uint32_t x, uint32_t y) { return y << 16 | x; }

class FirmwareExpansionTest : public ActionTest {
 protected:
  template <class T>
  std::vector<T*> keep_all(std::vector<T*> elements) {
    for (T* e : elements) keep(e);
    return elements;
  }
  // The IPC data words of a CNOC send, as the encoder reads them.
  static std::vector<uint32_t> ipc_words(Element* e) {
    std::vector<uint32_t> words;
    for (const auto* d : as<Send>(e)->ipc_data) words.push_back(d->value);
    return words;
  }
  // Checks the CBSSM sequence and returns the words of its send.
  std::vector<uint32_t> cbssm_words(const std::vector<Element*>& sequence) {
    EXPECT_EQ(sequence.size(), 3u);
    if (sequence.size() != 3) return {};
    auto* send = as<Send>(sequence[0]);
    EXPECT_EQ(send->attribute.type, ZUL_COMMON_XML_ENUM_CBSSM);
    EXPECT_EQ(send->command_header.size(), 1u);
    if (send->command_header.size() == 1) {
      const auto& header = send->command_header[0]->attribute;
      EXPECT_EQ(header.xy_address.x, 0u);
      EXPECT_EQ(header.xy_address.y, 0u);
      EXPECT_EQ(header.message, ZUL_COMMON_XML_ENUM_UNICAST);
      EXPECT_EQ(header.format, ZUL_COMMON_XML_ENUM_WRINCINT);
    }
    const auto* delay = as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_CNOC_DELAY_ACTION>(sequence[1]);
    EXPECT_EQ(delay->delay_cycles.size(), 1u);
    if (!delay->delay_cycles.empty()) {
      EXPECT_EQ(delay->delay_cycles[0]->value, 1024u);
    }
    EXPECT_EQ(as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_INTERRUPT_WAIT_ACTION>(sequence[2])->attribute.max_wait_time, 4096u);
    return ipc_words(send);
  }
};

TEST_F(FirmwareExpansionTest, IossmFirmwaresAreGuardedOneByOne) {
  // Paths are numbered by position, whatever the values.
  auto made = keep_all(Expansion::create_iossm_firmwares({pos(3, 1), pos(0, 2), pos(7, 0)}, "USER", "io.fw"));
  ASSERT_EQ(made.size(), 7u);
  const std::vector<std::pair<uint32_t, uint32_t>> guarded = {{3, 1}, {0, 2}, {7, 0}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(made[2 * k]->get_sub_class_type(), ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
    const auto* filter = as<Casting>(made[2 * k]);
    EXPECT_EQ(filter->attribute.type, "IO");
    ASSERT_EQ(filter->address.size(), 1u);
    EXPECT_EQ(filter->address[0]->attribute.xy_address.x, guarded[k].first);
    EXPECT_EQ(filter->address[0]->attribute.xy_address.y, guarded[k].second);
    const auto* firmware = as<Firmware>(made[2 * k + 1]);
    // The primary source is SOF with a path numbered by list index k. The caller's source and path
    // serve only as the fallback.
    EXPECT_EQ(firmware->attribute.source, "SOF");
    EXPECT_EQ(firmware->attribute.filepath, "IO_FW_CALCODE_" + std::to_string(k));
    EXPECT_EQ(firmware->attribute.source_if_fail, "USER");
    EXPECT_EQ(firmware->attribute.filepath_if_fail, "io.fw");
  }
  // The closing filter lets every IO sector through again.
  ASSERT_EQ(made[6]->get_sub_class_type(), ZUL_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  EXPECT_EQ(as<Casting>(made[6])->attribute.type, "IO");
  // The closing IO filter carries no addresses.
  EXPECT_TRUE(as<Casting>(made[6])->address.empty());

  // An empty firmware list is refused.
  EXPECT_EQ(internal_error_of([&] { Expansion::create_iossm_firmwares({}, "", ""); }), "firmware_list.size()");
}

TEST_F(FirmwareExpansionTest, ParamTablesAreNamedAfterTheirPosition) {
  struct Case {
    ZUL_COMMON_XML_ENUM kind;
    std::string family;
    std::vector<std::string> paths;  // for positions (5, 2) and (1, 3)
  } cases[] = {
      {ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, "braskel", {"UIB_PARAM_TABLE_SR2_SC5", "UIB_PARAM_TABLE_SR3_SC1"}},
      {ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE, "herondale", {"DIB_PARAM_TABLE_SR2_SC5", "DIB_PARAM_TABLE_SR3_SC1"}},
      {ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE, "braskel", {"JXR_PARAM_TABLE_SR2_SC5", "JXR_PARAM_TABLE_SR3_SC1"}},
      // IOSSM tables: numbered by place in the list on braskel, named by position on herondale.
      {ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, "braskel", {"IO_PARAM_TABLE_0", "IO_PARAM_TABLE_1"}},
      {ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, "Braskel", {"IO_PARAM_TABLE_0", "IO_PARAM_TABLE_1"}},
      {ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, "herondale",
       {"IO_PARAM_TABLE_PIO_SR2_SC5", "IO_PARAM_TABLE_PIO_SR3_SC1"}},
  };
  // A bare template, whose defaults of 1000 for the wait time and 2048 for the package size reach
  // every table.
  auto* plain = bare<ParamTable>(ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(zul_xml_enum_name(c.kind)) + " " + c.family);
    auto tables = keep_all(Expansion::create_param_tables({pos(5, 2), pos(1, 3)}, plain, c.kind, c.family));
    ASSERT_EQ(tables.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
      EXPECT_EQ(tables[n]->get_sub_class_type(), c.kind);
      EXPECT_EQ(tables[n]->attribute.filepath, c.paths[n]);
      EXPECT_EQ(tables[n]->attribute.source, "SOF");
      // The template's defaults travel as well.
      EXPECT_EQ(tables[n]->attribute.interrupt_wait_time, 1000u);
      EXPECT_EQ(tables[n]->attribute.package_size, 2048u);
    }
    // Each table also carries its grid position; the first is (5, 2).
    EXPECT_EQ(tables[0]->attribute.xy_address.x, 5u);
    EXPECT_EQ(tables[0]->attribute.xy_address.y, 2u);
  }

  // What the template gives wins over the names.
  auto* given = bare<ParamTable>(ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE);
  given->write_attribute_string("source", "USER");
  given->write_attribute_string("filepath", "tables.bin");
  given->write_attribute_value("interrupt_wait_time", 7);
  given->write_attribute_value("package_size", 512);
  // Source, filepath, wait time and package size written on the template replace the generated
  // name and the defaults.
  auto tables =
      keep_all(Expansion::create_param_tables({pos(5, 2)}, given, ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, "herondale"));
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->attribute.source, "USER");
  EXPECT_EQ(tables[0]->attribute.filepath, "tables.bin");
  EXPECT_EQ(tables[0]->attribute.interrupt_wait_time, 7u);
  EXPECT_EQ(tables[0]->attribute.package_size, 512u);

  // Refused: an unknown family, the generic PARAM_TABLE type, an empty position list and a null
  // template.
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_param_tables({pos(5, 2)}, plain, ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, "cinderpeak");
            }),
            "ZUL_COMMON::compare_strings(family, { \"braskel\", \"herondale\" })");
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_param_tables({pos(5, 2)}, plain, ZUL_COMMON_XML_ENUM_PARAM_TABLE, "braskel");
            }),
            "type == ZUL_COMMON_XML_ENUM_IOSSM_PARAM_TABLE || type == ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE || "
            "type == ZUL_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE || type == ZUL_COMMON_XML_ENUM_JXRSSM_PARAM_TABLE");
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_param_tables({}, plain, ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, "braskel");
            }),
            "list.size()");
  EXPECT_EQ(internal_error_of([&] {
              Expansion::create_param_tables({pos(0, 0)}, nullptr, ZUL_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, "braskel");
            }),
            "param_table != nullptr");
}

TEST_F(FirmwareExpansionTest, VerifyHashElementEncodes) {
  Bytes digest;
  // A 48-byte digest with bytes 0xD0 through 0xFF.
  for (uint32_t i = 0; i < 48; ++i) digest.push_back(static_cast<uint8_t>(0xD0 + i));
  auto made = keep_all(Expansion::create_verify_hash_action("xcvr", 0x1234, digest));
  ASSERT_EQ(made.size(), 1u);
  // Size, the digest as given, then the CBSSM packet asking for VERIFY_XCVR (23).
  Bytes expected = le({48, 80, 0x1234, 0x00040000}, digest);
  Bytes packet = le({1u << 26, 1u << 16 | 6, 0, 10u << 12 | 23});
  expected.insert(expected.end(), packet.begin(), packet.end());
  expect_one_block(
      [&] {
        VELMAR_COMMON_ACTION::create_verify_hash_action(
            as<ZUL_COMMON_XML_FBGEN_ASSEMBLER_VERIFY_HASH_ACTION>(made[0]), blocks);
      },
      expected);
}

TEST_F(FirmwareExpansionTest, ViaRomSequences) {
  // The BRAM set-up sends 0xA011 followed by both arguments unchanged, including 0xFFFFFFFF.
  EXPECT_EQ(cbssm_words(keep_all(Expansion::create_viarom_bram_setup(0x11, 0xFFFFFFFF))),
            (std::vector<uint32_t>{0xA011, 0x11, 0xFFFFFFFF}));
  // The XCVR set-up sends 0xA015 followed by its three arguments.
  EXPECT_EQ(cbssm_words(keep_all(Expansion::create_viarom_xcvr_setup(1, 2, 3))),
            (std::vector<uint32_t>{0xA015, 1, 2, 3}));

  // Digest bytes b_i = 0xA0 + 5i (mod 256), written in upper case: each word
  // reads four of them little-endian, b0 in its low byte.
  std::string hash;
  // The hash check sends 0xA019 followed by twelve words, since 48 bytes pack four to a word.
  std::vector<uint32_t> expected = {0xA019, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 48; ++i) {
    const uint32_t byte = (0xA0 + 5 * i) & 0xFF;
    // Two upper-case hex digits per byte give the 96 characters the check requires.
    hash += ZUL_COMMON::convert_dword_to_hex_string(byte, 2, false);
    expected[1 + i / 4] |= byte << (8 * (i % 4));
  }
  ASSERT_EQ(hash.substr(0, 8), "A0A5AAAF");
  // Worked case: bytes A0, A5, AA and AF pack into 0xAFAAA5A0.
  ASSERT_EQ(expected[1], 0xAFAAA5A0u);
  const auto upper = cbssm_words(keep_all(Expansion::create_viarom_hash_check(hash)));
  EXPECT_EQ(upper, expected);
  std::string lower = hash;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(lower, hash);
  // The lower-case hash yields the same words, so the digits are parsed without regard to case.
  EXPECT_EQ(cbssm_words(keep_all(Expansion::create_viarom_hash_check(lower))), expected);

  // 95 characters are refused by the length check. A 96-character string starting with G is
  // refused with a message naming the string.
  EXPECT_EQ(internal_error_of([&] { Expansion::create_viarom_hash_check(hash.substr(1)); }), "hash.size() == 96");
  const std::string not_hex = "G" + hash.substr(1);
  EXPECT_EQ(internal_error_of([&] { Expansion::create_viarom_hash_check(not_hex); }),
            "Via-ROM hash \"" + not_hex + "\" is not 96 hexadecimal digits");
}

}  // namespace
