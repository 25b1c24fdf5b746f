// Every file and folder operation of the core, and its clock and sleeping, behind one interface that tests
// replace: to cut the process or the power off after any chosen write, flush or folder sync and prove that
// what is on the disk holds a committed state, to fail any one operation, or to record the order of
// writes, flushes and syncs. Production uses System(), the platform's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"

namespace vorn {

class Storage {
 public:
  virtual ~Storage() = default;

  // The real file system and clock.
  static Storage& System();

  // As File::Open.
  virtual std::unique_ptr<File> Open(const std::string& path, FileMode mode, std::string* error = nullptr);
  // An existing regular file.
  virtual bool Exists(const std::string& path);
  // False when it could not be deleted (or did not exist).
  virtual bool Remove(const std::string& path);
  // Replaces `to` with `from` in one step; the change is on the disk when it returns.
  virtual bool Rename(const std::string& from, const std::string& to);
  // Renames as Rename does, leaving it to the system when the change reaches the disk.
  virtual bool RenameLazily(const std::string& from, const std::string& to);
  // Makes the creation, renaming or removal of `path` in its folder survive a power loss; false when the
  // system reported that it could not.
  virtual bool SyncDirectoryOf(const std::string& path);
  // Creates the folder and every missing parent; true when it exists afterwards.
  virtual bool CreateDirectories(const std::string& path);
  // The entries of a folder, sorted by name; empty when it cannot be read.
  virtual std::vector<DirEntry> List(const std::string& directory);

  // The clock that measures intervals (commit bounds), and the seconds since 1970 (transfer speeds).
  virtual std::chrono::steady_clock::time_point Now();
  virtual int64_t UnixNow();
  virtual void Sleep(std::chrono::milliseconds pause);
};

// Writes a whole new file so that a power cut or a failure half-way leaves either the file as it was or
// all of `bytes` under its name: written beside it ("<path>.new"), flushed, renamed over it, and its folder
// synced. Throws FileWriteError; nothing is left beside the file then.
void WriteWholeFile(Storage& storage, const std::string& path, const std::string& bytes);

}  // namespace vorn
