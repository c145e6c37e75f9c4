// velmar_mgr: VELMAR_MGR, the exported static interface through which the
// suite's other tools make bitstreams and open design images. A request is
// checked, its description XML and parser strings resolved, the argument
// record (velmar_braskel_arg.h) filled from the request and the installation,
// the family assembler made by the family factory and run, and every block
// handed back as a VELMAR_DATA record. Design images cross the interface as
// opaque reader handles that the caller opens, copies and frees here.
//
// The members are spread over velmar_mgr_*.cpp by topic: bitstream creation
// (velmar_mgr.cpp), design-image handles (velmar_mgr_handles.cpp), embedding
// into design images (velmar_mgr_embed.cpp), analysis, firmware and keys
// (velmar_mgr_analysis.cpp), encryption and decryption of existing
// bitstreams under a user's key (velmar_mgr_encryption.cpp), CMF image
// updates (velmar_mgr_cmf.cpp), structured-ASIC writeback
// (velmar_mgr_writeback.cpp); the engineering
// certificate database lives with the certificate analysis
// (analysis/velmar_ccert_database.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_data.h"
#include "velmar/image/velmar_sof_info.h"

class VELMAR_FAMILY_VAR1;
struct VELMAR_SOF_VDATA;
struct VELMAR_BITSTREAM_INFO;

// The user's key of VELMAR_MGR::encrypt_bitstream and decrypt_bitstream:
// an encryption-key file (".zek") with its password, or a key string
// (hexadecimal key text, "FILE.key:NAME" or "FILE.key:NAME:auto"), or for
// decryption neither. The texts are key material: the entry points wipe
// `password` and `key_string` when they return, whatever the outcome, and so
// does the destructor. Not copied, so that no unwiped copy is left behind.
struct VELMAR_EXPORT VELMAR_ENCRYPTION_KEY_SOURCE {
  std::string zek_file;
  std::string password;
  std::string key_string;

  VELMAR_ENCRYPTION_KEY_SOURCE() = default;
  VELMAR_ENCRYPTION_KEY_SOURCE(const VELMAR_ENCRYPTION_KEY_SOURCE&) = delete;
  VELMAR_ENCRYPTION_KEY_SOURCE& operator=(const VELMAR_ENCRYPTION_KEY_SOURCE&) = delete;
  ~VELMAR_ENCRYPTION_KEY_SOURCE();
  // Zeroes and empties `password` and `key_string`.
  void wipe();
};

class VELMAR_EXPORT VELMAR_MGR {
 public:
  VELMAR_MGR() = delete;

  // ----- bitstream creation ------------------------------------------------------
  // The bitstream of the design image the caller opened into `sof_reader`
  // (borrowed). `family_pcf` is the reader's family PCF followed by "_family";
  // `if_continue_condition` one of the nine bitstream conditions, compared
  // exactly. `device_info` (may be null) receives the image's device and
  // error information after the run. The records' arrays are the caller's.
  static std::vector<VELMAR_DATA> create_bitstream(std::string device, std::string device_pcf,
                                                   std::string family_pcf, std::string sof_file,
                                                   std::string cmf_firmware_source, bool use_design_jtag,
                                                   uint32_t jtag_id, uint32_t jtag_mask,
                                                   std::string if_continue_condition,
                                                   VELMAR_SOF_DEVICE_INFO* device_info, void* sof_reader,
                                                   int thread_count, std::vector<VELMAR_MSG>& msgs);
  // The nine bitstream conditions create_bitstream takes, in the order of its check.
  static std::vector<std::string> get_bitstream_conditions();
  // A bitstream of the family's special description "<family_pcf>_<type>.xml"
  // (type: letters, digits and underscores), with no design image; the two
  // device-provisioning command lists go to the assembler unchanged (the
  // records stay the caller's). `msgs` must be empty.
  static std::vector<VELMAR_DATA> create_special_bitstream(std::string device, std::string device_pcf,
                                                           std::string family_pcf, std::string cmf_firmware_source,
                                                           uint32_t jtag_id, uint32_t jtag_mask, std::string type,
                                                           std::vector<VELMAR_MSG>& msgs,
                                                           std::string default_value_replacement,
                                                           std::vector<VELMAR_JTAG_CMD_DATA*> non_dimk_commands,
                                                           std::vector<VELMAR_JTAG_CMD_DATA*> dimk_commands);

  // ----- design-image handles ----------------------------------------------------
  // Opens a design image and returns its handle (registered in the memory
  // tracker; free it with delete_sof_reader_ptr), or `sof_reader` itself when
  // given. With use_embedded_bitstream an embedded bitstream of version 1 is
  // returned instead, in full_data and io_data (both must be empty), and the
  // result is null. With device_info given and no error in it, a family with
  // support is checked for production firmware of the device (a missing one
  // is recorded in device_info, reason type 9).
  static void* get_sof_reader_ptr(std::string sof_file, const std::string& smsf_file,
                                  VELMAR_SOF_DEVICE_INFO* device_info, bool swizzle_data, bool unswizzle_data,
                                  bool use_embedded_bitstream, std::vector<VELMAR_DATA>& full_data,
                                  std::vector<VELMAR_DATA>& io_data, std::vector<VELMAR_MSG>& msgs,
                                  void* sof_reader);
  // A new handle holding a deep copy; null for null.
  static void* duplicate_sof_reader_ptr(void* sof_reader);
  // Unregisters and frees a handle; null does nothing.
  static void delete_sof_reader_ptr(void* sof_reader);
  // True when the handle was opened on exactly these path texts.
  static bool is_sof_reader_file_match(void* sof_reader, std::string sof_file, std::string smsf_file);
  // Every byte of the image's "ENCRYPTED_IP_CORE_STRINGS" vsection (type 3); empty when none.
  static std::string get_core_string(void* sof_reader);
  // A new array (array delete) with the bytes of the "WATCHLINE_DEBUG_FILES"
  // vsection (type 2) and their count; null and 0 when none.
  static uint8_t* get_sld_data(void* sof_reader, uint32_t& size);
  // The subdevid of the image's structured-ASIC device information; 0 when absent.
  static int get_cpinfo_subdevice_id(void* sof_reader);
  // The design-image parser's verdict on a file: empty for a sound image.
  static std::string check_sof_integrity(std::string sof_file);

  // ----- embedding into design images -----------------------------------------------
  // Generates the bitstream of `input_file` (".sof" or ".pmsf") and writes a
  // copy of the image with it embedded to `output_file` (same extension):
  // "PR" for a PMSF, else "FULL", or for a CvP-capable SOF "FULL|CVP_CAPABLE"
  // and "PERIPH|CVP_CAPABLE". An image that cannot carry it gives false and
  // an "Error: " line on standard output. The caller's stand-alone mode is
  // kept, on failure too. An output that is the input file (by any name) is
  // an internal error before any work; the output is replaced in one step,
  // so a failure keeps what was there.
  static bool embedded_rbf_into_sof(std::string input_file, std::string output_file,
                                    std::string cmf_firmware_source, bool swizzle_data, bool unswizzle_data,
                                    uint32_t thread_count, std::vector<VELMAR_MSG>& msgs);
  // Writes a copy of `input_file` with the HPS bootloader of `bootloader_file`
  // (".hex" or ".ihex") embedded to `output_file`; empty on success, else the
  // reason. An output that is either input file is an internal error before
  // any work.
  static std::string embedded_bootloader_into_sof(std::string input_file, std::string output_file,
                                                  std::string bootloader_file);

  // ----- certificates ----------------------------------------------------------------
  // The script bridge's verdict on the key chain of a compact certificate:
  // true when the certificate carries a key chain, the chain reads and
  // verifies entry by entry (by the reader generate_compact_cert checks a
  // chain with), it ends with the public key that signed the certificate,
  // and that signature verifies. Whether the chain's root is one a device
  // trusts is for the device's fuses to decide (get_compact_cert_fuse_info
  // gives the carried root's fuse value to compare with them). `content`
  // must be given and `content_size` a non-zero multiple of 8, else the
  // internal error (whatever the assertion policy).
  static bool verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size);
  // The root-key fuse value of the key chain a compact certificate carries,
  // as get_zky_fuse_info gives it for the ".zky" the chain came from: a new
  // array of 32 or 48 bytes (array delete), or null, never an error, when
  // the certificate carries no chain or its chain cannot be read.
  static uint8_t* get_compact_cert_fuse_info(const uint8_t* content, uint32_t content_size, uint32_t& size);

  // ----- analysis, firmware and keys ---------------------------------------------
  // Reads an RBF file back into records: a CMF image becomes one record of
  // type 2, a CERT image one of type 11, and every 4 KB block of a section one
  // record (its main descriptor of the section's type, the rest type 1), in
  // order, appended to `data`; `info` receives the descriptors' values with
  // the part number and family PCF. Returns empty on success, else the reason:
  // a defect of the file never becomes an internal error (the assertion policy
  // is off while the analyser runs and restored on every path). A bad path is
  // an internal error. The records' arrays are the caller's (array delete).
  static std::string analyze_bitstream(std::string rbf_file, std::vector<VELMAR_DATA>& data,
                                       VELMAR_BITSTREAM_INFO& info);
  // The analyser's one-line verdict on a bitstream file, unchanged: empty when sound.
  static std::string check_bitstream_integrity(std::string file, int level);
  // The ordering part number of an RBF file and the family PCF of that part;
  // empty when the file is unreadable, too short or names no part.
  static std::vector<std::string> get_rbf_opn_info(std::string rbf_file);
  // "SHA_384" when the low two bits of byte 40 of a main descriptor block (of
  // byte 1064 of a CMF image, with is_cmf) are 1, else "SHA_256".
  static std::string get_bitstream_hash(const uint8_t* data, bool is_cmf);
  // A new array (array delete) with the entry "<device>/<sha>/<filename>" of
  // the official firmware archive; null when the archive cannot give it, with
  // the archive reader's text in `error`. `type` is PROD, TEST, SECURE or
  // DEBUG; `archive` is used when no setting names a source.
  static uint8_t* get_official_firmware(std::string family, std::string device, std::string filename,
                                        std::string sha, uint32_t& size, std::string& error, std::string type,
                                        std::string archive);
  // The root-key fuse value of a key-chain file (".zky"): a new array of 32
  // or 48 bytes (array delete), or null when the chain cannot be read.
  static uint8_t* get_zky_fuse_info(std::string zky_file, uint32_t& size);
  // The 32-byte root key of an encryption-key file (".zek") under the
  // password `text`, from the script bridge. Key material: the caller wipes
  // the new array before freeing it, and never prints or logs it.
  static uint8_t* get_zek_fuse_info(std::string zek_file, std::string text, uint32_t& size);
  // Writes the unsigned 8192-byte CERT image to `output_file`. The arrays
  // `device_ids` points to stay the caller's.
  static void gen_cert(std::string output_file, const uint8_t* uid, uint32_t uid_size, uint32_t cert_flag,
                       const uint8_t* challenge, std::vector<uint8_t*> device_ids, uint32_t device_id_size,
                       std::string family, bool public_flag);
  // A compact certificate of `content` (a non-zero multiple of 8 bytes)
  // signed through the key chain `zky` and the key of `pem` (each empty, or
  // an existing file of that extension), from the script bridge: a new array
  // (array delete) and its size. A bad content is the internal error whatever
  // the assertion policy. The key chain is read and checked first, by the
  // reader of the fuse information: one that cannot be read, or that does
  // not end with a public key, is an internal error, so that no certificate
  // carries a chain nobody can verify. Null and size 0 when the bridge makes
  // none (a key of `pem` that is not the chain's last key among the reasons:
  // such a certificate would never verify); then `error` (may be null) names
  // the file or the size and why. A certificate made without a key chain
  // never verifies.
  static uint8_t* generate_compact_cert(uint32_t& size, uint32_t first, uint32_t second, const uint8_t* content,
                                        uint32_t content_size, std::string zky, std::string pem,
                                        std::string* error = nullptr);
  // Reads an older programming file (a PTAG container of any extension) and
  // fills what is asked for: the container's CRC-16, the creator text and
  // the comment text. Each pointer may be null.
  static void read_legacy_zul_file(std::string file, uint16_t* crc, std::string* creator, std::string* comment);

  // ----- encryption of existing bitstreams ------------------------------------------
  // Encrypts every main section of a plain bitstream (an optional CMF, which
  // stays as it is, then the sections) with the section encryption engine,
  // under `key`. With a ".zek" file each section key goes into its main
  // descriptor encrypted under the file's key chain; the file's use counter
  // advances, and the file is rewritten, once per section. With a key string
  // the section key is stored in the main descriptor in the clear: such a
  // bitstream can be read by anyone. `key_select` is the root key select
  // written into the descriptors (0: 1 with a ".zek" file, none with a key
  // string); `update_ratio` 0 or one less than a power of 2 up to 255 (key
  // update needs the data-info blocks a bitstream carries when it was made
  // with installation setting INI_BOOLEAN_9 on). The family comes from the
  // bitstream's part number. Returns empty with the new bitstream in
  // `output`, else the reason (then `output` is empty). A thread count of 0
  // uses every core.
  static std::string encrypt_bitstream(const uint8_t* data, uint32_t size, std::vector<uint8_t>& output,
                                       VELMAR_ENCRYPTION_KEY_SOURCE& key, uint32_t key_select, uint32_t update_ratio,
                                       int thread_count);
  // The same from the RBF file `input_rbf` to `output_rbf`, which is replaced
  // in one step: on any failure it stays as it was. An output that is the
  // input or the key file is refused before anything is read.
  static std::string encrypt_bitstream(const std::string& input_rbf, const std::string& output_rbf,
                                       VELMAR_ENCRYPTION_KEY_SOURCE& key, uint32_t key_select, uint32_t update_ratio,
                                       int thread_count);
  // Turns an encrypted bitstream back into its plain form. A section
  // encrypted under a key chain opens only with the ".zek" file it was made
  // with (or its root key as a key string): a wrong password of a 176-byte
  // file is refused by the file, a wrong password of a 144-byte file or
  // another key by the section's key challenge. A section whose key is stored
  // in its main descriptor opens with no key, or with the key string that
  // made it; another key string or a ".zek" file is refused. Returns empty
  // with the plain bitstream in `output`, else the reason.
  static std::string decrypt_bitstream(const uint8_t* data, uint32_t size, std::vector<uint8_t>& output,
                                       VELMAR_ENCRYPTION_KEY_SOURCE& key, int thread_count);
  // The same between files, as encrypt_bitstream.
  static std::string decrypt_bitstream(const std::string& input_rbf, const std::string& output_rbf,
                                       VELMAR_ENCRYPTION_KEY_SOURCE& key, int thread_count);
  // Why the engine could not take a key select and an update ratio, or
  // empty: the checks encrypt_bitstream makes before it reads anything, for
  // hosts that ask for the values before a run. `key_chain` is true for a
  // ".zek" file (key select 0, taken as 1, or at most 65535 with a low byte
  // of 1 or 2), false for a key stored in the main descriptors, as a key
  // string or the pipeline's own encryption stores it (0, or at most 65535
  // with a low byte of 1, 2 or 5); the update ratio is 0 or one less than a
  // power of 2 up to 255.
  static std::string check_encryption_request(bool key_chain, uint32_t key_select, uint32_t update_ratio);

  // ----- CMF image updates and structured-ASIC writeback ------------------------------
  // Writes a SHA-384 digest to bytes 0 to 47 of a 4 KB signature block and
  // re-seals it: the digest of the 4096 bytes at `source` when `compute`, else
  // the 48 bytes at `source`. Both pointers must be given.
  static void update_cmf_hash_in_signature_block(uint8_t* signature_block, const uint8_t* source, bool compute);
  // Sets the main-image count of a CMF image (at 0x1F00): 0, or one more than
  // the stored count, at most 4; re-seals the second 4 KB block.
  static void update_cmf_main_image_count(uint8_t* data, uint32_t image_count);
  // Writes up to 4 main-image pointers from 0x1F08, up to 14 RSU pointers
  // from 0x1F30 and up to 2 PUF pointers from 0x1F90 (more than 12 RSU
  // pointers only without PUF pointers: slots 13 and 14 are the PUF slots);
  // at least one list must hold a pointer. Re-seals the second 4 KB block.
  static void update_cmf_main_image_pointers(uint8_t* data, std::vector<uint64_t> pointers,
                                             std::vector<uint64_t> rsu_pointers, std::vector<uint64_t> puf_pointers);
  // Writes the user RSU version at byte 20 of a DCIO main descriptor, renews
  // its keyed hash when it held a valid one, re-seals it and stamps its
  // digest into its signature block.
  static void update_dcio_mdesc_usr_rsu_ver(uint8_t* main_descriptor_data, uint8_t* signature_data,
                                            const uint32_t& usr_rsu_ver);

  // A writeback handle: the family assembler of the writeback's device, kept
  // between runs (free it with delete_asic_writeback). The writeback is named
  // by a ".wbf", ".wbftxt" or ".wbfptr" path. With `returned_data` the whole
  // bitstream comes back there as one record of type 1; without it, it is
  // written to `output_rbf` (".rbf").
  static void* get_asic_writeback_and_run(std::string writeback_file, std::string output_rbf,
                                          std::vector<VELMAR_DATA>* returned_data);
  // The same from the writeback's bytes (protocol-buffer text form when
  // `text_form`); `rbf` must be null on entry and receives the bitstream (array
  // new, the caller's).
  static void* get_asic_writeback_and_run(const uint8_t* data, uint32_t size, bool text_form, uint8_t*& rbf,
                                          uint32_t& rbf_size);
  // Runs further writeback data through the handle: the same assembler for the
  // same device PCF, else a new handle in place of the old one.
  static void asic_writeback_partial_run(void*& writeback_mgr, std::string writeback_file, std::string output_rbf,
                                         std::vector<VELMAR_DATA>* returned_data);
  // The same from bytes; returns the bitstream (array new, the caller's).
  static uint8_t* asic_writeback_partial_run(void*& writeback_mgr, const uint8_t* data, uint32_t size,
                                             bool text_form, uint32_t& rbf_size);
  // Frees a handle and sets it to null.
  static void delete_asic_writeback(void*& writeback_mgr);
  // The part name stored in a writeback.
  static std::string read_asic_writeback_device(std::string writeback_file);

  // ----- engineering certificate database ---
  // Engineering compact certificates, one row per device UID, in the
  // database that the script bridge reaches (velmar_ccert_database.cpp).
  // Adding and deleting run the access lock on the console: the operator's
  // mail user name, then a one-time password mailed to that user. Refusals,
  // duplicates and failed statements are messages (stand-alone mode);
  // malformed input and certificates that fail the checks are internal errors.
  // Reading and listing never create or change the database; the first
  // certificate added creates it (its missing folder with mode 0700). A
  // database whose file or folder another account than this one or root
  // owns, or that group or others may write, is refused by every member
  // before anything is asked; so is a symbolic link at the file (links in
  // the folders above it are followed).
  //
  // Each member's `error` argument (may be null) receives why the
  // database could not be used: one line naming the database file and the
  // database's own reason ("cannot read the certificate database
  // "/x/ccert.sqlite": database is locked", "... does not exist"). It is left
  // empty when the request ended on a refusal that the messages tell (the
  // lock, a duplicate) or simply found nothing.
  //
  // Stores a signed ENGINEERING compact certificate (536 to 4095 bytes) whose
  // root-key field holds one family's expected value. `user` is not used:
  // the lock asks for the owner. True when the database holds the
  // certificate afterwards (added now, or stored already with the same
  // bytes); `stored_already` (may be null) tells the second from the first,
  // for a caller that says so where the information message is not shown.
  static bool add_ccert_database(const uint8_t* data, uint32_t size, const std::string& user,
                                 std::string* error = nullptr, bool* stored_already = nullptr);
  // The same for a ".ccert" file that exists (a regular file of at most 4095 bytes).
  static bool add_ccert_database(const std::string& file, const std::string& user, std::string* error = nullptr,
                                 bool* stored_already = nullptr);
  // Removes the stored certificate's row behind the lock, and writes the
  // certificate to `output` (when not empty) only when the row is deleted:
  // the copy is made once the lock said yes and put in place once the delete
  // is committed, so that a refused or failed delete leaves the output as it
  // was (an output that is the database itself is refused before the lock
  // asks). True only when the row was deleted. Only the row as it was read
  // is removed: one changed while the lock asked (deleted, or stored again
  // for the UID) stays, and a message says so. A copy that cannot be put in
  // place after the row is gone is a failed check whose text names where
  // the copy was kept.
  static bool delete_ccert_database(std::string uid, const std::string& output, std::string* error = nullptr);
  // The stored certificate of a UID (16 hexadecimal digits, either case)
  // after it passed the certificate checks again: a new array the caller
  // frees with delete[], or null when none is stored or the database cannot
  // be read. Out pointers may be null.
  static uint8_t* read_cert_database(std::string uid, bool verbose, std::string* family, std::string* user,
                                     uint32_t* size, std::string* error = nullptr);
  // The same read; a found certificate is also written to `output` when that
  // is not empty (replaced in one step: a failed write keeps the old file;
  // the database file itself is refused). True when found.
  static bool read_cert_database(std::string uid, const std::string& output, bool verbose, std::string* family,
                                 std::string* user, std::string* error = nullptr);
  // Prints every row's family, UID and owner. True when the database was
  // read (`count`, may be null, receives the number of certificates, 0 for
  // an empty database); false when it could not be. With `table` (a program
  // that prints the listing as its answer) the lines of the listing go there
  // instead of the messages, formatted alike.
  static bool query_ccert_database(uint32_t* count = nullptr, std::string* error = nullptr,
                                   std::vector<std::string>* table = nullptr);

 private:
  // The access lock: true when the operator may go on; `owner` (empty when
  // adding, the row's owner when deleting) becomes the operator's user name.
  static bool check_ccert_database_access(std::string& owner, std::string uid);
  // The scripts folder and the six connection fields of the installation.
  static std::vector<std::string> get_ccert_database_settings();
  // A new temporary ".sql" file (mode 0600) holding the statement; its path.
  // The caller makes it inside an FIO_TEMPORARY_FILE, which tracks it from
  // the moment it exists.
  static std::string write_sql_file(const std::string& statement);
  // The 8 bytes of a UID of 16 hexadecimal digits (upper-cased in place): a
  // new array (delete[]), or null.
  static uint8_t* convert_uid_to_bytes(std::string& uid);
  // The read behind both read_cert_database forms; `missing` tells a
  // database file that does not exist yet from one that cannot be read, and
  // `stored_text` receives the certificate's text as the row holds it.
  static uint8_t* read_stored_cert(std::string id, bool verbose, std::string* family, std::string* user,
                                   uint32_t* size, std::string* error, bool* missing, std::string* stored_text);
  static void print_ccert_row(const std::string& first, const std::string& second, const std::string& third);

 public:

 private:
  // Returns only when the handle was opened on `sof_file` for this device
  // and family PCF (all compared as exact strings; `device` is not compared).
  static void check_setup_integrity(void* sof_reader, std::string sof_file, std::string device,
                                    std::string device_pcf, std::string family_pcf);
  // The one place where the entry points run a family assembler.
  static void run_family_assembler(VELMAR_FAMILY_VAR1& assembler, std::vector<VELMAR_DATA>& result);
  // The one place where an embedded-bitstream record (container id 60 or 61)
  // of a design image is decoded: true for a version record of version 1.
  static bool read_embedded_version(const uint8_t* data, uint32_t size);
  static void read_embedded_bitstream(const uint8_t* data, uint32_t size, VELMAR_SOF_DEVICE_INFO* device_info,
                                      std::vector<VELMAR_DATA>& full_data, std::vector<VELMAR_DATA>& io_data);
  // Splits an embedded-bitstream run (per record: u16 type 1..13, u32 size, a
  // multiple of 4096, the bytes) into new records (array new) appended to
  // the empty `data`.
  static void get_embedded_rbf_from_data(const uint8_t* velmar_data, uint32_t velmar_data_size,
                                         std::vector<VELMAR_DATA>& data);
  // The same over the bytes of a kept vsection.
  static void get_embedded_rbf_from_vdata(const VELMAR_SOF_VDATA* vdata_ptr, std::vector<VELMAR_DATA>& data);
  friend struct velmar_mgr_embed_access;  // the tests of the run splitter
};
