// sofbuild: descriptions to templates, and templates to design-image files.
#include "sofbuild.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "sofbuild.pb.h"
#include "wux_kfz.h"
#include "wux_ver.h"
#include "zul_common.h"
#include "zul_pof.h"
#include "zul_pof.pb.h"

namespace sofbuild {

namespace {

// Decimal text of a count, used only to build error messages.
std::string u(uint64_t value) { return std::to_string(value); }

// Bytes of a hexadecimal text (blanks and an optional 0x ignored); false when it is not one.
bool hex_bytes(const std::string& text, std::string& bytes) {
  // Whitespace is stripped first, so the converter sees only hex digits and hex can be wrapped
  // over several lines in a description.
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') digits += c;
  }
  bytes.clear();
  // Text that is empty or only blanks gives no bytes and still counts as valid, so callers can
  // treat an absent hex field as no data.
  if (digits.empty()) return true;
  uint32_t size = 0;
  // The returned array is released by the unique_ptr, and a null result is how text that is not
  // hexadecimal is detected.
  std::unique_ptr<uint8_t[]> data(ZUL_COMMON::convert_standard_hex_string_to_byte_array(digits, 0xFFFFFFFF, &size));
  if (data == nullptr) return false;
  bytes.assign(reinterpret_cast<const char*>(data.get()), size);
  return true;
}

// The bytes of one section of `size` bytes in rows of `bits_per_row` bits.
std::string section_bytes(const SOFBUILD::DATA& data, uint32_t size, uint32_t rows, uint32_t bits_per_row,
                          const std::string& where, std::string& error) {
  // The buffer starts as `size` zero bytes, so any source that covers only part of the section
  // leaves zeros in the rest. The error paths return this buffer too, and callers must check
  // `error`, not the bytes.
  std::string bytes(size, '\0');
  switch (data.source_case()) {
    case SOFBUILD::DATA::kHex: {
      std::string given;
      if (!hex_bytes(data.hex(), given)) {
        error = where + ": hex data is not hexadecimal";
        return bytes;
      }
      // Hex longer than the section is refused, and shorter hex fills the front. For example, 3
      // hex bytes for a 5-byte section give those 3 bytes followed by 2 zeros.
      if (given.size() > size) {
        error = where + ": " + u(given.size()) + " hex bytes for a section of " + u(size);
        return bytes;
      }
      bytes.replace(0, given.size(), given);
      break;
    }
    case SOFBUILD::DATA::kFill:
      if (data.fill() > 255) {
        error = where + ": fill value " + u(data.fill()) + " is not a byte";
        return bytes;
      }
      bytes.assign(size, static_cast<char>(data.fill()));
      break;
    case SOFBUILD::DATA::kCount:
      // Byte i is (start + i * step) taken modulo 256. For example, start 250 and step 3 give 250,
      // 253, 0, 3.
      for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((data.count().start() + i * data.count().step()) & 0xFF);
      break;
    case SOFBUILD::DATA::kRows: {
      // Rows must be whole bytes so that each row maps to a byte range. Each listed row is filled
      // with the value and unlisted rows stay zero. With 4 rows of 16 bits (8 bytes), index 2 sets
      // bytes 4 and 5, and a repeated index just rewrites the same bytes.
      if (bits_per_row % 8 != 0 || data.rows().value() > 255) {
        error = where + ": row data needs rows of whole bytes and a byte value";
        return bytes;
      }
      const uint32_t row_bytes = bits_per_row / 8;
      for (uint32_t row : data.rows().index()) {
        if (row >= rows) {
          error = where + ": row " + u(row) + " of " + u(rows);
          return bytes;
        }
        bytes.replace(size_t(row) * row_bytes, row_bytes, row_bytes, static_cast<char>(data.rows().value()));
      }
      break;
    }
    case SOFBUILD::DATA::kSeed: {
      // Each byte is the low byte of the next xorshift state, so the same seed always yields the
      // same bytes. Seed 0 is swapped for a fixed nonzero start, because a zero state would give
      // only zeros.
      uint32_t state = data.seed() != 0 ? data.seed() : 0x9E3779B9u;  // xorshift32 never leaves 0
      for (uint32_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state & 0xFF);
      }
      break;
    }
    // A section with no source stays all zero bytes.
    case SOFBUILD::DATA::SOURCE_NOT_SET:
      break;
  }
  return bytes;
}

// Adds one sector type and, unless `no_data`, its sector.
std::string add_sector(POF_PB::BODY& body, uint32_t x, uint32_t y, const std::string& cnt_name,
                       const std::string& tile_type,
                       const google::protobuf::RepeatedPtrField<SOFBUILD::SECTION>& sections, bool no_data) {
  // This name is used only to label error messages.
  const std::string sector_name = cnt_name + " x" + u(x) + " y" + u(y);
  // The sector type and its sector are appended in pairs, so the two lists keep matching
  // positions. With `no_data` the sector stays empty.
  POF_PB::SECTOR_TYPE& type = *body.add_sector_type();
  type.set_x(x);
  type.set_y(y);
  type.set_cnt_name(cnt_name);
  type.set_tile_type(tile_type);
  POF_PB::SECTOR& sector = *body.add_sector();
  for (const SOFBUILD::SECTION& section : sections) {
    const std::string where = sector_name + " section " + u(section.id());
    // The product is taken in 64 bits so that rows times bits per row cannot wrap. The 2^33-bit
    // cap keeps the byte count (bits + 7) / 8 within uint32. For example, 3 rows of 10 bits are 30
    // bits, which is 4 bytes.
    const uint64_t bits = uint64_t(section.rows()) * section.bits_per_row();
    if (bits == 0 || bits > (uint64_t(1) << 33))
      return where + ": " + u(section.rows()) + " rows of " + u(section.bits_per_row()) + " bits";
    POF_PB::SECTION_TYPE& section_type = *type.add_section();
    section_type.set_id(section.id());
    section_type.set_data_name(section.data_name());
    section_type.set_row_count(section.rows());
    section_type.set_bits_per_row(section.bits_per_row());
    // With no_data, the section is described in the type but no data is generated for it.
    if (no_data) continue;
    std::string error;
    std::string bytes = section_bytes(section.data(), static_cast<uint32_t>((bits + 7) / 8), section.rows(),
                                      section.bits_per_row(), where, error);
    if (!error.empty()) return error;
    // A stored section is added only after its bytes were built without error.
    POF_PB::SECTION& stored = *sector.add_section();
    stored.set_id(section.id());
    stored.set_data(bytes);
  }
  return std::string();
}

// Keeps the first parse error ("line:column: text") for the caller's message
// instead of the protocol-buffer library's log.
class first_error_collector : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    // The library reports zero-based positions, and these are shown one-based. Only the first
    // error is kept, because later ones often follow from it.
    if (first.empty()) first = std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
  }
  std::string first;
};

// Default name, type and subtype for a typed payload. A null name marks a payload that has no
// defaults.
struct payload_kind {
  const char* name;
  uint32_t type;
  uint32_t subtype;
};

// `index` is the vsection's position in the description and is used only in error messages.
std::string add_vsection(POF_PB::BODY& body, const SOFBUILD::VSECTION& source, uint32_t index,
                         const std::string& base_folder) {
  std::string payload;
  payload_kind kind{nullptr, 0, 0};
  switch (source.payload_case()) {
    case SOFBUILD::VSECTION::kOptions:
      // Typed payloads are stored as their binary serialization.
      payload = source.options().SerializeAsString();
      kind = {"OPTIONS", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_GENERIC};
      break;
    case SOFBUILD::VSECTION::kPrOptions:
      payload = source.pr_options().SerializeAsString();
      kind = {"PR_OPTIONS", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_PARTIAL_RECONFIG};
      break;
    case SOFBUILD::VSECTION::kHandoff:
      payload = source.handoff().SerializeAsString();
      kind = {"HANDOFF", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_GENERIC};
      break;
    case SOFBUILD::VSECTION::kDdrHandoff:
      payload = source.ddr_handoff().SerializeAsString();
      kind = {"DDR_HANDOFF", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_GENERIC};
      break;
    case SOFBUILD::VSECTION::kCpinfo:
      payload = source.cpinfo().SerializeAsString();
      kind = {"CPINFO", POF_IVSECTION::T_TAVIK, POF_IVSECTION::TAVIK_CPINFO};
      break;
    case SOFBUILD::VSECTION::kCpbram:
      payload = source.cpbram().SerializeAsString();
      kind = {"CPBRAM", POF_IVSECTION::T_TAVIK, POF_IVSECTION::TAVIK_CPBRAM};
      break;
    case SOFBUILD::VSECTION::kCpxcvr:
      payload = source.cpxcvr().SerializeAsString();
      kind = {"CPXCVR", POF_IVSECTION::T_TAVIK, POF_IVSECTION::TAVIK_CPXCVR};
      break;
    case SOFBUILD::VSECTION::kHex:
      // Hex, text, file and unset payloads leave `kind` null, so the check below requires an
      // explicit name, type and subtype for them.
      if (!hex_bytes(source.hex(), payload)) return "vsection " + u(index) + ": hex payload is not hexadecimal";
      break;
    case SOFBUILD::VSECTION::kText:
      payload = source.text();
      break;
    case SOFBUILD::VSECTION::kFile: {
      // A relative file name is joined to base_folder, and an empty base_folder leaves the path as
      // given.
      const std::string path = base_folder.empty() ? source.file() : base_folder + "/" + source.file();
      std::ifstream in(path, std::ios::binary);
      if (!in) return "vsection " + u(index) + ": cannot read the payload file " + path;
      std::stringstream bytes;
      bytes << in.rdbuf();
      payload = bytes.str();
      break;
    }
    case SOFBUILD::VSECTION::PAYLOAD_NOT_SET:
      break;
  }
  // Explicit name, type or subtype fields override the defaults of a typed payload, field by
  // field.
  if (kind.name == nullptr && !(source.has_name() && source.has_type() && source.has_subtype())) {
    return "vsection " + u(index) + ": a hex, text or empty payload needs a name, a type and a subtype";
  }
  POF_PB::VSECTION& target = *body.add_vsection();
  target.set_name(source.has_name() ? source.name() : kind.name);
  target.set_type(source.has_type() ? source.type() : kind.type);
  target.set_subtype(source.has_subtype() ? source.subtype() : kind.subtype);
  target.set_payload(payload);
  return std::string();
}

}  // namespace

std::string make_template(const SOFBUILD::IMAGE& description, POF_PB::IMAGE& image, const std::string& base_folder) {
  // Clearing first keeps nothing from an image the caller reuses.
  image.Clear();
  // device_name is the one field that must be present.
  if (description.device_name().empty()) return "the description names no device (device_name)";
  // file_type is set only when given, while the other scalar fields are always copied, defaults
  // included.
  if (description.has_file_type()) image.set_file_type(description.file_type());
  image.set_file_version(description.file_version());
  POF_PB::HEADER& header = *image.mutable_header();
  // Without a creator, the product name and full version are recorded.
  header.set_creator(description.has_creator() ? description.creator()
                                               : ver_get_vantor_product_name() + " " + ver_get_full_version(true));
  header.set_device_name(description.device_name());
  if (description.has_text_3()) header.set_text_3(description.text_3());
  if (description.has_text_4()) header.set_text_4(description.text_4());
  if (description.has_comment()) header.set_comment(description.comment());
  header.set_pofid(description.pofid());
  header.set_legacy_prog_mode(description.legacy_prog_mode());

  POF_PB::BODY& body = *image.mutable_body();
  std::string hash;
  // An empty design_hash leaves the field unset rather than setting it to empty bytes.
  if (!hex_bytes(description.design_hash(), hash)) return "design_hash is not hexadecimal";
  if (!hash.empty()) body.set_design_hash(hash);
  body.set_jtag_user_code(description.jtag_user_code());
  body.set_checksum(description.checksum());
  body.set_export_check(description.export_check());
  // Explicit sectors come first, then grids, and the body keeps this order.
  for (const SOFBUILD::SECTOR& sector : description.sector()) {
    std::string error = add_sector(body, sector.x(), sector.y(), sector.cnt_name(), sector.tile_type(),
                                   sector.section(), sector.no_data());
    if (!error.empty()) return error;
  }
  for (const SOFBUILD::GRID& grid : description.grid()) {
    // A grid adds x_count × y_count sectors with x as the outer loop. For example, x0 1, x_count
    // 2, y0 0, y_count 3 give (1,0), (1,1), (1,2), (2,0), (2,1), (2,2).
    for (uint32_t x = grid.x0(); x < grid.x0() + grid.x_count(); ++x) {
      for (uint32_t y = grid.y0(); y < grid.y0() + grid.y_count(); ++y) {
        std::string error = add_sector(body, x, y, grid.cnt_name(), grid.tile_type(), grid.section(), grid.no_data());
        if (!error.empty()) return error;
      }
    }
  }
  // Sectors are dropped only after all of them were built, so section data is still checked even
  // when just the types are kept.
  if (description.sector_types_only()) body.clear_sector();
  uint32_t index = 0;
  for (const SOFBUILD::VSECTION& vsection : description.vsection()) {
    std::string error = add_vsection(body, vsection, index++, base_folder);
    if (!error.empty()) return error;
  }
  for (const SOFBUILD::RECORD& record : description.record()) {
    POF_PB::RECORD& target = *image.add_record();
    target.set_id(record.id());
    // When both hex and text are given, hex wins. Text is stored byte for byte.
    if (record.has_hex()) {
      std::string bytes;
      if (!hex_bytes(record.hex(), bytes)) return "record " + u(record.id()) + ": hex data is not hexadecimal";
      target.set_data(bytes);
    } else {
      target.set_data(record.text());
    }
  }
  return std::string();
}

std::string build_image(const std::string& description, const std::string& output_path,
                        const std::string& base_folder) {
  SOFBUILD::IMAGE parsed;
  google::protobuf::TextFormat::Parser parser;
  first_error_collector errors;
  parser.RecordErrorsTo(&errors);
  // The description is parsed before the output name is checked, so a parse error is reported
  // first.
  if (!parser.ParseFromString(description, &parsed)) {
    return "the description does not parse as SOFBUILD.IMAGE text: " + errors.first;
  }
  if (!ZUL_COMMON::match_extension(output_path, {".sof", ".pmsf", ".cpsf"})) {
    return "output " + output_path + " should end in .sof, .pmsf or .cpsf";
  }
  POF_PB::IMAGE image;
  std::string error = make_template(parsed, image, base_folder);
  if (!error.empty()) return error;

  POF_IIO_FACTORY* io = pof_get_io_factory();
  // The template is serialized and handed to the structure library, which must prepare it before a
  // sector set can be made from it. On failure the library's last error becomes the message.
  std::unique_ptr<POF_IPROTOBUF> template_object(io->create_protobuf(image.SerializeAsString(), true));
  if (template_object == nullptr || !template_object->prepare(0)) return io->get_last_error();
  std::unique_ptr<POF_ISECTORS> sectors(io->create_sectors(template_object.get()));
  if (sectors == nullptr) return io->get_last_error();
  // This runs for the output path before the stream is opened.
  ZUL_COMMON::create_folder(output_path);
  KFZ_ZOFSTREAM stream(output_path, KFZ_MODE_OUT | KFZ_MODE_BINARY);
  if (!stream.is_open()) return "cannot open " + output_path + " to write";
  std::unique_ptr<POF_ITRANSPORT> transport(pof_get_transport_factory()->create_output_transport(stream));
  if (!io->write_sof(transport.get(), sectors.get(), 0, 0, -1)) return io->get_last_error();
  // The transport is released before the stream closes, and the result of close decides whether
  // the write counts as done.
  transport.reset();
  if (!stream.close()) return "cannot write " + output_path;
  return std::string();
}

namespace {

// The parsed description of a text, or the error text.
std::string parse_description(const std::string& description, SOFBUILD::IMAGE& parsed) {
  google::protobuf::TextFormat::Parser parser;
  first_error_collector errors;
  parser.RecordErrorsTo(&errors);
  // Same parsing as in build_image, with the first error's position in the message.
  if (!parser.ParseFromString(description, &parsed)) {
    return "the description does not parse as SOFBUILD.IMAGE text: " + errors.first;
  }
  return std::string();
}

// The whole file is read as raw bytes. The error text is empty on success.
std::string read_text(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return std::string();
}

}  // namespace

std::string build_template(const std::string& description, const std::string& output_path) {
  SOFBUILD::IMAGE parsed;
  std::string error = parse_description(description, parsed);
  if (!error.empty()) return error;
  POF_PB::IMAGE image;
  // No base folder is passed, so file payloads are read relative to the current folder.
  error = make_template(parsed, image);
  if (!error.empty()) return error;
  // The writer prepares the template before use; refuse one it would refuse.
  POF_IIO_FACTORY* io = pof_get_io_factory();
  // The same serialized bytes are prepared and then written, so the file holds exactly the
  // template that passed prepare.
  const std::string bytes = image.SerializeAsString();
  std::unique_ptr<POF_IPROTOBUF> template_object(io->create_protobuf(bytes, true));
  if (template_object == nullptr || !template_object->prepare(0)) return io->get_last_error();
  ZUL_COMMON::create_folder(output_path);
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot open " + output_path + " to write";
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, and the state check afterwards also catches a failed flush.
  out.close();
  if (!out) return "cannot write " + output_path;
  return std::string();
}

std::string build_template_file(const std::string& description_path, const std::string& output_path) {
  std::string text;
  std::string error = read_text(description_path, text);
  if (error.empty()) error = build_template(text, output_path);
  // Every error, from reading or from building, is prefixed with the description's path.
  return error.empty() ? error : description_path + ": " + error;
}

std::string build_image_file(const std::string& description_path, const std::string& output_path) {
  std::ifstream in(description_path, std::ios::binary);
  if (!in) return "cannot read " + description_path;
  std::stringstream text;
  text << in.rdbuf();
  // File payloads are read relative to the description's own folder. A bare file name has an empty
  // parent, which means the current folder.
  std::string error = build_image(text.str(), output_path, std::filesystem::path(description_path).parent_path().string());
  return error.empty() ? error : description_path + ": " + error;
}

}  // namespace sofbuild
