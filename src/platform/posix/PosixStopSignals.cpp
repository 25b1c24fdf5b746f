// SIGINT and SIGTERM are blocked in every thread and taken by one watcher thread with sigtimedwait, so the
// handler runs as ordinary code (it may lock and wake other threads).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/StopSignals.h"

namespace vorn {
namespace {

class PosixStopSignals : public StopSignals {
 public:
  explicit PosixStopSignals(Handler handler) : handler_(std::move(handler)) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_ = std::thread([this] { Watch(); });
  }

  ~PosixStopSignals() override {
    done_ = true;
    // Wakes the watcher at once rather than at its next tick; it takes this signal as the sign to end.
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  void Watch() {
    bool stopping = false;
    const timespec tick{0, 50 * 1000 * 1000};
    while (!done_) {
      int signal = sigtimedwait(&signals_, nullptr, &tick);
      if (signal < 0 || done_) continue;
      if (stopping) _exit(128 + signal);  // asked twice: the archive's journal keeps it whole
      stopping = true;
      handler_(signal == SIGINT ? "interrupted (Ctrl-C)" : "terminated (SIGTERM)");
    }
  }

  Handler handler_;
  sigset_t signals_, previous_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<StopSignals> StopSignals::Catch(Handler handler) {
  return std::make_unique<PosixStopSignals>(std::move(handler));
}

}  // namespace vorn
