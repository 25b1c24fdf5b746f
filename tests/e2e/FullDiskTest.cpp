// `vorn patch` on a disk that fills up. Whichever write fails, the command must end with exit code 1 and a
// message naming the file and the reason, never through a signal.
#include "support/FullDisk.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/WebServer.h"

namespace vorn {
namespace {

// `vorn patch` in `game_dir`, whose files may not grow beyond `limit` bytes. The output comes through a
// pipe, which the limit does not touch.
LimitedRun PatchLimited(const std::string& game_dir, rlim_t limit) {
  int output[2];
  if (pipe(output) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(output[0]);
    if (dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], STDERR_FILENO) < 0) _exit(127);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of ending the process
    rlimit file_size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &file_size);
    execl(VORN_CLI, VORN_CLI, "patch", "--dir", game_dir.c_str(), nullptr);
    _exit(127);
  }
  close(output[1]);
  LimitedRun end;
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
    end.output.append(buffer, static_cast<size_t>(n));
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  end.ended_normally = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
  end.failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return end;
}

class FullDisk : public testing::TestWithParam<bool> {
 protected:
  FullDisk() : web(site.root()) {
    WriteFullDiskPatches(site);
    site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n");
  }
  std::string Config() const {
    return "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl() +
           "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n" +
           (GetParam() ? "[Misc]\nContinue On Connection Fail=true\n" : "");
  }

  TempDir site, game;
  e2e::WebServer web;
};

TEST_P(FullDisk, EveryFailedWriteEndsTheCommandWithItsFileAndReason) {
  CheckEveryFailedWrite(
      game, [this](uint32_t count) { site.Write("plist.txt", FullDiskPatchList(count, GetParam())); },
      [this] { NewFullDiskGame(game, Config()); },
      [this](rlim_t limit) { return PatchLimited(game.root(), limit); });
}

INSTANTIATE_TEST_SUITE_P(Patch, FullDisk, testing::Bool(),
                         [](const auto& info) { return info.param ? "ContinueOnConnectionFail" : "Plain"; });

// The last id is written when the command closes; a status file that cannot take it is reported.
TEST(FullDiskStatus, FailedWriteOfTheLastIdIsReported) {
  TempDir site, game;
  e2e::WebServer web(site.root());
  site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n");
  site.Write("plist.txt", "");
  game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + web.HttpUrl() +
                               "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n");
  ASSERT_FALSE(PatchLimited(game.root(), RLIM_INFINITY).failed);
  LimitedRun end = PatchLimited(game.root(), 12);  // the id lies at bytes 11 to 14
  EXPECT_NE(end.output.find("Cannot write " + game.root() + "/vorn.ace: File too large."), std::string::npos)
      << end.output;
}

}  // namespace
}  // namespace vorn
