// Windows share modes emulated with open-file-description locks. Four lock bytes far beyond any real file
// length stand for "opened with read access", "opened with write access", "denies readers" and "denies
// writers". Every open holds shared locks on the bytes that describe it, and fails when another open holds
// a byte that conflicts with it. Classic POSIX record locks (lockf, fcntl F_SETLK) of another process on
// these bytes conflict as well, which lets scripts hold a file the way a running game would.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixLocks.h"

namespace vorn {
namespace {

constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum LockByte : off_t { kAccessRead = 0, kAccessWrite = 1, kDenyRead = 2, kDenyWrite = 3 };

struct ShareRule {
  bool read, write, deny_read, deny_write;
};

ShareRule RuleFor(FileMode mode) {
  switch (mode) {
    case FileMode::kRead:
      return {true, false, false, true};
    case FileMode::kReadWrite:
    case FileMode::kReadWriteOwned:
      return {true, true, false, true};
    case FileMode::kReadWriteExclusive:
    case FileMode::kCreate:
      return {true, true, true, true};
  }
  return {true, true, true, true};
}

bool HeldByOther(int fd, LockByte byte) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kLockBase + byte;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

bool HoldShared(int fd, LockByte byte) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Checks the other openers against `rule`, then takes this open's locks.
bool Share(int fd, const ShareRule& rule) {
  if ((rule.read && HeldByOther(fd, kDenyRead)) || (rule.write && HeldByOther(fd, kDenyWrite)) ||
      (rule.deny_read && HeldByOther(fd, kAccessRead)) || (rule.deny_write && HeldByOther(fd, kAccessWrite)))
    return false;
  return (!rule.read || HoldShared(fd, kAccessRead)) && (!rule.write || HoldShared(fd, kAccessWrite)) &&
         (!rule.deny_read || HoldShared(fd, kDenyRead)) && (!rule.deny_write || HoldShared(fd, kDenyWrite));
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(fd_); }

  int64_t ReadAt(uint64_t offset, void* data, size_t size) override {
    for (;;) {
      ssize_t n = pread(fd_, data, size, static_cast<off_t>(offset));
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    const char* in = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = pwrite(fd_, in, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      in += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int64_t Size() override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? st.st_size : -1;
  }

  bool Truncate(uint64_t size) override { return ftruncate(fd_, static_cast<off_t>(size)) == 0; }
  bool Flush() override { return fdatasync(fd_) == 0; }
#ifdef __linux__
  void StartWriteBack(uint64_t offset, uint64_t size) override {
    sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
  }

  bool CopyAt(uint64_t offset, File& source, uint64_t source_offset, uint64_t size) override {
    auto* from = dynamic_cast<PosixFile*>(&source);
    if (from == nullptr) return File::CopyAt(offset, source, source_offset, size);
    auto in = static_cast<loff_t>(source_offset), out = static_cast<loff_t>(offset);
    while (size > 0) {
      ssize_t n = copy_file_range(from->fd_, &in, fd_, &out, size, 0);
      if (n < 0 && errno == EINTR) continue;
      // Between file systems, or where the file system cannot copy, the bytes are read and written here.
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
        return File::CopyAt(static_cast<uint64_t>(out), source, static_cast<uint64_t>(in), size);
      if (n <= 0) return false;
      size -= static_cast<uint64_t>(n);
    }
    return true;
  }
#endif

  std::string Identity() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

 private:
  int fd_;
};

}  // namespace

bool IsOpenElsewhere(const std::string& native_path) {
  // A link is not followed: what it points to is not the file of this name. Nor is a planted pipe waited on.
  int fd = open(native_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = HeldByOther(fd, kAccessRead) || HeldByOther(fd, kAccessWrite) || HeldByOther(fd, kDenyRead) ||
              HeldByOther(fd, kDenyWrite);
  close(fd);
  return held;
}

std::string LastFileError() {
  return errno != 0 ? strerror(errno) : "unknown error";
}

std::unique_ptr<File> File::Open(const std::string& path, FileMode mode, std::string* error) {
  const ShareRule rule = RuleFor(mode);
  const std::string native = NativePath(path);
  int flags = O_CLOEXEC | (rule.write ? O_RDWR : O_RDONLY);
  bool in_use = false;
  if (mode == FileMode::kCreate) {
    // unlink removes a link itself, never its target. A file that another opener holds stays, and the
    // exclusive creation below then fails, so a file in use is never emptied.
    in_use = IsOpenElsewhere(native);
    if (!in_use) unlink(native.c_str());
    flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  } else if (mode == FileMode::kReadWriteOwned) {
    flags |= O_NOFOLLOW;
  }
  int fd = open(native.c_str(), flags, 0644);
  if (fd < 0) {
    if (error)
      *error = in_use ? "the file is in use" : errno == ELOOP ? "a link is in its place" : strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "not a regular file";
    close(fd);
    return nullptr;
  }
  if (!Share(fd, rule)) {
    if (error) *error = "the file is in use";
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

}  // namespace vorn
