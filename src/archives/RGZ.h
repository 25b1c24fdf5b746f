// RGZ bundles: one gzip member holding directory ("d"), file ("f") and end ("e") records. A bundle only
// adds or overwrites plain files in the client directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Storage.h"

namespace vorn {

// A record of a bundle as List reports it: a folder ('d') or a file ('f') with its size.
struct TRgzRecord {
  char Type;
  std::string Name;
  uint32_t Size;
};

// What unpacking a bundle may take. Honest bundles (loose files of the game folder) are far smaller; a
// hostile one that unpacks without end stops before it fills the disk.
struct TRgzBounds {
  // The most the records of a bundle may unpack to.
  uint64_t max_unpacked = uint64_t{512} << 20;
  // Unpacking stops before the free space of the disk drops below this, counting the files still to be
  // written from the unpacked records (as many bytes again).
  uint64_t keep_free = uint64_t{64} << 20;
};

class TRGZ {
 public:
  // Unpacks the bundle at `path` into `client_dir`. The inflated records go through a temporary file
  // (`path` + "lamp") that is removed afterwards, so bundles larger than memory unpack. A record whose name
  // leaves the client directory, or names one of the `kept` files there, is passed over. Raises ArchiveError
  // when the bundle cannot be opened, its gzip member is damaged (before any file is written), a record is
  // cut off (before its file is touched; files written earlier stay), or a folder or file cannot be created.
  // Raises FileWriteError, before any file is written, when the records go past `bounds`.
  // Returns the files it wrote, on their way to the disk but not yet flushed.
  static std::vector<std::string> Extract(const std::string& path, const std::string& client_dir,
                                          const std::vector<std::string>& kept = {},
                                          const TRgzBounds& bounds = {},
                                          Storage& storage = Storage::System());
  // The records of the bundle at `path` up to its end record, without writing any of them; the inflated
  // records go through the temporary file `scratch`. Raises as Extract does.
  static std::vector<TRgzRecord> List(const std::string& path, const std::string& scratch,
                                      const TRgzBounds& bounds = {});
};

}  // namespace vorn
