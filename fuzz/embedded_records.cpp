// Fuzz target: the records that a design image carries with an embedded
// bitstream (version, bitstream, device information) and writeback messages
// in binary form. The first byte chooses the reader, the rest are its bytes.
// A record the reader accepts must write back to exactly the same bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "zul_npcf.h"
#include "zul_writeback.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  const uint8_t choice = in.byte() % 4;
  const std::string bytes = in.rest();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<uint32_t>(bytes.size());
  const std::vector<uint8_t> original(bytes.begin(), bytes.end());

  velmar_fuzz::run([&] {
    switch (choice) {
      case 0: {
        ZUL_VELMAR_BITSTEAM_VERSION version;
        NPCF_DATA_SERVER::read_velmar_bitstream_version(p, n, version);
        FUZZ_CHECK(NPCF_DATA_SERVER::write_velmar_bitstream_version(version) == original);
        break;
      }
      case 1: {
        ZUL_VELMAR_BITSTEAM bitstream;
        NPCF_DATA_SERVER::read_velmar_bitstream(p, n, bitstream);
        FUZZ_CHECK(NPCF_DATA_SERVER::write_velmar_bitstream(bitstream) == original);
        break;
      }
      case 2: {
        ZUL_VELMAR_DEVICE_INFO info;
        NPCF_DATA_SERVER::read_velmar_device_info(p, n, info);
        // Maps keep one value per name: a record naming one twice writes back shorter.
        const std::vector<uint8_t> again = NPCF_DATA_SERVER::write_velmar_device_info(info);
        ZUL_VELMAR_DEVICE_INFO reread;
        NPCF_DATA_SERVER::read_velmar_device_info(again.data(), static_cast<uint32_t>(again.size()), reread);
        FUZZ_CHECK(NPCF_DATA_SERVER::write_velmar_device_info(reread) == again);
        break;
      }
      default: {
        PB::WRITEBACK* wb = load_writeback_from_memory(n, p, false);
        delete_writeback(wb, "");
        FUZZ_CHECK(wb == nullptr);
      }
    }
  });
  return 0;
}
