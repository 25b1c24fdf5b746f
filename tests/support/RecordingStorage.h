// A storage that records, in order, the writes, truncations and flushes of every file and the renames,
// removals and folder syncs, each as one line naming the files by their last path component
// ("flush tmp0.gpf.part", "rename lazily tmp0.gpf.part tmp0.gpf"), so that a test can prove what reaches
// the disk when without reading the system's writeback.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Storage.h"
#include "support/ForwardingFile.h"

namespace vorn {

class RecordingStorage : public Storage {
 public:
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  std::unique_ptr<File> Open(const std::string& path, FileMode mode, std::string* error) override {
    std::unique_ptr<File> file = Storage::Open(path, mode, error);
    if (!file) return file;
    return std::make_unique<RecordingFile>(std::move(file), Name(path), *this);
  }
  bool Remove(const std::string& path) override {
    Record("remove " + Name(path));
    return Storage::Remove(path);
  }
  bool Rename(const std::string& from, const std::string& to) override {
    Record("rename " + Name(from) + " " + Name(to));
    return Storage::Rename(from, to);
  }
  bool RenameLazily(const std::string& from, const std::string& to) override {
    Record("rename lazily " + Name(from) + " " + Name(to));
    return Storage::RenameLazily(from, to);
  }
  bool SyncDirectoryOf(const std::string& path) override {
    Record("sync folder of " + Name(path));
    return Storage::SyncDirectoryOf(path);
  }

 private:
  static std::string Name(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  class RecordingFile : public ForwardingFile {
   public:
    RecordingFile(std::unique_ptr<File> file, std::string name, RecordingStorage& storage)
        : ForwardingFile(std::move(file)), name_(std::move(name)), storage_(storage) {}
    bool WriteAt(uint64_t offset, const void* data, size_t size) override {
      storage_.Record("write " + name_);
      return ForwardingFile::WriteAt(offset, data, size);
    }
    bool Truncate(uint64_t size) override {
      storage_.Record("truncate " + name_);
      return ForwardingFile::Truncate(size);
    }
    bool Flush() override {
      storage_.Record("flush " + name_);
      return ForwardingFile::Flush();
    }

   private:
    std::string name_;
    RecordingStorage& storage_;
  };

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace vorn
