// The resource block at the end of the patcher's executable: anyone can edit that file, so a damaged block
// must end as EConfStreamError, and every entry the reader accepts must lie inside the file.
#include <cstdlib>

#include "fuzz/FuzzScratch.h"
#include "startup/ConfStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = vorn::fuzz::WriteInput(data, size, "input.exe");
  try {
    vorn::TConfStream stream;
    if (!stream.OpenReadOnly(path)) return 0;
    if (stream.BlockStart() + stream.BlockSize() + 4 != size) std::abort();
    for (const vorn::TConfFile& entry : stream.Entries()) {
      if (entry.Offset + entry.PackedSize > size) std::abort();
      std::string bytes;
      if (!stream.Extract(entry.Name, bytes)) std::abort();  // a listed entry is never a loose file
    }
  } catch (const vorn::EConfStreamError&) {
  }
  return 0;
}
