#include "archives/GrfDefragment.h"

#include <zlib.h>

#include <future>
#include <vector>

#include "archives/ArchiveError.h"

namespace vorn {
namespace {

// Length of what the zlib stream inflates to, or -1 when it is damaged, incomplete or too long to record.
int64_t InflatedLength(const std::string& packed) {
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) throw ArchiveError("decompression error: out of memory");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  static thread_local unsigned char scratch[256 * 1024];
  int status = Z_OK;
  while (status == Z_OK && stream.total_out <= INT32_MAX) {
    stream.next_out = scratch;
    stream.avail_out = sizeof scratch;
    status = inflate(&stream, Z_NO_FLUSH);
  }
  int64_t length = static_cast<int64_t>(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END && length <= INT32_MAX ? length : -1;
}

// Entries are copied in batches whose streams are checked on two threads, since inflating them is the
// costly part of defragmenting.
constexpr size_t kBatchEntries = 1024;
constexpr size_t kBatchBytes = 16 << 20;

struct PendingEntry {
  const TLeaf* leaf = nullptr;
  std::string packed;
  int64_t real_size = -1;  // what the stream inflates to; -1 leaves the entry out
};

// Checks the first `count` entries of `batch`, splitting the work by bytes between this thread and another.
void CheckStreams(std::vector<PendingEntry>& batch, size_t count) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += batch[i].packed.size();
  size_t split = 0;
  for (size_t first_half = 0; split < count && first_half < total / 2; ++split)
    first_half += batch[split].packed.size();
  auto check = [&batch](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) batch[i].real_size = InflatedLength(batch[i].packed);
  };
  std::future<void> second = std::async(std::launch::async, check, split, count);
  check(0, split);
  second.get();
}

std::string FolderOf(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

}  // namespace

int DefragmentGrf(std::unique_ptr<TGrf>& target, const std::string& path,
                  const std::function<void()>& entry_copied) {
  if (target->Modified) return kGrfUnsaved;
  GrfStorage& storage = target->Storage();
  const std::string copy_path = FolderOf(path) + "tmp_defrag.dat";
  storage.Remove(copy_path);
  storage.Remove(GrfJournal::PathFor(copy_path));
  try {
    TGrf copy(true, storage);
    copy.CreateEmpty(copy_path);
    std::vector<PendingEntry> batch;
    size_t count = 0, bytes = 0;
    auto copy_batch = [&] {
      CheckStreams(batch, count);
      for (size_t i = 0; i < count; ++i) {
        PendingEntry& entry = batch[i];
        if (entry.real_size >= 0) {
          copy.AddPacked(entry.leaf->Name, entry.packed, static_cast<int32_t>(entry.real_size));
          if (entry_copied) entry_copied();
        }
        // Each slot keeps only a small buffer, so the batch never holds more than its byte limit for long.
        if (entry.packed.capacity() > kBatchBytes / kBatchEntries) std::string().swap(entry.packed);
      }
      count = bytes = 0;
    };
    for (const TLeaf* leaf : target->Leaves()) {
      if (count == batch.size()) batch.emplace_back();
      PendingEntry& entry = batch[count];
      if (target->ExtractPacked(leaf, entry.packed) != kGrfOk) continue;
      entry.packed.resize(static_cast<size_t>(leaf->PackedSize));  // uncoded entries come with their padding
      entry.leaf = leaf;
      bytes += entry.packed.size();
      if (++count == kBatchEntries || bytes >= kBatchBytes) copy_batch();
    }
    copy_batch();
    copy.Save();
  } catch (...) {
    // A copy cut short (a failed write, or the caller stopping it from `entry_copied`) is dropped; the
    // original was never touched.
    storage.Remove(copy_path);
    storage.Remove(GrfJournal::PathFor(copy_path));
    throw;
  }
  target.reset();  // the file must be closed to be replaced
  bool replaced = storage.Rename(copy_path, path);
  const FileWriteError not_replaced(path);
  target = std::make_unique<TGrf>(true, storage);
  int result = target->Open(path);
  if (!replaced) throw not_replaced;
  return result;
}

}  // namespace vorn
