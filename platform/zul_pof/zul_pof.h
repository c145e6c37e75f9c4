// zul_pof: our stand-in of the suite's design-image structure library. It
// parses and writes the structure of SOF, PMSF and CPSF design images: the
// sector set (header texts, pofid, design hash, user code, checksum, export
// flag, sector types with their section types, sector data, vsections).
// zul_pof.proto says how a set is stored in the image's PTAG container; every
// record the library does not interpret is carried through unchanged.
//
// Three accessors return the library's singletons; every other object comes
// from them, is used through its virtual operations and, when handed to the
// caller, freed by the caller with delete. The singletons are never deleted.
//
// What every set the library makes or writes satisfies: the sector count is
// the number of sector types, or 0 (an image without sector data); a sector
// with data holds exactly the sections of its sector type, each with as many
// bytes as its section type says; a section's type reports the section's id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

class KFZ_ZIFSTREAM;
class KFZ_ZOFSTREAM;

// ---------------------------------------------------------------------------
// Transports: byte channels over the suite's file streams.

class POF_ITRANSPORT {
 public:
  virtual ~POF_ITRANSPORT() = default;
  // Every byte left in an input transport; false when they cannot be read or
  // the transport writes.
  virtual bool read_all(std::string& bytes) = 0;
  // Appends bytes to an output transport; false when they cannot be written
  // or the transport reads.
  virtual bool write(const std::string& bytes) = 0;
  // The file behind the stream; an image written to a ".pmsf" or ".cpsf" path
  // gets that file type.
  virtual std::string get_path() const = 0;
  // The bytes of a transport over memory (create_memory_transport) and their
  // count; null for a stream. A set read from such a transport refers to
  // these bytes instead of copying its sections, and changes them where the
  // set is changed (the swizzler rotates rows in place).
  virtual std::shared_ptr<uint8_t> share_memory(size_t& size) const {
    size = 0;
    return nullptr;
  }
};

class POF_ITRANSPORT_FACTORY {
 public:
  virtual ~POF_ITRANSPORT_FACTORY() = default;
  // A transport over an open input stream; the stream must outlive it.
  virtual POF_ITRANSPORT* create_input_transport(KFZ_ZIFSTREAM& stream) = 0;
  // A transport over an open output stream; the stream must outlive it.
  virtual POF_ITRANSPORT* create_output_transport(KFZ_ZOFSTREAM& stream) = 0;
  // An input transport over `size` bytes that the caller read (a whole image
  // in memory of its own); `path` names them in messages. Sets read from it
  // share the bytes (share_memory, POF_ISECTION::share_data).
  virtual POF_ITRANSPORT* create_memory_transport(std::shared_ptr<uint8_t> bytes, size_t size,
                                                  const std::string& path) = 0;
};

// ---------------------------------------------------------------------------
// The parts of a sector set.

class POF_ISECTION_TYPE {
 public:
  virtual ~POF_ISECTION_TYPE() = default;
  virtual uint32_t get_section() const = 0;  // the section id
  virtual const std::string& get_data_name() const = 0;
  // Bytes of a section of this type: rows × bits per row, rounded up to bytes.
  virtual uint32_t get_size() const = 0;
  virtual uint32_t get_row_count() const = 0;
  virtual uint32_t get_bits_per_row() const = 0;
};

class POF_ISECTOR_DESCRIPTOR {
 public:
  virtual ~POF_ISECTOR_DESCRIPTOR() = default;
  virtual uint32_t get_y() const = 0;
  virtual uint32_t get_x() const = 0;
  virtual const std::string& get_tile_type() const = 0;
  virtual const std::string& get_cnt_name() const = 0;
};

class POF_ISECTOR_TYPE {
 public:
  virtual ~POF_ISECTOR_TYPE() = default;
  virtual const POF_ISECTOR_DESCRIPTOR& get_descriptor() const = 0;
  // The ids of the sections of this sector type, ascending.
  virtual const std::set<uint32_t>& get_section_set() const = 0;
  // The section type of an id; null when the sector type has no such section.
  virtual const POF_ISECTION_TYPE* get_section_type(uint32_t id) const = 0;
};

class POF_ISECTOR_TYPES {
 public:
  virtual ~POF_ISECTOR_TYPES() = default;
  virtual uint32_t get_count() const = 0;
  // Null when the index is not below the count.
  virtual const POF_ISECTOR_TYPE* get_sector_type(uint32_t index) const = 0;
};

class POF_ISECTION {
 public:
  virtual ~POF_ISECTION() = default;
  virtual const POF_ISECTION_TYPE& get_section_type() const = 0;
  // The section's bytes (get_section_type().get_size() of them), writable.
  virtual uint8_t* get_data() = 0;
  virtual const uint8_t* get_data() const = 0;
  // The same bytes with a share in the caller's memory they lie in (a set
  // read from a memory transport), so that they outlive the set; null when
  // the set holds them itself (copy them from get_data()).
  virtual std::shared_ptr<uint8_t> share_data() { return nullptr; }
};

class POF_ISECTOR {
 public:
  virtual ~POF_ISECTOR() = default;
  virtual bool has_data() const = 0;
  // The ids of the sector's sections, ascending (empty without data).
  virtual const std::set<uint32_t>& get_section_set() const = 0;
  // Null when the sector has no section of that id.
  virtual POF_ISECTION* get_section(uint32_t id) = 0;
  virtual const POF_ISECTION* get_section(uint32_t id) const = 0;
};

class POF_IVSECTION {
 public:
  // Kinds of vsections. A subtype belongs to one type.
  enum TYPE : uint32_t {
    T_OPTIONS = 1,   // compile options and handoff data (protocol-buffer payloads)
    T_FIRMWARE = 2,  // firmware code and parameter tables
    T_DEBUG = 3,
    T_PROJECT = 4,
    T_HPS = 5,
    T_TAVIK = 6,  // structured-ASIC payloads
  };
  enum SUBTYPE : uint32_t {
    OPTIONS_GENERIC = 10,
    OPTIONS_PARTIAL_RECONFIG = 11,
    FIRMWARE_CODE = 20,
    FIRMWARE_DATA = 21,
    TAVIK_CPINFO = 60,
    TAVIK_CPBRAM = 61,
    TAVIK_CPXCVR = 62,
  };
  virtual ~POF_IVSECTION() = default;
  virtual const std::string& get_name() const = 0;
  virtual uint32_t get_type() const = 0;
  virtual uint32_t get_subtype() const = 0;
  virtual const std::string& get_data() const = 0;  // the payload bytes
};

class POF_IVSECTION_LIST {
 public:
  virtual ~POF_IVSECTION_LIST() = default;
  virtual uint32_t get_count() const = 0;
  // Null when the index is not below the count.
  virtual const POF_IVSECTION* get_vsection(uint32_t index) const = 0;
};

class POF_ICHECKSUM {
 public:
  virtual ~POF_ICHECKSUM() = default;
  virtual uint32_t get_value() const = 0;
};

// Rearranges the configuration data of a set in place, and back. The
// permutation: in every section whose data name is "cram", each row (of
// bits_per_row / 8 bytes; the whole section when rows are not whole bytes)
// is rotated by one byte towards its start on swizzle (byte i+1 becomes byte
// i, byte 0 the last) and by one byte towards its end on unswizzle.
class POF_ISWIZZLER {
 public:
  virtual ~POF_ISWIZZLER() = default;
  virtual void swizzle() = 0;
  virtual void unswizzle() = 0;
};

// The header of a design image.
class POF_IMETADATA {
 public:
  virtual ~POF_IMETADATA() = default;
  virtual const std::string& get_creator() const = 0;
  virtual const std::string& get_device_name() const = 0;
  virtual const std::string& get_text_3() const = 0;
  virtual const std::string& get_text_4() const = 0;
  virtual const std::string& get_comment() const = 0;
  virtual uint32_t get_pofid() const = 0;
  virtual uint32_t get_legacy_prog_mode() const = 0;
};

// The structure of one design image.
class POF_ISECTORS : public POF_IMETADATA {
 public:
  // The file type as text ("SOF", "SOF_1", "PMSF", "CPSF").
  virtual std::string get_file_type() const = 0;
  virtual uint16_t get_file_version() const = 0;
  // The design hash bytes (16 or 32 of them in images of the suite; may be empty).
  virtual const std::string& get_design_hash() const = 0;
  virtual uint32_t get_jtag_user_code() const = 0;
  virtual const POF_ICHECKSUM& get_checksum() const = 0;
  // False when the image must not be used with parts under export control.
  virtual bool get_export_check() const = 0;
  virtual const POF_IVSECTION_LIST& get_vsections() const = 0;
  virtual const POF_ISECTOR_TYPES& get_sector_types() const = 0;
  virtual uint32_t get_sector_count() const = 0;
  // Null when the index is not below the sector count.
  virtual POF_ISECTOR* get_sector(uint32_t index) = 0;
  virtual const POF_ISECTOR* get_sector(uint32_t index) const = 0;
  // Null when the set holds no "cram" section type.
  virtual POF_ISWIZZLER* get_swizzler() = 0;
  // Records of the container that the library carries through, in order.
  virtual uint32_t get_record_count() const = 0;
  virtual uint16_t get_record_id(uint32_t index) const = 0;
  virtual const std::string& get_record_data(uint32_t index) const = 0;

  virtual void set_creator(const std::string& creator) = 0;
  virtual void set_device_name(const std::string& device_name) = 0;
  virtual void set_comment(const std::string& comment) = 0;
};

// A template image ("sof_meta.pb") from which writable sets are made.
class POF_IPROTOBUF {
 public:
  virtual ~POF_IPROTOBUF() = default;
  // Checks the template; false (with the io factory's last error) when no
  // sound set can be made from it. Called before create_sectors.
  virtual bool prepare(uint32_t flags) = 0;
};

// ---------------------------------------------------------------------------
// The io factory. Each operation clears the last error of the calling thread
// and sets it when it fails.

class POF_IIO_FACTORY {
 public:
  virtual ~POF_IIO_FACTORY() = default;
  // The last error of the calling thread; empty after a success.
  virtual std::string get_last_error() const = 0;
  // An empty set (null template) or a set made from a prepared template; null on failure.
  virtual POF_ISECTORS* create_sectors(POF_IPROTOBUF* template_object) = 0;
  // A template from the bytes of an IMAGE message (binary form, or text form
  // when `binary` is false); null when they do not parse.
  virtual POF_IPROTOBUF* create_protobuf(const std::string& bytes, bool binary) = 0;
  // Reads a design image into the set, which it replaces whole; on failure the
  // set is unchanged. A set is held in memory whole: a section of more than
  // 1 GiB, or sections of more than 1 GiB in all, are refused. Section bytes
  // are not copied: the set's sections refer to the image's bytes (kept by
  // the set, or the caller's for a memory transport). An image without its sector data record fails with
  // "Invalid header extension POF_IO_FACTORY::read_sof"; its header can still
  // be read with read_metadata.
  virtual bool read_sof(POF_ITRANSPORT* transport, POF_ISECTORS* sectors, uint32_t flags) = 0;
  // The array that `size` bytes of an image file, from `offset` on, are read
  // into and kept in; null when there is no memory for them.
  using section_placer = std::function<std::shared_ptr<uint8_t>(size_t size, uint64_t offset)>;
  // Reads the design image in the open file `fd` (of `size` bytes, read from
  // its start; the caller closes it) into the set in one pass, each section
  // into an array of its own from `place` that the section shares
  // (POF_ISECTION::share_data): no copy of the whole file is held. False, with
  // the set unchanged and no error, for an image that this pass does not
  // take: one with any defect, or sectors that hold more than ids and data,
  // or a file that cannot be read to its end. The caller then reads it with
  // read_sof, which says what is wrong.
  virtual bool read_sof_sections(int fd, uint64_t size, const section_placer& place, POF_ISECTORS* sectors) = 0;
  // Writes the set as a design image; flags, options and level are accepted
  // for the suite's signature.
  virtual bool write_sof(POF_ITRANSPORT* transport, POF_ISECTORS* sectors, uint32_t flags, uint32_t options,
                         int level) = 0;
  // An empty header object.
  virtual POF_IMETADATA* create_metadata() = 0;
  // Reads only the header of a design image; it must name its device.
  virtual bool read_metadata(POF_ITRANSPORT* transport, POF_IMETADATA* metadata) = 0;
};

// ---------------------------------------------------------------------------
// The text parser: lists the records and the structure of an image.

class POF_IPARSER {
 public:
  virtual ~POF_IPARSER() = default;
  virtual uint32_t get_record_count() const = 0;
  virtual uint32_t get_sector_count() const = 0;
  virtual uint32_t get_vsection_count() const = 0;
  // The verdict of the last parse: empty for a sound image, else what is wrong.
  virtual const std::string& get_result() const = 0;
};

class POF_IPARSER_FACTORY {
 public:
  virtual ~POF_IPARSER_FACTORY() = default;
  virtual std::string get_last_error() const = 0;
  // Parses the image of the transport, writing its listing to the parser's
  // stream; true when the image is sound.
  virtual bool parse(POF_ITRANSPORT* transport, POF_IPARSER* parser, uint32_t flags) = 0;
  // A parser writing to the stream, which must outlive it.
  virtual POF_IPARSER* create_parser(std::ostream& stream, uint32_t flags) = 0;
};

POF_IIO_FACTORY* pof_get_io_factory();
POF_ITRANSPORT_FACTORY* pof_get_transport_factory();
POF_IPARSER_FACTORY* pof_get_parser_factory();
