#include "archives/Grf.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <vector>

#include "archives/ArchiveBytes.h"
#include "archives/ArchiveError.h"
#include "archives/GrfCipher.h"
#include "archives/ZlibCodec.h"
#include "archives/ZlibPieceDeflater.h"

namespace vorn {
namespace {

constexpr char kMagic[] = "Master of Magic";
constexpr uint32_t kVersion200 = 0x200;
constexpr size_t kMaxNameLength = 254;
constexpr size_t kMinRecordV200 = 1 + 17;
// The directory is deflated in pieces of this size while it is built.
constexpr size_t kDirectoryPiece = size_t{1} << 20;
// Progress is reported for this many directory records at once: each report takes a lock and reads a clock.
constexpr int32_t kRecordsPerProgressStep = 4096;
// What Open notes in an entry's Marks.
constexpr uint8_t kDamagedRecord = 0x01;
constexpr uint8_t kSharedData = 0x02;
constexpr uint8_t kWrittenSinceCommit = 0x04;  // the slot is not the committed state's

uint32_t StoredSizeFor(size_t packed_size) {
  return static_cast<uint32_t>(packed_size - packed_size % 8 + 8);
}

void StoreLE32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// Inflates a zlib stream piece by piece, so that a directory or an entry of any size passes through two
// small buffers. The stream is read from the file, or taken from memory (a decoded entry).
class InflatingReader {
 public:
  InflatingReader(File& file, uint64_t offset, uint64_t size)
      : file_(&file),
        offset_(offset),
        remaining_(size),
        input_(std::make_unique_for_overwrite<char[]>(kChunk)) {
    if (inflateInit(&stream_) != Z_OK) throw ArchiveError("decompression error: out of memory");
  }
  explicit InflatingReader(std::string_view packed) {
    if (inflateInit(&stream_) != Z_OK) throw ArchiveError("decompression error: out of memory");
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream_.avail_in = static_cast<uInt>(packed.size());
  }
  ~InflatingReader() { inflateEnd(&stream_); }
  InflatingReader(const InflatingReader&) = delete;
  InflatingReader& operator=(const InflatingReader&) = delete;

  uint64_t Produced() const { return produced_; }

  // Inflates up to `room` bytes into `out`; returns how many, 0 only once the stream has ended.
  size_t Read(char* out, size_t room) {
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(room);
    while (!ended_ && stream_.avail_out == room) {
      if (stream_.avail_in == 0 && remaining_ > 0) {
        size_t size = static_cast<size_t>(std::min<uint64_t>(remaining_, kChunk));
        if (!file_->ReadExactAt(offset_, input_.get(), size)) throw ArchiveError("cannot read a GRF archive");
        offset_ += size;
        remaining_ -= size;
        stream_.next_in = reinterpret_cast<Bytef*>(input_.get());
        stream_.avail_in = static_cast<uInt>(size);
      }
      int status = inflate(&stream_, Z_NO_FLUSH);
      ended_ = status == Z_STREAM_END;
      bool starved = status == Z_BUF_ERROR && stream_.avail_in == 0 && remaining_ == 0;
      if ((status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) || starved)
        throw ArchiveError("decompression error: damaged or incomplete zlib stream");
    }
    // Counted here: zlib's total_out is 32 bits wide on i686 and Windows and would wrap after 4 GiB.
    produced_ += room - stream_.avail_out;
    return room - stream_.avail_out;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  File* file_ = nullptr;
  uint64_t offset_ = 0;
  uint64_t remaining_ = 0;
  std::unique_ptr<char[]> input_;
  z_stream stream_ = {};
  bool ended_ = false;
  uint64_t produced_ = 0;
};

// Old archives code the data of most entries in the mixed way; a few kinds only in their first blocks.
uint8_t OldCodingFlag(std::string_view name) {
  size_t folder = name.find_last_of("\\/");
  std::string_view file = folder == std::string_view::npos ? name : name.substr(folder + 1);
  size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(file.substr(dot));
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == ".GND" || extension == ".GAT" || extension == ".ACT" || extension == ".STR")
      return GrfHeaderCrypt;
  }
  return GrfMixedCrypt;
}

}  // namespace

TGrf::TGrf(bool require_v200, Storage& storage) : require_v200_(require_v200), storage_(storage) {}

void TGrf::ResetState() {
  file_.reset();
  leaves_.Clear();
  dropped_records_.clear();
  space_.Reset({}, 0);
  space_known_ = false;
  loaded_ = modified_ = false;
  failure_.reset();
  pending_.clear();
  dir_packed_size_ = dir_real_size_ = seed_ = version_ = 0;
  header_count_ = directory_records_ = 0;
  dir_pos_ = kGrfHeaderSize;
  file_length_ = 0;
}

void TGrf::Close() {
  ResetState();
}

bool TGrf::IsLocked(const std::string& file_name) {
  return storage_.Open(file_name, FileMode::kReadWrite) == nullptr;
}

int TGrf::Open(const std::string& file_name) {
  ResetState();
  journal_dropped_ = false;
  file_name_ = file_name;
  if (!storage_.Exists(file_name)) {
    storage_.Remove(GrfJournal::PathFor(file_name));  // left from an archive that is gone
    CreateEmpty(file_name);
    return kGrfOk;
  }
  if (IsLocked(file_name)) return kGrfLocked;
  file_ = storage_.Open(file_name, FileMode::kReadWrite);
  if (!file_) return kGrfLocked;
  int result;
  try {
    journal_dropped_ = GrfJournal(storage_).Recover(*file_, file_name);
    int64_t length = file_->Size();
    if (length < 0) throw ArchiveError("cannot read " + file_name);
    file_length_ = static_cast<uint64_t>(length);
    result = ReadHeader();
  } catch (...) {
    ResetState();
    throw;
  }
  if (result != kGrfOk) {
    ResetState();  // an archive that failed to open is not used
    return result;
  }
  loaded_ = true;
  return kGrfOk;
}

int TGrf::ReadHeader() {
  char header[kGrfHeaderSize];
  size_t available = static_cast<size_t>(std::min<uint64_t>(file_length_, kGrfHeaderSize));
  if (!file_->ReadExactAt(0, header, available)) throw ArchiveError("cannot read " + file_name_);
  if (available < 15 || std::memcmp(header, kMagic, 15) != 0) return kGrfNotGrf;
  // Each byte is judged before the next one is needed, as a reader going byte by byte would.
  if (available < 16) throw ArchiveError(file_name_ + " ends inside its header");
  if (header[15] != 0) return kGrfUnknownEncryption;
  if (available < 17) throw ArchiveError(file_name_ + " ends inside its header");
  const uint8_t first_key = static_cast<uint8_t>(header[16]);
  if (first_key > 1) return kGrfUnknownEncryption;
  for (size_t i = 1; i < 14; ++i) {
    if (16 + i >= available) throw ArchiveError(file_name_ + " ends inside its header");
    if (static_cast<uint8_t>(header[16 + i]) != (first_key == 1 ? i + 1 : 0)) return kGrfUnknownEncryption;
  }
  if (available < kGrfHeaderSize) throw ArchiveError(file_name_ + " ends inside its header");
  const auto* fields = reinterpret_cast<const unsigned char*>(header);
  dir_pos_ = LoadLE32(fields + 30) + uint64_t{kGrfHeaderSize};
  seed_ = LoadLE32(fields + 34);
  header_count_ = int64_t{LoadLE32(fields + 38)} - seed_ - 7;
  version_ = LoadLE32(fields + 42);
  if (require_v200_ && version_ < kVersion200) return kGrfBadVersion;
  const bool old_version = version_ >= 0x100 && version_ <= 0x103;
  if (header_count_ > 0) {
    if (version_ == kVersion200) return ReadDirectoryV200();
    if (old_version) return ReadDirectoryOld();
    return kGrfBadVersion;
  }
  // The header counts no entry. Tools that wrote the count without its 7 still left their records in the
  // directory, so a directory that reads is read; one that does not is taken for the empty one the count
  // announces. Its place must still lie in the file, where the next save writes.
  if (dir_pos_ > file_length_) return kGrfDirectoryTruncated;
  if (version_ != kVersion200 && !old_version) return kGrfOk;
  try {
    const int read = version_ == kVersion200 ? ReadDirectoryV200() : ReadDirectoryOld();
    if (read == kGrfOk && leaves_.Count() > 0) return kGrfOk;
  } catch (const ArchiveError&) {
  }
  leaves_.Clear();
  directory_records_ = 0;
  dropped_records_.clear();
  dir_packed_size_ = dir_real_size_ = 0;
  unsigned char sizes[4];
  if (version_ == kVersion200 && dir_pos_ + 8 <= file_length_ && file_->ReadExactAt(dir_pos_, sizes, 4) &&
      LoadLE32(sizes) <= file_length_ - dir_pos_ - 8)
    dir_packed_size_ = LoadLE32(sizes);  // its size still counts as used space
  return kGrfOk;
}

TLeaf* TGrf::AddRecord(std::string_view name) {
  ++directory_records_;
  TLeaf* earlier;
  TLeaf* leaf = leaves_.AddHiding(name, earlier);
  if (earlier != nullptr) {
    // The committed directory still names its data, for any reader that takes the earlier record.
    if ((earlier->Flags & GrfFileEntry) && earlier->StoredSize > 0)
      dropped_records_.push_back({earlier->Offset, earlier->Offset + earlier->StoredSize});
    leaves_.Remove(earlier);
  }
  return leaf;
}

int TGrf::ReadDirectoryV200() {
  unsigned char sizes[8];
  if (dir_pos_ + 8 > file_length_ || !file_->ReadExactAt(dir_pos_, sizes, 8))
    throw ArchiveError(file_name_ + " ends before its directory");
  dir_packed_size_ = LoadLE32(sizes);
  dir_real_size_ = LoadLE32(sizes + 4);
  if (dir_packed_size_ > file_length_ - dir_pos_ - 8) return kGrfDirectoryTruncated;

  // Records are parsed as the body inflates; a window holds at most one record that is not complete yet.
  InflatingReader body(*file_, dir_pos_ + 8, dir_packed_size_);
  constexpr size_t kWindow = 64 * 1024;
  std::unique_ptr<char[]> window = std::make_unique_for_overwrite<char[]>(kWindow);
  size_t filled = 0;
  for (;;) {
    const size_t got = body.Read(window.get() + filled, kWindow - filled);
    if (body.Produced() > dir_real_size_) return kGrfDirectoryDamaged;
    if (got == 0) break;
    filled += got;
    size_t at = 0;
    for (;;) {
      const char* record = window.get() + at;
      const size_t available = filled - at;
      const void* zero = std::memchr(record, 0, std::min(available, kMaxNameLength + 1));
      if (zero == nullptr) {
        if (available > kMaxNameLength) return kGrfDirectoryDamaged;  // no terminator where one must be
        break;
      }
      const size_t name_length = static_cast<size_t>(static_cast<const char*>(zero) - record);
      if (available < name_length + kMinRecordV200) break;
      at += name_length + kMinRecordV200;
      // A record without a name cannot be asked for; zero bytes that pad the body read as such records.
      std::string_view name = GrfTrimName(std::string_view(record, name_length));
      if (name.empty()) continue;
      TLeaf* leaf = AddRecord(name);
      const auto* fields = reinterpret_cast<const unsigned char*>(record + name_length + 1);
      leaf->PackedSize = static_cast<int32_t>(LoadLE32(fields));
      leaf->StoredSize = LoadLE32(fields + 4);
      leaf->RealSize = static_cast<int32_t>(LoadLE32(fields + 8));
      leaf->Flags = fields[12];
      leaf->Offset = LoadLE32(fields + 13) + uint64_t{kGrfHeaderSize};
      MarkIfDamaged(*leaf);
    }
    std::memmove(window.get(), window.get() + at, filled - at);
    filled -= at;
  }
  if (body.Produced() != dir_real_size_) return kGrfDirectoryDamaged;
  if (std::any_of(window.get(), window.get() + filled, [](char c) { return c != 0; }))
    throw ArchiveError(file_name_ + ": a directory record runs past the end of the directory");
  return kGrfOk;
}

int TGrf::ReadDirectoryOld() {
  if (dir_pos_ > file_length_) throw ArchiveError(file_name_ + " ends before its directory");
  std::string directory(BufferSize(file_length_ - dir_pos_, "the GRF directory"), '\0');
  if (!file_->ReadExactAt(dir_pos_, directory.data(), directory.size()))
    throw ArchiveError("cannot read " + file_name_);
  const bool v100 = version_ == 0x100;
  const size_t min_record = v100 ? 25 : 27;
  if (header_count_ > 0 && static_cast<uint64_t>(header_count_) > directory.size() / min_record)
    return kGrfDirectoryDamaged;

  // The directory is the rest of the file: its records are read as long as whole ones follow, whatever
  // the header counts, but at least as many as it counts.
  ByteReader records(directory, "GRF directory");
  for (int64_t i = 0;; ++i) {
    if (i >= header_count_) {
      if (records.Remaining() < min_record) break;
      ByteReader probe = records;
      const uint32_t name_area = probe.U32();
      const uint64_t rest = v100 ? uint64_t{name_area} : uint64_t{name_area} - 6 + 2;
      if ((!v100 && name_area < 6) || rest + 21 > probe.Remaining()) break;  // not a record
    }
    uint32_t name_area = records.U32();
    std::string name;
    if (v100) {
      std::string_view field = records.Take(name_area);
      std::string swapped(field);
      NibbleSwap(reinterpret_cast<uint8_t*>(swapped.data()), swapped.size());
      name = GrfTrimName(swapped);
    } else {
      if (name_area < 6) return kGrfDirectoryDamaged;
      records.Take(2);
      std::string_view field = records.Take(name_area - 6);
      name = GrfDecodeName(reinterpret_cast<const uint8_t*>(field.data()), field.size());
    }
    records.Take(4);
    uint32_t sizes = records.U32();
    const uint32_t stored = records.U32() - 37579;
    const int32_t real = static_cast<int32_t>(records.U32());
    const uint8_t flags = records.U8();
    const uint64_t offset = records.U32() + uint64_t{kGrfHeaderSize};
    TLeaf* leaf = AddRecord(name);
    leaf->StoredSize = stored;
    leaf->RealSize = real;
    leaf->PackedSize = static_cast<int32_t>(sizes - static_cast<uint32_t>(real) - 715);
    leaf->Flags = flags | OldCodingFlag(name);
    leaf->Offset = offset;
    MarkIfDamaged(*leaf);
  }
  return kGrfOk;
}

// Entry data must lie in the file and hold its compressed stream; extraction then never reads or decodes
// outside what the directory promises.
void TGrf::MarkIfDamaged(TLeaf& leaf) const {
  if ((leaf.Flags & GrfFileEntry) &&
      (leaf.PackedSize < 0 || static_cast<uint32_t>(leaf.PackedSize) > leaf.StoredSize ||
       (leaf.StoredSize > 0 && leaf.Offset + leaf.StoredSize > file_length_)))
    leaf.Marks |= kDamagedRecord;
}

void TGrf::KnowSpace() {
  if (space_known_) return;
  space_known_ = true;
  // What the committed state holds: the header, the directory, and the bytes of every record, damaged ones
  // and earlier records of a name included; `leaf` is set for the intact entries.
  struct Span {
    uint64_t begin, end;
    TLeaf* leaf;
  };
  std::vector<Span> spans;
  spans.reserve(static_cast<size_t>(leaves_.Count()) + dropped_records_.size() + 2);
  for (const GrfSpace::Range& range : dropped_records_) spans.push_back({range.begin, range.end, nullptr});
  dropped_records_.clear();
  spans.push_back({0, kGrfHeaderSize, nullptr});
  spans.push_back({dir_pos_, std::min(dir_pos_ + 8 + dir_packed_size_, file_length_), nullptr});
  for (TLeaf* leaf : leaves_) {
    if (!(leaf->Flags & GrfFileEntry) || leaf->StoredSize == 0 || leaf->Offset >= file_length_) continue;
    spans.push_back({leaf->Offset, std::min(leaf->Offset + leaf->StoredSize, file_length_),
                     (leaf->Marks & kDamagedRecord) ? nullptr : leaf});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
  });
  // Tools that store equal files once point several records at the same bytes. Each entry that overlaps
  // another overlaps the one that reaches furthest of those before it, or one after it that does.
  Span* furthest = nullptr;
  std::vector<GrfSpace::Range> used;
  used.reserve(spans.size());
  for (Span& span : spans) {
    used.push_back({span.begin, span.end});
    if (span.leaf == nullptr) continue;
    if (furthest != nullptr && span.begin < furthest->end) {
      span.leaf->Marks |= kSharedData;
      furthest->leaf->Marks |= kSharedData;
    }
    if (furthest == nullptr || span.end > furthest->end) furthest = &span;
  }
  space_.Reset(std::move(used), file_length_);
}

const char* TGrf::Damage(const TLeaf& leaf) const {
  if (!(leaf.Marks & kDamagedRecord)) return nullptr;
  if (leaf.PackedSize < 0 || static_cast<uint32_t>(leaf.PackedSize) > leaf.StoredSize)
    return "its packed size exceeds its stored size";
  return "its data lies beyond the end of the file";
}

void TGrf::CreateEmpty(const std::string& file_name, bool private_copy) {
  ResetState();
  file_name_ = file_name;
  std::string empty(64, '\0');
  uLongf packed_size = static_cast<uLongf>(empty.size());
  if (compress2(reinterpret_cast<Bytef*>(empty.data()), &packed_size, reinterpret_cast<const Bytef*>(""), 0,
                9) != Z_OK)
    throw ArchiveError("compression error");
  std::string archive(kMagic, 15);
  archive.append(15, '\0');
  AppendLE32(archive, 0);
  AppendLE32(archive, 0);
  AppendLE32(archive, 7);
  AppendLE32(archive, kVersion200);
  AppendLE32(archive, static_cast<uint32_t>(packed_size));
  AppendLE32(archive, 0);
  archive.append(empty, 0, packed_size);

  // Written beside the target and renamed over it, so no half-written archive ever carries the name.
  const std::string fresh = FreshPathFor(file_name);
  {
    std::unique_ptr<File> out = storage_.Open(fresh, FileMode::kCreate);
    if (!out || !out->WriteAt(0, archive.data(), archive.size()) || !out->Flush())
      throw FileWriteError(fresh);
  }
  if (!storage_.Rename(fresh, file_name)) throw FileWriteError(file_name);
  file_ = storage_.Open(file_name, FileMode::kReadWrite);
  if (!file_) throw ArchiveError("cannot open the new archive " + file_name);
  file_length_ = archive.size();
  version_ = kVersion200;
  dir_packed_size_ = static_cast<uint32_t>(packed_size);
  loaded_ = true;
  // A private copy has nobody to read it before it is complete: its entries may take the empty
  // directory's place, so that they start right after the header.
  space_.Reset({{0, kGrfHeaderSize}, {dir_pos_, private_copy ? dir_pos_ : file_length_}}, file_length_);
  space_known_ = true;
}

int TGrf::CheckExtractable(const TLeaf* leaf) const {
  if (modified_) return kGrfUnsaved;
  if (leaf == nullptr) return kGrfNoEntry;
  if (!(leaf->Flags & GrfFileEntry)) return kGrfNotAFile;
  if (!file_) throw ArchiveError("the archive is not open");
  if (const char* damage = Damage(*leaf))
    throw ArchiveError("entry " + std::string(leaf->Name) + " of " + file_name_ + " is damaged: " + damage);
  return kGrfOk;
}

void TGrf::ReadStored(const TLeaf& leaf, std::string& stored) {
  stored.resize(leaf.StoredSize);
  if (!file_->ReadExactAt(leaf.Offset, stored.data(), stored.size()))
    throw ArchiveError("cannot read entry " + std::string(leaf.Name) + " of " + file_name_);
  if (leaf.Flags & (GrfMixedCrypt | GrfHeaderCrypt)) {
    GrfDecodeData(reinterpret_cast<uint8_t*>(stored.data()), stored.size(), leaf.Flags, leaf.PackedSize);
    stored.resize(static_cast<size_t>(leaf.PackedSize));
  }
}

int TGrf::ExtractData(const TLeaf* leaf, std::string& out) {
  int result = CheckExtractable(leaf);
  if (result != kGrfOk) return result;
  out.clear();
  return ExtractTo(leaf, [&out](std::string_view piece) { out.append(piece); });
}

int TGrf::ExtractTo(const TLeaf* leaf, const std::function<void(std::string_view)>& sink) {
  int result = CheckExtractable(leaf);
  if (result != kGrfOk) return result;
  const uint64_t real_size = static_cast<uint32_t>(leaf->RealSize);
  if (leaf->PackedSize == 0 && real_size == 0) return kGrfOk;  // an empty file, stored as no stream at all
  std::string coded;
  std::optional<InflatingReader> stream;
  if (leaf->Flags & (GrfMixedCrypt | GrfHeaderCrypt)) {
    ReadStored(*leaf, coded);
    stream.emplace(coded);
  } else {
    // The padding after the stream's end is ignored.
    stream.emplace(*file_, leaf->Offset, leaf->StoredSize);
  }
  auto damaged = [&](const std::string& why) {
    return ArchiveError("entry " + std::string(leaf->Name) + " of " + file_name_ + " is damaged: " + why);
  };
  constexpr size_t kPiece = size_t{1} << 20;
  std::unique_ptr<char[]> piece =
      std::make_unique_for_overwrite<char[]>(static_cast<size_t>(std::min<uint64_t>(real_size + 1, kPiece)));
  // One byte more than the record allows is asked for, so a longer stream is found without inflating it.
  for (;;) {
    const uint64_t room = std::min<uint64_t>(real_size - stream->Produced() + 1, kPiece);
    size_t got;
    try {
      got = stream->Read(piece.get(), static_cast<size_t>(room));
    } catch (const ArchiveError& error) {
      throw damaged(error.what());
    }
    if (stream->Produced() > real_size)
      throw damaged("it inflates to more than its real size of " + std::to_string(real_size) + " bytes");
    if (got == 0) break;
    sink(std::string_view(piece.get(), got));
  }
  if (stream->Produced() != real_size)
    throw damaged("it inflates to " + std::to_string(stream->Produced()) + " bytes, not its real size of " +
                  std::to_string(real_size));
  return kGrfOk;
}

int TGrf::ExtractPacked(const TLeaf* leaf, std::string& out) {
  int result = CheckExtractable(leaf);
  if (result != kGrfOk) return result;
  ReadStored(*leaf, out);
  return kGrfOk;
}

void TGrf::RequireWritable() const {
  if (!file_ || !loaded_) throw ArchiveError("the archive is not open");
  if (version_ != kVersion200)
    throw ArchiveError(file_name_ + ": only version 0x200 archives can be changed");
}

void TGrf::Write(uint64_t offset, std::string_view bytes) {
  Guarded([&] {
    if (!file_->WriteAt(offset, bytes.data(), bytes.size())) throw FileWriteError(file_name_);
  });
  file_length_ = std::max(file_length_, offset + bytes.size());
}

void TGrf::WriteEntry(uint64_t offset, std::string_view packed, uint32_t stored_size) {
  const bool large = stored_size >= kPendingLimit;
  if (large || offset != pending_at_ + pending_.size()) WritePending();
  if (large) {
    Write(offset, packed);
    Write(offset + packed.size(), std::string(stored_size - packed.size(), '\0'));
    StartWriteBackOf(offset, stored_size);
    return;
  }
  if (pending_.empty()) pending_at_ = offset;
  pending_.append(packed);
  pending_.append(stored_size - packed.size(), '\0');
  file_length_ = std::max(file_length_, pending_at_ + pending_.size());
  if (pending_.size() >= kPendingLimit) WritePending();
}

void TGrf::CopyEntry(uint64_t offset, File& source, uint64_t source_offset, uint32_t size,
                     uint32_t stored_size) {
  WritePending();
  Guarded([&] {
    if (!file_->CopyAt(offset, source, source_offset, size)) throw FileWriteError(file_name_);
  });
  file_length_ = std::max(file_length_, offset + size);
  Write(offset + size, std::string(stored_size - size, '\0'));
  StartWriteBackOf(offset, stored_size);
}

void TGrf::WritePending() {
  if (pending_.empty()) return;
  Write(pending_at_, pending_);
  StartWriteBackOf(pending_at_, pending_.size());
  pending_.clear();
}

void TGrf::StartWriteBackOf(uint64_t offset, uint64_t size) {
  unsent_from_ = std::min(unsent_from_, offset);
  unsent_to_ = std::max(unsent_to_, offset + size);
  unsent_bytes_ += size;
  if (unsent_bytes_ < kWriteBackAmount) return;
  // A large merge sends its entries to the disk as it goes, instead of leaving all of them to the flush
  // that commits it: the disk works while the merge does. Writing out early never harms: what it makes
  // durable is unused until the commit.
  file_->StartWriteBack(unsent_from_, unsent_to_ - unsent_from_);
  unsent_from_ = UINT64_MAX;
  unsent_to_ = unsent_bytes_ = 0;
}

void TGrf::Guarded(const std::function<void()>& change) {
  try {
    change();
  } catch (const FileWriteError& error) {
    failure_ = error;
    throw;
  }
}

void TGrf::Place(std::string_view name, size_t packed_size, int32_t real_size,
                 const std::function<void(uint64_t, uint32_t)>& write) {
  RequireWritable();
  KnowSpace();
  if (name.size() > kMaxNameLength || name.find('\0') != std::string_view::npos)
    throw ArchiveError("entry name too long or with a zero byte: " + std::string(name.substr(0, 64)));
  if (packed_size > INT32_MAX - 8) throw ArchiveError("entry too large: " + std::string(name));
  const uint32_t stored_size = StoredSizeFor(packed_size);
  TLeaf* leaf = leaves_.Find(name);
  // Only a slot this change wrote may be written again: the committed state points at every other one.
  const bool in_place =
      leaf != nullptr && (leaf->Marks & kWrittenSinceCommit) && leaf->StoredSize >= stored_size;
  uint64_t position = in_place ? leaf->Offset : space_.Allocate(stored_size);
  // Positions are stored relative and 32 bits wide.
  if (!in_place && position + stored_size - kGrfHeaderSize > UINT32_MAX) {
    space_.Free(position, stored_size);
    throw ArchiveError(file_name_ + " would grow beyond 4 GiB");
  }
  if (leaf == nullptr)
    leaf = leaves_.Add(name);
  else if (!in_place)
    ReleaseSlotOf(*leaf);
  leaf->Marks = kWrittenSinceCommit;
  leaf->Offset = position;
  leaf->PackedSize = static_cast<int32_t>(packed_size);
  leaf->StoredSize = stored_size;
  leaf->RealSize = real_size;
  leaf->Flags = GrfFileEntry;
  write(position, stored_size);
  modified_ = true;
}

void TGrf::ReleaseSlotOf(const TLeaf& leaf) {
  // Bytes another record shares, or that a damaged record only claims, stay as they are.
  if (!(leaf.Flags & GrfFileEntry) || (leaf.Marks & (kSharedData | kDamagedRecord))) return;
  if (leaf.Marks & kWrittenSinceCommit)
    space_.Free(leaf.Offset, leaf.StoredSize);
  else
    space_.ReleaseAtCommit(leaf.Offset, leaf.StoredSize);
}

int TGrf::AddPacked(std::string_view name, std::string_view packed, int32_t real_size) {
  Place(name, packed.size(), real_size,
        [&](uint64_t position, uint32_t stored_size) { WriteEntry(position, packed, stored_size); });
  return kGrfOk;
}

int TGrf::AddEntryOf(TGrf& source, const TLeaf* leaf, std::string& buffer) {
  int result = source.CheckExtractable(leaf);
  if (result != kGrfOk) return result;
  // Small entries are gathered into one write with their neighbours instead; coded ones need decoding.
  constexpr uint32_t kFileToFileFrom = 64 * 1024;
  if ((leaf->Flags & (GrfMixedCrypt | GrfHeaderCrypt)) || leaf->StoredSize < kFileToFileFrom) {
    source.ReadStored(*leaf, buffer);
    return AddPacked(leaf->Name, buffer, leaf->RealSize);
  }
  if (leaf->Offset + leaf->StoredSize > source.file_length_)
    throw ArchiveError("cannot read entry " + std::string(leaf->Name) + " of " + source.file_name_);
  Place(leaf->Name, leaf->StoredSize, leaf->RealSize, [&](uint64_t position, uint32_t stored_size) {
    CopyEntry(position, *source.file_, leaf->Offset, leaf->StoredSize, stored_size);
  });
  return kGrfOk;
}

int TGrf::AddData(std::string_view name, std::string_view data) {
  if (data.size() > INT32_MAX) throw ArchiveError("entry too large: " + std::string(name));
  return AddPacked(name, DeflateZlib(data), static_cast<int32_t>(data.size()));
}

int TGrf::DeleteEntry(std::string_view name) {
  TLeaf* leaf = leaves_.Find(name);
  if (leaf == nullptr) return kGrfNameAbsent;
  KnowSpace();
  ReleaseSlotOf(*leaf);
  leaves_.Remove(leaf);
  modified_ = true;
  return kGrfOk;
}

// Nothing the committed state points at was overwritten by the change: its entries and the new directory
// went where the committed state has nothing. Once they are on the disk, one write of the header, within
// its first sector, commits them; only then does what the change released become free space.
int TGrf::Save() {
  // After a failed write the in-memory directory may describe bytes that never reached the file: the file
  // holds the last committed state, and only a new Open reads it.
  if (failure_) throw *failure_;
  if (!modified_) return kGrfNothingToSave;
  RequireWritable();
  KnowSpace();
  WritePending();
  // The entries' data goes to the disk while the directory is built and compressed, so the flushes that
  // commit have little left to write. A flush never harms: what it makes durable is unused until the commit.
  std::future<std::string> entries_flushed =
      std::async(std::launch::async, [this] { return file_->Flush() ? std::string() : LastFileError(); });
  // One walk over the leaves, which lie all over memory, gives the records. Each full piece of records is
  // deflated on another core while the walk goes on.
  ZlibPieceDeflater body(kDirectoryPiece);
  int32_t unreported = 0;
  for (TLeaf* leaf : leaves_) {
    // Once this save commits, the slot belongs to the committed state. Should the save fail instead, the
    // slot is only kept from being written again in place: a conservative mistake, never a harmful one.
    leaf->Marks &= ~kWrittenSinceCommit;
    unsigned char record[kMaxNameLength + kMinRecordV200];
    std::memcpy(record, leaf->Name.data(), leaf->Name.size());
    unsigned char* fields = record + leaf->Name.size();
    fields[0] = 0;
    StoreLE32(fields + 1, static_cast<uint32_t>(leaf->PackedSize));
    StoreLE32(fields + 5, leaf->StoredSize);
    StoreLE32(fields + 9, static_cast<uint32_t>(leaf->RealSize));
    fields[13] = leaf->Flags;
    StoreLE32(fields + 14, static_cast<uint32_t>(leaf->Offset - kGrfHeaderSize));
    body.Append(std::string_view(reinterpret_cast<const char*>(record), leaf->Name.size() + kMinRecordV200));
    if (++unreported == kRecordsPerProgressStep) ReportRecords(unreported);
  }
  ReportRecords(unreported);
  const uint64_t body_size = body.Size();
  if (body_size > UINT32_MAX) throw ArchiveError(file_name_ + ": directory too large");
  std::string packed = body.Finish();
  Guarded([&] {
    const std::string flush_error = entries_flushed.get();
    if (!flush_error.empty()) throw FileWriteError(file_name_, flush_error);
  });
  const uint64_t directory_size = 8 + packed.size();
  const uint64_t directory_at = space_.Allocate(directory_size);
  if (directory_at - kGrfHeaderSize > UINT32_MAX) throw ArchiveError(file_name_ + " would grow beyond 4 GiB");
  std::string directory;
  AppendLE32(directory, static_cast<uint32_t>(packed.size()));
  AppendLE32(directory, static_cast<uint32_t>(body_size));
  directory += packed;
  Write(directory_at, directory);
  Guarded([&] {
    if (!file_->Flush()) throw FileWriteError(file_name_);
  });

  std::string fields;
  AppendLE32(fields, static_cast<uint32_t>(directory_at - kGrfHeaderSize));
  AppendLE32(fields, 0);
  AppendLE32(fields, static_cast<uint32_t>(FileCount()) + 7);
  Write(30, fields);
  Guarded([&] {
    if (!file_->Flush()) throw FileWriteError(file_name_);
  });

  space_.ReleaseAtCommit(dir_pos_, 8 + uint64_t{dir_packed_size_});
  dir_pos_ = directory_at;
  dir_packed_size_ = static_cast<uint32_t>(packed.size());
  dir_real_size_ = static_cast<uint32_t>(body_size);
  seed_ = 0;
  header_count_ = directory_records_ = FileCount();
  modified_ = false;
  // Free space at the end goes; a cut that does not reach the disk leaves only unused bytes.
  const uint64_t used_end = space_.Commit();
  if (used_end < file_length_) {
    Guarded([&] {
      if (!file_->Truncate(used_end)) throw FileWriteError(file_name_);
    });
    file_length_ = used_end;
  }
  return kGrfOk;
}

void TGrf::ReportRecords(int32_t& records) {
  if (progress_step_ && records > 0) progress_step_(records);
  records = 0;
}

uint8_t TGrf::Fragmentation() const {
  uint64_t used = uint64_t{dir_packed_size_} + kGrfHeaderSize + 8;
  for (const TLeaf* leaf : leaves_)
    if (!Damage(*leaf)) used += leaf->StoredSize;
  if (file_length_ <= used) return 0;
  return static_cast<uint8_t>(100 - static_cast<int>(100.0 * static_cast<double>(used) / file_length_));
}

}  // namespace vorn
