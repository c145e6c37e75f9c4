// velmar_mgr_embed: embedding into design images. VELMAR_MGR generates the
// bitstream of an image and has the design-image writer (velmar_sof_writer)
// store it in a copy of the image, or stores an HPS bootloader read from a
// HEX record file; and it splits an embedded-bitstream run back into
// VELMAR_DATA records for the handles of velmar_mgr_handles.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "velmar/core/velmar_common.h"
#include "velmar/bitstream/velmar_common_code.h"
#include "velmar/api/velmar_mgr.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_reader.h"
#include "velmar/image/velmar_sof_writer.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_npcf.h"

namespace {

// Each record of an embedded run is this header followed by its data, so a record holding 8192
// data bytes advances the split by 8198.
constexpr uint32_t kEmbeddedRecordHeaderSize = 6;  // u16 type, u32 size
constexpr uint32_t kBootloaderOcramStart = 0xFFE00000;
// An image whose reader reports an error of this reason type still takes a bootloader; an error of
// any other reason type refuses it.
constexpr uint32_t kReasonTypeBootloaderAllowed = 7;

// Frees the handle whatever way the request ends.
struct handle_guard {
  // Stays null if the request ends before the reader is made; the destructor passes the handle on
  // as it stands.
  void* handle = nullptr;
  ~handle_guard() { VELMAR_MGR::delete_sof_reader_ptr(handle); }
};

// Frees the arrays of the records whatever way the request ends.
struct records_guard {
  // The guard is declared after the vector it names, so it runs first and frees the records before
  // the vector itself goes, even when a check throws.
  std::vector<VELMAR_DATA>& records;
  ~records_guard() { velmar::free_data_records(records); }
};

// Puts the caller's stand-alone mode back whatever way the request ends.
struct standalone_guard {
  // Read when the guard is made, so it must be built before stand-alone mode is switched on, as
  // the embed request does.
  bool saved = VELMAR_SETTING_MGR::is_standalone_exe();
  ~standalone_guard() { VELMAR_SETTING_MGR::set_standalone_exe(saved); }
};

// Input and output must both be ".sof" or both ".pmsf"; returns the index (1 or 2).
uint32_t check_image_extensions(const std::string& input_file, const std::string& output_file) {
  const uint32_t input = ZUL_COMMON::match_extension(input_file, {".sof", ".pmsf"});
  const uint32_t output = ZUL_COMMON::match_extension(output_file, {".sof", ".pmsf"});
  // A zero index means neither extension matched; "a.sof" with "b.pmsf" gives 1 and 2 and is
  // refused.
  VELMAR_CHECK(input != 0 && input == output, "Input and output files must have same extension, either .sof or .pmsf");
  return input;
}

// An output that is an input under another name (./x, a link, a hard link)
// would be replaced while it is read: refused before any work.
void check_output_is_not_input(const std::string& output_file, const std::string& input_file, const char* input_kind) {
  VELMAR_CHECK_F(!FIO_FILE_SYSTEM::same_file(input_file, output_file), "Output file %s and %s %s are the same file",
                 output_file.c_str(), input_kind, input_file.c_str());
}

bool option_on(const VELMAR_SOF_DEVICE_INFO& info, const char* name) {
  // A missing name counts as off; any nonzero byte counts as on.
  auto found = info.byte_values.find(name);
  return found != info.byte_values.end() && found->second != 0;
}

}  // namespace

bool VELMAR_MGR::embedded_rbf_into_sof(std::string input_file, std::string output_file,
                                       std::string cmf_firmware_source, bool swizzle_data, bool unswizzle_data,
                                       uint32_t thread_count, std::vector<VELMAR_MSG>& msgs) {
  // Index 2 is ".pmsf", which selects the "PR" condition and skips the second generator run.
  const bool pmsf = check_image_extensions(input_file, output_file) == 2;
  VELMAR_CHECK_F(FIO_FILE_SYSTEM::exists(input_file), "Input file %s does not exist", input_file.c_str());
  check_output_is_not_input(output_file, input_file, "input file");
  std::vector<VELMAR_DATA> dummy_data;
  handle_guard reader;
  // The same vector is given for both outputs; only the handle is wanted, so any record put there
  // is refused by the next check.
  reader.handle = get_sof_reader_ptr(input_file, "", nullptr, swizzle_data, unswizzle_data, false, dummy_data,
                                     dummy_data, msgs, nullptr);
  VELMAR_CHECK(reader.handle != nullptr && dummy_data.size() == 0, "reader != nullptr && dummy_data.size() == 0");

  const VELMAR_SOF_DEVICE_INFO& info = *static_cast<VELMAR_SOF_READER*>(reader.handle)->get_device_info();
  const std::string& device = info.metadata_info.device_name;
  std::string error;
  // Three outcomes: a supported image with no reader error is embedded, a reader error is reported
  // with its reason, and anything else is reported as unsupported.
  if (info.basic_info.support_velmar && info.error_info.msg.empty()) {
    const bool cvp = option_on(info, "cvp_capable");
    // For example, a ".sof" with "cvp_capable" set runs with "FULL|CVP_CAPABLE" and then with
    // "PERIPH|CVP_CAPABLE" to fill io_data; a ".pmsf" runs once with "PR".
    const std::string condition = pmsf ? "PR" : (cvp ? "FULL|CVP_CAPABLE" : "FULL");
    // Each run passes the open reader handle, so the generator works from the image already read
    // rather than opening the input file again.
    auto run = [&](const std::string& if_continue_condition) {
      return create_bitstream(device, info.basic_info.device_pcf, info.basic_info.family_pcf + "_family", input_file,
                              cmf_firmware_source, true, 0, 0, if_continue_condition, nullptr, reader.handle,
                              static_cast<int>(thread_count), msgs);
    };
    std::vector<VELMAR_DATA> data;
    std::vector<VELMAR_DATA> io_data;
    records_guard free_data{data};
    records_guard free_io{io_data};
    data = run(condition);
    VELMAR_CHECK(data.size(), "data.size()");
    if (!pmsf && cvp) {
      io_data = run("PERIPH|CVP_CAPABLE");
      VELMAR_CHECK(io_data.size(), "io_data.size()");
    }
    // The writer speaks in stand-alone mode; the caller's mode comes back after it.
    standalone_guard mode;
    VELMAR_SETTING_MGR::set_standalone_exe(true);
    // The writer is made and dropped within this branch; it is destroyed before the mode guard
    // restores the caller's mode and before the record guards free data and io_data.
    VELMAR_SOF_WRITER writer(input_file, output_file, &data, &io_data, &info);
  } else if (!info.error_info.msg.empty()) {
    error = "File " + input_file + " is " + info.error_info.reason + " - " + info.error_info.msg;
  } else {
    error = "File " + input_file + " with device " + device + " does not support bitstream embedded in SOF";
  }
  // Success is the absence of an error text; a failed check throws instead of reaching here.
  if (error.empty()) return true;
  ZUL_COMMON_MSG::print_plain(3, "Error: " + error);
  return false;
}

std::string VELMAR_MGR::embedded_bootloader_into_sof(std::string input_file, std::string output_file,
                                                     std::string bootloader_file) {
  // The extension index is not needed here, only that input and output match.
  check_image_extensions(input_file, output_file);
  VELMAR_CHECK(ZUL_COMMON::match_extension(bootloader_file, {".hex", ".ihex"}) != 0,
               "Bootloader hex must have hex extension");
  check_output_is_not_input(output_file, input_file, "input file");
  check_output_is_not_input(output_file, bootloader_file, "bootloader file");
  std::vector<VELMAR_DATA> dummy_data;
  std::vector<VELMAR_MSG> msgs;  // the reader's messages do not reach the caller
  handle_guard reader;
  reader.handle =
      get_sof_reader_ptr(input_file, "", nullptr, false, false, false, dummy_data, dummy_data, msgs, nullptr);
  VELMAR_CHECK(reader.handle != nullptr && dummy_data.size() == 0, "reader != nullptr && dummy_data.size() == 0");

  const VELMAR_SOF_DEVICE_INFO& info = *static_cast<VELMAR_SOF_READER*>(reader.handle)->get_device_info();
  const std::string& device = info.metadata_info.device_name;
  // When the reader has an error text, that text is returned in preference to the generic
  // unsupported message.
  if (!info.basic_info.support_velmar ||
      (!info.error_info.msg.empty() && info.error_info.reason_type != kReasonTypeBootloaderAllowed)) {
    if (!info.error_info.msg.empty()) {
      return "File " + input_file + " is " + info.error_info.reason + " - " + info.error_info.msg;
    }
    return "File " + input_file + " with device " + device + " does not support bootloader embedded in SOF";
  }
  if (!option_on(info, "hps_present")) {
    return "File " + input_file + " with device " + device +
           " does not support bootloader embedded in SOF because HPS does not present";
  }
  std::vector<ZUL_VELMAR_BOOTLOADER*> list;
  // The deleter frees every record that get_bootloader added, even if it throws part way, and
  // leaves the vector itself alone since it lives on the stack.
  std::unique_ptr<std::vector<ZUL_VELMAR_BOOTLOADER*>, void (*)(std::vector<ZUL_VELMAR_BOOTLOADER*>*)> release(
      &list, [](std::vector<ZUL_VELMAR_BOOTLOADER*>* records) {
        for (ZUL_VELMAR_BOOTLOADER* record : *records) delete record;
        records->clear();
      });
  const std::string result =
      VELMAR_COMMON_ACTION::get_bootloader(bootloader_file, list, info.basic_info.family_pcf, kBootloaderOcramStart);
  // An empty text from get_bootloader means the records are ready; otherwise the text is returned
  // and nothing is written.
  if (result.empty()) VELMAR_SOF_WRITER writer(input_file, output_file, list);
  return result;
}

// ---------------------------------------------------------------------------

void VELMAR_MGR::get_embedded_rbf_from_data(const uint8_t* velmar_data, uint32_t velmar_data_size,
                                            std::vector<VELMAR_DATA>& data) {
  VELMAR_CHECK(velmar_data_size > 0 && velmar_data != nullptr, "velmar_data_size > 0 && velmar_data != nullptr");
  VELMAR_CHECK(data.size() == 0, "data.size() == 0");
  // The reader is a cursor over the run; each read moves it forward and fails, rather than reading
  // past the end, when too few bytes remain.
  bytes::reader run(velmar_data, velmar_data_size);
  uint32_t size = 0;
  // A failed split leaves no half-filled vector behind.
  struct partial_guard {
    std::vector<VELMAR_DATA>& data;
    bool done = false;
    ~partial_guard() {
      if (!done) velmar::free_data_records(data);
    }
  } partial{data};
  while (size < velmar_data_size) {
    // A header or data that would reach past the run ends the split before
    // anything of the record is read.
    const std::optional<uint16_t> type = run.u16();
    const std::optional<uint32_t> block_size = run.u32();
    // A run ending inside a header or inside a record's data is refused; for example, 4 bytes left
    // give a type but no size.
    if (!type || !block_size || *block_size > run.remaining()) {
      VELMAR_CHECK(false, "size == velmar_data_size");
    }
    VELMAR_CHECK_F(*type > VELMAR_DATA_TYPE_INVALID && *type < VELMAR_DATA_TYPE_DO_NOT_USE_MAX,
                   "Detect unknown data type (%d) - Incompatible embedded bitstream, you need to update the embedded "
                   "bitstream using same build",
                   static_cast<int>(*type));
    // The data must be whole 4 KB blocks, so a record's data is 4096, 8192 and so on, never 0.
    VELMAR_CHECK(*block_size > 0 && ((*block_size % _4K_SIZE_) == 0),
                 "block_size > 0 && ((block_size % _4K_SIZE_) == 0)");
    std::unique_ptr<uint8_t[]> block_data(new uint8_t[*block_size]);
    VELMAR_CHECK(block_data != nullptr, "block_data != nullptr");
    VELMAR_CHECK(run.copy(block_data.get(), *block_size), "size == velmar_data_size");
    // The record takes the array from the unique_ptr; from here on the partial guard is what frees
    // it.
    data.push_back(VELMAR_DATA{*block_size, block_data.release(), *type});
    // For example, a run of 4102 + 8198 = 12300 bytes yields two records and ends with size equal
    // to the run length.
    size += kEmbeddedRecordHeaderSize + *block_size;
  }
  VELMAR_CHECK(size == velmar_data_size, "size == velmar_data_size");
  partial.done = true;
}

void VELMAR_MGR::get_embedded_rbf_from_vdata(const VELMAR_SOF_VDATA* vdata_ptr, std::vector<VELMAR_DATA>& data) {
  VELMAR_CHECK(vdata_ptr != nullptr, "vdata_ptr != nullptr");
  const VELMAR_SOF_VDATA* vdata = vdata_ptr;
  VELMAR_CHECK(vdata != nullptr && vdata->size > 0 && vdata->data != nullptr,
               "vdata != nullptr && vdata->size > 0 && vdata->data != nullptr");
  VELMAR_CHECK(data.size() == 0, "data.size() == 0");
  // The checks repeat those of get_embedded_rbf_from_data so that a bad vdata is refused by its
  // own condition text.
  get_embedded_rbf_from_data(vdata->data, vdata->size, data);
}
