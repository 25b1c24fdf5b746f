// `vorn patch` against servers that misbehave: each run ends as a retry that succeeds or as a clean failure
// with its message, and no patch is ever applied from a file that did not arrive whole.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "VornCommand.h"
#include "archives/RgzWriter.h"
#include "harness/ChildProcess.h"
#include "harness/FaultyHttpServer.h"
#include "harness/FtpServer.h"
#include "harness/ServerSupport.h"
#include "harness/WebServer.h"
#include "platform/Transport.h"
#include "process/Mirrors.h"
#include "process/PatchRun.h"
#include "process/View.h"
#include "startup/Options.h"
#include "support/TempDir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

using Outcome = e2e::VornOutcome;
using e2e::RunVorn;

std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) % 251);
  return bytes;
}

class NetworkFault : public testing::Test {
 protected:
  NetworkFault() : web(site.root()) {}

  void Config(const std::string& file_url) {
    game.Write("config.ini", "[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + file_url +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\n");
  }
  void List(const std::string& list) {
    site.Write("core.ini", "[Patch]\nPatchList=plist.txt\n");
    site.Write("plist.txt", list);
  }
  // An RGZ bundle of one file; returns the bundle's bytes.
  std::string Rgz(const std::string& name, const std::string& file, const std::string& content) {
    {
      RgzWriter writer(site.Path(name));
      writer.AddFile(file, content);
      writer.Finish();
    }
    return site.Read(name);
  }
  Outcome Patch() { return RunVorn("patch --dir " + game.root()); }

  // Nothing in the game directory but the configuration and the status file.
  void ExpectNothingApplied() {
    for (const fs::directory_entry& entry : fs::directory_iterator(game.root())) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "config.ini" || name == "vorn.ace") << "left in the game directory: " << name;
    }
  }

  TempDir site, game;
  e2e::WebServer web;
};

// A server that goes silent in the middle of a body is not given up on because of TimeOut, which bounds
// only the connect: the transfer waits for the stall time-out (at least a minute; the transport tests
// shorten it). Here the player gives up first: the run stops at once and applies nothing.
TEST_F(NetworkFault, ServerThatStopsAnsweringOutlastsTimeOutUntilStopped) {
  const std::string bundle = Rgz("stall.rgz", "stall.bin", Pattern(20000, 5));
  e2e::FaultyHttpServer silent(bundle.size(), bundle.substr(0, bundle.size() / 2),
                               e2e::FaultyHttpServer::After::kStall);
  List("1 " + silent.Url() + "stall.rgz\n");
  Config(web.HttpUrl());
  game.Write("config.ini", "[URL]\nTimeOut=1\n" + game.Read("config.ini").substr(6));
  e2e::ChildProcess vorn({VORN_CLI, "patch", "--dir", game.root()}, site.Path("vorn.log"));
  // Three times the TimeOut in the silence: the transfer is still waiting.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (silent.RequestCount() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(vorn.Running());
  EXPECT_EQ(silent.RequestCount(), 1);
  vorn.Signal(SIGTERM);
  while (vorn.Running() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(vorn.ExitStatus(), 1) << e2e::ReadTextFile(site.Path("vorn.log"));
  EXPECT_FALSE(fs::exists(game.Path("stall.bin")));
}

TEST_F(NetworkFault, RedirectLoopFailsWithItsMessage) {
  List("1 " + web.HttpUrl() + "loop\n");
  Config(web.HttpUrl());
  setenv("VORN_RETRY_PAUSE_MS", "0", 1);  // eleven attempts, and nothing the pauses between them show
  Outcome outcome = Patch();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("Failed to get loop"), std::string::npos) << outcome.output;
  ExpectNothingApplied();
}

// The server sends more than it announced. Only the announced bytes are the file: a whole bundle followed
// by rubbish applies as the bundle, and the first half of a bundle fails as damaged without writing any of
// it.
TEST_F(NetworkFault, ResponseLongerThanAnnounced) {
  struct Case {
    const char* name;
    size_t announced_share;  // announced length in eighths of the bundle
    size_t extra;            // rubbish sent after the bundle
    int exit_code;
  };
  const std::string content = Pattern(150000, 3);
  for (const Case& c :
       {Case{"half the bundle announced", 4, 0, 1}, Case{"rubbish after the bundle", 8, 90000, 0}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game.root());
    fs::create_directories(game.root());
    const std::string bundle = Rgz("big.rgz", "big.bin", content);
    e2e::FaultyHttpServer faulty(bundle.size() * c.announced_share / 8, bundle + std::string(c.extra, 'r'),
                                 e2e::FaultyHttpServer::After::kClose);
    List("1 " + faulty.Url() + "big.rgz\n");
    Config(web.HttpUrl());
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.output;
    if (c.exit_code == 0) {
      EXPECT_TRUE(game.Read("big.bin") == content) << "big.bin differs from the bundle's file";
    } else {
      EXPECT_FALSE(fs::exists(game.Path("big.bin"))) << "a bundle cut at the announced length was applied";
    }
  }
}

// The FTP server drops every connection and restarts while the run is between (or inside) its downloads.
// The run either logs in again and finishes, or fails on the patch it was fetching with its message; a
// patch is applied whole or not at all, and the status file names only applied patches.
TEST_F(NetworkFault, FtpConnectionDroppedBetweenPatches) {
  std::vector<std::string> contents;
  std::string list;
  size_t bundle_size = 0;
  for (int id = 1; id <= 3; ++id) {
    contents.push_back(Pattern(3000000, id));
    bundle_size =
        Rgz("p" + std::to_string(id) + ".rgz", "p" + std::to_string(id) + ".bin", contents.back()).size();
    list += std::to_string(id) + " p" + std::to_string(id) + ".rgz\n";
  }
  List(list);
  // Each bundle takes about a second to send, so the drop lands while the next one downloads however fast
  // the run applies the first.
  e2e::FtpServer ftp(site.root(), static_cast<int>(bundle_size));
  Config(ftp.UserSiteUrl());

  Outcome outcome;
  std::thread run([&] { outcome = Patch(); });
  // Patch 1 is applied once its file is in the game directory.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(game.Path("p1.bin")) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<std::string> before_drop = ftp.Commands();
  ftp.Restart();
  run.join();
  ASSERT_EQ(std::count(before_drop.begin(), before_drop.end(), "RETR p3.rgz"), 0) << "dropped too late";

  int applied = 0;
  for (int id = 1; id <= 3; ++id) {
    const std::string name = "p" + std::to_string(id) + ".bin";
    if (!fs::exists(game.Path(name))) continue;
    ++applied;
    EXPECT_TRUE(game.Read(name) == contents[id - 1]) << name << " was applied from a partial file";
  }
  if (outcome.exit_code == 0) {
    EXPECT_EQ(applied, 3);
    EXPECT_GE(ftp.LoginCount(), 2);
  } else {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.output.find("Failed to get p" + std::to_string(applied + 1) + ".rgz"),
              std::string::npos)
        << outcome.output;
  }
  const std::string status = game.Read("vorn.ace");
  ASSERT_GE(status.size(), 15u);
  EXPECT_LE(static_cast<uint8_t>(status[11]), applied) << "the status file names a patch not applied";
}

// Mirrors through the real transport: whatever keeps the first server from giving the files (no one
// listening, 502 for good, a missing folder), the run gets every file from the mirror, and a first server
// that answers gets a few attempts for the first file only.
TEST_F(NetworkFault, MirrorGivesWhatTheFirstServerCannot) {
  const std::string one = Rgz("one.rgz", "one.bin", Pattern(3000, 1));
  const std::string two = Rgz("two.rgz", "two.bin", Pattern(3000, 2));
  List("1 one.rgz\n2 two.rgz\n");
  e2e::FaultyHttpServer bad_gateway(0, "", e2e::FaultyHttpServer::After::kClose, std::chrono::milliseconds(0),
                                    "502 Bad Gateway");
  const struct {
    const char* name;
    std::string first;
  } cases[] = {{"nobody listening", "http://127.0.0.1:" + std::to_string(e2e::FreeLocalPort()) + "/"},
               {"502 for good", bad_gateway.Url()},
               {"missing folder", web.HttpUrl() + "missing/"}};
  setenv("VORN_RETRY_PAUSE_MS", "0", 1);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    for (const char* name : {"vorn.ace", "one.bin", "two.bin"}) fs::remove(game.Path(name));
    game.Write("config.ini", "[URL]\nbase_url=" + test.first + "\nbase_url2=" + web.HttpUrl() +
                                 "\nfile_url=" + test.first + "\nfile_url2=" + web.HttpUrl() +
                                 "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n");
    Outcome outcome = Patch();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    EXPECT_EQ(game.Read("one.bin"), Pattern(3000, 1));
    EXPECT_EQ(game.Read("two.bin"), Pattern(3000, 2));
  }
  // The core file: three attempts; the list and both patches: one each.
  EXPECT_EQ(bad_gateway.RequestCount(), TMirrors::kMirrorAttempts + 3);
}

// The end of a run, for a run made in this process.
class EndView : public View {
 public:
  void SetStatusText(const std::string&) override {}
  void SetProgress(uint32_t, uint32_t, bool) override {}
  void ShowProgressBar(bool) override {}
  void ShowButton(RunButton, bool) override {}
  void EnableButton(RunButton, bool) override {}
  void RunEnded(bool success, const std::string& message) override { ended = {success, message}; }
  bool AskYesNo(const std::string&, const std::string&) override { return false; }
  void RequestClose() override {}
  void FlashIfInactive() override {}
  std::optional<std::pair<bool, std::string>> ended;
};

// A first server that goes silent, through curl with a stall time-out short enough for a test: after two
// silent attempts the mirror gives the patch, and the silent server is asked for nothing more in the run.
TEST_F(NetworkFault, StalledFirstServerIsLeftForTheMirror) {
  Rgz("one.rgz", "one.bin", Pattern(3000, 1));
  Rgz("two.rgz", "two.bin", Pattern(3000, 2));
  List("1 one.rgz\n2 two.rgz\n");
  e2e::FaultyHttpServer silent(3000, "x", e2e::FaultyHttpServer::After::kStall);
  TOptions options("[URL]\nbase_url=" + web.HttpUrl() + "\nfile_url=" + silent.Url() + "\nfile_url2=" +
                       web.HttpUrl() + "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\n",
                   game.root() + "/");
  TransportSettings settings;
  settings.stall_timeout_ms = 300;
  EndView view;
  RunSetup setup{"", false, [](int, double) { return std::chrono::milliseconds(0); }, game.root() + "/"};
  {
    TPatchRun run(options, view, CreateTransport(settings), setup);
    run.FormShow();
    run.WaitIdle();
    run.FormCloseQuery();
  }
  ASSERT_TRUE(view.ended);
  EXPECT_TRUE(view.ended->first) << view.ended->second;
  EXPECT_EQ(game.Read("one.bin"), Pattern(3000, 1));
  EXPECT_EQ(game.Read("two.bin"), Pattern(3000, 2));
  EXPECT_EQ(silent.RequestCount(), 2);
}

}  // namespace
}  // namespace vorn
