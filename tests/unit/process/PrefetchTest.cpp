// The next patch downloads while one is applied. The window shows the same texts in the same order as
// when each download starts after the patch before it, a failed download is reported only when the run
// reaches it, and closing never waits on a download made ahead.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>

#include "RunFixture.h"
#include "support/GrfEntries.h"

namespace vorn {
namespace {

using Entries = std::map<std::string, std::string>;

class PrefetchTest : public RunFixture {
 protected:
  PrefetchTest() {
    ServeCore("[Patch]\nPatchList=plist.txt\n");
    ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n");
    for (const char* name : {"a.gpf", "c.gpf"}) ServeGpf(name);
  }

  // The status texts from the first patch on, without the transfer speeds.
  std::vector<std::string> PatchTexts() {
    std::vector<std::string> texts;
    for (const std::string& text : view.statuses) {
      if (texts.empty() && text != "Getting file a.gpf.") continue;
      if (text.find('[') == std::string::npos) texts.push_back(text);
    }
    return texts;
  }

  // True when `url` is asked for within a generous time.
  bool Requested(const std::string& url) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.Count(url) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  const std::string b_url = std::string(kFiles) + "b.gpf";
};

TEST_F(PrefetchTest, NextPatchDownloadsWhileOneIsAppliedTextsStayInOrder) {
  ServeGpf("b.gpf");
  bool b_while_a = false;
  bool first_apply = true;
  view.on_status = [&](const std::string& text) {
    if (text != "Saving Resource..." || !first_apply) return;
    first_apply = false;
    // Applying a waits here until b is asked for, which only a download made ahead does.
    b_while_a = Requested(b_url);
  };
  Run();
  EXPECT_TRUE(b_while_a) << "b was not fetched while a was applied";
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(PatchTexts(),
            (std::vector<std::string>{"Getting file a.gpf.", "Saving Resource...", "Getting file b.gpf.",
                                      "Saving Resource...", "Getting file c.gpf.", "Saving Resource...",
                                      "Patching complete"}));
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")),
            (Entries{GpfEntry("a.gpf"), GpfEntry("b.gpf"), GpfEntry("c.gpf")}));
  EXPECT_EQ(server.Count(b_url), 1u);
  EXPECT_EQ(run->Done().patches_applied, 3u);
}

struct FailedCase {
  const char* name;
  std::vector<int> answers;  // what the server answers for b; none: b is missing
  size_t requests;
};

class FailedPrefetchTest : public PrefetchTest, public testing::WithParamInterface<FailedCase> {};

TEST_P(FailedPrefetchTest, IsReportedWhenTheRunReachesIt) {
  ServeGpf("b.gpf");
  if (GetParam().answers.empty()) {
    server.files.erase(b_url);
  } else {
    server.failures[b_url] = GetParam().answers;
  }
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get b.gpf")));
  EXPECT_EQ(PatchTexts(), (std::vector<std::string>{"Getting file a.gpf.", "Saving Resource...",
                                                    "Getting file b.gpf.", "Failed to get b.gpf"}));
  EXPECT_EQ(server.Count(b_url), GetParam().requests) << "the retry rules hold for a download made ahead";
  EXPECT_EQ(server.Count(std::string(kFiles) + "c.gpf"), 0u);
  EXPECT_EQ(StoredLastId(dir), 1u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), (Entries{GpfEntry("a.gpf")}));
}

INSTANTIATE_TEST_SUITE_P(Prefetch, FailedPrefetchTest,
                         testing::Values(FailedCase{"Missing", {}, 1}, FailedCase{"BadGateway", {502}, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefetchTest, ClosingDoesNotWaitForADownloadMadeAhead) {
  ServeGpf("b.gpf");
  server.stalled.insert(b_url);
  std::promise<void> waiting_for_b;
  view.on_status = [&](const std::string& text) {
    if (text == "Getting file b.gpf.") waiting_for_b.set_value();
  };
  options = std::make_unique<TOptions>(Config(), dir.root() + "/");
  run = std::make_unique<TPatchRun>(*options, view, std::move(server_),
                                    RunSetup{dir.Path("patcher.exe"), true, NoPause});
  dir.Write("patcher.exe", "the patcher");
  run->FormShow();
  ASSERT_EQ(waiting_for_b.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run->FormCloseQuery());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(view.ends.empty()) << "closing ends no run with a message";
  EXPECT_EQ(StoredLastId(dir), 1u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), (Entries{GpfEntry("a.gpf")}));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp1.gpf"))) << "a cut download is never a patch";
}

}  // namespace
}  // namespace vorn
