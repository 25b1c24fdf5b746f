// Rollback journal of a GRF archive, "<archive>.journal". Before any byte of the archive's last saved state
// is overwritten or cut off, the original bytes go to the journal, which reaches the disk first; the journal
// also records the saved length, so appended bytes are cut off again. Removing the journal commits the new
// state. Opening an archive that has a journal puts the saved state back.
//
// Layout: "VGRFJRN2", saved length (8 bytes), length (1) and text of the archive file's identity, CRC-32 of
// what precedes it; then records of position (8 bytes),
// length (4), CRC-32 of position, length and bytes (4), and the original bytes. A record that is cut short
// or fails its check was being written when the process stopped; the archive bytes it guards were not yet
// touched, so it and anything after it are ignored. Only a journal that names the archive found at its
// place is applied: one naming another file (the player put a new archive there after the interruption),
// one naming none and one whose records do not fit the saved length are dropped unapplied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archives/GrfStorage.h"
#include "platform/File.h"

namespace vorn {

class GrfJournal {
 public:
  struct Range {
    uint64_t begin, end;
  };

  explicit GrfJournal(GrfStorage& storage) : storage_(storage) {}

  static std::string PathFor(const std::string& archive_path) { return archive_path + ".journal"; }
  // What to tell the player when Recover dropped the journal of `archive_name`.
  static std::string DroppedNotice(const std::string& archive_name) {
    return PathFor(archive_name) + " was not written for " + archive_name + " and was dropped.";
  }

  // Puts back the saved state an interrupted change left behind, if `archive_path` has a journal. True when
  // a journal was there that was not written for this file, or could not have been, and was dropped.
  bool Recover(File& archive, const std::string& archive_path);

  // The archive as it is now becomes the saved state. A change of any byte inside one of `whole_ranges`
  // (header, directory) journals that whole range at once, so that rewriting it costs one record.
  void Reset(const std::string& archive_path, uint64_t saved_length, std::vector<Range> whole_ranges);

  // Called before every change of the archive file: the bytes [offset, offset + size) are about to be
  // written, or cut off by a truncation.
  void Protect(File& archive, uint64_t offset, uint64_t size);

  // The current content of the archive, already on disk, is the new saved state.
  void Commit();

  // Closes the journal without committing: the next Open of the archive rolls the changes back.
  void Close();

 private:
  struct SavedBytes {
    uint64_t offset;
    const char* bytes;
    size_t size;
  };
  // The records that reached the disk whole, in the order they were written.
  static std::vector<SavedBytes> ReadRecords(const std::string& content, size_t header_size);
  static bool Restorable(const std::vector<SavedBytes>& records, uint64_t saved_length,
                         uint64_t current_length);

  void Start(File& archive);
  // Appends the current bytes [begin, end) of the archive to the journal.
  void Record(File& archive, uint64_t begin, uint64_t end);
  bool Covered(uint64_t begin, uint64_t end) const;
  void Append(const std::string& bytes);

  GrfStorage& storage_;
  std::string path_;
  uint64_t saved_length_ = 0;
  std::vector<Range> whole_ranges_;
  std::unique_ptr<File> journal_;  // open from the first change until the commit
  uint64_t journal_length_ = 0;
  std::map<uint64_t, uint64_t> covered_;  // journaled ranges, begin -> end
};

}  // namespace vorn
