// Rollback journal of a GRF archive, "<archive>.journal", as earlier versions of this program wrote one
// while they changed an archive: the original bytes of everything a change overwrote or cut off, and the
// saved length. Archives are no longer changed in a way that needs one, but an archive whose change such a
// version left unfinished is put back in its saved state by the journal beside it.
//
// Layout: "VGRFJRN2", saved length (8 bytes), length (1) and text of the archive file's identity, CRC-32 of
// what precedes it; then records of position (8 bytes), length (4), CRC-32 of position, length and bytes
// (4), and the original bytes. A record that is cut short or fails its check was being written when the
// process stopped; the archive bytes it guards were not yet touched, so it and anything after it are
// ignored. Only a journal that names the archive found at its place is applied: one naming another file
// (the player put a new archive there after the interruption), one naming none and one whose records do not
// fit the saved length are dropped unapplied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Storage.h"

namespace vorn {

class GrfJournal {
 public:
  explicit GrfJournal(Storage& storage) : storage_(storage) {}

  static std::string PathFor(const std::string& archive_path) { return archive_path + ".journal"; }
  // What to tell the player when Recover dropped the journal of `archive_name`.
  static std::string DroppedNotice(const std::string& archive_name) {
    return PathFor(archive_name) + " was not written for " + archive_name + " and was dropped.";
  }

  // Puts back the saved state an interrupted change left behind, if `archive_path` has a journal, and removes
  // the journal. True when a journal was there that was not written for this file, or could not have been,
  // and was dropped.
  bool Recover(File& archive, const std::string& archive_path);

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

  Storage& storage_;
};

}  // namespace vorn
