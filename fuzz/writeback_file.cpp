// Fuzz target: writeback files and the per-sector buffers made from them.
// Byte 0: bit 0 names the file ".wbftxt" (protocol-buffer text form), else
// ".wbf" (binary form); bit 1 hands the buffers a device record read once,
// else they read it themselves. The rest is the file. A writeback that loads
// reads back the same from its binary and text forms; one whose buffers are
// built (for the bundled device bk4) gives the same buffers from its binary
// form, and every buffer it holds lies on a sector of the device.
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "zul_npcf.h"
#include "zul_writeback.pb.h"

namespace {

const char* const kBufferNames[] = {"regscan", "eram", "region_mask_eram", "cram", "cram_clear", "region_mask_lutram"};

// Every buffer of the manager, by name and sector, with its bytes, type and dimension.
std::vector<std::string> buffers(VELMAR_WRITEBACK_MGR& mgr) {
  std::vector<std::string> out;
  for (const char* name : kBufferNames) {
    for (uint32_t x = 0; x < 16; ++x) {
      for (uint32_t y = 0; y < 16; ++y) {
        uint32_t size = 0, type = 0, col = 0, row = 0;
        uint8_t* data = mgr.get_data(name, x, y, size, type, col, row, false);
        if (data == nullptr) {
          FUZZ_CHECK(size == 0);
          continue;
        }
        // Only sectors of the device get buffers.
        FUZZ_CHECK(x < mgr.get_sector_x_count() && y < mgr.get_sector_y_count());
        FUZZ_CHECK(size > 0);
        out.push_back(std::string(name) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                      std::to_string(type) + " " + std::to_string(col) + " " + std::to_string(row) + " " +
                      std::string(reinterpret_cast<const char*>(data), size));
        VELMAR_RELEASE_ARRAY(data);
      }
    }
  }
  return out;
}

// The message's binary form through the in-memory loader.
std::string reload_binary(const std::string& binary) {
  if (binary.empty()) return binary;  // the loader takes no empty writeback
  PB::WRITEBACK* again = load_writeback_from_memory(static_cast<uint32_t>(binary.size()),
                                                    reinterpret_cast<const uint8_t*>(binary.data()), false);
  const std::string out = again->SerializeAsString();
  delete_writeback(again, "");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZUL_DEV_INFO* const device = [] {
    auto* info = new ZUL_DEV_INFO();
    if (!NPCF_DATA_SERVER::read_zul_device_info("bk4", *info)) velmar_fuzz::finding("no writeback geometry for bk4");
    return info;
  }();
  velmar_fuzz::input in(data, size);
  const uint8_t flags = in.byte();
  const bool text = (flags & 1) != 0;
  const std::string path = velmar_fuzz::write_scratch(text ? "in.wbftxt" : "in.wbf", in.rest());

  // Text the parser refuses is expected here; its complaints would flood the output.
  google::protobuf::LogSilencer quiet;
  velmar_fuzz::run([&] {
    PB::WRITEBACK* wb = load_writeback_from_file(path);
    const std::string binary = wb->SerializeAsString();
    // Fields unknown to the message survive the binary form, not the text form.
    PB::WRITEBACK known = *wb;
    known.DiscardUnknownFields();
    const std::string known_binary = known.SerializeAsString();
    std::string printed;
    FUZZ_CHECK(google::protobuf::TextFormat::PrintToString(known, &printed));
    printed += "\n";  // the loader takes no empty text
    delete_writeback(wb, path);
    FUZZ_CHECK(wb == nullptr);

    // The same message from its binary form and from its text form.
    velmar_fuzz::require([&] {
      FUZZ_CHECK(reload_binary(binary) == binary);
      PB::WRITEBACK* from_text = load_writeback_from_memory(static_cast<uint32_t>(printed.size()),
                                                            reinterpret_cast<const uint8_t*>(printed.data()), true);
      FUZZ_CHECK(from_text->SerializeAsString() == known_binary);
      delete_writeback(from_text, "");
    });

    VELMAR_WRITEBACK_MGR mgr;
    mgr.init("bk4", path, (flags & 2) ? device : nullptr);
    FUZZ_CHECK(mgr.get_sector_x_count() == device->sector_x_count);
    FUZZ_CHECK(mgr.get_sector_y_count() == device->sector_y_count);
    const std::vector<std::string> made = buffers(mgr);

    // The binary form builds the same buffers.
    const std::string again = velmar_fuzz::write_scratch("again.wbf", binary);
    VELMAR_WRITEBACK_MGR second;
    velmar_fuzz::require([&] { second.init("bk4", again, device); });
    FUZZ_CHECK(second.get_device() == mgr.get_device());
    FUZZ_CHECK(buffers(second) == made);
  });
  return 0;
}
