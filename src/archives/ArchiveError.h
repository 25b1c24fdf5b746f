// The error raised by the archive readers and writers when a file is damaged, hostile or cannot be read or
// written. Result codes stay for the outcomes callers report by number; everything else raises this.
#pragma once

#include <stdexcept>
#include <string>

namespace vorn {

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorn
