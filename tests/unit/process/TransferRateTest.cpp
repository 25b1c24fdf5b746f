// A download that continues what an earlier run kept: its speed and the run's total count only the bytes
// that came over the network in this run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archives/RgzWriter.h"
#include "process/TextHelpers.h"
#include "unit/process/RunFixture.h"

namespace vorn {
namespace {

// Serves files by address, continuing at the byte a request resumes from, as a server with Range does.
// While `failing_after` is set, a transfer of `patch_url` is cut after that many bytes of the file and
// later attempts are answered 502. Each transfer of the patch takes `seconds_per_transfer` of the clock.
class ResumingServer : public Transport {
 public:
  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress& progress) override {
    auto file = files.find(request.url);
    if (file == files.end()) return TransferResult{false, 404, "Not Found"};
    const std::string& body = file->second;
    const bool patch = request.url == patch_url;
    if (patch && failing_after && cut_once) return TransferResult{false, 502, "scripted failure"};
    const uint64_t from = patch ? request.resume_from : 0;
    if (request.on_start && !request.on_start(TransferHead{from, body.size(), "\"v1\""}))
      return TransferResult{false, 200, "refused"};
    const uint64_t end = patch && failing_after ? failing_after : body.size();
    if (patch) now += seconds_per_transfer;
    if (!sink(body.data() + from, end - from)) return TransferResult{false, 200, "sink"};
    progress(end, body.size());
    if (patch && failing_after) cut_once = true;
    return TransferResult{end == body.size(), from > 0 ? 206 : 200, end == body.size() ? "" : "cut"};
  }
  void Cancel() override {}

  std::map<std::string, std::string> files;
  std::string patch_url;
  uint64_t failing_after = 0;
  bool cut_once = false;
  int64_t now = 1000;
  int64_t seconds_per_transfer = 4;
};

class TransferRateTest : public testing::Test {
 protected:
  TransferRateTest() {
    RgzWriter writer(build.Path("big.rgz"));
    std::mt19937 random(7);
    std::string content(300000, '\0');
    for (char& c : content) c = static_cast<char>(random());
    writer.AddFile("big.bin", content);
    writer.Finish();
    patch = build.Read("big.rgz");
    game.Write("patcher.exe", "the patcher");
  }

  // One run against a server cut after `cut` bytes (0: a healthy one); returns what the run counted.
  TPatchRun::Totals Run(uint64_t cut) {
    auto server = std::make_unique<ResumingServer>();
    server->files[std::string(kBase) + "core.ini"] = "[Patch]\nPatchList=plist.txt\n";
    server->files[std::string(kBase) + "plist.txt"] = "1 big.rgz\n";
    server->patch_url = std::string(kFiles) + "big.rgz";
    server->files[server->patch_url] = patch;
    server->failing_after = cut;
    ResumingServer& served = *server;
    TOptions options(std::string("[URL]\nbase_url=") + kBase + "\nfile_url=" + kFiles +
                         "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n",
                     game.root() + "/");
    RunSetup setup{game.Path("patcher.exe"), true, NoPause};
    setup.unix_now = [&served] { return served.now; };
    TPatchRun run(options, view, ConnectionsTo(served), setup);
    run.FormShow();
    run.WaitIdle();
    run.FormCloseQuery();
    return run.Done();
  }

  TempDir build, game;
  std::string patch;
  RecordingView view;
};

TEST_F(TransferRateTest, ResumedBytesCountNeitherInTheSpeedNorInTheTotal) {
  const uint64_t kept = patch.size() * 3 / 4;
  Run(kept);
  ASSERT_EQ(view.ends.size(), 1u);
  ASSERT_FALSE(view.ends[0].first) << "the cut patch fails this run and waits in its part file";
  view.statuses.clear();
  ASSERT_TRUE(std::filesystem::exists(game.Path("tmp0.rgz.part")));

  const TPatchRun::Totals done = Run(0);
  ASSERT_EQ(view.ends.size(), 2u);
  EXPECT_TRUE(view.ends[1].first) << view.ends[1].second;
  const uint64_t rest = patch.size() - kept;
  const uint64_t small_files =
      std::string("[Patch]\nPatchList=plist.txt\n").size() + std::string("1 big.rgz\n").size();
  EXPECT_EQ(done.bytes_downloaded, rest + small_files);
  // Four seconds for the rest of the file.
  const std::string rate = "Getting file big.rgz [" + FormatSize(static_cast<uint32_t>(rest / 4)) + "/S].";
  EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), rate), view.statuses.end())
      << testing::PrintToString(view.statuses);
  const std::string whole =
      "Getting file big.rgz [" + FormatSize(static_cast<uint32_t>(patch.size() / 4)) + "/S].";
  EXPECT_EQ(std::find(view.statuses.begin(), view.statuses.end(), whole), view.statuses.end());
}

}  // namespace
}  // namespace vorn
