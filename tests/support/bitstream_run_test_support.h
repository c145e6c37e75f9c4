// Test support: one whole bitstream run through the interface, as a host
// makes it: the design image opened with a reader handle, the bitstream
// created from it, the handle freed. The caller frees the records' arrays
// (or takes the bitstream's bytes, the records' blocks back to back).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

inline std::vector<uint8_t> create_bitstream_bytes(const std::string& image, const std::string& condition,
                                                   int threads) {
  std::vector<uint8_t> bytes;
  for (VELMAR_DATA& record : create_bitstream_records(image, condition, threads)) {
    bytes.insert(bytes.end(), record.data, record.data + record.size);
    delete[] record.data;
  }
  return bytes;
}

}  // namespace velmar_test
