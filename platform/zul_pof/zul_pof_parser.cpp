// zul_pof_parser: the text parser of the design-image structure library. It
// lists an image's container records and its structure on a text stream and
// gives a verdict: empty for a sound image, else the defect found.
#include <memory>

#include "zul_pof.h"
#include "zul_pof_container.h"
#include "zul_pof_sets.h"

namespace zul_pof {

namespace {

// The calling thread's error from its last parse. Parse clears it on entry and sets it only when
// the transport or parser is missing. A defect in the image itself goes to the parser's result
// instead, so get_last_error then returns an empty text.
thread_local std::string t_parser_error;

// Holds what the last parse found: the counts, the defect text and the stream to print on. The
// stream is held by reference, so it must outlive the parser.
class parser_impl final : public POF_IPARSER {
 public:
  explicit parser_impl(std::ostream& stream) : m_stream(stream) {}
  uint32_t get_record_count() const override { return m_records; }
  uint32_t get_sector_count() const override { return m_sectors; }
  uint32_t get_vsection_count() const override { return m_vsections; }
  const std::string& get_result() const override { return m_result; }

  std::ostream& m_stream;
  uint32_t m_records = 0;
  uint32_t m_sectors = 0;
  uint32_t m_vsections = 0;
  std::string m_result;
};

class parser_factory_impl final : public POF_IPARSER_FACTORY {
 public:
  std::string get_last_error() const override { return t_parser_error; }

  bool parse(POF_ITRANSPORT* transport, POF_IPARSER* parser, uint32_t /*flags*/) override {
    t_parser_error.clear();
    // A parser that create_parser did not make fails this cast, and parse then treats it like a
    // missing one.
    auto* out = dynamic_cast<parser_impl*>(parser);
    if (transport == nullptr || out == nullptr) {
      t_parser_error = "POF_PARSER_FACTORY::parse: no transport or parser";
      return false;
    }
    // The counts and the result are reset first, so a reused parser keeps nothing from an earlier
    // run, including one that failed part way.
    out->m_records = out->m_sectors = out->m_vsections = 0;
    out->m_result.clear();
    std::ostream& text = out->m_stream;
    std::string bytes;
    if (!transport->read_all(bytes)) return verdict(*out, read_failure(*transport));
    text << "File: " << transport->get_path() << " (" << bytes.size() << " bytes)\n";

    container parsed;
    std::string error;
    if (!parse_container(bytes, parsed, error)) return verdict(*out, error);
    out->m_records = static_cast<uint32_t>(parsed.records.size()) + 1;
    text << "Type: " << file_type_text(parsed.file_type) << ", version " << parsed.file_version << ", "
         << out->m_records << " records\n";
    for (const auto& record : parsed.records) {
      text << "  PTAG " << record.first << " (" << record.second.size() << " bytes)\n";
    }

    POF_PB::IMAGE image;
    // With header_only false, the sector data record must be present and is read.
    if (!image_from_bytes(bytes, image, false, error)) return verdict(*out, error);
    sectors_impl sectors;
    error = sectors.load(image);
    if (!error.empty()) return verdict(*out, error);
    out->m_sectors = sectors.get_sector_count();
    out->m_vsections = sectors.get_vsections().get_count();
    text << "Device: " << sectors.get_device_name() << "\nCreator: " << sectors.get_creator()
         << "\nComment: " << sectors.get_comment() << "\n";
    text << "Sector types: " << sectors.get_sector_types().get_count() << ", sectors: " << out->m_sectors
         << ", vsections: " << out->m_vsections << "\n";
    // Sector type i is printed with sector i. get_sector gives null past the last sector, and such
    // a type is shown as "(no data)".
    for (uint32_t i = 0; i < sectors.get_sector_types().get_count(); ++i) {
      const POF_ISECTOR_TYPE& type = *sectors.get_sector_types().get_sector_type(i);
      const POF_ISECTOR_DESCRIPTOR& where = type.get_descriptor();
      text << "  Sector " << i << ": " << where.get_cnt_name() << " x" << where.get_x() << " y" << where.get_y()
           << " tile \"" << where.get_tile_type() << "\"";
      const POF_ISECTOR* sector = sectors.get_sector(i);
      if (sector == nullptr || !sector->has_data()) text << " (no data)";
      // Section ids come from a std::set, so they print in ascending order.
      for (uint32_t id : type.get_section_set()) {
        const POF_ISECTION_TYPE& section = *type.get_section_type(id);
        text << " " << section.get_data_name() << "#" << id << "[" << section.get_row_count() << "x"
             << section.get_bits_per_row() << "]";
      }
      text << "\n";
    }
    for (uint32_t i = 0; i < out->m_vsections; ++i) {
      const POF_IVSECTION& vsection = *sectors.get_vsections().get_vsection(i);
      text << "  VSection " << vsection.get_name() << " type " << vsection.get_type() << " subtype "
           << vsection.get_subtype() << " (" << vsection.get_data().size() << " bytes)\n";
    }
    // Reached only when every step succeeded, so m_result stays empty, which means the image is
    // sound.
    text << "Result: sound\n";
    return true;
  }

  // The new parser is owned by the caller, and nothing here keeps it.
  POF_IPARSER* create_parser(std::ostream& stream, uint32_t /*flags*/) override { return new parser_impl(stream); }

 private:
  // Stores the defect as the parser's result, prints it as the Result line and always returns
  // false, so each failing step can end with return verdict(...).
  static bool verdict(parser_impl& parser, const std::string& defect) {
    parser.m_result = defect;
    parser.m_stream << "Result: " << defect << "\n";
    return false;
  }
};

}  // namespace

}  // namespace zul_pof

// A function-local static: one factory for all threads, built on first use. Errors stay per thread
// because t_parser_error is thread_local.
POF_IPARSER_FACTORY* pof_get_parser_factory() {
  static zul_pof::parser_factory_impl factory;
  return &factory;
}
