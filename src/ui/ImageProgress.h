// The image progress bar: the front image is cut to the part done.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vorn {

// Width of the front image: position × its full width ÷ maximum, rounded down, in 64 bits so that large
// downloads do not overflow; 0 while the maximum is 0, the full width once the position reaches it.
inline uint32_t FrontBarWidth(uint32_t position, uint32_t maximum, uint32_t full_width) {
  if (maximum == 0) return 0;
  return static_cast<uint32_t>(uint64_t{std::min(position, maximum)} * full_width / maximum);
}

}  // namespace vorn
