#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixLocks.h"

namespace vorn {
namespace {

// 64 MiB, or 67,108,864 bytes: from this size on, RenameOverLazily leaves the last close of a
// replaced file to another thread.
constexpr off_t kLargeFile = off_t{64} << 20;

// "a/b" gives "a", "/a" gives "/" and "a" gives ".". A trailing slash must be gone before the
// call, since "a/b/" would give "a/b".
std::string ParentOf(const std::string& native) {
  size_t slash = native.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native.substr(0, slash);
}

}  // namespace

char PathSeparator() {
  return '/';
}

std::string NativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// As on Windows, a file that another opener holds cannot be deleted.
bool RemoveFile(const std::string& path) {
  std::string native = NativePath(path);
  return !IsOpenElsewhere(native) && unlink(native.c_str()) == 0;
}

// The source is opened so that it denies writers, and creating the target asks for write access,
// so copying a file onto itself fails before anything is truncated.
bool CopyFileOver(const std::string& from, const std::string& to) {
  auto in = File::Open(from, FileMode::kRead);
  if (!in) return false;
  // Like Windows, copying onto a file that another process holds open fails.
  auto out = File::Open(to, FileMode::kCreate);
  if (!out) return false;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    int64_t n = in->Read(buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    if (!out->Write(buffer.data(), static_cast<size_t>(n))) return false;
  }
  struct stat st;
  // File::Open creates files with 0644, so the source's permissions, such as an execute bit, are
  // carried over here. The mask drops the file type: 0100755 becomes 0755.
  if (stat(NativePath(from).c_str(), &st) == 0) chmod(NativePath(to).c_str(), st.st_mode & 07777);
  return true;
}

bool RestrictToOwner(const std::string& path) {
  return chmod(NativePath(path).c_str(), 0600) == 0;
}

bool SyncDirectoryOf(const std::string& path) {
  int fd = open(ParentOf(NativePath(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A file system that cannot sync a folder (EINVAL) keeps its folders by its own rules.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

bool RenameOverLazily(const std::string& from, const std::string& to) {
  std::string native_to = NativePath(to);
  if (IsOpenElsewhere(native_to)) return false;
  // The system gives back the blocks and cached pages of a replaced file when its last name and descriptor
  // are gone, which takes half a second for a game archive: a large one is held open across the rename and
  // let go on another thread.
  int replaced = open(native_to.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  // A small file is closed before the rename, which then frees its blocks itself. A target that
  // could not be opened, such as a missing one, leaves -1 and nothing to let go later.
  if (replaced >= 0 && (fstat(replaced, &st) != 0 || st.st_size < kLargeFile)) {
    close(replaced);
    replaced = -1;
  }
  const bool renamed = rename(NativePath(from).c_str(), native_to.c_str()) == 0;
  if (replaced >= 0) {
    try {
      std::thread([replaced] { close(replaced); }).detach();
    } catch (const std::system_error&) {
      // No thread could be started, so the descriptor is closed here: slower, but it does not
      // leak.
      close(replaced);
    }
  }
  return renamed;
}

bool RenameOver(const std::string& from, const std::string& to) {
  if (!RenameOverLazily(from, to)) return false;
  SyncDirectoryOf(to);
  return true;
}

std::optional<uint64_t> FreeDiskSpace(const std::string& directory) {
  std::string native = NativePath(directory);
  struct statvfs volume;
  if (statvfs(native.empty() ? "." : native.c_str(), &volume) != 0) return std::nullopt;
  return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
}

// Works from the top down by calling itself for the parent: "a/b/c" first makes sure of "a/b",
// which first makes sure of "a", whose parent "." exists.
bool CreateDirectories(const std::string& path) {
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty() || DirectoryExists(native)) return true;
  std::string parent = ParentOf(native);
  if (parent != native && !CreateDirectories(parent)) return false;
  // When another process creates the directory between the check and mkdir, mkdir fails but the
  // directory is there, which counts as success.
  return mkdir(native.c_str(), 0755) == 0 || DirectoryExists(native);
}

// A directory that cannot be opened gives an empty list, just like an empty one. Names are sorted
// because readdir promises no order.
std::vector<DirEntry> ListDirectory(const std::string& path) {
  std::vector<DirEntry> entries;
  std::string native = NativePath(path);
  DIR* dir = opendir(native.empty() ? "." : native.c_str());
  if (!dir) return entries;
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    // The check follows symbolic links, so a link to a directory is listed as a directory.
    entries.push_back({name, DirectoryExists(native + "/" + name)});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string AbsolutePath(const std::string& path) {
  return NativePath(path).starts_with('/') ? path : CurrentDirectory() + "/" + path;
}

bool ChangeDirectory(const std::string& path) {
  return chdir(NativePath(path).c_str()) == 0;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

}  // namespace vorn
