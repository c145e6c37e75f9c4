// velmar_sof_manager: the labelled design-image set of one assembler run.
// VELMAR_SOF_MANAGER keeps one VELMAR_SOF_INFO per label: a SOF, PMSF or CPSF
// file, a SOF equation (a data term or an expression over other labels) or
// the image made from a writeback. An entry becomes a VELMAR_SOF_READER only
// when somebody asks for it; the set checks every image it opens against the
// images opened before. The family assembler's input step fills the set and
// asks it for readers by label.
//
// Outputs are written by `write_outputs` (or `clear`), which the owner calls
// on its normal path; the destructors only free, so that a failed write never
// happens while an earlier failure unwinds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_owner.h"

class VELMAR_SOF_READER;
struct ZUL_DEV_INFO;

// One label of the set. Registered with the memory tracker as a single
// object; owns `reader` unless it is the borrowed `external_reader`.
struct VELMAR_SOF_INFO {
  VELMAR_SOF_INFO(std::string label_, std::string value_, bool is_equation_, bool swizzle_sof_,
                  VELMAR_SOF_READER* reader_, bool delete_after_used_, std::string output_,
                  VELMAR_SOF_READER* external_reader_);
  // Frees the reader (never the external one); writes nothing.
  ~VELMAR_SOF_INFO();
  VELMAR_SOF_INFO(const VELMAR_SOF_INFO&) = delete;
  VELMAR_SOF_INFO& operator=(const VELMAR_SOF_INFO&) = delete;

  std::string label;
  std::string value;  // a file path, or the equation or data term
  bool is_equation = false;
  bool swizzle_sof = false;  // read swizzled, written unswizzled
  bool processing = false;   // set while the entry is evaluated (cycle guard)
  VELMAR_SOF_READER* reader = nullptr;
  bool delete_after_used = false;                // kept, not acted on
  std::string output;                            // written by write_outputs; empty for none
  VELMAR_SOF_READER* external_reader = nullptr;  // lent by the caller
};

namespace velmar {
// Reserved labels of the set, and the device name of the data-register mask images.
inline constexpr const char* kSofPmsfLabel = "I AM PMSF";
inline constexpr const char* kSofWritebackLabel = "I AM WRITEBACK";
inline constexpr const char* kSofDrMaskDeviceName = "I_AM_AUTO_GEN_FOR_DR_MASK";
}  // namespace velmar

class VELMAR_SOF_MANAGER {
 public:
  // The device PCF must not be empty and the description path must end in ".xml" exactly.
  VELMAR_SOF_MANAGER(std::string xml_input, std::string device_pcf, bool swizzle_sof);
  // Frees the entries from the last to the first; evaluates and writes nothing.
  ~VELMAR_SOF_MANAGER();
  VELMAR_SOF_MANAGER(const VELMAR_SOF_MANAGER&) = delete;
  VELMAR_SOF_MANAGER& operator=(const VELMAR_SOF_MANAGER&) = delete;

  // ----- registration --------------------------------------------------------
  // Checks a definition (reserved labels, term forms, extensions, duplicates) and appends its entry.
  void check_sof_definition(const std::string& label, const std::string& value, bool is_equation,
                            VELMAR_SOF_READER* external_reader, bool delete_after_used, const std::string& output);
  // Appends the "I AM WRITEBACK" entry with its image made from the writeback file.
  void add_sof(const std::string& device_pcf, const std::string& writeback_file, ZUL_DEV_INFO* dev_info);

  // ----- lookups ---------------------------------------------------------------
  // The reader of a label, evaluated on demand; an unknown label warns and
  // takes the first entry. Null on an empty set, or for an entry left
  // without an image, when allow_null_sof is set.
  VELMAR_SOF_READER* get_sof_reader(const std::string& label, bool allow_null_sof);
  // The reader of the writeback entry (not evaluated).
  VELMAR_SOF_READER* get_writeback_reader();
  // The reader of a label, evaluated on demand, no fallback.
  VELMAR_SOF_READER* get_label_reader(const std::string& label);
  // The entry of a label; with allow_empty an empty or unknown label warns and gives the first entry.
  VELMAR_SOF_INFO* find_sof_info(const std::string& label, bool allow_empty);
  const std::vector<VELMAR_SOF_INFO*>& get_info_list() const { return m_info; }

  // ----- images ------------------------------------------------------------------
  // Gives the entry its reader: opens its file or evaluates its equation.
  void evaluate(VELMAR_SOF_INFO* info);
  // A new registered reader of an image file, checked against the images read
  // before. An image error is kept in the reader and skips the checks.
  VELMAR_SOF_READER* open_sof_file(const std::string& path);
  // The sector grid of the device (x and y counts) and the sector type of each
  // place, row-major; 0xFFFFFFFF where the grid has no sector.
  std::vector<uint32_t> get_sector_counts(uint32_t& xcount, uint32_t& ycount);
  // The frame geometry of a sector type and its map from data-register bit
  // to bit inside a frame (frame_bit entries; the first dr0 belong to
  // register 0).
  velmar::tracked_ptr<uint32_t[]> get_cram_dr_masks(const std::string& family_pcf, const std::string& type_name,
                                                    uint32_t& frame_count, uint32_t& frame_bit, uint32_t& dr0,
                                                    uint32_t& dr1);
  // Evaluates every entry that has an output but no image yet, then writes
  // the outputs from the last entry to the first, each once. The images stay.
  void write_outputs();
  // write_outputs, then frees the entries from the last to the first.
  void clear();

  // ----- expressions -------------------------------------------------------------
  // The image of a bracket-free expression; appends its readable form to `text`.
  VELMAR_SOF_READER* parse_sof_equation(std::vector<VELMAR_SOF_INFO*> local_sofs, const std::string& equation,
                                        std::string& text);
  // One step: the first label (operation -1) starts the accumulator, every
  // later one is combined into it by the operation code.
  void apply_sof_step(std::vector<VELMAR_SOF_INFO*> local_sofs, const std::string& label, bool inverted,
                      VELMAR_SOF_READER*& sof, int32_t operation, std::string& text);
  // A new registered copy of a label's image ("#n": a bracket group's), complemented when asked.
  VELMAR_SOF_READER* copy_sof_operand(std::vector<VELMAR_SOF_INFO*> local_sofs, const std::string& label,
                                      bool inverted);

 private:
  void evaluate_pmsf_term(VELMAR_SOF_INFO* info);
  void evaluate_writeback_term(VELMAR_SOF_INFO* info);
  void evaluate_combined_term(VELMAR_SOF_INFO* info);
  void evaluate_mask_term(VELMAR_SOF_INFO* info);
  void evaluate_expression(VELMAR_SOF_INFO* info);
  // Fills the writeback entry's reader from the writeback file.
  void load_writeback_reader(const std::string& device_pcf, const std::string& writeback_file, ZUL_DEV_INFO* dev_info,
                             VELMAR_SOF_READER* reader);
  // Writes an entry's image to its output path.
  void write_output_image(const VELMAR_SOF_INFO& info);

  std::vector<VELMAR_SOF_INFO*> m_info;
  std::string m_sof_device_name;
  std::string m_device_pcf;
  bool m_swizzle_sof = false;
  bool m_cpsf_pending = false;
};
