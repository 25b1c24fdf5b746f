// File-system operations on paths. Paths are UTF-8; "\" and "/" both separate folders (names inside
// archives and settings use "\"; the POSIX implementation turns it into "/").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

bool FileExists(const std::string& path);       // an existing regular file
bool DirectoryExists(const std::string& path);  // an existing directory
bool RemoveFile(const std::string& path);       // false when it could not be deleted (or did not exist)
// Copies `from` onto `to`, overwriting an existing file.
bool CopyFileOver(const std::string& from, const std::string& to);
// Lets only the file's owner read or write it (a secret key); false when the rights could not be set.
bool RestrictToOwner(const std::string& path);
// Renames `from` to `to` in one step, replacing an existing `to`; the change is on disk when it returns.
bool RenameOver(const std::string& from, const std::string& to);
// Renames as RenameOver does, leaving it to the system when the change reaches the disk: for a file that is
// used and deleted before the program ends, which a power loss would only make it fetch again.
bool RenameOverLazily(const std::string& from, const std::string& to);
// Makes the creation or removal of `path` in its directory survive a power loss. Windows has no such
// call; its file system logs directory changes itself. False when the system reported a failure.
bool SyncDirectoryOf(const std::string& path);
// The bytes this user may still write on the volume that holds the folder `directory`; nothing when the
// system cannot tell.
std::optional<uint64_t> FreeDiskSpace(const std::string& directory);
// Creates the directory and every missing parent; true when it exists afterwards.
bool CreateDirectories(const std::string& path);

struct DirEntry {
  std::string name;  // name only, no directory
  bool is_directory;
};
// Entries of a directory (without "." and ".."), sorted by name; empty when it cannot be read.
std::vector<DirEntry> ListDirectory(const std::string& path);

std::string CurrentDirectory();
// `path` as an absolute path: a relative one is taken from the current directory. Windows also knows
// drive letters ("C:\game", "C:game") and "\\server\share".
std::string AbsolutePath(const std::string& path);
bool ChangeDirectory(const std::string& path);

// Full path of the running executable, as the system reports the module's file name.
std::string ExecutablePath();

// The separator this platform's paths use ("\" on Windows, "/" elsewhere).
char PathSeparator();
// `path` with every "\" and "/" turned into this platform's separator.
std::string NativePath(const std::string& path);

}  // namespace vorn
