// Consecutive patches into the same archive share one commit (the archive's save and the status file),
// and the status file never claims a patch that the archive on disk does not hold: a commit comes before
// a patch into another archive, after a bounded time of work, before a failure ends the run, and on
// closing. Patches of files do not end a batch: a kill makes the next run write their files again.
#include <atomic>

#include "RunFixture.h"
#include "archives/AssWriter.h"
#include "archives/RgzWriter.h"
#include "support/GrfEntries.h"

namespace vorn {
namespace {

using Entries = std::map<std::string, std::string>;

class SharedCommitTest : public RunFixture {
 protected:
  SharedCommitTest() { ServeCore("[Patch]\nPatchList=plist.txt\n"); }

  // Records, whenever the run shows that it fetches the next patch, the id of the status file on disk. The
  // run's clock moves on by `applying` as each patch begins to be applied, and by `waiting` as the run
  // waits for the download of the next.
  void WatchCommits(std::chrono::seconds applying = std::chrono::seconds(0),
                    std::chrono::seconds waiting = std::chrono::seconds(0)) {
    auto now = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
    clock = [now] {
      return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(*now));
    };
    auto move_on = [now](std::chrono::seconds by) {
      *now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
    };
    view.on_status = [this, move_on, applying, waiting](const std::string& text) {
      if (text == "Saving Resource...") move_on(applying);
      if (text.rfind("Getting file ", 0) != 0 || text.find('[') != std::string::npos) return;
      committed.push_back(StoredLastId(dir));
      move_on(waiting);
    };
  }

  std::vector<uint32_t> committed;
};

TEST_F(SharedCommitTest, PatchesIntoTheOpenArchiveShareACommitAnotherArchiveCommitsFirst) {
  for (const char* name : {"a.gpf", "b.gpf", "d.gpf", "f.gpf"}) ServeGpf(name);
  TempDir build;
  RgzWriter bundle(build.Path("c.rgz"));
  bundle.AddFile("c.txt", "from c");
  bundle.Finish();
  Serve("c.rgz", build.Read("c.rgz"));
  AssWriter other(build.Path("e.vorn"), 48, kAssIntoGrf, "other.grf");
  other.AddFile("e.txt", "from e");
  other.Finish();
  Serve("e.vorn", build.Read("e.vorn"));
  ServeList("1 a.gpf\n2 b.gpf\n3 c.rgz\n4 d.gpf\n5 e.vorn\n6 f.gpf\n");
  WatchCommits();
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  // a, b and d share a commit across the files of c, made at the switch to other.grf (e); e is committed
  // when f goes back to data.grf; the end commits f.
  EXPECT_EQ(committed, (std::vector<uint32_t>{0, 0, 0, 0, 0, 4}));
  EXPECT_EQ(StoredLastId(dir), 6u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")),
            (Entries{GpfEntry("a.gpf"), GpfEntry("b.gpf"), GpfEntry("d.gpf"), GpfEntry("f.gpf")}));
  EXPECT_EQ(GrfEntries(dir.Path("other.grf")), (Entries{{"e.txt", "from e"}}));
  EXPECT_EQ(dir.Read("c.txt"), "from c");
}

struct IntervalCase {
  const char* name;
  std::chrono::seconds applying, waiting;  // how far the clock moves as each patch is applied and fetched
  std::vector<uint32_t> committed;
};

class CommitIntervalTest : public SharedCommitTest, public testing::WithParamInterface<IntervalCase> {};

TEST_P(CommitIntervalTest, WorkThatWentOnLongEnoughIsCommitted) {
  for (const char* name : {"a.gpf", "b.gpf", "c.gpf", "d.gpf"}) ServeGpf(name);
  ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n4 d.gpf\n");
  WatchCommits(GetParam().applying, GetParam().waiting);
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(committed, GetParam().committed);
  EXPECT_EQ(StoredLastId(dir), 4u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")),
            (Entries{GpfEntry("a.gpf"), GpfEntry("b.gpf"), GpfEntry("c.gpf"), GpfEntry("d.gpf")}));
}

INSTANTIATE_TEST_SUITE_P(
    SharedCommit, CommitIntervalTest,
    testing::Values(
        IntervalCase{"Quick", std::chrono::seconds(0), std::chrono::seconds(0), {0, 0, 0, 0}},
        // a and b took 2 s to apply: the commit comes before c, holding a and b.
        IntervalCase{"OneSecondEach", std::chrono::seconds(1), std::chrono::seconds(0), {0, 0, 0, 2}},
        // a alone took 3 s: committed before b. What was left of b after that commit took no
        // time, c took 3 s: b and c are committed before d.
        IntervalCase{"SlowerThanTheInterval", std::chrono::seconds(3), std::chrono::seconds(0), {0, 0, 1, 1}},
        // Waiting for a slow server is no work that a kill could lose: one commit at the end.
        IntervalCase{"SlowDownloads", std::chrono::seconds(0), std::chrono::seconds(3), {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharedCommitTest, ABatchThatWentOnLongEnoughIsCommittedBeforeFiles) {
  for (const char* name : {"a.gpf", "c.gpf"}) ServeGpf(name);
  TempDir build;
  RgzWriter bundle(build.Path("b.rgz"));
  bundle.AddFile("b.txt", "from b");
  bundle.Finish();
  Serve("b.rgz", build.Read("b.rgz"));
  ServeList("1 a.gpf\n2 b.rgz\n3 c.gpf\n");
  WatchCommits(std::chrono::seconds(3));
  Run();
  EXPECT_EQ(End(), std::make_pair(true, std::string("Patching complete")));
  EXPECT_EQ(committed, (std::vector<uint32_t>{0, 0, 1})) << "a is committed before the files of b";
  EXPECT_EQ(StoredLastId(dir), 3u);
  EXPECT_EQ(dir.Read("b.txt"), "from b");
}

TEST_F(SharedCommitTest, FailedDownloadInTheMiddleOfABatchCommitsWhatCameBefore) {
  for (const char* name : {"a.gpf", "b.gpf", "d.gpf"}) ServeGpf(name);
  ServeList("1 a.gpf\n2 b.gpf\n3 missing.gpf\n4 d.gpf\n");
  WatchCommits();
  WatchEnd();
  Run();
  EXPECT_EQ(End(), std::make_pair(false, std::string("Failed to get missing.gpf")));
  EXPECT_EQ(committed, (std::vector<uint32_t>{0, 0, 0})) << "a and b form one batch";
  EXPECT_EQ(id_at_end, 2u) << "the status file holds exactly the last patch before the failure";
  EXPECT_EQ(archive_at_end, (Entries{GpfEntry("a.gpf"), GpfEntry("b.gpf")}))
      << "the batch is committed before the run ends";
  EXPECT_EQ(StoredLastId(dir), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp3.gpf")))
      << "d, fetched beside the missing patch, is left";
}

TEST_F(SharedCommitTest, CancelDuringABatchCommitsIt) {
  for (const char* name : {"a.gpf", "b.gpf", "c.gpf", "d.gpf"}) ServeGpf(name);
  ServeList("1 a.gpf\n2 b.gpf\n3 c.gpf\n4 d.gpf\n");
  uint32_t id_at_cancel = UINT32_MAX;
  view.on_status = [&](const std::string& text) {
    if (text != "Getting file c.gpf.") return;
    id_at_cancel = StoredLastId(dir);
    run->RequestStop();
  };
  Run();
  EXPECT_EQ(id_at_cancel, 0u) << "a and b were not committed yet when Cancel came";
  EXPECT_EQ(StoredLastId(dir), 2u);
  EXPECT_EQ(GrfEntries(dir.Path("data.grf")), (Entries{GpfEntry("a.gpf"), GpfEntry("b.gpf")}));
}

}  // namespace
}  // namespace vorn
