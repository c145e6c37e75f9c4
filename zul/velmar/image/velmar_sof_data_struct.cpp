// velmar_sof_data_struct: the data-block and vsection records of a
// design-image reader; each keeps its own tracked copy of its bytes, or (a
// block read from an image) a share in the image's bytes.
#include "velmar/image/velmar_sof_data_struct.h"

#include <cstring>

#include "velmar/core/velmar_owner.h"

namespace {

// Frees the old array, then copies `s` bytes into a new tracked one (not
// zero-filled first: every byte is written by the copy).
void replace_bytes(uint8_t*& data, uint32_t& size, uint32_t s, const uint8_t* d) {
  VELMAR_RELEASE_ARRAY(data);
  size = 0;
  if (s > 0) {
    data = velmar::make_tracked_array_for_overwrite<uint8_t>(s).release();  // stays registered; the record frees it
    std::memcpy(data, d, s);
    size = s;
  }
  VELMAR_CHECK(size == s && data != nullptr, "size == s && data != NULL");
}

}  // namespace

VELMAR_SOF_DATA::VELMAR_SOF_DATA(std::string cnt, std::string data_, std::string key, std::string tile, uint32_t x_,
                                 uint32_t y_, uint32_t col_, uint32_t row_, uint32_t s, const uint8_t* d)
    : cnt_name(std::move(cnt)),
      data_name(std::move(data_)),
      sof_key(std::move(key)),
      tile_type(std::move(tile)),
      x(x_),
      y(y_),
      col(col_),
      row(row_) {
  set_data(s, d);
}

VELMAR_SOF_DATA::VELMAR_SOF_DATA(std::string cnt, std::string data_, std::string key, std::string tile, uint32_t x_,
                                 uint32_t y_, uint32_t col_, uint32_t row_, std::shared_ptr<uint8_t> d, uint32_t s)
    : cnt_name(std::move(cnt)),
      data_name(std::move(data_)),
      sof_key(std::move(key)),
      tile_type(std::move(tile)),
      x(x_),
      y(y_),
      col(col_),
      row(row_) {
  VELMAR_CHECK(s > 0 && d != nullptr, "s > 0 && d != NULL");
  data = d.get();
  size = s;
  image_bytes = std::move(d);
}

VELMAR_SOF_DATA::VELMAR_SOF_DATA(const VELMAR_SOF_DATA& other)
    : cnt_name(other.cnt_name),
      data_name(other.data_name),
      sof_key(other.sof_key),
      tile_type(other.tile_type),
      x(other.x),
      y(other.y),
      col(other.col),
      row(other.row) {
  set_data(other.size, other.data);
}

VELMAR_SOF_DATA::~VELMAR_SOF_DATA() {
  size = 0;
  if (image_bytes != nullptr) {
    data = nullptr;  // the image's bytes are freed with their last share
    image_bytes.reset();
  }
  VELMAR_RELEASE_ARRAY(data);
}

void VELMAR_SOF_DATA::set_data(uint32_t s, const uint8_t* d) {
  VELMAR_CHECK(s > 0 && d != nullptr, "s > 0 && d != NULL");
  // The new bytes may be the old ones: copied before the share is given up.
  std::shared_ptr<uint8_t> shared = std::move(image_bytes);
  if (shared != nullptr) data = nullptr;
  replace_bytes(data, size, s, d);
}

VELMAR_SOF_VDATA::VELMAR_SOF_VDATA(std::string name_, uint32_t type_, uint32_t subtype_, uint32_t s, const uint8_t* d)
    : name(std::move(name_)), type(type_), subtype(subtype_) {
  set_data(s, d);
}

VELMAR_SOF_VDATA::~VELMAR_SOF_VDATA() {
  size = 0;
  VELMAR_RELEASE_ARRAY(data);
}

void VELMAR_SOF_VDATA::set_data(uint32_t s, const uint8_t* d) {
  VELMAR_CHECK_F(s > 0 && d != nullptr,
                 "Try to set data for %s VELMAR_SOF_VDATA, but the size is %d and data pointer is%s NULL",
                 name.c_str(), s, d != nullptr ? " not" : "");
  replace_bytes(data, size, s, d);
}
