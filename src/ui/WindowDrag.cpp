/*
 * Turns mouse events into window offsets, and a drag's active state into opacity steps.
 */
#include "ui/WindowDrag.h"

namespace vorn {
namespace {

bool LeftButtonAlone(ShiftState shift) {
  return shift == kLeftButton;
}

}  // namespace

void TWindowDrag::MouseDown(ShiftState shift, int32_t x, int32_t y) {
  if (LeftButtonAlone(shift)) active_ = true;
  if (movable_) {
    origin_x_ = x;
    origin_y_ = y;
  }
}

std::optional<TOffset> TWindowDrag::MouseMove(ShiftState shift, int32_t x, int32_t y) const {
  if (!movable_ || !LeftButtonAlone(shift)) return {};
  return TOffset{x - origin_x_, y - origin_y_};
}

uint8_t TFader::Tick(bool drag_active) {
  // From 255 the steps reach 155, then 145, and stop; climbing back by tens lands exactly on 255,
  // so the byte never wraps.
  if (drag_active && opacity_ > 150)
    opacity_ -= 10;
  else if (!drag_active && opacity_ < kOpaque)
    opacity_ += 10;
  return opacity_;
}

}  // namespace vorn
