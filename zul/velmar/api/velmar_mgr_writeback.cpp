// velmar_mgr_writeback: the structured-ASIC writeback entry points of
// VELMAR_MGR. A writeback (register, TBLK and LUTRAM contents of a
// structured-ASIC device, see image/velmar_writeback_mgr.h) is run through a
// family assembler along a description built here in memory; the assembler is
// kept as the caller's handle so that later writebacks of the same device
// run through it again (partial runs). Loaded messages live for one call and
// reach the pipeline only by their registered ".wbfptr" name.
#include "velmar/api/velmar_mgr.h"
#include "velmar/api/velmar_mgr_internal.h"

#include <memory>

#include "velmar/device/velmar_common_dev.h"
#include "velmar/assembler/velmar_family_manager.h"
#include "velmar/assembler/velmar_family_var1.h"
#include "velmar/core/velmar_owner.h"
#include "velmar/image/velmar_writeback_mgr.h"
#include "velmar/description/velmar_xml_elements.h"
#include "wux_fio.h"
#include "wux_mem.h"
#include "zul_common.h"
#include "zul_writeback.pb.h"
#include "velmar/core/velmar_unit.h"

namespace {

// A function-local static holds the writeback test seam. It is shared by every call in the process
// and starts empty, so run_writeback goes to the assembler until set_writeback_runner fills it.
velmar::writeback_runner& writeback_runner_slot() {
  static velmar::writeback_runner runner;
  return runner;
}

// ----- the description of a writeback run -------------------------------------
// One element of the in-memory description: its kind, attributes (name,
// text) in order, own text, and children.
struct description_node {
  ZUL_COMMON_XML_ENUM kind;
  // Attributes are written in this order by make_element. The pointers are only read while the
  // element is built; every pair in writeback_description is a string literal.
  std::vector<std::pair<const char*, const char*>> attributes;
  // Written as the element's own text only when non-empty; the writeback file element carries the
  // writeback name here.
  std::string text;
  std::vector<description_node> children;
};

// The buffers of the writeback get labels through SOF operations; the data
// elements of the ASIC section take them in this order.
description_node writeback_description(const std::string& writeback_name) {
  using A = std::vector<std::pair<const char*, const char*>>;
  // Makes an SOF operation element whose label attribute names a buffer and whose text says where
  // the data comes from. For example, label "tblk" with "@eram=writeback:eram" is what the ASIC
  // section's ERAM element later finds by its sof_label.
  auto operation = [](const char* label, const char* text) {
    return description_node{ZUL_COMMON_XML_ENUM_SOF_OPERATION, A{{"label", label}}, text, {}};
  };
  // Makes a CRAM element that reads the buffer named by sof_label, with its own pr_mode, bitline
  // opcode and 2D compression, and S4 always OFF.
  auto cram = [](const char* label, const char* pr_mode, const char* opcode, const char* two_d) {
    return description_node{ZUL_COMMON_XML_ENUM_CRAM,
                            A{{"sof_label", label},
                              {"pr_mode", pr_mode},
                              {"bitline_opcode", opcode},
                              {"two_d_compression", two_d},
                              {"enable_s4", "OFF"}},
                            "",
                            {}};
  };
  // The root is an FBGEN element with four children in order: input file (the writeback plus its
  // labelled operations), settings, developer options and the bitstream. The CMF section is
  // excluded from the bitstream. The ASIC section's data elements run in child order, so r_nram is
  // applied first with LUT2_OR and again last with LUT2_ANDINVA, around the LUTRAM clear, LUTRAM
  // and TBLK data.
  return description_node{
      ZUL_COMMON_XML_ENUM_FBGEN,
      {},
      "",
      {
          {ZUL_COMMON_XML_ENUM_INPUT_FILE,
           {},
           "",
           {
               {ZUL_COMMON_XML_ENUM_WRITEBACK_FILE, {}, writeback_name, {}},
               operation("regscan", "@regscan=writeback:regscan"),
               operation("lutram", "@cram=writeback:cram"),
               operation("lutram_clear", "@cram=writeback:cram_clear"),
               operation("r_nram", "@cram=writeback:region_mask_lutram"),
               // The TBLK buffers are ERAM data: taken as CRAM, no ERAM element
               // would ever find them and the writeback's TBLK contents would be lost.
               operation("tblk", "@eram=writeback:eram"),
               operation("tblk_mask", "@eram=writeback:region_mask_eram"),
           }},
          {ZUL_COMMON_XML_ENUM_SETTINGS,
           A{{"compression", "ON"},
             {"two_d_compression", "ON"},
             {"gzip_store_mode", "OFF"},
             {"bitstream_format", "SDM"},
             {"group_descriptor", "ON"},
             {"hash", "SHA_256"},
             {"dump_golden", "OFF"},
             {"interleave", "ON"},
             {"enable_s4", "OFF"},
             {"dummy_s4", "OFF"},
             {"swizzle_sof", "BA_ON"},
             {"sdm_feature", "AUTO"}},
           "",
           {}},
          {ZUL_COMMON_XML_ENUM_DEVELOPER, A{{"optimize_bitstream_action", "ON"}}, "", {}},
          {ZUL_COMMON_XML_ENUM_BITSTREAM,
           {},
           "",
           {
               {ZUL_COMMON_XML_ENUM_CMF_SECTION,
                A{{"source", "PROD"}, {"filepath", "main"}, {"include_in_bitstream", "OFF"}},
                "",
                {}},
               {ZUL_COMMON_XML_ENUM_ASIC_MAIN_SECTION,
                {},
                "",
                {
                    {ZUL_COMMON_XML_ENUM_MAIN_DESCRIPTOR, {}, "", {}},
                    {ZUL_COMMON_XML_ENUM_REGSCAN, A{{"sof_label", "regscan"}}, "", {}},
                    {ZUL_COMMON_XML_ENUM_NEW_CNT_MCAST_FILTER, {}, "", {}},
                    {ZUL_COMMON_XML_ENUM_PR_FIRMWARE,
                     A{{"mcast_filter_index", "1"},
                       {"mode", "LOAD_ALL_IF_ANY_ACTIVE"},
                       {"source", "PROD"},
                       {"filepath", "lsm_pr"}},
                     "",
                     {}},
                    cram("r_nram", "SPARSE", "LUT2_OR", "OFF"),
                    cram("lutram_clear", "DENSE", "LUT2_ANDINVA", "CRAM_ONLY_ON"),
                    cram("lutram", "DENSE", "LUT2_OR", "CRAM_ONLY_ON"),
                    {ZUL_COMMON_XML_ENUM_ERAM,
                     A{{"sof_label", "tblk"}, {"mask_label", "tblk_mask"}, {"two_d_compression", "OFF"},
                       {"interleave", "OFF"}},
                     "",
                     {}},
                    cram("r_nram", "SPARSE", "LUT2_ANDINVA", "OFF"),
                }},
           }},
      }};
}

// Builds the element tree depth first. Each element gets its attributes, then its text, then its
// children, in the order of the node.
std::unique_ptr<ZUL_COMMON_XML_ELEMENT> make_element(const description_node& node) {
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> element(velmar::create_description_element(node.kind));
  // Any kind that create_description_element cannot make ends the build here, naming the kind.
  VELMAR_CHECK_F(element != nullptr, "No description element of kind %s", zul_xml_enum_name(node.kind));
  for (const auto& [name, text] : node.attributes) element->write_attribute_string(name, text);
  if (!node.text.empty()) element->write_string(node.text);
  for (const description_node& child : node.children) {
    std::unique_ptr<ZUL_COMMON_XML_ELEMENT> made = make_element(child);
    element->add_child(made.get());
    // Released only after add_child returns, so a child whose add_child throws is still freed by
    // its unique_ptr.
    made.release();  // the parent owns it now
  }
  return element;
}

// ----- shared steps ------------------------------------------------------------

// A loaded writeback message, handed back under its name when the owner ends
// (a ".wbfptr" message stays with whoever made the name).
class loaded_writeback {
 public:
  // Takes the loaded message and the name to hand it back under. The memory forms pass "" and
  // check_and_load_writeback passes the file name.
  loaded_writeback(PB::WRITEBACK* wb, std::string name) : m_wb(wb), m_name(std::move(name)) {}
  ~loaded_writeback() {
    // Swallowing exceptions here matters because this destructor runs while a failed check is
    // unwinding; a second exception would end the process.
    try {
      release();
    } catch (...) {
    }
  }
  loaded_writeback(const loaded_writeback&) = delete;
  loaded_writeback& operator=(const loaded_writeback&) = delete;
  // Null once release has run.
  PB::WRITEBACK* get() const { return m_wb; }
  void release() {
    // Clearing the pointer after the hand-back makes a second release, or the destructor after an
    // explicit release, do nothing.
    if (m_wb != nullptr) delete_writeback(m_wb, m_name);
    m_wb = nullptr;
  }

 private:
  PB::WRITEBACK* m_wb;
  std::string m_name;
};

// The checks of a writeback input, in their order; the message loaded last.
std::unique_ptr<loaded_writeback> check_and_load_writeback(const std::string& writeback_file,
                                                           const std::string& output_rbf,
                                                           const std::vector<VELMAR_DATA>* returned_data) {
  // Checks run cheapest first: non-empty name, known extension, a usable output, existence,
  // distinct output. The message is loaded only when all of them pass.
  VELMAR_CHECK(writeback_file.size(), "writeback_file.size()");
  // The index is 1-based in list order, with 0 for no match. For example, "a.wbftxt" gives 2 and
  // "a.wbfptr" gives 3.
  const uint32_t extension_index = ZUL_COMMON::match_extension(writeback_file, {".wbf", ".wbftxt", ".wbfptr"});
  VELMAR_CHECK(extension_index != 0, "extension_index");
  // The output is either the result vector or a non-empty path ending in ".rbf". An empty
  // output_rbf is accepted only with a vector.
  VELMAR_CHECK(returned_data != nullptr || (!output_rbf.empty() && ZUL_COMMON::match_extension(output_rbf, {".rbf"}) != 0),
               "returned_data != nullptr || (!output_rbf.empty() && ZUL_COMMON::match_extension(output_rbf, { \".rbf\" "
               "}) != 0)");
  // A ".wbfptr" name refers to a registered message rather than a file on disk, so it skips the
  // existence check.
  const bool pointer_name = extension_index == 3;
  VELMAR_CHECK_F(pointer_name || FIO_FILE_SYSTEM::exists(writeback_file), "%s does not exist", writeback_file.c_str());
  // An output that is the writeback under another name would be replaced by the run.
  VELMAR_CHECK_F(returned_data != nullptr || !FIO_FILE_SYSTEM::same_file(writeback_file, output_rbf),
                 "Output file %s and writeback file %s are the same file", output_rbf.c_str(), writeback_file.c_str());
  // Wrapped before the device check so that a message with no device is still handed back when
  // that check throws.
  auto loaded = std::make_unique<loaded_writeback>(load_writeback_from_file(writeback_file), writeback_file);
  VELMAR_CHECK(loaded->get()->device().size(), "device.size()");
  return loaded;
}

// The device PCF and family PCF of the writeback's part.
void writeback_pcfs(const PB::WRITEBACK& wb, std::string& device_pcf, std::string& family_pcf) {
  VELMAR_COMMON_DEV::get_device_pcfs(wb.device(), device_pcf, family_pcf);
}

// Hands one run to the test seam or to the assembler. The description is
// the run's to delete.
void run_writeback(VELMAR_FAMILY_VAR1& assembler, const std::string& writeback_name, bool partial,
                   const std::string& output_rbf, std::vector<VELMAR_DATA>* returned_data) {
  // The unique_ptr owns the description until it is handed to the assembler. On the seam's path it
  // is deleted on return, as the seam's contract says.
  std::unique_ptr<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN> tree(velmar::make_writeback_description(writeback_name));
  // Output goes whole into memory exactly when a result vector is given; otherwise it is written
  // to output_rbf.
  const bool output_entire = returned_data != nullptr;
  if (writeback_runner_slot()) {
    // input_file and output_file are filled only for partial runs and are empty for whole runs.
    velmar::writeback_run run{assembler, tree.get(), returned_data, output_entire, partial,
                              partial ? writeback_name : std::string(), partial ? output_rbf : std::string()};
    writeback_runner_slot()(run);
    return;
  }
  if (partial) {
    // The assembler takes the description, so the unique_ptr gives it up inside the call.
    assembler.run_partial(writeback_name, output_rbf, returned_data, tree.release(), output_entire);
  } else {
    assembler.run(returned_data, tree.release(), output_entire);
  }
}

// Frees the records' arrays unless the request completes.
class records_guard {
 public:
  // Keeps a reference, so the vector must outlive the guard. Declaring the guard after the vector
  // ensures that.
  explicit records_guard(std::vector<VELMAR_DATA>& records) : m_records(records) {}
  ~records_guard() {
    // Any exit before done(), including a thrown check, frees the arrays the run appended.
    if (!m_done) velmar::free_data_records(m_records);
  }
  records_guard(const records_guard&) = delete;
  records_guard& operator=(const records_guard&) = delete;
  void done() { m_done = true; }

 private:
  std::vector<VELMAR_DATA>& m_records;
  bool m_done = false;
};

// Frees a handle unless the request completes.
class handle_guard {
 public:
  // Holds a reference to the caller's handle variable, so it always deletes the current value. A
  // null handle is skipped.
  explicit handle_guard(void*& handle) : m_handle(handle) {}
  ~handle_guard() {
    if (m_done || m_handle == nullptr) return;
    try {
      // delete_asic_writeback also nulls the variable. A failure there is swallowed because this
      // runs during unwinding.
      VELMAR_MGR::delete_asic_writeback(m_handle);
    } catch (...) {
    }
  }
  handle_guard(const handle_guard&) = delete;
  handle_guard& operator=(const handle_guard&) = delete;
  void done() { m_done = true; }

 private:
  void*& m_handle;
  bool m_done = false;
};

// The one record of a memory form's run, handed over as an array.
uint8_t* take_single_record(std::vector<VELMAR_DATA>& returned_data, uint32_t& rbf_size) {
  // A memory-form run must leave exactly one record; zero or several fail here and the records
  // guard frees them.
  VELMAR_CHECK(returned_data.size() == 1, "returned_data.size() == 1");
  rbf_size = returned_data.front().size;
  uint8_t* rbf = returned_data.front().data;
  // Clearing the vector leaves the array with the caller alone; the entry point then marks the
  // records guard done.
  returned_data.clear();
  return rbf;
}

}  // namespace

// Replaces the process-wide seam; an empty function makes later runs go to the assembler again.
void velmar::set_writeback_runner(writeback_runner runner) { writeback_runner_slot() = std::move(runner); }

ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN* velmar::make_writeback_description(const std::string& writeback_name) {
  // Validated before the type check, so a malformed tree fails with the validator's message.
  std::unique_ptr<ZUL_COMMON_XML_ELEMENT> root = make_element(writeback_description(writeback_name));
  root->validate(true);
  // The root must be the FBGEN assembler element. The unique_ptr still owns it if the check fails,
  // so nothing leaks.
  auto* fbgen = dynamic_cast<ZUL_COMMON_XML_FBGEN_ASSEMBLER_FBGEN*>(root.get());
  VELMAR_CHECK(fbgen != nullptr, "fbgen != nullptr");
  root.release();
  return fbgen;
}

// ---------------------------------------------------------------------------

void* VELMAR_MGR::get_asic_writeback_and_run(std::string writeback_file, std::string output_rbf,
                                             std::vector<VELMAR_DATA>* returned_data) {
  // Whole run: check and load, find the PCFs, require a braskel base-flow family, configure an
  // assembler, run it once, then return it as the caller's handle.
  std::unique_ptr<loaded_writeback> loaded = check_and_load_writeback(writeback_file, output_rbf, returned_data);
  std::string device_pcf;
  std::string family_pcf;
  writeback_pcfs(*loaded->get(), device_pcf, family_pcf);
  VELMAR_CHECK_F(VELMAR_COMMON_DEV::family_is_braskel_base_flow(family_pcf), "Family %s is not supported",
                 family_pcf.c_str());

  // The message reaches the pipeline only through this registered name, both in the description
  // and in the replacement string.
  const std::string writeback_name = make_writeback_pointer_name(loaded->get());
  velmar::tracked_ptr<VELMAR_BRASKEL_ARG> argument = velmar::make_tracked<VELMAR_BRASKEL_ARG>();
  argument->device_pcf = device_pcf;
  argument->family_pcf = family_pcf;
  // The description XML is <programmer>xml/<simplified family>_family_asic_writeback.xml; it must
  // exist before any assembler is made.
  argument->xml_file = ZUL_COMMON::zul_get_common_programmer() + "xml/" +
                       VELMAR_COMMON_DEV::simplify_family_name(family_pcf) + "_family_asic_writeback.xml";
  argument->output = output_rbf;
  argument->default_value_replacement = "VELMAR_XML_DESIGN_FILE=" + writeback_name;
  argument->customized_xml = 0;
  VELMAR_CHECK_F(FIO_FILE_SYSTEM::exists(argument->xml_file), "%s does not exist", argument->xml_file.c_str());

  // The tracked argument is released only after create_family_assembler returns, so a failed
  // creation still frees it.
  VELMAR_FAMILY_VAR1* made =
      VELMAR_FAMILY_MANAGER::create_family_assembler(device_pcf, family_pcf, argument.get(), true, true);
  argument.release();  // the assembler owns it now
  void* handle = made;
  // From here until done(), any failure deletes the new assembler rather than leaking it.
  handle_guard guard(handle);
  run_writeback(*made, writeback_name, false, output_rbf, returned_data);
  // The SOF reader is cleared after the run and before the message is handed back on the next
  // line.
  made->set_sof_reader(nullptr);
  loaded->release();
  // Only after the run and cleanup succeed does the handle become the caller's, to be freed with
  // delete_asic_writeback.
  guard.done();
  return handle;
}

void* VELMAR_MGR::get_asic_writeback_and_run(const uint8_t* data, uint32_t size, bool text_form, uint8_t*& rbf,
                                             uint32_t& rbf_size) {
  // The caller's rbf must start null, because the array of the single record is stored into it.
  VELMAR_CHECK(rbf == nullptr, "rbf == nullptr");
  // The message is registered under a pointer name and passed to the file form as the writeback
  // file. It therefore takes the ".wbfptr" branch, with an empty output and a result vector.
  loaded_writeback message(load_writeback_from_memory(size, data, text_form), "");
  const std::string writeback_name = make_writeback_pointer_name(message.get());
  std::vector<VELMAR_DATA> returned_data;
  records_guard records(returned_data);
  void* handle = get_asic_writeback_and_run(writeback_name, "", &returned_data);
  // Guards the returned handle in case take_single_record fails; the records guard frees the run's
  // arrays in that case.
  handle_guard guard(handle);
  message.release();
  rbf = take_single_record(returned_data, rbf_size);
  records.done();
  guard.done();
  return handle;
}

// A partial run reuses the caller's assembler when the writeback's device PCF matches the one it
// was made for. Otherwise it replaces the handle with a whole run.
void VELMAR_MGR::asic_writeback_partial_run(void*& writeback_mgr, std::string writeback_file, std::string output_rbf,
                                            std::vector<VELMAR_DATA>* returned_data) {
  VELMAR_CHECK(writeback_mgr != nullptr, "writeback_mgr != nullptr");
  std::unique_ptr<loaded_writeback> loaded = check_and_load_writeback(writeback_file, output_rbf, returned_data);
  std::string device_pcf;
  std::string family_pcf;
  writeback_pcfs(*loaded->get(), device_pcf, family_pcf);
  // The handle is the VELMAR_FAMILY_VAR1 returned by get_asic_writeback_and_run.
  auto* fbgen = static_cast<VELMAR_FAMILY_VAR1*>(writeback_mgr);
  VELMAR_CHECK(fbgen != nullptr, "fbgen != nullptr");

  const std::string writeback_name = make_writeback_pointer_name(loaded->get());
  // For example, a handle made for one device and a writeback for another take the else branch.
  if (ZUL_COMMON::compare_string(device_pcf, fbgen->get_argument()->device_pcf, false)) {
    run_writeback(*fbgen, writeback_name, true, output_rbf, returned_data);
    fbgen->set_sof_reader(nullptr);
  } else {
    // delete_asic_writeback nulls writeback_mgr first, so if the new whole run throws the caller
    // is left with null rather than a freed pointer.
    delete_asic_writeback(writeback_mgr);
    // The pointer name of the message already loaded is passed, so the whole run reads the same
    // message instead of reloading the file.
    writeback_mgr = get_asic_writeback_and_run(writeback_name, output_rbf, returned_data);
  }
  loaded->release();
}

uint8_t* VELMAR_MGR::asic_writeback_partial_run(void*& writeback_mgr, const uint8_t* data, uint32_t size,
                                                bool text_form, uint32_t& rbf_size) {
  // Same as the file form, but with a registered message, an empty output and the result vector.
  // There is no handle guard, because the handle stays the caller's throughout, even when it is
  // replaced.
  loaded_writeback message(load_writeback_from_memory(size, data, text_form), "");
  const std::string writeback_name = make_writeback_pointer_name(message.get());
  std::vector<VELMAR_DATA> returned_data;
  records_guard records(returned_data);
  asic_writeback_partial_run(writeback_mgr, writeback_name, "", &returned_data);
  message.release();
  // The single record's array goes to the caller, who owns it from here.
  uint8_t* rbf = take_single_record(returned_data, rbf_size);
  records.done();
  return rbf;
}

void VELMAR_MGR::delete_asic_writeback(void*& writeback_mgr) {
  VELMAR_CHECK(writeback_mgr != nullptr, "writeback_mgr != nullptr");
  auto* fbgen = static_cast<VELMAR_FAMILY_VAR1*>(writeback_mgr);
  // The caller's variable is nulled before the release so it never holds a freed pointer.
  writeback_mgr = nullptr;
  VELMAR_RELEASE(fbgen);  // the virtual destructor frees the argument record too
}

std::string VELMAR_MGR::read_asic_writeback_device(std::string writeback_file) {
  // Loads only to read the part name; the name is copied before the message is handed back.
  loaded_writeback message(load_writeback_from_file(writeback_file), writeback_file);
  const std::string part_name = message.get()->device();
  // A writeback with an empty device fails here rather than returning "".
  VELMAR_CHECK(part_name.size(), "part_name.size()");
  message.release();
  return part_name;
}
