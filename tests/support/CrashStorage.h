// A disk whose cache a power cut loses, for tests, as SQLite's crash-test file system and LevelDB's
// fault-injection environment model one. Every operation goes to the real files; beside them the storage
// keeps what each file held at its last flush and what each folder held at its last sync. The disk a power
// cut leaves at any moment is then that durable state, plus some of the writes since each file's last flush
// (none, all, some out of order, or all with the last one torn at a sector boundary), with every creation,
// rename and removal in a folder not synced since undone. A folder the storage created is there only while
// its own creation is durable in its parent.
//
// The storage takes the images of such disks just before each flush and each folder sync (its sync
// points), and before each write if asked, so that one run yields the disks of a power cut at every one
// of them; Restore() puts an image back in place of the files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Storage.h"
#include "support/ForwardingFile.h"

namespace vorn {

class CrashStorage : public Storage {
 public:
  static constexpr uint64_t kSector = 512;

  // Which of the writes and truncations since a file's last flush survive.
  enum class Tear {
    kNothing,
    kEverything,
    kEveryOther,   // the second, the fourth, ...: a disk may write them out in any order
    kLastOnly,     // likewise
    kTornInOrder,  // all in order, the last one only up to its first sector boundary
  };
  static constexpr Tear kTears[] = {Tear::kNothing, Tear::kEverything, Tear::kEveryOther, Tear::kLastOnly,
                                    Tear::kTornInOrder};

  // The files a power cut leaves (full paths), and the folders.
  struct Image {
    std::string moment;  // the operation it was taken before, or "end", and what survived
    Tear tear;
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
  };

  // Takes the images of a cut before every sync point while set, of every kind of Tear.
  bool record = true;
  // And before every write and truncation too.
  bool before_writes = false;
  std::vector<Image> images;

  // The disk a power cut now leaves.
  Image Cut(Tear tear, const std::string& moment = "end") const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CutLocked(tear, moment);
  }

  // Puts `image` in place of everything in the storage's roots (the folders that existed before it first
  // looked into them), whatever was done there since.
  void Restore(const Image& image) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [path, folder] : folders_) {
      if (!folder.root) continue;
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    }
    for (const std::string& folder : image.folders) std::filesystem::create_directories(folder);
    for (const auto& [path, bytes] : image.files) {
      std::unique_ptr<File> file = File::Open(path, FileMode::kCreate);
      if (file) file->WriteAt(0, bytes.data(), bytes.size());
    }
  }

  std::unique_ptr<File> Open(const std::string& path, FileMode mode, std::string* error) override {
    auto [folder, name] = Split(path);
    LoadFolders({folder});
    std::unique_ptr<File> file = Storage::Open(path, mode, error);
    if (!file) return file;
    std::lock_guard<std::mutex> lock(mutex_);
    Folder& entries = Load(folder);
    std::shared_ptr<Node>& node = entries.current[name];
    if (mode == FileMode::kCreate || !node) {
      // A new file (the open removed whatever had the name), or one written by someone else.
      auto fresh = std::make_shared<Node>();
      if (mode != FileMode::kCreate) file->ReadAll(fresh->durable);
      node = fresh;
    }
    return std::make_unique<CachedFile>(std::move(file), node, *this, folder + "/" + name);
  }
  bool Remove(const std::string& path) override {
    auto [folder, name] = Split(path);
    LoadFolders({folder});
    if (!Storage::Remove(path)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Load(folder).current.erase(name);
    return true;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    if (!RenameLazily(from, to)) return false;
    // The system's rename is on the disk when it returns: the folder of `to` is synced.
    std::lock_guard<std::mutex> lock(mutex_);
    SyncPoint("rename to " + to);
    Sync(Split(to).first);
    return true;
  }
  bool RenameLazily(const std::string& from, const std::string& to) override {
    auto [from_folder, from_name] = Split(from);
    auto [to_folder, to_name] = Split(to);
    LoadFolders({from_folder, to_folder});
    if (!Storage::RenameLazily(from, to)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Folder& source = Load(from_folder);
    std::shared_ptr<Node> node = source.current[from_name];
    source.current.erase(from_name);
    Load(to_folder).current[to_name] = node ? node : std::make_shared<Node>();
    return true;
  }
  bool SyncDirectoryOf(const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Load(Split(path).first);
      SyncPoint("sync of the folder of " + path);
    }
    if (!Storage::SyncDirectoryOf(path)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Sync(Split(path).first);
    return true;
  }
  bool CreateDirectories(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string full = Normal(path);
    // Each missing level becomes an entry of its parent, durable once the parent is synced.
    std::vector<std::string> missing;
    for (std::filesystem::path level = full; !level.empty() && level != level.parent_path();
         level = level.parent_path()) {
      if (std::filesystem::is_directory(level)) break;
      missing.push_back(level.string());
    }
    if (!missing.empty()) Load(Split(missing.back()).first);
    if (!Storage::CreateDirectories(path)) return false;
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
      auto [parent, name] = Split(*level);
      auto node = std::make_shared<Node>();
      node->folder = true;
      Load(parent).current[name] = node;
      folders_[*level].loaded = true;  // new and empty
    }
    return true;
  }

 private:
  // What a file or a folder entry holds.
  struct Node {
    bool folder = false;
    std::string durable;  // the bytes at the last flush
    struct Change {
      uint64_t offset;
      std::string bytes;
      bool truncation;
    };
    std::vector<Change> pending;  // writes and truncations since
  };
  struct Folder {
    bool loaded = false;
    bool root = false;  // existed before this storage first looked: durable as it is
    std::map<std::string, std::shared_ptr<Node>> current, durable;
  };

  class CachedFile : public ForwardingFile {
   public:
    CachedFile(std::unique_ptr<File> file, std::shared_ptr<Node> node, CrashStorage& storage,
               std::string path)
        : ForwardingFile(std::move(file)),
          node_(std::move(node)),
          storage_(storage),
          path_(std::move(path)) {}
    bool WriteAt(uint64_t offset, const void* data, size_t size) override {
      BeforeWrite("write of " + path_);
      if (!ForwardingFile::WriteAt(offset, data, size)) return false;
      std::lock_guard<std::mutex> lock(storage_.mutex_);
      node_->pending.push_back({offset, std::string(static_cast<const char*>(data), size), false});
      return true;
    }
    bool Truncate(uint64_t size) override {
      BeforeWrite("truncation of " + path_);
      if (!ForwardingFile::Truncate(size)) return false;
      std::lock_guard<std::mutex> lock(storage_.mutex_);
      node_->pending.push_back({size, {}, true});
      return true;
    }
    bool Flush() override {
      {
        std::lock_guard<std::mutex> lock(storage_.mutex_);
        storage_.SyncPoint("flush of " + path_);
      }
      if (!ForwardingFile::Flush()) return false;
      std::lock_guard<std::mutex> lock(storage_.mutex_);
      for (const Node::Change& change : node_->pending) Apply(node_->durable, change);
      node_->pending.clear();
      return true;
    }

   private:
    void BeforeWrite(const std::string& what) {
      std::lock_guard<std::mutex> lock(storage_.mutex_);
      if (storage_.before_writes) storage_.TakeImages(what);
    }

    std::shared_ptr<Node> node_;
    CrashStorage& storage_;
    std::string path_;
  };

  static void Apply(std::string& bytes, const Node::Change& change) {
    const size_t at = static_cast<size_t>(change.offset);
    if (change.truncation) {
      bytes.resize(at);
      return;
    }
    if (bytes.size() < at + change.bytes.size()) bytes.resize(at + change.bytes.size());
    bytes.replace(at, change.bytes.size(), change.bytes);
  }

  static std::string Normal(const std::string& path) {
    return std::filesystem::absolute(std::filesystem::path(NativePath(path)).lexically_normal())
        .lexically_normal()
        .string();
  }
  static std::pair<std::string, std::string> Split(const std::string& path) {
    std::filesystem::path full = Normal(path);
    return {full.parent_path().string(), full.filename().string()};
  }

  void LoadFolders(std::initializer_list<std::string> folders) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& folder : folders) Load(folder);
  }

  // The folder's entries, read from the disk the first time: what was there before is durable.
  Folder& Load(const std::string& path) {
    Folder& folder = folders_[path];
    if (folder.loaded) return folder;
    folder.loaded = folder.root = true;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
      auto node = std::make_shared<Node>();
      node->folder = entry.is_directory();
      if (!node->folder) {
        std::unique_ptr<File> file = File::Open(entry.path().string(), FileMode::kRead);
        if (file) file->ReadAll(node->durable);
      }
      folder.current[entry.path().filename().string()] = node;
    }
    folder.durable = folder.current;
    return folder;
  }

  void Sync(const std::string& folder) {
    Folder& entries = Load(folder);
    entries.durable = entries.current;
  }

  void SyncPoint(const std::string& what) {
    ++sync_points_;
    TakeImages(what + " (sync point " + std::to_string(sync_points_) + ")");
  }

  void TakeImages(const std::string& what) {
    if (!record) return;
    for (Tear tear : kTears) images.push_back(CutLocked(tear, "before " + what));
  }

  Image CutLocked(Tear tear, const std::string& moment) const {
    static const char* const kSurvivors[] = {"nothing unflushed survives", "every unflushed write survives",
                                             "every other unflushed write survives",
                                             "only the last unflushed write survives",
                                             "unflushed writes survive in order, the last one torn"};
    Image image;
    image.moment = moment + ", " + kSurvivors[static_cast<int>(tear)];
    image.tear = tear;
    for (const auto& [path, folder] : folders_)
      if (folder.root) Collect(path, folder, tear, image);
    return image;
  }

  void Collect(const std::string& path, const Folder& folder, Tear tear, Image& image) const {
    for (const auto& [name, node] : folder.durable) {
      const std::string full = path + "/" + name;
      if (node->folder) {
        image.folders.insert(full);
        auto inner = folders_.find(full);
        if (inner != folders_.end() && !inner->second.root) Collect(full, inner->second, tear, image);
        continue;
      }
      std::string bytes = node->durable;
      const std::vector<Node::Change>& pending = node->pending;
      for (size_t i = 0; i < pending.size(); ++i) {
        const bool last = i + 1 == pending.size();
        if (tear == Tear::kNothing || (tear == Tear::kEveryOther && i % 2 == 0) ||
            (tear == Tear::kLastOnly && !last))
          continue;
        Node::Change change = pending[i];
        if (tear == Tear::kTornInOrder && last && !change.truncation) {
          const uint64_t boundary = (change.offset / kSector + 1) * kSector;
          change.bytes.resize(
              static_cast<size_t>(std::min<uint64_t>(change.bytes.size(), boundary - change.offset)));
        }
        Apply(bytes, change);
      }
      image.files[full] = std::move(bytes);
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, Folder> folders_;
  int sync_points_ = 0;
};

}  // namespace vorn
