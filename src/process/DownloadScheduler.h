// The downloads of the patches after the one being applied, fetched ahead of the run in the order the run
// reaches them. Until the run reaches one, what it reports is held back, so the window shows the patch
// being applied.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Storage.h"
#include "platform/Transport.h"
#include "process/Download.h"
#include "process/DownloadWorker.h"
#include "process/Fetcher.h"

namespace vorn {

class TDownloadScheduler {
 public:
  // Downloads run ahead of the applying by at most this many patches, and none starts while the downloads
  // before it that the run has not taken hold this many bytes: the network stays busy while patches are
  // applied and committed, and the disk holds little more than the patches being caught up with.
  static constexpr size_t kFiles = 32;
  static constexpr uint64_t kBytes = 64 << 20;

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

  // Runs on the scheduler's thread: the transfer of a download ahead, which reports through HoldBack.
  using Fetch = std::function<FetchOutcome(Download& ahead, Received& arrived)>;
  // Fills in the job, request and parameter of the download after the one numbered `after`; false when
  // there is none.
  using Next = std::function<bool(int32_t after, Download& next)>;

  // Told, on the scheduler's thread and under its lock, the number of a download that waits because the
  // downloads before it hold the byte bound.
  using HeldBack = std::function<void(int32_t number)>;

  // `stopped` tells whether the run stopped or ended, so that a download waiting for room starts at once
  // (and its transfer ends at once); a change of it is told through Wake.
  // Complete downloads that the run did not reach are removed from `storage`.
  TDownloadScheduler(Fetch fetch, std::function<bool()> stopped, std::function<int64_t()> unix_now,
                     HeldBack held_back, Storage& storage);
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
  // Ends the downloads the run did not reach, waiting for the one under way; complete downloads are
  // removed.
  void Drop();
  // `stopped` may have changed.
  void Wake();

 private:
  // Runs on the scheduler's thread: the first queued download, once the bytes before it leave room.
  void StartNext();
  // What the downloads before `ahead` hold on the disk.
  uint64_t BytesBefore(const Download& ahead) const;
  Download* FirstQueued() const;

  const Fetch fetch_;
  const std::function<bool()> stopped_;
  const std::function<int64_t()> unix_now_;
  const HeldBack held_back_;
  Storage& storage_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Download>> downloads_;  // in the order the run reaches them
  const Download* reached_ = nullptr;                // the one the run waits for: its reports go through

  // Last member: destroyed first, so no transfer outlives the downloads it uses.
  TDownloadWorker worker_;
};

}  // namespace vorn
