// Tests of the creator-version and required-feature checks of design images.
#include "velmar/image/velmar_sof_helper.h"
#include "velmar_test_support.h"
#include "wux_ver.h"
#include "zul_options.pb.h"

namespace {

using velmar_test::internal_error_of;

// Appended to each .sof refusal in the table below; the .pmsf refusals end without it.
const char kTracking[] = " This is because the SOF does not have tracking feature";

// Builds a creator text in the shape the version check parses: version, build, a fixed date, a
// site code and an edition.
std::string creator(const std::string& version, int build, const std::string& site) {
  return "Keldran Crest Version " + version + " Build " + std::to_string(build) + " 06/01/2017 " + site +
         " Pro Edition";
}

class SofVersionTest : public velmar_test::VelmarTest {};

TEST_F(SofVersionTest, CreatorVersionsAgainstTheMinimumVersionTable) {
  struct version_case {
    const char* family;
    const char* file;
    std::string creator;
    std::string refusal;  // empty: accepted
  };
  // The table expects these limits. braskel .sof needs 17.1 build 108, so 17.0.15 build 4095 is
  // refused even though it holds the largest update and build the limits allow. braskel .pmsf
  // needs build 28, or 30 at site PG. herondale .sof needs 20.4 build 44, and herondale .pmsf and
  // cinderpeak have no row, so they pass. A text with no site code is reported as SJ.
  const std::vector<version_case> cases = {
      {"braskel", "a.sof", creator("17.1.0", 107, "SC"),
       std::string("SOF/PMSF/CPSF a.sof is compiled by SC ZEMB 17.1.0 Build 107, please recompile design using ZEMB "
                   "17.1 Build 108 or later.") +
           kTracking},
      {"braskel", "a.sof", creator("17.1.0", 108, "SC"), ""},
      {"braskel", "a.sof", creator("17.2.0", 1, "SC"), ""},
      {"braskel", "a.sof", creator("18.0.0", 1, "SC"), ""},
      {"braskel", "a.sof", creator("17.0.15", 4095, "SC"),
       std::string("SOF/PMSF/CPSF a.sof is compiled by SC ZEMB 17.0.15 Build 4095, please recompile design using "
                   "ZEMB 17.1 Build 108 or later.") +
           kTracking},
      // The second site builds with its own numbers (PMSF: 30 instead of 28).
      {"braskel", "a.pmsf", creator("17.0.0", 29, "SC"), ""},
      {"braskel", "a.pmsf", creator("17.0.0", 29, "SJ"), ""},
      {"braskel", "a.pmsf", creator("17.0.0", 29, "AZ"), ""},
      {"braskel", "a.pmsf", creator("17.0.0", 29, "PG"),
       "SOF/PMSF/CPSF a.pmsf is compiled by PG ZEMB 17.0.0 Build 29, please recompile design using ZEMB 17.0 Build 30 "
       "or later."},
      {"braskel", "a.pmsf", creator("17.0.0", 27, "SC"),
       "SOF/PMSF/CPSF a.pmsf is compiled by SC ZEMB 17.0.0 Build 27, please recompile design using ZEMB 17.0 Build 28 "
       "or later."},
      // The site code that stands last counts; without one, the first site.
      {"braskel", "a.pmsf", "Keldran Crest Version 17.0.0 Build 29 06/01/2017 SC Lite PG Edition",
       "SOF/PMSF/CPSF a.pmsf is compiled by PG ZEMB 17.0.0 Build 29, please recompile design using ZEMB 17.0 Build 30 "
       "or later."},
      {"braskel", "a.sof", "Keldran Crest Version 17.1.0 Build 107 06/01/2017 Lite Edition",
       std::string("SOF/PMSF/CPSF a.sof is compiled by SJ ZEMB 17.1.0 Build 107, please recompile design using ZEMB "
                   "17.1 Build 108 or later.") +
           kTracking},
      // Patch lists and internal releases are read past.
      {"braskel", "a.sof", "Keldran Crest Version 17.1.0 Patches 0.01,0.02 Build 107 06/01/2017 SC Pro Edition",
       std::string("SOF/PMSF/CPSF a.sof is compiled by SC ZEMB 17.1.0 Build 107, please recompile design using ZEMB "
                   "17.1 Build 108 or later.") +
           kTracking},
      {"braskel", "a.sof", "Keldran Crest Version 17.1.0 Patches 0.01 Build 108 06/01/2017 SC", ""},
      {"braskel", "a.sof", creator("17.1ir3.0", 107, "SC"),
       std::string("SOF/PMSF/CPSF a.sof is compiled by SC ZEMB 17.1.0 Build 107, please recompile design using ZEMB "
                   "17.1 Build 108 or later.") +
           kTracking},
      {"herondale", "a.sof", creator("20.4.0", 43, "SC"),
       std::string("SOF/PMSF/CPSF a.sof is compiled by SC ZEMB 20.4.0 Build 43, please recompile design using ZEMB "
                   "20.4 Build 44 or later.") +
           kTracking},
      {"herondale", "a.sof", creator("20.4.0", 44, "SC"), ""},
      {"herondale", "a.pmsf", creator("1.0.0", 1, "SC"), ""},  // no row
      {"cinderpeak", "a.sof", creator("1.0.0", 1, "SC"), ""},
      {"cinderpeak", "a.cpsf", creator("1.0.0", 1, "SC"), ""},
      // Texts that cannot be read are not checked.
      {"braskel", "a.sof", "Other Tool Version 1.0.0 Build 1 06/01/2017 SC", ""},
      {"braskel", "a.sof", "Keldran Crest Version 1.0.0 Patches 0.01", ""},
      {"braskel", "a.sof", creator("17.1", 1, "SC"), ""},
      {"braskel", "a.sof", "Keldran Crest Version 1.0.0 Build 1 06/2017 SC", ""},
      {"braskel", "a.sof", "Keldran Crest Version 1.x.0 Build 1 06/01/2017 SC", ""},
      // The suite's own creator text passes everywhere.
      {"braskel", "a.sof", ver_get_vantor_product_name() + " " + ver_get_full_version(true), ""},
      {"braskel", "a.pmsf", ver_get_vantor_product_name() + " " + ver_get_full_version(true), ""},
      {"herondale", "a.sof", ver_get_vantor_product_name() + " " + ver_get_full_version(true), ""},
  };
  // A fresh error info per case, so each check starts from an empty message and reason.
  for (const version_case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.file + " " + c.creator);
    VELMAR_SOF_ERROR_INFO info;
    check_sof_creator_version(c.creator, c.file, c.family, info);
    EXPECT_EQ(info.msg, c.refusal);
    EXPECT_EQ(info.reason, c.refusal.empty() ? "" : "incompatible");
    // The check sets only msg and reason; reason_type stays at its initial value.
    EXPECT_EQ(info.reason_type, 0u);  // left as it was
  }
}

TEST_F(SofVersionTest, OldHerondaleImagesWarnInsteadOfBeingRefused) {
  VELMAR_SOF_ERROR_INFO info;
  // Captures stdout because, for herondale before 20.4, the check prints a critical warning
  // instead of refusing the image.
  testing::internal::CaptureStdout();
  check_sof_creator_version(creator("20.3.0", 1, "SC"), "a.sof", "herondale", info);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "Critical Warning: The SOF provided is generated using Keldran 20.3 or older. Kindly recompile the design on "
      "Keldran 20.4 or newer.\n"
      "Using SOF generated in 20.3 or older version on Keldran 20.4 or newer version will cause the output of the "
      "Reset Release Kavro FPGA IP to behave abnormally.\n");
  EXPECT_FALSE(info.has_error());
}

TEST_F(SofVersionTest, ImpossibleVersionsFamiliesAndPathsAreInternalErrors) {
  VELMAR_SOF_ERROR_INFO info;
  // Each call below exceeds exactly one limit: major 256, minor 16, or build 4096.
  const std::string limits = "major_version < 256 && minor_version < 16 && update_version < 16 && build < 4096";
  EXPECT_EQ(
      internal_error_of([&] { check_sof_creator_version(creator("256.0.0", 1, "SC"), "a.sof", "braskel", info); }),
      limits);
  EXPECT_EQ(
      internal_error_of([&] { check_sof_creator_version(creator("17.16.0", 1, "SC"), "a.sof", "braskel", info); }),
      limits);
  EXPECT_EQ(
      internal_error_of([&] { check_sof_creator_version(creator("17.1.0", 4096, "SC"), "a.sof", "braskel", info); }),
      limits);
  // A family with no entry fails the supported-family assertion rather than counting as a refusal.
  EXPECT_EQ(internal_error_of([&] { check_sof_creator_version(creator("17.1.0", 1, "SC"), "a.sof", "none", info); }),
            "VELMAR_COMMON_DEV::supported_family(family, { } )");
  EXPECT_EQ(internal_error_of([&] { find_sof_minimum_version("braskel", "a.rbf"); }),
            "ZUL_COMMON::match_extension(file, {\".sof\", \".pmsf\", \".cpsf\"})");
  // Internal errors leave the error info untouched: after all five throws it still holds no error.
  EXPECT_FALSE(info.has_error());
}

TEST_F(SofVersionTest, NormalisingAndParsingCreatorTexts) {
  // Strips the "Keldran Crest Version " prefix and every Patches list, wherever it stands, leaving
  // the version, build and date.
  std::string text = "Keldran Crest Version 17.1.0 Patches 0.01,0.02 Build 108 Patches 1.5 06/01/2017";
  normalize_sof_creator(text);
  EXPECT_EQ(text, "17.1.0 Build 108 06/01/2017");
  text = "Keldran Crest Version 17.1.0 Patches 0.01";
  normalize_sof_creator(text);
  EXPECT_EQ(text, "17.1.0");
  // A text without the exact prefix at position 0 is an internal error, not a skipped text.
  EXPECT_EQ(internal_error_of([] {
              std::string other = "Keldran Crest 17.1.0";
              normalize_sof_creator(other);
            }),
            "creator.find(\"Keldran Crest Version \") == 0");

  uint32_t major = 0, minor = 0, update = 0;
  // An internal-release tag such as "ir2" is read past. 17.1ir2.3 gives 17, 1 and 3, and the parse
  // consumes the version and its blank, leaving "Build 7".
  text = "17.1ir2.3 Build 7";
  EXPECT_TRUE(parse_creator_version(text, major, minor, update));
  EXPECT_EQ(text, "Build 7");
  EXPECT_EQ(major, 17u);
  EXPECT_EQ(minor, 1u);
  EXPECT_EQ(update, 3u);
  text = "17.1.0";
  EXPECT_FALSE(parse_creator_version(text, major, minor, update));  // no blank after the version
  text = "17.1.0.2 Build";
  EXPECT_FALSE(parse_creator_version(text, major, minor, update));
}

TEST_F(SofVersionTest, RequiredFeatures) {
  struct feature_case {
    const char* family;
    const char* file;
    std::vector<std::pair<uint32_t, std::string>> features;
    std::string refusal;
  };
  // braskel .sof refuses ids 1 and 6 but accepts 0, 2 and 5. braskel .pmsf refuses 2. herondale
  // .sof accepts 6. cinderpeak and .cpsf accept even id 99, and in the 0, 1, 7 case the refusal
  // names PR_TRACKING.
  const std::vector<feature_case> cases = {
      {"braskel", "a.sof", {{0, "BASE"}, {2, "TRACKING"}, {5, "FIVE"}}, ""},
      {"braskel",
       "a.sof",
       {{0, "BASE"}, {1, "PR_TRACKING"}, {7, "SEVEN"}},
       "Velmarizer does not support feature \"PR_TRACKING\" that required by SOF/PMSF/CPSF a.sof"},
      {"braskel",
       "a.sof",
       {{6, "HPS_TRACKING"}},
       "Velmarizer does not support feature \"HPS_TRACKING\" that required by SOF/PMSF/CPSF a.sof"},
      {"herondale", "a.sof", {{6, "HPS_TRACKING"}}, ""},
      {"braskel",
       "a.pmsf",
       {{0, "BASE"}, {2, "TRACKING"}},
       "Velmarizer does not support feature \"TRACKING\" that required by SOF/PMSF/CPSF a.pmsf"},
      {"cinderpeak", "a.sof", {{99, "ANY"}}, ""},
      {"herondale", "a.cpsf", {{99, "ANY"}}, ""},
  };
  for (const feature_case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.file);
    PB::OPTIONS options;
    for (const auto& feature : c.features) {
      PB::OPTIONS_REQUIRED_FEATURE* added = options.add_features();
      added->set_id(feature.first);
      added->set_name(feature.second);
    }
    VELMAR_SOF_ERROR_INFO info;
    check_sof_required_features(c.file, c.family, &options, info);
    EXPECT_EQ(info.msg, c.refusal);
    EXPECT_EQ(info.reason, c.refusal.empty() ? "" : "incompatible");
  }

  VELMAR_SOF_ERROR_INFO info;
  PB::OPTIONS options;
  // The input checks below run for every family, so even cinderpeak, which accepts any id, needs a
  // non-null options with at least one feature.
  EXPECT_EQ(internal_error_of([&] { check_sof_required_features("a.sof", "cinderpeak", nullptr, info); }),
            "option_data != NULL");
  EXPECT_EQ(internal_error_of([&] { check_sof_required_features("a.sof", "cinderpeak", &options, info); }),
            "option_data->features_size()");
  // A feature missing its id fails first. The next case sets the id but clears the name, to reach
  // the name check.
  options.add_features()->set_name("NO_ID");
  EXPECT_EQ(internal_error_of([&] { check_sof_required_features("a.sof", "braskel", &options, info); }),
            "feature.has_id()");
  options.mutable_features(0)->clear_name();
  options.mutable_features(0)->set_id(0);
  EXPECT_EQ(internal_error_of([&] { check_sof_required_features("a.sof", "braskel", &options, info); }),
            "feature.has_name()");
}

TEST_F(SofVersionTest, ARefusedImageCountsAsInErrorThoughItsReasonTypeIsZero) {
  // The version check sets the message and reason only; whatever decides later
  // whether the image is sound must look at the message.
  VELMAR_SOF_ERROR_INFO info;
  // The version check leaves reason_type at ZUL_VELMAR_GENERIC_ENUM_INVALID, the value the first
  // test in this file expects as 0.
  check_sof_creator_version(creator("17.1.0", 107, "SC"), "a.sof", "braskel", info);
  EXPECT_EQ(info.reason_type, uint32_t(ZUL_VELMAR_GENERIC_ENUM_INVALID));
  EXPECT_TRUE(info.has_error());

  // A later error does not replace it, and a copy still carries it.
  testing::internal::CaptureStdout();
  // Reporting onto an info that already holds an error only prints a notice, and the first reason,
  // "incompatible", stays.
  report_sof_error(info, ZUL_VELMAR_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR, "corrupted", "later");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Additional erorr is detected"), std::string::npos);
  EXPECT_EQ(info.reason, "incompatible");
  VELMAR_SOF_DEVICE_INFO source;
  source.error_info = info;
  VELMAR_SOF_DEVICE_INFO copy;
  // copy_to carries the error info over, so the copy also counts as in error.
  VELMAR_SOF_DEVICE_INFO::copy_to(source, copy);
  EXPECT_TRUE(copy.error_info.has_error());
}

}  // namespace
