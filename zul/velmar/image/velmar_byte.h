// velmar_byte: VELMAR_BYTE, the byte buffer shared by the writeback reader
// (per-sector buffers) and by key derivation (the 116-byte derivation input).
// A buffer is either empty (no data, size 0) or allocated (both set).
#pragma once

#include <cstdint>

#include "velmar/core/velmar.h"

struct VELMAR_EXPORT VELMAR_BYTE {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // A 7-bit sector code (writeback buffers).
  uint32_t type = 0;
  // Row count in the high 16 bits, bits per row in the low 16 bits.
  uint32_t dimension = 0;
  // Whether the array is registered with the memory tracker.
  bool tracked = false;

  // Allocates s bytes (s above 0) and sets every one to the fill byte.
  VELMAR_BYTE(uint32_t s, uint8_t fill, bool is_tracked);
  ~VELMAR_BYTE();
  VELMAR_BYTE(const VELMAR_BYTE&) = delete;
  VELMAR_BYTE& operator=(const VELMAR_BYTE&) = delete;

  // True when allocated, false when empty; one without the other is an internal error.
  bool is_valid() const;
  bool is_allocated() const { return is_valid(); }
  // Frees the array (zeroed first: the buffer may hold key-derivation input).
  void release();
  // Releases, then allocates len zero bytes (len 0 leaves the buffer empty).
  void resize(uint32_t len);
  // Copies s bytes from d into the buffer at offset i.
  void write(const uint8_t* d, uint32_t s, uint32_t i);
};
