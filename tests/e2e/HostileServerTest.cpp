// `vorn patch` against a server that sends what no honest site does: an endless core file, a patch list far
// larger than any, a patch announced at 2^63 - 1 bytes. Each run ends quickly with a clear message, within
// 256 MiB of memory, without filling the disk or leaving a part behind, and the next honest run finishes the
// job.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "VornCommand.h"
#include "archives/RgzWriter.h"
#include "harness/FaultyHttpServer.h"
#include "harness/WebServer.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1 << 20;

struct PatchRun {
  e2e::VornOutcome outcome;
  uint64_t peak_memory;  // the largest resident size of any child waited for so far, in bytes
};

class HostileServer : public testing::Test {
 protected:
  HostileServer() : web(site.root()) {}

  void Config(const std::string& base_url) {
    game.Write("config.ini", "[URL]\nbase_url=" + base_url + "\nfile_url=" + web.HttpUrl() +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n");
  }
  void List(const std::string& list) {
    site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n");
    site.Write("plist.txt", list);
  }
  PatchRun Patch() {
    PatchRun run{e2e::RunVorn("patch --dir " + game.root()), 0};
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    run.peak_memory = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    return run;
  }
  std::vector<std::string> GameFiles() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(game.root()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir site, game;
  e2e::WebServer web;
};

// An endless core file, announced or not, ends the run as a failed core file at its bound.
TEST_F(HostileServer, EndlessCoreFileEndsAtItsBound) {
  e2e::FaultyHttpServer endless(0, std::string(64 * 1024, ';'), e2e::FaultyHttpServer::After::kEndless);
  Config(endless.Url());
  PatchRun run = Patch();
  EXPECT_EQ(run.outcome.exit_code, 1) << run.outcome.output;
  EXPECT_NE(run.outcome.output.find("Failed to communicate with server"), std::string::npos)
      << run.outcome.output;
  EXPECT_NE(run.outcome.output.find("larger than the 1048576 bytes"), std::string::npos)
      << run.outcome.output;
  EXPECT_EQ(endless.RequestCount(), 1) << "the server is not asked again";
  EXPECT_LE(run.peak_memory, 256 * kMiB);
}

// A patch list beyond its bound is refused on its stated length; one just within it works, in memory a small
// multiple of its size.
TEST_F(HostileServer, PatchListsAreBoundedAndTheirMemoryStaysSmall) {
  Config(web.HttpUrl());
  std::string huge;
  huge.reserve(12 * kMiB);
  for (uint32_t id = 1; huge.size() < 12 * kMiB; ++id) huge += std::to_string(id) + " p.gpf\n";
  List(huge);
  PatchRun refused = Patch();
  EXPECT_EQ(refused.outcome.exit_code, 1) << refused.outcome.output;
  EXPECT_NE(refused.outcome.output.find("larger than the 8388608 bytes"), std::string::npos)
      << refused.outcome.output;
  EXPECT_LE(refused.peak_memory, 256 * kMiB);

  // The shortest lines there are: the most entries for the bytes. The first patch is missing, so the run
  // ends as soon as the list is parsed.
  std::string within;
  within.reserve(8 * kMiB);
  for (uint32_t id = 1; within.size() + 16 < 8 * kMiB; ++id) within += std::to_string(id % 10) + " p\n";
  List(within);
  PatchRun parsed = Patch();
  EXPECT_EQ(parsed.outcome.exit_code, 1) << parsed.outcome.output;
  EXPECT_NE(parsed.outcome.output.find("Failed to get p"), std::string::npos) << parsed.outcome.output;
  EXPECT_LE(parsed.peak_memory, 96 * kMiB) << "for a list of " << within.size() << " bytes";
}

// A patch announced at 2^63 - 1 bytes is refused before its first byte: run after run nothing is written and
// no part kept, and once the site is honest again the run applies the patch.
TEST_F(HostileServer, PatchLongerThanAnyDiskIsRefusedBeforeItsFirstByte) {
  e2e::FaultyHttpServer claiming(INT64_MAX, std::string(4 * kMiB, 'r'), e2e::FaultyHttpServer::After::kClose);
  Config(web.HttpUrl());
  List("1 " + claiming.Url() + "tmp.rgz\n");
  const uint64_t free_before = FreeDiskSpace(game.root()).value_or(0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    PatchRun run = Patch();
    EXPECT_EQ(run.outcome.exit_code, 1) << run.outcome.output;
    EXPECT_NE(run.outcome.output.find("Cannot write " + game.root() +
                                      "/tmp0.rgz: the server announces "
                                      "9223372036854775807 bytes, more than the disk can take."),
              std::string::npos)
        << run.outcome.output;
    EXPECT_EQ(GameFiles(), (std::vector<std::string>{"config.ini", "vorn.ace"}));
    EXPECT_LE(run.peak_memory, 256 * kMiB);
  }
  EXPECT_GE(FreeDiskSpace(game.root()).value_or(0) + 64 * kMiB, free_before);

  {
    RgzWriter writer(site.Path("honest.rgz"));
    writer.AddFile("honest.bin", std::string(300000, 'h'));
    writer.Finish();
  }
  List("1 honest.rgz\n");
  PatchRun honest = Patch();
  EXPECT_EQ(honest.outcome.exit_code, 0) << honest.outcome.output;
  EXPECT_EQ(game.Read("honest.bin"), std::string(300000, 'h'));
}

}  // namespace
}  // namespace vorn
