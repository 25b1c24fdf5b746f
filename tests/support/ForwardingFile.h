// A file that passes every operation to the file it wraps. Tests derive from it to watch or break some of
// them; as it is, it stands for a file that is not the system's own, so that what the system would do
// between two of its files goes through reads and writes instead.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/File.h"

namespace vorn {

class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    return file_->ReadAt(offset, data, size);
  }
  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    return file_->WriteAt(offset, data, size);
  }
  int64_t Size() override { return file_->Size(); }
  bool Truncate(uint64_t size) override { return file_->Truncate(size); }
  bool Flush() override { return file_->Flush(); }
  std::string Identity() override { return file_->Identity(); }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace vorn
