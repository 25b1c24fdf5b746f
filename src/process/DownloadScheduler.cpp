#include "process/DownloadScheduler.h"

#include <algorithm>

namespace vorn {

using State = TDownloadScheduler::Download::State;

TDownloadScheduler::TDownloadScheduler(Fetch fetch, TransportFactory connect, std::function<bool()> stopped,
                                       std::function<int64_t()> unix_now, HeldBack held_back,
                                       Storage& storage)
    : fetch_(std::move(fetch)),
      connect_(std::move(connect)),
      stopped_(std::move(stopped)),
      unix_now_(std::move(unix_now)),
      held_back_(std::move(held_back)),
      storage_(storage) {}

TDownloadScheduler::~TDownloadScheduler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& connection : connections_) connection.join();
}

void TDownloadScheduler::ScheduleAfter(int32_t current, const Next& next) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::any_of(downloads_.begin(), downloads_.end(),
                  [](const auto& ahead) { return ahead->Incomplete(); }))
    return;
  int32_t last = downloads_.empty() ? current : downloads_.back()->job.number;
  while (downloads_.size() < kFiles) {
    auto ahead = std::make_unique<Download>();
    if (!next(last, *ahead)) break;
    last = ahead->job.number;
    downloads_.push_back(std::move(ahead));
  }
  // A connection is opened only for a download that may use it, and none once the server refused one.
  while (!refused_ && connections_.size() < std::min(kConnections, downloads_.size())) {
    transports_.emplace_back();
    ++open_;
    connections_.emplace_back(&TDownloadScheduler::Connection, this, connections_.size());
  }
  changed_.notify_all();
}

TDownloadScheduler::Download* TDownloadScheduler::FirstQueued() const {
  for (const auto& ahead : downloads_)
    if (ahead->state == State::kQueued) return ahead.get();
  return nullptr;
}

uint64_t TDownloadScheduler::BytesBefore(const Download& ahead) const {
  uint64_t bytes = 0;
  for (auto earlier = downloads_.begin(); earlier != downloads_.end() && earlier->get() != &ahead; ++earlier)
    bytes += (*earlier)->state == State::kFetching ? (*earlier)->on_disk : (*earlier)->arrived.file;
  return bytes;
}

void TDownloadScheduler::Connection(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool proven = false;  // a download over this connection completed: the server takes it
  for (;;) {
    Download* ahead = nullptr;
    // The download first in line is looked up on every wake: another connection may have taken it, or a
    // failure or Drop skipped it.
    changed_.wait(lock, [this, &ahead] {
      if (ending_) return true;
      ahead = FirstQueued();
      if (!ahead) return false;
      if (BytesBefore(*ahead) < kBytes || stopped_()) return true;
      if (held_back_ && !ahead->told_held) held_back_(ahead->job.number);
      ahead->told_held = true;
      return false;
    });
    if (ending_) return;
    ahead->state = State::kFetching;
    ahead->new_connection = !proven;
    if (!transports_[index]) {
      transports_[index] = connect_();
      if (cancelled_) transports_[index]->Cancel();
    }
    Transport& transport = *transports_[index];
    lock.unlock();
    FetchOutcome outcome;
    Received arrived;
    std::exception_ptr error;
    try {
      outcome = fetch_(*ahead, transport, arrived);
    } catch (const std::exception&) {
      error = std::current_exception();
    }
    lock.lock();
    if (ahead->refused && !error && outcome.result == FetchResult::kAborted) {
      // The server takes fewer connections than this: the download waits for one that it took, or for the
      // run, and this connection closes.
      ahead->state = State::kQueued;
      ahead->refused = false;
      ahead->on_disk = 0;
      refused_ = true;
      --open_;
      transports_[index].reset();
      changed_.notify_all();
      return;
    }
    proven = proven || outcome.result == FetchResult::kComplete;
    Finish(*ahead, outcome, arrived, error);
  }
}

void TDownloadScheduler::Finish(Download& ahead, const FetchOutcome& outcome, const Received& arrived,
                                std::exception_ptr error) {
  ahead.outcome = outcome;
  ahead.arrived = arrived;
  ahead.error = error;
  ahead.state = State::kFinished;
  // The run ends when it reaches a download that did not complete: nothing after it is asked for, and
  // what is under way after it is of no use.
  if (ahead.Incomplete()) {
    bool later = false;
    for (const auto& download : downloads_) {
      if (later && download->state == State::kQueued) download->state = State::kSkipped;
      if (later && download->state == State::kFetching) download->cut = true;
      later = later || download.get() == &ahead;
    }
  }
  changed_.notify_all();
}

bool TDownloadScheduler::HoldBack(Download& ahead, uint64_t received, uint64_t total, uint64_t resumed_from) {
  std::lock_guard<std::mutex> lock(mutex_);
  ahead.on_disk = received;
  if (reached_ == &ahead) return false;
  if (received == 0 && total == 0) ahead.held.attempt_start = unix_now_();
  ahead.held.received = received;
  ahead.held.total = total;
  ahead.held.resumed_from = resumed_from;
  return true;
}

std::optional<TDownloadScheduler::Fetched> TDownloadScheduler::Take(
    const DownloadJob& job, const std::function<void(const HeldProgress&)>& take_over) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (downloads_.empty()) return std::nullopt;
  Download& ahead = *downloads_.front();
  if (ahead.job.number != job.number || ahead.job.stage != job.stage) {
    lock.unlock();
    Drop();
    return std::nullopt;
  }
  reached_ = &ahead;
  if (ahead.state == State::kFetching && ahead.held.attempt_start != 0) take_over(ahead.held);
  // With no connection left to fetch it, the run fetches it itself.
  changed_.wait(lock, [this, &ahead] {
    return ahead.state == State::kFinished || ahead.state == State::kSkipped ||
           (ahead.state == State::kQueued && open_ == 0);
  });
  if (ahead.state == State::kQueued) ahead.state = State::kSkipped;
  std::unique_ptr<Download> taken = std::move(downloads_.front());
  downloads_.pop_front();
  reached_ = nullptr;
  changed_.notify_all();  // the bytes it held no longer hold back the downloads after it
  lock.unlock();
  if (taken->state == State::kSkipped) return std::nullopt;
  if (taken->error) std::rethrow_exception(taken->error);
  return Fetched{taken->request, std::move(taken->parameter), taken->outcome, taken->arrived};
}

void TDownloadScheduler::Drop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const auto& ahead : downloads_) {
    if (ahead->state == State::kQueued) ahead->state = State::kSkipped;  // those not started never start
    if (ahead->state == State::kFetching) ahead->cut = true;
  }
  changed_.notify_all();
  changed_.wait(lock, [this] {
    return std::none_of(downloads_.begin(), downloads_.end(),
                        [](const auto& ahead) { return ahead->state == State::kFetching; });
  });
  // No download the run did not take is left as a patch, also one cut just as it completed; a cut one stays
  // in its part file for the next run.
  for (const auto& ahead : downloads_) storage_.Remove(ahead->parameter.LocalFile);
  downloads_.clear();
}

void TDownloadScheduler::Wake() {
  // Under the lock, so that a wait that has just found the run going on cannot miss the change.
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

void TDownloadScheduler::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  for (const auto& transport : transports_)
    if (transport) transport->Cancel();
  changed_.notify_all();
}

}  // namespace vorn
