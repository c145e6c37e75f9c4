// Fuzz target: the device database's text loader. Byte 0 picks how the rest,
// a database snippet, is read: 0 as a whole database of its own, 1 as one
// more file of a folder beside the bundled database's files, 2 as an NPCF
// file. A database that loads resolves every part to its device and family,
// finds each entry by its names and ids, and writes a parts list whose lines
// give back each part's name, values and PCFs (the loader refuses names that
// a line could not carry: blanks, control characters, a leading '#').
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devdb.h"
#include "fuzz_support.h"
#include "wux_gen.h"

namespace {

void check_database(const devdb::Database& db) {
  for (const devdb::Family& family : db.data().family()) FUZZ_CHECK(db.find_family(family.name()) != nullptr);
  for (const devdb::Device& device : db.data().device()) {
    FUZZ_CHECK(db.find_device(device.name()) != nullptr);
    FUZZ_CHECK(db.device_by_id(device.id()) == db.find_device(device.name()));
    FUZZ_CHECK(db.device_by_pcf(device.pcf()) != nullptr);
    FUZZ_CHECK(db.family_of(device) != nullptr);
  }
  for (const devdb::Part& part : db.data().part()) {
    const devdb::PartEntry* entry = db.find_part(part.name());
    FUZZ_CHECK(entry != nullptr && entry->part == &part);
    FUZZ_CHECK(db.part_by_id(part.id()) == entry);
    FUZZ_CHECK(db.part_by_opn_hash(devdb::opn_hash(part.name())) == entry);
    FUZZ_CHECK(db.device_by_id(entry->device) != nullptr);
    if (part.has_opn_enum()) FUZZ_CHECK(db.part_by_opn_enum(part.opn_enum()) == entry);
  }

  // The parts list: the comment header, then one line per part in database order.
  std::istringstream lines(devdb::format_parts_list(db));
  std::vector<std::string> list;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') list.push_back(line);
  }
  FUZZ_CHECK(list.size() == static_cast<size_t>(db.data().part_size()));
  for (int i = 0; i < db.data().part_size(); ++i) {
    const devdb::Part& part = db.data().part(i);
    const devdb::Device& device = *db.device_by_id(db.find_part(part.name())->device);
    const std::string pcfs = device.pcf() + ":" + db.family_of(device)->family_pcf();
    std::istringstream fields(list[static_cast<size_t>(i)]);
    std::vector<std::string> tokens;
    for (std::string token; fields >> token;) tokens.push_back(token);
    FUZZ_CHECK(tokens.size() == 14);
    FUZZ_CHECK(tokens[0] == part.name());
    FUZZ_CHECK(tokens[1] == std::to_string(device.id()));
    FUZZ_CHECK(tokens[2] == std::to_string(part.id()));
    FUZZ_CHECK(tokens[6] == pcfs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A folder with a copy of the bundled database's files; the snippet is the
  // last file read.
  static const std::string folder = [] {
    const std::string made = velmar_fuzz::scratch_dir() + "devdb";
    std::filesystem::copy(gen_get_installation_root() + "/devdb", made, std::filesystem::copy_options::recursive);
    return made;
  }();
  velmar_fuzz::input in(data, size);
  const uint8_t mode = in.byte() % 3;
  const std::string snippet = in.rest();

  velmar_fuzz::run([&] {
    if (mode == 0) {
      check_database(*devdb::parse_text(snippet, "snippet"));
    } else if (mode == 1) {
      velmar_fuzz::write_scratch("devdb/zz_snippet.textproto", snippet);
      check_database(*devdb::load_folder(folder));
    } else {
      const std::string path = velmar_fuzz::write_scratch("snippet.npcf", snippet);
      std::unique_ptr<devdb::Npcf> npcf = devdb::load_npcf_file(path);
      FUZZ_CHECK(npcf != nullptr);
    }
  });
  return 0;
}
