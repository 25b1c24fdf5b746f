// The downloads of the patches after the one being applied, fetched ahead of the run over several
// connections at once, started in the order the run reaches them (they may end in any order). Until the run
// reaches one, what it reports is held back, so the window shows the patch being applied.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Storage.h"
#include "platform/Transport.h"
#include "process/Download.h"
#include "process/Fetcher.h"

namespace vorn {

class TDownloadScheduler {
 public:
  // Downloads run ahead of the applying by at most this many patches, and none starts while the downloads
  // before it that the run has not taken hold this many bytes: the network stays busy while patches are
  // applied and committed, and the disk holds little more than the patches being caught up with.
  static constexpr size_t kFiles = 32;
  static constexpr uint64_t kBytes = 64 << 20;
  // Downloads ahead run at once over this many connections to the server, each its own transport, so a
  // distant server costs one round trip per this many files rather than per file.
  static constexpr size_t kConnections = 4;

  // What a download ahead reported while it was held back: when its current attempt began, and how far
  // that attempt got.
  struct HeldProgress {
    int64_t attempt_start = 0;
    uint64_t received = 0, total = 0, resumed_from = 0;
  };

  struct Download {
    enum class State {
      kQueued,    // waiting for the downloads before it to leave room
      kFetching,  // its transfer is under way
      kFinished,  // its transfer ended; outcome and error tell how
      kSkipped,   // never started: a download before it did not complete, or the scheduler was emptied
    };
    DownloadJob job;
    TransferRequest request;
    TParameter parameter;
    State state = State::kQueued;
    FetchOutcome outcome;
    std::exception_ptr error;  // what the transfer raised, raised again when the run reaches it
    Received arrived;
    HeldProgress held;
    uint64_t on_disk = 0;    // what its transfer has written so far
    bool told_held = false;  // HeldBack has been told that it waits
    // Fetched over a connection that has not yet completed a download. Over FTP such a connection gives
    // way at its first failed attempt (setting `refused`): servers take a limited number of logins from
    // one address, and the download then goes over a connection the server took, or the run's own.
    bool new_connection = false;
    bool refused = false;
    // No use any more: a download before it did not complete, or the scheduler was emptied. Its transfer
    // ends at its next report; what arrived stays in its part file for the next run.
    std::atomic<bool> cut{false};

    // Skipped, or ended without the whole file.
    bool Incomplete() const {
      return state == State::kSkipped ||
             (state == State::kFinished && (error || outcome.result != FetchResult::kComplete));
    }
  };

  // What the run takes of a download made ahead.
  struct Fetched {
    TransferRequest request;
    TParameter parameter;
    FetchOutcome outcome;
    Received arrived;
  };

  // Runs on a connection's thread: the transfer of a download ahead over that connection's transport,
  // which reports through HoldBack.
  using Fetch = std::function<FetchOutcome(Download& ahead, Transport& connection, Received& arrived)>;
  // Fills in the job, request and parameter of the download after the one numbered `after`; false when
  // there is none.
  using Next = std::function<bool(int32_t after, Download& next)>;

  // Told, on a connection's thread and under the scheduler's lock, the number of a download that waits
  // because the downloads before it hold the byte bound; once for each download.
  using HeldBack = std::function<void(int32_t number)>;

  // `connect` makes the transport of each connection, when it is first used. `stopped` tells whether the
  // run stopped or ended, so that a download waiting for room starts at once (and its transfer ends at
  // once); a change of it is told through Wake. Downloads the run did not take are removed from `storage`.
  TDownloadScheduler(Fetch fetch, TransportFactory connect, std::function<bool()> stopped,
                     std::function<int64_t()> unix_now, HeldBack held_back, Storage& storage);
  // Ends the connections' threads once their transfers end (Cancel ends them at once).
  ~TDownloadScheduler();
  TDownloadScheduler(const TDownloadScheduler&) = delete;
  TDownloadScheduler& operator=(const TDownloadScheduler&) = delete;

  // Schedules the downloads that follow the one numbered `current`, as far as the bounds allow. Nothing
  // is scheduled while one that did not complete waits for the run.
  void ScheduleAfter(int32_t current, const Next& next);
  // True while the run has not reached `ahead`: its progress is kept for when it does.
  bool HoldBack(Download& ahead, uint64_t received, uint64_t total, uint64_t resumed_from);
  // Takes the result of `job`'s download when it was made ahead, waiting for it to end; nothing when it
  // was not, or when it never started. `take_over` gets what a transfer still under way reported so far,
  // before anything it reports later. Scheduled downloads that are not `job` are dropped.
  std::optional<Fetched> Take(const DownloadJob& job,
                              const std::function<void(const HeldProgress&)>& take_over);
  // Ends the downloads the run did not reach, cutting those under way and waiting for them; their files are
  // removed.
  void Drop();
  // `stopped` may have changed.
  void Wake();
  // The run stops: every transfer under way ends at once, and none starts any more.
  void Cancel();

 private:
  // The thread of one connection: fetches the first queued download whenever the bytes before it leave
  // room, until the scheduler ends.
  void Connection(size_t index);
  // Finishes `ahead` with what its transfer brought.
  void Finish(Download& ahead, const FetchOutcome& outcome, const Received& arrived,
              std::exception_ptr error);
  // What the downloads before `ahead` hold on the disk.
  uint64_t BytesBefore(const Download& ahead) const;
  Download* FirstQueued() const;

  const Fetch fetch_;
  const TransportFactory connect_;
  const std::function<bool()> stopped_;
  const std::function<int64_t()> unix_now_;
  const HeldBack held_back_;
  Storage& storage_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Download>> downloads_;     // in the order the run reaches them
  const Download* reached_ = nullptr;                   // the one the run waits for: its reports go through
  std::vector<std::unique_ptr<Transport>> transports_;  // of the connections, made as they are first used
  bool cancelled_ = false;
  bool ending_ = false;
  size_t open_ = 0;       // connections that have not given way
  bool refused_ = false;  // a connection gave way: the server takes no more
  std::vector<std::thread> connections_;
};

}  // namespace vorn
