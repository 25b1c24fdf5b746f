// The one thread that runs a patch run's downloads in order. Each job runs to its end (the transfer and
// its completion routine) before the next starts; a job may queue the next download.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vorn {

class TDownloadWorker {
 public:
  using Job = std::function<void()>;

  TDownloadWorker();
  // Runs the jobs already queued, then ends the thread.
  ~TDownloadWorker();
  TDownloadWorker(const TDownloadWorker&) = delete;
  TDownloadWorker& operator=(const TDownloadWorker&) = delete;

  void Post(Job job);
  // Blocks until no job is queued or running.
  void WaitIdle();
  bool IsWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool running_job_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vorn
