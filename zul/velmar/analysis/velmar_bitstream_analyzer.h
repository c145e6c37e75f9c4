// velmar_bitstream_analyzer: reads existing bitstreams back into typed block
// lists and summary records, and checks every structural rule the assembler
// follows when it writes them: section descriptors, main descriptors (format,
// routes, section hash, keyed hash, CRC), the backward hash chain replayed
// block by block with its routings, and signature descriptors with their key
// chains. A section whose action-block digests are wrong can be rebuilt in
// repair mode. Callers use the static entry points; each builds a private
// analyser whose constructor does the whole analysis.
//
// The result records that cross the interface (VELMAR_BITSTREAM_INFO and the
// records of the CMF, certificate, firmware-manifest and ROM-extension walks)
// are declared here beside the analyser that fills them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/bitstream/velmar_bitstream_format.h"
#include "zul_common_xml_export.h"

// ---------------------------------------------------------------------------
// Result records: plain, copyable; a default-made record is empty and zero.

// What the main descriptors of a bitstream say about it. Every main section
// of one bitstream carries the same values.
struct VELMAR_EXPORT VELMAR_BITSTREAM_INFO {
  std::string opn;     // ordering part number (filled by the caller's entry point)
  std::string family;  // family PCF (likewise)
  uint32_t usercode = 0;
  uint32_t checksum = 0;
  uint32_t prog_mode = 0;           // programming-mode code; 0xFFFFFFFF for an unknown byte
  uint32_t hps_dap_split_mode = 0;  // HPS DAP split-mode code; 0 for the reserved value
  bool skip_conf_done_check = false;
  bool valid = false;  // set once the record holds analysed values
};

struct VELMAR_EXPORT VELMAR_CMF_INFO {
  // Copies the record `info` points to; a null pointer is an internal error.
  void copy(const VELMAR_CMF_INFO* info);

  uint32_t cmf_version = 0;
  uint32_t jtagid = 0;
  uint32_t jtagmask = 0;
  bool sha384 = false;
};

// A CERT image or compact certificate. `is_signed` stands for the record's
// "signed" flag (a C++ keyword).
struct VELMAR_EXPORT VELMAR_CERT_INFO {
  // Copies the record `info` points to; a null pointer, or a record of more
  // than 8 device identities, is an internal error.
  void copy(const VELMAR_CERT_INFO* info);

  bool is_signed = false;
  bool root_key_hash_present = false;
  bool ccert = false;
  uint32_t reserved_word = 0;
  std::string uid;
  std::string cert_name;
  uint32_t flag = 0;
  std::vector<std::string> device_identities;
};

struct VELMAR_EXPORT VELMAR_FIRMWARE_MFEST_INFO {
  // Copies the record `info` points to; a null pointer is an internal error.
  void copy(const VELMAR_FIRMWARE_MFEST_INFO* info);

  std::string name;
  uint32_t firmware_id = 0;
  std::string pcf_name;
  uint32_t jtagid = 0;
  uint8_t sha384 = 0;  // 0 SHA-256, 1 SHA-384, 2 no hashes listed
  std::vector<uint32_t> routings;
  std::vector<uint32_t> pause_points;
  uint32_t blocks_to_hash = 0xFFFFFFFF;
  std::string mfest_string;
};

struct VELMAR_EXPORT VELMAR_ROM_EXT_INFO {
  uint32_t ssbl_offset = 0;
  uint32_t ssbl_length = 0;
  uint32_t rom_ext_offset = 0;
  const uint8_t* rom_ext = nullptr;  // into the caller's data; valid while it lives
  uint32_t rom_ext_length = 0;
  uint32_t rom_ext_word12 = 0;
  std::vector<uint64_t> pmtab_entries;
  std::string rimuri_text1;
  std::string rimuri_suffix;
  std::string rimuri_text3;
};

// One section of a bitstream as the integrity check walked it (in file
// order). A section the walk did not finish carries the defect that ended
// it; the sections after it are listed from their descriptors alone.
struct VELMAR_EXPORT VELMAR_SECTION_SUMMARY {
  std::string name;        // as its descriptor names it: "CMF", "CERT", "IO", "CORE", ...
  std::string type;        // CMF: its CMF type ("Production"); CERT: its certificate name;
                           // a main section: its descriptor format ("BK-SDM-Full")
  uint32_t offset = 0;     // bytes from the start of the bitstream
  uint32_t size = 0;       // bytes, as its descriptor gives them
  std::string hash;        // "SHA-256" or "SHA-384"; empty when it has no digests
  bool encrypted = false;  // it carries a key block: its data is encrypted
  bool is_signed = false;  // its signature descriptor holds at least one signature chain
  bool checked = false;    // the walk checked it to its end and found it sound
  std::string verdict;     // the defect that ended the walk in it; empty otherwise
};

// Kinds of data an analyser met (its file-type bits).
enum VELMAR_ANALYZER_FILE_TYPE : uint8_t {
  VELMAR_ANALYZER_FILE_CMF = 1,
  VELMAR_ANALYZER_FILE_MAIN_SECTION = 2,
  VELMAR_ANALYZER_FILE_SDM_FIRMWARE = 4,
  VELMAR_ANALYZER_FILE_CERT = 8
};

// ---------------------------------------------------------------------------
class VELMAR_EXPORT VELMAR_BITSTREAM_ANALYZER {
 public:
  // Deep copies: the copy owns copies of the block data.
  VELMAR_BITSTREAM_ANALYZER(const VELMAR_BITSTREAM_ANALYZER& other);
  VELMAR_BITSTREAM_ANALYZER& operator=(const VELMAR_BITSTREAM_ANALYZER& other);

  // Analyses a bitstream in memory (a non-zero multiple of 4 KB) and moves
  // its blocks into `bitstream` (which must be empty), dropping the hash
  // blocks unless keep_hash_blocks. `quiet` switches stand-alone printing off
  // for the analysis. `sections` (may be null) receives a summary of each
  // section, as the integrity check gives them.
  static void analyze_bitstream(const uint8_t* data, uint32_t size, const std::string& family, uint32_t thread_count,
                                std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, VELMAR_BITSTREAM_INFO& info,
                                ZUL_COMMON_XML_ENUM& hash, bool keep_hash_blocks, bool quiet,
                                std::vector<VELMAR_SECTION_SUMMARY>* sections = nullptr);
  // Analyses a ".rbf", ".dat", ".cmf", ".fw" or ".cert" file likewise.
  static void analyze_bitstream(const std::string& path, const std::string& family, uint32_t thread_count,
                                std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, ZUL_COMMON_XML_ENUM& hash,
                                bool keep_hash_blocks, bool quiet, uint8_t* file_type = nullptr,
                                VELMAR_CERT_INFO* cert_info = nullptr);

  // Analyses a file and writes it to `output`: a ".dat" output gets the
  // annotated text dump (summary_mode 0 every block in full; for an ".rbf"
  // input, 1 one line per CMF, hash block and firmware run with block
  // numbers, any other value the same without them); any other output, in
  // repair mode only, the repaired bitstream, followed by the text dump of
  // what was written beside it.
  // Both outputs are replaced in one step (written beside and renamed), so
  // a failed write keeps what was there. In repair mode the repaired
  // bitstream is checked before it is written: one that is still not sound
  // is an internal error and nothing is written; `repaired` (when given)
  // receives one line per section that was rebuilt.
  static void analyze_file(const std::string& input, const std::string& output, const std::string& family,
                           uint32_t thread_count, bool repair, bool quiet, uint8_t summary_mode,
                           std::vector<std::string>* repaired = nullptr);
  // The annotated text dump of a file, as analyze_file writes it to a ".dat"
  // output, to `output`, an open stream that stays the caller's (standard
  // output); a write the stream refuses is an internal error.
  static void dump_file(const std::string& input, FILE* output, const std::string& family, uint32_t thread_count,
                        bool quiet, uint8_t summary_mode);

  // The kind of every 4 KB block of a bitstream in memory (an RBF, a CMF or
  // a CERT image), in file order, as the text dump of analyze_file numbers
  // and captions them (its "Block #n (kind)"). The bitstream is analysed
  // quietly first: a damaged one ends in the analyser's failed check.
  static std::vector<std::string> get_block_kinds(const uint8_t* data, uint32_t size, const std::string& family);

  // The one-line verdict on an RBF file, empty when it is sound. Never fails:
  // every defect becomes the text, and the print level and assertion policy
  // are as they were afterwards. `level` is not used by the check.
  static std::string check_bitstream_integrity(const std::string& path, int level);
  // The same verdict on a bitstream in memory (any size; the checks on the
  // size are part of the verdict), with, when asked, one summary per
  // section and the values of its main descriptors. With `listing`, a sound
  // bitstream's sections are then listed as the file check lists them.
  static std::string check_bitstream_integrity(const uint8_t* data, uint64_t size,
                                               std::vector<VELMAR_SECTION_SUMMARY>* sections = nullptr,
                                               VELMAR_BITSTREAM_INFO* info = nullptr, bool listing = false);
  // The family a bitstream's leading sections name, as the integrity check
  // finds it ("braskel" when they name none); empty, with the reason in
  // `verdict`, for a layout the check does not know.
  static std::string find_bitstream_family(const uint8_t* data, uint64_t size, std::string& verdict);

  // The ordering part number a bitstream in memory (at least 8 KB, a multiple
  // of 4 KB) was built for, from its main descriptors (or, with
  // "VELMAR_ALLOW_CMF_IN_RBF" on, from the JTAG id of a lone CMF); empty for
  // every layout it does not recognise or whose sections disagree.
  static std::string get_opn_info(const uint8_t* data, uint32_t size);

  // Analyses a CMF section in memory (nothing else) into `cmf_info`.
  static void analyze_cmf(const uint8_t* data, uint32_t size, const std::string& family, VELMAR_CMF_INFO& cmf_info,
                          bool quiet);

  // Analyses an SDM firmware file in memory (a FIXED action, optionally after
  // an upgrade, its data blocks, then the MFST block with the manifest) and
  // moves its blocks (the MFST block excluded) into `bitstream`, which must be
  // empty. With `manifest` set the manifest must name BlocksToHash.
  static void analyze_firmware(const uint8_t* data, uint32_t size, const std::string& family,
                               std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, VELMAR_FIRMWARE_MFEST_INFO& mfest_info,
                               bool manifest, bool quiet);
  // The same, keeping only the manifest record.
  static void analyze_firmware(const uint8_t* data, uint32_t size, const std::string& family,
                               VELMAR_FIRMWARE_MFEST_INFO& mfest_info, bool manifest, bool quiet);

  // Analyses a CERT image in memory (8192 bytes, nothing else) into `cert_info`.
  static void analyze_cert(const uint8_t* data, uint32_t size, const std::string& family, VELMAR_CERT_INFO& cert_info,
                           bool quiet);
  // Analyses a compact certificate in memory (536 to 4095 bytes) into
  // `cert_info`; its key chain is checked by VELMAR_MGR::verify_compact_cert_keychain
  // (through velmar_compact_cert_keychain.h).
  static void analyze_ccert(const uint8_t* data, uint32_t size, const std::string& family, VELMAR_CERT_INFO& cert_info,
                            bool quiet);
  // The name of a certificate flag word ("RMA", "ENGINEERING", "UNLOCKING",
  // "DEBUG"), or an empty text for a flag no certificate has.
  static std::string get_cert_name(uint32_t flag);

  // Reads the boot loader of a CMF image in memory (more than 8 KB, a
  // multiple of 4 KB): its header, pmtab entries, RIM URI texts and the place
  // of its ROM extension (`info.rom_ext` points into `data`).
  static void analyze_rom_extension(const uint8_t* data, uint32_t size, VELMAR_ROM_EXT_INFO& info);

  // Checks the order of a block list (CERT first and alone; at most one CMF,
  // before any section; every section a main descriptor, a signature
  // descriptor, then its blocks) and returns the kinds met (file-type bits).
  static uint8_t check_bitstream_sequence(const std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream);

  // Checks the signature-chain entry header at `offset` of `data` (`size`
  // bytes), marks its 8-byte units used in `tracking` (one flag per 8 bytes
  // of data, non-zero = free) and advances `offset` to the entry's data.
  static void get_signature_entry_info(const uint8_t* data, uint32_t size, uint32_t& offset, uint32_t& length,
                                       uint32_t& data_length, uint32_t& signature_length, uint32_t& sha_length,
                                       uint8_t* tracking, bool is_root_entry, bool is_final_entry, bool& multi_root);

 private:
  friend struct velmar_analyzer_access;  // the tests' way to the private analysis

  // Owns the data of the blocks it holds (frees them when destroyed, also
  // when a constructor fails half-way).
  struct owned_blocks {
    owned_blocks() = default;
    owned_blocks(const owned_blocks& other);
    owned_blocks& operator=(const owned_blocks& other);
    ~owned_blocks() { clear(); }
    void clear();
    std::vector<VELMAR_BITSTREAM_BLOCK> list;
  };
  // Restores the stand-alone flag it saved, also when a constructor fails.
  struct standalone_restore {
    bool saved = false;
    bool armed = false;
    standalone_restore() = default;
    // A copy restores nothing: only the analyser that saved the flag does.
    standalone_restore(const standalone_restore&) {}
    standalone_restore& operator=(const standalone_restore&) { return *this; }
    ~standalone_restore();
  };

  // `sections` (may be null) receives a summary of each section the walk
  // meets. Without `keep_blocks` the main sections' blocks are checked where
  // they lie and not kept (for verdicts that hand no blocks back). With
  // `digests_sound` the same bytes were walked before and found sound: their
  // digests and section hashes are not computed again (the listing pass of
  // the integrity check).
  VELMAR_BITSTREAM_ANALYZER(const uint8_t* data, uint32_t size, const std::string& family, uint32_t thread_count,
                            bool is_bitstream, bool repair, bool manifest, bool quiet, bool compact_certificate,
                            std::vector<VELMAR_SECTION_SUMMARY>* sections = nullptr, bool keep_blocks = true,
                            bool digests_sound = false);
  VELMAR_BITSTREAM_ANALYZER(const std::string& path, const std::string& family, uint32_t thread_count, bool repair,
                            bool manifest, bool quiet);
  ~VELMAR_BITSTREAM_ANALYZER() = default;

  void check_family();
  void enter_quiet(bool quiet);
  // The blocks (with the hash blocks) and hash kind of a file analysed by
  // path, and, in repair mode, what was rebuilt.
  static void read_file_blocks(const std::string& input, const std::string& family, uint32_t thread_count,
                               bool repair, bool quiet, std::vector<VELMAR_BITSTREAM_BLOCK>& list,
                               ZUL_COMMON_XML_ENUM& hash, std::vector<std::string>* repaired);

  // Section walk over a whole bitstream.
  void analyze_bitstream(const uint8_t* data, uint32_t size, uint32_t thread_count);
  void get_descriptor_info(const uint8_t* data, uint32_t available, uint32_t& version, uint32_t& section_size,
                           uint32_t& cmf_version, std::string& section_name, std::string& cmf_type_name);
  void retrieve_bitstream_info(const uint8_t* main_descriptor);

  // Main sections: the descriptors, then the hash chain replayed block by
  // block (each block's digest, routing and type) on the blocks where they
  // lie in the caller's data, then the hand-over, which copies the blocks the
  // analyser keeps.
  struct main_section_walk;  // what the replay carries from block to block
  struct section_digests;    // the digests the walk compares, computed before it
  void analyze_main_section(const uint8_t* data, uint32_t size, uint32_t thread_count);
  // The section hash and the digest of every block after the descriptors,
  // computed before the walk, on up to thread_count threads (0: one per
  // hardware thread): the two are independent passes over the same bytes.
  // When the analyser keeps the blocks, the same threads copy them. Empty
  // when an earlier walk found these bytes sound.
  void compute_section_digests(const uint8_t* data, uint32_t size, uint32_t thread_count,
                               section_digests& digests) const;
  const uint8_t* check_main_section_descriptors(const uint8_t* data, uint32_t size, main_section_walk& walk);
  VELMAR_BISTREAM_BLOCK_TYPE next_main_section_block_type(const uint8_t* block, uint32_t index,
                                                          main_section_walk& walk);
  VELMAR_BISTREAM_BLOCK_TYPE main_section_data_block_type(const uint8_t* block, main_section_walk& walk);
  // Copies the blocks the analyser keeps, taking the copies made beside the digests.
  void finish_main_section(std::vector<VELMAR_BITSTREAM_BLOCK>& views, uint32_t thread_count,
                           section_digests& digests);
  // `section_hash` is the section hash computed before the walk (it is
  // compared only where compute_section_digests computed it).
  const uint8_t* verify_main_descriptor(const uint8_t* data, bool has_more, bool& sha384,
                                        std::vector<uint32_t>& routings, uint32_t section_size,
                                        uint32_t section_hash);
  void check_main_descriptor_format(uint8_t format);
  void check_cmf_descriptor_format(uint32_t format);
  // `computed` (may be null) is the digest of the data, computed before.
  void verify_hash(uint8_t kind, const uint8_t* data, const uint8_t* hash_data, uint32_t line, uint32_t size,
                   bool repairable, const uint8_t* computed = nullptr);
  void verify_hash(bool sha384, const uint8_t* data, std::vector<const uint8_t*>& hashes, uint32_t line,
                   uint32_t size, bool repairable, const uint8_t* computed = nullptr);
  void verify_hash_block(const uint8_t* data, std::vector<const uint8_t*>& hashes, std::vector<uint32_t>& routings,
                         bool sha384, const uint8_t* computed = nullptr);
  static void check_zero_blocks(uint32_t firmware, uint32_t upgrade, uint32_t key, uint32_t key_challenge,
                                uint32_t dc01, uint32_t line);
  static uint32_t checksum_data(const uint8_t* data, uint32_t length);
  void repair_section(std::vector<VELMAR_BITSTREAM_BLOCK>& section, uint32_t thread_count);

  // Signature descriptors.
  uint32_t verify_signature(const uint8_t* data, bool repairable, bool engineering);
  static std::string get_chain_permission_info(uint32_t permission);

  // Certificates: a CERT image met by the section walk.
  void analyze_cert_bitstream(const uint8_t* data, uint32_t size);

  // Certificates: a compact certificate given to the constructor.
  void analyze_ccert_bitstream(const uint8_t* data, uint32_t size);
  void analyze_engineering_ccert_bitstream(const uint8_t* data, uint32_t size);

  // The CMF section: its hash kind and summary, its descriptor's checksums,
  // CRC and digest, and its signature descriptor.
  void analyze_cmf_bitstream(const uint8_t* data, uint32_t size);
  void verify_cmf_bitstream(const uint8_t* data);

  // SDM firmware files.
  void analyze_firmware(const uint8_t* data, uint32_t size, bool manifest);
  void retrieve_firmware_info(const uint8_t* data, uint32_t size);
  static std::string get_mfest_string(const uint8_t* block);
  void retrieve_mfest_info();
  void verify_fixed_firmware(size_t first_block, uint32_t block_count, uint32_t firmware_id, uint8_t& sha384,
                             bool check_id);
  void verify_firmware(const uint8_t* action, std::vector<const uint8_t*>& firmware_hashes, bool sha384,
                       uint32_t indentation);
  static void verify_fixed_upgrade(const VELMAR_BITSTREAM_BLOCK& block, uint32_t firmware_id);
  static void verify_signed_upgrade(const VELMAR_BITSTREAM_BLOCK& block);
  void set_hash_kind(bool sha384);

  // Accessors of the entry points.
  void get_bitstream(std::vector<VELMAR_BITSTREAM_BLOCK>& bitstream, bool keep_hash_blocks);
  VELMAR_BITSTREAM_INFO get_bitstream_info() const;
  VELMAR_CMF_INFO get_cmf_info() const { return m_cmf_info; }
  VELMAR_CERT_INFO get_cert_info() const { return m_cert_info; }
  VELMAR_FIRMWARE_MFEST_INFO get_mfest_info() const { return m_mfest_info; }
  uint8_t get_file_type() const { return m_file_type; }
  ZUL_COMMON_XML_ENUM get_hash() const { return m_hash; }

  std::string m_family;
  ZUL_COMMON_XML_ENUM m_hash = static_cast<ZUL_COMMON_XML_ENUM>(0);
  bool m_standalone = false;
  bool m_repair = false;
  bool m_keep_blocks = true;     // main sections' blocks are copied into m_bitstream
  bool m_digests_sound = false;  // digests of these bytes were checked by an earlier walk
  bool m_hash_mismatch = false;
  uint8_t m_file_type = 0;
  std::string m_descriptor_format;
  // Repair mode: what the section being walked showed, and a line for each
  // section rebuilt.
  std::string m_section_name;  // the section being walked
  uint32_t m_section_offset = 0;
  uint32_t m_digest_mismatches = 0;
  bool m_descriptor_stamp_mismatch = false;
  std::vector<std::string> m_repairs;
  std::vector<VELMAR_SECTION_SUMMARY>* m_sections = nullptr;  // the caller's, or null
  owned_blocks m_bitstream;
  VELMAR_CMF_INFO m_cmf_info;
  VELMAR_CERT_INFO m_cert_info;
  VELMAR_FIRMWARE_MFEST_INFO m_mfest_info;
  VELMAR_BITSTREAM_INFO m_bitstream_info;
  // Last, so that it is destroyed first: the flag is back before the blocks go.
  standalone_restore m_restore;
};
