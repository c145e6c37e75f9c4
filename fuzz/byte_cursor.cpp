// Fuzz target: the bounds-checked byte cursor, against a model. The input is
// a program and a buffer: byte 0 is the program length, then the program,
// then the buffer. Each program step reads, takes, skips, seeks or opens a
// sub-cursor; the model (plain index arithmetic) says whether the step must
// succeed, what it must read and where the cursor must stand afterwards. A
// refused step must be an internal error naming its field and must leave the
// cursor where it was.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "velmar/core/velmar_byte_cursor.h"
#include "wux_msg.h"

namespace {

struct model {
  size_t begin;  // offset of the cursor's first byte in the whole buffer
  size_t size;
  size_t pos = 0;
};

uint64_t little_endian(const uint8_t* p, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t program_size = std::min<size_t>(data[0], size - 1);
  const uint8_t* program = data + 1;
  // The buffer is copied to a block of its exact size, so that any read
  // past its end is seen by the sanitizers.
  std::vector<uint8_t> buffer(data + 1 + program_size, data + size);
  const uint8_t* base = buffer.empty() ? nullptr : buffer.data();

  velmar_fuzz::run([&] {
    std::vector<velmar::byte_cursor> cursors;
    std::vector<model> models;
    cursors.emplace_back(base, buffer.size(), "fuzz");
    models.push_back(model{0, buffer.size()});

    for (size_t step = 0; step < program_size; ++step) {
      const uint8_t op = program[step];
      // The argument of sized steps is the next program byte (consumed).
      size_t arg = 0;
      if ((op & 0x0F) >= 4 && step + 1 < program_size) arg = program[++step];
      // Step counts reach past small buffers and, with bit 7 set, far past any.
      if (op & 0x80) arg = arg << 24 | 0xFFFFFFull;

      velmar::byte_cursor& cursor = cursors.back();
      model& m = models.back();
      const size_t remaining = m.size - m.pos;
      const uint8_t* here = buffer.data() + m.begin + m.pos;
      const char* field = "field";
      size_t need = 0;
      switch (op & 0x0F) {
        case 0: need = 1; break;
        case 1: need = 2; break;
        case 2: need = 4; break;
        case 3: need = 8; break;
        default: need = arg; break;
      }
      const bool fits = need <= remaining;
      const size_t before = cursor.position();
      FUZZ_CHECK(before == m.pos && cursor.remaining() == remaining && cursor.size() == m.size);
      try {
        switch (op & 0x0F) {
          // The value is read first: the model's bytes exist only when the read succeeds.
          case 0: {
            uint64_t v = cursor.read_u8(field);
            FUZZ_CHECK(v == here[0]);
            break;
          }
          case 1: {
            uint64_t v = cursor.read_u16(field);
            FUZZ_CHECK(v == little_endian(here, 2));
            break;
          }
          case 2: {
            uint64_t v = cursor.read_u32(field);
            FUZZ_CHECK(v == little_endian(here, 4));
            break;
          }
          case 3: {
            uint64_t v = cursor.read_u64(field);
            FUZZ_CHECK(v == little_endian(here, 8));
            break;
          }
          case 4: {
            std::vector<uint8_t> out(std::min<size_t>(need, buffer.size()) + 1, 0);
            if (!fits) out.clear();
            cursor.read_bytes(out.data(), need, field);
            FUZZ_CHECK(need == 0 || std::memcmp(out.data(), here, need) == 0);
            break;
          }
          case 5: {
            const uint8_t* p = cursor.take(need, field);
            FUZZ_CHECK(need == 0 || p == here);
            break;
          }
          case 6: cursor.skip(need, field); break;
          case 7: {
            // Seeks are absolute within the cursor.
            cursor.seek(need, field);
            FUZZ_CHECK(need <= m.size);
            m.pos = need;
            continue;
          }
          case 8: {
            if (cursors.size() >= 8) continue;
            velmar::byte_cursor sub = cursor.sub(need, field);
            FUZZ_CHECK(sub.size() == need && sub.position() == 0);
            m.pos += need;
            models.push_back(model{m.begin + m.pos - need, need});
            cursors.push_back(std::move(sub));
            continue;
          }
          case 9: {
            // Back to the enclosing cursor.
            if (cursors.size() > 1) {
              cursors.pop_back();
              models.pop_back();
            }
            continue;
          }
          default: {
            FUZZ_CHECK(cursor.has(need) == fits);
            FUZZ_CHECK(cursor.empty() == (remaining == 0));
            continue;
          }
        }
        FUZZ_CHECK(fits);
        m.pos += need;
        FUZZ_CHECK(cursor.position() == m.pos);
      } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        const bool refused_seek = (op & 0x0F) == 7 && need > m.size;
        FUZZ_CHECK(!fits || refused_seek);
        FUZZ_CHECK(e.get_text().find(field) != std::string::npos);
        FUZZ_CHECK(cursor.position() == before);
      }
    }
  });
  return 0;
}
