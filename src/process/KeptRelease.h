// The highest version of the signed manifest this game folder has accepted, kept between runs in a file of
// its own beside the status file, so that an older signed site served again is refused.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Storage.h"

namespace vorn {

class TKeptRelease {
 public:
  // The file beside the status file `status_path`.
  static std::string PathFor(const std::string& status_path) { return status_path + ".release"; }

  explicit TKeptRelease(std::string path, Storage& storage = Storage::System())
      : path_(std::move(path)), storage_(storage) {}

  // The version kept; 0 when none is (a folder never patched with the key). A file that does not hold a
  // version reads as 0 as well: it is written whole or not at all, so only a hand could have damaged it.
  uint64_t Read();
  // Keeps `version`: written beside the file, flushed, renamed over it and its folder synced, so that
  // after a power cut the file holds this version or the one before. Throws FileWriteError.
  void Save(uint64_t version);

 private:
  const std::string path_;
  Storage& storage_;
};

}  // namespace vorn
