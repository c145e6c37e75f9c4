// Generator creation and the settings of a section: the SDM feature, the
// generator and its database for each bundled device, tile kinds handed to
// the generator, and the merged SETTINGS written into the parameter block.
#include <gtest/gtest.h>

#include "assembler_test_support.h"
#include "devdb_test_support.h"
#include "wux_cfg_ini.h"
#include "zul_common_xml.h"

namespace {

using velmar_test::internal_error_of;
using velmar_test::make_argument;
using velmar_test::TestAssembler;
using Settings = ZUL_COMMON_XML_FBGEN_ASSEMBLER_SETTINGS;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Tests how the assembler resolves its SDM feature, creates its generator through a factory, and
// sets up its device database. It also tests how it merges settings into the generator's
// FBGEN_MGR_PARAM block. The calls follow a fixed order: `resolve_sdm_feature`, then
// `create_generator`, then `start_section_tracker`, and only then `apply_compression_settings`.
// The last of these refuses to run unless the feature has been resolved to LITE or FULL. Settings
// come from three sources, checked here for precedence: the description's SETTINGS element, the
// request's override texts, and the section's own pairs. A second generator per assembler is
// refused, while the database is kept when set up again.
class SettingsTest : public velmar_test::VelmarTest {
 protected:
  void SetUp() override {
    VelmarTest::SetUp();
    // Runs after the base set-up, so that the bundled device names used below (bk4, bk_minichip,
    // hd1, cp1 and so on) can be found.
    velmar_test::use_bundled_installation();
  }
};

// Override texts of the argument record: one per SETTINGS attribute, these set.
std::vector<std::string> override_texts(const Pairs& values) {
  // The attribute table of a SETTINGS element gives both the number of texts and each name's
  // index. Names not passed stay empty.
  Settings names(ZUL_COMMON_XML_ENUM_SETTINGS);
  std::vector<std::string> texts(names.attribute_info.size());
  // `at` checks the index, so an index outside the attribute table throws instead of writing past
  // the vector.
  for (const auto& [name, value] : values) texts.at(names.get_attribute_index(name)) = value;
  return texts;
}

// An assembler over a device with its generator made, its SDM feature
// resolved and a section of the given kind started.
struct SectionRun {
  // Calls the four set-up steps in the order the assembler needs, so that `apply` can be called
  // directly on the result.
  SectionRun(const std::string& device, const std::string& section = "CORE") : argument(make_argument(device)) {
    assembler = std::make_unique<TestAssembler>(argument.get());
    // `nullptr` means there is no description SETTINGS element, so the feature comes from the
    // device and any request overrides.
    assembler->resolve_sdm_feature(nullptr);
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    // Passing `true` for the second argument sets the `no_rif` that `process_pcfs` receives to
    // false, as the refusing generator below shows.
    assembler->create_generator(factory.get(), true);
    assembler->start_section_tracker(section);
  }
  // The parameter block after applying the description's settings and the section's pairs.
  FBGEN_MGR_PARAM& apply(const Pairs& description, const Pairs& section = {}, bool firmware_mode = false) {
    // The description's pairs are written into a temporary SETTINGS element. `fresh` is replaced
    // on each call, so `run.fresh` always reflects the latest `apply`.
    Settings settings(ZUL_COMMON_XML_ENUM_SETTINGS);
    for (const auto& [name, value] : description) settings.write_attribute_string(name, value);
    fresh = std::make_unique<Settings>(ZUL_COMMON_XML_ENUM_SETTINGS);
    assembler->apply_compression_settings(fresh.get(), &settings, section, firmware_mode);
    // Returns the generator's own parameter block by reference, so its values belong to the
    // generator and change on the next `apply`.
    return *assembler->get_generator()->get_mgr_param();
  }
  // Members are destroyed in reverse order, so `argument` outlives the assembler, which holds only
  // `argument.get()`.
  std::unique_ptr<VELMAR_BRASKEL_ARG> argument;
  std::unique_ptr<TestAssembler> assembler;
  std::unique_ptr<Settings> fresh;
};

TEST_F(SettingsTest, SdmFeature) {
  // Adds a temporary database entry for BK5 in the braskel family, so the first row resolves
  // through it.
  velmar_test::use_device_database(temp_dir(), "device { id: 195 name: \"BK5\" family: \"braskel\" pcf: \"bk5\" }\n",
                                   true);
  const std::vector<std::string> lite = override_texts({{"sdm_feature", "LITE"}});
  const std::vector<std::string> auto_text = override_texts({{"sdm_feature", "AUTO"}});
  const struct {
    const char* device;
    const char* description;  // the SETTINGS element's sdm_feature; null: no element
    const std::vector<std::string>* overrides;
    ZUL_COMMON_XML_ENUM expected;
  } cases[] = {
      {"BK5", nullptr, nullptr, ZUL_COMMON_XML_ENUM_LITE},
      {"bk_minichip", "AUTO", nullptr, ZUL_COMMON_XML_ENUM_LITE},
      {"bk4", nullptr, nullptr, ZUL_COMMON_XML_ENUM_FULL},
      {"bk4", "LITE", nullptr, ZUL_COMMON_XML_ENUM_LITE},
      {"bk4", "FULL", &lite, ZUL_COMMON_XML_ENUM_LITE},       // the request's text beats the description
      {"bk5", "FULL", &auto_text, ZUL_COMMON_XML_ENUM_LITE},  // ... and is then resolved
  };
  for (const auto& c : cases) {
    auto argument = make_argument(c.device);
    // A null override pointer means the request carries no override texts.
    argument->settings_override = c.overrides;
    TestAssembler assembler(argument.get());
    Settings settings(ZUL_COMMON_XML_ENUM_SETTINGS);
    if (c.description != nullptr) settings.write_attribute_string("sdm_feature", c.description);
    assembler.resolve_sdm_feature(c.description != nullptr ? &settings : nullptr);
    EXPECT_EQ(assembler.get_sdm_feature(), c.expected) << c.device << " " << (c.description ? c.description : "-");
  }
  // "ON" is not one of the accepted values. The check accepts AUTO as well, so the value is
  // checked before AUTO is resolved.
  const std::vector<std::string> bad = override_texts({{"sdm_feature", "ON"}});
  auto argument = make_argument("bk4");
  argument->settings_override = &bad;
  TestAssembler assembler(argument.get());
  EXPECT_EQ(internal_error_of([&] { assembler.resolve_sdm_feature(nullptr); }),
            "m_sdm_feature == ZUL_COMMON_XML_ENUM_AUTO || m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || "
            "m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
}

TEST_F(SettingsTest, EachBundledDeviceGetsItsGeneratorAndDatabase) {
  // Each row pairs a device with an array its generator must serve, a data kind its database must
  // know, and the `bk_family` value expected in the parameter block: 0 for the bk devices, 1 for
  // hd1, 2 for cp1.
  const struct {
    const char* device;
    const char* array;  // an array the device's generator serves
    const char* data;   // a data kind of the family's CNTs
    uint32_t family;
  } cases[] = {{"bk4", "UIB_ARRAY", "CRAM", 0},        {"bk4p", "SECTOR_ARRAY", "ERAM", 0},
               {"bk6", "DIB_ARRAY", "DIB_BBUS", 0},    {"bk_minichip", "AIB_ARRAY", "CRAM", 0},
               {"hd1", "ESRAM_ARRAY", "ESRAM_BBUS", 1}, {"cp1", "SECTOR_ARRAY", "BRAM", 2}};
  for (const auto& c : cases) {
    SectionRun run(c.device);
    FBGEN_IGEN* generator = run.assembler->get_generator();
    ASSERT_NE(generator, nullptr) << c.device;
    // The same arguments and level 70 that the refusing generator below records, so a bundled
    // generator must accept them.
    EXPECT_EQ(generator->process_pcfs(true, false, true, nullptr, 70), FBGEN_NO_ERROR) << c.device;
    EXPECT_NE(generator->get_block(c.array, 0), nullptr) << c.device;
    ASSERT_NE(run.assembler->get_database(), nullptr) << c.device;
    EXPECT_GT(run.assembler->get_database()->get_sector_info_size(), 0u) << c.device;
    EXPECT_TRUE(run.assembler->database_has_data_type(c.data)) << c.device;
    EXPECT_FALSE(run.assembler->database_has_data_type("NO_SUCH_DATA")) << c.device;
    EXPECT_EQ(run.apply({}).bk_family, c.family) << c.device;
    // One generator and one database per object: they are kept between runs.
    VELMAR_DATABASE* database = run.assembler->get_database();
    run.assembler->setup_database("braskel", "bk4");
    EXPECT_EQ(run.assembler->get_database(), database) << c.device;
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    // The generator already exists, so the `m_generator == nullptr` half of the check fails.
    EXPECT_EQ(internal_error_of([&] { run.assembler->create_generator(factory.get(), true); }),
              "f != nullptr && m_generator == nullptr")
        << c.device;
  }
}

// A factory whose generator refuses its NPCF data, or that makes none.
class RefusingGenerator : public FBGEN_IGEN {
 public:
  uint32_t process_pcfs(bool, bool no_rif, bool, void*, uint32_t level) override {
    seen_no_rif = no_rif;
    seen_level = level;
    return 5;
  }
  // These are static and never reset, so they hold whatever the most recent call passed, across
  // every test in the process.
  static inline bool seen_no_rif = false;
  static inline uint32_t seen_level = 0;
};
class TestFactory : public FBGEN_IGEN_FACTORY {
 public:
  explicit TestFactory(bool make) : m_make(make) {}
  // When `m_make` is false it produces no generator, which the assembler reports as a null return.
  FBGEN_IGEN* create_generator() override { return m_make ? new RefusingGenerator() : nullptr; }

 private:
  bool m_make;
};

TEST_F(SettingsTest, GeneratorCreationFailures) {
  {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    TestFactory none(false);
    EXPECT_EQ(internal_error_of([&] { assembler.create_generator(&none, true); }), "f->create_generator() return nullptr");
  }
  {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    TestFactory refusing(true);
    // `false` for the second argument reaches `process_pcfs` as `no_rif` true. Creation stops
    // there, before any database is set up.
    EXPECT_EQ(internal_error_of([&] { assembler.create_generator(&refusing, false); }),
              "m_generator->process_pcfs(true, !rif) == FBGEN_NO_ERROR");
    EXPECT_TRUE(RefusingGenerator::seen_no_rif);
    EXPECT_EQ(RefusingGenerator::seen_level, 70u);
    EXPECT_EQ(assembler.get_database(), nullptr);
  }
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  // A null factory fails the same combined check as a second creation does.
  EXPECT_EQ(internal_error_of([&] { assembler.create_generator(nullptr, true); }),
            "f != nullptr && m_generator == nullptr");
}

TEST_F(SettingsTest, TileKindsOfTheDesignGridReachTheGeneratorAndTheDatabase) {
  const struct {
    uint32_t fbgen_type;
    const char* error;
  } cases[] = {{4, ""}, {7, ""}, {8, "m_die_info->taskel_die[x][y].fbgen_type >= 1 && "
                                     "m_die_info->taskel_die[x][y].fbgen_type <= 7"}};
  for (const auto& c : cases) {
    auto argument = make_argument("bk4");
    TestAssembler assembler(argument.get());
    auto tree = velmar_test::make_bitstream_tree();
    // Fills the assembler's die information from a bitstream tree, so the tile kind can be written
    // through `m_die_info` next.
    assembler.check_die_info_compatibility(tree.get(), false);
    assembler.m_die_info->taskel_die[1][2].fbgen_type = c.fbgen_type;
    std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
    EXPECT_EQ(internal_error_of([&] { assembler.create_generator(factory.get(), true); }), c.error) << c.fbgen_type;
    // When creation failed there is no database to read, so the database check is skipped.
    if (*c.error != '\0') continue;
    // The database receives the same tile kind that was written into the assembler's die
    // information.
    EXPECT_EQ(assembler.get_database()->get_braskel_die_info().taskel_die[1][2].fbgen_type, c.fbgen_type);
  }
}

TEST_F(SettingsTest, TwoDimensionalCompressionWordOfEachSetting) {
  const struct {
    const char* value;
    uint32_t word;
  } rows[] = {
      {"ON", 3},           {"SEMI_ON", 3},
      {"TARGET_ON", 11},   {"SEMI_TARGET_ON", 11},
      {"ADVANCE_ON", 19},  {"SEMI_ADVANCE_ON", 19},
      {"CRAM_ONLY_ON", 1}, {"CRAM_ONLY_SEMI_ON", 1},
      {"CRAM_ONLY_TARGET_ON", 9},  {"CRAM_ONLY_SEMI_TARGET_ON", 9},
      {"CRAM_ONLY_ADVANCE_ON", 17}, {"CRAM_ONLY_SEMI_ADVANCE_ON", 17},
      {"ERAM_ONLY_ON", 2}, {"ERAM_ONLY_SEMI_ON", 2},
      {"ERAM_ONLY_TARGET_ON", 10}, {"ERAM_ONLY_SEMI_TARGET_ON", 10},
      {"OFF", 0},
  };
  SectionRun run("bk4");
  for (const auto& r : rows) {
    EXPECT_EQ(get_2d_compression_word(VELMAR_COMMON::get_string_xml_enum(r.value)), r.word) << r.value;
    // The word written by the settings path must match the free function for each value.
    EXPECT_EQ(run.apply({{"two_d_compression", r.value}}).bk_2d_compression, r.word) << r.value;
  }
  // PER_GROUP_ON is not in the table and maps to 0.
  EXPECT_EQ(get_2d_compression_word(ZUL_COMMON_XML_ENUM_PER_GROUP_ON), 0u);
}

TEST_F(SettingsTest, ParameterBlockOfASection) {
  VELMAR_SETTING_MGR::set_standalone_exe(true);
  const struct {
    const char* name;
    const char* device;
    const char* section;
    Pairs description;
    Pairs pairs;
    bool firmware_mode;
    bool advanced_2d;
    // expected
    uint8_t compression, s4_mode, s4_dummy;
    uint32_t two_d;
    uint8_t gzip_store;
    uint32_t pr_mode;
    uint8_t sdm_full, asic, test_mode, high_voltage;
    const char* two_d_after;
    bool warned;
  } cases[] = {
      {"defaults", "bk4", "CORE", {}, {}, false, false, 1, 1, 0, 3, 0, 0, 1, 0, 0, 0, "ON", false},
      {"firmware mode keeps the 2D word 0", "bk4", "CORE", {}, {}, true, false, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, "ON",
       false},
      {"firmware mode does not warn", "bk4", "CORE", {{"compression", "false"}}, {}, true, false, 0, 1, 0, 0, 0, 0, 1,
       0, 0, 0, "ON", false},
      {"the advanced switch forces 9", "bk4", "CORE", {}, {}, false, true, 1, 1, 0, 9, 0, 0, 1, 0, 0, 0, "ON", false},
      {"... OFF included", "bk4", "CORE", {{"two_d_compression", "OFF"}}, {}, false, true, 1, 1, 0, 9, 0, 0, 1, 0, 0,
       0, "OFF", false},
      {"compression off turns 2D off", "bk4", "CORE", {{"compression", "false"}}, {}, false, true, 0, 1, 0, 0, 0, 0, 1,
       0, 0, 0, "OFF", true},
      {"the section's pairs win", "bk4", "PR", {{"enable_s4", "FULL"}, {"dummy_s4", "true"}},
       {{"enable_s4", "FRAGMENTED"}, {"gzip_store_mode", "true"}, {"no_such_attribute", "1"}}, false, false, 1, 3, 1,
       3, 1, FBGEN_BK_PR_SPARSE, 1, 0, 0, 0, "ON", false},
      {"no dummy S4 without S4", "bk4", "ASIC", {{"enable_s4", "OFF"}, {"dummy_s4", "true"}, {"cram_high_voltage", "true"}},
       {}, false, false, 1, 0, 0, 3, 0, FBGEN_BK_PR_SPARSE, 1, 1, 0, 1, "ON", false},
      {"test section", "bk_minichip", "TEST", {{"two_d_compression", "ERAM_ONLY_ON"}, {"enable_s4", "OFF"}}, {}, false,
       false, 1, 0, 0, 2, 0, 0, 0, 0, 1, 0, "ERAM_ONLY_ON", false},
  };
  for (const auto& c : cases) {
    // The switch is a process-wide configuration value, so every row sets it explicitly to stop an
    // earlier row's value from leaking in.
    cfg_set_value("fbgen_enable_advanced_2d", c.advanced_2d ? "ON" : "OFF");
    // Cleared so the warning scan below sees only the text logged for this row.
    capture().clear();
    SectionRun run(c.device, c.section);
    const FBGEN_MGR_PARAM& p = run.apply(c.description, c.pairs, c.firmware_mode);
    EXPECT_EQ(p.bk_compression, c.compression) << c.name;
    EXPECT_EQ(p.bk_s4_mode, c.s4_mode) << c.name;
    EXPECT_EQ(p.bk_s4_dummy, c.s4_dummy) << c.name;
    EXPECT_EQ(p.bk_2d_compression, c.two_d) << c.name;
    EXPECT_EQ(p.bk_gzip_store, c.gzip_store) << c.name;
    EXPECT_EQ(p.pr_mode, c.pr_mode) << c.name;
    EXPECT_EQ(p.bk_sdm_full, c.sdm_full) << c.name;
    EXPECT_EQ(p.bk_asic_mode, c.asic) << c.name;
    EXPECT_EQ(p.bk_cnoc_test_mode, c.test_mode) << c.name;
    EXPECT_EQ(p.bk_cram_high_voltage, c.high_voltage) << c.name;
    // `bk_family_flag` stays 0 in every row.
    EXPECT_EQ(p.bk_family_flag, 0) << c.name;
    EXPECT_STREQ(zul_xml_enum_name(run.fresh->attribute.two_d_compression), c.two_d_after) << c.name;
    // No row sets `hash`, so the tracker ends up with SHA_256 in each row.
    EXPECT_EQ(run.assembler->get_tracker()->hash, ZUL_COMMON_XML_ENUM_SHA_256) << c.name;
    bool warned = false;
    for (const auto& text : capture().texts(1)) {
      warned |= text.find("Compression is OFF but 2D compression is ON, force 2D compression to OFF") !=
                std::string::npos;
    }
    EXPECT_EQ(warned, c.warned) << c.name;
  }
}

TEST_F(SettingsTest, RequestOverridesLieBetweenDescriptionAndSection) {
  // Precedence in this test: the description says SHA_NONE and S4 OFF, the overrides say SHA_384
  // and FULL, and the section says ON. The hash comes from the override, and S4 mode 1 comes from
  // the section's ON.
  const std::vector<std::string> texts = override_texts({{"hash", "SHA_384"}, {"enable_s4", "FULL"}});
  auto argument = make_argument("bk4");
  argument->settings_override = &texts;
  TestAssembler assembler(argument.get());
  assembler.resolve_sdm_feature(nullptr);
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  assembler.create_generator(factory.get(), true);
  assembler.start_section_tracker("IO");
  Settings description(ZUL_COMMON_XML_ENUM_SETTINGS);
  description.write_attribute_string("hash", "SHA_NONE");
  description.write_attribute_string("enable_s4", "OFF");
  Settings fresh(ZUL_COMMON_XML_ENUM_SETTINGS);
  assembler.apply_compression_settings(&fresh, &description, {{"enable_s4", "ON"}}, false);
  EXPECT_EQ(assembler.get_tracker()->hash, ZUL_COMMON_XML_ENUM_SHA_384);
  EXPECT_EQ(assembler.get_generator()->get_mgr_param()->bk_s4_mode, 1);
}

TEST_F(SettingsTest, TwoDimensionalCramCompressionNeedsS4OnLiteDevices) {
  const struct {
    const char* device;
    const char* two_d;
    const char* error;
  } cases[] = {
      {"bk_minichip", "CRAM_ONLY_ON", "Illegal setting to turn ON 2d compression but turn OFF S4 redundancy"},
      {"bk_minichip", "ON", "Illegal setting to turn ON 2d compression but turn OFF S4 redundancy"},
      {"bk_minichip", "ERAM_ONLY_ON", ""},
      {"bk4", "CRAM_ONLY_ON", ""},
  };
  for (const auto& c : cases) {
    SectionRun run(c.device);
    EXPECT_EQ(internal_error_of([&] { run.apply({{"two_d_compression", c.two_d}, {"enable_s4", "OFF"}}); }), c.error)
        << c.device << " " << c.two_d;
  }
  // The settings must have resolved the SDM feature first.
  auto argument = make_argument("bk4");
  TestAssembler assembler(argument.get());
  Settings fresh(ZUL_COMMON_XML_ENUM_SETTINGS);
  // `resolve_sdm_feature` was never called, so the feature is neither LITE nor FULL and the
  // settings are refused before anything is read.
  EXPECT_EQ(internal_error_of([&] { assembler.apply_compression_settings(&fresh, nullptr, {}, false); }),
            "m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
}

}  // namespace
