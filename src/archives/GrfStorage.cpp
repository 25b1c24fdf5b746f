/*
 * Hands each archive file operation to the platform layer; the one shared instance holds no state.
 */
#include "archives/GrfStorage.h"

#include "platform/FileSystem.h"

namespace vorn {

GrfStorage& GrfStorage::System() {
  static GrfStorage system;
  return system;
}

std::unique_ptr<File> GrfStorage::Open(const std::string& path, FileMode mode) {
  return File::Open(path, mode);
}
bool GrfStorage::Exists(const std::string& path) {
  return FileExists(path);
}
bool GrfStorage::Remove(const std::string& path) {
  return RemoveFile(path);
}
bool GrfStorage::Rename(const std::string& from, const std::string& to) {
  return RenameOver(from, to);
}
void GrfStorage::SyncDirectoryOf(const std::string& path) {
  // The qualifier selects the free function; the bare name would find this method and call itself
  // without end.
  vorn::SyncDirectoryOf(path);
}

}  // namespace vorn
