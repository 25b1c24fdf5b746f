#include "process/Fetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support/TempDir.h"

namespace vorn {
namespace {

// One scripted answer of the fake server: what the body sink receives and how the transfer ends.
struct Answer {
  int code;
  bool complete;
  std::string body = "";
};

class ScriptedTransport : public Transport {
 public:
  explicit ScriptedTransport(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                     const TransferProgress& progress) override {
    urls.push_back(request.url);
    const Answer& answer = answers_[std::min(calls++, answers_.size() - 1)];
    size_t half = answer.body.size() / 2;
    // Deliver the body in two pieces so that an abort between them cuts the transfer.
    if (!sink(answer.body.data(), half) || !progress(half, answer.body.size()))
      return TransferResult{false, answer.code, "aborted"};
    if (!sink(answer.body.data() + half, answer.body.size() - half)) return {false, answer.code, "sink"};
    return TransferResult{answer.complete, answer.code, answer.complete ? "" : "failed"};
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
        RetryCase{"FtpRecovers", "ftp://h/f", {{421, false}, {226, true, "x"}}, FetchResult::kComplete, 2}),
    [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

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
