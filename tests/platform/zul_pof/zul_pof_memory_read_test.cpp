// Tests of design images read from memory: the set refers to the caller's
// bytes instead of copying its sections, and a body whose sector data are
// written in any form reads exactly as a parse of the body message says.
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
  ASSERT_EQ(sofbuild::build_image(R"(device_name: "D"
      sector { cnt_name: "core"
               section { id: 1 data_name: "cram" rows: 2 bits_per_row: 32 data { hex: "0102030405060708" } }
               section { id: 2 data_name: "eram" rows: 1 bits_per_row: 32 } }
      vsection { name: "FW" type: 2 subtype: 20 hex: "DEADBEEF" }
      record { id: 62 hex: "0A0B" })",
                                  path),
            "");
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
      {"data before id, data twice", sector(section(data("xxxx") + data("AAAA") + id(1)) + section(id(2) + data("BBBB"))),
       true},
      {"id twice", sector(section(id(7) + id(1) + data("AAAA")) + section(id(2) + data("BBBB"))), true},
      {"an unknown field in a section", sector(section(id(1) + data("AAAA") + "\x18\x05") + section(id(2) + data("BBBB"))),
       false},
      {"an id of more than 32 bits", sector(section(big_id_1 + data("AAAA")) + section(id(2) + data("BBBB"))), false},
      {"an unknown field in the body", "\xF8\x01\x07" + sector(section(id(1) + data("AAAA")) + section(id(2) + data("BBBB"))),
       true},
      {"a section cut short", sector(section(id(1) + data("AAAA")).substr(0, 5)), false},
      {"a sector longer than the body", std::string("\x32\x7F", 2) + section(id(1)), false},
  };
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = head + c.sectors;
    const std::string image =
        ptag_container(velmar_test::kSofType, {{2, "D"}, {58, body}});
    std::shared_ptr<uint8_t> memory = copy_to_memory(image);
    read_result read = read_from_memory(memory, image.size());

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

}  // namespace
