// velmar_sof_data_struct: the two records in which a design-image reader
// keeps what it takes from an image: one configuration data block of one
// section of one sector (VELMAR_SOF_DATA) and one vsection kept as raw bytes
// (VELMAR_SOF_VDATA). Both own a copy of their bytes in a tracked array,
// except a data block read from a design image: it shares the image's bytes,
// read whole into one tracked array, instead of copying its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmar/core/velmar.h"

struct VELMAR_SOF_DATA {
  // Copies `s` bytes of `d`; a size of 0 or null bytes is the internal error "s > 0 && d != NULL".
  VELMAR_SOF_DATA(std::string cnt, std::string data, std::string key, std::string tile, uint32_t x_, uint32_t y_,
                  uint32_t col_, uint32_t row_, uint32_t s, const uint8_t* d);
  // Refers to `s` bytes at `d` of a design image's bytes, sharing them with
  // the other blocks of the image (same checks as the constructor above).
  VELMAR_SOF_DATA(std::string cnt, std::string data, std::string key, std::string tile, uint32_t x_, uint32_t y_,
                  uint32_t col_, uint32_t row_, std::shared_ptr<uint8_t> d, uint32_t s);
  // Copies texts, numbers and bytes (into an array of its own); the frame list starts empty.
  VELMAR_SOF_DATA(const VELMAR_SOF_DATA& other);
  VELMAR_SOF_DATA& operator=(const VELMAR_SOF_DATA&) = delete;
  ~VELMAR_SOF_DATA();

  // Replaces the bytes by a copy of `s` bytes of `d` (same checks as the constructor).
  void set_data(uint32_t s, const uint8_t* d);

  std::string cnt_name;
  std::string data_name;
  std::string sof_key;
  std::string tile_type;
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t col = 0;  // bits per row
  uint32_t row = 0;  // rows
  uint32_t size = 0;
  uint8_t* data = nullptr;  // tracked array of `size` bytes, or bytes of `image_bytes`
  // Runs of non-empty frames (first, last), ascending; empty until built.
  std::vector<std::pair<uint32_t, uint32_t>> active_frames;
  // The share in a design image's bytes (a tracked array, freed with its last
  // block) that `data` points into; null when `data` is the block's own array.
  std::shared_ptr<uint8_t> image_bytes;
};

struct VELMAR_SOF_VDATA {
  // Copies `s` bytes of `d`; an empty payload is an internal error naming the vsection.
  VELMAR_SOF_VDATA(std::string name_, uint32_t type_, uint32_t subtype_, uint32_t s, const uint8_t* d);
  VELMAR_SOF_VDATA(const VELMAR_SOF_VDATA&) = delete;
  VELMAR_SOF_VDATA& operator=(const VELMAR_SOF_VDATA&) = delete;
  ~VELMAR_SOF_VDATA();

  void set_data(uint32_t s, const uint8_t* d);

  std::string name;
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;  // tracked array of `size` bytes
};
