// Fuzz target: design images read by the design-image structure library.
// Byte 0 picks the path's extension (bits 0-1: ".sof", ".pmsf", ".cpsf",
// ".bin"); the rest is the image. The io factory's read, the text parser's
// verdict and the header read agree; an image that reads is written, read
// back and written again: the set is the same each time and the second
// write gives the bytes of the first; read from memory it is the same set.
// Swizzling and unswizzling a set gives it back unchanged. Read from the
// file in one pass, each section into an array of its own, an image is taken
// only when it reads whole, and then as the same set. The image is also read
// into a design-image reader (options, option overwrite, vsections, data
// blocks, handoff bytes and bootloader records), whose blocks let go of their
// bytes once used and come back the same, whose frame lists are built and
// which is copied and combined with its copy: refusals are internal errors,
// never crashes, and the copy agrees with the original.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "velmar/image/velmar_sof_reader.h"
#include "wux_kfz.h"
#include "zul_npcf.h"
#include "zul_pof.h"

namespace {

struct read_result {
  std::unique_ptr<POF_ISECTORS> sectors;
  bool ok = false;
};

read_result read_image(const std::string& path) {
  read_result result;
  POF_IIO_FACTORY* io = pof_get_io_factory();
  result.sectors.reset(io->create_sectors(nullptr));
  FUZZ_CHECK(result.sectors != nullptr);
  KFZ_ZIFSTREAM in(path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(in));
  result.ok = io->read_sof(transport.get(), result.sectors.get(), 0);
  FUZZ_CHECK(result.ok == io->get_last_error().empty());
  if (!result.ok && std::getenv("VELMAR_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "  refused: %s\n", io->get_last_error().c_str());
  }
  return result;
}

void write_image(POF_ISECTORS* sectors, const std::string& path) {
  KFZ_ZOFSTREAM out(path, KFZ_MODE_OUT | KFZ_MODE_BINARY);
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_output_transport(out));
  const bool written = pof_get_io_factory()->write_sof(transport.get(), sectors, 0, 0, -1);
  FUZZ_CHECK(out.close() && written);
}

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Everything the interfaces show of a set, as text.
std::string describe(POF_ISECTORS& set) {
  std::ostringstream out;
  out << set.get_file_type() << "|" << set.get_file_version() << "|" << hex(set.get_creator()) << "|"
      << hex(set.get_device_name()) << "|" << hex(set.get_text_3()) << "|" << hex(set.get_text_4()) << "|"
      << hex(set.get_comment()) << "|" << set.get_pofid() << "|" << set.get_legacy_prog_mode() << "|"
      << hex(set.get_design_hash()) << "|" << set.get_jtag_user_code() << "|" << set.get_checksum().get_value() << "|"
      << set.get_export_check() << "\n";
  const POF_ISECTOR_TYPES& types = set.get_sector_types();
  FUZZ_CHECK(set.get_sector_count() == 0 || set.get_sector_count() == types.get_count());
  FUZZ_CHECK(types.get_sector_type(types.get_count()) == nullptr);
  FUZZ_CHECK(set.get_sector(set.get_sector_count()) == nullptr);
  for (uint32_t t = 0; t < types.get_count(); ++t) {
    const POF_ISECTOR_TYPE& type = *types.get_sector_type(t);
    const POF_ISECTOR_DESCRIPTOR& where = type.get_descriptor();
    out << "type " << where.get_x() << "," << where.get_y() << " " << hex(where.get_cnt_name()) << " "
        << hex(where.get_tile_type());
    for (uint32_t id : type.get_section_set()) {
      const POF_ISECTION_TYPE* section = type.get_section_type(id);
      FUZZ_CHECK(section != nullptr && section->get_section() == id);
      FUZZ_CHECK(uint64_t(section->get_size()) ==
                 (uint64_t(section->get_row_count()) * section->get_bits_per_row() + 7) / 8);
      out << " " << id << ":" << hex(section->get_data_name()) << ":" << section->get_row_count() << "x"
          << section->get_bits_per_row();
    }
    out << "\n";
    const POF_ISECTOR* sector = set.get_sector(t);
    if (sector == nullptr || !sector->has_data()) continue;
    FUZZ_CHECK(sector->get_section_set() == type.get_section_set());
    for (uint32_t id : sector->get_section_set()) {
      const POF_ISECTION* section = sector->get_section(id);
      FUZZ_CHECK(section != nullptr && section->get_section_type().get_section() == id);
      const uint32_t bytes = section->get_section_type().get_size();
      // A digest, not a copy: sections may be large.
      out << " " << id << "=" << std::hash<std::string_view>{}(
                                     std::string_view(reinterpret_cast<const char*>(section->get_data()), bytes));
    }
    out << "\n";
  }
  const POF_IVSECTION_LIST& vsections = set.get_vsections();
  FUZZ_CHECK(vsections.get_vsection(vsections.get_count()) == nullptr);
  for (uint32_t i = 0; i < vsections.get_count(); ++i) {
    const POF_IVSECTION& v = *vsections.get_vsection(i);
    out << "vsection " << hex(v.get_name()) << " " << v.get_type() << " " << v.get_subtype() << " "
        << hex(v.get_data()) << "\n";
  }
  for (uint32_t i = 0; i < set.get_record_count(); ++i) {
    out << "record " << set.get_record_id(i) << " " << hex(set.get_record_data(i)) << "\n";
  }
  return out.str();
}

std::string extension_of(const std::string& type) {
  return type == "PMSF" ? ".pmsf" : type == "CPSF" ? ".cpsf" : ".sof";
}

// Reads the image into a reader (error mode 0: every step runs) and works it.
void exercise_reader(const std::string& path) {
  const bool completed = velmar_fuzz::run([&] {
    VELMAR_SOF_READER reader(path, "", "", false, false, false, 0, nullptr);
    std::vector<std::string> bytes;
    for (VELMAR_SOF_DATA* data : *reader.get_data_list()) {
      FUZZ_CHECK(data != nullptr && data->size > 0 && data->data != nullptr);
      reader.get_taskel_die_info(static_cast<int>(data->x), static_cast<int>(data->y));
      bytes.emplace_back(reinterpret_cast<const char*>(data->data), data->size);
    }
    // Read for one bitstream (a section at a time), the blocks are the same;
    // used once, each lets go of its bytes, and asked for again has them back.
    {
      VELMAR_SETTING_MGR::set_one_use_images(true);
      struct RESET {
        ~RESET() { VELMAR_SETTING_MGR::set_one_use_images(false); }
      } reset;
      VELMAR_SOF_READER one_use(path, "", "", false, false, false, 0, nullptr);
      const std::vector<VELMAR_SOF_DATA*> blocks = *one_use.get_data_list();
      FUZZ_CHECK(blocks.size() == bytes.size());
      for (VELMAR_SOF_DATA* data : blocks) {
        if (one_use.hold_data(data)) one_use.release_data(data);
      }
      for (size_t i = 0; i < bytes.size(); ++i) {
        const VELMAR_SOF_DATA* data = (*one_use.get_data_list())[i];
        FUZZ_CHECK(data->data != nullptr &&
                   std::string(reinterpret_cast<const char*>(data->data), data->size) == bytes[i]);
      }
    }
    VELMAR_SOF_READER copy(reader);
    FUZZ_CHECK(copy.get_data_list()->size() == reader.get_data_list()->size());
    FUZZ_CHECK(copy.get_vdata_list()->size() == reader.get_vdata_list()->size());
    FUZZ_CHECK(copy.get_bootloader_list()->size() == reader.get_bootloader_list()->size());
    FUZZ_CHECK((copy.get_option_data() == nullptr) == (reader.get_option_data() == nullptr));
    uint32_t size = 0, copy_size = 0;
    reader.get_hps_handoff_raw_data(size);
    copy.get_hps_handoff_raw_data(copy_size);
    FUZZ_CHECK(size == copy_size);
    // XOR with an equal copy clears every block (when no key repeats, so each
    // block meets its own twin once); inverting then sets every byte.
    std::set<std::pair<std::string, std::string>> keys;
    for (const VELMAR_SOF_DATA* data : *reader.get_data_list()) keys.emplace(data->sof_key, data->data_name);
    reader.apply_operation(2, &copy, false, true);
    reader.invert_data();
    for (const VELMAR_SOF_DATA* data : *reader.get_data_list()) {
      if (keys.size() != reader.get_data_list()->size() || data->data_name == "mmbus") continue;
      for (uint32_t i = 0; i < data->size; ++i) FUZZ_CHECK(data->data[i] == 0xFF);
    }
    copy.build_frame_lists();
    for (const VELMAR_SOF_DATA* data : *copy.get_data_list()) {
      for (const auto& [first, last] : data->active_frames) FUZZ_CHECK(first <= last);
    }
  });
  if (!completed && std::getenv("VELMAR_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "  reader refused the image\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmar_fuzz::input in(data, size);
  static const char* const kExtensions[] = {".sof", ".pmsf", ".cpsf", ".bin"};
  const std::string name = std::string("in") + kExtensions[in.byte() & 3];
  const std::string path = velmar_fuzz::write_scratch(name, in.rest());

  // One set at a time is held (a set may take up to 1 GiB): the parser's
  // verdict first, then the header, then the set itself.
  bool sound = false;
  uint32_t parsed_sectors = 0, parsed_vsections = 0;
  {
    std::ostringstream listing;
    std::unique_ptr<POF_IPARSER> parser(pof_get_parser_factory()->create_parser(listing, 0));
    KFZ_ZIFSTREAM stream(path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(stream));
    sound = pof_get_parser_factory()->parse(transport.get(), parser.get(), 0);
    FUZZ_CHECK(sound == parser->get_result().empty());
    parsed_sectors = parser->get_sector_count();
    parsed_vsections = parser->get_vsection_count();
  }
  std::unique_ptr<POF_IMETADATA> header(pof_get_io_factory()->create_metadata());
  bool header_read = false;
  {
    KFZ_ZIFSTREAM stream(path, KFZ_MODE_IN | KFZ_MODE_BINARY, nullptr, 16);
    std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_input_transport(stream));
    header_read = pof_get_io_factory()->read_metadata(transport.get(), header.get());
    if (header_read) FUZZ_CHECK(!header->get_device_name().empty());
  }

  exercise_reader(path);

  std::string streamed;
  bool taken = false;
  {
    std::unique_ptr<POF_ISECTORS> sections(pof_get_io_factory()->create_sectors(nullptr));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat file {};
    FUZZ_CHECK(fd >= 0 && ::fstat(fd, &file) == 0);
    taken = pof_get_io_factory()->read_sof_sections(
        fd, static_cast<uint64_t>(file.st_size),
        [](size_t bytes, uint64_t) {
          return std::shared_ptr<uint8_t>(new uint8_t[bytes], std::default_delete<uint8_t[]>());
        },
        sections.get());
    ::close(fd);
    FUZZ_CHECK(pof_get_io_factory()->get_last_error().empty());
    if (taken) {
      streamed = describe(*sections);
    } else {
      FUZZ_CHECK(sections->get_sector_count() == 0 && sections->get_device_name().empty());
    }
  }

  read_result first = read_image(path);
  FUZZ_CHECK(!taken || first.ok);
  // The text parser gives the same verdict; the header alone reads from every
  // image that reads whole and names its device.
  FUZZ_CHECK(sound == first.ok);
  if (!first.ok) return 0;
  FUZZ_CHECK(parsed_sectors == first.sectors->get_sector_count());
  FUZZ_CHECK(parsed_vsections == first.sectors->get_vsections().get_count());
  if (!first.sectors->get_device_name().empty()) {
    FUZZ_CHECK(header_read);
    FUZZ_CHECK(header->get_device_name() == first.sectors->get_device_name());
    FUZZ_CHECK(header->get_creator() == first.sectors->get_creator());
    FUZZ_CHECK(header->get_comment() == first.sectors->get_comment());
    FUZZ_CHECK(header->get_pofid() == first.sectors->get_pofid());
  }

  const std::string described = describe(*first.sectors);
  if (taken) FUZZ_CHECK(streamed == described);
  if (POF_ISWIZZLER* swizzler = first.sectors->get_swizzler()) {
    swizzler->swizzle();
    swizzler->unswizzle();
    FUZZ_CHECK(describe(*first.sectors) == described);
  }

  const std::string extension = extension_of(first.sectors->get_file_type());
  const std::string copy = velmar_fuzz::scratch_dir() + "copy" + extension;
  const std::string again = velmar_fuzz::scratch_dir() + "again" + extension;
  write_image(first.sectors.get(), copy);
  first.sectors.reset();
  {
    // Read from memory, the set refers to the caller's bytes and is the same set.
    const std::string bytes = velmar_fuzz::read_file(path);
    std::shared_ptr<uint8_t> memory(new uint8_t[bytes.size() + 1], std::default_delete<uint8_t[]>());
    std::memcpy(memory.get(), bytes.data(), bytes.size());
    std::unique_ptr<POF_ISECTORS> viewed(pof_get_io_factory()->create_sectors(nullptr));
    std::unique_ptr<POF_ITRANSPORT> transport(
        pof_get_transport_factory()->create_memory_transport(memory, bytes.size(), path));
    FUZZ_CHECK(pof_get_io_factory()->read_sof(transport.get(), viewed.get(), 0));
    FUZZ_CHECK(describe(*viewed) == described);
  }
  read_result second = read_image(copy);
  FUZZ_CHECK(second.ok);
  FUZZ_CHECK(describe(*second.sectors) == described);
  write_image(second.sectors.get(), again);
  FUZZ_CHECK(velmar_fuzz::read_file(again) == velmar_fuzz::read_file(copy));
  return 0;
}
