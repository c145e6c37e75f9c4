// velmar_sof_info: the device, basic, metadata and error information of a
// design image, the records that cross the interface. Their copies and the
// recording of image errors are velmar_sof_helper's. This header holds the
// records only, so that the interface's header depends on no function of the
// design-image units.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_tables.h"

struct VELMAR_EXPORT VELMAR_SOF_BASIC_INFO {
  std::string device_pcf;
  std::string family_pcf;
  bool support_velmar = false;
  uint32_t spare_1 = 0;
  uint32_t spare_2 = 0;
  std::vector<std::string> family_variant;
};

struct VELMAR_EXPORT VELMAR_SOF_ERROR_INFO {
  bool vid_incomplete = false;
  uint32_t reason_type = ZUL_VELMAR_GENERIC_ENUM_INVALID;  // a ZUL_VELMAR_GENERIC_ENUM value
  std::string reason;
  std::string msg;

  // Whether an error was recorded. The message decides: the version and
  // feature checks record an error without setting `reason_type`, so a zero
  // reason type does not mean a sound image.
  bool has_error() const { return !msg.empty(); }

  // Makes `destination` an exact copy of `source` (an assignment of the whole record).
  static void copy_to(const VELMAR_SOF_ERROR_INFO& source, VELMAR_SOF_ERROR_INFO& destination);
};

// The header texts of a design image.
struct VELMAR_EXPORT VELMAR_SOF_METADATA_INFO {
  std::string device_name;
  std::string creator;
  std::string text_3;
  std::string text_4;
  std::string comment;
};

struct VELMAR_EXPORT VELMAR_SOF_DEVICE_INFO {
  VELMAR_SOF_BASIC_INFO basic_info;
  VELMAR_SOF_METADATA_INFO metadata_info;
  std::map<std::string, uint8_t> byte_values;
  std::map<std::string, uint32_t> dword_values;
  std::map<std::string, std::string> string_values;
  std::map<std::string, uint32_t> enum_values;
  std::map<std::string, std::vector<uint8_t>> bytes_values;
  VELMAR_SOF_ERROR_INFO error_info;
  uint32_t firmware_name_width = 0;
  std::vector<std::pair<std::string, std::string>> firmware_list;

  // Makes `destination` an exact copy of `source` (an assignment of the whole record).
  static void copy_to(const VELMAR_SOF_DEVICE_INFO& source, VELMAR_SOF_DEVICE_INFO& destination);
};
