// RGZ bundles from outside: unpacked into a scratch client folder, which must be the only place written.
#include <cstdlib>

#include "archives/ArchiveError.h"
#include "archives/RGZ.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const fs::path client = vorn::fuzz::ScratchDir() / "client" / "game";
  fs::remove_all(client.parent_path());
  fs::create_directories(client);
  std::string path = vorn::fuzz::WriteInput(data, size, "input.rgz");
  try {
    vorn::TRGZ::Extract(path, client.string());
  } catch (const vorn::ArchiveError&) {
  }
  // Anything beside the client folder would be a name that escaped it.
  for (const fs::directory_entry& entry : fs::directory_iterator(client.parent_path()))
    if (entry.path() != client) std::abort();
  return 0;
}
