#include "process/Fetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "platform/FileSystem.h"
#include "process/PartialDownload.h"
#include "support/RecordingStorage.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// One scripted answer of the fake server: what the body sink receives and how the transfer ends.
struct Answer {
  int code;
  bool complete;
  std::string body = "";
  bool too_slow = false;  // the transport ended it as too slow
  uint64_t stated = 0;    // the length the server states before the body; 0: none
};

class ScriptedTransport : public Transport {
 public:
  explicit ScriptedTransport(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress& progress) override {
    urls.push_back(request.url);
    const Answer& answer = answers_[std::min(calls++, answers_.size() - 1)];
    if (request.on_start && !request.on_start(TransferHead{0, answer.stated, ""}))
      return TransferResult{false, answer.code, "refused"};
    size_t half = answer.body.size() / 2;
    // Deliver the body in two pieces so that an abort between them cuts the transfer.
    if (!sink(answer.body.data(), half) || !progress(half, answer.body.size()))
      return TransferResult{false, answer.code, "aborted"};
    if (!sink(answer.body.data() + half, answer.body.size() - half)) return {false, answer.code, "sink"};
    return TransferResult{answer.complete, answer.code, answer.complete ? "" : "failed", answer.too_slow};
  }
  void Cancel() override {}

  size_t calls = 0;
  std::vector<std::string> urls;

 private:
  std::vector<Answer> answers_;
};

struct RetryCase {
  const char* name;
  const char* url;
  std::vector<Answer> answers;
  FetchResult result;
  size_t requests;
};

class FetcherRetryTest : public testing::TestWithParam<RetryCase> {};

TEST_P(FetcherRetryTest, AttemptsFollowTheAnswers) {
  const RetryCase& c = GetParam();
  ScriptedTransport transport(c.answers);
  TFetcher fetcher(
      transport, [] { return false; }, [](uint64_t, uint64_t) {});
  std::string memory;
  FetchOutcome outcome = fetcher.Fetch(TransferRequest{c.url, "", ""}, FetchDestination{"", &memory});
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(transport.calls, c.requests);
  if (c.result == FetchResult::kComplete) {
    EXPECT_EQ(memory, c.answers.back().body);
  }
}

const Answer kOk{200, true, "payload"};
const Answer kSlow{200, false, "", true};

INSTANTIATE_TEST_SUITE_P(
    Fetcher, FetcherRetryTest,
    testing::Values(
        RetryCase{"FirstTry", "http://h/f", {kOk}, FetchResult::kComplete, 1},
        RetryCase{"NotFoundIsFinal", "http://h/f", {{404, false}}, FetchResult::kFailed, 1},
        RetryCase{"NoResponseIsFinal", "http://h/f", {{-1, false}}, FetchResult::kFailed, 1},
        RetryCase{"ServiceUnavailableIsFinal", "http://h/f", {{503, false}}, FetchResult::kFailed, 1},
        RetryCase{"BadGatewayTriedElevenTimes", "http://h/f", {{502, false}}, FetchResult::kFailed, 11},
        RetryCase{"RecoversAfterTwoFailures",
                  "https://h/f",
                  {{502, false}, {408, false}, kOk},
                  FetchResult::kComplete,
                  3},
        RetryCase{
            "CutOffBodyIsRetried", "http://h/f", {{200, false, "part"}, kOk}, FetchResult::kComplete, 2},
        RetryCase{"FtpRetriesEverything", "ftp://h/f", {{-1, false}}, FetchResult::kFailed, 11},
        RetryCase{"FtpNotFoundRetried", "FTP://h/f", {{550, false}}, FetchResult::kFailed, 11},
        RetryCase{"FtpRecovers", "ftp://h/f", {{421, false}, {226, true, "x"}}, FetchResult::kComplete, 2},
        RetryCase{"SlowTwiceInARowEnds", "http://h/f", {kSlow}, FetchResult::kFailed, 2},
        RetryCase{"SlowFtpTwiceInARowEnds", "ftp://h/f", {kSlow}, FetchResult::kFailed, 2},
        RetryCase{"SlowWithoutAnswerIsRetriedOnce",
                  "http://h/f",
                  {{-1, false, "", true}, kOk},
                  FetchResult::kComplete,
                  2},
        RetryCase{"SlowAttemptsApartAreRetried",
                  "http://h/f",
                  {kSlow, {502, false}, kSlow, {502, false}, kSlow, kOk},
                  FetchResult::kComplete,
                  6}),
    [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

// A file held in memory stops at its bound, whether the server states a larger length or just sends more,
// and the server is not asked again.
TEST(FetcherTest, MemoryDownloadsEndAtTheirBound) {
  struct Case {
    const char* name;
    Answer answer;
    FetchResult result;
  };
  const std::string at_bound(1000, 'x');
  for (const Case& c : {Case{"stated larger", {200, true, at_bound, false, 1001}, FetchResult::kFailed},
                        Case{"sent larger", {200, true, at_bound + "y"}, FetchResult::kFailed},
                        Case{"stated huge", {200, true, "", false, UINT64_MAX >> 1}, FetchResult::kFailed},
                        Case{"at the bound", {200, true, at_bound, false, 1000}, FetchResult::kComplete}}) {
    ScriptedTransport transport({c.answer});
    TFetcher fetcher(
        transport, [] { return false; }, [](uint64_t, uint64_t) {});
    std::string memory;
    FetchOutcome outcome =
        fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{"", &memory, false, 1000});
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(transport.calls, 1u) << c.name;
    if (c.result == FetchResult::kFailed) {
      EXPECT_EQ(memory, "") << c.name;
      EXPECT_NE(outcome.error.find("larger than the 1000 bytes"), std::string::npos) << outcome.error;
    } else {
      EXPECT_EQ(memory, at_bound);
    }
  }
}

TEST(FetcherTest, LocalFileHoldsOnlyACompleteTransfer) {
  TempDir dir;
  std::string target = dir.Write("tmp0.gpf", "old contents that must go");
  ScriptedTransport transport({{200, false, "partial"}, {200, true, "whole file"}});
  std::vector<uint64_t> begun;
  TFetcher fetcher(
      transport, [] { return false; },
      [&begun](uint64_t received, uint64_t) {
        if (received == 0) begun.push_back(received);
      });
  FetchOutcome outcome = fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{target});
  EXPECT_EQ(outcome.result, FetchResult::kComplete);
  EXPECT_EQ(dir.Read("tmp0.gpf"), "whole file");
  EXPECT_EQ(begun.size(), 2u) << "each attempt restarts the progress";
}

TEST(FetcherTest, FailureLeavesNoPartialFile) {
  TempDir dir;
  std::string target = dir.Path("tmp1.gpf");
  ScriptedTransport transport({{404, false, "<html>not found</html>"}});
  TFetcher fetcher(
      transport, [] { return false; }, [](uint64_t, uint64_t) {});
  FetchOutcome outcome = fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{target});
  EXPECT_EQ(outcome.result, FetchResult::kFailed);
  EXPECT_EQ(outcome.response_code, 404);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FetcherTest, AbortCutsTheTransferAndStopsRetrying) {
  TempDir dir;
  std::string target = dir.Path("tmp2.gpf");
  ScriptedTransport transport({{200, true, "0123456789"}});
  std::atomic<bool> abort{false};
  TFetcher fetcher(
      transport, [&abort] { return abort.load(); },
      [&abort](uint64_t received, uint64_t) {
        if (received > 0) abort = true;
      });
  FetchOutcome outcome = fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{target});
  EXPECT_EQ(outcome.result, FetchResult::kAborted);
  EXPECT_EQ(transport.calls, 1u);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FetcherTest, UncreatableLocalFileIsAFinalFailure) {
  TempDir dir;
  ScriptedTransport transport({kOk});
  TFetcher fetcher(
      transport, [] { return false; }, [](uint64_t, uint64_t) {});
  FetchOutcome outcome =
      fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{dir.Path("missing/dir/tmp.exe")});
  EXPECT_EQ(outcome.result, FetchResult::kFailed);
  EXPECT_EQ(outcome.response_code, -1);
  EXPECT_EQ(transport.calls, 0u);
}

// A download that outlives the run is on the disk before it gets its name; one that is used and deleted
// within the run never asks for the disk.
TEST(FetcherTest, OnlyADurableDownloadIsFlushed) {
  const std::string body(4 << 20, 'b');
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "used and deleted");
    TempDir dir;
    const std::string target = dir.Path("tmp0.gpf");
    ScriptedTransport transport({{200, true, body}});
    TFetcher fetcher(
        transport, [] { return false; }, [](uint64_t, uint64_t) {});
    RecordingStorage storage;
    FetchOutcome outcome =
        fetcher.Fetch(TransferRequest{"http://h/f", "", ""},
                      FetchDestination{target, nullptr, durable, kPatchListLimit, {}, &storage});
    EXPECT_EQ(outcome.result, FetchResult::kComplete);
    EXPECT_EQ(dir.Read("tmp0.gpf"), body);
    // What asks for the disk, in order: no flush, truncation or folder sync for a download used within the
    // run (a truncation makes ext4 write the file out as it is closed).
    std::vector<std::string> events;
    for (const std::string& event : storage.Events())
      if (!event.starts_with("write ") && !event.starts_with("remove ")) events.push_back(event);
    const std::vector<std::string> flushed = {"flush tmp0.gpf.part", "rename tmp0.gpf.part tmp0.gpf"};
    const std::vector<std::string> lazy = {"rename lazily tmp0.gpf.part tmp0.gpf"};
    EXPECT_EQ(events, durable ? flushed : lazy);
  }
}

TEST(RetryPauseTest, GrowsFromHalfASecondToACapWithJitter) {
  struct Case {
    int failed;
    int64_t base_ms;
  };
  for (Case c : {Case{1, 500}, Case{2, 1000}, Case{3, 2000}, Case{4, 4000}, Case{10, 4000}}) {
    SCOPED_TRACE(c.failed);
    EXPECT_EQ(RetryPause(c.failed, 0.0).count(), c.base_ms * 85 / 100);
    EXPECT_EQ(RetryPause(c.failed, 0.5).count(), c.base_ms);
    EXPECT_EQ(RetryPause(c.failed, 1.0).count(), c.base_ms * 115 / 100);
  }
}

TEST(FetcherTest, PausesBetweenAttemptsAndAStopDuringOneEndsTheFetch) {
  ScriptedTransport transport({{502, false}});
  std::vector<int> pauses;
  TFetcher fetcher(
      transport, [] { return false; }, [](uint64_t, uint64_t) {},
      [&pauses](int failed) {
        pauses.push_back(failed);
        return failed < 3;  // the run stops during the third pause
      });
  std::string memory;
  FetchOutcome outcome = fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{"", &memory});
  EXPECT_EQ(outcome.result, FetchResult::kAborted);
  EXPECT_EQ(pauses, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(transport.calls, 3u);

  ScriptedTransport failing({{502, false}});
  int paused = 0;
  TFetcher patient(
      failing, [] { return false; }, [](uint64_t, uint64_t) {},
      [&paused](int) {
        ++paused;
        return true;
      });
  EXPECT_EQ(patient.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{"", &memory}).result,
            FetchResult::kFailed);
  EXPECT_EQ(paused, kMaxAttempts - 1) << "a pause separates each two of the eleven attempts";
}

// A server holding one version of a file, honouring ranges as a real one does (or not), that cuts its
// first answer after `cut` bytes.
class RangeServer : public Transport {
 public:
  RangeServer(std::string body, std::string validator, size_t cut)
      : body(std::move(body)), validator(std::move(validator)), cut(cut) {}

  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress&) override {
    requests.push_back(request);
    TransferHead head{0, body.size(), validator};
    if (request.resume_from > 0 && honour_range && (!check_if_range || request.validator == validator))
      head.offset = request.resume_from;
    if (request.on_start && !request.on_start(head)) return {false, 206, "refused"};
    std::string rest = body.substr(head.offset);
    bool cut_now = requests.size() == 1 && cut > 0;
    if (cut_now) rest.resize(cut);
    if (!sink(rest.data(), rest.size())) return {false, 200, "sink"};
    return {!cut_now, head.offset > 0 ? 206 : 200, cut_now ? "cut" : ""};
  }
  void Cancel() override {}

  std::string body, validator;
  size_t cut;
  bool honour_range = true;
  bool check_if_range = true;  // false: continues at any offset asked for, like FTP's REST
  std::vector<TransferRequest> requests;
};

TEST(FetcherTest, CutDownloadContinuesFromItsPartOrStartsOver) {
  struct Case {
    const char* name;
    bool honour_range;
    const char* kept_validator;  // what the part file's info names; the server has "v2"
    uint64_t second_from;        // where the second request asks to start
  };
  const std::string body = "0123456789abcdefghij";
  for (const Case& c : {Case{"resumed", true, "v2", 12}, Case{"range ignored", false, "v2", 12},
                        Case{"no validator, nothing kept", true, "", 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string target = dir.Path("tmp0.gpf");
    RangeServer server(body, c.kept_validator, 12);
    server.honour_range = c.honour_range;
    TFetcher fetcher(
        server, [] { return false; }, [](uint64_t, uint64_t) {});
    FetchOutcome outcome = fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{target});
    EXPECT_EQ(outcome.result, FetchResult::kComplete);
    EXPECT_EQ(dir.Read("tmp0.gpf"), body);
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[1].resume_from, c.second_from);
    EXPECT_EQ(server.requests[1].validator, c.second_from > 0 ? c.kept_validator : "");
    EXPECT_FALSE(std::filesystem::exists(TPartialDownload::PartName(target)));
    EXPECT_FALSE(std::filesystem::exists(TPartialDownload::InfoName(target)));
  }
}

// What a stopped run kept is continued by the next run, unless the server's version of the file changed
// (another validator, or another length): then the kept bytes are dropped and the file is fetched whole,
// without counting a failed attempt.
TEST(FetcherTest, PartKeptAcrossRunsIsUsedOnlyForTheSameVersion) {
  const std::string body = "0123456789abcdefghij";
  struct Case {
    const char* version;    // the validator the server names in the next run
    std::string next_body;  // the file the server has then
  };
  for (const Case& c : {Case{"v1", body}, Case{"v2", body}, Case{"v1", body + "KLMN"}}) {
    SCOPED_TRACE(std::string(c.version) + ", " + std::to_string(c.next_body.size()) + " bytes");
    TempDir dir;
    std::string target = dir.Path("tmp3.gpf");
    {
      RangeServer server(body, "v1", 8);
      std::atomic<bool> stop{false};
      TFetcher fetcher(
          server, [&stop] { return stop.load(); }, [](uint64_t, uint64_t) {},
          [&stop](int) {
            stop = true;  // the player closes during the pause after the cut
            return false;
          });
      EXPECT_EQ(fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{target}).result,
                FetchResult::kAborted);
      EXPECT_EQ(dir.Read("tmp3.gpf.part"), body.substr(0, 8));
    }
    RangeServer next_run(c.next_body, c.version, 0);
    next_run.check_if_range = false;  // it continues any version: the fetcher has to notice
    TFetcher fetcher(
        next_run, [] { return false; }, [](uint64_t, uint64_t) {});
    FetchOutcome outcome = fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{target});
    EXPECT_EQ(outcome.result, FetchResult::kComplete);
    EXPECT_EQ(outcome.attempts, 0);
    EXPECT_EQ(dir.Read("tmp3.gpf"), c.next_body);
    EXPECT_EQ(next_run.requests.size(), c.next_body == body && std::string(c.version) == "v1" ? 1u : 2u);
    EXPECT_EQ(next_run.requests.front().resume_from, 8u);
  }
}

TEST(FetcherTest, PartIsDroppedWhenTheFileIsGone) {
  TempDir dir;
  std::string target = dir.Path("tmp4.gpf");
  dir.Write("tmp4.gpf.part", "01234567");
  dir.Write("tmp4.gpf.part.info", "http://h/f\n20\nv1\n");
  ScriptedTransport transport({{404, false}});
  TFetcher fetcher(
      transport, [] { return false; }, [](uint64_t, uint64_t) {});
  EXPECT_EQ(fetcher.Fetch(TransferRequest{"http://h/f", "", ""}, FetchDestination{target}).result,
            FetchResult::kFailed);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp4.gpf.part")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("tmp4.gpf.part.info")));
}

struct FtpUrlCase {
  std::string address;
  FtpAddress expected;
};

TEST(ParseFtpUrlTest, SplitsTheAddress) {
  const FtpUrlCase cases[] = {
      {"ftp://user:secret@files.example:2121/patch/data/",
       {"user", "secret", "files.example", 2121, "/patch/data"}},
      {"ftp://files.example/", {"Anonymous", "", "files.example", 21, "/"}},
      {"FTP://bob@h/a/b", {"bob", "", "h", 21, "/a"}},
      {"ftp://u:p:q@h:x/d/", {"u", "p:q", "h", 21, "/d"}},
      {"ftp://h:2121", {"Anonymous", "", "h", 21, "/"}},
      {"ftp://hostonly", {"Anonymous", "", "", 21, "/"}},
      {"ftp://a@b@h/", {"a", "", "b@h", 21, "/"}},
  };
  for (const FtpUrlCase& c : cases) {
    FtpAddress parsed = ParseFtpUrl(c.address);
    EXPECT_EQ(parsed.user, c.expected.user) << c.address;
    EXPECT_EQ(parsed.password, c.expected.password) << c.address;
    EXPECT_EQ(parsed.host, c.expected.host) << c.address;
    EXPECT_EQ(parsed.port, c.expected.port) << c.address;
    EXPECT_EQ(parsed.directory, c.expected.directory) << c.address;
  }
}

}  // namespace
}  // namespace vorn
