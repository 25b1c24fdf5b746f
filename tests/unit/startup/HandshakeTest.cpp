/*
 * Checks how the patcher replaces its own program file through a second copy named tmp.exe.
 * ReplaceAndRelaunch runs as that copy: it overwrites the old program and starts it with @ucu,
 * after which RemoveNewCopy deletes tmp.exe. Both retry while a file is held open, and the tests
 * pass in the sleep function, so they count the waits without spending the time.
 */
#include "startup/Handshake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// A stand-in for the new copy of the patcher: it records the arguments it was started with.
std::string RecordingProgram(const TempDir& dir) {
  // The script writes its arguments to started.txt beside itself. The directory name holds a
  // blank, so the inner quotes are needed to keep the path whole.
  std::string path =
      dir.Write("game dir/tmp.exe", "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started.txt\"\n");
  // A shell script has to be executable before it can be started by its path.
  chmod(path.c_str(), 0755);
  return path;
}

// Polls for up to 100 times 50 ms, about five seconds, as the started program runs on its own. The
// last pause is there because the shell creates started.txt before echo fills it.
std::string WaitForFile(const TempDir& dir, const std::string& name) {
  for (int i = 0; i < 100 && !FileExists(dir.Path(name)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return dir.Read(name);
}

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
  AppPaths paths = AppPaths::FromExecutable(RecordingProgram(dir));
  dir.Write("game dir/Old Patcher.exe", "old version");
  int sleeps = 0;
  EXPECT_TRUE(ReplaceAndRelaunch(paths, "Old Patcher.exe", [&](int) { ++sleeps; }));
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(dir.Read("game dir/Old Patcher.exe"), dir.Read("game dir/tmp.exe"));
  // @ucu is the argument the relaunched program receives.
  EXPECT_EQ(WaitForFile(dir, "game dir/started.txt"), "@ucu\n");
}

TEST(Handshake, NewCopyRetriesWhileTheOldProgramHoldsItsFile) {
  TempDir dir;
  AppPaths paths = AppPaths::FromExecutable(RecordingProgram(dir));
  // The open handle plays the old program that is still running; replacing succeeds once it is
  // released.
  auto running = File::Open(dir.Write("game dir/Old Patcher.exe", "old version"), FileMode::kRead);
  int sleeps = 0;
  EXPECT_TRUE(ReplaceAndRelaunch(paths, "Old Patcher.exe", [&](int ms) {
    EXPECT_EQ(ms, 1000);
    if (++sleeps == 3) running.reset();  // the old program ends
  }));
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(WaitForFile(dir, "game dir/started.txt"), "@ucu\n");
}

TEST(Handshake, NewCopyGivesUpAfterElevenAttemptsAndRelaunchesAnyway) {
  TempDir dir;
  AppPaths paths = AppPaths::FromExecutable(RecordingProgram(dir));
  auto running = File::Open(dir.Write("game dir/Old Patcher.exe", "old version"), FileMode::kRead);
  int sleeps = 0;
  EXPECT_FALSE(ReplaceAndRelaunch(paths, "Old Patcher.exe", [&](int) { ++sleeps; }));
  // Eleven waits here against ten in RemoveNewCopy below: the two retry loops do not end alike.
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
