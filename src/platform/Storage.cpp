#include "platform/Storage.h"

#include "platform/FileSystem.h"

namespace vorn {

Storage& Storage::System() {
  static Storage system;
  return system;
}

std::unique_ptr<File> Storage::Open(const std::string& path, FileMode mode) {
  return File::Open(path, mode);
}
bool Storage::Exists(const std::string& path) {
  return FileExists(path);
}
bool Storage::Remove(const std::string& path) {
  return RemoveFile(path);
}
bool Storage::Rename(const std::string& from, const std::string& to) {
  return RenameOver(from, to);
}
void Storage::SyncDirectoryOf(const std::string& path) {
  vorn::SyncDirectoryOf(path);
}

void WriteWholeFile(Storage& storage, const std::string& path, const std::string& bytes) {
  const std::string fresh = path + ".new";
  std::unique_ptr<File> file = storage.Open(fresh, FileMode::kCreate);
  if (file == nullptr) throw FileWriteError(fresh);
  if (!file->Write(bytes.data(), bytes.size()) || !file->Flush()) {
    FileWriteError failure(fresh);
    file.reset();
    storage.Remove(fresh);
    throw failure;
  }
  file.reset();
  if (!storage.Rename(fresh, path)) {
    FileWriteError failure(path);
    storage.Remove(fresh);
    throw failure;
  }
  storage.SyncDirectoryOf(path);
}

}  // namespace vorn
