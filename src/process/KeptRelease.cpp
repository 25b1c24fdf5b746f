#include "process/KeptRelease.h"

#include <memory>

#include "platform/File.h"

namespace vorn {

uint64_t TKeptRelease::Read() {
  std::unique_ptr<File> file = storage_.Exists(path_) ? storage_.Open(path_, FileMode::kRead) : nullptr;
  std::string text;
  if (!file || !file->ReadAll(text) || text.size() > 21 || text.empty() || text.back() != '\n') return 0;
  uint64_t version = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    version = version * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return version;
}

void TKeptRelease::Save(uint64_t version) {
  const std::string text = std::to_string(version) + "\n";
  const std::string fresh = path_ + ".new";
  std::unique_ptr<File> file = storage_.Open(fresh, FileMode::kCreate);
  if (file == nullptr) throw FileWriteError(fresh);
  if (!file->Write(text.data(), text.size()) || !file->Flush()) {
    FileWriteError failure(fresh);
    file.reset();
    storage_.Remove(fresh);
    throw failure;
  }
  file.reset();
  if (!storage_.Rename(fresh, path_)) {
    FileWriteError failure(path_);
    storage_.Remove(fresh);
    throw failure;
  }
  storage_.SyncDirectoryOf(path_);
}

}  // namespace vorn
