/*
 * Runs posted jobs one at a time on a single thread. The mutex guards the queue and both flags;
 * one condition variable serves the worker and the WaitIdle callers, so every change wakes all
 * waiters.
 */
#include "process/DownloadWorker.h"

namespace vorn {

TDownloadWorker::TDownloadWorker() : thread_([this] { Loop(); }) {}

TDownloadWorker::~TDownloadWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TDownloadWorker::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void TDownloadWorker::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !running_job_; });
}

void TDownloadWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    // An empty queue here means stopping_ is set; jobs still queued are run first.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_job_ = true;
    // Unlocked while the job runs, so that the job itself can call Post.
    lock.unlock();
    job();
    lock.lock();
    running_job_ = false;
    changed_.notify_all();
  }
}

}  // namespace vorn
