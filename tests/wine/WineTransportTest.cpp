// The Windows transport under Wine against the test servers: every request goes through FetchTool.exe,
// and all of them run in one Wine prefix (its start is the slow part), so the servers and the runs are
// made once for the whole program and each test checks its part of the results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "harness/FaultyHttpServer.h"
#include "harness/FlakyHttpServer.h"
#include "harness/FtpServer.h"
#include "harness/SilentListener.h"
#include "harness/WebServer.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

constexpr int kSkipped = 77;
constexpr int kStallMs = 2000;
// The runs that are cancelled wait far longer for a silent server than the cancel takes to come.
constexpr int kLongStallMs = 60000;
constexpr int kCancelAfterMs = 300;
// The slow run's minimum rate, judged over a window far shorter than the stall time-out.
constexpr int kMinRate = 1000;
constexpr int kRateWindowMs = 1000;
// Downloads that run at once, as many as a run makes ahead.
constexpr int kTogether = 4;

// One line of a run's results file, with the body read from a file beside it. The defaults
// describe a download that did not succeed.
struct Outcome {
  bool complete = false;
  int response_code = 0;
  int milliseconds = 0;  // how long the transport's Get took
  std::string error;
  std::string body;
};

// A byte depends on its offset alone, so Pattern(400) is also the start of any longer pattern, and
// a test can compare a part of a file. The i / 251 term keeps the text from repeating after 256
// bytes: byte 0 is 0, but byte 256 is 1792 + 1, which is 1 in eight bits. Lost or shifted blocks
// therefore show up.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  return text;
}

// A file that cannot be opened reads as an empty string, so a body that was never written looks
// the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// One FetchTool run: the requests are added in order, and Outcome(n) gives the result of the n-th.
class FetchRun {
 public:
  FetchRun(const TempDir& work, std::string name) : work_(work), name_(std::move(name)) {}
  int Add(const std::string& line) {
    requests_ += line + "\n";
    return count_++;
  }
  void Pause() { requests_ += "pause\n"; }
  // The next `count` requests run at once, each over a transport of its own.
  void Together(int count) { requests_ += "together " + std::to_string(count) + "\n"; }
  void TrustOnly(const std::string& ca_file) { work_.Write(name_ + ".ca", ca_file); }
  void StallTimeout(int milliseconds) { work_.Write(name_ + ".stall", std::to_string(milliseconds)); }
  void MinimumRate(int bytes_per_second, int window_ms) {
    work_.Write(name_ + ".rate", std::to_string(bytes_per_second) + " " + std::to_string(window_ms));
  }
  void Write() const { work_.Write(name_ + ".requests", requests_); }
  const std::string& name() const { return name_; }
  std::string Path(const std::string& suffix) const { return work_.Path(name_ + suffix); }

  // Reads the results file from the start up to line number, so Result(2) reads three lines. When
  // the tool ended before that line, the outcome is a failed one whose error carries the run's
  // log, which makes the test's message explain itself.
  Outcome Result(int number) const {
    std::istringstream lines(ReadFile(Path(".results")));
    std::string line;
    for (int i = 0; i <= number; ++i) {
      if (!std::getline(lines, line)) return {false, 0, 0, "no result: " + ReadFile(Path(".log")), ""};
    }
    Outcome outcome;
    std::istringstream fields(line);
    std::string complete, code, milliseconds;
    std::getline(fields, complete, '\t');
    std::getline(fields, code, '\t');
    std::getline(fields, milliseconds, '\t');
    // The error is the last field and is read to the end of the line, so a tab inside the message
    // does no harm.
    std::getline(fields, outcome.error);
    outcome.complete = complete == "1";
    outcome.response_code = std::stoi(code);
    outcome.milliseconds = std::stoi(milliseconds);
    outcome.body = ReadFile(Path(".results." + std::to_string(number)));
    return outcome;
  }

 private:
  // Held by reference, so the directory must outlive the run; TearDownTestSuite deletes the runs
  // before work_.
  const TempDir& work_;
  std::string name_;
  std::string requests_;
  int count_ = 0;
};

class WineTransport : public ::testing::Test {
 protected:
  using After = e2e::FaultyHttpServer::After;

  static void SetUpTestSuite() {
    files_ = new TempDir;
    files_->Write("patch 1.gpf", Pattern(300000));
    files_->Write("sub/list.txt", "1 a.gpf\n");
    files_->Write("patch/data/a.gpf", Pattern(200000));
    files_->Write("patch/data/new patch.gpf", "second");
    files_->Write("top.txt", "top");
    web_ = new e2e::WebServer(files_->root());
    ftp_ = new e2e::FtpServer(files_->root());
    cut_ = new e2e::FaultyHttpServer(1000, Pattern(400), After::kClose);
    silent_mid_body_ = new e2e::FaultyHttpServer(1000, Pattern(400), After::kStall);
    silent_before_body_ = new e2e::FaultyHttpServer(1000, "", After::kStall);
    trickle_ = new e2e::FaultyHttpServer(1000, Pattern(10), After::kTrickle, std::chrono::milliseconds(50));
    claiming_ = new e2e::FaultyHttpServer(INT64_MAX, Pattern(400), After::kClose);
    e2e::FlakyHttpServer::Script together;
    together.together = kTogether;
    together_http_ = new e2e::FlakyHttpServer(together);
    for (int i = 0; i < kTogether; ++i) together_http_->Serve(std::to_string(i) + ".gpf", Pattern(50000 + i));
    together_ftp_ = new e2e::FtpServer(files_->root());
    work_ = new TempDir;
    plain_ = new FetchRun(*work_, "plain");
    slow_ = new FetchRun(*work_, "slow");
    trusted_ = new FetchRun(*work_, "trusted");
    foreign_ = new FetchRun(*work_, "foreign");
    silent_ = new e2e::SilentListener;
    for (const char* name : {"cancel_http", "cancel_ftp"}) cancelled_.push_back(new FetchRun(*work_, name));
    AddRequests();
    RunInWine();
  }

  static void TearDownTestSuite() {
    for (FetchRun* run : {plain_, trusted_, foreign_, slow_}) delete run;
    for (FetchRun* run : cancelled_) delete run;
    delete silent_;
    delete work_;
    delete trickle_;
    delete together_http_;
    delete together_ftp_;
    delete claiming_;
    delete silent_before_body_;
    delete silent_mid_body_;
    delete cut_;
    delete ftp_;
    delete web_;
    delete files_;
  }

  static std::string HttpsByName() {
    // Wine matches certificate names but not addresses, so HTTPS goes to the name the certificate holds.
    std::string url = web_->HttpsUrl();
    return "https://localhost:" + url.substr(url.rfind(':') + 1);
  }

  static void AddRequests() {
    std::string http = web_->HttpUrl();
    http_body_ = plain_->Add(http + "patch%201.gpf");
    for (int code : {404, 502}) status_[code] = plain_->Add(http + "status/" + std::to_string(code));
    missing_ = plain_->Add(http + "missing.gpf");
    {
      TempDir empty;
      e2e::WebServer gone(empty.root());
      refused_ = plain_->Add(gone.HttpUrl() + "patch%201.gpf");
    }
    moved_ = plain_->Add(http + "moved/sub/list.txt");
    loop_ = plain_->Add(http + "loop");
    untrusted_ = plain_->Add(HttpsByName() + "sub/list.txt");
    // The rest of a file, and the whole file when the version asked to continue is not the server's.
    http_resumed_ = plain_->Add(http + "patch/data/a.gpf\t\t\t120000\t");
    http_changed_ = plain_->Add(http + "patch/data/a.gpf\t\t\t120000\t\"stale\"");
    cut_short_ = plain_->Add(cut_->Url() + "a.gpf");
    silent_mid_ = plain_->Add(silent_mid_body_->Url() + "a.gpf");
    silent_before_ = plain_->Add(silent_before_body_->Url() + "a.gpf");
    claimed_ = plain_->Add(claiming_->Url() + "a.gpf");

    ftp_first_ = plain_->Add(ftp_->Url() + "patch/data/a.gpf");
    ftp_second_ = plain_->Add(ftp_->Url() + "patch/data/new%20patch.gpf");
    ftp_missing_ = plain_->Add(ftp_->Url() + "patch/data/missing.gpf");
    plain_->Pause();  // the server restarts here
    ftp_after_restart_ = plain_->Add(ftp_->Url() + "top.txt");
    ftp_resumed_ = plain_->Add(ftp_->Url() + "patch/data/a.gpf\t\t\t120000\t");
    std::string host = ftp_->Url().substr(6);  // "127.0.0.1:PORT/"
    ftp_login_ =
        plain_->Add("ftp://" + host + "top.txt\t" + e2e::FtpServer::kUser + "\t" + e2e::FtpServer::kPassword);

    // Downloads at once, each over a transport of its own, as a run makes them ahead: the HTTP server
    // answers only once all of them wait on their connections; the FTP ones log in on a server of their own.
    plain_->Together(kTogether);
    for (int i = 0; i < kTogether; ++i)
      together_.push_back(plain_->Add(together_http_->Url() + std::to_string(i) + ".gpf"));
    plain_->Together(2);
    std::string together_host = together_ftp_->Url().substr(6);
    together_ftp_anonymous_ = plain_->Add(together_ftp_->Url() + "patch/data/a.gpf");
    together_ftp_user_ = plain_->Add("ftp://" + together_host + "patch/data/new%20patch.gpf\t" +
                                     e2e::FtpServer::kUser + "\t" + e2e::FtpServer::kPassword);

    trusted_->TrustOnly(web_->CaFile());
    trusted_https_ = trusted_->Add(HttpsByName() + "sub/list.txt");
    trusted_->Add(HttpsByName() + "sub/list.txt");

    // An authority of its own that did not sign the server's certificate.
    std::string key = work_->Path("other.key"), certificate = work_->Path("other.pem");
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=Other -keyout " + key +
                       " -out " + certificate + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    foreign_->TrustOnly(certificate);
    foreign_https_ = foreign_->Add(HttpsByName() + "sub/list.txt");

    // Each cancelled while it waits, for an HTTP answer or for an FTP greeting (the window's test cancels
    // a stalled body). A cancel ends the transport, so each run has one request.
    for (auto [run, url] : {std::pair{cancelled_[0], silent_before_body_->Url() + "a.gpf"},
                            std::pair{cancelled_[1], silent_->FtpUrl() + "a.gpf"}}) {
      run->StallTimeout(kLongStallMs);
      run->Add(url + "\t\t\t\t\t" + std::to_string(kCancelAfterMs));
    }
    // A trickle below the minimum rate, then a download over the same transport.
    slow_->MinimumRate(kMinRate, kRateWindowMs);
    trickled_ = slow_->Add(trickle_->Url() + "a.gpf");
    after_trickle_ = slow_->Add(web_->HttpUrl() + "sub/list.txt");
    for (FetchRun* run : {plain_, trusted_, foreign_, slow_}) run->Write();
    for (FetchRun* run : cancelled_) run->Write();
  }

  // Runs the three runs in one prefix; restarts the FTP server when the plain run pauses.
  static void RunInWine() {
    std::string command = std::string("bash ") + VORN_WINE_DIR "/fetch_test.sh " VORN_FETCH_TOOL " " +
                          work_->root() + " " + std::to_string(kStallMs) +
                          " plain trusted foreign slow cancel_http cancel_ftp >" + work_->Path("wine.log") +
                          " 2>&1";
    int status = -1;
    std::thread wine([&] { status = std::system(command.c_str()); });
    namespace fs = std::filesystem;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!fs::exists(plain_->Path(".results.paused")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ftp_->Restart();
    work_->Write("plain.results.go", "");
    wine.join();
    wine_log_ = ReadFile(work_->Path("wine.log"));
    wine_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A failed assertion here keeps the test body from running, so a broken Wine run shows its log
  // instead of a row of misleading results.
  void SetUp() override { ASSERT_EQ(wine_status_, 0) << wine_log_; }

  static TempDir* files_;
  static TempDir* work_;
  static e2e::WebServer* web_;
  static e2e::FtpServer* ftp_;
  static e2e::FaultyHttpServer *cut_, *silent_mid_body_, *silent_before_body_;
  static inline e2e::FaultyHttpServer *trickle_, *claiming_;
  static inline e2e::FlakyHttpServer* together_http_;
  static inline e2e::FtpServer* together_ftp_;
  static inline std::vector<int> together_;
  static inline int together_ftp_anonymous_, together_ftp_user_;
  static FetchRun *plain_, *trusted_, *foreign_;
  static inline FetchRun* slow_;
  static inline std::vector<FetchRun*> cancelled_;
  static inline e2e::SilentListener* silent_;
  static inline std::string wine_log_;
  static inline int wine_status_ = -1;
  static inline int http_body_, missing_, refused_, moved_, loop_, untrusted_, cut_short_, silent_mid_,
      silent_before_, ftp_first_, ftp_second_, ftp_missing_, ftp_after_restart_, ftp_resumed_, ftp_login_,
      trusted_https_, foreign_https_, http_resumed_, http_changed_, trickled_, after_trickle_, claimed_;
  // From the HTTP status asked for to the number of its request.
  static inline std::map<int, int> status_;
};
TempDir* WineTransport::files_;
TempDir* WineTransport::work_;
e2e::WebServer* WineTransport::web_;
e2e::FtpServer* WineTransport::ftp_;
e2e::FaultyHttpServer *WineTransport::cut_, *WineTransport::silent_mid_body_,
    *WineTransport::silent_before_body_;
FetchRun *WineTransport::plain_, *WineTransport::trusted_, *WineTransport::foreign_;

TEST_F(WineTransport, HttpBodyArrivesCompleteWithTheUserAgent) {
  Outcome outcome = plain_->Result(http_body_);
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_EQ(outcome.response_code, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 300000 bytes of binary
  // text.
  EXPECT_TRUE(outcome.body == Pattern(300000)) << outcome.body.size() << " bytes";
  bool seen = false;
  for (const std::string& line : web_->AccessLog()) {
    if (line.starts_with("GET /patch%201.gpf 200")) seen = line.ends_with("\"Vorn Patcher\"");
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(web_->CountRequests("/patch%201.gpf"), 1);
}

TEST_F(WineTransport, ErrorStatusesAndRefusalAreReported) {
  for (auto [code, number] : status_) {
    Outcome outcome = plain_->Result(number);
    EXPECT_FALSE(outcome.complete) << code;
    EXPECT_EQ(outcome.response_code, code);
    // The server's error page must not reach the caller as if it were the file.
    EXPECT_EQ(outcome.body, "") << code;
    EXPECT_NE(outcome.error.find(std::to_string(code)), std::string::npos) << outcome.error;
  }
  Outcome missing = plain_->Result(missing_);
  EXPECT_EQ(missing.response_code, 404);
  EXPECT_EQ(missing.error, "404 Not Found");

  Outcome refused = plain_->Result(refused_);
  EXPECT_FALSE(refused.complete);
  // -1 stands for no HTTP answer at all, unlike the error statuses above, which keep their code.
  EXPECT_EQ(refused.response_code, -1);
  EXPECT_NE(refused.error, "");
}

TEST_F(WineTransport, RedirectsAreFollowedWithinALimit) {
  Outcome moved = plain_->Result(moved_);
  EXPECT_TRUE(moved.complete) << moved.error;
  EXPECT_EQ(moved.response_code, 200);
  EXPECT_EQ(moved.body, "1 a.gpf\n");

  Outcome loop = plain_->Result(loop_);
  EXPECT_FALSE(loop.complete);
  EXPECT_NE(loop.error, "");
  EXPECT_LT(web_->CountRequests("/loop"), 20);
}

TEST_F(WineTransport, HttpsTrustsOnlyTheGivenAuthority) {
  // Without an extra authority, and with one that did not sign the server's certificate.
  for (const Outcome& refused : {plain_->Result(untrusted_), foreign_->Result(foreign_https_)}) {
    EXPECT_FALSE(refused.complete);
    EXPECT_EQ(refused.response_code, -1);
    EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
    EXPECT_EQ(refused.body, "");
  }
  // Twice: the second request may reuse the connection.
  for (int number : {trusted_https_, trusted_https_ + 1}) {
    Outcome trusted = trusted_->Result(number);
    EXPECT_TRUE(trusted.complete) << number << ": " << trusted.error;
    EXPECT_EQ(trusted.response_code, 200);
    EXPECT_EQ(trusted.body, "1 a.gpf\n");
  }
}

// A length too large for any disk is still stated, so that the caller can refuse it before the body.
TEST_F(WineTransport, TheLargestStatedLengthReachesTheCaller) {
  EXPECT_EQ(ReadFile(plain_->Path(".results." + std::to_string(claimed_) + ".head")),
            "0 9223372036854775807");
  EXPECT_FALSE(plain_->Result(claimed_).complete);
}

TEST_F(WineTransport, TransfersCutShortAreNotComplete) {
  for (auto [name, number, sent] :
       {std::tuple{"closed mid-body", cut_short_, 400}, std::tuple{"silent mid-body", silent_mid_, 400},
        std::tuple{"silent before the body", silent_before_, 0}}) {
    Outcome outcome = plain_->Result(number);
    EXPECT_FALSE(outcome.complete) << name;
    EXPECT_NE(outcome.error, "") << name;
    // The status line arrived before the transfer broke, so the code alone does not tell a whole
    // file from a partial one; complete does.
    EXPECT_EQ(outcome.response_code, 200) << name;
    EXPECT_TRUE(outcome.body == Pattern(sent))
        << name << ": " << outcome.body.size() << " bytes, " << outcome.error;
  }
  // One request per server shows that the transport does not retry by itself. The third server is
  // left out because the cancel_http run also asks it.
  EXPECT_EQ(cut_->RequestCount(), 1);
  EXPECT_EQ(silent_mid_body_->RequestCount(), 1);
}

TEST_F(WineTransport, FtpKeepsItsConnectionAndLogsInAnonymouslyOrAsTheUser) {
  Outcome first = plain_->Result(ftp_first_);
  Outcome second = plain_->Result(ftp_second_);
  EXPECT_TRUE(first.complete) << first.error;
  EXPECT_TRUE(first.body == Pattern(200000)) << first.body.size() << " bytes";
  EXPECT_TRUE(second.complete) << second.error;
  EXPECT_EQ(second.body, "second");
  // For FTP the response code is the server's final reply: 226 after a finished transfer, and 550
  // below for a file it cannot give.
  EXPECT_EQ(second.response_code, 226);

  Outcome missing = plain_->Result(ftp_missing_);
  EXPECT_FALSE(missing.complete);
  EXPECT_EQ(missing.response_code, 550);
  EXPECT_EQ(missing.body, "");

  Outcome login = plain_->Result(ftp_login_);
  EXPECT_TRUE(login.complete) << login.error;
  EXPECT_EQ(login.body, "top");

  // One anonymous login for the three downloads before the restart, one after it, then the user's.
  std::vector<std::string> logins, transfers;
  for (const std::string& command : ftp_->Commands()) {
    if (command.starts_with("USER ")) logins.push_back(command);
    if (command.starts_with("TYPE ") || command.starts_with("SIZE ") || command.starts_with("RETR ")) {
      transfers.push_back(command);
    }
  }
  EXPECT_EQ(logins, (std::vector<std::string>{"USER anonymous", "USER anonymous", "USER vornftp"}));
  // Two downloads of three commands make six; the min keeps the range inside the list when fewer
  // were sent.
  std::vector<std::string> before_restart(transfers.begin(),
                                          transfers.begin() + std::min<size_t>(transfers.size(), 6));
  EXPECT_EQ(before_restart, (std::vector<std::string>{"SIZE a.gpf", "TYPE I", "RETR a.gpf",
                                                      "SIZE new patch.gpf", "TYPE I", "RETR new patch.gpf"}));
}

// A download continues from an offset: HTTP with Range (and the whole file when If-Range names another
// version), FTP with REST, and the server sends only the rest.
TEST_F(WineTransport, DownloadsContinueFromAnOffset) {
  const std::string whole = Pattern(200000);
  for (auto [name, number, body, code] : {std::tuple{"http", http_resumed_, whole.substr(120000), 206},
                                          std::tuple{"http, changed", http_changed_, whole, 200},
                                          std::tuple{"ftp", ftp_resumed_, whole.substr(120000), 226}}) {
    Outcome outcome = plain_->Result(number);
    EXPECT_TRUE(outcome.complete) << name << ": " << outcome.error;
    EXPECT_EQ(outcome.response_code, code) << name;
    EXPECT_TRUE(outcome.body == body) << name << ": " << outcome.body.size() << " bytes";
  }
  std::vector<std::string> commands = ftp_->Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "REST 120000"), commands.end());
  // The server's count proves that the first 120000 bytes were not sent again; a client that
  // fetched everything and dropped the start would give the same body.
  std::vector<uint64_t> sent = ftp_->DownloadedBytes();
  EXPECT_NE(std::find(sent.begin(), sent.end(), 80000u), sent.end()) << "the resumed FTP download";
}

// A cancel from another thread ends the download at once, whatever the transport waits for; WinINet
// itself would wait out its time-out.
TEST_F(WineTransport, CancelEndsADownloadAtOnce) {
  for (FetchRun* run : cancelled_) {
    Outcome outcome = run->Result(0);
    std::printf("%s: Get returned %d ms after it began, cancelled after %d ms\n", run->name().c_str(),
                outcome.milliseconds, kCancelAfterMs);
    EXPECT_FALSE(outcome.complete) << run->name();
    EXPECT_EQ(outcome.error, "the download was cancelled") << run->name();
    // The bound is 15000 ms, far above the 300 ms delay to allow for a slow machine, yet far below
    // the 60000 ms stall limit.
    EXPECT_LT(outcome.milliseconds, kLongStallMs / 4) << run->name() << ": generous, the cancel is immediate";
  }
}

// A server that keeps sending, but below the minimum rate, ends the download long before the stall
// time-out; the transport then downloads the next file.
TEST_F(WineTransport, TrickleEndsAtTheMinimumRate) {
  Outcome trickled = slow_->Result(trickled_);
  EXPECT_FALSE(trickled.complete);
  EXPECT_EQ(trickled.error, "the server sent less than 1000 bytes a second for 1000 ms");
  EXPECT_GT(trickled.body.size(), 10u) << "the trickle arrived";
  EXPECT_LT(trickled.milliseconds, kStallMs * 4) << "generous: the window is half the stall time-out";
  Outcome next = slow_->Result(after_trickle_);
  EXPECT_TRUE(next.complete) << next.error;
  EXPECT_EQ(next.body, "1 a.gpf\n");
}

// Transports used from several threads at once each keep to their own download.
TEST_F(WineTransport, SeveralTransportsDownloadAtOnce) {
  for (int i = 0; i < kTogether; ++i) {
    Outcome outcome = plain_->Result(together_[i]);
    EXPECT_TRUE(outcome.complete) << i << ": " << outcome.error;
    EXPECT_EQ(outcome.response_code, 200) << i << ": 503 when they did not all wait at once";
    EXPECT_TRUE(outcome.body == Pattern(50000 + i)) << i << ": " << outcome.body.size() << " bytes";
  }
  EXPECT_EQ(together_http_->Connections(), kTogether);
  Outcome anonymous = plain_->Result(together_ftp_anonymous_);
  Outcome user = plain_->Result(together_ftp_user_);
  EXPECT_TRUE(anonymous.complete) << anonymous.error;
  EXPECT_TRUE(anonymous.body == Pattern(200000)) << anonymous.body.size() << " bytes";
  EXPECT_TRUE(user.complete) << user.error;
  EXPECT_EQ(user.body, "second");
  std::vector<std::string> logins;
  for (const std::string& command : together_ftp_->Commands())
    if (command.starts_with("USER ")) logins.push_back(command);
  std::sort(logins.begin(), logins.end());
  EXPECT_EQ(logins, (std::vector<std::string>{"USER anonymous", "USER vornftp"}));
}

TEST_F(WineTransport, LostFtpConnectionIsReestablished) {
  // The downloads before the pause left a connection that the restart broke, so this one succeeds
  // only if the transport connects and logs in anew.
  Outcome again = plain_->Result(ftp_after_restart_);
  EXPECT_TRUE(again.complete) << again.error;
  EXPECT_EQ(again.body, "top");
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  // Checked before any test starts, since the suite's set-up would otherwise launch servers and a
  // script that cannot work.
  if (access("/usr/lib/wine/wine64", X_OK) != 0 || std::system("command -v Xvfb >/dev/null") != 0) {
    std::puts("SKIP: wine64 or Xvfb is not installed");
    return vorn::kSkipped;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
