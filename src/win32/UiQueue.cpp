#include "win32/UiQueue.h"

namespace vorn {

void TUiQueue::Attach(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
}

bool TUiQueue::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_ || window_ == nullptr) return false;
  pending_.push_back(std::move(work));
  // One wake-up per closure keeps the order with other posted messages (the close request).
  PostMessageW(window_, kRunMessage, 0, 0);
  return true;
}

void TUiQueue::RunPending() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
      work = std::move(pending_.front());
      pending_.pop_front();
    }
    work();
  }
}

void TUiQueue::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(pending_);
  }
  // Destroyed outside the lock: a dropped question releases the worker waiting for its answer.
}

}  // namespace vorn
