// Patch runs on a disk that fills up, for the tests of the run object and of `vorn patch`. A run goes on
// in a child process under a file-size limit, so that every write that would grow a file past the limit
// fails as on a full disk; the limits swept run from nothing to the largest file the run writes, so that
// each write of the run fails in one of them.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archives/AssWriter.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "support/GrfEntries.h"
#include "support/TempDir.h"
#include "unit/archives/GrfFixture.h"

namespace vorn {

constexpr uint32_t kFullDiskPatches = 4;

// One patch of every kind: a GPF and a VORN into the game archive, a VORN of client files, an RGZ bundle.
inline void WriteFullDiskPatches(const TempDir& site) {
  TGrf gpf(false);
  gpf.CreateEmpty(site.Path("one.gpf"));
  gpf.AddData("data\\one.txt", SampleContent(150000, 1));  // large enough to be copied file to file
  gpf.AddData("data\\behind.txt", "smaller");
  gpf.Save();
  AssWriter into_grf(site.Path("two.vorn"), 48, kAssIntoGrf, "");
  into_grf.AddDelete("data\\front.spr");
  into_grf.AddFile("data\\two.txt", SampleContent(20000, 2));
  into_grf.Finish();
  AssWriter files(site.Path("three.vorn"), 48, kAssClientFiles, "");
  files.AddFile("bin\\tool.dll", SampleContent(40000, 3));
  files.Finish();
  RgzWriter bundle(site.Path("four.rgz"));
  bundle.AddFile("music\\theme.bin", SampleContent(50000, 4));
  bundle.Finish();
}

// The patch list with the first `count` patches; with `missing`, a patch the server does not have follows.
inline std::string FullDiskPatchList(uint32_t count, bool missing) {
  const char* names[kFullDiskPatches] = {"one.gpf", "two.vorn", "three.vorn", "four.rgz"};
  std::string list;
  for (uint32_t id = 1; id <= count; ++id) list += std::to_string(id) + " " + names[id - 1] + "\n";
  if (missing) list += std::to_string(count + 1) + " missing.gpf\n";
  return list;
}

// A fresh game folder holding `config` and an archive laid out by another tool.
inline void NewFullDiskGame(const TempDir& game, const std::string& config) {
  std::filesystem::remove_all(game.root());
  std::filesystem::create_directories(game.root());
  game.Write("config.ini", config);
  game.Write("data.grf", DirectoryInTheMiddle().Build());
  game.Write("patcher.exe", "the patcher");
}

inline uint32_t StatusFileId(const TempDir& game) {
  std::string status = game.Read("vorn.ace");
  if (status.size() < 15) return 0;
  uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<uint8_t>(status[11 + i]);
  return id;
}

// How a run under a limit ended.
struct LimitedRun {
  bool ended_normally = false;  // false: a signal or an abort ended the process
  bool failed = false;          // the run ended as a failure
  std::string output;           // what it showed: the final message among it
};

// Runs the whole patch list under every limit of the sweep, in a game folder made anew by `new_game`, and
// checks each run: it ends normally; a failure names the file it could not write and the reason; the
// archive opens afterwards in a state some run reaches from the status file's id on; and the next run,
// with room again, finishes the job. `list(count)` publishes the first `count` patches.
inline void CheckEveryFailedWrite(const TempDir& game, const std::function<void(uint32_t)>& list,
                                  const std::function<void()>& new_game,
                                  const std::function<LimitedRun(rlim_t limit)>& run) {
  using Entries = std::map<std::string, std::string>;
  // The archive after the first k patches, from runs that had all the room they needed.
  std::vector<Entries> after(kFullDiskPatches + 1);
  uintmax_t largest = 0;
  for (uint32_t count = 0; count <= kFullDiskPatches; ++count) {
    list(count);
    new_game();
    LimitedRun end = run(RLIM_INFINITY);
    ASSERT_TRUE(end.ended_normally && !end.failed) << end.output;
    ASSERT_EQ(StatusFileId(game), count);
    after[count] = GrfEntries(game.Path("data.grf"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(game.root()))
      if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
  }
  ASSERT_NE(after[2], after[1]);

  int failed = 0;
  for (rlim_t limit = 0; limit < largest; limit = limit * 3 / 2 + 16) {
    SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
    new_game();
    LimitedRun end = run(limit);
    ASSERT_TRUE(end.ended_normally) << end.output;
    if (end.failed) {
      ++failed;
      EXPECT_NE(end.output.find("Cannot write " + game.root() + "/"), std::string::npos) << end.output;
      EXPECT_NE(end.output.find(": File too large."), std::string::npos) << end.output;
    }
    const uint32_t id = StatusFileId(game);
    const Entries archive = GrfEntries(game.Path("data.grf"));
    uint32_t reached = id;
    while (reached <= kFullDiskPatches && archive != after[reached]) ++reached;
    EXPECT_LE(reached, kFullDiskPatches) << "the archive holds no state a run reaches from patch " << id;

    LimitedRun next = run(RLIM_INFINITY);
    EXPECT_TRUE(next.ended_normally && !next.failed) << next.output;
    EXPECT_EQ(StatusFileId(game), kFullDiskPatches);
    EXPECT_TRUE(GrfEntries(game.Path("data.grf")) == after[kFullDiskPatches]);
  }
  EXPECT_GE(failed, 8) << "the limits must fail writes all through the run";
}

}  // namespace vorn
