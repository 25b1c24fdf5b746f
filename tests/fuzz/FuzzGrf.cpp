// GRF archives from outside: whatever opens has every entry extracted, inflated and as a stored stream.
#include "archives/ArchiveError.h"
#include "archives/Grf.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = vorn::fuzz::WriteInput(data, size, "input.grf");
  try {
    vorn::TGrf archive(false);
    if (archive.Open(path) != vorn::kGrfOk) return 0;
    std::string out;
    for (const vorn::TLeaf* leaf : archive.Leaves()) {
      archive.ExtractData(leaf, out);
      archive.ExtractPacked(leaf, out);
    }
  } catch (const vorn::ArchiveError&) {
  }
  return 0;
}
