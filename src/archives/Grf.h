// A GRF archive: a 46-byte header, entry data, and a directory whose position the header names. Versions
// 0x100 to 0x103 are read; version 0x200 is read and written. A change never overwrites what the last saved
// state points at, and a save commits it with one write of the header (GrfSpace.h), so after an interruption
// at any moment (a kill, a power cut) the file holds its last saved state for every reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archives/GrfJournal.h"
#include "archives/GrfSpace.h"
#include "archives/HashList.h"
#include "platform/File.h"
#include "platform/Storage.h"

namespace vorn {

// Result codes of TGrf operations (0 is success).
enum GrfResult : int {
  kGrfOk = 0,
  kGrfLocked = 1,              // Open: another process holds the file
  kGrfNotGrf = 2,              // Open: the header text is missing
  kGrfUnknownEncryption = 3,   // Open: byte 15 or the key area is invalid
  kGrfBadVersion = 4,          // Open: version unknown, or older than 0x200 where 0x200 is required
  kGrfDirectoryTruncated = 6,  // Open: the directory extends beyond the end of the file
  kGrfDirectoryDamaged = 7,    // Open: the directory does not match the header or the file
  kGrfNoEntry = 7,             // extraction: no entry given
  kGrfNothingToSave = 8,       // Save
  kGrfNameAbsent = 9,          // DeleteEntry
  kGrfUnsaved = 10,            // extraction: the archive has unsaved changes
  kGrfNotAFile = 12,           // extraction: the entry carries no data
};

constexpr uint32_t kGrfHeaderSize = 46;

// Errors that have no result code (an unreadable file, damaged zlib data, hostile records) raise
// ArchiveError; a file that cannot be written raises FileWriteError.
class TGrf {
 public:
  // `require_v200`: refuse archives older than version 0x200 (the game archive is opened so).
  explicit TGrf(bool require_v200, Storage& storage = Storage::System());
  TGrf(const TGrf&) = delete;
  TGrf& operator=(const TGrf&) = delete;
  ~TGrf() = default;  // never saves

  // Opens `file_name`, creating an empty archive when it does not exist; restores the last saved state
  // first when a change was interrupted.
  int Open(const std::string& file_name);
  // Writes a new empty version 0x200 archive and keeps it open. A `private_copy` is read by nobody before it
  // is complete (a defragmenting copy): its entries start right after the header.
  void CreateEmpty(const std::string& file_name, bool private_copy = false);
  // The file CreateEmpty writes before renaming it to `file_name`; a kill in between leaves it behind.
  static std::string FreshPathFor(const std::string& file_name) { return file_name + ".new"; }
  // Closes the file without saving.
  void Close();
  // True when the existing file cannot be opened for reading and writing while others may only read.
  bool IsLocked(const std::string& file_name);

  // The uncompressed content of an entry.
  int ExtractData(const TLeaf* leaf, std::string& out);
  // The same handed to `sink` piece by piece, in bounded memory whatever the entry inflates to. An entry
  // whose record is damaged, or whose stream does not inflate to exactly its real size, raises ArchiveError;
  // `sink` may have had part of it by then.
  int ExtractTo(const TLeaf* leaf, const std::function<void(std::string_view)>& sink);
  // The entry's zlib stream with any coding removed (uncoded entries come with their padding).
  int ExtractPacked(const TLeaf* leaf, std::string& out);
  // Stores a zlib stream unchanged as the entry `name` (replacing an entry of that name).
  int AddPacked(std::string_view name, std::string_view packed, int32_t real_size);
  // Stores the entry `leaf` of `source` as ExtractPacked gives it, under its name: what a merge does. Large
  // uncoded entries are copied from file to file, without passing through this process where the system can;
  // the others pass through `buffer`, which a merge reuses from entry to entry.
  int AddEntryOf(TGrf& source, const TLeaf* leaf, std::string& buffer);
  // Compresses `data` and stores it as the entry `name`.
  int AddData(std::string_view name, std::string_view data);
  int DeleteEntry(std::string_view name);
  // Writes the directory and commits every change since the last save. Until it returns, the file holds the
  // state of the last save for every reader. Once a write has failed, raises that failure again and commits
  // nothing.
  int Save();
  // Dead space of the file in percent (0 to 100); meaningful after Save.
  uint8_t Fragmentation() const;

  // The directory, walked in the order Save writes it.
  const THashList& Leaves() const { return leaves_; }
  Storage& Files() const { return storage_; }
  // Called as Save writes directory records, with how many were written since the last call; the calls add up
  // to the number of records.
  void SetProgressStep(std::function<void(int32_t)> step) { progress_step_ = std::move(step); }

  // Why the record of `leaf` cannot describe its data (its data lies outside the file, or its stream is
  // longer than the room it has), or null. Such an entry is damaged, not the archive: it cannot be
  // extracted, writes keep its record as it is and never put data where it points.
  const char* Damage(const TLeaf& leaf) const;

  // The archive's state as read or last written.
  bool RequireV200() const { return require_v200_; }
  const std::string& FileName() const { return file_name_; }
  bool Loaded() const { return loaded_; }
  bool Modified() const { return modified_; }
  uint32_t DirPackedSize() const { return dir_packed_size_; }
  uint32_t DirRealSize() const { return dir_real_size_; }
  int32_t FileCount() const { return leaves_.Count(); }
  uint32_t DirOffset() const { return static_cast<uint32_t>(dir_pos_ - kGrfHeaderSize); }
  uint64_t DirPos() const { return dir_pos_; }
  uint32_t Seed() const { return seed_; }
  uint32_t Version() const { return version_; }
  // The entry count the header gives. Other tools write it wrong (without the 7, or not at all); every record
  // the directory holds is read whatever it says, and a save writes the count of the records.
  int64_t HeaderCount() const { return header_count_; }
  // The records the directory held as read, earlier records of a name included; what the count should say.
  int64_t DirectoryRecords() const { return directory_records_; }
  // Open found a journal beside the file that was not written for it, and removed it unapplied.
  bool JournalDropped() const { return journal_dropped_; }

 private:
  void ResetState();
  int ReadHeader();
  int ReadDirectoryV200();
  int ReadDirectoryOld();
  // Adds a record read from the directory; a later record of the same name replaces an earlier one.
  TLeaf* AddRecord(std::string_view name);
  void MarkIfDamaged(TLeaf& leaf) const;
  // Learns, before the first change, which bytes the committed state uses (the rest is free space) and
  // which entries share their data with others (those are never written over).
  void KnowSpace();
  void ReadStored(const TLeaf& leaf, std::string& stored);
  int CheckExtractable(const TLeaf* leaf) const;
  void RequireWritable() const;
  // Finds the place of the entry `name` with a stream of `packed_size` bytes, records it there and has
  // `write` put the stream and its padding at (position, stored size).
  void Place(std::string_view name, size_t packed_size, int32_t real_size,
             const std::function<void(uint64_t, uint32_t)>& write);
  void Write(uint64_t offset, std::string_view bytes);
  // Writes an entry's stream and padding. Entries placed one after the other are gathered and written in
  // one piece, as a merge or a defragmentation places thousands of small entries.
  void WriteEntry(uint64_t offset, std::string_view packed, uint32_t stored_size);
  // The same with the stream copied from `size` bytes of `source` at `source_offset`.
  void CopyEntry(uint64_t offset, File& source, uint64_t source_offset, uint32_t size, uint32_t stored_size);
  void WritePending();
  // Notes entry data written at offset; once enough has gathered, the system starts writing it out.
  void StartWriteBackOf(uint64_t offset, uint64_t size);
  // Runs a change of the file; a failed write is remembered, and no later save commits anything.
  void Guarded(const std::function<void()>& change);
  // Reports `records` directory records written, and sets it to 0.
  void ReportRecords(int32_t& records);
  // The entry's slot is no longer its own: free at once when the committed state does not point at it, else
  // once the change is committed.
  void ReleaseSlotOf(const TLeaf& leaf);

  const bool require_v200_;
  std::string file_name_;
  bool loaded_ = false;
  bool modified_ = false;
  uint32_t dir_packed_size_ = 0;
  uint32_t dir_real_size_ = 0;
  uint64_t dir_pos_ = kGrfHeaderSize;
  uint32_t seed_ = 0;
  uint32_t version_ = 0;
  int64_t header_count_ = 0;
  int64_t directory_records_ = 0;
  bool journal_dropped_ = false;

  Storage& storage_;
  std::unique_ptr<File> file_;
  uint64_t file_length_ = 0;
  GrfSpace space_;
  bool space_known_ = false;
  std::vector<GrfSpace::Range> dropped_records_;  // data of earlier records of a name, while Open reads
  THashList leaves_{65535};
  std::function<void(int32_t)> progress_step_;
  static constexpr size_t kPendingLimit = 4 << 20;
  std::string pending_;  // entry data not written yet, to go to pending_at_
  uint64_t pending_at_ = 0;
  // Entry data written since the system was last asked to start writing it out: its span and its amount.
  static constexpr uint64_t kWriteBackAmount = 32 << 20;
  uint64_t unsent_from_ = UINT64_MAX, unsent_to_ = 0, unsent_bytes_ = 0;
  std::optional<FileWriteError> failure_;
};

}  // namespace vorn
