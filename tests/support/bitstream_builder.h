// bitstream_builder: makes bitstreams from a readable description, for the
// analyser's tests, fuzz seeds and benchmark. Sections are sealed the way the
// assembler seals them: the hash-and-route chain of the library, the section
// hash, the main descriptor's keyed hash and CRC, signature chains built from
// keys generated for the run, and the signature descriptor's stamp.
//
// Description: one directive per line; '#' starts a comment.
//   family <braskel|herondale|cinderpeak>   chain-table layout and root format
//   cmf [blocks=N] [format=W] [type=T] [sha=256|384] [version=V] [jtag=J] [mask=M]
//       [chains=N] [root=single|multi] [permission=P]
//     (the descriptor's checksums, CRC and digest and the signature
//      descriptor in the second block are filled; the rest is patterned)
//   section <NAME> [sha=256|384] [format=F] [usercode=U] [checksum=C] [progmode=P]
//           [dap=D] [skipcd=0|1] [routes=stored|none] [sectionhash=yes|no]
//           [keyedhash=yes|no] [chains=N] [root=single|multi] [permission=P]
//           [opn=N]  (the low word of the OPN field at byte 112; kind 0 is the
//                     part's enumeration value + 1)
//           [roothash=yes|wrong]  (the chains' root-key fuse words at byte 128,
//                                  as an engineering certificate carries them;
//                                  "wrong" changes the last one)
//     then the blocks of the section after its two descriptors:
//   action [N]                N ordinary action blocks (a comment action each)
//   config dc0|dc1 N          a sector-group action and N configuration data blocks
//   config dc01 N             a sector-group action with a template on each
//                             channel and N configuration data blocks, DC0 and
//                             DC1 alternating (its route bitmap says so)
//   setup dc0|dc1 N           a set-up action and N set-up data blocks
//   setups dc0|dc1 N          one action block of N set-up actions (at most
//                             170), each governing one set-up data block
//   hps N                     an HPS download action and N HPS data blocks
//   fixed N [cpu|dc0|dc1] [named]
//                             a FIXED action listing N firmware data blocks, then
//                             them; "named" adds a name-hash comment to its block;
//                             CPU firmware data holds a comment action, as the
//                             SDM's own firmware is a list of actions
//   upgrade N                 an upgrade action and N upgrade data blocks
//   keys                      a keys action and its key data block
//   challenge                 a key-challenge action and its data block
// Numbers are decimal or 0x-hexadecimal. Block contents are patterned by a
// running seed, so every block differs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bitstream_builder {

// Where one block of the result lies and what the analyser should call it.
struct block_place {
  uint32_t offset;
  uint32_t size;
  uint32_t type;
};

struct built {
  std::vector<uint8_t> bytes;
  std::vector<block_place> blocks;
};

// Builds the bitstream; a bad description throws std::invalid_argument
// naming the line.
built build(const std::string& description);

// Signs the main section whose main descriptor lies at byte `at` of a whole
// bitstream, as a signing tool does: one chain in its signature descriptor
// (a P-384 root, a P-384 signing key signed by it, and a final entry by that
// key over the main descriptor), then the descriptor's digest and CRC
// stamped again. `braskel` picks the chain table's layout (and a
// single-root chain); the section must carry no chain yet.
void sign_section(std::vector<uint8_t>& bitstream, size_t at, bool braskel = true);

// A CMF image carrying a second-stage boot loader: the CMF magic and the
// boot-loader words of its descriptor, the boot loader's header, an optional
// pmtab and RIM URI record in its first 4 KB, and a ROM extension. Lengths
// and counts left at -1 are computed from the content; set them to break a
// rule on purpose.
struct boot_loader {
  uint32_t image_size = 12288;
  uint32_t ssbl_offset = 8192;
  uint32_t ssbl_length = 4096;
  uint32_t rom_ext_offset = 0x800;
  uint32_t rom_ext_length = 32;
  uint32_t rom_ext_word12 = 0x0BADF00D;
  bool pmtab = true;
  uint32_t pmtab_offset = 0x60;  // from the boot loader's start; 4-byte aligned
  std::vector<uint64_t> pmtab_entries;
  int64_t pmtab_length = -1;  // the body length word L
  int64_t pmtab_count = -1;
  bool rimuri = false;
  std::string rimuri_text1, rimuri_suffix, rimuri_text3;
  int64_t rimuri_length = -1;  // the body length word M
};
std::vector<uint8_t> cmf_with_boot_loader(const boot_loader& shape);

// An unsigned 8192-byte CERT image: the descriptor fields the analyser reads
// (version word, flag word, device-identity count, UID, identities patterned
// by their number), then `pokes` (offset, byte) written into the descriptor,
// then sealed as the signing code seals it (descriptor CRC, signature block
// with the descriptor's SHA-384 and its own CRC).
struct cert_spec {
  uint32_t flag = 0x100;
  uint32_t version = 0;
  uint32_t identities = 1;
  std::vector<std::pair<uint32_t, uint8_t>> pokes;
};
std::vector<uint8_t> cert_image(const cert_spec& shape);

// An SDM firmware file. Its first blocks follow `blocks_to_hash`: 1 the
// FIXED action block; 2 a fixed-upgrade block (a FIXED action of no data
// blocks, then an UPGRADE action) and the FIXED action block; 3 a signed
// UPGRADE action block, one upgrade data block and the FIXED action block.
// The FIXED action lists the digests of its `data_blocks` patterned data
// blocks; last comes the MFST block holding `manifest`, or when that is
// empty the text firmware_manifest makes. `pokes` (file offset, byte) are
// written last, to break a rule on purpose.
struct firmware_spec {
  uint32_t blocks_to_hash = 1;
  uint32_t firmware_id = 7;
  uint32_t data_blocks = 2;
  bool sha384 = false;
  std::vector<uint32_t> data_routings;  // routing of each data block; 2 (CPU) when not given
  std::string manifest;
  int64_t mfst_length = -1;  // the MFST length word; the text's length when -1
  std::vector<std::pair<uint32_t, uint8_t>> pokes;
};
std::vector<uint8_t> firmware_file(const firmware_spec& shape);
// The manifest of a shape: "[fw_test]", FirmwareId, JTAGID 0x043B41BB, the
// DataRouting of every block but the MFST block, BlocksToHash, PCFNAME bk4,
// one per line.
std::string firmware_manifest(const firmware_spec& shape);

}  // namespace bitstream_builder
