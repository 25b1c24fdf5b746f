/*
 * Reads VORN patch archives and hands out their entries one at a time. Open checks the header and,
 * for version 48, loads the whole directory into leaves_; older versions are parsed entry by entry
 * as they are asked for. Rewind sets the starting point for both layouts, so it belongs between a
 * successful Open and the first Next call. NextFile inflates what NextPacked delivers, and
 * NextPacked follows either the directory cursor or the file position. The directory and the
 * entries are read through ReadAt, which holds each range against the file size taken in Open.
 */
#include "archives/Ass.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archives/ArchiveBytes.h"
#include "archives/ArchiveError.h"
#include "archives/AssWriter.h"
#include "archives/ZlibCodec.h"
#include "platform/File.h"

namespace vorn {
namespace {

// The fields are packed without alignment: type at byte 24, count at 25 to 28, version at 29 and
// 30. They are therefore put together byte by byte.
constexpr size_t kDataTypeOffset = 24;
constexpr size_t kCountOffset = 25;
constexpr size_t kVersionOffset = 29;
constexpr size_t kTargetLengthOffset = 31;
// Length byte, longest name and the two 32-bit directory fields of version 48: 31 + 1 + 255 + 8 =
// 295 bytes, so one read covers any header.
constexpr size_t kLongestHeader = kTargetLengthOffset + 1 + 255 + 8;
constexpr uint8_t kDeleteFlag = 1;
// A directory record: name length, name, flags, then offset, packed and real size.
constexpr uint64_t kLongestRecord = 1 + 255 + 1 + 12;

// Version 16 has no target name, 33 puts a flags byte before each entry, and 48 replaces the
// sequence with a directory.
bool KnownVersion(uint16_t version) {
  return version == 16 || version == 32 || version == 33 || version == 48;
}

// Sizes are signed 32-bit in the directory model; larger values can only come from a hostile file.
int32_t SignedSize(uint32_t size) {
  // 2147483647 is the largest size accepted; one more would turn negative in the cast.
  if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    throw ArchiveError("VORN entry size out of range");
  return static_cast<int32_t>(size);
}

}  // namespace

TAss::TAss(Storage& storage) : storage_(storage) {}
TAss::~TAss() = default;

int TAss::Open(const std::string& path) {
  // Cleared before anything can fail, so a failed Open leaves no entries of an archive opened
  // earlier.
  data_type_ = 0;
  entry_count_ = delivered_ = 0;
  version_ = 0;
  target_name_.clear();
  leaves_.Clear();
  file_ = storage_.Open(path, FileMode::kReadWrite);
  if (!file_) return kLocked;
  int64_t size = file_->Size();
  if (size < 0) throw ArchiveError("cannot read " + path);
  file_size_ = static_cast<uint64_t>(size);

  // A file that ends inside the header reads as zeros from there on.
  unsigned char header[kLongestHeader] = {};
  size_t header_size = static_cast<size_t>(std::min<uint64_t>(file_size_, sizeof(header)));
  if (!file_->ReadExactAt(0, header, header_size)) throw ArchiveError("cannot read " + path);
  if (header_size < kAssSignature.size() ||
      std::memcmp(header, kAssSignature.data(), kAssSignature.size()) != 0)
    return kInvalidHeader;
  data_type_ = header[kDataTypeOffset];
  if (data_type_ != kAssIntoGrf && data_type_ != kAssClientFiles) return kInvalidDataType;
  // A stored count of 2^31 or more becomes negative here and is rejected below, once the version
  // is known.
  entry_count_ = static_cast<int32_t>(LoadLE32(header + kCountOffset));
  version_ = static_cast<uint16_t>(header[kVersionOffset] | (header[kVersionOffset + 1] << 8));
  if (!KnownVersion(version_)) return kIncorrectVersion;
  if (entry_count_ < 0) throw ArchiveError("VORN archive with a negative entry count");

  size_t target_length = 0;
  entries_offset_ = kTargetLengthOffset;
  // Version 16 entries start right at byte 31. In the others a length byte and the name come
  // first: a name of 10 characters moves the start to 31 + 1 + 10 = 42.
  if (version_ != 16) {
    target_length = header[kTargetLengthOffset];
    target_name_.assign(reinterpret_cast<const char*>(header) + kTargetLengthOffset + 1, target_length);
    entries_offset_ = kTargetLengthOffset + 1 + target_length;
  }
  if (version_ == 48) {
    // In version 48 entries_offset_ points at the directory's packed size and position instead of
    // at a first entry.
    LoadDirectory(LoadLE32(header + entries_offset_), LoadLE32(header + entries_offset_ + 4));
    return kOk;
  }
  // The smallest entry: a version 33 delete (flags and name length) or a data entry's sizes and name length.
  uint64_t smallest_entry = version_ == 33 ? 2 : 9;
  // Stays 0 when the file ends inside the header, where the unsigned subtraction would wrap. With
  // 90 bytes of room and 9 per entry, a count above 10 is refused.
  uint64_t room = file_size_ > entries_offset_ ? file_size_ - entries_offset_ : 0;
  if (static_cast<uint64_t>(entry_count_) > room / smallest_entry)
    throw ArchiveError("VORN entry count does not fit the file");
  return kOk;
}

void TAss::LoadDirectory(uint32_t packed_size, uint32_t offset) {
  // Without a directory leaves_ stays empty.
  if (packed_size == 0) return;
  // The directory inflates to no more than the records of its count can take, and never past a bound.
  std::string directory;
  // Ten entries allow at most 10 * 269 = 2690 bytes. Open has already refused negative counts, so
  // the cast keeps the value.
  InflateZlibAtMost(ReadAt(offset, packed_size),
                    static_cast<size_t>(std::min<uint64_t>(
                        static_cast<uint64_t>(entry_count_) * kLongestRecord, kAssMaxDirectory)),
                    directory);
  ByteReader records(directory, "VORN directory record");
  for (int32_t i = 0; i < entry_count_; ++i) {
    std::string_view name = records.Take(records.U8());
    uint8_t flags = records.U8();
    // A delete record ends after its flags; reading on would take the next record's bytes for an
    // offset and sizes.
    if (flags == kDeleteFlag) {
      leaves_.Add(name)->Flags = flags;
      continue;
    }
    // Only 0 and 1 are defined; any other value leaves the record's layout unknown.
    if (flags != 0) throw ArchiveError("VORN directory record with unknown flags");
    uint32_t data_offset = records.U32();
    int32_t packed = SignedSize(records.U32());
    int32_t real = SignedSize(records.U32());
    // Comparing the offset first keeps the subtraction from wrapping. In a file of 1000 bytes,
    // offset 900 allows 100 packed bytes and 101 raises the error.
    if (data_offset > file_size_ || static_cast<uint64_t>(packed) > file_size_ - data_offset)
      throw ArchiveError("VORN entry lies beyond the end of the file");
    TLeaf* leaf = leaves_.Add(name);
    leaf->Offset = data_offset;
    leaf->PackedSize = packed;
    leaf->RealSize = real;
  }
}

// Resets the state of both layouts, whichever the archive uses. Needs an Open that got hold of the
// file.
void TAss::Rewind() {
  leaves_.ResetCursor(cursor_);
  delivered_ = 0;
  file_->Seek(entries_offset_);
}

int TAss::NextFile(std::string& name, std::string& content) {
  int32_t real_size = 0;
  int result = NextPacked(name, packed_, real_size);
  // The recorded size is passed as the limit for inflating. For a delete entry or at the end,
  // `content` keeps its old value.
  if (result == kOk) InflateZlibAtMost(packed_, static_cast<size_t>(real_size), content);
  return result;
}

int TAss::NextPacked(std::string& name, std::string& packed, int32_t& real_size) {
  if (version_ != 48) return NextSequential(name, packed, real_size);
  TLeaf* leaf = leaves_.NextLeaf(cursor_);
  if (!leaf) return kNoMoreEntries;
  name.assign(leaf->Name);
  // A delete entry sets the name alone; `packed` and `real_size` stay as the caller passed them.
  if (leaf->Flags == kDeleteFlag) return kDeleteEntry;
  ReadAt(leaf->Offset, static_cast<uint64_t>(leaf->PackedSize), packed);
  real_size = leaf->RealSize;
  return kOk;
}

// Entry layout: flags (version 33), packed size, real size, name length, name, data; a delete has
// just flags and name. In version 16, a 5-character name with 100 packed bytes takes 8 + 1 + 5 +
// 100 = 114 bytes.
int TAss::NextSequential(std::string& name, std::string& packed, int32_t& real_size) {
  if (delivered_ >= entry_count_) return kNoMoreEntries;
  ++delivered_;
  uint64_t position = file_->Position();
  // The version test comes first, so other versions neither read a flags byte nor advance
  // `position`.
  bool is_delete = version_ == 33 && ReadAt(position++, 1)[0] == kDeleteFlag;
  uint32_t packed_size = 0, entry_real_size = 0;
  if (!is_delete) {
    std::string sizes = ReadAt(position, 8);
    packed_size = LoadLE32(reinterpret_cast<const unsigned char*>(sizes.data()));
    entry_real_size = LoadLE32(reinterpret_cast<const unsigned char*>(sizes.data()) + 4);
    position += 8;
  }
  // The cast keeps lengths from 128 to 255 positive where char is signed.
  auto name_length = static_cast<uint8_t>(ReadAt(position++, 1)[0]);
  std::string entry_name = ReadAt(position, name_length);
  position += name_length;
  if (!is_delete) {
    int32_t real = SignedSize(entry_real_size);
    ReadAt(position, packed_size, packed);
    position += packed_size;
    real_size = real;
  }
  // Sets the start of the next entry explicitly, for the Position call of the next round.
  file_->Seek(position);
  name = std::move(entry_name);
  return is_delete ? kDeleteEntry : kOk;
}

std::string TAss::ReadAt(uint64_t offset, uint64_t size) {
  std::string bytes;
  ReadAt(offset, size, bytes);
  return bytes;
}

void TAss::ReadAt(uint64_t offset, uint64_t size, std::string& bytes) {
  // Checked against the file's length first, so a lying size never decides an allocation.
  if (offset > file_size_ || size > file_size_ - offset)
    throw ArchiveError("read error: VORN archive ends inside an entry");
  bytes.resize(BufferSize(size, "a VORN entry"));
  if (!file_->ReadExactAt(offset, bytes.data(), bytes.size()))
    throw ArchiveError("read error in the VORN archive");
}

}  // namespace vorn
