// Tests of design images read from memory: the set refers to the caller's
// bytes instead of copying its sections, and a body whose sector data are
// written in any form reads exactly as a parse of the body message says.
// And of images read from a file in one pass, each section into an array of
// its own: the same set as from memory, or, for anything else, nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ptag_builder.h"
#include "sofbuild.h"
#include "velmar_test_support.h"
#include "wux_kfz.h"
#include "zul_pof.h"
#include "zul_pof.pb.h"
#include "zul_pof_container.h"

namespace {

using velmar_test::ptag_container;

struct read_result {
  std::unique_ptr<POF_ISECTORS> sectors;
  bool ok = false;
  std::string error;
};

std::shared_ptr<uint8_t> copy_to_memory(const std::string& bytes) {
  std::shared_ptr<uint8_t> memory(new uint8_t[bytes.size()], std::default_delete<uint8_t[]>());
  std::memcpy(memory.get(), bytes.data(), bytes.size());
  return memory;
}

read_result read_from_memory(const std::shared_ptr<uint8_t>& memory, size_t size) {
  read_result result;
  POF_IIO_FACTORY* io = pof_get_io_factory();
  result.sectors.reset(io->create_sectors(nullptr));
  std::unique_ptr<POF_ITRANSPORT> transport(
      pof_get_transport_factory()->create_memory_transport(memory, size, "memory.sof"));
  result.ok = io->read_sof(transport.get(), result.sectors.get(), 0);
  result.error = io->get_last_error();
  return result;
}

read_result read_from_stream(const std::string& path) {
  read_result result;
  POF_IIO_FACTORY* io = pof_get_io_factory();
  result.sectors.reset(io->create_sectors(nullptr));
  KFZ_ZIFSTREAM in(path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
  result.ok = io->read_sof(transport.get(), result.sectors.get(), 0);
  result.error = io->get_last_error();
  return result;
}

// Where each array of a read from a file went: its size and file offset.
struct placed_array {
  std::weak_ptr<uint8_t> array;
  size_t size = 0;
  uint64_t offset = 0;
};

// Reads the file (of `size` bytes, or the size given) in one pass.
read_result read_from_file(const std::string& path, std::vector<placed_array>* placed = nullptr,
                           uint64_t claimed_size = 0) {
  read_result result;
  POF_IIO_FACTORY* io = pof_get_io_factory();
  result.sectors.reset(io->create_sectors(nullptr));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct stat st {};
  ::fstat(fd, &st);
  const uint64_t size = claimed_size != 0 ? claimed_size : static_cast<uint64_t>(st.st_size);
  result.ok = io->read_sof_sections(
      fd, size,
      [&](size_t bytes, uint64_t offset) {
        std::shared_ptr<uint8_t> array(new uint8_t[bytes], std::default_delete<uint8_t[]>());
        if (placed != nullptr) placed->push_back({array, bytes, offset});
        return array;
      },
      result.sectors.get());
  result.error = io->get_last_error();
  ::close(fd);
  return result;
}

// The image a set writes: every part of it, for comparing two sets.
std::string written(POF_ISECTORS* sectors, const std::string& path) {
  {
    KFZ_ZOFSTREAM out(path, KFZ_MODE_OUT | KFZ_MODE_BINARY);
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_output_transport(out));
    EXPECT_TRUE(pof_get_io_factory()->write_sof(transport.get(), sectors, 0, 0, -1));
    EXPECT_TRUE(out.close());
  }
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void replace_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds the image of a description at `path` and returns its bytes (empty when it cannot be built).
std::string built_image(const std::string& description, const std::string& path) {
  const std::string error = sofbuild::build_image(description, path);
  EXPECT_EQ(error, "");
  if (!error.empty()) return std::string();
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string section_bytes(POF_ISECTORS& sectors, uint32_t sector, uint32_t id) {
  const POF_ISECTION* section = sectors.get_sector(sector)->get_section(id);
  return std::string(reinterpret_cast<const char*>(section->get_data()), section->get_section_type().get_size());
}

bool inside(const uint8_t* p, const std::shared_ptr<uint8_t>& memory, size_t size) {
  const auto at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(memory.get());
  return at >= base && at < base + size;
}

class ZulPofMemoryReadTest : public velmar_test::VelmarTest {};

TEST_F(ZulPofMemoryReadTest, SectionsReferToTheCallersBytesAndOutliveTheSet) {
  const std::string path = temp_dir() + "m.sof";
  const std::string image = built_image(R"(device_name: "D"
      sector { cnt_name: "core"
               section { id: 1 data_name: "cram" rows: 2 bits_per_row: 32 data { hex: "0102030405060708" } }
               section { id: 2 data_name: "eram" rows: 1 bits_per_row: 32 } }
      vsection { name: "FW" type: 2 subtype: 20 hex: "DEADBEEF" }
      record { id: 62 hex: "0A0B" })",
                                        path);
  ASSERT_FALSE(image.empty());
  std::shared_ptr<uint8_t> memory = copy_to_memory(image);
  read_result from_memory = read_from_memory(memory, image.size());
  ASSERT_TRUE(from_memory.ok) << from_memory.error;
  read_result from_stream = read_from_stream(path);
  ASSERT_TRUE(from_stream.ok) << from_stream.error;

  // The same set either way; only the memory transport's sections are shared.
  for (uint32_t id : {1u, 2u}) {
    EXPECT_EQ(section_bytes(*from_memory.sectors, 0, id), section_bytes(*from_stream.sectors, 0, id)) << id;
    EXPECT_EQ(from_stream.sectors->get_sector(0)->get_section(id)->share_data(), nullptr) << id;
  }
  EXPECT_EQ(from_memory.sectors->get_vsections().get_vsection(0)->get_data(), "\xDE\xAD\xBE\xEF");
  EXPECT_EQ(from_memory.sectors->get_record_data(0), "\x0A\x0B");
  POF_ISECTION* cram = from_memory.sectors->get_sector(0)->get_section(1);
  EXPECT_TRUE(inside(cram->get_data(), memory, image.size()));
  EXPECT_EQ(cram->share_data().get(), cram->get_data());
  // A section stored empty stands for zero bytes the set holds itself.
  POF_ISECTION* eram = from_memory.sectors->get_sector(0)->get_section(2);
  EXPECT_FALSE(inside(eram->get_data(), memory, image.size()));
  EXPECT_EQ(eram->share_data(), nullptr);
  EXPECT_EQ(section_bytes(*from_memory.sectors, 0, 2), std::string(4, '\0'));

  // Rows are rotated in the caller's bytes.
  from_memory.sectors->get_swizzler()->swizzle();
  const size_t offset = static_cast<size_t>(cram->get_data() - memory.get());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(memory.get()) + offset, 8), "\x02\x03\x04\x01\x06\x07\x08\x05");

  // A share outlives the set and the caller's own pointer.
  std::shared_ptr<uint8_t> share = cram->share_data();
  from_memory.sectors.reset();
  memory.reset();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(share.get()), 8), "\x02\x03\x04\x01\x06\x07\x08\x05");
}

// Bytes of one length-delimited field (payloads under 128 bytes).
std::string field(uint8_t tag, const std::string& payload) {
  return std::string(1, static_cast<char>(tag)) + std::string(1, static_cast<char>(payload.size())) + payload;
}
std::string sector(const std::string& sections) { return field(0x32, sections); }
std::string section(const std::string& fields) { return field(0x0A, fields); }
std::string id(uint8_t value) { return std::string("\x08", 1) + std::string(1, static_cast<char>(value)); }
std::string data(const std::string& bytes) { return field(0x12, bytes); }

TEST_F(ZulPofMemoryReadTest, BodiesReadAsAParseOfTheBodySays) {
  // One sector type with two 4-byte sections; the sector data follow in the forms below.
  POF_PB::BODY types;
  POF_PB::SECTOR_TYPE& type = *types.add_sector_type();
  type.set_cnt_name("core");
  for (uint32_t n : {1u, 2u}) {
    POF_PB::SECTION_TYPE& t = *type.add_section();
    t.set_id(n);
    t.set_data_name("mmbus");
    t.set_row_count(1);
    t.set_bits_per_row(32);
  }
  const std::string head = types.SerializeAsString();
  const std::string big_id_1 = std::string("\x08\x81\x80\x80\x80\x10", 6);  // 1 + 2^32: a uint32 keeps 1
  struct body_case {
    const char* name;
    std::string sectors;
    bool shared;  // whether the set refers to the image's bytes (the walk took the body)
  };
  const std::vector<body_case> cases = {
      {"plain", sector(section(id(1) + data("AAAA")) + section(id(2) + data("BBBB"))), true},
      {"data before id, data twice",
       sector(section(data("xxxx") + data("AAAA") + id(1)) + section(id(2) + data("BBBB"))), true},
      {"id twice", sector(section(id(7) + id(1) + data("AAAA")) + section(id(2) + data("BBBB"))), true},
      {"an unknown field in a section",
       sector(section(id(1) + data("AAAA") + "\x18\x05") + section(id(2) + data("BBBB"))), false},
      {"an id of more than 32 bits", sector(section(big_id_1 + data("AAAA")) + section(id(2) + data("BBBB"))), false},
      {"an unknown field in the body",
       "\xF8\x01\x07" + sector(section(id(1) + data("AAAA")) + section(id(2) + data("BBBB"))), true},
      {"a section cut short", sector(section(id(1) + data("AAAA")).substr(0, 5)), false},
      {"a sector longer than the body", std::string("\x32\x7F", 2) + section(id(1)), false},
  };
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = head + c.sectors;
    const std::string image = ptag_container(velmar_test::kSofType, {{2, "D"}, {58, body}});
    std::shared_ptr<uint8_t> memory = copy_to_memory(image);
    read_result read = read_from_memory(memory, image.size());
    // Read from a file in one pass, the bodies the memory walk lists are taken the same; the others not at all.
    replace_file(temp_dir() + "body.sof", image);
    read_result from_file = read_from_file(temp_dir() + "body.sof");
    EXPECT_EQ(from_file.ok, c.shared);
    if (from_file.ok) {
      EXPECT_EQ(written(from_file.sectors.get(), temp_dir() + "a.sof"),
                written(read.sectors.get(), temp_dir() + "b.sof"));
    }

    POF_PB::BODY parsed;
    if (!parsed.ParseFromString(body)) {
      EXPECT_FALSE(read.ok);
      EXPECT_EQ(read.error, "POF_IO_FACTORY::read_sof: the sector data record (ptag 58) does not parse");
      continue;
    }
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(parsed.sector_size(), 1);
    ASSERT_EQ(read.sectors->get_sector_count(), 1u);
    for (const POF_PB::SECTION& stored : parsed.sector(0).section()) {
      const POF_ISECTION* got = read.sectors->get_sector(0)->get_section(stored.id());
      ASSERT_NE(got, nullptr) << stored.id();
      EXPECT_EQ(section_bytes(*read.sectors, 0, stored.id()), stored.data()) << stored.id();
    }
    EXPECT_EQ(read.sectors->get_sector(0)->get_section(1)->share_data() != nullptr, c.shared);
  }
}

// A sound image read from its file in one pass: every section in an array of
// its own holding the file's bytes at the offset given, and the same set as
// read from memory.
TEST_F(ZulPofMemoryReadTest, AFileReadInOnePassGivesEachSectionAnArrayOfItsOwn) {
  const std::string path = temp_dir() + "f.sof";
  const std::string image = built_image(R"(device_name: "D"
      grid { cnt_name: "core" x_count: 3 y_count: 2
             section { id: 1 data_name: "cram" rows: 64 bits_per_row: 64 data { count { start: 5 } } }
             section { id: 2 data_name: "eram" rows: 8 bits_per_row: 32 } }
      vsection { name: "FW" type: 2 subtype: 20 hex: "DEADBEEF" }
      record { id: 62 hex: "0A0B" })",
                                        path);
  ASSERT_FALSE(image.empty());
  std::vector<placed_array> placed;
  read_result from_file = read_from_file(path, &placed);
  ASSERT_TRUE(from_file.ok) << from_file.error;
  EXPECT_EQ(from_file.error, "");
  std::shared_ptr<uint8_t> memory = copy_to_memory(image);
  read_result from_memory = read_from_memory(memory, image.size());
  ASSERT_TRUE(from_memory.ok) << from_memory.error;
  EXPECT_EQ(written(from_file.sectors.get(), temp_dir() + "a.sof"),
            written(from_memory.sectors.get(), temp_dir() + "b.sof"));

  // One array per CRAM section (the ERAM sections are stored empty: the set makes their zero bytes).
  ASSERT_EQ(from_file.sectors->get_sector_count(), 6u);
  ASSERT_EQ(placed.size(), 6u);
  for (uint32_t s = 0; s < 6; ++s) {
    POF_ISECTION* cram = from_file.sectors->get_sector(s)->get_section(1);
    std::shared_ptr<uint8_t> share = cram->share_data();
    ASSERT_EQ(share.get(), cram->get_data()) << s;
    const placed_array& array = placed[s];
    EXPECT_EQ(array.array.lock(), share) << s;
    ASSERT_EQ(array.size, 512u) << s;
    EXPECT_EQ(image.substr(static_cast<size_t>(array.offset), array.size), section_bytes(*from_file.sectors, s, 1))
        << s;
    EXPECT_EQ(from_file.sectors->get_sector(s)->get_section(2)->share_data(), nullptr) << s;
  }
  // The arrays go with the set.
  from_file.sectors.reset();
  for (const placed_array& array : placed) EXPECT_TRUE(array.array.expired());
}

// Every image that a read from memory refuses, or reads another way, the
// pass does not take: it leaves the set as it was and says nothing, so that
// its caller reads the image whole. What it takes reads as from memory.
TEST_F(ZulPofMemoryReadTest, AFileReadInOnePassTakesOnlyWhatReadsTheSameFromMemory) {
  const std::string path = temp_dir() + "f.sof";
  const std::string image = built_image(R"(device_name: "D"
      sector { cnt_name: "core"
               section { id: 1 data_name: "cram" rows: 2 bits_per_row: 32 data { hex: "0102030405060708" } } }
      vsection { name: "FW" type: 2 subtype: 20 hex: "DEADBEEF" })",
                                        path);
  ASSERT_FALSE(image.empty());
  // Every flip of the first and last bit of each byte, as it stands (the
  // CRC no longer matches) and with the terminator's CRC made to match
  // again (the flip must be found another way, or read the same), and every
  // length cut short.
  std::vector<std::string> variants;
  for (size_t i = 0; i < image.size(); ++i) {
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      std::string flipped = image;
      flipped[i] = static_cast<char>(flipped[i] ^ bit);
      variants.push_back(flipped);
      if (i + zul_pof::kTerminatorLength >= image.size()) continue;
      const uint16_t crc = zul_pof::container_crc(reinterpret_cast<const uint8_t*>(flipped.data()),
                                                  flipped.size() - zul_pof::kTerminatorLength);
      flipped[flipped.size() - 2] = static_cast<char>(crc & 0xFF);
      flipped[flipped.size() - 1] = static_cast<char>(crc >> 8);
      variants.push_back(flipped);
    }
  }
  for (size_t length = 0; length < image.size(); ++length) variants.push_back(image.substr(0, length));
  size_t taken = 0;
  for (size_t v = 0; v < variants.size(); ++v) {
    SCOPED_TRACE("variant " + std::to_string(v));
    replace_file(path, variants[v]);
    read_result from_file = read_from_file(path);
    std::shared_ptr<uint8_t> memory = copy_to_memory(variants[v]);
    read_result from_memory = read_from_memory(memory, variants[v].size());
    EXPECT_EQ(from_file.error, "");
    if (!from_file.ok) {
      EXPECT_EQ(from_file.sectors->get_sector_count(), 0u);
      EXPECT_EQ(from_file.sectors->get_device_name(), "");
      continue;
    }
    ++taken;
    ASSERT_TRUE(from_memory.ok) << from_memory.error;
    EXPECT_EQ(written(from_file.sectors.get(), temp_dir() + "a.sof"),
              written(from_memory.sectors.get(), temp_dir() + "b.sof"));
  }
  // Flips that leave the image sound (in a section's bytes, or a text) are taken.
  EXPECT_GT(taken, 0u);

  // The body forms of the memory read: only those whose sections the walk lists are taken.
  replace_file(path, image);
  EXPECT_TRUE(read_from_file(path).ok);
  // A file shorter than its caller was told (it shrank meanwhile) is not taken.
  EXPECT_FALSE(read_from_file(path, nullptr, image.size() + 16).ok);
}

}  // namespace
