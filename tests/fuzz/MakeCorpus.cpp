// Writes the seed corpora of the fuzz targets with the formats' own writers:
//   fuzz_corpus OUT_DIR  ->  OUT_DIR/vorn/*, OUT_DIR/rgz/*, OUT_DIR/grf/*
// Beside the seeds go the hostile files of support/WrapCases.h, whose fields only fit modulo 2^32.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "support/WrapCases.h"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

const char* const kText = "The quick brown fox jumps over the lazy dog. ";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A shorter copy of a seed, so that the fuzzer starts from files that end inside every part.
void WriteTruncated(const fs::path& seed, size_t keep) {
  std::string bytes = Read(seed);
  if (keep >= bytes.size()) return;
  std::ofstream(seed.string() + ".cut" + std::to_string(keep), std::ios::binary) << bytes.substr(0, keep);
}

void MakeVorn(const fs::path& dir) {
  for (uint16_t version : {16, 32, 33, 48}) {
    for (uint8_t type : {kAssIntoGrf, kAssClientFiles}) {
      fs::path path = dir / ("v" + std::to_string(version) + "-type" + std::to_string(type) + ".vorn");
      AssWriter writer(path.string(), version, type, version == 16 ? "" : "target.grf");
      writer.AddFile("data\\texture\\a.txt", kText);
      writer.AddFile("empty.txt", "");
      if (version == 33 || version == 48) writer.AddDelete("old\\gone.txt");
      writer.AddFile("same.txt", "first");
      if (version == 48) writer.AddDelete("same.txt");
      writer.Finish();
      WriteTruncated(path, 40);
    }
  }
}

void MakeRgz(const fs::path& dir) {
  {
    RgzWriter writer((dir / "bundle.rgz").string());
    writer.AddDirectory("data");
    writer.AddFile("data\\a.txt", kText);
    writer.AddFile("b/empty.txt", "");
    writer.AddFile("..\\escape.txt", "never written");
    writer.AddFile("c:\\escape.txt", "never written");
    writer.Finish();
  }
  RgzWriter end_only((dir / "end-only.rgz").string());
  end_only.Finish();
  WriteTruncated(dir / "bundle.rgz", 30);
}

void MakeGrf(const fs::path& dir) {
  fs::path path = dir / "archive.grf";
  TGrf grf(true);
  grf.CreateEmpty(path.string());
  grf.AddData("data\\a.txt", kText);
  grf.AddData("data\\empty.txt", "");
  grf.AddData("data\\gone.txt", "x");
  grf.Save();
  grf.DeleteEntry("data\\gone.txt");
  grf.AddData("data\\a.txt", std::string(kText) + kText);
  grf.Save();
  grf.Close();
  WriteTruncated(path, 46);
}

void WriteCases(const fs::path& dir, const std::vector<wrap::WrapCase>& cases) {
  for (const wrap::WrapCase& c : cases) std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_corpus OUT_DIR\n");
    return 2;
  }
  fs::path out = argv[1];
  for (const char* target : {"vorn", "rgz", "grf"}) fs::create_directories(out / target);
  MakeVorn(out / "vorn");
  MakeRgz(out / "rgz");
  MakeGrf(out / "grf");
  WriteCases(out / "vorn", wrap::VornCases(out / "vorn"));
  WriteCases(out / "rgz", wrap::RgzCases());
  WriteCases(out / "grf", wrap::GrfCases(out / "grf"));
  return 0;
}
