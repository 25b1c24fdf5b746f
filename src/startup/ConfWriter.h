// Builds the resource block that TConfStream reads: entries compressed at zlib's fastest level and placed
// back to back from offset 12, then the compressed table, then the trailer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"

namespace vorn {

class TConfWriter {
 public:
  // Adds an entry; a name added again replaces the earlier entry. Raises EConfStreamError for a name
  // longer than 255 bytes or holding a NUL byte.
  void Add(std::string_view name, std::string_view data);
  bool Has(std::string_view name) const;

  // Writes the block at the end of `file`. Raises EConfStreamError when the block would not fit the
  // format's 32-bit offsets or cannot be written.
  void AppendTo(File& file) const;

 private:
  struct Entry {
    std::string name;
    std::string packed;
    uint32_t size;
  };

  std::vector<Entry> entries_;
};

}  // namespace vorn
