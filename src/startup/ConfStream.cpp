/*
 * Finds, reads, creates and resets the block at the end of a file, and unpacks single entries from
 * it. BlockPresent makes a rough test of the trailer; ReadBlock then works back from the trailer
 * to the head, the table and its records, and fills the members that FindEntry and Extract rely
 * on. Extract reads through the stream left open by the last open call. Failures leave as
 * exceptions, and one raised midway through ReadBlock can leave the members partly filled.
 */
#include "startup/ConfStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/FileSystem.h"

namespace vorn {
namespace {

constexpr uint64_t kHeadSize = 12;
// Length byte, at most 255 name bytes, PackedSize, Size, Offset.
constexpr uint64_t kSmallestRecord = 1 + 12;
// Multiplied by the entry count, this bounds how much table output ReadBlock keeps in memory.
constexpr uint64_t kLargestRecord = 1 + 255 + 12;

uint32_t GetU32(const unsigned char* bytes) {
  // The top byte is widened to unsigned before its shift; as a promoted int, a value of 128 or
  // more would run into the sign bit.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PutU32(unsigned char* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Inflates one zlib stream, keeping at most `keep` bytes of its output; the rest is still inflated so that
// damage anywhere in the stream is seen. Bytes after the end of the stream are ignored. False when the
// stream is damaged or cut short.
bool Inflate(const std::string& packed, uint64_t keep, std::string& out) {
  // Zeroed fields make zlib use its own allocation routines.
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  unsigned char chunk[65536];
  int result;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    // Input that stops early ends here as well: inflate reports a buffer error once it can make no
    // progress, so the loop cannot run forever.
    if (result != Z_OK && result != Z_STREAM_END) break;
    uint64_t produced = sizeof chunk - z.avail_out;
    // With `keep` at 100 and 80 bytes stored, 20 more fit. The inner minimum keeps the unsigned
    // subtraction from wrapping.
    uint64_t room = keep - std::min<uint64_t>(keep, out.size());
    out.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(std::min(produced, room)));
  } while (result != Z_STREAM_END);
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

const char* LooseFileName(std::string_view name) {
  if (name == "conf") return "config.ini";
  if (name == "lang") return "language.ini";
  return nullptr;
}

}  // namespace

uint32_t NameHash(std::string_view name) {
  uint32_t hash = 5381;
  // Iterating as unsigned char keeps bytes above 127 from being added as negative numbers. "a"
  // gives 5381 * 33 + 97 = 177670.
  for (unsigned char byte : name) hash = hash * 33 + byte;
  return hash;
}

bool IsFileInUse(const std::string& file_name) {
  return File::Open(file_name, FileMode::kReadWrite) == nullptr;
}

bool TConfStream::Open(const std::string& file_name, bool truncate) {
  // `truncate` has no effect on this path. A missing file comes this way too and raises in
  // OpenFile.
  if (IsFileInUse(file_name)) return OpenReadOnly(file_name);
  OpenFile(file_name, FileMode::kReadWriteExclusive);
  if (!BlockPresent()) {
    AppendEmptyBlock();
  } else if (truncate) {
    // Only a block that reads cleanly is cut off: a trailer that merely looks like one must not cost the
    // executable its tail.
    ReadBlock();
    if (!stream_->Truncate(block_start_)) Fail("cannot truncate the file");
    AppendEmptyBlock();
  }
  // Reading the block back brings the members in line with the file, and drops entries of a block
  // that was just cut off.
  ReadBlock();
  return true;
}

bool TConfStream::OpenReadOnly(const std::string& file_name) {
  OpenFile(file_name, FileMode::kRead);
  if (!BlockPresent()) return false;
  ReadBlock();
  return true;
}

int TConfStream::FindEntry(std::string_view name) const {
  const uint32_t hash = NameHash(name);
  // Searching from the end lets the last of several entries with the same name win.
  for (int i = static_cast<int>(entries_.size()) - 1; i >= 0; --i) {
    // The hash rules out most names cheaply; the comparison settles collisions.
    if (entries_[i].Hash == hash && entries_[i].Name == name) return i;
  }
  return -1;
}

bool TConfStream::Extract(std::string_view name, std::string& dest) {
  int index = FindEntry(name);
  if (index >= 0) {
    const TConfFile& entry = entries_[index];
    // Open() checked that the stream lies within the file, so this allocation is bounded by its size.
    std::string packed(entry.PackedSize, '\0');
    if (!stream_->ReadExactAt(entry.Offset, packed.data(), packed.size()))
      Fail("cannot read entry \"" + entry.Name + "\"");
    // Inflating into a local string leaves `dest` untouched when the entry turns out to be
    // damaged.
    std::string data;
    if (!Inflate(packed, std::numeric_limits<uint64_t>::max(), data))
      Damaged("entry \"" + entry.Name + "\" does not decompress");
    dest = std::move(data);
    return true;
  }
  // Reached only when the block has no such entry, so packed entries take precedence over loose
  // files.
  const char* loose = LooseFileName(name);
  const std::string path = loose ? loose : std::string(name);
  if (!FileExists(path)) return false;
  std::string error;
  auto file = File::Open(path, FileMode::kRead, &error);
  if (!file) throw EConfStreamError("cannot read " + path + ": " + error);
  std::string bytes;
  if (!file->ReadAll(bytes)) throw EConfStreamError("cannot read " + path);
  dest = std::move(bytes);
  return true;
}

void TConfStream::OpenFile(const std::string& file_name, FileMode mode) {
  // State from an earlier file is cleared before opening, so a failed open leaves no old entries
  // behind.
  stream_.reset();
  entries_.clear();
  block_start_ = block_size_ = entry_count_ = table_size_ = table_offset_ = 0;
  file_name_ = file_name;
  read_only_ = mode == FileMode::kRead;
  std::string error;
  stream_ = File::Open(file_name, mode, &error);
  if (!stream_) throw EConfStreamError("cannot open " + file_name + ": " + error);
}

bool TConfStream::BlockPresent() {
  const uint64_t size = FileSize();
  unsigned char trailer[4];
  if (size < 4 || !stream_->ReadExactAt(size - 4, trailer, 4)) return false;
  block_size_ = GetU32(trailer);
  // The sum is formed in 64 bits, since a size near 2^32 would wrap. This is only a rough test: a
  // trailer of 5 passes here but raises in ReadBlock, which requires room for the head.
  return block_size_ != 0 && uint64_t{block_size_} + 4 <= size;
}

void TConfStream::ReadBlock() {
  const uint64_t size = FileSize();
  unsigned char head[kHeadSize];
  if (size < 4 || !stream_->ReadExactAt(size - 4, head, 4)) Fail("cannot read the trailer");
  block_size_ = GetU32(head);
  if (block_size_ < kHeadSize || uint64_t{block_size_} + 4 > size)
    Damaged("the block size does not fit the file");
  // In a file of 1000 bytes with a trailer value of 100, the trailer sits at 996 and the block
  // starts at 896.
  block_start_ = size - block_size_ - 4;
  if (!stream_->ReadExactAt(block_start_, head, kHeadSize)) Fail("cannot read the block head");
  entry_count_ = GetU32(head);
  table_size_ = GetU32(head + 4);
  table_offset_ = GetU32(head + 8);
  // The table offset counts from the start of the file, unlike the entry offsets below, which
  // count from the block.
  if (uint64_t{table_offset_} + table_size_ > size) Damaged("the entry table lies outside the file");

  std::string packed(table_size_, '\0');
  if (!stream_->ReadExactAt(table_offset_, packed.data(), packed.size())) Fail("cannot read the entry table");
  std::string table;
  if (!Inflate(packed, uint64_t{entry_count_} * kLargestRecord, table))
    Damaged("the entry table does not decompress");
  // A table of 30 bytes holds at most two records of 13, so a count of 3 is refused. This also
  // bounds the reservation below by the real table size.
  if (entry_count_ > table.size() / kSmallestRecord)
    Damaged("the entry table is shorter than its entry count");

  entries_.clear();
  entries_.reserve(entry_count_);
  const auto* bytes = reinterpret_cast<const unsigned char*>(table.data());
  size_t at = 0;
  for (uint32_t i = 0; i < entry_count_; ++i) {
    // If `at` has reached the end, this reads the string's terminating zero and the next check
    // raises.
    const size_t name_length = bytes[at];
    if (at + 1 + name_length + 12 > table.size()) Damaged("an entry record runs past the end of the table");
    TConfFile entry;
    entry.Name.assign(table, at + 1, name_length);
    at += 1 + name_length;
    entry.PackedSize = GetU32(bytes + at);
    entry.Size = GetU32(bytes + at + 4);
    // With the block at 896, a recorded offset of 12 becomes 908.
    entry.Offset = block_start_ + GetU32(bytes + at + 8);
    at += 12;
    // Extract relies on this check when it allocates and reads the packed bytes.
    if (entry.Offset + entry.PackedSize > size) Damaged("entry \"" + entry.Name + "\" lies outside the file");
    entry.Hash = NameHash(entry.Name);
    entries_.push_back(std::move(entry));
  }
}

void TConfStream::AppendEmptyBlock() {
  // An empty zlib stream takes 8 bytes, so 16 are enough.
  unsigned char table[16];
  uLongf table_size = sizeof table;
  if (compress2(table, &table_size, nullptr, 0, Z_BEST_COMPRESSION) != Z_OK)
    Fail("cannot compress the table");
  block_start_ = FileSize();
  unsigned char head[kHeadSize];
  PutU32(head, 0);
  PutU32(head + 4, static_cast<uint32_t>(table_size));
  // Must precede the cast below, which would silently cut off a larger offset.
  if (block_start_ + kHeadSize > std::numeric_limits<uint32_t>::max())
    Fail("the file is too large for a block");
  PutU32(head + 8, static_cast<uint32_t>(block_start_ + kHeadSize));
  unsigned char trailer[4];
  // The trailer counts the head and table but not itself: 12 + 8 gives 20, for 24 added bytes in
  // total.
  PutU32(trailer, static_cast<uint32_t>(kHeadSize + table_size));
  // The writes stop at the first failure. The trailer goes last because it is what BlockPresent
  // looks for.
  if (!stream_->WriteAt(block_start_, head, kHeadSize) ||
      !stream_->WriteAt(block_start_ + kHeadSize, table, table_size) ||
      !stream_->WriteAt(block_start_ + kHeadSize + table_size, trailer, 4))
    Fail("cannot write an empty block");
}

uint64_t TConfStream::FileSize() {
  int64_t size = stream_->Size();
  if (size < 0) Fail("cannot read the file size");
  return static_cast<uint64_t>(size);
}

void TConfStream::Fail(const std::string& what) const {
  throw EConfStreamError(file_name_ + ": " + what);
}

void TConfStream::Damaged(const std::string& what) const {
  Fail("damaged resource block: " + what);
}

}  // namespace vorn
