// ptag_builder: builders of little-endian words, PTAG containers and records,
// shared by the tests and the fuzz seeds (it needs no test framework).
// Containers are written out byte by byte here, apart from the codec under
// test, so that tests check the codec against bytes they spell themselves:
// header (6-byte type, u16 version, u32 count), records (u16 id, u32
// length, data) and a terminator (id 8, length 2) holding the CRC-16 of
// every byte before its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VELMAR_POF_PTAG_DATA;

namespace velmar_test {

// Little-endian words as bytes.
std::string le16(uint16_t value);
std::string le32(uint32_t value);
std::string le64(uint64_t value);

// The six stored bytes of each file type.
extern const std::string kSofType;
extern const std::string kSof1Type;
extern const std::string kPmsfType;
extern const std::string kCpsfType;

// The CRC-16 that a terminator holds for the bytes before its data
// (polynomial 0x1021 from 0xFFFF, complemented).
uint16_t ptag_crc(std::string_view bytes);
// Appends a terminator record whose CRC covers the bytes from offset `from`
// on (the container starts there) up to its data.
void append_ptag_terminator(std::string& bytes, size_t from = 0);

struct ptag_record {
  uint16_t id;
  std::string data;
};

// Header, records and (unless told not to) a terminator; `count` is written as given.
std::string ptag_container(const std::string& type, uint16_t version, uint32_t count,
                           const std::vector<ptag_record>& records, bool terminate = true);
// A sound container of version 1: its count is the records and the terminator.
std::string ptag_container(const std::string& type, const std::vector<ptag_record>& records);

// A record owned the way read_ptag_file makes them (tracked data, tracked
// record), for lists handed to write_ptag_file; empty data is no array.
VELMAR_POF_PTAG_DATA* make_ptag_record(uint16_t id, const std::string& data);

}  // namespace velmar_test
