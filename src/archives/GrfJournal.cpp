#include "archives/GrfJournal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archives/ArchiveError.h"

namespace vorn {
namespace {

constexpr char kMagic[8] = {'V', 'G', 'R', 'F', 'J', 'R', 'N', '2'};
constexpr size_t kIdentityAt = 16;
constexpr size_t kRecordHeaderSize = 16;

uint64_t LoadLE(const char* data, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(data[i]);
  return value;
}

uint32_t Crc(const char* data, size_t size, uint32_t crc = 0) {
  return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

}  // namespace

bool GrfJournal::Recover(File& archive, const std::string& archive_path) {
  const std::string path = PathFor(archive_path);
  if (!storage_.Exists(path)) return false;
  std::string content;
  {
    // A journal read only in part would roll the archive back in part.
    std::unique_ptr<File> journal = storage_.Open(path, FileMode::kRead);
    if (!journal || !journal->ReadAll(content)) throw ArchiveError("cannot read " + path);
  }
  // A journal whose header never fully reached the disk guards nothing: the archive was not touched yet.
  const size_t identity_size = content.size() > kIdentityAt ? static_cast<uint8_t>(content[kIdentityAt]) : 0;
  const size_t header_size = kIdentityAt + 1 + identity_size + 4;
  const bool whole = content.size() >= header_size &&
                     std::memcmp(content.data(), kMagic, sizeof kMagic) == 0 &&
                     LoadLE(content.data() + header_size - 4, 4) == Crc(content.data(), header_size - 4);
  bool dropped = false;
  if (whole) {
    std::vector<SavedBytes> records = ReadRecords(content, header_size);
    // Only a journal written for this very file is applied. One found beside another file (the player put
    // a fresh archive there), one without a name (a patch may have put it there) and one whose records
    // could not have been written for the saved state would damage the archive: it is dropped unapplied.
    const std::string identity = content.substr(kIdentityAt + 1, identity_size);
    const uint64_t saved_length = LoadLE(content.data() + 8, 8);
    int64_t current_length = archive.Size();
    if (current_length < 0) throw ArchiveError("cannot read " + archive_path);
    if (identity.empty() || identity != archive.Identity() ||
        !Restorable(records, saved_length, static_cast<uint64_t>(current_length))) {
      dropped = true;
    } else {
      // Newest first, so that a byte journaled twice ends with its oldest (saved) value.
      for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (!archive.WriteAt(record->offset, record->bytes, record->size)) throw FileWriteError(archive_path);
      }
      if (!archive.Truncate(saved_length) || !archive.Flush()) throw FileWriteError(archive_path);
    }
  }
  if (!storage_.Remove(path)) throw FileWriteError(path);
  return dropped;
}

std::vector<GrfJournal::SavedBytes> GrfJournal::ReadRecords(const std::string& content, size_t header_size) {
  std::vector<SavedBytes> records;
  for (size_t at = header_size; content.size() - at >= kRecordHeaderSize;) {
    const char* header = content.data() + at;
    uint64_t size = LoadLE(header + 8, 4);
    if (content.size() - at - kRecordHeaderSize < size) break;
    uint32_t crc = Crc(header + kRecordHeaderSize, static_cast<size_t>(size), Crc(header, 12));
    if (crc != LoadLE(header + 12, 4)) break;
    records.push_back({LoadLE(header, 8), header + kRecordHeaderSize, static_cast<size_t>(size)});
    at += kRecordHeaderSize + size;
  }
  return records;
}

// Records hold only bytes of the saved state, and the saved length is the current one or was cut off with
// its bytes journaled.
bool GrfJournal::Restorable(const std::vector<SavedBytes>& records, uint64_t saved_length,
                            uint64_t current_length) {
  uint64_t restored_end = current_length;
  for (const SavedBytes& record : records) {
    if (record.offset > saved_length || record.size > saved_length - record.offset) return false;
    restored_end = std::max(restored_end, record.offset + record.size);
  }
  return saved_length <= restored_end;
}

}  // namespace vorn
