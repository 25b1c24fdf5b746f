#include "startup/Handshake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// A stand-in for the new copy of the patcher. Started, it writes the arguments it was started with into a
// pipe it inherits from the test, so the test reads them once it has ended, without waiting for it by time.
class RecordingProgram {
 public:
  explicit RecordingProgram(const TempDir& dir) {
    EXPECT_EQ(pipe(pipe_), 0);
    path_ =
        dir.Write("game dir/tmp.exe", "#!/bin/sh\necho \"$@\" > /dev/fd/" + std::to_string(pipe_[1]) + "\n");
    chmod(path_.c_str(), 0755);
  }
  ~RecordingProgram() {
    for (int end : pipe_)
      if (end >= 0) close(end);
  }
  const std::string& path() const { return path_; }

  // What the program was started with, once it and everything it started have ended; empty when it was
  // not started.
  std::string StartedWith() {
    close(std::exchange(pipe_[1], -1));
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(got));
    return text;
  }

 private:
  int pipe_[2] = {-1, -1};
  std::string path_;
};

TEST(AppPaths, SplitsDirectoryAndName) {
  AppPaths paths = AppPaths::FromExecutable("C:\\Game Dir\\Vorn Patcher.exe");
  EXPECT_EQ(paths.ExeDir, "C:\\Game Dir\\");
  EXPECT_EQ(paths.ExeName, "Vorn Patcher.exe");
}

TEST(Handshake, ReplaceCommandLineQuotesBothPaths) {
  AppPaths paths = AppPaths::FromExecutable("C:\\Game Dir\\Vorn Patcher.exe");
  EXPECT_EQ(ReplaceCommandLine(paths), "\"C:\\Game Dir\\tmp.exe\" @idunno \"Vorn Patcher.exe\"");
}

TEST(Handshake, NewCopyReplacesTargetInDirectoryWithBlanksAndRelaunchesIt) {
  TempDir dir;
  RecordingProgram program(dir);
  AppPaths paths = AppPaths::FromExecutable(program.path());
  dir.Write("game dir/Old Patcher.exe", "old version");
  int sleeps = 0;
  EXPECT_TRUE(ReplaceAndRelaunch(paths, "Old Patcher.exe", [&](int) { ++sleeps; }));
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(dir.Read("game dir/Old Patcher.exe"), dir.Read("game dir/tmp.exe"));
  EXPECT_EQ(program.StartedWith(), "@ucu\n");
}

TEST(Handshake, NewCopyRetriesWhileTheOldProgramHoldsItsFile) {
  TempDir dir;
  RecordingProgram program(dir);
  AppPaths paths = AppPaths::FromExecutable(program.path());
  auto running = File::Open(dir.Write("game dir/Old Patcher.exe", "old version"), FileMode::kRead);
  int sleeps = 0;
  EXPECT_TRUE(ReplaceAndRelaunch(paths, "Old Patcher.exe", [&](int ms) {
    EXPECT_EQ(ms, 1000);
    if (++sleeps == 3) running.reset();  // the old program ends
  }));
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(program.StartedWith(), "@ucu\n");
}

TEST(Handshake, NewCopyGivesUpAfterElevenAttemptsAndRelaunchesAnyway) {
  TempDir dir;
  RecordingProgram program(dir);
  AppPaths paths = AppPaths::FromExecutable(program.path());
  auto running = File::Open(dir.Write("game dir/Old Patcher.exe", "old version"), FileMode::kRead);
  int sleeps = 0;
  EXPECT_FALSE(ReplaceAndRelaunch(paths, "Old Patcher.exe", [&](int) { ++sleeps; }));
  EXPECT_EQ(sleeps, 11);
  EXPECT_EQ(dir.Read("game dir/Old Patcher.exe"), "old version");
}

TEST(Handshake, RelaunchedCopyRemovesTmpExeOnceTheNewCopyHasEnded) {
  TempDir dir;
  AppPaths paths = AppPaths::FromExecutable(dir.Path("game dir/Vorn Patcher.exe"));
  auto new_copy = File::Open(dir.Write("game dir/tmp.exe", "new"), FileMode::kRead);
  int sleeps = 0;
  EXPECT_TRUE(RemoveNewCopy(paths, [&](int) {
    if (++sleeps == 2) new_copy.reset();
  }));
  EXPECT_EQ(sleeps, 2);
  EXPECT_FALSE(FileExists(dir.Path("game dir/tmp.exe")));

  // The first half removed tmp.exe, so it is written again, and this time its handle is never
  // released.
  dir.Write("game dir/tmp.exe", "new");
  auto stuck = File::Open(dir.Path("game dir/tmp.exe"), FileMode::kRead);
  sleeps = 0;
  EXPECT_FALSE(RemoveNewCopy(paths, [&](int) { ++sleeps; }));
  EXPECT_EQ(sleeps, 10);  // eleven attempts, one second apart
  EXPECT_TRUE(FileExists(dir.Path("game dir/tmp.exe")));
}

}  // namespace
}  // namespace vorn
