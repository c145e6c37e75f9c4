// velmar_family_var1_run: the assembly run of the family assembler: the
// whole run (generator factory, bitstream condition, pipeline), the pipeline
// itself (description, inputs, generator, sections, merging, addresses,
// output) and the partial run on an object that ran before. The pipeline's
// section steps are in velmar_family_var1_sections.cpp.
#include <memory>

#include "velmar/core/velmar_common.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/assembler/velmar_family_var1_detail.h"
#include "wux_fio.h"
#include "zul_common.h"
#include "zul_common_xml.h"

namespace {

using velmar::assembler_detail::info;

// sizeof includes the terminating null, so run_partial subtracts 1 to get the prefix length.
const char kDesignFilePrefix[] = "VELMAR_XML_DESIGN_FILE=";

}  // namespace

// Takes ownership of the tree, which may be null; assemble then parses it from the XML file. The
// factory is created and the bitstream condition computed before assembling. Passing the factory
// makes assemble resolve the SDM feature and create the generator.
void VELMAR_FAMILY_VAR1::run(std::vector<VELMAR_DATA>* results, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                             bool output_entire) {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> owned_tree(tree);
  info(0, "Creating Flexible Bitstream Generator using Programmer database ...");
  std::unique_ptr<FBGEN_IGEN_FACTORY> factory(fbgen_get_factory());
  VELMAR_CHECK(factory != nullptr, "fbgen_get_factory() returns nullptr");
  compute_bitstream_condition();
  if (!VELMAR_SETTING_MGR::is_unit_test()) {
    info(0, "Current directory: %s", FIO_FILE_SYSTEM::get_current_directory().c_str());
  }
  // Ownership of the tree moves to assemble; the factory is deleted after assemble returns.
  assemble(factory.get(), results, owned_tree.release(), output_entire);
}

// Re-runs assembly with input_file substituted as the design file in default_value_replacement.
// The factory is null, so assemble skips SDM resolution, the die check and generator creation. It
// then uses the m_generator already on this object, which generate_section_data requires to be
// non-null.
void VELMAR_FAMILY_VAR1::run_partial(const std::string& input_file, const std::string& output_file,
                                     std::vector<VELMAR_DATA>* results, ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree,
                                     bool output_entire) {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> owned_tree(tree);
  VELMAR_CHECK(input_file.size(), "input_file.size()");
  // Without records the output goes to a file, so an output path is required and is stored in the
  // argument.
  if (results == nullptr) {
    VELMAR_CHECK(output_file.size(), "output_file.size()");
    m_argument->output = output_file;
  }
  std::string& replacement = m_argument->default_value_replacement;
  VELMAR_CHECK(replacement.find(kDesignFilePrefix) == 0,
               "m_argument->default_value_replacement.find(\"VELMAR_XML_DESIGN_FILE=\") == 0");
  // Example: for "VELMAR_XML_DESIGN_FILE=a.xml|X=1", start is 23, bar is at 28 and file_size is 5.
  // Only "a.xml" is replaced and "|X=1" is kept. Without a '|', the file name runs to the end of
  // the string.
  const size_t start = sizeof(kDesignFilePrefix) - 1;
  const size_t bar = replacement.find('|', start);
  const size_t file_size = (bar == std::string::npos ? replacement.size() : bar) - start;
  VELMAR_CHECK(file_size > 0, "file_size > 0");
  // An empty file name after the prefix fails the check above, so a replacement always overwrites
  // an existing name.
  replacement.replace(start, file_size, input_file);
  assemble(nullptr, results, owned_tree.release(), output_entire);
}

// Takes ownership of the tree and parses the XML when it is null. It then checks the description,
// builds, merges, addresses and outputs the sections, and writes the input and output lists. Steps
// that create the generator run only with a factory.
void VELMAR_FAMILY_VAR1::assemble(FBGEN_IGEN_FACTORY* factory, std::vector<VELMAR_DATA>* results,
                                  ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* tree, bool output_entire) {
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> owned_tree(tree);
  // An input error of an earlier run on this object belongs to that run.
  m_sof_pmsf_error = VELMAR_SOF_ERROR_INFO();
  // Inputs held from an earlier run are released before this run reads new ones.
  release_previous_inputs();

  // When records are requested, the output is treated as .rbf whatever the output path says.
  // Firmware mode is chosen only by a ".fw" output extension.
  const std::string extension = results != nullptr ? std::string(".rbf") : ZUL_COMMON::get_extension(m_argument->output);
  const bool firmware_mode = extension == ".fw";

  if (owned_tree == nullptr) {
    info(0, "Read XML %s ... ", m_argument->xml_file.c_str());
    const std::string xsd = get_xsd_path(firmware_mode);
    ZUL_COMMON_XML_ELEMENT* root = ZUL_COMMON_XML::parse_xml(
        ZUL_COMMON_XML_FILE_ENUM_FBGEN_ASSEMBLER, m_argument->xml_file, xsd, m_argument->customized_xml == 0,
        m_argument->condition, m_argument->skip_list, m_argument->default_value_replacement);
    VELMAR_CHECK(root != nullptr, "ZUL_COMMON_XML::parse_xml() returns nullptr");
    auto* fbgen = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN*>(root);
    // A root that is not an FBGEN element is freed here, before the check throws, because nothing
    // else owns it.
    if (fbgen == nullptr) delete root;
    VELMAR_CHECK(fbgen != nullptr, "ZUL_COMMON_XML::parse_xml() returns nullptr");
    owned_tree.reset(fbgen);
  }
  ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* fbgen = owned_tree.get();
  check_description_structure(fbgen, firmware_mode, extension);
  apply_sof_swizzle_settings(fbgen);
  // An input error ends the run quietly; the entry point reports it.
  if (!m_sof_pmsf_error.msg.empty()) return;

  if (factory != nullptr) {
    // The first settings element, or null when there is none, decides the SDM feature.
    resolve_sdm_feature(fbgen->settings.empty() ? nullptr : fbgen->settings.front());
    VELMAR_CHECK(m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL,
                 "m_sdm_feature == ZUL_COMMON_XML_ENUM_LITE || m_sdm_feature == ZUL_COMMON_XML_ENUM_FULL");
    check_die_info_compatibility(fbgen, firmware_mode);
    create_generator(factory, m_argument->rif != 0);
  }

  // build_sections fills these lists and the later steps read them. The catch frees every section
  // on any exception and rethrows. On success they are freed once the output is done.
  SECTION_TRACKERS trackers;
  SECTION_BLOCK_LISTS bitstreams;
  std::vector<uint32_t> addresses;
  try {
    build_sections(fbgen, trackers, bitstreams, firmware_mode);
    // These defaults of 240 route buffers, 15 preroutes and no action optimization apply only when
    // the description has no developer element. Otherwise the first developer element overrides
    // all three.
    uint32_t route_buffer_count = 240;
    uint32_t preroutes = 15;
    bool optimize_bitstream_action = false;
    if (!fbgen->developer.empty()) {
      const ZUL_COMMON_XML_FBGEN_ASSEMBLER_DEVELOPER* developer = fbgen->developer.front();
      route_buffer_count = developer->attribute.route_buffer_count;
      preroutes = developer->attribute.preroutes;
      optimize_bitstream_action = developer->attribute.optimize_bitstream_action;
    }
    // Encryption comes after packing, but how densely a section may be packed depends on it.
    merge_pack_hash_sections(trackers, bitstreams, optimize_bitstream_action, preroutes, route_buffer_count,
                             firmware_mode, encryption_key_block_slots(fbgen, firmware_mode));
    assign_section_addresses(addresses, trackers, bitstreams, firmware_mode);
    update_and_output_sections(fbgen, trackers, bitstreams, firmware_mode, addresses, results, output_entire);
  } catch (...) {
    release_sections(trackers, bitstreams);
    throw;
  }
  release_sections(trackers, bitstreams);
  // The input and output lists are written only after all section memory has been released.
  write_input_outputs();
}
