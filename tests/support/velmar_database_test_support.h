// Helpers of the sector-database tests: databases built over the generator
// from the bundled installation or from a snippet device, and a scripted
// generator whose array blocks can answer differently on each request.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devdb_test_support.h"
#include "velmar/device/velmar_database.h"
#include "zul_fbgen.h"

namespace velmar_test {

// A database of `family` over the factory's generator with the family NPCF
// ("<family>_family", or `family_pcf` when given) and the device NPCF loaded.
inline std::unique_ptr<VELMAR_DATABASE> make_database(const std::string& family, const std::string& device_pcf,
                                                      const std::string& family_pcf = "",
                                                      const std::string& device_name = "") {
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  std::unique_ptr<FBGEN_IGEN> generator(factory->create_generator());
  generator->load_family_npcf(family_pcf.empty() ? family + "_family" : family_pcf);
  generator->load_device_npcf(device_pcf);
  return std::make_unique<VELMAR_DATABASE>(generator.get(), family, device_name.empty() ? device_pcf : device_name);
}

// The database text of a device "d" (family NPCF "f_family") whose NPCF body is `body`.
inline std::string snippet_device(const std::string& body) {
  return "npcf { name: \"f_family\" }\nnpcf { name: \"d\"\n" + body + "}\n";
}

// An array block "<CNT>_ARRAY" with the given extent, sector kinds and
// CNOC address rows (x, y, test flag, fourth word), in the database's text form.
inline std::string array_text(const std::string& cnt, uint32_t columns, uint32_t rows, const std::string& types,
                              const std::string& addresses) {
  return "  fbgen_block { name: \"" + cnt + "_ARRAY\"\n    arg { name: \"ARRAY_COUNT\" value: [" +
         std::to_string(columns) + ", " + std::to_string(rows) + "] }\n    arg { name: \"ARRAY_TYPE\" value: [" + types +
         "] }\n    arg { name: \"CNOC_ADDRESSES\" width: 4 value: [" + addresses + "] } }\n";
}

// A generator whose "<CNT>_ARRAY" blocks are scripted: each request of a
// block returns the next extent of its script (the last one repeats); an
// empty extent answers "no block". Every sector is of kind 1 at CNOC (x, y).
class ScriptedGenerator : public FBGEN_IGEN {
 public:
  struct Extent {
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool present = true;
  };

  void script(const std::string& cnt, std::vector<Extent> extents) { m_scripts[cnt + "_ARRAY"] = std::move(extents); }

  FBGEN_IBLOCK* get_block(const std::string& name, uint32_t /*instance*/) override {
    auto script = m_scripts.find(name);
    if (script == m_scripts.end()) return nullptr;
    size_t& request = m_requests[name];
    const Extent& extent = script->second.at(std::min(request, script->second.size() - 1));
    ++request;
    if (!extent.present) return nullptr;
    m_blocks.push_back(std::make_unique<Block>(extent));
    return m_blocks.back().get();
  }

 private:
  class Block : public FBGEN_IBLOCK {
   public:
    explicit Block(Extent extent) : m_extent(extent) {}
    bool process(bool) override { return true; }
    uint32_t get_arg_count(const std::string& name) override { return name == "ARRAY_COUNT" ? 2 : 0; }
    uint32_t get_arg(const std::string& name, uint32_t index) override {
      if (name == "ARRAY_COUNT") return index == 0 ? m_extent.columns : m_extent.rows;
      return 1;  // ARRAY_TYPE
    }
    uint32_t get_arg_2d(const std::string& /*name*/, uint32_t row, uint32_t index) override {
      const uint32_t columns = m_extent.columns == 0 ? 1 : m_extent.columns;
      switch (index) {
        case 0:
          return row % columns % 63;
        case 1:
          return row / columns % 63;
        default:
          return 0;
      }
    }

   private:
    Extent m_extent;
  };

  std::map<std::string, std::vector<Extent>> m_scripts;
  std::map<std::string, size_t> m_requests;
  std::vector<std::unique_ptr<Block>> m_blocks;
};

}  // namespace velmar_test
