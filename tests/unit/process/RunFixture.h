// A patch run against an in-memory server, with a view that records what the run showed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archives/Grf.h"
#include "process/PatchRun.h"
#include "startup/Options.h"
#include "support/GrfEntries.h"
#include "support/TempDir.h"

namespace vorn {

// Serves files by address to the connections a run opens (Connections); an address it does not know answers
// 404. `failures` answers a code before the body is served (a code of 0 stops there: the file is never
// served). A transfer of a `gated` address waits, before anything is served, until the test opens it or its
// connection is cancelled. With `ftp_logins`, a connection's first FTP request is refused with 421 while
// that many other connections are logged in, as servers limit the logins from one address.
class FakeServer {
 public:
  // The transports of a run's connections, each of them cancelled on its own.
  TransportFactory Connections() {
    return [this] { return std::make_unique<Connection>(*this); };
  }

  size_t Count(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(requests.begin(), requests.end(), url);
  }

  void Open(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex);
    gated.erase(url);
    changed.notify_all();
  }

  // Each waits until what it names has happened; false when it does not within a generous time.
  bool WaitGated(size_t count) {
    return WaitUntil([this, count] { return waiting >= count; });
  }
  bool WaitRequested(const std::vector<std::string>& urls) {
    return WaitUntil([this, &urls] { return Contain(requests, urls); });
  }
  bool WaitEnded(const std::vector<std::string>& urls) {
    return WaitUntil([this, &urls] { return Contain(ended, urls); });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<int>> failures;
  std::set<std::string> stalled;
  std::set<std::string> too_slow;  // answered as the transport does once the stall time-out has passed
  std::set<std::string> gated;
  std::vector<std::string> requests;
  std::vector<std::string> users;  // "user:password" of each request
  std::vector<uint64_t> resumes;   // the byte each request asked to continue from
  std::vector<std::string> ended;  // the address of each transfer, as it ends
  size_t waiting = 0;              // transfers that wait at a gate
  size_t connections = 0;          // opened
  size_t ftp_logins = 0;           // the most connections logged in at once; 0: any number
  size_t logged_in = 0;
  size_t refused = 0;  // FTP requests refused for the number of logins

 private:
  class Connection : public Transport {
   public:
    explicit Connection(FakeServer& server) : server_(server) {
      std::lock_guard<std::mutex> lock(server_.mutex);
      ++server_.connections;
    }
    ~Connection() override {
      std::lock_guard<std::mutex> lock(server_.mutex);
      if (logged_in_) --server_.logged_in;
    }
    TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                       const TransferProgress& progress) override {
      TransferResult result = server_.Serve(request, sink, progress, *this);
      std::lock_guard<std::mutex> lock(server_.mutex);
      server_.ended.push_back(request.url);
      server_.changed.notify_all();
      return result;
    }
    void Cancel() override {
      std::lock_guard<std::mutex> lock(server_.mutex);
      cancelled_ = true;
      server_.changed.notify_all();
    }

    // Under the server's mutex.
    bool cancelled_ = false;
    bool logged_in_ = false;

   private:
    FakeServer& server_;
  };

  bool WaitUntil(const std::function<bool()>& happened) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), happened);
  }
  static bool Contain(const std::vector<std::string>& list, const std::vector<std::string>& urls) {
    return std::all_of(urls.begin(), urls.end(), [&list](const std::string& url) {
      return std::find(list.begin(), list.end(), url) != list.end();
    });
  }

  TransferResult Serve(const TransferRequest& request, const TransferSink& sink,
                       const TransferProgress& progress, Connection& connection) {
    std::unique_lock<std::mutex> lock(mutex);
    requests.push_back(request.url);
    users.push_back(request.user + ":" + request.password);
    resumes.push_back(request.resume_from);
    changed.notify_all();
    const bool& cancelled = connection.cancelled_;
    if (cancelled) return TransferResult{false, -1, "cancelled"};
    if (request.url.starts_with("ftp://") && !connection.logged_in_) {
      if (ftp_logins > 0 && logged_in >= ftp_logins) {
        ++refused;
        return TransferResult{false, 421, "There are too many connections from your internet address."};
      }
      connection.logged_in_ = true;
      ++logged_in;
    }
    if (gated.count(request.url)) {
      ++waiting;
      changed.notify_all();
      // Bounded, so that a transfer nothing cancels fails the test instead of hanging it.
      const bool went_on = changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return !gated.count(request.url) || cancelled; });
      --waiting;
      if (!went_on || cancelled) return TransferResult{false, -1, "cancelled"};
    }
    if (stalled.count(request.url)) {
      // Sends nothing until the transfer is cut.
      lock.unlock();
      while (progress(0, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return TransferResult{false, -1, "cut"};
    }
    if (too_slow.count(request.url)) return TransferResult{false, -1, "stalled", true};
    auto failure = failures.find(request.url);
    if (failure != failures.end() && !failure->second.empty()) {
      int code = failure->second.front();
      if (failure->second.size() > 1) failure->second.erase(failure->second.begin());
      return TransferResult{false, code, "scripted failure"};
    }
    auto file = files.find(request.url);
    if (file == files.end()) return TransferResult{false, 404, "Not Found"};
    const std::string body = file->second;
    // What the run does with the bytes takes its own locks: none is held here meanwhile.
    lock.unlock();
    if (!sink(body.data(), body.size())) return TransferResult{false, 200, "sink"};
    progress(body.size(), body.size());
    return TransferResult{true, 200, ""};
  }
};

// Connections that all go to `server`, a transport that takes one transfer at a time: for a run that makes
// one download at a time.
inline TransportFactory ConnectionsTo(Transport& server) {
  class Shared : public Transport {
   public:
    explicit Shared(Transport& server) : server_(server) {}
    TransferResult Get(const TransferRequest& request, const TransferSink& sink,
                       const TransferProgress& progress) override {
      return server_.Get(request, sink, progress);
    }
    void Cancel() override { server_.Cancel(); }

   private:
    Transport& server_;
  };
  return [&server] { return std::make_unique<Shared>(server); };
}

class RecordingView : public View {
 public:
  void SetStatusText(const std::string& text) override {
    Record(statuses, text);
    if (on_status) on_status(text);
  }
  void SetProgress(uint32_t position, uint32_t maximum, bool) override {
    std::lock_guard<std::mutex> lock(mutex);
    last_position = position;
    last_maximum = maximum;
  }
  void ShowProgressBar(bool visible) override { progress_visible = visible; }
  void ShowButton(RunButton button, bool visible) override { buttons[button].first = visible; }
  void EnableButton(RunButton button, bool enabled) override { buttons[button].second = enabled; }
  void RunEnded(bool success, const std::string& message) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ends.push_back({success, message});
    }
    if (on_end) on_end();
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    Record(questions, caption + ": " + text);
    return answer;
  }
  void RequestClose() override { close_requested = true; }
  void FlashIfInactive() override { ++flashes; }
  void ExplainFailure(const std::string& reason) override { Record(explanations, reason); }

  void Record(std::vector<std::string>& list, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(text);
  }

  std::mutex mutex;
  std::vector<std::string> statuses, questions, explanations;
  std::vector<std::pair<bool, std::string>> ends;
  std::map<RunButton, std::pair<bool, bool>> buttons;  // visible, enabled
  uint32_t last_position = 0, last_maximum = 0;
  bool progress_visible = true;
  bool answer = false;
  bool close_requested = false;
  int flashes = 0;
  // Called on the run's thread as it shows a status text and as it ends.
  std::function<void(const std::string& text)> on_status;
  std::function<void()> on_end;
};

// Tests do not wait between attempts.
inline std::chrono::milliseconds NoPause(int, double) {
  return std::chrono::milliseconds(0);
}

// The id in the status file on disk; UINT32_MAX when there is none.
inline uint32_t StoredLastId(const TempDir& dir) {
  std::string status = dir.Read("vorn.ace");
  if (status.size() < 15) return UINT32_MAX;
  uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<uint8_t>(status[11 + i]);
  return id;
}

inline void WriteGrf(const std::string& path, const std::map<std::string, std::string>& entries) {
  TGrf grf(false);
  ASSERT_EQ(grf.Open(path), 0);
  for (const auto& [name, data] : entries) grf.AddData(name, data);
  ASSERT_EQ(grf.Save(), 0);
}

constexpr const char* kBase = "http://patch.test/";
constexpr const char* kFiles = "http://files.test/data/";

// A game directory, local settings pointing at the fake server, and one run over them.
class RunFixture : public testing::Test {
 protected:
  std::string Config(const std::string& extra = "") const {
    return std::string("[URL]\nbase_url=") + kBase + "\nfile_url=" + file_url +
           "\ncore_file=core.ini\n[Local]\nstatus_file=vorn.ace\ngrf_file=data.grf\nclient_file=game.exe\n" +
           extra;
  }

  void Serve(const std::string& name, const std::string& body, const char* prefix = kFiles) {
    server.files[prefix + name] = body;
  }
  void ServeCore(const std::string& core) { Serve("core.ini", core, kBase); }
  void ServeList(const std::string& list) { Serve("plist.txt", list, kBase); }
  // A GPF patch adding one entry named after it, which GpfEntry() gives.
  void ServeGpf(const std::string& name) {
    TempDir build;
    WriteGrf(build.Path(name), {GpfEntry(name)});
    Serve(name, build.Read(name));
  }
  static std::pair<const std::string, std::string> GpfEntry(const std::string& name) {
    return {"data\\" + name + ".txt", "from " + name};
  }

  // Runs to the end (the status file is released afterwards, as when the window closes), with the
  // settings of Config(config_extra) unless `settings` are given.
  void Run(const std::string& config_extra = "", bool self_update = true,
           std::unique_ptr<TOptions> settings = nullptr) {
    options =
        settings ? std::move(settings) : std::make_unique<TOptions>(Config(config_extra), dir.root() + "/");
    options->LangPatchingComplete = "Patching complete";
    RunSetup setup{dir.root() + "/patcher.exe", self_update, retry_pause, "", clock};
    setup.download_held_back = download_held_back;
    setup.public_key = public_key;
    setup.storage = storage;
    run = std::make_unique<TPatchRun>(*options, view, server.Connections(), setup);
    dir.Write("patcher.exe", "the patcher");
    run->FormShow();
    run->WaitIdle();
    ASSERT_TRUE(run->FormCloseQuery());
  }

  // The game archive's entries as the file on disk holds them now (a copy: the run keeps it locked).
  std::map<std::string, std::string> ArchiveOnDisk() {
    TempDir copy;
    std::filesystem::copy_file(dir.Path("data.grf"), copy.Path("data.grf"));
    return GrfEntries(copy.Path("data.grf"));
  }

  // Records, as the run ends, the id in the status file and the archive on disk at that moment.
  void WatchEnd() {
    view.on_end = [this] {
      id_at_end = StoredLastId(dir);
      archive_at_end = ArchiveOnDisk();
    };
  }

  std::pair<bool, std::string> End() {
    EXPECT_EQ(view.ends.size(), 1u);
    return view.ends.empty() ? std::pair<bool, std::string>{false, "<no end>"} : view.ends.back();
  }

  TempDir dir;
  std::string file_url = kFiles;
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  std::function<void(int32_t number)> download_held_back;
  std::chrono::milliseconds (*retry_pause)(int failed_attempts, double jitter) = NoPause;
  std::optional<TPublicKey> public_key;  // the operator's key the run holds
  Storage* storage = &Storage::System();
  FakeServer server;
  RecordingView view;
  std::unique_ptr<TOptions> options;
  std::unique_ptr<TPatchRun> run;
  uint32_t id_at_end = 0;
  std::map<std::string, std::string> archive_at_end;
};

}  // namespace vorn
