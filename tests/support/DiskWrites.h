// What file writes did to the disk, from the system's own counts for this process (/proc/self/io on
// Linux): the bytes of file data put in memory to be written out, and those it dropped again because their
// file was deleted before they were written out. The bytes of a file deleted unflushed are all dropped; a
// flushed file drops none.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace vorn {

struct DiskWrites {
  uint64_t written = 0;
  uint64_t dropped = 0;
};

inline std::optional<DiskWrites> ReadDiskWrites() {
  std::ifstream io("/proc/self/io");
  DiskWrites counts;
  bool written = false, dropped = false;
  std::string key;
  uint64_t value;
  while (io >> key >> value) {
    if (key == "write_bytes:") written = true, counts.written = value;
    if (key == "cancelled_write_bytes:") dropped = true, counts.dropped = value;
  }
  if (!written || !dropped) return std::nullopt;
  return counts;
}

// The counts while `action` runs. Nothing where the system does not keep them, or where files are never
// written out (a file system in memory): a test of them has nothing to observe there.
inline std::optional<DiskWrites> DiskWritesOf(const std::function<void()>& action) {
  std::optional<DiskWrites> before = ReadDiskWrites();
  action();
  std::optional<DiskWrites> after = ReadDiskWrites();
  if (!before || !after || after->written == before->written) return std::nullopt;
  return DiskWrites{after->written - before->written, after->dropped - before->dropped};
}

}  // namespace vorn
