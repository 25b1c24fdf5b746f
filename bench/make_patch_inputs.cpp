// Writes the large inputs of the patch-run benchmarks with the archives' own writers, quickly: entries are
// zlib streams at level 1 (game archive) or level 0 (patches, so that applying them costs little beside
// the download), cut from a pool of text-like content that compresses but not trivially.
//
//   make_patch_inputs archive FILE ENTRIES BYTES    a GRF game archive
//   make_patch_inputs gpf FILE ENTRIES BYTES        a GPF patch: half its entries replace archive entries
//   make_patch_inputs vorn-files FILE ENTRIES BYTES a VORN patch of client files (data type 2)
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "archives/AssWriter.h"
#include "archives/Grf.h"

namespace vorn {
namespace {

using bench::Deflate;
using bench::TextLike;

struct Blob {
  std::string packed;
  uint32_t real_size;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_patch_inputs: %s\n", what.c_str());
  std::exit(1);
}

// Sizes spread from half to one and a half of `average`, so the entries are not all alike.
std::vector<Blob> MakePool(uint64_t average, int level) {
  std::mt19937 random(7);
  std::vector<Blob> pool;
  for (int i = 0; i < 64; ++i) {
    const size_t size = average / 2 + random() % (average + 1);
    const std::string data = TextLike(size, random);
    pool.push_back({Deflate(data, level), static_cast<uint32_t>(size)});
  }
  return pool;
}

std::string ArchiveName(uint64_t i) {
  static const char* const kTop[] = {"texture", "sprite", "model", "wav", "palette", "effect"};
  return std::string("data\\") + kTop[i % 6] + "\\group" + std::to_string(i % 97) + "\\resource_" +
         std::to_string(i) + ".bmp";
}

// Even entries replace archive entries spread over the whole directory; odd ones are new.
std::string PatchName(uint64_t i) {
  return i % 2 == 0 ? ArchiveName(i * 97 + 13) : "data\\patch\\added_" + std::to_string(i) + ".bmp";
}

void WriteGrf(const std::string& path, uint64_t entries, const std::vector<Blob>& pool, bool patch) {
  TGrf grf(true);
  grf.CreateEmpty(path);
  for (uint64_t i = 0; i < entries; ++i) {
    const Blob& blob = pool[i % pool.size()];
    grf.AddPacked(patch ? PatchName(i) : ArchiveName(i), blob.packed, static_cast<int32_t>(blob.real_size));
  }
  if (grf.Save() != kGrfOk) Fail("cannot save " + path);
}

void WriteClientFiles(const std::string& path, uint64_t entries, const std::vector<Blob>& pool) {
  AssWriter writer(path, 48, kAssClientFiles, "");
  for (uint64_t i = 0; i < entries; ++i) {
    const Blob& blob = pool[i % pool.size()];
    writer.AddPacked("BGM\\track_" + std::to_string(i) + ".bin", blob.packed, blob.real_size);
  }
  writer.Finish();
}

int Run(int argc, char** argv) {
  if (argc != 5) Fail("usage: make_patch_inputs archive|gpf|vorn-files FILE ENTRIES BYTES");
  const std::string kind = argv[1], path = argv[2];
  const uint64_t entries = std::strtoull(argv[3], nullptr, 10);
  const uint64_t bytes = std::strtoull(argv[4], nullptr, 10);
  if (entries == 0 || bytes < entries) Fail("ENTRIES must be at least 1 and BYTES at least ENTRIES");
  const uint64_t average = bytes / entries;
  if (kind == "archive")
    WriteGrf(path, entries, MakePool(average * 5 / 2, 1), false);  // level 1 packs the text to about 40%
  else if (kind == "gpf")
    WriteGrf(path, entries, MakePool(average, 0), true);
  else if (kind == "vorn-files")
    WriteClientFiles(path, entries, MakePool(average, 0));
  else
    Fail("unknown kind " + kind);
  return 0;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  return vorn::Run(argc, argv);
}
