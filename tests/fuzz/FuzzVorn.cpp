// VORN patch archives from outside: every entry of whatever opens is read.
#include "archives/ArchiveError.h"
#include "archives/Ass.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = vorn::fuzz::WriteInput(data, size, "input.vorn");
  try {
    vorn::TAss archive;
    if (archive.Open(path) != vorn::TAss::kOk) return 0;
    archive.Rewind();
    std::string name, content, packed;
    int32_t real_size = 0;
    for (int32_t i = 0; i < archive.EntryCount(); ++i) {
      if (archive.NextFile(name, content) == vorn::TAss::kNoMoreEntries) break;
    }
    archive.Rewind();
    while (archive.NextPacked(name, packed, real_size) != vorn::TAss::kNoMoreEntries) {
    }
  } catch (const vorn::ArchiveError&) {
  }
  return 0;
}
