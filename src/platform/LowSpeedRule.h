// The minimum transfer rate that both transports apply besides the stall time-out, as curl's low-speed
// limit does: a transfer fails when, over a whole window of time, it brought fewer bytes than the rate asks
// for. A server that trickles a byte now and then so never holds a run for good. Portable and driven by
// the caller's clock, so that the rule is the same on every platform.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace vorn {

class LowSpeedRule {
 public:
  using Clock = std::chrono::steady_clock;

  LowSpeedRule(uint64_t min_bytes_per_second, std::chrono::milliseconds window);

  // The transfer is connected: the first window begins.
  void Start(Clock::time_point now);
  void Arrived(uint64_t bytes, Clock::time_point now);
  // True once a whole window has passed since Start and the bytes of the last window, averaged over it,
  // come to less than the rate.
  bool TooSlow(Clock::time_point now);

 private:
  // The window slides in tenths: arrivals are counted per tenth of the window.
  static constexpr int kSlices = 10;
  void Advance(Clock::time_point now);

  const uint64_t min_bytes_per_second_;
  const std::chrono::milliseconds window_;
  const Clock::duration slice_;
  Clock::time_point start_{};
  int64_t current_ = 0;  // the slice, counted from Start, that the last arrival or check fell into
  std::array<uint64_t, kSlices> bytes_{};  // bytes of the last kSlices slices, at slice % kSlices
};

}  // namespace vorn
