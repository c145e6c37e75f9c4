// velmar_sof_writer: the design-image writer. It writes debug design images
// (SOF, PMSF or CPSF) from configuration data in memory over the device's
// template ("sof_meta.pb" of the device database), and patches records of an
// existing design image: the embedded bitstream with its version (ptags 60
// and 61) and the HPS bootloader list (ptag 62), re-sealing the keyed hash
// (ptag 65) that closes the image.
//
// Each operation is a constructor: the writer is made on the caller's stack,
// does its work while it is built and is destroyed at once. Every output is
// replaced in one step: a failure, or a process killed on the way, leaves
// the file that was there before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/core/velmar.h"
#include "velmar/core/velmar_data.h"
#include "velmar/image/velmar_sof_info.h"

class POF_IIO_FACTORY;
class POF_IPROTOBUF;
class POF_ISECTORS;
struct VELMAR_PTAG_FILE;
struct VELMAR_SOF_DATA;
struct ZUL_VELMAR_BOOTLOADER;
struct ZUL_VELMAR_DEVICE_INFO;

// Ptags that the embedding owns, and the length of the KEYED_HASH record
// (8 bytes kept as they are, then the 32-byte digest).
inline constexpr uint16_t VELMAR_SOF_PTAG_VELMAR_VERSION = 60;
inline constexpr uint16_t VELMAR_SOF_PTAG_VELMAR = 61;
inline constexpr uint16_t VELMAR_SOF_PTAG_BOOTLOADER = 62;
inline constexpr uint16_t VELMAR_SOF_PTAG_KEYED_HASH = 65;
inline constexpr uint32_t VELMAR_SOF_KEYED_HASH_SIZE = 40;
inline constexpr uint32_t VELMAR_SOF_KEYED_HASH_OFFSET = 8;
// Installation setting that holds the image keyed-hash key (64 hex digits).
inline constexpr char VELMAR_SOF_KEYED_HASH_KEY_SETTING[] = "VELMAR_SOF_KEYED_HASH_KEY";

class VELMAR_SOF_WRITER {
 public:
  // write_sof: writes a debug design image of the device to `output` from
  // exactly one of `sof_data` (data blocks copied into the matching sections;
  // "mmbus" blocks skipped) and `random_xy_addresses` (core CRAM of each
  // sector, x in bits 0-15 and y in bits 16-31, filled with random words).
  VELMAR_SOF_WRITER(std::string device_name, std::string device_npcf, std::string family_npcf,
                    const std::vector<VELMAR_SOF_DATA*>* sof_data, const std::vector<uint32_t>* random_xy_addresses,
                    std::string output, bool unswizzle);
  // embed_bitstream: copies the design image `input` to `output` with the
  // VELMAR_VERSION and VELMAR records (ptags 60, 61) replaced or inserted;
  // a closing KEYED_HASH record stays last and is re-sealed.
  VELMAR_SOF_WRITER(std::string input, std::string output, const std::vector<VELMAR_DATA>* full_data,
                    const std::vector<VELMAR_DATA>* io_data, const VELMAR_SOF_DEVICE_INFO* info);
  // embed_bootloader: copies `input` to `output` with its BOOTLOADER record
  // (ptag 62) replaced, inserted or (for an empty list) removed, re-sealing a
  // closing KEYED_HASH record.
  VELMAR_SOF_WRITER(std::string input, std::string output, const std::vector<ZUL_VELMAR_BOOTLOADER*>& list);
  ~VELMAR_SOF_WRITER();
  VELMAR_SOF_WRITER(const VELMAR_SOF_WRITER&) = delete;
  VELMAR_SOF_WRITER& operator=(const VELMAR_SOF_WRITER&) = delete;

  // A new zero-filled tracked array holding the packed list (per record: u16
  // type, u32 size, the bytes), and its length in `size`.
  static uint8_t* pack_velmar_data(const std::vector<VELMAR_DATA>* data, uint32_t& size);
  // The writable bytes of the section of the sector set (m_sectors when null)
  // with the CNT name, data name, x and y, with their size and, when asked,
  // the bits per row (a) and row count (b); null and size 0 when none matches.
  uint8_t* find_section_data(const std::string& cnt_name, const std::string& data_name, uint32_t x, uint32_t y,
                             uint32_t& size, POF_ISECTORS* sectors = nullptr, uint32_t* a = nullptr,
                             uint32_t* b = nullptr);
  // The creator text of written images: product name, a blank, full version.
  static std::string get_creator_text();
  // The template path of a device (exposed for the tests and the image set).
  static std::string get_meta_template_path(const std::string& device_npcf, const std::string& family_npcf);

 private:
  void write_sof(const std::vector<VELMAR_SOF_DATA*>* sof_data, const std::vector<uint32_t>* random_xy_addresses);
  void embed_bitstream(const std::string& input_file, const std::vector<VELMAR_DATA>* full_data,
                       const std::vector<VELMAR_DATA>* io_data, const VELMAR_SOF_DEVICE_INFO* info);
  void embed_bootloader(const std::string& input_file, const std::vector<ZUL_VELMAR_BOOTLOADER*>& list);
  void load_meta_template();
  void create_sectors();
  void set_comment(const std::string& comment);
  void copy_sof_data(const std::vector<VELMAR_SOF_DATA*>* sof_data);
  void fill_random_xy_data(const std::vector<uint32_t>* random_xy_addresses);
  void write_output(bool print, bool remove_sectors);
  // Deletes the template and the sector set (the destructor's work).
  void release_objects();
  // Recomputes the digest of the KEYED_HASH record that closes the
  // container, over the bytes the container will be written as, so that the
  // output is written once, already sealed.
  void reseal_keyed_hash(VELMAR_PTAG_FILE& container);

  std::string m_device_name;
  std::string m_device_npcf;
  std::string m_family_npcf;
  std::string m_output_file;
  bool m_unswizzle_output = false;
  POF_IIO_FACTORY* m_io_factory = nullptr;
  POF_IPROTOBUF* m_sof_protobuf = nullptr;
  POF_ISECTORS* m_sectors = nullptr;
};

// The device information of a design image as an embedded bitstream stores
// it, and back.
void convert_sof_device_info(const VELMAR_SOF_DEVICE_INFO& info, ZUL_VELMAR_DEVICE_INFO& record);
void convert_sof_device_info(const ZUL_VELMAR_DEVICE_INFO& record, VELMAR_SOF_DEVICE_INFO& info);
