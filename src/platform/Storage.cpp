/*
 * Passes file, folder and clock operations on to the platform through virtual methods.
 * WriteWholeFile goes only through the Storage it is given, so a replacement sees each step. Its
 * order matters: the data is flushed before the rename makes it visible.
 */
#include "platform/Storage.h"

#include <thread>

namespace vorn {

Storage& Storage::System() {
  static Storage system;
  return system;
}

std::unique_ptr<File> Storage::Open(const std::string& path, FileMode mode, std::string* error) {
  return File::Open(path, mode, error);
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
bool Storage::RenameLazily(const std::string& from, const std::string& to) {
  return RenameOverLazily(from, to);
}
bool Storage::SyncDirectoryOf(const std::string& path) {
  // The qualifier selects the free function; without it the method would call itself forever.
  return vorn::SyncDirectoryOf(path);
}
bool Storage::CreateDirectories(const std::string& path) {
  return vorn::CreateDirectories(path);
}
std::vector<DirEntry> Storage::List(const std::string& directory) {
  return ListDirectory(directory);
}

std::chrono::steady_clock::time_point Storage::Now() {
  return std::chrono::steady_clock::now();
}
int64_t Storage::UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
void Storage::Sleep(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

void WriteWholeFile(Storage& storage, const std::string& path, const std::string& bytes) {
  const std::string fresh = path + ".new";
  std::unique_ptr<File> file = storage.Open(fresh, FileMode::kCreate);
  if (file == nullptr) throw FileWriteError(fresh);
  if (!file->Write(bytes.data(), bytes.size()) || !file->Flush()) {
    // Built before the cleanup, which could replace the system's reason. The file is then closed
    // before removal because kCreate opened it without sharing.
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
  // The new bytes already stand under `path` here, so this throw does not mean the old content
  // remains.
  if (!storage.SyncDirectoryOf(path)) throw FileWriteError(path);
}

}  // namespace vorn
