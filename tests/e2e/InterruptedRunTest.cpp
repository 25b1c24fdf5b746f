// `vorn patch` against servers that cut, stall, restart or ignore Range, and stopped by signals: a cut
// download continues where it stopped, a restarting server gets time, a stop ends the run within moments
// and keeps what arrived for the next run.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "VornCommand.h"
#include "archives/RgzWriter.h"
#include "harness/ChildProcess.h"
#include "harness/FlakyHttpServer.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using e2e::FlakyHttpServer;
using Clock = std::chrono::steady_clock;

// Bytes that do not compress, so the patch is as large as its content.
std::string Noise(size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class InterruptedRun : public testing::Test {
 protected:
  InterruptedRun() {
    RgzWriter writer(site.Path("p1.rgz"));
    writer.AddFile("big.bin", content);
    writer.Finish();
  }

  // The core file, the patch list and the patch on `server`, and the game's settings pointing there;
  // returns the patch's bytes.
  std::string Publish(FlakyHttpServer& server) {
    server.Serve("core.ini", "[Patch]\nPatchList=plist.txt\n");
    server.Serve("plist.txt", "1 p1.rgz\n");
    std::string patch = site.Read("p1.rgz");
    server.Serve("p1.rgz", patch);
    game.Write("config.ini", "[URL]\nbase_url=" + server.Url() + "\nfile_url=" + server.Url() +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n");
    return patch;
  }

  std::vector<FlakyHttpServer::Request> PatchRequests(const FlakyHttpServer& server) {
    std::vector<FlakyHttpServer::Request> found;
    for (const auto& request : server.Requests())
      if (request.path == "/p1.rgz") found.push_back(request);
    return found;
  }

  size_t BodyBytes(const std::vector<FlakyHttpServer::Request>& requests) {
    size_t bytes = 0;
    for (const auto& request : requests) bytes += request.body_bytes;
    return bytes;
  }

  void ExpectPatched() {
    EXPECT_TRUE(fs::exists(game.Path("big.bin")) && game.Read("big.bin") == content) << "big.bin differs";
    for (const fs::directory_entry& entry : fs::directory_iterator(game.root()))
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos)
          << "a part file outlived its completed patch: " << entry.path();
  }

  TempDir site, game;
  const std::string content = Noise(400000);
};

// A transfer cut at 60% continues with one Range request carrying the file's validator, and the server
// sends little more than the file once.
TEST_F(InterruptedRun, CutDownloadContinuesWithOneRangeRequest) {
  FlakyHttpServer::Script script;
  script.cut_after = site.Read("p1.rgz").size() * 6 / 10;
  FlakyHttpServer server(script);
  const std::string patch = Publish(server);

  e2e::VornOutcome outcome = e2e::RunVorn("patch --dir " + game.root());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  ExpectPatched();
  std::vector<FlakyHttpServer::Request> requests = PatchRequests(server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(script.cut_after) + "-");
  EXPECT_FALSE(requests[1].if_range.empty());
  EXPECT_EQ(requests[1].status, 206);
  EXPECT_LE(BodyBytes(requests), patch.size() * 3 / 2);
}

// A server that ignores Range (or whose file changed) sends the whole file again: it replaces the kept
// bytes instead of being appended to them.
TEST_F(InterruptedRun, WholeFileAnswerToARangeStartsOver) {
  FlakyHttpServer::Script script;
  script.cut_after = 100000;
  script.ignore_range = true;
  FlakyHttpServer server(script);
  Publish(server);
  e2e::VornOutcome outcome = e2e::RunVorn("patch --dir " + game.root());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  ExpectPatched();
  std::vector<FlakyHttpServer::Request> requests = PatchRequests(server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].range.empty());
  EXPECT_EQ(requests[1].status, 200);
}

// A server restarting behind a gateway answers 502 for three seconds: the pauses between attempts carry
// the run over it, and every request of the run shares one connection.
TEST_F(InterruptedRun, ServerThatAnswers502ForThreeSecondsThenServes) {
  FlakyHttpServer::Script script;
  script.bad_gateway_for = std::chrono::seconds(3);
  FlakyHttpServer server(script);
  Publish(server);
  e2e::VornOutcome outcome = e2e::RunVorn("patch --dir " + game.root());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  ExpectPatched();
  int bad_gateways = 0;
  for (const auto& request : server.Requests()) bad_gateways += request.status == 502;
  EXPECT_GE(bad_gateways, 2);
  EXPECT_LT(bad_gateways, 11);
  EXPECT_EQ(server.Connections(), 1) << "the run opened a connection per request";
}

// SIGTERM (and Ctrl-C) while the server stalls mid-body: vorn stops at once, says why, exits 1 and keeps
// the bytes that arrived; the next run asks only for the rest.
TEST_F(InterruptedRun, StopDuringAStalledTransferKeepsItsBytesForTheNextRun) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    fs::remove_all(game.root());
    fs::create_directories(game.root());
    FlakyHttpServer::Script script;
    script.stall_after = 150000;
    auto stalling = std::make_unique<FlakyHttpServer>(script);
    const std::string patch = Publish(*stalling);

    std::string log = site.Path("vorn-" + std::to_string(signal) + ".log");
    e2e::ChildProcess vorn({VORN_CLI, "patch", "--dir", game.root()}, log);
    const std::string part = game.Path("tmp0.rgz.part");
    auto give_up = Clock::now() + std::chrono::seconds(60);
    while ((!fs::exists(part) || fs::file_size(part) < script.stall_after) && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(part)) << e2e::ReadTextFile(log);
    auto asked = Clock::now();
    vorn.Signal(signal);
    while (vorn.Running() && Clock::now() - asked < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double stopped_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    std::printf("vorn patch stopped %.0f ms after the signal during a stalled transfer\n", stopped_ms);
    ASSERT_FALSE(vorn.Running());
    std::string output = e2e::ReadTextFile(log);
    EXPECT_EQ(vorn.ExitStatus(), 1) << output;
    EXPECT_NE(output.find(signal == SIGTERM ? "terminated" : "interrupted"), std::string::npos) << output;
    EXPECT_LT(stopped_ms, 10000) << "generous: the stop itself takes well under a second";
    EXPECT_EQ(fs::file_size(part), script.stall_after);
    EXPECT_FALSE(fs::exists(game.Path("big.bin")));

    // The same server, restarted without the fault.
    FlakyHttpServer::Script restarted;
    restarted.port = stalling->Port();
    stalling.reset();
    FlakyHttpServer healthy(restarted);
    Publish(healthy);
    e2e::VornOutcome again = e2e::RunVorn("patch --dir " + game.root());
    ASSERT_EQ(again.exit_code, 0) << again.output;
    ExpectPatched();
    std::vector<FlakyHttpServer::Request> requests = PatchRequests(healthy);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(script.stall_after) + "-");
    EXPECT_EQ(requests[0].body_bytes, patch.size() - script.stall_after);
  }
}

}  // namespace
}  // namespace vorn
