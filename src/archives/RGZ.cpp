/*
 * Unpacks a gzip bundle in two passes: the whole member is first inflated into a temporary file,
 * then its records are read from there in order. WithRecords drives both passes and removes the
 * temporary file; Extract and List differ in what they do with the records. Since zlib has checked
 * the whole member before the first record is read, a damaged bundle writes none of its files.
 * Each record has to be read or skipped to its last byte, as the next one starts right behind it.
 */
#include "archives/RGZ.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archives/ArchiveBytes.h"
#include "archives/ArchiveError.h"
#include "archives/PathGuard.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Storage.h"

namespace vorn {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kGzipOnlyWindowBits = 15 + 16;

std::unique_ptr<File> OpenOrRaise(Storage& storage, const std::string& path, FileMode mode) {
  std::string error;
  std::unique_ptr<File> file = storage.Open(path, mode, &error);
  // Only a file to be created counts as a write failure; a bundle that cannot be opened is an
  // archive error.
  if (!file && mode == FileMode::kCreate) throw FileWriteError(path, error);
  if (!file) throw ArchiveError("cannot open " + path + ": " + error);
  return file;
}

// Stops the unpacked records at the bounds: past the largest size, or so near the end of the disk that the
// files still to be written from them would not fit.
class UnpackBudget {
 public:
  UnpackBudget(const std::string& out_path, const TRgzBounds& bounds) : out_path_(out_path), bounds_(bounds) {
    size_t folder_end = out_path.find_last_of("\\/");
    // The separator is kept, so a file in a drive's root gives "C:\" and not "C:", which means the
    // current folder of that drive.
    folder_ = folder_end == std::string::npos ? "." : out_path.substr(0, folder_end + 1);
  }

  // Called before `size` more bytes are written.
  void Take(uint64_t size) {
    written_ += size;
    if (written_ > bounds_.max_unpacked)
      throw FileWriteError(out_path_, "the bundle unpacks to more than " +
                                          std::to_string(bounds_.max_unpacked >> 20) + " MiB");
    // The first call gets past this, since next_check_ starts at 0. With 64 MiB to keep free the
    // step is 16 MiB; the + 1 keeps it above zero when keep_free is 0.
    if (written_ < next_check_) return;
    // The free space is asked for now and then, never so seldom that the bytes between two questions
    // could fill what is kept free.
    next_check_ = written_ + std::min<uint64_t>(bounds_.keep_free / 4 + 1, kCheckEvery);
    const std::optional<uint64_t> free = FreeDiskSpace(folder_);
    // The unpacked bytes count a second time for the files copied from them: after 100 MiB, 164
    // MiB must still be free by default. An unknown free space stops nothing.
    if (free && *free < bounds_.keep_free + written_)
      throw FileWriteError(out_path_, "not enough free disk space");
  }

 private:
  static constexpr uint64_t kCheckEvery = uint64_t{16} << 20;
  const std::string& out_path_;
  const TRgzBounds& bounds_;
  std::string folder_;
  uint64_t written_ = 0, next_check_ = 0;
};

// Inflates the single gzip member of `in` into `out` (at `out_path`) within `bounds`; zlib checks the
// header, the CRC-32 and the length.
void InflateGzip(File& in, File& out, const std::string& out_path, const TRgzBounds& bounds) {
  z_stream stream = {};
  if (inflateInit2(&stream, kGzipOnlyWindowBits) != Z_OK)
    throw ArchiveError("decompression error: out of memory");
  UnpackBudget budget(out_path, bounds);
  std::vector<unsigned char> input(kChunk), output(kChunk);
  int status = Z_OK;
  bool input_ended = false;
  try {
    while (status == Z_OK) {
      if (stream.avail_in == 0 && !input_ended) {
        int64_t n = in.Read(input.data(), input.size());
        if (n < 0) throw ArchiveError("read error in the RGZ file");
        input_ended = n == 0;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(n);
      }
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR && !input_ended) status = Z_OK;  // needs the next slice of input
      // Once the input has ended, a buffer error means the member is cut off; it leaves the loop
      // here and is raised after inflateEnd.
      if (status != Z_OK && status != Z_STREAM_END) break;
      const size_t produced = output.size() - stream.avail_out;
      budget.Take(produced);
      if (!out.Write(output.data(), produced)) throw FileWriteError(out_path);
    }
  } catch (...) {
    // The zlib state has no destructor and would leak when a read, the budget or a write throws.
    inflateEnd(&stream);
    throw;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw ArchiveError("decompression error: damaged or incomplete gzip data");
}

// Sequential reads from the unpacked records, whose total length is known up front.
class RecordReader {
 public:
  explicit RecordReader(File& file) : file_(file), size_(std::max<int64_t>(file.Size(), 0)) { file_.Seek(0); }

  uint64_t Remaining() const { return size_ - file_.Position(); }

  std::string Read(size_t count) {
    if (count > Remaining()) throw ArchiveError("read error: RGZ record cut off");
    std::string bytes(count, '\0');
    if (!file_.ReadExact(bytes.data(), count)) throw ArchiveError("read error in the unpacking file");
    return bytes;
  }

  // Name field of "d" and "f" records: length L, L - 1 name bytes, a terminating zero.
  std::string Name() {
    // The length counts the zero: "ab" is stored as 3, 'a', 'b', 0, so even an empty name has
    // length 1 and 0 is invalid.
    std::string length = Read(1);
    auto size = static_cast<uint8_t>(length[0]);
    if (size == 0) throw ArchiveError("RGZ record with an invalid name length");
    std::string name = Read(size);
    if (name.back() != '\0') throw ArchiveError("RGZ record name without terminator");
    name.pop_back();
    return name;
  }

  // The count is not checked here; callers compare it with Remaining first.
  void Skip(uint64_t count) { file_.Seek(file_.Position() + count); }

  void CopyTo(File& out, const std::string& out_path, uint64_t count) {
    std::vector<char> buffer(kChunk);
    while (count > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
      if (!file_.ReadExact(buffer.data(), n)) throw ArchiveError("read error in the unpacking file");
      if (!out.Write(buffer.data(), n)) throw FileWriteError(out_path);
      count -= n;
    }
  }

 private:
  File& file_;
  uint64_t size_;
};

void WriteFileRecord(RecordReader& records, const std::string& client_dir,
                     const std::vector<std::string>& kept, Storage& storage,
                     std::vector<std::string>& written) {
  std::string name = records.Name();
  uint32_t size = LoadLE32(reinterpret_cast<const unsigned char*>(records.Read(4).data()));
  // Checked before the target is opened, so a cut-off record leaves an existing file as it was.
  if (size > records.Remaining()) throw ArchiveError("read error: RGZ file record cut off: " + name);
  std::optional<std::string> path = PatchEntryPath(client_dir, name, kept);
  if (!path) {
    // A refused name is no error; its content is passed over so that the reader stands at the next
    // record.
    records.Skip(size);
    return;
  }
  size_t folder_end = path->find_last_of("\\/");
  if (folder_end != std::string::npos && folder_end > 0 &&
      !storage.CreateDirectories(path->substr(0, folder_end)))
    throw FileWriteError(path->substr(0, folder_end));
  std::string error;
  std::unique_ptr<File> out = storage.Open(*path, FileMode::kCreate, &error);
  if (!out) throw FileWriteError(*path, error);
  records.CopyTo(*out, *path, size);
  out->StartWriteBack(0, size);
  // Added only once the whole content is copied, so a file whose copy failed is not listed.
  written.push_back(*path);
}

void UnpackRecords(File& unpacked, const std::string& client_dir, const std::vector<std::string>& kept,
                   Storage& storage, std::vector<std::string>& written) {
  RecordReader records(unpacked);
  while (records.Remaining() > 0) {
    char type = records.Read(1)[0];
    if (type == 'e') return;
    // Read only to get past the name: folders come into being when a file needs them, so an empty
    // one is not created.
    if (type == 'd') records.Name();
    if (type == 'f') WriteFileRecord(records, client_dir, kept, storage, written);
  }
}

// Walks the records as UnpackRecords does, but skips the contents and applies no name check, so it
// also lists files Extract would pass over.
std::vector<TRgzRecord> ListRecords(File& unpacked) {
  std::vector<TRgzRecord> listed;
  RecordReader records(unpacked);
  while (records.Remaining() > 0) {
    char type = records.Read(1)[0];
    if (type == 'e') break;
    if (type == 'd') listed.push_back({'d', records.Name(), 0});
    if (type != 'f') continue;
    std::string name = records.Name();
    uint32_t size = LoadLE32(reinterpret_cast<const unsigned char*>(records.Read(4).data()));
    if (size > records.Remaining()) throw ArchiveError("read error: RGZ file record cut off: " + name);
    records.Skip(size);
    listed.push_back({'f', std::move(name), size});
  }
  return listed;
}

// Inflates the bundle at `path` into `temp_path`, hands the records to `use` and removes the temporary file
// whatever happens.
void WithRecords(Storage& storage, const std::string& path, const std::string& temp_path, FileMode mode,
                 const TRgzBounds& bounds, const std::function<void(File& unpacked)>& use) {
  std::unique_ptr<File> bundle = OpenOrRaise(storage, path, mode);
  // Opened after the bundle, so a bundle that cannot be opened leaves no temporary file behind.
  std::unique_ptr<File> unpacked = OpenOrRaise(storage, temp_path, FileMode::kCreate);
  try {
    InflateGzip(*bundle, *unpacked, temp_path, bounds);
    use(*unpacked);
  } catch (...) {
    // Closed before it is removed, as Windows normally refuses to delete an open file.
    unpacked.reset();
    storage.Remove(temp_path);
    throw;
  }
  unpacked.reset();
  storage.Remove(temp_path);
}

}  // namespace

std::vector<std::string> TRGZ::Extract(const std::string& path, const std::string& client_dir,
                                       const std::vector<std::string>& kept, const TRgzBounds& bounds,
                                       Storage& storage) {
  std::vector<std::string> written;
  // "data.rgz" is inflated into "data.rgzlamp" beside it; the bundle itself stays.
  WithRecords(storage, path, path + "lamp", FileMode::kReadWrite, bounds,
              [&](File& unpacked) { UnpackRecords(unpacked, client_dir, kept, storage, written); });
  return written;
}

std::vector<TRgzRecord> TRGZ::List(const std::string& path, const std::string& scratch,
                                   const TRgzBounds& bounds) {
  std::vector<TRgzRecord> records;
  // The bounds hold here too, including the room for files that List never writes.
  WithRecords(Storage::System(), path, scratch, FileMode::kRead, bounds,
              [&](File& unpacked) { records = ListRecords(unpacked); });
  return records;
}

}  // namespace vorn
