// Fuzz target: the creator texts of design images. Byte 0 picks the family
// (bits 0-1: braskel, herondale, cinderpeak, an unknown one) and the image's
// extension (bits 2-3: ".sof", ".pmsf", ".cpsf", ".rbf"); the rest is the
// creator text. The version check records at most an "incompatible" error;
// normalising leaves no patch list; a version that parses is made of
// numbers that fit their words, and what follows it is the text's tail.
#include <string>

#include "fuzz_support.h"
#include "velmar/image/velmar_sof_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  static const char* const kFamilies[] = {"braskel", "herondale", "cinderpeak", "unknown"};
  static const char* const kFiles[] = {"design.sof", "design.pmsf", "design.cpsf", "design.rbf"};
  const std::string family = kFamilies[flags & 3];
  const std::string file = kFiles[(flags >> 2) & 3];
  const std::string creator = in.rest();

  velmar_fuzz::run([&] {
    VELMAR_SOF_ERROR_INFO info;
    check_sof_creator_version(creator, file, family, info);
    FUZZ_CHECK(info.msg.empty() == info.reason.empty());
    if (!info.msg.empty()) {
      FUZZ_CHECK(info.reason == "incompatible");
      FUZZ_CHECK(info.msg.find(file) != std::string::npos);
    }
  });

  velmar_fuzz::run([&] {
    std::string text = creator;
    normalize_sof_creator(text);
    FUZZ_CHECK(text.find(" Patches ") == std::string::npos);
    FUZZ_CHECK(text.size() <= creator.size());
  });

  velmar_fuzz::run([&] {
    std::string text = creator;
    uint32_t major = 0, minor = 0, update = 0;
    if (parse_creator_version(text, major, minor, update)) {
      // The version and its blank are taken off the front, nothing else.
      FUZZ_CHECK(text.size() < creator.size());
      FUZZ_CHECK(creator.compare(creator.size() - text.size(), text.size(), text) == 0);
      FUZZ_CHECK(creator[creator.size() - text.size() - 1] == ' ');
    }
  });
  return 0;
}
