#include "archives/GrfDefragment.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "archives/ArchiveError.h"
#include "archives/GrfCipher.h"
#include "archives/ZlibCodec.h"

namespace vorn {
namespace {

// Entries are copied in batches. Inflating every stream to check it is the costly part of defragmenting,
// so while one batch is checked on every core (at least two threads), this thread reads the next batch,
// writes the one before and then joins the checking.
constexpr size_t kBatchEntries = 1024;
constexpr size_t kBatchBytes = 16 << 20;

struct PendingEntry {
  const TLeaf* leaf = nullptr;
  std::string packed;
  int64_t real_size = -1;  // what the stream inflates to; -1 leaves the entry out
};

struct Batch {
  std::vector<PendingEntry> entries;
  size_t count = 0;
  size_t bytes = 0;
  std::atomic<size_t> next_to_check{0};

  bool Full() const { return count == kBatchEntries || bytes >= kBatchBytes; }
  // Checks entries that no other thread has taken until none is left.
  void Check() {
    for (size_t i; (i = next_to_check++) < count;) {
      PendingEntry& entry = entries[i];
      // An empty file may be stored without a stream.
      const bool empty = entry.packed.empty() && entry.leaf->RealSize == 0;
      entry.real_size = empty ? 0 : InflatedLength(entry.packed, entry.leaf->RealSize);
    }
  }
  void Clear() {
    // Each slot keeps only a small buffer, so a batch never holds more than its byte limit for long.
    for (size_t i = 0; i < count; ++i)
      if (entries[i].packed.capacity() > kBatchBytes / kBatchEntries) std::string().swap(entries[i].packed);
    count = bytes = 0;
    next_to_check = 0;
  }
};

std::string FolderOf(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string CopyPathFor(const std::string& path) {
  return FolderOf(path) + "tmp_defrag.dat";
}

}  // namespace

void RemoveDefragmentCopy(const std::string& path, Storage& storage) {
  storage.Remove(TGrf::FreshPathFor(CopyPathFor(path)));
  storage.Remove(CopyPathFor(path));
  storage.Remove(GrfJournal::PathFor(CopyPathFor(path)));
}

int DefragmentGrf(std::unique_ptr<TGrf>& target, const std::string& path,
                  const std::function<void()>& entry_copied, std::vector<LeftOutEntry>* left_out) {
  if (target->Modified()) return kGrfUnsaved;
  Storage& storage = target->Files();
  const std::string copy_path = CopyPathFor(path);
  RemoveDefragmentCopy(path, storage);
  std::vector<LeftOutEntry> left;
  try {
    TGrf copy(true, storage);
    copy.CreateEmpty(copy_path, true);
    Batch batches[3];
    Batch* reading = &batches[0];
    Batch* checking = &batches[1];
    Batch* writing = &batches[2];
    auto leaf = target->Leaves().begin();
    auto read = [&](Batch& batch) {
      for (; leaf != target->Leaves().end() && !batch.Full(); ++leaf) {
        if (batch.count == batch.entries.size()) batch.entries.emplace_back();
        PendingEntry& entry = batch.entries[batch.count];
        if (!((*leaf)->Flags & GrfFileEntry)) continue;
        if (const char* damage = target->Damage(**leaf)) {
          left.push_back({std::string((*leaf)->Name), damage});
          continue;
        }
        if (target->ExtractPacked(*leaf, entry.packed) != kGrfOk) continue;
        entry.packed.resize(
            static_cast<size_t>((*leaf)->PackedSize));  // uncoded entries come with their padding
        entry.leaf = *leaf;
        batch.bytes += entry.packed.size();
        ++batch.count;
      }
    };
    auto write = [&](Batch& batch) {
      for (size_t i = 0; i < batch.count; ++i) {
        const PendingEntry& entry = batch.entries[i];
        if (entry.real_size < 0) {
          left.push_back({std::string(entry.leaf->Name), "its stream does not inflate"});
          continue;
        }
        copy.AddPacked(entry.leaf->Name, entry.packed, static_cast<int32_t>(entry.real_size));
        if (entry_copied) entry_copied();
      }
      batch.Clear();
    };
    read(*checking);
    while (checking->count > 0) {
      std::vector<std::future<void>> helpers;
      for (unsigned i = 1; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        helpers.push_back(std::async(std::launch::async, [checking] { checking->Check(); }));
      write(*writing);
      read(*reading);
      checking->Check();
      for (std::future<void>& helper : helpers) helper.get();
      std::swap(writing, checking);
      std::swap(checking, reading);
    }
    write(*writing);
    copy.Save();
  } catch (...) {
    // A copy cut short (a failed write, or the caller stopping it from `entry_copied`) is dropped; the
    // original was never touched.
    storage.Remove(copy_path);
    storage.Remove(GrfJournal::PathFor(copy_path));
    throw;
  }
  if (left_out) *left_out = std::move(left);
  target.reset();  // the file must be closed to be replaced
  bool replaced = storage.Rename(copy_path, path);
  const FileWriteError not_replaced(path);
  target = std::make_unique<TGrf>(true, storage);
  int result = target->Open(path);
  if (!replaced) throw not_replaced;
  return result;
}

}  // namespace vorn
