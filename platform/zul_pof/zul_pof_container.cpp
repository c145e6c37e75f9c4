// zul_pof_container: the PTAG container's file types, CRC, reader and writer,
// and the whole-container reading and writing of the structure library
// (whose error texts are its own).
#include "zul_pof_container.h"

#include "zul_common.h"

namespace zul_pof {

std::string file_type_bytes(const std::string& text) {
  for (const file_type_entry& type : kFileTypes) {
    if (text == type.text) return std::string(type.bytes);
  }
  return std::string();
}

bool file_type_fits_extension(std::string_view bytes, std::string_view extension) {
  for (const file_type_entry& type : kFileTypes) {
    if (bytes == type.bytes && extension == type.extension) return true;
  }
  return false;
}

uint16_t container_crc(const uint8_t* data, size_t size) {
  // Computed in one call from the 0xFFFF start with the last argument true, while container_writer
  // passes false for each piece and complements the running value itself in terminator(); the two
  // paths must agree for written containers to read back.
  return ZUL_COMMON::calculate_sof_crc16(data, size, 0xFFFF, true, nullptr);
}

// ---------------------------------------------------------------------------
// Reader and writer.

bool container_reader::next_record(record& out) {
  // Reads through a copy and commits it to m_in only after id, length and data all fit, so a
  // record cut short leaves the reader where it was; the offset is taken before the id is read.
  bytes::reader ahead = m_in;
  record made;
  made.offset = ahead.position();
  uint32_t length = 0;
  if (!ahead.u16(made.id) || !ahead.u32(length) || !ahead.sub(length, made.data)) return false;
  m_in = ahead;
  out = made;
  return true;
}

void container_writer::put(const uint8_t* data, size_t size) {
  // Empty pieces are skipped; every other piece reaches the sink and the running CRC in the same
  // order, so the CRC covers exactly the bytes written.
  if (size == 0) return;
  m_out(data, size);
  m_crc = ZUL_COMMON::calculate_sof_crc16(data, size, m_crc, false, nullptr);
}

void container_writer::header(std::span<const uint8_t, kFileTypeSize> file_type, uint16_t file_version,
                              uint32_t record_count) {
  // Builds the 12-byte header (6 type bytes, u16 version, u32 count) on the stack and passes it
  // through put so that it counts in the CRC.
  uint8_t head[kContainerHeaderSize];
  bytes::writer out(head, sizeof(head));
  out.put(file_type.data(), file_type.size());
  out.u16(file_version);
  out.u32(record_count);
  put(head, sizeof(head));
}

void container_writer::record(uint16_t id, const uint8_t* data, uint32_t size) {
  uint8_t head[kRecordHeadSize];
  bytes::writer out(head, sizeof(head));
  out.u16(id);
  out.u32(size);
  put(head, sizeof(head));
  // A record with size 0 writes only its 6-byte head, since put skips empty data.
  put(data, size);
}

void container_writer::terminator() {
  uint8_t head[kRecordHeadSize];
  bytes::writer out(head, sizeof(head));
  out.u16(kTerminatorPtag);
  out.u32(kTerminatorLength);
  // The terminator's head goes through put and so is part of the CRC, but the CRC bytes go
  // straight to the sink: the stored value covers every byte before them.
  put(head, sizeof(head));
  uint8_t crc[kTerminatorLength];
  bytes::store_u16(crc, static_cast<uint16_t>(~m_crc));
  m_out(crc, sizeof(crc));
}

// ---------------------------------------------------------------------------
// Whole containers.

bool parse_container(const std::string& bytes, container& out, std::string& error) {
  container_view view;
  // Parses into a local view first, so out is left unchanged on failure; only then is each
  // record's data copied into an owned string.
  if (!parse_container(std::string_view(bytes), view, error)) return false;
  out.file_type = std::move(view.file_type);
  out.file_version = view.file_version;
  out.records.clear();
  out.records.reserve(view.records.size());
  for (const auto& [id, data] : view.records) out.records.emplace_back(id, std::string(data));
  return true;
}

bool parse_container(std::string_view bytes, container_view& out, std::string& error) {
  const size_t size = bytes.size();
  // 20 is the 12-byte header plus the 8-byte terminator record.
  if (size < kContainerHeaderSize + kTerminatorSize) {
    error = "the file has " + std::to_string(size) + " bytes, fewer than a header and a terminator (20)";
    return false;
  }
  container_reader in{bytes::reader(bytes)};
  uint8_t type[kFileTypeSize];
  uint32_t count = 0;
  in.file_type(type);  // the size check above holds the whole header
  in.file_version(out.file_version);
  in.record_count(count);
  out.file_type.assign(reinterpret_cast<const char*>(type), kFileTypeSize);
  // The six bytes must equal one entry of kFileTypes exactly, padding included.
  if (file_type_text(out.file_type).empty()) {
    error = "unknown file type";
    return false;
  }
  out.records.clear();
  bool terminated = false;
  while (!in.at_end()) {
    const size_t at = in.position();
    uint16_t id = 0;
    uint32_t length = 0;
    if (!in.record_id(id) || !in.record_length(length)) {
      error = "record at offset " + std::to_string(at) + " is cut short";
      return false;
    }
    // Id 0 and length 0 are refused before the data is read, so a terminator of length 0 also
    // fails here.
    if (id == 0 || length == 0) {
      error = "record at offset " + std::to_string(at) + " has id " + std::to_string(id) + " and length " +
              std::to_string(length);
      return false;
    }
    bytes::reader data;
    if (!in.record_data(length, data)) {
      error = "record " + std::to_string(id) + " at offset " + std::to_string(at) + " has " + std::to_string(length) +
              " bytes but only " + std::to_string(in.remaining()) + " remain";
      return false;
    }
    if (id == kTerminatorPtag) {
      // The terminator must hold exactly 2 bytes and end the file, so no record can follow it and
      // the loop stops after it.
      if (length != kTerminatorLength || !in.at_end()) {
        error = "terminator at offset " + std::to_string(at) + " is not the last 8 bytes";
        return false;
      }
      const uint16_t stored = bytes::load_u16(data.data());
      const uint16_t computed = in.crc_before(data);
      if (stored != computed) {
        error = "CRC " + ZUL_COMMON::convert_dword_to_hex_string(computed, 4, true) + " does not match the stored " +
                ZUL_COMMON::convert_dword_to_hex_string(stored, 4, true);
        return false;
      }
      terminated = true;
    } else {
      out.records.emplace_back(id, std::string_view(reinterpret_cast<const char*>(data.data()), length));
    }
  }
  if (!terminated) {
    error = "no terminator record";
    return false;
  }
  // The header's count includes the terminator: a file with two other records must count 3. The
  // sum is taken in 64 bits so that adding 1 cannot wrap.
  if (uint64_t(count) != uint64_t(out.records.size()) + 1) {
    error = "the header counts " + std::to_string(count) + " records but the file holds " +
            std::to_string(out.records.size() + 1);
    return false;
  }
  return true;
}

std::string build_container(const container& in) {
  std::string out;
  container_writer writer([&](const uint8_t* data, size_t size) { out.append(reinterpret_cast<const char*>(data), size); });
  uint8_t type[kFileTypeSize] = {};
  // The type buffer starts zeroed and copy takes at most 6 bytes, so a shorter file_type is zero
  // padded and a longer one is cut to 6.
  in.file_type.copy(reinterpret_cast<char*>(type), kFileTypeSize);
  // The count written is the record count plus one for the terminator, matching what
  // parse_container expects.
  writer.header(type, in.file_version, static_cast<uint32_t>(in.records.size() + 1));
  for (const auto& record : in.records) {
    writer.record(record.first, reinterpret_cast<const uint8_t*>(record.second.data()),
                  static_cast<uint32_t>(record.second.size()));
  }
  writer.terminator();
  return out;
}

}  // namespace zul_pof
