// Reader of the VORN patch archive: a header naming what the entries are for (a GRF archive or client
// files), then entries that store a file as a zlib stream or delete a name. Versions 16, 32 and 33 keep the
// entries one after the other behind the header; version 48 has a compressed directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archives/HashList.h"
#include "platform/Storage.h"

namespace vorn {

class File;

class TAss {
 public:
  // Results of Open and of the Next calls.
  enum Result : int {
    kOk = 0,                // Open succeeded; a Next call delivered a data entry
    kLocked = 1,            // the file is missing or another process denies us writing
    kInvalidHeader = 2,     // signature mismatch
    kInvalidDataType = 3,   // data type other than 1 and 2
    kDeleteEntry = 6,       // a Next call delivered a delete entry (name only)
    kNoMoreEntries = 7,     // every entry has been delivered
    kIncorrectVersion = 8,  // a version other than 16, 32, 33 and 48
  };

  explicit TAss(Storage& storage = Storage::System());
  ~TAss();
  TAss(const TAss&) = delete;
  TAss& operator=(const TAss&) = delete;

  // Opens the archive for reading and writing, denying other writers, and checks its header and (version
  // 48) directory. Raises ArchiveError for an archive whose counts, sizes or positions do not fit the file
  // or whose directory is damaged: nothing of such an archive is ever delivered.
  int Open(const std::string& path);
  // Positions the reader before the first entry.
  void Rewind();
  // The next entry's name and, for a data entry, its inflated content. Raises ArchiveError when the file
  // ends inside the entry or its zlib stream is damaged.
  int NextFile(std::string& name, std::string& content);
  // The next entry's name and, for a data entry, its zlib stream unchanged and the size it inflates to.
  int NextPacked(std::string& name, std::string& packed, int32_t& real_size);

  uint8_t DataType() const { return data_type_; }
  int32_t EntryCount() const { return entry_count_; }
  uint16_t Version() const { return version_; }
  // The target archive's name relative to the client directory; empty means the configured one.
  const std::string& TargetName() const { return target_name_; }

 private:
  void LoadDirectory(uint32_t packed_size, uint32_t offset);
  int NextSequential(std::string& name, std::string& packed, int32_t& real_size);
  std::string ReadAt(uint64_t offset, uint64_t size);
  // Reads into `bytes`, reusing its storage: entries are read one after another into the same buffer.
  void ReadAt(uint64_t offset, uint64_t size, std::string& bytes);

  Storage& storage_;
  std::unique_ptr<File> file_;
  uint64_t file_size_ = 0;
  uint8_t data_type_ = 0;
  int32_t entry_count_ = 0;
  uint16_t version_ = 0;
  std::string target_name_;
  uint64_t entries_offset_ = 0;  // versions 16 to 33
  int32_t delivered_ = 0;        // versions 16 to 33
  THashList leaves_{512};        // version 48
  THashCursor cursor_;
  std::string packed_;  // NextFile's read buffer
};

}  // namespace vorn
