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

}  // namespace vorn
