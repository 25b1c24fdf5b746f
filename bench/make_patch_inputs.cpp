// Writes the large inputs of the patch-run benchmarks with the archives' own writers, quickly: entries are
// zlib streams at level 1 (game archive) or level 0 (patches, so that applying them costs little beside
// the download), cut from a pool of text-like content that compresses but not trivially.
//
//   make_patch_inputs archive FILE ENTRIES BYTES    a GRF game archive
//   make_patch_inputs gpf FILE ENTRIES BYTES        a GPF patch: half its entries replace archive entries
//   make_patch_inputs vorn-files FILE ENTRIES BYTES a VORN patch of client files (data type 2)
//   make_patch_inputs catchup FOLDER PATCHES ARCHIVE_ENTRIES
//       the small patches a player finds after a long time away, numbered from 1, with 2 to 10 entries of
//       0.5 to 16 KiB each; the patch list of them goes to standard output. Half the archive entries they
//       write replace entries of an archive of ARCHIVE_ENTRIES made with "archive". In ten patches there
//       are about five GPF, three VORN merged into the game archive (some deleting an entry), one VORN of
//       client files and one RGZ, in a fixed random order.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"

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

// One patch of the catch-up: its entries' names and contents, written in the format of its kind.
class CatchupPatch {
 public:
  CatchupPatch(uint32_t id, uint64_t archive_entries, std::mt19937& random)
      : id_(id), archive_entries_(archive_entries), random_(random) {
    const int count = 2 + static_cast<int>(random_() % 9);
    for (int i = 0; i < count; ++i) {
      const bool replaces = random_() % 2 == 0;
      names_.push_back(replaces
                           ? ArchiveName(random_() % archive_entries)
                           : "data\\catchup\\added_" + std::to_string(id) + "_" + std::to_string(i) + ".bmp");
      contents_.push_back(TextLike(512 + random_() % (16 * 1024 - 512), random_));
    }
  }

  enum Kind { kGpf, kVornIntoArchive, kVornFiles, kRgz };
  static constexpr const char* kKindNames[] = {"GPF", "VORN into the archive", "VORN of client files", "RGZ"};

  // Writes the patch into `folder` and returns its file name.
  std::string Write(const std::string& folder, Kind kind) {
    switch (kind) {
      case kGpf:
        return WriteGpf(folder);
      case kVornIntoArchive:
        return WriteVornIntoArchive(folder);
      case kVornFiles:
        return WriteVornFiles(folder);
      default:
        return WriteRgz(folder);
    }
  }

 private:
  std::string Name(const char* extension) const {
    char name[32];
    std::snprintf(name, sizeof name, "p%03u.%s", id_, extension);
    return name;
  }

  std::string WriteGpf(const std::string& folder) {
    const std::string name = Name("gpf");
    TGrf grf(true);
    grf.CreateEmpty(folder + "/" + name);
    for (size_t i = 0; i < names_.size(); ++i)
      grf.AddPacked(names_[i], Deflate(contents_[i]), static_cast<int32_t>(contents_[i].size()));
    if (grf.Save() != kGrfOk) Fail("cannot save " + name);
    return name;
  }

  std::string WriteVornIntoArchive(const std::string& folder) {
    const std::string name = Name("vorn");
    AssWriter writer(folder + "/" + name, 48, kAssIntoGrf, "");
    for (size_t i = 0; i < names_.size(); ++i) {
      const uint32_t real_size = static_cast<uint32_t>(contents_[i].size());
      writer.AddPacked(names_[i], Deflate(contents_[i]), real_size);
    }
    if (random_() % 3 == 0) writer.AddDelete(ArchiveName(random_() % archive_entries_));
    writer.Finish();
    return name;
  }

  std::string WriteVornFiles(const std::string& folder) {
    const std::string name = Name("vorn");
    AssWriter writer(folder + "/" + name, 48, kAssClientFiles, "");
    for (size_t i = 0; i < names_.size(); ++i) writer.AddFile(ClientFileName(i), contents_[i]);
    writer.Finish();
    return name;
  }

  std::string WriteRgz(const std::string& folder) {
    const std::string name = Name("rgz");
    RgzWriter writer(folder + "/" + name);
    writer.AddDirectory("catchup");
    for (size_t i = 0; i < names_.size(); ++i) writer.AddFile(ClientFileName(i), contents_[i]);
    writer.Finish();
    return name;
  }

  std::string ClientFileName(size_t i) const {
    return "catchup\\file_" + std::to_string(id_) + "_" + std::to_string(i) + ".txt";
  }

  uint32_t id_;
  uint64_t archive_entries_;
  std::mt19937& random_;
  std::vector<std::string> names_, contents_;
};

void WriteCatchup(const std::string& folder, uint32_t patches, uint64_t archive_entries) {
  std::mt19937 random(14);
  int counts[4] = {};
  for (uint32_t id = 1; id <= patches; ++id) {
    const uint32_t draw = random() % 10;
    const auto kind = draw < 5   ? CatchupPatch::kGpf
                      : draw < 8 ? CatchupPatch::kVornIntoArchive
                      : draw < 9 ? CatchupPatch::kVornFiles
                                 : CatchupPatch::kRgz;
    ++counts[kind];
    std::printf("%u %s\n", id, CatchupPatch(id, archive_entries, random).Write(folder, kind).c_str());
  }
  std::fprintf(stderr, "catch-up patches:");
  for (int kind = 0; kind < 4; ++kind)
    std::fprintf(stderr, "%s %d %s", kind ? "," : "", counts[kind], CatchupPatch::kKindNames[kind]);
  std::fprintf(stderr, "\n");
}

int Run(int argc, char** argv) {
  if (argc != 5)
    Fail(
        "usage: make_patch_inputs archive|gpf|vorn-files FILE ENTRIES BYTES | catchup FOLDER PATCHES "
        "ARCHIVE_ENTRIES");
  const std::string kind = argv[1], path = argv[2];
  if (kind == "catchup") {
    WriteCatchup(path, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                 std::strtoull(argv[4], nullptr, 10));
    return 0;
  }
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
