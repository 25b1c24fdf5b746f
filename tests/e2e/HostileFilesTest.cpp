// `vorn patch` against a site that serves decompression bombs, and in a game folder where someone planted
// links under the names a run creates: memory and disk stay bounded, nothing outside the game folder
// changes, and the player's next honest run finishes the job.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "GameChecks.h"
#include "VornCommand.h"
#include "archives/ArchiveBytes.h"
#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "harness/WebServer.h"
#include "support/GrfEntries.h"
#include "support/PeakMemory.h"
#include "support/TempDir.h"
#include "support/ZlibStreams.h"

namespace vorn {
namespace {

using e2e::StatusId;
using e2e::Sum;
namespace fs = std::filesystem;
using e2e::RunVorn;
using Outcome = e2e::VornOutcome;

// The most memory any finished `vorn` run of this test held at once. Each test runs in a process of its
// own, whose children are the runs.
uint64_t PeakOfRuns() {
  struct rusage usage = {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

class HostileFiles : public testing::Test {
 protected:
  HostileFiles() : web(site.root()) {
    game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl() +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n"
                                 "client_file=game.exe\n");
  }
  void Core(const std::string& list, const std::string& more = "") {
    site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n" + more);
    site.Write("plist.txt", list);
  }
  Outcome Patch() { return RunVorn("patch --dir " + game.root()); }
  void Rgz(const std::string& name, const std::string& file, const std::string& content) {
    RgzWriter writer(site.Path(name));
    writer.AddFile(file, content);
    writer.Finish();
  }
  void Vorn(const std::string& name, const std::string& file, const std::string& content) {
    AssWriter writer(site.Path(name), 48, kAssClientFiles, "");
    writer.AddFile(file, content);
    writer.Finish();
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(game.root()))
      if (entry.path().filename().string().starts_with("tmp")) found.push_back(entry.path().string());
    return found;
  }

  TempDir site, game;
  e2e::WebServer web;
};

// A VORN of client files whose second entry records 16 bytes and inflates to 4 GiB; one whose entry records
// 256 MiB and inflates to 4 GiB; a VORN whose directory
// inflates to 3 GiB; an RGZ of 1 MiB that unpacks to 1 GiB. Each ends the run with a message, within
// 256 MiB, with nothing of it left in the game folder; once the operator serves an honest patch under the
// same name, the next run applies it.
TEST_F(HostileFiles, DecompressionBombsEndTheRunInBoundedMemory) {
  {
    AssWriter writer(site.Path("entry.vorn"), 33, kAssClientFiles, "");
    writer.AddFile("before.txt", "before");
    writer.AddPacked("bomb.txt", DeflatedZeros(4096), 16);
    writer.Finish();
  }
  {
    AssWriter writer(site.Path("large.vorn"), 48, kAssClientFiles, "");
    writer.AddPacked("bomb.txt", DeflatedZeros(4096), 256 << 20);
    writer.Finish();
  }
  Vorn("directory.vorn", "listed.txt", "listed");
  {
    std::string bytes = site.Read("directory.vorn");
    const std::string bomb = DeflatedZeros(3072);
    std::string fields;
    AppendLE32(fields, static_cast<uint32_t>(bomb.size()));
    AppendLE32(fields, static_cast<uint32_t>(bytes.size()));
    bytes.replace(32, 8, fields);  // the directory's size and position, behind an empty target name
    site.Write("directory.vorn", bytes + bomb);
  }
  site.Write("bomb.rgz", DeflatedZeros(1024, 15 + 16));
  const struct {
    const char* patch;
    std::string message;
  } cases[] = {
      {"entry.vorn", game.Path("tmp0.vorn") + " is damaged."},
      {"large.vorn", game.Path("tmp0.vorn") + " is damaged."},
      {"directory.vorn", game.Path("tmp0.vorn") + " is damaged."},
      {"bomb.rgz",
       "Cannot write " + game.Path("tmp0.rgzlamp") + ": the bundle unpacks to more than 512 MiB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    Core(std::string("1 ") + c.patch + "\n");
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    EXPECT_LE(PeakOfRuns(), kMemoryBound);
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(game.Path("bomb.txt")));
    EXPECT_EQ(StatusId(game), 0u);
  }
  EXPECT_EQ(game.Read("before.txt"), "before") << "the entry before the bomb was sound";

  Rgz("bomb.rgz", "honest.txt", "honest");
  Core("1 bomb.rgz\n");
  Outcome honest = Patch();
  EXPECT_EQ(honest.exit_code, 0) << honest.output;
  EXPECT_EQ(game.Read("honest.txt"), "honest");
  EXPECT_EQ(StatusId(game), 1u);
}

// Links planted under every name a run creates (the status file's first write, the new game archive, each
// download, its part and the part's info, the unpacked bundle) point outside the game folder, some at files
// that do not exist. The run writes none of them: each link is replaced by the run's own file, a planted part
// is never resumed through, and a folder the player linked to keeps taking the files patches write.
TEST_F(HostileFiles, PlantedLinksAreReplacedNeverFollowed) {
  TempDir outside;
  {
    TGrf gpf(false);
    gpf.CreateEmpty(site.Path("one.gpf"));
    gpf.AddData("data\\one.txt", "one");
    gpf.Save();
  }
  Rgz("two.rgz", "music\\theme.bin", "theme");
  Vorn("three.vorn", "bin\\three.dll", "three");
  Core("1 one.gpf\n2 two.rgz\n3 three.vorn\n");
  const std::string one_url = web.HttpUrl() + "one.gpf";
  const std::string one_size = std::to_string(site.Read("one.gpf").size());
  // An info file that asks to resume one.gpf into the planted part.
  game.Write("tmp0.gpf.part.info", one_url + "\n" + one_size + "\n\"etag\"\n");
  const std::vector<std::string> planted = {"vorn.ace.new",       "data.grf.new",       "tmp0.gpf",
                                            "tmp0.gpf.part",      "tmp1.rgz",           "tmp1.rgz.part",
                                            "tmp1.rgz.part.info", "tmp1.rgzlamp",       "tmp2.vorn",
                                            "tmp2.vorn.part",     "tmp2.vorn.part.info"};
  std::map<std::string, std::string> outside_files;
  for (size_t i = 0; i < planted.size(); ++i) {
    const std::string target = outside.Path("file" + std::to_string(i));
    if (i % 3 != 2) {
      outside_files[target] = "outside " + planted[i];
      outside.Write("file" + std::to_string(i), outside_files[target]);
    }
    fs::create_symlink(target, game.Path(planted[i]));
  }
  outside.Write("player/music/mine.bin", "the player's own");
  fs::create_directory_symlink(outside.Path("player/music"), game.Path("music"));

  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  for (const auto& [path, content] : outside_files)
    EXPECT_EQ(outside.Read(fs::path(path).filename().string()), content);
  for (size_t i = 2; i < planted.size(); i += 3)
    EXPECT_FALSE(fs::exists(outside.Path("file" + std::to_string(i)))) << planted[i];
  for (const std::string& name : planted) EXPECT_FALSE(fs::is_symlink(game.Path(name))) << name;
  EXPECT_EQ(GrfEntries(game.Path("data.grf")),
            (std::map<std::string, std::string>{{"data\\one.txt", "one"}}));
  EXPECT_EQ(outside.Read("player/music/theme.bin"), "theme");
  EXPECT_EQ(outside.Read("player/music/mine.bin"), "the player's own");
  EXPECT_EQ(game.Read("bin/three.dll"), "three");
  EXPECT_EQ(StatusId(game), 3u);

  Outcome next = Patch();
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_EQ(StatusId(game), 3u);
}

// `vorn key new` writes the secret key through a temporary file beside it: a link planted under that name
// is replaced, and the key is the owner's alone.
TEST(HostileKeyFiles, NewKeyNeverWritesThroughAPlantedLink) {
  TempDir keys, outside;
  const std::string victim = outside.Write("victim", "another user's file");
  for (const char* name : {"KEY.tmp", "KEY.vorn.tmp", "KEY.pub.vorn.tmp"})
    fs::create_symlink(victim, keys.Path(name));
  Outcome outcome = RunVorn("key new " + keys.Path("KEY"));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(outside.Read("victim"), "another user's file");
  struct stat st;
  ASSERT_EQ(lstat(keys.Path("KEY").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(keys.Read("KEY").size(), 0u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(keys.Path("KEY.pub"))));
}

// A star in a folder that a new player has not got yet.
TEST_F(HostileFiles, StarInAFolderNotThereYet) {
  const std::string settings = "launcher settings";
  Vorn("launcher.vorn", "launcher.cfg", settings);
  Core("", "[Stars]\nclients=1\nclient1_sum=" + Sum(settings) +
               "\nclient1_Name=System\\launcher.cfg\nclient1_Path=launcher.vorn\n");
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(game.Read("System/launcher.cfg"), settings);
}

}  // namespace
}  // namespace vorn
