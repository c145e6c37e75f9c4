// Fuzz target: firmware manifests. The first line is a field ("Key="), then
// one byte of action and four of value, then the manifest text. An edit of
// the field's values changes that line's values only; a manifest that fits
// its block is written out and read back: the ".mfest" text and the 4 KB
// "MFST" block appended to the ".fw" file hold it exactly.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "velmar/device/velmar_common_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const std::string field = in.line();
  const uint8_t action = in.byte();
  const uint32_t value = in.u32();
  const std::string text = in.rest();

  velmar_fuzz::run([&] {
    std::string edited = text;
    VELMAR_COMMON_FIRMWARE::hack_mfest_string(edited, field, value, action);
    // Everything before the field's values and from the end of its line on is kept.
    const size_t value_at = text.find(field) + field.size();
    const size_t line_end = text.find('\n', value_at);
    FUZZ_CHECK(edited.compare(0, value_at, text, 0, value_at) == 0);
    const size_t tail = text.size() - line_end;
    FUZZ_CHECK(edited.size() >= tail && edited.compare(edited.size() - tail, tail, text, line_end, tail) == 0);
    FUZZ_CHECK(edited.find(std::to_string(static_cast<int32_t>(value)), value_at) != std::string::npos);
  });

  const std::string fw_head = "FW";
  const std::string fw = velmar_fuzz::write_scratch("image.fw", fw_head);
  const bool written = velmar_fuzz::run([&] { VELMAR_COMMON_FIRMWARE::write_out_mfest(fw, text); });
  FUZZ_CHECK(written == (text.size() + 12 <= 4096));
  if (!written) return 0;
  FUZZ_CHECK(velmar_fuzz::read_file(velmar_fuzz::scratch_dir() + "image.mfest") == text);
  const std::string image = velmar_fuzz::read_file(fw);
  FUZZ_CHECK(image.size() == fw_head.size() + 4096);
  std::string block(12, '\0');
  std::memcpy(&block[4], "MFST", 4);
  put_dword(reinterpret_cast<uint8_t*>(&block[8]), static_cast<uint32_t>(text.size()));
  block += text;
  block.resize(4096, '\0');
  FUZZ_CHECK(image == fw_head + block);
  return 0;
}
