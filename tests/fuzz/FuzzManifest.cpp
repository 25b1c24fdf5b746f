// The signed manifest is downloaded: its text must parse into a manifest or none, never more than once per
// name, and a manifest that parses must write back a text that parses into the same manifest.
#include <cstdlib>
#include <string_view>

#include "process/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parts = vorn::TManifest::Split(text);
  std::optional<vorn::TManifest> manifest = vorn::TManifest::Parse(parts ? parts->first : text);
  if (!manifest) return 0;
  std::optional<vorn::TManifest> again = vorn::TManifest::Parse(manifest->Text());
  if (!again || again->Version != manifest->Version || again->Expires != manifest->Expires ||
      again->Files != manifest->Files)
    std::abort();
  return 0;
}
