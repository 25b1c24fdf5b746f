// Writes VORN patch archives of versions 16, 32, 33 and 48.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

class File;

// The fields of the header the reader checks; shared by the writer and TAss.
inline constexpr std::string_view kAssSignature = "ASSF (C) 2007 Marlix DEV";
enum AssDataType : uint8_t { kAssIntoGrf = 1, kAssClientFiles = 2 };
// The most a version 48 directory may inflate to (about a million entries), so that a hostile directory
// cannot take the reader's memory.
inline constexpr size_t kAssMaxDirectory = size_t{64} << 20;

class AssWriter {
 public:
  // Creates the archive at `path`, replacing any file there. Raises ArchiveError for a version other than
  // 16, 32, 33 and 48, a data type other than 1 and 2, a target name longer than 255 bytes or given for
  // version 16 (which has none), or when the file cannot be created.
  AssWriter(const std::string& path, uint16_t version, uint8_t data_type, std::string_view target_name);
  ~AssWriter();
  AssWriter(const AssWriter&) = delete;
  AssWriter& operator=(const AssWriter&) = delete;

  // Names are at most 255 bytes. Raise ArchiveError on a bad name or a write failure.
  void AddFile(std::string_view name, std::string_view content);
  // Stores an already deflated zlib stream with the size it inflates to.
  void AddPacked(std::string_view name, std::string_view packed, uint32_t real_size);
  // A delete entry; versions 33 and 48 only (the others have no flags).
  void AddDelete(std::string_view name);
  // Writes the entry count (and for version 48 the directory) and flushes the file. Raises ArchiveError for
  // a directory larger than kAssMaxDirectory, which no reader would take.
  void Finish();

 private:
  void Put(std::string_view bytes);
  void CheckName(std::string_view name) const;

  std::unique_ptr<File> file_;
  uint16_t version_;
  uint64_t count_offset_ = 0;
  uint64_t directory_field_offset_ = 0;
  int32_t count_ = 0;
  std::string directory_;  // version 48 directory records, deflated at Finish
};

}  // namespace vorn
