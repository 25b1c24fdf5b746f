// Work handed to the window's thread from other threads: closures run on that thread in the order they
// were queued. Once the window is gone the queue refuses new work and drops what is still waiting.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace vorn {

class TUiQueue {
 public:
  // The message that tells the window to run what is queued.
  static constexpr UINT kRunMessage = WM_APP + 1;

  void Attach(HWND window);
  // Queues `work` and wakes the window; false when the window is gone (the work is dropped).
  bool Post(std::function<void()> work);
  // Runs everything queued so far, on the window's thread.
  void RunPending();
  // The window is being destroyed: waiting work is dropped and nothing more is accepted.
  void Close();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  HWND window_ = nullptr;
  bool closed_ = false;
};

}  // namespace vorn
