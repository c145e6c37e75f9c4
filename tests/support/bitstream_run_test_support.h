// Test support: one whole bitstream run through the interface, as a host
// makes it: the design image opened with a reader handle, the bitstream
// created from it, the handle freed. The caller frees the records' arrays.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmar/api/velmar_mgr.h"

namespace velmar_test {

inline std::vector<VELMAR_DATA> create_bitstream_records(const std::string& image, const std::string& condition,
                                                         int threads) {
  std::vector<VELMAR_DATA> full, io;
  std::vector<VELMAR_MSG> msgs;
  VELMAR_SOF_DEVICE_INFO info;
  void* reader = VELMAR_MGR::get_sof_reader_ptr(image, "", &info, false, false, false, full, io, msgs, nullptr);
  EXPECT_NE(reader, nullptr) << image;
  if (reader == nullptr) return {};
  std::vector<VELMAR_DATA> records = VELMAR_MGR::create_bitstream(
      info.metadata_info.device_name, info.basic_info.device_pcf, info.basic_info.family_pcf + "_family", image, "",
      true, 0, 0, condition, nullptr, reader, threads, msgs);
  VELMAR_MGR::delete_sof_reader_ptr(reader);
  return records;
}

}  // namespace velmar_test
