// The file operations of the game archive, its journal's recovery, defragmenting and the status file, in one
// place that tests replace: to cut the process or the power off after any chosen write or flush and prove
// that what is on the disk holds a committed state, or to record the order of writes, flushes and syncs.
#pragma once

#include <memory>
#include <string>

#include "platform/File.h"

namespace vorn {

class Storage {
 public:
  virtual ~Storage() = default;

  // The real file system.
  static Storage& System();

  virtual std::unique_ptr<File> Open(const std::string& path, FileMode mode);
  virtual bool Exists(const std::string& path);
  virtual bool Remove(const std::string& path);
  // Replaces `to` with `from` in one step.
  virtual bool Rename(const std::string& from, const std::string& to);
  // Makes the creation or removal of `path` survive a power loss.
  virtual void SyncDirectoryOf(const std::string& path);
};

// Writes a whole new file so that a power cut or a failure half-way leaves either the file as it was or
// all of `bytes` under its name: written beside it ("<path>.new"), flushed, renamed over it, and its folder
// synced. Throws FileWriteError; nothing is left beside the file then.
void WriteWholeFile(Storage& storage, const std::string& path, const std::string& bytes);

}  // namespace vorn
