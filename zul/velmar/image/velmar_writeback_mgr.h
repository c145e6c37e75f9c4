// velmar_writeback_mgr: the writeback data manager. A structured-ASIC
// writeback (a PB::WRITEBACK list of register, TBLK-memory and LUTRAM
// contents, from a ".wbf" binary file, a ".wbftxt" text file or from memory
// behind a ".wbfptr" name) becomes named per-sector byte buffers laid out like
// a design image's configuration data, for the labelled design-image set.
//
// A ".wbfptr" name stands for a message in memory. Such names are only ever
// made by make_writeback_pointer_name, which registers the message; loading
// a name looks it up among the registered messages and never turns text into
// a pointer by itself, so an unregistered name is an internal error.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "velmar/core/velmar.h"
#include "velmar/image/velmar_byte.h"
#include "velmar/core/velmar_owner.h"

namespace PB {
class WRITEBACK;
}
struct ZUL_DEV_INFO;

class VELMAR_WRITEBACK_MGR {
 public:
  VELMAR_WRITEBACK_MGR() = default;
  ~VELMAR_WRITEBACK_MGR();
  VELMAR_WRITEBACK_MGR(const VELMAR_WRITEBACK_MGR&) = delete;
  VELMAR_WRITEBACK_MGR& operator=(const VELMAR_WRITEBACK_MGR&) = delete;

  // Loads the writeback named `file` (whose part must belong to `pcf`) and
  // builds its buffers. Without a device record one is read for the PCF.
  void init(const std::string& pcf, const std::string& file, ZUL_DEV_INFO* device);
  std::string get_device() const { return m_device; }
  uint32_t get_sector_x_count() const { return m_sector_x_count; }
  uint32_t get_sector_y_count() const { return m_sector_y_count; }
  // A copy of the buffer "<lower-cased name>_x<x>_y<y>" in a new zero-filled
  // array (registered with the memory tracker unless `untracked`), with its
  // size, type, column count (bits per row) and row count; null and size 0
  // when there is no such buffer.
  uint8_t* get_data(const std::string& name, uint32_t x, uint32_t y, uint32_t& size, uint32_t& type,
                    uint32_t& col, uint32_t& row, bool untracked);

 private:
  // The buffer of a name, made (zero-filled, tracked) on first use; a buffer
  // made is announced as "Initialize WRITEBACK data <name>" when `announce`.
  VELMAR_BYTE* find_or_make(const std::string& name, uint32_t size, uint8_t location, uint32_t dimension,
                            bool announce);
  // The steps of init, one writeback entry each (the location word's low
  // byte names the sector, the bits above it the register, TBLK or LUTRAM):
  // a register bit into the sector's register-scan buffer; a TBLK's rows into
  // the sector's ERAM and its mask; a LUTRAM's bits into the CRAM or its clear
  // buffer and its region into the LUTRAM mask. `stand_alone` announces the
  // buffers made.
  void add_register(const ZUL_DEV_INFO& device, uint32_t location, bool value, bool stand_alone);
  void add_tblk(const ZUL_DEV_INFO& device, uint32_t location, const std::string& rows, bool stand_alone);
  void add_lutram(const ZUL_DEV_INFO& device, uint32_t id, const std::string& value, bool stand_alone);
  void clear();

  std::map<std::string, velmar::tracked_ptr<VELMAR_BYTE>> m_datas;
  uint32_t m_sector_x_count = 0;
  uint32_t m_sector_y_count = 0;
  std::string m_device;
};

// The helpers below take the module's protobuf messages, which no host sees:
// they are not exported.
// The pseudo file name "0x%p.wbfptr" of a message in memory; registers the
// message so that load_writeback_from_file finds it by that name.
std::string make_writeback_pointer_name(const PB::WRITEBACK* wb);
// The message of a name: a registered ".wbfptr" name gives its message (its
// owner keeps it); any other name is read as a ".wbftxt" text file or a
// binary file into a new registered message. Every failure is an internal error.
PB::WRITEBACK* load_writeback_from_file(const std::string& file);
// A new registered message parsed from `size` bytes (text form when `text`).
PB::WRITEBACK* load_writeback_from_memory(uint32_t size, const uint8_t* data, bool text);
// Ends the use of a message under a name. For a ".wbfptr" name the name is
// unregistered and the message stays with its owner; otherwise the message is
// unregistered from the memory tracker (and from the name registry), deleted,
// and the caller's pointer set to null.
void delete_writeback(PB::WRITEBACK*& wb, const std::string& file);
