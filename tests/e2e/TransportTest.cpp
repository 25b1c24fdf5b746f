#include "platform/Transport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "harness/WebServer.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

struct Download {
  TransferResult result;
  std::string body;
};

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

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 251);
  return text;
}

class HttpTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir;
    files_->Write("patch 1.gpf", Pattern(300000));
    files_->Write("sub/list.txt", "1 a.gpf\n");
    server_ = new e2e::WebServer(files_->root());
  }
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
  ASSERT_EQ(server_->CountRequests("/patch%201.gpf"), requests_before + 1);
  EXPECT_NE(server_->AccessLog().back().find("\"Vorn Patcher\""), std::string::npos);
}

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
  Download moved = Fetch(*transport_, server_->HttpUrl() + "moved/sub/list.txt");
  EXPECT_TRUE(moved.result.complete) << moved.result.error;
  EXPECT_EQ(moved.result.response_code, 200);
  EXPECT_EQ(moved.body, "1 a.gpf\n");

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
  EXPECT_EQ(download.result.response_code, -1);
  EXPECT_FALSE(download.result.error.empty());
}

TEST_F(HttpTransport, SinkOrProgressCanAbort) {
  TransferResult by_sink = transport_->Get(
      {server_->HttpUrl() + "patch%201.gpf", "", ""}, [](const void*, size_t) { return false; }, nullptr);
  EXPECT_FALSE(by_sink.complete);

  TransferResult by_progress = transport_->Get(
      {server_->HttpUrl() + "patch%201.gpf", "", ""}, [](const void*, size_t) { return true; },
      [](uint64_t, uint64_t) { return false; });
  EXPECT_FALSE(by_progress.complete);
}

}  // namespace
}  // namespace vorn
