// velmar_sof_reader: the in-memory design image. A reader reads a SOF, PMSF
// or CPSF file once and keeps what later steps take from it: the device and
// error information, the configuration data blocks of every sector, the
// vsections kept as raw bytes, the option, PR-option, handoff and
// structured-ASIC messages, the HPS bootloader records and the raw handoff
// bytes. It also answers the queries of the family assembler, the writer and
// the top-level interface, applies option overrides, combines two readers
// byte by byte and builds the frame lists of its CRAM and ERAM blocks.
//
// Every heap object the reader holds is registered with the memory tracker.
// The three device queries are virtual so that tests can stand in for a
// reader without a design image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/device/velmar_die_info_source.h"
#include "velmar/image/velmar_image_blocks.h"
#include "velmar/image/velmar_sof_data_struct.h"
#include "velmar/image/velmar_sof_info.h"

namespace PB {
class OPTIONS;
class HANDOFF_HPS;
class HANDOFF_DDR;
class CPINFO;
class CPBRAM;
class CPXCVR;
}  // namespace PB
class POF_ISECTORS;
class PRSEC_IFACTORY;
struct ZUL_VELMAR_BOOTLOADER;

class VELMAR_SOF_READER : public VELMAR_DIE_INFO_SOURCE {
 public:
  // An empty reader.
  VELMAR_SOF_READER();
  // An empty reader with a copy of the device information.
  explicit VELMAR_SOF_READER(const VELMAR_SOF_DEVICE_INFO& device_info);
  // Reads a design image. `sof_error_mode`: 0 every step runs and a recorded
  // image error stays in the device information; 1 an image error skips the
  // steps that need a sound image and ends the request with "File %s is %s -
  // %s"; 2 as 1 but the error stays for the caller. `messages` (may be null)
  // receives the warnings of the option overwrite.
  // `prsec` checks a PMSF against its SMSF; null takes the suite's factory.
  VELMAR_SOF_READER(const std::string& path, const std::string& device_pcf_hint, const std::string& smsf_path,
                    bool swizzle, bool unswizzle, bool verbose, int sof_error_mode, std::vector<VELMAR_MSG>* messages,
                    PRSEC_IFACTORY* prsec = nullptr);
  // Deep copy: own data blocks, vsections, messages, raw handoff bytes and bootloader records.
  VELMAR_SOF_READER(const VELMAR_SOF_READER& other);
  VELMAR_SOF_READER& operator=(const VELMAR_SOF_READER&) = delete;
  virtual ~VELMAR_SOF_READER();

  // ----- the device queries (virtual for test doubles) ---------------------
  // The image's options message (read only); null when it carries none. The
  // reader keeps ownership.
  const PB::OPTIONS* get_option_data() override;
  // The reader's device information; metadata_info.device_name holds the
  // design's device (part) name. The reader keeps ownership.
  virtual VELMAR_SOF_DEVICE_INFO* get_device_info();
  // The tile part code that the image's "hssi" data blocks give for the tile
  // location (x, y); empty when no block names the location or the code
  // reads "N/A". Blocks that disagree about a location are the internal error
  // "VELMAR_SOF_READER::get_taskel_die_info(): %s [%s] vs %s [%s]".
  std::string get_taskel_die_info(int x, int y) override;
  // The design's device (part) name: metadata_info.device_name of
  // get_device_info(), which must not be null.
  std::string get_design_part_name() override;

  // ----- queries -------------------------------------------------------------
  std::string get_sof_input() const { return m_sof_input; }
  std::string get_smsf_input() const { return m_smsf_input; }
  // Every data block, with its bytes.
  std::vector<VELMAR_SOF_DATA*>* get_data_list();
  std::vector<VELMAR_SOF_VDATA*>* get_vdata_list() { return &m_sof_vdata_list; }
  const PB::OPTIONS* get_pr_option_data() const { return m_pr_option_data; }
  const PB::CPINFO* get_cpinfo() const { return m_cpinfo_data; }
  const PB::CPBRAM* get_cpbram() const { return m_cpbram_data; }
  const PB::CPXCVR* get_cpxcvr() const { return m_cpxcvr_data; }
  std::vector<ZUL_VELMAR_BOOTLOADER*>* get_bootloader_list() { return &m_bootloader_list; }
  // The raw HPS handoff bytes (null when none) and their size.
  const uint8_t* get_hps_handoff_raw_data(uint32_t& size) const;
  // A raw DDR vector by name ("DDR_HANDOFF", "DDR_IMEM_2D", "DDR_DMEM_2D",
  // "DDR_IMEM", "DDR_DMEM"): its bytes and size (null and 0 when empty); an
  // unknown name gives null and leaves the size unchanged.
  const uint8_t* get_ddr_handoff_data(uint32_t& size, const std::string& name) const;
  // The first block of the SOF key (and of the data name, when not empty); null when none.
  VELMAR_SOF_DATA* get_data(const std::string& sof_key, const std::string& data_name = "");
  // The same block for a caller that reads none of its bytes (its key,
  // geometry and frame list): one that let go of its bytes stays so.
  VELMAR_SOF_DATA* find_data(const std::string& sof_key, const std::string& data_name = "");
  // The first kept vsection of that name; null when none.
  VELMAR_SOF_VDATA* get_vdata(const std::string& name);

  // ----- changes -------------------------------------------------------------
  // Removes and returns the first block of the data name (the caller owns it); null when none.
  VELMAR_SOF_DATA* take_data(const std::string& data_name);
  void set_device_name(const std::string& name);
  // Complements every byte of every data block.
  void invert_data();
  // Combines the other reader's blocks into this reader's blocks of the same
  // key and name: 0 OR, 1 AND, 2 XOR, 3 NOR, 4 NAND, 5 XNOR. mmbus blocks are
  // not combined (with `check_mmbus` they must exist here); a block missing
  // here is skipped, or an internal error with `missing_is_fatal`.
  void apply_operation(uint32_t operation, VELMAR_SOF_READER* sof, bool check_mmbus, bool missing_is_fatal);
  // Applies the family's option database (and a patch description named by
  // the patch log) to the options message; warnings go to `messages`.
  void overwrite_options(std::vector<VELMAR_MSG>* messages);
  // Appends the override texts of the option database for one keyword.
  void read_option_db(const std::string& path, std::vector<std::string>& overrides, const std::string& keyword);
  // Reads the bootloader records of the image's BOOTLOADER record (ptag 62).
  void read_bootloader_list(const std::string& path);

  // ----- frame lists, raw handoff bytes, added blocks ---------------------
  // Builds the frame list of every CRAM- and ERAM-kind block whose list is empty.
  void build_frame_lists();
  // Copies the handoff binaries of the HPS and DDR handoff messages into the raw buffers.
  void build_handoff_raw_data();
  // Appends a registered block; the reader owns it.
  void add_data(VELMAR_SOF_DATA* data);
  // Makes, registers and appends a block (bytes copied); a block of the same key and name may not exist.
  void create_data(const std::string& cnt_name, const std::string& data_name, const std::string& sof_key,
                   const std::string& tile_type, int x, int y, int col, int row, uint32_t size, const uint8_t* data);
  // Frees the data blocks, kept vsections, the seven messages and the raw HPS bytes.
  void free_data();

  // ----- one bitstream from the reader ---------------------------------------
  // For a caller that makes one bitstream from this reader and then frees it
  // (a reader opened while set_one_use_images is on does this itself): from
  // now on, a data block whose bytes a caller held (hold_data) lets them go
  // once released, and is read back from the image file and checked when
  // asked for again (velmar_image_blocks). Without effect on a reader whose
  // blocks were changed in place since they were read (swizzled).
  void release_after_use();
  // A caller reads the block's bytes in place (the pointer it keeps stays
  // valid) until it calls release_data; the block has its bytes meanwhile.
  // True when the hold is kept here (release_after_use is on and the block's
  // bytes were read, a section at a time, from this reader's file); false,
  // and nothing held, otherwise.
  bool hold_data(VELMAR_SOF_DATA* data);
  // Ends a hold of hold_data: a block that nobody holds lets go of its bytes.
  void release_data(VELMAR_SOF_DATA* data);

 private:
  void read(const std::string& device_pcf_hint, bool swizzle, bool unswizzle, bool verbose, int sof_error_mode,
            std::vector<VELMAR_MSG>* messages);
  void check_pmsf(POF_ISECTORS* sectors);
  void free_bootloader_list();
  // Gives every data block its bytes back.
  void load_all_data() const;
  // Every block gets its bytes back and keeps them from now on (they are
  // about to be changed in place).
  void stop_release();

  std::string m_sof_input;
  std::string m_smsf_input;
  PRSEC_IFACTORY* m_prsec = nullptr;  // the PMSF check's factory while reading (null: the suite's)
  VELMAR_SOF_DEVICE_INFO m_device_info;
  std::vector<VELMAR_SOF_DATA*> m_sof_data_list;
  std::vector<VELMAR_SOF_VDATA*> m_sof_vdata_list;
  PB::OPTIONS* m_option_data = nullptr;
  PB::OPTIONS* m_pr_option_data = nullptr;
  PB::HANDOFF_HPS* m_hps_handoff_data = nullptr;
  PB::HANDOFF_DDR* m_ddr_handoff_data = nullptr;
  PB::CPINFO* m_cpinfo_data = nullptr;
  PB::CPBRAM* m_cpbram_data = nullptr;
  PB::CPXCVR* m_cpxcvr_data = nullptr;
  std::vector<ZUL_VELMAR_BOOTLOADER*> m_bootloader_list;
  uint32_t m_hps_handoff_raw_data_size = 0;
  uint8_t* m_hps_handoff_raw_data = nullptr;
  std::vector<uint8_t> m_ddr_handoff_raw_data;
  std::vector<uint8_t> m_ddr_imem_2d_raw_data;
  std::vector<uint8_t> m_ddr_dmem_2d_raw_data;
  std::vector<uint8_t> m_ddr_imem_raw_data;
  std::vector<uint8_t> m_ddr_dmem_raw_data;
  // Set by release_after_use: the blocks whose bytes are read back when needed.
  std::unique_ptr<VELMAR_IMAGE_BLOCKS> m_image_blocks;
  bool m_changed_in_place = false;  // blocks swizzled or unswizzled while read
};
