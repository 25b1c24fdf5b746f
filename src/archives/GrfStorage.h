// The file operations a GRF archive performs. Tests replace them to cut the process off after any chosen
// write and prove that the archive still opens in its last saved state.
#pragma once

#include <memory>
#include <string>

#include "platform/File.h"

namespace vorn {

class GrfStorage {
 public:
  virtual ~GrfStorage() = default;

  // The real file system.
  static GrfStorage& System();

  virtual std::unique_ptr<File> Open(const std::string& path, FileMode mode);
  virtual bool Exists(const std::string& path);
  virtual bool Remove(const std::string& path);
  // Replaces `to` with `from` in one step.
  virtual bool Rename(const std::string& from, const std::string& to);
  // Makes the creation or removal of `path` survive a power loss.
  virtual void SyncDirectoryOf(const std::string& path);
};

}  // namespace vorn
