// The run object on a disk that fills up, driven as the window drives it (FormShow, then BeginClose on the
// worker). Whichever write fails first (the status file, a download, the archive, a client
// file), the run must end with a message naming the file and the reason, never through an exception.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "RunFixture.h"
#include "support/FullDisk.h"

namespace vorn {
namespace {

class FullDiskTest : public RunFixture, public testing::WithParamInterface<bool> {
 protected:
  FullDiskTest() {
    TempDir build;
    WriteFullDiskPatches(build);
    for (const char* name : {"one.gpf", "two.vorn", "three.vorn", "four.rgz"}) Serve(name, build.Read(name));
    ServeCore("[Patch]\nPatchList=plist.txt\n");
  }

  // One run in a child process whose files may not grow beyond `limit` bytes; the final message comes
  // back through a pipe, which the limit does not touch.
  LimitedRun RunLimited(rlim_t limit) {
    int report[2];
    if (pipe(report) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of ending the process
      rlimit file_size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &file_size);
      TOptions options(Config(GetParam() ? "[Misc]\nContinue On Connection Fail=true\n" : ""),
                       dir.root() + "/");
      RecordingView child_view;
      FakeServer child_server;
      child_server.files = server.files;
      TPatchRun child_run(options, child_view, child_server.Connections(),
                          RunSetup{dir.root() + "/patcher.exe", true, NoPause});
      child_run.FormShow();
      child_run.WaitIdle();
      std::promise<void> closed;
      child_run.BeginClose([&closed] { closed.set_value(); });
      closed.get_future().wait();
      std::string text = (child_run.Outcome().value_or(false) ? "1" : "0") + child_run.GetStatusText();
      _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    LimitedRun end;
    end.ended_normally = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty();
    end.failed = text.empty() || text[0] != '1';
    end.output = text.empty() ? text : text.substr(1);
    return end;
  }
};

TEST_P(FullDiskTest, EveryFailedWriteEndsTheRunWithItsFileAndReason) {
  CheckEveryFailedWrite(
      dir, [this](uint32_t count) { Serve("plist.txt", FullDiskPatchList(count, GetParam()), kBase); },
      [this] { NewFullDiskGame(dir, ""); }, [this](rlim_t limit) { return RunLimited(limit); });
}

INSTANTIATE_TEST_SUITE_P(Run, FullDiskTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "ContinueOnConnectionFail" : "Plain"; });

}  // namespace
}  // namespace vorn
