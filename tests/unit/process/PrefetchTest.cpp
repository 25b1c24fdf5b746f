// The next patches download while one is applied. The window shows the same texts in the same order as
// when each download starts after the patch before it, a failed download is reported only when the run
// reaches it, and closing never waits on a download made ahead and leaves none of them behind.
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

  // Starts the run and waits until it shows `text`; closing is then up to the test.
  void StartAndWaitFor(const std::string& text) {
    auto shown = std::make_shared<std::promise<void>>();
    std::future<void> reached = shown->get_future();
    view.on_status = [earlier = view.on_status, shown, text](const std::string& status) {
      if (earlier) earlier(status);
      if (status == text) shown->set_value();
    };
    options = std::make_unique<TOptions>(Config(), dir.root() + "/");
    run = std::make_unique<TPatchRun>(*options, view, std::move(server_),
                                      RunSetup{dir.Path("patcher.exe"), true, NoPause});
    dir.Write("patcher.exe", "the patcher");
    run->FormShow();
    ASSERT_EQ(reached.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }

  // Applying the first patch waits until `url` is asked for, which only a download made ahead does;
  // requested_while_first tells whether it was.
  void WaitWhileFirstApplied(const std::string& url) {
    view.on_status = [this, url, first = true](const std::string& text) mutable {
      if (text != "Saving Resource..." || !first) return;
      first = false;
      requested_while_first = Requested(url);
    };
  }

  bool requested_while_first = false;
  const std::string b_url = std::string(kFiles) + "b.gpf";
  const std::string c_url = std::string(kFiles) + "c.gpf";
  const std::string d_url = std::string(kFiles) + "d.gpf";
};

TEST_F(PrefetchTest, NextPatchDownloadsWhileOneIsAppliedTextsStayInOrder) {
  ServeGpf("b.gpf");
  WaitWhileFirstApplied(b_url);
  Run();
  EXPECT_TRUE(requested_while_first) << "b was not fetched while a was applied";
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

TEST_F(PrefetchTest, AFailureTwoPatchesAheadIsReportedAfterThePatchesBeforeItAreCommitted) {
  for (const char* name : {"b.gpf", "d.gpf"}) ServeGpf(name);
  server.files.erase(c_url);
  ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n4 d.gpf\n");
  WaitWhileFirstApplied(c_url);
  WatchEnd();
  Run();
  EXPECT_TRUE(requested_while_first) << "c was not fetched while a was applied";
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get c.gpf")));
  EXPECT_EQ(PatchTexts(),
            (std::vector<std::string>{"Getting file a.gpf.", "Saving Resource...", "Getting file b.gpf.",
                                      "Saving Resource...", "Getting file c.gpf.", "Failed to get c.gpf"}));
  EXPECT_EQ(id_at_end, 2u) << "a and b are committed before the failure is reported";
  EXPECT_EQ(archive_at_end, (Entries{GpfEntry("a.gpf"), GpfEntry("b.gpf")}));
  EXPECT_EQ(server.Count(d_url), 0u) << "nothing after a failed download is asked for";
}

TEST_F(PrefetchTest, NoDownloadStartsWhileThoseAheadOfItHoldTheByteBound) {
  // b is large, and no archive: the run ends when it reaches b.
  Serve("b.gpf", std::string((64 << 20) + 1, 'b'));
  std::promise<void> c_waits;
  std::future<void> c_waited = c_waits.get_future();
  download_held_back = [&c_waits, told = false](int32_t number) mutable {
    if (number != 2 || told) return;
    told = true;
    c_waits.set_value();
  };
  bool c_held_back = false;
  view.on_status = [&, first = true](const std::string& text) mutable {
    if (text != "Saving Resource..." || !first) return;
    first = false;
    // b arrives whole while a is applied; c then waits for the run to take b.
    c_held_back = c_waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                  std::filesystem::exists(dir.Path("tmp1.gpf")) && server.Count(c_url) == 0;
  };
  Run();
  EXPECT_TRUE(c_held_back) << "c was fetched while b held the bound";
  EXPECT_EQ(End().first, false);
  EXPECT_EQ(StoredLastId(dir), 1u);
}

TEST_F(PrefetchTest, ClosingDoesNotWaitForADownloadMadeAhead) {
  ServeGpf("b.gpf");
  server.stalled.insert(b_url);
  StartAndWaitFor("Getting file b.gpf.");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run->FormCloseQuery());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(view.ends.empty()) << "closing ends no run with a message";
  EXPECT_EQ(StoredLastId(dir), 1u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), (Entries{GpfEntry("a.gpf")}));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp1.gpf"))) << "a cut download is never a patch";
}

TEST_F(PrefetchTest, ClosingRemovesTheDownloadsMadeAheadAndStartsNoMore) {
  for (const char* name : {"b.gpf", "d.gpf", "e.gpf"}) ServeGpf(name);
  ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n4 d.gpf\n5 e.gpf\n");
  server.stalled.insert(d_url);
  // b and c have arrived and d is in flight while a is applied; Cancel comes once a is.
  WaitWhileFirstApplied(d_url);
  view.on_status = [this, earlier = view.on_status](const std::string& text) {
    earlier(text);
    if (text == "Getting file b.gpf.") run->RequestStop();
  };
  StartAndWaitFor("Getting file b.gpf.");
  ASSERT_TRUE(requested_while_first) << "d was not asked for while a was applied";
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run->FormCloseQuery());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(StoredLastId(dir), 1u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), (Entries{GpfEntry("a.gpf")}));
  for (const char* name : {"tmp1.gpf", "tmp2.gpf", "tmp3.gpf", "tmp3.gpf.part", "tmp4.gpf"})
    EXPECT_FALSE(std::filesystem::exists(dir.Path(name))) << name << " is left behind";
  EXPECT_EQ(server.Count(std::string(kFiles) + "e.gpf"), 0u) << "e was queued behind d and never started";
}

}  // namespace
}  // namespace vorn
