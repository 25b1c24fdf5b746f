// The status file lies in the game directory, where anything may replace it: opening must classify every
// content, and an accepted file must keep the id written into it.
#include <cstdlib>

#include "fuzz/FuzzScratch.h"
#include "process/Ace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = vorn::fuzz::WriteInput(data, size, "status.ace");
  uint32_t id;
  {
    vorn::TAce ace;  // holds the file until the end of this block
    const uint8_t result = ace.Open(path);
    if (result != vorn::TAce::kOpened) {
      if (result != vorn::TAce::kInvalid && result != vorn::TAce::kUnsupportedVersion) std::abort();
      return 0;
    }
    id = ace.LastId + 1;
    ace.SaveLastId(id);
  }
  vorn::TAce again;
  if (again.Open(path) != vorn::TAce::kOpened || again.LastId != id) std::abort();
  return 0;
}
