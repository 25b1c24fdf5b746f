// The patch list is downloaded: every line must parse into an id and a name or be skipped, and the next
// patch chosen after any id must be one above it.
#include <cstdlib>
#include <string_view>

#include "process/PListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::TPListParser list;
  list.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (static_cast<size_t>(list.Count()) != list.Names.size()) std::abort();
  for (uint32_t last : {0u, 1u, 0x7fffffffu, 0xfffffffeu}) {
    const int next = list.FindNext(last);
    if (next >= list.Count() || (next >= 0 && list.Ids.Get(next) <= last)) std::abort();
  }
  return 0;
}
