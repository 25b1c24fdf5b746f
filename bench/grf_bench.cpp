// GRF archives at game scale (300,000 entries, about 1 GB), measured against what this machine does in the
// same run: zlib on the same directory, sequential disk writes, cp. Prints each ratio with its target.
// VORN_BENCH_QUICK=1 uses an archive of 20,000 entries; VORN_BENCH_DIR chooses the scratch folder.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchData.h"
#include "archives/Grf.h"
#include "archives/GrfDefragment.h"
#include "platform/File.h"

namespace vorn {
namespace {

using bench::Deflate;
using bench::TextLike;

// archive_bytes is the packed size aimed at: divided by entries it sets the average that MakeBlobs
// works towards. merge_entry_bytes is the size before Deflate.
struct Scale {
  int entries;
  uint64_t archive_bytes;
  int merge_entries;
  size_t merge_entry_bytes;
};

// A zlib stream with the size it inflates to. Run shares 256 of these among all entries, so adding
// an entry costs no compression.
struct Blob {
  std::string packed;
  int32_t real_size;
};

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the fastest run, because other load on the machine adds time and does not take it away.
double BestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(work));
  return best;
}

// Works back from the wanted packed size to a text size, using the packing ratio of a 64 KiB
// probe. At a ratio of 1/3, 3579 packed bytes need about 10737 bytes of text, and the sizes then
// spread from 5368 to 16104 around that average. The fixed seed repeats the same content in every
// run.
std::vector<Blob> MakeBlobs(uint64_t average_packed) {
  std::mt19937 random(1);
  std::vector<Blob> blobs;
  const size_t probe = 64 * 1024;
  const double ratio = static_cast<double>(Deflate(TextLike(probe, random)).size()) / probe;
  const size_t average_real = static_cast<size_t>(average_packed / ratio);
  for (int i = 0; i < 256; ++i) {
    std::string data = TextLike(average_real / 2 + random() % average_real, random);
    blobs.push_back({Deflate(data), static_cast<int32_t>(data.size())});
  }
  return blobs;
}

// The number at the end keeps names unique while the remainders spread them over folders. For i =
// 7, 7 % 6 = 1 picks sprite and 7 / 6 = 1 picks monster:
// data\sprite\monster\group7\resource_7.bmp.
std::string EntryName(int i) {
  static const char* const kTop[] = {"texture", "sprite", "model", "wav", "palette", "effect"};
  static const char* const kMiddle[] = {"interface", "monster", "item",  "npc",
                                        "map",       "skill",   "login", "cardbmp"};
  return std::string("data\\") + kTop[i % 6] + "\\" + kMiddle[(i / 6) % 8] + "\\group" +
         std::to_string(i % 97) + "\\resource_" + std::to_string(i) + ".bmp";
}

// The first character of `relation` picks the direction of the comparison. A missed target prints
// FAILS but does not change the exit code.
void Report(const char* what, double ratio, const char* relation, double target) {
  bool holds = relation[0] == '<' ? ratio <= target : ratio >= target;
  std::printf("%-64s %7.2f  (target %s %.2f)  %s\n", what, ratio, relation, target,
              holds ? "holds" : "FAILS");
}

// std::exit skips the cleanup at the end of Run, so the scratch folder stays until the next run's
// remove_all.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "grf_bench: %s\n", what);
    std::exit(1);
  }
}

// Peak resident memory of this process so far, in bytes.
long PeakResident() {
  // Where /proc is absent the loop does not run and the result is 0. VmHWM is a high-water mark:
  // it does not fall when memory is freed.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = 0;
  while (status && std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  if (status) std::fclose(status);
  return kib * 1024;
}

// Growth of the peak resident memory while a fresh process opens the archive.
long PeakOfOpen(const std::string& path) {
  // Building the archive has already raised this process's own peak, so a new instance of the same
  // executable does the measuring.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::FILE* child = popen(("'" + self + "' --open '" + path + "'").c_str(), "r");
  Check(child != nullptr, "cannot start itself");
  long bytes = -1;
  // The number is read before pclose waits for the child. If the child cannot open the archive it
  // prints nothing and the first condition fails.
  Check(std::fscanf(child, "%ld", &bytes) == 1 && pclose(child) == 0, "the measuring child failed");
  return bytes;
}

// Disk baseline for the merge. Creating, writing and flushing are timed; filling the chunk with
// random bytes and removing the file are not.
double WriteSequentially(const std::string& path, uint64_t bytes) {
  std::string chunk(1 << 20, '\0');
  std::mt19937 random(3);
  for (char& c : chunk) c = static_cast<char>(random());
  double seconds = Seconds([&] {
    std::unique_ptr<File> file = File::Open(path, FileMode::kCreate);
    Check(file != nullptr, "cannot create the scratch file");
    // The last write is cut to what is left: 2.5 MiB go out as 1, 1 and 0.5 MiB.
    for (uint64_t at = 0; at < bytes; at += chunk.size())
      Check(file->WriteAt(at, chunk.data(), std::min<uint64_t>(chunk.size(), bytes - at)), "write failed");
    Check(file->Flush(), "flush failed");
  });
  std::filesystem::remove(path);
  return seconds;
}

int Run() {
  // Line buffering shows each result as soon as it is measured, even through a pipe. setvbuf has
  // to come before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Being set is enough: 0 or an empty value selects the quick scale too.
  const bool quick = std::getenv("VORN_BENCH_QUICK") != nullptr;
  const Scale scale =
      quick ? Scale{20000, 64ull << 20, 2000, 10000} : Scale{300000, 1ull << 30, 20000, 10000};
  const char* base = std::getenv("VORN_BENCH_DIR");
  // The benchmark gets a subfolder of its own, since remove_all deletes everything under `dir`.
  const std::filesystem::path dir =
      std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) / "vorn-grf-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "data.grf").string();
  std::printf("GRF archive of %d entries, about %llu MiB (%s)\n", scale.entries,
              static_cast<unsigned long long>(scale.archive_bytes >> 20), quick ? "quick" : "full");

  // The full scale asks for 2^30 / 300000 = 3579 packed bytes per entry, the quick one for 2^26 /
  // 20000 = 3355.
  const std::vector<Blob> blobs = MakeBlobs(scale.archive_bytes / scale.entries);
  {
    TGrf grf(true);
    Check(grf.Open(path) == kGrfOk, "cannot create the archive");
    for (int i = 0; i < scale.entries; ++i) {
      const Blob& blob = blobs[i % blobs.size()];
      grf.AddPacked(EntryName(i), blob.packed, blob.real_size);
    }
    Check(grf.Save() == kGrfOk, "cannot save the archive");
  }

  // Open against inflating the same directory.
  uint64_t dir_pos;
  uint32_t packed_size, real_size;
  {
    TGrf grf(true);
    Check(grf.Open(path) == kGrfOk, "cannot open the archive");
    dir_pos = grf.DirPos();
    packed_size = grf.DirPackedSize();
    real_size = grf.DirRealSize();
  }
  std::string packed(packed_size, '\0');
  {
    std::unique_ptr<File> file = File::Open(path, FileMode::kRead);
    Check(file && file->ReadExactAt(dir_pos + 8, packed.data(), packed.size()), "cannot read the directory");
  }
  // Both sides allocate the memory they fill: zlib its output, Open its index.
  auto inflate = [&] {
    // new char[] leaves the memory unset; a std::string would zero it first and add that to the
    // zlib time.
    std::unique_ptr<char[]> out(new char[real_size]);
    uLongf size = real_size;
    Check(uncompress(reinterpret_cast<Bytef*>(out.get()), &size,
                     reinterpret_cast<const Bytef*>(packed.data()), packed_size) == Z_OK,
          "inflate failed");
    return out;
  };
  // The temporary buffer lives until the end of this statement, long enough to be copied.
  // Deflating `body` later gives the baseline for Save.
  const std::string body(inflate().get(), real_size);
  const double inflate_time = BestOf(3, [&] { inflate(); });
  // Destroying the TGrf falls inside the timing, as freeing the output does for inflate.
  const double open_time = BestOf(3, [&] {
    TGrf grf(true);
    Check(grf.Open(path) == kGrfOk, "cannot open the archive");
  });
  std::printf("directory: %u entries, %u bytes, %u packed\n", static_cast<unsigned>(scale.entries), real_size,
              packed_size);
  Report("Open / zlib inflate of the same directory", open_time / inflate_time, "<=", 2.5);

  Report("peak memory of the open archive, MiB", static_cast<double>(PeakOfOpen(path)) / (1 << 20), "<=", 96);

  // Save against deflating the same directory at the default level.
  const double deflate_time = BestOf(3, [&] { Deflate(body); });
  double save_time = 1e30;
  for (int i = 0; i < 3; ++i) {
    TGrf grf(true);
    Check(grf.Open(path) == kGrfOk, "cannot open the archive");
    // Opening and adding stay outside the timing. From the second round on, this name is already
    // in the archive.
    grf.AddPacked("data\\bench.txt", blobs[i].packed, blobs[i].real_size);
    save_time = std::min(save_time, Seconds([&] { Check(grf.Save() == kGrfOk, "save failed"); }));
  }
  std::printf("save: %.2f s with one entry added, zlib deflate of its directory on one core %.2f s\n",
              save_time, deflate_time);
  Report("Save / zlib deflate of the same directory", save_time / deflate_time, "<=", 1.3);

  // Merging a patch's entries against writing the same bytes to the disk.
  // Already compressed content: zlib streams of random bytes.
  std::vector<std::string> patch(64);
  std::mt19937 random(2);
  for (std::string& data : patch) {
    data.resize(scale.merge_entry_bytes);
    for (char& c : data) c = static_cast<char>(random());
    data = Deflate(data);
  }
  // All 64 streams hold the same number of random bytes, which deflate cannot shrink, so the
  // length of the first stands for the others.
  const uint64_t merge_bytes = static_cast<uint64_t>(scale.merge_entries) * patch[0].size();
  const double write_time = WriteSequentially((dir / "scratch.bin").string(), merge_bytes);
  // The game archive is already open when a patch run merges into it.
  TGrf merged(true);
  Check(merged.Open(path) == kGrfOk, "cannot open the archive");
  const double merge_time = Seconds([&] {
    for (int i = 0; i < scale.merge_entries; ++i)
      merged.AddPacked("data\\patch\\" + std::to_string(i) + ".bin", patch[i % patch.size()],
                       static_cast<int32_t>(scale.merge_entry_bytes));
    Check(merged.Save() == kGrfOk, "save failed");
  });
  merged.Close();
  std::printf(
      "merge: %d entries, %llu MiB: merge and save %.2f s, writing and flushing the same bytes %.2f s\n",
      scale.merge_entries, static_cast<unsigned long long>(merge_bytes >> 20), merge_time, write_time);
  // The times are divided the other way round to compare speeds: at 0.5 the merge may take twice
  // as long as the plain write.
  Report("merge speed (open archive) incl. save / sequential disk write", write_time / merge_time, ">=", 0.5);

  // Defragmenting against cp and against inflating and deflating every entry.
  const std::string copy = (dir / "copy.grf").string();
  // cp can return while its data is still in the page cache, so flushing the copy belongs to the
  // timed part.
  const double cp_time = Seconds([&] {
    Check(std::system(("cp '" + path + "' '" + copy + "'").c_str()) == 0, "cp failed");
    std::unique_ptr<File> file = File::Open(copy, FileMode::kReadWrite);
    Check(file && file->Flush(), "cannot flush the copy");
  });
  std::filesystem::remove(copy);
  double recompress_time = 0;
  {
    TGrf grf(true);
    Check(grf.Open(path) == kGrfOk, "cannot open the archive");
    uint64_t total = 0, sampled = 0;
    int index = 0;
    std::string data;
    // About 320,000 entries after the merge give a step of 80, so some 4,000 are sampled. Below
    // 8,000 files the step is 1 and each one is sampled.
    const int every = std::max(1, grf.FileCount() / 4000);
    const double sample_time = Seconds([&] {
      for (const TLeaf* leaf : grf.Leaves()) {
        total += leaf->StoredSize;
        if (index++ % every != 0) continue;
        sampled += leaf->StoredSize;
        grf.ExtractData(leaf, data);
        Deflate(data);
      }
    });
    // Scaled by stored bytes, not by entry count, because entries differ in size: 2 s for 12 MB
    // out of 1,200 MB makes 200 s.
    recompress_time = sample_time * static_cast<double>(total) / static_cast<double>(sampled);
  }
  std::unique_ptr<TGrf> target = std::make_unique<TGrf>(true);
  Check(target->Open(path) == kGrfOk, "cannot open the archive");
  const double defrag_time =
      Seconds([&] { Check(DefragmentGrf(target, path) == kGrfOk, "defragmenting failed"); });
  std::printf("defragment: %llu MiB in %.2f s, cp and a flush of the copy %.2f s\n",
              static_cast<unsigned long long>(std::filesystem::file_size(path) >> 20), defrag_time, cp_time);
  Report("DefragmentGrf speed / inflate+deflate of every entry (sampled)", recompress_time / defrag_time,
         ">=", 5);
  // At 0.25 defragmenting may take four times as long as cp with its flush.
  Report("DefragmentGrf speed / cp", cp_time / defrag_time, ">=", 0.25);
  target.reset();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace vorn

// With --open this is the child started by PeakOfOpen. Its standard output must begin with the
// number, which the parent reads with fscanf.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--open") {
    // Taken before the open, so the memory needed just to start the process is left out of the
    // difference.
    const long before = vorn::PeakResident();
    vorn::TGrf grf(true);
    if (grf.Open(argv[2]) != vorn::kGrfOk) return 1;
    std::printf("%ld\n", vorn::PeakResident() - before);
    return 0;
  }
  return vorn::Run();
}
