// The core file is downloaded at the start of every run: any text must read into settings without harm,
// and the extra client files it names are all read.
#include <cstdlib>
#include <string_view>

#include "startup/CoreOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorn::TOptions local("[URL]\nfile_url=http://127.0.0.1/files/\n", "/game/");
  const vorn::TCoreOptions core(std::string_view(reinterpret_cast<const char*>(data), size), local);
  if (core.Stars.size() != core.clients) std::abort();
  return 0;
}
