// The status file: remembers between runs the id of the last patch applied to this game installation.
// Layout (little-endian): "ACE", table offset (from byte 23), table count, last applied id, reserved,
// format version (0); then at 23 + table offset the table block: its compressed size, a reserved word and
// the zlib stream of the table. Only the last id is ever rewritten; new files get an empty table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/File.h"
#include "platform/Storage.h"

namespace vorn {

class TAce {
 public:
  explicit TAce(Storage& storage = Storage::System()) : storage_(storage) {}

  // Results of Open.
  static constexpr uint8_t kOpened = 0;
  static constexpr uint8_t kInUse = 1;               // open elsewhere for writing, or read-only
  static constexpr uint8_t kInvalid = 2;             // not a status file
  static constexpr uint8_t kUnsupportedVersion = 4;  // version word not 0

  // Opens `name`, creating an empty status file (last id 0) when none exists, and keeps it open denying
  // other writers until destroyed or opened again. After kInvalid and kUnsupportedVersion the file stays
  // open (protected) but is never written. Throws FileWriteError when the file cannot be created.
  uint8_t Open(const std::string& name);
  // Writes `id` as the last applied id when the file was opened with kOpened, and flushes it: a power cut
  // then costs at most the patches since. Otherwise does nothing. Throws FileWriteError when the file
  // cannot be written.
  void SaveLastId(uint32_t id);
  // True when `name` cannot be opened for writing by us: in use elsewhere, read-only, or missing.
  static bool IsLocked(const std::string& name);

  bool IsOpen = false;
  uint32_t LastId = 0;  // as read by Open or last saved

 private:
  void CreateNew(const std::string& name);

  Storage& storage_;
  std::string name_;
  std::unique_ptr<File> stream_;
};

}  // namespace vorn
