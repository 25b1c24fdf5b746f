// The console's control handler runs on a thread the system creates for each event.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/StopSignals.h"

namespace vorn {
namespace {

class WinStopSignals : public StopSignals {
 public:
  explicit WinStopSignals(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    stopping_ = false;
    SetConsoleCtrlHandler(&WinStopSignals::OnControl, TRUE);
  }

  ~WinStopSignals() override {
    SetConsoleCtrlHandler(&WinStopSignals::OnControl, FALSE);
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }

 private:
  static BOOL WINAPI OnControl(DWORD event) {
    if (stopping_.exchange(true)) ExitProcess(128 + 2);  // asked twice: the archive's journal keeps it whole
    std::lock_guard lock(mutex_);
    if (handler_) handler_(event == CTRL_C_EVENT ? "interrupted (Ctrl-C)" : "stopped by the console");
    return TRUE;
  }

  static inline std::mutex mutex_;
  static inline Handler handler_;
  static inline std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<StopSignals> StopSignals::Catch(Handler handler) {
  return std::make_unique<WinStopSignals>(std::move(handler));
}

}  // namespace vorn
