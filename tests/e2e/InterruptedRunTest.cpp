// `vorn patch` against servers that cut, stall, restart or ignore Range, and stopped by signals: a cut
// download continues where it stopped, a restarting server gets time, a stop ends the run within moments
// and keeps what arrived for the next run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "VornCommand.h"
#include "archives/Grf.h"
#include "archives/RgzWriter.h"
#include "harness/ChildProcess.h"
#include "harness/CuttingFtpServer.h"
#include "harness/FlakyHttpServer.h"
#include "harness/SilentListener.h"
#include "support/GrfEntries.h"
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

  // The core file, the patch list and the patch on `server`, and the game's settings pointing there (the
  // patches at `file_url` when given); returns the patch's bytes.
  std::string Publish(FlakyHttpServer& server, const std::string& file_url = "",
                      const std::string& patch_name = "p1.rgz", const std::string& core_extra = "") {
    server.Serve("core.ini", "[Patch]\nPatchList=plist.txt\n" + core_extra);
    server.Serve("plist.txt", "1 " + patch_name + "\n");
    std::string patch = site.Read(patch_name);
    server.Serve(patch_name, patch);
    game.Write("config.ini", "[URL]\nbase_url=" + server.Url() +
                                 "\nfile_url=" + (file_url.empty() ? server.Url() : file_url) +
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

  // Runs `vorn patch` and sends `signal` once `reached` holds; then expects it to stop at once, say why
  // and exit 1, and prints how long the stop took. What vorn printed is left in output_.
  void StopWhen(const std::string& state, const std::function<bool()>& reached,
                const std::vector<std::string>& options = {}, int signal = SIGTERM) {
    std::vector<std::string> argv{VORN_CLI, "patch", "--dir", game.root()};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string log = site.Path("vorn.log");
    fs::remove(log);
    e2e::ChildProcess vorn(argv, log);
    ASSERT_TRUE(WaitFor(reached)) << "never " << state << ": " << e2e::ReadTextFile(log);
    auto asked = Clock::now();
    vorn.Signal(signal);
    WaitFor([&] { return !vorn.Running(); }, std::chrono::seconds(30));
    double stopped_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    std::printf("vorn patch stopped %.0f ms after %s while %s\n", stopped_ms,
                signal == SIGTERM ? "SIGTERM" : "SIGINT", state.c_str());
    output_ = e2e::ReadTextFile(log);
    ASSERT_FALSE(vorn.Running());
    EXPECT_EQ(vorn.ExitStatus(), 1) << output_;
    EXPECT_NE(output_.find(signal == SIGTERM ? "terminated (SIGTERM): the patch run stopped"
                                             : "interrupted (Ctrl-C): the patch run stopped"),
              std::string::npos)
        << output_;
    EXPECT_LT(stopped_ms, 10000) << "generous: the stop itself takes well under a second";
  }

  // Polls `condition` until it holds; false when `limit` passed first.
  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    for (auto give_up = Clock::now() + limit; !condition();) {
      if (Clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TempDir site, game;
  const std::string content = Noise(400000);
  std::string output_;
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

    const std::string part = game.Path("tmp0.rgz.part");
    StopWhen(
        "a transfer stalls", [&] { return fs::exists(part) && fs::file_size(part) >= script.stall_after; },
        {}, signal);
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

// A stop while the downloads ahead stall mid-body, one on each connection: each of them ends at once and
// keeps its bytes for the next run.
TEST_F(InterruptedRun, StopWithSeveralStalledDownloadsKeepsTheBytesOfEach) {
  RgzWriter writer(site.Path("small.rgz"));
  writer.AddFile("small.txt", "small");
  writer.Finish();
  FlakyHttpServer::Script script;
  script.stall_after = 150000;  // more than the small patch and the lists, less than each big one
  FlakyHttpServer stalling(script);
  Publish(stalling, "", "small.rgz");
  std::string list = "1 small.rgz\n";
  std::vector<std::string> parts;
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "p" + std::to_string(i) + ".rgz";
    stalling.Serve(name, site.Read("p1.rgz"));
    list += std::to_string(i + 1) + " " + name + "\n";
    parts.push_back(game.Path("tmp" + std::to_string(i) + ".rgz.part"));
  }
  stalling.Serve("plist.txt", list);
  StopWhen("four downloads stall", [&] {
    return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
      return fs::exists(part) && fs::file_size(part) >= script.stall_after;
    });
  });
  for (const std::string& part : parts) EXPECT_EQ(fs::file_size(part), script.stall_after) << part;
  EXPECT_EQ(game.Read("small.txt"), "small");
  EXPECT_EQ(stalling.Connections(), 5) << "the run's own connection and one for each download ahead";
}

// The FTP server goes away at 60% of the download, closing both connections: the run logs in again and asks
// only for the rest with REST.
TEST_F(InterruptedRun, FtpDownloadCutByARestartContinuesWithRest) {
  FlakyHttpServer base({});
  const std::string patch = site.Read("p1.rgz");
  const size_t cut = patch.size() * 6 / 10;
  e2e::CuttingFtpServer ftp(cut);
  ftp.Serve("p1.rgz", patch);
  Publish(base, ftp.Url());
  setenv("VORN_RETRY_PAUSE_MS", "0", 1);
  e2e::VornOutcome outcome = e2e::RunVorn("patch --dir " + game.root());
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  ExpectPatched();

  std::vector<std::string> commands = ftp.Commands(), rests;
  std::copy_if(commands.begin(), commands.end(), std::back_inserter(rests),
               [](const std::string& command) { return command.starts_with("REST "); });
  EXPECT_EQ(rests, std::vector<std::string>{"REST " + std::to_string(cut)});
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR p1.rgz"), 2);
  EXPECT_EQ(ftp.LoginCount(), 2) << "one login for each connection";
  // The resumed download sent the rest and nothing more.
  EXPECT_EQ(ftp.DownloadedBytes(), (std::vector<uint64_t>{cut, patch.size() - cut}));
}

TEST_F(InterruptedRun, StopWhileConnecting) {
  FlakyHttpServer base({});
  e2e::SilentListener silent;
  Publish(base, silent.FtpUrl());
  StopWhen("connecting", [&] {
    return e2e::ReadTextFile(site.Path("vorn.log")).find("Establishing connection") != std::string::npos;
  });
  EXPECT_FALSE(fs::exists(game.Path("big.bin")));
}

TEST_F(InterruptedRun, StopBetweenAttempts) {
  FlakyHttpServer::Script script;
  script.bad_gateway_for = std::chrono::minutes(5);
  FlakyHttpServer server(script);
  Publish(server);
  StopWhen("pausing between attempts", [&] { return server.Requests().size() >= 2; });
  EXPECT_LE(server.Requests().size(), 3u);
}

// A game archive of many entries, and a GPF patch that replaces each with a larger one: the old slots
// become gaps, so the archive reaches FragmentLimit and `--defrag yes` defragments it after the run.
class InterruptedArchiveWork : public InterruptedRun {
 protected:
  static constexpr int kEntries = 20000;

  InterruptedArchiveWork() {
    WriteEntries(game.Path("data.grf"), 1000, 1);
    WriteEntries(site.Path("p1.gpf"), 1500, 2);
    Publish(server, "", "p1.gpf", "[Misc]\nFragmentLimit=20\n");
  }

  static std::string Name(int i) { return "data\\texture\\" + std::to_string(i) + ".bmp"; }

  static void WriteEntries(const std::string& path, size_t size, int seed) {
    std::mt19937 random(seed);
    TGrf grf(false);
    ASSERT_EQ(grf.Open(path), 0);
    std::string bytes(size, '\0');
    for (int i = 0; i < kEntries; ++i) {
      for (char& c : bytes) c = static_cast<char>(random());
      grf.AddData(Name(i), bytes);
    }
    ASSERT_EQ(grf.Save(), 0);
  }

  uint32_t StoredLastId() {
    std::string status = game.Read("vorn.ace");
    uint32_t id = 0;
    for (int i = 3; i >= 0 && status.size() >= 15; --i) id = id << 8 | static_cast<uint8_t>(status[11 + i]);
    return id;
  }

  // The archive opens and holds every entry, in its old or new size; returns how many are new.
  int ExpectWholeArchive() {
    EXPECT_FALSE(fs::exists(game.Path("tmp_defrag.dat")));
    EXPECT_FALSE(fs::exists(game.Path("data.grf.journal")));
    std::map<std::string, std::string> entries = GrfEntries(game.Path("data.grf"));
    EXPECT_EQ(entries.size(), static_cast<size_t>(kEntries));
    int replaced = 0;
    for (const auto& [name, data] : entries) {
      EXPECT_TRUE(data.size() == 1000 || data.size() == 1500) << name;
      replaced += data.size() == 1500;
    }
    return replaced;
  }

  uint8_t Fragmentation() {
    TGrf grf(true);
    EXPECT_EQ(grf.Open(game.Path("data.grf")), 0);
    return grf.Fragmentation();
  }

  FlakyHttpServer server{FlakyHttpServer::Script{}};
};

// Stopped while merging: the entries merged so far are saved, the patch is not recorded as applied, and
// the next run merges it again.
TEST_F(InterruptedArchiveWork, StopWhileApplying) {
  StopWhen("applying a patch", [&] { return fs::exists(game.Path("tmp0.gpf")); }, {"--defrag", "yes"});
  EXPECT_LT(ExpectWholeArchive(), kEntries);
  EXPECT_EQ(StoredLastId(), 0u);
  e2e::VornOutcome again = e2e::RunVorn("patch --dir " + game.root());
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(ExpectWholeArchive(), kEntries);
  EXPECT_EQ(StoredLastId(), 1u);
}

// A second Ctrl-C ends vorn at once, whatever it was writing; the archive holds its saved state and the next
// run applies the patch.
TEST_F(InterruptedArchiveWork, SecondCtrlCEndsAtOnce) {
  const uint64_t saved_size = fs::file_size(game.Path("data.grf"));
  e2e::ChildProcess vorn({VORN_CLI, "patch", "--dir", game.root()}, site.Path("vorn.log"));
  // Once the merge writes into the archive (it grows), the stop the first Ctrl-C asks for has the archive to
  // save; before it, that stop could end the run before a second Ctrl-C came.
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(game.Path("data.grf")) > saved_size; }));
  // Ctrl-C again and again: two signals sent together would arrive as one.
  ASSERT_TRUE(WaitFor(
      [&] {
        vorn.Signal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !vorn.Running();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(vorn.ExitStatus(), 128 + SIGINT) << e2e::ReadTextFile(site.Path("vorn.log"));
  e2e::VornOutcome again = e2e::RunVorn("patch --dir " + game.root());
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(ExpectWholeArchive(), kEntries);
  EXPECT_EQ(StoredLastId(), 1u);
}

// Stopped during the final save, with the archive at FragmentLimit: the save completes, the defragment
// question is not asked, and the archive holds the whole patch.
TEST_F(InterruptedArchiveWork, StopWhileSavingAtTheFragmentLimit) {
  bool merging = false;
  StopWhen("saving the archive",
           [&] {
             bool downloaded = fs::exists(game.Path("tmp0.gpf"));
             merging = merging || downloaded;
             return merging && !downloaded;  // the merged patch file is gone: the final save is under way
           },
           {"--defrag", "yes"});
  EXPECT_EQ(output_.find("would you like to defrag"), std::string::npos) << output_;
  EXPECT_EQ(ExpectWholeArchive(), kEntries);
  EXPECT_EQ(StoredLastId(), 1u);
  EXPECT_GE(Fragmentation(), 20);
}

// Stopped while defragmenting: the copy is dropped and the original archive stays, whole and patched.
TEST_F(InterruptedArchiveWork, StopWhileDefragmenting) {
  StopWhen("defragmenting", [&] { return fs::exists(game.Path("tmp_defrag.dat")); }, {"--defrag", "yes"});
  EXPECT_NE(output_.find("would you like to defrag"), std::string::npos) << output_;
  EXPECT_EQ(ExpectWholeArchive(), kEntries);
  EXPECT_EQ(StoredLastId(), 1u);
  EXPECT_GE(Fragmentation(), 20);
}

}  // namespace
}  // namespace vorn
