#include "platform/LowSpeedRule.h"

#include <algorithm>

namespace vorn {

LowSpeedRule::LowSpeedRule(uint64_t min_bytes_per_second, std::chrono::milliseconds window)
    : min_bytes_per_second_(min_bytes_per_second),
      window_(window),
      slice_(std::max<Clock::duration>(window / kSlices, Clock::duration(1))) {}

void LowSpeedRule::Start(Clock::time_point now) {
  start_ = now;
  current_ = 0;
  bytes_.fill(0);
}

void LowSpeedRule::Advance(Clock::time_point now) {
  int64_t slice = now <= start_ ? 0 : (now - start_) / slice_;
  if (slice - current_ >= kSlices) {
    bytes_.fill(0);
    current_ = slice;
  }
  while (current_ < slice) bytes_[++current_ % kSlices] = 0;
}

void LowSpeedRule::Arrived(uint64_t bytes, Clock::time_point now) {
  Advance(now);
  bytes_[current_ % kSlices] += bytes;
}

bool LowSpeedRule::TooSlow(Clock::time_point now) {
  if (now - start_ < window_) return false;
  Advance(now);
  uint64_t bytes = 0;
  for (uint64_t slice : bytes_) bytes += slice;
  // The slices cover the time from the first of them to now: between nine tenths of the window and all of it.
  auto covered = std::chrono::duration_cast<std::chrono::milliseconds>(
      now - (start_ + (current_ - kSlices + 1) * slice_));
  return bytes * 1000 < min_bytes_per_second_ * static_cast<uint64_t>(covered.count());
}

}  // namespace vorn
