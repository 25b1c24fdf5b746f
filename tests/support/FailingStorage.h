// A storage that fails one chosen operation, as LevelDB's fault-injection environment does: the n-th
// operation of one kind (counted from 0 across everything the storage serves) fails without being done, as
// a disk that reports an error would. With no failure chosen it counts the operations of each kind, for a
// sweep that fails each of them in turn.
#pragma once

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/Storage.h"
#include "support/ForwardingFile.h"

namespace vorn {

class FailingStorage : public Storage {
 public:
  enum class Operation {
    kOpen,
    kWrite,
    kTruncate,
    kFlush,
    kRemove,
    kRename,
    kRenameLazily,
    kSyncDirectory,
    kCreateDirectories
  };
  static constexpr Operation kOperations[] = {
      Operation::kOpen,         Operation::kWrite,         Operation::kTruncate,
      Operation::kFlush,        Operation::kRemove,        Operation::kRename,
      Operation::kRenameLazily, Operation::kSyncDirectory, Operation::kCreateDirectories};
  static const char* Name(Operation operation) {
    static const char* const kNames[] = {"open",   "write",         "truncate",    "flush",          "remove",
                                         "rename", "rename lazily", "folder sync", "folder creation"};
    return kNames[static_cast<int>(operation)];
  }

  FailingStorage() = default;
  FailingStorage(Operation operation, int index) : failing_(std::make_pair(operation, index)) {}

  // How many operations of this kind were asked for.
  int Count(Operation operation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto count = counts_.find(operation);
    return count == counts_.end() ? 0 : count->second;
  }
  // The path of the operation that failed; empty while none did.
  std::string Failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  std::unique_ptr<File> Open(const std::string& path, FileMode mode, std::string* error) override {
    if (Fails(Operation::kOpen, path)) {
      if (error) *error = "Input/output error";
      return nullptr;
    }
    std::unique_ptr<File> file = Storage::Open(path, mode, error);
    return file ? std::make_unique<FailingFile>(std::move(file), *this, path) : nullptr;
  }
  bool Remove(const std::string& path) override {
    return !Fails(Operation::kRemove, path) && Storage::Remove(path);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return !Fails(Operation::kRename, to) && Storage::Rename(from, to);
  }
  bool RenameLazily(const std::string& from, const std::string& to) override {
    return !Fails(Operation::kRenameLazily, to) && Storage::RenameLazily(from, to);
  }
  bool SyncDirectoryOf(const std::string& path) override {
    return !Fails(Operation::kSyncDirectory, path) && Storage::SyncDirectoryOf(path);
  }
  bool CreateDirectories(const std::string& path) override {
    return !Fails(Operation::kCreateDirectories, path) && Storage::CreateDirectories(path);
  }

 private:
  class FailingFile : public ForwardingFile {
   public:
    FailingFile(std::unique_ptr<File> file, FailingStorage& storage, std::string path)
        : ForwardingFile(std::move(file)), storage_(storage), path_(std::move(path)) {}
    bool WriteAt(uint64_t offset, const void* data, size_t size) override {
      return !storage_.Fails(Operation::kWrite, path_) && ForwardingFile::WriteAt(offset, data, size);
    }
    bool Truncate(uint64_t size) override {
      return !storage_.Fails(Operation::kTruncate, path_) && ForwardingFile::Truncate(size);
    }
    bool Flush() override { return !storage_.Fails(Operation::kFlush, path_) && ForwardingFile::Flush(); }

   private:
    FailingStorage& storage_;
    std::string path_;
  };

  // Counts the operation; true when it is the one to fail, with the system's reason for it set.
  bool Fails(Operation operation, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = counts_[operation]++;
    if (!failing_ || failing_->first != operation || failing_->second != index) return false;
    failed_ = path;
    errno = EIO;
    return true;
  }

  const std::optional<std::pair<Operation, int>> failing_;
  mutable std::mutex mutex_;
  std::map<Operation, int> counts_;
  std::string failed_;
};

}  // namespace vorn
