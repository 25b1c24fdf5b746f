/*
 * Runs the transport against local HTTP, HTTPS and FTP servers, both well-behaved and faulty ones.
 * A test hands a request to Get, collects the body through the sink callback and then compares the
 * result's status, error text and completeness with what the server was set up to do. Many tests
 * also read the server's own record of requests, commands or logins, which shows retries and
 * reused connections that the result can't. Time limits are shortened through TransportSettings
 * where a test has to wait for one.
 */
#include "platform/Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "harness/FaultyHttpServer.h"
#include "harness/FlakyHttpServer.h"
#include "harness/FtpServer.h"
#include "harness/WebServer.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

// Keeps the received bytes beside the result, so that a failed transfer can also be checked for
// what it delivered before it failed.
struct Download {
  TransferResult result;
  std::string body;
};

// Makes one transfer without progress reports. The sink appends each piece and returns true to go
// on; the body is returned whether or not the transfer completed.
Download Fetch(Transport& transport, const std::string& url, const std::string& user = "",
               const std::string& password = "") {
  Download download;
  download.result = transport.Get(
      {url, user, password},
      [&](const void* data, size_t size) {
        download.body.append(static_cast<const char*>(data), size);
        return true;
      },
      nullptr);
  return download;
}

// Makes a body in which misplaced blocks show. i * 7 alone would repeat every 256 bytes; the i /
// 251 term breaks that: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 as a byte.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  return text;
}

// The folder and the server are shared by the whole suite, while each test gets its own transport.
// The server's log therefore holds requests of earlier tests too.
class HttpTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir;
    files_->Write("patch 1.gpf", Pattern(300000));
    files_->Write("sub/list.txt", "1 a.gpf\n");
    server_ = new e2e::WebServer(files_->root());
  }
  // The server goes first, as it serves files from the folder.
  static void TearDownTestSuite() {
    delete server_;
    delete files_;
  }

  static TempDir* files_;
  static e2e::WebServer* server_;
  std::unique_ptr<Transport> transport_ = CreateTransport({});
};
TempDir* HttpTransport::files_;
e2e::WebServer* HttpTransport::server_;

TEST_F(HttpTransport, BodyArrivesCompleteWithProgressAndUserAgent) {
  // Other tests fetch the same file from the shared server, so only the increase in the count says
  // something about this one.
  int requests_before = server_->CountRequests("/patch%201.gpf");
  uint64_t last_received = 0, last_total = 0;
  std::string body;
  TransferResult result = transport_->Get(
      {server_->HttpUrl() + "patch%201.gpf", "", ""},
      [&](const void* data, size_t size) {
        body.append(static_cast<const char*>(data), size);
        return true;
      },
      [&](uint64_t received, uint64_t total) {
        last_received = received;
        last_total = total;
        return true;
      });
  EXPECT_TRUE(result.complete) << result.error;
  EXPECT_EQ(result.response_code, 200);
  EXPECT_EQ(body, Pattern(300000));
  EXPECT_EQ(last_received, 300000u);
  EXPECT_EQ(last_total, 300000u);
  // An ASSERT, because the next line reads the last log entry and needs one to be there.
  ASSERT_EQ(server_->CountRequests("/patch%201.gpf"), requests_before + 1);
  EXPECT_NE(server_->AccessLog().back().find("\"Vorn Patcher\""), std::string::npos);
}

// The server's error page must not reach the sink, or it would end up in the file being
// downloaded. The status has to appear in the error text as well as in response_code.
TEST_F(HttpTransport, ErrorStatusesAreReportedWithoutBody) {
  for (int code : {401, 403, 404, 500, 502, 503}) {
    Download download = Fetch(*transport_, server_->HttpUrl() + "status/" + std::to_string(code));
    EXPECT_FALSE(download.result.complete) << code;
    EXPECT_EQ(download.result.response_code, code);
    EXPECT_EQ(download.body, "") << code;
    EXPECT_NE(download.result.error.find(std::to_string(code)), std::string::npos) << download.result.error;
  }
  Download missing = Fetch(*transport_, server_->HttpUrl() + "missing.gpf");
  EXPECT_EQ(missing.result.response_code, 404);
  EXPECT_EQ(missing.result.error, "404 Not Found");
}

TEST_F(HttpTransport, RedirectsAreFollowedWithinALimit) {
  // The code reported is that of the final answer, 200, and not that of the redirect before it.
  Download moved = Fetch(*transport_, server_->HttpUrl() + "moved/sub/list.txt");
  EXPECT_TRUE(moved.result.complete) << moved.result.error;
  EXPECT_EQ(moved.result.response_code, 200);
  EXPECT_EQ(moved.body, "1 a.gpf\n");

  // The exact limit is left open: fewer than 20 requests is enough to show that the loop is broken
  // off.
  Download loop = Fetch(*transport_, server_->HttpUrl() + "loop");
  EXPECT_FALSE(loop.result.complete);
  EXPECT_LT(server_->CountRequests("/loop"), 20);
}

TEST_F(HttpTransport, RefusedConnectionHasNoResponseCode) {
  // Stop a server on a port of our own, so nothing listens there.
  TempDir empty;
  std::string url;
  {
    e2e::WebServer gone(empty.root());
    url = gone.HttpUrl();
  }
  Download download = Fetch(*transport_, url + "patch%201.gpf");
  EXPECT_FALSE(download.result.complete);
  // -1 stands for no HTTP answer at all, which tells a failed connection from an error status.
  EXPECT_EQ(download.result.response_code, -1);
  EXPECT_FALSE(download.result.error.empty());
}

TEST_F(HttpTransport, HttpsChecksTheCertificate) {
  std::string url = server_->HttpsUrl() + "sub/list.txt";
  // A value inherited from the environment could make the first download succeed, so it is cleared
  // before the untrusted case.
  unsetenv("VORN_CA_FILE");
  Download untrusted = Fetch(*transport_, url);
  EXPECT_FALSE(untrusted.result.complete);
  EXPECT_EQ(untrusted.result.response_code, -1);
  EXPECT_NE(untrusted.result.error.find("certificate"), std::string::npos) << untrusted.result.error;
  EXPECT_EQ(untrusted.body, "");

  // transport_ already exists and has made a refused transfer by now. Its next one has to succeed,
  // so the variable must take effect without creating a new transport.
  setenv("VORN_CA_FILE", server_->CaFile().c_str(), 1);
  Download trusted = Fetch(*transport_, url);
  Download by_name = Fetch(*transport_, "https://localhost:" + url.substr(url.rfind(':') + 1));
  // The environment belongs to the whole process, so the variable is removed before later tests
  // run.
  unsetenv("VORN_CA_FILE");
  EXPECT_TRUE(trusted.result.complete) << trusted.result.error;
  EXPECT_EQ(trusted.result.response_code, 200);
  EXPECT_EQ(trusted.body, "1 a.gpf\n");
  EXPECT_TRUE(by_name.result.complete) << by_name.result.error;
}

// Either callback stops the transfer by returning false. Each is tried alone, with the sink
// accepting everything in the second case, so that one can't hide a failure of the other.
TEST_F(HttpTransport, SinkOrProgressCanAbort) {
  TransferResult by_sink = transport_->Get(
      {server_->HttpUrl() + "patch%201.gpf", "", ""}, [](const void*, size_t) { return false; }, nullptr);
  EXPECT_FALSE(by_sink.complete);

  TransferResult by_progress = transport_->Get(
      {server_->HttpUrl() + "patch%201.gpf", "", ""}, [](const void*, size_t) { return true; },
      [](uint64_t, uint64_t) { return false; });
  EXPECT_FALSE(by_progress.complete);
}

TEST(FaultyServer, TransfersCutShortAreNotComplete) {
  using After = e2e::FaultyHttpServer::After;
  // announced is the length that the server promises and sent is what it delivers before the
  // fault: with 1000 and 400, the last 600 bytes never come.
  struct Case {
    const char* name;
    size_t announced;
    size_t sent;
    After after;
  };
  TransportSettings settings;
  // Both silent cases last until this time-out, so it is kept short.
  settings.stall_timeout_ms = 300;
  auto transport = CreateTransport(settings);
  for (const Case& fault :
       {Case{"closed mid-body", 1000, 400, After::kClose}, Case{"silent mid-body", 1000, 400, After::kStall},
        Case{"silent before the body", 1000, 0, After::kStall}}) {
    e2e::FaultyHttpServer server(fault.announced, Pattern(fault.sent), fault.after);
    Download download = Fetch(*transport, server.Url() + "a.gpf");
    EXPECT_FALSE(download.result.complete) << fault.name;
    EXPECT_FALSE(download.result.error.empty()) << fault.name;
    // The status line came before the fault, so a 200 doesn't mean success; callers have to look
    // at complete.
    EXPECT_EQ(download.result.response_code, 200) << fault.name;
    EXPECT_EQ(download.body, Pattern(fault.sent)) << fault.name;
    // A single request shows that the transport doesn't retry by itself after a broken transfer.
    EXPECT_EQ(server.RequestCount(), 1) << fault.name;
  }
}

// Below the minimum rate for a whole window, a transfer fails as too slow even though bytes keep coming,
// well before the stall time-out; a transfer above the rate is left alone by the same rule. The window is
// shortened here as the stall time-out is elsewhere.
TEST(FaultyServer, TrickleEndsAtTheMinimumRate) {
  TransportSettings settings;
  settings.min_bytes_per_second = 1000;
  settings.low_speed_window_ms = 1000;
  auto transport = CreateTransport(settings);
  // The body starts with 10 bytes; receiving more than that, as checked below, proves that the
  // server was slow rather than silent.
  e2e::FaultyHttpServer trickle(1000, Pattern(10), e2e::FaultyHttpServer::After::kTrickle,
                                std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  Download download = Fetch(*transport, trickle.Url() + "a.gpf");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(download.result.complete);
  EXPECT_TRUE(download.result.too_slow);
  EXPECT_EQ(download.result.error, "the server sent less than 1000 bytes a second for 1000 ms");
  EXPECT_GT(download.body.size(), 10u) << "the trickle arrived";
  EXPECT_LT(took, std::chrono::seconds(10));

  TempDir files;
  // The same transport is used again, so the rule that ended the trickle is in force here too.
  files.Write("fast.gpf", Pattern(3000000));
  e2e::WebServer web(files.root());
  Download fast = Fetch(*transport, web.HttpUrl() + "fast.gpf");
  EXPECT_TRUE(fast.result.complete) << fast.result.error;
  EXPECT_FALSE(fast.result.too_slow);
}

// An error answer whose body has no end ends the transfer with its status, not after the body.
TEST(FaultyServer, EndlessErrorBodyEndsWithTheStatus) {
  // A transport that read an error body to its end before returning would never get out of this
  // call.
  e2e::FaultyHttpServer endless(0, std::string(64 * 1024, 'e'), e2e::FaultyHttpServer::After::kEndless,
                                std::chrono::milliseconds(0), "404 Not Found");
  Download download = Fetch(*CreateTransport({}), endless.Url() + "a.gpf");
  EXPECT_FALSE(download.result.complete);
  EXPECT_EQ(download.result.response_code, 404);
  EXPECT_EQ(download.result.error, "404 Not Found");
  EXPECT_EQ(download.body, "");
}

// A resumed download continues where its kept bytes end: a 206 answer for another part of the file is
// refused before its first byte, whatever length it announces.
TEST(FlakyServer, PartialAnswerForAnotherRangeIsRefused) {
  const std::string whole = Pattern(5000);
  // Shift 0 is the control, where the same request succeeds. With shift 100 the answer starts at
  // byte 2900 instead of 3000, and appending it to the kept bytes would corrupt the file.
  for (size_t shift : {size_t{0}, size_t{100}}) {
    SCOPED_TRACE("the answer starts " + std::to_string(shift) + " bytes early");
    e2e::FlakyHttpServer::Script script;
    script.range_shift = shift;
    e2e::FlakyHttpServer server(script);
    server.Serve("a.gpf", whole);
    TransferRequest request{server.Url() + "a.gpf"};
    request.resume_from = 3000;
    // Stays empty unless on_start is called, which shows whether the answer was accepted.
    std::optional<TransferHead> head;
    request.on_start = [&](const TransferHead& announced) {
      head = announced;
      return true;
    };
    std::string body;
    TransferResult result = CreateTransport({})->Get(
        request,
        [&](const void* data, size_t size) {
          body.append(static_cast<const char*>(data), size);
          return true;
        },
        nullptr);
    // Guards the access to the first request below, and also rules out a second attempt made
    // unseen.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].status, 206);
    if (shift == 0) {
      EXPECT_TRUE(result.complete) << result.error;
      ASSERT_TRUE(head);
      EXPECT_EQ(head->offset, 3000u);
      // total is the size of the whole file, 5000, and not the 2000 bytes still to come.
      EXPECT_EQ(head->total, whole.size());
      EXPECT_EQ(body, whole.substr(3000));
    } else {
      EXPECT_FALSE(result.complete);
      EXPECT_EQ(result.error, "the server sent another part of the file than asked for");
      EXPECT_FALSE(head) << "the answer was refused before it started";
      EXPECT_EQ(body, "");
    }
  }
}

// Unlike the HTTP suite, each test starts a server of its own, because the tests compare complete
// command lists and login counts that must begin at zero.
class FtpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.Write("patch/data/a.gpf", Pattern(200000));
    files_.Write("patch/data/new patch.gpf", "second");
    files_.Write("top.txt", "top");
    server_ = std::make_unique<e2e::FtpServer>(files_.root());
  }

  // Commands of the listed kinds, in order.
  std::vector<std::string> CommandsOf(std::initializer_list<std::string> verbs) {
    std::vector<std::string> selected;
    for (const std::string& command : server_->Commands()) {
      for (const std::string& verb : verbs) {
        // The space after the verb keeps a longer command with the same beginning from matching.
        // The result follows the server's order, not that of verbs.
        if (command == verb || command.starts_with(verb + " ")) selected.push_back(command);
      }
    }
    return selected;
  }

  // Members are destroyed in reverse order: the transport goes first, then the server, and the
  // folder it serves last.
  TempDir files_;
  std::unique_ptr<e2e::FtpServer> server_;
  std::unique_ptr<Transport> transport_ = CreateTransport({});
};

TEST_F(FtpTransport, AnonymousAndUserLoginsRetrieveFiles) {
  Download anonymous = Fetch(*transport_, server_->Url() + "patch/data/a.gpf");
  EXPECT_TRUE(anonymous.result.complete) << anonymous.result.error;
  EXPECT_EQ(anonymous.body, Pattern(200000));

  std::string host = server_->Url().substr(6);  // "127.0.0.1:PORT/"
  auto with_login = CreateTransport({});
  Download user =
      Fetch(*with_login, "ftp://" + host + "top.txt", e2e::FtpServer::kUser, e2e::FtpServer::kPassword);
  EXPECT_TRUE(user.result.complete) << user.result.error;
  EXPECT_EQ(user.body, "top");

  // Here the login is part of the URL, and %20 has to reach the server as a space. A new transport
  // makes sure that no earlier session is used.
  Download in_url = Fetch(*CreateTransport({}), server_->UserUrl() + "patch/data/new%20patch.gpf");
  EXPECT_TRUE(in_url.result.complete) << in_url.result.error;
  EXPECT_EQ(in_url.body, "second");

  EXPECT_EQ(CommandsOf({"USER"}),
            (std::vector<std::string>{"USER anonymous", "USER vornftp", "USER vornftp"}));
}

TEST_F(FtpTransport, OneConnectionServesConsecutiveDownloadsInBinaryPassiveMode) {
  Download first = Fetch(*transport_, server_->Url() + "patch/data/a.gpf");
  Download second = Fetch(*transport_, server_->Url() + "patch/data/new%20patch.gpf");
  EXPECT_TRUE(first.result.complete && second.result.complete) << second.result.error;
  EXPECT_EQ(second.body, "second");
  EXPECT_EQ(server_->LoginCount(), 1);
  // The folder and the binary type last for the session, so the second download from the same
  // folder repeats neither CWD nor TYPE. EPSV comes again because each transfer needs a new data
  // connection.
  EXPECT_EQ(CommandsOf({"CWD", "TYPE", "EPSV", "SIZE", "RETR", "CLNT"}),
            (std::vector<std::string>{"CLNT Vorn_Patcher", "CWD patch/data", "EPSV", "TYPE I", "SIZE a.gpf",
                                      "RETR a.gpf", "CLNT Vorn_Patcher", "EPSV", "SIZE new patch.gpf",
                                      "RETR new patch.gpf"}));
}

TEST_F(FtpTransport, LostConnectionIsReestablished) {
  // An ASSERT, since without a first successful download there would be no open connection to
  // lose.
  ASSERT_TRUE(Fetch(*transport_, server_->Url() + "top.txt").result.complete);
  server_->Restart();
  Download again = Fetch(*transport_, server_->Url() + "top.txt");
  EXPECT_TRUE(again.result.complete) << again.result.error;
  EXPECT_EQ(again.body, "top");
  // The count carries on over the restart: one login before it and one after.
  EXPECT_EQ(server_->LoginCount(), 2);
}

// The minimum rate holds for FTP as well: a server that sends slower than it is left.
TEST(SlowFtpServer, TransferBelowTheMinimumRateFails) {
  TempDir files;
  files.Write("big.gpf", Pattern(400000));
  e2e::FtpServer slow(files.root(), 20000);
  TransportSettings settings;
  // Ten times the 20000 that the server was given, so the transfer is far below the limit and not
  // near its edge.
  settings.min_bytes_per_second = 200000;
  settings.low_speed_window_ms = 1000;
  Download download = Fetch(*CreateTransport(settings), slow.Url() + "big.gpf");
  EXPECT_FALSE(download.result.complete);
  EXPECT_TRUE(download.result.too_slow) << download.result.error;
  EXPECT_LT(download.body.size(), 400000u);
}

TEST_F(FtpTransport, MissingFileGivesTheServersReply) {
  Download missing = Fetch(*transport_, server_->Url() + "patch/data/missing.gpf");
  EXPECT_FALSE(missing.result.complete);
  // For FTP, response_code holds the server's reply code, where HTTP has its status.
  EXPECT_EQ(missing.result.response_code, 550);
  EXPECT_EQ(missing.body, "");
  // The connection stays usable.
  EXPECT_TRUE(Fetch(*transport_, server_->Url() + "top.txt").result.complete);
  // Still one login: the failed download didn't cost the session.
  EXPECT_EQ(server_->LoginCount(), 1);
}

}  // namespace
}  // namespace vorn
