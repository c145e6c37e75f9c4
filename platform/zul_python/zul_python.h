// zul_python: our stand-in of the suite's script bridge. The suite's callers
// name a script and a function; the stand-in never loads or runs a script
// file: it answers the known functions with native code of its own. It also
// makes compact certificates and checks them, with the key chains they carry
// read by a reader the library registers, hands out the root key of an
// encryption-key file through another such reader, and runs the engineering
// certificate database's statements on an embedded database.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class ZUL_PYTHON_MGR {
 public:
  ZUL_PYTHON_MGR() = delete;

  // Block-RAM and transceiver data of a structured-ASIC design image from
  // the six fields of its record (the csv texts, the memories and the
  // overrides, each an instance -> contents map; an override replaces the
  // memory of the same instance). `script` is only a name. Functions:
  // - "get_bram_chunks", "get_xcvr_chunks": the chunk records of the
  //   memories, one per instance in name order: a u32 header (n in bits 0 to
  //   15, the record's index in bits 16 to 31), the contents' byte count as a
  //   u32, and the contents padded with zeros to n x 8 bytes, where n is the
  //   byte count rounded up to 8 divided by 8 (each record n x 8 + 8 bytes).
  //   `size` is set to the byte count of the records.
  // - "get_bram_hash_and_size", "get_xcvr_hash_and_size": the 48-byte
  //   SHA-384 digest of the csv text followed by those records; `size` is
  //   the records' byte count.
  // All values little-endian. Any other function is an internal error (tag "PYTHON").
  static std::vector<uint8_t> get_nwfmt_data(const std::string& script, const std::string& function,
                                             const std::string& bram_csv,
                                             const std::map<std::string, std::string>& bram_memories,
                                             const std::map<std::string, std::string>& bram_overrides,
                                             const std::string& xcvr_csv,
                                             const std::map<std::string, std::string>& xcvr_memories,
                                             const std::map<std::string, std::string>& xcvr_overrides,
                                             uint32_t& size);

  // Makes a compact certificate: the header (magic 0x25D04E7F, the chain offset,
  // `first`, and `second` at byte 12, the certificate type), `content` from
  // byte 16 (zero-padded to byte 536 when shorter), then the key chain: the
  // bytes of the ".zky" file `zky` (none when the path is empty), the public
  // key of the private key in the PEM file `pem`, and a final entry that
  // signs every byte before it with that key (ECDSA over SHA-384). A key
  // chain given must read and verify through the registered reader
  // (set_key_chain_reader) and end with the public key of `pem`; a
  // certificate without one is made, but never verifies. Returns a new[]
  // array (the caller frees it) and its size in `size`; null and size 0 when
  // a file cannot be read (only regular files of a bounded size are: a key
  // chain below 4096 bytes, a PEM file of at most 64 KB), the chain or the
  // key is refused, the key cannot sign, or the certificate would not stay
  // below 4096 bytes; then `error` (may be null) names the file or the size
  // and the problem. Layout in zul_python_ccert.cpp.
  static uint8_t* generate_compact_cert(uint32_t& size, uint32_t first, uint32_t second, const uint8_t* content,
                                        uint32_t content_size, const std::string& zky, const std::string& pem,
                                        std::string* error = nullptr);
  // True when `content` (`content_size` bytes) is a compact certificate of
  // that layout that carries a key chain, the chain reads and verifies entry
  // by entry through the registered reader, its last public key is the key
  // the certificate carries, and the final entry verifies under that key;
  // false for anything else (with no reader registered too), never an error.
  // Whether the chain's root is one a device trusts is not known here: the
  // device's fuses decide.
  static bool verify_compact_cert_keychain(const uint8_t* content, uint32_t content_size);
  // The bytes of the key-chain file that `content` (a compact certificate of
  // that layout) carries, in `chain`; false, `chain` empty, when the bytes do
  // not lay out as such a certificate or it carries no chain. Nothing is
  // read or verified: the chain is the caller's to read.
  static bool get_compact_cert_key_chain(const uint8_t* content, uint32_t content_size,
                                         std::vector<uint8_t>& chain);

  // Reads a key chain held in memory (`size` bytes) and verifies it entry by
  // entry; true with `public_key` set to the DER SubjectPublicKeyInfo of the
  // chain's last public key, false when the chain does not read or verify or
  // does not end with a public key. Never an error; prints nothing.
  using key_chain_reader = bool (*)(const uint8_t* chain, uint32_t size, std::vector<uint8_t>& public_key);
  // Registers the reader (null removes it) and returns the one before. The
  // library registers its own at load, the one that reads a key chain before
  // a certificate carries it, so that this bridge never parses key chains
  // itself and verifies exactly what it was let carry.
  static key_chain_reader set_key_chain_reader(key_chain_reader reader);

  // The 32-byte root key of the encryption-key file `zek_file` under the
  // password `text`: a new[] array (the caller wipes and frees it) with its
  // size in `size`; null and size 0 when no reader is registered or the
  // reader gives no key. The file is read by the reader the library
  // registers (set_zek_root_key_reader); its failures reach the caller. The
  // key and the password are never printed.
  static uint8_t* get_zek_root_key(const std::string& zek_file, uint32_t& size, const std::string& text);

  // Reads the root key of a ".zek" file under a password into `key` (32
  // bytes); false when it gives none.
  using zek_root_key_reader = bool (*)(const std::string& zek_file, const std::string& password, uint8_t* key);
  // Registers the reader (null removes it) and returns the one before. The
  // library registers its own at load, so this bridge never reads key files
  // itself.
  static zek_root_key_reader set_zek_root_key_reader(zek_root_key_reader reader);

  // ----- the engineering certificate database ---
  // Runs one statement of the engineering certificate database on an
  // embedded SQL database file (zul_python_mysql.cpp). `request` holds the
  // scripts folder (carried, not read), the six connection fields (the
  // first names the database file, a relative path taken from the
  // installation root; the other five belong to a server database and are
  // not used here), then a statement or the path of a ".sql" file holding
  // it, then the values of its "?" placeholders. Only the four texts of
  // zul_python::cert_sql run, each with its own number of values, which are
  // bound to the prepared statement and never written into SQL text. Every
  // statement opens the file for writing when it may be written, so that a
  // journal left by a writer that died is rolled back by the next request,
  // a SELECT too; a journal that cannot be rolled back is named in the
  // failure line. Neither the SELECTs nor DELETE create the file. Only
  // INSERT makes a missing file (mode 0600, its missing folders 0700), with
  // its table and its row, in one step: built beside it and put in place;
  // one that fails leaves no file or folder it made. INSERT and DELETE on
  // an existing file run as one transaction each, with every signal held on
  // the calling thread from their first change to their commit or rollback,
  // so that a program's handler of the ending signals acts only once the
  // database is whole. `ran` tells whether the request had that shape
  // (eight texts at least). Result: "-1" for any other statement or value
  // count, a database that does not exist (for a SELECT or DELETE), cannot
  // be opened or may not be used (a symbolic link at the file, which is
  // never followed, though links in the folders above it are; a file or a
  // folder that another account than this one or root owns, or that its
  // group or others may write), a statement that fails (a second row of a
  // UID among them), or a DELETE that matches no row (it names the row
  // whole: UID, owner and certificate); otherwise "" for INSERT and DELETE,
  // and for a SELECT the column names and then each row, fields separated by
  // tabs, every line ending in a line feed, or "" when no row matched.
  static std::string execute_mysql(const std::vector<std::string>& request, bool& ran);

  // Why a request answered "-1", for callers that tell the user.
  struct mysql_failure {
    // One line naming the database file and the database's own reason
    // ("cannot read the certificate database "/x/c.sqlite": file is not a
    // database"), or the request's fault.
    std::string text;
    // The database file does not exist (a SELECT or DELETE never makes it).
    bool missing = false;
    // A DELETE found no row with all the values it names: nothing was removed.
    bool unmatched = false;
    // An INSERT found a row of its UID stored already: nothing was added.
    bool duplicate = false;
  };
  // The same request; on "-1", `failure` (may be null) says why. A change
  // that was made (an INSERT or DELETE whose answer is "") then runs
  // `committed` (may be empty) with the signals still held, so that what
  // the caller puts in place with it (the copy of a deleted row) cannot be
  // lost to an ending signal between the two; it must not throw.
  static std::string execute_mysql(const std::vector<std::string>& request, bool& ran, mysql_failure* failure,
                                   const std::function<void()>& committed = {});
  // The database file that the first connection field of `request` names,
  // as the statements open it; empty when the request has no such field.
  static std::string mysql_database_file(const std::vector<std::string>& request);
  // How long a statement waits for a database another process holds locked
  // (milliseconds; 5000 unless set). Returns the one before.
  static int set_mysql_busy_timeout(int milliseconds);
};

// The statements the certificate database sends and the stand-in accepts.
namespace zul_python::cert_sql {
inline constexpr const char* kInsert = "INSERT INTO CERT_TABLE VALUES (?, ?, ?, ?);";  // family, uid, user, cert
// The row exactly as it was shown to the operator who deletes it: uid, user, cert.
inline constexpr const char* kDelete = "DELETE FROM CERT_TABLE WHERE uid = ? AND user = ? AND cert = ?;";
inline constexpr const char* kSelectByUid = "SELECT family, user, cert FROM CERT_TABLE WHERE uid = ?";
inline constexpr const char* kSelectAll = "SELECT family, uid, user FROM CERT_TABLE;";
}  // namespace zul_python::cert_sql
