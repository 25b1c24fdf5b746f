// The next patches download while one is applied, several at once. The window shows the same texts in the
// same order as when each download starts after the patch before it, whatever order the downloads end in; a
// failed download is reported only when the run reaches it, and closing never waits on a download made
// ahead and leaves none of them behind.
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

  // Starts the run and waits until it shows `text`; closing is then up to the test.
  void StartAndWaitFor(const std::string& text) {
    auto shown = std::make_shared<std::promise<void>>();
    std::future<void> reached = shown->get_future();
    view.on_status = [earlier = view.on_status, shown, text](const std::string& status) {
      if (earlier) earlier(status);
      if (status == text) shown->set_value();
    };
    options = std::make_unique<TOptions>(Config(), dir.root() + "/");
    run = std::make_unique<TPatchRun>(*options, view, server.Connections(),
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
      requested_while_first = server.WaitRequested({url});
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

struct OutOfOrderCase {
  const char* name;
  bool b_served;
  std::vector<std::string> texts;  // from b on
};

class OutOfOrderTest : public PrefetchTest, public testing::WithParamInterface<OutOfOrderCase> {};

// b is held until c and d, fetched beside it, have arrived; the run still applies, shows and reports them in
// the order of the list, and a failure of b is reported when the run reaches it.
TEST_P(OutOfOrderTest, DownloadsEndingOutOfOrderAreAppliedInOrder) {
  ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n4 d.gpf\n");
  for (const char* name : {"b.gpf", "d.gpf"}) ServeGpf(name);
  if (!GetParam().b_served) server.files.erase(b_url);
  server.gated.insert(b_url);
  bool c_and_d_first = false;
  view.on_status = [&, first = true](const std::string& text) mutable {
    if (text != "Saving Resource..." || !first) return;
    first = false;
    c_and_d_first = server.WaitGated(1) && server.WaitEnded({c_url, d_url});
    server.Open(b_url);
  };
  WatchEnd();
  Run();
  ASSERT_TRUE(c_and_d_first) << "c and d did not arrive while b was held";
  std::vector<std::string> texts = {"Getting file a.gpf.", "Saving Resource..."};
  texts.insert(texts.end(), GetParam().texts.begin(), GetParam().texts.end());
  EXPECT_EQ(PatchTexts(), texts);
  Entries applied{GpfEntry("a.gpf")};
  if (GetParam().b_served)
    applied = {GpfEntry("a.gpf"), GpfEntry("b.gpf"), GpfEntry("c.gpf"), GpfEntry("d.gpf")};
  EXPECT_EQ(archive_at_end, applied);
  EXPECT_EQ(id_at_end, GetParam().b_served ? 4u : 1u);
  for (const std::string& url : {b_url, c_url, d_url}) EXPECT_EQ(server.Count(url), 1u) << url;
  for (const char* name : {"tmp1.gpf", "tmp2.gpf", "tmp3.gpf"})
    EXPECT_FALSE(std::filesystem::exists(dir.Path(name))) << name << " is left behind";
  EXPECT_LE(server.connections, 1 + TDownloadScheduler::kConnections);
}

INSTANTIATE_TEST_SUITE_P(
    Prefetch, OutOfOrderTest,
    testing::Values(OutOfOrderCase{"Served",
                                   true,
                                   {"Getting file b.gpf.", "Saving Resource...", "Getting file c.gpf.",
                                    "Saving Resource...", "Getting file d.gpf.", "Saving Resource...",
                                    "Patching complete"}},
                    OutOfOrderCase{"Missing", false, {"Getting file b.gpf.", "Failed to get b.gpf"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A download ahead that fails leaves the ones after it of no use: those under way are cut at once, while
// the run is still busy before it, and those queued never start.
TEST_F(PrefetchTest, AFailureAheadCutsTheDownloadsAfterItAndStartsNoMore) {
  ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n4 d.gpf\n5 e.gpf\n6 f.gpf\n");
  const std::vector<std::string> after = {c_url, d_url, kFiles + std::string("e.gpf")};
  for (const std::string& url : after) server.stalled.insert(url);
  server.gated.insert(b_url);  // and missing
  bool cut = false;
  view.on_status = [&, first = true](const std::string& text) mutable {
    if (text != "Saving Resource..." || !first) return;
    first = false;
    ASSERT_TRUE(server.WaitRequested(after));
    server.Open(b_url);
    cut = server.WaitEnded(after);
  };
  Run();
  EXPECT_TRUE(cut) << "c, d and e went on after b failed";
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get b.gpf")));
  EXPECT_EQ(server.Count(kFiles + std::string("f.gpf")), 0u) << "f was queued behind b and started";
  EXPECT_EQ(StoredLastId(dir), 1u);
}

class FtpLoginsTest : public PrefetchTest, public testing::WithParamInterface<size_t> {};

// A server that takes fewer FTP logins than the run opens connections refuses the ones beyond: each of them
// gives way at its first attempt, and its download goes over a connection the server took (or the run's
// own, which logged in for the first patch). The run goes on as if the server took them all.
TEST_P(FtpLoginsTest, ConnectionsTheServerRefusesGiveWay) {
  file_url = "ftp://ftp.test/";
  const std::string ftp = "ftp://ftp.test:21/%2F/";
  std::string list;
  Entries entries;
  for (char c = 'a'; c <= 'g'; ++c) {
    const std::string name = std::string(1, c) + ".gpf";
    ServeGpf(name);
    server.files[ftp + name] = server.files[kFiles + name];
    list += std::to_string(c - 'a' + 1) + " " + name + "\n";
    entries.insert(GpfEntry(name));
  }
  ServeList(list);
  server.ftp_logins = GetParam();
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), entries);
  EXPECT_EQ(StoredLastId(dir), 7u);
  EXPECT_LE(server.refused, TDownloadScheduler::kConnections) << "a refused connection is not tried again";
  size_t patch_requests = 0;
  for (const std::string& url : server.requests) patch_requests += url.starts_with(ftp);
  EXPECT_EQ(patch_requests, 7 + server.refused) << "a download is asked for again only after a refusal";
  for (int i = 0; i < 7; ++i)
    EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp" + std::to_string(i) + ".gpf")));
}

INSTANTIATE_TEST_SUITE_P(Prefetch, FtpLoginsTest, testing::Values(1, 2, 0),
                         [](const auto& info) { return "Logins" + std::to_string(info.param); });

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
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp2.gpf"))) << "c, fetched beside b, is left behind";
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
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp3.gpf"))) << "d, fetched beside c, is left behind";
}

TEST_F(PrefetchTest, NoDownloadStartsWhileThoseAheadOfItHoldTheByteBound) {
  // b is large, and no archive: the run ends when it reaches b. c, d and e hold the other connections.
  ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n4 d.gpf\n5 e.gpf\n6 f.gpf\n");
  Serve("b.gpf", std::string((64 << 20) + 1, 'b'));
  for (const char* name : {"b.gpf", "c.gpf", "d.gpf", "e.gpf"})
    server.gated.insert(kFiles + std::string(name));
  std::promise<void> f_waits;
  std::future<void> f_waited = f_waits.get_future();
  download_held_back = [&f_waits](int32_t number) {
    if (number == 5) f_waits.set_value();
  };
  bool f_held_back = false;
  view.on_status = [&, first = true](const std::string& text) mutable {
    if (text != "Saving Resource..." || !first) return;
    first = false;
    // b arrives whole while a is applied; f then waits for the run to take b.
    ASSERT_TRUE(server.WaitGated(4));
    server.Open(b_url);
    f_held_back = f_waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                  std::filesystem::exists(dir.Path("tmp1.gpf")) &&
                  server.Count(kFiles + std::string("f.gpf")) == 0;
  };
  Run();
  EXPECT_TRUE(f_held_back) << "f was fetched while b held the bound";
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
  const std::vector<std::string> names = {"b.gpf", "c.gpf", "d.gpf", "e.gpf", "f.gpf", "g.gpf", "h.gpf"};
  std::string list = "1 a.gpf\n";
  for (size_t i = 0; i < names.size(); ++i) {
    ServeGpf(names[i]);
    list += std::to_string(i + 2) + " " + names[i] + "\n";
    if (i >= 2) server.gated.insert(kFiles + names[i]);
  }
  ServeList(list);
  // b and c have arrived and d to g are in flight, one on each connection, while a is applied; Cancel
  // comes once a is. Only Cancel ends a transfer that waits at its gate.
  bool in_flight = false;
  view.on_status = [&, first = true](const std::string& text) mutable {
    if (text == "Saving Resource..." && first) {
      first = false;
      in_flight = server.WaitGated(TDownloadScheduler::kConnections) && server.WaitEnded({b_url, c_url});
    }
    if (text == "Getting file b.gpf.") run->RequestStop();
  };
  StartAndWaitFor("Getting file b.gpf.");
  ASSERT_TRUE(in_flight) << "d to g were not all in flight while a was applied";
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run->FormCloseQuery());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(StoredLastId(dir), 1u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), (Entries{GpfEntry("a.gpf")}));
  for (int i = 1; i <= 7; ++i) {
    const std::string name = "tmp" + std::to_string(i) + ".gpf";
    EXPECT_FALSE(std::filesystem::exists(dir.Path(name))) << name << " is left behind";
    EXPECT_FALSE(std::filesystem::exists(dir.Path(name + ".part"))) << name << ".part is left behind";
  }
  EXPECT_EQ(server.Count(std::string(kFiles) + "h.gpf"), 0u)
      << "h was queued behind d to g and never started";
  EXPECT_LE(server.connections, 1 + TDownloadScheduler::kConnections);
}

}  // namespace
}  // namespace vorn
