// Files opened with the sharing rules Windows applies between processes. The core relies on them: the game
// archive and the status file stay open denying other writers, and "is locked" tests are opens that fail.
// On POSIX the same outcomes hold between cooperating processes through open-file-description locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vorn {

enum class FileMode {
  kRead,                // read; others may read, nobody may write
  kReadWrite,           // existing file, read and write; others may read, nobody else may write
  kReadWriteExclusive,  // existing file, read and write; no sharing
  // A file the run creates, read and write, no sharing. Whatever has the name (a stale file, a planted link)
  // is removed first, never what a link points to, and the file is then created exclusively, so a link put
  // in its place meanwhile makes the open fail instead of being followed. A file in use is not removed.
  kCreate,
  // A file the run created earlier and opens again (a part kept for resuming): as kReadWrite, but a link
  // under its name is never followed and the open fails.
  kReadWriteOwned,
};

// An open file with an explicit position. Virtual so that tests can interpose (fault injection).
class File {
 public:
  virtual ~File() = default;

  // Opens `path` ("\" and "/" both separate folders). Returns nullptr when the file cannot be opened with
  // these rules (missing, in use by another opener, read-only, no permission); `error`, when given,
  // receives the system's reason.
  static std::unique_ptr<File> Open(const std::string& path, FileMode mode, std::string* error = nullptr);

  // Reads up to `size` bytes at `offset`; returns the count read (0 at the end), or -1 on error.
  virtual int64_t ReadAt(uint64_t offset, void* data, size_t size) = 0;
  // Writes all `size` bytes at `offset`; false on any error (a short write is an error).
  virtual bool WriteAt(uint64_t offset, const void* data, size_t size) = 0;
  // Current length in bytes, or -1 on error.
  virtual int64_t Size() = 0;
  virtual bool Truncate(uint64_t size) = 0;
  // Forces written data to the disk.
  virtual bool Flush() = 0;
  // Asks the system to start writing this range to the disk without waiting for it, so that a later Flush
  // has less left to wait for. Only a hint: where the system has no such call it does nothing.
  virtual void StartWriteBack(uint64_t /*offset*/, uint64_t /*size*/) {}
  // Copies `size` bytes of `source` from `source_offset` to `offset` of this file; false when the source ends
  // first or a read or a write fails. Where the system copies between files itself, the bytes never pass
  // through this process.
  virtual bool CopyAt(uint64_t offset, File& source, uint64_t source_offset, uint64_t size);
  // Which file this is on which volume: the same for every opener while the file exists, different for a
  // file put in its place. Empty when the system cannot tell.
  virtual std::string Identity() { return {}; }

  // Sequential access through the position.
  uint64_t Position() const { return position_; }
  void Seek(uint64_t position) { position_ = position; }
  // Reads up to `size` bytes at the position and advances it; returns the count, or -1 on error.
  int64_t Read(void* data, size_t size);
  // Reads exactly `size` bytes at `offset`; false when fewer are there.
  bool ReadExactAt(uint64_t offset, void* data, size_t size);
  bool ReadExact(void* data, size_t size);
  // Replaces `bytes` with the whole file; false when its length is unknown, is more than a buffer can hold
  // (a file of 4 GiB or more in a 32-bit process), or a read fails.
  bool ReadAll(std::string& bytes);
  bool Write(const void* data, size_t size);

 private:
  uint64_t position_ = 0;
};

// The system's text for the reason the last file operation of this thread failed.
std::string LastFileError();

// A file that could not be written, created or removed (a full disk, a read-only folder). The message names
// the file and the system's reason, for the player to act on.
class FileWriteError : public std::runtime_error {
 public:
  // Raised right after the failed operation: the reason is the system's for it.
  explicit FileWriteError(const std::string& path) : FileWriteError(path, LastFileError()) {}
  FileWriteError(const std::string& path, const std::string& reason)
      : std::runtime_error("Cannot write " + path + ": " + reason + ".") {}
};

}  // namespace vorn
